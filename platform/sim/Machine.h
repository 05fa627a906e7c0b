// The simulated machine: a Windows host with its registry, system files, clock and storage
// stack, serving the platform layer's host calls. It is the one composition root of the
// simulation and owns the one lock every call takes; its parts are:
//   services/Registry.h, RegistryKeys.h  the HKEY_LOCAL_MACHINE tree and the calls on it
//   services/DeviceTree.h, DeviceTreeCalls.h  the device tree and the SetupAPI and CfgMgr32
//                                        calls on it
//   services/SystemFiles.h               the system folder and its files' version resources
//   services/Clock.h                     real or virtual time
//   services/Libraries.h                 the libraries the machine provides (mi.dll, the LSI adapter library)
//   services/ConsoleWindow.h             the console window and the Close item of its system menu
//   devices/                             device models by id (Device.h) and their protocol faces
//   drivers/                             the driver serving each endpoint (device path)
//   core/Faults.h                        injected faults and the request log
//   core/MachineFile.cpp                 the file the machine was loaded from, kept up to date
//   core/DeviceIo.cpp                    handles and the dispatch of opens and controls
// The machine-file format is described in platform/sim/README.md.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sim/core/Faults.h"
#include "platform/sim/core/Handles.h"
#include "platform/sim/core/Json.h"
#include "platform/sim/services/Clock.h"
#include "platform/sim/services/ConsoleWindow.h"
#include "platform/sim/services/DeviceTree.h"
#include "platform/sim/services/DeviceTreeCalls.h"
#include "platform/sim/services/Libraries.h"
#include "platform/sim/services/Registry.h"
#include "platform/sim/services/RegistryKeys.h"
#include "platform/sim/services/SystemFiles.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Host.h"

namespace platform::sim {

class Device;
class DeviceEffects;
class Driver;
class Outstanding;
struct IoRequest;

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
    Registry& registry() { return content_.registry; }
    void addDevice(std::shared_ptr<Device> device);
    std::shared_ptr<Device> device(std::string_view id) const;
    void addEndpoint(std::string path, std::shared_ptr<Driver> driver);
    void setSystemDirectory(std::string directory);
    void setWindowsDirectory(std::string directory);
    // Replaces the device tree and the registry keys derived from it.
    void setDeviceTree(DeviceTree tree);
    void addSystemFile(SystemFile file);
    // One library of a type per machine (its exports find it by its type).
    void addLibrary(DeclaredLibrary library);
    std::shared_ptr<Library> library(std::string_view type) const;
    // The path LoadLibraryA loads the library of a type from; empty when none is declared.
    std::string libraryPath(std::string_view type) const;
    LibraryUse libraryUse(std::string_view type) const;
    // Serves a call of an export of the library of a type (see libraryCall): false when the
    // library is not declared or not loaded.
    bool callLibrary(std::string_view type, const std::function<void(Library& library, DeviceEffects& effects)>& call);

    // The machine's time; virtual time is declared in the machine file or set here.
    Clock& clock() { return clock_; }

    // The console window the program runs in (declared in the machine file or set here),
    // and what the program did to its Close item.
    void setConsoleWindowMode(ConsoleWindowMode mode);
    UINT closeItemState() const;
    std::vector<UINT> closeItemChanges() const;

    // Faults and observation; safe while calls are being served.
    void injectFault(Fault fault);
    void failNext(DWORD code, unsigned count, DWORD error);
    void shortenNext(DWORD code, unsigned count, DWORD bytes);
    // The next count controls of a code take this long, then complete as they would.
    void delayNext(DWORD code, unsigned count, DWORD milliseconds);
    // The next count controls of a code hang: they fail with error after bound, or with
    // INFINITE only when their path is dropped (ERROR_DEVICE_NOT_CONNECTED) or the faults
    // are cleared (error).
    void hangNext(DWORD code, unsigned count, DWORD bound, DWORD error = ERROR_SEM_TIMEOUT);
    // The next count controls of a code given with an OVERLAPPED are reported pending. They
    // complete when the caller waits for them (GetOverlappedResult), or with a completion
    // time on their own once it has passed (INFINITE: when the faults are cleared or their
    // path is dropped), whether anyone waits or not.
    void pendNext(DWORD code, unsigned count, DWORD completeAfter = 0);
    // Also releases the calls that took a delay (a fault's, or the time a device or library
    // takes) before it, whether their wait has begun yet or not.
    void clearFaults();
    // A path that disappears fails new opens with ERROR_FILE_NOT_FOUND and requests on
    // handles already open (those waiting on a delay too) with ERROR_DEVICE_NOT_CONNECTED.
    void setPathPresent(std::string_view path, bool present);
    // Power back after a power loss (Fault::powerLoss), or a power cycle: every drive
    // starts as after a reset and runs the firmware it kept for it (an NVMe drive the
    // image its commit left pending, an ATA drive its deferred download, a module its
    // staged upload). A machine file asks for one with "powerCycle": true.
    void powerCycle();
    std::vector<Request> requests() const;
    void clearRequests();
    void setRequestLogging(bool enabled);
    // Called under the machine's lock with each request as it is logged, whether the log
    // keeps it or not; it must not call the machine.
    void observeRequests(std::function<void(const Request&)> observer);
    // Called under the machine's lock with each fault as a call takes it, before the call
    // lets that lock go; it must not call the machine.
    void observeFaults(std::function<void(const Fault&)> observer);
    std::vector<EXECUTION_STATE> executionStateRequests() const;
    std::size_t openHandleCount() const;
    // Calls waiting on a delay now (for a test that must know a request hangs).
    std::size_t waitingCalls() const;
    // For tests: called on the calling thread, without the machine's lock, after a call that
    // waits out a delay has let go the lock under which it took the delay and before its
    // wait takes that lock again, so that a test can release the call (clearFaults) in that
    // gap. An empty function: none.
    void setBeforeWait(std::function<void()> hook);
    // How often the machine wrote its file.
    std::size_t fileWrites() const;
    // Overlapped reads and writes started and not yet complete.
    std::size_t pendingTransfers() const;
    // Changes the devices from outside the program's calls, as one call: an event a test
    // posts (an NVMe asynchronous event), a fault it sets in a device model. Durable changes
    // are written back; requests held open for the devices are woken.
    void act(const std::function<void(DeviceEffects& effects)>& change);

    // win32::DeviceIoHost
    HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes) override;
    BOOL closeHandle(HANDLE object) override;
    BOOL deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                         DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) override;
    BOOL getOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) override;
    BOOL readFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) override;
    BOOL writeFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                   LPOVERLAPPED overlapped) override;
    BOOL cancelIo(HANDLE file, LPOVERLAPPED overlapped) override;
    // win32::RegistryHost
    LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) override;
    LSTATUS regCloseKey(HKEY key) override;
    LSTATUS regEnumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength) override;
    LSTATUS regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) override;
    LSTATUS regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize) override;
    // win32::DeviceTreeHost (core/Reenumeration.cpp): the root node and its
    // re-enumeration. A DeviceTree fault on "HTREE\\ROOT\\0" makes its error the CONFIGRET.
    CONFIGRET cmLocateDevNode(PDEVINST result, const CHAR* deviceId, ULONG flags) override;
    CONFIGRET cmReenumerateDevNode(DEVINST node, ULONG flags) override;
    // win32::DeviceTreeHost (core/DeviceTreeHost.cpp)
    HDEVINFO setupDiGetClassDevs(const GUID* classGuid, PCSTR enumerator, DWORD flags) override;
    BOOL setupDiDestroyDeviceInfoList(HDEVINFO set) override;
    BOOL setupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) override;
    BOOL setupDiGetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA data, PSTR id, DWORD size,
                                    PDWORD requiredSize) override;
    BOOL setupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* interfaceClass, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA interfaceData) override;
    BOOL setupDiGetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                         PDWORD requiredSize, PSP_DEVINFO_DATA data) override;
    BOOL setupDiSetDeviceInstallParams(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_A params) override;
    BOOL setupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType) override;
    BOOL setupDiEnumDriverInfo(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType, DWORD index,
                               PSP_DRVINFO_DATA_A driverInfo) override;
    BOOL setupDiDestroyDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType) override;
    CONFIGRET cmGetRelative(PDEVINST result, DEVINST node, Relation relation, ULONG flags) override;
    CONFIGRET cmGetDeviceId(DEVINST node, PSTR buffer, ULONG bufferLength, ULONG flags) override;
    // win32::LibraryHost
    std::optional<HMODULE> loadLibrary(LPCSTR fileName) override;
    BOOL freeLibrary(HMODULE module) override;
    FARPROC getProcAddress(HMODULE module, LPCSTR procName) override;
    std::optional<std::string> moduleFileName(HMODULE module) override;
    // win32::SystemHost
    UINT getSystemDirectory(LPSTR buffer, UINT size) override;
    UINT getWindowsDirectory(LPSTR buffer, UINT size) override;
    UINT getDriveType(LPCSTR rootPathName) override;
    DWORD getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource) override;
    EXECUTION_STATE setThreadExecutionState(EXECUTION_STATE flags) override;
    // win32::ClockHost
    void sleep(DWORD milliseconds) override;
    ULONGLONG performanceCounter() override;
    ULONGLONG performanceFrequency() override;
    // win32::ConsoleWindowHost (services/ConsoleWindow.cpp)
    HWND getConsoleWindow() override;
    HMENU getSystemMenu(HWND window, BOOL revert) override;
    BOOL enableMenuItem(HMENU menu, UINT item, UINT enable) override;

private:
    struct Endpoint {
        std::string path;
        std::shared_ptr<Driver> driver;
    };
    // What a machine file holds: replaced as a whole when another process changed the file.
    struct Content {
        Registry registry;
        SystemFiles system;
        DeviceTree deviceTree;
        std::vector<std::shared_ptr<Device>> devices;
        // Each device id's first place in devices: drivers find their device at every
        // request, which must not cost more on a machine with more drives.
        std::unordered_map<std::string, std::size_t> deviceIndex;
        std::vector<Endpoint> endpoints;
        // The endpoint key of each endpoint's path: its place in endpoints.
        std::unordered_map<std::string, std::size_t> endpointIndex;
        std::vector<DeclaredLibrary> libraries;
        ConsoleWindowMode console = ConsoleWindowMode::Window;
    };
    struct OpenHandle {
        std::string path;
        DWORD access = 0;
        DWORD flags = 0;
        std::uint64_t position = 0; // of reads and writes without an overlapped structure
        // The file's own event, which a wait without an event of the request's own waits
        // on: reset when an overlapped request starts on the handle, set when any request on
        // it ends.
        bool signalled = false;
    };
    // An overlapped read, write or control that completes later, on the completer thread.
    struct Transfer {
        HANDLE handle = nullptr;
        std::string path;
        LPOVERLAPPED overlapped = nullptr;
        BYTE* readBuffer = nullptr; // where the answer goes (a read's, a control's output); null for a write
        std::vector<BYTE> data;     // what a read or a control delivers
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        DWORD delay = 0;   // INFINITE: until the faults are cleared
        ULONGLONG due = 0; // clock counter
        unsigned long long releases = 0;
    };
    // A control held open for its device (IoRequest::hold).
    struct HeldCall {
        HANDLE handle = nullptr;
        std::shared_ptr<Outstanding> command;
        bool cancelled = false;
    };
    // A control reported pending: its answer, kept until the caller waits for it.
    struct PendingIo {
        HANDLE handle = nullptr;
        LPVOID outBuffer = nullptr;
        std::vector<BYTE> output; // the bytes returned
        DWORD error = 0;
    };
    class Backing;

    // One host call: the machine's lock, and its file's when it has one. Nothing waits or
    // sleeps while a call is open.
    class Call {
    public:
        explicit Call(Machine& machine) : machine_(machine), lock_(machine.mutex_), ok_(machine.beginCall()) {}
        ~Call() { machine_.endCall(ok_); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool ok() const { return ok_; }

    private:
        Machine& machine_;
        std::lock_guard<std::mutex> lock_;
        bool ok_;
    };

    // core/MachineFile.cpp
    bool beginCall();
    void endCall(bool ok);
    // Throws MachineError "<origin>: <place>: <problem>".
    void loadText(std::string_view text, const std::string& origin);
    void load(const JsonReader& root);
    std::string saveText() const;

    // services/Libraries.cpp
    std::string libraryPath(const DeclaredLibrary& library) const;
    const DeclaredLibrary* declaredLibrary(std::string_view type) const;
    // Whether the path names the file of a library the machine provides.
    bool isLibraryFile(std::string_view path) const;

    // core/DeviceIo.cpp
    // Every device's power cycle; under the lock (or while loading).
    void powerCycleDevices();
    // The endpoint of a device path, or of a device interface path.
    Endpoint* findEndpoint(std::string_view path);
    // Adds a device under its id (the first of an id is the one device(id) finds).
    void insertDevice(std::shared_ptr<Device> device);
    // Under the lock (or while building). A path served already keeps its first endpoint.
    void insertEndpoint(std::string path, std::shared_ptr<Driver> driver);
    // What the storage class driver answers itself before the endpoint's driver.
    DWORD control(Endpoint& endpoint, IoRequest& io);
    bool isPresent(std::string_view path) const;

    // Logs a call that ended with error and reports it as the Win32 function does.
    BOOL logged(Request request, DWORD error);
    // Waits until the device ends a held control, or the call is cancelled or loses its
    // path; the error the call reports.
    DWORD waitForHeld(HeldCall& held, IoRequest& io);

    // core/FileIo.cpp
    BOOL transfer(bool write, HANDLE file, BYTE* buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped);
    // Ends a transfer: its data, its count and its error into the caller's structures, then
    // its event and its handle's. Under the lock.
    void complete(Transfer& transfer, DWORD error);
    // Hands a request to the completer thread. Under the lock.
    void startLater(Transfer transfer);
    // The end of an overlapped request on a handle: the outcome into the structure, then the
    // request's event, and the handle's, which any request on it sets. Under the lock.
    void endRequest(HANDLE handle, OVERLAPPED* overlapped, DWORD error, DWORD bytes);
    // The start of an overlapped request: its event and its handle's are reset.
    static void startRequest(OpenHandle& handle, const OVERLAPPED* overlapped);
    // Ends the transfers on a handle (all of them, or the one of an overlapped structure)
    // with ERROR_OPERATION_ABORTED; cancels the controls held on it. Under the lock.
    bool cancelOn(HANDLE handle, LPOVERLAPPED overlapped);
    void runCompleter();
    void stopCompleter();

    // Waits out a delay of clock time without the lock. releases is releases_ as it stood
    // under the lock that took the fault or the time: a clearFaults after that ends the wait,
    // also one that came before the wait began. Returns ERROR_DEVICE_NOT_CONNECTED when
    // devicePath (if any) was dropped meanwhile, otherwise error.
    DWORD waitOut(DWORD delay, std::string_view devicePath, DWORD error, unsigned long long releases);
    // A registry call on the key that key and subKey name, with its faults.
    template <typename Operation>
    LSTATUS registryCall(HKEY key, LPCSTR subKey, Operation&& operation);
    // A configuration manager call that re-reads the tree (locate, re-enumerate), with its
    // faults, logged. path names the node, given the machine's content under the lock.
    template <typename Path, typename Operation>
    CONFIGRET deviceTreeCall(DeviceTreeCall which, Path&& path, Operation&& operation);
    // The error of a fault injected into a SetupAPI or CfgMgr32 call about a node (its
    // instance identifier); under the lock.
    std::optional<DWORD> deviceTreeFault(DeviceTreeCall which, const std::string& path);
    // A SetupAPI call: a fault fails it with its error as the last error. path names the
    // node for the faults, given the machine's content under the lock.
    template <typename Result, typename Path, typename Operation>
    Result setupCall(DeviceTreeCall which, Path&& path, Result failure, Operation&& operation);

    mutable std::mutex mutex_;
    Content content_;
    Clock clock_;
    // Run-time state.
    HandleNumbers handleNumbers_;
    std::map<ULONG_PTR, OpenHandle> handles_;
    std::map<LPOVERLAPPED, PendingIo> pendingIo_;
    RegistryKeys keys_;
    DeviceTreeCalls deviceTreeCalls_;
    LoadedLibraries libraries_;
    ConsoleWindow consoleWindow_;
    FaultTable faults_;
    std::vector<std::string> absentPaths_;
    bool poweredOff_ = false;
    RequestLog log_;
    std::vector<EXECUTION_STATE> executionStates_;
    EXECUTION_STATE executionState_;
    std::condition_variable waitEnded_;
    std::size_t waiting_ = 0;
    // Apart from mutex_, so that a wait runs the hook before it takes the machine's lock.
    std::mutex beforeWaitMutex_;
    std::function<void()> beforeWait_;
    std::list<Transfer> transfers_;
    std::list<HeldCall*> heldCalls_;
    std::thread completer_;
    bool stopping_ = false;
    unsigned long long releases_ = 0; // how often clearFaults released the waiting calls
    bool dirty_ = false;              // a change the file must hold before the call returns
    bool registryDirty_ = false;      // a change of the registry alone: written, not flushed
    std::size_t fileWrites_ = 0;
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

} // namespace platform::sim
