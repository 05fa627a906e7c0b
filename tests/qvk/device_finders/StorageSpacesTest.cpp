// Storage pool members through the disk-drive finder: the management library the machine
// serves lists the pool's physical disks, and those the interface walk has not met become
// devices of their own.
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/MiLibrary.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MachineFixture.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::MiLibrary;
using platform::sim::Request;
using qvk::device_finders::disk_drives::DeviceFinder;
namespace props = qvk::core::properties;

const qvk::core::Property storageSpaceMember("StorageSpaceMember", "Storage Space Member", "boolean");

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::vector<std::string> pathsOf(const qvk::core::DeviceScanList& devices)
{
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        paths.push_back(device->getString(props::DevicePath()) +
                        (device->getBool(storageSpaceMember) ? " member" : ""));
    }
    return paths;
}

class StorageSpacesTest : public ::testing::Test {
protected:
    void use(const std::string& text)
    {
        install.reset(); // one machine installed at a time
        machine = Machine::fromJson(text);
        install = std::make_unique<MachineInstall>(machine);
    }
    MiLibrary& library() { return dynamic_cast<MiLibrary&>(*machine->library("mi")); }
    // Everything the scan took from the library is given back.
    void expectReleased()
    {
        const auto open = library().open();
        EXPECT_EQ(open.applications + open.sessions + open.operations, 0u);
        EXPECT_EQ(machine->libraryUse("mi").references, 0u);
    }

    std::shared_ptr<Machine> machine;
    std::unique_ptr<MachineInstall> install;
    marlux::testing::LogCapture log;
    DeviceFinder finder;
};

TEST_F(StorageSpacesTest, PoolMembersTheWalkHasNotMetBecomeDevices)
{
    use(marlux::testing::machineFixtureText("storage-pool.json"));
    qvk::core::DeviceScanList devices;
    finder.scanPhysicalDevices(devices);

    // The Space's disk triggers the scan after the disk class; the hidden pool class then
    // meets the members again by their drive numbers. The blank-serial member is dropped:
    // the empty text is in every serial number.
    EXPECT_EQ(pathsOf(devices),
              (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE4",
                                        "\\\\.\\PHYSICALDRIVE1 member", "\\\\.\\PHYSICALDRIVE2 member"}));
    const auto& member = *devices[2];
    EXPECT_EQ(member.getString(props::PNPString()), "SCSI\\DISK&VEN_&PROD_TARSEL_TS1000_SATA\\4&2B9C0D1E&0&010000");
    EXPECT_EQ(member.getString(props::SerialNumber()), "TS1000B0042117");
    EXPECT_EQ(member.commandSets, (std::map<std::string, std::string>{{"ATA", "ata::msft"}}));
    EXPECT_FALSE(devices[1]->getBool(storageSpaceMember));
    EXPECT_EQ(devices[1]->getInt32(props::SCSIPortNumber()), -1);
    EXPECT_EQ(log.withMessage("Found a drive that is part of a storage space: \\\\.\\PHYSICALDRIVE3").size(), 1u);
    EXPECT_EQ(log.withMessage("Drive already exists. Not adding it.").size(), 1u);
    EXPECT_EQ(
        log.withMessage("Not adding another drive for \\\\.\\PHYSICALDRIVE1 we already seem to have added one.").size(),
        1u);

    // The second subsystem's disks: no identity, no drive number, a drive number that is a
    // path, no reasons, reasons without "in a pool". None reaches the list.
    EXPECT_EQ(log.withMessage("Found a storage space device that doesn't exist. Ignoring.").size(), 1u);
    EXPECT_EQ(log.withMessage("MI_Instance_GetElement DeviceId returned NULL value.").size(), 1u);
    EXPECT_EQ(log.withMessage("MI_Instance_GetElement DeviceId is not a drive number: 1\\..\\..\\Scsi0:").size(), 1u);
    EXPECT_EQ(log.withMessage("Found a drive that is part of a storage space: \\\\.\\PHYSICALDRIVE6").size(), 0u);
    expectReleased();
}

TEST_F(StorageSpacesTest, TheSerialNumberDecidesWhetherAMemberIsListedAlready)
{
    use(marlux::testing::machineFixtureText("storage-pool.json"));
    // Into an empty list, the blank-serial member comes first and is kept; its empty serial
    // contains no other.
    qvk::core::DeviceScanList devices;
    finder.scanStorageSpaces(devices);
    ASSERT_EQ(pathsOf(devices),
              (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE3 member", "\\\\.\\PHYSICALDRIVE1 member",
                                        "\\\\.\\PHYSICALDRIVE2 member"}));
    EXPECT_EQ(devices[0]->getString(props::PNPString()), "{9B2A54E0-71C3-4D8F-A6E1-0C5F3B7D2E91}");
    // A second run finds every member listed.
    finder.scanStorageSpaces(devices);
    EXPECT_EQ(devices.size(), 3u);

    const struct {
        const char* listed; // the serial number of a device already in the list
        std::vector<std::string> added;
    } cases[] = {
        {"TS1000B0042117", {"\\\\.\\PHYSICALDRIVE2 member"}},
        {"xts1000b0042117-2", {"\\\\.\\PHYSICALDRIVE2 member"}},                             // contained, case ignored
        {"TS1000B004211", {"\\\\.\\PHYSICALDRIVE1 member", "\\\\.\\PHYSICALDRIVE2 member"}}, // only the reverse
    };
    for (const auto& c : cases) {
        qvk::core::DeviceScanList list;
        list.push_back(std::make_unique<qvk::core::Device>());
        list.back()->setString(props::SerialNumber(), c.listed);
        finder.scanStorageSpaces(list);
        list.erase(list.begin());
        EXPECT_EQ(pathsOf(list), c.added) << c.listed;
    }
    expectReleased();
}

TEST_F(StorageSpacesTest, EachFailureEndsTheScanOrSkipsItsObjectAndReleasesWhatWasTaken)
{
    using Call = MiLibrary::Call;
    const std::vector<std::string> none;
    const std::vector<std::string> both{"\\\\.\\PHYSICALDRIVE1 member", "\\\\.\\PHYSICALDRIVE2 member"};
    const struct {
        Call call;
        MI_Result result;
        unsigned after;
        const char* line;
        std::vector<std::string> added;
    } cases[] = {
        {Call::Initialize, MI_RESULT_FAILED, 0, "MI_Application_InitializeV1 failed. MI_Result = 1", none},
        {Call::NewSession, MI_RESULT_ACCESS_DENIED, 0, "MI_Application_NewSession failed. MI_Result = 2", none},
        {Call::EnumerateInstances, MI_RESULT_INVALID_NAMESPACE, 0,
         "MI_Operation_GetInstance failed or no instance was returned. MI_Result = 3", none},
        // The first subsystem's disks are not reached; the second's hold no member.
        {Call::AssociatorInstances, MI_RESULT_NOT_SUPPORTED, 0,
         "MI_Operation_GetInstance failed or no instance was returned. MI_Result = 7", none},
        // The fourth read is the member on drive 1: lost, and the next still comes.
        {Call::GetInstance,
         MI_RESULT_FAILED,
         3,
         "MI_Operation_GetInstance failed or no instance was returned. MI_Result = 1",
         {"\\\\.\\PHYSICALDRIVE2 member"}},
        // The fifth element read is the reasons of the member on drive 1.
        {Call::GetElement,
         MI_RESULT_NOT_FOUND,
         4,
         "MI_Instance_GetElement failed. MI_Result = 6",
         {"\\\\.\\PHYSICALDRIVE2 member"}},
        {Call::CloseOperation, MI_RESULT_FAILED, 0,
         "Found a drive that is part of a storage space: \\\\.\\PHYSICALDRIVE2", both},
    };
    for (const auto& c : cases) {
        use(marlux::testing::machineFixtureText("storage-pool.json"));
        library().failNext({c.call, c.result, c.after});
        marlux::testing::LogCapture captured;
        qvk::core::DeviceScanList devices;
        devices.push_back(std::make_unique<qvk::core::Device>());
        devices.back()->setString(props::SerialNumber(), "KS256A0001");
        finder.scanStorageSpaces(devices);
        devices.erase(devices.begin());
        // Every line is the scan's, also those of the per-disk and per-result steps.
        EXPECT_EQ(captured.sitesOf(c.line), std::set<std::string>{"DeviceFinder_DiskDrives.cpp scanStorageSpaces"})
            << c.line;
        EXPECT_EQ(pathsOf(devices), c.added) << c.line;
        EXPECT_EQ(machine->libraryUse("mi").references, 0u) << c.line;
        const auto open = library().open();
        EXPECT_EQ(open.applications + open.sessions, 0u) << c.line;
    }
}

TEST_F(StorageSpacesTest, WithoutTheLibraryOrItsInitialiserTheOtherResultsStand)
{
    const struct {
        std::string machine;
        const char* line;
    } cases[] = {
        {replaced(marlux::testing::machineFixtureText("storage-pool.json"), R"("name": "mi.dll")",
                  R"("name": "mi.dll", "missingExports": ["MI_Application_InitializeV1"])"),
         "failed loading DLL for Storage Space detection"},
        {replaced(marlux::testing::machineFixtureText("storage-pool.json"), R"("name": "mi.dll")",
                  R"("name": "mi2.dll")"),
         "Failed to load the Mi.dll: 126"},
    };
    for (const auto& c : cases) {
        use(c.machine);
        marlux::testing::LogCapture captured;
        qvk::core::DeviceScanList devices;
        finder.scanPhysicalDevices(devices);
        EXPECT_FALSE(captured.withMessage(c.line).empty()) << c.line;
        // The walk's disks, the hidden members included.
        EXPECT_EQ(pathsOf(devices), (std::vector<std::string>{"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE4",
                                                              "\\\\.\\PHYSICALDRIVE1", "\\\\.\\PHYSICALDRIVE2"}))
            << c.line;
        EXPECT_EQ(machine->libraryUse("mi").references, 0u) << c.line;
    }

    // A load refused, and a finder with the check off, which never asks.
    use(marlux::testing::machineFixtureText("storage-pool.json"));
    Fault refused;
    refused.on = Request::Kind::Library;
    refused.path = "C:\\Windows\\system32\\mi.dll";
    refused.error = ERROR_ACCESS_DENIED;
    machine->injectFault(refused);
    marlux::testing::LogCapture captured;
    qvk::core::DeviceScanList devices;
    finder.scanPhysicalDevices(devices);
    EXPECT_FALSE(captured.withMessage("Failed to load the Mi.dll: 5").empty());
    finder.checkStorageSpaces = 0;
    devices.clear();
    finder.scanPhysicalDevices(devices);
    EXPECT_EQ(machine->libraryUse("mi").loads, 0u);
    EXPECT_EQ(devices[1]->getInt32(props::SCSIPortNumber()), 0); // kept with the check off
}

} // namespace
