// The NVDIMM finder on a bus with modules that answer, one that does not open and one
// whose firmware interface stays silent, and on bus answers that cannot be used.
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/core/Device.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Properties.h"
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_NVDIMM.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;
using qvk::device_finders::nvdimm::DeviceFinder;
namespace props = qvk::core::properties;
namespace nvdimm = qvk::protocol_identifiers::nvdimm;
namespace system = qvk::protocol_identifiers::system;
namespace fmi = qvk::protocol_identifiers::fmi;

// The bus lists three modules in this order. Two link to endpoints backed by devices m0 and m1.
// PHYSICALNVDIMM5 has no endpoint, so opening it fails and it is left out. The finder keeps the
// others in bus order, not path order.
constexpr const char* machineJson = R"({
  "devices": [
    {"id": "m0", "type": "nvdimm", "serial": "NV0000A101", "firmware": "01.02"},
    {"id": "m1", "type": "nvdimm", "serial": "NV0000A102", "firmware": "01.02"}
  ],
  "endpoints": [
    {"path": "\\\\.\\PHYSICALNVDIMM1001", "driver": "scmPhysicalDevice", "device": "m0"},
    {"path": "\\\\.\\PHYSICALNVDIMM0", "driver": "scmPhysicalDevice", "device": "m1"},
    {"path": "\\\\.\\SCMROOT", "driver": "scmBus", "modules": [
      {"nfitHandle": 4097, "link": "\\\\.\\PHYSICALNVDIMM1001"},
      {"nfitHandle": 5, "link": "\\\\.\\PHYSICALNVDIMM5"},
      {"nfitHandle": 0, "link": "\\\\.\\PHYSICALNVDIMM0"}]}
  ]
})";

// Builds a fault on the root bus's physical-devices request with the given error. shortBytes, when
// given, is passed through unchanged; the default leaves it empty.
Fault rootFault(DWORD error, std::optional<DWORD> shortBytes = std::nullopt)
{
    Fault fault;
    fault.path = "\\\\.\\SCMROOT";
    fault.code = IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES;
    fault.error = error;
    fault.shortBytes = shortBytes;
    return fault;
}

class NvdimmFinderTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so the machine exists before install puts it in
    // effect for the fixture's lifetime.
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    marlux::testing::LogCapture log;
    DeviceFinder finder;

    // True when at least one captured log entry carries this message.
    bool logged(const std::string& message) const { return !log.withMessage(message).empty(); }
};

TEST_F(NvdimmFinderTest, ModulesThatAnswerAreKeptWithTheirPathAndIdentifiers)
{
    qvk::core::DeviceScanList devices;
    // Scans through a clone, so the copy must find the same bus as the fixture's finder.
    finder.clone()->scan(devices);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->getString(props::DevicePath()), "\\\\.\\PHYSICALNVDIMM1001");
    EXPECT_EQ(devices[1]->getString(props::DevicePath()), "\\\\.\\PHYSICALNVDIMM0");
    EXPECT_TRUE(logged("Couldn't open a connection to the device at \\\\.\\PHYSICALNVDIMM5"));
    for (const auto& device : devices) {
        EXPECT_TRUE(device->properties.getBool("IsCommandPathFMIMSFT"));
        EXPECT_EQ(device->commandSets.at("FMI"), "fmi::msft");
        // Each kept module gets the same three identifiers, in the order NVDIMM, system, FMI.
        ASSERT_EQ(device->protocolIdentifiers.size(), 3u);
        EXPECT_NE(dynamic_cast<nvdimm::ProtocolIdentifier*>(device->protocolIdentifiers[0].get()), nullptr);
        EXPECT_NE(dynamic_cast<system::ProtocolIdentifier*>(device->protocolIdentifiers[1].get()), nullptr);
        EXPECT_NE(dynamic_cast<fmi::ProtocolIdentifier*>(device->protocolIdentifiers[2].get()), nullptr);
    }
}

TEST_F(NvdimmFinderTest, AModuleWhoseFirmwareInterfaceFailsIsDropped)
{
    // Requests to the first module's path fail with ERROR_IO_DEVICE, so that module is dropped and
    // only the module on PHYSICALNVDIMM0 remains.
    Fault fault;
    fault.path = "\\\\.\\PHYSICALNVDIMM1001";
    fault.count = 100;
    fault.error = ERROR_IO_DEVICE;
    machine->injectFault(fault);
    qvk::core::DeviceScanList devices;
    finder.scan(devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->getString(props::DevicePath()), "\\\\.\\PHYSICALNVDIMM0");
}

TEST_F(NvdimmFinderTest, UnusableBusAnswersEndTheScanWithTheirLine)
{
    // A failed bus request and an answer cut to 535 bytes both log the same line and leave the
    // list empty. Each case injects its own fault before the same finder scans again.
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {rootFault(ERROR_IO_DEVICE), "The bytesReturned was not large enough to cast to SCM_PHYSICAL_DEVICES struct"},
        {rootFault(0, 535), "The bytesReturned was not large enough to cast to SCM_PHYSICAL_DEVICES struct"},
    };
    for (const auto& c : cases) {
        machine->injectFault(c.fault);
        qvk::core::DeviceScanList devices;
        finder.scan(devices);
        EXPECT_TRUE(devices.empty()) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
    // A count beyond the entries returned reads only those that came back.
    machine->injectFault(rootFault(0, 536));
    // With 536 bytes the log reports three devices, yet a single module is kept.
    qvk::core::DeviceScanList devices;
    finder.scan(devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(logged("IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES reported 3 devices in 536 bytes"));

    // A machine with no endpoints has no SCMROOT, so the scan stops at opening the bus. swap keeps
    // this machine installed until the test ends.
    auto bare = Machine::fromJson(R"({"devices": [], "endpoints": []})");
    MachineInstall swap{bare};
    finder.scan(devices);
    EXPECT_TRUE(logged("Couldn't open a connection to the SCM Root."));
}

} // namespace
