// The face of an NVDIMM module's firmware mailbox: a command register (and its input
// data) in, a status register and output data out. The storage-class-memory driver
// delivers its device-specific methods here.
#pragma once

#include <span>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "wire/fmi/Mailbox.h"

namespace platform::sim {

struct FmiCommand {
    wire::fmi::MailboxCommand command;
    std::span<const BYTE> input; // the input payload the host wrote with the command
};

struct FmiResult {
    wire::fmi::StatusRegister status;
    std::vector<BYTE> output; // the output payload

    // A completed command with its mailbox status code (0: success).
    static FmiResult completed(BYTE statusCode, std::vector<BYTE> output = {})
    {
        FmiResult result;
        result.status.flags = wire::fmi::StatusRegister::completionBit;
        result.status.statusCode = statusCode;
        result.output = std::move(output);
        return result;
    }
};

class FmiModule {
public:
    virtual ~FmiModule() = default;
    virtual FmiResult execute(const FmiCommand& command, DeviceEffects& effects) = 0;
    // The module's power cycle; nothing for a module without state to lose or apply.
    virtual void powerCycle(DeviceEffects&) {}
};

} // namespace platform::sim
