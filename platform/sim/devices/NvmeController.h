// The face of an NVMe controller: a submission entry in, a completion entry and data out.
// The NVMe drivers (inbox, the maker's and its variants, the RAID drivers) deliver their
// commands here.
#pragma once

#include <span>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "wire/nvme/Queue.h"

namespace platform::sim {

enum class NvmeQueue { Admin, Io };

struct NvmeCommand {
    NvmeQueue queue = NvmeQueue::Admin;
    wire::nvme::SubmissionEntry entry;
    std::span<const BYTE> dataOut;  // what the host sends
    std::size_t dataInLength = 0;   // the most the host takes
};

struct NvmeResult {
    wire::nvme::CompletionEntry completion;
    std::vector<BYTE> data;  // what the controller sends, at most dataInLength

    // A completion with a status code type and code (0, 0: success).
    static NvmeResult status(BYTE type, BYTE code, std::vector<BYTE> data = {})
    {
        NvmeResult result;
        result.completion.setStatus(type, code);
        result.data = std::move(data);
        return result;
    }
};

class NvmeController {
public:
    virtual ~NvmeController() = default;
    virtual NvmeResult execute(const NvmeCommand& command, DeviceEffects& effects) = 0;
};

// Status codes of the generic type (0) the simulated controllers report.
namespace nvme_status {
inline constexpr BYTE genericType = 0x0;
inline constexpr BYTE commandSpecificType = 0x1;
inline constexpr BYTE invalidOpcode = 0x01;
inline constexpr BYTE invalidField = 0x02;
}  // namespace nvme_status

}  // namespace platform::sim
