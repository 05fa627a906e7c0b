// The simulated NVMe drive through its protocol face: identify data, log pages, features,
// firmware slots, namespaces, format and sanitize, events, NVM reads and writes, injected
// statuses and its machine-file form.
#include "platform/sim/devices/NvmeDrive.h"

#include <functional>

#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "wire/Endian.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

constexpr BYTE generic = nvme_status::genericType;
constexpr BYTE specific = nvme_status::commandSpecificType;

// Parses the text as a machine-file drive, expects its type to be "nvmeDrive", loads it and lets
// the reader finish. The dynamic_pointer_cast yields null when the loaded device is not an
// NvmeDrive, which the ASSERT_TRUE(drive) checks below rely on.
std::shared_ptr<NvmeDrive> driveFrom(const std::string& json)
{
    const JsonDocument document = JsonDocument::parse(json, "drive");
    const JsonReader root = document.root();
    EXPECT_EQ(root.text("type"), "nvmeDrive");
    auto drive = std::dynamic_pointer_cast<NvmeDrive>(NvmeDrive::load(root));
    root.finish();
    return drive;
}

// Two namespaces of a drive that manages them, with room for a third.
const char* const managedDrive = R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T",
    "serial": "SN0001", "firmware": {"slots": ["FW1", "", ""], "active": 1, "slot1ReadOnly": true},
    "maxNamespaces": 4, "namespaceManagement": true, "capacity": 10485760, "sanitize": ["block"],
    "namespaces": [{"id": 1, "nguid": "00112233445566778899AABBCCDDEEFF", "media": {"sectorSize": 512, "sectors": 4096}},
                   {"id": 2, "attached": false, "media": {"sectorSize": 4096, "sectors": 256}}]})";

// One command's outcome: the completion and data that execute returns, together with the effects
// it records, such as whether the drive's saved state changed.
struct Exchange {
    NvmeResult result;
    DeviceEffects effects;
};

class NvmeDriveTest : public ::testing::Test {
protected:
    // Each test starts from a fresh managed drive. Tests that need another configuration, or a
    // clean drive for each case, assign a new one to this field, and run uses whatever it holds.
    std::shared_ptr<NvmeDrive> drive = driveFrom(managedDrive);

    // Builds one submission entry and executes it. The queue decides what an opcode means: 0x02 is
    // Get Log Page on the admin queue but Read on the I/O queue. cdw12 comes last because only the
    // log offset and the block count use it. By default the host offers 4096 bytes to receive data
    // and sends none.
    Exchange run(BYTE opcode, DWORD nsid = 0, DWORD cdw10 = 0, DWORD cdw11 = 0, std::size_t in = 4096,
                 const Bytes& out = {}, NvmeQueue queue = NvmeQueue::Admin, DWORD cdw12 = 0)
    {
        NvmeCommand command;
        command.queue = queue;
        command.entry.dword0.opcode = opcode;
        // A fixed identifier lets every completion, including those of event requests that end
        // later, be checked for echoing it.
        command.entry.dword0.commandId = 0x1234;
        command.entry.namespaceId = nsid;
        command.entry.cdw10 = cdw10;
        command.entry.cdw11 = cdw11;
        command.entry.cdw12 = cdw12;
        // Sent data and the room for received data are separate, so one command can carry both a
        // host-to-drive buffer and a receive length.
        command.dataOut = out;
        command.dataInLength = in;
        Exchange exchange;
        exchange.result = drive->execute(command, exchange.effects);
        return exchange;
    }

    // Packs the status code type above the status code, so that a command-specific code 0x0D reads
    // as 0x010D and a generic invalid field reads as 0x0002.
    static std::uint16_t status(const Exchange& exchange)
    {
        return static_cast<std::uint16_t>(exchange.result.completion.statusCodeType() << 8 |
                                          exchange.result.completion.statusCode());
    }

    std::string revision() { return drive->firmwareRevision(); }

public:
    // The image in whole 4 KiB pieces, each downloaded.
    void download(const Bytes& image)
    {
        // Rounds up to whole 4 KiB. For example, 5100 bytes become (5100 + 4095) / 4096 * 4096 =
        // 8192 bytes, sent as two pieces at dword offsets 0 and 1024, with the tail padded with
        // zeros.
        Bytes padded = image;
        padded.resize((padded.size() + 4095) / 4096 * 4096, 0);
        for (std::size_t offset = 0; offset < padded.size(); offset += 4096) {
            const Bytes piece(padded.begin() + static_cast<std::ptrdiff_t>(offset),
                              padded.begin() + static_cast<std::ptrdiff_t>(offset + 4096));
            // cdw10 is the zero-based dword count, so 1023 means 1024 dwords, or 4096 bytes. cdw11
            // is the offset in dwords, so the byte offset 4096 becomes 1024. The ASSERT stops the
            // rest of the download at the first refused piece.
            ASSERT_EQ(status(run(0x11, 0, 1023, static_cast<DWORD>(offset / 4), 0, piece)), 0);
        }
    }

    // A well-formed NVMe image for the given family and revision, with a 5000-byte body. A family
    // other than the drive's model makes the commit refuse it.
    static Bytes image(const std::string& revision, const std::string& family = "VORAX CSHH9XE512G5T")
    {
        return buildFirmwareImage({FirmwareProtocol::Nvme, family, "", {}, revision}, Bytes(5000, 0x42));
    }

    // Whole, but its body does not match its checksum.
    static Bytes brokenImage()
    {
        Bytes broken = image("FW2");
        // Flipping the last byte keeps the image's length and descriptor intact but breaks its
        // checksum. Only drives that do not check images accept such an image at commit.
        broken.back() ^= 0xFF;
        return broken;
    }
};

// Reads size bytes at offset as an unsigned little-endian value, the byte order of every
// multi-byte field in these structures.
std::uint64_t le(const Bytes& data, std::size_t offset, std::size_t size)
{
    return wire::loadLittleEndian(data.data() + offset, size);
}

TEST_F(NvmeDriveTest, CompletionsCarryPhaseIdentifierQueueAndHead)
{
    // Two admin commands in a row show the submission queue head moving by one per command. The
    // phase tag of the first pass is 1.
    const auto first = run(0x06, 0, 1);
    const auto second = run(0x06, 0, 1);
    EXPECT_EQ(first.result.completion.phaseTag(), 1);
    EXPECT_EQ(first.result.completion.commandIdentifier.get(), 0x1234);
    EXPECT_EQ(first.result.completion.sqIdentifier.get(), 0);
    EXPECT_EQ(second.result.completion.sqHeadPointer.get(), first.result.completion.sqHeadPointer.get() + 1);
    // A Flush on the I/O queue reports queue 1, while admin completions report queue 0.
    const auto io = run(0x00, 1, 0, 0, 0, {}, NvmeQueue::Io);
    EXPECT_EQ(io.result.completion.sqIdentifier.get(), 1);
    // A refusal of the model says that a retry cannot help.
    EXPECT_EQ(run(0x7F).result.completion.doNotRetry(), 1);
}

TEST_F(NvmeDriveTest, IdentifyStructuresAndLists)
{
    const Bytes controller = run(0x06, 0, 1).result.data;
    ASSERT_EQ(controller.size(), 4096u);
    EXPECT_EQ(le(controller, 0, 2), 0x7A51u);
    EXPECT_EQ(std::string(controller.begin() + 4, controller.begin() + 10), "SN0001");
    EXPECT_EQ(std::string(controller.begin() + 24, controller.begin() + 43), "VORAX CSHH9XE512G5T");
    EXPECT_EQ(std::string(controller.begin() + 64, controller.begin() + 72), "FW1     ");
    EXPECT_EQ(controller[256], 0x0E); // format, firmware, namespace management; no security
    EXPECT_EQ(controller[260], 0x07); // three slots, the first read-only
    EXPECT_EQ(controller[319], 1);    // 4 KiB granularity
    EXPECT_EQ(le(controller, 516, 4), 4u);
    // Total and unallocated capacity come from the machine file's capacity less each namespace's
    // sectors times sector size, detached namespaces included: 10485760 - 4096*512 - 256*4096 =
    // 10485760 - 2097152 - 1048576 = 7340032.
    EXPECT_EQ(le(controller, 280, 8), 10485760u);
    EXPECT_EQ(le(controller, 296, 8), 10485760u - 4096u * 512u - 256u * 4096u);
    EXPECT_EQ(le(controller, 328, 4), 0x2u);

    // The Identify Namespace structure for namespace 1. Its size field counts blocks in the
    // current format, so it equals the 4096 sectors given in the machine file.
    const Bytes ns = run(0x06, 1, 0).result.data;
    EXPECT_EQ(le(ns, 0, 8), 4096u);
    EXPECT_EQ(ns[25], 1); // two formats
    EXPECT_EQ(ns[26], 0); // 512-byte blocks in use
    // Each LBA format entry is 4 bytes from offset 128, and byte 2 of each holds the block size as
    // a power of two: 2^9 = 512 for format 0 and 2^12 = 4096 for format 1.
    EXPECT_EQ(ns[128 + 2], 9);
    EXPECT_EQ(ns[132 + 2], 12);
    // The NGUID's first and last bytes, as written in the machine file's nguid.
    EXPECT_EQ(ns[104], 0x00);
    EXPECT_EQ(ns[119], 0xFF);

    struct Case {
        const char* what;
        DWORD cns;
        DWORD nsid;
        std::uint16_t status;
        Bytes head; // the data's first bytes
    };
    // In each case the CNS goes in cdw10 and the namespace identifier in the entry. For the list
    // CNS values the identifier is the one the list starts above, so allocated namespaces above 1
    // begin with 2. Only the first bytes are compared, and an empty head skips that comparison.
    const Case cases[] = {
        {"a namespace not attached reads as zeros", 0x00, 2, 0, {0, 0, 0, 0}},
        {"no such namespace", 0x00, 5, 0x000B, {}},
        {"active namespaces", 0x02, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"allocated namespaces", 0x10, 0, 0, {1, 0, 0, 0, 2, 0, 0, 0}},
        {"allocated namespaces above 1", 0x10, 1, 0, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"an allocated namespace", 0x11, 2, 0, {0, 1, 0, 0}},
        {"the controllers of an attached namespace", 0x12, 1, 0, {1, 0, 1, 0}},
        {"the controllers of a detached namespace", 0x12, 2, 0, {0, 0, 0, 0}},
        {"the subsystem's controllers", 0x13, 0, 0, {1, 0, 1, 0}},
        {"primary controller capabilities", 0x14, 0, 0, {1, 0}},
        {"no secondary controllers", 0x15, 0, 0, {0, 0}},
        {"descriptors: the NGUID", 0x03, 1, 0, {0x02, 16, 0, 0, 0x00, 0x11}},
        {"an unknown CNS", 0x09, 0, 0x0002, {}},
        {"no UUID list", 0x17, 0, 0x0002, {}},
    };
    // All cases run on the same drive, so their order does not matter: none of them changes state.
    for (const Case& c : cases) {
        const auto exchange = run(0x06, c.nsid, c.cns);
        EXPECT_EQ(status(exchange), c.status) << c.what;
        if (!c.head.empty()) {
            ASSERT_GE(exchange.result.data.size(), c.head.size()) << c.what;
            EXPECT_EQ(Bytes(exchange.result.data.begin(), exchange.result.data.begin() + c.head.size()), c.head)
                << c.what;
        }
    }
    EXPECT_EQ(run(0x06, 0, 1, 0, 100).result.data.size(), 100u); // what the host takes
}

TEST_F(NvmeDriveTest, LogPagesByIdentifierOffsetAndLength)
{
    // Turns a byte length into the zero-based dword count placed in cdw10's upper half. For
    // example, 512 bytes give 512 / 4 - 1 = 127, shifted to 127 << 16.
    const auto dwords = [](std::size_t bytes) { return static_cast<DWORD>(bytes / 4 - 1) << 16; };
    const Bytes smart = run(0x02, 0xFFFFFFFF, 0x02 | dwords(512), 0, 512).result.data;
    ASSERT_EQ(smart.size(), 512u);
    // Namespace 0xFFFFFFFF asks for the controller-wide SMART log. Bytes 1 and 2 hold the
    // composite temperature and byte 3 the available spare.
    EXPECT_EQ(le(smart, 1, 2), 308u);
    EXPECT_EQ(smart[3], 100);
    EXPECT_EQ(run(0x02, 0, 0x01 | dwords(4096), 0, 4096).result.data.size(), 4096u);

    download(image("FW2"));
    ASSERT_EQ(status(run(0x10, 0, 2 | 1 << 3)), 0); // slot 2, activate at reset
    const Bytes slots = run(0x02, 0, 0x03 | dwords(64), 0, 64).result.data;
    EXPECT_EQ(slots[0], 0x21); // slot 1 running, slot 2 next
    EXPECT_EQ(std::string(slots.begin() + 8, slots.begin() + 11), "FW1");
    EXPECT_EQ(std::string(slots.begin() + 16, slots.begin() + 19), "FW2");

    // 8 bytes at offset 8: the first slot's revision; past the end, zeros; beyond it, refused.
    const Bytes part = run(0x02, 0, 0x03 | dwords(8), 0, 8, {}, NvmeQueue::Admin, 8).result.data;
    // cdw12 carries the byte offset into the 512-byte firmware slot log. Offset 8 is where slot
    // 1's 8-byte revision starts, padded with spaces.
    EXPECT_EQ(std::string(part.begin(), part.end()), "FW1     ");
    // Offset 508 with 8 bytes reaches 4 bytes past the log's end, and those come back as zeros
    // like the log's own reserved tail. An offset past the log's length is refused, as the next
    // line shows.
    EXPECT_EQ(run(0x02, 0, 0x03 | dwords(8), 0, 8, {}, NvmeQueue::Admin, 508).result.data, Bytes(8, 0));
    EXPECT_EQ(status(run(0x02, 0, 0x03 | dwords(8), 0, 8, {}, NvmeQueue::Admin, 516)), 0x0002);
    // Log identifier 0xC0 is not one this drive has.
    EXPECT_EQ(status(run(0x02, 0, 0xC0 | dwords(512), 0, 512)), 0x0002); // no such log
    // The SMART log asked for namespace 9, which the drive does not have, is refused the same way
    // as an unknown log.
    EXPECT_EQ(status(run(0x02, 9, 0x02 | dwords(512), 0, 512)), 0x0002); // no such namespace
}

TEST_F(NvmeDriveTest, FeaturesKeepCurrentAndSavedValues)
{
    // Get Features: the feature identifier is in cdw10's low byte and the select in bits 8 to 10,
    // where 0 is current, 1 default, 2 saved and 3 the supported capabilities. cdw11 picks the
    // temperature sensor and threshold.
    const auto get = [this](BYTE fid, DWORD select, DWORD cdw11 = 0) {
        return run(0x0A, 0, fid | select << 8, cdw11).result.completion.dword0.get();
    };
    // Feature 0x06, the volatile write cache, starts enabled, and feature 0x04, the temperature
    // threshold, starts at 343 for the composite sensor's over-temperature threshold.
    EXPECT_EQ(get(0x06, 0), 1u);
    EXPECT_EQ(get(0x04, 0), 343u);
    // Bits 20 and 21 of cdw11 select the threshold type; 1 asks for the under-temperature
    // threshold, which defaults to 0.
    EXPECT_EQ(get(0x04, 0, 1u << 20), 0u);      // the under-temperature threshold
    EXPECT_EQ(get(0x04, 0, 3u << 16), 0xFFFFu); // sensor 3
    // The capabilities bits are bit 0 saveable, bit 1 namespace-specific and bit 2 changeable, so
    // 0x4 is changeable only.
    EXPECT_EQ(get(0x07, 3), 0x4u);              // changeable, not saveable

    // Without bit 31 of cdw10 the value changes only the current setting. The saved state is
    // untouched, so the effects report no state change and the saved select still reads 1.
    const auto setting = run(0x09, 0, 0x06, 0);
    EXPECT_FALSE(setting.effects.stateChanged()); // current only
    EXPECT_EQ(get(0x06, 0), 0u);
    EXPECT_EQ(get(0x06, 2), 1u);
    // Bit 31 asks to save: the under-temperature threshold becomes 350 both now and in the saved
    // set, which counts as a state change. Defaults are never changed.
    const auto saving = run(0x09, 0, 0x04 | 1u << 31, 350 | 1u << 20);
    EXPECT_TRUE(saving.effects.stateChanged());
    EXPECT_EQ(get(0x04, 2, 1u << 20), 350u);
    EXPECT_EQ(get(0x04, 1, 1u << 20), 0u); // the default stays

    DeviceEffects effects;
    // A reset reloads current values from the saved set, so the unsaved cache change is lost and
    // the saved threshold remains.
    drive->reset(effects);
    EXPECT_EQ(get(0x06, 0), 1u); // back to saved
    EXPECT_EQ(get(0x04, 0, 1u << 20), 350u);

    struct Case {
        const char* what;
        DWORD cdw10;
        DWORD cdw11;
        std::uint16_t status;
    };
    // Refusals of Set Features: saving feature 0x07 gives the command-specific code 0x0D, and the
    // rest give invalid field.
    const Case refusals[] = {
        {"an unknown feature", 0xE7, 0, 0x0002},
        {"saving the number of queues", 0x07 | 1u << 31, 0, 0x010D},
        {"a power state the drive lacks", 0x02, 5, 0x0002},
        {"a temperature sensor past the last", 0x04, 9u << 16, 0x0002},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(status(run(0x09, 0, c.cdw10, c.cdw11)), c.status) << c.what;
    }
    // cdw11 asks for 0xFF + 1 = 256 submission and 256 completion queues in its two zero-based
    // halves. The answer grants 0x3F + 1 = 64 of each.
    EXPECT_EQ(run(0x09, 0, 0x07, 0x00FF00FF).result.completion.dword0.get(), 0x003F003Fu);
}

TEST_F(NvmeDriveTest, FirmwareCommitsFollowTheirAction)
{
    struct Case {
        const char* what;
        std::function<void(NvmeDriveTest&)> arrange; // before the commit
        DWORD slot;
        DWORD action;
        std::uint16_t status;
        std::string running; // after the commit
        std::string afterReset;
    };
    // Returns an arrange step that downloads a good image with the given revision and family. Each
    // case thus describes its download as data.
    const auto with = [](const std::string& rev, const std::string& family = "VORAX CSHH9XE512G5T") {
        return [rev, family](NvmeDriveTest& test) { test.download(image(rev, family)); };
    };
    const auto nothing = [](NvmeDriveTest&) {};
    const Case cases[] = {
        {"replace, not activated", with("FW2"), 2, 0, 0, "FW1", "FW1"},
        {"replace, activated at the reset", with("FW2"), 2, 1, 0, "FW1", "FW2"},
        {"the slot's own image at the reset", nothing, 1, 2, 0, "FW1", "FW1"},
        {"an empty slot has nothing to activate", nothing, 3, 2, 0x0107, "FW1", "FW1"},
        {"activation without a reset it cannot do", with("FW2"), 2, 3, 0x0111, "FW1", "FW2"},
        {"the read-only slot", with("FW2"), 1, 1, 0x0106, "FW1", "FW1"},
        {"a slot past the last", with("FW2"), 4, 1, 0x0106, "FW1", "FW1"},
        {"an image for another drive", with("FW2", "OTHER"), 2, 1, 0x0107, "FW1", "FW1"},
        {"no image downloaded", nothing, 2, 1, 0x0107, "FW1", "FW1"},
        {"the controller's choice of slot", with("FW2"), 0, 1, 0, "FW1", "FW2"},
        {"a boot partition action", nothing, 1, 6, 0x0002, "FW1", "FW1"},
        {"a revision that is no text",
         [](NvmeDriveTest& test) {
             Bytes crafted = image("FW2");
             crafted[offsetof(FirmwareImageDescriptor, newRevision) + 1] = 0x07; // not covered by the checksum
             test.download(crafted);
         },
         2, 1, 0x0107, "FW1", "FW1"},
    };
    // Each case gets a fresh drive, so a download or pending activation from one case cannot reach
    // the next.
    for (const Case& c : cases) {
        drive = driveFrom(managedDrive);
        c.arrange(*this);
        // The Firmware Commit's cdw10 holds the slot in bits 0 to 2 and the commit action from bit
        // 3. In the cases, action 0 replaces the image, 1 replaces it and activates at the reset,
        // 2 activates the slot's image at the reset, and 3 activates at once. Slot 0 leaves the
        // choice to the controller.
        const auto commit = run(0x10, 0, c.slot | c.action << 3);
        EXPECT_EQ(status(commit), c.status) << c.what;
        // Whatever the status, the running revision does not change at the commit. The only
        // immediate activation that succeeds is the one below, with activateWithoutReset set.
        EXPECT_EQ(revision(), c.running) << c.what;
        DeviceEffects effects;
        drive->reset(effects);
        // A refused immediate activation, status 0x0111, still leaves the image pending, so the
        // reset loads FW2.
        EXPECT_EQ(revision(), c.afterReset) << c.what;
    }

    drive = driveFrom(managedDrive);
    // With activation without reset allowed, action 3 switches the running revision at the commit
    // itself and reports a state change.
    drive->firmware.activateWithoutReset = true;
    download(image("FW3"));
    const auto now = run(0x10, 0, 2 | 3 << 3);
    EXPECT_EQ(status(now), 0);
    EXPECT_TRUE(now.effects.stateChanged());
    EXPECT_EQ(revision(), "FW3");

    drive = driveFrom(managedDrive);
    // On a dual-port drive an activation asks for an NVM subsystem reset rather than a controller
    // reset. The status is command-specific 0x10.
    drive->dualPort = true;
    download(image("FW3"));
    EXPECT_EQ(status(run(0x10, 0, 2 | 1 << 3)), 0x0110); // an NVM subsystem reset is needed
}

// A commit into the running slot replaces its image, but the controller runs the old one
// until a reset loads the slot, whatever the action asked; the machine file keeps the
// running revision meanwhile.
TEST_F(NvmeDriveTest, ACommitIntoTheRunningSlotRunsOnlyAfterAReset)
{
    // Both replacing without activation and replacing with activation at the reset are covered.
    // Either way the running slot's revision stays until the reset.
    for (const DWORD action : {0u, 1u}) {
        drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T",
                              "firmware": {"slots": ["FW1", ""], "active": 1}})");
        download(image("FW2"));
        // Slot 1 is the running slot here, and it is not read-only in this configuration, so the
        // commit is accepted.
        EXPECT_EQ(status(run(0x10, 0, 1 | action << 3)), 0) << action;
        EXPECT_EQ(revision(), "FW1") << action;
        JsonWriter saved;
        drive->save(saved);
        // save writes an object whose first character is its opening brace. Dropping that brace
        // lets the id and type be put in front of the saved keys to rebuild a complete drive.
        drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", )" + saved.text().substr(1));
        EXPECT_EQ(revision(), "FW1") << action;
        DeviceEffects effects;
        drive->reset(effects);
        // The reset loads the replaced slot, now FW2, and this counts as a state change.
        EXPECT_EQ(revision(), "FW2") << action;
        EXPECT_TRUE(effects.stateChanged()) << action;
    }
}

// A drive that needs a moment after a reset fails that many commands (without Do Not
// Retry), then answers; the machine's power cycle gives it the moment. The count is kept in
// the machine file.
TEST_F(NvmeDriveTest, ADriveSilentAfterAResetFailsItsFirstCommandsThenAnswers)
{
    drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "silentAfterReset": 2,
                          "firmware": {"slots": ["FW1"], "active": 1}})");
    // The silent count applies only after a reset, so the first command of a fresh drive is
    // answered.
    EXPECT_EQ(status(run(0x06, 0, 1)), 0); // nothing before the first reset
    DeviceEffects effects;
    drive->reset(effects);
    for (int command = 0; command < 2; ++command) {
        const Exchange silent = run(0x06, 0, 1);
        EXPECT_EQ(status(silent), 0x0006) << command;
        // Bit 15 of the completion's status field is Do Not Retry. It stays clear, so the host may
        // try again.
        EXPECT_EQ(silent.result.completion.status & 0x8000, 0) << command;
    }
    EXPECT_EQ(status(run(0x06, 0, 1)), 0);
    // After the power cycle the first command succeeds, unlike after the reset above.
    drive->powerCycle(effects);
    EXPECT_EQ(status(run(0x06, 0, 1)), 0);

    JsonWriter saved;
    drive->save(saved);
    // The silent count survives the machine file, so the reloaded drive's next reset again fails
    // its first command.
    drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", )" + saved.text().substr(1));
    drive->reset(effects);
    EXPECT_EQ(status(run(0x06, 0, 1)), 0x0006);
}

// A careless drive commits pieces with a gap between them; once the reset loads that image
// it has no runnable firmware and answers nothing but the firmware commands, also when read
// again from its file, until a whole image runs.
TEST_F(NvmeDriveTest, ACarelessDriveRunsABrokenImageAndAnswersOnlyFirmwareCommands)
{
    drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "checksImages": false,
                          "firmware": {"slots": ["FW1", ""], "active": 1}})");
    Bytes padded = image("FW2");
    // Three 4 KiB pieces of the image. Only the first and third are sent, at dword offsets 0 and
    // 2048, leaving a hole at bytes 4096 to 8191.
    padded.resize(3 * 4096, 0);
    for (const DWORD piece : {0u, 2u}) { // the middle piece never came
        EXPECT_EQ(status(run(0x11, 0, 1023, piece * 1024, 0,
                             Bytes(padded.begin() + piece * 4096, padded.begin() + (piece + 1) * 4096))),
                  0);
    }
    // With checksImages false the commit accepts the gapped image into slot 2 for activation at
    // the reset.
    EXPECT_EQ(status(run(0x10, 0, 2 | 1 << 3)), 0);
    DeviceEffects effects;
    drive->reset(effects);
    EXPECT_EQ(revision(), "");
    // With no runnable firmware even Identify fails with internal error, and the revision reads
    // empty.
    EXPECT_EQ(status(run(0x06, 0, 1)), 0x0006); // Identify: Internal Error

    JsonWriter saved;
    drive->save(saved);
    drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", )" + saved.text().substr(1));
    EXPECT_EQ(status(run(0x06, 0, 1)), 0x0006);
    download(image("FW3"));
    // Firmware download and commit still work on the broken drive: the good FW3 image replaces
    // slot 1. Action 3 is refused with 0x0111, yet the activation is kept for the next reset.
    EXPECT_EQ(status(run(0x10, 0, 1 | 3 << 3)), 0x0111); // activation at the next reset
    drive->reset(effects);
    EXPECT_EQ(revision(), "FW3");
    EXPECT_EQ(status(run(0x06, 0, 1)), 0);
}

// A careless drive that boots the slot it ran before when the image an activation loads is
// broken: whichever way the activation comes, it answers as usual with that slot's
// revision, and the broken slot keeps its mark. Without the key, or when the broken image
// replaced the very slot the drive ran, nothing runnable is left.
TEST_F(NvmeDriveTest, ARevertingDriveRunsItsPreviousSlotWhenTheActivatedImageIsBroken)
{
    // The three ways an activation can load the broken image: a controller reset, an immediate
    // commit, or a power cycle.
    enum class Road { Reset, WithoutReset, PowerCycle };
    const struct {
        const char* what;
        bool reverts;
        Road road;
        DWORD slot;           // where the broken image goes
        std::string revision; // run afterwards; empty: nothing runnable
        BYTE active;
    } cases[] = {
        {"the reset, reverting", true, Road::Reset, 2, "FW1", 1},
        {"the reset", false, Road::Reset, 2, "", 2},
        {"an activation without reset, reverting", true, Road::WithoutReset, 2, "FW1", 1},
        {"an activation without reset", false, Road::WithoutReset, 2, "", 2},
        {"the power cycle, reverting", true, Road::PowerCycle, 2, "FW1", 1},
        {"the power cycle", false, Road::PowerCycle, 2, "", 2},
        {"into the running slot, reverting", true, Road::Reset, 1, "", 1},
        {"into the running slot, activated without reset, reverting", true, Road::WithoutReset, 1, "", 1},
    };
    // Same zero-based dword count as in the log page test.
    const auto dwords = [](std::size_t bytes) { return static_cast<DWORD>(bytes / 4 - 1) << 16; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "checksImages": false,
                              "revertsBrokenImage": )" +
                          std::string(c.reverts ? "true" : "false") + R"(, "firmware": {"slots": ["FW1", ""]},
                              "namespaces": [{"id": 1, "media": {"sectors": 8}}]})");
        // Only the immediate road allows activation without reset; the other roads rely on the
        // reset or power cycle below to load the slot.
        drive->firmware.activateWithoutReset = c.road == Road::WithoutReset;
        download(brokenImage());
        // Action 3 activates at once and action 1 activates at the next reset.
        const DWORD action = c.road == Road::WithoutReset ? 3 : 1;
        ASSERT_EQ(status(run(0x10, 0, c.slot | action << 3)), 0);
        DeviceEffects effects;
        if (c.road == Road::Reset) {
            drive->reset(effects);
        } else if (c.road == Road::PowerCycle) {
            drive->powerCycle(effects);
        }
        EXPECT_EQ(revision(), c.revision);
        EXPECT_EQ(drive->firmware.active, c.active);
        EXPECT_EQ(drive->firmware.pending, 0);
        // The broken mark is a bit per slot, bit slot - 1, so slot 2 gives 0x2 and slot 1 gives
        // 0x1. It stays set whether or not the drive reverted.
        EXPECT_EQ(drive->firmware.brokenSlots, 1u << (c.slot - 1));
        const Exchange identify = run(0x06, 0, 1);
        if (c.revision.empty()) {
            EXPECT_TRUE(drive->bricked());
            EXPECT_EQ(status(identify), 0x0006);
            continue;
        }
        ASSERT_EQ(status(identify), 0);
        EXPECT_EQ(std::string(identify.result.data.begin() + 64, identify.result.data.begin() + 72), "FW1     ");
        const Bytes slots = run(0x02, 0, 0x03 | dwords(64), 0, 64).result.data;
        ASSERT_EQ(slots.size(), 64u);
        // The slot log's first byte holds the active slot in its low bits and the next slot from
        // bit 4. A value of 0x01 means slot 1 runs and no activation is pending.
        EXPECT_EQ(slots[0], 0x01); // slot 1 running, nothing next
        EXPECT_EQ(std::string(slots.begin() + 8, slots.begin() + 16), "FW1     ");
        // Slot 2's revision is zero, so the broken image's revision is not reported.
        EXPECT_EQ(Bytes(slots.begin() + 16, slots.begin() + 24), Bytes(8, 0));
        EXPECT_EQ(status(run(0x00, 1, 0, 0, 0, {}, NvmeQueue::Io)), 0); // Flush
    }
}

// The key, the broken slot and an activation of it still to come are kept in the machine
// file; each activation of the broken slot reverts, the power cycle's too, and a good image
// then activates as usual.
TEST_F(NvmeDriveTest, ARevertingDriveKeepsRevertingAcrossItsMachineFileAndThePowerCycle)
{
    drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "checksImages": false,
                          "revertsBrokenImage": true, "firmware": {"slots": ["FW1", ""]}})");
    // Saves, checks that the revert key is written, and rebuilds the drive from the saved text.
    // This is how the pending activation and the broken mark are shown to survive the file.
    const auto reload = [this] {
        JsonWriter saved;
        drive->save(saved);
        EXPECT_NE(saved.text().find(R"("revertsBrokenImage": true)"), std::string::npos) << saved.text();
        drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", )" + saved.text().substr(1));
    };
    download(brokenImage());
    // Action 0 only places the image, and action 2 then schedules slot 2 for the next reset. The
    // two steps leave pending set to 2 with the slot marked broken.
    ASSERT_EQ(status(run(0x10, 0, 2 | 0 << 3)), 0); // into slot 2, not activated
    ASSERT_EQ(status(run(0x10, 0, 2 | 2 << 3)), 0); // slot 2 at the next reset
    reload();
    EXPECT_EQ(drive->firmware.pending, 2);
    EXPECT_EQ(drive->firmware.brokenSlots, 0x2);
    DeviceEffects effects;
    // The power cycle performs the pending activation, finds slot 2 broken, and reverts to slot 1.
    // Clearing the pending slot is a state change.
    drive->powerCycle(effects);
    EXPECT_TRUE(effects.stateChanged());
    EXPECT_EQ(revision(), "FW1");
    reload();
    EXPECT_EQ(revision(), "FW1");
    EXPECT_EQ(drive->firmware.pending, 0);
    EXPECT_EQ(drive->firmware.brokenSlots, 0x2);
    EXPECT_EQ(status(run(0x06, 0, 1)), 0);

    // Scheduling the broken slot again reverts again, this time at a controller reset.
    ASSERT_EQ(status(run(0x10, 0, 2 | 2 << 3)), 0);
    drive->reset(effects);
    EXPECT_EQ(revision(), "FW1");
    EXPECT_EQ(drive->firmware.active, 1);

    // A good image into the same slot clears that slot's broken bit once it runs.
    download(image("FW3"));
    ASSERT_EQ(status(run(0x10, 0, 2 | 1 << 3)), 0);
    drive->reset(effects);
    EXPECT_EQ(revision(), "FW3");
    EXPECT_EQ(drive->firmware.active, 2);
    EXPECT_EQ(drive->firmware.brokenSlots, 0);
    reload();
    EXPECT_EQ(revision(), "FW3");
}

TEST_F(NvmeDriveTest, DownloadsKeepToTheGranularityAndDoNotOverlap)
{
    // The drive's download granularity is 4 KiB: 255 + 1 = 256 dwords is 1 KiB, and dword offset
    // 256 is byte 1024, so both are refused. Dword offset 1024, byte 4096, is accepted.
    EXPECT_EQ(status(run(0x11, 0, 255, 0, 0, Bytes(1024))), 0x0002);     // 1 KiB: not whole 4 KiB
    EXPECT_EQ(status(run(0x11, 0, 1023, 256, 0, Bytes(4096))), 0x0002);  // at 1 KiB
    EXPECT_EQ(status(run(0x11, 0, 1023, 1024, 0, Bytes(4096))), 0x0000); // at 4 KiB
    // Sending the same range twice is refused with the overlapping range code, 0x0114.
    EXPECT_EQ(status(run(0x11, 0, 1023, 1024, 0, Bytes(4096))), 0x0114); // the same range again
    // The dword count promises 4096 bytes but only 100 are sent.
    EXPECT_EQ(status(run(0x11, 0, 1023, 0, 0, Bytes(100))), 0x0002);     // less data than it says
    // A granularity of 0xFF lifts the restriction, so a single dword at an offset that is not a
    // multiple of 4 KiB is accepted.
    drive->firmware.granularity = 0xFF;
    EXPECT_EQ(status(run(0x11, 0, 0, 4096, 0, Bytes(4))), 0x0000); // no restriction
    // A reset drops what was downloaded: the commit finds no image.
    DeviceEffects effects;
    // The pieces above are kept only until the reset.
    drive->reset(effects);
    EXPECT_EQ(status(run(0x10, 0, 2 | 1 << 3)), 0x0107);
}

TEST_F(NvmeDriveTest, NamespacesAreCreatedAttachedDetachedAndDeleted)
{
    // Builds a Namespace Management create structure: size in blocks at offset 0, capacity at 8
    // and the format index at 26. It sends the structure with select 0 and the namespace
    // identifier 0.
    const auto create = [this](std::uint64_t blocks, std::uint64_t capacity, BYTE format) {
        Bytes data(4096, 0);
        wire::storeLittleEndian(data.data(), 8, blocks);
        wire::storeLittleEndian(data.data() + 8, 8, capacity);
        data[26] = format;
        return run(0x0D, 0, 0, 0, 0, data);
    };
    // A controller list of one entry: a 2-byte count followed by a 2-byte identifier, both
    // little-endian.
    const auto controllers = [](WORD count, WORD id) {
        Bytes data(4096, 0);
        wire::storeLittleEndian(data.data(), 2, count);
        wire::storeLittleEndian(data.data() + 2, 2, id);
        return data;
    };
    // 1024 blocks of format 1, 4096 bytes each, make 4 MiB, which fits in the 7 MiB left
    // unallocated. The new namespace gets identifier 3 because 1 and 2 are taken, and the answer
    // carries it in dword0.
    const auto created = create(1024, 1024, 1);
    ASSERT_EQ(status(created), 0);
    EXPECT_EQ(created.result.completion.dword0.get(), 3u);
    EXPECT_TRUE(created.effects.stateChanged());
    // A capacity below the size would need thin provisioning, which this drive lacks.
    EXPECT_EQ(status(create(2, 1, 0)), 0x011B);               // thin provisioning
    EXPECT_EQ(status(create(1, 2, 0)), 0x0002);               // more capacity than size
    EXPECT_EQ(status(create(1, 1, 7)), 0x010A);               // no such format
    // 2^30 blocks of 512 bytes far exceed the space left.
    EXPECT_EQ(status(create(1u << 30, 1u << 30, 0)), 0x0115); // more than is left
    EXPECT_EQ(status(create(8, 8, 0)), 0);                    // namespace 4
    // maxNamespaces is 4 and identifiers 1 to 4 are now in use.
    EXPECT_EQ(status(create(8, 8, 0)), 0x0116);               // no identifier left

    // Namespace Attachment: select 0 in cdw10 attaches and select 1 detaches. Only then does
    // Identify Namespace report the new namespace's size.
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllers(1, 1))), 0);
    EXPECT_EQ(status(run(0x06, 3, 0)), 0);
    EXPECT_EQ(le(run(0x06, 3, 0).result.data, 0, 8), 1024u);
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllers(1, 1))), 0x0118); // attached already
    // This single-port drive has only controller 1, so a list naming controller 2 is an invalid
    // controller list.
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllers(1, 2))), 0x011C); // another controller
    // Detaching succeeds; detaching a second time finds the namespace not attached.
    EXPECT_EQ(status(run(0x15, 3, 1, 0, 0, controllers(1, 1))), 0);
    EXPECT_EQ(status(run(0x15, 3, 1, 0, 0, controllers(1, 1))), 0x011A); // not attached
    // Namespace Management select 1 deletes the namespace, and a second delete finds no such
    // namespace.
    EXPECT_EQ(status(run(0x0D, 3, 1)), 0);
    EXPECT_EQ(status(run(0x0D, 3, 1)), 0x000B);
    // Identifier 0xFFFFFFFF deletes every namespace, including the one built from the machine
    // file.
    EXPECT_EQ(status(run(0x0D, 0xFFFFFFFF, 1)), 0);
    EXPECT_TRUE(drive->namespaces.empty());

    // Without namespace management the create opcode is treated as unknown.
    drive->namespaceManagement = false;
    EXPECT_EQ(status(create(8, 8, 0)), 0x0001);
}

TEST_F(NvmeDriveTest, FormatSanitizeReadAndWrite)
{
    // Writes and reads on the I/O queue put the starting block in cdw10 and cdw11 and the
    // zero-based block count in cdw12, so blocks - 1 is sent.
    const auto write = [this](DWORD nsid, std::uint64_t lba, DWORD blocks, const Bytes& data) {
        return run(0x01, nsid, static_cast<DWORD>(lba), static_cast<DWORD>(lba >> 32), 0, data, NvmeQueue::Io,
                   blocks - 1);
    };
    const auto read = [this](DWORD nsid, std::uint64_t lba, DWORD blocks, std::size_t room) {
        return run(0x02, nsid, static_cast<DWORD>(lba), static_cast<DWORD>(lba >> 32), room, {}, NvmeQueue::Io,
                   blocks - 1);
    };
    EXPECT_EQ(status(write(1, 10, 2, Bytes(1024, 0x77))), 0);
    EXPECT_EQ(read(1, 10, 2, 1024).result.data, Bytes(1024, 0x77));
    // Blocks 4095 and 4096 of a 4096-block namespace: the second lies past the end, so the status
    // is LBA out of range, 0x80.
    EXPECT_EQ(status(read(1, 4095, 2, 1024)), 0x0080);                   // past the last block
    EXPECT_EQ(status(read(2, 0, 1, 4096)), 0x000B);                      // not attached
    // Two 512-byte blocks need 1024 bytes but only 512 are sent.
    EXPECT_EQ(status(write(1, 0, 2, Bytes(512))), 0x0004);               // less data than blocks
    EXPECT_EQ(status(run(0x05, 1, 0, 0, 0, {}, NvmeQueue::Io)), 0x0001); // not an I/O opcode here

    // Format NVM selects the LBA format in cdw10's low bits. Format 1 has 4096-byte blocks, so the
    // namespace's 4096 * 512 = 2 MiB becomes 512 sectors, and formatting erases the data.
    EXPECT_EQ(status(run(0x80, 1, 1)), 0); // 4096-byte blocks
    EXPECT_EQ(drive->findNamespace(1)->media.sectorSize, 4096u);
    EXPECT_EQ(drive->findNamespace(1)->media.sectors, 512u);
    EXPECT_EQ(read(1, 1, 1, 4096).result.data, Bytes(4096, 0)); // erased
    EXPECT_EQ(status(run(0x80, 1, 2)), 0x010A);
    // Bits 9 to 11 of cdw10 carry the secure erase setting; 2 asks for a cryptographic erase.
    EXPECT_EQ(status(run(0x80, 1, 0 | 2u << 9)), 0x0002); // cryptographic erase: not supported

    write(1, 0, 1, Bytes(4096, 1));
    // The sanitize action is in cdw10. The machine file lists only block erase, so crypto erase,
    // action 4, is refused, while block erase, action 2, clears the data written just before.
    EXPECT_EQ(status(run(0x84, 0, 4)), 0x0002); // crypto erase: not this drive's
    EXPECT_EQ(status(run(0x84, 0, 2)), 0);      // block erase
    EXPECT_EQ(read(1, 0, 1, 4096).result.data, Bytes(4096, 0));
}

TEST_F(NvmeDriveTest, EventRequestsWaitForEventsUpToTheLimit)
{
    // The limit is zero-based, so a limit of 1 allows two outstanding event requests.
    drive->asyncEventLimit = 1;
    const auto first = run(0x0C);
    const auto second = run(0x0C);
    // An event request gives no completion at once. Its result is a pending handle that ends when
    // an event is posted.
    ASSERT_TRUE(first.result.pending && second.result.pending);
    EXPECT_EQ(status(run(0x0C)), 0x0105); // a third is past the limit
    EXPECT_EQ(drive->outstandingEventRequests(), 2u);

    // dword0 packs the event type in the low byte, the information in the next and the log page
    // above them: type 0x1, information 0x02 and log 0x02 give 0x00020201.
    drive->postAsyncEvent(0x1, 0x02, 0x02);
    ASSERT_TRUE(first.result.pending->ended());
    EXPECT_EQ(first.result.pending->result().completion.dword0.get(), 0x00020201u);
    EXPECT_EQ(first.result.pending->result().completion.commandIdentifier.get(), 0x1234);
    EXPECT_FALSE(second.result.pending->ended());

    // An abandoned request is dropped: the next event waits for a request.
    second.result.pending->abandon();
    // With the abandoned request dropped, no request is waiting, so this event is kept until the
    // next request, which completes at once with 0x00030002.
    drive->postAsyncEvent(0x2, 0x00, 0x03);
    EXPECT_EQ(drive->outstandingEventRequests(), 0u);
    EXPECT_EQ(run(0x0C).result.completion.dword0.get(), 0x00030002u);

    // A reset ends what is outstanding as aborted.
    const auto third = run(0x0C);
    DeviceEffects effects;
    // The reset completes every outstanding request with the aborted status of a deleted
    // submission queue.
    drive->reset(effects);
    ASSERT_TRUE(third.result.pending->ended());
    EXPECT_EQ(third.result.pending->result().completion.statusCode(), nvme_status::abortedSqDeletion);
}

// A security subsystem that keeps what it is sent and answers it back.
class Echo : public SecurityProtocolDevice {
public:
    Bytes kept;
    // Keeps whatever arrives and accepts only protocol 1. Any other protocol is answered as not
    // supported.
    SecurityResult securityProtocolOut(BYTE protocol, WORD, const Bytes& data) override
    {
        kept = data;
        return protocol == 1 ? SecurityResult::Ok : SecurityResult::ProtocolNotSupported;
    }
    SecurityResult securityProtocolIn(BYTE protocol, WORD, DWORD length, Bytes& data) override
    {
        // Returns at most length bytes of what was kept. Protocol 1 succeeds, and other protocols
        // report an invalid parameter.
        data.assign(kept.begin(), kept.begin() + std::min<std::size_t>(kept.size(), length));
        return protocol == 1 ? SecurityResult::Ok : SecurityResult::InvalidParameter;
    }
};

TEST_F(NvmeDriveTest, SecurityCommandsReachAnAttachedSubsystemOnly)
{
    // Security Receive before a subsystem is attached is an unknown opcode. cdw10's top byte is
    // the security protocol and cdw11 the transfer length.
    EXPECT_EQ(status(run(0x82, 0, 0x01 << 24, 512, 512)), 0x0001);
    auto echo = std::make_shared<Echo>();
    drive->attachSecurity(echo);
    // Attaching a subsystem turns on the security bit, bit 0 of the admin command support field at
    // byte 256.
    EXPECT_EQ(run(0x06, 0, 1).result.data[256] & 0x1, 1);
    // Security Send to protocol 1 with protocol-specific value 1 in cdw10 bits 8 to 23. The 4 data
    // bytes reach the subsystem unchanged.
    EXPECT_EQ(status(run(0x81, 0, 0x01 << 24 | 0x0001 << 8, 4, 0, Bytes{1, 2, 3, 4})), 0);
    EXPECT_EQ(echo->kept, (Bytes{1, 2, 3, 4}));
    // The subsystem returns only 4 bytes, and the drive fills the host's 8-byte room with zeros
    // after them.
    EXPECT_EQ(run(0x82, 0, 0x01 << 24, 8, 8).result.data, (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(status(run(0x82, 0, 0x02 << 24, 8, 8)), 0x0002);
}

TEST_F(NvmeDriveTest, InjectedStatusesMeetTheirOpcodeAndQueueOnly)
{
    // The fields, read from the outcomes below: opcode 0x06 on the admin queue, status type 2 and
    // code 0x81, Do Not Retry set, and two uses.
    drive->injectStatus({0x06, NvmeQueue::Admin, 2, 0x81, true, 2});
    const auto injected = run(0x06, 0, 1);
    EXPECT_EQ(status(injected), 0x0281);
    EXPECT_EQ(injected.result.completion.doNotRetry(), 1);
    // A Get Log Page for 512 bytes is not matched and does not use up the injection.
    EXPECT_EQ(status(run(0x02, 0, 0x02 | 127 << 16, 0, 512)), 0); // another opcode
    EXPECT_EQ(status(run(0x06, 0, 1)), 0x0281);
    // After two matching commands the injection is spent and Identify succeeds again.
    EXPECT_EQ(status(run(0x06, 0, 1)), 0); // used up
}

TEST_F(NvmeDriveTest, TheMachineFileFormRoundTripsAndRefusesWhatCannotBe)
{
    JsonWriter saved;
    // save writes only the drive's own keys, so the id and type are added first to make a loadable
    // object. Saving again after loading must give identical text, key order included.
    saved.set("id", drive->id());
    saved.set("type", drive->type());
    drive->save(saved);
    const auto again = driveFrom(saved.text());
    JsonWriter resaved;
    resaved.set("id", again->id());
    resaved.set("type", again->type());
    again->save(resaved);
    EXPECT_EQ(resaved.text(), saved.text());

    // Each pair holds keys that make loading fail and the name that the error message must
    // contain, so a refusal points at the offending key.
    const std::pair<const char*, const char*> bad[] = {
        {R"("firmware": {"slots": ["A", ""], "active": 2})", "firmware.active"},
        {R"("firmware": {"slots": []})", "firmware.slots"},
        {R"("namespaces": [{"id": 1, "media": {"sectorSize": 1024, "sectors": 8}}])", "namespaces[0].media"},
        {R"("features": {"07": 1})", "features.07"},
        {R"("model": "Ä")", "model"},
        {R"("revertsBrokenImage": 1)", "revertsBrokenImage"},
        {R"("namespaces": [{"id": 5, "media": {"sectors": 8}}], "maxNamespaces": 2)", "maxNamespaces"},
    };
    for (const auto& [keys, place] : bad) {
        try {
            // An accepted drive falls through to ADD_FAILURE, and only a MachineError counts as
            // the expected refusal.
            driveFrom(std::string(R"({"id": "x", "type": "nvmeDrive", )") + keys + "}");
            ADD_FAILURE() << keys;
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(place), std::string::npos) << e.what();
        }
    }
}

TEST_F(NvmeDriveTest, TheHealthLogsFollowTheDrivesCountersAndD5hRestartsTheTimedWorkload)
{
    const auto dwords = [](std::size_t bytes) { return static_cast<DWORD>(bytes / 4 - 1) << 16; };
    // The vendor log 0xCA is 516 bytes, and it exists only once vendor attributes are set. Feature
    // 0xD5 is refused too until then.
    EXPECT_EQ(status(run(0x02, 0, 0xCA | dwords(516), 0, 516)), 0x0002) << "no vendor log without attributes";
    EXPECT_EQ(status(run(0x09, 0, 0xD5, 1)), 0x0002);

    NvmeDrive::Health& h = drive->health;
    // Spare 5 is below the spare threshold, which raises bit 0 of the critical warning alongside
    // the bit 0x04 set here.
    h.availableSpare = 5;
    h.criticalWarning = 0x04;
    h.enduranceGroupWarning = 0x08;
    h.dataUnitsRead = 0x1122334455667788;
    h.hostWriteCommands = 3;
    h.errorLogEntries = 4;
    h.criticalTemperatureTime = 6;
    h.temperatureSensors = {300, 0, 0, 0, 0, 0, 0, 310};
    h.thermalTransitions = {7, 8};
    h.thermalSeconds = {9, 10};
    const Bytes log = run(0x02, 0, 0x02 | dwords(512), 0, 512).result.data;
    ASSERT_EQ(log.size(), 512u);
    EXPECT_EQ(log[0], 0x05) << "spare below its threshold, and the raised bit";
    EXPECT_EQ(log[6], 0x08);
    const std::pair<std::size_t, std::uint64_t> fields[] = {
        {32, 0x1122334455667788},
        {40, 0},
        {80, 3},
        {176, 4},
        {196, 6},
        {200, 300},
        {214, 310},
        {216, 7},
        {220, 8},
        {224, 9},
        {228, 10},
    };
    for (const auto& [offset, value] : fields) {
        // Field widths by offset: 8 bytes below 192, covering the lower halves of the 16-byte
        // counters; 4 bytes at 192 to 199 and from 216; 2 bytes for the temperature sensors at 200
        // to 215. For example, offset 214 is neither below 200 nor 216 or more, so 2 bytes are
        // read: sensor 8.
        EXPECT_EQ(le(log, offset, offset < 192 ? 8 : offset < 200 || offset >= 216 ? 4 : 2), value) << offset;
    }
    // The composite temperature at the over-temperature threshold in effect raises bit 1.
    ASSERT_EQ(status(run(0x09, 0, 0x04, 310)), 0);
    h.temperature = 310;
    // Bit 1 joins the two bits set before, so 0x05 becomes 0x07.
    EXPECT_EQ(run(0x02, 0, 0x02 | dwords(512), 0, 512).result.data[0], 0x07);

    drive->vendorAttributes = std::vector<NvmeDrive::VendorAttribute>{
        {0xAB, 100, 1}, {0xE2, 100, 2048}, {0xE3, 99, 60}, {0xE4, 100, 0x0000A0000001}, {0xF4, 100, 5}};
    // 516 bytes hold 516 / 12 = 43 entries of 12 bytes, one per attribute in order. That is why 44
    // attributes are refused below.
    const Bytes vendor = run(0x02, 0, 0xCA | dwords(516), 0, 516).result.data;
    ASSERT_EQ(vendor.size(), 516u);
    // Within an entry the identifier is at byte 0, the normalized value at byte 3 and the 6-byte
    // raw value at byte 5. Entry 2 is the 0xE3 attribute and entry 3 carries the 0xE4 raw value.
    EXPECT_EQ(vendor[12 * 2], 0xE3);
    EXPECT_EQ(vendor[12 * 2 + 3], 99);
    EXPECT_EQ(le(vendor, 12 * 3 + 5, 6), 0x0000A0000001u);
    EXPECT_EQ(vendor[12 * 5], 0) << "unused entries are empty";

    // Only the value 1 restarts the workload, and the feature has no saved value, so asking to
    // save gives 0x010D.
    EXPECT_EQ(status(run(0x09, 0, 0xD5, 2)), 0x0002);
    EXPECT_EQ(status(run(0x09, 0, 0xD5 | 0x80000000, 1)), 0x010D) << "nothing to save";
    const Exchange restart = run(0x09, 0, 0xD5, 1);
    EXPECT_EQ(status(restart), 0);
    EXPECT_TRUE(restart.effects.stateChanged());
    std::vector<std::uint64_t> raws;
    for (const auto& attribute : *drive->vendorAttributes) {
        raws.push_back(attribute.raw);
    }
    // The restart sets the raw values of attributes 0xE2, 0xE3 and 0xE4 to 0xFFFF and leaves 0xAB
    // and 0xF4 as they were.
    EXPECT_EQ(raws, (std::vector<std::uint64_t>{1, 0xFFFF, 0xFFFF, 0xFFFF, 5}));
    // A second restart finds the values already reset, so nothing changes.
    EXPECT_FALSE(run(0x09, 0, 0xD5, 1).effects.stateChanged());
}

TEST(NvmeDriveHealth, TheMachineFileHoldsTheCountersAndVendorAttributes)
{
    // Health keys name single counters; a numbered key such as temperatureSensor2 sets the second
    // entry of its array. An attribute given with only its id takes defaults.
    const auto drive = driveFrom(R"({"id": "d", "type": "nvmeDrive",
        "health": {"criticalWarning": 16, "hostReadCommands": 12, "temperatureSensor2": 301, "thermalSeconds2": 5},
        "vendorAttributes": [{"id": 171, "normalized": 98, "raw": 3}, {"id": 226}]})");
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->health.criticalWarning, 0x10);
    EXPECT_EQ(drive->health.hostReadCommands, 12u);
    // Keys not given keep the drive's defaults: sensor 1 is 308, the composite temperature the
    // SMART log reports.
    EXPECT_EQ(drive->health.temperatureSensors[0], 308) << "sensor 1 keeps its default";
    EXPECT_EQ(drive->health.temperatureSensors[1], 301);
    EXPECT_EQ(drive->health.thermalSeconds[1], 5u);
    ASSERT_TRUE(drive->vendorAttributes);
    ASSERT_EQ(drive->vendorAttributes->size(), 2u);
    // The second attribute gave only its id, so its normalized value defaults to 100.
    EXPECT_EQ((*drive->vendorAttributes)[1].normalized, 100);
    JsonWriter saved;
    saved.set("id", drive->id());
    saved.set("type", drive->type());
    drive->save(saved);
    const auto again = driveFrom(saved.text());
    EXPECT_EQ(again->health.temperatureSensors, drive->health.temperatureSensors);
    ASSERT_TRUE(again->vendorAttributes);
    EXPECT_EQ((*again->vendorAttributes)[0].raw, 3u);
    // An empty attribute array still yields a present, empty list, unlike a missing key, so the
    // vendor log exists.
    EXPECT_TRUE(driveFrom(R"({"id": "d", "type": "nvmeDrive", "vendorAttributes": []})")->vendorAttributes);

    std::string many = R"({"id": "d", "type": "nvmeDrive", "vendorAttributes": [{"id": 1})";
    // One attribute plus 43 more makes 44, one above the 43 entries the 516-byte vendor log holds.
    for (int i = 0; i < 43; ++i) {
        many += R"(, {"id": 1})";
    }
    for (const std::string& bad :
         {std::string(R"({"id": "d", "type": "nvmeDrive", "health": {"criticalWarning": 32}})"),
          std::string(R"({"id": "d", "type": "nvmeDrive", "health": {"temperatureSensor9": 1}})"),
          std::string(R"({"id": "d", "type": "nvmeDrive", "vendorAttributes": [{"raw": 1}]})"), many + "]}"}) {
        EXPECT_THROW(driveFrom(bad), MachineError) << bad;
    }
}

TEST(NvmeDriveIdentify, TheUuidListAndTheCounterUpperHalvesComeFromTheMachineFile)
{
    const auto drive = driveFrom(R"({"id": "d", "type": "nvmeDrive",
        "identify": {"uuids": ["00112233445566778899AABBCCDDEEFF", "0F0E0D0C0B0A09080706050403020100"]},
        "health": {"powerOnHours": 5, "powerOnHoursUpper": 2}})");
    ASSERT_TRUE(drive);
    ASSERT_EQ(drive->identifyFields.uuids.size(), 2u);
    // The list's entries are 32 bytes each from offset 32: an association byte first, the 16-byte
    // UUID from byte 16.
    const Bytes list = drive->identifyFields.uuidList();
    ASSERT_EQ(list.size(), 4096u);
    // Entry 1's association is 0, its UUID spans bytes 48 to 63, and entry 2's UUID starts at byte
    // 80.
    EXPECT_EQ(list[32], 0x00) << "no association";
    EXPECT_EQ(list[48], 0x00);
    EXPECT_EQ(list[63], 0xFF);
    EXPECT_EQ(list[80], 0x0F);
    // The third entry's UUID is zero, which ends the list.
    EXPECT_EQ(list[96 + 16], 0x00) << "the list ends";
    Bytes controller(4096, 0);
    drive->identifyFields.apply(controller);
    EXPECT_EQ(le(controller, 96, 4) & 0x200, 0x200u) << "CTRATT: UUID list supported";
    // The powerOnHoursUpper key fills the upper half of the counter kept at index 6.
    EXPECT_EQ(drive->health.counterUpperHalves[6], 2u);

    JsonWriter saved;
    saved.set("id", drive->id());
    saved.set("type", drive->type());
    drive->save(saved);
    const auto again = driveFrom(saved.text());
    EXPECT_EQ(again->identifyFields.uuids, drive->identifyFields.uuids);
    EXPECT_EQ(again->health.counterUpperHalves, drive->health.counterUpperHalves);

    // A UUID must be 32 hex digits: a short string and a string with non-hex characters are both
    // refused.
    for (const char* bad :
         {R"({"id": "d", "type": "nvmeDrive", "identify": {"uuids": ["0011"]}})",
          R"({"id": "d", "type": "nvmeDrive", "identify": {"uuids": ["zz112233445566778899AABBCCDDEEFF"]}})"}) {
        EXPECT_THROW(driveFrom(bad), MachineError) << bad;
    }
}

} // namespace

namespace {

TEST_F(NvmeDriveTest, PowerGovernorAndLatencyTrackingTakeTheirValuesOnly)
{
    // Reads the current value of a feature with select 0; features 0xC6 and 0xE2 both start at 0.
    const auto get = [this](BYTE fid) { return run(0x0A, 0, fid).result.completion.dword0.get(); };
    EXPECT_EQ(get(0xC6), 0u);
    EXPECT_EQ(get(0xE2), 0u);
    EXPECT_EQ(status(run(0x09, 0, 0xC6, 2)), 0);
    EXPECT_EQ(get(0xC6), 2u);
    // Feature 0xC6 accepts 0 to 2 and refuses 3, and feature 0xE2 accepts 0 and 1 and refuses 2. A
    // refused value leaves the earlier one in place, as the checks that follow show.
    EXPECT_EQ(status(run(0x09, 0, 0xC6, 3)), 0x0002);
    EXPECT_EQ(status(run(0x09, 0, 0xE2, 1)), 0);
    EXPECT_EQ(get(0xE2), 1u);
    EXPECT_EQ(status(run(0x09, 0, 0xE2, 2)), 0x0002);
    EXPECT_EQ(get(0xC6), 2u);
    EXPECT_EQ(get(0xE2), 1u);

    // A drive of the OCP standard keeps its PLP check interval in C6h.
    drive->vendor.ocp = true;
    // On an OCP drive 0xC6 takes its value from cdw11's upper half, so 5 << 16 reads back as 5.
    EXPECT_EQ(status(run(0x09, 0, 0xC6, 5u << 16)), 0);
    EXPECT_EQ(get(0xC6), 5u);
}

// A controller list: the count, then the identifiers.
Bytes controllerList(std::initializer_list<WORD> ids)
{
    // The count comes first and the identifiers follow in the order given, 2 bytes each, which
    // lets tests build empty, duplicate or unordered lists.
    Bytes data(4096, 0);
    wire::storeLittleEndian(data.data(), 2, ids.size());
    std::size_t at = 2;
    for (const WORD id : ids) {
        wire::storeLittleEndian(data.data() + at, 2, id);
        at += 2;
    }
    return data;
}

TEST_F(NvmeDriveTest, NamespaceManagementRefusesWhatTheStandardRefuses)
{
    struct Case {
        const char* what;
        std::uint64_t size;
        std::uint64_t capacity;
        BYTE flbas;
        BYTE dps;
        BYTE nmic;
        std::uint16_t status;
    };
    // Each case builds a create structure with size at 0, capacity at 8, formatted block size at
    // 26, data protection at 29 and the multi-path setting at 30. The last case asks for 2560
    // blocks of 4096 bytes, the whole 10 MiB, more than the 7340032 bytes left unallocated.
    const Case cases[] = {
        {"fully provisioned", 16, 16, 0, 0, 0, 0},
        {"no blocks", 0, 0, 0, 0, 0, 0x0002},
        {"capacity above size", 1, 2, 0, 0, 0, 0x0002},
        {"capacity below size", 2, 1, 0, 0, 0, 0x011B},
        {"no such format", 1, 1, 2, 0, 0, 0x010A},
        {"metadata at the end of the block", 1, 1, 0x10, 0, 0, 0x010A},
        {"protection information", 1, 1, 0, 1, 0, 0x010A},
        {"shared on a single-port drive", 1, 1, 0, 0, 1, 0x0002},
        {"reserved multi-path bits", 1, 1, 0, 0, 2, 0x0002},
        {"more than the unallocated bytes", 10485760 / 4096, 10485760 / 4096, 1, 0, 0, 0x0115},
    };
    for (const Case& c : cases) {
        Bytes data(4096, 0);
        wire::storeLittleEndian(data.data(), 8, c.size);
        wire::storeLittleEndian(data.data() + 8, 8, c.capacity);
        // Bit 4 of the format byte puts metadata at the end of each block, which this drive
        // refuses as an invalid format.
        data[26] = c.flbas;
        data[29] = c.dps;
        data[30] = c.nmic;
        const auto exchange = run(0x0D, 0, 0, 0, 0, data);
        EXPECT_EQ(status(exchange), c.status) << c.what;
        EXPECT_EQ(exchange.effects.stateChanged(), c.status == 0) << c.what;
    }
    // Only the fully provisioned case succeeded, adding namespace 3 to the two from the machine
    // file.
    EXPECT_EQ(drive->namespaces.size(), 3u);
    // 30 bytes stop short of the multi-path byte at offset 30.
    EXPECT_EQ(status(run(0x0D, 0, 0, 0, 0, Bytes(30, 0))), 0x0002) << "a short structure";
    EXPECT_EQ(status(run(0x0D, 0, 1)), 0x000B) << "deleting namespace 0";
    EXPECT_EQ(status(run(0x0D, 9, 1)), 0x000B) << "deleting a namespace never made";
    EXPECT_EQ(status(run(0x0D, 1, 2)), 0x0002) << "an unknown select";

    // Attachment to the broadcast identifier 0xFFFFFFFF is refused as an invalid field, not as an
    // invalid namespace.
    EXPECT_EQ(status(run(0x15, 0xFFFFFFFF, 0, 0, 0, controllerList({1}))), 0x0002);
    EXPECT_EQ(status(run(0x15, 7, 0, 0, 0, controllerList({1}))), 0x000B);
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllerList({}))), 0x011C);
    // An empty list, a repeated controller, a controller the drive lacks, and a count of 2 with
    // only one identifier sent are each an invalid controller list.
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllerList({1, 1}))), 0x011C);
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, controllerList({2}))), 0x011C) << "no second controller";
    EXPECT_EQ(status(run(0x15, 3, 0, 0, 0, Bytes{2, 0, 1, 0})), 0x011C) << "a list shorter than its count";
}

TEST(NvmeDualPortNamespaces, APrivateNamespaceIsAttachedToOneControllerOnly)
{
    // A dual-port drive whose own controller is 4. The tests below treat controller 5 as the other
    // port, and namespace 1 starts private and attached to 4.
    auto drive = driveFrom(R"({"id": "d", "type": "nvmeDrive", "dualPort": true, "controllerId": 4,
        "namespaceManagement": true, "maxNamespaces": 4, "capacity": 1048576,
        "namespaces": [{"id": 1, "shared": false, "media": {"sectorSize": 512, "sectors": 8}}]})");
    // This test has no fixture, so a local run sends admin commands with only opcode, namespace,
    // cdw10 and data out. It returns the packed status and dword0.
    const auto run = [&](BYTE opcode, DWORD nsid, DWORD select, const Bytes& data) {
        NvmeCommand command;
        command.entry.dword0.opcode = opcode;
        command.entry.namespaceId = nsid;
        command.entry.cdw10 = select;
        command.dataOut = data;
        DeviceEffects effects;
        const auto completion = drive->execute(command, effects).completion;
        return std::pair<std::uint16_t, DWORD>(
            static_cast<std::uint16_t>(completion.statusCodeType() << 8 | completion.statusCode()),
            completion.dword0.get());
    };
    // A private namespace attached to controller 4 cannot also attach to 5: the status is
    // command-specific 0x19.
    EXPECT_EQ(run(0x15, 1, 0, controllerList({5})).first, 0x0119) << "private, attached to controller 4";
    EXPECT_EQ(run(0x15, 1, 1, controllerList({4})).first, 0);
    // After detaching from 4, the private namespace may attach to the other port alone, which
    // marks it as attached to the peer.
    EXPECT_EQ(run(0x15, 1, 0, controllerList({5})).first, 0) << "now to the other port alone";
    EXPECT_TRUE(drive->findNamespace(1)->attachedToPeer);
    // Controller 5 already holds the namespace, so the list is refused as already attached before
    // any other check.
    EXPECT_EQ(run(0x15, 1, 0, controllerList({4, 5})).first, 0x0118);

    Bytes shared(4096, 0);
    wire::storeLittleEndian(shared.data(), 8, 8);
    wire::storeLittleEndian(shared.data() + 8, 8, 8);
    // Byte 30 set to 1 makes the namespace shared, which a dual-port drive accepts. It becomes
    // namespace 2 and can attach to both ports at once.
    shared[30] = 1;
    const auto created = run(0x0D, 0, 0, shared);
    ASSERT_EQ(created.first, 0);
    EXPECT_EQ(created.second, 2u);
    EXPECT_EQ(run(0x15, 2, 0, controllerList({4, 5})).first, 0) << "a shared namespace on both ports";
    EXPECT_EQ(run(0x15, 2, 1, controllerList({5})).first, 0);
    EXPECT_EQ(run(0x15, 2, 1, controllerList({5})).first, 0x011A);
    // Identifiers in a controller list must be ascending, so {5, 4} is an invalid list even though
    // both controllers exist.
    EXPECT_EQ(run(0x15, 2, 0, controllerList({5, 4})).first, 0x011C) << "out of order";
}

} // namespace
