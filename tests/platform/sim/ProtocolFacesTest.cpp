// The protocol faces device models implement, shown with tiny models: an ATA drive that
// answers IDENTIFY from its fields, reached as a SCSI target through the translation
// layer; an NVMe controller; an NVDIMM module's mailbox.
#include <cstring>

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/FmiModule.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/SatTranslator.h"
#include "wire/ata/Command.h"
#include "wire/scsi/Cdb.h"
#include "wire/fmi/Mailbox.h"
#include "wire/nvme/Admin.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

// An ATA drive with a model number, a serial number, a firmware revision and a size.
class TinyAta : public AtaDevice {
public:
    // identifyData reads these fields on every call, so the tests can change firmware or sectors
    // and resend.
    std::string model = "Family 7 1TB DRIVE MODEL NUMBER";
    std::string serial = "SN0001";
    std::string firmware = "7P1A";
    std::uint64_t sectors = 2000409264;
    // Holds exactly the data-out of the last DOWNLOAD MICROCODE, so a test can see how many bytes
    // the translator let through.
    Bytes staged;

    // Builds the 512-byte IDENTIFY block as 256 little-endian 16-bit words.
    Bytes identifyData() const
    {
        Bytes data(512, 0);
        // ATA strings put the first character of each word in its high byte, so index i^1 swaps
        // each pair. For example, "SN" at word 10 puts 'S' in byte 21 and 'N' in byte 20. Short
        // values are padded with spaces, and long ones are cut at 2*words characters.
        const auto text = [&data](std::size_t word, std::size_t words, const std::string& value) {
            for (std::size_t i = 0; i < 2 * words; ++i) {
                data[2 * word + (i ^ 1)] = static_cast<BYTE>(i < value.size() ? value[i] : ' ');
            }
        };
        const auto put = [&data](std::size_t word, std::uint16_t value) {
            data[2 * word] = static_cast<BYTE>(value);
            data[2 * word + 1] = static_cast<BYTE>(value >> 8);
        };
        // The serial takes words 10 to 19 (20 characters), the firmware words 23 to 26 (8
        // characters), and the model words 27 to 46 (40 characters).
        text(10, 10, serial);
        text(23, 4, firmware);
        text(27, 20, model);
        // Words 60 and 61 hold a 28-bit count. 2000409264 is 0x773BD2B0, which is above
        // 0x0FFFFFFF, so these words carry 0x0FFFFFFF.
        const std::uint64_t small = std::min<std::uint64_t>(sectors, 0x0FFFFFFF);
        put(60, static_cast<std::uint16_t>(small));
        put(61, static_cast<std::uint16_t>(small >> 16));
        put(83, 0x0400); // 48-bit addresses
        // Words 100 to 103 carry the full 64-bit count, low word first.
        for (std::size_t word = 0; word < 4; ++word) {
            put(100 + word, static_cast<std::uint16_t>(sectors >> (16 * word)));
        }
        return data;
    }

    // Dispatches on the command register alone. Any opcode not listed is aborted.
    AtaResult execute(const AtaCommand& command, DeviceEffects&) override
    {
        switch (command.registers.command) {
        case wire::ata::command::identifyDevice:
            return AtaResult::completed(identifyData());
        // A sector count of 0xFF is the active power mode.
        case 0xE5: { // CHECK POWER MODE: active
            AtaResult result = AtaResult::completed();
            result.registers.sectorCount = 0xFF;
            return result;
        }
        case 0x92: // DOWNLOAD MICROCODE
            staged.assign(command.dataOut.begin(), command.dataOut.end());
            return AtaResult::completed();
        default:
            return AtaResult::aborted();
        }
    }
};

// Bundles the result with the effects that execute filled in, so send can return both together.
struct Exchange {
    ScsiResult result;
    DeviceEffects effects;
};

// By default a call is data-in with 4096 bytes of host room and no data-out.
Exchange send(ScsiDevice& target, Bytes cdb, DataDirection direction = DataDirection::In, std::size_t in = 4096,
              const Bytes& out = {})
{
    Exchange exchange;
    exchange.result = target.execute(ScsiCommand{cdb, direction, out, in}, exchange.effects);
    return exchange;
}

// The caller must keep offset+size within bytes, since no bounds are checked.
std::string text(const Bytes& bytes, std::size_t offset, std::size_t size)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

TEST(SatTranslator, AnswersInquiryAndReadCapacityFromIdentify)
{
    TinyAta drive;
    SatTranslator sat(drive);

    // Byte 4 of the INQUIRY CDB is the allocation length, 96. The standard response is 36 bytes,
    // so its additional length is 36-5=31.
    const Bytes inquiry = send(sat, {0x12, 0, 0, 0, 96, 0}).result.data;
    ASSERT_EQ(inquiry.size(), 36u);
    EXPECT_EQ(inquiry[0], 0x00); // a direct-access block device
    EXPECT_EQ(inquiry[4], 31);
    EXPECT_EQ(text(inquiry, 8, 8), "ATA     ");
    EXPECT_EQ(text(inquiry, 16, 16), "Family 7 1TB DRI");
    EXPECT_EQ(text(inquiry, 32, 4), "7P1A"); // the first four: the last four are blank
    drive.firmware = "FW7P1A02";
    // With all eight firmware characters set, the revision field takes the last four.
    EXPECT_EQ(text(send(sat, {0x12, 0, 0, 0, 96, 0}).result.data, 32, 4), "1A02");
    EXPECT_EQ(send(sat, {0x12, 0, 0, 0, 5, 0}).result.data.size(), 5u); // the allocation length
    EXPECT_EQ(send(sat, {0x12, 0, 0, 0, 96, 0}, DataDirection::In, 20).result.data.size(), 20u); // the host's room

    // With EVPD set, page 0x00 lists the supported pages, 0x00, 0x80, 0x83 and 0x89, after a page
    // length of 4 in byte 3.
    EXPECT_EQ(send(sat, {0x12, 1, 0x00, 0, 255, 0}).result.data, (Bytes{0, 0, 0, 4, 0x00, 0x80, 0x83, 0x89}));
    const Bytes serial = send(sat, {0x12, 1, 0x80, 0, 255, 0}).result.data;
    // The unit serial page copies IDENTIFY words 10 to 19, spaces included.
    EXPECT_EQ(text(serial, 4, 20), "SN0001              ");
    // Bytes 3 and 4 give an allocation length of 0x023C, which is 572: 60 bytes of header, then
    // the 512-byte IDENTIFY block. Byte 56 echoes the IDENTIFY opcode 0xEC.
    const Bytes ataInformation = send(sat, {0x12, 1, 0x89, 0x02, 0x3C, 0}).result.data;
    ASSERT_EQ(ataInformation.size(), 572u);
    EXPECT_EQ(ataInformation[56], 0xEC);
    EXPECT_EQ(Bytes(ataInformation.begin() + 60, ataInformation.end()), drive.identifyData());

    const Bytes capacity10 = send(sat, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).result.data;
    // The last LBA is 2000409263, which is 0x773BD2AF big-endian, followed by a block length of
    // 512 (0x00000200).
    EXPECT_EQ(capacity10, (Bytes{0x77, 0x3B, 0xD2, 0xAF, 0, 0, 2, 0})); // the last of 2000409264 sectors
    drive.sectors = 0x123456789A;
    // 0x123456789A does not fit in 32 bits, so READ CAPACITY(10) reports 0xFFFFFFFF and the host
    // must ask again with the 16-byte form.
    EXPECT_EQ(send(sat, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).result.data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
    // This is service action 0x10 with an allocation length of 32 in byte 13. The last LBA
    // 0x1234567899 comes back as 8 bytes, followed by the 512-byte block length.
    const Bytes capacity16 = send(sat, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}).result.data;
    ASSERT_EQ(capacity16.size(), 32u);
    EXPECT_EQ(Bytes(capacity16.begin(), capacity16.begin() + 12),
              (Bytes{0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x99, 0, 0, 2, 0}));
}

TEST(SatTranslator, PassesAtaCommandsThroughWithTheirRegisters)
{
    TinyAta drive;
    SatTranslator sat(drive);

    // IDENTIFY DEVICE, PIO data-in, one 512-byte block counted in SECTOR_COUNT.
    const Exchange identify = send(sat, {0x85, 4 << 1, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0});
    // In byte 2, 0x0E means T_DIR=1 (from the device), BYT_BLOK=1 (length in blocks) and
    // T_LENGTH=2 (in SECTOR_COUNT), so one block of 512 bytes is expected.
    EXPECT_EQ(identify.result.status, 0x00);
    EXPECT_TRUE(identify.result.sense.empty());
    EXPECT_EQ(identify.result.data, drive.identifyData());

    // CK_COND: the registers come back in descriptor sense, with the data.
    const Exchange power = send(sat, {0xA1, 3 << 1, 0x20, 0, 0, 0, 0, 0, 0, 0xE5, 0, 0}, DataDirection::None);
    // Byte 2 is 0x20, which is CK_COND. The reply is CHECK CONDITION with 14 bytes of descriptor
    // sense. The ATA return descriptor starts at sense byte 8, its count byte carries 0xFF, and
    // its status byte carries 0x40.
    EXPECT_EQ(power.result.status, 0x02);
    EXPECT_EQ(power.result.sense, (Bytes{0x72, 0x01, 0x00, 0x1D, 0, 0,    0, 14, // RECOVERED ERROR, 00/1D
                                         0x09, 0x0C, 0x00, 0x00, 0, 0xFF, 0, 0,  0, 0, 0, 0, 0, 0x40}));

    // A 48-bit command says so in the descriptor.
    const Exchange extended =
        send(sat, {0x85, 3 << 1 | 1, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0}, DataDirection::None);
    // Byte 1 bit 0 (EXTEND) is set in the CDB, and it returns in byte 2 of the descriptor.
    EXPECT_EQ(extended.result.sense[8 + 2], 0x01);

    // A command the drive refuses: ABORTED COMMAND with Error ABRT and Status ERR.
    const Exchange refused =
        send(sat, {0x85, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x99, 0}, DataDirection::None);
    // No CK_COND is set, yet an abort still returns sense. Sense key 0x0B is ABORTED COMMAND, the
    // descriptor's error byte is 0x04 (ABRT), and its status byte is 0x41 (DRDY plus ERR).
    EXPECT_EQ(refused.result.status, 0x02);
    EXPECT_EQ(refused.result.sense,
              (Bytes{0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 14, 0x09, 0x0C, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x41}));

    // Data out, counted in bytes in FEATURES: exactly the declared length reaches the drive.
    const Bytes image(700, 0x5A);
    // Protocol 5 is PIO data-out. Byte 2 is 0x01, so T_LENGTH=1 and BYT_BLOK=0, which means the
    // length is 200 bytes, taken from FEATURES (byte 3), even though the host offers 700.
    const Exchange download =
        send(sat, {0xA1, 5 << 1, 0x01, 200, 0, 0, 0, 0, 0, 0x92, 0, 0}, DataDirection::Out, 0, image);
    EXPECT_EQ(download.result.status, 0x00);
    EXPECT_EQ(drive.staged, Bytes(200, 0x5A));
}

TEST(SatTranslator, RefusesWhatATranslationLayerRefuses)
{
    TinyAta drive;
    SatTranslator sat(drive);
    // Both are fixed-format ILLEGAL REQUEST sense (key 0x05, additional length 10). ASC 0x24 is
    // INVALID FIELD IN CDB, and 0x20 is INVALID COMMAND OPERATION CODE.
    const Bytes invalidField{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
    const Bytes invalidOpcode{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
    // sense refers to one of the two arrays above. For example, "less data out than declared" sets
    // BYT_BLOK and T_LENGTH=2 with a count of 2, which is 1024 bytes, while the host gives 1023.
    const struct {
        const char* what;
        Bytes cdb;
        DataDirection direction;
        Bytes out;
        const Bytes& sense;
    } cases[] = {
        {"a protocol it does not translate",
         {0xA1, 0 << 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0},
         DataDirection::None,
         {},
         invalidField},
        {"data in without a length",
         {0xA1, 4 << 1, 0x08, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0},
         DataDirection::In,
         {},
         invalidField},
        {"non-data with a length",
         {0xA1, 3 << 1, 0x02, 0, 1, 0, 0, 0, 0, 0xE5, 0, 0},
         DataDirection::None,
         {},
         invalidField},
        {"data in toward the device",
         {0xA1, 4 << 1, 0x06, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0},
         DataDirection::In,
         {},
         invalidField},
        {"a direction the host does not move",
         {0xA1, 4 << 1, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0},
         DataDirection::Out,
         Bytes(512),
         invalidField},
        {"less data out than declared",
         {0xA1, 5 << 1, 0x06, 0, 2, 0, 0, 0, 0, 0x92, 0, 0},
         DataDirection::Out,
         Bytes(1023),
         invalidField},
        {"a pass-through block cut short", {0xA1, 3 << 1, 0, 0, 0, 0}, DataDirection::None, {}, invalidField},
        {"a 16-byte block cut short",
         {0x85, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::None,
         {},
         invalidField},
        {"an unknown vital product data page", {0x12, 1, 0xB0, 0, 255, 0}, DataDirection::In, {}, invalidField},
        {"a page code without EVPD", {0x12, 0, 0x80, 0, 255, 0}, DataDirection::In, {}, invalidField},
        {"another service action",
         {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
         DataDirection::In,
         {},
         invalidOpcode},
        {"a command it does not answer", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::In, {}, invalidOpcode},
        {"no CDB at all", {}, DataDirection::None, {}, invalidField},
    };
    // Each case must end in CHECK CONDITION with exactly the listed sense and with no data.
    for (const auto& c : cases) {
        const Exchange exchange = send(sat, c.cdb, c.direction, 4096, c.out);
        EXPECT_EQ(exchange.result.status, 0x02) << c.what;
        EXPECT_EQ(exchange.result.sense, c.sense) << c.what;
        EXPECT_TRUE(exchange.result.data.empty()) << c.what;
    }
    // The short data-out case used DOWNLOAD MICROCODE, so an empty staged shows that the refusal
    // happened before the drive was reached.
    EXPECT_TRUE(drive.staged.empty());
}

// An NVMe controller that identifies itself and refuses everything else.
class TinyController : public NvmeController {
public:
    // Only an admin-queue IDENTIFY whose cdw10 selects the controller gets data. The test uses
    // cdw10 = 1 for this.
    NvmeResult execute(const NvmeCommand& command, DeviceEffects&) override
    {
        if (command.queue == NvmeQueue::Admin && command.entry.dword0.opcode == wire::nvme::admin_opcode::identify &&
            command.entry.cdw10 == wire::nvme::identify_cns::controller) {
            Bytes data(4096, 0);
            // The identifier is stored little-endian, so the two bytes read back as 0x1234.
            data[0] = 0x34; // vendor identifier
            data[1] = 0x12;
            // The reply is trimmed to the host's data-in length.
            data.resize(std::min(data.size(), command.dataInLength));
            return NvmeResult::status(0, 0, data);
        }
        // This is the generic status type 0 with code 0x01.
        return NvmeResult::status(nvme_status::genericType, nvme_status::invalidOpcode);
    }
};

TEST(NvmeControllerFace, ACompletionCarriesTheStatusOfTheCommand)
{
    TinyController controller;
    DeviceEffects effects;
    NvmeCommand identify;
    identify.entry.dword0.opcode = wire::nvme::admin_opcode::identify;
    identify.entry.cdw10 = 1;
    identify.dataInLength = 4096;
    const NvmeResult done = controller.execute(identify, effects);
    EXPECT_FALSE(done.completion.failed());
    ASSERT_EQ(done.data.size(), 4096u);
    EXPECT_EQ(done.data[0] | done.data[1] << 8, 0x1234);

    // The first call succeeded, so a default-built command sits on the admin queue.
    identify.queue = NvmeQueue::Io; // the same opcode means something else on an I/O queue
    const NvmeResult refused = controller.execute(identify, effects);
    EXPECT_TRUE(refused.completion.failed());
    EXPECT_EQ(refused.completion.statusCodeType(), 0);
    EXPECT_EQ(refused.completion.statusCode(), 0x01);
    // The status word keeps the phase tag in bit 0, so code 0x01 appears as 0x0002.
    EXPECT_EQ(refused.completion.status.get(), 0x0002);
}

// A module that answers its firmware information (opcode 1) and refuses other commands.
class TinyModule : public FmiModule {
public:
    FmiResult execute(const FmiCommand& command, DeviceEffects&) override
    {
        // Only identify with doorbell 1 is answered.
        if (command.command.opcode == wire::fmi::opcode::identify && command.command.doorbell() == 1) {
            return FmiResult::completed(0, Bytes(128, 0x11));
        }
        // The command completes with status 0x04 and no output.
        return FmiResult::completed(0x04); // not supported
    }
};

TEST(FmiModuleFace, TheStatusRegisterTellsCompletionAndItsCode)
{
    TinyModule module;
    DeviceEffects effects;
    FmiCommand command;
    command.command.opcode = wire::fmi::opcode::identify;
    command.command.setDoorbell(1);
    const FmiResult done = module.execute(command, effects);
    // The completion bit is set whatever the status code, so it is also checked for the refusal
    // below.
    EXPECT_EQ(done.status.mailboxCompletion(), 1);
    EXPECT_EQ(done.status.statusCode, 0);
    EXPECT_EQ(done.output, Bytes(128, 0x11));
    // Any opcode other than identify is refused.
    command.command.opcode = 0x07;
    const FmiResult refused = module.execute(command, effects);
    EXPECT_EQ(refused.status.mailboxCompletion(), 1);
    EXPECT_EQ(refused.status.statusCode, 0x04);
    EXPECT_TRUE(refused.output.empty());
}

} // namespace
