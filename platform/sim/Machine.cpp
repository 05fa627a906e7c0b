/*
 * Implements the simpler host calls of the simulated machine: building operations, fault
 * shorthands, observation counters, the registry and system-folder calls, the execution state and
 * the clock. Each call either takes mutex_ directly or opens a Call, which also holds the lock and
 * brackets the work with beginCall and endCall. A fault's delay is never served under the lock.
 * The call notes releases_, lets the lock go, then waits in waitOut, where a clearFaults (which
 * bumps releases_) or a dropped path ends the wait early.
 */
#include "platform/sim/Machine.h"

#include <chrono>

#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/VolumeDriver.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Synch.h"

namespace platform::sim {

void Machine::addDevice(std::shared_ptr<Device> device)
{
    std::lock_guard lock(mutex_);
    insertDevice(std::move(device));
}

// No lock of its own: callers hold mutex_ or are still building. emplace keeps an existing entry,
// so two devices with id "d1" leave deviceIndex["d1"] at 0 while devices grows to two, and
// device("d1") finds the first.
void Machine::insertDevice(std::shared_ptr<Device> device)
{
    content_.deviceIndex.emplace(device->id(), content_.devices.size());
    content_.devices.push_back(std::move(device));
}

std::shared_ptr<Device> Machine::device(std::string_view id) const
{
    const auto found = content_.deviceIndex.find(std::string(id));
    return found == content_.deviceIndex.end() ? nullptr : content_.devices[found->second];
}

void Machine::addEndpoint(std::string path, std::shared_ptr<Driver> driver)
{
    std::lock_guard lock(mutex_);
    insertEndpoint(std::move(path), std::move(driver));
}

void Machine::setSystemDirectory(std::string directory)
{
    std::lock_guard lock(mutex_);
    content_.system.setDirectory(std::move(directory));
}

void Machine::setWindowsDirectory(std::string directory)
{
    std::lock_guard lock(mutex_);
    content_.system.setWindowsDirectory(std::move(directory));
}

void Machine::addSystemFile(SystemFile file)
{
    std::lock_guard lock(mutex_);
    content_.system.add(std::move(file));
}

void Machine::injectFault(Fault fault)
{
    std::lock_guard lock(mutex_);
    faults_.add(std::move(fault));
}

// The shorthands below each fill one Fault on control requests of a code; failNext sets only an
// error.
void Machine::failNext(DWORD code, unsigned count, DWORD error)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, error, std::nullopt});
}

void Machine::shortenNext(DWORD code, unsigned count, DWORD bytes)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, 0, bytes});
}

void Machine::delayNext(DWORD code, unsigned count, DWORD milliseconds)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, 0, std::nullopt, milliseconds});
}

// A hang is a delay with an error: the wait runs for bound, or with INFINITE until a release or a
// dropped path, and then the call reports the error.
void Machine::hangNext(DWORD code, unsigned count, DWORD bound, DWORD error)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, error, std::nullopt, bound});
}

// Here the delay slot holds the completion time, and pending marks the fault for the overlapped
// path.
void Machine::pendNext(DWORD code, unsigned count, DWORD completeAfter)
{
    Fault fault{Request::Kind::Control, {}, code, count, 0, std::nullopt, completeAfter};
    fault.pending = true;
    injectFault(std::move(fault));
}

// Bumping releases_ ends every wait whose snapshot was taken before, even one whose thread has not
// reached its wait yet; notify_all wakes those already blocked.
void Machine::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
    ++releases_;
    waitEnded_.notify_all();
}

// The key is erased first so a path is listed at most once. Only a removal notifies, since absence
// is what ends a wait on a path.
void Machine::setPathPresent(std::string_view path, bool present)
{
    std::lock_guard lock(mutex_);
    const std::string key = endpointKey(path);
    std::erase(absentPaths_, key);
    if (!present) {
        absentPaths_.push_back(key);
        waitEnded_.notify_all();
    }
}

std::vector<Request> Machine::requests() const
{
    std::lock_guard lock(mutex_);
    return log_.all();
}

void Machine::clearRequests()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void Machine::setRequestLogging(bool enabled)
{
    std::lock_guard lock(mutex_);
    log_.setEnabled(enabled);
}

void Machine::observeRequests(std::function<void(const Request&)> observer)
{
    std::lock_guard lock(mutex_);
    log_.setObserver(std::move(observer));
}

void Machine::observeFaults(std::function<void(const Fault&)> observer)
{
    std::lock_guard lock(mutex_);
    faults_.setObserver(std::move(observer));
}

std::vector<EXECUTION_STATE> Machine::executionStateRequests() const
{
    std::lock_guard lock(mutex_);
    return executionStates_;
}

std::size_t Machine::openHandleCount() const
{
    std::lock_guard lock(mutex_);
    return handles_.size();
}

std::size_t Machine::waitingCalls() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t Machine::fileWrites() const
{
    std::lock_guard lock(mutex_);
    return fileWrites_;
}

void Machine::setBeforeWait(std::function<void()> hook)
{
    std::lock_guard lock(beforeWaitMutex_);
    beforeWait_ = std::move(hook);
}

// Example: a 500 ms real-time delay that clearFaults releases after 100 ms returns error after
// about 100 ms; had the path been dropped instead, it returns ERROR_DEVICE_NOT_CONNECTED.
DWORD Machine::waitOut(DWORD delay, std::string_view devicePath, DWORD error, unsigned long long releases)
{
    // Before the machine's lock is taken: a release the hook makes there is missed by any
    // count not read when the delay was taken.
    std::function<void()> hook;
    {
        std::lock_guard lock(beforeWaitMutex_);
        hook = beforeWait_;
    }
    if (hook) {
        hook();
    }
    std::unique_lock lock(mutex_);
    // The wait ends once the call's path, if it has one, is gone, or once clearFaults has run
    // since the snapshot in releases.
    const auto ended = [&] { return (!devicePath.empty() && !isPresent(devicePath)) || releases_ != releases; };
    ++waiting_;
    if (delay == INFINITE) {
        // Virtual time cannot run out for ever: such a call waits in real time for its end.
        waitEnded_.wait(lock, ended);
    } else if (clock_.isVirtual()) {
        // Virtual time passes at once without waiting, so neither a release nor a dropped path
        // shortens it; the path is still checked on return.
        clock_.advance(delay);
    } else {
        waitEnded_.wait_for(lock, std::chrono::milliseconds(delay), ended);
    }
    --waiting_;
    // Checked after the wait whatever ended it, so a timed-out wait still reports a path dropped
    // meanwhile.
    return !devicePath.empty() && !isPresent(devicePath) ? static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED) : error;
}

template <typename Operation>
LSTATUS Machine::registryCall(HKEY key, LPCSTR subKey, Operation&& operation)
{
    std::optional<Fault> fault;
    LSTATUS status = ERROR_SUCCESS;
    unsigned long long releases = 0;
    {
        Call call(*this);
        if (!call.ok()) {
            return ERROR_GEN_FAILURE;
        }
        fault = faults_.take(Request::Kind::Registry, keys_.pathOf(key, subKey), std::nullopt);
        // Read under the same lock that took the fault, so a clearFaults in the gap before waitOut
        // still releases this call.
        releases = releases_;
        // A fault with an error replaces the operation, which then never runs; a fault without one
        // lets it run.
        status = fault && fault->error != 0 ? fault->error : operation();
    }
    // Served after the Call's scope has let the lock go, with an empty path, so only a release or
    // the timeout ends it; the status passes through unchanged.
    if (fault && fault->delay != 0) {
        status = static_cast<LSTATUS>(waitOut(fault->delay, {}, static_cast<DWORD>(status), releases));
    }
    return status;
}

// A null result is refused before any lock; otherwise it is cleared first, so a failed open leaves
// it null.
LSTATUS Machine::regOpenKey(HKEY key, LPCSTR subKey, DWORD, REGSAM samDesired, PHKEY result)
{
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return registryCall(key, subKey,
                        [&] { return keys_.open(content_.registry, key, subKey, samDesired, result, handleNumbers_); });
}

// Only the lock: closing a key neither opens a Call nor takes faults.
LSTATUS Machine::regCloseKey(HKEY key)
{
    std::lock_guard lock(mutex_);
    return keys_.close(key);
}

LSTATUS Machine::regEnumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength)
{
    return registryCall(key, nullptr, [&] { return keys_.enumerate(content_.registry, key, index, name, nameLength); });
}

LSTATUS Machine::regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return registryCall(key, nullptr,
                        [&] { return keys_.query(content_.registry, key, valueName, type, data, dataSize); });
}

LSTATUS Machine::regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize)
{
    return registryCall(key, nullptr, [&] {
        // A value written as it stands changes nothing: the machine file is not rewritten.
        // A change is written but not flushed to the disk: Windows, too, writes its
        // registry to the disk lazily, so a value set costs the caller no disk flush.
        bool changed = false;
        const LSTATUS status = keys_.set(content_.registry, key, valueName, type, data, dataSize, changed);
        // Once set, registryDirty_ stays set here; only a successful set that changed a value sets
        // it.
        registryDirty_ = registryDirty_ || (status == ERROR_SUCCESS && changed);
        return status;
    });
}

UINT Machine::getSystemDirectory(LPSTR buffer, UINT size)
{
    Call call(*this);
    if (!call.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return content_.system.directory(buffer, size);
}

UINT Machine::getWindowsDirectory(LPSTR buffer, UINT size)
{
    Call call(*this);
    if (!call.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return content_.system.windowsDirectory(buffer, size);
}

UINT Machine::getDriveType(LPCSTR rootPathName)
{
    const std::string root(rootPathName);
    // Only "X:\" or "X:/" with a letter X is a root; anything else is DRIVE_NO_ROOT_DIR without
    // taking the lock.
    const bool letter = root.size() == 3 && ((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z'));
    if (!letter || root[1] != ':' || (root[2] != '\\' && root[2] != '/')) {
        return DRIVE_NO_ROOT_DIR;
    }
    const std::string path = std::string("\\\\.\\") + root[0] + ":";
    Call call(*this);
    if (!call.ok()) {
        return DRIVE_UNKNOWN;
    }
    const Endpoint* endpoint = isPresent(path) ? findEndpoint(path) : nullptr;
    const auto* volume = endpoint == nullptr ? nullptr : dynamic_cast<const VolumeDriver*>(endpoint->driver.get());
    // A root counts only when its path is present and served by a VolumeDriver; a call that cannot
    // begin gives DRIVE_UNKNOWN instead.
    return volume == nullptr ? DRIVE_NO_ROOT_DIR : volume->driveType();
}

DWORD Machine::getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource)
{
    Call call(*this);
    if (!call.ok()) {
        return ERROR_GEN_FAILURE;
    }
    return content_.system.versionResource(fileName, resource);
}

EXECUTION_STATE Machine::setThreadExecutionState(EXECUTION_STATE flags)
{
    std::lock_guard lock(mutex_);
    // Every request is logged, but only one with ES_CONTINUOUS replaces the stored state; the
    // previous state is returned either way.
    executionStates_.push_back(flags);
    const EXECUTION_STATE previous = executionState_;
    if ((flags & ES_CONTINUOUS) != 0) {
        executionState_ = flags;
    }
    return previous;
}

void Machine::sleep(DWORD milliseconds)
{
    clock_.sleep(milliseconds);
}

ULONGLONG Machine::performanceCounter()
{
    return clock_.counter();
}

ULONGLONG Machine::performanceFrequency()
{
    return Clock::frequency();
}

// installHost returns the host it replaces, and the destructor installs that one back, so nested
// installs unwind in reverse order.
MachineInstall::MachineInstall(std::shared_ptr<Machine> machine) : previous_(win32::installHost(std::move(machine))) {}

MachineInstall::~MachineInstall()
{
    win32::installHost(std::move(previous_));
}

} // namespace platform::sim
