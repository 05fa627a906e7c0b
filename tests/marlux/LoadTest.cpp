// "load" on the two-drive fixture with an image file: index 0 is a SATA drive of the
// maker's second brand, which is no longer supported; index 1 a SAS drive of the maker's,
// which the image updates through WRITE BUFFER. Prompts, banners, the Close item, the
// exit codes, and the failures that must leave the drive on its firmware.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "marlux/BaseMain.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Windows.h"
#include "qvk/core/Strings.h"
#include "tests/marlux/ToolRun.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::firmwareShown;
using marlux::testing::has;
using marlux::testing::runTool;
using marlux::testing::TemporaryFolder;
using marlux::testing::writeImage;
using marlux::testing::writeImageFile;
using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;

constexpr char kFirstDrivePath[] = "\\\\.\\PhysicalDrive2";
constexpr char kDrivePath[] = "\\\\.\\PhysicalDrive8";
constexpr char kSerial[] = "PHCS0512A0990T5";
constexpr char kOldRevision[] = "0480";
constexpr char kNewRevision[] = "0490";
constexpr char kRule[] = "=================================================\n";

std::string fixture(const std::string& name = "two-drives.json")
{
    return marlux::testing::fixtureText(std::string(MARLUX_TEST_DATA) + "/marlux/" + name);
}

class Load : public ::testing::Test {
protected:
    Load() : machine(Machine::fromJson(fixture())), install(machine)
    {
        platform::sim::FirmwareImageTarget target;
        target.protocol = platform::sim::FirmwareProtocol::Scsi;
        target.family = "VORAX CSHH9XE512";
        target.newRevision = kNewRevision;
        // Several download segments, so a failure can come in the middle.
        image_ = writeImageFile(folder, platform::sim::buildFirmwareImage(target, std::vector<BYTE>(600'000, 0x5A)),
                                "update.bin");
    }

    static std::string firmware() { return firmwareShown("1"); }

    // A WRITE BUFFER the program sent to the drive.
    static bool isDownload(const Request& request)
    {
        return request.kind == Request::Kind::Control && request.path == kDrivePath &&
               (request.code == IOCTL_SCSI_PASS_THROUGH || request.code == IOCTL_SCSI_PASS_THROUGH_DIRECT) &&
               request.input.size() > offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) &&
               request.input[offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb)] == 0x3B;
    }

    std::size_t downloads() const
    {
        const auto requests = machine->requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), isDownload));
    }

    std::shared_ptr<Machine> machine;
    MachineInstall install;
    TemporaryFolder folder;
    std::string image_;
};

TEST_F(Load, AConfirmedUpdatePrintsItsBannerAndTheNextRunSeesTheNewFirmware)
{
    ASSERT_TRUE(has(firmware(), kOldRevision)) << firmware();
    const auto run = runTool({"load", "-voraxssd", "1", "-source", image_}, "y\n");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "WARNING! You have selected to update the drives firmware! \nProceed with the update? (Y|N): ");
    EXPECT_TRUE(has(run.out, kSerial)) << run.out;
    EXPECT_TRUE(has(run.out, "Updating firmware...\n\n")) << run.out;
    EXPECT_TRUE(has(run.out, std::string(kRule) + "            S U C C E S S             \n" + kRule)) << run.out;
    EXPECT_FALSE(has(run.out, "QJ2240A01234480GN")) << "only the drive selected is offered";
    EXPECT_GT(downloads(), 1u);
    EXPECT_EQ(machine->closeItemChanges(), (std::vector<UINT>{MF_GRAYED | MF_DISABLED, MF_ENABLED}));
    EXPECT_TRUE(has(firmware(), kNewRevision)) << firmware();
}

TEST_F(Load, AnythingButYesCancelsAndSendsNothing)
{
    for (const std::string answer : {"n\n", "", "x", "no\n"}) {
        SCOPED_TRACE(answer);
        machine->clearRequests();
        const auto run = runTool({"load", "-voraxssd", "1", "-source", image_}, answer);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(has(run.out, "Cancelled")) << run.out;
        EXPECT_FALSE(has(run.out, "Updating firmware")) << run.out;
        EXPECT_EQ(downloads(), 0u);
    }
    EXPECT_TRUE(has(firmware(), kOldRevision));
}

TEST_F(Load, SilentWithoutForceStillAsksOnStandardError)
{
    const auto run = runTool({"load", "-voraxssd", "1", "-source", image_, "-silent"}, "n\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(has(run.err, "Proceed with the update? (Y|N): "));
    const auto forced = runTool({"load", "-voraxssd", "1", "-source", image_, "-silent", "-force"});
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.err, "");
    EXPECT_TRUE(has(firmware(), kNewRevision));
}

TEST_F(Load, FirmwarePropertiesOutOfRangeAreRefusedBeforeAnythingIsSent)
{
    for (const auto& [property, value] : std::vector<std::pair<std::string, std::string>>{{"Slot", "0"},
                                                                                          {"Slot", "8"},
                                                                                          {"Slot", "4294967297"},
                                                                                          {"Slot", "one"},
                                                                                          {"Action", "4"},
                                                                                          {"Action", "-1"},
                                                                                          {"NoReset", "yes"}}) {
        SCOPED_TRACE(property + "=" + value);
        machine->clearRequests();
        const auto run = runTool({"load", "-voraxssd", "1", property + "=" + value}, "y\n");
        EXPECT_EQ(run.exitCode, 201);
        EXPECT_TRUE(has(run.out, "'" + value + "' is not a valid setting for the property '" + property + "'."))
            << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(machine->requests().empty());
    }
    const auto actionAlone = runTool({"load", "-voraxssd", "1", "Action=1"}, "y\n");
    EXPECT_EQ(actionAlone.exitCode, 6);
    EXPECT_TRUE(has(actionAlone.out, "Must specify slot number with activate action property.")) << actionAlone.out;
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(Load, ASelectorThatNamesNoDriveIsError7)
{
    for (const std::string selector : {"7", "4294967296", "NOSUCHSERIAL", "1,2,3", "\\\\.\\PhysicalDrive2"}) {
        SCOPED_TRACE(selector);
        const auto run = runTool({"load", "-voraxssd", selector, "-force"});
        EXPECT_EQ(run.exitCode, 7);
        EXPECT_EQ(run.out, "Error: Provided device ID is invalid. Device could not be found.\n");
    }
    EXPECT_EQ(downloads(), 0u);
}

// An image path that names a pipe or a device is refused before it is opened: nothing
// waits on a writer or reads without end, and nothing is sent.
TEST_F(Load, ASourceThatIsNoRegularFileIsNotLoaded)
{
    ASSERT_EQ(::mkfifo(folder.file("pipe.bin").c_str(), 0600), 0);
    for (const std::string& source : {folder.file("pipe.bin"), std::string("/dev/zero")}) {
        SCOPED_TRACE(source);
        const auto run = runTool({"load", "-voraxssd", "1", "-source", source, "-force"});
        EXPECT_EQ(run.exitCode, 52);
        EXPECT_TRUE(has(run.out, "Status : Failed to load firmware.")) << run.out;
    }
    EXPECT_EQ(downloads(), 0u);
}

// A standard input that changes the machine when the prompt reads the answer.
class AnswerWithChange : public std::streambuf {
public:
    AnswerWithChange(std::string answer, std::function<void()> change)
        : answer_(std::move(answer)), change_(std::move(change))
    {}

protected:
    int_type underflow() override
    {
        if (change_) {
            std::exchange(change_, nullptr)();
            setg(answer_.data(), answer_.data(), answer_.data() + answer_.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string answer_;
    std::function<void()> change_;
};

// "load" of drive 1 whose confirmation makes the change first; the exit code and the output.
std::pair<int, std::string> loadChangedAtThePrompt(const std::string& image, std::function<void()> change)
{
    AnswerWithChange input("y\n", std::move(change));
    std::stringbuf out;
    std::streambuf* const oldIn = redirectStdCinStream(&input);
    std::streambuf* const oldOut = redirectStdCoutStream(&out);
    marlux::BaseMain main;
    std::vector<std::string> words{"marlux", "load", "-voraxssd", "1", "-source", image};
    std::vector<const char*> argv;
    for (const auto& word : words) {
        argv.push_back(word.c_str());
    }
    const int code = main.run(static_cast<int>(argv.size()), argv.data());
    redirectStdCinStream(oldIn);
    redirectStdCoutStream(oldOut);
    return {code, out.str()};
}

TEST_F(Load, ADriveThatIsNoLongerTheOneConfirmedIsRefused)
{
    // While the user reads the prompt, the drive goes.
    const auto [code, out] = loadChangedAtThePrompt(image_, [this] { machine->setPathPresent(kDrivePath, false); });
    EXPECT_EQ(code, 7) << out;
    EXPECT_TRUE(has(out, std::string("no longer the drive listed with serial number ") + kSerial)) << out;
    EXPECT_FALSE(has(out, "Updating firmware"));
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(Load, AnotherDriveInTheConfirmedOnesPlaceIsRefused)
{
    // While the user reads the prompt, another drive answers at the same path.
    const auto [code, out] = loadChangedAtThePrompt(image_, [this] {
        machine->act([this](platform::sim::DeviceEffects&) {
            std::dynamic_pointer_cast<platform::sim::ScsiTarget>(machine->device("sas1"))->serial = "PHCS0512A0991T5";
        });
    });
    EXPECT_EQ(code, 7) << out;
    EXPECT_TRUE(has(out, std::string("no longer the drive listed with serial number ") + kSerial)) << out;
    EXPECT_FALSE(has(out, "Updating firmware"));
    EXPECT_EQ(downloads(), 0u);
}

// The check before each drive asks that drive alone: what reaches one drive does not
// grow with the drives updated after it.
TEST_F(Load, EachDriveIsAskedAgainOnlyForItself)
{
    const auto toFirstDrive = [this] {
        std::vector<std::pair<Request::Kind, DWORD>> requests;
        for (const Request& request : machine->requests()) {
            if (qvk::core::strings::equals(request.path, kFirstDrivePath, true)) {
                requests.emplace_back(request.kind, request.code);
            }
        }
        return requests;
    };
    machine->clearRequests();
    ASSERT_EQ(runTool({"load", "-voraxssd", "0", "-force"}).exitCode, 2);
    const auto alone = toFirstDrive();
    ASSERT_FALSE(alone.empty());
    machine->clearRequests();
    const auto both = runTool({"load", "-force", "-source", image_});
    ASSERT_TRUE(has(both.out, "S U C C E S S")) << both.out;
    EXPECT_EQ(toFirstDrive(), alone);
}

TEST_F(Load, AFailureInTheMiddleOfTheDownloadKeepsTheOldFirmwareAndFailsTheRun)
{
    // Where the download starts, from a run of the same update on a copy of the machine.
    DWORD code = 0;
    unsigned before = 0;
    {
        const auto probe = Machine::fromJson(fixture());
        const MachineInstall dry(probe);
        ASSERT_EQ(runTool({"load", "-voraxssd", "1", "-source", image_, "-force"}).exitCode, 0);
        const auto requests = probe->requests();
        const auto first = std::find_if(requests.begin(), requests.end(), isDownload);
        ASSERT_NE(first, requests.end());
        code = first->code;
        before = static_cast<unsigned>(std::count_if(requests.begin(), first, [code](const Request& request) {
            return request.kind == Request::Kind::Control && request.path == kDrivePath && request.code == code;
        }));
    }
    ASSERT_NE(code, 0u);
    // The first segment passes, the second fails.
    Fault fault{Request::Kind::Control, kDrivePath, code, 1, ERROR_IO_DEVICE};
    fault.after = before + 1;
    machine->injectFault(fault);
    const auto run = runTool({"load", "-voraxssd", "1", "-source", image_, "-force"});
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_FALSE(has(run.out, "S U C C E S S")) << run.out;
    EXPECT_TRUE(has(firmware(), kOldRevision)) << firmware();
    EXPECT_EQ(machine->closeItemState(), MF_ENABLED);

    machine->injectFault(fault);
    const auto customer = runTool<marlux::KelmMain>({"load", "-voraxssd", "1", "-source", image_, "-force"});
    EXPECT_EQ(customer.exitCode, 1) << customer.out;
    EXPECT_TRUE(has(firmware(), kOldRevision));
}

TEST_F(Load, ADriveNoLongerSupportedIsRefusedAndEveryDriveIsOfferedInIndexOrder)
{
    const auto refused = runTool({"load", "-voraxssd", "0", "-source", image_, "-force"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(has(refused.out, "Error: This drive is no longer supported. See ")) << refused.out;
    EXPECT_EQ(runTool<marlux::KelmMain>({"load", "-voraxssd", "0", "-source", image_, "-force"}).exitCode, 1);

    // Without a selector each drive is offered and answered in turn.
    const auto both = runTool({"load", "-source", image_}, "n\ny\n");
    EXPECT_EQ(both.exitCode, 0) << both.out;
    const auto first = both.out.find("QJ2240A01234480GN");
    const auto second = both.out.find(kSerial);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_TRUE(has(both.out.substr(first, second - first), "Cancelled")) << both.out;
    EXPECT_TRUE(has(both.out.substr(second), "S U C C E S S")) << both.out;
    EXPECT_EQ(both.err.size(), 2 * std::string("WARNING! You have selected to update the drives firmware! \n"
                                               "Proceed with the update? (Y|N): ")
                                       .size());
    EXPECT_TRUE(has(firmware(), kNewRevision));
}

// An installer runs the program without arguments on machines without a drive of the
// maker's too: nothing to update is no failure.
TEST(LoadNoDrive, AMachineWithoutADriveEndsWithCode0AndPrintsNothing)
{
    const MachineInstall install{Machine::fromJson("{}")};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"load"}, {"load", "-force", "-output", "json"}}) {
        SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.back());
        const auto run = runTool<marlux::KelmMain>(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(Load, WithoutAWindowOrAMenuNothingIsTouched)
{
    for (const auto mode : {platform::sim::ConsoleWindowMode::NoWindow, platform::sim::ConsoleWindowMode::NoMenu}) {
        machine->setConsoleWindowMode(mode);
        const auto run = runTool({"load", "-voraxssd", "1", "-source", image_}, "n\n");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(machine->closeItemChanges().empty());
    }
}

// A load whose every selected drive is another maker's (the workstation's TARSEL drive):
// the drive is answered "Drive is not an Vorax SSD.", and both builds end with 1, the
// customer build too, so an installer never reads it as an update done.
TEST(LoadOtherMakers, ALoadOfAnotherMakersDriveAloneEndsWithOne)
{
    const auto machine = Machine::fromJson(std::string(platform::sim::defaultMachineJson()), "default.json");
    machine->clock().setVirtual(true);
    const MachineInstall install{machine};
    const TemporaryFolder folder;
    const std::string image = folder.file("image.bin");
    std::ofstream(image) << "not an image for this drive";
    const std::vector<std::string> load{"load", "-voraxssd", "TS1000B0042117", "-source", image, "-force"};
    const auto plain = runTool(load);
    EXPECT_EQ(plain.exitCode, 1) << plain.out;
    EXPECT_TRUE(has(plain.out, "Status : Drive is not an Vorax SSD.")) << plain.out;
    const auto customer = runTool<marlux::KelmMain>(load);
    EXPECT_EQ(customer.exitCode, 1) << customer.out;
}

// An NVMe image cut short, in the folder's "cut.bin": a careless drive runs it and is left
// with no firmware, answering nothing.
std::string cutImageFile(const TemporaryFolder& folder)
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = platform::sim::FirmwareProtocol::Nvme;
    target.family = "VORAX CSHH9XE512G5T";
    target.newRevision = "E2010500";
    std::vector<BYTE> image = platform::sim::buildFirmwareImage(target, std::vector<BYTE>(200'000, 0x5A));
    image.resize(image.size() - 600);
    return writeImageFile(folder, image, "cut.bin");
}

// A careless drive of the workstation given a cut image on each road where it went
// unnoticed: the inbox NVMe driver (which resets the controller itself), the maker's driver
// (after whose reset the tool waits for Identify) and the NVDIMM's activation. The drive
// runs the broken image and answers nothing; both builds report a failed update that says
// so, and after a power cycle the drive still shows no firmware, as the message warned.
TEST(LoadBrokenImage, ADriveThatGoesSilentAfterActivationIsAFailedUpdateInBothBuilds)
{
    const struct {
        const char* model;
        const char* serial;
        const char* revision;
    } drives[] = {{"nvme0", "PHCS0512A0731T5", "E2010480"},
                  {"nvme1", "PHYU0800B1142W8", "Q1320120"},
                  {"nvdimm0", "NV0512A2201845", "01.02.00"}};
    const TemporaryFolder folder;
    const std::string cut = cutImageFile(folder);
    for (const auto& drive : drives) {
        for (const bool customer : {false, true}) {
            SCOPED_TRACE(std::string(drive.model) + (customer ? ", the customer build" : ""));
            std::string json = marlux::testing::withModelMember(std::string(platform::sim::defaultMachineJson()),
                                                                drive.model, "\"checksImages\": false");
            // The maker's driver keeps the first slot for itself on this drive.
            const std::string readOnly = "\"slot1ReadOnly\": true";
            json.replace(json.find(readOnly), readOnly.size(), "\"slot1ReadOnly\": false");
            const auto machine = Machine::fromJson(json, "default.json");
            machine->clock().setVirtual(true);
            const MachineInstall install{machine};
            const std::vector<std::string> load{"load", "-force", "-voraxssd", drive.serial, "-source", cut};
            const auto run = customer ? runTool<marlux::KelmMain>(load) : runTool(load);
            EXPECT_EQ(run.exitCode, customer ? 1 : 53) << run.out;
            EXPECT_FALSE(has(run.out, "S U C C E S S")) << run.out;
            EXPECT_TRUE(has(run.out, "Status : Firmware update failed: the drive did not answer after the new firmware "
                                     "was activated. Please power the system off and on, then check the drive."))
                << run.out;
            // Neither the old firmware nor the image's runs anywhere on the machine.
            machine->powerCycle();
            const auto show = runTool({"show"});
            EXPECT_FALSE(has(show.out, drive.revision)) << show.out;
            EXPECT_FALSE(has(show.out, "E2010500")) << show.out;
        }
    }
}

// A machine in virtual time.
std::shared_ptr<Machine> virtualTimeMachine(const std::string& json)
{
    auto machine = Machine::fromJson(json, "machine.json");
    machine->clock().setVirtual(true);
    return machine;
}

// A controller still starting its new firmware fails commands for a while after the reset
// that activates it: behind the RAID driver, which resets the drive itself (the tool cannot),
// the update waits as long as a drive that gives no time may take (well past the first 31 s)
// and succeeds in both builds, and the drive runs the new firmware.
TEST(LoadBusyDrive, ADriveBusyAfterItsActivationIsWaitedForInBothBuilds)
{
    constexpr char serial[] = "PHTT0400C2210P4";
    constexpr char revision[] = "V3050220";
    const TemporaryFolder folder;
    const std::string image =
        writeImage(folder, platform::sim::FirmwareProtocol::Nvme, "VORAX TTUH1PV400G4M", revision);
    for (const bool customer : {false, true}) {
        SCOPED_TRACE(customer ? "the customer build" : "the default build");
        const auto machine = virtualTimeMachine(marlux::testing::withModelMember(
            std::string(platform::sim::defaultMachineJson()), "raidNvme0", "\"silentAfterReset\": 50"));
        const MachineInstall install{machine};
        const std::vector<std::string> load{"load", "-force", "-voraxssd", serial, "-source", image};
        const auto run = customer ? runTool<marlux::KelmMain>(load) : runTool(load);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(has(run.out, "S U C C E S S")) << run.out;
        machine->powerCycle();
        EXPECT_EQ(firmwareShown(serial), revision);
    }
}

// The milliseconds the update paused, in all, asking a drive that reported no revision
// again, as the log of the run tells.
ULONGLONG pausesLogged(const std::string& log)
{
    static const std::regex pause("The drive reported no firmware revision; asking again in ([0-9]+) ms\\.");
    std::ifstream in(log);
    ULONGLONG total = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch found;
        if (std::regex_search(line, found, pause)) {
            total += std::stoull(found[1]);
        }
    }
    return total;
}

// On the maker's driver the tool's own controller reset starts the image committed with
// the default action, and MTFA bounds only an activation without a reset: nvme1 of the
// workstation, which can activate without one and gives 30 s or 5 min for it, is careless
// and given a cut image, so it answers nothing after the reset. The update gives it up
// after the tool's own 200 s of pauses, saying that it did not answer.
TEST(LoadSilentAfterReset, TheDrivesActivationTimeDoesNotBoundTheToolsReset)
{
    constexpr char serial[] = "PHYU0800B1142W8";
    const TemporaryFolder folder;
    const std::string cut = cutImageFile(folder);
    for (const int mtfa : {300, 3000}) {
        SCOPED_TRACE(mtfa);
        std::string json = marlux::testing::withModelMember(std::string(platform::sim::defaultMachineJson()), "nvme1",
                                                            "\"identify\": {\"mtfa\": " + std::to_string(mtfa) +
                                                                "}, \"checksImages\": false");
        json = marlux::testing::withModelText(json, "nvme1", R"("granularity": 1})",
                                              R"("granularity": 1, "activateWithoutReset": true})");
        const auto machine = virtualTimeMachine(json);
        const MachineInstall install{machine};
        const std::string log = folder.file("load-" + std::to_string(mtfa) + ".log");
        const auto run = runTool({"load", "-force", "-voraxssd", serial, "-source", cut, "Slot=2", "-log", log});
        EXPECT_EQ(run.exitCode, 53) << run.out;
        EXPECT_TRUE(has(run.out, "Status : Firmware update failed: the drive did not answer after the new firmware "
                                 "was activated. Please power the system off and on, then check the drive."))
            << run.out;
        const ULONGLONG paused = pausesLogged(log);
        EXPECT_GT(paused, 199'000u);
        EXPECT_LE(paused, 200'000u);
    }
}

// A revision of white space is none: a careless drive that runs an image whose descriptor
// names no revision reports blanks or tabs, and the update fails in both builds; a careful
// drive refuses such an image and keeps its firmware, also after a power cycle.
TEST(LoadBlankRevision, AnImageThatNamesNoRevisionIsNoUpdate)
{
    const struct {
        const char* name;
        std::string machine;
        const char* model;
        const char* member; // added to the drive's description; none: as the machine has it
        const char* serial;
        platform::sim::FirmwareProtocol protocol;
        const char* family;
        const char* keptAfterPowerCycle; // null: whatever the careless drive shows
    } cases[] = {
        {"a careless NVMe drive", std::string(platform::sim::defaultMachineJson()), "nvme0", "\"checksImages\": false",
         "PHCS0512A0731T5", platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", nullptr},
        {"a careful NVMe drive", std::string(platform::sim::defaultMachineJson()), "nvme0", nullptr, "PHCS0512A0731T5",
         platform::sim::FirmwareProtocol::Nvme, "VORAX CSHH9XE512G5T", "E2010480"},
        {"a careless ATA drive that activates the image", marlux::testing::machineFixtureText("products.json"),
         "corvinthe", "\"checksImages\": false", "BTCZ82430117080AGN", platform::sim::FirmwareProtocol::Ata,
         "VORAX CZUPWJGC080G4R", nullptr},
        {"a careful ATA drive that activates the image", marlux::testing::machineFixtureText("products.json"),
         "corvinthe", nullptr, "BTCZ82430117080AGN", platform::sim::FirmwareProtocol::Ata, "VORAX CZUPWJGC080G4R",
         "CV20000"},
        {"a careful ATA drive that keeps the image for its power cycle",
         marlux::testing::machineFixtureText("products.json"), "karvelthorne", nullptr, "BTYV82410072256AGN",
         platform::sim::FirmwareProtocol::Ata, "VORAX YVBSLHPB256G1", "KV01A2B0"},
    };
    const TemporaryFolder folder;
    for (const auto& test : cases) {
        for (const char* blank : {"", "        ", "\t\t\t\t"}) {
            const std::string image = writeImage(folder, test.protocol, test.family, blank);
            for (const bool customer : {false, true}) {
                SCOPED_TRACE(std::string(test.name) + ", \"" + blank + "\"" + (customer ? ", the customer build" : ""));
                const auto machine = virtualTimeMachine(
                    test.member == nullptr ? test.machine
                                           : marlux::testing::withModelMember(test.machine, test.model, test.member));
                const MachineInstall install{machine};
                const std::vector<std::string> load{"load", "-force", "-voraxssd", test.serial, "-source", image};
                const auto run = customer ? runTool<marlux::KelmMain>(load) : runTool(load);
                EXPECT_EQ(run.exitCode, customer ? 1 : 53) << run.out;
                EXPECT_FALSE(has(run.out, "S U C C E S S")) << run.out;
                if (test.keptAfterPowerCycle != nullptr) {
                    machine->powerCycle();
                    EXPECT_EQ(firmwareShown(test.serial), test.keptAfterPowerCycle);
                }
            }
        }
    }
}

// Two components of one device (serial numbers TLV0512A77-A and -B, indexes 0 and 1) and a
// drive of the same product without a component suffix (index 2).
TEST(LoadComponents, SelectingOneComponentOffersEveryComponent)
{
    const MachineInstall install{Machine::fromJson(fixture("multi-component.json"))};
    const std::string prompt = "Proceed with the update? (Y|N): ";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> offered;
        std::vector<std::string> notOffered;
    };
    for (const Case& c :
         {Case{{"load", "-voraxssd", "0"}, {"TLV0512A77-A", "TLV0512A77-B"}, {"TLV0512A78"}},
          Case{{"load", "-voraxssd", "tlv0512a77-b"}, {"TLV0512A77-A", "TLV0512A77-B"}, {"TLV0512A78"}},
          Case{{"load", "-voraxssd", "2"}, {"TLV0512A78"}, {"TLV0512A77-A", "TLV0512A77-B"}},
          Case{{"load", "-voraxssd", "0", "-source", "image.bin"}, {"TLV0512A77-A"}, {"TLV0512A77-B", "TLV0512A78"}}}) {
        SCOPED_TRACE(c.arguments[2] + (c.arguments.size() > 3 ? " -source" : ""));
        const auto run = runTool(c.arguments, "n\nn\nn\n");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        std::size_t prompts = 0;
        for (auto at = run.err.find(prompt); at != std::string::npos; at = run.err.find(prompt, at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, c.offered.size());
        for (const auto& serial : c.offered) {
            EXPECT_TRUE(has(run.out, serial)) << serial;
        }
        for (const auto& serial : c.notOffered) {
            EXPECT_FALSE(has(run.out, serial)) << serial;
        }
    }
}

} // namespace
