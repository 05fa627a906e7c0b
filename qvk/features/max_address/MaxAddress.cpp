/*
 * Routes maximum-address work to an ATA or NVMe implementation chosen from the device's command
 * sets when the object is built, and puts drive-level gates in front of it. MaxAddressInterface
 * supplies the shared nativeMaxProperties, which reports the stored nativeMaxLBA once a read has
 * set it. MaxAddress::canRun checks, in order, for an implementation, the Vorax property, an empty
 * error string, no RAID volume, no RAID membership and no partitions, and returns the first
 * refusal. setMaxAddress needs all of these to pass, while readNativeMaxLBA tolerates some of
 * them.
 */
#include "qvk/features/max_address/MaxAddress.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/max_address/MaxAddress_ATA.h"
#include "qvk/features/max_address/MaxAddress_NVMe.h"

namespace qvk::features::max_address {

MaxAddressInterface::MaxAddressInterface(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

MaxAddressInterface::~MaxAddressInterface() = default;

core::Status MaxAddressInterface::nativeMaxProperties(core::PropertyMap& properties) const
{
    // A value of 0 means no read has stored a value yet, so properties is left untouched and
    // failure is returned.
    if (nativeMaxLBA == 0) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint64(core::properties::NativeMaxLBA_2(), nativeMaxLBA);
    return core::status::completedSuccessfully();
}

MaxAddress::MaxAddress(std::shared_ptr<core::Device> device) : MaxAddressInterface(std::move(device))
{
    setMaxAddressObject().ignore(); // recorded as the last status
}

MaxAddress::~MaxAddress() = default;

core::Status MaxAddress::setMaxAddressObject()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    maxAddressObject.reset();
    if (device && device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        QVK_LOG_INFO << "Drive has ATA protocol.";
        maxAddressObject = std::make_unique<MaxAddress_ATA>(device);
    } else if (device && device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        QVK_LOG_INFO << "Drive has NVMe protocol.";
        maxAddressObject = std::make_unique<MaxAddress_NVMe>(device);
    } else {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status MaxAddress::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // This test comes first, so the later checks can dereference device: an implementation exists
    // only when device was non-null.
    if (!maxAddressObject) {
        status = core::status::commandSetNotSupported();
    } else if (!device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (!device->getString(core::properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    } else if (device->getBool(core::properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (device->getBool(core::properties::RAIDMember())) {
        status = core::status::cannotRunOnRaidMember();
    } else if (const core::Status partitioned = device->isPartitioned();
               partitioned != core::status::hasNoPartitions()) {
        // A change of the maximum shrinks what the host can address: a drive whose
        // partitions could not be checked is refused with that answer (code 9).
        status = partitioned == core::status::hasPartitions() ? core::status::driveContainsPartition() : partitioned;
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status MaxAddress::setMaxAddress(std::uint64_t lba)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        // The implementation runs its own canRun as well, so both layers record a status.
        status = maxAddressObject->setMaxAddress(lba);
    }
    return recordStatus(status);
}

core::Status MaxAddress::readNativeMaxLBA()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    // Reading is allowed on partitioned drives, drives whose partitions cannot be checked
    // and RAID members; setting is not.
    if (status == core::status::completedSuccessfully() || status == core::status::driveContainsPartition() ||
        status == core::status::unableToCheckPartitions() || status == core::status::cannotRunOnRaidMember()) {
        status = maxAddressObject->readNativeMaxLBA();
    }
    QVK_LOG_INFO << "Status: " << status.toString();
    return recordStatus(status);
}

core::Status MaxAddress::getProperties(core::PropertyMap& properties)
{
    // There is no canRun here: the properties come from the last read on the implementation, and
    // this object's own nativeMaxLBA is never set.
    return maxAddressObject ? maxAddressObject->getProperties(properties) : core::status::failedToRetrieveData();
}

} // namespace qvk::features::max_address
