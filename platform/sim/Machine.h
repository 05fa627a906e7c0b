// The simulated machine: a Windows host with its registry, system files and storage
// stack, serving the platform layer's host calls (CreateFileA, DeviceIoControl, the
// registry, version resources, power requests).
//
// Shape:
//   registry   - the HKEY_LOCAL_MACHINE tree (Registry.h)
//   system     - the system directory and the files in it with their version resources
//   devices    - device models by id (Device.h): drives, controllers, modules
//   endpoints  - device paths (\\.\PhysicalDrive0, \\.\SCSI0:, interface paths); each is
//                served by a driver (Driver.h) that decodes the requests and answers
//                from the devices behind it
// plus, at run time only: the handle table, the request log, injected faults, paths
// made to disappear and the power requests.
//
// Machine file (JSON):
//   {"registry": {"HKLM": {"<key path>": {"<value>": ...}}},
//    "system": {"directory": "C:\\Windows\\system32",
//               "files": [{"path": "C:\\Windows\\system32\\kernel32.dll",
//                          "fileVersion": "10.0.19041.3636", "productVersion": "10.0.19041.1"}]},
//    "devices": [{"id": "disk0", "type": "disk", "media": {...}}, ...],
//    "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "disk0"}, ...]}
// A machine loaded from a file keeps it up to date: every state change a call makes is
// written back atomically under the file's lock, and a change another process wrote is
// read before the next call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/services/Registry.h"
#include "platform/win32/Host.h"

namespace platform::sim {

class Device;
class Driver;

// A version as four 16-bit numbers, most significant first (10.0.19041.1).
struct FileVersion {
    ULONGLONG fileVersion = 0;
    ULONGLONG productVersion = 0;
};
bool parseVersion(std::string_view text, ULONGLONG& version);
std::string formatVersion(ULONGLONG version);

struct SystemFile {
    std::string path;
    std::optional<FileVersion> version;  // none: the file has no version resource
};

// One call the program made on a device path.
struct Request {
    enum class Kind { Open, Control };
    Kind kind = Kind::Control;
    HANDLE handle = nullptr;
    std::string path;
    DWORD code = 0;  // the control code, or the desired access of an open
    std::vector<BYTE> input;
    BOOL result = FALSE;
    DWORD error = 0;  // the last error of a failed call
    DWORD bytesReturned = 0;
};

// A fault waiting for the requests it matches: it either fails them with an error before
// the driver sees them, or lets them through and cuts the data returned to a length.
struct Fault {
    Request::Kind on = Request::Kind::Control;
    std::string path;           // empty: any path
    std::optional<DWORD> code;  // none: any control code
    unsigned count = 1;         // how many matching requests it affects
    DWORD error = 0;            // the error to fail with (ERROR_SEM_TIMEOUT for a time-out)
    std::optional<DWORD> shortBytes;  // instead of failing: return at most this many bytes
};

class Machine : public win32::Host {
public:
    Machine();
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Throws MachineError naming the origin and the problem.
    static std::shared_ptr<Machine> fromJson(std::string_view text, const std::string& origin = "machine");
    // The machine of a file, kept up to date in it. A malformed file is never written.
    static std::shared_ptr<Machine> fromFile(const std::string& path);
    std::string toJson() const;
    // Writes the machine to its file now, as it stands here (after changes made directly
    // through the building operations below), over what another process wrote since.
    void save();

    // Building, for tests and loaders. Not for use while calls are being served.
    Registry& registry() { return registry_; }
    void addDevice(std::shared_ptr<Device> device);
    std::shared_ptr<Device> device(std::string_view id) const;
    void addEndpoint(std::string path, std::shared_ptr<Driver> driver);
    void setSystemDirectory(std::string directory);
    void addSystemFile(SystemFile file);

    // Faults and observation; safe while calls are being served.
    void injectFault(Fault fault);
    void failNext(DWORD code, unsigned count, DWORD error);
    void shortenNext(DWORD code, unsigned count, DWORD bytes);
    void clearFaults();
    // A path that disappears fails new opens with ERROR_FILE_NOT_FOUND and requests on
    // handles already open with ERROR_DEVICE_NOT_CONNECTED.
    void setPathPresent(std::string_view path, bool present);
    std::vector<Request> requests() const;
    void clearRequests();
    void setRequestLogging(bool enabled);
    std::vector<EXECUTION_STATE> executionStateRequests() const;
    std::size_t openHandleCount() const;

    // win32::Host
    HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes) override;
    BOOL closeHandle(HANDLE object) override;
    BOOL deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                         LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                         LPOVERLAPPED overlapped) override;
    LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) override;
    LSTATUS regCloseKey(HKEY key) override;
    LSTATUS regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) override;
    LSTATUS regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize) override;
    UINT getSystemDirectory(LPSTR buffer, UINT size) override;
    DWORD getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource) override;
    EXECUTION_STATE setThreadExecutionState(EXECUTION_STATE flags) override;

private:
    struct Endpoint {
        std::string path;
        std::shared_ptr<Driver> driver;
    };
    struct OpenHandle {
        std::string path;
        DWORD access = 0;
        DWORD flags = 0;
    };
    struct OpenKey {
        std::vector<std::string> components;  // from the root of HKEY_LOCAL_MACHINE
        REGSAM access = 0;
    };
    struct Backing;
    class Call;

    void load(const Json& json, const std::string& origin);
    Json saveJson() const;
    Endpoint* findEndpoint(std::string_view path);
    bool isPresent(std::string_view path) const;
    std::optional<Fault> takeFault(Request::Kind on, std::string_view path, std::optional<DWORD> code);
    void log(Request request);
    RegistryKey* keyOfHandle(HKEY key, REGSAM needed, LSTATUS& status);
    HANDLE newHandle();

    mutable std::mutex mutex_;
    // Persistent content: replaced as a whole when another process changed the file.
    Registry registry_;
    std::string systemDirectory_;
    std::vector<SystemFile> files_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<Endpoint> endpoints_;
    // Run-time state.
    std::map<ULONG_PTR, OpenHandle> handles_;
    std::map<ULONG_PTR, OpenKey> keys_;
    ULONG_PTR nextHandle_ = 0x100;
    std::vector<Fault> faults_;
    std::vector<std::string> absentPaths_;
    std::vector<Request> requests_;
    bool logging_ = true;
    std::vector<EXECUTION_STATE> executionStates_;
    EXECUTION_STATE executionState_;
    bool dirty_ = false;
    std::unique_ptr<Backing> backing_;
};

// Installs a machine as the platform's host for the life of the object, then puts back
// what was installed before. Tests install one machine each.
class MachineInstall {
public:
    explicit MachineInstall(std::shared_ptr<Machine> machine);
    ~MachineInstall();
    MachineInstall(const MachineInstall&) = delete;
    MachineInstall& operator=(const MachineInstall&) = delete;

private:
    std::shared_ptr<win32::Host> previous_;
};

}  // namespace platform::sim
