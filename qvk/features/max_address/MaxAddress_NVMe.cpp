/*
 * Gates and runs two vendor NVMe features for the maximum address. readNativeMaxLBA sends a get
 * through NVMeFeature_NativeMaxLBA and keeps the decoded value in the inherited nativeMaxLBA.
 * setMaxAddress converts a logical-block count into 512-byte units before the NVMeFeature_MaxLBA
 * set. Both call canRun first, go on only on completedSuccessfully, and record their final status
 * with recordStatus. canRun tests the command set, then the product lists and OCP support, then a
 * sector-size and firmware pairing, so the status it reports is the earliest refusal that applies.
 */
#include "qvk/features/max_address/MaxAddress_NVMe.h"

#include <limits>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/nvme_features/NVMeFeature_MaxLBA.h"
#include "qvk/features/nvme_features/NVMeFeature_NativeMaxLBA.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::max_address {

namespace {

constexpr std::uint32_t kUnitBytes = 512;
constexpr std::uint32_t kLargeSector = 4096;
// The first firmware of the sector-size-gated product that handles 4096-byte sectors.
constexpr std::int64_t kFirstLargeSectorFirmware = 455;

// The firmware's last three characters as a number, when they are all digits; a text
// shorter than three characters has none.
bool firmwareAtLeast(const std::string& firmware, std::int64_t lowest)
{
    // A suffix needs three characters, so "12" fails this check and the gated product with
    // 4096-byte sectors is refused.
    if (firmware.size() < 3) {
        return false;
    }
    const std::string suffix = firmware.substr(firmware.size() - 3);
    // Both parts must hold: "AB0455" gives 455 and passes, "AB0454" gives 454 and fails, and
    // "AB045X" is not numeric and fails without being converted.
    return core::strings::isNumeric(suffix) && core::strings::toInt64(suffix) >= lowest;
}

} // namespace

MaxAddress_NVMe::MaxAddress_NVMe(std::shared_ptr<core::Device> device) : MaxAddressInterface(std::move(device)) {}

core::Status MaxAddress_NVMe::canRun()
{
    namespace lists = product_identifiers::product_lists;
    core::Status status = core::status::completedSuccessfully();
    // A null device stops here, before any product or property lookup below reads it.
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    } else if (nvme_features::productContainsAny(*device, lists::maxAddressNamespaceProducts) ||
               device->getBool(core::properties::OCPSupported())) {
        status = core::status::maxAddressNotSupported();
    } else if (nvme_features::productContainsAny(*device, lists::maxAddressSectorSizeProduct) &&
               device->getUint32(core::properties::SectorSize()) == kLargeSector &&
               !firmwareAtLeast(device->getString(core::properties::Firmware()), kFirstLargeSectorFirmware)) {
        // The drive is refused only when all three hold: it is the gated product, it has 4096-byte
        // sectors, and its firmware is below 455. The same product with 512-byte sectors runs.
        status = core::status::invalidSectorSizeForMaxAddress();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status MaxAddress_NVMe::readNativeMaxLBA()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        nvme_features::NVMeFeature_NativeMaxLBA feature(device);
        status = feature.sendGetFeature();
        core::PropertyMap found;
        // Decodes whatever the get left; the get's own status is what reports.
        feature.getProperties(found).ignore();
        // When the get leaves no native max property, nativeMaxLBA keeps whatever it held before.
        if (found.contains(core::properties::NativeMaxLBA_2())) {
            nativeMaxLBA = found.getUint64(core::properties::NativeMaxLBA_2());
        }
    }
    return recordStatus(status);
}

core::Status MaxAddress_NVMe::setMaxAddress(std::uint64_t lba)
{
    QVK_SCOPE_TRACE();
    QVK_LOG_INFO << "LBA value given = " << lba;
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        // C1h counts 512-byte units; lba counts the drive's logical blocks.
        const bool hasSize = device->properties.contains(core::properties::SectorDataSize());
        const std::uint32_t sectorDataSize = device->getUint32(core::properties::SectorDataSize());
        const std::uint64_t factor = sectorDataSize / kUnitBytes;
        // These checks must come before the overflow test below, which divides by factor. For
        // example, a size of 520 is refused because 520 % 512 is 8.
        if (!hasSize || sectorDataSize == 0 || sectorDataSize % kUnitBytes != 0) {
            QVK_LOG_ERROR << "No usable sector data size (" << sectorDataSize << ") to scale the LBA with";
            status = core::status::invalidArguments();
        } else if (lba > std::numeric_limits<std::uint64_t>::max() / factor) {
            QVK_LOG_ERROR << "LBA " << lba << " times " << factor << " does not fit 64 bits";
            status = core::status::invalidArguments();
        } else {
            nvme_features::NVMeFeature_MaxLBA feature(device);
            // For example, lba 1000 with 4096-byte sectors sends 8000.
            status = feature.setMaxLBA(lba * factor);
        }
    }
    return recordStatus(status);
}

core::Status MaxAddress_NVMe::getProperties(core::PropertyMap& properties)
{
    return nativeMaxProperties(properties);
}

} // namespace qvk::features::max_address
