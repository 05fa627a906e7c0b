/*
 * Answers endurance-analyzer requests for the drives the job selected. getProperties builds an
 * EnduranceAnalyzer per drive and appends, per drive, a lifespan property in years or a failure
 * entry, then records and returns the status. runMethod restarts the analyzer on exactly one drive
 * and answers a single drive status object tagged with its serial number. Both methods read the
 * request and device list the Job base holds.
 */
#include "qvk/interfaces/qvki/jobs/EnduranceAnalyzerJob.h"

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/endurance_analyzer/EnduranceAnalyzer.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using features::endurance_analyzer::EnduranceAnalyzer;

namespace {

// Description attached to every lifespan property, naming its unit.
constexpr char kYears[] = "years";

} // namespace

EnduranceAnalyzerJob::EnduranceAnalyzerJob() : Job(constants::FEATURE_ENDURANCE_ANALYZER) {}

EnduranceAnalyzerJob::~EnduranceAnalyzerJob() = default;

std::unique_ptr<Job> EnduranceAnalyzerJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> EnduranceAnalyzerJob::requestTemplate() const
{
    return job_output::requestTemplate(constants::FEATURE_ENDURANCE_ANALYZER, constants::JOB_TYPE_SET_PROPERTY,
                                       {props::EnduranceAnalyzer()});
}

core::Status EnduranceAnalyzerJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    // Parsed once; each drive below gets its own copy, so a default added for one drive never
    // leaks into the next.
    const jobs::OrderedProperties named = jobs::requestedProperties(*request);
    for (const std::shared_ptr<core::Device>& device : devices) {
        EnduranceAnalyzer analyzer(device);
        // Unasked, a drive reports its life only when it can measure it, and never
        // because an earlier drive of the selection could.
        jobs::OrderedProperties wanted = named;
        if (named.empty() && analyzer.canRun() == core::status::completedSuccessfully()) {
            wanted.add(props::EnduranceAnalyzer());
        }
        jobs::OrderedProperties results;
        if (wanted.contains(props::EnduranceAnalyzer().getKey())) {
            double years = 0;
            // The status is overwritten per measured drive, so the job ends with the status of the
            // last drive whose life was read, or success when none was.
            status = analyzer.getLifespan(years);
            core::Property life(props::EnduranceAnalyzer(), core::strings::doubleToString(years, 1, 2));
            life.setDescription(kYears);
            results.add(jobs::readOrFailure(life, status));
        }
        // Called for every drive, even when nothing was wanted and results is empty.
        jobs::appendProperties(output, results);
    }
    setResult(status);
    return status;
}

core::Status EnduranceAnalyzerJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    // Zero or several drives give noDeviceSelected and no drive status object, since the counters
    // are restarted on one drive only.
    if (devices.size() != 1) {
        status = core::status::noDeviceSelected();
    } else {
        const std::shared_ptr<core::Device>& device = devices.front();
        const std::string serialNumber = device->getString(props::SerialNumber());
        EnduranceAnalyzer analyzer(device);
        QVK_LOG_INFO << "EnduranceAnalyzer reset desired.";
        status = analyzer.reset();
        // One status object, labelled with the feature name and the drive's serial number.
        output.objects.push_back(job_output::driveStatus(status, constants::FEATURE_ENDURANCE_ANALYZER, serialNumber));
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

} // namespace qvk::interfaces::qvki
