#pragma once

#include <cstdint>
#include <memory>

namespace qvk::core {
class Device;
}

namespace qvk::security {

struct TCGContext;
struct TCGSession;

// The security transport: carries one method call's ComPacket to the TPer and its
// response back.
class SecurityInterface {
public:
    // device is not owned and must outlive the interface.
    SecurityInterface(core::Device* device, std::shared_ptr<TCGContext> context);
    virtual ~SecurityInterface();
    SecurityInterface(const SecurityInterface&) = delete;
    SecurityInterface& operator=(const SecurityInterface&) = delete;

    // Sends the session's packet and loads the response into it.
    virtual bool TrustedCommand(TCGSession& session) = 0;
    virtual bool TrustedSendSession(TCGSession& session) = 0;
    // Receives one whole response into buffer (capacity bytes).
    virtual bool TrustedReceiveSession(TCGSession& session, uint8_t* buffer, uint32_t capacity) = 0;
    virtual void CopySettings(const SecurityInterface& other);

    // Pad each ComPacket to a multiple of four bytes.
    bool padTo4 = true;
    // Use the DMA forms of ATA TRUSTED SEND and TRUSTED RECEIVE.
    bool ataSendDma = false;
    bool ataReceiveDma = false;

protected:
    core::Device* device;
    std::shared_ptr<TCGContext> context;
};

} // namespace qvk::security
