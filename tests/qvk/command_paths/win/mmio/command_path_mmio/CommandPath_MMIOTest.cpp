// "mmio::pqv" end to end: the register requests of the simulated maker's miniport.
#include "qvk/command_paths/win/mmio/command_path_mmio/CommandPath_MMIO.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_mmio/Commands_MMIO.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::mmio::CommandPath;
namespace mmio = qvk::commands::mmio;
using MmioResult = qvk::protocol_results::mmio::ProtocolResult;

class MmioPathTest : public NvmeStack {
protected:
    // Path over the maker's miniport port; the NvmeStack fixture records each request the machine
    // receives.
    CommandPath path{open(marlux::testing::pqvPort)};
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;
};

TEST_F(MmioPathTest, TheIdentifyRegisterReadReturnsTheControllerData)
{
    mmio::Identify identify;
    // Identify is a register read sent as one IOCTL_SCSI_MINIPORT request.
    const auto transaction = path.sendCommand(identify, none, properties);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    // 4132 bytes: a 36-byte header followed by 4096 data bytes.
    ASSERT_EQ(request.size(), 4132u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "NvmeMini");
    EXPECT_EQ(field(request, 12, 4), 5u);
    // The control code at 16 is the one the cases below get for function 0x806.
    EXPECT_EQ(field(request, 16, 4), 0xE0002018u);
    EXPECT_EQ(field(request, 24, 4), 4104u);
    EXPECT_EQ(field(request, 32, 4), 0u);
    ASSERT_EQ(transaction.outputPayload.size(), 4096u);
    // The controller data's model string at offset 24.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(transaction.outputPayload.data()) + 24, 19),
              "VORAX YUPW2WZ800G8Y");
    const auto* result = dynamic_cast<const MmioResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->payload.size(), 37u);
    EXPECT_FALSE(transaction.endTime.is_not_a_date_time());
}

TEST_F(MmioPathTest, FunctionsLengthsAndOutcomes)
{
    struct Case {
        const char* what;
        std::uint16_t function;
        std::uint64_t bytes;
        std::function<void()> arrange;
        std::uint32_t controlCode; // 0: nothing sent
        std::uint32_t size;
        qvk::core::Status status;
        bool result;
    };
    const auto nothing = [] {};
    // Functions map to control codes as 0xE0000000 | function << 2: 0 gives 0xE0000000, 0x800
    // gives 0xE0002000 and 0x806 gives 0xE0002018. 0x100000200 bytes is cut to its low 32 bits,
    // 0x200 = 512, for a 548-byte request. 0xFFFFFFDC + 36 equals 2^32, which does not fit in 32
    // bits, so nothing is sent and the arguments are refused.
    const Case cases[] = {
        {"function 0", 0, 0, nothing, 0xE0000000, 36, qvk::core::Status(3, 2, "IOCTL error. Invalid IOCTL code."),
         true},
        // The pass-through's code: too short a request for it.
        {"function 800h", 0x800, 0, nothing, 0xE0002000, 36,
         qvk::core::Status(3, 4, "IOCTL error. Insufficient input buffer."), true},
        {"2^32 + 512 bytes", 0x806, 0x100000200ull, nothing, 0xE0002018, 36 + 512,
         qvk::core::status::completedSuccessfully(), true},
        {"the driver call fails", 0x806, 4096, [this] { machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_NOT_READY); },
         0xE0002018, 4132, qvk::core::Status(1, ERROR_NOT_READY, ""), false},
        {"no room for the request", 0x806, 0xFFFFFFDCull, nothing, 0, 0, qvk::core::status::invalidArguments(), false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, so the chopping message is counted for that row alone.
        const marlux::testing::LogCapture log;
        // Cleared so a row that sends nothing sees an empty request list.
        machine->clearRequests();
        c.arrange();
        mmio::ReadCommand command("Probe");
        command.controlCode = c.function;
        command.transferBytes = c.bytes;
        const auto transaction = path.sendCommand(command, none, properties);
        EXPECT_EQ(transaction.getStatus(), c.status) << c.what;
        // Rows that give a message also have it compared as text.
        if (!c.status.message().empty()) {
            EXPECT_EQ(transaction.getStatus().message(), c.status.message()) << c.what;
        }
        // The driver-call failure and the overflow leave no protocol result; IOCTL errors the
        // driver reports in its reply keep one.
        EXPECT_EQ(transaction.getProtocolResult() != nullptr, c.result) << c.what;
        if (c.status != qvk::core::status::completedSuccessfully()) {
            EXPECT_EQ(transaction.outputPayload.size(), 0u) << c.what;
        }
        if (c.controlCode == 0) {
            EXPECT_TRUE(controls(IOCTL_SCSI_MINIPORT).empty()) << c.what;
            continue;
        }
        const auto request = lastInput(IOCTL_SCSI_MINIPORT);
        EXPECT_EQ(field(request, 16, 4), c.controlCode) << c.what;
        EXPECT_EQ(request.size(), c.size) << c.what;
        // Only byte counts above 0xFFFFFFFF log the chopping warning.
        const bool chopped = c.bytes > 0xFFFFFFFFull;
        EXPECT_EQ(
            log.withMessage("The MMIO command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down")
                .size(),
            chopped ? 1u : 0u)
            << c.what;
    }
}

TEST_F(MmioPathTest, OnlyRegisterRequestsAndOnlyOnTheMakersDriver)
{
    qvk::commands::nvme::Identify identify;
    const auto refused = path.sendCommand(identify, none, properties);
    // An NVMe Identify belongs to another command set: status 30, and the transaction keeps no
    // command.
    EXPECT_EQ(refused.getStatus(),
              qvk::core::Status(30, "Unsupported command. Only MMIO commands are supported by this CommandPath."));
    EXPECT_EQ(refused.getCommand(), nullptr);
    EXPECT_TRUE(path.test(properties));
    // The inbox and enterprise ports are not the maker's driver, so test() fails on both.
    EXPECT_FALSE(CommandPath(open(marlux::testing::inboxPort)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::enterprisePort)).test(properties));
}

} // namespace
