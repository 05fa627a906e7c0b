/*
 * Reads and sets the SMBus address held in bits 9:1 of vendor feature C8h. setProperty validates
 * the address through setSMBusAddress, which merges it into the stored dword 11, and sends the set
 * only if that succeeded. getProperties reports completion dword 0 shifted down one bit.
 */
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint32_t kAddressBits = 0x3FE; // bits 9:1
constexpr std::uint16_t kHighestAddress = 255;

} // namespace

NVMeFeature_SMBus::NVMeFeature_SMBus(std::shared_ptr<core::Device> device) : NVMeFeature(std::move(device), 0xC8, 0) {}

core::Status NVMeFeature_SMBus::canRun()
{
    core::Status status = NVMeFeature::canRun();
    // Only drives whose VoraxNVMe device flag is true are supported.
    if (status == core::status::completedSuccessfully() && !device->getBool(core::properties::VoraxNVMe())) {
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

core::Status NVMeFeature_SMBus::setSMBusAddress(std::uint16_t address)
{
    QVK_LOG_INFO << "SM Bus address given = " << address;
    // Valid addresses are 1 through 255, which fit in the nine bits of kAddressBits.
    if (address == 0 || address > kHighestAddress) {
        return core::status::invalidSmBusAddress();
    }
    const std::uint32_t dword11 = parameters.getUint32(core::properties::DWORD11());
    // Bits outside 9:1 of the stored dword 11 are kept; address 0x3A lands as 0x74.
    parameters.setUint32(core::properties::DWORD11(), (dword11 & ~kAddressBits) | (std::uint32_t{address} << 1));
    // Only the stored parameter changes; the drive sees the new address on the next
    // sendSetFeature.
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_SMBus::setProperty(const core::Property& property)
{
    if (!(property == core::properties::SMBusAddress())) {
        return core::status::invalidProperty();
    }
    const core::Status status = setSMBusAddress(static_cast<std::uint16_t>(propertyValue(property, 4)));
    return status == core::status::completedSuccessfully() ? sendSetFeature() : status;
}

core::Status NVMeFeature_SMBus::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    // Bit 0 is dropped, and any bits above bit 9 stay in the reported value.
    properties.setUint32(core::properties::SMBusAddress(), *value >> 1);
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::nvme_features
