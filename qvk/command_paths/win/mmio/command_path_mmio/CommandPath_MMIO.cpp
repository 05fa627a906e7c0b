/*
 * Turns each MMIO command into one NVME_MINIPORT_FUNCTION_REQUEST sent with IOCTL_SCSI_MINIPORT on
 * the path's connection, using one buffer as both request and reply. sendCommand sizes the request
 * through the shared NVMe helpers and writes the header, control code and argument. It copies data
 * in for commands that send it. It then checks the returned byte count and the driver's ReturnCode
 * before taking any data out. The head of the reply becomes the protocol result. test is an MMIO
 * Identify through the same path.
 */
#include "qvk/command_paths/win/mmio/command_path_mmio/CommandPath_MMIO.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"
#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"
#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"
#include "wire/Endian.h"

namespace qvk::command_paths::mmio {

namespace {

// The data area starts at the request's DataBuffer field; data going in and data coming out are
// both placed there.
constexpr std::uint32_t dataAt = offsetof(NVME_MINIPORT_FUNCTION_REQUEST, DataBuffer);
// The result keeps the header and the nine bytes after it.
constexpr std::uint32_t resultBytes = sizeof(NVME_MINIPORT_FUNCTION_REQUEST);

core::Status onlyMmioCommandsSupported()
{
    // Status code 30 with its own message, used as the refusal status for commands outside the
    // MMIO set.
    return core::Status(30, "Unsupported command. Only MMIO commands are supported by this CommandPath.");
}

// The head of the request as the driver returned it, never past what it returned.
protocol_results::mmio::ProtocolResult resultOf(const core::Payload& request, DWORD returned)
{
    protocol_results::mmio::ProtocolResult result;
    // Also clamped by the returned count, so a 20-byte reply gives a 20-byte result however large
    // the request is.
    const auto count = std::min<std::uint32_t>({resultBytes, request.size(), returned});
    result.payload = core::Payload(request.data(), count);
    return result;
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Prototype(std::move(connection), constants::COMMAND_PATH_MMIO_PQV)
{}

core::CommandTransaction CommandPath::sendCommand(core::Command& command, core::Payload& payload, core::PropertyMap&)
{
    core::CommandTransaction transaction;
    QVK_LOG_DEBUG << "Sending command: " << command.toString();
    // A refusal this path does not log.
    auto* mmio = acceptOrRefuse<commands::mmio::Command>(QVK_LOG_SITE(), command, constants::COMMAND_SET_MMIO,
                                                         transaction, onlyMmioCommandsSupported, "");
    if (mmio == nullptr) {
        return transaction;
    }
    transaction.setCommand(*mmio);
    transaction.inputPayload = payload;
    // The cast below keeps only the low 32 bits, so a count of 0x100000010 becomes 0x10.
    if (mmio->transferBytes > std::numeric_limits<std::uint32_t>::max()) {
        QVK_LOG_WARNING << "The MMIO command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down";
    }
    const auto length = static_cast<std::uint32_t>(mmio->transferBytes);
    core::Payload request;
    // makeRequest sizes the request from the fixed part and length, and any failure becomes the
    // transaction's status.
    if (const core::Status made = nvme::makeRequest(dataAt, length, request);
        made != core::status::completedSuccessfully()) {
        transaction.setStatus(made);
        return transaction;
    }
    const std::uint32_t size = request.size();
    nvme::writeNvmeMiniHeader(request, nvmeMiniportControlCode(mmio->controlCode), timeoutSeconds(timeoutNs));
    wire::storeLittleEndian(request.data() + offsetof(NVME_MINIPORT_FUNCTION_REQUEST, Argument), 4,
                            mmio->generalPurpose);
    if (mmio->dataOut) {
        nvme::placePayload(payload, request, dataAt, length);
    }

    const auto start = transactionTime();
    // startTime is set before the call because recordTimes runs only after the driver's return
    // code passes. Failed transactions therefore still carry when they started.
    transaction.startTime = start;
    SetLastError(0);
    DWORD returned = 0;
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_SCSI_MINIPORT, request.data(), size,
                                                       request.data(), size, &returned)) {
        const core::Status failure = status::systemError(GetLastError());
        transaction.setStatus(failure);
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "IOCTL failed: " << failure.code() << " = " << failure.message();
        return transaction;
    }
    // Fewer bytes than SRB_IO_CONTROL would leave ReturnCode unreturned, and more than the request
    // would point past the buffer. In either case nothing else is read.
    if (returned < sizeof(SRB_IO_CONTROL) || returned > size) {
        QVK_LOG_ERROR << "The driver returned " << returned << " bytes of a " << size << "-byte request";
        transaction.setStatus(core::status::notEnoughOutputData());
        return transaction;
    }
    // The result is stored before ReturnCode is judged, so driver failures keep it.
    transaction.setProtocolResult(resultOf(request, returned));
    const auto returnCode =
        static_cast<std::uint32_t>(wire::loadLittleEndian(request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), 4));
    // A driver code other than NVME_IOCTL_SUCCESS is mapped to a status and drops any output.
    if (returnCode != NVME_IOCTL_SUCCESS) {
        const core::Status failure = nvme::pqv::driverReturnCodeToStatus(returnCode);
        transaction.setStatus(failure);
        transaction.outputPayload = core::Payload();
        QVK_LOG_ERROR << "Driver failure reported: " << failure.code() << " = " << failure.message();
        return transaction;
    }
    recordTimes(transaction, start, transactionTime());
    if (mmio->dataIn) {
        // Counts only bytes the driver returned past the data area's start, capped at the
        // requested length. Length 4096 with returned at dataAt + 1000 yields 1000 bytes and a
        // warning.
        const std::uint32_t delivered = std::min<std::uint32_t>(length, returned > dataAt ? returned - dataAt : 0u);
        if (delivered < length) {
            QVK_LOG_WARNING << "The driver returned " << delivered << " of " << length << " data bytes";
        }
        transaction.outputPayload = core::Payload(request.data() + dataAt, delivered);
    }
    QVK_LOG_DEBUG << "Command sent successfully";
    return transaction;
}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    commands::mmio::Identify identify;
    core::Payload none;
    // Passes only on completedSuccessfully; a refusal, an OS error, a short reply or a driver code
    // all fail it.
    const core::CommandTransaction transaction = sendCommand(identify, none, deviceProperties);
    const bool passed = transaction.getStatus() == core::status::completedSuccessfully();
    QVK_LOG_DEBUG << "Test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::mmio
