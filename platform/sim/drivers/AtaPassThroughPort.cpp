/*
 * Serves IOCTL_ATA_PASS_THROUGH_DIRECT for one drive. control checks the ATA_PASS_THROUGH_DIRECT
 * block, builds an AtaCommand from its task files and flags, runs it on the drive, copies read
 * data into the caller's buffer and writes the block back with the port's registers. Those
 * registers persist in lastRegisters_ and lastPrevious_, so a command that returns no register FIS
 * reports the previous command's.
 */
#include "platform/sim/drivers/AtaPassThroughPort.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"

namespace platform::sim {

DWORD AtaPassThroughPort::control(IoRequest& request, AtaDevice& drive)
{
    ATA_PASS_THROUGH_DIRECT block;
    // The output must hold the whole block, because the block is written back with the updated
    // task files.
    if (!request.readInput(block) || request.output.size() < sizeof(block) || block.Length != sizeof(block)) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool in = (block.AtaFlags & ATA_FLAGS_DATA_IN) != 0;
    const bool out = (block.AtaFlags & ATA_FLAGS_DATA_OUT) != 0;
    const DWORD length = block.DataTransferLength;
    // One direction, a buffer for a length and a length for a direction, word-aligned.
    if ((in && out) || (length != 0) != (in || out) || (length != 0 && block.DataBuffer == nullptr) ||
        length > maximumTransferLength || (reinterpret_cast<ULONG_PTR>(block.DataBuffer) & 1) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    auto* data = static_cast<BYTE*>(block.DataBuffer);
    AtaCommand command;
    std::memcpy(&command.registers, block.CurrentTaskFile, sizeof(command.registers));
    std::memcpy(&command.previous, block.PreviousTaskFile, sizeof(command.previous));
    command.extended = (block.AtaFlags & ATA_FLAGS_48BIT_COMMAND) != 0;
    if (in) {
        command.direction = DataDirection::In;
        command.dataInLength = length;
    } else if (out) {
        command.direction = DataDirection::Out;
        command.dataOut = std::span<const BYTE>(data, length);
    }

    const AtaResult result = drive.execute(command, request);
    if (in) {
        // Copies no more than the caller's length even if the drive returned more; a shorter
        // answer leaves the rest of the buffer as it was.
        const std::size_t count = std::min<std::size_t>(result.data.size(), length);
        std::copy_n(result.data.begin(), count, data);
    }
    if (result.registerFis) {
        lastRegisters_ = result.registers;
        lastPrevious_ = result.previous;
    }
    std::memcpy(block.CurrentTaskFile, &lastRegisters_, sizeof(block.CurrentTaskFile));
    std::memcpy(block.PreviousTaskFile, &lastPrevious_, sizeof(block.PreviousTaskFile));
    request.writeOutput(0, block);
    request.bytesReturned = sizeof(block);
    return ERROR_SUCCESS;
}

} // namespace platform::sim
