#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/PropertyMap.h"
#include "qvk/security/Methods.h"
#include "qvk/security/TCGSession.h"

namespace qvk::security {

// The TCG Core methods every TCG drive answers (method-set type 0): Level 0 discovery,
// sessions with the session manager, the MSID read from the C_PIN table, and two
// answers from the Level 0 descriptors. Requests are built in the context's packet and
// carried by the feature's TCGInterface.
class Methods_TCG : public Methods {
public:
    Methods_TCG(TCGInterface* interface, std::shared_ptr<TCGContext> context);

    // Empties the session's packet and starts a call; with null UIDs the packet holds
    // the headers only.
    void BeginMethodCall(TCGSession& session, const uint8_t* invokingUid, const uint8_t* methodUid);

    // Reads context.level0Blocks blocks of Level 0 discovery; 0 on success.
    int32_t Level0DiscoveryMethod(uint8_t* destination, uint32_t destinationSize);
    // Get of the PIN column of the MSID row; 1 on success.
    int32_t ReadRowColumns(TCGSession& session);
    // Reads the MSID in a session of its own; 1 when read and the session closed. An MSID
    // longer than the credential holds is refused.
    int32_t ReadMSID(TCGCredential& credential);
    // parameters: the StartSession arguments (qvk::core::properties::SecurityProvider
    // and the others). On success the session holds the TPer's session number.
    bool StartSession(TCGSession& session, const core::PropertyMap& parameters);
    // 1 when the TPer answered with End of Session.
    int32_t EndSession(TCGSession& session);
    // Locking Enabled of the Locking descriptor; false without one.
    bool IsLockingSPActivated() const;
    // SID Value State of the Block SID Authentication descriptor: 0, 1, or -1 without one.
    int32_t GetSIDValueState() const;

private:
    // The packet a call is built in: the session's, else the context's; it becomes the
    // context's packet. Null when there is neither (logged).
    TCGPacket* PacketFor(TCGSession& session, const char* method);
    // Byte 4 of a descriptor; -1 when the descriptor is absent or too short.
    int32_t DescriptorByte4(uint32_t featureCode) const;
    // Sends the call and records its method status (NoMethodStatus when no response came).
    bool Exchange(TCGSession& session, uint8_t& status);
};

} // namespace qvk::security
