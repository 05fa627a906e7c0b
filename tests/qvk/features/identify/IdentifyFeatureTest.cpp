// The identify feature: which implementation a drive gets, the commands each sends,
// their gates, and which decoder renders the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "IdentifyTestPath.h"
#include "IdentifyTestSupport.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/ATAIdentify.h"
#include "qvk/features/identify/Identify.h"
#include "qvk/features/identify/NVMeIdentify.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::IdentifyDrive;
using marlux::testing::IdentifyImage;
using marlux::testing::IdentifyTestPath;
using marlux::testing::makeIdentifyDrive;
using qvk::core::Payload;
using qvk::core::Status;
using qvk::features::identify::Identify;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace constants = qvk::constants;
namespace ata = qvk::commands::ata;
namespace nvme = qvk::commands::nvme;

const Status transportFailure{1, 1167, "The device is not connected."};

std::vector<Status>* hookStatuses = nullptr;
void collectStatus(void*, const Status& status)
{
    hookStatuses->push_back(status);
}

IdentifyDrive ataDrive()
{
    return makeIdentifyDrive({constants::COMMAND_SET_ATA});
}
IdentifyDrive nvmeDrive()
{
    return makeIdentifyDrive({constants::COMMAND_SET_NVME});
}

// Each command answers with size bytes whose first byte is its name's first letter;
// the failing ones fail in the transport.
IdentifyTestPath::Responder answerEveryCommand(std::uint32_t size, std::set<std::string> failing = {})
{
    return [size, failing](const qvk::core::Command& command) {
        IdentifyTestPath::Answer answer;
        answer.data = Payload(size);
        answer.data.at(0) = static_cast<std::uint8_t>(command.getName()[0]);
        if (failing.count(command.getName()) != 0) {
            answer.status = transportFailure;
        }
        return answer;
    };
}

TEST(IdentifyFacade, PicksAtaBeforeNvmeAndNothingForOtherDrives)
{
    struct Case {
        std::set<std::string> sets;
        bool ata;
        bool nvme;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {{constants::COMMAND_SET_ATA}, true, false, "Drive has ATA protocol."},
        {{constants::COMMAND_SET_NVME}, false, true, "Drive has NVMe protocol."},
        {{constants::COMMAND_SET_ATA, constants::COMMAND_SET_NVME}, true, false, "Drive has ATA protocol."},
        {{constants::COMMAND_SET_SCSI}, false, false, ""},
    };
    for (const Case& c : cases) {
        marlux::testing::LogCapture log;
        const IdentifyDrive drive = makeIdentifyDrive(c.sets);
        Identify identify(drive.device);
        auto* implementation = identify.identifyObject();
        EXPECT_EQ(dynamic_cast<qvk::features::identify::ata::Identify*>(implementation) != nullptr, c.ata);
        EXPECT_EQ(dynamic_cast<qvk::features::identify::nvme::Identify*>(implementation) != nullptr, c.nvme);
        if (c.logged.empty()) {
            EXPECT_EQ(identify.lastStatus, status::commandSetNotSupported());
            EXPECT_EQ(identify.identify(), status::commandSetNotSupported());
            EXPECT_EQ(identify.canRun(), status::commandSetNotSupported());
            EXPECT_TRUE(marlux::testing::isBare(*identify.toXmlObject()));
            EXPECT_TRUE(drive.path->carried->empty());
        } else {
            EXPECT_EQ(identify.lastStatus, status::completedSuccessfully());
            EXPECT_EQ(log.withMessage(c.logged).size(), 1u);
        }
        // Construction, then (without an implementation) identify's canRun and its outcome, and canRun.
        EXPECT_EQ(log.withMessage("Status: " + identify.lastStatus.toString()).size(), c.logged.empty() ? 4u : 1u);
    }
}

TEST(IdentifyFacade, ReportsPermissionThenOutcomeAndKeepsTheDataInTheImplementation)
{
    const IdentifyDrive drive = ataDrive();
    drive.path->respond = answerEveryCommand(512, {"IdentifyDevice"});
    Identify identify(drive.device);
    std::vector<Status> statuses;
    hookStatuses = &statuses;
    identify.hookContext = &statuses;
    identify.statusHook = &collectStatus;

    EXPECT_EQ(identify.identify(), transportFailure);
    EXPECT_EQ(statuses, (std::vector<Status>{status::completedSuccessfully(), transportFailure}));
    EXPECT_EQ(identify.lastStatus, transportFailure);
    EXPECT_EQ(identify.payload.size(), 0u);
    // The data of a failed command is kept as the transaction returned it.
    EXPECT_EQ(identify.identifyObject()->payload.size(), 512u);
    EXPECT_EQ(identify.identifyObject()->payload.at(0), 'I');
    hookStatuses = nullptr;
}

TEST(AtaIdentify, ClearsPioErrorsFirstUnlessBehindCsmi)
{
    struct Case {
        bool csmi;
        std::set<std::string> failing;
        std::vector<std::string> sent;
        Status result;
    };
    const std::vector<Case> cases = {
        {true, {}, {"IdentifyDevice"}, status::completedSuccessfully()},
        {false, {}, {"ReadDMA", "IdentifyDevice"}, status::completedSuccessfully()},
        {false, {"ReadDMA"}, {"ReadDMA", "CheckPowerMode", "IdentifyDevice"}, status::completedSuccessfully()},
        {false,
         {"ReadDMA", "CheckPowerMode"},
         {"ReadDMA", "CheckPowerMode", "IdentifyDevice"},
         status::completedSuccessfully()},
        {false, {"IdentifyDevice"}, {"ReadDMA", "IdentifyDevice"}, transportFailure},
        {true, {"IdentifyDevice"}, {"IdentifyDevice"}, transportFailure},
    };
    for (const Case& c : cases) {
        const IdentifyDrive drive = ataDrive();
        drive.device->setBool(properties::CSMI(), c.csmi);
        drive.path->respond = answerEveryCommand(512, c.failing);
        Identify identify(drive.device);
        EXPECT_EQ(identify.identify(), c.result) << c.sent.size();
        EXPECT_EQ(drive.commandNames(), c.sent);
        EXPECT_EQ(identify.identifyObject()->payload.size(), 512u);
        EXPECT_EQ(identify.identifyObject()->payload.at(0), 'I');
    }
}

TEST(AtaIdentify, SendsOneSectorReadDmaAtLbaZeroAndOneBlockIdentifyDevice)
{
    const IdentifyDrive drive = ataDrive();
    Identify identify(drive.device);
    ASSERT_EQ(identify.identify(), status::completedSuccessfully());
    ASSERT_EQ(drive.path->carried->size(), 2u);

    const auto& readDma = drive.carried<ata::Command>(0);
    EXPECT_EQ(readDma.currentTaskFile, (ata::TaskFile{0, 1, 0, 0, 0, 0x40, 0xC8, 0}));
    EXPECT_TRUE(readDma.dma);
    EXPECT_TRUE(readDma.dataIn);
    EXPECT_EQ(readDma.transferBlocks, 1u);

    const auto& identifyDevice = drive.carried<ata::Command>(1);
    EXPECT_EQ(identifyDevice.currentTaskFile.command, 0xEC);
    EXPECT_EQ(identifyDevice.currentTaskFile.sectorCount, 1);
    EXPECT_TRUE(identifyDevice.dataIn);
    EXPECT_FALSE(identifyDevice.dma);
    EXPECT_EQ(identifyDevice.transferBlocks, 1u);
}

TEST(AtaIdentify, RefusesNvmeParametersAndOtherDrivesBeforeSending)
{
    for (const auto& parameter : {properties::NamespaceId(), properties::ControllerNamespaceStructure()}) {
        const IdentifyDrive drive = ataDrive();
        drive.path->respond = answerEveryCommand(512);
        Identify identify(drive.device);
        auto& implementation = *identify.identifyObject();
        ASSERT_EQ(implementation.identify(), status::completedSuccessfully());
        implementation.parameters.setUint8(parameter, 0);
        EXPECT_EQ(identify.identify(), status::featureNotSupportedByDrive());
        EXPECT_EQ(drive.path->carried->size(), 2u);
        // The refused call leaves the earlier data in place.
        EXPECT_EQ(implementation.payload.at(0), 'I');
    }
    const IdentifyDrive other = nvmeDrive();
    qvk::features::identify::ata::Identify direct(other.device, {});
    EXPECT_EQ(direct.identify(), status::commandSetNotSupported());
    EXPECT_TRUE(other.path->carried->empty());
}

struct Sent {
    std::uint8_t cns;
    std::uint32_t namespaceId;
};

Sent sentIdentify(const IdentifyDrive& drive)
{
    const auto& command = drive.carried<nvme::Command>(drive.path->carried->size() - 1);
    EXPECT_EQ(command.getName(), "Identify");
    EXPECT_EQ(command.submissionQueueEntry.dword0.opcode, 0x06);
    EXPECT_TRUE(command.admin);
    EXPECT_TRUE(command.dataIn);
    EXPECT_EQ(command.transferBytes, 4096u);
    return {static_cast<std::uint8_t>(command.submissionQueueEntry.cdw10 & 0xFF),
            command.submissionQueueEntry.namespaceId};
}

TEST(NvmeIdentify, FillsTheStructureAndNamespaceTheCallerLeavesOpen)
{
    struct Case {
        int cns;           // -1: not given
        std::int64_t nsid; // -1: not given
        std::uint32_t deviceNamespace;
        Sent sent;
    };
    const std::vector<Case> cases = {
        {-1, -1, 0, {0x00, 0xFFFFFFFF}}, {-1, -1, 3, {0x00, 3}},  {0x01, -1, 3, {0x01, 3}}, {0x02, -1, 3, {0x02, 0}},
        {0x10, -1, 3, {0x10, 0}},        {0x10, 7, 3, {0x10, 7}}, {0x05, 0, 3, {0x05, 0}},
    };
    for (const Case& c : cases) {
        const IdentifyDrive drive = nvmeDrive();
        drive.device->setBool(properties::NVMe1Point2OrGreater(), true);
        drive.device->setBool(properties::NamespaceManagementSupported(), c.cns == 0x10);
        if (c.deviceNamespace != 0) {
            drive.device->setUint32(properties::NamespaceId(), c.deviceNamespace);
        }
        qvk::core::PropertyMap parameters;
        if (c.cns >= 0) {
            parameters.setUint8(properties::ControllerNamespaceStructure(), static_cast<std::uint8_t>(c.cns));
        }
        if (c.nsid >= 0) {
            parameters.setUint32(properties::NamespaceId(), static_cast<std::uint32_t>(c.nsid));
        }
        qvk::features::identify::nvme::Identify identify(drive.device, parameters);
        EXPECT_EQ(identify.identify(), status::completedSuccessfully());
        const Sent sent = sentIdentify(drive);
        EXPECT_EQ(sent.cns, c.sent.cns) << c.cns << "/" << c.nsid;
        EXPECT_EQ(sent.namespaceId, c.sent.namespaceId) << c.cns << "/" << c.nsid;
    }
}

TEST(NvmeIdentify, StructuresOfLaterRevisionsAndOfNamespaceManagementNeedTheirDrives)
{
    struct Case {
        std::uint8_t cns;
        qvk::core::Property (*needs)();
        Status refusal;
    };
    const std::vector<Case> cases = {
        {0x02, properties::NVMe1Point2OrGreater, status::commandSetNotSupported()},
        {0x03, properties::NVMe1Point3OrGreater, status::commandSetNotSupported()},
        {0x14, properties::NVMe1Point3OrGreater, status::commandSetNotSupported()},
        {0x15, properties::NVMe1Point3OrGreater, status::commandSetNotSupported()},
        {0x10, properties::NamespaceManagementSupported, status::featureNotSupportedByDrive()},
        {0x12, properties::NamespaceManagementSupported, status::featureNotSupportedByDrive()},
        {0x13, properties::NamespaceManagementSupported, status::featureNotSupportedByDrive()},
        {0x00, nullptr, status::completedSuccessfully()},
        {0x01, nullptr, status::completedSuccessfully()},
        {0x11, nullptr, status::completedSuccessfully()},
        {0x17, nullptr, status::completedSuccessfully()},
        {0x05, nullptr, status::completedSuccessfully()},
        {0xFF, nullptr, status::completedSuccessfully()},
    };
    for (const Case& c : cases) {
        const IdentifyDrive drive = nvmeDrive();
        qvk::core::PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), c.cns);
        qvk::features::identify::nvme::Identify identify(drive.device, parameters);
        EXPECT_EQ(identify.identify(), c.refusal) << int(c.cns);
        EXPECT_EQ(drive.path->carried->size(), c.needs != nullptr ? 0u : 1u) << int(c.cns);
        if (c.needs != nullptr) {
            drive.device->setBool(c.needs(), true);
            EXPECT_EQ(identify.identify(), status::completedSuccessfully()) << int(c.cns);
            EXPECT_EQ(sentIdentify(drive).cns, c.cns);
        }
    }
    const IdentifyDrive ataOnly = ataDrive();
    EXPECT_EQ(qvk::features::identify::nvme::Identify(ataOnly.device, {}).canRun(), status::commandSetNotSupported());
}

TEST(NvmeIdentify, OneNamespaceOfADriveWithNamespaceManagementIsAskedAsAllocated)
{
    struct Case {
        bool management;
        bool inboxDriver;
        std::uint32_t nsid;
        std::uint8_t sent;
    };
    const std::vector<Case> cases = {
        {true, false, 1, 0x11},
        {true, true, 1, 0x00},
        {true, false, 0xFFFFFFFF, 0x00},
        {false, false, 1, 0x00},
    };
    for (const Case& c : cases) {
        marlux::testing::LogCapture log;
        const IdentifyDrive drive = nvmeDrive();
        drive.device->setBool(properties::NamespaceManagementSupported(), c.management);
        drive.device->setBool(properties::IsCommandPathNVMeMSFT(), c.inboxDriver);
        drive.path->respond = [](const qvk::core::Command&) {
            return IdentifyTestPath::Answer{Status(), IdentifyImage(4096).payload()};
        };
        qvk::core::PropertyMap parameters;
        parameters.setUint32(properties::NamespaceId(), c.nsid);
        qvk::features::identify::nvme::Identify identify(drive.device, parameters);
        ASSERT_EQ(identify.identify(), status::completedSuccessfully());
        EXPECT_EQ(sentIdentify(drive).cns, c.sent);
        EXPECT_EQ(sentIdentify(drive).namespaceId, c.nsid);
        EXPECT_EQ(identify.parameters.getUint8(properties::ControllerNamespaceStructure()), c.sent);
        EXPECT_EQ(log.withMessage("CNS = " + std::to_string(c.sent)).size(), 1u);
        EXPECT_EQ(log.withMessage("NSID = " + std::to_string(c.nsid)).size(), 1u);
        EXPECT_EQ(identify.toXmlObject()->getAttribute("name"), "Identify Namespace");
    }
}

TEST(NvmeIdentify, RendersTheStructureTheParametersNow)
{
    struct Case {
        std::uint8_t cns;
        std::string title;
    };
    const std::vector<Case> cases = {
        {0x00, "Identify Namespace"},
        {0x01, "Identify Controller"},
        {0x02, "Attached Namespace IDs"},
        {0x03, "Namespace Identification Descriptors"},
        {0x10, "Allocated Namespace IDs"},
        {0x11, "Identify Namespace"},
        {0x12, "Attached Controllers"},
        {0x13, "All Controllers"},
        {0x14, "Primary Controller Capabilities"},
        {0x15, "Secondary Controller List"},
        {0x17, "Universally Unique Identifier (UUID) List"},
        {0x05, ""},
    };
    for (const Case& c : cases) {
        const IdentifyDrive drive = nvmeDrive();
        for (const auto& flag : {properties::NVMe1Point2OrGreater(), properties::NVMe1Point3OrGreater(),
                                 properties::NamespaceManagementSupported(), properties::IsCommandPathNVMeMSFT()}) {
            drive.device->setBool(flag, true);
        }
        drive.path->respond = [](const qvk::core::Command&) {
            // A first namespace ID, controller count or descriptor of 4 bytes, whichever is asked.
            return IdentifyTestPath::Answer{Status(), IdentifyImage(4096).set({0, 2}, 0x0401).payload()};
        };
        qvk::core::PropertyMap parameters;
        parameters.setUint8(properties::ControllerNamespaceStructure(), c.cns);
        qvk::features::identify::nvme::Identify identify(drive.device, parameters);
        // Before any identify the decoder sees no data.
        const auto before = identify.toXmlObject();
        EXPECT_TRUE(before->objects.empty() && before->properties.empty()) << int(c.cns);

        ASSERT_EQ(identify.identify(), status::completedSuccessfully()) << int(c.cns);
        const auto root = identify.toXmlObject();
        EXPECT_EQ(root->getAttribute("name"), c.title) << int(c.cns);
        EXPECT_EQ(root->getAttribute("key"), c.title) << int(c.cns);
        EXPECT_EQ(root->objects.empty() && root->properties.empty(), c.title.empty()) << int(c.cns);
    }
}

TEST(NvmeIdentify, AFailedCommandKeepsItsShortDataAndRendersNothing)
{
    const IdentifyDrive drive = nvmeDrive();
    drive.path->respond = [](const qvk::core::Command&) {
        return IdentifyTestPath::Answer{transportFailure, IdentifyImage(100).payload()};
    };
    Identify identify(drive.device);
    identify.identifyObject()->parameters.setUint8(properties::ControllerNamespaceStructure(), 0x01);
    EXPECT_EQ(identify.identify(), transportFailure);
    EXPECT_EQ(identify.identifyObject()->payload.size(), 100u);
    EXPECT_TRUE(marlux::testing::isBare(*identify.toXmlObject()));
}

} // namespace
