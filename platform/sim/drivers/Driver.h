// A driver of the simulated machine: what answers CreateFileA and DeviceIoControl on one
// device path. A driver decodes the bytes the program sends, checks them as a Windows
// driver would, and answers from the devices behind it.
//
// Adding a driver: one file in drivers/ with a class derived from Driver (its type(),
// control(), save() and a static load()), and one line in Catalog.cpp that registers its
// type name. The machine-file form of endpoints is described in platform/sim/README.md.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/devices/Device.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Types.h"

namespace platform::sim {

class Machine;

// One DeviceIoControl as the driver sees it, with the buffered-I/O contract: the driver
// reads a copy of the input and fills a zeroed output of the caller's size; the first
// bytesReturned bytes are copied back to the caller when the request completes. The
// driver passes the request on to the device models as their DeviceEffects.
struct IoRequest : DeviceEffects {
    IoRequest(std::string_view path, DWORD code, DWORD access, const std::vector<BYTE>& input,
              std::vector<BYTE>& output)
        : path(path), code(code), access(access), input(input), output(output)
    {}

    std::string_view path;
    DWORD code;
    DWORD access; // the access the handle was opened with
    const std::vector<BYTE>& input;
    std::vector<BYTE>& output;
    DWORD bytesReturned = 0;

    // Bounds-checked copy of a fixed-layout structure; false when the bytes are not there.
    template <typename T>
    bool readInput(T& value, std::size_t offset = 0) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset > input.size() || input.size() - offset < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, input.data() + offset, sizeof(T));
        return true;
    }
    // A write that does not fit the output writes nothing and is remembered: the machine
    // then fails the request with ERROR_INSUFFICIENT_BUFFER, whatever the driver returns,
    // so a driver that skipped a size check can never answer with a cut-off structure.
    void writeOutput(std::size_t offset, const void* data, std::size_t size)
    {
        if (offset > output.size() || output.size() - offset < size) {
            overflowed_ = true;
            return;
        }
        if (size == 0) {
            return; // an empty answer may come without a buffer
        }
        std::memcpy(output.data() + offset, data, size);
    }
    template <typename T>
    void writeOutput(std::size_t offset, const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        writeOutput(offset, &value, sizeof(T));
    }
    bool overflowed() const { return overflowed_; }

    // Keeps the request open after control() returns, until the device ends the command
    // (control() then returns ERROR_IO_PENDING). The machine waits without its lock; once
    // the command ended, it calls finish with this request to write the answer (output and
    // bytesReturned) and take the error the call reports. A request cancelled or whose path
    // is dropped meanwhile abandons the command instead.
    using Finish = std::function<DWORD(IoRequest& request)>;
    void hold(std::shared_ptr<Outstanding> command, Finish finish)
    {
        held_ = std::move(command);
        finish_ = std::move(finish);
    }
    const std::shared_ptr<Outstanding>& held() const { return held_; }
    DWORD finish() { return finish_ ? finish_(*this) : static_cast<DWORD>(ERROR_GEN_FAILURE); }

private:
    bool overflowed_ = false;
    std::shared_ptr<Outstanding> held_;
    Finish finish_;
};

class Driver {
public:
    virtual ~Driver() = default;

    // The type name under which the driver is registered and written to machine files.
    virtual std::string type() const = 0;
    // Checks an open of the path; ERROR_SUCCESS or the error CreateFileA reports.
    virtual DWORD open(DWORD desiredAccess, DWORD shareMode, DWORD flags);
    // Answers one request: ERROR_SUCCESS, or the error DeviceIoControl reports. With
    // ERROR_MORE_DATA the bytes returned still reach the caller.
    virtual DWORD control(IoRequest& request) = 0;
    // Writes the driver's options after "path" and "driver".
    virtual void save(JsonWriter& out) const = 0;
    // The block storage that ReadFile and WriteFile reach on the path; none by default (they
    // fail with ERROR_INVALID_FUNCTION).
    virtual Media* blockStorage() { return nullptr; }
};

// The device named by a key of an endpoint description, of the model the driver needs.
std::shared_ptr<Device> endpointDevice(const JsonReader& description, std::string_view key, const Machine& machine);

template <typename Model>
std::shared_ptr<Model> endpointDevice(const JsonReader& description, std::string_view key, const Machine& machine,
                                      std::string_view modelName)
{
    auto model = std::dynamic_pointer_cast<Model>(endpointDevice(description, key, machine));
    if (!model) {
        description.fail(key, "the " + std::string(modelName) + " driver cannot serve this device");
    }
    return model;
}

} // namespace platform::sim
