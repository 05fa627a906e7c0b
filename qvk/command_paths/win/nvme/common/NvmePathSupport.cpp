#include "qvk/command_paths/win/nvme/common/NvmePathSupport.h"

#include <limits>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Logging.h"

namespace qvk::command_paths::nvme {

std::uint32_t dataLength(const commands::nvme::Command& command, std::uint32_t sectorSize,
                         const std::string& warningEnding) {
    const std::uint64_t length = commands::nvme::dataLength(command, sectorSize);
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        QVK_LOG_WARNING << "The NVMe command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down"
                        << warningEnding;
    }
    return static_cast<std::uint32_t>(length);
}

bool fitsRequest(std::uint32_t fixedPart, std::uint32_t length) {
    return length <= std::numeric_limits<std::uint32_t>::max() - fixedPart;
}

bool completionFailed(std::uint16_t statusWord) { return (statusWord & 0x0FFE) != 0; }

core::Status asyncEventRequestQueued() { return core::Status(42, "AER command has been queued successfully."); }

bool isAsyncEventRequest(const commands::nvme::Command& command) {
    return command.asynchronous && command.getName() == commands::nvme::AsynchronousEventRequest().getName();
}

} // namespace qvk::command_paths::nvme
