// A machine and its file: reading and writing the description, and keeping the file up to
// date under its lock while the machine serves calls.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/sim/Catalog.h"
#include "platform/sim/Machine.h"
#include "platform/sim/core/StateFile.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

namespace {

// The identity a file had when this process last read or wrote it: device, inode, size and
// modification time in nanoseconds. Two identities are compared whole, so a change in any one of
// these counts as a different file. The default size of -1 never equals a stat result, so a
// default identity never matches a real file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Fills the identity from stat and returns true. When stat fails it returns false, leaves the
// identity untouched and leaves errno for the caller's message. A time of 2 s and 5 ns gives
// 2000000005.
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

// A machine file describes a machine's drives and their state: far below this.
constexpr off_t largestMachineFile = 64 * 1024 * 1024;

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
MachineError cannotBeRead(const std::string& path)
{
    return MachineError(path + ": cannot be read: " + std::strerror(errno));
}

// A pipe or a device is refused before it is read: opening a pipe would wait for a writer
// and a device may never end.
void checkRegular(const std::string& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode)) {
        throw MachineError(path + ": not a regular file");
    }
}

// Reads the whole file in 64 KiB chunks and throws MachineError when it is not a regular file, is
// larger than the bound or cannot be read.
std::string readWholeFile(const std::string& path)
{
    // Opened without waiting and checked by what was opened, so nothing swapped in
    // between is read.
    struct OpenFile {
        int fd;
        // Closes the descriptor on every way out of the function, including each throw below.
        ~OpenFile() { ::close(fd); }
    };
    // O_NONBLOCK keeps the open of a FIFO from blocking, so the regular-file check can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw cannotBeRead(path);
    }
    const OpenFile closer{fd};
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        throw cannotBeRead(path);
    }
    checkRegular(path, info);
    const auto tooLarge = [&path] {
        return MachineError(path + ": larger than " + std::to_string(largestMachineFile) + " bytes");
    };
    // Checked before reserving, so the reservation is at most 64 MiB.
    if (info.st_size > largestMachineFile) {
        throw tooLarge();
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A read cut short by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw cannotBeRead(path);
        }
        // End of file: the text holds every byte read.
        if (got == 0) {
            return text;
        }
        // A file that grows while it is read stays within the bound too.
        if (text.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(largestMachineFile)) {
            throw tooLarge();
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

// The file a machine was loaded from, and its lock.
class Machine::Backing {
public:
    // The machine file's path; the lock file is this path with ".lock" added.
    std::string path;
    // The lock file's descriptor, or -1 until it is opened. The destructor closes it.
    int lockFd = -1;
    // The file's identity as it was last read or written by this machine. begin compares the
    // current file against it to decide whether to reload.
    FileIdentity loaded;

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
        // The exclusive lock is taken before the file is compared and read, and end releases it.
        lockFile(lockFd, LOCK_EX);
        FileIdentity current;
        // A file that cannot be stat'ed makes the call fail. end is then given false and writes
        // nothing.
        if (!identify(path, current)) {
            warn(path + ": cannot be read: " + std::strerror(errno));
            return false;
        }
        // Nothing has changed since the last read or write, so the state in memory is current.
        if (current == loaded) {
            return true;
        }
        // Loaded into this very machine, so drivers are made for the machine that serves
        // them and may keep it; the old content comes back when the file cannot be used.
        Content old = std::exchange(machine.content_, Content{});
        try {
            machine.loadText(readWholeFile(path), path);
            // The identity taken before the read is kept. If the file changed between stat and
            // read, the next begin sees a difference and reloads.
            loaded = current;
            return true;
        } catch (const std::exception& e) {
            // The content in memory before the reload is restored, so a bad file written by
            // another process leaves this machine as it was.
            machine.content_ = std::move(old);
            warn(e.what());
            return false;
        }
    }

    void end(Machine& machine, bool ok)
    {
        // The file is written only when the call succeeded and changed something. Both flags are
        // cleared either way, so a failed call's changes are not picked up as the reason for a
        // later write.
        if (ok && (machine.dirty_ || machine.registryDirty_)) {
            write(machine);
        }
        machine.dirty_ = false;
        machine.registryDirty_ = false;
        lockFile(lockFd, LOCK_UN);
    }

    // Called in a call's destructor: never throws.
    void write(Machine& machine)
    {
        // Only device-state changes (dirty_) pass true as replaceFile's last argument. A change to
        // the registry alone passes false.
        const bool flush = machine.dirty_;
        // The flags are cleared before saving, so a write that fails is not retried by the next
        // call.
        machine.dirty_ = false;
        machine.registryDirty_ = false;
        std::string text;
        try {
            text = machine.saveText();
        } catch (const std::exception& e) {
            warn(path + ": cannot be written: " + e.what());
            return;
        }
        std::string reason;
        if (!replaceFile(path, text, reason, flush)) {
            warn(path + ": cannot be written: " + reason);
            return;
        }
        ++machine.fileWrites_;
        // The identity of the file just written is recorded so the next begin does not reload this
        // machine's own write. If stat fails, loaded keeps its old value and the next begin
        // reloads.
        identify(path, loaded);
    }

private:
    // Only the first problem is printed. Later warnings from the same backing are dropped, so a
    // repeatedly failing file does not flood stderr.
    bool warned_ = false;

    void warn(const std::string& message)
    {
        if (!warned_) {
            std::fprintf(stderr, "simulated machine: %s\n", message.c_str());
            warned_ = true;
        }
    }
};

Machine::Machine() : executionState_(ES_CONTINUOUS) {}

Machine::~Machine()
{
    stopCompleter();
}

bool Machine::beginCall()
{
    // A machine made from text has no backing: each call succeeds and no file is read or written.
    return !backing_ || backing_->begin(*this);
}

void Machine::endCall(bool ok)
{
    if (backing_) {
        backing_->end(*this, ok);
    }
    // The call may have ended a command that a held request waits for.
    if (waiting_ > 0) {
        waitEnded_.notify_all();
    }
}

void Machine::loadText(std::string_view text, const std::string& origin)
{
    // Parse errors already name the origin and are thrown outside the try, so they are not
    // prefixed twice.
    const JsonDocument document = JsonDocument::parse(text, origin);
    try {
        load(document.root());
    } catch (const MachineError& e) {
        // Load errors carry only a place, such as "devices[1].media.sectors: ...", so the origin
        // is put in front of them.
        throw MachineError(origin + ": " + e.what());
    }
}

std::shared_ptr<Machine> Machine::fromJson(std::string_view text, const std::string& origin)
{
    auto machine = std::make_shared<Machine>();
    machine->loadText(text, origin);
    return machine;
}

std::shared_ptr<Machine> Machine::fromFile(const std::string& path)
{
    // Before the lock file is made beside it.
    if (struct stat info = {}; ::stat(path.c_str(), &info) == 0) {
        // A path that does not exist passes here. It then fails at identify below, after the lock
        // file has been made.
        checkRegular(path, info);
    }
    auto backing = std::make_unique<Backing>();
    backing->path = path;
    // The lock file is created if it does not exist, with mode 0644, and stays open for the
    // machine's life.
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
    machine->backing_ = std::move(backing);
    // Loading can leave the machine dirty: with "powerCycle": true, the file is written back at
    // once without that key, while the lock is still held.
    if (machine->dirty_) {
        machine->backing_->write(*machine);
    }
    lockFile(machine->backing_->lockFd, LOCK_UN);
    return machine;
}

void Machine::load(const JsonReader& root)
{
    // An absent clock key leaves the clock as it was. Any other text than "real" or "virtual"
    // fails.
    if (root.has("clock")) {
        const std::string clock = root.text("clock");
        if (clock != "real" && clock != "virtual") {
            root.fail("clock", "expected \"real\" or \"virtual\"");
        }
        clock_.setVirtual(clock == "virtual");
    }
    if (root.has("registry")) {
        content_.registry.load(root.object("registry"));
    }
    if (root.has("system")) {
        content_.system.load(root.object("system"));
    }
    content_.console = loadConsoleWindowMode(root);
    content_.deviceTree.load(root, "deviceTree");
    // Runs after both the registry and the device tree are loaded, so the derived entries are
    // added to the registry the file gave.
    content_.deviceTree.deriveRegistry(content_.registry);
    for (const auto& description : root.objects("devices")) {
        const std::string type = description.text("type");
        const auto* factory = Catalog::instance().device(type);
        if (factory == nullptr) {
            description.fail("type", "unknown device type \"" + type + "\"");
        }
        auto device = (*factory)(description);
        // The id comes from the device the factory made, so it is checked after construction. It
        // is checked against devices already inserted, so two entries with the same id in one file
        // fail.
        if (device->id().empty() || this->device(device->id())) {
            description.fail("id", "must be a unique, non-empty name");
        }
        // Runs after the factory, so every key the factory read counts as read. Any other key in
        // the entry fails.
        description.finish();
        insertDevice(std::move(device));
    }
    for (const auto& description : root.objects("endpoints")) {
        std::string path = description.text("path");
        const std::string type = description.text("driver");
        const auto* factory = Catalog::instance().driver(type);
        if (factory == nullptr) {
            description.fail("driver", "unknown driver \"" + type + "\"");
        }
        // The path is checked before the driver is made, so a duplicate path fails without
        // constructing a driver.
        if (path.empty() || findEndpoint(path) != nullptr) {
            description.fail("path", "must be a unique, non-empty device path");
        }
        auto driver = (*factory)(description, *this);
        description.finish();
        insertEndpoint(std::move(path), std::move(driver));
    }
    for (const auto& description : root.objects("libraries")) {
        const std::string type = description.text("type");
        const auto* factory = Catalog::instance().library(type);
        if (factory == nullptr) {
            description.fail("type", "unknown library \"" + type + "\"");
        }
        if (declaredLibrary(type) != nullptr) {
            description.fail("type", "one library of a type per machine");
        }
        DeclaredLibrary declared;
        // An absent folder means "system".
        const std::string folder = description.text("folder", "system");
        if (folder != "system" && folder != "program") {
            description.fail("folder", "expected \"system\" or \"program\"");
        }
        declared.folder = folder == "program" ? LibraryFolder::Program : LibraryFolder::System;
        declared.name = description.text("name");
        // A name such as "a/b.dll" or "a\\b.dll" is refused. So is an empty name.
        if (declared.name.empty() || declared.name.find_first_of("/\\") != std::string::npos) {
            description.fail("name", "must be a file name");
        }
        if (description.has("missingExports")) {
            declared.missingExports = description.texts("missingExports");
        }
        declared.library = (*factory)(description, *this);
        description.finish();
        content_.libraries.push_back(std::move(declared));
    }
    // A power cycle the file asks for happens once: the file is written back without it.
    if (root.boolean("powerCycle", false)) {
        powerCycleDevices();
        dirty_ = true;
    }
    // Runs last, so every top-level key must have been read by one of the steps above, powerCycle
    // included.
    root.finish();
}

// The registry and system objects are always written, even when the file had none. Libraries are
// written only when some are declared. The clock key is written only for a virtual clock.
std::string Machine::saveText() const
{
    JsonWriter out;
    if (clock_.isVirtual()) {
        out.set("clock", "virtual");
    }
    content_.registry.save(out.object("registry"));
    content_.system.save(out.object("system"));
    saveConsoleWindowMode(content_.console, out);
    content_.deviceTree.save(out, "deviceTree");
    JsonWriter& devices = out.array("devices");
    for (const auto& device : content_.devices) {
        JsonWriter& entry = devices.addObject();
        entry.set("id", device->id());
        entry.set("type", device->type());
        device->save(entry);
    }
    JsonWriter& endpoints = out.array("endpoints");
    for (const auto& endpoint : content_.endpoints) {
        JsonWriter& entry = endpoints.addObject();
        entry.set("path", endpoint.path);
        entry.set("driver", endpoint.driver->type());
        endpoint.driver->save(entry);
    }
    if (!content_.libraries.empty()) {
        JsonWriter& libraries = out.array("libraries");
        for (const auto& declared : content_.libraries) {
            JsonWriter& entry = libraries.addObject();
            entry.set("type", declared.library->type());
            entry.set("folder", declared.folder == LibraryFolder::Program ? "program" : "system");
            entry.set("name", declared.name);
            if (!declared.missingExports.empty()) {
                entry.set("missingExports", declared.missingExports);
            }
            declared.library->save(entry);
        }
    }
    return out.text();
}

std::string Machine::toJson() const
{
    // saveText takes no lock itself. Callers such as Backing::write rely on the lock their own
    // caller already holds.
    std::lock_guard lock(mutex_);
    return saveText();
}

void Machine::save()
{
    std::lock_guard lock(mutex_);
    // The file is written under its lock even when nothing is dirty. A machine without a file does
    // nothing here.
    if (backing_) {
        lockFile(backing_->lockFd, LOCK_EX);
        backing_->write(*this);
        lockFile(backing_->lockFd, LOCK_UN);
    }
}

} // namespace platform::sim
