/*
 * Activates firmware already staged in a slot on one selected drive and on every member device it
 * lists. The request's properties are passed unchanged to a FirmwareActivate per device, whose
 * progress reaches the job through the attached callbacks. Each device adds a status object to the
 * output, and the job result is the last device's status.
 */
#include "qvk/interfaces/qvki/jobs/FirmwareActivateJob.h"

#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/firmware_update/FirmwareActivate.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"

namespace qvk::interfaces::qvki {

namespace c = qvk::constants;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

FirmwareActivateJob::FirmwareActivateJob() : Job(c::FEATURE_FIRMWARE_ACTIVATE)
{
    // Lets the job publish the progress the activation callbacks report.
    reportProgress = true;
}

std::unique_ptr<Job> FirmwareActivateJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> FirmwareActivateJob::requestTemplate() const
{
    return job_output::requestTemplate(c::FEATURE_FIRMWARE_ACTIVATE, c::JOB_TYPE_METHOD,
                                       {properties::CommitAction(), properties::FirmwareSlot()});
}

core::Status FirmwareActivateJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::Status();
    const core::PropertyMap parameters = requestProperties();
    // The slot check comes first, so a request without FirmwareSlot fails with invalidArguments
    // even when no drive, or several, are selected.
    if (!parameters.contains(properties::FirmwareSlot())) {
        status = status::invalidArguments();
    } else if (devices.size() != 1) {
        status = status::noDeviceSelected();
    } else {
        // The selected drive goes first, then its members; a drive with two members gives three
        // activations and three status objects.
        std::vector<std::shared_ptr<core::Device>> activations{devices.front()};
        activations.insert(activations.end(), devices.front()->memberDevices.begin(),
                           devices.front()->memberDevices.end());
        QVK_LOG_INFO << "Number of devices to activate = " << activations.size();
        for (const std::shared_ptr<core::Device>& device : activations) {
            const std::string serial = device->getString(properties::SerialNumber());
            QVK_LOG_DEBUG << "Device SN = " << serial;
            features::firmware_update::FirmwareActivate activation(device, parameters);
            activation.setSendFWObject();
            callbacks().attachTo(activation);
            // A failure does not stop the loop: every device is tried, and status keeps only the
            // last device's result.
            status = activation.activateFirmware();
            output.objects.push_back(job_output::driveStatus(status, c::FEATURE_FIRMWARE_ACTIVATE, serial));
        }
    }
    QVK_LOG_INFO << status.toString();
    setResult(status);
    return status;
}

} // namespace qvk::interfaces::qvki
