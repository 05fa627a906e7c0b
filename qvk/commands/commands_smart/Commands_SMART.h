#pragma once

#include "qvk/commands/commands_ata/Commands_ATA.h"

namespace qvk::commands::smart {

// The ATA leaves under the command set "SMART", so that a device routes them to its
// SMART path; otherwise identical to their ATA counterparts.
class IdentifyDevice : public ata::IdentifyDevice {
public:
    IdentifyDevice();
};

class SMARTReadData : public ata::SMARTReadData {
public:
    SMARTReadData();
};

class SMARTReadThresholds : public ata::SMARTReadThresholds {
public:
    SMARTReadThresholds();
};

} // namespace qvk::commands::smart
