// The drive feature's commands, its help texts and the debug log it sets up.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "marlux/VoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "qvk/core/Logging.h"
#include "tests/marlux/ToolRun.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::runTool;
using marlux::testing::TemporaryFolder;
using marlux::voraxssd::VoraxSSDFeature;
using platform::sim::Machine;
using platform::sim::MachineInstall;

// Flattens each part into one line: name, alias, value text, three flags (v for valueRequired, n
// for noValue, r for required, - when unset) and the description, so whole lists can be compared
// as strings.
std::string partsOf(const std::vector<cli::framework::CommandPart>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        text += part.name + "|" + part.alias + "|" + part.valueText + "|" + (part.valueRequired ? "v" : "-") +
                (part.noValue ? "n" : "-") + (part.required ? "r" : "-") + "|" + part.description + "\n";
    }
    return text;
}

TEST(DriveFeature, ShowAndLoadWithEveryPart)
{
    const MachineInstall install{Machine::fromJson("{}")};
    VoraxSSDFeature feature;
    EXPECT_EQ(feature.name, "VoraxSSD");
    // The property keys in this exact order.
    EXPECT_EQ(feature.propertyKeys,
              (std::vector<std::string>{"ModelNumber", "SerialNumber", "Firmware", "FirmwareUpdateAvailable",
                                        "ProductFamily", "Index", "DevicePath", "Bootloader", "DeviceStatus",
                                        "MultiComponentDevice", "StagedFirmware"}));
    const auto paths = feature.getPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].id, 0);
    EXPECT_EQ(paths[0].verb, "show");
    EXPECT_EQ(paths[0].name, "VoraxSSD");
    EXPECT_EQ(paths[0].description, "Get a list of Vorax SSDs attached to a system.");
    EXPECT_EQ(partsOf(paths[0].options), "-help|-h||---|Display help for the command.\n");
    // Both paths share these targets: a drive selector and -log, which takes a required Filename.
    const std::string targets = "-voraxssd||Index|SerialNumber|---|Device index or serial number\n"
                                "-log||Filename|v--|A filename is required.\n";
    EXPECT_EQ(partsOf(paths[0].targets), targets);
    EXPECT_TRUE(paths[0].properties.empty());

    EXPECT_EQ(paths[1].id, 1);
    EXPECT_EQ(paths[1].verb, "load");
    EXPECT_EQ(paths[1].name, "FirmwareUpdate");
    // The load path's description is the full help text.
    EXPECT_EQ(paths[1].description, feature.loadHelpText());
    EXPECT_EQ(partsOf(paths[1].options), "-help|-h||---|Display help for the command.\n"
                                         "-force|-f||-n-|Force the operation\n"
                                         "-silent|-s||-n-|Silent operation\n"
                                         "-source||path|v--|Path to the source file.\n"
                                         "-AllowPowerTransitions|-p||-n-|Allow Host Power transition.\n");
    EXPECT_EQ(partsOf(paths[1].targets), targets);
    // The three NVMe-only settings, each needing a value.
    EXPECT_EQ(partsOf(paths[1].properties),
              "Slot||'1|2|3|4|5|6|7'|v--|Supported data type: 'Slot' - Specify the firmware slot (NVMe only).\n"
              "Action||0|1|2|3|v--|Supported data type: 'Action - Specify the commit action (NVMe only).\n"
              "NoReset||true|false|v--|Do not reset after applying the firmware update (NVMe only).\n");

    const std::string help = feature.loadHelpText();
    EXPECT_EQ(help.rfind("Update the device's firmware. See the device's FirmwareUpdateAvailable property", 0), 0u);
    EXPECT_NE(help.find("Note: Source option must be used with caution.\n\nExamples:\n  marlux.exe  (Update"),
              std::string::npos);
    EXPECT_TRUE(help.ends_with("(Update the firmware if available. No outout to screen. Create a log file)"));

    // An id beyond the two paths gives error code 3 and names both the id and the feature.
    const auto unknown = feature.run(cli::framework::CommandSpec(5, "X", "show", ""), {});
    EXPECT_EQ(unknown->getErrorCode(), 3);
    EXPECT_EQ(unknown->output(), "Error: CommandSpecId 5 of Feature VoraxSSD is not supported in the current context.");
}

TEST(DriveFeature, HelpOfLoadShowsItsText)
{
    const MachineInstall install{Machine::fromJson("{}")};
    // Asking for load's help exits with 0 and prints the help text, including the Slot property.
    const auto run = runTool({"load", "-help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("mralux.exe -log Logfile.txt"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Slot"), std::string::npos);
}

TEST(DriveFeature, TheDebugLogIsAPortableFileNameInAnExistingFolder)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const TemporaryFolder folder;
    const auto previous = std::filesystem::current_path();
    // Relative values such as ".hidden" and ".." resolve inside the temporary folder.
    std::filesystem::current_path(folder.path());
    {
        // The file exists beforehand with content, so the check below shows that the log truncates
        // it.
        std::ofstream(folder.file("out.txt")) << "old content";
        const auto run = runTool({"show", "-log", "out.txt"});
        // Logging is stopped here so the file is complete before it is read and later tests do not
        // write to it.
        qvk::core::stopFileLogging();
        qvk::core::setLoggingEnabled(false);
        EXPECT_EQ(run.exitCode, 0);
        std::ifstream log(folder.file("out.txt"));
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("old content"), std::string::npos) << "the file is truncated";
        // Naming a log creates no qvk.log beside it.
        EXPECT_FALSE(std::filesystem::exists(folder.file("qvk.log")));
    }
    // A folder, which every test value below must reject as a log file.
    std::filesystem::create_directory(folder.file("sub"));
    // A pipe would hang the open; a device swallows the log or refuses it.
    ASSERT_EQ(::mkfifo(folder.file("pipe.txt").c_str(), 0600), 0);
    // The values rejected with code 3: a missing parent folder, a folder, a hidden name, a name
    // starting with a dash, a wildcard, "..", a named pipe, and two device files.
    for (const std::string& value : {folder.file("missing/out.txt"), folder.file("sub"), std::string(".hidden"),
                                     std::string("-dash.txt"), std::string("a*b.txt"), std::string(".."),
                                     folder.file("pipe.txt"), std::string("/dev/full"), std::string("/dev/null")}) {
        SCOPED_TRACE(value);
        const auto run = runTool({"load", "-log", value});
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, "Error: Invalid debug LogFile given: " + value + "\n");
    }
    // -log with no value is a malformed line and exits with 201.
    const auto noValue = runTool({"show", "-log"});
    EXPECT_EQ(noValue.exitCode, 201);
    // Restores the directory that was current before the test.
    std::filesystem::current_path(previous);
}

// A file size limit stands in for a full disk: the log opens, then refuses its records.
class FileSizeLimit {
public:
    // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of ending the
    // process; the previous handler is kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit changes; the hard limit stays as it was, so the destructor can raise
        // the soft limit back.
        const rlimit limited{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

TEST(DriveFeature, ADebugLogThatCannotBeWrittenIsAnError)
{
    const MachineInstall install{Machine::fromJson("{}")};
    const TemporaryFolder folder;
    const std::string log = folder.file("out.txt");
    marlux::testing::ToolRun show;
    marlux::testing::ToolRun load;
    marlux::testing::ToolRun kept;
    {
        // 1024 bytes, enough to open the log but not to keep writing it.
        const FileSizeLimit limit(1024);
        show = runTool({"show", "-log", log});
        load = runTool({"load", "-log", log});
        // Runs under the same limit but without a log.
        kept = runTool({"show"});
    }
    // Ends the logging the runs started, after the limit is lifted.
    qvk::core::stopFileLogging();
    qvk::core::setLoggingEnabled(false);
    const std::string lost = "Debug LogFile could not be written: " + log;
    // The listing is still shown; the run ends as an error that says why.
    EXPECT_EQ(show.exitCode, 3);
    EXPECT_EQ(show.err, lost + "\n");
    // The listing is identical to the one from an unlimited run.
    EXPECT_EQ(show.out, runTool({"show"}).out);
    // A load that selected nothing has no result of its own: the error is it.
    EXPECT_EQ(load.exitCode, 3);
    EXPECT_EQ(load.out, "Error: " + lost + "\n");
    // A run without a log is not touched by the one that failed before it.
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_EQ(kept.err, "");
}

} // namespace
