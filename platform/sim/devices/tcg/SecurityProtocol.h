// The face a simulated drive's security subsystem shows its drive model: the payload of
// one security send (IF-SEND) or security receive (IF-RECV), whichever command carries
// it (ATA TRUSTED SEND/RECEIVE, NVMe Security Send/Receive, SCSI SECURITY PROTOCOL
// OUT/IN). The drive model decodes its command, calls the face, and turns the result
// into its protocol's status (a refused protocol or parameter is the command's
// invalid-field error: ATA abort, NVMe Invalid Field in Command, SCSI ILLEGAL REQUEST).
#pragma once

#include <vector>

#include "platform/win32/Types.h"

namespace platform::sim {

enum class SecurityResult {
    Ok,
    // The security protocol is not one the device supports.
    ProtocolNotSupported,
    // The protocol-specific field (the ComID) or the transfer length is not valid for it.
    InvalidParameter,
};

class SecurityProtocolDevice {
public:
    virtual ~SecurityProtocolDevice() = default;

    // IF-SEND: data are the command's transfer bytes.
    virtual SecurityResult securityProtocolOut(BYTE protocol, WORD spSpecific, const std::vector<BYTE>& data) = 0;
    // IF-RECV: at most allocationLength bytes into data; the drive model fills the rest of
    // its transfer with zeros.
    virtual SecurityResult securityProtocolIn(BYTE protocol, WORD spSpecific, DWORD allocationLength,
                                              std::vector<BYTE>& data) = 0;
    // Whether the last call changed state the device keeps over a power cycle (what its
    // drive model saves); the drive model reports that as its own durable change.
    virtual bool lastCallChangedDurableState() const { return false; }
};

} // namespace platform::sim
