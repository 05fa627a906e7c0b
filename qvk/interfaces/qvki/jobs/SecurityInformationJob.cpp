#include "qvk/interfaces/qvki/jobs/SecurityInformationJob.h"

#include <string>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/security_state/SecurityInformation.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using features::security_information::SecurityInformation;

namespace {

using FlagGetter = core::Status (SecurityInformation::*)(bool&);

// A reported property: its definition and the getter behind it, for a flag; the TCG
// security state, the one text, has no flag getter.
struct SecurityRow {
    core::Property (*definition)();
    FlagGetter flag;
};

// In the order the job asks the drive and reports.
const SecurityRow kRows[] = {
    {props::EDriveSupported, &SecurityInformation::getEdriveState},
    {props::TCGSecurityState, nullptr},
    {props::SecurityEnabled, &SecurityInformation::getSecurityEnabled},
    {props::SecurityFrozen, &SecurityInformation::getSecurityFrozen},
    {props::SecurityLocked, &SecurityInformation::getSecurityLocked},
    {props::SecuritySupported, &SecurityInformation::getSecuritySupported},
};

// Asks the drive for one row; the value, or the failure in its place, goes to results.
core::Status readRow(const SecurityRow& row, SecurityInformation& information, jobs::OrderedProperties& results)
{
    core::Property property(row.definition());
    core::Status status;
    if (row.flag != nullptr) {
        bool value = false;
        status = (information.*row.flag)(value);
        property.setBool(value);
    } else {
        std::string state;
        status = information.getTCGSecurityState(state);
        property.setString(state);
    }
    results.add(jobs::readOrFailure(property, status));
    return status;
}

} // namespace

SecurityInformationJob::SecurityInformationJob() : Job(constants::FEATURE_SECURITY_INFORMATION) {}

SecurityInformationJob::~SecurityInformationJob() = default;

std::unique_ptr<Job> SecurityInformationJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> SecurityInformationJob::requestTemplate() const
{
    auto object =
        job_output::requestTemplate(constants::FEATURE_SECURITY_INFORMATION, constants::JOB_TYPE_GET_PROPERTIES, {});
    jobs::OrderedProperties listed;
    for (const SecurityRow& row : kRows) {
        listed.add(row.definition());
    }
    jobs::appendProperties(*object, listed);
    return object;
}

core::Status SecurityInformationJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    output.attribute(constants::XML_ATTRIBUTE_NAME) = constants::FEATURE_SECURITY_INFORMATION;
    output.attribute(constants::XML_ATTRIBUTE_TYPE) = constants::JOB_TYPE_GET_PROPERTIES;
    const jobs::OrderedProperties named = jobs::requestedProperties(*request);
    const JobCallbacks hooks = callbacks();
    for (const std::shared_ptr<core::Device>& device : devices) {
        SecurityInformation information(device);
        hooks.attachTo(information);
        // Unasked, a drive is asked for what it has: the ATA flags only on an ATA drive,
        // and never because an earlier drive of the selection had them.
        jobs::OrderedProperties wanted = named;
        if (named.empty() && information.canRun() == core::status::completedSuccessfully()) {
            wanted.add(props::TCGSecurityState());
            if (device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
                for (const SecurityRow& row : kRows) {
                    wanted.add(row.definition());
                }
            }
        }
        jobs::OrderedProperties results;
        for (const SecurityRow& row : kRows) {
            if (wanted.contains(row.definition().getKey())) {
                status = readRow(row, information, results);
            }
        }
        jobs::appendProperties(output, results);
    }
    setResult(status);
    return status;
}

} // namespace qvk::interfaces::qvki
