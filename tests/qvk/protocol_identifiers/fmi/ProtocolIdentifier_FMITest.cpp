// The FMI and NVDIMM identifiers on a simulated NVDIMM module: its firmware mailbox through
// the "fmi::msft" path, and what its storage-class-memory driver reports.
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sim/devices/NvdimmModule.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_NVDIMM.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

namespace properties = qvk::core::properties;

constexpr char modulePath[] = "\\\\.\\PHYSICALNVDIMM1";

// Fixture for both identifiers. It relies on the base class's `machine` and `open`, and keeps the
// installation of whichever machine `useModule` built last.
class NvdimmIdentifierTest : public marlux::testing::InboxStack {
protected:
    // Builds a machine with one nvdimm device "m" and one endpoint at modulePath. The fragment is
    // spliced between braces, so it must be a comma-separated list of JSON members with no braces
    // of its own.
    void useModule(const std::string& module)
    {
        // The previous installation is dropped before the machine is replaced, so the old and new
        // installations never overlap.
        install.reset();
        // The endpoint's path is written out again here, so it must stay equal to modulePath.
        machine = platform::sim::Machine::fromJson(
            R"({"devices": [{"id": "m", "type": "nvdimm", )" + module +
                R"(}], "endpoints": [{"path": "\\\\.\\PHYSICALNVDIMM1", "driver": "scmPhysicalDevice",
                "device": "m"}]})",
            "module");
        install = std::make_unique<platform::sim::MachineInstall>(machine);
    }

    // A device on modulePath whose only command path is the FMI one opened on the module's
    // endpoint. The NVDIMM-only tests build a device from the path alone instead.
    qvk::core::Device module()
    {
        qvk::core::Device device;
        device.setString(properties::DevicePath(), modulePath);
        auto path = std::make_shared<qvk::command_paths::fmi::msft::CommandPath>(open(modulePath));
        device.addCommandPath(path);
        // The command set is tied to the path by its name. Without this the identifier answers
        // commandSetNotSupported, as the bare device further down shows.
        device.setCommandSet(qvk::constants::COMMAND_SET_FMI, path->getName());
        return device;
    }

    std::unique_ptr<platform::sim::MachineInstall> install;
};

// A numeric property to check: its key, its value read as 64 bits, and the number of bytes it is
// stored in. For example, MaximumLBA takes 4 bytes and Provisioned takes 1.
struct Expected {
    const char* key;
    uint64_t value;
    uint32_t width;
};

TEST_F(NvdimmIdentifierTest, FmiIdentifyFieldsBecomeProperties)
{
    struct Case {
        const char* module;
        std::vector<Expected> numbers;
        std::vector<const char*> absent;
    };
    // First case: 1048576 blocks gives a last block of 1048575. At FIS 0.84, MaximumLBA,
    // MemoryModeSupported and Provisioned must be absent while TelemetryLogSupported is still 1.
    // At 0.85, MaximumLBA (64 blocks, so 63) and Provisioned appear.
    const Case cases[] = {
        {R"("model": "KAVELIN PMM", "serial": "KV05", "firmware": "01.02.00", "capacityBlocks": 1048576,
            "fisMajor": 1, "fisMinor": 0)",
         {{"MaximumLBA", 1048575, 4},
          {"MemoryModeSupported", 1, 4},
          {"NVMeStorageModeSupported", 0, 4},
          {"PersistentMemoryModeSupported", 1, 4},
          {"MaximumRegionSupported", 4, 2},
          {"LockedSKU", 0, 2},
          {"Provisioned", 1, 1},
          {"TelemetryLogSupported", 1, 1},
          {"LastFirmwareUpdateStatus", 0, 1}},
         {}},
        {R"("model": "M", "serial": "S", "firmware": "F", "capacityBlocks": 64, "fisMajor": 0, "fisMinor": 84)",
         {{"TelemetryLogSupported", 1, 1}},
         {"MaximumLBA", "MemoryModeSupported", "Provisioned"}},
        {R"("model": "M", "serial": "S", "firmware": "F", "capacityBlocks": 64, "fisMajor": 0, "fisMinor": 85)",
         {{"MaximumLBA", 63, 4}, {"Provisioned", 1, 1}},
         {}},
        // A capacity of 0 must not wrap into a huge last block.
        {R"("model": "M", "serial": "S", "firmware": "F", "capacityBlocks": 0)",
         {{"MemoryModeSupported", 1, 4}},
         {"MaximumLBA"}},
    };
    // Each case rebuilds the machine, so nothing read in one case carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        useModule(c.module);
        auto device = module();
        EXPECT_EQ(qvk::protocol_identifiers::fmi::ProtocolIdentifier().identify(device),
                  qvk::core::status::completedSuccessfully());
        // None of these modules describes any health, and every case must still read back
        // "Healthy".
        EXPECT_EQ(device.getString(properties::DeviceStatus()), "Healthy");
        EXPECT_EQ(device.getString(properties::StagedFirmware()), "");
        // StagedFirmware must exist as a key holding an empty string, not merely read back empty.
        EXPECT_TRUE(device.properties.contains(properties::StagedFirmware()));
        for (const Expected& number : c.numbers) {
            EXPECT_EQ(device.properties.getUint64(number.key), number.value) << number.key;
            EXPECT_EQ(device.properties.getSize(number.key), number.width) << number.key;
        }
        for (const char* key : c.absent) {
            EXPECT_FALSE(device.properties.contains(key)) << key;
        }
    }
    // A module with no capacity or FIS fields, used only to check the three text fields.
    useModule(R"("model": "KAVELIN PMM", "serial": "KV05", "firmware": "01.02.00")");
    auto device = module();
    // Only the strings are checked here, so the status is ignored.
    qvk::protocol_identifiers::fmi::ProtocolIdentifier().identify(device).ignore(); // reads the properties
    EXPECT_EQ(device.getString(properties::ModelNumber()), "KAVELIN PMM");
    EXPECT_EQ(device.getString(properties::SerialNumber()), "KV05");
    EXPECT_EQ(device.getString(properties::Firmware()), "01.02.00");
}

TEST_F(NvdimmIdentifierTest, AFailedIdentifyIsTheResultAndTheLogPageStillAnswers)
{
    useModule(R"("model": "M", "serial": "S", "firmware": "F")");
    auto device = module();
    // Only the next passthrough fails. Identify must report that failure, yet a later passthrough
    // still succeeds, so LastFirmwareUpdateStatus is set while ModelNumber is not.
    machine->failNext(IOCTL_SCM_PD_PASSTHROUGH, 1, ERROR_IO_DEVICE);
    EXPECT_NE(qvk::protocol_identifiers::fmi::ProtocolIdentifier().identify(device),
              qvk::core::status::completedSuccessfully());
    EXPECT_FALSE(device.properties.contains(properties::ModelNumber()));
    EXPECT_TRUE(device.properties.contains("LastFirmwareUpdateStatus"));

    // With no command set at all, the status is commandSetNotSupported.
    qvk::core::Device bare;
    EXPECT_EQ(qvk::protocol_identifiers::fmi::ProtocolIdentifier().identify(bare),
              qvk::core::status::commandSetNotSupported());
}

// The NVDIMM identifier is given only DevicePath and no command path, and must still read
// everything through the endpoint at that path.
TEST_F(NvdimmIdentifierTest, TheDriversDeviceFirmwareAndHealthReports)
{
    struct Case {
        const char* health;
        const char* status;
    };
    // Status 3 reads "Healthy" alone, without ": ". Otherwise each item ends in "/", ": " divides
    // the first list from the reasons, and empty lists leave just ": ". Codes 0 and 8 and reason
    // 22 each read "Unknown/".
    const Case cases[] = {
        {R"({"status": 3, "operational": ["2"], "reasons": ["19"]})", "Healthy"},
        {R"({"status": 2, "operational": ["2"], "reasons": ["19"]})",
         "Predicting Failure/: Media Remaining Spare Block/"},
        {R"({"status": 1, "operational": [], "reasons": []})", ": "},
        {R"({"status": 1, "operational": ["0", "8"], "reasons": ["22"]})", "Unknown/Unknown/: Unknown/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        // The serial's surrounding spaces are trimmed away. vendorId 4660 is 0x1234 and productId
        // 171 is 0xAB, so the model reads "NVDIMM 1234 00AB": four uppercase hex digits each.
        useModule(R"("model": "M", "serial": " KV0512A2201845 ", "firmware": "01.02.00", "capacityBlocks": 33554432,
                     "vendorId": 4660, "productId": 171, "health": )" +
                  std::string(c.health));
        qvk::core::Device device;
        device.setString(properties::DevicePath(), modulePath);
        EXPECT_EQ(qvk::protocol_identifiers::nvdimm::ProtocolIdentifier().identify(device),
                  qvk::core::status::completedSuccessfully());
        EXPECT_EQ(device.getString(properties::DeviceStatus()), c.status);
        EXPECT_EQ(device.getString(properties::SerialNumber()), "KV0512A2201845");
        EXPECT_EQ(device.getString(properties::ModelNumber()), "NVDIMM 1234 00AB");
        // The revision's trailing NUL bytes are no part of the text.
        EXPECT_EQ(device.getString(properties::Firmware()), "01.02.00");
        // 33554432 blocks gives a last block of 33554431. The sector size of 4096 is not set
        // anywhere in the module.
        EXPECT_EQ(device.getUint64(properties::MaximumLBA()), 33554431u);
        EXPECT_EQ(device.getUint32(properties::SectorSize()), 4096u);
    }
}

// The device carries the FMI path and also has the NVDIMM identifier registered. After the
// device's own identify, DeviceStatus must hold the NVDIMM-style verdict with its ": ".
TEST_F(NvdimmIdentifierTest, TheHealthVerdictsSurviveTheDevicesIdentify)
{
    useModule(R"("model": "M", "serial": "S", "firmware": "F", "health": {"status": 2, "operational": ["2"]})");
    auto device = module();
    device.setString(properties::DevicePath(), modulePath);
    device.addProtocolIdentifier(qvk::protocol_identifiers::nvdimm::ProtocolIdentifier());
    EXPECT_EQ(device.identify(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(device.getString(properties::DeviceStatus()), "Predicting Failure/: ");
}

TEST_F(NvdimmIdentifierTest, ShortAndFailedQueriesLeaveTheirProperties)
{
    // Three query shortenings are queued. They apply in the order the identifier issues the
    // queries: device info, then firmware info, then management status.
    useModule(R"("model": "M", "serial": "KV0512A2201845", "firmware": "01.02.00", "capacityBlocks": 64,
                 "health": {"status": 2, "operational": ["2", "3"], "reasons": ["1", "2"]})");
    // Device information cut inside the serial number, firmware information before the
    // active slot's revision, management status inside the reasons.
    machine->shortenNext(IOCTL_SCM_PD_QUERY_PROPERTY, 1, 118);
    machine->shortenNext(IOCTL_SCM_PD_QUERY_PROPERTY, 1, 40);
    machine->shortenNext(IOCTL_SCM_PD_QUERY_PROPERTY, 1, 88);
    // The capture spans both identifications below, so the later site checks also cover lines from
    // this first run.
    marlux::testing::LogCapture log;
    qvk::core::Device device;
    device.setString(properties::DevicePath(), modulePath);
    qvk::protocol_identifiers::nvdimm::ProtocolIdentifier().identify(device).ignore(); // reads the properties
    // A serial cut short keeps its prefix, "KV0512", rather than being dropped.
    EXPECT_EQ(device.getString(properties::SerialNumber()), "KV0512");
    EXPECT_FALSE(device.properties.contains(properties::Firmware()));
    EXPECT_EQ(device.getString(properties::DeviceStatus()), "Predicting Failure/In Service/: Media/");
    // With the reasons cut at 88 bytes, only the first of the two reasons ("Media") is read, and
    // the shortfall is logged once.
    EXPECT_EQ(log.withMessage("Reading 1 of the 2 entries reported").size(), 1u);

    // A failed query's line: the error as a signed number, ended by a line feed. Every
    // line of the pages is the identification's.
    machine->failNext(IOCTL_SCM_PD_QUERY_PROPERTY, 1, ERROR_INVALID_FUNCTION);
    // This failure code is logged as a signed 32-bit number. 0xE0000235 reads as -536870347.
    machine->failNext(IOCTL_SCM_PD_QUERY_PROPERTY, 1, 0xE0000235);
    qvk::core::Device second;
    second.setString(properties::DevicePath(), modulePath);
    qvk::protocol_identifiers::nvdimm::ProtocolIdentifier().identify(second).ignore(); // reads the properties
    EXPECT_FALSE(second.properties.contains(properties::SerialNumber()));
    EXPECT_FALSE(second.properties.contains(properties::Firmware()));
    // The management status query is not failed here, so both reasons appear: 1 reads "Media" and
    // 2 reads "Threshold Exceeded".
    EXPECT_EQ(second.getString(properties::DeviceStatus()),
              "Predicting Failure/In Service/: Media/Threshold Exceeded/");
    for (const char* line : {"IOCTL_SCM_PD_QUERY_PROPERTY/ScmPhysicalDeviceProperty_DeviceInfo Failure: OS 1\n",
                             "IOCTL_SCM_PD_QUERY_PROPERTY/ScmPhysicalDeviceProperty_FirmwareInfo Failure: OS "
                             "-536870347\n",
                             "Reading 1 of the 2 entries reported", "Serial: KV0512",
                             "Device status: Predicting Failure/In Service/: Media/Threshold Exceeded/"}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"ProtocolIdentifier_NVDIMM.cpp identify"}) << line;
    }

    qvk::core::Device absent;
    absent.setString(properties::DevicePath(), "\\\\.\\PHYSICALNVDIMM9");
    // No endpoint answers PHYSICALNVDIMM9, so identify must fail. The test pins only the failure's
    // category at 1.
    EXPECT_EQ(qvk::protocol_identifiers::nvdimm::ProtocolIdentifier().identify(absent).category(), 1);
}

} // namespace
