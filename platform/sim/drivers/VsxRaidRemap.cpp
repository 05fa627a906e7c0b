// The RAID driver's remap interface: which path ids, and which target ids on a path,
// carry the controllers it took over.
#include <cctype>
#include <optional>
#include <string>

#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/VsxRaidDriver.h"
#include "platform/win32/VoraxDrivers.h"

namespace platform::sim {

namespace {

// The number of the port a request came in on ("\\.\Scsi6:" is 6); none for another path.
std::optional<ULONG> portOf(std::string_view path)
{
    // The prefix is compared case-insensitively, and at least one digit must stand between it and
    // the trailing colon, so a path ending right after the prefix with a colon fails the size
    // test.
    constexpr std::string_view prefix = "\\\\.\\scsi";
    if (path.size() <= prefix.size() + 1 || path.back() != ':') {
        return std::nullopt;
    }
    ULONG number = 0;
    for (std::size_t i = 0; i < path.size() - 1; ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (i < prefix.size()) {
            if (std::tolower(c) != prefix[i]) {
                return std::nullopt;
            }
        } else if (std::isdigit(c) == 0 || number > 0xFFFF) {
            return std::nullopt;
        } else {
            number = number * 10 + (c - '0');
        }
    }
    return number;
}

} // namespace

DWORD VsxRaidDriver::remap(IoRequest& request)
{
    SRB_IO_CONTROL srb{};
    if (const DWORD error = readSrbHeader(request, srb); error != ERROR_SUCCESS) {
        return error;
    }
    if (!echoRequest(request)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    ULONG mask = 0;
    // Each remapped member with a path id below 32 sets its bit: remapped members on paths 0 and 2
    // give 0x5.
    if (srb.ControlCode == IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED) {
        for (const auto& member : members_) {
            if (member.remapped && member.pathId < 32) {
                mask |= 1u << member.pathId;
            }
        }
    } else if (srb.ControlCode == IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED) {
        const auto port = portOf(request.path);
        // On input, ReturnCode carries the port number in its low byte and the path id in the next
        // byte. Targets are listed only when that port matches the request's path, else the mask
        // stays 0. For ReturnCode 0x0106 on \\.\Scsi6:, remapped targets 0 and 3 on path 1 give
        // 0x9.
        const ULONG pathId = (srb.ReturnCode >> 8) & 0xFF;
        if (port && (*port & 0xFF) == (srb.ReturnCode & 0xFF)) {
            for (const auto& member : members_) {
                if (member.remapped && member.pathId == pathId && member.targetId < 32) {
                    mask |= 1u << member.targetId;
                }
            }
        }
    } else {
        return ERROR_INVALID_FUNCTION;
    }
    // The mask replaces ReturnCode in the echoed SRB header.
    request.writeOutput(offsetof(SRB_IO_CONTROL, ReturnCode), mask);
    request.bytesReturned = static_cast<DWORD>(request.output.size());
    return ERROR_SUCCESS;
}

} // namespace platform::sim
