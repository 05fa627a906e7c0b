/*
 * Runs firmware updates and reports whether updates are available. runMethod builds a deduplicated
 * list of the selected drives and their members, then runs a FirmwareUpdate on each in turn,
 * attaching the job's callbacks and adding one status object per drive. getProperties uses
 * FirmwareUpdate in mapping-only mode to answer FirmwareUpdateAvailable for qualifying drives.
 * Both pass the request's properties and the job's storeModules to the feature.
 */
#include "qvk/interfaces/qvki/jobs/FirmwareUpdateJob.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/StoreModules.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"

namespace qvk::interfaces::qvki {

namespace c = qvk::constants;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

namespace {

using Devices = std::vector<std::shared_ptr<core::Device>>;

// The same drive reached twice: the same object, or a member copy of a drive already
// listed (same serial number and device path).
bool sameDrive(const core::Device& a, const core::Device& b)
{
    // The same object is always the same drive, even when it has neither serial number nor path.
    if (&a == &b) {
        return true;
    }
    const std::string serial = a.getString(properties::SerialNumber());
    const std::string path = a.getString(properties::DevicePath());
    // At least one of serial and path must be non-empty, so two distinct devices that both lack a
    // serial number and a path are not merged.
    return (!serial.empty() || !path.empty()) && serial == b.getString(properties::SerialNumber()) &&
           path == b.getString(properties::DevicePath());
}

void addOnce(Devices& list, const std::shared_ptr<core::Device>& device)
{
    // A linear scan keeps the first occurrence and preserves selection order; a later copy of a
    // drive is dropped.
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::shared_ptr<core::Device>& listed) { return sameDrive(*listed, *device); })) {
        list.push_back(device);
    }
}

} // namespace

// The store modules come from StoreModules::ofRun once, at construction.
FirmwareUpdateJob::FirmwareUpdateJob()
    : Job(c::FEATURE_FIRMWARE_UPDATE), storeModules(features::firmware_update::StoreModules::ofRun())
{
    reportProgress = true;
}

FirmwareUpdateJob::~FirmwareUpdateJob() = default;

std::unique_ptr<Job> FirmwareUpdateJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> FirmwareUpdateJob::requestTemplate() const
{
    return job_output::requestTemplate(
        c::FEATURE_FIRMWARE_UPDATE, c::JOB_TYPE_METHOD,
        {properties::AdditionalModuleDirs(), properties::FirmwareFile(), properties::TargetModuleAudience()});
}

core::Status FirmwareUpdateJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::Status();
    const core::PropertyMap parameters = requestProperties();
    // An explicit image file changes how members and RAID volumes are handled below.
    const bool fromFile = parameters.contains(properties::FirmwareFile());
    QVK_LOG_INFO << "Number of selected devices = " << devices.size();

    // No drive is updated twice, however often the selection and the member lists name it.
    Devices updates;
    for (const std::shared_ptr<core::Device>& device : devices) {
        addOnce(updates, device);
        // With SkipMembers, only the selected drives themselves are updated.
        if (parameters.getBool(properties::SkipMembers())) {
            continue;
        }
        // With a file, a multi-component device's members are not added separately; without a
        // file, members are always added. A drive with two members thus gives one update with a
        // file and three without.
        if (!fromFile || !device->properties.contains(properties::MultiComponentDevice())) {
            for (const std::shared_ptr<core::Device>& member : device->memberDevices) {
                addOnce(updates, member);
            }
        }
    }
    QVK_LOG_INFO << "Number of devices to update = " << updates.size();

    for (const std::shared_ptr<core::Device>& device : updates) {
        const std::string family = device->getString(properties::ProductFamily());
        const std::string serial = device->getString(properties::SerialNumber());
        QVK_LOG_DEBUG << "Device SN = " << serial;
        // Stops at the first RAID volume when a file is given: drives before it keep their status
        // objects, while it and every later drive get none.
        if (device->properties.contains(properties::RAID()) && fromFile) {
            status = status::cannotRunOnRaidVolume();
            break;
        }
        features::firmware_update::FirmwareUpdate update(device, parameters, storeModules);
        callbacks().attachTo(update);
        // Each drive is tried regardless of earlier failures; status ends as the last drive's
        // result.
        status = update.updateFirmware();
        // Labelled with the drive's product family, not the feature name.
        output.objects.push_back(job_output::driveStatus(status, family, serial));
    }
    // Checked after the loop; with no selection the update list is empty, so nothing ran.
    if (devices.empty()) {
        status = status::noDeviceSelected();
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

core::Status FirmwareUpdateJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::Status();
    // With no names requested, FirmwareUpdateAvailable is added for each drive.
    core::PropertyMap requested = requestedProperties();
    const bool namedNone = requested.empty();
    const core::PropertyMap parameters = requestProperties();

    for (const std::shared_ptr<core::Device>& device : devices) {
        // Whether an update is available is the mapping's answer: no image is fetched.
        features::firmware_update::FirmwareUpdate update(device, parameters, storeModules,
                                                         features::firmware_update::Gathering::MappingOnly);
        callbacks().attachTo(update);
        if (namedNone) {
            requested.add(properties::FirmwareUpdateAvailable());
        }
        core::PropertyMap result;
        // Only Vorax drives that are not VoraxRAID are queried; other drives add no property and
        // leave status unchanged.
        if (device->getBool(properties::Vorax()) && !device->getBool(properties::VoraxRAID()) &&
            requested.contains(properties::FirmwareUpdateAvailable())) {
            status = update.getUpdateStatus();
            // When an update is available, the value is the mapping's Destination; otherwise it is
            // the status message.
            const std::string value = status == status::firmwareUpdateAvailable()
                                          ? update.getMappingAttributes().getString(properties::Destination())
                                          : status.message();
            result.setString(properties::FirmwareUpdateAvailable(), value);
        }
        // Properties are appended flat to the output, with no per-drive object, so several drives'
        // answers follow one another.
        std::unique_ptr<core::xml::XmlObject> list = core::xml::convert::toXmlAttributeList(result);
        for (std::unique_ptr<core::xml::XmlElement>& property : list->properties) {
            output.properties.push_back(std::move(property));
        }
    }
    // The result is the last queried drive's status, or a default Status when none was queried.
    setResult(status);
    return status;
}

} // namespace qvk::interfaces::qvki
