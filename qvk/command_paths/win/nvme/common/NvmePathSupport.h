// What the NVMe command paths share: the data length of a command as a 32-bit request
// field, the completion status they judge, and the queueing of an Asynchronous Event
// Request on a path's engine.
#pragma once

#include <cstdint>
#include <string>

#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class Payload;
class PropertyMap;
} // namespace qvk::core

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::core {
class Command;
}

namespace qvk::command_paths {
class SpareRequest;
}

namespace qvk::command_paths::nvme {

// The command's data length (transferBlocks times the device's "SectorSize", 512 when it
// is 0, or transferBytes), as a request carries it: a length above FFFFFFFFh keeps its low
// 32 bits, after the warning "The NVMe command wants to send more than 0xFFFFFFFFF bytes
// of data. Chopping it down" followed by the path's own ending.
std::uint32_t dataLength(const commands::nvme::Command& command, std::uint32_t sectorSize,
                         const std::string& warningEnding);

// Whether a request of a fixed part and a data area of length bytes has a 32-bit size.
bool fitsRequest(std::uint32_t fixedPart, std::uint32_t length);

// A zero-filled request of a fixed part and a data area: code 36 "Invalid arguments." when
// its size would not fit 32 bits, the system's error when there is no memory for it.
core::Status makeRequest(std::uint32_t fixedPart, std::uint32_t length, core::Payload& request);
// makeRequest with the payload already placed in the data area of length bytes at offset,
// as placePayload places it (and logs it), without zeros laid first under its bytes; on the
// spare's buffer when it has the size.
core::Status makeRequestWith(SpareRequest& spare, std::uint32_t fixedPart, std::uint32_t length,
                             const core::Payload& payload, std::uint32_t offset, core::Payload& request);

// The SRB_IO_CONTROL header of an "NvmeMini" request of the request's size.
void writeNvmeMiniHeader(core::Payload& request, std::uint32_t controlCode, std::uint32_t timeoutSeconds);

// Copies the payload to the request's data area of length bytes at offset: its first
// length bytes when it is larger (logged), zeros after it when it is shorter (a warning).
void placePayload(const core::Payload& payload, core::Payload& request, std::uint32_t offset, std::uint32_t length);

// The command as an NVMe command of the set "NVME", stored in the transaction with the
// payload, or null: the transaction then holds status 24 and the log names the path.
commands::nvme::Command* acceptNvmeCommand(core::Command& command, core::Payload& payload,
                                           core::CommandTransaction& transaction, const std::string& pathName);

// The status word of a completion entry (bytes 14-15 of entry) reports an error: a
// Status Code or Status Code Type other than 0.
bool completionFailed(std::uint16_t statusWord);

// "AER command has been queued successfully." (code 42, category 0).
core::Status asyncEventRequestQueued();

// The name of an Asynchronous Event Request, which the driver paths queue instead of
// sending.
bool isAsyncEventRequest(const commands::nvme::Command& command);

} // namespace qvk::command_paths::nvme
