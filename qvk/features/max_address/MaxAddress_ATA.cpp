/*
 * Reads and sets the maximum LBA of an ATA drive with the native-max-address commands.
 * readNativeMaxLBA picks the command from the device's accessible-max-address flag, falling back
 * from the 48-bit read to the 28-bit one. It stores the width it used in use48BitCommands and
 * decodes the returned task files into nativeMaxLBA. setMaxAddress reuses that width, so a read
 * should come before a set. Each set first sends the matching read, ignoring its result, then the
 * setting command built by sendSetting.
 */
#include "qvk/features/max_address/MaxAddress_ATA.h"

#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"

namespace qvk::features::max_address {

namespace {

// Sector Count bit 0: the new maximum survives a power cycle.
constexpr std::uint8_t kNonVolatile = 0x01;
constexpr std::uint64_t kWidest28 = 0x0FFFFFFF;
constexpr std::uint64_t kWidest48 = 0xFFFFFFFFFFFF;

// Joins the 28-bit address: lbaLow gives bits 0-7, lbaMid 8-15, lbaHigh 16-23 and the low nibble
// of device bits 24-27. For example, FFh, FFh, FFh and a device byte of 4Fh give 0FFFFFFFh.
std::uint64_t address28(const wire::ata::TaskFile& current)
{
    return std::uint64_t{current.lbaLow} | std::uint64_t{current.lbaMid} << 8 | std::uint64_t{current.lbaHigh} << 16 |
           std::uint64_t{current.device & 0x0Fu} << 24;
}

// Puts the current task file in bits 0-23 and the previous one in bits 24-47. For example, a
// previous lbaLow of 01h with everything else 0 gives 01000000h, which is block 16777216.
std::uint64_t address48(const wire::ata::TaskFile& current, const wire::ata::TaskFile& previous)
{
    return std::uint64_t{current.lbaLow} | std::uint64_t{current.lbaMid} << 8 | std::uint64_t{current.lbaHigh} << 16 |
           std::uint64_t{previous.lbaLow} << 24 | std::uint64_t{previous.lbaMid} << 32 |
           std::uint64_t{previous.lbaHigh} << 40;
}

// Builds a setting record for lba; an address wider than the command is refused and
// nothing is sent, so it never wraps to a smaller maximum.
template <typename Record>
core::Status sendSetting(core::Device& device, std::uint64_t lba, bool extended, bool sectorCountBit)
{
    Record command;
    if (sectorCountBit) {
        command.currentTaskFile.sectorCount = kNonVolatile;
    }
    // This repeats the width check in setMaxAddress, so sendSetting also refuses an oversized
    // address on its own.
    const bool fits = extended ? commands::ata::setAddress48(command, lba) : commands::ata::setAddress28(command, lba);
    if (!fits) {
        QVK_LOG_ERROR << "LBA " << lba << " does not fit the " << (extended ? 48 : 28) << "-bit command";
        return core::status::invalidArguments();
    }
    return device.sendCommandWithoutData(command).getStatus();
}

} // namespace

MaxAddress_ATA::MaxAddress_ATA(std::shared_ptr<core::Device> device) : MaxAddressInterface(std::move(device)) {}

core::Status MaxAddress_ATA::canRun()
{
    const core::Status status = device && device->supportsCommandSet(constants::COMMAND_SET_ATA)
                                    ? core::status::completedSuccessfully()
                                    : core::status::commandSetNotSupported();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status MaxAddress_ATA::getAccessibleNativeMaxLBA(core::CommandTransaction& transaction)
{
    commands::ata::GetNativeMaxAddressExtended command;
    transaction = device->sendCommandWithoutData(command);
    // The status is recorded here and again by the caller, and transaction keeps the command's
    // result for decoding.
    return recordStatus(transaction.getStatus());
}

core::Status MaxAddress_ATA::readNativeMaxLBA()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return recordStatus(status);
    }
    core::CommandTransaction transaction;
    if (device->getBool(core::properties::AccessibleMaxAddressSupported())) {
        // Drives with accessible max address always use the 48-bit width, without trying another
        // read.
        use48BitCommands = true;
        status = getAccessibleNativeMaxLBA(transaction);
    } else {
        commands::ata::ReadNativeMaxAddressExtended extended;
        transaction = device->sendCommandWithoutData(extended);
        status = transaction.getStatus();
        // Success of the extended read alone decides the width. Any failure falls back to the
        // 28-bit read, whose status is then the one returned.
        use48BitCommands = status == core::status::completedSuccessfully();
        if (!use48BitCommands) {
            commands::ata::ReadNativeMaxAddress command;
            transaction = device->sendCommandWithoutData(command);
            status = transaction.getStatus();
        }
    }
    if (status == core::status::completedSuccessfully()) {
        const auto* result =
            dynamic_cast<const protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
        // A successful transaction without an ATA result leaves nativeMaxLBA as it was.
        if (result == nullptr) {
            status = core::status::noProtocolResultData();
        } else {
            nativeMaxLBA = use48BitCommands ? address48(result->currentTaskFile, result->previousTaskFile)
                                            : address28(result->currentTaskFile);
        }
    }
    return recordStatus(status);
}

core::Status MaxAddress_ATA::setMaxAddress(std::uint64_t lba)
{
    QVK_SCOPE_TRACE();
    QVK_LOG_INFO << "LBA value given = " << lba;
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return recordStatus(status);
    }
    const bool accessibleMax = device->getBool(core::properties::AccessibleMaxAddressSupported());
    // For example, with 28-bit commands, lba 10000000h (268435456) exceeds 0FFFFFFFh and is
    // refused with invalidArguments.
    const std::uint64_t widest = accessibleMax || use48BitCommands ? kWidest48 : kWidest28;
    if (lba > widest) {
        // Refused before the read that opens the sequence, so the drive sees nothing.
        QVK_LOG_ERROR << "LBA " << lba << " does not fit the " << (widest == kWidest48 ? 48 : 28) << "-bit command";
        status = core::status::invalidArguments();
    } else if (accessibleMax) {
        status = setAccessibleMaxAddress(lba);
    } else if (use48BitCommands) {
        QVK_LOG_INFO << "Using 48-bit commands";
        // SET MAX ADDRESS must follow its READ NATIVE MAX ADDRESS at once.
        commands::ata::ReadNativeMaxAddressExtended read;
        (void)device->sendCommandWithoutData(read);
        // The final true sets the non-volatile Sector Count bit, so the new maximum survives a
        // power cycle.
        status = sendSetting<commands::ata::SetMaxAddressExtended>(*device, lba, true, true);
    } else {
        QVK_LOG_INFO << "Using 28-bit commands";
        commands::ata::ReadNativeMaxAddress read;
        (void)device->sendCommandWithoutData(read);
        status = sendSetting<commands::ata::SetMaxAddress>(*device, lba, false, true);
    }
    return recordStatus(status);
}

core::Status MaxAddress_ATA::setAccessibleMaxAddress(std::uint64_t lba)
{
    core::CommandTransaction read;
    // The read only opens the sequence the drive expects; the setting reports.
    getAccessibleNativeMaxLBA(read).ignore();
    // The accessible-max setting is sent without the non-volatile bit, unlike the two older
    // setting paths.
    return recordStatus(sendSetting<commands::ata::SetAccessibleMaxAddressExtended>(*device, lba, true, false));
}

core::Status MaxAddress_ATA::getProperties(core::PropertyMap& properties)
{
    return nativeMaxProperties(properties);
}

} // namespace qvk::features::max_address
