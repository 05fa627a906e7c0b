#pragma once

#include <cstdint>
#include <string>

#include "qvk/security/SecurityInterface.h"

namespace qvk::security {

// The command a device's security traffic travels in.
enum class SecurityTransport {
    None, // nothing is sent
    NVMe, // Security Send / Security Receive
    ATA,  // TRUSTED SEND / TRUSTED RECEIVE
    SCSI, // SECURITY PROTOCOL OUT / SECURITY PROTOCOL IN
};

// NVMe when the device has the "NVME" command set and no "nvme::msft" path (the inbox
// NVMe driver passes security commands only as SCSI), else ATA, else SCSI.
SecurityTransport SelectSecurityTransport(const core::Device& device);
// The command set that carries a transport: "NVME", "ATA", "SCSI" or "".
std::string SecurityCommandSet(SecurityTransport transport);

// IF-SEND and IF-RECV with the security send and receive commands of the device's
// protocol, and one method-call exchange on top of them.
class TCGInterface : public SecurityInterface {
public:
    using SecurityInterface::SecurityInterface;

    // A send, then a receive; the response is loaded into the session's packet.
    bool TrustedCommand(TCGSession& session) override;
    // Sends the session's packet to the base ComID (padded to four bytes when padTo4).
    bool TrustedSendSession(TCGSession& session) override;
    // Polls until the TPer has the response, then reads it whole. The polls stop after
    // the time-out of the command path that carries the commands.
    bool TrustedReceiveSession(TCGSession& session, uint8_t* buffer, uint32_t capacity) override;

    // One security send of blocks x 512 bytes of data (dataSize bytes readable) with
    // security protocol 01h. 0 on success, else the command's status code, 35 when the
    // device has no security transport, 36 when the data are shorter than the blocks.
    int32_t IfSend(const uint8_t* data, uint32_t dataSize, uint16_t comId, uint16_t blocks);
    // One security receive of blocks x 512 bytes into buffer (capacity bytes); what the
    // device did not return reads as zeros. Results as IfSend.
    int32_t IfRecv(uint8_t* buffer, uint32_t capacity, uint8_t protocol, uint16_t comId, uint16_t blocks);

private:
    // 0 when the device has a security transport (stored in transport) and the buffer of
    // size bytes holds the blocks; else the result to return (logged).
    int32_t CheckTransfer(const uint8_t* data, uint32_t size, uint16_t blocks, const char* command,
                          SecurityTransport& transport) const;
    // How many 1-ms polls fit in the time-out of the path that carries the commands.
    uint64_t PollLimit() const;
};

} // namespace qvk::security
