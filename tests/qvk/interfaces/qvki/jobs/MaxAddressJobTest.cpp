// The maximum-address job through the engine on the simulated workstation: the native
// maximum of each drive, a new maximum on the SATA drive from each selector, and the
// namespace resize of the NVMe drive, whose namespaces show what the commands did.
//
// The workstation's SATA drive stands for any of the maker's ATA drives: its partition
// table is taken away and it is marked as the maker's. The NVMe drive is identified by the
// NVMe protocol identifier (the stand-in finder extension does not run it), and is given
// a product that changes capacity through namespace management where a test needs one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/max_address/MaxAddress.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
namespace props = qvk::core::properties;

constexpr char kSataFamily[] = "Vorax SSD BX 3680 Series";
constexpr std::uint64_t kSataNative = 937703087;
// The NVMe drive: 800166076416 bytes in 4096-byte blocks, one namespace filling it.
constexpr std::uint64_t kNvmeBlocks = 195353046;
constexpr std::uint64_t kNvmeNative = kNvmeBlocks - 1;
constexpr char kPowerCycle[] = "Completed successfully. Please power cycle the device.";
constexpr char kInvalidValue[] =
    "Invalid max address value. Please select a positive value less than or equal to the native max LBA.";

constexpr BYTE kIdentify = 0x06;
constexpr BYTE kGetFeatures = 0x0A;
constexpr BYTE kManagement = 0x0D;
constexpr BYTE kAttachment = 0x15;

std::string nativeProperty(std::uint64_t value)
{
    return R"(<Property category="attribute" displayName="Native Max LBA" name="NativeMaxLBA" size="8" type="uint64" value=")" +
           std::to_string(value) + R"("/>)";
}

std::string nativeFailure(const std::string& message)
{
    return R"(<Property category="attribute" displayName="Native Max LBA" name="NativeMaxLBA" size=")" +
           std::to_string(message.size() + 1) + R"(" type="string" value=")" + message + R"("/>)";
}

std::string driveStatus(int category, int code, const std::string& message, const std::string& serial)
{
    return R"(<Object category="status" key=")" + serial + R"(" name=")" + kSataFamily +
           R"("><Property name="Category" value=")" + std::to_string(category) + R"("/><Property name="Code" value=")" +
           std::to_string(code) + R"("/><Property name="Message" value=")" + message + R"("/></Object>)";
}

std::string response(int category, int code, const std::string& message, const std::string& output = "")
{
    return marlux::testing::responseText("MaxAddress", marlux::testing::statusText(category, code, message), output);
}

std::string succeeded(const std::string& output)
{
    return marlux::testing::responseText("MaxAddress", marlux::testing::successText(), output);
}

class MaxAddressJobTest : public marlux::testing::JobEngine {
protected:
    MaxAddressJobTest()
    {
        engine.registerJob(qvk::interfaces::qvki::MaxAddressJob());
        machine->act([&](platform::sim::DeviceEffects&) { sata()->media()->layout = {}; });
        serveEveryBrand();
        sataDevice = deviceWithSerial(marlux::testing::workstationSataSerial);
        sataDevice->setBool(props::Vorax(), true);
        nvmeDevice = deviceWithSerial(marlux::testing::workstationNvmeSerial);
        qvk::protocol_identifiers::nvme::ProtocolIdentifier().identify(*nvmeDevice).ignore(); // shows in properties
    }

    std::shared_ptr<platform::sim::AtaDrive> sata()
    {
        return std::dynamic_pointer_cast<platform::sim::AtaDrive>(machine->device("sata0"));
    }
    std::shared_ptr<platform::sim::NvmeDrive> nvme()
    {
        return std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device("nvme1"));
    }

    std::string method(const std::string& serial, const std::string& selectors)
    {
        return respond(RequestText{"MaxAddress", "Method", false, "SerialNumber", serial, selectors}.text());
    }
    std::string setMaximum(const std::string& serial, const std::string& text, const std::string& type = "string",
                           const std::string& name = "MaximumLBA")
    {
        return respond(
            RequestText{"MaxAddress", "SetProperty", false, "SerialNumber", serial, "", attribute(name, type, text)}
                .text());
    }

    std::shared_ptr<qvk::core::Device> sataDevice;
    std::shared_ptr<qvk::core::Device> nvmeDevice;
};

TEST_F(MaxAddressJobTest, EachDriveReportsItsNativeMaximumInSelectionOrder)
{
    const std::string sataSerial = marlux::testing::workstationSataSerial;
    const std::string nvmeSerial = marlux::testing::workstationNvmeSerial;
    const auto get = [&](const std::vector<std::pair<std::string, std::string>>& selectors,
                         const std::string& named = "") { return propertiesOf("MaxAddress", selectors, named); };
    EXPECT_EQ(get({{"SerialNumber", sataSerial}, {"SerialNumber", nvmeSerial}}),
              succeeded(nativeProperty(kSataNative) + nativeProperty(kNvmeNative)));
    EXPECT_EQ(get({{"SerialNumber", nvmeSerial}, {"SerialNumber", sataSerial}}),
              succeeded(nativeProperty(kNvmeNative) + nativeProperty(kSataNative)));
    EXPECT_EQ(get({{"SerialNumber", sataSerial}}, attribute("nativemaxlba", "uint64")),
              succeeded(nativeProperty(kSataNative)));
    // Only "NativeMaxLBA" is answered.
    EXPECT_EQ(get({{"SerialNumber", sataSerial}}, attribute("MaximumLBA", "string")), succeeded(""));

    // A failure stands in place of the value; a drive without the feature lists nothing.
    EXPECT_EQ(get({{"SerialNumber", "OM0S16A00471"}}),
              succeeded(nativeFailure("Device does not support this command set.")));
    machine->act([&](platform::sim::DeviceEffects&) {
        sata()->hostProtectedArea = false;
        sata()->accessibleMaxAddressFeature = false;
        // Invalid Field in Command: the drive has no native maximum feature.
        nvme()->injectStatus({kGetFeatures, platform::sim::NvmeQueue::Admin, 0, 0x02, false, 1});
    });
    EXPECT_EQ(get({{"SerialNumber", sataSerial}, {"SerialNumber", nvmeSerial}}),
              succeeded(nativeFailure("ATA command reported a problem.")));
    nvmeDevice->setString(props::Product(), qvk::constants::PRODUCT_TELVORIN);
    EXPECT_EQ(
        get({{"SerialNumber", nvmeSerial}}),
        succeeded(nativeFailure("Max address command not supported on this drive, use namespace management instead.")));
}

TEST_F(MaxAddressJobTest, AMethodTakesTheFirstSelectorAndAnswersInTheDrivesStatusObject)
{
    const std::string serial = marlux::testing::workstationSataSerial;
    const auto number = [](const char* name, std::uint64_t value) {
        return attribute(name, "uint64", std::to_string(value));
    };
    struct Case {
        std::string selectors;
        std::uint64_t maximum; // 0: refused with 42, the drive unchanged
    };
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
    for (const Case& test : cases) {
        const std::uint64_t before = sata()->accessibleMaxAddress();
        const std::string expected =
            test.maximum != 0 ? driveStatus(0, 0, kPowerCycle, serial) : driveStatus(10, 42, kInvalidValue, serial);
        EXPECT_EQ(method(serial, test.selectors), succeeded(expected)) << test.selectors;
        EXPECT_EQ(sata()->accessibleMaxAddress(), test.maximum != 0 ? test.maximum : before) << test.selectors;
    }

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
        std::string expected = response(0, 0, kPowerCycle);
        if (test.maximum == 0) {
            expected = test.text == "abc" || test.text == "10MB" ? response(10, 43, invalidParameter)
                                                                 : response(10, 42, kInvalidValue);
        }
        EXPECT_EQ(setMaximum(serial, test.text), expected) << test.text;
        EXPECT_EQ(sata()->accessibleMaxAddress(), test.maximum != 0 ? test.maximum : before) << test.text;
    }
    EXPECT_EQ(setMaximum(serial, "1000", "uint64"), response(10, 36, "Invalid property specified."));
    EXPECT_EQ(setMaximum(serial, "1000", "string", "Value"), response(10, 36, "Invalid property specified."));
}

// A drive whose native maximum read ends without sense data: the runner goes on with
// "Capacity" or "Value" but never reaches the drive.
class SenseLostMaxAddress : public qvk::features::max_address::MaxAddress {
public:
    using MaxAddress::MaxAddress;
    qvk::core::Status readNativeMaxLBA() override { return qvk::core::status::ataSenseDataIncomplete(); }
};

class SenseLostJob : public qvk::interfaces::qvki::MaxAddressJob {
public:
    std::unique_ptr<Job> clone() const override { return cloneOf(*this); }
    std::shared_ptr<qvk::features::max_address::MaxAddress>
    createFeature(std::shared_ptr<qvk::core::Device> device) override
    {
        return std::make_shared<SenseLostMaxAddress>(std::move(device));
    }
};

TEST_F(MaxAddressJobTest, AnUnreadNativeMaximumNeverWrapsToTheLargestAddress)
{
    engine.registerJob(SenseLostJob());
    const std::string serial = marlux::testing::workstationSataSerial;
    const qvk::core::Status lost = qvk::core::status::ataSenseDataIncomplete();
    const auto number = [](const char* name, std::uint64_t value) {
        return attribute(name, "uint64", std::to_string(value));
    };
    const std::string unread = driveStatus(lost.category(), lost.code(), lost.message(), serial);
    const std::string refused = driveStatus(10, 42, kInvalidValue, serial);
    EXPECT_EQ(method(serial, number("Value", 5)), succeeded(unread));
    EXPECT_EQ(method(serial, number("Capacity", 1)), succeeded(unread));
    EXPECT_EQ(method(serial, number("Value", 0)), succeeded(refused));
    EXPECT_EQ(method(serial, number("Capacity", 0)), succeeded(refused));
    // 2^34 units of 2^30 bytes are 2^64 bytes: past any address.
    EXPECT_EQ(method(serial, number("Capacity", std::uint64_t{1} << 54)), succeeded(refused));
    // Without "Capacity" or "Value" the read's failure ends the run.
    EXPECT_EQ(method(serial, attribute("Native", "boolean", "true")), succeeded(unread));
    EXPECT_EQ(sata()->accessibleMaxAddress(), kSataNative);
}

} // namespace
