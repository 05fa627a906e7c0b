// The identify feature end to end: which implementation a drive gets, the commands each
// sends to the simulated drives through the real transports, their gates by the versions
// the NVMe identifier finds, and the trees of the drives' own data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "IdentifyTestSupport.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Csmi.h"
#include "platform/win32/Errors.h"
#include "qvk/command_paths/win/ata/command_path_ata_csmi/CommandPath_ATA_CSMI.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/ATAIdentify.h"
#include "qvk/features/identify/Identify.h"
#include "qvk/features/identify/NVMeIdentify.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "tests/qvk/command_paths/AdapterStack.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/qvk/features/SimulatedDrive.h"
#include "tests/support/HookRecorder.h"
#include "tests/support/LogCapture.h"
#include "wire/ata/Command.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::childNames;
using marlux::testing::valueOf;
using qvk::core::PropertyMap;
using qvk::core::Status;
using qvk::features::identify::Identify;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace constants = qvk::constants;
namespace ata_identify = qvk::features::identify::ata;
namespace nvme_identify = qvk::features::identify::nvme;

// Command bytes compared against what the simulated drives received; nvmeIdentify picks Identify
// out of the admin commands.
constexpr BYTE readDma = wire::ata::command::readDma;
constexpr BYTE checkPowerMode = wire::ata::command::checkPowerMode;
constexpr BYTE identifyDevice = wire::ata::command::identifyDevice;
constexpr BYTE nvmeIdentify = wire::nvme::admin_opcode::identify;

const Status ioDeviceError{1, static_cast<std::int32_t>(ERROR_IO_DEVICE), ""};

// A device whose command sets lead nowhere: nothing it is asked to send reaches a drive.
std::shared_ptr<qvk::core::Device> unreachable(const std::set<std::string>& commandSets)
{
    auto device = std::make_shared<qvk::core::Device>();
    // The history is kept, up to 16 entries, so a test can check that nothing was attempted
    // through the device.
    device->history.setMaxEntries(16);
    for (const std::string& set : commandSets) {
        // Each named set maps to "absent", so the facade sees the protocol while no command
        // reaches a drive.
        device->setCommandSet(set, "absent");
    }
    return device;
}

TEST(IdentifyFacade, PicksAtaBeforeNvmeAndNothingForOtherDrives)
{
    struct Case {
        std::set<std::string> sets;
        bool ata;
        bool nvme;
        std::string logged;
    };
    // ATA alone, NVMe alone, both (ATA is picked) and SCSI (no implementation at all).
    const std::vector<Case> cases = {
        {{constants::COMMAND_SET_ATA}, true, false, "Drive has ATA protocol."},
        {{constants::COMMAND_SET_NVME}, false, true, "Drive has NVMe protocol."},
        {{constants::COMMAND_SET_ATA, constants::COMMAND_SET_NVME}, true, false, "Drive has ATA protocol."},
        {{constants::COMMAND_SET_SCSI}, false, false, ""},
    };
    for (const Case& c : cases) {
        marlux::testing::LogCapture log;
        const auto device = unreachable(c.sets);
        Identify identify(device);
        // identifyObject gives the implementation the facade picked, if any; the dynamic casts
        // tell which one it is.
        auto* implementation = identify.identifyObject();
        EXPECT_EQ(dynamic_cast<ata_identify::Identify*>(implementation) != nullptr, c.ata);
        EXPECT_EQ(dynamic_cast<nvme_identify::Identify*>(implementation) != nullptr, c.nvme);
        if (c.logged.empty()) {
            // Without an implementation, lastStatus, identify and canRun all give
            // commandSetNotSupported, the root is bare and the device history stays empty.
            EXPECT_EQ(identify.lastStatus, status::commandSetNotSupported());
            EXPECT_EQ(identify.identify(), status::commandSetNotSupported());
            EXPECT_EQ(identify.canRun(), status::commandSetNotSupported());
            EXPECT_TRUE(marlux::testing::isBare(*identify.toXmlObject()));
            EXPECT_TRUE(device->history.getEntries().empty());
        } else {
            EXPECT_EQ(identify.lastStatus, status::completedSuccessfully());
            // The picked protocol is logged exactly once, on construction.
            EXPECT_EQ(log.withMessage(c.logged).size(), 1u);
        }
        // Construction, then (without an implementation) identify's canRun and its outcome, and canRun.
        EXPECT_EQ(log.withMessage("Status: " + identify.lastStatus.toString()).size(), c.logged.empty() ? 4u : 1u);
    }
}

class AtaIdentifyOnTheDrive : public marlux::testing::AtaFeatureStack {
protected:
    // The command bytes the drive received, in order.
    std::vector<BYTE> commandsReceived() const
    {
        std::vector<BYTE> commands;
        for (const auto& command : received()) {
            commands.push_back(command.current.command);
        }
        return commands;
    }

    // Injects ERROR_IO_DEVICE into ATA pass-through: the first after calls succeed, then the next
    // count calls fail.
    void failPassThrough(unsigned count, unsigned after)
    {
        platform::sim::Fault fault;
        fault.code = IOCTL_ATA_PASS_THROUGH_DIRECT;
        fault.count = count;
        fault.after = after;
        fault.error = ERROR_IO_DEVICE;
        machine->injectFault(fault);
    }
};

TEST_F(AtaIdentifyOnTheDrive, ClearsPioErrorsWithAReadDmaFirstAndReadsTheDrivesIdentifyData)
{
    struct Case {
        unsigned failing; // pass-through calls that fail
        unsigned after;   // calls let through first
        std::vector<BYTE> received;
        bool succeeds;
    };
    // With no failure, Read DMA clears and IDENTIFY follows. If the Read DMA fails, CHECK POWER
    // MODE is sent before IDENTIFY. With two failures CHECK POWER MODE fails too and IDENTIFY
    // still succeeds, so that failure is not fatal. Letting Read DMA through and failing the next
    // call fails IDENTIFY and the whole call.
    const std::vector<Case> cases = {
        {0, 0, {readDma, identifyDevice}, true},
        {1, 0, {readDma, checkPowerMode, identifyDevice}, true},
        {2, 0, {readDma, checkPowerMode, identifyDevice}, true},
        {1, 1, {readDma, identifyDevice}, false},
    };
    for (const Case& c : cases) {
        // Earlier cases' requests are cleared so commandsReceived shows only this case's commands.
        machine->clearRequests();
        if (c.failing != 0) {
            failPassThrough(c.failing, c.after);
        }
        Identify identify(device);
        const Status result = identify.identify();
        EXPECT_EQ(result == status::completedSuccessfully(), c.succeeds) << result.toString();
        EXPECT_EQ(commandsReceived(), c.received) << c.failing << "/" << c.after;
        if (c.succeeds) {
            const auto& payload = identify.identifyObject()->payload;
            // The payload must match the drive's own identify data byte for byte.
            const std::vector<BYTE> expected = drive()->identifyData();
            ASSERT_EQ(payload.size(), expected.size());
            EXPECT_EQ(std::memcmp(payload.data(), expected.data(), expected.size()), 0);
        }
    }
    // The registers of the two commands as the drive received them.
    machine->clearRequests();
    Identify identify(device);
    ASSERT_EQ(identify.identify(), status::completedSuccessfully());
    const auto sent = received();
    ASSERT_EQ(sent.size(), 2u);
    // The Read DMA asks for one sector at LBA 0 with device register 0x40, the LBA mode bit; the
    // IDENTIFY also carries a sector count of 1.
    EXPECT_EQ(sent[0].current.sectorCount, 1);
    EXPECT_EQ(sent[0].current.lbaLow, 0);
    EXPECT_EQ(sent[0].current.lbaMid, 0);
    EXPECT_EQ(sent[0].current.lbaHigh, 0);
    EXPECT_EQ(sent[0].current.device, 0x40);
    EXPECT_EQ(sent[1].current.sectorCount, 1);
}

TEST_F(AtaIdentifyOnTheDrive, TheFacadeReportsPermissionThenOutcomeAndRendersTheDrivesData)
{
    // The first pass-through call (Read DMA) passes and the IDENTIFY after it fails.
    failPassThrough(1, 1);
    Identify identify(device);
    marlux::testing::HookRecorder hook;
    hook.attach(identify);
    const Status failed = identify.identify();
    EXPECT_NE(failed, status::completedSuccessfully());
    // The hook gets canRun's success first and then the failed outcome, which also becomes
    // lastStatus; the failed call leaves the payload empty.
    EXPECT_EQ(hook.statuses, (std::vector<Status>{status::completedSuccessfully(), failed}));
    EXPECT_EQ(identify.lastStatus, failed);
    EXPECT_EQ(identify.payload.size(), 0u);

    // The texts come from the device as identification set them, each rendering anew.
    device->setString(properties::Firmware(), "G2010150");
    device->setString(properties::ModelNumber(), "VORAX HAYJXFCG480G1 SATA 480GB");
    // Even with texts set, an empty payload still renders a bare root.
    EXPECT_TRUE(marlux::testing::isBare(*identify.toXmlObject()));
    ASSERT_EQ(identify.identify(), status::completedSuccessfully());
    const auto first = identify.toXmlObject();
    const auto second = identify.toXmlObject();
    // Each call builds a new tree: distinct objects with the same text.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(marlux::testing::xmlText(*first), marlux::testing::xmlText(*second));
    EXPECT_EQ(first->getAttribute("name"), "ATA Identify Device");
    EXPECT_EQ(valueOf(*first, "Word 10-19"), "") << "a device without a serial number shows none";
    EXPECT_EQ(valueOf(*first, "Word 27-46"), "VORAX HAYJXFCG480G1 SATA 480GB");
    EXPECT_EQ(valueOf(*first, "Word 23-26"), "G2010150");
    // A field the decoder reads from the data: the drive's sector count (words 100-103).
    EXPECT_EQ(valueOf(*first, "Word 100-103"), "0000000037E436B0");
}

TEST_F(AtaIdentifyOnTheDrive, RefusesNvmeParametersAndOtherDrivesBeforeSending)
{
    // Either NVMe-only parameter on the ATA implementation makes the facade's next identify fail
    // with featureNotSupportedByDrive.
    for (const auto& parameter : {properties::NamespaceId(), properties::ControllerNamespaceStructure()}) {
        machine->clearRequests();
        Identify identify(device);
        auto& implementation = *identify.identifyObject();
        // The first identify, with clean parameters, sends Read DMA and IDENTIFY and fills 512
        // bytes; the refused call adds no command, so received stays at 2.
        ASSERT_EQ(implementation.identify(), status::completedSuccessfully());
        implementation.parameters.setUint8(parameter, 0);
        EXPECT_EQ(identify.identify(), status::featureNotSupportedByDrive());
        EXPECT_EQ(received().size(), 2u);
        // The refused call leaves the earlier data in place.
        EXPECT_EQ(implementation.payload.size(), 512u);
    }
    const auto other = unreachable({constants::COMMAND_SET_NVME});
    // Built directly on an NVMe-only device, the ATA implementation refuses before sending
    // anything.
    ata_identify::Identify direct(other, {});
    EXPECT_EQ(direct.identify(), status::commandSetNotSupported());
    EXPECT_TRUE(other->history.getEntries().empty());
}

class CsmiIdentify : public marlux::testing::AdapterStack {};

TEST_F(CsmiIdentify, BehindCsmiOnlyIdentifyDeviceIsSent)
{
    // The device's only path is CSMI on the adapter stack's open port, serving the ATA command
    // set, with csmiMember's properties merged in.
    auto device = marlux::testing::deviceThrough(
        {{std::make_shared<qvk::command_paths::ata::csmi::CommandPath>(openPort()), {constants::COMMAND_SET_ATA}}});
    device->properties.merge(csmiMember());
    device->setBool(properties::CSMI(), true);
    machine->clearRequests();
    Identify identify(device);
    ASSERT_EQ(identify.identify(), status::completedSuccessfully());
    const auto requests = machine->requests();
    // One request only: behind CSMI no Read DMA precedes the IDENTIFY.
    ASSERT_EQ(requests.size(), 1u);
    // The command register is byte 2 of the host-to-device register FIS held in bCommandFIS of the
    // STP pass-through parameters; this offset finds it in the raw input buffer.
    constexpr std::size_t commandAt =
        offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters) + offsetof(CSMI_SAS_STP_PASSTHRU, bCommandFIS) + 2;
    ASSERT_GT(requests[0].input.size(), commandAt);
    EXPECT_EQ(requests[0].input[commandAt], identifyDevice);
    // The payload must equal the identify data of the member named "raidMember0".
    const auto member = std::dynamic_pointer_cast<platform::sim::AtaDrive>(machine->device("raidMember0"));
    const std::vector<BYTE> expected = member->identifyData();
    const auto& payload = identify.identifyObject()->payload;
    ASSERT_EQ(payload.size(), expected.size());
    EXPECT_EQ(std::memcmp(payload.data(), expected.data(), expected.size()), 0);
}

class NvmeIdentifyOnTheDrive : public marlux::testing::NvmeFeatureStack {
protected:
    struct Sent {
        std::uint32_t cns;
        std::uint32_t namespaceId;
    };

    Sent lastIdentify() const
    {
        // Reads the most recent NVMe Identify: the CNS from CDW10's low byte and the namespace
        // identifier. Each Identify must carry a 4096-byte buffer.
        const auto sent = received(nvmeIdentify);
        EXPECT_FALSE(sent.empty());
        if (sent.empty()) {
            // ~0u for both makes the caller's comparisons fail as well, after EXPECT_FALSE has
            // reported the missing command.
            return {~0u, ~0u};
        }
        EXPECT_EQ(sent.back().dataLength, 4096u);
        return {sent.back().entry.cdw10 & 0xFF, sent.back().entry.namespaceId};
    }

    // The drive as the NVMe identifier leaves it: its version flags and namespace
    // management read from the drive's own Identify Controller.
    void identifyAs(const std::string& version, bool namespaceManagement)
    {
        onDrive("nvme1", [&](platform::sim::NvmeDrive& drive) {
            unsigned major = 0;
            unsigned minor = 0;
            std::sscanf(version.c_str(), "%u.%u", &major, &minor);
            // Major version in bits 31:16 and minor in 15:8, so "1.4" becomes 0x00010400.
            drive.identifyFields.version = major << 16 | minor << 8;
            drive.namespaceManagement = namespaceManagement;
            drive.maxNamespaces = namespaceManagement ? 4 : 1;
        });
        // As on a device found afresh: the identifier only raises the flags it finds.
        for (const auto& flag : {properties::NVMe1Point1OrGreater(), properties::NVMe1Point2OrGreater(),
                                 properties::NVMe1Point3OrGreater(), properties::NVMe1Point4OrGreater(),
                                 properties::NamespaceManagementSupported()}) {
            // The flags are removed first because the identifier only raises those it finds;
            // otherwise a flag left over from an earlier call would stay raised on an older drive.
            device->removeProperty(flag);
        }
        qvk::protocol_identifiers::nvme::ProtocolIdentifier identifier;
        identifier.identify(*device).ignore(); // its flags are what the test looks at
        // The identifier's own commands are cleared so received shows only the test's.
        machine->clearRequests();
    }
};

TEST_F(NvmeIdentifyOnTheDrive, FillsTheStructureAndNamespaceTheCallerLeavesOpen)
{
    identifyAs("1.4", true);
    struct Case {
        int cns;           // -1: not given
        std::int64_t nsid; // -1: not given
        std::uint32_t deviceNamespace;
        Sent sent;
    };
    // With no CNS and no namespace on the device, CNS 00h goes to 0xFFFFFFFF. CNS 01h takes the
    // device namespace 3, while the lists 02h and 10h start from 0. A namespace the caller gives
    // (7, or 0 for 05h) is sent as given.
    const std::vector<Case> cases = {
        {-1, -1, 0, {0x00, 0xFFFFFFFF}}, {0x01, -1, 3, {0x01, 3}}, {0x02, -1, 3, {0x02, 0}},
        {0x10, -1, 3, {0x10, 0}},        {0x10, 7, 3, {0x10, 7}},  {0x05, 0, 3, {0x05, 0}},
    };
    for (const Case& c : cases) {
        // A device namespace of 0 stands for none: the property is removed.
        if (c.deviceNamespace != 0) {
            device->setUint32(properties::NamespaceId(), c.deviceNamespace);
        } else {
            device->removeProperty(properties::NamespaceId());
        }
        PropertyMap parameters;
        if (c.cns >= 0) {
            parameters.setUint8(properties::ControllerNamespaceStructure(), static_cast<std::uint8_t>(c.cns));
        }
        if (c.nsid >= 0) {
            parameters.setUint32(properties::NamespaceId(), static_cast<std::uint32_t>(c.nsid));
        }
        nvme_identify::Identify identify(device, parameters);
        identify.identify().ignore(); // the drive may refuse; what was sent is the point
        const Sent sent = lastIdentify();
        EXPECT_EQ(sent.cns, c.sent.cns) << c.cns << "/" << c.nsid;
        EXPECT_EQ(sent.namespaceId, c.sent.namespaceId) << c.cns << "/" << c.nsid;
    }
}

TEST_F(NvmeIdentifyOnTheDrive, StructuresOfLaterRevisionsAndOfNamespaceManagementNeedTheirDrives)
{
    struct Case {
        std::uint8_t cns;
        const char* version; // the earliest that may be asked
        bool management;
        Status refusal;
    };
    const std::vector<Case> cases = {
        {0x02, "1.2", false, status::commandSetNotSupported()},
        {0x03, "1.3", false, status::commandSetNotSupported()},
        {0x14, "1.3", false, status::commandSetNotSupported()},
        {0x15, "1.3", false, status::commandSetNotSupported()},
        {0x10, "1.4", true, status::featureNotSupportedByDrive()},
        {0x12, "1.4", true, status::featureNotSupportedByDrive()},
        {0x13, "1.4", true, status::featureNotSupportedByDrive()},
    };
    for (const Case& c : cases) {
        // An older drive, or one without namespace management: refused, nothing sent.
        identifyAs(c.management ? "1.4" : "1.1", false);
        PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), c.cns);
        parameters.setUint32(properties::NamespaceId(), 1);
        nvme_identify::Identify refused(device, parameters);
        EXPECT_EQ(refused.identify(), c.refusal) << int(c.cns);
        EXPECT_TRUE(received(nvmeIdentify).empty()) << int(c.cns);

        // Then on the earliest version and management flag the case names, the same parameters
        // succeed and go out with their CNS.
        identifyAs(c.version, c.management);
        nvme_identify::Identify accepted(device, parameters);
        EXPECT_EQ(accepted.identify(), status::completedSuccessfully()) << int(c.cns);
        EXPECT_EQ(lastIdentify().cns, c.cns);
    }
    // Ungated structures go out to any NVMe drive.
    identifyAs("1.0", false);
    // 00h, 01h, 11h, 17h, 05h and FFh have no gate: each is sent even to a 1.0 drive without
    // management, whatever the drive answers.
    for (const std::uint8_t cns : {0x00, 0x01, 0x11, 0x17, 0x05, 0xFF}) {
        PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), cns);
        parameters.setUint32(properties::NamespaceId(), 1);
        machine->clearRequests();
        nvme_identify::Identify identify(device, parameters);
        identify.identify().ignore(); // a drive refuses what it lacks
        EXPECT_EQ(lastIdentify().cns, cns);
    }
    // canRun alone refuses an ATA-only device.
    EXPECT_EQ(nvme_identify::Identify(unreachable({constants::COMMAND_SET_ATA}), {}).canRun(),
              status::commandSetNotSupported());
}

TEST_F(NvmeIdentifyOnTheDrive, RendersTheDrivesStructureTheParametersNow)
{
    identifyAs("1.4", true);
    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) {
        // A UUID and a namespace EUI-64 are set so the structures that list them have entries to
        // render.
        drive.identifyFields.uuids = {
            {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
        drive.namespaces.front().eui64 = {0x7A, 0x51, 0, 0, 0xB1, 0x14, 0x2E, 0x01};
    });
    struct Case {
        std::uint8_t cns;
        std::string title;
        std::string field; // a field of the drive's own data, and its value
        std::string value;
    };
    const std::vector<Case> cases = {
        {0x00, "Identify Namespace", "Byte 0-7", "195353046"},
        {0x01, "Identify Controller", "Byte 24-63", "VORAX YUPW2WZ800G8Y"},
        {0x02, "Attached Namespace IDs", "", ""},
        {0x03, "Namespace Identification Descriptors", "", ""},
        {0x10, "Allocated Namespace IDs", "", ""},
        {0x11, "Identify Namespace", "Byte 0-7", "195353046"},
        {0x12, "Attached Controllers", "", ""},
        {0x13, "All Controllers", "", ""},
        {0x14, "Primary Controller Capabilities", "", ""},
        {0x15, "Secondary Controller List", "", ""},
        {0x17, "Universally Unique Identifier (UUID) List", "", ""},
    };
    for (const Case& c : cases) {
        PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), c.cns);
        // The lists start above the identifier given.
        parameters.setUint32(properties::NamespaceId(), c.cns == 0x02 || c.cns == 0x10 ? 0 : 1);
        nvme_identify::Identify identify(device, parameters);
        // Before identify the root has neither objects nor properties; after it, each structure
        // renders under its own title.
        const auto before = identify.toXmlObject();
        EXPECT_TRUE(before->objects.empty() && before->properties.empty()) << int(c.cns);

        ASSERT_EQ(identify.identify(), status::completedSuccessfully()) << int(c.cns);
        const auto root = identify.toXmlObject();
        EXPECT_EQ(root->getAttribute("name"), c.title) << int(c.cns);
        EXPECT_FALSE(root->objects.empty() && root->properties.empty()) << int(c.cns);
        if (!c.field.empty()) {
            EXPECT_EQ(valueOf(*root, c.field), c.value) << int(c.cns);
        }
    }
}

TEST_F(NvmeIdentifyOnTheDrive, OneNamespaceOfADriveWithNamespaceManagementIsAskedAsAllocated)
{
    identifyAs("1.4", true);
    struct Case {
        bool management;
        std::uint32_t nsid;
        std::uint8_t sent;
    };
    // With management, namespace 1 is asked as allocated (11h); the broadcast identifier
    // 0xFFFFFFFF, and any drive without management, use 00h.
    const std::vector<Case> cases = {{true, 1, 0x11}, {true, 0xFFFFFFFF, 0x00}, {false, 1, 0x00}};
    for (const Case& c : cases) {
        marlux::testing::LogCapture log;
        device->setBool(properties::NamespaceManagementSupported(), c.management);
        machine->clearRequests();
        PropertyMap parameters;
        parameters.setUint32(properties::NamespaceId(), c.nsid);
        nvme_identify::Identify identify(device, parameters);
        ASSERT_EQ(identify.identify(), status::completedSuccessfully());
        EXPECT_EQ(lastIdentify().cns, c.sent);
        EXPECT_EQ(lastIdentify().namespaceId, c.nsid);
        // The log shows numbers in decimal, so CNS 0x11 is logged as "CNS = 17".
        EXPECT_EQ(log.withMessage("CNS = " + std::to_string(c.sent)).size(), 1u);
        EXPECT_EQ(log.withMessage("NSID = " + std::to_string(c.nsid)).size(), 1u);
        EXPECT_EQ(identify.toXmlObject()->getAttribute("name"), "Identify Namespace");
    }
}

TEST_F(NvmeIdentifyOnTheDrive, AFailedCommandRendersNothing)
{
    // Only the next miniport call fails, which is the Identify itself.
    machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_IO_DEVICE);
    Identify identify(device);
    // CNS 01h is set on the picked implementation's parameters before the facade's identify runs.
    identify.identifyObject()->parameters.setUint8(properties::ControllerNamespaceStructure(), 0x01);
    EXPECT_NE(identify.identify(), status::completedSuccessfully());
    EXPECT_TRUE(marlux::testing::isBare(*identify.toXmlObject()));
}

// The inbox NVMe driver carries Identify CNS 00h to 03h only, and a namespace of a drive
// with namespace management is asked as active there.
class InboxNvmeIdentify : public marlux::testing::NvmeStack {
protected:
    // The device reaches the drive only through the inbox driver's command path on the inbox port.
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceThrough(
        {{std::make_shared<qvk::command_paths::nvme::msft::CommandPath>(open(marlux::testing::inboxPort)),
          {constants::COMMAND_SET_NVME}}});
};

TEST_F(InboxNvmeIdentify, StructuresTheDriverCarriesAndOnesItRefuses)
{
    qvk::protocol_identifiers::nvme::ProtocolIdentifier identifier;
    // The identifier raises the version and management flags, and the inbox path flag is set by
    // hand; management must be found for the namespace check at the end.
    identifier.identify(*device).ignore();
    device->setBool(properties::IsCommandPathNVMeMSFT(), true);
    ASSERT_TRUE(device->getBool(properties::NamespaceManagementSupported()));
    struct Case {
        std::uint8_t cns;
        bool carried;
        std::string title;
    };
    // 00h to 03h go through the inbox driver and render their titles; 10h and 14h fail.
    const std::vector<Case> cases = {
        {0x00, true, "Identify Namespace"},
        {0x01, true, "Identify Controller"},
        {0x02, true, "Attached Namespace IDs"},
        {0x03, true, "Namespace Identification Descriptors"},
        {0x10, false, ""},
        {0x14, false, ""},
    };
    for (const Case& c : cases) {
        PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), c.cns);
        parameters.setUint32(properties::NamespaceId(), 1);
        nvme_identify::Identify identify(device, parameters);
        const Status result = identify.identify();
        EXPECT_EQ(result == status::completedSuccessfully(), c.carried) << int(c.cns) << " " << result.toString();
        if (c.carried) {
            EXPECT_EQ(identify.toXmlObject()->getAttribute("name"), c.title);
        }
    }
    PropertyMap one;
    one.setUint32(properties::NamespaceId(), 1);
    nvme_identify::Identify ns(device, one);
    ASSERT_EQ(ns.identify(), status::completedSuccessfully());
    // Given only a namespace, the implementation writes the CNS it chose back into its parameters:
    // 00h here, not 11h, although the drive has namespace management.
    EXPECT_EQ(ns.parameters.getUint8(properties::ControllerNamespaceStructure()), 0x00);
    EXPECT_EQ(valueOf(*ns.toXmlObject(), "Byte 0-7"), "1000215216");
}

} // namespace
