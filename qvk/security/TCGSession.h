#pragma once

#include <cstdint>

#include "qvk/core/Memory.h"

namespace qvk::security {

class TCGPacket;

// One conversation with the TPer: the two session numbers stamped into every Packet
// header, and the packet that carries the calls.
struct TCGSession {
    uint32_t hostSessionNumber = 0;
    uint32_t tperSessionNumber = 0;
    TCGPacket* packet = nullptr;
};

// A credential read from the TPer. The bytes are wiped when it goes.
struct TCGCredential {
    TCGCredential() = default;
    TCGCredential(const TCGCredential&) = delete;
    TCGCredential& operator=(const TCGCredential&) = delete;
    ~TCGCredential() { core::memory::wipe(credential, sizeof(credential)); }

    static constexpr uint32_t MaxLength = 32;

    uint32_t value = 0; // set by the caller
    uint8_t authority[8] = {};
    uint8_t credential[MaxLength] = {};
    uint32_t credentialLength = 0;
};

} // namespace qvk::security
