#include "platform/sim/Machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/sim/Catalog.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/core/StateFile.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Version.h"

namespace platform::sim {

namespace {

// Device paths name one object whether written \\.\ or \\?\, in any case.
std::string endpointKey(std::string_view path)
{
    std::string key = toLowerAscii(path);
    if (key.rfind("\\\\?\\", 0) == 0) {
        key[2] = '.';
    }
    return key;
}

std::string fileKey(std::string_view path)
{
    std::string key = toLowerAscii(path);
    for (auto& c : key) {
        if (c == '/') {
            c = '\\';
        }
    }
    return key;
}

bool matchesPath(const std::string& pattern, std::string_view path)
{
    return pattern.empty() || endpointKey(pattern) == endpointKey(path);
}

bool hasReadAccess(DWORD access) { return (access & (GENERIC_READ | GENERIC_ALL | 0x0001)) != 0; }
bool hasWriteAccess(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL | 0x0002)) != 0; }

// VS_VERSIONINFO with the fixed block and no string tables.
std::vector<BYTE> buildVersionResource(const FileVersion& version)
{
    using win32::versionInfoKey;
    using win32::versionInfoValueOffset;
    constexpr std::size_t total = versionInfoValueOffset + sizeof(VS_FIXEDFILEINFO);
    std::vector<BYTE> block(total, 0);
    const WORD length = static_cast<WORD>(total);
    const WORD valueLength = sizeof(VS_FIXEDFILEINFO);
    std::memcpy(block.data(), &length, 2);
    std::memcpy(block.data() + 2, &valueLength, 2);
    std::memcpy(block.data() + win32::versionInfoKeyOffset, versionInfoKey, sizeof(versionInfoKey));
    VS_FIXEDFILEINFO info = {};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = static_cast<DWORD>(version.fileVersion >> 32);
    info.dwFileVersionLS = static_cast<DWORD>(version.fileVersion);
    info.dwProductVersionMS = static_cast<DWORD>(version.productVersion >> 32);
    info.dwProductVersionLS = static_cast<DWORD>(version.productVersion);
    info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    info.dwFileType = 2;         // VFT_DLL
    std::memcpy(block.data() + versionInfoValueOffset, &info, sizeof(info));
    return block;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& path, FileIdentity& identity)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    identity = {info.st_dev, info.st_ino, info.st_size,
                static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
    return true;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MachineError(path + ": cannot be read: " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json parseJson(std::string_view text, const std::string& origin)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw MachineError(origin + ": " + e.what());
    }
}

// Names and texts that are not UTF-8 (a device's or the program's bytes) would make the
// JSON writer throw; they are written with replacement characters instead. Registry data
// that is not UTF-8 is kept as hexadecimal bytes, so it never gets here.
std::string machineText(const Json& json)
{
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

bool parseVersion(std::string_view text, ULONGLONG& version)
{
    ULONGLONG result = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('.', start);
        const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part.size() > 5 || ++parts > 4) {
            return false;
        }
        ULONGLONG number = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + static_cast<ULONGLONG>(c - '0');
        }
        if (number > 0xFFFF) {
            return false;
        }
        result = result << 16 | number;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts != 4) {
        return false;
    }
    version = result;
    return true;
}

std::string formatVersion(ULONGLONG version)
{
    return std::to_string(version >> 48) + "." + std::to_string(version >> 32 & 0xFFFF) + "." +
           std::to_string(version >> 16 & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

// The file a machine was loaded from, and its lock.
struct Machine::Backing {
    std::string path;
    int lockFd = -1;
    FileIdentity loaded;
    bool warned = false;

    ~Backing()
    {
        if (lockFd >= 0) {
            ::close(lockFd);
        }
    }

    // Takes the lock and reads what another process wrote since; false when that cannot be
    // used (the machine then keeps its state and never writes the file).
    bool begin(Machine& machine)
    {
        lockFile(lockFd, LOCK_EX);
        FileIdentity current;
        if (!identify(path, current)) {
            warn(path + ": cannot be read: " + std::strerror(errno));
            return false;
        }
        if (current == loaded) {
            return true;
        }
        // Loaded into this very machine, so drivers are made for the machine that serves
        // them and may keep it; the old content comes back when the file cannot be used.
        auto registry = std::exchange(machine.registry_, Registry());
        auto directory = std::exchange(machine.systemDirectory_, std::string());
        auto files = std::exchange(machine.files_, {});
        auto devices = std::exchange(machine.devices_, {});
        auto endpoints = std::exchange(machine.endpoints_, {});
        try {
            machine.load(parseJson(readWholeFile(path), path), path);
            loaded = current;
            return true;
        } catch (const std::exception& e) {
            machine.registry_ = std::move(registry);
            machine.systemDirectory_ = std::move(directory);
            machine.files_ = std::move(files);
            machine.devices_ = std::move(devices);
            machine.endpoints_ = std::move(endpoints);
            warn(e.what());
            return false;
        }
    }

    void end(Machine& machine)
    {
        if (machine.dirty_) {
            write(machine);
        }
        lockFile(lockFd, LOCK_UN);
    }

    void write(Machine& machine)
    {
        machine.dirty_ = false;
        std::string text;
        try {
            text = machineText(machine.saveJson());
        } catch (const std::exception& e) {
            warn(path + ": cannot be written: " + e.what());  // runs in a call's destructor: never throws
            return;
        }
        std::string reason;
        if (!replaceFile(path, text, reason)) {
            warn(path + ": cannot be written: " + reason);
            return;
        }
        identify(path, loaded);
    }

    void warn(const std::string& message)
    {
        if (!warned) {
            std::fprintf(stderr, "simulated machine: %s\n", message.c_str());
            warned = true;
        }
    }
};

// One host call: the machine's lock, and the file's when the machine has one.
class Machine::Call {
public:
    explicit Call(Machine& machine) : machine_(machine), lock_(machine.mutex_)
    {
        if (machine_.backing_) {
            ok_ = machine_.backing_->begin(machine_);
        }
    }
    ~Call()
    {
        if (machine_.backing_) {
            if (ok_) {
                machine_.backing_->end(machine_);
            } else {
                machine_.dirty_ = false;
                lockFile(machine_.backing_->lockFd, LOCK_UN);
            }
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool ok() const { return ok_; }

private:
    Machine& machine_;
    std::lock_guard<std::mutex> lock_;
    bool ok_ = true;
};

Machine::Machine() : executionState_(ES_CONTINUOUS) {}

Machine::~Machine() = default;

std::shared_ptr<Machine> Machine::fromJson(std::string_view text, const std::string& origin)
{
    auto machine = std::make_shared<Machine>();
    machine->load(parseJson(text, origin), origin);
    return machine;
}

std::shared_ptr<Machine> Machine::fromFile(const std::string& path)
{
    auto backing = std::make_unique<Backing>();
    backing->path = path;
    backing->lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (backing->lockFd < 0) {
        throw MachineError(path + ".lock: cannot be opened: " + std::strerror(errno));
    }
    lockFile(backing->lockFd, LOCK_EX);
    std::shared_ptr<Machine> machine;
    try {
        if (!identify(path, backing->loaded)) {
            throw MachineError(path + ": cannot be read: " + std::strerror(errno));
        }
        machine = fromJson(readWholeFile(path), path);
    } catch (...) {
        lockFile(backing->lockFd, LOCK_UN);
        throw;
    }
    lockFile(backing->lockFd, LOCK_UN);
    machine->backing_ = std::move(backing);
    return machine;
}

void Machine::load(const Json& json, const std::string& origin)
{
    try {
        const JsonReader root(json, "");
        if (root.has("registry")) {
            registry_.load(root.object("registry"));
        }
        if (root.has("system")) {
            const JsonReader system = root.object("system");
            systemDirectory_ = system.text("directory", "");
            for (const auto& file : system.objects("files")) {
                SystemFile entry{file.text("path"), std::nullopt};
                if (file.has("fileVersion") || file.has("productVersion")) {
                    FileVersion version;
                    if (!parseVersion(file.text("fileVersion"), version.fileVersion)) {
                        file.fail("fileVersion", "expected four numbers up to 65535, such as 10.0.19041.1");
                    }
                    if (!parseVersion(file.text("productVersion"), version.productVersion)) {
                        file.fail("productVersion", "expected four numbers up to 65535, such as 10.0.19041.1");
                    }
                    entry.version = version;
                }
                file.finish();
                files_.push_back(std::move(entry));
            }
            system.finish();
        }
        for (const auto& spec : root.objects("devices")) {
            const std::string type = spec.text("type");
            const auto* factory = Catalog::instance().device(type);
            if (factory == nullptr) {
                spec.fail("type", "unknown device type \"" + type + "\"");
            }
            auto device = (*factory)(spec);
            if (device->id().empty() || this->device(device->id())) {
                spec.fail("id", "must be a unique, non-empty name");
            }
            spec.finish();
            devices_.push_back(std::move(device));
        }
        for (const auto& spec : root.objects("endpoints")) {
            std::string path = spec.text("path");
            const std::string type = spec.text("driver");
            const auto* factory = Catalog::instance().driver(type);
            if (factory == nullptr) {
                spec.fail("driver", "unknown driver \"" + type + "\"");
            }
            if (path.empty() || findEndpoint(path) != nullptr) {
                spec.fail("path", "must be a unique, non-empty device path");
            }
            auto driver = (*factory)(spec, *this);
            spec.finish();
            endpoints_.push_back(Endpoint{std::move(path), std::move(driver)});
        }
        root.finish();
    } catch (const MachineError& e) {
        throw MachineError(origin + ": " + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw MachineError(origin + ": " + e.what());  // a model that read its JSON unchecked
    }
}

Json Machine::saveJson() const
{
    Json out = Json::object();
    out["registry"] = registry_.save();
    Json system = Json::object();
    system["directory"] = systemDirectory_;
    Json files = Json::array();
    for (const auto& file : files_) {
        Json entry = Json::object();
        entry["path"] = file.path;
        if (file.version) {
            entry["fileVersion"] = formatVersion(file.version->fileVersion);
            entry["productVersion"] = formatVersion(file.version->productVersion);
        }
        files.push_back(std::move(entry));
    }
    system["files"] = std::move(files);
    out["system"] = std::move(system);
    Json devices = Json::array();
    for (const auto& device : devices_) {
        Json entry = Json::object();
        entry["id"] = device->id();
        entry["type"] = device->type();
        device->save(entry);
        devices.push_back(std::move(entry));
    }
    out["devices"] = std::move(devices);
    Json endpoints = Json::array();
    for (const auto& endpoint : endpoints_) {
        Json entry = Json::object();
        entry["path"] = endpoint.path;
        entry["driver"] = endpoint.driver->type();
        endpoint.driver->save(entry);
        endpoints.push_back(std::move(entry));
    }
    out["endpoints"] = std::move(endpoints);
    return out;
}

std::string Machine::toJson() const
{
    std::lock_guard lock(mutex_);
    return machineText(saveJson());
}

void Machine::save()
{
    std::lock_guard lock(mutex_);
    if (backing_) {
        lockFile(backing_->lockFd, LOCK_EX);
        backing_->write(*this);
        lockFile(backing_->lockFd, LOCK_UN);
    }
}

void Machine::addDevice(std::shared_ptr<Device> device)
{
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

std::shared_ptr<Device> Machine::device(std::string_view id) const
{
    for (const auto& device : devices_) {
        if (device->id() == id) {
            return device;
        }
    }
    return nullptr;
}

void Machine::addEndpoint(std::string path, std::shared_ptr<Driver> driver)
{
    std::lock_guard lock(mutex_);
    endpoints_.push_back(Endpoint{std::move(path), std::move(driver)});
}

void Machine::setSystemDirectory(std::string directory)
{
    std::lock_guard lock(mutex_);
    systemDirectory_ = std::move(directory);
}

void Machine::addSystemFile(SystemFile file)
{
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
}

void Machine::injectFault(Fault fault)
{
    std::lock_guard lock(mutex_);
    if (fault.count > 0) {
        faults_.push_back(std::move(fault));
    }
}

void Machine::failNext(DWORD code, unsigned count, DWORD error)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, error, std::nullopt});
}

void Machine::shortenNext(DWORD code, unsigned count, DWORD bytes)
{
    injectFault(Fault{Request::Kind::Control, {}, code, count, 0, bytes});
}

void Machine::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void Machine::setPathPresent(std::string_view path, bool present)
{
    std::lock_guard lock(mutex_);
    const std::string key = endpointKey(path);
    std::erase(absentPaths_, key);
    if (!present) {
        absentPaths_.push_back(key);
    }
}

std::vector<Request> Machine::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void Machine::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void Machine::setRequestLogging(bool enabled)
{
    std::lock_guard lock(mutex_);
    logging_ = enabled;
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

Machine::Endpoint* Machine::findEndpoint(std::string_view path)
{
    const std::string key = endpointKey(path);
    for (auto& endpoint : endpoints_) {
        if (endpointKey(endpoint.path) == key) {
            return &endpoint;
        }
    }
    return nullptr;
}

bool Machine::isPresent(std::string_view path) const
{
    const std::string key = endpointKey(path);
    return std::find(absentPaths_.begin(), absentPaths_.end(), key) == absentPaths_.end();
}

std::optional<Fault> Machine::takeFault(Request::Kind on, std::string_view path, std::optional<DWORD> code)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->on == on && matchesPath(it->path, path) && (!it->code || it->code == code)) {
            Fault fault = *it;
            if (--it->count == 0) {
                faults_.erase(it);
            }
            return fault;
        }
    }
    return std::nullopt;
}

void Machine::log(Request request)
{
    if (logging_) {
        requests_.push_back(std::move(request));
    }
}

HANDLE Machine::newHandle()
{
    const ULONG_PTR value = nextHandle_;
    nextHandle_ += 4;
    return reinterpret_cast<HANDLE>(value);
}

HANDLE Machine::createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                           DWORD flagsAndAttributes)
{
    Call call(*this);
    Request request{Request::Kind::Open, INVALID_HANDLE_VALUE, fileName, desiredAccess, {}, FALSE, 0, 0};
    DWORD error = ERROR_SUCCESS;
    Endpoint* endpoint = nullptr;
    if (!call.ok()) {
        error = ERROR_GEN_FAILURE;
    } else if (auto fault = takeFault(Request::Kind::Open, request.path, std::nullopt); fault && fault->error != 0) {
        error = fault->error;
    } else if (!isPresent(request.path) || (endpoint = findEndpoint(request.path)) == nullptr) {
        error = ERROR_FILE_NOT_FOUND;
    } else {
        error = endpoint->driver->open(desiredAccess, shareMode, flagsAndAttributes);
    }
    (void)creationDisposition;
    if (error == ERROR_SUCCESS) {
        request.handle = newHandle();
        handles_[reinterpret_cast<ULONG_PTR>(request.handle)] = OpenHandle{endpoint->path, desiredAccess, flagsAndAttributes};
        request.result = TRUE;
    } else {
        request.error = error;
    }
    const HANDLE handle = request.handle;
    log(std::move(request));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
    }
    return handle;
}

BOOL Machine::closeHandle(HANDLE object)
{
    std::lock_guard lock(mutex_);
    if (handles_.erase(reinterpret_cast<ULONG_PTR>(object)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL Machine::deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                              LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                              LPOVERLAPPED overlapped)
{
    Call call(*this);
    Request request{Request::Kind::Control, device, {}, ioControlCode, {}, FALSE, 0, 0};
    const auto handle = handles_.find(reinterpret_cast<ULONG_PTR>(device));
    if (handle != handles_.end()) {
        request.path = handle->second.path;
    }
    if (inBuffer != nullptr) {
        const auto* in = static_cast<const BYTE*>(inBuffer);
        request.input.assign(in, in + inBufferSize);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }

    const DWORD requiredAccess = (ioControlCode >> 14) & 3;
    Endpoint* endpoint = nullptr;
    DWORD error = ERROR_SUCCESS;
    std::optional<Fault> fault;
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
    } else if ((fault = takeFault(Request::Kind::Control, request.path, ioControlCode)) && !fault->shortBytes) {
        error = fault->error;
    } else {
        std::vector<BYTE> output(outBufferSize, 0);
        IoRequest io{request.path, ioControlCode, handle->second.access, request.input, output};
        error = endpoint->driver->control(io);
        if (io.stateChanged) {
            dirty_ = true;
        }
        if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
            DWORD count = std::min(io.bytesReturned, outBufferSize);
            if (fault && fault->shortBytes) {
                count = std::min(count, *fault->shortBytes);
            }
            if (count > 0) {
                std::memcpy(outBuffer, output.data(), count);
            }
            request.bytesReturned = count;
        }
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = request.bytesReturned;
    }
    if (overlapped != nullptr) {
        overlapped->Internal = error == ERROR_SUCCESS ? 0 : static_cast<ULONG_PTR>(error);
        overlapped->InternalHigh = request.bytesReturned;
    }
    request.result = error == ERROR_SUCCESS ? TRUE : FALSE;
    request.error = error;
    log(std::move(request));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

RegistryKey* Machine::keyOfHandle(HKEY key, REGSAM needed, LSTATUS& status)
{
    if (key == HKEY_LOCAL_MACHINE) {
        status = ERROR_SUCCESS;
        return &registry_.root();
    }
    const auto open = keys_.find(reinterpret_cast<ULONG_PTR>(key));
    if (open == keys_.end()) {
        status = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if ((open->second.access & needed) != needed) {
        status = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    RegistryKey* target = &registry_.root();
    for (const auto& component : open->second.components) {
        target = target->child(component);
        if (target == nullptr) {
            status = ERROR_KEY_DELETED;
            return nullptr;
        }
    }
    status = ERROR_SUCCESS;
    return target;
}

LSTATUS Machine::regOpenKey(HKEY key, LPCSTR subKey, DWORD, REGSAM samDesired, PHKEY result)
{
    Call call(*this);
    if (!call.ok()) {
        return ERROR_GEN_FAILURE;
    }
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::vector<std::string> components;
    if (key == HKEY_LOCAL_MACHINE) {
        // the root of the tree
    } else if (const auto open = keys_.find(reinterpret_cast<ULONG_PTR>(key)); open != keys_.end()) {
        components = open->second.components;
    } else if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_USERS) {
        return ERROR_FILE_NOT_FOUND;  // hives the machine does not model
    } else {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> more;
    if (!splitRegistryPath(subKey == nullptr ? std::string_view() : std::string_view(subKey), more)) {
        return ERROR_BAD_PATHNAME;
    }
    RegistryKey* target = &registry_.root();
    std::vector<std::string> canonical;
    components.insert(components.end(), more.begin(), more.end());
    for (const auto& component : components) {
        target = target->child(component);
        if (target == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        canonical.push_back(target->name());
    }
    const HANDLE handle = newHandle();
    keys_[reinterpret_cast<ULONG_PTR>(handle)] = OpenKey{std::move(canonical), samDesired};
    *result = static_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

LSTATUS Machine::regCloseKey(HKEY key)
{
    std::lock_guard lock(mutex_);
    if (key == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    return keys_.erase(reinterpret_cast<ULONG_PTR>(key)) == 0 ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

LSTATUS Machine::regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    Call call(*this);
    if (!call.ok()) {
        return ERROR_GEN_FAILURE;
    }
    if (data != nullptr && dataSize == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    LSTATUS status = ERROR_SUCCESS;
    const RegistryKey* target = keyOfHandle(key, KEY_QUERY_VALUE, status);
    if (target == nullptr) {
        return status;
    }
    const RegistryValue* value = target->value(valueName == nullptr ? "" : valueName);
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    const auto size = static_cast<DWORD>(value->data.size());
    if (type != nullptr) {
        *type = value->type;
    }
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) {
        std::memcpy(data, value->data.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS Machine::regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize)
{
    Call call(*this);
    if (!call.ok()) {
        return ERROR_GEN_FAILURE;
    }
    if (data == nullptr && dataSize != 0) {
        return ERROR_NOACCESS;
    }
    LSTATUS status = ERROR_SUCCESS;
    RegistryKey* target = keyOfHandle(key, KEY_SET_VALUE, status);
    if (target == nullptr) {
        return status;
    }
    RegistryValue value{valueName == nullptr ? std::string() : std::string(valueName), type, {}};
    if (dataSize > 0) {
        value.data.assign(data, data + dataSize);
    }
    target->setValue(std::move(value));
    dirty_ = true;
    return ERROR_SUCCESS;
}

UINT Machine::getSystemDirectory(LPSTR buffer, UINT size)
{
    Call call(*this);
    if (!call.ok() || systemDirectory_.empty()) {
        SetLastError(call.ok() ? ERROR_PATH_NOT_FOUND : ERROR_GEN_FAILURE);
        return 0;
    }
    const auto length = static_cast<UINT>(systemDirectory_.size());
    if (buffer == nullptr || size <= length) {
        return length + 1;
    }
    std::memcpy(buffer, systemDirectory_.c_str(), systemDirectory_.size() + 1);
    return length;
}

DWORD Machine::getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource)
{
    Call call(*this);
    if (!call.ok()) {
        return ERROR_GEN_FAILURE;
    }
    const std::string key = fileKey(fileName);
    for (const auto& file : files_) {
        if (fileKey(file.path) == key) {
            if (!file.version) {
                return ERROR_RESOURCE_TYPE_NOT_FOUND;
            }
            resource = buildVersionResource(*file.version);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

EXECUTION_STATE Machine::setThreadExecutionState(EXECUTION_STATE flags)
{
    std::lock_guard lock(mutex_);
    executionStates_.push_back(flags);
    const EXECUTION_STATE previous = executionState_;
    if ((flags & ES_CONTINUOUS) != 0) {
        executionState_ = flags;
    }
    return previous;
}

MachineInstall::MachineInstall(std::shared_ptr<Machine> machine)
    : previous_(win32::installHost(std::move(machine)))
{
}

MachineInstall::~MachineInstall() { win32::installHost(std::move(previous_)); }

}  // namespace platform::sim
