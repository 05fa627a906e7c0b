/*
 * Defines the ActionCode, FunctionCode, Sectors and TransferSize properties and the SCT transport
 * used by the data-table and feature-control features. sendSCT runs the canRun gates and builds a
 * key page from the action code, function code and keyPageParameters. It writes the page to the
 * SCT command/status log with SMART WRITE LOG and keeps the returned registers as returnedValue.
 * readData then reads Sectors pages of the SCT data-transfer log with SMART READ LOG, in chunks,
 * into dataBuffer.
 */
#include "qvk/features/sct/SCT.h"

#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "wire/ata/Command.h"

namespace qvk::core::properties {

Property ActionCode()
{
    return Property("ActionCode", "Action Code", property_types::uint16());
}
Property FunctionCode()
{
    return Property("FunctionCode", "Function Code", property_types::uint16());
}
Property Sectors()
{
    return Property("Sectors", "Sectors", property_types::uint32());
}
// Caps pages per SMART READ LOG; chunkLimit reads it.
Property TransferSize()
{
    return Property("TransferSize", "Transfer Size", property_types::uint8());
}

} // namespace qvk::core::properties

namespace qvk::features::sct {

namespace {

namespace properties = core::properties;

// A page less its four header bytes, so parameter byte i lands at key-page byte 4 + i.
constexpr std::uint32_t kKeyPageParameterBytes = SCT::logPageBytes - 4;
// The sector count register holds 8 bits, so one read asks for at most 255 pages.
constexpr std::uint32_t kMostPagesPerRead = 255;

// lbaMid and lbaHigh carry the SMART signature, feature chooses read or write log, and lbaLow is
// the log address.
void setSmartLogRegisters(commands::ata::Command& command, std::uint8_t feature, std::uint8_t log)
{
    command.currentTaskFile.feature = feature;
    command.currentTaskFile.lbaLow = log;
    command.currentTaskFile.lbaMid = wire::ata::smart::signatureMid;
    command.currentTaskFile.lbaHigh = wire::ata::smart::signatureHigh;
    command.currentTaskFile.command = wire::ata::command::smart;
}

} // namespace

SCT::SCT(std::shared_ptr<core::Device> device) : keyPageParameters(kKeyPageParameterBytes), device(std::move(device)) {}

SCT::~SCT() = default;

core::Status SCT::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // The first failing gate wins, in this order: no device or not the maker's drive, a RAID
    // volume, a non-empty ErrorString, then no ATA command set.
    if (!device || !device->getBool(properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (device->getBool(properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (!device->getString(properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    } else if (!device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        status = core::status::commandSetNotSupported();
    }
    const core::Status recorded = recordStatus(status);
    QVK_LOG_INFO << recorded.toString();
    return recorded;
}

void SCT::setActionCode(std::uint16_t code)
{
    parameters.setUint16(properties::ActionCode(), code);
}

void SCT::setFunctionCode(std::uint16_t code)
{
    parameters.setUint16(properties::FunctionCode(), code);
}

void SCT::setSectors(std::uint32_t count)
{
    parameters.setUint32(properties::Sectors(), count);
}

std::uint32_t SCT::chunkLimit() const
{
    // An absent parameter and 0 both give 255; any other value, 1..255, is used as it is.
    if (!parameters.contains(properties::TransferSize())) {
        return kMostPagesPerRead;
    }
    // 0 would ask for nothing, and the data phase would never end.
    const std::uint8_t limit = parameters.getUint8(properties::TransferSize());
    return limit == 0 ? kMostPagesPerRead : limit;
}

core::Status SCT::sendSCT()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    QVK_LOG_INFO << "canRun status = " << status.toString();
    if (status == core::status::completedSuccessfully()) {
        QVK_LOG_INFO << "Able to run SCT feature on given device.";
        const std::uint16_t actionCode = parameters.getUint16(properties::ActionCode());
        const std::uint16_t functionCode = parameters.getUint16(properties::FunctionCode());
        core::Payload keyPage(logPageBytes);
        // Little-endian: action 4 and function 2 give header bytes 04 00 02 00.
        keyPage.at(0) = static_cast<std::uint8_t>(actionCode);
        keyPage.at(1) = static_cast<std::uint8_t>(actionCode >> 8);
        keyPage.at(2) = static_cast<std::uint8_t>(functionCode);
        keyPage.at(3) = static_cast<std::uint8_t>(functionCode >> 8);
        for (std::uint32_t i = 0; i < kKeyPageParameterBytes; ++i) {
            keyPage.at(4 + i) = keyPageParameters.at(i);
        }
        QVK_LOG_INFO << "Action Code = " << actionCode;
        QVK_LOG_INFO << "Function Code = " << functionCode;
        QVK_LOG_INFO << "Creating SMART Write Log command.";

        commands::ata::SMARTWriteLog write;
        setSmartLogRegisters(write, wire::ata::smart::writeLog, wire::ata::log_address::sctCommandStatus);
        write.currentTaskFile.sectorCount = 1;
        write.transferBlocks = 1;
        // The key page is the data phase of this write.
        const core::CommandTransaction transaction = device->sendCommand(write, keyPage);
        status = transaction.getStatus();
        if (status == core::status::completedSuccessfully()) {
            const auto* result =
                dynamic_cast<const protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
            if (result != nullptr) {
                // lbaLow gives the high byte and sectorCount the low byte: 0x01 and 0x2C give
                // 0x012C. Without ATA registers the old value stays, and the data read still runs.
                returnedValue = static_cast<std::uint16_t>(result->currentTaskFile.lbaLow << 8 |
                                                           result->currentTaskFile.sectorCount);
            } else {
                QVK_LOG_ERROR << "The key page command returned no ATA registers; the returned value stays "
                              << returnedValue;
            }
            // Zero Sectors, as in feature control, leaves an empty dataBuffer and sends no read.
            status = readData(QVK_LOG_SITE(), parameters.getUint32(properties::Sectors()));
        }
    }
    return recordStatus(status);
}

core::Status SCT::readData(const core::LogSite& site, std::uint32_t sectors)
{
    QVK_LOG_AT(site, info) << "Sector size = " << logPageBytes;
    QVK_LOG_AT(site, info) << "Number sectors to read = " << sectors;
    // Multiplied in 64 bits so the size test cannot wrap.
    const std::uint64_t bytes = std::uint64_t{sectors} * logPageBytes;
    if (bytes > UINT32_MAX) {
        QVK_LOG_AT(site, error) << "Cannot hold " << sectors << " sectors of SCT data";
        return core::status::invalidTransferSize();
    }
    // A new buffer on each call, made before any read. A failing chunk leaves the pages read
    // before it in place.
    dataBuffer = core::Payload(static_cast<std::uint32_t>(bytes));
    QVK_LOG_AT(site, info) << "Creating SMART Read Log command.";
    commands::ata::SMARTReadLog read;
    setSmartLogRegisters(read, wire::ata::smart::readLog, wire::ata::log_address::sctDataTransfer);

    const std::uint32_t limit = chunkLimit();
    std::uint64_t offset = 0;
    for (std::uint32_t remaining = sectors; remaining != 0;) {
        QVK_LOG_AT(site, info) << "Sectors remaining = " << remaining;
        // Example: 600 pages with the default limit go as 255, 255 and 90, written at offsets 0,
        // 255 pages and 510 pages.
        const std::uint32_t chunk = remaining >= limit ? limit : remaining;
        read.currentTaskFile.sectorCount = static_cast<std::uint8_t>(chunk);
        read.transferBlocks = chunk;
        const core::CommandTransaction transaction = device->sendCommandWithoutData(read);
        const core::Status status = transaction.getStatus();
        if (status != core::status::completedSuccessfully()) {
            QVK_LOG_AT(site, error) << "Read SMART Log command failed.";
            return status;
        }
        // A path may hand back more than the log pages (its buffer is sized in logical
        // sectors); only the pages asked for are data.
        const std::uint64_t chunkBytes = std::uint64_t{chunk} * logPageBytes;
        const core::Payload& output = transaction.outputPayload;
        // A null or short output, or a failed copy, ends the read with unexpectedDataAmount. Bytes
        // beyond the pages asked for are ignored.
        if (output.data() == nullptr || output.size() < chunkBytes ||
            core::memory::memCopy(dataBuffer.data() + offset, dataBuffer.size() - offset, output.data(), chunkBytes) !=
                0) {
            QVK_LOG_AT(site, error) << "The SMART Read Log command returned " << output.size() << " bytes for " << chunk
                                    << " sectors";
            return core::status::unexpectedDataAmount();
        }
        offset += chunkBytes;
        remaining -= chunk;
    }
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::sct
