/*
 * Each SMART leaf passes the SMART command-set constant to its ATA base constructor and adds
 * nothing else of its own.
 */
#include "qvk/commands/commands_smart/Commands_SMART.h"

#include "qvk/core/TransportConstants.h"

namespace qvk::commands::smart {

IdentifyDevice::IdentifyDevice() : ata::IdentifyDevice(constants::COMMAND_SET_SMART) {}

SMARTReadData::SMARTReadData() : ata::SMARTReadData(constants::COMMAND_SET_SMART) {}

SMARTReadThresholds::SMARTReadThresholds() : ata::SMARTReadThresholds(constants::COMMAND_SET_SMART) {}

} // namespace qvk::commands::smart
