// Opens and controls: the handle table, the checks every request passes before its driver
// sees it, injected faults, and the request log.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/FmiModule.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Synch.h"

namespace platform::sim {

namespace {

// Tells whether a handle's access mask lets it read: generic read, generic all or the low bit
// shown; deviceIoControl checks this when bit 0 of a control code's access field is set.
bool hasReadAccess(DWORD access)
{
    return (access & (GENERIC_READ | GENERIC_ALL | 0x0001)) != 0;
}
// The write counterpart of hasReadAccess, checked when bit 1 of a control code's access field is
// set.
bool hasWriteAccess(DWORD access)
{
    return (access & (GENERIC_WRITE | GENERIC_ALL | 0x0002)) != 0;
}

} // namespace

Machine::Endpoint* Machine::findEndpoint(std::string_view path)
{
    // Lookups go by endpointKey of the path, the key insertEndpoint stores, so a path finds its
    // endpoint only when both keys match.
    std::string key = endpointKey(path);
    if (const auto endpoint = content_.deviceTree.interfaceEndpoint(path)) {
        key = endpointKey(*endpoint); // an interface path opens the device it belongs to
    }
    const auto found = content_.endpointIndex.find(key);
    // The pointer is into content_.endpoints, so a later insertEndpoint that grows the vector can
    // leave it dangling; callers use it within one call.
    return found == content_.endpointIndex.end() ? nullptr : &content_.endpoints[found->second];
}

void Machine::insertEndpoint(std::string path, std::shared_ptr<Driver> driver)
{
    // The index recorded is the vector's size before the push_back, which is the position the new
    // endpoint then takes.
    content_.endpointIndex.emplace(endpointKey(path), content_.endpoints.size());
    content_.endpoints.push_back(Endpoint{std::move(path), std::move(driver)});
}

// Answers IOCTL_STORAGE_GET_DEVICE_NUMBER itself for physical-drive endpoints and hands every
// other request to the endpoint's driver.
DWORD Machine::control(Endpoint& endpoint, IoRequest& io)
{
    // The disk class numbers its disks by their physical-drive paths.
    constexpr std::string_view drivePrefix = "\\\\.\\physicaldrive";
    const std::string key = endpointKey(endpoint.path);
    if (io.code != IOCTL_STORAGE_GET_DEVICE_NUMBER || key.compare(0, drivePrefix.size(), drivePrefix) != 0) {
        return endpoint.driver->control(io);
    }
    DWORD number = 0;
    const std::string digits = key.substr(drivePrefix.size());
    // At most nine digits keeps the number below 1,000,000,000, inside a DWORD, so stoul cannot
    // fail; for example the suffix "3" gives device number 3, while an empty or non-numeric suffix
    // goes to the driver.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return endpoint.driver->control(io);
    }
    number = static_cast<DWORD>(std::stoul(digits));
    // Too small an output buffer fails with nothing written and bytesReturned left unset.
    if (io.output.size() < sizeof(STORAGE_DEVICE_NUMBER)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    io.writeOutput(0, STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, number, 0});
    io.bytesReturned = sizeof(STORAGE_DEVICE_NUMBER);
    return ERROR_SUCCESS;
}

bool Machine::isPresent(std::string_view path) const
{
    // A power-loss fault hides every path at once until powerCycle clears it.
    if (poweredOff_) {
        return false;
    }
    const std::string key = endpointKey(path);
    return std::find(absentPaths_.begin(), absentPaths_.end(), key) == absentPaths_.end();
}

// Checks run in this order: a failed call, an open fault, a library file, presence and endpoint,
// and only then the driver's own open.
HANDLE Machine::createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                           DWORD flagsAndAttributes)
{
    (void)creationDisposition;
    Request request{Request::Kind::Open, INVALID_HANDLE_VALUE, fileName, desiredAccess, {}, FALSE, 0, 0};
    std::optional<Fault> fault;
    DWORD error = ERROR_SUCCESS;
    // Captured under the call and handed to waitOut, so the wait can tell whether a release
    // happened after this open began.
    unsigned long long releases = 0;
    {
        Call call(*this);
        releases = releases_;
        Endpoint* endpoint = nullptr;
        bool libraryFile = false;
        if (!call.ok()) {
            error = ERROR_GEN_FAILURE;
        } else if ((fault = faults_.take(Request::Kind::Open, request.path, std::nullopt)) && fault->error != 0) {
            error = fault->delay == 0 ? fault->error : ERROR_SUCCESS; // a delayed failure comes after the wait
        } else if ((libraryFile = isLibraryFile(request.path))) {
            // A library the machine provides is a file the program may read, not change.
            error = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        } else if (!isPresent(request.path) || (endpoint = findEndpoint(request.path)) == nullptr ||
                   !isPresent(endpoint->path)) {
            error = ERROR_FILE_NOT_FOUND;
            endpoint = nullptr;
        } else {
            error = endpoint->driver->open(desiredAccess, shareMode, flagsAndAttributes);
        }
        // The handle is created before any delay, and removed below if the delayed result turns
        // out a failure.
        if (error == ERROR_SUCCESS && (endpoint != nullptr || libraryFile)) {
            request.handle = handleNumbers_.next();
            handles_[reinterpret_cast<ULONG_PTR>(request.handle)] =
                OpenHandle{endpoint != nullptr ? endpoint->path : request.path, desiredAccess, flagsAndAttributes};
        }
    }
    if (fault && fault->delay != 0) {
        // A failing fault's own error is what the wait reports; otherwise the error the open
        // already reached.
        error = waitOut(fault->delay, request.path, fault->error != 0 ? fault->error : error, releases);
    }
    std::lock_guard lock(mutex_);
    if (error != ERROR_SUCCESS && request.handle != INVALID_HANDLE_VALUE) {
        handles_.erase(reinterpret_cast<ULONG_PTR>(request.handle)); // dropped while the open took its time
        request.handle = INVALID_HANDLE_VALUE;
    }
    request.result = error == ERROR_SUCCESS ? TRUE : FALSE;
    request.error = error;
    const HANDLE handle = request.handle;
    log_.add(std::move(request));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
    }
    return handle;
}

// An unknown or already closed handle fails with ERROR_INVALID_HANDLE.
BOOL Machine::closeHandle(HANDLE object)
{
    std::lock_guard lock(mutex_);
    if (handles_.erase(reinterpret_cast<ULONG_PTR>(object)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // After the handle is gone its transfers are cancelled and results still waiting for
    // getOverlappedResult are dropped, so those OVERLAPPEDs later report an invalid handle.
    cancelOn(object, nullptr);
    std::erase_if(pendingIo_, [object](const auto& pending) { return pending.second.handle == object; });
    return TRUE;
}

BOOL Machine::getOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    std::unique_lock lock(mutex_);
    if (overlapped == nullptr || bytesTransferred == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (handles_.count(reinterpret_cast<ULONG_PTR>(file)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto pending = pendingIo_.find(overlapped);
    // A pending answer is delivered only to the handle it was started on and only when the caller
    // waits; without waiting it stays pending.
    if (pending != pendingIo_.end() && pending->second.handle == file) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The request completes now: its answer reaches the caller's buffer.
        PendingIo& io = pending->second;
        if (!io.output.empty()) {
            std::memcpy(io.outBuffer, io.output.data(), io.output.size());
        }
        const auto bytes = static_cast<DWORD>(io.output.size());
        const DWORD error = io.error;
        pendingIo_.erase(pending);
        endRequest(file, overlapped, error, bytes);
    }
    // Rescanned each time because transfers_ changes while the lock is released during a wait.
    const auto inProgress = [&] {
        return std::any_of(transfers_.begin(), transfers_.end(),
                           [overlapped](const Transfer& transfer) { return transfer.overlapped == overlapped; });
    };
    if (inProgress()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // As Windows waits: on the request's own event, or without one on the handle, which
        // the end of any request on it signals. What ended the wait is not looked at.
        ++waiting_;
        if (const HANDLE event = overlapped->hEvent; event != nullptr) {
            lock.unlock();
            const DWORD waited = WaitForSingleObject(event, INFINITE);
            lock.lock();
            if (waited == WAIT_FAILED) {
                --waiting_;
                return FALSE;
            }
        } else {
            waitEnded_.wait(lock, [&] {
                const auto open = handles_.find(reinterpret_cast<ULONG_PTR>(file));
                return open == handles_.end() || open->second.signalled;
            });
        }
        --waiting_;
    }
    // Internal may be written by another thread finishing the transfer, hence the acquire load
    // through atomic_ref.
    const ULONG_PTR status = std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
    if (status == STATUS_PENDING && !inProgress()) {
        // Nothing of this machine is in progress under that OVERLAPPED.
        SetLastError(wait ? ERROR_INVALID_PARAMETER : ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // A wait that ended before its request did reads the status "pending", which is no
    // failure: the call succeeds with the bytes moved so far.
    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    // Internal holds 0 on success or a Win32 error code, as deviceIoControl stores it, and that
    // code becomes the last error.
    if (status != STATUS_PENDING && status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

// Validation, access checks and faults come first; the driver runs under the call, while holds,
// delays and copying the answer out happen after the call ends.
BOOL Machine::deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                              DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    Request request{Request::Kind::Control, device, {}, ioControlCode, {}, FALSE, 0, 0};
    request.outputBytes = outBufferSize;
    if (inBuffer != nullptr) {
        const auto* in = static_cast<const BYTE*>(inBuffer);
        request.input.assign(in, in + inBufferSize);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    std::optional<Fault> fault;
    DWORD error = ERROR_SUCCESS;
    DWORD duration = 0;
    std::vector<BYTE> output;
    std::optional<IoRequest> io;
    HeldCall held;
    bool started = false; // the request reached its fault or its driver: it ends as a request ends
    unsigned long long releases = 0;
    {
        Call call(*this);
        releases = releases_;
        const auto handle = handles_.find(reinterpret_cast<ULONG_PTR>(device));
        if (handle != handles_.end()) {
            request.path = handle->second.path;
        }
        // Bits 14 and 15 of the control code name the access it needs: a code with value 1 there
        // needs read access, 2 write access, 3 both.
        const DWORD requiredAccess = (ioControlCode >> 14) & 3;
        Endpoint* endpoint = nullptr;
        if (!call.ok()) {
            error = ERROR_GEN_FAILURE;
        } else if (handle == handles_.end()) {
            error = ERROR_INVALID_HANDLE;
        } else if (bytesReturned == nullptr && overlapped == nullptr) {
            error = ERROR_INVALID_PARAMETER;
        } else if ((inBuffer == nullptr && inBufferSize != 0) || (outBuffer == nullptr && outBufferSize != 0)) {
            error = ERROR_NOACCESS;
        } else if (!isPresent(request.path) || (endpoint = findEndpoint(request.path)) == nullptr) {
            error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (((requiredAccess & 1) != 0 && !hasReadAccess(handle->second.access)) ||
                   ((requiredAccess & 2) != 0 && !hasWriteAccess(handle->second.access))) {
            error = ERROR_ACCESS_DENIED;
        } else if ((fault = faults_.take(Request::Kind::Control, request.path, ioControlCode)) && fault->powerLoss) {
            poweredOff_ = true;
            fault.reset();
            error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (fault && fault->error != 0 && !fault->shortBytes && !fault->afterServing) {
            started = true;
            startRequest(handle->second, overlapped);
            error = fault->delay == 0 ? fault->error : ERROR_SUCCESS; // a delayed failure comes after the wait
        } else {
            started = true;
            startRequest(handle->second, overlapped);
            // The driver writes into this zeroed copy sized like the caller's buffer; the caller's
            // buffer only receives it on success.
            output.assign(outBufferSize, 0);
            io.emplace(request.path, ioControlCode, handle->second.access, request.input, output);
            error = control(*endpoint, *io);
            if (io->stateChanged()) {
                dirty_ = true;
            }
            duration = io->duration();
            // held lives on this stack frame; waitForHeld removes it from heldCalls_ before this
            // method returns, so the list never keeps a dead pointer.
            if (io->held()) {
                held.handle = device;
                held.command = io->held();
                heldCalls_.push_back(&held);
                ++waiting_; // counted with the hold, so no one sees a held call that is not yet waiting
            } else if (fault && fault->pending && overlapped != nullptr) {
                std::vector<BYTE> answer;
                if (fault->afterServing && fault->error != 0) {
                    error = fault->error; // served, and its answer lost
                } else if (io->overflowed()) {
                    error = ERROR_INSUFFICIENT_BUFFER;
                } else if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
                    DWORD count = std::min(io->bytesReturned, outBufferSize);
                    if (fault->shortBytes) {
                        count = std::min(count, *fault->shortBytes);
                    }
                    answer.assign(output.begin(), output.begin() + count);
                }
                overlapped->Internal = STATUS_PENDING;
                overlapped->InternalHigh = 0;
                if (fault->delay == 0) {
                    pendingIo_[overlapped] = PendingIo{device, outBuffer, std::move(answer), error};
                } else {
                    Transfer later;
                    later.handle = device;
                    later.path = request.path;
                    later.overlapped = overlapped;
                    later.readBuffer = static_cast<BYTE*>(outBuffer);
                    later.bytes = static_cast<DWORD>(answer.size());
                    later.data = std::move(answer);
                    later.error = error;
                    later.delay = fault->delay;
                    // A due time of 0 marks a transfer that only a release or cancel can end.
                    later.due = fault->delay == INFINITE ? 0 : clock_.after(fault->delay);
                    later.releases = releases_;
                    startLater(std::move(later));
                }
                request.result = FALSE;
                request.error = ERROR_IO_PENDING;
                log_.add(std::move(request));
                SetLastError(ERROR_IO_PENDING);
                return FALSE;
            }
        }
    }
    if (held.command) {
        error = waitForHeld(held, *io);
    }
    // Only a request the driver actually served can lose its answer, hence the io check.
    if (fault && fault->afterServing && fault->error != 0 && io) {
        error = fault->error; // served, and its answer lost
    }
    if (const DWORD delay = combinedDelay(fault, duration); delay != 0) {
        // A short-bytes fault keeps the driver's own result; any other failing fault reports its
        // error after the wait.
        const DWORD failure = fault && fault->error != 0 && !fault->shortBytes ? fault->error : error;
        error = waitOut(delay, request.path, failure, releases);
    }
    // For example a driver answer of 512 bytes into a 256-byte buffer with a short-bytes fault of
    // 100 copies 100 bytes.
    if (io && !io->overflowed() && (error == ERROR_SUCCESS || error == ERROR_MORE_DATA)) {
        DWORD count = std::min(io->bytesReturned, outBufferSize);
        if (fault && fault->shortBytes) {
            count = std::min(count, *fault->shortBytes);
        }
        if (count > 0) {
            std::memcpy(outBuffer, output.data(), count);
        }
        request.bytesReturned = count;
    } else if (io && io->overflowed()) {
        error = ERROR_INSUFFICIENT_BUFFER; // the driver's answer did not fit: none of it goes back
    }
    // ERROR_MORE_DATA keeps its byte count, as it returns a partial answer; every other failure
    // reports zero bytes.
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
        request.bytesReturned = 0;
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = request.bytesReturned;
    }
    // A started request ends through endRequest, which updates its handle and OVERLAPPED; one
    // rejected earlier only gets its status written to the OVERLAPPED.
    if (started) {
        std::lock_guard lock(mutex_);
        endRequest(device, overlapped, error, request.bytesReturned);
    } else if (overlapped != nullptr) {
        overlapped->Internal = error == ERROR_SUCCESS ? 0 : static_cast<ULONG_PTR>(error);
        overlapped->InternalHigh = request.bytesReturned;
    }
    return logged(std::move(request), error);
}

// Records the final result and error in the log under the lock, and sets the last error only when
// the call fails.
BOOL Machine::logged(Request request, DWORD error)
{
    request.result = error == ERROR_SUCCESS ? TRUE : FALSE;
    request.error = error;
    {
        std::lock_guard lock(mutex_);
        log_.add(std::move(request));
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

DWORD Machine::waitForHeld(HeldCall& held, IoRequest& io)
{
    std::unique_lock lock(mutex_);
    // The wait ends when the held command finishes, the call is cancelled, or the device
    // disappears, including by power loss.
    waitEnded_.wait(lock, [&] { return held.command->ended() || held.cancelled || !isPresent(io.path); });
    // Undoes the count taken when the call was held in deviceIoControl.
    --waiting_;
    heldCalls_.remove(&held);
    if (held.command->ended()) {
        return io.finish();
    }
    // A command left unfinished is abandoned, and the caller learns whether cancellation or
    // removal ended it.
    held.command->abandon();
    return held.cancelled ? static_cast<DWORD>(ERROR_OPERATION_ABORTED)
                          : static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
}

void Machine::powerCycle()
{
    Call call(*this);
    if (!call.ok()) {
        return;
    }
    // Power returns before the devices are reset, so requests find them again once the reset is
    // done.
    poweredOff_ = false;
    powerCycleDevices();
}

void Machine::powerCycleDevices()
{
    DeviceEffects effects;
    // Each known device type gets its own reset or power cycle; devices of any other type are left
    // as they are.
    for (const auto& device : content_.devices) {
        if (auto* ata = dynamic_cast<AtaDevice*>(device.get())) {
            ata->reset(effects);
        } else if (auto* nvme = dynamic_cast<NvmeController*>(device.get())) {
            nvme->powerCycle(effects);
        } else if (auto* scsi = dynamic_cast<ScsiDevice*>(device.get())) {
            scsi->reset(effects);
        } else if (auto* module = dynamic_cast<FmiModule*>(device.get())) {
            module->powerCycle(effects);
        }
    }
    // dirty_ records that device state changed, as a request that changed state does.
    if (effects.stateChanged()) {
        dirty_ = true;
    }
}

// Runs a change to devices under the machine's call, skipping it when the call fails, and marks
// the state dirty if the change reports one.
void Machine::act(const std::function<void(DeviceEffects& effects)>& change)
{
    Call call(*this);
    if (!call.ok()) {
        return;
    }
    DeviceEffects effects;
    change(effects);
    if (effects.stateChanged()) {
        dirty_ = true;
    }
}

} // namespace platform::sim
