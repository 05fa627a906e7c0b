// The capacity change of drives that refuse the maximum-address commands: the drive's only
// namespace is deleted and one of the new size created in its place. The delete discards
// the namespace's data, so every check runs before the detach.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/features/identify/Identify.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "qvk/features/max_address/MaxAddress.h"
#include "qvk/features/namespace_management/NamespaceManagement.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressSelectors.h"
#include "wire/Endian.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using features::namespace_management::NamespaceManagement;
using max_address_job::Selector;

namespace {

// Values for Identify's ControllerNamespaceStructure, as NVMe numbers them: namespace data,
// controller data, the active namespace ID list and the allocated namespace ID list.
constexpr std::uint8_t kIdentifyNamespace = 0x00;
constexpr std::uint8_t kIdentifyController = 0x01;
constexpr std::uint8_t kActiveNamespaceIds = 0x02;
constexpr std::uint8_t kAllocatedNamespaceIds = 0x10;
// Byte offset of the 16-byte Total NVM Capacity in Identify Controller data.
constexpr std::uint32_t kTotalCapacityAt = 280;
// Byte offset of the formatted LBA size in Identify Namespace data. Its low four bits, kept by
// kFormatIndexMask, are the format index.
constexpr std::uint32_t kFormattedLbaSizeAt = 26;
constexpr std::uint8_t kFormatIndexMask = 0x0F;
constexpr std::uint32_t kDefaultSector = 512;
// Namespace ID placed in the create parameters, and used for the attach when create reports no ID.
constexpr std::uint32_t kFallbackNamespaceId = 1;
// Converts bytes to units of 2^30 bytes, so capacity >> 30 gives whole gigabytes rounded down.
constexpr unsigned kGigabyteShift = 30;

using core::status::succeeded;

std::string text(std::uint64_t number)
{
    return core::strings::uint64ToString(number);
}

core::Status moreThanOneNamespace()
{
    return core::Status(core::StatusCategory::feature, 242,
                        "Operation not permitted if more than one namespace is allocated on the drive.");
}

core::Status tooLarge(const std::string& maximum)
{
    // A maximum of "100GB." makes the message the lba-resize-too-large text followed by " Max size
    // is 100GB.".
    core::Status status = core::status::lbaResizeTooLarge();
    status.setMessage(status.message() + " Max size is " + maximum);
    return status;
}

// The refusal of a size past the drive's last block.
core::Status pastNativeMaximum(std::uint64_t native, std::uint32_t sector)
{
    // native is passed to gigabytesOf as the count here, not native + 1.
    return tooLarge(text(native) + " sectors (" +
                    text(max_address_job::gigabytesOf(static_cast<unsigned __int128>(native), sector)) + "GB).");
}

// Total NVM Capacity in bytes, 0 when the data cannot hold it.
unsigned __int128 totalCapacity(const core::Payload& data, bool reported)
{
    // Without the NVMe 1.2 flag, or with a payload shorter than the Identify size, the result is
    // 0, which namespaceRunner refuses as no usable capacity.
    if (!reported || data.size() < features::identify::NVME_IDENTIFY_DATA_SIZE) {
        return 0;
    }
    const std::uint8_t* field = data.data() + kTotalCapacityAt;
    // Two 8-byte little-endian halves: bytes 288 to 295 form the high part and bytes 280 to 287
    // the low part.
    return (static_cast<unsigned __int128>(wire::loadLittleEndian(field + 8, 8)) << 64) |
           wire::loadLittleEndian(field, 8);
}

// One Identify through the facade with the structure and namespace asked, the job's hooks
// attached; its line is the runner's, at site.
core::Status identifyStructure(const core::LogSite& site, features::identify::Identify& identify,
                               std::uint8_t structure, std::uint32_t namespaceId)
{
    // Without an implementation the parameters are not set, but identify() is still called and its
    // status returned.
    if (features::identify::IdentifyInterface* implementation = identify.identifyObject()) {
        implementation->parameters.setUint8(props::ControllerNamespaceStructure(), structure);
        implementation->parameters.setUint32(props::NamespaceId(), namespaceId);
    }
    const core::Status status = identify.identify();
    QVK_LOG_AT(site, debug) << "Identify status : " << status.message();
    return status;
}

core::Payload identifyData(const features::identify::Identify& identify)
{
    const features::identify::IdentifyInterface* implementation = identify.identifyObject();
    // A copy of the payload, or an empty one, which the list parser and the size checks then see
    // as no data.
    return implementation != nullptr ? implementation->payload : core::Payload();
}

// Attaches the namespace to the drive's controller; its lines are the runner's, at site.
core::Status attach(const core::LogSite& site, NamespaceManagement& feature, std::uint32_t namespaceId)
{
    // The ID goes into the feature's own parameters, so a feature built with an empty map is
    // enough.
    feature.parameters.setUint32(props::NamespaceId_2(), namespaceId);
    QVK_LOG_AT(site, info) << "Sending the attach namespace command with nsid = " << namespaceId;
    const core::Status status = feature.attachNamespace();
    QVK_LOG_AT(site, debug) << "attach namespace status : " << status.message();
    return status;
}

} // namespace

core::Status MaxAddressJob::attachUnchanged(const core::LogSite& site, features::identify::Identify& identify,
                                            std::uint32_t namespaceId)
{
    // An earlier resize whose attach failed left the namespace detached: attach it now
    // rather than report a drive without a usable namespace as done.
    core::Status result = identifyStructure(site, identify, kActiveNamespaceIds, 0);
    // A failed Identify is returned without any attach.
    if (!succeeded(result)) {
        return result;
    }
    const std::vector<std::uint32_t> attached = features::identify::parseNamespaceIdList(identifyData(identify));
    // A namespace already in the active list needs nothing, and the Identify success is returned.
    if (std::find(attached.begin(), attached.end(), namespaceId) != attached.end()) {
        return result;
    }
    // A new feature with empty parameters; attach sets the namespace ID itself.
    NamespaceManagement detached(devices.front(), core::PropertyMap());
    callbacks().attachTo(detached);
    return attach(site, detached, namespaceId);
}

core::Status MaxAddressJob::namespaceRunner(const core::PropertyMap& selectors)
{
    QVK_SCOPE_TRACE();
    // Same single-drive rule as runner, checked before any command.
    if (devices.size() != 1) {
        return core::status::noDeviceSelected();
    }
    const std::shared_ptr<core::Device>& device = devices.front();
    const JobCallbacks hooks = callbacks();

    // Whatever the maximum-address feature may not change (a partitioned drive, a RAID
    // member) loses its namespace no more than its maximum address. A drive whose partitions
    // cannot be checked (no namespace attached) may still be given one: the detach that would
    // take data away checks again and needs a drive known to hold none.
    core::Status result = createFeature(device)->canRun();
    // Only unableToCheckPartitions is tolerated; any other refusal stops the run before the first
    // Identify.
    if (!succeeded(result) && result != core::status::unableToCheckPartitions()) {
        return result;
    }

    const std::string serial = device->getString(props::SerialNumber());
    // Granularity is in bytes. At 0 there is no rounding, and the minimum Value becomes 0.
    const std::uint64_t granularity = device->getUint64(props::DynamicNamespaceGranularity());
    QVK_LOG_DEBUG << "Device SN     = " << serial;
    QVK_LOG_DEBUG << "NSGranularity = " << granularity;

    features::identify::Identify identify(device);
    hooks.attachTo(identify);
    QVK_LOG_INFO << "Sending the identify command to get the namespace list.";
    // The allocated list is used rather than the active one, so a detached namespace counts too.
    result = identifyStructure(QVK_LOG_SITE(), identify, kAllocatedNamespaceIds, 0);
    if (!succeeded(result)) {
        return result;
    }
    const std::vector<std::uint32_t> allocated = features::identify::parseNamespaceIdList(identifyData(identify));
    // Two or more namespaces are refused before anything changes. None at all skips the comparison
    // and the delete.
    if (allocated.size() > 1) {
        return moreThanOneNamespace();
    }

    QVK_LOG_INFO << "Sending the identify command to get the total NVM capacity.";
    result = identifyStructure(QVK_LOG_SITE(), identify, kIdentifyController, 0);
    if (!succeeded(result)) {
        return result;
    }
    const unsigned __int128 capacity =
        totalCapacity(identifyData(identify), device->getBool(props::NVMe1Point2OrGreater()));
    std::uint32_t sector = device->getUint32(props::SectorDataSize());
    QVK_LOG_INFO << "sectorSize = " << sector;
    // lbaFormat is used both to compare with the existing namespace and to create the new one.
    const std::uint16_t lbaFormat = device->properties.getUint16(props::LBAFormat());
    QVK_LOG_INFO << "LBA_format = " << lbaFormat;
    if (sector == 0) {
        sector = kDefaultSector;
    }
    // Example: 1,000,204,886,016 bytes with 512-byte sectors gives 1,953,525,168 blocks, so native
    // is 1,953,525,167.
    const unsigned __int128 blocks = capacity / sector;
    // Refuses a capacity smaller than one block, and a block count that saturated does not return
    // unchanged.
    if (blocks == 0 || max_address_job::saturated(blocks) != blocks) {
        QVK_LOG_ERROR << "No usable total NVM capacity: the drive's size in blocks is unknown";
        return core::status::failedToRetrieveData();
    }
    const auto maxSectors = static_cast<std::uint64_t>(blocks);
    const std::uint64_t native = maxSectors - 1;
    QVK_LOG_INFO << "nativeMax = " << native;

    const Selector selector = max_address_job::firstSelector(selectors);
    const std::optional<std::uint64_t> number = max_address_job::selectorNumber(selectors, selector);
    std::uint64_t wanted = 0;
    switch (selector) {
    case Selector::capacity: {
        const std::uint64_t gigabytes = number.value_or(0);
        QVK_LOG_INFO << "Capacity parameter selected with value of: " << gigabytes;
        // For the example drive, 1,000,204,886,016 >> 30 is 931.
        const std::uint64_t driveGigabytes = max_address_job::saturated(capacity >> kGigabyteShift);
        if (gigabytes == 0) {
            return core::status::invalidArguments();
        }
        // On that drive a request of 932 or more is refused with "Max size is 931GB.".
        if (gigabytes > driveGigabytes) {
            return tooLarge(text(driveGigabytes) + "GB.");
        }
        // An empty conversion result is refused as invalid arguments.
        const std::optional<std::uint64_t> last = max_address_job::capacityToMaxLba(gigabytes, sector);
        if (!last) {
            return core::status::invalidArguments();
        }
        wanted = *last;
        break;
    }
    case Selector::native:
        // Native gives size equal to maxSectors, which takes the no-change branch below.
        wanted = native;
        break;
    case Selector::percent: {
        const std::uint64_t percent = number.value_or(0);
        QVK_LOG_INFO << "Percent parameter selected with value: " << percent;
        // Values outside 1 to 100 are refused before any change.
        if (percent < 1 || percent > 100) {
            return core::status::invalidArguments();
        }
        wanted = max_address_job::percentOf(percent, native);
        QVK_LOG_INFO << "value of percent = " << wanted;
        break;
    }
    case Selector::value:
        wanted = number.value_or(0);
        QVK_LOG_INFO << "Value parameter selected with value of: " << wanted;
        // A value the request could not give (a text "1.5") is no request for one block.
        if (!number || wanted < granularity / sector) {
            return core::status::invalidArguments();
        }
        // A value past the last block is refused, with the drive's size in the message.
        if (wanted > native) {
            return pastNativeMaximum(native, sector);
        }
        break;
    case Selector::none:
        return core::status::invalidArguments();
    }

    // wanted <= native, so the size stays within the drive.
    std::uint64_t size = wanted + 1;
    // The full size is left as maxSectors without granularity rounding.
    if (size == maxSectors) {
        QVK_LOG_DEBUG << "No changes required, allow max capacity (max sectors) value is : " << size;
    } else if (granularity != 0 && (static_cast<unsigned __int128>(size) * sector) % granularity != 0) {
        const unsigned __int128 bytes = static_cast<unsigned __int128>(size) * sector;
        // Always rounds up to the next whole granule. Example: sector 512, granularity 1,048,576
        // and size 3000 give 1,536,000 bytes, which is 1 granule; plus 1 is 2 granules, 2,097,152
        // bytes, or 4096 sectors.
        const unsigned __int128 corrected = granularity * (bytes / granularity + 1) / sector;
        // Rounding up can pass the drive's size, and that case is refused before any change.
        if (corrected > maxSectors) {
            QVK_LOG_ERROR << "selected sectors " << size << " rounded up to the granularity exceed the drive";
            return pastNativeMaximum(native, sector);
        }
        QVK_LOG_DEBUG << "selected sectors " << size << " ("
                      << text(static_cast<std::uint64_t>(bytes >> kGigabyteShift)) << "GB)"
                      << " corrected to fit granularity, " << text(static_cast<std::uint64_t>(corrected)) << " ("
                      << text(max_address_job::gigabytesOf(corrected, sector)) << "GB).";
        size = static_cast<std::uint64_t>(corrected);
    }

    // Only with exactly one allocated namespace is there anything to compare, detach and delete.
    if (allocated.size() == 1) {
        const std::uint32_t current = allocated.front();
        // The namespace as it is: one already of this size and format stays.
        result = identifyStructure(QVK_LOG_SITE(), identify, kIdentifyNamespace, current);
        if (!succeeded(result)) {
            return result;
        }
        const core::Payload data = identifyData(identify);
        if (data.size() < features::identify::NVME_IDENTIFY_DATA_SIZE) {
            QVK_LOG_ERROR << "Identify Namespace of nsid " << current << " returned " << data.size() << " bytes";
            return core::status::failedToRetrieveData();
        }
        // The first 8 bytes hold the namespace size in blocks. Both the size and the format index
        // must match for the namespace to be kept.
        if (wire::loadLittleEndian(data.data(), 8) == size &&
            (data.data()[kFormattedLbaSizeAt] & kFormatIndexMask) == (lbaFormat & kFormatIndexMask)) {
            QVK_LOG_INFO << "Namespace " << current << " already holds " << size << " sectors; nothing to delete";
            // The existing namespace and its data stay; it is only attached if it was left
            // detached.
            return attachUnchanged(QVK_LOG_SITE(), identify, current);
        }

        core::PropertyMap existing;
        existing.setUint32(props::NamespaceId_2(), current);
        NamespaceManagement old(device, existing);
        hooks.attachTo(old);
        QVK_LOG_INFO << "Sending the detach namespace command for nsid = " << current;
        // A failed detach returns before the delete is sent.
        result = old.detachNamespace();
        QVK_LOG_DEBUG << "Detach namespace status : " << result.message();
        if (!succeeded(result)) {
            return result;
        }
        QVK_LOG_INFO << "Sending the delete namespace command for nsid = " << current;
        // After a successful delete the old namespace is gone. A later failure leaves the drive
        // without it, and nothing recreates it.
        result = old.deleteNamespace();
        QVK_LOG_DEBUG << "Delete namespace status : " << result.message();
        if (!succeeded(result)) {
            return result;
        }
    }

    core::PropertyMap parameters;
    parameters.setUint64(props::Size(), size);
    // The create parameters are the size in blocks, multi-path capabilities 0, the drive's current
    // LBA format and the fallback ID.
    parameters.setUint8(props::MultiPathIoCapabilities(), 0);
    parameters.setUint16(props::LBAFormat_2(), lbaFormat);
    parameters.setUint32(props::NamespaceId_2(), kFallbackNamespaceId);
    NamespaceManagement made(device, parameters);
    hooks.attachTo(made);
    QVK_LOG_INFO << "Sending the create namespace command with size = " << size;
    result = made.createNamespace();
    QVK_LOG_DEBUG << "create namespace status : " << result.message();
    if (!succeeded(result)) {
        return result;
    }
    // The ID the drive assigned is preferred; 0 means none was reported, and 1 is used instead.
    const std::uint32_t created =
        made.getCreatedNamespaceId() != 0 ? made.getCreatedNamespaceId() : kFallbackNamespaceId;
    // The attach status is the run's result. If the attach fails, the new namespace stays
    // detached; a later run with the same size and format finds it and attaches it through
    // attachUnchanged.
    return attach(QVK_LOG_SITE(), made, created);
}

} // namespace qvk::interfaces::qvki
