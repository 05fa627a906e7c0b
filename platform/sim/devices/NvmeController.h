// The face of an NVMe controller: a submission entry in, a completion entry and data out.
// The NVMe drivers (inbox, the maker's and its variants, the RAID drivers) deliver their
// commands here.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "wire/nvme/Queue.h"

namespace platform::sim {

enum class NvmeQueue { Admin, Io };

struct NvmeCommand {
    NvmeQueue queue = NvmeQueue::Admin;
    wire::nvme::SubmissionEntry entry;
    std::span<const BYTE> dataOut; // what the host sends
    std::size_t dataInLength = 0;  // the most the host takes
};

class NvmePending;

struct NvmeResult {
    wire::nvme::CompletionEntry completion;
    std::vector<BYTE> data; // what the controller sends, at most dataInLength
    // Set when the command stays outstanding (an Asynchronous Event Request): the driver
    // holds its request open and answers from the pending command once it ended.
    std::shared_ptr<NvmePending> pending;

    // A completion with a status code type and code (0, 0: success).
    static NvmeResult status(BYTE type, BYTE code, std::vector<BYTE> data = {})
    {
        NvmeResult result;
        result.completion.setStatus(type, code);
        result.data = std::move(data);
        return result;
    }
    // A refusal that a retry would meet again: Do Not Retry is set.
    static NvmeResult refused(BYTE type, BYTE code)
    {
        NvmeResult result = status(type, code);
        result.completion.status = static_cast<std::uint16_t>(result.completion.status | 0x8000);
        return result;
    }
    // Success, with data and completion dword 0.
    static NvmeResult completed(std::vector<BYTE> data = {}, DWORD dword0 = 0)
    {
        NvmeResult result = status(0, 0, std::move(data));
        result.completion.dword0 = dword0;
        return result;
    }
};

// An outstanding command; the controller ends it with its completion.
class NvmePending : public Outstanding {
public:
    const NvmeResult& result() const { return result_; }
    void complete(NvmeResult result)
    {
        result_ = std::move(result);
        end();
    }

private:
    NvmeResult result_;
};

class NvmeController {
public:
    virtual ~NvmeController() = default;
    virtual NvmeResult execute(const NvmeCommand& command, DeviceEffects& effects) = 0;
    // A controller reset, as a driver's bus or controller reset causes it; nothing for a
    // controller without state to reset.
    virtual void reset(DeviceEffects&) {}
    // The machine's power cycle: a reset, after which the system gives the controller the
    // time it needs before it asks anything.
    virtual void powerCycle(DeviceEffects& effects) { reset(effects); }
    // The block storage of an attached namespace, which the operating system shows as a
    // disk of its own; none when the namespace is not attached.
    virtual Media* namespaceStorage(DWORD) { return nullptr; }
};

// Status codes the simulated controllers report, by type.
namespace nvme_status {
inline constexpr BYTE genericType = 0x0;
inline constexpr BYTE commandSpecificType = 0x1;
inline constexpr BYTE mediaType = 0x2;
// Generic.
inline constexpr BYTE invalidOpcode = 0x01;
inline constexpr BYTE invalidField = 0x02;
inline constexpr BYTE dataTransferError = 0x04;
inline constexpr BYTE internalError = 0x06;
inline constexpr BYTE abortedSqDeletion = 0x08;
inline constexpr BYTE invalidNamespaceOrFormat = 0x0B;
inline constexpr BYTE lbaOutOfRange = 0x80;
// Command specific.
inline constexpr BYTE asyncEventLimitExceeded = 0x05;
inline constexpr BYTE invalidFirmwareSlot = 0x06;
inline constexpr BYTE invalidFirmwareImage = 0x07;
inline constexpr BYTE invalidFormat = 0x0A;
inline constexpr BYTE featureNotSaveable = 0x0D;
inline constexpr BYTE activationRequiresSubsystemReset = 0x10;
inline constexpr BYTE activationRequiresReset = 0x11;
inline constexpr BYTE overlappingRange = 0x14;
inline constexpr BYTE namespaceInsufficientCapacity = 0x15;
inline constexpr BYTE namespaceIdUnavailable = 0x16;
inline constexpr BYTE namespaceAlreadyAttached = 0x18;
inline constexpr BYTE namespaceIsPrivate = 0x19;
inline constexpr BYTE namespaceNotAttached = 0x1A;
inline constexpr BYTE thinProvisioningNotSupported = 0x1B;
inline constexpr BYTE controllerListInvalid = 0x1C;
} // namespace nvme_status

} // namespace platform::sim
