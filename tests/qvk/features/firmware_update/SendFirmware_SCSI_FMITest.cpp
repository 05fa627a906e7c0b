// The SCSI and NVDIMM image senders end to end: WRITE BUFFER through the inbox SCSI path
// to the simulated SAS drive, and firmware-interface mailbox packets through the
// storage-class-memory pass-through to the simulated module.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "platform/win32/Scm.h"
#include "platform/win32/Scsi.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/firmware_update/SendFirmware_FMI.h"
#include "qvk/features/firmware_update/SendFirmware_SCSI.h"
#include "tests/qvk/features/firmware_update/SenderStack.h"
#include "tests/support/LogCapture.h"
#include "wire/Endian.h"

namespace {

using marlux::testing::Reports;
using qvk::core::Status;
using qvk::features::firmware_update::SendFirmware_FMI;
using qvk::features::firmware_update::SendFirmware_SCSI;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Each requested image size is reduced by this before it reaches firmwareImage, so the finished
// image comes out at the requested length: imageOf(10000) gives the 10000 bytes that go out as
// 4096 + 4096 + 1808.
constexpr std::size_t descriptorBytes = 160;

// Builds the parameters for one send: an empty map when key is null, otherwise the key set as a
// uint8 of 1, which is enough to make the parameter present.
qvk::core::PropertyMap given(const char* key)
{
    qvk::core::PropertyMap parameters;
    if (key != nullptr) {
        parameters.setUint8(qvk::core::Property(key, key, "uint8"), 1);
    }
    return parameters;
}

// --- SCSI ------------------------------------------------------------------------------

constexpr char scsiFamily[] = "OS1600 SAS SSD";

// Each WRITE BUFFER as the drive would read it: the mode, the 24-bit offset and length decoded
// from the CDB, and the block count the command transfers.
struct WriteBufferSent {
    std::uint8_t mode;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t blocks;
    bool operator==(const WriteBufferSent&) const = default;
    // The mode is widened with int{} so that gtest prints a number rather than a character when a
    // comparison fails.
    friend void PrintTo(const WriteBufferSent& sent, std::ostream* out)
    {
        *out << "{" << int{sent.mode} << ", " << sent.offset << ", " << sent.length << ", " << sent.blocks << "}";
    }
};

// Members initialise in declaration order, so path has to stay above device, which is built on it.
class ScsiSenderTest : public marlux::testing::InboxStack {
protected:
    std::shared_ptr<qvk::core::CommandPath> path =
        std::make_shared<qvk::command_paths::scsi::msft::CommandPath>(open(marlux::testing::sasPath));
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_SCSI);

    // The target parameter lets a test build an otherwise valid image for another drive family.
    static std::vector<BYTE> imageOf(std::size_t bytes, const char* target = scsiFamily)
    {
        return marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Scsi, target, "B220",
                                              bytes - descriptorBytes);
    }

    // Each call builds a fresh sender on the current device, so parameters and the binary never
    // carry over from an earlier send.
    Status send(const std::vector<BYTE>& image, const qvk::core::PropertyMap& parameters = {})
    {
        SendFirmware_SCSI sender(device, parameters);
        Reports reports;
        reports.attach(sender);
        sender.firmwareBinary = marlux::testing::payloadOf(image);
        // The request log is cleared here, so machine->requests() afterwards holds only what this
        // send reached the driver with.
        machine->clearRequests();
        const Status result = sender.sendFirmware(0, 1);
        // The SCSI sender reports through its return value alone.
        EXPECT_TRUE(reports.progress.empty());
        EXPECT_TRUE(reports.statuses.empty());
        return result;
    }

    // Decodes every WriteBuffer transaction in the device's history, in the order sent.
    std::vector<WriteBufferSent> sent() const
    {
        std::vector<WriteBufferSent> found;
        for (const auto& transaction : marlux::testing::sentNamed(*device, "WriteBuffer")) {
            // A reference dynamic_cast throws std::bad_cast, failing the test, if a WriteBuffer
            // transaction carries anything but a SCSI command.
            const auto& command = dynamic_cast<const qvk::commands::scsi::Command&>(*transaction.getCommand());
            const BYTE* cdb = command.cdb.data();
            // The mode is CDB byte 1, the offset is bytes 3 to 5 and the length bytes 6 to 8, both
            // big-endian: the second chunk reads {7, 4096, 4096, …}.
            found.push_back({cdb[1], static_cast<std::uint32_t>(wire::loadBigEndian(cdb + 3, 3)),
                             static_cast<std::uint32_t>(wire::loadBigEndian(cdb + 6, 3)), command.transferBlocks});
        }
        return found;
    }

    // Reads the target's revision from inside machine->act, the same way the tests set it.
    std::string running()
    {
        std::string revision;
        machine->act(
            [&](platform::sim::DeviceEffects&) { revision = model<platform::sim::ScsiTarget>("sas0")->revision; });
        return revision;
    }
};

// The block counts follow the sector size: with 0 each 4096-byte chunk counts 8 blocks and the
// 1808-byte tail 4 (1808 / 512 rounded up), while with 4096 every chunk, the tail included, counts
// 1.
TEST_F(ScsiSenderTest, ChunksOfFourKilobytesAtByteOffsetsAndTheDriveRunsTheImage)
{
    const struct {
        std::uint32_t sectorSize;
        std::vector<WriteBufferSent> expected;
    } cases[] = {
        {0, {{7, 0, 4096, 8}, {7, 4096, 4096, 8}, {7, 8192, 1808, 4}}},
        {4096, {{7, 0, 4096, 1}, {7, 4096, 4096, 1}, {7, 8192, 1808, 1}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.sectorSize);
        // A new device per case, so the history decoded by sent() holds only this case's commands.
        device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_SCSI);
        device->setUint32(properties::SectorSize(), test.sectorSize);
        // Setting the older revision first means that reading B220 afterwards proves this case's
        // download ran.
        machine->act(
            [&](platform::sim::DeviceEffects&) { model<platform::sim::ScsiTarget>("sas0")->revision = "B210"; });
        const auto image = imageOf(10000);
        EXPECT_EQ(send(image), status::completedSuccessfully());
        EXPECT_EQ(sent(), test.expected);
        const auto last = marlux::testing::sentNamed(*device, "WriteBuffer").back();
        // The last chunk must carry the image from byte 8192 to its end, 1808 bytes.
        EXPECT_EQ(marlux::testing::bytesOf(last.inputPayload), std::vector<BYTE>(image.begin() + 8192, image.end()));
        EXPECT_EQ(running(), "B220");
    }
}

TEST_F(ScsiSenderTest, AFailedChunkEndsTheDownloadWithCode53AndItsCauseLogged)
{
    const marlux::testing::LogCapture log;
    // The injected fault fails the second SCSI pass-through with ERROR_IO_DEVICE, as the
    // expectations below show: two chunks recorded and the failure at offset 4096.
    machine->injectFault({platform::sim::Request::Kind::Control, marlux::testing::sasPath,
                          IOCTL_SCSI_PASS_THROUGH_DIRECT, 1, ERROR_IO_DEVICE, std::nullopt, 0, false, 1});
    EXPECT_EQ(send(imageOf(10000)), status::firmwareUpdateFailed());
    // The chunk at 8192 is never sent once the one before it failed.
    EXPECT_EQ(sent().size(), 2u);
    // Both the failure and the closing message are logged exactly once, so the closing message is
    // written on the failing path too.
    EXPECT_EQ(log.withMessage("Failed writing chunk of firmware binary.").size(), 1u);
    EXPECT_EQ(log.withMessage("Completed SCSI download microcode through Write Buffer commands.").size(), 1u);
    // The cause names the failing offset and carries the Windows error category, code and text.
    const auto cause = log.withMessage("WRITE BUFFER at offset 4096 failed: Category: 1\nCode: 1117\nMessage: "
                                       "The request could not be performed because of an I/O device error.");
    ASSERT_EQ(cause.size(), 1u);
    EXPECT_EQ(cause[0].severity, qvk::core::logging::Severity::error);
    // The drive still runs the revision it had before the download.
    EXPECT_EQ(running(), "B210");
}

TEST_F(ScsiSenderTest, TheDriveRefusesABadImageWithCheckConditionAndKeepsItsFirmware)
{
    // One bit flipped in the middle of a 6000-byte image, the second of its two chunks.
    auto corrupt = imageOf(6000);
    corrupt[5000] ^= 1;
    // A corrupted image and a well-formed one for a different family are both refused by the
    // drive.
    for (const std::vector<BYTE>& image : {corrupt, imageOf(6000, "ANOTHER DRIVE")}) {
        EXPECT_EQ(send(image), status::firmwareUpdateFailed());
        EXPECT_EQ(running(), "B210");
    }
}

// Every case must fail before any request reaches the driver and before any transaction enters the
// device's history.
TEST_F(ScsiSenderTest, RefusalsComeBeforeAnyCommand)
{
    const struct {
        const char* name;
        const char* commandSet;
        const char* parameter;
        std::vector<BYTE> image;
        Status expected;
    } cases[] = {
        {"no SCSI", "FMI", nullptr, imageOf(1000), status::commandSetNotSupported()},
        {"commit action", "SCSI", "commitaction", imageOf(1000), status::invalidArguments()},
        {"slot", "SCSI", "FirmwareSlot", imageOf(1000), status::invalidArguments()},
        {"empty image", "SCSI", nullptr, {}, status::failedToLoadFirmware()},
        // The last chunk would start at 16 MiB, past the 24-bit offset.
        {"unaddressable", "SCSI", nullptr, std::vector<BYTE>(0x1000000 + 1, 0x22), status::failedToLoadFirmware()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The device is rebuilt with the case's command set, so "FMI" leaves the SCSI sender
        // without SCSI.
        device = marlux::testing::deviceOn(path, test.commandSet);
        // A commit action or a slot given to this sender is an invalid argument, unlike for the
        // module's sender.
        EXPECT_EQ(send(test.image, given(test.parameter)), test.expected);
        EXPECT_TRUE(machine->requests().empty());
        EXPECT_TRUE(device->history.getEntries().empty());
    }
    // The SCSI sender has neither a separate activation nor a commit action.
    SendFirmware_SCSI sender(device, {});
    EXPECT_EQ(sender.activateFirmware(), status::featureNotImplemented());
    EXPECT_EQ(sender.setCommitAction(1), status::featureNotImplemented());
}

// --- NVDIMM ----------------------------------------------------------------------------

constexpr char fmiFamily[] = "KAVELIN PMM 512GB";

// Each firmware packet as the module reads it: the phase from the low two bits of opcodeSpecific1,
// the packet number from its upper 16 bits, and the bytes transferred.
struct PacketSent {
    std::uint32_t phase;
    std::uint32_t packet;
    std::uint32_t bytes;
    bool operator==(const PacketSent&) const = default;
    friend void PrintTo(const PacketSent& sent, std::ostream* out)
    {
        *out << "{" << sent.phase << ", " << sent.packet << ", " << sent.bytes << "}";
    }
};

class FmiSenderTest : public marlux::testing::InboxStack {
protected:
    std::shared_ptr<qvk::core::CommandPath> path =
        std::make_shared<qvk::command_paths::fmi::msft::CommandPath>(open(marlux::testing::nvdimmPath));
    std::shared_ptr<qvk::core::Device> device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_FMI);

    static std::vector<BYTE> imageOf(std::size_t bytes, const char* target = fmiFamily)
    {
        return marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Fmi, target, "01.03.00",
                                              bytes - descriptorBytes);
    }

    // Unlike the SCSI fixture, no Reports are attached, so hooks go unchecked here.
    Status send(const std::vector<BYTE>& image, const qvk::core::PropertyMap& parameters = {})
    {
        SendFirmware_FMI sender(device, parameters);
        sender.firmwareBinary = marlux::testing::payloadOf(image);
        machine->clearRequests();
        return sender.sendFirmware(0, 1);
    }

    std::vector<PacketSent> packets() const
    {
        std::vector<PacketSent> found;
        for (const auto& transaction : marlux::testing::sentNamed(*device, "UpdateFirmware")) {
            const auto& command = dynamic_cast<const qvk::commands::fmi::Command&>(*transaction.getCommand());
            const std::uint32_t specific = command.mailboxCommand.opcodeSpecific1;
            // For example, an opcodeSpecific1 of 0x00010001 reads as phase 1 of packet 1.
            found.push_back({specific & 0x3, specific >> 16, command.transferBytes});
        }
        return found;
    }

    std::string running()
    {
        std::string revision;
        machine->act([&](platform::sim::DeviceEffects&) {
            revision = model<platform::sim::NvdimmModule>("nvdimm0")->identity.firmware;
        });
        return revision;
    }
};

// As the expectations read, 1200 bytes go out as packets of 512, 512 and 176 with phases 0, 1 and
// 2, while a 512-byte image sends a single packet 0 in phase 2.
TEST_F(FmiSenderTest, PacketsCarryTheirPhaseAndNumberThenTheModuleActivates)
{
    const struct {
        std::size_t bytes;
        std::vector<PacketSent> expected;
    } cases[] = {
        {1200, {{0, 0, 512}, {1, 1, 512}, {2, 2, 176}}},
        {512, {{2, 0, 512}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes);
        device = marlux::testing::deviceOn(path, qvk::constants::COMMAND_SET_FMI);
        // Resetting the module to the older revision lets the final check prove that this case's
        // image runs.
        machine->act([&](platform::sim::DeviceEffects&) {
            model<platform::sim::NvdimmModule>("nvdimm0")->identity.firmware = "01.02.00";
        });
        // A slot or commit action is no concern of the module's sender.
        EXPECT_EQ(send(imageOf(test.bytes), given("FirmwareSlot")), status::completedSuccessfully());
        EXPECT_EQ(packets(), test.expected);
        // The history must hold exactly the packets followed by one ActivateFirmware, with nothing
        // else sent.
        const auto names = marlux::testing::sentNames(*device);
        EXPECT_EQ(names.back(), "ActivateFirmware");
        EXPECT_EQ(names.size(), test.expected.size() + 1);
        EXPECT_EQ(running(), "01.03.00");
    }
}

TEST_F(FmiSenderTest, AFailedOrRefusedPacketEndsWithCode53AndNoActivation)
{
    // The fault fails the second pass-through, so two packets are recorded and the third is never
    // sent.
    machine->injectFault({platform::sim::Request::Kind::Control, marlux::testing::nvdimmPath, IOCTL_SCM_PD_PASSTHROUGH,
                          1, ERROR_IO_DEVICE, std::nullopt, 0, false, 1});
    EXPECT_EQ(send(imageOf(1200)), status::firmwareUpdateFailed());
    EXPECT_EQ(packets().size(), 2u);
    // Byte 700 lies in the second packet (bytes 512 to 1023), so the module refuses the image
    // after taking part of it.
    auto corrupt = imageOf(1200);
    corrupt[700] ^= 1;
    EXPECT_EQ(send(corrupt), status::firmwareUpdateFailed());
    // The history of both sends, failed and refused, must hold no activation.
    EXPECT_TRUE(marlux::testing::sentNamed(*device, "ActivateFirmware").empty());
    // The module keeps the revision it started with.
    EXPECT_EQ(running(), "01.02.00");
}

TEST_F(FmiSenderTest, RefusalsComeBeforeAnyCommand)
{
    const struct {
        const char* name;
        const char* commandSet;
        std::vector<BYTE> image;
        Status expected;
    } cases[] = {
        {"no FMI", "SCSI", imageOf(1000), status::commandSetNotSupported()},
        {"empty image", "FMI", {}, status::failedToLoadFirmware()},
        {"unaddressable", "FMI", std::vector<BYTE>(65536 * 512 + 1, 0x33), status::failedToLoadFirmware()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        device = marlux::testing::deviceOn(path, test.commandSet);
        EXPECT_EQ(send(test.image), test.expected);
        EXPECT_TRUE(machine->requests().empty());
        EXPECT_TRUE(device->history.getEntries().empty());
    }
}

// On a fresh sender no image has been uploaded, so activation must not report success and must
// leave the running firmware unchanged.
TEST_F(FmiSenderTest, ActivationAloneNeedsAnUploadedImage)
{
    SendFirmware_FMI sender(device, {});
    EXPECT_EQ(sender.setCommitAction(2), status::featureNotImplemented());
    const Status nothing = sender.activateFirmware();
    EXPECT_NE(nothing, status::completedSuccessfully()) << nothing.toString();
    EXPECT_EQ(running(), "01.02.00");
}

} // namespace
