/*
 * Builds the TCG layer for one drive and answers two queries about it. Initialize probes one block
 * of Level 0 discovery to learn the response length, then reads the whole response into the shared
 * context. It puts the properties in force and registers Methods_TCG, one set per recognised
 * subsystem class, and IEEE 1667 methods. Each query reads the security protocol list afresh.
 * GetSecurityState then checks the Level 0 descriptors and, failing those, tries an Admin SP
 * session as SID with the MSID.
 */
#include "qvk/security/TCGFeature.h"

#include <algorithm>
#include <utility>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/System.h"
#include "qvk/security/Methods_TCG.h"
#include "qvk/security/Properties.h"
#include "qvk/security/TCGSession.h"
#include "qvk/security/TCGUids.h"
#include "qvk/security/Token.h"

namespace qvk::security {

namespace {

// This is one IF-RECV block; Level 0 lengths are rounded up to whole blocks of this size.
constexpr uint32_t BlockSize = 512;
// A Level 0 response is a few hundred bytes; a length beyond 64 KiB is not believed.
constexpr uint64_t MaxLevel0Blocks = 128;

// Protocol 00h at ComID 0000h returns the list of supported security protocols.
constexpr uint8_t ProtocolListProtocol = 0x00;
constexpr uint16_t ProtocolListComId = 0x0000;
constexpr uint8_t IEEE1667Protocol = 0xEE;

// Clears the context's packet when the packet it points at goes.
class PacketInUse {
public:
    // While the guard lives, context.packet points at the caller's packet. The destructor clears
    // it, so the context never keeps a pointer to a packet that is gone.
    PacketInUse(TCGContext& context, TCGPacket& packet) : context_(context) { context_.packet = &packet; }
    ~PacketInUse() { context_.packet = nullptr; }
    PacketInUse(const PacketInUse&) = delete;
    PacketInUse& operator=(const PacketInUse&) = delete;

private:
    TCGContext& context_;
};

template <typename M>
std::unique_ptr<Methods> makeMethods(TCGInterface* interface, std::shared_ptr<TCGContext> context)
{
    return std::make_unique<M>(interface, std::move(context));
}

// The method sets of the security subsystem classes Level 0 can report.
struct SubsystemClass {
    int32_t type;
    const char* message;
    std::unique_ptr<Methods> (*make)(TCGInterface*, std::shared_ptr<TCGContext>);
};
// Initialize looks each Level 0 method type up here; a type that is not listed gets no method set.
constexpr SubsystemClass SubsystemClasses[] = {
    {MethodsType_Opal1, "Adding methods for Opal 1", &makeMethods<Methods_Opal1>},
    {MethodsType_Opal2, "Adding methods for Opal 2", &makeMethods<Methods_Opal2>},
    {MethodsType_Quenby, "Adding methods for Quenby", &makeMethods<Methods_Quenby>},
    {MethodsType_EnterpriseSSC, "Adding methods for Enterprise SSC", &makeMethods<Methods_EnterpriseSSC>},
};

// The count is read from byte 7 and the protocol IDs from byte 8 on. Even a count of 255 ends the
// search at byte 263, inside the list. Example: list[7] = 2 with bytes 8-9 = 00h, 01h lists only
// 00h and 01h.
bool lists(const std::array<uint8_t, 512>& list, uint8_t protocol)
{
    const auto first = list.begin() + 8;
    return std::find(first, first + list[7], protocol) != first + list[7];
}

// Maps method status codes to state text; any code that is not listed gives "Unknown".
std::string stateFor(uint8_t code)
{
    switch (code) {
    case 0x00:
        return "Supported";
    case 0x01:
        return "Not Authorized";
    case 0x03:
        return "Session Started";
    case 0x12:
        return "Authority Locked Out";
    default:
        return "Unknown";
    }
}

} // namespace

TCGFeature::TCGFeature(core::Device* device)
    : device(device), context(std::make_shared<TCGContext>()),
      interface(std::make_unique<TCGInterface>(device, context))
{
    QVK_LOG_DEBUG << "Creating TCGFeature Object.";
}

TCGFeature::~TCGFeature()
{
    // The interface is destroyed before the method sets that were handed its raw pointer, so their
    // destructors must not use it.
    interface.reset();
    methodSets.clear();
}

void TCGFeature::AddMethods(std::unique_ptr<Methods> methods)
{
    if (!methods) {
        return;
    }
    const int32_t type = methods->GetType();
    QVK_LOG_INFO << "Adding MDTYpe " << type << " to TCGFeature Methods";
    methodSets[type] = std::move(methods);
}

bool TCGFeature::Initialize()
{
    QVK_SCOPE_TRACE();
    // Every command path must pass its test against the device's properties. A device with no
    // paths counts as unreachable.
    bool reachable = device != nullptr && !device->commandPaths.empty();
    if (reachable) {
        for (const auto& [name, path] : device->commandPaths) {
            if (!path || !path->test(device->properties)) {
                reachable = false;
                break;
            }
        }
    }
    if (!reachable) {
        QVK_LOG_ERROR << "Not connected to device";
        return false;
    }
    // The first read takes a single block of protocol 01h at ComID 0001h, only to learn the
    // big-endian length at the start of the header.
    core::Payload header(BlockSize);
    const int32_t result = interface->IfRecv(header.data(), header.size(), 0x01, 0x0001, 1);
    if (result != 0) {
        QVK_LOG_ERROR << "Errored Sending initial Level 0 Discovery, OSError = "
                      << core::getSystemErrorMessage(static_cast<uint32_t>(-result));
        return false;
    }
    Methods_TCG discovery(interface.get(), context);

    // One block more than the length field's bytes need, without counting the field.
    uint64_t blocks = (uint64_t{wire::loadBe32(header.data())} + BlockSize) / BlockSize;
    // The sum is computed in 64 bits, so a length near 2^32 cannot wrap. Example: a length of 1000
    // gives (1000 + 512) / 512 = 2 blocks. Any length of 65536 or more gives over 128 blocks and
    // is cut to 128.
    if (blocks > MaxLevel0Blocks) {
        QVK_LOG_WARNING << "Level 0 Discovery reports " << wire::loadBe32(header.data()) << " bytes; reading the first "
                        << MaxLevel0Blocks * BlockSize;
        blocks = MaxLevel0Blocks;
    }
    // Level0DiscoveryMethod reads this many blocks, so this must be set before the call below.
    context->level0Blocks = static_cast<uint32_t>(blocks);
    core::Payload buffer(static_cast<uint32_t>(blocks * BlockSize));
    if (buffer.size() < Level0Discovery::HeaderSize) {
        QVK_LOG_ERROR << "level0DiscoveryBufferSize is less than the size of the Level 0 Discovery Header.";
        return false;
    }
    QVK_LOG_DEBUG << "Issuing Level0Discovery";
    if (discovery.Level0DiscoveryMethod(buffer.data(), buffer.size()) != 0) {
        QVK_LOG_ERROR << "Level0DiscoveryMethod failed";
        return false;
    }
    context->level0 = Level0Discovery(buffer.size());
    QVK_LOG_DEBUG << "Attempting to initialize Level0Discovery class";
    if (!context->level0.Initialize(buffer.data(), buffer.size())) {
        QVK_LOG_ERROR << "Failed to initialize Level0Discovery class";
        return false;
    }
    // From here on, GetMaxComPacketSize gives the default 2048 instead of 65536.
    context->properties.SetDefaults();
    // GetSecurityState looks this set up under MethodsType_TCG.
    AddMethods(std::make_unique<Methods_TCG>(interface.get(), context));
    for (const int32_t type : context->level0.GetMethodTypes()) {
        const auto known = std::find_if(std::begin(SubsystemClasses), std::end(SubsystemClasses),
                                        [type](const SubsystemClass& entry) { return entry.type == type; });
        if (known == std::end(SubsystemClasses)) {
            continue;
        }
        QVK_LOG_INFO << known->message;
        AddMethods(known->make(interface.get(), context));
        // The first recognised type, in GetMethodTypes order, becomes primary; 0 means none yet.
        if (primaryType == 0) {
            primaryType = static_cast<uint32_t>(type);
        }
    }
    if (IsIEEE1667Supported()) {
        QVK_LOG_INFO << "Adding methods for IEEE1667";
        AddMethods(std::make_unique<Methods_IEEE1667>(interface.get(), context));
    }
    QVK_LOG_INFO << "Primary Methods Type: " << primaryType;
    return true;
}

bool TCGFeature::ReadProtocolList(std::array<uint8_t, 512>& list)
{
    list.fill(0);
    return interface->IfRecv(list.data(), static_cast<uint32_t>(list.size()), ProtocolListProtocol, ProtocolListComId,
                             1) == 0;
}

bool TCGFeature::IsIEEE1667Supported()
{
    QVK_SCOPE_TRACE();
    std::array<uint8_t, 512> list{};
    return ReadProtocolList(list) && lists(list, IEEE1667Protocol);
}

std::string TCGFeature::GetSecurityState()
{
    QVK_SCOPE_TRACE();
    std::array<uint8_t, 512> list{};
    // Protocols 01h and 02h must both be listed.
    if (!ReadProtocolList(list) || !lists(list, 0x01) || !lists(list, 0x02)) {
        return "Unsupported";
    }
    const auto found = methodSets.find(MethodsType_TCG);
    // A set under that key that is not a Methods_TCG casts to null and reads as unsupported.
    auto* methods = found == methodSets.end() ? nullptr : dynamic_cast<Methods_TCG*>(found->second.get());
    if (methods == nullptr) {
        return "Unsupported";
    }
    // Both answers come from Level 0 descriptors without a session. Locking enabled takes
    // precedence, and a SID state of 0 or -1 falls through to the MSID test.
    if (methods->IsLockingSPActivated()) {
        return "Activated";
    }
    if (methods->GetSIDValueState() == 1) {
        return "Peripheral Has Owner";
    }
    // The guard is declared after the packet, so it is destroyed first and clears context.packet
    // before the packet goes.
    TCGPacket packet(context->properties.GetMaxComPacketSize());
    const PacketInUse inUse(*context, packet);

    TCGCredential credential;
    credential.value = 1;
    uint8_t code = 0;
    // ReadMSID runs its own session; when it fails, its last method status decides the state.
    if (methods->ReadMSID(credential) != 1) {
        code = context->lastMethodStatus;
    } else {
        TCGSession session{1, 0, context->packet};
        core::PropertyMap parameters;
        // This is a read-write Admin SP session with SID as signing authority and the MSID as
        // challenge, so it opens only when the TPer accepts the MSID for SID.
        parameters.setBool(core::properties::Write(), true);
        parameters.add(core::Property(core::properties::SecurityProvider(), uid::AdminSP.data(),
                                      static_cast<uint32_t>(uid::AdminSP.size())));
        // Exactly the bytes read: the TPer compares the PIN as a whole byte string.
        parameters.add(
            core::Property(core::properties::HostChallenge(), credential.credential, credential.credentialLength));
        parameters.add(core::Property(core::properties::HostSigningAuthority(), uid::SID.data(),
                                      static_cast<uint32_t>(uid::SID.size())));
        // Success gives "Supported" whatever EndSession returns.
        if (methods->StartSession(session, parameters)) {
            methods->EndSession(session);
            return stateFor(0);
        }
        // Example: a refusal with status 01h reads as "Not Authorized", and 12h as "Authority
        // Locked Out".
        code = context->lastMethodStatus;
    }
    // A step that failed without a failing method status (a response without the MSID,
    // a session that would not close) proves nothing about the SID credential.
    return stateFor(code == 0 ? NoMethodStatus : code);
}

} // namespace qvk::security
