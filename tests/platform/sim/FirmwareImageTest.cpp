// Firmware images for the simulated drives: what a drive accepts and what it refuses, and
// the tool that makes them.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/FirmwareStaging.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "tests/support/TemporaryFolder.h"
#include "wire/fmi/Mailbox.h"

namespace {

using namespace platform::sim;

// An NVMe image for family "Family 7", variant "1TB", replacing revisions 7P1A or 7P1B with 7P2A.
// The drive below runs 7P1B, one of those sources, so the image fits it; the field order is
// protocol, family, variant, sources, new revision.
const FirmwareImageTarget target{FirmwareProtocol::Nvme, "Family 7", "1TB", {"7P1A", "7P1B"}, "7P2A"};
const FirmwareDrive drive{FirmwareProtocol::Nvme, "Family 7", "1TB", "7P1B"};

// Deterministic bytes (i * 7 + 3) truncated to a byte, e.g. 3, 10, 17, and 6 at index 37, so a
// body can be rebuilt and compared byte for byte.
std::vector<BYTE> body(std::size_t size)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<BYTE>(i * 7 + 3);
    }
    return bytes;
}

TEST(FirmwareImage, AFittingImageGivesItsRevisionAndBody)
{
    // The cases below show a 160-byte descriptor ahead of the body, so this image is 1160 bytes.
    const auto image = buildFirmwareImage(target, body(1000));
    const auto check = verifyFirmwareImage(image, drive);
    ASSERT_TRUE(check.fits()) << check.reason;
    EXPECT_EQ(check.newRevision, "7P2A");
    // The body is copied into a vector only to compare it with a rebuilt body(1000).
    EXPECT_EQ(std::vector<BYTE>(check.body.begin(), check.body.end()), body(1000));

    // Padding a transfer adds after the body is ignored; an image without sources or variant
    // fits every revision and variant of its family.
    auto padded = image;
    // Rounds up to whole 512-byte blocks: 1160 + 511 = 1671, divided by 512 is 3, giving 1536
    // bytes of which 376 are zero padding.
    padded.resize((image.size() + 511) / 512 * 512, 0);
    EXPECT_TRUE(verifyFirmwareImage(padded, drive).fits());
    // Empty variant, no sources and an empty body still make a fitting image for any variant and
    // revision of the family.
    const auto open = buildFirmwareImage({FirmwareProtocol::Nvme, "Family 7", "", {}, "7P2A"}, body(0));
    EXPECT_TRUE(verifyFirmwareImage(open, {FirmwareProtocol::Nvme, "Family 7", "2TB", "0001"}).fits());
}

TEST(FirmwareImage, ImagesThatDoNotFitAreRefusedWithTheReason)
{
    const auto good = buildFirmwareImage(target, body(1000));
    // Returns a copy of the good image with bytes overwritten at an offset. The cases use 0
    // (magic), 8 (version), 10 (descriptor size), 13 (source count), 16 (body length), 20
    // (checksum) and 160 + 999 (last body byte).
    const auto patched = [&good](std::size_t offset, std::vector<BYTE> bytes) {
        auto image = good;
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        return image;
    };
    const struct {
        const char* what;
        std::vector<BYTE> image;
        FirmwareDrive drive;
        FirmwareImageFault fault;
        const char* reason;
    } cases[] = {
        {"another family",
         good,
         {FirmwareProtocol::Nvme, "Family 5", "1TB", "7P1B"},
         FirmwareImageFault::WrongTarget,
         "the image is for Family 7 1TB"},
        {"another variant",
         good,
         {FirmwareProtocol::Nvme, "Family 7", "2TB", "7P1B"},
         FirmwareImageFault::WrongTarget,
         "the image is for Family 7 1TB"},
        {"another protocol",
         good,
         {FirmwareProtocol::Ata, "Family 7", "1TB", "7P1B"},
         FirmwareImageFault::WrongProtocol,
         "the image is not for a drive that speaks ATA"},
        {"a revision it does not replace",
         good,
         {FirmwareProtocol::Nvme, "Family 7", "1TB", "7P2A"},
         FirmwareImageFault::WrongSourceRevision,
         "the image does not replace revision 7P2A"},
        {"a changed body byte", patched(160 + 999, {0xFF}), drive, FirmwareImageFault::BadChecksum,
         "the body does not match its checksum"},
        {"a changed checksum", patched(20, {0, 0, 0, 0}), drive, FirmwareImageFault::BadChecksum,
         "the body does not match its checksum"},
        {"cut inside the body", std::vector<BYTE>(good.begin(), good.end() - 1), drive, FirmwareImageFault::Truncated,
         "the body is shorter than the 1000 bytes the descriptor declares"},
        {"a length past the data", patched(16, {0xFF, 0xFF, 0xFF, 0xFF}), drive, FirmwareImageFault::Truncated,
         "the body is shorter than the 4294967295 bytes the descriptor declares"},
        {"cut inside the descriptor", std::vector<BYTE>(good.begin(), good.begin() + 159), drive,
         FirmwareImageFault::Truncated, "the image is shorter than its descriptor"},
        {"no image at all", {}, drive, FirmwareImageFault::Truncated, "the image is shorter than its descriptor"},
        {"another magic", patched(0, {'M', 'Z'}), drive, FirmwareImageFault::NotAnImage,
         "no firmware image descriptor"},
        {"an unknown version", patched(8, {2, 0}), drive, FirmwareImageFault::UnknownVersion,
         "descriptor version 2 is not known"},
        {"an unknown descriptor size", patched(10, {161, 0}), drive, FirmwareImageFault::UnknownVersion,
         "descriptor version 1 is not known"},
        {"more sources than there is room for", patched(13, {9}), drive, FirmwareImageFault::UnknownVersion,
         "descriptor version 1 is not known"},
    };
    // Every refusal gives both a fault and its message, and leaves newRevision empty.
    for (const auto& c : cases) {
        const auto check = verifyFirmwareImage(c.image, c.drive);
        EXPECT_EQ(check.fault, c.fault) << c.what;
        EXPECT_EQ(check.reason, c.reason) << c.what;
        EXPECT_TRUE(check.newRevision.empty()) << c.what;
    }
}

// An image whose descriptor names no new revision would leave a drive reporting none: a
// careful drive refuses it, a careless one runs whatever is intact.
TEST(FirmwareImage, AnImageThatNamesNoRevisionFitsNoDrive)
{
    // Empty and whitespace-only revisions: spaces, tabs, and the mix of space, CR, LF, VT, FF and
    // tab.
    for (const std::string revision : {"", " ", "        ", "\t\t\t\t", " \r\n\v\f\t"}) {
        SCOPED_TRACE("\"" + revision + "\"");
        // The builder writes the blank revision into the descriptor, so verification gets past the
        // structural checks to the revision check.
        const auto image = buildFirmwareImage({FirmwareProtocol::Nvme, "Family 7", "", {}, revision}, body(1000));
        const auto check = verifyFirmwareImage(image, drive);
        EXPECT_EQ(check.fault, FirmwareImageFault::NoRevision);
        EXPECT_EQ(check.reason, "the image names no new revision");
        // activationOf with careful true refuses such an image. With false it runs it unbroken and
        // reports the blank revision exactly as written.
        EXPECT_FALSE(activationOf(image, drive, true));
        const auto careless = activationOf(image, drive, false);
        ASSERT_TRUE(careless);
        EXPECT_FALSE(careless->broken);
        EXPECT_EQ(careless->revision, revision);
    }
    // Blanks around a revision still leave one to report.
    EXPECT_TRUE(
        verifyFirmwareImage(buildFirmwareImage({FirmwareProtocol::Nvme, "Family 7", "", {}, " 7P2A "}, body(10)), drive)
            .fits());
}

// A careful drive of each protocol, given an image that names no revision through its own
// download commands, refuses it with its protocol's error for a refused image and keeps
// its firmware, also after the machine's power cycle (which would run what it kept).
TEST(FirmwareImage, EveryCarefulDriveRefusesAnImageThatNamesNoRevision)
{
    using Image = std::vector<BYTE>;
    // One drive of each protocol, taken from the machine by id.
    struct Drives {
        std::shared_ptr<AtaDrive> ata;
        std::shared_ptr<ScsiTarget> scsi;
        std::shared_ptr<NvmeDrive> nvme;
        std::shared_ptr<NvdimmModule> fmi;
    };
    // Offers the image as the protocol downloads it; true when the drive refused it with
    // the protocol's error for a refused image.
    using Offer = std::function<bool(const Drives&, Image, DeviceEffects&)>;
    // Pads to 512-byte sectors and sends the whole image in one command with the sector count in
    // the second register: 1160 bytes pad to 1536, a count of 3. The mode byte is the first
    // register.
    const auto ataDownload = [](BYTE mode) {
        return [mode](const Drives& drives, Image image, DeviceEffects& effects) {
            image.resize((image.size() + 511) / 512 * 512, 0);
            AtaCommand command;
            command.registers = {mode, static_cast<BYTE>(image.size() / 512), 0, 0, 0, 0x40, 0x92, 0};
            command.direction = DataDirection::Out;
            command.dataOut = image;
            const AtaResult result = drives.ata->execute(command, effects);
            // Refusal means a failed command with the abort bit in the returned feature register.
            return result.failed() && result.registers.feature == ataErrorAbort;
        };
    };
    const Offer scsi = [](const Drives& drives, Image image, DeviceEffects& effects) {
        const auto length = static_cast<std::uint32_t>(image.size());
        // The byte length fills CDB bytes 6 to 8, most significant first: 1160 = 0x488 gives 0x00,
        // 0x04, 0x88; no padding is added.
        const std::vector<BYTE> cdb{0x3B,
                                    0x07,
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<BYTE>(length >> 16),
                                    static_cast<BYTE>(length >> 8),
                                    static_cast<BYTE>(length),
                                    0};
        const ScsiResult result = drives.scsi->execute(ScsiCommand{cdb, DataDirection::Out, image, 0}, effects);
        // The size check guards the read of sense byte 12.
        return result.status == 0x02 && result.sense.size() > 12 && (result.sense[2] & 0x0F) == 0x05 &&
               result.sense[12] == 0x26; // ILLEGAL REQUEST, INVALID FIELD IN PARAMETER LIST
    };
    const Offer nvme = [](const Drives& drives, Image image, DeviceEffects& effects) {
        // Pads to 4096 bytes: 1160 becomes 4096, so cdw10 is the dword count minus one, 4096 / 4 -
        // 1 = 1023.
        image.resize((image.size() + 4095) / 4096 * 4096, 0);
        NvmeCommand download;
        download.entry.dword0.opcode = 0x11;
        download.entry.cdw10 = static_cast<DWORD>(image.size() / 4 - 1);
        download.dataOut = image;
        // The download itself must succeed; the refusal is expected only from the commit.
        if (drives.nvme->execute(download, effects).completion.failed()) {
            return false;
        }
        NvmeCommand commit;
        commit.entry.dword0.opcode = 0x10;
        commit.entry.cdw10 = 2 | 1 << 3; // slot 2, activated at the next reset
        const auto completion = drives.nvme->execute(commit, effects).completion;
        return completion.statusCodeType() == 1 && completion.statusCode() == 0x07; // Invalid Firmware Image
    };
    const Offer fmi = [](const Drives& drives, Image image, DeviceEffects& effects) {
        image.resize((image.size() + 511) / 512 * 512, 0);
        // Sends the image in 512-byte packets, each with its index in the upper 16 bits. The phase
        // is 0 for the first, 2 for the last and 1 between: 1536 bytes give phases 0, 1, 2. A
        // single packet would only get phase 0.
        const std::size_t packets = image.size() / 512;
        BYTE status = 0;
        for (std::size_t packet = 0; packet < packets; ++packet) {
            FmiCommand command;
            command.command.opcode = wire::fmi::opcode::firmware;
            command.command.setDoorbell(1);
            const std::uint32_t phase = packet == 0 ? 0 : packet + 1 == packets ? 2 : 1;
            command.command.opcodeSpecific1 = phase | static_cast<std::uint32_t>(packet) << 16;
            command.input = std::span<const BYTE>(image).subspan(packet * 512, 512);
            status = drives.fmi->execute(command, effects).status.statusCode;
        }
        // Only the status of the last packet decides.
        return status == NvdimmModule::imageRefused;
    };
    // Each case pairs an offer with a reading of the drive's running firmware and the value that
    // must remain. The NVMe reading appends slots[1], which the machine file starts empty, so
    // "N1/" also shows nothing was stored there.
    const struct {
        const char* what;
        FirmwareProtocol protocol;
        const char* family;
        Offer offer;
        std::function<std::string(const Drives&)> running;
        const char* kept;
    } cases[] = {
        {"ATA, activated at once", FirmwareProtocol::Ata, "SATA", ataDownload(0x03),
         [](const Drives& d) { return d.ata->identity.firmware; }, "A1"},
        {"ATA, deferred", FirmwareProtocol::Ata, "SATA", ataDownload(0x0E),
         [](const Drives& d) { return d.ata->identity.firmware; }, "A1"},
        {"SCSI", FirmwareProtocol::Scsi, "SAS", scsi, [](const Drives& d) { return d.scsi->revision; }, "S1"},
        {"NVMe", FirmwareProtocol::Nvme, "NVME", nvme,
         [](const Drives& d) { return d.nvme->firmwareRevision() + "/" + d.nvme->firmware.slots[1]; }, "N1/"},
        {"FMI", FirmwareProtocol::Fmi, "PMM", fmi, [](const Drives& d) { return d.fmi->identity.firmware; }, "M1"},
    };
    for (const auto& c : cases) {
        for (const std::string revision : {"", "        ", "\t\t\t\t"}) {
            SCOPED_TRACE(std::string(c.what) + ", \"" + revision + "\"");
            // A fresh machine with a virtual clock for every case and revision, so a refusal in
            // one run cannot change the next. The drives start on A1, S1, N1 and M1.
            const auto machine = Machine::fromJson(R"({"clock": "virtual", "devices": [
                {"id": "ata", "type": "ataDrive", "model": "SATA", "firmware": "A1", "media": {"sectors": 1000}},
                {"id": "scsi", "type": "scsiTarget", "product": "SAS", "revision": "S1"},
                {"id": "nvme", "type": "nvmeDrive", "model": "NVME", "firmware": {"slots": ["N1", ""]}},
                {"id": "fmi", "type": "nvdimm", "model": "PMM", "firmware": "M1"}]})");
            const Drives drives{std::dynamic_pointer_cast<AtaDrive>(machine->device("ata")),
                                std::dynamic_pointer_cast<ScsiTarget>(machine->device("scsi")),
                                std::dynamic_pointer_cast<NvmeDrive>(machine->device("nvme")),
                                std::dynamic_pointer_cast<NvdimmModule>(machine->device("fmi"))};
            // The family is set to each drive's model from the machine file and there are no
            // sources, so the blank revision is what the drive must refuse.
            const Image image = buildFirmwareImage({c.protocol, c.family, "", {}, revision}, body(1000));
            machine->act([&](DeviceEffects& effects) { EXPECT_TRUE(c.offer(drives, image, effects)); });
            machine->act([&](DeviceEffects&) { EXPECT_EQ(c.running(drives), c.kept); });
            // Checked again after the power cycle, when anything a drive had staged for the next
            // reset would be run.
            machine->powerCycle();
            machine->act([&](DeviceEffects&) { EXPECT_EQ(c.running(drives), c.kept); });
        }
    }
}

// What an activation gives a drive: one that checks images runs only a fitting one; a
// careless one runs any whole, intact image, whatever it was made for, and is left with
// nothing runnable by a broken one.
TEST(FirmwareImage, ACarelessDriveRunsWhateverItWasGiven)
{
    const auto good = buildFirmwareImage(target, body(1000));
    auto gap = good;
    // Zeros bytes 300 to 599, inside the body that spans 160 to 1159. The image keeps its full
    // length, but its body no longer matches the checksum.
    std::fill(gap.begin() + 300, gap.begin() + 600, BYTE{0});
    const struct {
        const char* what;
        std::vector<BYTE> image;
        std::optional<std::string> careful; // the revision run, none: refused
        std::string careless;               // empty: nothing runnable
    } cases[] = {
        {"a fitting image", good, "7P2A", "7P2A"},
        {"another drive's", buildFirmwareImage({FirmwareProtocol::Ata, "Other", "", {}, "OT9"}, body(10)), std::nullopt,
         "OT9"},
        {"a gap of zeros", gap, std::nullopt, ""},
        {"a part", std::vector<BYTE>(good.begin(), good.begin() + 500), std::nullopt, ""},
        {"nothing", {}, std::nullopt, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // A careful activation gives the revision run or nothing. A careless one always gives a
        // result, marked broken with an empty revision when the image is not whole and intact.
        const auto careful = activationOf(test.image, drive, true);
        EXPECT_EQ(careful ? std::optional<std::string>(careful->revision) : std::nullopt, test.careful);
        const auto careless = activationOf(test.image, drive, false);
        ASSERT_TRUE(careless);
        EXPECT_EQ(careless->broken, test.careless.empty());
        EXPECT_EQ(careless->revision, test.careless);
    }
}

TEST(FirmwareImage, TargetsThatDoNotFitTheDescriptorAreRefused)
{
    // Each target breaks one rule, with a fragment of checkTarget's message. The cases show the
    // limits: family required, up to 40 characters; variant up to 16; revision up to 8 and not
    // blank; printable ASCII; at most 8 sources, none empty.
    const struct {
        FirmwareImageTarget target;
        const char* problem;
    } cases[] = {
        {{FirmwareProtocol::Ata, "", "", {}, "1"}, "the family is missing"},
        {{FirmwareProtocol::Ata, std::string(41, 'F'), "", {}, "1"}, "is longer than 40 characters"},
        {{FirmwareProtocol::Ata, "F", std::string(17, 'V'), {}, "1"}, "is longer than 16 characters"},
        {{FirmwareProtocol::Ata, "F", "", {}, "123456789"}, "is longer than 8 characters"},
        {{FirmwareProtocol::Ata, "F", "", {}, ""}, "the new revision is missing"},
        {{FirmwareProtocol::Ata, "F", "", {}, " "}, "the new revision is only blanks"},
        {{FirmwareProtocol::Ata, "F", "", {}, "        "}, "the new revision is only blanks"},
        {{FirmwareProtocol::Ata, "F\n", "", {}, "1"}, "the family holds characters other than printable ASCII"},
        {{FirmwareProtocol::Ata, "F", "", std::vector<std::string>(9, "A"), "1"}, "at most 8 source revisions"},
        {{FirmwareProtocol::Ata, "F", "", {""}, "1"}, "a source revision is missing"},
    };
    for (const auto& c : cases) {
        // Matches a fragment, so the full wording of each message may change without breaking the
        // case.
        EXPECT_NE(checkTarget(c.target).find(c.problem), std::string::npos) << c.problem;
    }
    // A valid target gives an empty string.
    EXPECT_EQ(checkTarget(target), "");
}

int run(const std::string& arguments)
{
    // Runs the tool at MARLUX_FWIMAGE through the shell with its error output discarded, so
    // arguments use shell quoting, as in 'Family 7'. Gives the exit code, or -1 when the process
    // did not exit normally.
    const int status = std::system((std::string(MARLUX_FWIMAGE) + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<BYTE> readAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty vector, which the refusal cases rely on.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FirmwareImageTool, WritesImagesTheDrivesAcceptAndRefusesMalformedCommandLines)
{
    const marlux::testing::TemporaryFolder folder("marlux-fwimage");
    const std::string image = folder.file("image.bin");
    // --body-size generates a body of that many bytes instead of reading one from a file.
    ASSERT_EQ(run("--protocol nvme --family 'Family 7' --variant 1TB --revision 7P2A --from 7P1A --from 7P1B "
                  "--body-size 4096 --output " +
                  image),
              0);
    const auto made = readAll(image);
    const auto check = verifyFirmwareImage(made, drive);
    ASSERT_TRUE(check.fits()) << check.reason;
    EXPECT_EQ(check.body.size(), 4096u);
    EXPECT_EQ(made, readAll(image)) << "the same bytes on every run";
    // A second run with the same arguments into another file must produce the same bytes.
    ASSERT_EQ(run("--protocol nvme --family 'Family 7' --variant 1TB --revision 7P2A --from 7P1A --from 7P1B "
                  "--body-size 4096 --output " +
                  folder.file("again.bin")),
              0);
    EXPECT_EQ(readAll(folder.file("again.bin")), made);

    const std::string body = folder.file("body.bin");
    // Writes the eight characters of "firmware" with no terminator as the body file.
    std::ofstream(body, std::ios::binary) << "firmware";
    ASSERT_EQ(run("--protocol ata --family F --revision 2 --body " + body + " --output " + image), 0);
    const auto fileImage = readAll(image);
    // The image names no sources or variant, so a drive of family F running revision 1 takes it.
    const auto fromFile = verifyFirmwareImage(fileImage, {FirmwareProtocol::Ata, "F", "", "1"});
    ASSERT_TRUE(fromFile.fits()) << fromFile.reason;
    EXPECT_EQ(std::string(fromFile.body.begin(), fromFile.body.end()), "firmware");

    // No refused case may create this file; it is checked empty after each.
    const std::string refused = folder.file("refused.bin");
    const struct {
        const char* arguments;
        int code;
    } cases[] = {
        {"--family F --revision 2 --body-size 1", 2},
        {"--protocol sata --family F --revision 2 --body-size 1", 2},
        {"--protocol ata --family F --revision 2", 2},
        {"--protocol ata --family F --revision 2 --body-size 1 --body x", 2},
        {"--protocol ata --family F --revision 2 --body-size 4294967296", 2},
        {"--protocol ata --family F --revision 2 --body-size -1", 2},
        {"--protocol ata --family F --family G --revision 2 --body-size 1", 2},
        {"--protocol ata --family F --revision 123456789 --body-size 1", 2},
        {"--protocol ata --family F --revision '        ' --body-size 1", 2},
        {"--protocol ata --family F --revision 2 --body-size 1 --colour red", 2},
        {"--protocol ata --family F --revision 2 --body-size", 2},
        {"--protocol ata --family F --revision 2 --body /no/such/file", 1},
    };
    // Exit code 2 marks a malformed command line: a missing or unknown protocol, no body, two
    // bodies, a size of 2^32 or negative, a repeated option, a bad revision, an unknown option or
    // a missing value. Exit code 1 marks a body file that cannot be read.
    for (const auto& c : cases) {
        EXPECT_EQ(run(std::string(c.arguments) + " --output " + refused), c.code) << c.arguments;
        EXPECT_TRUE(readAll(refused).empty()) << c.arguments;
    }
}

} // namespace
