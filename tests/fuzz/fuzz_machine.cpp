// A machine file: loaded, then used as the host of the platform calls. Every endpoint is
// opened and sent every control code the simulated drivers serve (with the bytes after
// the first zero byte of the input as the request), every registry value is read in
// full and with too small a buffer, every system file's version is queried. A machine
// that loaded writes a file that loads again into the same machine.
//
// The request's first four bytes are a control code sent too. Raw mode: the bytes after
// them are that code's input as well, so a property query can carry any property and
// query type (IOCTL_STORAGE_QUERY_PROPERTY followed by the raw query).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using platform::sim::Machine;

// The control codes the simulated drivers serve: a driver that learns a new one adds it
// here. The layout queries of the disk driver for now.
const DWORD servedCodes[] = {
    CTL_CODE(FILE_DEVICE_DISK, 0x0003, METHOD_BUFFERED, FILE_READ_ACCESS),
    CTL_CODE(FILE_DEVICE_DISK, 0x0014, METHOD_BUFFERED, FILE_ANY_ACCESS),
};
const DWORD outputSizes[] = {0, 8, 192, 4096, 65536};

void controlEveryEndpoint(const nlohmann::json& file, std::vector<BYTE> input)
{
    const auto endpoints = file.find("endpoints");
    if (endpoints == file.end() || !endpoints->is_array()) {
        return;
    }
    // Each code with the inputs it is sent with.
    std::vector<std::pair<DWORD, std::vector<BYTE>>> requests;
    for (const DWORD code : servedCodes) {
        requests.emplace_back(code, input);
    }
    if (input.size() >= sizeof(DWORD)) {
        DWORD code = 0;
        std::memcpy(&code, input.data(), sizeof(code));
        requests.emplace_back(code, input);
        requests.emplace_back(code, std::vector<BYTE>(input.begin() + sizeof(DWORD), input.end()));
    }
    for (const auto& endpoint : *endpoints) {
        const std::string path = endpoint.value("path", std::string());
        for (const DWORD access : {DWORD{0}, GENERIC_READ | GENERIC_WRITE}) {
            const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                continue;
            }
            for (auto& [code, bytes] : requests) {
                for (const DWORD outputSize : outputSizes) {
                    std::vector<BYTE> output(outputSize);
                    DWORD returned = 0;
                    if (DeviceIoControl(handle, code, bytes.empty() ? nullptr : bytes.data(),
                                        static_cast<DWORD>(bytes.size()), output.empty() ? nullptr : output.data(),
                                        outputSize, &returned, nullptr)) {
                        FUZZ_CHECK(returned <= outputSize);
                    }
                }
            }
            CloseHandle(handle);
        }
    }
}

void readEveryRegistryValue(const nlohmann::json& file)
{
    const auto keys = file.find("registry");
    if (keys == file.end() || !keys->is_object() || !keys->contains("HKLM") || !(*keys)["HKLM"].is_object()) {
        return;
    }
    for (const auto& [path, values] : (*keys)["HKLM"].items()) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
            continue;
        }
        std::vector<std::string> names{"", "absent"};
        if (values.is_object()) {
            for (const auto& [name, value] : values.items()) {
                names.push_back(name);
            }
        }
        for (const std::string& name : names) {
            DWORD type = 0;
            DWORD size = 0;
            if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                continue;
            }
            std::vector<BYTE> data(size);
            DWORD room = size;
            FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &room) == ERROR_SUCCESS);
            FUZZ_CHECK(room <= size);
            if (size > 0) {
                DWORD small = size - 1;
                FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &small) == ERROR_MORE_DATA);
            }
            FUZZ_CHECK(RegSetValueExA(key, name.c_str(), 0, type, data.data(), room) == ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
}

void queryEverySystemFile(const nlohmann::json& file)
{
    char directory[MAX_PATH] = {};
    GetSystemDirectoryA(directory, sizeof(directory));
    const auto system = file.find("system");
    if (system == file.end() || !system->is_object() || !system->contains("files") || !(*system)["files"].is_array()) {
        return;
    }
    for (const auto& entry : (*system)["files"]) {
        const std::string path = entry.is_object() ? entry.value("path", std::string()) : std::string();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size == 0) {
            continue;
        }
        std::vector<BYTE> block(size);
        if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
            continue;
        }
        LPVOID fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block.data(), "\\", &fixed, &length)) {
            FUZZ_CHECK(fixed != nullptr && length >= sizeof(VS_FIXEDFILEINFO));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    std::shared_ptr<Machine> machine;
    try {
        machine = Machine::fromJson(bytes.substr(0, end), "fuzzed machine");
    } catch (const platform::sim::MachineError&) {
        return 0;
    }
    const std::string saved = machine->toJson();
    FUZZ_CHECK(Machine::fromJson(saved, "saved machine")->toJson() == saved);

    const nlohmann::json file = nlohmann::json::parse(saved);
    const platform::sim::MachineInstall install(machine);
    const std::string_view request = end < bytes.size() ? bytes.substr(end + 1) : std::string_view();
    controlEveryEndpoint(file, std::vector<BYTE>(request.begin(), request.end()));
    readEveryRegistryValue(file);
    queryEverySystemFile(file);
    return 0;
}
