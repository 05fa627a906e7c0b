/*
 * Reads and writes an NVMe drive's PPID as a short code, after canRun has confirmed the device
 * speaks NVMe. getPPID sends no command: it copies four bytes out of the vendor area held in the
 * device's properties, so it returns what that stored data holds, not a fresh read. setPPID cleans
 * the text and checks its length, then packs the three characters into one command word in an
 * order chosen by the SMI property. It picks the target word from the product name and sends a
 * vendor command that carries no data.
 */
#include "qvk/features/ppid/PPID_NVMe.h"

#include <cstdint>
#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/product_identifiers/ProductLists.h"

namespace qvk::features::ppid {

namespace {

constexpr std::uint32_t vendorAreaBytes = 1024;
constexpr std::uint32_t ppidOffset = 20;
constexpr std::uint32_t ppidReadBytes = 4;
constexpr std::size_t codeLength = 3;
constexpr std::uint32_t ppidOperation = 0x80;
constexpr std::uint32_t ppidTarget = 0x20;
constexpr std::uint32_t ppidAlternateTarget = 0x27;
constexpr std::uint64_t recordedTransferBytes = 512;

} // namespace

PPID_NVMe::PPID_NVMe(std::shared_ptr<core::Device> device) : PPIDInterface(std::move(device)) {}

core::Status PPID_NVMe::canRun()
{
    QVK_SCOPE_TRACE();
    return device && device->supportsCommandSet(constants::COMMAND_SET_NVME) ? core::status::completedSuccessfully()
                                                                             : core::status::commandSetNotSupported();
}

core::Status PPID_NVMe::getPPID(std::string& ppid)
{
    QVK_SCOPE_TRACE();
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    const core::Property area =
        device->properties.getPropertyOrDefault(core::properties::VendorUniqueIdentifyPayload());
    // An area shorter than 1024 bytes, or one with no data, gives failedToRetrieveData and leaves
    // ppid unchanged; at least 1024 bytes also keeps bytes 20 to 23 in range.
    if (area.getSize() < vendorAreaBytes || area.getData() == nullptr) {
        return core::status::failedToRetrieveData();
    }
    // Bytes 20 to 23 are copied as they stand, with no swap or trim: four bytes, although setPPID
    // accepts a code of exactly three characters.
    ppid.assign(reinterpret_cast<const char*>(area.getData()) + ppidOffset, ppidReadBytes);
    return status;
}

core::Status PPID_NVMe::setPPID(std::string ppid)
{
    QVK_SCOPE_TRACE();
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    // The length test applies to the cleaned text, not to ppid as the caller gave it.
    const std::string code = core::strings::cleanString(ppid);
    if (code.size() != codeLength) {
        return core::status::invalidPpid();
    }
    const auto c0 = static_cast<std::uint8_t>(code[0]);
    const auto c1 = static_cast<std::uint8_t>(code[1]);
    const auto c2 = static_cast<std::uint8_t>(code[2]);
    // Example: the code "ABC" (41h, 42h, 43h) packs to 0x414243 when SMI is set and to 0x434241
    // otherwise.
    const std::uint32_t packed = device->getBool(core::properties::SMI())
                                     ? (std::uint32_t{c0} << 16 | std::uint32_t{c1} << 8 | c2)
                                     : (std::uint32_t{c2} << 16 | std::uint32_t{c1} << 8 | c0);
    const std::string product = device->getString(core::properties::Product());
    std::uint32_t target = ppidTarget;
    // Each listed name is tried as a case-insensitive prefix of the product. Any hit selects the
    // alternate target, and a later name that does not match cannot undo it.
    for (const std::string_view name : product_identifiers::product_lists::ppidAlternateOperationProducts) {
        if (core::strings::startsWith(product, std::string(name), true)) {
            target = ppidAlternateTarget;
        }
    }

    commands::nvme::VUNonDataCommand command;
    command.submissionQueueEntry.namespaceId = 0;
    command.submissionQueueEntry.cdw10 = ppidOperation;
    command.submissionQueueEntry.cdw12 = target;
    command.submissionQueueEntry.cdw13 = packed;
    command.transferBytes = recordedTransferBytes;
    return device->sendCommandWithoutData(command).getStatus();
}

} // namespace qvk::features::ppid
