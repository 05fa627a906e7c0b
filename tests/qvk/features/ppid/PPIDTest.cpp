// The PPID on the simulated drives: the facade's gates and choice, the ATA form in log
// 9Ah as the drive stores it, and the NVMe write command with the code read back from
// the identify data after the next identification.
#include "qvk/features/ppid/PPID.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvk/core/BrandNames.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/ppid/PPID_NVMe.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/LogCapture.h"

namespace {

using qvk::core::Device;
using qvk::core::Status;
using qvk::features::ppid::PPID;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Each row adds one condition on a fresh device, so the expected statuses show the check order:
// maker, then RAID, then error state, then protocol. The RAID row also carries an error string and
// still gets the RAID refusal.
TEST(PPIDGates, TheFacadeRefusesInOrderBeforeTheImplementationIsAsked)
{
    const struct {
        const char* what;
        std::function<void(Device&)> prepare;
        Status expected;
    } cases[] = {
        {"not the maker's", [](Device&) {}, status::driveIsNotVoraxSsd()},
        {"RAID volume before the error state",
         [](Device& d) {
             d.setBool(properties::Vorax(), true);
             d.setBool(properties::RAID(), true);
             d.setString(properties::ErrorString(), "Locked");
         },
         status::cannotRunOnRaidVolume()},
        {"error state",
         [](Device& d) {
             d.setBool(properties::Vorax(), true);
             d.setString(properties::ErrorString(), "Locked");
         },
         status::driveInDisableLogicalState()},
        {"no protocol", [](Device& d) { d.setBool(properties::Vorax(), true); }, status::commandSetNotSupported()},
    };
    for (const auto& test : cases) {
        auto device = std::make_shared<Device>();
        test.prepare(*device);
        // Built after prepare has run, so the gates see the prepared properties.
        PPID ppid(device);
        std::string text = "kept";
        EXPECT_EQ(ppid.canRun(), test.expected) << test.what;
        EXPECT_EQ(ppid.getPPID(text), test.expected) << test.what;
        EXPECT_EQ(ppid.setPPID("ABC"), test.expected) << test.what;
        // A refused getPPID leaves its output as it was.
        EXPECT_EQ(text, "kept") << test.what;
    }
}

// Fixture for the ATA drive. Its constructor gives the device a 512-byte sector, and the refusal
// rows show that setPPID rejects 0 or anything below 512.
class AtaPPIDTest : public marlux::testing::AtaFeatureStack {
protected:
    // What identification gives every device.
    AtaPPIDTest() { device->setUint32(properties::SectorSize(), 512); }

    // Copies the first 512 bytes of log 9Ah out of the drive model inside act. If the drive holds
    // no such log the result stays empty and compares unequal to any full page.
    std::vector<BYTE> storedPage()
    {
        std::vector<BYTE> page;
        machine->act([&](platform::sim::DeviceEffects&) {
            const auto found = drive()->logs.find(0x9A);
            if (found != drive()->logs.end()) {
                page.assign(found->second.begin(), found->second.begin() + 512);
            }
        });
        return page;
    }
};

TEST_F(AtaPPIDTest, ThreeLettersAreStoredInAtaStringOrderAndReadBackPadded)
{
    PPID ppid(device);
    ASSERT_EQ(ppid.setPPID("ABC"), status::completedSuccessfully());
    // The last request is the write: count 1, log 9Ah, device register 0x40 and command 0x3F, with
    // every previous register zero.
    const auto written = received().back();
    EXPECT_EQ(written.current, (wire::ata::TaskFile{0, 0x01, 0x9A, 0, 0, 0x40, 0x3F, 0}));
    EXPECT_EQ(written.previous, (wire::ata::TaskFile{}));

    // ATA string order swaps each pair of bytes. "ABC" is padded with a blank to "ABC " and stored
    // as 'B', 'A', ' ', 'C', followed by zeros.
    std::vector<BYTE> expected(512, 0);
    expected[0] = 0x42;
    expected[1] = 0x41;
    expected[2] = 0x20;
    expected[3] = 0x43;
    EXPECT_EQ(storedPage(), expected);

    std::string text;
    ASSERT_EQ(ppid.getPPID(text), status::completedSuccessfully());
    // The read gives 24 characters: "ABC", then the stored blank and the zero bytes, all returned
    // as blanks.
    EXPECT_EQ(text, "ABC" + std::string(21, ' '));
}

TEST_F(AtaPPIDTest, TwentyFourCharactersComeBackWithTheUnstorableOnesAsBlanks)
{
    // The length 17 takes in the literal's terminating NUL after \x80. The first part is therefore
    // 16 visible bytes plus a NUL, and "XYZ0123" brings the total to 24.
    const std::string sent = std::string("CN0ABC12{|}~ \x01\x7F\x80", 17) + "XYZ0123";
    ASSERT_EQ(sent.size(), 24u);
    std::string back = sent;
    // Builds the expected text: any byte below 0x21 or above 0x7A reads back as a blank. So '{',
    // '|', '}', '~', the blank, the NUL, 0x01, 0x7F and 0x80 all become blanks.
    for (char& c : back) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7A) {
            c = ' ';
        }
    }
    PPID ppid(device);
    ASSERT_EQ(ppid.setPPID(sent), status::completedSuccessfully());
    std::string text;
    ASSERT_EQ(ppid.getPPID(text), status::completedSuccessfully());
    EXPECT_EQ(text, back);

    // The empty text writes a page of zeros, which reads back as blanks.
    ASSERT_EQ(ppid.setPPID(""), status::completedSuccessfully());
    EXPECT_EQ(storedPage(), std::vector<BYTE>(512, 0));
    ASSERT_EQ(ppid.getPPID(text), status::completedSuccessfully());
    EXPECT_EQ(text, std::string(24, ' '));
}

TEST_F(AtaPPIDTest, RefusalsSendNothing)
{
    const struct {
        const char* what;
        std::string text;
        std::uint32_t sectorSize;
        Status expected;
    } cases[] = {
        {"25 bytes", std::string(25, 'A'), 512, status::invalidPpid()},
        {"no sector size", "ABC", 0, status::invalidArguments()},
        {"a sector below 512 bytes", "ABC", 256, status::invalidArguments()},
    };
    for (const auto& test : cases) {
        device->setUint32(properties::SectorSize(), test.sectorSize);
        // The sector size is set and the requests are cleared on every row, so received shows only
        // this row's requests.
        machine->clearRequests();
        EXPECT_EQ(PPID(device).setPPID(test.text), test.expected) << test.what;
        EXPECT_TRUE(received().empty()) << test.what;
    }
}

TEST_F(AtaPPIDTest, AFailingLogReadLeavesTheTextAlone)
{
    // The injected status makes the log read fail. getPPID must then report a failure and leave
    // the text alone.
    machine->act([&](platform::sim::DeviceEffects&) { drive()->injectStatus(0x51, 5); });
    std::string text = "kept";
    EXPECT_NE(PPID(device).getPPID(text), status::completedSuccessfully());
    EXPECT_EQ(text, "kept");
}

TEST_F(AtaPPIDTest, ADeviceWithBothCommandSetsIsHandledAsAta)
{
    // Adds the NVMe set with the same value the ATA set holds, so the device has both. The object
    // then logs once that it chose ATA, and writes with command 0x3F.
    device->setCommandSet(qvk::constants::COMMAND_SET_NVME, device->commandSets.begin()->second);
    marlux::testing::LogCapture log;
    PPID ppid(device);
    EXPECT_EQ(log.withMessage("Drive has ATA protocol.").size(), 1u);
    EXPECT_EQ(ppid.setPPID("ABC"), status::completedSuccessfully());
    EXPECT_EQ(received().back().current.command, 0x3F);
}

class NvmePPIDTest : public marlux::testing::NvmeFeatureStack {
protected:
    // Runs the NVMe protocol identifier on the device again. This refreshes its identify
    // properties from the drive model, which is where getPPID reads from.
    void identifyAgain()
    {
        ASSERT_EQ(qvk::protocol_identifiers::nvme::ProtocolIdentifier().identify(*device),
                  status::completedSuccessfully());
    }
};

TEST_F(NvmePPIDTest, TheCodeIsWrittenWithTheVendorCommandAndShowsAfterTheNextIdentify)
{
    identifyAgain();
    PPID ppid(device);
    std::string before;
    ASSERT_EQ(ppid.getPPID(before), status::completedSuccessfully());
    // Before any write the code is four NUL bytes.
    EXPECT_EQ(before, std::string(4, '\0'));

    machine->clearRequests();
    // Leading and trailing blanks are dropped, leaving "ab1". It is packed low byte first: 'a'
    // 0x61, 'b' 0x62 and '1' 0x31 give 0x00316261 in CDW13.
    ASSERT_EQ(ppid.setPPID("  ab1 "), status::completedSuccessfully());
    const auto sent = received(0xC0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].entry.namespaceId, 0u);
    EXPECT_EQ(sent[0].entry.cdw10, 0x80u);
    EXPECT_EQ(sent[0].entry.cdw12, 0x20u);
    EXPECT_EQ(sent[0].entry.cdw13, 0x00316261u);

    std::string text;
    ASSERT_EQ(ppid.getPPID(text), status::completedSuccessfully());
    // Still four NULs: the write leaves the device's identify data as it was.
    EXPECT_EQ(text, std::string(4, '\0')) << "the identify data the device holds is older than the write";
    identifyAgain();
    ASSERT_EQ(ppid.getPPID(text), status::completedSuccessfully());
    // After the next identify the code shows, with a NUL as its fourth byte.
    EXPECT_EQ(text, std::string("ab1\0", 4));
}

TEST_F(NvmePPIDTest, ByteOrderOperationAndLength)
{
    // The rows cover byte order, the CDW12 value chosen by product, and the length, which must be
    // three after control characters are removed.
    const struct {
        const char* what;
        std::string text;
        bool smi;
        std::string product;
        std::optional<std::uint32_t> cdw12; // none: refused with 169
        std::uint32_t cdw13;
    } cases[] = {
        {"ABC", "ABC", false, "", 0x20, 0x00434241},
        {"ABC on SMI", "ABC", true, "", 0x20, 0x00414243},
        {"an alternate product", "ABC", false, qvk::constants::PRODUCT_TESSIMAR_REFRESH, 0x27, 0x00434241},
        {"its prefix in another case", "ABC", false, "tessimar refresh 2", 0x27, 0x00434241},
        {"a product that only begins like one", "ABC", false, qvk::constants::PRODUCT_TESSIMAR, 0x20, 0x00434241},
        {"two characters", "AB", false, "", std::nullopt, 0},
        {"four characters", "ABCD", false, "", std::nullopt, 0},
        {"controls removed leave two",
         "A\x01"
         "B",
         false, "", std::nullopt, 0},
    };
    // SMI reverses the packing: "ABC" gives 0x00414243 instead of 0x00434241. The alternate
    // product name, and a name that begins with it in another case, give 0x27, while
    // PRODUCT_TESSIMAR gives 0x20. "A\x01" "B" is split into two literals so that the B is not
    // read as part of the hex escape.
    for (const auto& test : cases) {
        // Both properties are set on every row, so no row inherits the previous row's SMI flag or
        // product.
        device->setBool(properties::SMI(), test.smi);
        device->setString(properties::Product(), test.product);
        machine->clearRequests();
        const Status result = PPID(device).setPPID(test.text);
        const auto sent = received(0xC0);
        // A row with no CDW12 must be refused with invalidPpid and must send nothing.
        if (!test.cdw12) {
            EXPECT_EQ(result, status::invalidPpid()) << test.what;
            EXPECT_TRUE(sent.empty()) << test.what;
            continue;
        }
        EXPECT_EQ(result, status::completedSuccessfully()) << test.what;
        ASSERT_EQ(sent.size(), 1u) << test.what;
        EXPECT_EQ(sent[0].entry.cdw12, *test.cdw12) << test.what;
        EXPECT_EQ(sent[0].entry.cdw13, test.cdw13) << test.what;
    }
}

TEST_F(NvmePPIDTest, TheVendorAreaMustHoldAllItsBytes)
{
    // Adds a vendor identify payload property holding exactly the given bytes.
    const auto withArea = [&](std::vector<std::uint8_t> area) {
        device->properties.add(qvk::core::Property(properties::VendorUniqueIdentifyPayload(), area.data(),
                                                   static_cast<std::uint32_t>(area.size())));
    };
    std::string text = "kept";
    // 1023 bytes is one short of the 1024 the area must hold. getPPID gives failedToRetrieveData
    // and leaves the text alone, and it gives the same status with no payload at all.
    withArea(std::vector<std::uint8_t>(1023, 0x41));
    EXPECT_EQ(PPID(device).getPPID(text), status::failedToRetrieveData());
    EXPECT_EQ(text, "kept");
    device->removeProperty(properties::VendorUniqueIdentifyPayload());
    EXPECT_EQ(PPID(device).getPPID(text), status::failedToRetrieveData());

    // The code is taken from bytes 20 to 23 of the area, here 'X', 'Y', 'Z' and a zero.
    std::vector<std::uint8_t> area(1024, 0);
    area[20] = 0x58;
    area[21] = 0x59;
    area[22] = 0x5A;
    withArea(area);
    ASSERT_EQ(PPID(device).getPPID(text), status::completedSuccessfully());
    EXPECT_EQ(text, std::string("XYZ\0", 4));
}

TEST_F(NvmePPIDTest, TheCodeSurvivesTheMachineFile)
{
    ASSERT_EQ(PPID(device).setPPID("QRS"), status::completedSuccessfully());
    // The machine is saved to JSON and loaded again. The reloaded nvme1 drive keeps the code at
    // the same offsets, 20 to 23, of its vendor identify area.
    const std::string saved = machine->toJson();
    const auto reloaded = platform::sim::Machine::fromJson(saved, "saved.json");
    const auto model = std::dynamic_pointer_cast<platform::sim::NvmeDrive>(reloaded->device("nvme1"));
    ASSERT_TRUE(model);
    ASSERT_GE(model->vendor.identifyArea.size(), 24u);
    EXPECT_EQ(std::string(model->vendor.identifyArea.begin() + 20, model->vendor.identifyArea.begin() + 24),
              std::string("QRS\0", 4));
}

} // namespace
