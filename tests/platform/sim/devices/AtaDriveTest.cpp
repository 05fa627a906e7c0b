// The simulated SATA drive's commands as its face receives them: the maximum-address
// family, SMART, logs, TRUSTED SEND/RECEIVE, DOWNLOAD MICROCODE's segment rules, reset and
// its machine-file form. The transports' tests drive it end to end.
#include "platform/sim/devices/AtaDrive.h"

#include "platform/sim/Machine.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;
using TaskFile = wire::ata::TaskFile;

// What one command returned, along with the effects the drive reported while running it.
struct Outcome {
    AtaResult result;
    DeviceEffects effects;
};

// Builds one command as a transport would pass it: previous holds the earlier register set of a
// 48-bit command, extended marks the 48-bit form, out is the data sent, and in is the room given
// for data received. In results, command holds the status (50h done, 51h error) and feature the
// error bits.
Outcome run(AtaDrive& drive, TaskFile registers, DataDirection direction = DataDirection::None, const Bytes& out = {},
            std::size_t in = 0, TaskFile previous = {}, bool extended = false)
{
    AtaCommand command;
    command.registers = registers;
    command.previous = previous;
    command.extended = extended;
    command.direction = direction;
    command.dataOut = out;
    command.dataInLength = in;
    Outcome outcome;
    outcome.result = drive.execute(command, outcome.effects);
    return outcome;
}

std::uint64_t address48(const AtaResult& result)
{
    // The low 24 bits come from the current LBA registers and the high 24 from the previous ones;
    // 999999 = 0F423Fh reads as low 3Fh, mid 42h, high 0Fh.
    return std::uint64_t{result.registers.lbaLow} | std::uint64_t{result.registers.lbaMid} << 8 |
           std::uint64_t{result.registers.lbaHigh} << 16 | std::uint64_t{result.previous.lbaLow} << 24 |
           std::uint64_t{result.previous.lbaMid} << 32 | std::uint64_t{result.previous.lbaHigh} << 40;
}

std::uint64_t identifiedSectors(AtaDrive& drive)
{
    const Bytes data = drive.identifyData();
    std::uint64_t sectors = 0;
    // IDENTIFY words 100 to 103 are little-endian with word 103 the most significant, so the loop
    // walks down from 103, shifting each word in; the unsigned index stops after word 100.
    for (std::size_t word = 103; word >= 100; --word) {
        sectors = sectors << 16 | (data[2 * word] | data[2 * word + 1] << 8);
    }
    return sectors;
}

std::shared_ptr<AtaDrive> newDrive(std::uint64_t sectors = 1000000)
{
    // A 512-byte-sector drive with a model and firmware that the download test's image must match.
    auto drive = std::make_shared<AtaDrive>("d");
    drive->setMedia(Media{512, sectors, {}});
    drive->identity.model = "MODEL";
    drive->identity.firmware = "FW01";
    return drive;
}

// A security subsystem that keeps what it was sent and answers protocol 1 only.
class Recorder : public SecurityProtocolDevice {
public:
    Bytes sent;
    SecurityResult securityProtocolOut(BYTE protocol, WORD, const std::vector<BYTE>& data) override
    {
        // Keeps the last payload so a test can compare it with what the drive was sent.
        sent = data;
        return protocol == 1 ? SecurityResult::Ok : SecurityResult::ProtocolNotSupported;
    }
    SecurityResult securityProtocolIn(BYTE protocol, WORD spSpecific, DWORD, std::vector<BYTE>& data) override
    {
        // Returns the protocol-specific word high byte first, so a test can see how the drive
        // built it from the registers.
        data = {static_cast<BYTE>(spSpecific >> 8), static_cast<BYTE>(spSpecific)};
        return protocol == 1 ? SecurityResult::Ok : SecurityResult::ProtocolNotSupported;
    }
};

TEST(AtaDrive, TheMaximumAddressCommandsFollowTheirRules)
{
    const auto drive = newDrive(1000000);
    // READ NATIVE MAX ADDRESS (F8h) in LBA mode.
    const TaskFile readNative{0, 0, 0, 0, 0, 0x40, 0xF8, 0};
    // SET MAX ADDRESS (F9h): bit 0 of the sector count keeps the maximum over resets, and address
    // bits 24 to 27 go into the low nibble of the device register.
    const auto setMax = [](std::uint32_t address, bool keep) {
        return TaskFile{0,
                        static_cast<BYTE>(keep ? 1 : 0),
                        static_cast<BYTE>(address),
                        static_cast<BYTE>(address >> 8),
                        static_cast<BYTE>(address >> 16),
                        static_cast<BYTE>(0x40 | (address >> 24)),
                        0xF9,
                        0};
    };
    // SET MAX ADDRESS right after the drive was made, before any READ NATIVE MAX, is aborted.
    EXPECT_EQ(run(*drive, setMax(5000, false)).result.registers.command, 0x51); // not after READ NATIVE MAX
    EXPECT_EQ(run(*drive, readNative).result.registers.lbaLow, 0x3F);           // 999999 = 0F423Fh
    const auto volatileMax = run(*drive, setMax(5000, false));
    EXPECT_EQ(volatileMax.result.registers.command, 0x50);
    EXPECT_FALSE(volatileMax.effects.stateChanged());
    // A maximum address of 5000 leaves 5001 sectors, and because it was not kept it reports no
    // state change.
    EXPECT_EQ(identifiedSectors(*drive), 5001u);
    DeviceEffects reset;
    drive->reset(reset);
    EXPECT_EQ(identifiedSectors(*drive), 1000000u); // a volatile maximum does not outlive a reset

    run(*drive, readNative);
    // 1000000 is past the native maximum of 999999, so the command fails with error 14h.
    const auto beyond = run(*drive, setMax(1000000, true));
    EXPECT_EQ(beyond.result.registers.feature, 0x14); // ABRT and IDNF

    // 48-bit: READ NATIVE MAX ADDRESS EXT, then SET MAX ADDRESS EXT, kept.
    const auto native = run(*drive, {0, 0, 0, 0, 0, 0x40, 0x27, 0}, DataDirection::None, {}, 0, {}, true);
    EXPECT_EQ(address48(native.result), 999999u);
    // 2710h = 10000 with the keep bit set is a change the machine must save.
    const auto kept = run(*drive, {0, 1, 0x10, 0x27, 0, 0x40, 0x37, 0}, DataDirection::None, {}, 0, {}, true);
    EXPECT_TRUE(kept.effects.stateChanged());
    EXPECT_EQ(drive->maxAddress, 10000u);
    EXPECT_EQ(identifiedSectors(*drive), 10001u);

    // The accessible-max-address feature: GET NATIVE MAX reads, SET ACCESSIBLE MAX sets.
    EXPECT_EQ(address48(run(*drive, {0x00, 0, 0, 0, 0, 0x40, 0x78, 0}, DataDirection::None, {}, 0, {}, true).result),
              999999u);
    // The same command 78h with feature 01h sets the accessible maximum to 0F423Fh = 999999.
    const auto accessible =
        run(*drive, {0x01, 0, 0x3F, 0x42, 0x0F, 0x40, 0x78, 0}, DataDirection::None, {}, 0, {}, true);
    EXPECT_TRUE(accessible.effects.stateChanged());
    EXPECT_EQ(drive->accessibleMaxAddress(), 999999u);
    EXPECT_EQ(run(*drive, {0x01, 0, 0x40, 0x42, 0x0F, 0x40, 0x78, 0}).result.registers.command, 0x51); // 28-bit form

    // With the host protected area feature turned off, READ NATIVE MAX is aborted; turning off the
    // accessible-max-address feature aborts 78h too.
    drive->hostProtectedArea = false;
    EXPECT_EQ(run(*drive, readNative).result.registers.command, 0x51);
    drive->accessibleMaxAddressFeature = false;
    EXPECT_EQ(
        run(*drive, {0, 0, 0, 0, 0, 0x40, 0x78, 0}, DataDirection::None, {}, 0, {}, true).result.registers.command,
        0x51);
}

TEST(AtaDrive, ReadDmaReadsTheAccessibleBlocksOnly)
{
    const auto drive = newDrive(1000);
    // READ DMA (C8h) of 2 blocks from 3E6h = 998: the first two bytes of each returned block read
    // as that block's address.
    const auto read = run(*drive, {0, 2, 0xE6, 0x03, 0, 0x40, 0xC8, 0}, DataDirection::In, {}, 1024); // 998, 999
    ASSERT_EQ(read.result.data.size(), 1024u);
    EXPECT_EQ(read.result.data[0] | read.result.data[1] << 8, 998);
    EXPECT_EQ(read.result.data[512] | read.result.data[513] << 8, 999);
    EXPECT_TRUE(read.result.registerFis); // a DMA command ends with a register FIS
    // From 999, two blocks run past the last block of a 1000-block drive, so the result carries
    // error 14h.
    EXPECT_EQ(run(*drive, {0, 2, 0xE7, 0x03, 0, 0x40, 0xC8, 0}, DataDirection::In, {}, 1024).result.registers.feature,
              0x14);
    // Two blocks need 1024 bytes and only 512 were given room.
    EXPECT_EQ(run(*drive, {0, 2, 0, 0, 0, 0x40, 0xC8, 0}, DataDirection::In, {}, 512).result.registers.command,
              0x51); // no room for the data phase
}

TEST(AtaDrive, SmartAnswersOnlyWithItsSignatureAndWhileEnabled)
{
    const auto drive = newDrive();
    // The second-to-last field is the raw value (1234 read back below) and the last the threshold;
    // 0033h marks attribute 5 pre-failure.
    drive->smartAttributes = {{5, 0x0033, 100, 100, 0, 10}, {9, 0x0032, 100, 100, 1234, 0}};
    // SMART (B0h) runs only with 4Fh and C2h in LBA Mid and High.
    const auto smart = [](BYTE feature, BYTE mid = 0x4F, BYTE high = 0xC2) {
        return TaskFile{feature, 1, 0, mid, high, 0x40, 0xB0, 0};
    };
    const auto data = run(*drive, smart(0xD0), DataDirection::In, {}, 512).result;
    ASSERT_EQ(data.data.size(), 512u);
    // A PIO data-in command ends without a register FIS, unlike the DMA read.
    EXPECT_FALSE(data.registerFis);
    unsigned sum = 0;
    for (const BYTE byte : data.data) {
        sum += byte;
    }
    // The checksum byte makes the whole 512-byte page sum to zero modulo 256.
    EXPECT_EQ(sum % 256, 0u);
    // Attribute entries start at byte 2 and take 12 bytes each, with the raw value at byte 5 of an
    // entry, so the second entry's raw value is at 19.
    EXPECT_EQ(data.data[2 + 12 + 5] | data.data[2 + 12 + 6] << 8, 1234);
    // SMART READ THRESHOLDS (D1h): the first entry's threshold sits at byte 3.
    EXPECT_EQ(run(*drive, smart(0xD1), DataDirection::In, {}, 512).result.data[3], 10); // threshold of attribute 5
    // READ DATA without the signature in LBA Mid and High is aborted.
    EXPECT_EQ(run(*drive, smart(0xD0, 0x00, 0x00), DataDirection::In, {}, 512).result.registers.command, 0x51);

    // RETURN STATUS (DAh) keeps 4Fh/C2h while no pre-failure attribute is at or below its
    // threshold.
    EXPECT_EQ(run(*drive, smart(0xDA)).result.registers.lbaMid, 0x4F);
    drive->smartAttributes[0].current = 9; // a pre-failure attribute at its threshold
    const auto exceeded = run(*drive, smart(0xDA)).result;
    // Attribute 5 at 9 is at or below its threshold of 10, so the signature turns to F4h/2Ch.
    EXPECT_EQ(exceeded.registers.lbaMid, 0xF4);
    EXPECT_EQ(exceeded.registers.lbaHigh, 0x2C);

    // SMART logs and the general-purpose logs share the host logs.
    const Bytes page(512, 0x77);
    // SMART WRITE LOG (D6h) to log 81h, then READ LOG EXT (2Fh) of the same log returns the page.
    EXPECT_EQ(
        run(*drive, {0xD6, 1, 0x81, 0x4F, 0xC2, 0x40, 0xB0, 0}, DataDirection::Out, page).result.registers.command,
        0x50);
    EXPECT_EQ(run(*drive, {0, 1, 0x81, 0, 0, 0x40, 0x2F, 0}, DataDirection::In, {}, 512, {}, true).result.data, page);
    const Bytes directory =
        run(*drive, {0xD5, 1, 0x00, 0x4F, 0xC2, 0x40, 0xB0, 0}, DataDirection::In, {}, 512).result.data;
    // The log directory (address 0) gives log 81h's page count in word 81h.
    EXPECT_EQ(directory[2 * 0x81], 16);
    EXPECT_EQ(
        run(*drive, {0, 1, 0x30, 0, 0, 0x40, 0x3F, 0}, DataDirection::Out, page, 0, {}, true).result.registers.command,
        0x51); // only the host logs are written

    // SMART DISABLE (D9h) is saved state; afterwards READ DATA is aborted until SMART ENABLE
    // (D8h).
    const auto disabled = run(*drive, smart(0xD9));
    EXPECT_TRUE(disabled.effects.stateChanged());
    EXPECT_EQ(run(*drive, smart(0xD0), DataDirection::In, {}, 512).result.registers.command, 0x51);
    EXPECT_EQ(run(*drive, smart(0xD8)).result.registers.command, 0x50);
}

TEST(AtaDrive, TrustedCommandsReachAnAttachedSecuritySubsystemOnly)
{
    const auto drive = newDrive();
    // TRUSTED RECEIVE (5Ch) with protocol 1 in the feature register and the protocol-specific
    // value in LBA Mid and High.
    const TaskFile receive{0x01, 1, 0, 0x01, 0x10, 0x40, 0x5C, 0};
    EXPECT_EQ(run(*drive, receive, DataDirection::In, {}, 512).result.registers.command, 0x51);
    // With no security subsystem attached, the command is aborted and bit 0 of IDENTIFY word 48 is
    // clear.
    EXPECT_EQ(drive->identifyData()[2 * 48] & 1, 0);

    const auto security = std::make_shared<Recorder>();
    drive->attachSecurity(security);
    EXPECT_EQ(drive->identifyData()[2 * 48] & 1, 1);
    const auto received = run(*drive, receive, DataDirection::In, {}, 512).result;
    ASSERT_EQ(received.data.size(), 512u);
    // The drive passed 1001h, built from LBA High 10h and Mid 01h; the reply is padded out to the
    // 512 bytes asked for.
    EXPECT_EQ(received.data[0], 0x10); // the protocol-specific value, LBA High then Mid
    EXPECT_EQ(received.data[1], 0x01);
    const Bytes payload(1024, 0x42);
    // TRUSTED SEND (5Eh) of two blocks hands the subsystem all 1024 bytes.
    EXPECT_EQ(run(*drive, {0x01, 2, 0, 0, 0, 0x40, 0x5E, 0}, DataDirection::Out, payload).result.registers.command,
              0x50);
    EXPECT_EQ(security->sent, payload);
    EXPECT_EQ(run(*drive, {0x02, 1, 0, 0, 0, 0x40, 0x5E, 0}, DataDirection::Out, payload).result.registers.command,
              0x51); // a protocol it does not take
}

TEST(AtaDrive, DownloadSegmentsMustFollowEachOtherWithinTheirSizes)
{
    const auto drive = newDrive();
    drive->identity.family = "MODEL";
    // An image for the drive's family, carrying revision FW02, padded out to four whole blocks.
    FirmwareImageTarget target{FirmwareProtocol::Ata, "MODEL", "", {}, "FW02"};
    Bytes image = buildFirmwareImage(target, Bytes(1500, 0x10));
    image.resize(4 * 512);
    // DOWNLOAD MICROCODE (92h): the block count goes in sector count and LBA Low, the block offset
    // in LBA Mid and High, and the subcommand in the feature register.
    const auto segment = [&image](std::uint16_t offset, std::uint16_t count, BYTE subcommand) {
        return std::make_pair(TaskFile{subcommand, static_cast<BYTE>(count), static_cast<BYTE>(count >> 8),
                                       static_cast<BYTE>(offset), static_cast<BYTE>(offset >> 8), 0x40, 0x92, 0},
                              Bytes(image.begin() + offset * 512, image.begin() + (offset + count) * 512));
    };
    const auto send = [&drive](const std::pair<TaskFile, Bytes>& s) {
        return run(*drive, s.first, DataDirection::Out, s.second).result;
    };
    EXPECT_EQ(send(segment(0, 0, 0x0E)).registers.command, 0x51); // no blocks
    // A sector count of 01h in the result asks for more segments.
    EXPECT_EQ(send(segment(0, 2, 0x0E)).registers.sectorCount, 0x01);
    // Offset 3 after blocks 0 and 1 skips block 2; the error also drops the download, so the next
    // segment is refused.
    EXPECT_EQ(send(segment(3, 1, 0x0E)).registers.command, 0x51); // a gap
    EXPECT_EQ(send(segment(2, 2, 0x0E)).registers.command, 0x51); // the download was dropped
    EXPECT_EQ(send(segment(0, 2, 0x0E)).registers.sectorCount, 0x01);
    // 02h: the image is complete and waits, so the revision is unchanged until reset.
    EXPECT_EQ(send(segment(2, 2, 0x0E)).registers.sectorCount, 0x02); // complete, waiting
    EXPECT_EQ(drive->identity.firmware, "FW01");
    DeviceEffects reset;
    drive->reset(reset); // a hardware reset runs a deferred download
    EXPECT_EQ(drive->identity.firmware, "FW02");
    EXPECT_TRUE(reset.stateChanged());
    // IDENTIFY (ECh) with no room for its data phase is aborted.
    EXPECT_EQ(run(*drive, {0, 0, 0, 0, 0, 0x40, 0xEC, 0}).result.registers.command, 0x51); // IDENTIFY needs room
}

TEST(AtaDrive, AMachineFileDescribesItAndKeepsWhatChanged)
{
    // A drive described entirely by its machine file, including a 512-byte log written as 1024 hex
    // digits.
    const auto machine = Machine::fromJson(R"({"devices": [
      {"id": "s", "type": "ataDrive", "model": "M", "serial": "S1", "firmware": "F1", "family": "FAM",
       "media": {"sectors": 2000}, "identifyChecksum": "unsigned", "hostProtectedArea": false,
       "maxAddress": 999, "smartEnabled": false,
       "smartAttributes": [{"id": 9, "raw": 7}], "logs": [{"address": 4, "data": ")" +
                                           std::string(1024, '1') + R"("}]}]})");
    const auto drive = std::dynamic_pointer_cast<AtaDrive>(machine->device("s"));
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->identity.family, "FAM");
    // With identifyChecksum set to unsigned, byte 510 of the IDENTIFY data is left zero.
    EXPECT_EQ(drive->identifyData()[510], 0);
    // A kept maximum of 999 gives 1000 sectors out of the 2000 on the media.
    EXPECT_EQ(identifiedSectors(*drive), 1000u);
    EXPECT_EQ(drive->logs.at(4).size(), 512u);
    // The revision must survive toJson and fromJson byte for byte even though it is not valid
    // UTF-8.
    drive->identity.firmware = std::string("\xFF\x01", 2); // a revision an image brought: not UTF-8
    const auto again = Machine::fromJson(machine->toJson());
    const auto reloaded = std::dynamic_pointer_cast<AtaDrive>(again->device("s"));
    EXPECT_EQ(reloaded->identifyData(), drive->identifyData());
    EXPECT_EQ(reloaded->identity.firmware, drive->identity.firmware);
    EXPECT_FALSE(reloaded->smartEnabled);

    // Refused: an unknown checksum mode, a 41-character model, log data that is not a whole page,
    // and an attribute with an unknown key.
    for (const char* bad : {R"({"id": "s", "type": "ataDrive", "identifyChecksum": "maybe"})",
                            R"({"id": "s", "type": "ataDrive", "model": ")"
                            "0123456789012345678901234567890123456789X"
                            R"("})",
                            R"({"id": "s", "type": "ataDrive", "logs": [{"address": 4, "data": "00"}]})",
                            R"({"id": "s", "type": "ataDrive", "smartAttributes": [{"id": 9, "colour": 1}]})"}) {
        EXPECT_THROW(Machine::fromJson(std::string(R"({"devices": [)") + bad + "]}"), MachineError) << bad;
    }
}

// SMART WRITE LOG of a key page to E0h, and SMART READ LOG of count pages from E1h.
Outcome keyPage(AtaDrive& drive, WORD action, WORD function, WORD code, WORD state = 0, BYTE options = 0)
{
    // A key page holds action, function, feature code and state as little-endian words, then an
    // options byte at 8.
    Bytes page(512, 0);
    const WORD words[] = {action, function, code, state};
    for (std::size_t i = 0; i < 4; ++i) {
        page[2 * i] = static_cast<BYTE>(words[i]);
        page[2 * i + 1] = static_cast<BYTE>(words[i] >> 8);
    }
    page[8] = options;
    return run(drive, {0xD6, 1, 0xE0, 0x4F, 0xC2, 0x40, 0xB0, 0}, DataDirection::Out, page);
}

AtaResult sctData(AtaDrive& drive, BYTE count)
{
    // SMART READ LOG from E1h with room for count pages.
    return run(drive, {0xD5, count, 0xE1, 0x4F, 0xC2, 0x40, 0xB0, 0}, DataDirection::In, {}, count * 512u).result;
}

WORD returnedState(const AtaResult& result)
{
    // A returned state comes back with its high byte in LBA Low and its low byte in sector count.
    return static_cast<WORD>(result.registers.lbaLow << 8 | result.registers.sectorCount);
}

TEST(AtaDrive, SctFeatureControlKeepsAStateOnlyWhenAskedTo)
{
    const auto machine = Machine::fromJson(R"({"devices": [{"id": "d", "type": "ataDrive"}]})");
    const auto drive = std::dynamic_pointer_cast<AtaDrive>(machine->device("d"));
    ASSERT_TRUE(drive);
    // The low byte of IDENTIFY word 206 is 31h, as the comment lists, even for a drive made from a
    // minimal machine file.
    EXPECT_EQ(drive->identifyData()[2 * 206], 0x31); // SCT, feature control, data tables
    const struct {
        WORD code;
        WORD state;
    } defaults[] = {{0xD001, 0}, {0xD003, 5500}, {0xD004, 3000}, {0xD804, 0}};
    for (const auto& feature : defaults) {
        const Outcome read = keyPage(*drive, 4, 2, feature.code);
        EXPECT_EQ(read.result.registers.command, 0x50) << feature.code;
        EXPECT_EQ(returnedState(read.result), feature.state) << feature.code;
    }

    // Kept across power cycles: durable, and what the machine file holds.
    const Outcome kept = keyPage(*drive, 4, 1, 0xD804, 1, 0x01);
    EXPECT_EQ(kept.result.registers.command, 0x50);
    EXPECT_TRUE(kept.effects.stateChanged());
    EXPECT_EQ(drive->sctFeatures.at(0xD804), 1);
    // For this power cycle only: the drive reads it back, the machine file keeps the old one.
    const Outcome once = keyPage(*drive, 4, 1, 0xD001, 2, 0x00);
    EXPECT_FALSE(once.effects.stateChanged());
    EXPECT_EQ(returnedState(keyPage(*drive, 4, 2, 0xD001).result), 2);
    // Function 3 reports the options of the current state: 00h for this power cycle only, 01h for
    // kept.
    EXPECT_EQ(keyPage(*drive, 4, 3, 0xD001).result.registers.sectorCount, 0x00);
    EXPECT_EQ(keyPage(*drive, 4, 3, 0xD804).result.registers.sectorCount, 0x01);
    const auto reloaded = std::dynamic_pointer_cast<AtaDrive>(Machine::fromJson(machine->toJson())->device("d"));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->sctFeatureState(0xD804), 1);
    // The reloaded drive sees only the kept state; D001h is back to its default.
    EXPECT_EQ(reloaded->sctFeatureState(0xD001), 0);

    const struct {
        const char* what;
        WORD action, function, code, state;
    } refusals[] = {
        {"an unknown feature code", 4, 2, 0xD002, 0},
        {"a read-only feature", 4, 1, 0xD003, 1},
        {"a state out of range", 4, 1, 0xD001, 3},
        {"an unknown function", 4, 9, 0xD001, 0},
        {"an unknown action", 7, 1, 0xD001, 0},
        {"an unknown table", 5, 1, 0xC007, 0},
        {"a table function other than read", 5, 2, 0xC005, 0},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(
            keyPage(*drive, refusal.action, refusal.function, refusal.code, refusal.state).result.registers.command,
            0x51)
            << refusal.what;
    }
    EXPECT_EQ(drive->sctFeatureState(0xD001), 2) << "refusals change nothing";
    // A key page is one page, written to log E0h at page 0.
    EXPECT_EQ(run(*drive, {0xD6, 2, 0xE0, 0x4F, 0xC2, 0x40, 0xB0, 0}, DataDirection::Out, Bytes(1024, 0))
                  .result.registers.command,
              0x51);
}

TEST(AtaDrive, SctDataTablesAreReadFromE1hInAnyChunksUntilTheyEnd)
{
    const auto drive = newDrive();
    // Nothing has been asked for yet, so E1h has no data to give.
    EXPECT_EQ(sctData(*drive, 1).registers.command, 0x51) << "no command left data";

    // Action 5 with function 1 asks to read table C005h.
    const Outcome latency = keyPage(*drive, 5, 1, 0xC005);
    EXPECT_EQ(latency.result.registers.command, 0x50);
    const AtaResult table = sctData(*drive, 1);
    ASSERT_EQ(table.data.size(), 512u);
    EXPECT_EQ(table.data[0], 1) << "major version";
    EXPECT_FALSE(table.registerFis);
    // Once read, the table's data is gone.
    EXPECT_EQ(sctData(*drive, 1).registers.command, 0x51) << "read once";

    Bytes big(3 * 512);
    // Each of the three pages is filled with its page number, 1 to 3, so chunk boundaries show.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<BYTE>(i / 512 + 1);
    }
    drive->sctTables[0xC0FF] = big;
    keyPage(*drive, 5, 1, 0xC0FF);
    // Pages can be read in any split, here two then one.
    EXPECT_EQ(sctData(*drive, 2).data, Bytes(big.begin(), big.begin() + 1024));
    EXPECT_EQ(sctData(*drive, 1).data, Bytes(big.begin() + 1024, big.end()));

    // Asking past the end aborts the command; a new key page drops what was left unread.
    keyPage(*drive, 5, 1, 0xC0FF);
    // Four pages asked with only three left aborts and also drops the three, so the next read
    // fails.
    EXPECT_EQ(sctData(*drive, 4).registers.command, 0x51);
    EXPECT_EQ(sctData(*drive, 1).registers.command, 0x51);
    keyPage(*drive, 5, 1, 0xC0FF);
    // A feature-control key page drops the table data still unread.
    keyPage(*drive, 4, 2, 0xD001);
    EXPECT_EQ(sctData(*drive, 1).registers.command, 0x51);
}

TEST(AtaDrive, TheVendorOfflineSubroutineRestartsTheTimedWorkloadAttributes)
{
    const auto drive = newDrive();
    drive->smartAttributes = {{0xE1, 0, 100, 100, 7, 0},
                              {0xE2, 0, 100, 100, 2048, 0},
                              {0xE3, 0, 100, 100, 60, 0},
                              {0xE4, 0, 100, 100, 300, 0}};
    // SMART EXECUTE OFF-LINE IMMEDIATE (D4h) with subroutine 40h in LBA Low.
    const TaskFile offline{0xD4, 0, 0x40, 0x4F, 0xC2, 0x40, 0xB0, 0};
    const Outcome restarted = run(*drive, offline);
    EXPECT_EQ(restarted.result.registers.command, 0x50);
    EXPECT_TRUE(restarted.effects.stateChanged());
    std::vector<std::uint64_t> raws;
    for (const auto& attribute : drive->smartAttributes) {
        raws.push_back(attribute.raw);
    }
    // E2h to E4h restart at FFFFh while E1h keeps its raw value of 7.
    EXPECT_EQ(raws, (std::vector<std::uint64_t>{7, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_FALSE(run(*drive, offline).effects.stateChanged()) << "nothing left to restart";
    // Subroutine 41h is refused.
    EXPECT_EQ(run(*drive, {0xD4, 0, 0x41, 0x4F, 0xC2, 0x40, 0xB0, 0}).result.registers.command, 0x51);
}

TEST(AtaDrive, TheMachineFileHoldsSctStatesAndTables)
{
    // Feature codes are hex strings in either case, and table id 49407 is C0FFh, its data 1024 hex
    // digits.
    const auto machine = Machine::fromJson(R"({"devices": [{"id": "s", "type": "ataDrive",
      "sct": {"features": {"D001": 1, "d804": 1}, "tables": [{"id": 49407, "data": ")" +
                                           std::string(1024, 'A') + R"("}]}}]})");
    const auto drive = std::dynamic_pointer_cast<AtaDrive>(machine->device("s"));
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->sctFeatureState(0xD001), 1);
    EXPECT_EQ(drive->sctFeatureState(0xD804), 1);
    // 1024 'A' digits become 512 bytes of AAh.
    EXPECT_EQ(drive->sctTables.at(0xC0FF), Bytes(512, 0xAA));
    EXPECT_EQ(drive->sctTables.count(0xC005), 1u) << "the latency tables stay";
    const auto again = std::dynamic_pointer_cast<AtaDrive>(Machine::fromJson(machine->toJson())->device("s"));
    EXPECT_EQ(again->sctFeatures, drive->sctFeatures);
    EXPECT_EQ(again->sctTables, drive->sctTables);

    // Refused: unknown code D002h, state 3 for D001h, "1" as a feature code, a table not a whole
    // page, an id above 16 bits, and an unknown key.
    for (const char* bad : {R"({"features": {"D002": 1}})", R"({"features": {"D001": 3}})", R"({"features": {"1": 1}})",
                            R"({"tables": [{"id": 1, "data": "00"}]})", R"({"tables": [{"id": 65536, "data": ""}]})",
                            R"({"colour": 1})"}) {
        EXPECT_THROW(
            Machine::fromJson(std::string(R"({"devices": [{"id": "s", "type": "ataDrive", "sct": )") + bad + "}]}"),
            MachineError)
            << bad;
    }
}

} // namespace
