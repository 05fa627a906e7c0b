// "nvme::lsi" end to end: path, adapter connection, the simulated LSI adapter library and
// the NVMe drive behind it.
#include "qvk/command_paths/common/nvme/command_path_nvme_lsi/CommandPath_NVME_LSI.h"

#include <set>
#include <string>

#include "qvk/commands/commands_generic_ioctl/Commands_Generic_IOCTL.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/command_paths/AdapterStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::AdapterStack;
using platform::sim::LsiAdapterLibrary;
using qvk::command_paths::nvme::lsi::CommandPath;
using wire::lsi::NvmePassThrough;
namespace nvme = qvk::commands::nvme;

// Same layout as the ATA fixture, but with the NVMe drive's properties; adapter is declared first
// so it exists when path is built over it.
class NvmeLsiPathTest : public AdapterStack {
protected:
    std::shared_ptr<qvk::connections::common::lsi::Connection> adapter = openAdapter();
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(adapter);
    qvk::core::PropertyMap properties = lsiDevice(marlux::testing::lsiNvmeId);

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
};

TEST_F(NvmeLsiPathTest, IdentifyGoesOutAsEncapsulatedPassThrough)
{
    nvme::Identify identify;
    identify.setCNS(1);
    const auto transaction = send(identify);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    const auto& call = lastReceived();
    EXPECT_EQ(call.block.commandType, 6);
    // commandType 6 with command 4 is the pair the error test below gives failNext to fail an
    // IDENTIFY; the ATA path uses command 2.
    EXPECT_EQ(call.block.command, 4);
    EXPECT_EQ(call.block.deviceId, 7);
    // dataSize exceeds the 4096 data bytes by 228, the rest of the call beside the data.
    EXPECT_EQ(call.block.dataSize, 4324u);
    const auto block = lastBlock<NvmePassThrough>();
    EXPECT_EQ(block.deviceId, 7);
    EXPECT_EQ(block.direction, 2);
    EXPECT_EQ(block.timeoutSeconds, 5);
    EXPECT_EQ(block.submissionLength, 64);
    // The 64 submission bytes are a byte-for-byte copy of the command's submission queue entry.
    EXPECT_EQ(std::memcmp(block.submission, &identify.submissionQueueEntry, 64), 0);
    // Compared with 0x30 for the no-data admin command in the error test, the extra 0x02 comes
    // with the data-in transfer.
    EXPECT_EQ(block.flags, 0x32);
    // The 16 completion bytes come back as the 16-byte payload of the NVMe result.
    EXPECT_EQ(block.completionLength, 16);
    EXPECT_EQ(block.dataLength, 4096u);

    ASSERT_EQ(transaction.outputPayload.size(), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(transaction.outputPayload.data()) + 24, 19),
              "VORAX CSHH9XE512G5T");
    const auto* result =
        dynamic_cast<const qvk::protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->payload.size(), 16u);
    EXPECT_TRUE(path->test(properties));
}

TEST_F(NvmeLsiPathTest, TransferLengthsAndTheirLimits)
{
    nvme::Identify identify;
    identify.transferBytes = 0;
    identify.transferBlocks = 8;
    // 8 blocks of 4096-byte sectors give 8 × 4096 = 32768 bytes, used although transferBytes is 0.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    send(identify).getStatus().ignore();
    EXPECT_EQ(lastBlock<NvmePassThrough>().dataLength, 32768u); // blocks before bytes

    // Sizes are never cut to 32 bits: a transfer that does not fit is refused unsent.
    library->clearReceived();
    identify.transferBlocks = 0;
    // 0x100000000 is 2^32, one past the largest size 32 bits can hold.
    identify.transferBytes = 0x100000000ULL;
    EXPECT_EQ(send(identify).getStatus(), qvk::core::status::invalidTransferSize());
    // received is empty only because it was cleared just before, so the check shows this send
    // never reached the library.
    EXPECT_TRUE(library->received().empty());

    // The drive returns the 512 bytes of the SMART log its command asks for, of 1024.
    nvme::GetLogPage smart;
    smart.submissionQueueEntry.namespaceId = 0xFFFFFFFF;
    // The log id 0x02 sits in the low bits and the dword count less one from bit 16 up: 512 / 4 =
    // 128 dwords, less one is 127, so cdw10 = 0x007F0002.
    smart.submissionQueueEntry.cdw10 = 0x02 | (512 / 4 - 1) << 16;
    smart.transferBytes = 1024;
    marlux::testing::LogCapture log;
    const auto transaction = send(smart);
    // Expecting 1024 bytes and getting 512 gives unexpectedDataAmount, logged once, and none of
    // the 512 bytes reach outputPayload.
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::unexpectedDataAmount());
    EXPECT_EQ(log.withMessage("Not enough output data was given... expected 1024... got 512").size(), 1u);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
}

TEST_F(NvmeLsiPathTest, CompletionErrorsLibraryFailuresAndRefusals)
{
    nvme::Command vendor("Vendor");
    vendor.submissionQueueEntry.dword0.opcode = 0xC5;
    vendor.admin = true;
    vendor.dataNone = true;
    auto transaction = send(vendor);
    // The drive's completion reports an error for opcode 0xC5, so the status is
    // nvmeCommandReportedProblem and the result is kept for reading the completion.
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::nvmeCommandReportedProblem());
    EXPECT_NE(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(lastBlock<NvmePassThrough>().flags, 0x30); // no data, admin

    // 6 and 4 match the NVMe call, and 3 comes back as the code in category 6; unlike the ATA and
    // SCSI paths, no result is attached and the output stays empty.
    library->failNext({6, 4, 3});
    nvme::Identify identify;
    transaction = send(identify);
    EXPECT_EQ(transaction.getStatus().code(), 3);
    EXPECT_EQ(transaction.getStatus().category(), 6);
    EXPECT_EQ(transaction.getStatus().message(), "LSI failure reported");
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);
    EXPECT_EQ(transaction.outputPayload.size(), 0u);

    // The SATA drive does not speak NVMe: the test fails.
    auto sata = lsiDevice(marlux::testing::lsiSataId);
    EXPECT_FALSE(path->test(sata));

    // Cleared so the empty check at the end covers only the two refused sends below.
    library->clearReceived();
    marlux::testing::LogCapture log;
    qvk::commands::ata::IdentifyDevice ata;
    EXPECT_EQ(send(ata).getStatus(), qvk::core::status::onlyNvmeCommandsSupported());
    EXPECT_EQ(log.withMessage("Unsupported command was sent down the NVMe/LSI ommand path").size(), 1u);
    nvme::AsynchronousEventRequest event;
    // AsynchronousEventRequest is an NVMe command yet is still refused, with a different status
    // from the ATA command's; neither send reaches the library.
    EXPECT_EQ(send(event).getStatus(), qvk::core::status::commandNotSupportedByCommandPath());
    EXPECT_TRUE(library->received().empty());
}

TEST_F(NvmeLsiPathTest, ResetIsAControllerResetOfTheAdapter)
{
    marlux::testing::LogCapture log;
    qvk::commands::generic_ioctl::Reset reset;
    auto transaction = send(reset);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(log.withMessage("Detected an attempt to issue an NVMe Controller reset").size(), 1u);
    const auto& call = lastReceived();
    // The reset is its own call, commandType 1 with command 26, with controller, device, size and
    // address all zero, so no data goes with it and the transaction records no command.
    EXPECT_EQ(call.block.commandType, 1);
    EXPECT_EQ(call.block.command, 26);
    EXPECT_EQ(call.block.controllerId, 0u);
    EXPECT_EQ(call.block.deviceId, 0);
    EXPECT_EQ(call.block.dataSize, 0u);
    EXPECT_EQ(call.block.dataAddress, 0u);
    EXPECT_EQ(transaction.getCommand(), nullptr);

    // 1 and 26 match the reset call; the library's code 2 becomes the status code.
    library->failNext({1, 26, 2});
    const qvk::core::Status failed = send(reset).getStatus();
    EXPECT_EQ(failed.code(), 2);
    // The reset steps, and the library's refusal of them, are the command's own lines.
    for (const std::string& line :
         {std::string("Detected an attempt to issue an NVMe Controller reset"),
          std::string("About to send SL_CTRL_CMD_TYPE/SL_RESET_CONTROLLER"), failed.toString()}) {
        // Each line, including the failed status's own text, must be logged from the path's
        // sendCommand and from nowhere else.
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"CommandPath_NVME_LSI.cpp sendCommand"}) << line;
    }

    qvk::commands::generic_ioctl::OFANVMeReset other;
    // OFANVMeReset is not taken as a controller reset and is refused.
    EXPECT_EQ(send(other).getStatus(), qvk::core::status::onlyNvmeCommandsSupported());
}

} // namespace
