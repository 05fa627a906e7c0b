/*
 * Drives TCG methods over the feature's transport. Calls build in one packet shared through the
 * context. PacketFor ties the session to it, and BeginMethodCall resets it, fills the ComPacket
 * and Packet headers, and opens a Call. The caller then appends arguments, and Exchange sends them
 * and reads back the method status. ReadMSID shows the required order: StartSession on the Admin
 * SP, a Get on C_PIN_MSID, then EndSession. Two helpers read flag bits from the context's Level 0
 * descriptors.
 */
#include "qvk/security/Methods_TCG.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/System.h"
#include "qvk/security/Properties.h"
#include "qvk/security/TCGContext.h"
#include "qvk/security/TCGInterface.h"
#include "qvk/security/TCGUids.h"
#include "qvk/security/Token.h"

namespace qvk::security {

namespace {

// Level 0 discovery is received on security protocol 01h with ComID 0001h, outside any session.
constexpr uint8_t Level0Protocol = 0x01;
constexpr uint16_t Level0ComId = 0x0001;

// The optional StartSession parameters in the order of their numbers; integers are
// sent as integer atoms, the others as byte sequences.
struct OptionalParameter {
    // Returns the property whose key is looked up in the caller's map.
    core::Property (*definition)();
    bool integer;
};
// The array index is the parameter number sent on the wire, so the order must not change:
// HostChallenge is 0, SessionTimeout 5 and SignedHash 8.
constexpr std::array<OptionalParameter, 9> OptionalParameters{{
    {&core::properties::HostChallenge, false},
    {&core::properties::HostExchangeAuthority, false},
    {&core::properties::HostExchangeCert, false},
    {&core::properties::HostSigningAuthority, false},
    {&core::properties::HostSigningCert, false},
    {&core::properties::SessionTimeout, true},
    {&core::properties::TransTimeout, true},
    {&core::properties::InitialCredit, true},
    {&core::properties::SignedHash, false},
}};

} // namespace

Methods_TCG::Methods_TCG(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_TCG, interface, std::move(context))
{}

// Falls back to the context's packet when the session has none, then writes the session's packet
// back to the context, so later calls build in the same buffer. Returns null only when neither has
// one.
TCGPacket* Methods_TCG::PacketFor(TCGSession& session, const char* method)
{
    if (session.packet == nullptr) {
        session.packet = context->packet;
    }
    if (session.packet == nullptr) {
        QVK_LOG_ERROR << method << ": no packet to build the call in";
    }
    context->packet = session.packet;
    return session.packet;
}

void Methods_TCG::BeginMethodCall(TCGSession& session, const uint8_t* invokingUid, const uint8_t* methodUid)
{
    TCGPacket* packet = PacketFor(session, "BeginMethodCall");
    if (packet == nullptr) {
        return;
    }
    // Everything built earlier in the packet is discarded; the size limit comes from the context's
    // properties.
    packet->Reset(context->properties.GetMaxComPacketSize());
    const int32_t comId = context->ResolveBaseComID();
    // A negative ComID becomes 0. The low 16 bits go to comId and the high 16 bits to the
    // extension; for example, 00010FFEh gives comId 0FFEh and extension 0001h.
    const uint32_t stored = comId < 0 ? 0 : static_cast<uint32_t>(comId);
    wire::storeBe16(packet->comPacket().comId, static_cast<uint16_t>(stored));
    wire::storeBe16(packet->comPacket().comIdExtension, static_cast<uint16_t>(stored >> 16));
    wire::storeBe32(packet->packet().tperSessionNumber, session.tperSessionNumber);
    wire::storeBe32(packet->packet().hostSessionNumber, session.hostSessionNumber);
    wire::storeBe32(packet->comPacket().length, sizeof(PacketHeader) + sizeof(SubPacketHeader));
    wire::storeBe32(packet->packet().length, sizeof(SubPacketHeader));
    // With no invoking UID only the headers are written, which is what EndSession needs for its
    // lone EndOfSession token.
    if (invokingUid == nullptr) {
        return;
    }
    const uint8_t call = token::Call;
    const uint8_t startList = token::StartList;
    packet->AppendBytes(&call, 1);
    packet->AppendByteAtom(invokingUid, 8);
    // Each UID goes out as an 8-byte byte atom, and StartList opens the argument list the caller
    // then fills.
    packet->AppendByteAtom(methodUid, 8);
    packet->AppendBytes(&startList, 1);
}

bool Methods_TCG::Exchange(TCGSession& session, uint8_t& status)
{
    const bool sent = interface->TrustedCommand(session);
    // Without a response the packet still holds the request, whose status list must not
    // pass for the TPer's answer.
    status = sent ? GetResponseResultCode(*session.packet) : NoMethodStatus;
    if (!sent) {
        QVK_LOG_ERROR << "No response from the TPer; the method status is unknown";
    }
    // Kept on the context so the last status can be read after the call. It is NoMethodStatus when
    // sending failed.
    context->lastMethodStatus = status;
    return sent;
}

int32_t Methods_TCG::Level0DiscoveryMethod(uint8_t* destination, uint32_t destinationSize)
{
    QVK_SCOPE_TRACE();
    // The last argument is context->level0Blocks cut to 16 bits. A nonzero result is a negated
    // system error, made positive for the message.
    const int32_t result = interface->IfRecv(destination, destinationSize, Level0Protocol, Level0ComId,
                                             static_cast<uint16_t>(context->level0Blocks));
    if (result != 0) {
        QVK_LOG_ERROR << "Errored Sending Level 0 Discovery, OSError = "
                      << core::getSystemErrorMessage(static_cast<uint32_t>(-result));
    } else {
        QVK_LOG_DEBUG << "Successfully sent Level 0 Discovery";
    }
    return result;
}

int32_t Methods_TCG::ReadRowColumns(TCGSession& session)
{
    QVK_SCOPE_TRACE();
    // Returns 0 both when there is no packet and when the call fails; 1 only when the Get returned
    // status 0.
    if (PacketFor(session, "ReadRowColumns") == nullptr) {
        return 0;
    }
    // A Get on the MSID row of C_PIN; the cell block appended next selects the columns.
    BeginMethodCall(session, uid::C_PIN_MSID.data(), uid::Get.data());
    session.packet->AppendGetCellBlock();
    session.packet->AppendMethodEnd();
    QVK_LOG_DEBUG << "Issuing GET Opal Method...";
    uint8_t status = 0;
    if (!Exchange(session, status)) {
        return 0;
    }
    if (status == 0) {
        QVK_LOG_INFO << "Successfully read table row (via GET). Response = " << MethodStatusText(status);
        return 1;
    }
    QVK_LOG_ERROR << "Failed to read table row(via GET).Response = " << MethodStatusText(status);
    return 0;
}

int32_t Methods_TCG::ReadMSID(TCGCredential& credential)
{
    QVK_SCOPE_TRACE();
    // Stops when the Block SID flag bit is 1. A missing descriptor gives -1, and the read goes on.
    if (GetSIDValueState() == 1) {
        return 0;
    }
    TCGSession session{1, 0, context->packet};
    core::PropertyMap parameters;
    parameters.add(core::Property(core::properties::SecurityProvider(), uid::AdminSP.data(),
                                  static_cast<uint32_t>(uid::AdminSP.size())));
    // StartSession rejects a map that lacks either the 8-byte SP UID or the Write flag.
    parameters.setBool(core::properties::Write(), true);
    if (!StartSession(session, parameters)) {
        QVK_LOG_ERROR << "Failed to start session";
        return 0;
    }
    credential.credentialLength = 0;
    bool read = false;
    if (ReadRowColumns(session) == 1) {
        // The response is still in the packet, so its status is read again here and stored on the
        // context.
        const uint8_t status = GetResponseResultCode(*session.packet);
        context->lastMethodStatus = status;
        uint32_t length = 0;
        const uint8_t* pin = status == 0 ? session.packet->GetFirstDataToken(length) : nullptr;
        // A PIN longer than MaxLength is refused, and credentialLength stays 0.
        if (pin != nullptr && length > TCGCredential::MaxLength) {
            // Cutting it would make a different credential; the TPer compares the whole.
            QVK_LOG_ERROR << "The MSID credential of " << length << " bytes exceeds the " << TCGCredential::MaxLength
                          << " bytes a credential holds";
        } else if (pin != nullptr) {
            std::memcpy(credential.credential, pin, length);
            credential.credentialLength = length;
            read = true;
        }
    }
    // The session is closed even after a failed read, and a failed close returns 0 even after a
    // good read.
    if (EndSession(session) != 1) {
        QVK_LOG_ERROR << "Failed to end session";
        return 0;
    }
    return read ? 1 : 0;
}

bool Methods_TCG::StartSession(TCGSession& session, const core::PropertyMap& parameters)
{
    QVK_SCOPE_TRACE();
    const std::string spKey = core::properties::SecurityProvider().getKey();
    if (!parameters.contains(spKey)) {
        QVK_LOG_ERROR << "SP argument not provided...";
        return false;
    }
    if (parameters.getSize(spKey) != 8) {
        QVK_LOG_ERROR << "SP argument not correct byte count...";
        return false;
    }
    const std::string writeKey = core::properties::Write().getKey();
    if (!parameters.contains(writeKey)) {
        QVK_LOG_ERROR << "Write argument not provided...";
        return false;
    }
    if (PacketFor(session, "StartSession") == nullptr) {
        return false;
    }
    const bool write = parameters.getBool(writeKey);

    // The call goes out with both session numbers 0. The host number is then restored and sent as
    // the first argument.
    const uint32_t hostSessionNumber = session.hostSessionNumber;
    session.hostSessionNumber = 0;
    session.tperSessionNumber = 0;
    BeginMethodCall(session, uid::SessionManager.data(), uid::StartSession.data());
    session.hostSessionNumber = hostSessionNumber;

    TCGPacket& packet = *session.packet;
    packet.AppendUIntAtom(hostSessionNumber);
    packet.AppendByteAtom(parameters.getBytes(spKey), 8);
    // Write is sent as the integer 1 or 0.
    packet.AppendUIntAtom(write ? 1 : 0);
    for (uint32_t number = 0; number < OptionalParameters.size(); ++number) {
        const OptionalParameter& optional = OptionalParameters[number];
        const std::string key = optional.definition().getKey();
        if (!parameters.contains(key)) {
            continue;
        }
        const uint32_t size = parameters.getSize(key);
        const bool challenge = number == 0;
        // Empty byte parameters are skipped, except HostChallenge (number 0). Integer parameters
        // are sent whenever present.
        if (!optional.integer && size == 0 && !challenge) {
            continue;
        }
        const uint8_t startName = token::StartName;
        const uint8_t endName = token::EndName;
        packet.AppendBytes(&startName, 1);
        // Each optional parameter is a named value: StartName, its number, the value, EndName.
        // Example: SessionTimeout 30000 goes out as StartName, 5, 30000, EndName.
        packet.AppendUIntAtom(number);
        if (optional.integer) {
            packet.AppendUIntAtom(parameters.getUint64(key));
        } else if (size == 0) {
            // An empty HostChallenge still goes out, as one zero byte.
            static constexpr uint8_t emptyChallenge = 0x00;
            packet.AppendByteAtom(&emptyChallenge, 1);
        } else {
            packet.AppendByteAtom(parameters.getBytes(key), size);
        }
        packet.AppendBytes(&endName, 1);
    }
    packet.AppendMethodEnd();
    QVK_LOG_DEBUG << "Issuing STARTSESSION Opal Method...";

    uint8_t status = 0;
    if (!Exchange(session, status)) {
        return false;
    }
    if (status != 0) {
        QVK_LOG_ERROR << "StartSession Response = " << MethodStatusText(status);
        return false;
    }
    QVK_LOG_INFO << "Successfully Started Session. Response = " << MethodStatusText(status);
    // SyncSession: Call, session manager UID, SyncSession UID, StartList, HostSessionID,
    // SPSessionID.
    const std::unique_ptr<TokenArray> tokens = ParseResponse(packet);
    // With fewer than six tokens, tperSessionNumber stays 0 while StartSession still returns true.
    if (tokens && tokens->count >= 6) {
        session.tperSessionNumber = static_cast<uint32_t>(tokens->tokens[5].value);
    }
    return true;
}

int32_t Methods_TCG::EndSession(TCGSession& session)
{
    QVK_SCOPE_TRACE();
    if (PacketFor(session, "EndSession") == nullptr) {
        return 0;
    }
    // Headers only, keeping both session numbers, then the single EndOfSession token. No method
    // status is read; CheckResponseForClose judges the reply.
    BeginMethodCall(session, nullptr, nullptr);
    const uint8_t endOfSession = token::EndOfSession;
    session.packet->AppendBytes(&endOfSession, 1);
    QVK_LOG_DEBUG << "Issuing ENDSESSION Opal Method...";
    if (interface->TrustedCommand(session) && CheckResponseForClose(*session.packet)) {
        QVK_LOG_INFO << "Successfully Ended Session";
        return 1;
    }
    QVK_LOG_ERROR << "Failed to end session";
    return 0;
}

int32_t Methods_TCG::DescriptorByte4(uint32_t featureCode) const
{
    const core::Payload* descriptor = context->level0.GetDescriptor(featureCode);
    // Returns -1 when the descriptor is missing or ends before byte 4.
    if (descriptor == nullptr || descriptor->size() < 5) {
        return -1;
    }
    return descriptor->data()[4];
}

bool Methods_TCG::IsLockingSPActivated() const
{
    const int32_t flags = DescriptorByte4(feature_code::Locking);
    // Bit 1 of the Locking descriptor's byte 4. A missing descriptor reports not activated.
    if (flags >= 0 && (flags & 0x02) != 0) {
        QVK_LOG_INFO << "Locking SP is activated";
        return true;
    }
    QVK_LOG_INFO << "Locking SP is NOT activated";
    return false;
}

int32_t Methods_TCG::GetSIDValueState() const
{
    const int32_t flags = DescriptorByte4(feature_code::BlockSID);
    // Bit 0 of the Block SID descriptor's byte 4, or -1 when that byte is absent. Example: a byte
    // 4 of 03h gives 1.
    return flags < 0 ? -1 : (flags & 0x01);
}

} // namespace qvk::security
