/*
 * Sends NVMe commands through the controller's driver as one IOCTL_SCSI_MINIPORT request that
 * holds the header, the submission entry, the completion entry and the data in a single buffer,
 * sent as both input and output. sendCommand picks the route for each command: Asynchronous Event
 * Requests go to the path's lazily made AsyncEngine, whose senders call sendCommand again with a
 * synchronous clone; other NVMe commands take sendThroughDriver; the driver-private Reset becomes
 * a bus reset. After the call, sendThroughDriver reads back the submission entry, the completion
 * entry, the driver's ReturnCode and any incoming data. When the path is destroyed, the engine's
 * requests still in the driver are cancelled first.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/AsyncEngine_NVME_PQV.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/Endian.h"

namespace qvk::command_paths::nvme::pqv {

namespace {

// Sixty seconds; both constructors store it in timeoutNs, and the request header gets it in
// seconds.
constexpr std::int64_t pathTimeoutNs = 60'000'000'000LL;
constexpr std::uint32_t fixedPart = sizeof(NVME_PASS_THROUGH_IOCTL);
constexpr std::uint32_t dataAt = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);
constexpr std::uint32_t entryAt = offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd);
constexpr std::uint32_t completionAt = offsetof(NVME_PASS_THROUGH_IOCTL, CplEntry);
constexpr std::uint32_t completionSize = sizeof(NVME_PASS_THROUGH_IOCTL::CplEntry);
constexpr std::uint32_t entrySize = sizeof(NVME_PASS_THROUGH_IOCTL::NVMeCmd);
// controlCodeFor compares the transfer length against this for opcodes 0xE1 and 0xE2 only.
constexpr std::uint32_t vendorDataThreshold = 4096;
// Sender and callback thread counts of the event engine, made on the first Asynchronous Event
// Request.
constexpr std::uint32_t eventSenderThreads = 16;
constexpr std::uint32_t eventCallbackThreads = 16;

// The request's fields are written and read as little-endian bytes at their struct offsets in the
// Payload, not through a cast of the buffer.
void put32(core::Payload& request, std::size_t offset, std::uint32_t value)
{
    wire::storeLittleEndian(request.data() + offset, 4, value);
}

std::uint32_t get32(const core::Payload& request, std::size_t offset)
{
    return static_cast<std::uint32_t>(wire::loadLittleEndian(request.data() + offset, 4));
}

// The first flag set wins, in the order in, out, none, bi-directional; with no flag set the
// transfer is "no data".
ULONG direction(const commands::nvme::Command& command)
{
    if (command.dataIn) {
        return NVME_FROM_DEV_TO_HOST;
    }
    if (command.dataOut) {
        return NVME_FROM_HOST_TO_DEV;
    }
    if (command.dataNone) {
        return NVME_NO_DATA_TX;
    }
    return command.dataBi ? NVME_BI_DIRECTION : NVME_NO_DATA_TX;
}

// Opcode 0x24 always takes the vendor-specific admin code; 0xE1 and 0xE2 take it only above 4096
// bytes. For example, 0xE1 with 8192 bytes goes vendor-specific, while 0xE1 with 4096 bytes and
// every other opcode get the plain SRB code.
ULONG controlCodeFor(std::uint8_t opcode, std::uint32_t length)
{
    const bool largeVendorTransfer = (opcode == 0xE1 || opcode == 0xE2) && length > vendorDataThreshold;
    return opcode == 0x24 || largeVendorTransfer ? NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND
                                                 : NVME_PASS_THROUGH_SRB_IO_CODE;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : CommandPath(std::move(connection), constants::COMMAND_PATH_NVME_PQV)
{}

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection, const char* name)
    : Prototype(std::move(connection), name)
{
    // Set after Prototype's constructor has run, so this path's 60 s replaces whatever timeout the
    // base holds.
    timeoutNs = pathTimeoutNs;
}

CommandPath::~CommandPath()
{
    // No engine, or an engine of another type, leaves nothing to cancel.
    if (auto* events = dynamic_cast<AsyncEngine*>(getEngine())) {
        events->cancelOutstanding(handleOf(connection));
    }
}

void CommandPath::modifyTransferPassthru(core::Payload&, core::PropertyMap&) {}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload,
                                                  core::PropertyMap& deviceProperties)
{
    const std::string set = command.getCommandSet();
    auto* nvmeCommand = dynamic_cast<commands::nvme::Command*>(&command);
    // The set name and the dynamic type must both be NVMe; a command that names an NVMe set but is
    // not a commands::nvme::Command falls through to the checks below and fails as non-NVMe.
    if ((set == constants::COMMAND_SET_NVME || set == constants::COMMAND_SET_WDNVME) && nvmeCommand != nullptr) {
        if (isAsyncEventRequest(*nvmeCommand)) {
            const core::LogSite site = QVK_LOG_SITE();
            // queueEventRequest calls this lambda before it returns, so capturing site by
            // reference stays valid. The engine is made only on the first event request and is
            // reused after that.
            return queueEventRequest(site, this, *nvmeCommand, deviceProperties, [this, &site]() -> core::AsyncEngine& {
                if (getEngine() == nullptr) {
                    QVK_LOG_AT(site, debug) << "Creating async engine for AER";
                    setEngine(std::make_unique<AsyncEngine>(eventSenderThreads, eventCallbackThreads));
                }
                return *getEngine();
            });
        }
        // The engine's senders get here too, with the clone whose Asynchronous flag is cleared, so
        // they do not queue it again.
        return sendThroughDriver(QVK_LOG_SITE(), *nvmeCommand, payload, deviceProperties);
    }
    core::CommandTransaction transaction;
    // Reset is recognised by comparing its name with that of a freshly built Reset command.
    if (set == constants::COMMAND_SET_NVME_PQV_DRIVER &&
        command.getName() == commands::pqv_nvme_driver::Reset().getName()) {
        const auto start = transactionTime();
        transaction.setStatus(reset());
        recordTimes(transaction, start, transactionTime());
        transaction.setCommand(command);
    } else if (set == constants::COMMAND_SET_NVME_PQV_DRIVER) {
        // Any other driver-private command is refused without a driver call.
        transaction.setStatus(core::status::commandNotSupportedByCommandPath());
    } else {
        transaction.setStatus(core::status::onlyNvmeCommandsSupported());
        QVK_LOG_ERROR << "A non-NVMe command was sent.";
    }
    return transaction;
}

core::CommandTransaction CommandPath::sendThroughDriver(const core::LogSite& site, commands::nvme::Command& command,
                                                        core::Payload& payload, core::PropertyMap& deviceProperties)
{
    core::CommandTransaction transaction;
    QVK_LOG_AT(site, debug) << "Sending command: " << command.toString();
    transaction.inputPayload = payload;
    // The request is sized from the command and the device's sector size before the payload is
    // looked at.
    std::uint32_t length = dataLength(command, deviceProperties.getUint32(core::properties::SectorSize()), "");
    QVK_LOG_AT(site, info) << "Data length for this transfer: " << length;
    core::Payload request;
    const SpareRequest::Return giveBack(spareRequest, request);
    // Data going out is copied in as the request is made: no zeros laid under it first.
    const core::Status made =
        !fitsRequest(fixedPart, length) ? makeRequest(fixedPart, length, request)
        : command.dataOut ? makeTransferBuffer(spareRequest, std::uint64_t{fixedPart} + length, "NVMe", payload, dataAt,
                                               length, request)
                          : makeTransferBuffer(spareRequest, std::uint64_t{fixedPart} + length, "NVMe", request);
    if (made != core::status::completedSuccessfully()) {
        transaction.setStatus(made);
        return transaction;
    }
    // The whole buffer length is the IOCTL's input and output size and also goes into
    // ReturnBufferLen.
    const std::uint32_t size = request.size();

    const std::uint8_t lun = deviceProperties.getUint8(core::properties::Lun());
    const std::uint8_t target = deviceProperties.getUint8(core::properties::TargetID());
    const std::uint8_t pathId = deviceProperties.getUint8(core::properties::PathID());
    // The address is packed as PathId, TargetID and LUN, one byte each. For example, PathId 1,
    // target 2 and LUN 3 give 0x00010203. It travels in the ReturnCode field, which the driver
    // overwrites with its result (read at the get32 below).
    const std::uint32_t address = std::uint32_t{pathId} << 16 | std::uint32_t{target} << 8 | lun;
    put32(request, offsetof(SRB_IO_CONTROL, ReturnCode), address);
    QVK_LOG_AT(site, info) << "SrbIoCtrl.ReturnCode: 0x" << core::strings::toHex(address, 8) << " (" << address << ")";
    QVK_LOG_AT(site, info) << "LUN: " << unsigned{lun} << ". Target: " << unsigned{target}
                           << ". PathId: " << unsigned{pathId} << ". Adapter: " << 0 << ".";

    std::memcpy(request.data() + entryAt, command.submissionQueueEntry.bytes(), entrySize);
    if (command.dataOut) {
        // When the payload is shorter than the length, the length is cut to the payload size. The
        // buffer keeps its first size, but DataBufferLen, the control-code choice and the later
        // read-back all use the shorter length.
        if (payload.size() < length) {
            QVK_LOG_AT(site, warning) << "The given inputPayload " << payload.size()
                                      << " was not large enough for the given dataLength " << length << ". Will chop.";
            length = payload.size();
        }
        if (payload.size() > length) {
            QVK_LOG_AT(site, debug) << "Not all input payload data was used. Input size = " << payload.size()
                                    << " and Transfer size = " << length;
        }
    }
    const ULONG controlCode = controlCodeFor(command.submissionQueueEntry.dword0.opcode, length);
    writeNvmeMiniHeader(request, controlCode, timeoutSeconds(timeoutNs));
    // Admin commands go to queue 0 and others to queue 1, unless the command names a nonzero
    // submission queue.
    std::uint32_t queue = command.admin ? 0 : 1;
    if (command.submissionQueueId != 0) {
        queue = command.submissionQueueId;
    }
    put32(request, offsetof(NVME_PASS_THROUGH_IOCTL, QueueId), queue);
    put32(request, offsetof(NVME_PASS_THROUGH_IOCTL, DataBufferLen), length);
    put32(request, offsetof(NVME_PASS_THROUGH_IOCTL, ReturnBufferLen), size);
    put32(request, offsetof(NVME_PASS_THROUGH_IOCTL, Direction), direction(command));

    // Called last, so a variant sees and may rewrite every field set above.
    modifyTransferPassthru(request, deviceProperties);

    // Cleared so that a failing call's GetLastError belongs to this call.
    SetLastError(0);
    QVK_LOG_AT(site, debug) << "Calling DeviceIOControl: IOCTL_SCSI_MINIPORT (" << controlCodeToString(controlCode)
                            << ")";
    DWORD returned = 0;
    const auto start = transactionTime();
    const BOOL sent = connections::path::synchronousDeviceIoControl(
        handleOf(connection), IOCTL_SCSI_MINIPORT, request.data(), size, request.data(), size, &returned);
    recordTimes(transaction, start, transactionTime());
    if (!sent) {
        // On a failed call the command is stored as sent: the submission entry is not read back
        // and no output is kept.
        const core::Status failure = status::systemError(GetLastError());
        transaction.setStatus(failure);
        transaction.outputPayload = core::Payload();
        transaction.setCommand(command);
        QVK_LOG_AT(site, error) << "IOCTL failed: " << failure.code() << " = " << failure.message();
        return transaction;
    }
    // Every field read back lies within what the driver returned.
    if (returned < dataAt || returned > size) {
        QVK_LOG_AT(site, error) << "The driver returned " << returned << " bytes of a " << size << "-byte request";
        transaction.setStatus(core::status::notEnoughOutputData());
        transaction.setCommand(command);
        return transaction;
    }
    // Done only after the size check, so only bytes the driver returned are copied into the
    // command.
    std::memcpy(command.submissionQueueEntry.bytes(), request.data() + entryAt, entrySize);
    transaction.setCommand(command);

    // outcome changes only on a reported completion failure or on a driver return code; otherwise
    // it stays as constructed.
    core::Status outcome;
    const std::uint8_t validity = request.data()[offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidity)];
    const std::uint8_t validityError = request.data()[offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidityError)];
    // An invalid completion gives no protocol result, and the completion's status is not checked.
    if (validity == NVME_CQE_VALIDITY_INVALID) {
        QVK_LOG_AT(site, error) << "Not passing back NVMe completion";
        QVK_LOG_AT(site, debug) << "CQE Validity From Passthrough IOCTL Structure: Validity: "
                                << cqeValidityToString(validity) << " (" << unsigned{validity}
                                << "). Error Code: " << cqeValidityErrorToString(validityError) << " ("
                                << unsigned{validityError} << ")";
    } else {
        QVK_LOG_AT(site, debug) << "Passing back NVMe completion. (" << cqeValidityToString(validity) << ")";
        protocol_results::nvme::ProtocolResult result;
        // The completion stays in the process: ordinary heap, not a page of its own per command.
        result.payload = core::Payload::inProcess(request.data() + completionAt, completionSize);
        transaction.setProtocolResult(result);
        QVK_LOG_AT(site, debug) << result.toString();
        // Bytes 14 and 15 of the completion entry are the upper half of its fourth dword, where
        // NVMe keeps the status field.
        const auto statusWord =
            static_cast<std::uint16_t>(wire::loadLittleEndian(request.data() + completionAt + 14, 2));
        if (completionFailed(statusWord)) {
            outcome = core::status::nvmeCommandReportedProblem();
            QVK_LOG_AT(site, error) << "Status reported an issue";
        } else {
            QVK_LOG_AT(site, debug) << "No error detected when sending command";
        }
    }
    const std::uint32_t returnCode = get32(request, offsetof(SRB_IO_CONTROL, ReturnCode));
    // A nonzero driver code replaces any status taken from the completion and drops the output
    // data.
    if (returnCode != 0) {
        outcome = driverReturnCodeToStatus(returnCode);
        transaction.outputPayload = core::Payload();
        QVK_LOG_AT(site, error) << "Driver failure reported: " << outcome.code() << " = " << outcome.message();
    } else if (command.dataIn || command.dataBi) {
        // The data is limited to what the driver returned past the data offset. For example,
        // length 4096 with returned equal to dataAt plus 512 gives 512 bytes and a warning.
        // Outgoing-only commands keep no output.
        const std::uint32_t delivered = std::min<std::uint32_t>(length, returned - dataAt);
        if (delivered < length) {
            QVK_LOG_AT(site, warning) << "The driver returned " << delivered << " of " << length << " data bytes";
        }
        transaction.outputPayload = core::Payload(request.data() + dataAt, delivered);
    }
    transaction.setStatus(outcome);
    return transaction;
}

core::Status CommandPath::reset()
{
    QVK_LOG_DEBUG << "Issue: IOCTL_STORAGE_RESET_BUS";
    // Always PathId 0, and no output buffer is given.
    STORAGE_BUS_RESET_REQUEST request{};
    request.PathId = 0;
    DWORD returned = 0;
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_STORAGE_RESET_BUS, &request,
                                                       sizeof(request), nullptr, 0, &returned)) {
        const core::Status failure = status::systemError(GetLastError());
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        return failure;
    }
    QVK_LOG_DEBUG << "IOCTL_STORAGE_RESET_BUS sent successfully";
    return core::status::completedSuccessfully();
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::nvme::Identify identify;
    // CNS 1 is Identify Controller; the command goes out with an empty payload, and only a
    // completed-successfully status counts as a pass.
    identify.setCNS(0x01);
    core::Payload none;
    const core::CommandTransaction transaction = sendCommand(identify, none, deviceProperties);
    const bool passed = transaction.getStatus() == core::status::completedSuccessfully();
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::pqv
