// The maximum-address job through the engine on the simulated workstation: the native
// maximum of each drive, a new maximum on the SATA drive from each selector, and the
// namespace resize of the NVMe drive, whose namespaces show what the commands did.
//
// The workstation's SATA drive stands for any of the maker's ATA drives: its partition
// table and its volume are taken away and it is marked as the maker's. The NVMe drive is
// given a product that changes capacity through namespace management where a test needs
// one.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/max_address/MaxAddress.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XmlText.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
namespace props = qvk::core::properties;

// driveStatus puts this family name on every per-drive status object it builds, so those
// expectations fit only the workstation's SATA drive, whose serial they are always given here.
constexpr char kSataFamily[] = "Vorax SSD BX 3680 Series";
// The constructor marks this path absent, so the SATA drive no longer shows a mounted volume to
// the job.
constexpr char kSataVolume[] = "\\\\.\\D:";
// The SATA drive's native maximum LBA: 937703088 sectors of 512 bytes, less one. Capacity, Percent
// and Native selectors are all measured against it.
constexpr std::uint64_t kSataNative = 937703087;
// The NVMe drive: 800166076416 bytes in 4096-byte blocks, one namespace filling it.
constexpr std::uint64_t kNvmeBlocks = 195353046;
// The highest addressable block, 195353045; the refusals below quote it as the drive's "Max size",
// while a whole-drive namespace holds kNvmeBlocks.
constexpr std::uint64_t kNvmeNative = kNvmeBlocks - 1;
// The SATA answer to a new maximum; a namespace resize answers with plain "Completed
// successfully." instead.
constexpr char kPowerCycle[] = "Completed successfully. Please power cycle the device.";
// Sent with category 10, code 42 wherever a selector's value is refused.
constexpr char kInvalidValue[] =
    "Invalid max address value. Please select a positive value less than or equal to the native max LBA.";

// Filters for nvmeCommands(); the Identify, management and attachment opcodes also build the step
// pairs used by sent().
constexpr BYTE kIdentify = wire::nvme::admin_opcode::identify;
constexpr BYTE kGetFeatures = wire::nvme::admin_opcode::getFeatures;
constexpr BYTE kManagement = wire::nvme::admin_opcode::namespaceManagement;
constexpr BYTE kAttachment = wire::nvme::admin_opcode::namespaceAttachment;

// The property the job writes for a native maximum it could read; size is 8, the width of a
// uint64.
std::string nativeProperty(std::uint64_t value)
{
    return R"(<Property category="attribute" displayName="Native Max LBA" name="NativeMaxLBA" size="8" type="uint64" value=")" +
           std::to_string(value) + R"("/>)";
}

// A failed read puts the message where the value would be, typed as a string whose size is its
// length plus one.
std::string nativeFailure(const std::string& message)
{
    return R"(<Property category="attribute" displayName="Native Max LBA" name="NativeMaxLBA" size=")" +
           std::to_string(message.size() + 1) + R"(" type="string" value=")" + message + R"("/>)";
}

// A per-drive status object keyed by serial, with Category, Code and Message properties in that
// order; a Method answers through this, not through the job's status.
std::string driveStatus(int category, int code, const std::string& message, const std::string& serial)
{
    return R"(<Object category="status" key=")" + serial + R"(" name=")" + kSataFamily +
           R"("><Property name="Category" value=")" + std::to_string(category) + R"("/><Property name="Code" value=")" +
           std::to_string(code) + R"("/><Property name="Message" value=")" + message + R"("/></Object>)";
}

// The whole response with a job-level status and optional output, used for refusals that stop the
// job before any drive is answered and for SetProperty results.
std::string response(int category, int code, const std::string& message, const std::string& output = "")
{
    return marlux::testing::responseText("MaxAddress", marlux::testing::statusText(category, code, message), output);
}

// A response whose job status is success, wrapping whatever per-drive output is expected.
std::string succeeded(const std::string& output)
{
    return marlux::testing::responseText("MaxAddress", marlux::testing::successText(), output);
}

class MaxAddressJobTest : public marlux::testing::JobEngine {
protected:
    // The machine is changed first (no partition table, no volume); the engine's device objects
    // are looked up only after serveEveryBrand.
    MaxAddressJobTest()
    {
        // An empty layout leaves the SATA drive without partitions; the last test shows a
        // partitioned drive is refused.
        machine->act([&](platform::sim::DeviceEffects&) { sata()->media()->layout = {}; });
        machine->setPathPresent(kSataVolume, false);
        serveEveryBrand();
        sataDevice = deviceWithSerial(marlux::testing::workstationSataSerial);
        // The Vorax property gates the job: the last test clears it on the NVMe drive and gets
        // driveIsNotVoraxSsd.
        sataDevice->setBool(props::Vorax(), true);
        nvmeDevice = deviceWithSerial(marlux::testing::workstationNvmeSerial);
    }

    std::shared_ptr<platform::sim::AtaDrive> sata()
    {
        // dynamic_pointer_cast gives null if the named device is not of that simulated type.
        return std::dynamic_pointer_cast<platform::sim::AtaDrive>(machine->device("sata0"));
    }
    std::shared_ptr<platform::sim::NvmeDrive> nvme()
    {
        return std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device("nvme1"));
    }

    // A Method request selecting one drive by serial, with the selectors as its top-level
    // arguments.
    std::string method(const std::string& serial, const std::string& selectors)
    {
        return respond(RequestText{"MaxAddress", "Method", false, "SerialNumber", serial, selectors}.text());
    }
    // A SetProperty request with one attribute; type and name default to the string "MaximumLBA"
    // and can be overridden to test refusals.
    std::string setMaximum(const std::string& serial, const std::string& text, const std::string& type = "string",
                           const std::string& name = "MaximumLBA")
    {
        return respond(
            RequestText{"MaxAddress", "SetProperty", false, "SerialNumber", serial, "", attribute(name, type, text)}
                .text());
    }

    // The engine's own device objects: tests change their properties directly to steer the job's
    // checks without touching the simulated hardware.
    std::shared_ptr<qvk::core::Device> sataDevice;
    std::shared_ptr<qvk::core::Device> nvmeDevice;
};

TEST_F(MaxAddressJobTest, EachDriveReportsItsNativeMaximumInSelectionOrder)
{
    const std::string sataSerial = marlux::testing::workstationSataSerial;
    const std::string nvmeSerial = marlux::testing::workstationNvmeSerial;
    // A GetProperties request for MaxAddress over the given selectors, optionally naming the
    // properties asked for.
    const auto get = [&](const std::vector<std::pair<std::string, std::string>>& selectors,
                         const std::string& named = "") { return propertiesOf("MaxAddress", selectors, named); };
    EXPECT_EQ(get({{"SerialNumber", sataSerial}, {"SerialNumber", nvmeSerial}}),
              succeeded(nativeProperty(kSataNative) + nativeProperty(kNvmeNative)));
    EXPECT_EQ(get({{"SerialNumber", nvmeSerial}, {"SerialNumber", sataSerial}}),
              succeeded(nativeProperty(kNvmeNative) + nativeProperty(kSataNative)));
    // The name matches regardless of case.
    EXPECT_EQ(get({{"SerialNumber", sataSerial}}, attribute("nativemaxlba", "uint64")),
              succeeded(nativeProperty(kSataNative)));
    // Only "NativeMaxLBA" is answered.
    EXPECT_EQ(get({{"SerialNumber", sataSerial}}, attribute("MaximumLBA", "string")), succeeded(""));

    // A failure stands in place of the value; a drive without the feature lists nothing.
    EXPECT_EQ(get({{"SerialNumber", "OM0S16A00471"}}),
              succeeded(nativeFailure("Device does not support this command set.")));
    // The SATA drive loses both ways of reporting a native maximum, and the NVMe drive's Get
    // Features fails.
    machine->act([&](platform::sim::DeviceEffects&) {
        sata()->hostProtectedArea = false;
        sata()->accessibleMaxAddressFeature = false;
        // Invalid Field in Command: the drive has no native maximum feature.
        nvme()->injectStatus({kGetFeatures, platform::sim::NvmeQueue::Admin, 0, 0x02, false, 1});
    });
    // Two drives but one property: the SATA drive reports the ATA failure in place of its value,
    // while the NVMe drive, refused with Invalid Field, lists nothing.
    EXPECT_EQ(get({{"SerialNumber", sataSerial}, {"SerialNumber", nvmeSerial}}),
              succeeded(nativeFailure("ATA command reported a problem.")));
    // As a product that resizes through namespace management, the NVMe drive refuses the read with
    // a message pointing there.
    nvmeDevice->setString(props::Product(), qvk::constants::PRODUCT_TELVORIN);
    EXPECT_EQ(
        get({{"SerialNumber", nvmeSerial}}),
        succeeded(nativeFailure("Max address command not supported on this drive, use namespace management instead.")));
}

TEST_F(MaxAddressJobTest, AMethodTakesTheFirstSelectorAndAnswersInTheDrivesStatusObject)
{
    const std::string serial = marlux::testing::workstationSataSerial;
    // Builds a uint64-typed selector; a selector of any other type is refused, as the string
    // "Value" case shows.
    const auto number = [](const char* name, std::uint64_t value) {
        return attribute(name, "uint64", std::to_string(value));
    };
    struct Case {
        std::string selectors;
        std::uint64_t maximum; // 0: refused with 42, the drive unchanged
    };
    // The cases run in order on one drive. With Value and Percent both given, Percent decides:
    // 937703087 / 2 = 468851543. Native false still restores the native maximum.
    const Case cases[] = {
        {number("Value", 1000) + number("Percent", 50), kSataNative / 2},
        {number("Value", 2097151), 2097151},
        {attribute("Native", "boolean", "false"), kSataNative},
        // 937703088 sectors of 512 bytes hold 447 whole units of 2^30 bytes.
        {number("Capacity", 447), (std::uint64_t{447} << 30) / 512 - 1},
        {number("Capacity", 448), 0},
        {number("Capacity", 0), 0},
        {number("Percent", 0), 0},
        {number("Percent", 101), 0},
        {number("Value", 0), 0},
        {attribute("Value", "string", "1000"), 0},
        {attribute("Other", "uint64", "5"), 0},
    };
    // before is read anew each pass, so a refused case is checked against whatever the previous
    // case left.
    for (const Case& test : cases) {
        const std::uint64_t before = sata()->accessibleMaxAddress();
        const std::string expected =
            test.maximum != 0 ? driveStatus(0, 0, kPowerCycle, serial) : driveStatus(10, 42, kInvalidValue, serial);
        EXPECT_EQ(method(serial, test.selectors), succeeded(expected)) << test.selectors;
        // A refused case must leave the drive's accessible maximum exactly as it found it.
        EXPECT_EQ(sata()->accessibleMaxAddress(), test.maximum != 0 ? test.maximum : before) << test.selectors;
    }

    // A drive without its sector data size is sized in 512-byte sectors, as the runner says.
    sataDevice->removeProperty(props::SectorDataSize());
    // Records log lines from here on; sitesOf gives the file and function that wrote a line.
    const marlux::testing::LogCapture log;
    EXPECT_EQ(method(serial, attribute("Native", "boolean", "true")),
              succeeded(driveStatus(0, 0, kPowerCycle, serial)));
    EXPECT_EQ(log.sitesOf("FAILED TO RETRIEVE SECTOR DATA SIZE !!!!, SETTING TO DEFAULT - 512"),
              std::set<std::string>{"MaxAddressJob.cpp runner"});

    // Two drives: no drive is changed and nothing is written into the output.
    EXPECT_EQ(respond(selecting(RequestText{"MaxAddress", "Method", false, "", "", number("Value", 5)}.text(),
                                {{"SerialNumber", serial}, {"SerialNumber", "OM0S16A00471"}})),
              response(10, 5, "No device selected."));
}

TEST_F(MaxAddressJobTest, AMaximumLbaTextNamesItsSelector)
{
    const std::string serial = marlux::testing::workstationSataSerial;
    const char* invalidParameter =
        "Invalid parameter for max address feature. Supported parameters are capacity, native, percent, and value.";
    struct Case {
        std::string text;
        std::uint64_t maximum; // 0: refused, the drive unchanged
    };
    // "25%" is 0.25 × 937703087 = 234425771.75, truncated to 234425771. "100GB" is 100 × 2^30 /
    // 512 − 1 = 209715199, the last sector. Units other than GB, and words, are unknown parameters
    // (43), while a fraction or a bare "%" is an invalid value (42).
    const Case cases[] = {
        {"2097151", 2097151},
        {"NATIVE", kSataNative},
        {"25%", static_cast<std::uint64_t>(0.25 * kSataNative)},
        {"100GB", (std::uint64_t{100} << 30) / 512 - 1},
        {"50gb", (std::uint64_t{50} << 30) / 512 - 1},
        {"1.5", 0},
        {"abc", 0},
        {"10MB", 0},
        {"%", 0},
    };
    for (const Case& test : cases) {
        const std::uint64_t before = sata()->accessibleMaxAddress();
        // Success is the default; a refused case picks code 43 for an unknown parameter and 42 for
        // a value out of range.
        std::string expected = response(0, 0, kPowerCycle);
        if (test.maximum == 0) {
            expected = test.text == "abc" || test.text == "10MB" ? response(10, 43, invalidParameter)
                                                                 : response(10, 42, kInvalidValue);
        }
        EXPECT_EQ(setMaximum(serial, test.text), expected) << test.text;
        EXPECT_EQ(sata()->accessibleMaxAddress(), test.maximum != 0 ? test.maximum : before) << test.text;
    }
    // MaximumLBA must come as a string, and no other name is taken; both give code 36 with nothing
    // sent.
    EXPECT_EQ(setMaximum(serial, "1000", "uint64"), response(10, 36, "Invalid property specified."));
    EXPECT_EQ(setMaximum(serial, "1000", "string", "Value"), response(10, 36, "Invalid property specified."));
}

TEST_F(MaxAddressJobTest, TheListingTakesTheNativeMaximumFromTheJob)
{
    // The VoraxSSD listing's NativeMaxLBA must match what the MaxAddress job reads.
    const std::string listing = propertiesOf("VoraxSSD", {{"SerialNumber", marlux::testing::workstationSataSerial}},
                                             attribute("NativeMaxLBA", "uint64"));
    EXPECT_NE(listing.find(nativeProperty(kSataNative)), std::string::npos) << listing;
}

TEST(MaxAddressJobTemplate, TheSampleRequestIsAMethodWithTheFourSelectors)
{
    // Template selectors have size 0 and a default value: "False" for booleans, "0" otherwise.
    const auto selector = [](const char* name, const char* type) {
        return std::string(R"(<Property category="attribute" displayName=")") + name + R"(" name=")" + name +
               R"(" size="0" type=")" + type + R"(" value=")" + (std::string(type) == "boolean" ? "False" : "0") +
               R"("/>)";
    };
    // The selectors appear in this order: Capacity, Value, Native, Percent.
    EXPECT_EQ(marlux::testing::xmlText(*qvk::interfaces::qvki::MaxAddressJob().requestTemplate()),
              R"(<Object name="MaxAddress" type="Method">)" + selector("Capacity", "uint64") +
                  selector("Value", "uint64") + selector("Native", "boolean") + selector("Percent", "uint64") +
                  "</Object>");
}

// A drive whose native maximum read ends without sense data: the runner goes on with
// "Capacity" or "Value" but never reaches the drive.
class SenseLostMaxAddress : public qvk::features::max_address::MaxAddress {
public:
    using MaxAddress::MaxAddress;
    // Fails at once with sense-data-incomplete without sending anything to the drive.
    qvk::core::Status readNativeMaxLBA() override { return qvk::core::status::ataSenseDataIncomplete(); }
};

class SenseLostJob : public qvk::interfaces::qvki::MaxAddressJob {
public:
    // Cloning through cloneOf(*this) keeps the copy a SenseLostJob rather than a plain
    // MaxAddressJob.
    std::unique_ptr<Job> clone() const override { return cloneOf(*this); }
    std::shared_ptr<qvk::features::max_address::MaxAddress>
    createFeature(std::shared_ptr<qvk::core::Device> device) override
    {
        // Every device selected gets the stubbed feature.
        return std::make_shared<SenseLostMaxAddress>(std::move(device));
    }
};

TEST_F(MaxAddressJobTest, AnUnreadNativeMaximumNeverWrapsToTheLargestAddress)
{
    // Registered under the job's own name, it answers the "MaxAddress" requests below.
    engine.registerJob(SenseLostJob());
    const std::string serial = marlux::testing::workstationSataSerial;
    const qvk::core::Status lost = qvk::core::status::ataSenseDataIncomplete();
    const auto number = [](const char* name, std::uint64_t value) {
        return attribute(name, "uint64", std::to_string(value));
    };
    const std::string unread = driveStatus(lost.category(), lost.code(), lost.message(), serial);
    const std::string refused = driveStatus(10, 42, kInvalidValue, serial);
    // Value and Capacity reach the native read, and its failure becomes the drive's status.
    EXPECT_EQ(method(serial, number("Value", 5)), succeeded(unread));
    EXPECT_EQ(method(serial, number("Capacity", 1)), succeeded(unread));
    // A zero is refused with code 42 before the failed read can matter.
    EXPECT_EQ(method(serial, number("Value", 0)), succeeded(refused));
    EXPECT_EQ(method(serial, number("Capacity", 0)), succeeded(refused));
    // 2^34 units of 2^30 bytes are 2^64 bytes: past any address.
    EXPECT_EQ(method(serial, number("Capacity", std::uint64_t{1} << 54)), succeeded(refused));
    // Without "Capacity" or "Value" the read's failure ends the run.
    EXPECT_EQ(method(serial, attribute("Native", "boolean", "true")), succeeded(unread));
    // None of these runs changed the drive's accessible maximum.
    EXPECT_EQ(sata()->accessibleMaxAddress(), kSataNative);
}

// The workstation's NVMe drive as one of the products that change capacity through
// namespace management: a "MaximumLBA" resizes its namespace. Its namespace granularity
// (the identifier's 2^30 bytes) is taken away, so that a size stands as asked; the test of
// the rounding gives it back.
class NamespaceResizeTest : public MaxAddressJobTest {
protected:
    // Each test here starts with the NVMe drive as a namespace-resizing product and with no
    // granularity.
    NamespaceResizeTest()
    {
        nvmeDevice->setString(props::Product(), qvk::constants::PRODUCT_TELVORIN);
        nvmeDevice->removeProperty(props::DynamicNamespaceGranularity());
    }

    std::string resize(const std::string& text)
    {
        // The log of requests is cleared, so sent() and changedNothing() see only this resize.
        machine->clearRequests();
        return setMaximum(marlux::testing::workstationNvmeSerial, text);
    }

    // Opcode and select (command dword 10; CNS for Identify) of each NVMe command sent.
    std::vector<std::pair<int, std::uint32_t>> sent() const
    {
        // Each NVMe command sent, in order, as its opcode and whole command dword 10.
        std::vector<std::pair<int, std::uint32_t>> commands;
        for (const SentNvme& command : nvmeCommands()) {
            commands.emplace_back(command.entry.dword0.opcode, command.entry.cdw10);
        }
        return commands;
    }
    // Reads such as Identify are allowed; only a namespace management or attachment command counts
    // as a change.
    bool changedNothing() const { return nvmeCommands(kManagement).empty() && nvmeCommands(kAttachment).empty(); }

    // The namespaces as (identifier, blocks, attached).
    std::vector<std::tuple<DWORD, std::uint64_t, bool>> namespaces()
    {
        std::vector<std::tuple<DWORD, std::uint64_t, bool>> found;
        for (const auto& ns : nvme()->namespaces) {
            // Also checks that every namespace keeps the drive's 4096-byte blocks.
            found.emplace_back(ns.id, ns.media.sectors, ns.attached);
            EXPECT_EQ(ns.media.sectorSize, 4096u);
        }
        return found;
    }
    using Namespaces = std::vector<std::tuple<DWORD, std::uint64_t, bool>>;
};

// Identify with CNS 10h (allocated namespace list), 01h (controller), 02h (active list) and 11h
// (an allocated namespace). The management and attachment selects are 0 for create or attach and 1
// for delete or detach. The whole dword is compared, so other bits must be clear.
const std::pair<int, std::uint32_t> kListAllocated{kIdentify, 0x10};
const std::pair<int, std::uint32_t> kController{kIdentify, 0x01};
const std::pair<int, std::uint32_t> kListActive{kIdentify, 0x02};
const std::pair<int, std::uint32_t> kAllocatedNamespace{kIdentify, 0x11};
const std::pair<int, std::uint32_t> kDetach{kAttachment, 1};
const std::pair<int, std::uint32_t> kDelete{kManagement, 1};
const std::pair<int, std::uint32_t> kCreate{kManagement, 0};
const std::pair<int, std::uint32_t> kAttach{kAttachment, 0};

TEST_F(NamespaceResizeTest, TheOnlyNamespaceIsRecreatedAtTheNewSize)
{
    const marlux::testing::LogCapture log;
    // 50% of 195353045 is 97676522 as a last LBA, so 97676523 blocks: the namespace size is one
    // more than the address.
    EXPECT_EQ(resize("50%"), response(0, 0, "Completed successfully."));
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeNative / 2 + 1, true}}));
    // The single namespace is identified, detached and deleted before the new one is created and
    // attached.
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::uint32_t>>{kListAllocated, kController, kAllocatedNamespace,
                                                                  kDetach, kDelete, kCreate, kAttach}));
    const auto removed = nvmeCommands(kManagement);
    // The delete names namespace 1; the create's data carries NSZE little-endian in its first
    // eight bytes and the format index in byte 26.
    EXPECT_EQ(removed[0].entry.namespaceId, 1u);
    EXPECT_EQ(wire::loadLittleEndian(removed[1].data.data(), 8), kNvmeNative / 2 + 1) << "NSZE";
    EXPECT_EQ(removed[1].data.at(26), 1) << "FLBAS: the drive's 4096-byte format";
    // The attach uses the identifier the controller gave back from the create.
    EXPECT_EQ(nvmeCommands(kAttachment)[1].entry.namespaceId, 1u) << "the namespace the controller created";

    // Back to the whole drive, then the same size again: nothing is deleted.
    EXPECT_EQ(resize("Native"), response(0, 0, "Completed successfully."));
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));
    EXPECT_EQ(resize("native"), response(0, 0, "Completed successfully."));
    // With the size already right, only the active list is read and no management command is sent.
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::uint32_t>>{kListAllocated, kController, kAllocatedNamespace,
                                                                  kListActive}));
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));

    // A namespace of that size left detached (an attach that failed) is attached again.
    machine->act([&](platform::sim::DeviceEffects&) { nvme()->findNamespace(1)->attached = false; });
    // Same size but detached: only an attach is added, with no delete or create.
    EXPECT_EQ(resize("native"), response(0, 0, "Completed successfully."));
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::uint32_t>>{kListAllocated, kController, kAllocatedNamespace,
                                                                  kListActive, kAttach}));
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));

    // Every identify and attach of these runs is a step of the namespace runner.
    for (const char* line :
         {"Identify status : Completed successfully.", "Sending the attach namespace command with nsid = 1",
          "attach namespace status : Completed successfully."}) {
        // Each line has exactly one site, the namespace runner.
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"MaxAddressJob_Namespace.cpp namespaceRunner"}) << line;
    }
}

TEST_F(NamespaceResizeTest, ADriveWithoutANamespaceGetsOne)
{
    // With no namespace allocated, the runner skips identifying, detaching and deleting one.
    machine->act([&](platform::sim::DeviceEffects&) { nvme()->namespaces.clear(); });
    EXPECT_EQ(resize("100GB"), response(0, 0, "Completed successfully."));
    // 100 × 2^30 / 4096 = 26214400 blocks, with no minus one: a namespace takes a block count.
    EXPECT_EQ(namespaces(), (Namespaces{{1, (std::uint64_t{100} << 30) / 4096, true}}));
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::uint32_t>>{kListAllocated, kController, kCreate, kAttach}));
}

TEST_F(NamespaceResizeTest, TwoNamespacesAreRefusedAfterTheListIsRead)
{
    machine->act([&](platform::sim::DeviceEffects&) {
        nvme()->namespaces[0].media.sectors = 1000;
        platform::sim::NvmeDrive::Namespace second;
        second.id = 2;
        second.media = platform::sim::Media(4096, 1000);
        nvme()->namespaces.push_back(second);
    });
    EXPECT_EQ(resize("50%"),
              response(10, 242, "Operation not permitted if more than one namespace is allocated on the drive."));
    // Only the allocated list is read before the refusal (code 242); neither namespace is touched.
    EXPECT_EQ(sent(), (std::vector<std::pair<int, std::uint32_t>>{kListAllocated}));
    EXPECT_EQ(namespaces(), (Namespaces{{1, 1000, true}, {2, 1000, true}}));
}

TEST_F(NamespaceResizeTest, ASizeIsRoundedUpToTheGranularityWithinTheDrive)
{
    // 2^30 bytes: 262144 blocks of 4096 bytes.
    nvmeDevice->setUint64(props::DynamicNamespaceGranularity(), std::uint64_t{1} << 30);
    // Refused as invalid arguments without any management or attachment command.
    EXPECT_EQ(resize("262143"), response(0, 36, "Invalid arguments."));
    EXPECT_TRUE(changedNothing());
    EXPECT_EQ(resize("300000"), response(0, 0, "Completed successfully."));
    // "300000" asks for 300001 blocks, rounded up to two units of 262144, which is 524288.
    EXPECT_EQ(namespaces(), (Namespaces{{1, 524288, true}}));
    // Rounded up, the size would pass the drive's end: refused before the detach.
    EXPECT_EQ(
        resize(std::to_string(kNvmeNative - 1)),
        response(10, 243,
                 "Requested LBA resize larger than maximum size of drive. Max size is 195353045 sectors (745GB)."));
    EXPECT_TRUE(changedNothing());
    EXPECT_EQ(namespaces(), (Namespaces{{1, 524288, true}}));
    // The whole drive is never rounded.
    EXPECT_EQ(resize("NATIVE"), response(0, 0, "Completed successfully."));
    // Native gives exactly kNvmeBlocks, which is not a multiple of 262144.
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));
}

TEST_F(NamespaceResizeTest, ARefusedSizeChangesNothing)
{
    const std::string tooLarge = "Requested LBA resize larger than maximum size of drive. Max size is ";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // 800166076416 bytes hold 745 whole units of 2^30 bytes.
        {"746GB", response(10, 243, tooLarge + "745GB.")},
        {"0GB", response(0, 36, "Invalid arguments.")},
        {"0%", response(0, 36, "Invalid arguments.")},
        {"101%", response(0, 36, "Invalid arguments.")},
        {std::to_string(kNvmeBlocks), response(10, 243, tooLarge + "195353045 sectors (745GB).")},
        // A number the value cannot hold is no request for a namespace of one block.
        {"1.5", response(0, 36, "Invalid arguments.")},
        {"-1", response(0, 36, "Invalid arguments.")},
    };
    // Every refusal leaves the namespaces alone.
    for (const Case& test : cases) {
        EXPECT_EQ(resize(test.text), test.expected) << test.text;
        EXPECT_TRUE(changedNothing()) << test.text;
    }
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));

    // Without a total capacity the drive's size is unknown.
    nvmeDevice->setBool(props::NVMe1Point2OrGreater(), false);
    // With NVMe1Point2OrGreater false the drive's total capacity is not known, so the job answers
    // category 10, code 33 and changes nothing.
    EXPECT_EQ(resize("50%"), response(10, 33, "Failed to retrieve data from selected device."));
    EXPECT_TRUE(changedNothing());
}

TEST_F(NamespaceResizeTest, ADriveTheMaximumAddressMayNotChangeIsSentNoCommand)
{
    const auto refused = [](const qvk::core::Status& status) {
        // The refusal is a job-level response carrying the check's own status.
        return response(status.category(), status.code(), status.message());
    };
    const auto partitioned = [&] {
        machine->act([&](platform::sim::DeviceEffects&) {
            platform::sim::Partition partition;
            partition.firstLba = 2048;
            partition.sectors = 1000;
            partition.mbrType = 7;
            // Gives namespace 1 an MBR with one partition, enough for driveContainsPartition.
            nvme()->findNamespace(1)->media.layout = {platform::sim::PartitionStyle::Mbr, 0x1234, {}, {partition}};
        });
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        qvk::core::Status expected;
    };
    const Case cases[] = {
        {"partitioned", partitioned, qvk::core::status::driveContainsPartition()},
        {"RAID member", [&] { nvmeDevice->setBool(props::RAIDMember(), true); },
         qvk::core::status::cannotRunOnRaidMember()},
        {"RAID volume", [&] { nvmeDevice->setBool(props::RAID(), true); }, qvk::core::status::cannotRunOnRaidVolume()},
        {"disabled", [&] { nvmeDevice->setString(props::ErrorString(), "Locked"); },
         qvk::core::status::driveInDisableLogicalState()},
        {"another maker's", [&] { nvmeDevice->setBool(props::Vorax(), false); },
         qvk::core::status::driveIsNotVoraxSsd()},
    };
    // Each change adds to those before it and is the first the drive is refused for.
    for (const Case& test : cases) {
        // Changes accumulate, so each case depends on the ones before it.
        test.change();
        EXPECT_EQ(resize("50%"), refused(test.expected)) << test.what;
        // Not even an Identify is sent: these checks run before the drive is addressed.
        EXPECT_TRUE(nvmeCommands().empty()) << test.what;
    }
    // After all refusals the namespace still fills the drive and is attached.
    EXPECT_EQ(namespaces(), (Namespaces{{1, kNvmeBlocks, true}}));
}

} // namespace
