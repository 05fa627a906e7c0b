// What tests see of the program's calls and the faults they inject into them (see "In
// tests" in platform/sim/README.md).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Types.h"

namespace platform::sim {

// One call the program made. Opens, controls, reads and writes are logged; every kind can
// be faulted.
struct Request {
    enum class Kind {
        Open,       // CreateFileA of a device path
        Control,    // DeviceIoControl on a handle
        Read,       // ReadFile on a handle
        Write,      // WriteFile on a handle
        Registry,   // the registry calls on a key, by its path below HKEY_LOCAL_MACHINE
        DeviceTree, // SetupAPI and CfgMgr32 calls, by device instance path
        Library,    // LoadLibraryA, by the path given
    };
    Kind kind = Kind::Control;
    HANDLE handle = nullptr;
    std::string path;
    DWORD code = 0;           // the control code, the desired access of an open, the bytes of a read or write
    std::vector<BYTE> input;  // of a control; the data of a write
    std::uint64_t offset = 0; // of a read or write, in bytes
    BOOL result = FALSE;
    DWORD error = 0; // the last error of a failed call
    DWORD bytesReturned = 0;
    DWORD outputBytes = 0; // the size of a control's output buffer
};

// A fault waiting for the calls it matches. It fails them with an error before the driver
// or service sees them, or lets them through and cuts the data returned to a length or
// fails them after they were served; and it can make them take time first.
struct Fault {
    Request::Kind on = Request::Kind::Control;
    std::string path;                  // empty: any path
    std::optional<DWORD> code;         // none: any control code
    unsigned count = 1;                // how many matching calls it affects
    DWORD error = 0;                   // the error to fail with (ERROR_SEM_TIMEOUT for a time-out)
    std::optional<DWORD> shortBytes{}; // instead of failing: return at most this many bytes
    // The call takes this long (clock time: at once on a machine with virtual time) before
    // it completes. INFINITE: it completes only when its device path is dropped (then with
    // ERROR_DEVICE_NOT_CONNECTED) or the faults are cleared. Never waited out under the
    // machine's lock.
    DWORD delay = 0;
    // Instead of failing: a control given with an OVERLAPPED is served, but reported
    // pending (ERROR_IO_PENDING); its output reaches the caller's buffer only when the
    // caller waits for it with GetOverlappedResult, or, with a delay, once the delay has
    // passed (INFINITE: when the faults are cleared or its path is dropped), as a driver
    // completes a request: its event and its handle are signalled then. Without an
    // OVERLAPPED it completes as usual.
    bool pending = false;
    // Matching calls let through unchanged before the fault applies: a test fails the
    // third chunk of a download with after = 2.
    unsigned after = 0;
    // Instead of failing: the machine loses power before it serves the call (a control or
    // a device-tree call). It and every later call on a device path or the device tree
    // fail as if every path were dropped; the machine file keeps the durable state the
    // earlier calls wrote, and what the drives held only in memory (a download being
    // staged) is gone. Machine::powerCycle turns it back on.
    bool powerLoss = false;
    // Instead of failing before the driver sees it: a control is served (the device acts on
    // it), then fails with error and returns nothing, as an answer lost on its way back.
    bool afterServing = false;
};

// The faults injected and not used up yet, matched in the order they were injected.
class FaultTable {
public:
    void add(Fault fault);
    // The first fault for the call, its count taken down by one.
    std::optional<Fault> take(Request::Kind on, std::string_view path, std::optional<DWORD> code);
    void clear() { faults_.clear(); }
    // Sees every fault as take hands it out.
    void setObserver(std::function<void(const Fault&)> observer) { observer_ = std::move(observer); }

private:
    std::vector<Fault> faults_;
    std::function<void(const Fault&)> observer_;
};

class RequestLog {
public:
    void add(Request request);
    const std::vector<Request>& all() const { return requests_; }
    void clear() { requests_.clear(); }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Sees every request as it is logged, kept or not.
    void setObserver(std::function<void(const Request&)> observer) { observer_ = std::move(observer); }

private:
    std::vector<Request> requests_;
    bool enabled_ = true;
    std::function<void(const Request&)> observer_;
};

// A fault's delay and a request's own duration together; INFINITE stays INFINITE.
DWORD combinedDelay(const std::optional<Fault>& fault, DWORD duration);

// Device paths name one object whether written \\.\ or \\?\, in any case.
std::string endpointKey(std::string_view path);

} // namespace platform::sim
