// The SMART facade, and the lookups that every SMART feature shares, over a simulated
// SATA drive.
#include <cstdint>
#include <string>
#include <vector>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/smart/AtaSMART.h"
#include "qvk/features/smart/NVMeSMART.h"
#include "qvk/features/smart/SMART.h"
#include "platform/sim/Machine.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "tests/qvk/features/SimulatedDrive.h"
#include "tests/qvk/features/smart/SmartTestSupport.h"

namespace {

using marlux::testing::smart::HookRecorder;
using marlux::testing::smart::keysOf;
using marlux::testing::smart::makeDevice;
using marlux::testing::smart::sentCommands;
using qvk::core::Payload;
using qvk::core::Property;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::smart::SMART;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace smart = qvk::features::smart;

// A SMART-enabled maker's SATA drive of a simulated machine, reached through ATA
// pass-through; its attribute table holds E2, 09 and E2 again.
struct SimulatedSata {
    // A virtual clock, one 8-sector ATA drive and one endpoint path bound to it through the inbox
    // disk driver. The attribute ids are decimal, so 226 and 9 show up as the records "E2" and
    // "09", and the two 226 entries, raw 1 and raw 3, give duplicate "E2" records.
    std::shared_ptr<platform::sim::Machine> machine = platform::sim::Machine::fromJson(R"({"clock": "virtual",
        "devices": [{"id": "s", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "media": {"sectors": 8},
                     "smartAttributes": [{"id": 226, "raw": 1}, {"id": 9, "raw": 2}, {"id": 226, "raw": 3}]}],
        "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "s"}]})");
    // Declared after machine and before device, so member initialization order builds it between
    // them, and the endpoint is opened only after this install exists.
    platform::sim::MachineInstall install{machine};
    // Each pair gives a command path and the command sets it carries; here only "ATA" goes through
    // the pass-through path on the single endpoint.
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceThrough(
        {{std::make_shared<qvk::command_paths::ata::msft::CommandPath>(opened("\\\\.\\PhysicalDrive0")), {"ATA"}}});

    // Both flags are needed for the ATA implementation to run: a test below turns SMARTEnabled off
    // and gets a "SMART is not enabled." status instead.
    SimulatedSata()
    {
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::SMARTEnabled(), true);
    }

    // EXPECT_EQ rather than ASSERT, so a failed open is reported but the connection is still
    // returned and the struct still builds.
    static std::shared_ptr<qvk::core::Connection> opened(const std::string& path)
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(path);
        EXPECT_EQ(connection->open(), status::completedSuccessfully());
        return connection;
    }
};

// Each case lists the device's command sets in order and the implementation expected. {"ATA",
// "NVME"} giving "ata" shows that ATA wins over NVMe when both are present, and SCSI alone gives
// no implementation.
TEST(SmartFacade, TheDevicesCommandSetsChooseTheImplementation)
{
    const struct {
        std::initializer_list<const char*> commandSets;
        const char* implementation;
    } cases[] = {
        {{"ATA", "NVME"}, "ata"},
        {{"SMART"}, "ata"},
        {{"NVME"}, "nvme"},
        {{"SCSI"}, "none"},
    };
    for (const auto& test : cases) {
        auto device = makeDevice(test.commandSets);
        // All three flags are set so that both the ATA and the NVMe implementations pass canRun,
        // and only the command sets decide the outcome.
        device->setBool(properties::Vorax(), true);
        device->setBool(properties::VoraxNVMe(), true);
        device->setBool(properties::SMARTEnabled(), true);
        // The constructor picks the implementation and stores its status in lastStatus, which is
        // checked before any read.
        SMART facade(device);
        const std::string kind = test.implementation;
        EXPECT_EQ(facade.lastStatus,
                  kind == "none" ? status::commandSetNotSupported() : status::completedSuccessfully())
            << kind;
        EXPECT_EQ(facade.canRun(), kind == "none" ? status::commandSetNotSupported() : status::completedSuccessfully())
            << kind;
        facade.readSmart().ignore(); // nothing answers: only what is sent matters
        const std::vector<std::string> sent = sentCommands(*device);
        // Only the last command is checked, because the ATA read may send other commands before
        // the SMART read. When the first set is "SMART", the read goes out under that set's prefix
        // rather than "ATA/".
        if (kind == "ata") {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(),
                      std::string(*test.commandSets.begin()) == "SMART" ? "SMART/SMARTReadData" : "ATA/SMARTReadData");
        } else if (kind == "nvme") {
            // By default the NVMe read sends exactly one Get Log Page; the health log is added
            // only on request.
            EXPECT_EQ(sent, std::vector<std::string>{"NVME/GetLogPage"});
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST(SmartFacade, WithoutAnImplementationItAnswersCode35AndNothing)
{
    auto device = makeDevice({"SCSI"});
    SMART facade(device);
    // The hook collects every status the facade reports, in order, so the test can count them.
    HookRecorder hook;
    hook.attach(facade);
    // With no implementation the flag has nowhere to go, and the facade's own parameters stay
    // empty.
    facade.setIncludeNVMeSmartHealthLog(true);
    EXPECT_TRUE(facade.parameters.empty());
    EXPECT_EQ(facade.readSmart(), status::commandSetNotSupported());
    // Both the canRun check done inside readSmart and readSmart itself report, so one call gives
    // two entries.
    EXPECT_EQ(hook.statuses.size(), 2u) << "canRun and readSmart each tell the hook";
    EXPECT_TRUE(facade.getSmartAttributes().empty());
    EXPECT_TRUE(facade.getFilteredSmartAttributes(PropertyMap()).empty());
    EXPECT_EQ(facade.getSmartAttribute("E2"), nullptr);
    EXPECT_TRUE(facade.getBinaries().empty());

    // lastStatus is set to success first, so the next check can tell that the reset leaves it
    // alone.
    facade.lastStatus = status::completedSuccessfully();
    EXPECT_EQ(facade.resetTimedWorkloadAttributes(), status::commandSetNotSupported());
    EXPECT_EQ(facade.lastStatus, status::completedSuccessfully()) << "reset records nothing";
    EXPECT_EQ(hook.statuses.size(), 2u);

    // The flag given before an implementation exists is not kept for a later one.
    device->setCommandSet("NVME", "absent");
    device->setBool(properties::Vorax(), true);
    // Rebuilding picks the NVMe implementation now that NVME is listed. canRun fails because
    // VoraxNVMe is not set and the earlier health-log flag was dropped; the last test shows that
    // the flag alone lets canRun succeed.
    facade.setSmartObject();
    EXPECT_EQ(facade.canRun(), status::featureNotSupportedByDrive());
}

TEST(SmartFacade, ItForwardsToTheImplementationAndRecordsItsStatus)
{
    const SimulatedSata sata;
    const auto& device = sata.device;
    SMART facade(device);
    HookRecorder hook;
    hook.attach(facade);
    EXPECT_EQ(facade.readSmart(), status::completedSuccessfully());
    EXPECT_EQ(hook.statuses.size(), 2u);
    // Three records, the duplicate "E2" included; records are not merged by id.
    EXPECT_EQ(facade.getSmartAttributes().size(), 3u);
    // Two binaries, one per SMART read: the attribute data and the thresholds.
    EXPECT_EQ(facade.getBinaries().size(), 2u);

    device->setBool(properties::SMARTEnabled(), false);
    const Status smartOff(10, 60, "SMART is not enabled.");
    EXPECT_EQ(facade.readSmart(), smartOff);
    // Each read adds two entries, canRun's and readSmart's, so the two reads give four, with the
    // refusal reported twice.
    EXPECT_EQ(hook.statuses, (std::vector<Status>{status::completedSuccessfully(), status::completedSuccessfully(),
                                                  smartOff, smartOff}));
    EXPECT_EQ(facade.lastStatus, smartOff);
    EXPECT_EQ(facade.getSmartAttributes().size(), 3u) << "the data of the last good read stays";

    // A new implementation forgets it.
    facade.setSmartObject();
    EXPECT_TRUE(facade.getSmartAttributes().empty());
}

TEST(SmartLookups, TheFirstExactIdentifierMatchIsCopiedOut)
{
    const SimulatedSata sata;
    SMART facade(sata.device);
    ASSERT_EQ(facade.readSmart(), status::completedSuccessfully());
    // Of the two "E2" records, the one returned holds raw 1, so the lookup takes the first in
    // table order.
    const auto first = facade.getSmartAttribute("E2");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->values.getUint64(properties::Raw()), 1u);
    EXPECT_EQ(first->name, "E2");
    // The record holds its own map of the device's properties, so the Vorax flag set on the device
    // can be read from it.
    EXPECT_TRUE(first->deviceProperties.getBool(properties::Vorax()));
    // Matching is exact: a different letter case or a missing leading zero finds nothing, while
    // "09" is found.
    EXPECT_EQ(facade.getSmartAttribute("e2"), nullptr);
    EXPECT_EQ(facade.getSmartAttribute("9"), nullptr);
    EXPECT_NE(facade.getSmartAttribute("09"), nullptr);
}

TEST(SmartLookups, AFilterKeepsTheNamedColumnsAndMarksTheMissingOnes)
{
    const SimulatedSata sata;
    SMART facade(sata.device);
    ASSERT_EQ(facade.readSmart(), status::completedSuccessfully());

    // An empty filter returns every record with all its values, eight for the first one here.
    const auto all = facade.getFilteredSmartAttributes(PropertyMap());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->values.size(), 8u);

    PropertyMap columns;
    columns.add(properties::ID());
    columns.add(Property("Colour", "Colour Name", "uint32"));
    const auto filtered = facade.getFilteredSmartAttributes(columns);
    ASSERT_EQ(filtered.size(), 3u);
    for (const auto& record : filtered) {
        // The record keeps only the requested keys, Colour before ID in the order keysOf lists
        // them. Colour is added even though no SMART data holds it.
        EXPECT_EQ(keysOf(*record), (std::vector<std::string>{"Colour", "ID"}));
        const Property colour = record->values.getPropertyOrDefault(Property("Colour", "", ""));
        // A missing column is filled with the text "Property not found" under the requested
        // display name. Its type is "string", not the "uint32" that was asked for.
        EXPECT_EQ(colour.getString(), "Property not found");
        EXPECT_EQ(colour.getDisplayName(), "Colour Name");
        EXPECT_EQ(colour.getType(), "string");
    }

    PropertyMap lowerCase;
    lowerCase.add(Property("id", "id", "string"));
    const auto kept = facade.getFilteredSmartAttributes(lowerCase);
    // The filter matches keys without regard to case, and the kept value keeps the record's own
    // key "ID". Index 1 is the "09" record, from the table order E2, 09, E2.
    EXPECT_EQ(keysOf(*kept[1]), std::vector<std::string>{"ID"});
    EXPECT_EQ(kept[1]->values.getString(properties::ID()), "09");
}

TEST(SmartFacade, TheHealthLogFlagReachesTheNvmeImplementation)
{
    auto device = makeDevice({"NVME"});
    SMART facade(device);
    // With neither VoraxNVMe nor the health-log flag set, the NVMe implementation refuses to run.
    EXPECT_EQ(facade.canRun(), status::featureNotSupportedByDrive());
    facade.setIncludeNVMeSmartHealthLog(true);
    // The flag goes to the implementation, not into the facade's parameters, and it alone is
    // enough for canRun to succeed.
    EXPECT_FALSE(facade.parameters.contains(properties::IncludeNVMeSmartHealthLog()));
    EXPECT_EQ(facade.canRun(), status::completedSuccessfully());
    facade.readSmart().ignore();
    // The one Get Log Page sent is the health log: without VoraxNVMe the vendor log is not read.
    EXPECT_EQ(sentCommands(*device), std::vector<std::string>{"NVME/GetLogPage"});
}

} // namespace
