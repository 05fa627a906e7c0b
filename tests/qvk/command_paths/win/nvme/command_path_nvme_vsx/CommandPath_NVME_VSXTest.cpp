// "nvme::vsx" end to end: the maker's RAID driver of the simulated machine with its two
// NVMe members.
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"

#include <set>

#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/command_paths/Completions.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::vsx::CommandPath;
namespace nvme = qvk::commands::nvme;
using NvmeResult = qvk::protocol_results::nvme::ProtocolResult;

std::string text(const qvk::core::Payload& payload, std::size_t offset, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(payload.data()) + offset, size);
}

// Each test gets a path on the RAID port and default properties that address target 1, the member
// whose replies the tests check.
class VsxPathTest : public NvmeStack {
protected:
    // Outlives the path, whose engine may still deliver (a cancelled event request) until
    // it is stopped.
    marlux::testing::Completions completions;
    std::unique_ptr<CommandPath> path = std::make_unique<CommandPath>(open(marlux::testing::raidPort));
    // Builds properties with only TargetID set, so PathID and LUN stay absent.
    qvk::core::PropertyMap member(std::uint32_t target)
    {
        qvk::core::PropertyMap map;
        map.setUint32(qvk::core::properties::TargetID(), target);
        return map;
    }
    qvk::core::PropertyMap properties = member(1);

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
};

TEST_F(VsxPathTest, IdentifyTravelsToTheMemberAtItsAddress)
{
    nvme::Identify identify;
    identify.setCNS(1);
    const auto transaction = send(identify);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    // 4260 = a 164-byte header + 4096 data bytes. After the 28-byte SRB_IO_CONTROL part, bytes 29
    // to 31 hold the address (target 1 in byte 30) and byte 32 the entry's opcode.
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    ASSERT_EQ(request.size(), 4260u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "VoraxNvm");
    EXPECT_EQ(field(request, 12, 4), 60u);
    EXPECT_EQ(field(request, 16, 4), 0xF0002808u);
    EXPECT_EQ(field(request, 20, 4), 0u);
    EXPECT_EQ(field(request, 24, 4), 4260u - 28u);
    EXPECT_EQ(request[28], 1);
    EXPECT_EQ(request[29], 0);
    EXPECT_EQ(request[30], 1);
    EXPECT_EQ(request[31], 0);
    EXPECT_EQ(request[32], 0x06);
    EXPECT_EQ(request[96], 0); // admin
    // Byte 116 carries the header length, 164, and byte 120 the data length, 4096.
    EXPECT_EQ(field(request, 116, 4), 164u);
    EXPECT_EQ(field(request, 120, 4), 4096u);
    ASSERT_EQ(transaction.outputPayload.size(), 4096u);
    // In Identify controller data the serial number starts at byte 4; TargetID 1 selects which
    // member's serial comes back.
    EXPECT_EQ(text(transaction.outputPayload, 4, 15), "PHTT0400C2217P4"); // the second member
    const auto* result = dynamic_cast<const NvmeResult*>(transaction.getProtocolResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->payload.size(), 16u);
    EXPECT_EQ(result->payload.data()[14] & 1, 1); // phase tag only
}

TEST_F(VsxPathTest, AddressesLengthsAndQueuesAsTheDriverReceivesThem)
{
    // Each case sends a no-data command with its own properties. It checks the size, the three
    // address bytes, the queue byte, and the data length at 120, which is always the size minus
    // 164.
    struct Case {
        const char* what;
        std::uint32_t pathId; // ~0: absent
        std::uint32_t targetId;
        std::uint32_t blocks;
        std::uint64_t bytes;
        std::uint32_t sectorSize;
        bool admin;
        std::uint32_t size;
        BYTE address[3];
        BYTE queue;
    };
    const Case cases[] = {
        {"no address properties", ~0u, ~0u, 0, 0, 0, true, 164, {0, 0, 0}, 0},
        {"a path of 257", 257, 0, 0, 0, 0, true, 164, {1, 0, 0}, 0},
        {"an I/O command", ~0u, ~0u, 0, 0, 0, false, 164, {0, 0, 0}, 1},
        {"8 blocks, no sector size", ~0u, ~0u, 8, 0, 0, true, 164 + 4096, {0, 0, 0}, 0},
        {"8 blocks of 4096", ~0u, ~0u, 8, 0, 4096, true, 164 + 32768, {0, 0, 0}, 0},
        {"2^32 + 1 bytes", ~0u, ~0u, 0, 0x100000001ull, 0, true, 165, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        qvk::core::PropertyMap map;
        if (c.pathId != ~0u) {
            map.setUint32(qvk::core::properties::PathID(), c.pathId);
            map.setUint32(qvk::core::properties::TargetID(), c.targetId);
        }
        if (c.sectorSize != 0) {
            map.setUint32(qvk::core::properties::SectorSize(), c.sectorSize);
        }
        nvme::Command command("Probe");
        command.admin = c.admin;
        command.dataNone = true;
        command.transferBlocks = c.blocks;
        command.transferBytes = c.bytes;
        qvk::core::Payload none;
        path->sendCommand(command, none, map);
        const auto request = lastInput(IOCTL_SCSI_MINIPORT);
        EXPECT_EQ(request.size(), c.size) << c.what;
        EXPECT_EQ(request[29], c.address[0]) << c.what;
        EXPECT_EQ(request[30], c.address[1]) << c.what;
        EXPECT_EQ(request[31], c.address[2]) << c.what;
        EXPECT_EQ(request[96], c.queue) << c.what;
        EXPECT_EQ(field(request, 120, 4), c.size - 164u) << c.what;
    }
}

TEST_F(VsxPathTest, ALargerPayloadSendsItsFirstBytes)
{
    const marlux::testing::LogCapture log;
    nvme::Command write("Write");
    write.submissionQueueEntry.dword0.opcode = wire::nvme::nvm_opcode::write;
    write.submissionQueueEntry.namespaceId = 1;
    write.dataOut = true;
    write.transferBytes = 512;
    std::vector<BYTE> bytes(600, 0x5A);
    send(write, marlux::testing::payloadOf(bytes));
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    ASSERT_EQ(request.size(), 164u + 512u);
    // The last of the 512 sent bytes is a payload byte. The remaining 88 payload bytes are left
    // out and logged.
    EXPECT_EQ(request[164 + 511], 0x5A);
    EXPECT_EQ(log.withMessage("Not all input payload data was used. Input size = 600 and Transfer size = 512").size(),
              1u);
}

TEST_F(VsxPathTest, DriverAndCompletionOutcomes)
{
    using platform::sim::NvmeQueue;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::uint32_t target;
        qvk::core::Status status;
        std::uint32_t data;
        bool result;
    };
    // Injects a status of the given type and code for Identify on the admin queue of raid1, the
    // member that target 1 addresses.
    const auto inject = [this](BYTE type, BYTE code) {
        return [=, this] {
            onDrive("raid1", [&](platform::sim::NvmeDrive& model) {
                model.injectStatus({0x06, NvmeQueue::Admin, type, code, false, 1});
            });
        };
    };
    // Category 4 is the driver reporting an error, and an absent member gives code 3. A failed
    // call and a short reply both end in category 1, the short reply as ERROR_GEN_FAILURE, each
    // with the system's message.
    const Case cases[] = {
        {"success", [] {}, 1, qvk::core::status::completedSuccessfully(), 4096, true},
        {"a command-specific status", inject(1, 0), 1, qvk::core::status::nvmeCommandReportedProblem(), 4096, true},
        {"no member there", [] {}, 5, qvk::core::Status(4, 3, "Driver reported an error."), 0, false},
        {"the driver call fails", [this] { machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_IO_DEVICE); }, 1,
         qvk::core::Status(1, ERROR_IO_DEVICE, ""), 0, false},
        // The request did not come back whole: a failure though the system set no error.
        {"a short reply", [this] { machine->shortenNext(IOCTL_SCSI_MINIPORT, 1, 100); }, 1,
         qvk::core::Status(1, ERROR_GEN_FAILURE, ""), 0, false},
    };
    for (const Case& c : cases) {
        const marlux::testing::LogCapture log;
        c.arrange();
        nvme::Identify identify;
        identify.setCNS(1);
        qvk::core::Payload none;
        auto map = member(c.target);
        const auto transaction = path->sendCommand(identify, none, map);
        EXPECT_EQ(transaction.getStatus(), c.status) << c.what;
        EXPECT_EQ(transaction.outputPayload.size(), c.data) << c.what;
        EXPECT_EQ(transaction.getProtocolResult() != nullptr, c.result) << c.what;
        // Every outcome, failures included, stamps an end time.
        EXPECT_FALSE(transaction.endTime.is_not_a_date_time()) << c.what;
        if (c.status.category() == 1) {
            EXPECT_EQ(transaction.getStatus().message(), qvk::core::getSystemErrorMessage(c.status.code())) << c.what;
        }
    }
}

// A RAID driver that answers every pass-through with ReturnCode 0.
class ZeroReturnCodeDriver : public platform::sim::Driver {
public:
    std::string type() const override { return "zeroReturnCode"; }
    void save(platform::sim::JsonWriter&) const override {}
    // Echoes the request, so the return code at byte 20 comes back as the path set it, 0.
    DWORD control(platform::sim::IoRequest& request) override
    {
        std::copy(request.input.begin(), request.input.end(), request.output.begin());
        request.bytesReturned = static_cast<DWORD>(request.output.size());
        return ERROR_SUCCESS;
    }
};

TEST_F(VsxPathTest, ReturnCodeZeroFailsAPassThroughButNotAFirmwareRequest)
{
    machine->addEndpoint("\\\\.\\Scsi9:", std::make_shared<ZeroReturnCodeDriver>());
    CommandPath zero(open("\\\\.\\Scsi9:"));
    nvme::Identify identify;
    qvk::core::Payload none;
    // With return code 0 the pass-through fails as category 4, code 0, while a firmware commit
    // through the same driver succeeds.
    EXPECT_EQ(zero.sendCommand(identify, none, properties).getStatus(), qvk::core::Status(4, 0, ""));
    auto commit = marlux::testing::firmwareCommit(2, 1);
    EXPECT_EQ(zero.sendCommand(commit, none, properties).getStatus(), qvk::core::status::completedSuccessfully());
}

TEST_F(VsxPathTest, FirmwareRequestsCarryTheImageAndActivateIt)
{
    nvme::FirmwareImageDownload piece;
    // cdw11 is the image offset in dwords, 256 × 4 = 1024, which appears at byte 64. Byte 72
    // carries the 4096-byte length.
    piece.submissionQueueEntry.cdw11 = 256;
    piece.transferBytes = 4096;
    send(piece, qvk::core::Payload(4096));
    auto request = lastInput(IOCTL_SCSI_MINIPORT);
    // Firmware requests use their own signature and control code. 4184 bytes = an 88-byte header +
    // the 4096-byte piece.
    ASSERT_EQ(request.size(), 4184u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "VoraxFw ");
    EXPECT_EQ(field(request, 16, 4), 0xF0000040u);
    EXPECT_EQ(field(request, 32, 4), 1u);
    EXPECT_EQ(field(request, 36, 4), 24u);
    EXPECT_EQ(field(request, 40, 4), 2u);
    EXPECT_EQ(field(request, 44, 4), 1u);
    EXPECT_EQ(field(request, 48, 4), 56u);
    EXPECT_EQ(field(request, 52, 4), 4096u + 32u);
    EXPECT_EQ(field(request, 56, 4), 2u);
    EXPECT_EQ(field(request, 60, 4), 32u);
    EXPECT_EQ(field(request, 64, 8), 1024u);
    EXPECT_EQ(field(request, 72, 8), 4096u);
    EXPECT_EQ(request[80], 0xFF);
    EXPECT_EQ(field(request, 84, 4), 0u);

    // The piece above is not the image: its activation fails, in the driver's words.
    nvme::FirmwareCommit commit;
    // The slot sits in bits 0 to 2 and the action in bits 3 to 5: 1 << 3 | 2 = 0x0A.
    commit.submissionQueueEntry.cdw10 = 0x0A; // slot 2, action 1
    const auto refused = send(commit);
    request = lastInput(IOCTL_SCSI_MINIPORT);
    // The commit request carries no image data: 68 bytes, with the slot, 2, in byte 64.
    ASSERT_EQ(request.size(), 68u);
    EXPECT_EQ(field(request, 40, 4), 3u);
    EXPECT_EQ(field(request, 52, 4), 12u);
    EXPECT_EQ(field(request, 56, 4), 1u);
    EXPECT_EQ(field(request, 60, 4), 12u);
    EXPECT_EQ(request[64], 2);
    // The 4096-byte piece is not a valid image, so the driver's firmware status comes back as the
    // code in category 4, and no protocol result is kept.
    EXPECT_EQ(refused.getStatus(), qvk::core::Status(4, FIRMWARE_STATUS_INVALID_IMAGE, "Driver reported an error."));
    EXPECT_EQ(refused.getProtocolResult(), nullptr);

    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme,
                                                      marlux::testing::raidFamily, "V3060100", 20000);
    // Downloads a whole image for this drive family. Each piece must succeed before the commit.
    for (const auto& status : marlux::testing::downloadImage(*path, image, 8192, properties)) {
        ASSERT_EQ(status, qvk::core::status::completedSuccessfully());
    }
    ASSERT_EQ(send(commit).getStatus(), qvk::core::status::completedSuccessfully());
    // Only the addressed member, raid1 at target 1, runs the new revision; raid0 keeps its own.
    EXPECT_EQ(drive("raid1")->firmwareRevision(), "V3060100");
    EXPECT_EQ(drive("raid0")->firmwareRevision(), "V3050210");
}

TEST_F(VsxPathTest, EventRequestsAreQueuedAndEndWhenThePathCloses)
{
    nvme::AsynchronousEventRequest request;
    completions.attach(request);
    const marlux::testing::LogCapture log;
    EXPECT_EQ(send(request).getStatus(), qvk::core::Status(42, ""));
    for (const char* line : {"Asynchronous command received", "Creating async engine command",
                             "Creating async engine for AER", "AER command was queued"}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"CommandPath_NVME_VSX.cpp sendCommand"}) << line;
    }
    // The member holds this one request until the path closes.
    ASSERT_TRUE(eventRequestsOutstanding("raid1", 1));
    nvme::Identify identify;
    identify.setCNS(1);
    // The asynchronous Identify returns its result in the same call, while the event request stays
    // queued in the driver.
    identify.asynchronous = true; // not an event request: sent at once
    EXPECT_EQ(send(identify).getStatus(), qvk::core::status::completedSuccessfully());
    // Destroying the path cancels the request still in the driver. completions, declared before
    // path, outlives it and records ERROR_OPERATION_ABORTED.
    path.reset();
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.records()[0].statusCode, ERROR_OPERATION_ABORTED);
}

TEST_F(VsxPathTest, RefusesOtherSetsAndTestsWithIdentify)
{
    qvk::commands::scsi::Inquiry inquiry;
    const auto scsi = send(inquiry);
    EXPECT_EQ(scsi.getStatus(), qvk::core::status::onlyNvmeCommandsSupported());
    EXPECT_EQ(scsi.getCommand(), nullptr);
    EXPECT_TRUE(controls(IOCTL_SCSI_MINIPORT).empty());

    // test() goes through Identify to target 1. It passes, then fails once raid1 answers Identify
    // (06h) with status code 02h.
    EXPECT_TRUE(path->test(properties));
    onDrive("raid1", [](platform::sim::NvmeDrive& model) {
        model.injectStatus({0x06, platform::sim::NvmeQueue::Admin, 0, 0x02, true, 1});
    });
    EXPECT_FALSE(path->test(properties));
}

} // namespace
