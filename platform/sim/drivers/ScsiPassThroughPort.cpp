/*
 * Runs one SCSI_PASS_THROUGH_DIRECT request. control checks the block read from the input and
 * builds a ScsiCommand from it. It takes the result from the front of the injected queue when an
 * answer is waiting, and from the target otherwise. It then writes the data, status and sense
 * back. Injected answers are used first in, first out, one per request, and each one replaces the
 * target call entirely.
 */
#include "platform/sim/drivers/ScsiPassThroughPort.h"

#include <algorithm>

#include "platform/sim/devices/ScsiResponses.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "wire/scsi/Sense.h"

namespace platform::sim {

namespace {

// Explicit sense bytes are used as given, for any status. Without them, a CHECK CONDITION gets
// sense built from key, ASC and ASCQ, and any other status gets no sense at all.
ScsiResult answerOf(const InjectedScsiAnswer& answer)
{
    ScsiResult result;
    result.status = answer.status;
    if (!answer.sense.empty()) {
        result.sense = answer.sense;
    } else if (answer.status == wire::scsi::status::checkCondition) {
        result.sense =
            ScsiResult::checkCondition(answer.senseKey, answer.additionalSenseCode, answer.additionalSenseCodeQualifier)
                .sense;
        // Byte 0 is set after any conversion, so the caller reads the answer's own response code,
        // for example 71h or 73h.
        if (wire::scsi::isDescriptorFormat(answer.responseCode)) {
            result.sense = descriptorFormatSense(result.sense);
        }
        result.sense[0] = answer.responseCode;
    }
    return result;
}

} // namespace

void ScsiPassThroughPort::inject(const InjectedScsiAnswer& answer, unsigned count)
{
    injected_.insert(injected_.end(), count, answer);
}

DWORD ScsiPassThroughPort::control(IoRequest& request, ScsiDevice& target)
{
    SCSI_PASS_THROUGH_DIRECT block;
    // The block is written back into the output, so the output must hold it too, not only the
    // input.
    if (!request.readInput(block) || request.output.size() < sizeof(block) || block.Length != sizeof(block)) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD length = block.DataTransferLength;
    // The CDB fits its field; the sense area lies in the output after the block; data
    // has a buffer, a direction, and fits the port.
    if (block.CdbLength == 0 || block.CdbLength > sizeof(block.Cdb) || block.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED ||
        (block.SenseInfoLength != 0 &&
         (block.SenseInfoOffset < sizeof(block) ||
          std::size_t{block.SenseInfoOffset} + block.SenseInfoLength > request.output.size())) ||
        (length != 0 && (block.DataBuffer == nullptr || block.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED)) ||
        length > maximumTransferLength) {
        return ERROR_INVALID_PARAMETER;
    }
    auto* data = static_cast<BYTE*>(block.DataBuffer);
    ScsiCommand command;
    command.cdb = std::span<const BYTE>(block.Cdb, block.CdbLength);
    if (length != 0 && block.DataIn == SCSI_IOCTL_DATA_IN) {
        command.direction = DataDirection::In;
        command.dataInLength = length;
    } else if (length != 0) {
        command.direction = DataDirection::Out;
        command.dataOut = std::span<const BYTE>(data, length);
    }

    ScsiResult result;
    if (!injected_.empty()) {
        result = answerOf(injected_.front());
        injected_.pop_front();
    } else {
        result = target.execute(command, request);
    }
    if (command.direction == DataDirection::In) {
        // Only the bytes produced are reported. For example, 512 bytes asked and 36 returned leave
        // DataTransferLength at 36. An injected answer carries no data, so it reports 0.
        const std::size_t count = std::min<std::size_t>(result.data.size(), length);
        std::copy_n(result.data.begin(), count, data);
        block.DataTransferLength = static_cast<ULONG>(count);
    }
    block.ScsiStatus = result.status;
    // Sense reaches the caller only with CHECK CONDITION, cut to the room it gave. For example, 18
    // sense bytes into a 32-byte area copies 18 and reports SenseInfoLength 18.
    const std::size_t sense = result.status == wire::scsi::status::checkCondition
                                  ? std::min<std::size_t>(result.sense.size(), block.SenseInfoLength)
                                  : 0;
    if (sense != 0) {
        request.writeOutput(block.SenseInfoOffset, result.sense.data(), sense);
    }
    block.SenseInfoLength = static_cast<UCHAR>(sense);
    request.writeOutput(0, block);
    // The bytes returned run to the end of the sense data when some was written, and otherwise
    // cover just the block.
    request.bytesReturned = static_cast<DWORD>(sense != 0 ? block.SenseInfoOffset + sense : sizeof(block));
    return ERROR_SUCCESS;
}

} // namespace platform::sim
