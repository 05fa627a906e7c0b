// A TCG security subsystem (the TPer) of a simulated drive: security protocol list,
// Level 0 discovery, the session manager (Properties, StartSession), sessions to the
// Admin SP with the Get of the MSID credential, authentication as SID against its PIN
// with a try limit, and the ComPacket framing of TCG Core. It checks what it receives:
// a ComPacket whose framing or tokens are malformed is discarded, as TCG Core has a TPer
// do, and the next IF-RECV finds no response.
//
// Drive models embed a Tper and pass their security commands to its SecurityProtocolDevice
// face. The machine serialises calls; a Tper holds no lock.
//
// Its profile (the JSON object a machine file gives it) is described in platform/sim/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/TcgTokens.h"

namespace platform::sim {

class Tper : public SecurityProtocolDevice {
public:
    // Method status codes of TCG Core.
    enum MethodStatus : BYTE {
        Success = 0x00,
        NotAuthorized = 0x01,
        SpBusy = 0x03,
        SpFailed = 0x04,
        SpDisabled = 0x05,
        SpFrozen = 0x06,
        InvalidParameter = 0x0C,
        AuthorityLockedOut = 0x12,
    };

    struct Level0Feature {
        enum class Kind { Tper, Locking, Opal1, Opal2, Enterprise, BlockSid, Raw };
        Kind kind = Kind::Tper;
        bool lockingEnabled = false;
        bool locked = false;
        WORD baseComId = 0x1000;
        WORD comIds = 1;
        bool sidBlocked = false;
        WORD code = 0;          // Raw
        std::vector<BYTE> data; // Raw: the bytes after the 4-byte descriptor header
    };

    enum class SpState { Ok, Failed, Frozen, Disabled };

    // One method call the TPer decoded, with the status it answered.
    struct CallRecord {
        bool endOfSession = false;
        tcg::Uid invokingUid{};
        tcg::Uid methodUid{};
        std::vector<tcg::Value> parameters;
        BYTE status = Success;
    };

    static std::unique_ptr<Tper> load(const JsonReader& profile);
    // A profile file's text; where names it in errors (MachineError).
    static std::unique_ptr<Tper> fromJson(const std::string& text, const std::string& where);
    void save(JsonWriter& out) const;

    SecurityResult securityProtocolOut(BYTE protocol, WORD spSpecific, const std::vector<BYTE>& data) override;
    SecurityResult securityProtocolIn(BYTE protocol, WORD spSpecific, DWORD allocationLength,
                                      std::vector<BYTE>& data) override;
    // The SID try count is durable; sessions and a waiting response are not.
    bool lastCallChangedDurableState() const override { return durableChanged_; }

    // The next count method calls (not End of Session) are answered with status only.
    void injectStatus(BYTE status, unsigned count);
    void setPendingPolls(std::uint64_t polls) { pendingPolls_ = polls; }

    const std::vector<CallRecord>& calls() const { return calls_; }
    // ComPackets dropped for their framing, tokens or session numbers, and why the last was.
    std::size_t discardedPackets() const { return discarded_; }
    const std::string& lastDiscardReason() const { return lastDiscardReason_; }
    bool sessionOpen() const { return session_.has_value(); }
    std::uint64_t sidTries() const { return sidTries_; }
    std::vector<BYTE> level0Discovery() const;

private:
    struct Session {
        DWORD tperNumber = 0;
        DWORD hostNumber = 0;
    };

    std::vector<WORD> sessionComIds() const;
    void discard(const std::string& reason);
    void receivePacket(WORD comId, const std::vector<BYTE>& data);
    // The response ComPacket to a call, for the session numbers given.
    void respond(WORD comId, DWORD tperNumber, DWORD hostNumber, const std::vector<BYTE>& tokens);
    std::vector<BYTE> sessionManagerCall(const tcg::MethodCall& call, CallRecord& record);
    std::vector<BYTE> startSession(const tcg::MethodCall& call, CallRecord& record);
    std::vector<BYTE> sessionCall(const tcg::MethodCall& call, CallRecord& record);
    std::vector<BYTE> comPacketHeaderOnly(WORD comId, DWORD outstanding, DWORD minTransfer) const;

    std::vector<BYTE> protocols_;
    std::vector<Level0Feature> level0_;
    std::vector<BYTE> msid_;
    std::vector<BYTE> sidPin_;
    std::uint64_t sidTryLimit_ = 0;
    std::uint64_t sidTries_ = 0;
    bool durableChanged_ = false;
    SpState adminSp_ = SpState::Ok;
    bool foreignSession_ = false;
    std::uint64_t pendingPolls_ = 0;
    bool splitResponses_ = false;
    std::uint64_t emptyTokens_ = 0;

    std::optional<Session> session_;
    DWORD nextTperNumber_ = 0x1001;
    BYTE injectedStatus_ = Success;
    unsigned injectedCount_ = 0;
    // The response waiting for IF-RECV: its ComID, bytes, polls left before it is ready,
    // and how much of it went out already (split responses).
    WORD responseComId_ = 0;
    std::optional<std::vector<BYTE>> response_;
    std::uint64_t pollsLeft_ = 0;
    std::size_t responseSent_ = 0;

    std::vector<CallRecord> calls_;
    std::size_t discarded_ = 0;
    std::string lastDiscardReason_;
};

// The "security" key of a drive model's machine-file object: a TPer of that profile, or
// none when the key is absent.
std::shared_ptr<Tper> loadSecurity(const JsonReader& description);
// Writes the "security" key when the drive's security subsystem is a TPer.
void saveSecurity(const SecurityProtocolDevice* security, JsonWriter& out);

} // namespace platform::sim
