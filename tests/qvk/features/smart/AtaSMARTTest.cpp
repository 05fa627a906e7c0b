// ATA SMART: the sectors decoded into records, the gates, and what is sent.
#include <cstdint>
#include <string>
#include <vector>
#include <set>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/AtaSMART.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

using marlux::testing::LogCapture;
using marlux::testing::ScriptedCommandPath;
using marlux::testing::smart::HookRecorder;
using marlux::testing::smart::idsOf;
using marlux::testing::smart::makeDevice;
using marlux::testing::smart::sentCommands;
using qvk::core::Payload;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::smart::AtaSMART;
using qvk::features::smart::SmartAttributes;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace lists = qvk::features::product_identifiers::product_lists;
namespace ata = qvk::commands::ata;

// One 12-byte entry of the data sector, plus its threshold. flags is written low byte first. Only
// the low six bytes of raw reach the sector.
struct Entry {
    std::uint8_t id;
    std::uint16_t flags = 0;
    std::uint8_t current = 100;
    std::uint8_t worst = 100;
    std::uint64_t raw = 0; // 48 bits
    std::uint8_t threshold = 0;
};

// The data sector and the threshold sector, 512 bytes each. Entries sit at the same positions in
// both.
struct Sectors {
    Payload data{512};
    Payload thresholds{512};
};

// A data sector and its threshold sector holding the entries from entry 0.
Sectors sectorsOf(const std::vector<Entry>& entries)
{
    Sectors sectors;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // Entry i starts at byte 2 + 12 * i: entry 1 at 14 and entry 29 at 350, so thirty entries
        // end at byte 362.
        const std::uint32_t at = 2 + 12 * i;
        sectors.data.at(at) = entry.id;
        sectors.data.at(at + 1) = static_cast<std::uint8_t>(entry.flags);
        sectors.data.at(at + 2) = static_cast<std::uint8_t>(entry.flags >> 8);
        sectors.data.at(at + 3) = entry.current;
        sectors.data.at(at + 4) = entry.worst;
        for (std::uint32_t b = 0; b < 6; ++b) {
            // The six raw bytes are written little-endian, so 0x060504030201 puts 0x01 at at + 5
            // and 0x06 at at + 10.
            sectors.data.at(at + 5 + b) = static_cast<std::uint8_t>(entry.raw >> (8 * b));
        }
        // The twelfth byte gets a non-zero filler. The decoder test checks that the raw value and
        // the eight columns leave it out.
        sectors.data.at(at + 11) = 0xEE;
        // The threshold's identifier byte is deliberately different from the data identifier. A
        // match by identifier would find nothing, so the test at the end of the first decoder case
        // proves thresholds are paired by position.
        sectors.thresholds.at(at) = static_cast<std::uint8_t>(entry.id + 1); // never compared
        sectors.thresholds.at(at + 1) = entry.threshold;
    }
    return sectors;
}

// The only property set is the maker flag: no product and no LSI, so neither the product filter
// nor the four-byte raw applies.
PropertyMap makerDrive()
{
    PropertyMap map;
    map.setBool(properties::Vorax(), true);
    return map;
}

TEST(AtaSmartDecoder, OneRecordPerEntryWithItsColumnsInOrder)
{
    // Two entries: Power-On Hours with a full six-byte raw value and threshold 0, and 0xAB with
    // threshold 10.
    const Sectors sectors = sectorsOf({{0x09, 0x0032, 99, 98, 0x060504030201, 0}, {0xAB, 0x0033, 100, 97, 7, 10}});
    const SmartAttributes records = AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, makerDrive());
    ASSERT_EQ(records.size(), 2u);
    const auto& hours = *records[0];
    EXPECT_EQ(hours.name, "09");
    // Eight columns per record: ID, Description, Raw, Normalized, Worst, Status, Threshold and
    // Action.
    EXPECT_EQ(hours.values.size(), 8u);
    EXPECT_EQ(hours.values.getString(properties::ID()), "09");
    EXPECT_EQ(hours.values.getString(properties::Description()), "Power-On Hours Count");
    EXPECT_EQ(hours.values.getUint64(properties::Raw()), 0x060504030201u);
    EXPECT_EQ(hours.values.getUint32(properties::Normalized()), 99u);
    EXPECT_EQ(hours.values.getUint32("Worst"), 98u);
    EXPECT_EQ(hours.values.getUint32("Status"), 0x32u);
    EXPECT_EQ(hours.values.getUint32(properties::Threshold()), 0u);
    EXPECT_EQ(hours.values.getString(properties::Action()), "Pass");
    // These columns come from single sector bytes, yet each is stored as a 4-byte uint32.
    for (const char* key : {"Normalized", "Worst", "Status", "Threshold"}) {
        EXPECT_EQ(hours.values.find(key)->second.getType(), "uint32") << key;
        EXPECT_EQ(hours.values.getSize(key), 4u) << key;
    }
    // Each record carries the device properties passed to the decoder.
    EXPECT_TRUE(hours.deviceProperties.getBool(properties::Vorax()));
    EXPECT_EQ(records[1]->values.getString(properties::Description()), "Program Fail Count");
    EXPECT_EQ(records[1]->values.getUint32(properties::Threshold()), 10u) << "taken by position";
}

TEST(AtaSmartDecoder, TheTableEndsAtAZeroIdentifierOrAfterThirtyEntries)
{
    std::vector<Entry> thirty;
    for (std::uint8_t i = 0; i < 30; ++i) {
        thirty.push_back({static_cast<std::uint8_t>(0xC0 + i)});
    }
    Sectors full = sectorsOf(thirty);
    // Every byte from 362 on is set to 0xC9, a non-zero identifier. A decoder reading past entry
    // 29 would therefore produce more than 30 records.
    for (std::uint32_t at = 2 + 12 * 30; at < 512; ++at) {
        full.data.at(at) = 0xC9; // past entry 29: never read
        full.thresholds.at(at) = 0xC9;
    }
    EXPECT_EQ(AtaSMART::decodeAttributes(full.data, full.thresholds, makerDrive()).size(), 30u);

    // The fourth entry has identifier 0, which ends the table: 0xC2 and 0xE2 after it never
    // appear.
    const Sectors stopped = sectorsOf({{0x01}, {0x05}, {0x09}, {0x00}, {0xC2}, {0xE2}});
    EXPECT_EQ(idsOf(AtaSMART::decodeAttributes(stopped.data, stopped.thresholds, makerDrive())),
              (std::vector<std::string>{"01", "05", "09"}));
    // A zero identifier in the first entry gives no records, even though a valid entry follows.
    const Sectors none = sectorsOf({{0x00}, {0x09}});
    EXPECT_TRUE(AtaSMART::decodeAttributes(none.data, none.thresholds, makerDrive()).empty());
}

TEST(AtaSmartDecoder, APreFailureAttributeOrB8FailsAtOrBelowItsThreshold)
{
    const struct {
        Entry entry;
        const char* action;
    } cases[] = {
        {{0x05, 0x0001, 100, 1, 0, 100}, "Fail"},
        {{0x05, 0x0001, 101, 1, 0, 100}, "Pass"},
        {{0x05, 0x0001, 99, 200, 0, 100}, "Fail"}, // the worst value plays no part
        {{0x05, 0x0000, 5, 5, 0, 100}, "Pass"},
        {{0xB8, 0x0000, 5, 5, 0, 10}, "Fail"},
        {{0xB8, 0x0000, 11, 5, 0, 10}, "Pass"},
        {{0x05, 0x0001, 0, 0, 0, 0}, "Fail"}, // a threshold of 0 is no exception
        {{0x05, 0x0001, 1, 0, 0, 0}, "Pass"},
        {{0x05, 0xFFFE, 1, 0, 0, 200}, "Pass"},
    };
    // The rule is: Fail when flag bit 0 is set, or the identifier is B8, and current <= threshold.
    // So 100 against 100 fails while 101 passes, flags 0 with 5 against 100 passes, B8 fails at 5
    // against 10 without the bit, and 0xFFFE (every bit but bit 0) passes at 1 against 200.
    for (const auto& test : cases) {
        const Sectors sectors = sectorsOf({test.entry});
        const SmartAttributes records = AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, makerDrive());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->values.getString(properties::Action()), test.action)
            << unsigned(test.entry.id) << " flags " << test.entry.flags << " current " << unsigned(test.entry.current)
            << " threshold " << unsigned(test.entry.threshold);
    }
}

TEST(AtaSmartDecoder, BehindAnLsiAdapterPowerOnHoursKeepsFourRawBytes)
{
    // Both entries carry the same six-byte raw value, so any difference comes from the identifier
    // alone.
    const Sectors sectors = sectorsOf({{0x09, 0, 100, 100, 0x060504030201}, {0x0C, 0, 100, 100, 0x060504030201}});
    PropertyMap lsi = makerDrive();
    const auto direct = AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, lsi);
    EXPECT_EQ(direct[0]->values.getUint64(properties::Raw()), 0x060504030201u);
    lsi.setBool(properties::LSI(), true);
    const auto behindLsi = AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, lsi);
    // Behind LSI, Power-On Hours keeps only its low four bytes: 0x060504030201 becomes 0x04030201.
    // Entry 0x0C still keeps all six.
    EXPECT_EQ(behindLsi[0]->values.getUint64(properties::Raw()), 0x04030201u);
    EXPECT_EQ(behindLsi[1]->values.getUint64(properties::Raw()), 0x060504030201u);
}

TEST(AtaSmartDecoder, ProductsWithoutTimedWorkloadLeaveOutE2ToE4)
{
    const Sectors sectors = sectorsOf({{0xE1}, {0xE2}, {0xE3}, {0xE4}, {0xE5}});
    // For every listed product, E2, E3 and E4 are dropped while E1 and E5 stay. Appending " X"
    // keeps all five, so the product must equal a listed name exactly.
    for (const std::string_view product : lists::productsWithoutTimedWorkload) {
        PropertyMap drive = makerDrive();
        drive.setString(properties::Product(), std::string(product));
        EXPECT_EQ(idsOf(AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, drive)),
                  (std::vector<std::string>{"E1", "E5"}))
            << product;
        drive.setString(properties::Product(), std::string(product) + " X");
        EXPECT_EQ(AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, drive).size(), 5u) << product;
    }
}

TEST(AtaSmartDecoder, MissingOrShortSectorsAreNoData)
{
    const Sectors sectors = sectorsOf({{0x09}});
    // 361 bytes is one short of the 362 that thirty entries span, and 511 threshold bytes is one
    // short of a sector. Each short input gives no records.
    const Payload shortData(sectors.data.data(), 361);
    const Payload shortThresholds(sectors.thresholds.data(), 511);
    {
        LogCapture log;
        // An empty payload in either position gives no records and logs nothing, unlike a short
        // one.
        EXPECT_TRUE(AtaSMART::decodeAttributes(Payload(), sectors.thresholds, makerDrive()).empty());
        EXPECT_TRUE(AtaSMART::decodeAttributes(sectors.data, Payload(), makerDrive()).empty());
        EXPECT_TRUE(log.records().empty());
    }
    LogCapture log;
    EXPECT_TRUE(AtaSMART::decodeAttributes(shortData, sectors.thresholds, makerDrive()).empty());
    EXPECT_TRUE(AtaSMART::decodeAttributes(sectors.data, shortThresholds, makerDrive()).empty());
    // The short data sector logs its length and the threshold length exactly once.
    EXPECT_EQ(log.withMessage("SMART sector too short: data 361 bytes, thresholds 512 bytes").size(), 1u);
    EXPECT_EQ(AtaSMART::decodeAttributes(sectors.data, sectors.thresholds, makerDrive()).size(), 1u);
    // A full decode logs one success line.
    EXPECT_EQ(log.withMessage("SMART Read Data dn Threshold successful.").size(), 1u);
}

// A SMART-enabled maker's drive reached through ATA pass-through.
std::shared_ptr<qvk::core::Device> smartDrive(std::initializer_list<const char*> commandSets = {"ATA"})
{
    // Sets the maker and SMART-enabled flags so that, on an ATA or SMART command set, canRun
    // reaches its success case.
    auto device = makeDevice(commandSets);
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::SMARTEnabled(), true);
    return device;
}

TEST(AtaSmart, CanRunChecksRaidThenCommandSetsThenStateThenSmart)
{
    // The SMART-disabled refusal is built here, since the expected status has a specific message.
    const Status smartOff(10, 60, "SMART is not enabled.");
    const struct {
        const char* what;
        std::initializer_list<const char*> commandSets;
        bool raid, vorax, error, enabled;
        Status expected;
    } cases[] = {
        {"ATA", {"ATA"}, false, true, false, true, status::completedSuccessfully()},
        {"SMART only", {"SMART"}, false, true, false, true, status::completedSuccessfully()},
        {"other maker, error text", {"ATA"}, false, false, true, true, status::completedSuccessfully()},
        {"RAID volume first", {}, true, true, true, false, status::cannotRunOnRaidVolume()},
        {"no command set", {"NVME"}, false, true, true, false, status::commandSetNotSupported()},
        {"failed maker's drive", {"ATA"}, false, true, true, false, status::driveInDisableLogicalState()},
        {"SMART off", {"ATA"}, false, true, false, false, smartOff},
    };
    // The order of checks follows from the cases. RAID wins even with no command set, an error and
    // SMART off. NVME alone fails on the command set despite the error. The maker's drive with
    // error text fails on state before SMART is checked. Another maker's drive with error text
    // passes.
    for (const auto& test : cases) {
        auto device = makeDevice(test.commandSets);
        device->setBool(properties::RAID(), test.raid);
        device->setBool(properties::Vorax(), test.vorax);
        device->setBool(properties::SMARTEnabled(), test.enabled);
        if (test.error) {
            device->setString(properties::ErrorString(), "Failed");
        }
        AtaSMART smart(device);
        HookRecorder hook;
        hook.attach(smart);
        LogCapture log;
        const Status result = smart.canRun();
        EXPECT_EQ(result, test.expected) << test.what;
        EXPECT_EQ(result.message(), test.expected.message()) << test.what;
        EXPECT_EQ(smart.lastStatus, test.expected) << test.what;
        // Every outcome, success included, reaches the hook exactly once, is stored in lastStatus,
        // and is logged once as its string.
        EXPECT_EQ(hook.statuses, std::vector<Status>{test.expected}) << test.what;
        EXPECT_EQ(log.withMessage(test.expected.toString()).size(), 1u) << test.what;
    }
}

TEST(AtaSmart, ThroughAtaAReadDmaOfBlockZeroGoesFirst)
{
    auto device = smartDrive({"ATA"});
    AtaSMART smart(device);
    // No path answers, so readSmart stops with commandSetNotSupported after two commands: a READ
    // DMA of block 0 and then SMART READ DATA.
    EXPECT_EQ(smart.readSmart(), status::commandSetNotSupported()) << "no path answers";
    EXPECT_EQ(sentCommands(*device), (std::vector<std::string>{"ATA/ReadDMA", "ATA/SMARTReadData"}));
    // The first sent record is the READ DMA: one block, read in by DMA, with command byte 0xC8 in
    // its task file.
    const auto readDma = marlux::testing::sentRecord<ata::Command>(*device, 0);
    EXPECT_EQ(readDma.currentTaskFile, (ata::TaskFile{0, 1, 0, 0, 0, 0x40, 0xC8, 0}));
    EXPECT_EQ(readDma.transferBlocks, 1u);
    EXPECT_TRUE(readDma.dma && readDma.dataIn);
    // Nothing was read, so no binaries are kept. getSmartAttributes then returns no records and
    // logs nothing.
    EXPECT_TRUE(smart.getBinaries().empty());
    const LogCapture log;
    EXPECT_TRUE(smart.getSmartAttributes().empty());
    EXPECT_TRUE(log.records().empty());
}

// A stand-in path: the simulated machine fails requests by control code, and SMART READ
// DATA and READ THRESHOLDS share one, so it cannot fail the thresholds after good data
// (the tests on the simulated drive show a failed data read).
TEST(AtaSmart, AFailedReadKeepsTheSectorsOfTheLastSuccessfulOne)
{
    const Sectors first = sectorsOf({{0x05, 0x0001, 50, 50, 0, 60}});
    const Sectors second = sectorsOf({{0x05, 0x0001, 50, 50, 0, 10}, {0x09}});
    const Status refused(0, 87, "The driver refused the request.");
    const Sectors* serving = &first;
    bool failData = false;
    bool failThresholds = false;
    auto device = smartDrive({"SMART"});
    // A feature of 0xD0 marks SMART READ DATA; every other command is treated as the threshold
    // read. Answers come from whichever Sectors serving points at when the command arrives.
    marlux::testing::serveThroughScript(*device, {"SMART"}, [&](const qvk::core::Command& command, const Payload&) {
        const bool data = dynamic_cast<const ata::Command&>(command).currentTaskFile.feature == 0xD0;
        if ((data && failData) || (!data && failThresholds)) {
            return ScriptedCommandPath::Answer{refused, Payload(), nullptr};
        }
        return ScriptedCommandPath::Answer{Status(), data ? serving->data : serving->thresholds, nullptr};
    });
    AtaSMART smart(device);

    // Only the data sector: nothing to decode, only one binary.
    failThresholds = true;
    // The data read succeeded and the threshold read was refused, so readSmart returns the
    // refusal. Only SMART_Attributes is stored.
    EXPECT_EQ(smart.readSmart(), refused);
    EXPECT_TRUE(smart.getSmartAttributes().empty());
    EXPECT_EQ(smart.getBinaries().size(), 1u);
    EXPECT_EQ(smart.getBinaries().count("SMART_Attributes"), 1u);

    failThresholds = false;
    // Both reads now succeed. Entry 0x05 has flag bit 0 and current 50 against threshold 60, so it
    // decodes as Fail.
    EXPECT_EQ(smart.readSmart(), status::completedSuccessfully());
    {
        const LogCapture log;
        EXPECT_EQ(smart.getSmartAttributes()[0]->values.getString(properties::Action()), "Fail");
        // The decoding is the attribute read's own step.
        EXPECT_EQ(log.sitesOf("SMART Read Data dn Threshold successful."),
                  std::set<std::string>{"AtaSMART.cpp getSmartAttributes"});
    }

    // New data with the stale thresholds of the read before.
    serving = &second;
    failThresholds = true;
    // The data now comes from the second sectors, but the thresholds are refused again. Entry 0
    // therefore keeps threshold 60 from the first read instead of 10.
    EXPECT_EQ(smart.readSmart(), refused);
    auto records = smart.getSmartAttributes();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->values.getUint32(properties::Threshold()), 60u);

    // A failed data read stops before the thresholds and changes nothing.
    failData = true;
    failThresholds = false;
    // With the data read refused, the threshold read is never sent. Both records remain, and the
    // stored thresholds binary still points at the bytes served by the first read.
    EXPECT_EQ(smart.readSmart(), refused);
    EXPECT_EQ(smart.getSmartAttributes().size(), 2u);
    EXPECT_EQ(smart.getBinaries().at("SMART_Thresholds").data(), first.thresholds.data());
}

TEST(AtaSmart, ResetThroughTheSmartInterfaceAloneIsRefusedAtTheOfflineCommand)
{
    auto device = smartDrive({"SMART"});
    AtaSMART smart(device);
    HookRecorder hook;
    hook.attach(smart);
    // Through SMART alone, the reset sends SMART EXECUTE OFFLINE IMMEDIATE, which is refused with
    // commandSetNotSupported. The hook receives two statuses.
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), status::commandSetNotSupported());
    EXPECT_EQ(sentCommands(*device), std::vector<std::string>{"ATA/SMARTExecuteOfflineImmediate"});
    EXPECT_EQ(smart.lastStatus, status::commandSetNotSupported());
    EXPECT_EQ(hook.statuses.size(), 2u);

    // With SMART disabled, both the reset and readSmart are refused with the same status, and no
    // further command is sent.
    device->setBool(properties::SMARTEnabled(), false);
    EXPECT_EQ(smart.resetTimedWorkloadAttributes(), Status(10, 60, "SMART is not enabled."));
    EXPECT_EQ(smart.readSmart(), Status(10, 60, "SMART is not enabled."));
    EXPECT_EQ(sentCommands(*device).size(), 1u) << "a refusal sends nothing";
}

} // namespace
