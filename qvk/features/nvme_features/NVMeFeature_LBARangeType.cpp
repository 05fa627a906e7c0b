/*
 * Feature 03h holds the drive's LBA ranges as 64-byte entries, at most 64 of them, so every
 * transfer is 64 * 64 = 4096 bytes. toXmlObject builds one child object per entry from the data of
 * a prior get, taking the count from completion dword 0, which is one less than the number of
 * entries. sendSetFeature checks the data buffer, pads it to the full transfer size and puts the
 * entry count minus one in dword 11 before handing off to the base set.
 */
#include "qvk/features/nvme_features/NVMeFeature_LBARangeType.h"

#include <cstring>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::features::nvme_features {

namespace {

constexpr char kObjectName[] = "LBA Range Type";
constexpr std::uint32_t kTransferBytes = NVMeFeature_LBARangeType::kEntryBytes * NVMeFeature_LBARangeType::kMostEntries;

// Keeps the invalid-arguments code and appends reason to its message, so each rejection says which
// check failed.
core::Status invalidInput(const char* reason)
{
    core::Status status = core::status::invalidArguments();
    status.setMessage(status.message() + reason);
    return status;
}

} // namespace

NVMeFeature_LBARangeType::NVMeFeature_LBARangeType(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x03, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::TransferBytes(), kTransferBytes);
}

std::unique_ptr<core::xml::XmlObject> NVMeFeature_LBARangeType::createXmlObject()
{
    return std::make_unique<core::xml::XmlObject>(kObjectName, "", "");
}

core::Status NVMeFeature_LBARangeType::toXmlObject(std::unique_ptr<core::xml::XmlObject>& object)
{
    auto result = createXmlObject();
    core::Status status = core::status::completedSuccessfully();
    const auto value = dword0();
    // Counted in 64 bits, so a dword 0 of 0xFFFFFFFF gives 2^32 instead of wrapping to 0. Without
    // a get the count is 0. Example: dword 0 = 2 means 3 entries, which need at least 192 bytes of
    // data.
    const std::uint64_t count = value ? std::uint64_t{*value} + 1 : 0;
    // Empty data fails even when the count is 0, so a call before any get reports failure and
    // still hands back the empty object.
    if (data.size() != 0 && data.size() >= count * kEntryBytes) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto* entry = data.safeCast<NVME_LBA_RANGE_TYPE>(i * kEntryBytes);
            auto child =
                std::make_unique<core::xml::XmlObject>("LBA Range Type Entry " + std::to_string(i + 1), "", "");
            child->addProperty("Type", "", std::to_string(entry->type));
            child->addProperty("Attributes", "", std::to_string(entry->attributes));
            child->addProperty("Starting LBA", "", std::to_string(entry->startingLba));
            child->addProperty("Number of Logical Blocks", "", std::to_string(entry->numberOfLogicalBlocks));
            child->addProperty(
                "Unique Identifier", "",
                "0x" + core::strings::bytesToHexString(entry->uniqueIdentifier, sizeof(entry->uniqueIdentifier)));
            result->objects.push_back(std::move(child));
        }
    } else {
        status = core::status::failedToRetrieveData();
    }
    object = std::move(result);
    return status;
}

core::Status NVMeFeature_LBARangeType::sendSetFeature()
{
    QVK_SCOPE_TRACE();
    if (!parameters.contains(core::properties::InputFile())) {
        return core::status::invalidArguments();
    }
    const std::uint32_t size = data.size();
    const std::uint32_t entries = size / kEntryBytes;
    QVK_LOG_INFO << "LBA Ranges: " << entries;
    // The checks run in this order: alignment, upper bound, then zero. So 4100 bytes is reported
    // as misaligned and 4160 bytes as 65 entries, too many.
    if (size % kEntryBytes != 0) {
        QVK_LOG_INFO << "LBA range type data must be a multiple of " << kEntryBytes << " bytes; it holds " << size;
        return invalidInput(" LBA range type file data not aligned.");
    }
    if (entries > kMostEntries) {
        QVK_LOG_INFO << "LBA Range Type is too large: " << size;
        return invalidInput(" LBA range type file data larger than max allowable size.");
    }
    if (entries == 0) {
        QVK_LOG_INFO << "LBA Range Type specified zero ranges.";
        return invalidInput(" LBA range type file data specified zero ranges.");
    }
    core::Payload padded(kTransferBytes);
    std::memcpy(padded.data(), data.data(), size);
    data = padded;
    parameters.setUint32(core::properties::TransferBytes(), kTransferBytes);
    // Example: 128 bytes of input is 2 entries, so dword 11 is 1 and 4096 bytes are sent, the
    // first 128 of them being the input.
    parameters.setUint32(core::properties::DWORD11(), entries - 1);
    return NVMeFeature::sendSetFeature();
}

} // namespace qvk::features::nvme_features
