// "nvme::pqv" end to end: the maker's NVMe miniport of the simulated machine and the drive
// behind it. Requests are read back as the driver received them.
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_pqv_nvme_driver/Commands_PQV_NVMe_Driver.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/System.h"
#include "qvk/core/XmlElement.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/command_paths/Completions.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::Completions;
using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::pqv::CommandPath;
namespace nvme = qvk::commands::nvme;
using NvmeResult = qvk::protocol_results::nvme::ProtocolResult;

constexpr std::size_t dataAt = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);

std::string text(const qvk::core::Payload& payload, std::size_t offset, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(payload.data()) + offset, size);
}

const NvmeResult* completionOf(const qvk::core::CommandTransaction& transaction)
{
    return dynamic_cast<const NvmeResult*>(transaction.getProtocolResult());
}

// Each test gets a path opened on the maker's port of the simulated machine, empty default
// properties, and an empty payload for commands that carry no data.
class PqvPathTest : public NvmeStack {
protected:
    // Outlives the path, whose engine may still deliver (a cancelled event request) until
    // it is stopped.
    Completions completions;
    std::unique_ptr<CommandPath> path = std::make_unique<CommandPath>(open(marlux::testing::pqvPort));
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;

    // Sends through the fixture's path with the fixture's properties. The payload is taken by
    // value, so callers may pass a temporary.
    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }

    // Reads the revision the drive reports at this moment. Identify with CNS 1 returns the
    // controller data, whose bytes 64 to 71 hold the firmware revision, so a test can see when a
    // new image becomes active.
    std::string firmwareRevision()
    {
        nvme::Identify identify;
        identify.setCNS(1);
        return text(send(identify).outputPayload, 64, 8);
    }
};

TEST_F(PqvPathTest, IdentifyTravelsAsOneNvmeMiniRequestAndReturnsTheControllerData)
{
    const marlux::testing::LogCapture log;
    nvme::Identify identify;
    identify.setCNS(1);
    const auto transaction = send(identify);
    ASSERT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());

    // The request is a 153-byte header followed by the 4096 data bytes. Its first 28 bytes are the
    // Windows SRB_IO_CONTROL: header length, signature, a timeout of 60, control code, return
    // code, and the length of the rest (4249 - 28 = 4221).
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    ASSERT_EQ(request.size(), 153u + 4096u);
    EXPECT_EQ(field(request, 0, 4), 28u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "NvmeMini");
    EXPECT_EQ(field(request, 12, 4), 60u);
    EXPECT_EQ(field(request, 16, 4), 0xE0002000u);
    EXPECT_EQ(field(request, 20, 4), 0u);
    EXPECT_EQ(field(request, 24, 4), 153u + 4096u - 28u);
    // The submission entry starts at byte 52. Its first byte is the opcode (06h, Identify), and
    // its CDW10, 40 bytes in, carries CNS 1.
    EXPECT_EQ(request[52], 0x06);
    EXPECT_EQ(field(request, 52 + 40, 4), 1u);
    EXPECT_EQ(field(request, 132, 4), 2u); // from the device
    EXPECT_EQ(field(request, 136, 4), 0u); // admin queue
    EXPECT_EQ(field(request, 140, 4), 4096u);
    // Byte 148 repeats the size of the whole request, 153 + 4096 = 4249.
    EXPECT_EQ(field(request, 148, 4), 153u + 4096u);

    ASSERT_EQ(transaction.outputPayload.size(), 4096u);
    // In Identify controller data the model number starts at byte 24 and the firmware revision at
    // byte 64, as the NVMe layout places them.
    EXPECT_EQ(text(transaction.outputPayload, 24, 19), "VORAX YUPW2WZ800G8Y");
    EXPECT_EQ(text(transaction.outputPayload, 64, 8), "Q1320120");
    const NvmeResult* completion = completionOf(transaction);
    ASSERT_NE(completion, nullptr);
    wire::nvme::CompletionEntry entry;
    ASSERT_TRUE(entry.readFrom(completion->payload.data(), completion->payload.size()));
    EXPECT_EQ(entry.phaseTag(), 1);
    // The command holds the entry as the driver sent it, with the identifier it gave.
    EXPECT_NE(identify.submissionQueueEntry.dword0.commandId, 0);
    EXPECT_EQ(entry.commandIdentifier, identify.submissionQueueEntry.dword0.commandId);
    const auto* stored = dynamic_cast<const nvme::Command*>(transaction.getCommand());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->submissionQueueEntry.dword0.commandId, entry.commandIdentifier.get());

    // Each line must be logged exactly once and only from sendCommand. A change that logs a line
    // twice, or moves the driver call into another function, fails here.
    for (const char* line :
         {"Data length for this transfer: 4096", "SrbIoCtrl.ReturnCode: 0x00000000 (0)",
          "LUN: 0. Target: 0. PathId: 0. Adapter: 0.",
          "Calling DeviceIOControl: IOCTL_SCSI_MINIPORT (NVME_PASS_THROUGH_SRB_IO_CODE)",
          "Passing back NVMe completion. (CQE_VALIDITY_VALID)", "No error detected when sending command"}) {
        EXPECT_EQ(log.withMessage(line).size(), 1u) << line;
        // The driver road is a step of sendCommand: its lines are the command's.
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"CommandPath_NVME_PQV.cpp sendCommand"}) << line;
    }
}

TEST_F(PqvPathTest, LengthsControlCodesQueuesAndAddressesAsTheDriverReceivesThem)
{
    // Each case builds one command with its properties and states the request fields the driver
    // must see: total size, the length at 24, DataBufferLen at 140, the size again at 148, the
    // control code at 16, the queue at 136, and the SCSI address carried in ReturnCode at 20.
    struct Case {
        const char* what;
        std::function<void(nvme::Command&, qvk::core::PropertyMap&)> build;
        std::uint32_t payload;    // input bytes
        std::uint32_t size;       // request size
        std::uint32_t dataLength; // DataBufferLen
        std::uint32_t controlCode;
        std::uint32_t queue;
        std::uint32_t address; // ReturnCode on the way in
        const char* log;       // a line the case logs, or none
    };
    // Builds a data-in command of count blocks. With no SectorSize property a block counts as 512
    // bytes, so 8 blocks give 4096; with SectorSize 4096 the same 8 blocks give 32768.
    const auto blocks = [](std::uint32_t count) {
        return [count](nvme::Command& c, qvk::core::PropertyMap&) {
            c.transferBlocks = count;
            c.dataIn = true;
        };
    };
    const Case cases[] = {
        {"8 blocks, no sector size", blocks(8), 0, 153 + 4096, 4096, 0xE0002000, 1, 0, nullptr},
        {"8 blocks of 4096",
         [](nvme::Command& c, qvk::core::PropertyMap& p) {
             c.transferBlocks = 8;
             c.dataIn = true;
             p.setUint32(qvk::core::properties::SectorSize(), 4096);
         },
         0, 153 + 32768, 32768, 0xE0002000, 1, 0, nullptr},
        {"2^32 bytes",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             // Only the low 32 bits of the transfer length reach the request. 2^32 becomes 0 and
             // is logged as chopped, while 2^32 + 4096 in the next case becomes 4096.
             c.transferBytes = 0x100000000ull;
             c.dataNone = true;
         },
         0, 153, 0, 0xE0002000, 1, 0,
         "The NVMe command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it down"},
        {"2^32 + 4096 bytes",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             c.transferBytes = 0x100001000ull;
             c.dataIn = true;
         },
         0, 153 + 4096, 4096, 0xE0002000, 1, 0, nullptr},
        {"a short payload shrinks the transfer",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             // The 100-byte payload is shorter than the 512 bytes asked for. The request still
             // reserves 512 data bytes (153 + 512 = 665), but DataBufferLen says 100.
             c.transferBytes = 512;
             c.dataOut = true;
         },
         100, 665, 100, 0xE0002000, 1, 0,
         "The given inputPayload 100 was not large enough for the given dataLength 512. Will chop."},
        {"opcode 24h",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             // The control code depends on opcode and length. Here 24h with no data and E1h with
             // 4097 bytes go as the vendor-specific admin command (E000380Ch), while E1h with 4096
             // bytes goes as the plain pass-through (E0002000h).
             c.submissionQueueEntry.dword0.opcode = 0x24;
             c.admin = true;
         },
         0, 153, 0, 0xE000380C, 0, 0, nullptr},
        {"opcode E1h, 4096 bytes",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             c.submissionQueueEntry.dword0.opcode = 0xE1;
             c.admin = true;
             c.dataOut = true;
             c.transferBytes = 4096;
         },
         4096, 153 + 4096, 4096, 0xE0002000, 0, 0, nullptr},
        {"opcode E1h, 4097 bytes",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             c.submissionQueueEntry.dword0.opcode = 0xE1;
             c.admin = true;
             c.dataOut = true;
             c.transferBytes = 4097;
         },
         4097, 153 + 4097, 4097, 0xE000380C, 0, 0, nullptr},
        {"submission queue 5",
         [](nvme::Command& c, qvk::core::PropertyMap&) {
             // Admin commands use queue 0 unless a submission queue is named, as here with 5. The
             // block cases, which are not admin, go to queue 1.
             c.admin = true;
             c.submissionQueueId = 5;
         },
         0, 153, 0, 0xE0002000, 5, 0, nullptr},
        {"the SCSI address",
         [](nvme::Command& c, qvk::core::PropertyMap& p) {
             c.admin = true;
             // The address is packed into ReturnCode on the way in, path in bits 16 to 23 and
             // target in bits 8 to 15: path 2 and target 1 give 0x00020100.
             p.setUint32(qvk::core::properties::PathID(), 2);
             p.setUint32(qvk::core::properties::TargetID(), 1);
             p.setUint32(qvk::core::properties::Lun(), 0);
         },
         0, 153, 0, 0xE0002000, 0, 0x00020100, "SrbIoCtrl.ReturnCode: 0x00020100 (131328)"},
    };
    for (const Case& c : cases) {
        const marlux::testing::LogCapture log;
        // The requests are cleared for each case, so lastInput reads only this case's request. A
        // new log capture per case keeps an earlier case's line from being counted.
        machine->clearRequests();
        nvme::Command command("Probe");
        qvk::core::PropertyMap caseProperties;
        c.build(command, caseProperties);
        // A payload of c.payload bytes; only its size matters to these checks.
        qvk::core::Payload payload(c.payload);
        path->sendCommand(command, payload, caseProperties);
        const auto request = lastInput(IOCTL_SCSI_MINIPORT);
        EXPECT_EQ(request.size(), c.size) << c.what;
        EXPECT_EQ(field(request, 24, 4), c.size - 28u) << c.what;
        EXPECT_EQ(field(request, 140, 4), c.dataLength) << c.what;
        EXPECT_EQ(field(request, 148, 4), c.size) << c.what;
        EXPECT_EQ(field(request, 16, 4), c.controlCode) << c.what;
        EXPECT_EQ(field(request, 136, 4), c.queue) << c.what;
        EXPECT_EQ(field(request, 20, 4), c.address) << c.what;
        if (c.log != nullptr) {
            EXPECT_EQ(log.withMessage(c.log).size(), 1u) << c.what;
        }
    }
}

TEST_F(PqvPathTest, DriverReturnCodesAndCompletionStatusesBecomeTheTransactionStatus)
{
    using platform::sim::NvmeDrive;
    using platform::sim::NvmeQueue;
    // Each case may first arrange the machine, then builds a command. It states the resulting
    // status, whether a protocol result is kept, and how many output bytes come back.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void(nvme::Command&, qvk::core::PropertyMap&)> build;
        qvk::core::Status status;
        bool result;        // a protocol result is kept
        std::uint32_t data; // output bytes
    };
    const auto identify = [](nvme::Command& c, qvk::core::PropertyMap&) {
        c.submissionQueueEntry.dword0.opcode = wire::nvme::admin_opcode::identify;
        c.submissionQueueEntry.cdw10 = 1;
        c.admin = true;
        c.dataIn = true;
        c.transferBytes = 4096;
    };
    // Makes nvme1 answer Identify (06h) on the admin queue with the given status type and code.
    // The data still transfers, so these cases keep 4096 bytes and the completion, but the
    // transaction reports an NVMe problem.
    const auto inject = [this](BYTE type, BYTE code) {
        return [this, type, code] {
            onDrive("nvme1", [&](NvmeDrive& drive) {
                drive.injectStatus({0x06, NvmeQueue::Admin, type, code, true, 1});
            });
        };
    };
    // Driver return codes become category 3 statuses with the driver's text: PathID 1 yields 16,
    // and a read with no length yields 21. A failed DeviceIoControl becomes category 1 with the
    // system error. A reply too short for its fields keeps neither the result nor any data.
    const Case cases[] = {
        {"success", [] {}, identify, qvk::core::status::completedSuccessfully(), true, 4096},
        {"Invalid Field", inject(0, 0x02), identify, qvk::core::status::nvmeCommandReportedProblem(), true, 4096},
        {"a media error", inject(2, 0x81), identify, qvk::core::status::nvmeCommandReportedProblem(), true, 4096},
        {"another path and target", [] {},
         [&identify](nvme::Command& c, qvk::core::PropertyMap& p) {
             identify(c, p);
             p.setUint32(qvk::core::properties::PathID(), 1);
         },
         qvk::core::Status(3, 16, "IOCTL error. Invalid path target ID."), true, 0},
        {"no data for a read", [] {},
         [&identify](nvme::Command& c, qvk::core::PropertyMap& p) {
             identify(c, p);
             c.transferBytes = 0;
         },
         qvk::core::Status(3, 21, "IOCTL error. Zero data transfer length error."), true, 0},
        {"the driver call fails", [this] { machine->failNext(IOCTL_SCSI_MINIPORT, 1, ERROR_SEM_TIMEOUT); }, identify,
         qvk::core::Status(1, ERROR_SEM_TIMEOUT, ""), false, 0},
        {"a reply too short for its fields", [this] { machine->shortenNext(IOCTL_SCSI_MINIPORT, 1, 100); }, identify,
         qvk::core::status::notEnoughOutputData(), false, 0},
    };
    for (const Case& c : cases) {
        c.arrange();
        nvme::Command command("Probe");
        qvk::core::PropertyMap caseProperties;
        c.build(command, caseProperties);
        const auto transaction = path->sendCommand(command, none, caseProperties);
        EXPECT_EQ(transaction.getStatus(), c.status) << c.what << ": " << transaction.getStatus().toString();
        // Only the timeout case leaves its message out. For that case the transaction must carry
        // the system's text for ERROR_SEM_TIMEOUT.
        if (c.status.category() != 0) {
            EXPECT_EQ(transaction.getStatus().message(), c.status.message().empty()
                                                             ? qvk::core::getSystemErrorMessage(ERROR_SEM_TIMEOUT)
                                                             : c.status.message())
                << c.what;
        }
        EXPECT_EQ(completionOf(transaction) != nullptr, c.result) << c.what;
        EXPECT_EQ(transaction.outputPayload.size(), c.data) << c.what;
        // Failed sends still keep the command in the transaction.
        EXPECT_NE(transaction.getCommand(), nullptr) << c.what;
    }

    // The entry tells the NVMe status itself: command specific, Invalid Firmware Image.
    auto commit = marlux::testing::firmwareCommit(2, 1);
    const auto refused = send(commit);
    ASSERT_NE(completionOf(refused), nullptr);
    EXPECT_EQ(completionOf(refused)->getStatus(), qvk::core::Status(22, 7, ""));
}

// A driver that answers every pass-through with a completion entry it marks invalid.
class InvalidCompletionDriver : public platform::sim::Driver {
public:
    std::string type() const override { return "invalidCompletion"; }
    void save(platform::sim::JsonWriter&) const override {}
    // Copies the request into the reply so every header field comes back as sent. It then marks
    // the completion invalid with a timed-out error and writes 1, 2, 3, 4 at the start of the data
    // area.
    DWORD control(platform::sim::IoRequest& request) override
    {
        std::copy(request.input.begin(), request.input.end(), request.output.begin());
        request.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidity), NVME_CQE_VALIDITY_INVALID);
        request.writeOutput(offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidityError), NVME_CQE_VALIDITY_ERROR_CMD_TIMED_OUT);
        const BYTE data[4] = {1, 2, 3, 4};
        request.writeOutput(dataAt, data, sizeof(data));
        request.bytesReturned = static_cast<DWORD>(request.output.size());
        return ERROR_SUCCESS;
    }
};

TEST_F(PqvPathTest, AnInvalidCompletionEntryIsNotPassedBackButTheDataAre)
{
    // The fake driver gets its own endpoint, so the fixture's drive and path stay untouched.
    machine->addEndpoint("\\\\.\\Scsi9:", std::make_shared<InvalidCompletionDriver>());
    CommandPath invalid(open("\\\\.\\Scsi9:"));
    const marlux::testing::LogCapture log;
    nvme::Identify identify;
    const auto transaction = invalid.sendCommand(identify, none, properties);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(completionOf(transaction), nullptr);
    ASSERT_EQ(transaction.outputPayload.size(), 4096u);
    // The fourth byte the fake driver wrote, 4, reaches the output payload although the completion
    // entry was dropped.
    EXPECT_EQ(transaction.outputPayload.data()[3], 4);
    EXPECT_EQ(log.withMessage("Not passing back NVMe completion").size(), 1u);
    EXPECT_EQ(log.withMessage("CQE Validity From Passthrough IOCTL Structure: Validity: CQE_VALIDITY_INVALID (2). "
                              "Error Code: CQE_VALIDITY_ERROR_CMD_TIMED_OUT (2)")
                  .size(),
              1u);
}

// A driver-private command the path has no operation for.
class OtherDriverCommand : public qvk::commands::pqv_nvme_driver::Command {
public:
    OtherDriverCommand() : Command("Other") {}
    std::unique_ptr<qvk::core::Command> clone() const override { return std::make_unique<OtherDriverCommand>(*this); }
    std::string toString() const override { return "Other"; }
    std::unique_ptr<qvk::core::xml::XmlObject> toXmlObject() const override { return nullptr; }
};

TEST_F(PqvPathTest, RefusesWhatItCannotCarryWithoutCallingTheDriver)
{
    qvk::commands::scsi::Inquiry inquiry;
    // A SCSI command is refused before any driver call, and the transaction keeps no command.
    const auto scsi = send(inquiry);
    EXPECT_EQ(scsi.getStatus(), qvk::core::status::onlyNvmeCommandsSupported());
    EXPECT_EQ(scsi.getCommand(), nullptr);
    OtherDriverCommand other;
    const auto driver = send(other);
    EXPECT_EQ(driver.getStatus(), qvk::core::status::commandNotSupportedByCommandPath());
    EXPECT_EQ(driver.getCommand(), nullptr);
    // 153 + FFFFFF67h bytes do not fit a request.
    nvme::Command huge("Huge");
    huge.dataIn = true;
    huge.transferBytes = 0xFFFFFF67;
    // 153 + FFFFFF67h is exactly 2^32, one past the largest 32-bit length, so the size check
    // refuses it as invalid arguments.
    EXPECT_EQ(send(huge).getStatus(), qvk::core::status::invalidArguments());
    // None of the three refusals reached the driver.
    EXPECT_TRUE(controls(IOCTL_SCSI_MINIPORT).empty());
}

TEST_F(PqvPathTest, FirmwareDownloadAndCommitActivateTheNewRevisionAfterTheReset)
{
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme, marlux::testing::pqvFamily,
                                                      "Q1330200", 20000);
    for (const auto& status : marlux::testing::downloadImage(*path, image, 8192, properties)) {
        ASSERT_EQ(status, qvk::core::status::completedSuccessfully());
    }
    auto commit = marlux::testing::firmwareCommit(2, 1);
    ASSERT_EQ(send(commit).getStatus(), qvk::core::status::completedSuccessfully());
    // The commit alone does not switch the revision: Identify reports the old one until the reset
    // below.
    EXPECT_EQ(firmwareRevision(), "Q1320120"); // until the reset

    qvk::commands::pqv_nvme_driver::Reset reset;
    const auto resetting = send(reset);
    EXPECT_EQ(resetting.getStatus(), qvk::core::status::completedSuccessfully());
    ASSERT_NE(resetting.getCommand(), nullptr);
    EXPECT_FALSE(resetting.startTime.is_not_a_date_time());
    // The reset goes out as IOCTL_STORAGE_RESET_BUS with a single input byte, 0.
    EXPECT_EQ(lastInput(IOCTL_STORAGE_RESET_BUS), std::vector<BYTE>{0});
    EXPECT_EQ(firmwareRevision(), "Q1330200");

    // An image for another drive is refused and the running firmware stays.
    const auto foreign = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme,
                                                        marlux::testing::raidFamily, "Q1340000", 4096);
    // The download statuses are not checked here. Only the commit's refusal and the revision after
    // path->reset() matter.
    marlux::testing::downloadImage(*path, foreign, 8192, properties);
    auto again = marlux::testing::firmwareCommit(3, 1);
    const auto refused = send(again);
    EXPECT_EQ(refused.getStatus(), qvk::core::status::nvmeCommandReportedProblem());
    ASSERT_EQ(path->reset(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(firmwareRevision(), "Q1330200");
}

TEST_F(PqvPathTest, EventRequestsWaitInTheDriverUntilAnEventAndEndWhenThePathCloses)
{
    // Uses the wall clock instead of the machine's virtual one, so the recorded duration of the
    // answered request is real time and must be above zero.
    machine->clock().setVirtual(false); // the duration is time spent waiting for the event
    const marlux::testing::LogCapture log;
    nvme::AsynchronousEventRequest request;
    // Attached before sending, so both queued copies of the request report their completion to the
    // recorder.
    completions.attach(request);
    for (int i = 0; i < 2; ++i) {
        // The same request object is sent twice. Each send returns at once with status 42 and an
        // end time, while the request itself stays in the driver.
        const auto queued = send(request);
        EXPECT_EQ(queued.getStatus(), qvk::core::Status(42, "AER command has been queued successfully."));
        ASSERT_NE(queued.getCommand(), nullptr);
        EXPECT_FALSE(queued.endTime.is_not_a_date_time());
    }
    // The two queued requests share one async engine, created on the first send.
    EXPECT_EQ(log.withMessage("Creating async engine for AER").size(), 1u);
    for (const char* line : {"Asynchronous command received", "Creating async engine command",
                             "Creating async engine for AER", "AER command was queued"}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"CommandPath_NVME_PQV.cpp sendCommand"}) << line;
    }
    ASSERT_TRUE(eventRequestsOutstanding("nvme1", 2));

    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) { drive.postAsyncEvent(0x2, 0x01, 0x02); });
    ASSERT_TRUE(completions.waitFor(1));
    auto done = completions.records();
    ASSERT_EQ(done[0].statusCode, 0);
    ASSERT_EQ(done[0].data.size(), 16u);
    // The event's three values land in bytes 0, 1 and 2 of the completion's dword 0, which
    // therefore reads 0x00020102.
    EXPECT_EQ(field(done[0].data, 0, 4), 0x00020102u);
    EXPECT_GT(done[0].duration, 0.0);

    // The other request is still in the driver: closing the path ends it as cancelled.
    path.reset();
    ASSERT_TRUE(completions.waitFor(2));
    // The second record is the cancelled request, ending with ERROR_OPERATION_ABORTED, and the
    // drive holds no event request afterwards.
    EXPECT_EQ(completions.records()[1].statusCode, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(eventRequestsOutstanding("nvme1", 0));
}

TEST_F(PqvPathTest, OnlyTheEventRequestIsQueuedOtherAsynchronousCommandsAreSent)
{
    nvme::Identify identify;
    identify.setCNS(1);
    // Only the event request is queued. An Identify marked asynchronous is sent at once and
    // returns its 4096 bytes in the same call.
    identify.asynchronous = true;
    const auto transaction = send(identify);
    EXPECT_EQ(transaction.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(transaction.outputPayload.size(), 4096u);
}

// The path keeps its last request for the next one of the same size: each request must be
// byte for byte what a new path sends, with nothing of the data that went out or came back
// in the call before (the drive's reply, a longer payload).
TEST_F(PqvPathTest, ARequestOfTheSameSizeCarriesNothingOfTheOneBefore)
{
    const auto identify = [](std::uint32_t cns) {
        auto command = std::make_unique<nvme::Identify>();
        command->setCNS(cns);
        return std::unique_ptr<nvme::Command>(std::move(command));
    };
    const auto vendorOut = [](std::uint32_t bytes) {
        auto command = std::make_unique<nvme::Command>("Probe");
        command->submissionQueueEntry.dword0.opcode = 0xE1;
        command->admin = true;
        command->dataOut = true;
        command->transferBytes = bytes;
        return command;
    };
    const auto filled = [](std::uint32_t bytes, BYTE value) {
        return qvk::core::Payload(std::vector<BYTE>(bytes, value).data(), bytes);
    };
    const auto noData = [] {
        auto command = std::make_unique<nvme::Command>("Probe");
        command->submissionQueueEntry.dword0.opcode = 0x24;
        command->admin = true;
        return command;
    };
    struct Step {
        const char* what;
        std::unique_ptr<nvme::Command> command;
        qvk::core::Payload payload;
    };
    // identify(1) and vendorOut(4096) both make a 153 + 4096-byte request, so they share the kept
    // one. noData makes a 153-byte request, putting another size in between.
    Step steps[] = {
        {"identify: the drive's reply lands in the request", identify(1), {}},
        {"a short payload after a reply of the same size", vendorOut(4096), filled(100, 0xAB)},
        {"a whole payload", vendorOut(4096), filled(4096, 0xCD)},
        {"a short payload after a longer one", vendorOut(4096), filled(100, 0xEF)},
        {"a reply after data going out", identify(1), {}},
        {"another size between", noData(), {}},
        {"a short payload after the other size", vendorOut(4096), filled(10, 0x5A)},
    };
    // Each step sends a clone through the long-lived path, then the untouched original through a
    // new path on the same port. The two requests must be equal byte for byte.
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        machine->clearRequests();
        // The clone goes to the reused path, so the step's own command reaches the new path
        // exactly as built, whatever the first send writes into its copy.
        auto sent = step.command->clone();
        auto& command = dynamic_cast<nvme::Command&>(*sent);
        path->sendCommand(command, step.payload, properties);
        const auto reused = lastInput(IOCTL_SCSI_MINIPORT);
        // Cleared again, so the lastInput below is the new path's request.
        machine->clearRequests();
        CommandPath fresh(open(marlux::testing::pqvPort));
        fresh.sendCommand(*step.command, step.payload, properties);
        EXPECT_EQ(reused, lastInput(IOCTL_SCSI_MINIPORT));
    }
}

TEST_F(PqvPathTest, TestPassesOnTheMakersDriverOnly)
{
    // test() succeeds on the maker's port and fails on the inbox driver's port.
    EXPECT_TRUE(path->test(properties));
    CommandPath inbox(open(marlux::testing::inboxPort));
    EXPECT_FALSE(inbox.test(properties));
}

} // namespace
