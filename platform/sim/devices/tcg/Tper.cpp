/*
 * Simulates a TCG TPer behind the security protocol commands. IF-RECV answers protocol 00h with
 * the supported protocol list and protocol 01h on ComID 0001h with Level 0 Discovery. On a session
 * ComID it returns the response the last ComPacket left pending, optionally after empty polls or
 * split over several receives. IF-SEND hands a ComPacket to receivePacket, which checks the
 * headers, parses one method call, routes it to the session manager or the open session, records
 * it, and has respond build the reply the next IF-RECV collects. The profile comes from JSON
 * through load and goes back out through save.
 */
#include "platform/sim/devices/tcg/Tper.h"
#include "wire/Endian.h"

#include <algorithm>

namespace platform::sim {

namespace {

constexpr BYTE sessionProtocol = 0x01;
constexpr WORD level0ComId = 0x0001;
constexpr std::size_t comPacketHeader = 20;
constexpr std::size_t packetHeader = 24;
constexpr std::size_t subPacketHeader = 12;
// 56 bytes in all: the ComPacket header, the Packet header at offset 20 and the SubPacket header
// at 44, so a payload starts at byte 56.
constexpr std::size_t wireHeaders = comPacketHeader + packetHeader + subPacketHeader;
constexpr std::size_t maxLevel0Features = 64;
constexpr std::size_t maxCredential = 1024;
// The upper bound for the Empty tokens that respond puts before each reply.
constexpr std::uint64_t maxEmptyTokens = 65536;

constexpr tcg::Uid sessionManagerUid{0, 0, 0, 0, 0, 0, 0, 0xFF};
constexpr tcg::Uid propertiesUid{0, 0, 0, 0, 0, 0, 0xFF, 0x01};
constexpr tcg::Uid startSessionUid{0, 0, 0, 0, 0, 0, 0xFF, 0x02};
constexpr tcg::Uid syncSessionUid{0, 0, 0, 0, 0, 0, 0xFF, 0x03};
constexpr tcg::Uid getUid{0, 0, 0, 0x06, 0, 0, 0, 0x16};
constexpr tcg::Uid adminSpUid{0, 0, 0x02, 0x05, 0, 0, 0, 0x01};
constexpr tcg::Uid sidAuthorityUid{0, 0, 0, 0x09, 0, 0, 0, 0x06};
constexpr tcg::Uid cPinMsidUid{0, 0, 0, 0x0B, 0, 0, 0x84, 0x02};
constexpr tcg::Uid cPinSidUid{0, 0, 0, 0x0B, 0, 0, 0, 0x01};

// StartSession's optional parameters that this TPer reads.
constexpr std::uint64_t hostChallengeName = 0;
constexpr std::uint64_t hostSigningAuthorityName = 3;
constexpr std::uint64_t lastStartSessionName = 8;
// Cellblock names and C_PIN columns.
constexpr std::uint64_t startColumnName = 3;
constexpr std::uint64_t endColumnName = 4;
constexpr std::uint64_t uidColumn = 0;
constexpr std::uint64_t pinColumn = 3;
constexpr std::uint64_t lastPinColumn = 7;

// The TPer's communication properties, answered by the Properties method.
constexpr std::pair<const char*, std::uint64_t> tperProperties[] = {
    {"MaxComPacketSize", 2048}, {"MaxResponseComPacketSize", 2048},
    {"MaxPacketSize", 2028},    {"MaxIndTokenSize", 1992},
    {"MaxPackets", 1},          {"MaxSubpackets", 1},
    {"MaxMethods", 1},          {"MaxSessions", 1},
    {"MaxAuthentications", 2},
};

// Closes a response's result list and ends it with its status.
std::vector<BYTE> finishResponse(tcg::TokenWriter& out, BYTE status, Tper::CallRecord& record)
{
    // The caller opened the result list with StartList; this closes it before End of Data and the
    // status list, and keeps the status in the call record.
    out.control(tcg::control::EndList);
    out.status(status);
    record.status = status;
    return out.bytes();
}

void truncateTo(std::vector<BYTE>& data, DWORD allocationLength)
{
    if (data.size() > allocationLength) {
        data.resize(allocationLength);
    }
}

// Raw, and any value not listed, maps to raw. load matches profile names against these same
// strings, so the names save writes are the ones load accepts.
const char* featureName(Tper::Level0Feature::Kind kind)
{
    switch (kind) {
    case Tper::Level0Feature::Kind::Tper:
        return "tper";
    case Tper::Level0Feature::Kind::Locking:
        return "locking";
    case Tper::Level0Feature::Kind::Opal1:
        return "opal1";
    case Tper::Level0Feature::Kind::Opal2:
        return "opal2";
    case Tper::Level0Feature::Kind::Enterprise:
        return "enterprise";
    case Tper::Level0Feature::Kind::BlockSid:
        return "blockSid";
    case Tper::Level0Feature::Kind::Raw:
        break;
    }
    return "raw";
}

bool isSsc(Tper::Level0Feature::Kind kind)
{
    return kind == Tper::Level0Feature::Kind::Opal1 || kind == Tper::Level0Feature::Kind::Opal2 ||
           kind == Tper::Level0Feature::Kind::Enterprise;
}

const char* spStateName(Tper::SpState state)
{
    switch (state) {
    case Tper::SpState::Failed:
        return "failed";
    case Tper::SpState::Frozen:
        return "frozen";
    case Tper::SpState::Disabled:
        return "disabled";
    case Tper::SpState::Ok:
        break;
    }
    return "ok";
}

Tper::Level0Feature loadFeature(const JsonReader& description)
{
    Tper::Level0Feature feature;
    const std::string name = description.text("feature");
    using Kind = Tper::Level0Feature::Kind;
    const Kind kinds[] = {Kind::Tper,       Kind::Locking,  Kind::Opal1, Kind::Opal2,
                          Kind::Enterprise, Kind::BlockSid, Kind::Raw};
    const auto known =
        std::find_if(std::begin(kinds), std::end(kinds), [&name](Kind kind) { return name == featureName(kind); });
    if (known == std::end(kinds)) {
        description.fail("feature", "expected tper, locking, opal1, opal2, enterprise, blockSid or raw");
    }
    feature.kind = *known;
    if (feature.kind == Kind::Locking) {
        feature.lockingEnabled = description.boolean("lockingEnabled", false);
        feature.locked = description.boolean("locked", false);
    } else if (isSsc(feature.kind)) {
        feature.baseComId = static_cast<WORD>(description.number("baseComId", 0xFFFF, 0x1000));
        feature.comIds = static_cast<WORD>(description.number("comIds", 0xFFFF, 1));
        // A static ComID range must start at 1000h, hold at least one ComID and end within 16
        // bits. Base FFFFh with one ComID reaches 10000h and is accepted; with two ComIDs it is
        // refused.
        if (feature.baseComId < 0x1000 || feature.comIds == 0 ||
            std::uint32_t{feature.baseComId} + feature.comIds > 0x10000) {
            description.fail("baseComId", "static ComIDs from 1000h, at least one, within 16 bits");
        }
    } else if (feature.kind == Kind::BlockSid) {
        feature.sidBlocked = description.boolean("sidBlocked", false);
    } else if (feature.kind == Kind::Raw) {
        feature.code = static_cast<WORD>(description.number("code", 0xFFFF));
        feature.data = description.hex("data");
        // The data must fit the one-byte length that level0Discovery writes for each descriptor,
        // and code 0 is refused.
        if (feature.code == 0 || feature.data.size() > 255) {
            description.fail("data", "a feature code other than 0 and at most 255 bytes of data");
        }
    }
    description.finish();
    return feature;
}

} // namespace

std::unique_ptr<Tper> Tper::load(const JsonReader& profile)
{
    auto tper = std::make_unique<Tper>();
    // Without a protocols entry, the TPer lists 00h, 01h and 02h.
    tper->protocols_ = profile.has("protocols") ? profile.hex("protocols") : std::vector<BYTE>{0x00, 0x01, 0x02};
    if (tper->protocols_.size() > 255) {
        profile.fail("protocols", "at most 255 protocols");
    }
    const auto features = profile.objects("level0");
    if (features.size() > maxLevel0Features) {
        profile.fail("level0", "at most 64 features");
    }
    for (const JsonReader& feature : features) {
        tper->level0_.push_back(loadFeature(feature));
    }
    tper->msid_ = profile.hex("msid");
    if (tper->msid_.size() > maxCredential) {
        profile.fail("msid", "at most 1024 bytes");
    }
    // The SID PIN equals the MSID unless the profile gives one. The Block SID descriptor in
    // level0Discovery compares the two.
    tper->sidPin_ = tper->msid_;
    if (profile.has("sid")) {
        const JsonReader sid = profile.object("sid");
        if (sid.has("pin")) {
            tper->sidPin_ = sid.hex("pin");
            if (tper->sidPin_.size() > maxCredential) {
                sid.fail("pin", "at most 1024 bytes");
            }
        }
        tper->sidTryLimit_ = sid.number("tryLimit", UINT32_MAX, 0);
        tper->sidTries_ = sid.number("tries", UINT32_MAX, 0);
        sid.finish();
    }
    const std::string adminSp = profile.text("adminSp", "ok");
    const SpState states[] = {SpState::Ok, SpState::Failed, SpState::Frozen, SpState::Disabled};
    const auto state = std::find_if(std::begin(states), std::end(states),
                                    [&adminSp](SpState candidate) { return adminSp == spStateName(candidate); });
    if (state == std::end(states)) {
        profile.fail("adminSp", "expected ok, failed, frozen or disabled");
    }
    tper->adminSp_ = *state;
    tper->foreignSession_ = profile.boolean("foreignSession", false);
    tper->pendingPolls_ = profile.number("pendingPolls", UINT32_MAX, 0);
    tper->splitResponses_ = profile.boolean("splitResponses", false);
    tper->emptyTokens_ = profile.number("emptyTokens", maxEmptyTokens, 0);
    profile.finish();
    return tper;
}

std::unique_ptr<Tper> Tper::fromJson(const std::string& text, const std::string& where)
{
    const JsonDocument document = JsonDocument::parse(text, where);
    return load(document.root());
}

void Tper::save(JsonWriter& out) const
{
    // Writes every field load reads, including the sid object even when it holds the defaults, so
    // the output is a profile that load accepts with the same settings.
    out.set("protocols", toHex(protocols_.data(), protocols_.size()));
    JsonWriter& features = out.array("level0");
    for (const Level0Feature& feature : level0_) {
        JsonWriter& entry = features.addObject();
        entry.set("feature", featureName(feature.kind));
        if (feature.kind == Level0Feature::Kind::Locking) {
            entry.set("lockingEnabled", feature.lockingEnabled);
            entry.set("locked", feature.locked);
        } else if (isSsc(feature.kind)) {
            entry.set("baseComId", feature.baseComId);
            entry.set("comIds", feature.comIds);
        } else if (feature.kind == Level0Feature::Kind::BlockSid) {
            entry.set("sidBlocked", feature.sidBlocked);
        } else if (feature.kind == Level0Feature::Kind::Raw) {
            entry.set("code", feature.code);
            entry.set("data", toHex(feature.data.data(), feature.data.size()));
        }
    }
    out.set("msid", toHex(msid_.data(), msid_.size()));
    JsonWriter& sid = out.object("sid");
    sid.set("pin", toHex(sidPin_.data(), sidPin_.size()));
    sid.set("tryLimit", sidTryLimit_);
    sid.set("tries", sidTries_);
    out.set("adminSp", spStateName(adminSp_));
    out.set("foreignSession", foreignSession_);
    out.set("pendingPolls", pendingPolls_);
    out.set("splitResponses", splitResponses_);
    out.set("emptyTokens", emptyTokens_);
}

std::vector<BYTE> Tper::level0Discovery() const
{
    // A 48-byte header whose first four bytes hold the length of everything after them; that
    // length is filled in at the end.
    std::vector<BYTE> bytes(48, 0);
    bytes[7] = 0x01; // data structure revision 0.1
    // Each descriptor is the big-endian feature code, the version in the upper nibble of the third
    // byte, a one-byte body length, and then the body.
    const auto append = [&bytes](WORD code, BYTE version, std::vector<BYTE> body) {
        bytes.push_back(static_cast<BYTE>(code >> 8));
        bytes.push_back(static_cast<BYTE>(code));
        bytes.push_back(static_cast<BYTE>(version << 4));
        bytes.push_back(static_cast<BYTE>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
    };
    // SSC descriptors begin with the base ComID and the ComID count, and the rest of the body is
    // zero.
    const auto ssc = [](const Level0Feature& feature, std::size_t size) {
        std::vector<BYTE> body(size, 0);
        wire::storeBe16(body.data(), feature.baseComId);
        wire::storeBe16(body.data() + 2, feature.comIds);
        return body;
    };
    for (const Level0Feature& feature : level0_) {
        switch (feature.kind) {
        case Level0Feature::Kind::Tper: {
            std::vector<BYTE> body(12, 0);
            body[0] = 0x11; // synchronous protocol, streaming
            append(0x0001, 1, body);
            break;
        }
        case Level0Feature::Kind::Locking: {
            std::vector<BYTE> body(12, 0);
            // Locking supported, media encryption, and the two states.
            body[0] = static_cast<BYTE>(0x09 | (feature.lockingEnabled ? 0x02 : 0) | (feature.locked ? 0x04 : 0));
            append(0x0002, 1, body);
            break;
        }
        case Level0Feature::Kind::Opal1:
            append(0x0200, 1, ssc(feature, 12));
            break;
        case Level0Feature::Kind::Opal2: {
            std::vector<BYTE> body = ssc(feature, 16);
            wire::storeBe16(body.data() + 5, 4); // locking SP admin authorities
            wire::storeBe16(body.data() + 7, 8); // locking SP user authorities
            append(0x0203, 2, body);
            break;
        }
        case Level0Feature::Kind::Enterprise:
            append(0x0100, 1, ssc(feature, 28));
            break;
        case Level0Feature::Kind::BlockSid: {
            std::vector<BYTE> body(12, 0);
            // Bit 0 is set once the SID PIN differs from the MSID; bit 1 reports the profile's
            // blocked state.
            body[0] = static_cast<BYTE>((sidPin_ != msid_ ? 0x01 : 0) | (feature.sidBlocked ? 0x02 : 0));
            append(0x0402, 1, body);
            break;
        }
        case Level0Feature::Kind::Raw:
            append(feature.code, 1, feature.data);
            break;
        }
    }
    // For example, a single Tper feature makes 48 + 4 + 12 = 64 bytes, so the length field holds
    // 60.
    wire::storeBe32(bytes.data(), static_cast<DWORD>(bytes.size() - 4));
    return bytes;
}

// Collects each SSC feature's ComIDs in profile order; base 1000h with two ComIDs adds 1000h and
// 1001h. Only these ComIDs carry ComPackets.
std::vector<WORD> Tper::sessionComIds() const
{
    std::vector<WORD> comIds;
    for (const Level0Feature& feature : level0_) {
        if (isSsc(feature.kind)) {
            for (std::uint32_t i = 0; i < feature.comIds; ++i) {
                comIds.push_back(static_cast<WORD>(feature.baseComId + i));
            }
        }
    }
    return comIds;
}

// The next count StartSession or Properties calls to the session manager, and the next count
// session calls, answer with status instead of their own outcome. A count of 0 turns this off.
void Tper::injectStatus(BYTE status, unsigned count)
{
    injectedStatus_ = status;
    injectedCount_ = count;
}

SecurityResult Tper::securityProtocolIn(BYTE protocol, WORD spSpecific, DWORD allocationLength, std::vector<BYTE>& data)
{
    // Cleared first, so the flag describes only this call.
    durableChanged_ = false;
    data.clear();
    if (std::find(protocols_.begin(), protocols_.end(), protocol) == protocols_.end()) {
        return SecurityResult::ProtocolNotSupported;
    }
    // Protocol 00h returns an 8-byte header with the protocol count in bytes 6–7, then one byte
    // per protocol; its ComID must be 0.
    if (protocol == 0x00) {
        if (spSpecific != 0x0000) {
            return SecurityResult::InvalidParameter;
        }
        data.assign(8, 0);
        wire::storeBe16(data.data() + 6, static_cast<WORD>(protocols_.size()));
        data.insert(data.end(), protocols_.begin(), protocols_.end());
        truncateTo(data, allocationLength);
        return SecurityResult::Ok;
    }
    // A listed protocol other than 00h and 01h passes the check above but has no behavior here, so
    // it is refused as a parameter.
    if (protocol != sessionProtocol) {
        return SecurityResult::InvalidParameter;
    }
    // ComID 0001h returns Level 0 Discovery; securityProtocolOut never accepts it.
    if (spSpecific == level0ComId) {
        data = level0Discovery();
        truncateTo(data, allocationLength);
        return SecurityResult::Ok;
    }
    const std::vector<WORD> comIds = sessionComIds();
    if (std::find(comIds.begin(), comIds.end(), spSpecific) == comIds.end()) {
        return SecurityResult::InvalidParameter;
    }
    // A zero-length receive returns nothing and leaves the pending response and the poll count
    // untouched.
    if (allocationLength == 0) {
        return SecurityResult::Ok;
    }
    // With nothing pending for this ComID, the answer is a bare header with nothing outstanding.
    if (!response_ || responseComId_ != spSpecific) {
        data = comPacketHeaderOnly(spSpecific, 0, 0);
    } else if (pollsLeft_ > 0) {
        --pollsLeft_;
        data = comPacketHeaderOnly(spSpecific, 1, 0);
    } else if (responseSent_ > 0) {
        // The rest of a split response, as raw bytes.
        const std::size_t count = std::min<std::size_t>(allocationLength, response_->size() - responseSent_);
        data.assign(response_->begin() + static_cast<std::ptrdiff_t>(responseSent_),
                    response_->begin() + static_cast<std::ptrdiff_t>(responseSent_ + count));
        // Once the last byte has gone out, the response is dropped. A 3000-byte response split at
        // 2048 leaves 952 bytes for this next receive.
        responseSent_ += count;
        if (responseSent_ == response_->size()) {
            response_.reset();
        }
    } else if (response_->size() <= allocationLength) {
        data = std::move(*response_);
        response_.reset();
    } else if (splitResponses_) {
        // The first part of a split is the first allocationLength bytes, with Outstanding Data
        // rewritten to the remainder: 3000 − 2048 = 952.
        data.assign(response_->begin(), response_->begin() + allocationLength);
        wire::storeBe32(data.data() + 8, static_cast<DWORD>(response_->size() - allocationLength));
        responseSent_ = allocationLength;
    } else {
        // TCG Core: the header alone, telling how much room the response needs.
        const DWORD needed = static_cast<DWORD>(response_->size());
        data = comPacketHeaderOnly(spSpecific, needed, needed);
    }
    // Keeps every answer within the host's buffer, the 20-byte header-only answers included.
    truncateTo(data, allocationLength);
    return SecurityResult::Ok;
}

std::vector<BYTE> Tper::comPacketHeaderOnly(WORD comId, DWORD outstanding, DWORD minTransfer) const
{
    std::vector<BYTE> header(comPacketHeader, 0);
    wire::storeBe16(header.data() + 4, comId);
    wire::storeBe32(header.data() + 8, outstanding);
    wire::storeBe32(header.data() + 12, minTransfer);
    return header;
}

SecurityResult Tper::securityProtocolOut(BYTE protocol, WORD spSpecific, const std::vector<BYTE>& data)
{
    // Sends are accepted only on protocol 01h and a session ComID. A malformed ComPacket still
    // returns Ok here: receivePacket discards it and leaves no response.
    durableChanged_ = false;
    if (std::find(protocols_.begin(), protocols_.end(), protocol) == protocols_.end()) {
        return SecurityResult::ProtocolNotSupported;
    }
    const std::vector<WORD> comIds = sessionComIds();
    if (protocol != sessionProtocol || std::find(comIds.begin(), comIds.end(), spSpecific) == comIds.end()) {
        return SecurityResult::InvalidParameter;
    }
    receivePacket(spSpecific, data);
    return SecurityResult::Ok;
}

void Tper::discard(const std::string& reason)
{
    // A discarded packet gets no response and no call record; the counter and the last reason are
    // the only trace of it.
    ++discarded_;
    lastDiscardReason_ = reason;
}

void Tper::receivePacket(WORD comId, const std::vector<BYTE>& data)
{
    // A new ComPacket replaces a response nobody collected.
    response_.reset();
    // Even a packet discarded below drops the pending response, so the next receive finds nothing
    // outstanding.
    responseSent_ = 0;
    const BYTE* bytes = data.data();
    if (data.size() < wireHeaders) {
        return discard("shorter than the ComPacket, Packet and SubPacket headers");
    }
    // The header's ComID must match the command's, and its extension must be 0.
    if (wire::loadBe16(bytes + 4) != comId || wire::loadBe16(bytes + 6) != 0) {
        return discard("ComID or ComID extension differs from the command's");
    }
    const DWORD length = wire::loadBe32(bytes + 16);
    // ComPacket Length counts the bytes after its 20-byte header and must cover the Packet and
    // SubPacket headers. A 56-byte transfer allows exactly 36.
    if (length > data.size() - comPacketHeader || length < packetHeader + subPacketHeader) {
        return discard("ComPacket Length does not fit the transfer");
    }
    const DWORD packetLength = wire::loadBe32(bytes + 40);
    // Packet Length counts the bytes after the Packet header within the ComPacket; a ComPacket
    // Length of 36 allows 12.
    if (packetLength > length - packetHeader || packetLength < subPacketHeader) {
        return discard("Packet Length does not fit the ComPacket");
    }
    const DWORD subPacketLength = wire::loadBe32(bytes + 52);
    // The SubPacket kind at offset 50 must be 0, meaning data. Its length excludes padding, so
    // only those bytes are parsed.
    if (wire::loadBe16(bytes + 50) != 0 || subPacketLength > packetLength - subPacketHeader) {
        return discard("not a data SubPacket within the Packet");
    }
    std::string problem;
    const std::optional<tcg::MethodCall> call = tcg::parseMethodCall(bytes + wireHeaders, subPacketLength, problem);
    if (!call) {
        return discard("tokens: " + problem);
    }
    const DWORD tperNumber = wire::loadBe32(bytes + 20);
    const DWORD hostNumber = wire::loadBe32(bytes + 24);
    CallRecord record;
    record.endOfSession = call->endOfSession;
    record.invokingUid = call->invokingUid;
    record.methodUid = call->methodUid;
    record.parameters = call->parameters;
    std::vector<BYTE> tokens;
    // Session numbers 0/0 address the session manager; any other pair must match the one open
    // session exactly.
    if (tperNumber == 0 && hostNumber == 0) {
        if (call->endOfSession) {
            return discard("End of Session outside a session");
        }
        tokens = sessionManagerCall(*call, record);
    } else if (session_ && session_->tperNumber == tperNumber && session_->hostNumber == hostNumber) {
        if (call->endOfSession) {
            // End of Session closes the session and is answered with the same lone token, without
            // a status list.
            session_.reset();
            tokens.push_back(tcg::control::EndOfSession);
        } else {
            tokens = sessionCall(*call, record);
        }
    } else {
        return discard("no open session with these session numbers");
    }
    // Only calls that reached the session manager or a session are recorded, in arrival order.
    calls_.push_back(std::move(record));
    respond(comId, tperNumber, hostNumber, tokens);
}

void Tper::respond(WORD comId, DWORD tperNumber, DWORD hostNumber, const std::vector<BYTE>& tokens)
{
    // The payload is emptyTokens_ Empty bytes followed by the tokens, padded with zeros to a
    // multiple of 4. With 10 token bytes and no Empty tokens, the payload pads to 12 and the
    // packet is 68 bytes: ComPacket Length 48, Packet Length 24, SubPacket Length 10.
    std::vector<BYTE> payload(static_cast<std::size_t>(emptyTokens_), tcg::control::Empty);
    payload.insert(payload.end(), tokens.begin(), tokens.end());
    const std::size_t padded = (payload.size() + 3) / 4 * 4;
    std::vector<BYTE> packet(wireHeaders + padded, 0);
    wire::storeBe16(packet.data() + 4, comId);
    wire::storeBe32(packet.data() + 16, static_cast<DWORD>(packet.size() - comPacketHeader));
    wire::storeBe32(packet.data() + 20, tperNumber);
    wire::storeBe32(packet.data() + 24, hostNumber);
    wire::storeBe32(packet.data() + 40, static_cast<DWORD>(subPacketHeader + padded));
    wire::storeBe32(packet.data() + 52, static_cast<DWORD>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + wireHeaders);
    response_ = std::move(packet);
    responseComId_ = comId;
    // Each new response restarts the poll count and forgets any earlier split.
    pollsLeft_ = pendingPolls_;
    responseSent_ = 0;
}

std::vector<BYTE> Tper::sessionManagerCall(const tcg::MethodCall& call, CallRecord& record)
{
    tcg::TokenWriter out;
    // Only StartSession and Properties on the session manager are known. Anything else gets
    // InvalidParameter and does not consume an injected status.
    const bool known =
        call.invokingUid == sessionManagerUid && (call.methodUid == startSessionUid || call.methodUid == propertiesUid);
    BYTE status = known ? Success : InvalidParameter;
    if (known && injectedCount_ > 0) {
        --injectedCount_;
        status = injectedStatus_;
    }
    // A successful StartSession builds its own reply. A failed one is answered here as
    // SyncSession, with an empty result and the failing status.
    if (status == Success && call.methodUid == startSessionUid) {
        return startSession(call, record);
    }
    out.control(tcg::control::Call);
    out.uid(sessionManagerUid);
    out.uid(call.methodUid == startSessionUid ? syncSessionUid : call.methodUid);
    out.control(tcg::control::StartList);
    if (status == Success) {
        // Properties: the TPer's properties, then the host's as the TPer accepts them.
        out.control(tcg::control::StartList);
        for (const auto& [name, value] : tperProperties) {
            out.control(tcg::control::StartName);
            // Property names go out as byte sequences of their characters, without a terminating
            // zero.
            out.byteSequence(reinterpret_cast<const BYTE*>(name), std::char_traits<char>::length(name));
            out.integer(value);
            out.control(tcg::control::EndName);
        }
        out.control(tcg::control::EndList);
    }
    return finishResponse(out, status, record);
}

std::vector<BYTE> Tper::startSession(const tcg::MethodCall& call, CallRecord& record)
{
    const std::vector<tcg::Value>& parameters = call.parameters;
    BYTE status = Success;
    std::uint64_t hostNumber = 0;
    // The positional parameters are the host session number, the SP UID and the Write flag.
    const bool positional = parameters.size() >= 3 && parameters[0].kind == tcg::Value::Kind::Integer &&
                            parameters[1].kind == tcg::Value::Kind::Bytes &&
                            parameters[2].kind == tcg::Value::Kind::Integer;
    // Named parameters follow in ascending order of their numbers.
    bool named = positional;
    std::uint64_t nextName = 0;
    // Names must ascend without repeats and be no higher than 8. Names 0 then 3 pass; 3 then 0, or
    // 3 then 3, do not, and neither does any non-name after the positional parameters.
    for (std::size_t i = 3; named && i < parameters.size(); ++i) {
        const tcg::Value& parameter = parameters[i];
        named = parameter.kind == tcg::Value::Kind::Name && parameter.items[0].kind == tcg::Value::Kind::Integer &&
                parameter.items[0].integer >= nextName && parameter.items[0].integer <= lastStartSessionName;
        nextName = named ? parameter.items[0].integer + 1 : nextName;
    }
    const tcg::Value* challenge = named ? tcg::namedValue(parameters, hostChallengeName) : nullptr;
    const tcg::Value* authority = named ? tcg::namedValue(parameters, hostSigningAuthorityName) : nullptr;
    // The call is refused unless all of these hold: the host session number fits 32 bits, the SP
    // is the Admin SP and Write is 1, any challenge is a byte sequence, any authority is SID's
    // UID, and a challenge comes with an authority.
    if (!named || parameters[0].integer > UINT32_MAX ||
        parameters[1].bytes != std::vector<BYTE>(adminSpUid.begin(), adminSpUid.end()) || parameters[2].integer != 1 ||
        (challenge && challenge->kind != tcg::Value::Kind::Bytes) ||
        (authority && (authority->kind != tcg::Value::Kind::Bytes ||
                       authority->bytes != std::vector<BYTE>(sidAuthorityUid.begin(), sidAuthorityUid.end()))) ||
        (challenge && !authority)) {
        // Only read-write sessions to the Admin SP, as Anybody or as SID, are served.
        status = InvalidParameter;
    } else if (adminSp_ == SpState::Failed) {
        // SP states are checked before the busy and authority checks, so a failed SP reports
        // SpFailed even while a session is open.
        status = SpFailed;
    } else if (adminSp_ == SpState::Disabled) {
        status = SpDisabled;
    } else if (adminSp_ == SpState::Frozen) {
        status = SpFrozen;
    } else if (foreignSession_ || session_) {
        status = SpBusy;
    } else if (authority) {
        // A try limit of 0 never locks out; otherwise, reaching the limit refuses even the right
        // PIN. Each wrong or missing challenge adds a try. A right one resets the count, which
        // counts as a durable change only if the count was nonzero.
        if (sidTryLimit_ != 0 && sidTries_ >= sidTryLimit_) {
            status = AuthorityLockedOut;
        } else if (!challenge || challenge->bytes != sidPin_) {
            ++sidTries_;
            durableChanged_ = true;
            status = NotAuthorized;
        } else {
            durableChanged_ = sidTries_ != 0;
            sidTries_ = 0;
        }
    }
    if (status == Success) {
        // TPer session numbers come from a counter that only increases; the host number was
        // already checked to fit 32 bits.
        hostNumber = parameters[0].integer;
        session_ = Session{nextTperNumber_++, static_cast<DWORD>(hostNumber)};
    }
    tcg::TokenWriter out;
    out.control(tcg::control::Call);
    out.uid(sessionManagerUid);
    out.uid(syncSessionUid);
    out.control(tcg::control::StartList);
    // The SyncSession result is the host session number, then the TPer session number.
    if (status == Success) {
        out.integer(hostNumber);
        out.integer(session_->tperNumber);
    }
    return finishResponse(out, status, record);
}

std::vector<BYTE> Tper::sessionCall(const tcg::MethodCall& call, CallRecord& record)
{
    tcg::TokenWriter out;
    BYTE status = InvalidParameter;
    // Without start or end column names, a Get reads columns 0 through 7.
    std::uint64_t first = uidColumn;
    std::uint64_t last = lastPinColumn;
    const bool isGet = call.methodUid == getUid;
    // Get [Cellblock]: a list of named values, of which the columns are read.
    bool cellBlock = isGet && call.parameters.size() == 1 && call.parameters[0].kind == tcg::Value::Kind::List;
    if (cellBlock) {
        for (const tcg::Value& cell : call.parameters[0].items) {
            // Each cell must be startColumn or endColumn with an integer value; any other cell
            // makes the call unrecognized. A later cell overwrites an earlier one.
            const bool column = cell.kind == tcg::Value::Kind::Name &&
                                cell.items[1].kind == tcg::Value::Kind::Integer &&
                                (cell.items[0].integer == startColumnName || cell.items[0].integer == endColumnName);
            if (!column) {
                cellBlock = false;
                break;
            }
            (cell.items[0].integer == startColumnName ? first : last) = cell.items[1].integer;
        }
        // A range whose start is after its end, such as start 4 and end 3, is refused.
        cellBlock = cellBlock && first <= last;
    }
    // An injected status wins over the real outcome and suppresses the result values.
    if (injectedCount_ > 0) {
        --injectedCount_;
        status = injectedStatus_;
        cellBlock = false;
    } else if (cellBlock && call.invokingUid == cPinSidUid) {
        status = NotAuthorized; // a SID PIN is never read back
        cellBlock = false;
    } else if (cellBlock && call.invokingUid == cPinMsidUid) {
        status = Success;
    } else {
        // Any other method or object, including a Get on C_PIN_SID without a valid cell block,
        // stays InvalidParameter with an empty result.
        cellBlock = false;
    }
    // The outer result list, closed by finishResponse.
    out.control(tcg::control::StartList);
    if (cellBlock) {
        out.control(tcg::control::StartList);
        // Only the UID and PIN columns are returned, each only if the range covers it; start 3 and
        // end 3 return just the PIN.
        if (first <= uidColumn && uidColumn <= last) {
            out.control(tcg::control::StartName);
            out.integer(uidColumn);
            out.uid(cPinMsidUid);
            out.control(tcg::control::EndName);
        }
        if (first <= pinColumn && pinColumn <= last) {
            out.control(tcg::control::StartName);
            out.integer(pinColumn);
            out.byteSequence(msid_);
            out.control(tcg::control::EndName);
        }
        out.control(tcg::control::EndList);
    }
    return finishResponse(out, status, record);
}

std::shared_ptr<Tper> loadSecurity(const JsonReader& description)
{
    // A drive description without a security object gets no subsystem.
    return description.has("security") ? std::shared_ptr<Tper>(Tper::load(description.object("security"))) : nullptr;
}

void saveSecurity(const SecurityProtocolDevice* security, JsonWriter& out)
{
    // Only a Tper subsystem is written. Null or any other kind writes nothing, so loadSecurity
    // finds nothing when the description is read back.
    if (const auto* tper = dynamic_cast<const Tper*>(security)) {
        tper->save(out.object("security"));
    }
}

} // namespace platform::sim
