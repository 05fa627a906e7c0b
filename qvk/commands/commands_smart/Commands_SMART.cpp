#include "qvk/commands/commands_smart/Commands_SMART.h"

#include "qvk/core/TransportConstants.h"

namespace qvk::commands::smart {

IdentifyDevice::IdentifyDevice() : ata::IdentifyDevice(constants::COMMAND_SET_SMART) {}
IdentifyDevice::~IdentifyDevice() = default;

SMARTReadData::SMARTReadData() : ata::SMARTReadData(constants::COMMAND_SET_SMART) {}
SMARTReadData::~SMARTReadData() = default;

SMARTReadThresholds::SMARTReadThresholds()
    : ata::SMARTReadThresholds(constants::COMMAND_SET_SMART) {}
SMARTReadThresholds::~SMARTReadThresholds() = default;

} // namespace qvk::commands::smart
