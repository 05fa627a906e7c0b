// Every transport that carries one family opens the same way: a command of another set,
// or of the right set but another family's class, is refused with the path's status and
// log line, logged at the path's own site, before any request reaches the machine.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/sim/Machine.h"
#include "qvk/command_paths/common/ata/command_path_ata_lsi/CommandPath_ATA_LSI.h"
#include "qvk/command_paths/common/nvme/command_path_nvme_lsi/CommandPath_NVME_LSI.h"
#include "qvk/command_paths/common/scsi/command_path_scsi_lsi/CommandPath_SCSI_LSI.h"
#include "qvk/command_paths/win/ata/command_path_ata_csmi/CommandPath_ATA_CSMI.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/mmio/command_path_mmio/CommandPath_MMIO.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/PropertyMap.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace qvk;

// Builds a Path over the connection and hands it back as the base CommandPath. Because each
// instantiation is a plain non-capturing function, `make<X>` fits the `Case::make` function
// pointer without a lambda.
template <typename Path>
std::unique_ptr<core::CommandPath> make(std::shared_ptr<core::Connection> connection)
{
    return std::make_unique<Path>(std::move(connection));
}

// One row of the table: a label that prefixes every failure message, the path under test, a
// command it must refuse, the expected status code and message, and the error line with the site
// that must have logged it.
struct Case {
    const char* path;
    std::unique_ptr<core::CommandPath> (*make)(std::shared_ptr<core::Connection>);
    // A fresh command for each case, because the expected log line may embed this very command's
    // `toString()`.
    std::function<std::unique_ptr<core::Command>()> command;
    // Compared with `getStatus().code()`; the value differs by family, for example 21 for the ATA
    // paths, 20 for SCSI and 19 for SMART.
    int code;
    const char* text;
    // Empty: the path does not log its refusal. "+" stands for the command's dump.
    std::string logLine;
    // Compared as a one-element set with `LogCapture::sitesOf`. It is left empty in the mmio row,
    // whose empty `logLine` means it is never read.
    const char* site;
};

// Factories for one command of each set. Each returns a default-constructed command, and the test
// sets no field on any of them.
std::unique_ptr<core::Command> scsiInquiry()
{
    return std::make_unique<commands::scsi::Inquiry>();
}
std::unique_ptr<core::Command> ataIdentify()
{
    return std::make_unique<commands::ata::IdentifyDevice>();
}
std::unique_ptr<core::Command> smartIdentify()
{
    return std::make_unique<commands::smart::IdentifyDevice>();
}
std::unique_ptr<core::Command> mmioIdentify()
{
    return std::make_unique<commands::mmio::Identify>();
}
std::unique_ptr<core::Command> fmiIdentify()
{
    return std::make_unique<commands::fmi::Identify>();
}

// The message shared by the four ATA rows and the two SCSI rows; the other families spell theirs
// inline.
constexpr char kOnlyAta[] = "Unsupported command. Only ATA commands are supported by this CommandPath.";
constexpr char kOnlyScsi[] = "Unsupported command. Only SCSI commands are supported by this CommandPath.";

TEST(Refusal, EveryOneFamilyTransportRefusesBeforeAnyRequest)
{
    // The log lines differ from path to path: some append the command's dump ("+"), others end in
    // a period. Since `sitesOf` matches the text exactly, each must equal the path's message
    // character for character. The mmio row expects no error record at all.
    const Case cases[] = {
        {"ata::msft", make<command_paths::ata::msft::CommandPath>, scsiInquiry, 21, kOnlyAta,
         "A non-ATA command was sent: +", "CommandPath_ATA_MSFT.cpp sendCommand"},
        {"ata::msft, a SMART record", make<command_paths::ata::msft::CommandPath>, smartIdentify, 21, kOnlyAta,
         "A non-ATA command was sent: +", "CommandPath_ATA_MSFT.cpp sendCommand"},
        {"ata::lsi", make<command_paths::ata::lsi::CommandPath>, scsiInquiry, 21, kOnlyAta,
         "A non-ATA command was sent: +", "CommandPath_ATA_LSI.cpp sendCommand"},
        {"ata::csmi", make<command_paths::ata::csmi::CommandPath>, smartIdentify, 21, kOnlyAta,
         "A non-ATA command was sent.", "CommandPath_ATA_CSMI.cpp sendCommand"},
        {"ata::scsi_msft", make<command_paths::ata::scsi_msft::CommandPath>, scsiInquiry, 21, kOnlyAta,
         "A non-ATA command was sent.", "CommandPath_ATA_SCSI_MSFT.cpp sendCommand"},
        {"smart::msft, an ATA record", make<command_paths::smart::msft::CommandPath>, ataIdentify, 19,
         "Unsupported command. Only SMART commands are supported by this CommandPath.", "A non-SMART command was sent.",
         "CommandPath_SMART_MSFT.cpp sendCommand"},
        {"scsi::msft", make<command_paths::scsi::msft::CommandPath>, ataIdentify, 20, kOnlyScsi,
         "A non-SCSI command was sent.", "CommandPath_SCSI_MSFT.cpp sendCommand"},
        {"scsi::lsi", make<command_paths::scsi::lsi::CommandPath>, ataIdentify, 20, kOnlyScsi,
         "A non-SCSI command was sent.", "CommandPath_SCSI_LSI.cpp sendCommand"},
        {"nvme::lsi", make<command_paths::nvme::lsi::CommandPath>, scsiInquiry, 24,
         "Unsupported command. Only NVMe commands are supported by this CommandPath.",
         "Unsupported command was sent down the NVMe/LSI ommand path", "CommandPath_NVME_LSI.cpp sendCommand"},
        {"fmi::msft", make<command_paths::fmi::msft::CommandPath>, mmioIdentify, 33,
         "Unsupported command. Only FMI commands are supported by this CommandPath.",
         "A non-FMI command was sent down fmi::msft", "CommandPath_FMI_MSFT.cpp sendCommand"},
        {"ioctl::generic", make<command_paths::generic_ioctl::CommandPath>, fmiIdentify, 43,
         "Unsupported Command. Only Generic IOCTL commands are supported by this command path.",
         "A command that was not a Generic IOCTL command was sent.", "CommandPath_Generic_IOCTL.cpp sendCommand"},
        {"block", make<command_paths::block::CommandPath>, scsiInquiry, 22,
         "Unsupported command. Only Block commands are supported by this CommandPath.", "A non-Block command was sent.",
         "CommandPath_Block.cpp sendCommand"},
        {"mmio", make<command_paths::mmio::CommandPath>, fmiIdentify, 30,
         "Unsupported command. Only MMIO commands are supported by this CommandPath.", "", ""},
    };
    // Every case builds an empty machine from "{}" and installs it, and the `LogCapture` is scoped
    // to this iteration too. So `requests()` and the log records start empty, and one case's
    // traffic cannot satisfy or spoil another's checks.
    for (const Case& c : cases) {
        const auto machine = platform::sim::Machine::fromJson("{}");
        const platform::sim::MachineInstall install{machine};
        const marlux::testing::LogCapture log;
        // The connection is built but never opened. The refusal has to come without touching it,
        // which the empty request log below confirms.
        auto connection = std::make_shared<connections::path::Connection>("\\\\.\\PhysicalDrive0");
        const auto path = c.make(connection);
        const auto command = c.command();
        // An empty payload and property map; a refusal has no reason to read either.
        core::Payload payload;
        core::PropertyMap properties;

        const core::CommandTransaction transaction = path->sendCommand(*command, payload, properties);
        EXPECT_EQ(transaction.getStatus().code(), c.code) << c.path;
        EXPECT_EQ(transaction.getStatus().message(), c.text) << c.path;
        // A refused transaction carries no command. Accepted ones get theirs through `setCommand`.
        EXPECT_EQ(transaction.getCommand(), nullptr) << c.path;
        EXPECT_EQ(transaction.outputPayload.size(), 0u) << c.path;
        EXPECT_TRUE(machine->requests().empty()) << c.path;

        // Replaces the first '+' with the command's dump. For example, "A non-ATA command was
        // sent: +" becomes that prefix followed by `command->toString()`.
        std::string line = c.logLine;
        if (const auto at = line.find('+'); at != std::string::npos) {
            line.replace(at, 1, command->toString());
        }
        // Counts the error-severity records: exactly one is expected when a line is given, and
        // zero for a path that does not log.
        std::size_t errors = 0;
        for (const auto& record : log.records()) {
            errors += record.severity == core::logging::Severity::error ? 1 : 0;
        }
        EXPECT_EQ(errors, line.empty() ? 0u : 1u) << c.path;
        if (!line.empty()) {
            // A set holding only `c.site` means that every record with this exact text came from
            // the path's own file and function.
            EXPECT_EQ(log.sitesOf(line), std::set<std::string>{c.site}) << c.path;
        }
    }
}

} // namespace
