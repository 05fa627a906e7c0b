#include "platform/sim/ProgramMachine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/Machine.h"
#include "platform/sim/core/Json.h"
#include "platform/sim/core/StateFile.h"

namespace platform::sim {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool makeFolders(const std::string& path, std::string& error)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = folder + ": cannot be created: " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Writes the built-in machine unless the file exists; under the file's lock, so two first
// runs do not both write it, and through a temporary file, so no run sees a part of it.
bool createFromDefault(const std::string& path, std::string& error)
{
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        error = path + ".lock: cannot be opened: " + std::strerror(errno);
        return false;
    }
    lockFile(lock, LOCK_EX);
    bool ok = true;
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        std::string reason;
        ok = replaceFile(path, defaultMachineJson(), reason);
        if (!ok) {
            error = path + ": cannot be created: " + reason;
        }
    }
    ::close(lock);
    return ok;
}

// CLOCK_MONOTONIC, which a process that starts the program reads too.
std::uint64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

const char* kindName(Request::Kind kind)
{
    switch (kind) {
    case Request::Kind::Open:
        return "open";
    case Request::Kind::Control:
        return "control";
    case Request::Kind::Read:
        return "read";
    case Request::Kind::Write:
        return "write";
    case Request::Kind::Registry:
        return "registry";
    case Request::Kind::DeviceTree:
        return "deviceTree";
    case Request::Kind::Library:
        return "library";
    }
    return "unknown";
}

void writeLine(std::FILE* file, const JsonWriter& line)
{
    const std::string text = line.line();
    std::fwrite(text.data(), 1, text.size(), file);
}

// $MARLUX_REQUEST_LOG: one JSON object a line, first the machine's own load time, then
// every request as the machine logs it, with the time it was logged at. The benchmarks
// replay what the program sent from it and read the program's start-up in it. The keys of
// a line are in the byte order of their names.
bool logRequestsTo(const std::string& path, Machine& machine, std::uint64_t loadStart, std::string& error)
{
    std::FILE* opened = std::fopen(path.c_str(), "we");
    if (opened == nullptr) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    std::shared_ptr<std::FILE> file(opened, &std::fclose);
    JsonWriter load;
    load.set("machineLoadEnd", monotonicNanoseconds());
    load.set("machineLoadStart", loadStart);
    writeLine(file.get(), load);
    machine.observeRequests([file](const Request& request) {
        JsonWriter line;
        line.set("bytesReturned", request.bytesReturned);
        line.set("code", request.code);
        line.set("error", request.error);
        line.set("handle", std::uint64_t{reinterpret_cast<std::uintptr_t>(request.handle)});
        line.set("input", toHex(request.input.data(), request.input.size()));
        line.set("kind", kindName(request.kind));
        line.set("offset", request.offset);
        line.set("outputBytes", request.outputBytes);
        line.set("path", request.path);
        line.set("result", request.result != FALSE);
        line.set("time", monotonicNanoseconds());
        writeLine(file.get(), line);
    });
    return true;
}

} // namespace

std::string programMachinePath(std::string& error)
{
    std::string path = environment("MARLUX_MACHINE");
    if (!path.empty()) {
        return path;
    }
    std::string state = environment("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') { // a relative value is to be ignored
        std::string home = environment("HOME");
        if (home.empty()) {
            if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
                home = user->pw_dir;
            }
        }
        if (home.empty()) {
            error = "no home folder for the machine's state file (set MARLUX_MACHINE or XDG_STATE_HOME)";
            return {};
        }
        state = home + "/.local/state";
    }
    return state + "/marlux/machine.json";
}

std::shared_ptr<Machine> installProgramMachine(std::string& error)
{
    const std::uint64_t loadStart = monotonicNanoseconds();
    const bool named = !environment("MARLUX_MACHINE").empty();
    const std::string path = programMachinePath(error);
    if (path.empty()) {
        return nullptr;
    }
    if (!named) {
        const auto folder = path.substr(0, path.rfind('/'));
        if (!makeFolders(folder, error) || !createFromDefault(path, error)) {
            return nullptr;
        }
    }
    try {
        auto machine = Machine::fromFile(path);
        machine->setRequestLogging(false); // a long run would keep every request
        if (const std::string log = environment("MARLUX_REQUEST_LOG");
            !log.empty() && !logRequestsTo(log, *machine, loadStart, error)) {
            return nullptr;
        }
        win32::installHost(machine);
        return machine;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

} // namespace platform::sim
