// The simulated SAS drive's answers as its face gives them: identification pages,
// capacity, sense in either format, and security protocols to an attached subsystem.
#include "platform/sim/devices/ScsiTarget.h"

#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

// Sends one CDB and returns the target's result. `in` is the room given for returned data and
// `out` the bytes sent. The device effects the command reports are dropped.
ScsiResult send(ScsiTarget& target, Bytes cdb, DataDirection direction = DataDirection::In, std::size_t in = 4096,
                const Bytes& out = {})
{
    DeviceEffects effects;
    return target.execute(ScsiCommand{cdb, direction, out, in}, effects);
}

// The media has 1000 blocks of 4096 bytes, so READ CAPACITY reports last LBA 999 (3E7h) and block
// length 1000h.
std::shared_ptr<ScsiTarget> newTarget()
{
    auto target = std::make_shared<ScsiTarget>("t");
    target->vendor = "VENDOR";
    target->product = "PRODUCT";
    target->revision = "R100";
    target->serial = "SER1";
    target->worldWideName = 0x5000C50012345678;
    target->setMedia(Media{4096, 1000, {}});
    return target;
}

// Accepts every SECURITY PROTOCOL OUT. It answers IN with the single byte of the protocol number,
// and returns Ok only for protocol 0.
class Echo : public SecurityProtocolDevice {
public:
    SecurityResult securityProtocolOut(BYTE, WORD, const std::vector<BYTE>&) override { return SecurityResult::Ok; }
    SecurityResult securityProtocolIn(BYTE protocol, WORD, DWORD, std::vector<BYTE>& data) override
    {
        data = {protocol};
        return protocol == 0 ? SecurityResult::Ok : SecurityResult::ProtocolNotSupported;
    }
};

TEST(ScsiTarget, ItIdentifiesItselfAndItsCapacity)
{
    const auto target = newTarget();
    // Standard INQUIRY pads the vendor to 8 bytes, the product to 16 and the revision to 4, which
    // fills bytes 8 through 35.
    const Bytes standard = send(*target, {0x12, 0, 0, 0, 36, 0}).data;
    EXPECT_EQ(std::string(standard.begin() + 8, standard.begin() + 36), "VENDOR  PRODUCT         R100");
    EXPECT_EQ(send(*target, {0x12, 1, 0x00, 0, 255, 0}).data, (Bytes{0, 0, 0, 3, 0x00, 0x80, 0x83}));
    EXPECT_EQ(send(*target, {0x12, 1, 0x80, 0, 255, 0}).data, (Bytes{0, 0x80, 0, 4, 'S', 'E', 'R', '1'}));
    const Bytes identification = send(*target, {0x12, 1, 0x83, 0, 255, 0}).data;
    ASSERT_GE(identification.size(), 16u);
    // The first designator of page 83h is code set 1, type 3 and length 8, followed by the world
    // wide name in big-endian order.
    EXPECT_EQ(Bytes(identification.begin() + 4, identification.begin() + 16),
              (Bytes{0x01, 0x03, 0x00, 0x08, 0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(send(*target, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data, (Bytes{0, 0, 0x03, 0xE7, 0, 0, 0x10, 0}));
    // ATA PASS-THROUGH(16) carrying command ECh is refused with ASC 20h, which sits in byte 12 of
    // fixed-format sense.
    EXPECT_EQ(send(*target, {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0}).sense[12], 0x20);
}

TEST(ScsiTarget, SenseComesInTheFormatItIsSetTo)
{
    const auto target = newTarget();
    EXPECT_EQ(send(*target, {0x03, 0, 0, 0, 252, 0}).data.size(), 18u); // fixed, NO SENSE
    EXPECT_EQ(send(*target, {0x03, 1, 0, 0, 252, 0}).data, (Bytes{0x72, 0, 0, 0, 0, 0, 0, 0}));
    // READ(10) of one block is refused by this target, so it serves only to draw sense; fixed
    // format starts with 70h.
    EXPECT_EQ(send(*target, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).sense[0], 0x70);
    target->descriptorSense = true;
    // With descriptor sense set, the same refusal comes back as 72h, sense key 05h and ASC 20h in
    // eight bytes.
    EXPECT_EQ(send(*target, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).sense, (Bytes{0x72, 0x05, 0x20, 0, 0, 0, 0, 0}));
}

TEST(ScsiTarget, SecurityProtocolsNeedAnAttachedSubsystem)
{
    const auto target = newTarget();
    // SECURITY PROTOCOL IN for protocol 0 with an allocation length of 200h, which is 512 bytes.
    const Bytes protocolIn{0xA2, 0x00, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(send(*target, protocolIn).sense[12], 0x20); // not a command it has
    target->attachSecurity(std::make_shared<Echo>());
    // Echo returns a single byte, and the target pads it with zeros to the 512-byte allocation.
    EXPECT_EQ(send(*target, protocolIn).data, Bytes(512, 0));
    // Echo's ProtocolNotSupported for protocol 1 becomes ASC 24h.
    EXPECT_EQ(send(*target, {0xA2, 0x01, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}).sense[12], 0x24);
    // With INC_512 set, the allocation length counts 512-byte blocks, so the 1 here asks for 512
    // bytes.
    const ScsiResult block = send(*target, {0xA2, 0x00, 0, 0, 0x80, 0, 0, 0, 0, 1, 0, 0}, DataDirection::In, 512);
    EXPECT_EQ(block.status, 0x00); // INC_512: one block of 512 bytes
    EXPECT_EQ(block.data.size(), 512u);
    // The CDB allocates 512 bytes, but the buffer holds only 100.
    EXPECT_EQ(send(*target, protocolIn, DataDirection::In, 100).sense[12], 0x24); // no room for it
}

// A whole image in one WRITE BUFFER (mode 07h) that the target refuses: CHECK CONDITION,
// or GOOD from a target that judges it after the command; either keeps its revision.
TEST(ScsiTarget, ARefusedImageEndsInCheckConditionUnlessTheTargetRefusesQuietly)
{
    FirmwareImageTarget wrong;
    wrong.protocol = FirmwareProtocol::Scsi;
    wrong.family = "ANOTHER";
    wrong.newRevision = "R200";
    const Bytes image = buildFirmwareImage(wrong, Bytes(1'000, 0x5A));
    // The parameter list length sits in CDB bytes 6 to 8. Byte 6 stays 0 and this value is the
    // high byte of the image size, which is enough while the image is under 64 KiB.
    const auto length = static_cast<BYTE>(image.size() >> 8);
    for (const bool quietly : {false, true}) {
        const auto target = newTarget();
        target->family = "PRODUCT";
        target->refusesQuietly = quietly;
        const ScsiResult result = send(*target, {0x3B, 0x07, 0, 0, 0, 0, 0, length, static_cast<BYTE>(image.size()), 0},
                                       DataDirection::Out, 0, image);
        // 02h is CHECK CONDITION and 00h is GOOD.
        EXPECT_EQ(result.status, quietly ? 0x00 : 0x02) << quietly;
        EXPECT_EQ(target->revision, "R100") << quietly;
    }
}

} // namespace
