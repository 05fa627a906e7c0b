#pragma once

// The bare program's side of a benchmark: the opens and controls the tool sent, issued
// again on the same machine with nothing around them. A control goes to the handle its
// open gave (the tool may open a device by one spelling and the machine log its controls
// by another), with the tool's input bytes and output buffer size. A pass-through whose
// data lies in the caller's memory gets the bare program's own buffer: the recorded
// request points into the tool's heap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/core/Faults.h"
#include "platform/win32/Types.h"

namespace marlux::bench {

struct Call {
    // DeviceTree: the re-enumeration pair of an update (code: the DeviceTreeCall), which
    // the firmware-update benchmark replays on its own.
    enum class Kind : std::uint8_t { Open, Control, DeviceTree };
    Kind kind = Kind::Control;
    std::uint64_t handle = 0; // the handle the tool's open gave, or its control used
    std::string path;         // what the tool opened
    DWORD code = 0;           // the desired access of an open, the control code
    std::vector<BYTE> input;
    DWORD outputBytes = 0;
    bool result = false;
    DWORD bytesReturned = 0;
};

// The opens and controls among a machine's logged requests (with the device-tree calls
// when asked for).
std::vector<Call> callsOf(const std::vector<platform::sim::Request>& requests, bool withDeviceTree = false);
// The same from a request log a program wrote ($MARLUX_REQUEST_LOG). False with the
// reason when the file cannot be read or a line is not a request.
bool readRequestLog(const std::string& path, std::vector<Call>& calls, std::string& error);
// A compact form the bare program reads in one go, so that reading it costs next to
// nothing beside the calls.
bool writeCalls(const std::string& path, const std::vector<Call>& calls, std::string& error);
bool readCalls(const std::string& path, std::vector<Call>& calls, std::string& error);

std::size_t controlCount(const std::vector<Call>& calls);

struct ReplayOutcome {
    std::size_t controls = 0; // issued
    // Opens and controls whose success or bytes returned differ from the tool's: the
    // bare program did not do the tool's work.
    std::size_t disagreements = 0;
    std::string problem; // a call that cannot be issued as the tool issued it
};

// Whether a call the replay issued ended as the tool's did.
bool endedAsRecorded(const Call& call, BOOL result, DWORD bytesReturned);
// Why a replay of calls holding that many controls did not issue them as the tool did;
// empty when it did.
std::string verdictOf(std::size_t toolControls, const ReplayOutcome& outcome);

class Replay {
public:
    // Sizes the buffers; touches none of their pages, which the first run pays for as the
    // tool pays for its own.
    explicit Replay(const std::vector<Call>& calls);
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;
    ~Replay();

    // Issues every call once, then closes the handles it opened.
    ReplayOutcome run();
    // Whether a run issued exactly the tool's controls; otherwise why not.
    std::string verdict(const ReplayOutcome& outcome) const;

private:
    const std::vector<Call>& calls_;
    std::size_t controls_ = 0;
    BYTE* buffer_ = nullptr;
    std::size_t bufferSize_ = 0;
    BYTE* data_ = nullptr;
    std::size_t dataSize_ = 0;
};

} // namespace marlux::bench
