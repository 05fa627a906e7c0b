// A store module's answers to a query: the return codes of its two calls, the sizes it
// states and the reply bytes it writes. The reply is read from the caller's buffer only,
// whatever size the module states, and any answer gives a map (empty on failure).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The module's script: per call a return code and a stated size, then the reply bytes.
struct Script {
    std::int32_t codes[2] = {0, 0};
    std::uint32_t sizes[2] = {0, 0};
    std::string reply;
    unsigned calls = 0;
};
Script script;

std::int32_t scriptedModule(const char*, std::uint32_t, char* out, std::uint32_t* capacity)
{
    const unsigned call = std::min(script.calls++, 1u);
    FUZZ_CHECK(out != nullptr && capacity != nullptr);
    std::memcpy(out, script.reply.data(), std::min<std::size_t>(script.reply.size(), *capacity));
    *capacity = script.sizes[call];
    return script.codes[call];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool logging = (marlux::fuzz::buildEveryLogRecord(), true);
    (void)logging;
    if (size < 10) {
        return 0;
    }
    script = Script{};
    // Codes: 0, 37 or another; sizes up to 64 KiB so that a second call stays cheap.
    for (int call = 0; call < 2; ++call) {
        const std::uint8_t code = data[call * 5];
        script.codes[call] = code % 3 == 0 ? 0 : code % 3 == 1 ? 37 : code;
        std::uint32_t stated = 0;
        std::memcpy(&stated, data + call * 5 + 1, sizeof(stated));
        script.sizes[call] = stated % 65536;
    }
    script.reply.assign(reinterpret_cast<const char*>(data + 10), size - 10);
    const auto reply =
        qvk::features::firmware_update::FirmwareUpdate::retrieveMappingAttributes(&scriptedModule, nullptr, 0);
    FUZZ_CHECK(reply != nullptr);
    FUZZ_CHECK(script.calls <= 2);
    return 0;
}
