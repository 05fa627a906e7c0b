/*
 * Builds the fixed-format sense data that every CHECK CONDITION made through
 * ScsiResult::checkCondition carries.
 */
#include "platform/sim/devices/ScsiDevice.h"

#include "wire/Layout.h"

namespace platform::sim {

ScsiResult ScsiResult::checkCondition(BYTE senseKey, BYTE additionalSenseCode, BYTE qualifier)
{
    wire::scsi::FixedSense sense;
    sense.byte0 = wire::scsi::response_code::fixedCurrent;
    // Only the low four bits of byte 2 hold the sense key.
    sense.byte2 = senseKey & 0x0F;
    // ADDITIONAL SENSE LENGTH counts the bytes after byte 7, hence the layout size less eight.
    sense.additionalLength = sizeof(sense) - 8;
    sense.additionalSenseCode = additionalSenseCode;
    sense.additionalSenseCodeQualifier = qualifier;
    ScsiResult result;
    result.status = wire::scsi::status::checkCondition;
    result.sense.assign(wire::bytesOf(sense), wire::bytesOf(sense) + sizeof(sense));
    return result;
}

} // namespace platform::sim
