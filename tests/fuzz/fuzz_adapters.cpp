// What the adapters of the simulated machine parse of the program's bytes: a request to
// the CSMI miniport (IOCTL_SCSI_MINIPORT on its port, answered into outputs of several
// sizes) and a command block with its data buffer to the LSI adapter library's entry.
// The input is the request, and the command block (its first 40 bytes) followed by the
// data buffer; the block's data address and size are those of that buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Windows.h"
#include "tests/fuzz/FuzzSupport.h"
#include "wire/lsi/AdapterLibrary.h"

namespace {

using platform::sim::LsiAdapterLibrary;
using platform::sim::Machine;

std::shared_ptr<Machine> adapters()
{
    std::ifstream file(std::string(MARLUX_MACHINES_DIR) + "/adapters.json");
    std::stringstream text;
    text << file.rdbuf();
    return Machine::fromJson(text.str(), "adapters.json");
}

void csmiRequest(const std::vector<BYTE>& request)
{
    const HANDLE port = CreateFileA("\\\\.\\Scsi2:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(port != INVALID_HANDLE_VALUE);
    const std::size_t sizes[] = {0, 28, request.size(), request.size() + 512};
    for (const std::size_t size : sizes) {
        std::vector<BYTE> output(size);
        DWORD returned = 0;
        if (DeviceIoControl(port, IOCTL_SCSI_MINIPORT, request.empty() ? nullptr : const_cast<BYTE*>(request.data()),
                            static_cast<DWORD>(request.size()), output.empty() ? nullptr : output.data(),
                            static_cast<DWORD>(output.size()), &returned, nullptr)) {
            FUZZ_CHECK(returned <= output.size());
        }
    }
    CloseHandle(port);
}

void libraryCall(const Machine& machine, const std::uint8_t* data, std::size_t size)
{
    wire::lsi::CommandBlock block;
    std::memcpy(&block, data, std::min(size, sizeof(block)));
    std::vector<BYTE> buffer(data + std::min(size, sizeof(block)), data + size);
    block.dataSize = std::min<std::uint32_t>(block.dataSize, static_cast<std::uint32_t>(buffer.size()));
    block.dataAddress = buffer.empty() ? 0 : reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::string path = machine.libraryPath(LsiAdapterLibrary::typeName);
    const HMODULE module = LoadLibraryA(path.c_str());
    FUZZ_CHECK(module != nullptr);
    const auto entry = reinterpret_cast<wire::lsi::Entry>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, wire::lsi::entryNames[0])));
    FUZZ_CHECK(entry != nullptr);
    entry(&block);
    FreeLibrary(module);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool logging = (marlux::fuzz::buildEveryLogRecord(), true);
    (void)logging;
    const auto machine = adapters();
    const platform::sim::MachineInstall install(machine);
    csmiRequest(std::vector<BYTE>(data, data + size));
    libraryCall(*machine, data, size);
    return 0;
}
