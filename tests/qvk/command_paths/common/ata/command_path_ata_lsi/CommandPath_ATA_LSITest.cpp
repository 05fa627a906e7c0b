// "ata::lsi" end to end: path, adapter connection, the simulated LSI adapter library and
// the SATA drive behind it. The blocks are read back as the library received them.
#include "qvk/command_paths/common/ata/command_path_ata_lsi/CommandPath_ATA_LSI.h"

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/AdapterStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::AdapterStack;
using marlux::testing::ataResult;
using platform::sim::LsiAdapterLibrary;
using qvk::command_paths::ata::lsi::CommandPath;
using wire::lsi::SataPassThrough;
namespace ata = qvk::commands::ata;

// Each test gets its own adapter connection from openAdapter, a path over it and the SATA drive's
// properties. send always passes those properties, so a test can change them and the next send
// sees the change.
class AtaLsiPathTest : public AdapterStack {
protected:
    // Members initialize in declaration order, so adapter exists before path is built over it;
    // declaring path first would hand the path a pointer not yet constructed.
    std::shared_ptr<qvk::connections::common::lsi::Connection> adapter = openAdapter();
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(adapter);
    qvk::core::PropertyMap properties = lsiDevice(marlux::testing::lsiSataId);

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
};

TEST_F(AtaLsiPathTest, IdentifyDeviceGoesOutAsSataPassThrough)
{
    ata::IdentifyDevice identify;
    const auto transaction = send(identify);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    const auto& call = lastReceived();
    // commandType 6 with command 2 is the same pair the error test below gives first to failNext
    // to fail an IDENTIFY.
    EXPECT_EQ(call.block.commandType, 6);
    EXPECT_EQ(call.block.command, 2);
    EXPECT_EQ(call.block.controllerId, 0u);
    EXPECT_EQ(call.block.deviceId, 5);
    // 572 is the 512 data bytes plus the pass-through block ahead of them: the data-out test finds
    // the first payload byte at offset 60, and 60 + 512 = 572.
    EXPECT_EQ(call.block.dataSize, 572u);
    const auto block = lastBlock<SataPassThrough>();
    EXPECT_EQ(block.deviceId, 5);
    EXPECT_EQ(block.direction, 2);
    // No timeout is set in this test, so these 5 seconds are what the path sends by default.
    EXPECT_EQ(block.timeoutSeconds, 5);
    EXPECT_EQ(block.protocol, 0x11u);
    // Bytes past the listed initializers are zero, so all 20 bytes of the host-to-device FIS are
    // checked, and fisLength must agree at 20.
    const BYTE fis[20] = {0x27, 0x80, 0xEC, 0x00, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(&block.hostToDevice, fis, sizeof(fis)), 0);
    EXPECT_EQ(block.fisLength, 20u);
    EXPECT_EQ(block.dataLength, 512u);

    // The output payload holds only the 512 data bytes, not the whole 572-byte call.
    EXPECT_EQ(transaction.outputPayload.size(), 512u);
    EXPECT_EQ(transaction.outputPayload.data()[54], 'O');
    const auto* result = ataResult(transaction);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->currentTaskFile.command, 0x50);
}

TEST_F(AtaLsiPathTest, NonDataCommandsTimeOutsAndDeviceIds)
{
    ata::CheckPowerMode power;
    auto transaction = send(power);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    // Without ignoreDriverLimitations, CHECK POWER MODE does not go out as a non-data command: the
    // block asks for one 512-byte sector in.
    auto block = lastBlock<SataPassThrough>();
    EXPECT_EQ(block.direction, 2);
    EXPECT_EQ(block.protocol, 0x21u);
    EXPECT_EQ(block.dataLength, 512u);
    // The library reports the bytes the drive sent: none for CHECK CONDITION.
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    // The recorded command carries the flags the block was built from: data-in, DMA, one block,
    // and not no-data.
    const auto* recorded = dynamic_cast<const ata::Command*>(transaction.getCommand());
    ASSERT_NE(recorded, nullptr);
    EXPECT_TRUE(recorded->dataIn && recorded->dma && !recorded->dataNone);
    EXPECT_EQ(recorded->transferBlocks, 1u);

    // With ignoreDriverLimitations set, the command goes out with no data, direction 0 and length
    // 0, and its dma flag alone picks the protocol: 0x14 without DMA, 0x24 with it.
    power.ignoreDriverLimitations = true;
    const struct {
        bool dma;
        std::int64_t timeoutNs;
        std::uint32_t protocol;
        std::uint16_t seconds;
    } cases[] = {
        {false, 2'500'000'000, 0x14, 3}, {true, 5'000'000'000, 0x24, 5}, {false, 100'000'000'000'000, 0x14, 65535}};
    for (const auto& sent : cases) {
        power.dma = sent.dma;
        path->setTimeoutNs(sent.timeoutNs);
        EXPECT_EQ(send(power).getStatus(), qvk::core::status::completedSuccessfully());
        block = lastBlock<SataPassThrough>();
        EXPECT_EQ(block.direction, 0);
        EXPECT_EQ(block.protocol, sent.protocol);
        EXPECT_EQ(block.dataLength, 0u);
        EXPECT_EQ(block.timeoutSeconds, sent.seconds);
    }

    // Only the low byte of the device id travels in the SATA block.
    properties.setUint16(qvk::core::properties::LSIDeviceId(), 0x0102);
    transaction = send(power);
    EXPECT_EQ(lastReceived().block.deviceId, 0x0102);
    EXPECT_EQ(lastBlock<SataPassThrough>().deviceId, 0x02);
    // The simulated library has no drive at 0x0102, so it fails with failNoDevice, and the status
    // takes category 6, as the library's other failures in this file do.
    EXPECT_EQ(transaction.getStatus().code(), LsiAdapterLibrary::failNoDevice);
    EXPECT_EQ(transaction.getStatus().category(), 6);
}

TEST_F(AtaLsiPathTest, ExtendedCommandsCarryAndReturnTheHighOrderBytes)
{
    // An extended command: the previous task file's fields travel in the FIS's previous fields,
    // and previousSectorCount stays 0 because nothing set it.
    ata::ReadLogExtended log;
    log.currentTaskFile.lbaLow = 0x00; // the log directory
    log.previousTaskFile.lbaMid = 0x00;
    log.previousTaskFile.lbaLow = 0x12;
    log.previousTaskFile.feature = 0x34;
    const auto transaction = send(log);
    const auto block = lastBlock<SataPassThrough>();
    EXPECT_EQ(block.hostToDevice.command, 0x2F);
    EXPECT_EQ(block.hostToDevice.previousLbaLow, 0x12);
    EXPECT_EQ(block.hostToDevice.previousFeature, 0x34);
    EXPECT_EQ(block.hostToDevice.previousSectorCount, 0x00);
    const auto* result = ataResult(transaction);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->previousTaskFile.command, result->currentTaskFile.command); // Status repeated

    ata::IdentifyDevice identify;
    send(identify).getStatus().ignore(); // a 28-bit command leaves them zero
    const auto plain = lastBlock<SataPassThrough>();
    EXPECT_EQ(plain.hostToDevice.previousLbaLow, 0);
    // A 28-bit command also gets back an all-zero previous task file, compared against a
    // value-initialized TaskFile.
    EXPECT_EQ(ataResult(send(identify))->previousTaskFile, wire::ata::TaskFile{});
}

TEST_F(AtaLsiPathTest, ATaskFileErrorTakesPrecedenceOverTheLibrarysCode)
{
    marlux::testing::LogCapture log;
    ata::Command unknown("Unknown");
    unknown.currentTaskFile.command = 0xFE;
    unknown.dataNone = true;
    // failNext's first two values, 6 and 2, match the commandType and command of the ATA
    // pass-through call in the first test; 9 is the code the second send reports.
    library->failNext({6, 2, 9, 1, true});
    auto transaction = send(unknown);
    // An opcode the drive aborts leaves an error in the returned task file, and that error sets
    // the status, code 10 in category 0, in place of the library's 9.
    EXPECT_EQ(transaction.getStatus().code(), 10); // aborted by the drive
    EXPECT_EQ(transaction.getStatus().category(), 0);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);

    ata::IdentifyDevice identify;
    library->failNext({6, 2, 9, 1, true});
    transaction = send(identify);
    // With no task file error, the library's code 9 stands in category 6; the result is still
    // attached, the failure is logged once and the output payload stays empty.
    EXPECT_EQ(transaction.getStatus().code(), 9);
    EXPECT_EQ(transaction.getStatus().category(), 6);
    EXPECT_EQ(transaction.getStatus().message(), "LSI failure reported.");
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    EXPECT_NE(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(log.withMessage("LSI failure reported: 9").size(), 1u);
}

TEST_F(AtaLsiPathTest, RefusalsAndAClosedAdapter)
{
    qvk::commands::nvme::Identify nvme;
    auto transaction = send(nvme);
    // An NVMe command is refused with code 21 before any call: no command is recorded and the
    // library received nothing.
    EXPECT_EQ(transaction.getStatus().code(), 21);
    EXPECT_EQ(transaction.getCommand(), nullptr);
    EXPECT_TRUE(library->received().empty());

    // The library unloaded under the path: its entry is not called.
    ASSERT_EQ(adapter->close(), qvk::core::status::completedSuccessfully());
    ata::IdentifyDevice identify;
    transaction = send(identify);
    // After close, the send fails with code 28 in category 6, and staleCalls 0 shows the path
    // never called into the unloaded library.
    EXPECT_EQ(transaction.getStatus().code(), 28);
    EXPECT_EQ(transaction.getStatus().category(), 6);
    EXPECT_EQ(machine->libraryUse(LsiAdapterLibrary::typeName).staleCalls, 0u);
}

TEST_F(AtaLsiPathTest, DataOutTakesAtMostTheTransferLength)
{
    marlux::testing::LogCapture log;
    ata::DownloadMicrocode segment;
    segment.currentTaskFile.feature = 0x03;
    // A count of 1 and transferBlocks 1 make the transfer one 512-byte sector, whatever the
    // payload's size.
    ata::setCount16(segment, 1);
    segment.transferBlocks = 1;
    std::vector<BYTE> large(600, 0xAB);
    send(segment, qvk::core::Payload(large.data(), 600)).getStatus().ignore();
    const auto& data = lastReceived().data;
    // Of the 600 bytes only 512 go out, from offset 60 of the 572-byte call to its last byte at
    // 571; the other 88 are dropped with one log line.
    ASSERT_EQ(data.size(), 572u);
    EXPECT_EQ(data[60], 0xAB);
    EXPECT_EQ(data[571], 0xAB);
    EXPECT_EQ(log.withMessage("Not all input payload data was used. Input size = 600 and Transfer size = 512").size(),
              1u);

    // A 100-byte payload fills offsets 60 to 159; the rest of the 512-byte transfer, from 160 on,
    // is zero, and a different line is logged.
    send(segment, qvk::core::Payload(large.data(), 100)).getStatus().ignore();
    const auto& shorter = lastReceived().data;
    EXPECT_EQ(shorter[159], 0xAB);
    EXPECT_EQ(shorter[160], 0x00);
    EXPECT_EQ(log.withMessage("Input payload is smaller than command size").size(), 1u);
}

TEST_F(AtaLsiPathTest, DownloadMicrocodeUpdatesTheDriveAndAnAbortedChunkFails)
{
    qvk::core::Device device;
    device.properties = lsiDevice(marlux::testing::lsiSataId);
    // With the path set as the device's ATA command set, the firmware helpers reach the drive
    // through ata::lsi.
    device.addCommandPath(path);
    device.setCommandSet(qvk::constants::COMMAND_SET_ATA, path->getName());
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010140");

    auto corrupt = marlux::testing::ataImage("G1010150", 9000);
    // Flipping the last byte spoils the image; the download fails with code 10, the same code as
    // the drive's abort above, and the revision stays G1010140.
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(marlux::testing::downloadMicrocode(device, corrupt).code(), 10);
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010140");

    EXPECT_EQ(marlux::testing::downloadMicrocode(device, marlux::testing::ataImage("G1010150", 9000)),
              qvk::core::status::completedSuccessfully());
    EXPECT_EQ(marlux::testing::firmwareRevision(device), "G1010150");
    // After the update, the path's own test still passes on the device.
    EXPECT_TRUE(path->test(device.properties));
}

} // namespace
