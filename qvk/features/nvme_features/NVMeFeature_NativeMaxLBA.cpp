/*
 * Feature C2h reads the native maximum LBA with a 4096-byte transfer for the device's namespace.
 * getProperties takes the first eight bytes of the data as a little-endian value. It falls back to
 * the completion entry when that gives 0, then rescales the result from 512-byte units to the
 * host's sector size.
 */
#include "qvk/features/nvme_features/NVMeFeature_NativeMaxLBA.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "wire/Endian.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint32_t kTransferBytes = 4096;
constexpr std::uint64_t kUnitBytes = 512;

std::uint64_t firstEightBytes(const core::Payload& payload)
{
    // A payload shorter than eight bytes reads as 0, which getProperties treats as no value.
    if (payload.size() < 8) {
        return 0;
    }
    return wire::loadLittleEndian(payload.data(), 8);
}

} // namespace

NVMeFeature_NativeMaxLBA::NVMeFeature_NativeMaxLBA(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC2, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::TransferBytes(), kTransferBytes);
}

core::Status NVMeFeature_NativeMaxLBA::canRun()
{
    core::Status status = NVMeFeature::canRun();
    if (status == core::status::completedSuccessfully() && !device->getBool(core::properties::VoraxNVMe())) {
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

core::Status NVMeFeature_NativeMaxLBA::getProperties(core::PropertyMap& properties)
{
    std::uint64_t value = firstEightBytes(data);
    if (value == 0) {
        value = firstEightBytes(completionResult);
    }
    if (value == 0) {
        return core::status::failedToRetrieveData();
    }
    // The drive counts 512-byte units; the host counts its logical blocks.
    const std::uint64_t sectorDataSize = device->getUint64(core::properties::SectorDataSize());
    // Rescaled only when the sector size is neither 0 nor 512, so there is never a division by
    // zero, and the 128-bit product cannot overflow. Example: 80 units with 4096-byte sectors give
    // 80 * 512 / 4096 = 10.
    if (device->getBool(core::properties::VoraxNVMe()) && (sectorDataSize & ~kUnitBytes) != 0) {
        value = static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * kUnitBytes / sectorDataSize);
    }
    properties.setUint64(core::properties::NativeMaxLBA_2(), value);
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::nvme_features
