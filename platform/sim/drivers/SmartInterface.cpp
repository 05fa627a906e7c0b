/*
 * Turns SMART_RCV_DRIVE_DATA and SMART_SEND_DRIVE_COMMAND requests into ATA commands. classify
 * decides, from the control code and the command and features registers, whether the pairing is
 * allowed and what data phase it has. smartRequest checks the buffers against that, runs the
 * command on the drive and writes a SENDCMDOUTPARAMS header followed by the data. A command the
 * drive fails still returns ERROR_SUCCESS, with the error placed in DRIVERSTATUS.
 */
#include "platform/sim/drivers/SmartInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Smart.h"

namespace platform::sim {

namespace {

// Only the fixed part of SENDCMDINPARAMS is read as the request; for WRITE LOG, the data to write
// follows it in the input.
constexpr std::size_t requestSize = offsetof(SENDCMDINPARAMS, bBuffer);
constexpr std::size_t replyHeaderSize = offsetof(SENDCMDOUTPARAMS, bBuffer);
constexpr std::size_t blockSize = 512;

struct Request {
    bool valid = false;
    DataDirection direction = DataDirection::None;
    std::size_t length = 0; // of the data phase
};

// What a request of this control code with these registers is, as the driver knows it.
Request classify(DWORD code, const IDEREGS& registers)
{
    // Reads are valid only with RCV and the other commands only with SEND. IDENTIFY is accepted
    // with RCV whatever its features register holds.
    const bool receive = code == SMART_RCV_DRIVE_DATA;
    if (registers.bCommandReg == ID_CMD) {
        return {receive, DataDirection::In, blockSize};
    }
    if (registers.bCommandReg != SMART_CMD) {
        return {};
    }
    // READ LOG and WRITE LOG move the sector count's number of 512-byte blocks, so a count of 2 is
    // 1024 bytes. A count of 0 makes the request invalid.
    const std::size_t logLength = std::size_t{registers.bSectorCountReg} * blockSize;
    switch (registers.bFeaturesReg) {
    case READ_ATTRIBUTES:
    case READ_THRESHOLDS:
        return {receive, DataDirection::In, blockSize};
    case SMART_READ_LOG:
        return {receive && logLength != 0, DataDirection::In, logLength};
    case SMART_WRITE_LOG:
        return {!receive && logLength != 0, DataDirection::Out, logLength};
    case ENABLE_SMART:
    case DISABLE_SMART:
    case RETURN_SMART_STATUS:
    case EXECUTE_OFFLINE_DIAGS:
        return {!receive, DataDirection::None, 0};
    default:
        return {};
    }
}

} // namespace

DWORD smartRequest(IoRequest& request, AtaDevice& drive)
{
    SENDCMDINPARAMS in{};
    if (request.input.size() < requestSize) {
        return ERROR_INVALID_PARAMETER;
    }
    std::memcpy(&in, request.input.data(), requestSize);
    const Request kind = classify(request.code, in.irDriveRegs);
    if (!kind.valid) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool returnsRegisters =
        in.irDriveRegs.bCommandReg == SMART_CMD && in.irDriveRegs.bFeaturesReg == RETURN_SMART_STATUS;
    // The reply room needed is the read length for data-in commands, one IDEREGS image for RETURN
    // SMART STATUS, and nothing otherwise.
    const std::size_t replyData = kind.direction == DataDirection::In ? kind.length
                                  : returnsRegisters                  ? sizeof(IDEREGS)
                                                                      : 0;
    if (request.output.size() < replyHeaderSize + replyData ||
        (kind.direction == DataDirection::Out && request.input.size() - requestSize < kind.length)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }

    AtaCommand command;
    const IDEREGS& registers = in.irDriveRegs;
    command.registers = {registers.bFeaturesReg, registers.bSectorCountReg, registers.bSectorNumberReg,
                         registers.bCylLowReg,   registers.bCylHighReg,     registers.bDriveHeadReg,
                         registers.bCommandReg,  registers.bReserved};
    command.direction = kind.direction;
    if (kind.direction == DataDirection::In) {
        command.dataInLength = kind.length;
    } else if (kind.direction == DataDirection::Out) {
        command.dataOut = std::span<const BYTE>(request.input.data() + requestSize, kind.length);
    }
    const AtaResult result = drive.execute(command, request);

    SENDCMDOUTPARAMS out{};
    // A failed command returns only the header: SMART_IDE_ERROR, the result's feature register as
    // bIDEError, and cBufferSize 0.
    if (result.failed()) {
        out.DriverStatus.bDriverError = SMART_IDE_ERROR;
        out.DriverStatus.bIDEError = result.registers.feature;
        request.writeOutput(0, &out, replyHeaderSize);
        request.bytesReturned = replyHeaderSize;
        return ERROR_SUCCESS;
    }
    std::vector<BYTE> data = result.data;
    // RETURN SMART STATUS answers with the drive's returned registers instead of a data block.
    if (returnsRegisters) {
        const auto* answered = reinterpret_cast<const BYTE*>(&result.registers);
        data.assign(answered, answered + sizeof(IDEREGS));
    }
    // The reply never exceeds the room that was checked. A shorter result shrinks cBufferSize and
    // bytesReturned to match.
    data.resize(std::min(data.size(), replyData));
    out.cBufferSize = static_cast<DWORD>(data.size());
    request.writeOutput(0, &out, replyHeaderSize);
    if (!data.empty()) {
        request.writeOutput(replyHeaderSize, data.data(), data.size());
    }
    request.bytesReturned = static_cast<DWORD>(replyHeaderSize + data.size());
    return ERROR_SUCCESS;
}

} // namespace platform::sim
