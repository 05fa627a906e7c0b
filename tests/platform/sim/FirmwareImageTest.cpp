// Firmware images for the simulated drives: what a drive accepts and what it refuses, and
// the tool that makes them.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>

#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/FirmwareStaging.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::sim;

const FirmwareImageTarget target{FirmwareProtocol::Nvme, "Family 7", "1TB", {"7P1A", "7P1B"}, "7P2A"};
const FirmwareDrive drive{FirmwareProtocol::Nvme, "Family 7", "1TB", "7P1B"};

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
    const auto image = buildFirmwareImage(target, body(1000));
    const auto check = verifyFirmwareImage(image, drive);
    ASSERT_TRUE(check.fits()) << check.reason;
    EXPECT_EQ(check.newRevision, "7P2A");
    EXPECT_EQ(std::vector<BYTE>(check.body.begin(), check.body.end()), body(1000));

    // Padding a transfer adds after the body is ignored; an image without sources or variant
    // fits every revision and variant of its family.
    auto padded = image;
    padded.resize((image.size() + 511) / 512 * 512, 0);
    EXPECT_TRUE(verifyFirmwareImage(padded, drive).fits());
    const auto open = buildFirmwareImage({FirmwareProtocol::Nvme, "Family 7", "", {}, "7P2A"}, body(0));
    EXPECT_TRUE(verifyFirmwareImage(open, {FirmwareProtocol::Nvme, "Family 7", "2TB", "0001"}).fits());
}

TEST(FirmwareImage, ImagesThatDoNotFitAreRefusedWithTheReason)
{
    const auto good = buildFirmwareImage(target, body(1000));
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
    for (const auto& c : cases) {
        const auto check = verifyFirmwareImage(c.image, c.drive);
        EXPECT_EQ(check.fault, c.fault) << c.what;
        EXPECT_EQ(check.reason, c.reason) << c.what;
        EXPECT_TRUE(check.newRevision.empty()) << c.what;
    }
}

// What an activation gives a drive: one that checks images runs only a fitting one; a
// careless one runs any whole, intact image, whatever it was made for, and is left with
// nothing runnable by a broken one.
TEST(FirmwareImage, ACarelessDriveRunsWhateverItWasGiven)
{
    const auto good = buildFirmwareImage(target, body(1000));
    auto gap = good;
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
    const struct {
        FirmwareImageTarget target;
        const char* problem;
    } cases[] = {
        {{FirmwareProtocol::Ata, "", "", {}, "1"}, "the family is missing"},
        {{FirmwareProtocol::Ata, std::string(41, 'F'), "", {}, "1"}, "is longer than 40 characters"},
        {{FirmwareProtocol::Ata, "F", std::string(17, 'V'), {}, "1"}, "is longer than 16 characters"},
        {{FirmwareProtocol::Ata, "F", "", {}, "123456789"}, "is longer than 8 characters"},
        {{FirmwareProtocol::Ata, "F", "", {}, ""}, "the new revision is missing"},
        {{FirmwareProtocol::Ata, "F\n", "", {}, "1"}, "the family holds characters other than printable ASCII"},
        {{FirmwareProtocol::Ata, "F", "", std::vector<std::string>(9, "A"), "1"}, "at most 8 source revisions"},
        {{FirmwareProtocol::Ata, "F", "", {""}, "1"}, "a source revision is missing"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(checkTarget(c.target).find(c.problem), std::string::npos) << c.problem;
    }
    EXPECT_EQ(checkTarget(target), "");
}

int run(const std::string& arguments)
{
    const int status = std::system((std::string(MARLUX_FWIMAGE) + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<BYTE> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FirmwareImageTool, WritesImagesTheDrivesAcceptAndRefusesMalformedCommandLines)
{
    const marlux::testing::TemporaryFolder folder("marlux-fwimage");
    const std::string image = folder.file("image.bin");
    ASSERT_EQ(run("--protocol nvme --family 'Family 7' --variant 1TB --revision 7P2A --from 7P1A --from 7P1B "
                  "--body-size 4096 --output " +
                  image),
              0);
    const auto made = readAll(image);
    const auto check = verifyFirmwareImage(made, drive);
    ASSERT_TRUE(check.fits()) << check.reason;
    EXPECT_EQ(check.body.size(), 4096u);
    EXPECT_EQ(made, readAll(image)) << "the same bytes on every run";
    ASSERT_EQ(run("--protocol nvme --family 'Family 7' --variant 1TB --revision 7P2A --from 7P1A --from 7P1B "
                  "--body-size 4096 --output " +
                  folder.file("again.bin")),
              0);
    EXPECT_EQ(readAll(folder.file("again.bin")), made);

    const std::string body = folder.file("body.bin");
    std::ofstream(body, std::ios::binary) << "firmware";
    ASSERT_EQ(run("--protocol ata --family F --revision 2 --body " + body + " --output " + image), 0);
    const auto fileImage = readAll(image);
    const auto fromFile = verifyFirmwareImage(fileImage, {FirmwareProtocol::Ata, "F", "", "1"});
    ASSERT_TRUE(fromFile.fits()) << fromFile.reason;
    EXPECT_EQ(std::string(fromFile.body.begin(), fromFile.body.end()), "firmware");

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
        {"--protocol ata --family F --revision 2 --body-size 1 --colour red", 2},
        {"--protocol ata --family F --revision 2 --body-size", 2},
        {"--protocol ata --family F --revision 2 --body /no/such/file", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(std::string(c.arguments) + " --output " + refused), c.code) << c.arguments;
        EXPECT_TRUE(readAll(refused).empty()) << c.arguments;
    }
}

} // namespace
