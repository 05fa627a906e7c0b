// libFuzzer target: a received TCG ComPacket and a Level 0 discovery response, as the
// bytes a drive returns. Every reader of the codec must stay within the packet image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvk/security/Level0Discovery.h"
#include "qvk/security/Token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qvk::security;
    constexpr uint32_t maxComPacketSize = 2048;

    // As the transport loads it: the receive buffer is at least the largest ComPacket.
    std::vector<uint8_t> buffer(maxComPacketSize, 0);
    std::memcpy(buffer.data(), data, std::min<size_t>(size, buffer.size()));
    TCGPacket packet(maxComPacketSize);
    packet.Reset(maxComPacketSize);
    packet.BuildHeaders(buffer.data(), maxComPacketSize, maxComPacketSize);
    if (const auto tokens = ParseResponse(packet)) {
        uint64_t sum = 0;
        for (int32_t i = 0; i < tokens->count; ++i) {
            const ParsedToken& token = tokens->tokens[static_cast<size_t>(i)];
            if (token.kind == token::KindBytes && token.value != 0) {
                sum += token.data[token.value - 1];
            }
        }
        (void)sum;
    }
    GetResponseResultCode(packet);
    CheckResponseForClose(packet);
    uint32_t length = 0;
    if (const uint8_t* first = packet.GetFirstDataToken(length); first != nullptr && length != 0) {
        (void)first[length - 1];
    }
    (void)packet.Dump();

    // The same bytes as Level 0 discovery data, in a buffer of whole blocks.
    const uint32_t blocks = static_cast<uint32_t>(std::min<size_t>((size + 511) / 512, 128));
    Level0Discovery discovery(blocks * 512);
    discovery.Initialize(data, static_cast<uint32_t>(std::min<size_t>(size, blocks * 512)));
    return 0;
}
