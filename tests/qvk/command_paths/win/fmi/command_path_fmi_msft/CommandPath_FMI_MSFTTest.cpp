// "fmi::msft" end to end: the storage-class-memory pass-through of the simulated machine
// and the NVDIMM module's firmware mailbox.
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"

#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/ScmPassThroughDriver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/commands/commands_fmi/Commands_FMI.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_results/protocol_result_fmi/ProtocolResult_FMI.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"
#include "wire/Endian.h"

namespace {

using marlux::testing::InboxStack;
using platform::sim::IoRequest;
using qvk::command_paths::fmi::msft::CommandPath;
namespace fmi = qvk::commands::fmi;
using Bytes = std::vector<BYTE>;

// Endpoint served by ScriptedDriver, whose whole reply each test writes itself; a path opened here
// never reaches the simulated module.
constexpr char scriptedPath[] = "\\\\.\\PHYSICALNVDIMM9";
// Endpoint served by the simulator's SCM pass-through driver over nvdimm0, so a test can inject a
// method status while the module still answers every other field.
constexpr char injectingPath[] = "\\\\.\\PHYSICALNVDIMM8";

// Reads 4 little-endian bytes at offset with no bounds check, so callers check the vector's size
// first.
std::uint32_t word(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(wire::loadLittleEndian(bytes.data() + offset, 4));
}

// Answers every pass-through with the reply a test wrote and returns as many bytes as it says.
class ScriptedDriver : public platform::sim::Driver {
public:
    // Copied into every pass-through's output buffer, clipped to that buffer's size.
    Bytes reply;
    // Reported as bytes returned whatever reply's size is, so a test can claim a short reply while
    // the buffer holds all 556 bytes; every truncation case below is made this way.
    DWORD returned = 0;

    std::string type() const override { return "scripted"; }
    void save(platform::sim::JsonWriter&) const override {}
    DWORD control(IoRequest& request) override
    {
        request.writeOutput(0, reply.data(), std::min(reply.size(), request.output.size()));
        request.bytesReturned = returned;
        return ERROR_SUCCESS;
    }

    // A reply of the method block's layout: the status register and data bytes of output.
    void answer(DWORD dataSize, WORD general, WORD extended, DWORD outputLength, Bytes statusRegister,
                std::size_t bytes)
    {
        // 556 bytes in the layout the tests check: a 36-byte header, an 8-byte status register at
        // 36 and 512 data bytes from 44.
        reply.assign(556, 0);
        // Counts the bytes from offset 28 on: a full reply gives 556 - 28 = 528, which is also
        // outputLength + 8 for the two status words and the length field.
        wire::storeLittleEndian(reply.data() + 24, 4, dataSize);
        // General status goes in the low 16 bits and extended status in the high 16 bits of the
        // failure status: general 3 and extended 2 are expected as 2 * 65536 + 3.
        wire::storeLittleEndian(reply.data() + 28, 2, general);
        wire::storeLittleEndian(reply.data() + 30, 2, extended);
        wire::storeLittleEndian(reply.data() + 32, 4, outputLength);
        // An empty statusRegister leaves bytes 36..44 zero; a shorter one sets only its leading
        // bytes.
        std::copy(statusRegister.begin(), statusRegister.end(), reply.begin() + 36);
        // Fills the data area with 0xD7 so a successful read returns recognisable bytes.
        std::fill(reply.begin() + 44, reply.end(), 0xD7);
        // May be anything up to 556; the path must judge the reply by this count and not by the
        // buffer's contents.
        returned = static_cast<DWORD>(bytes);
    }
};

// Takes the 8 characters at offset 8 of the Identify data, where the tests expect the running
// firmware revision such as "01.02.00".
std::string firmwareOf(const qvk::core::Payload& identify)
{
    return std::string(reinterpret_cast<const char*>(identify.data()) + 8, 8);
}

// The endpoints are added when the fixture is constructed, before any test body runs; path starts
// on the NVDIMM of the simulated machine, and some tests replace it with one over scripted or
// injecting.
class FmiMsftPathTest : public InboxStack {
protected:
    std::shared_ptr<ScriptedDriver> scripted = [this] {
        auto driver = std::make_shared<ScriptedDriver>();
        machine->addEndpoint(scriptedPath, driver);
        return driver;
    }();
    std::shared_ptr<platform::sim::ScmPassThroughDriver> injecting = [this] {
        auto driver = std::make_shared<platform::sim::ScmPassThroughDriver>(machine->device("nvdimm0"));
        machine->addEndpoint(injectingPath, driver);
        return driver;
    }();
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(open(marlux::testing::nvdimmPath));
    qvk::core::PropertyMap properties;

    // Every send uses the fixture's one property map and the current path, so reassigning path
    // redirects each later send.
    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }
    // Input of the latest IOCTL_SCM_PD_PASSTHROUGH request; back() on an empty list is undefined,
    // so call it only after a send that reached the driver.
    Bytes lastRequest() const { return controls(IOCTL_SCM_PD_PASSTHROUGH).back().input; }
};

TEST_F(FmiMsftPathTest, EachCommandIsOneMethodCallCarryingTheMailboxRegister)
{
    // 60 seconds, expressed in nanoseconds.
    EXPECT_EQ(path->getTimeoutNs(), 60'000'000'000);
    fmi::Identify identify;
    const auto identified = send(identify);
    EXPECT_EQ(identified.getStatus(), qvk::core::status::completedSuccessfully());
    ASSERT_EQ(identified.outputPayload.size(), 512u);
    EXPECT_EQ(firmwareOf(identified.outputPayload), "01.02.00");
    // Checked layout of the request: 32 at 0, the total 556 at 4, a 16-byte identifier at 8, 528
    // at 24, the command word at 28, an input length of 8 at 32, 8 register bytes at 36, then 512
    // data bytes.
    Bytes request = lastRequest();
    ASSERT_EQ(request.size(), 556u);
    EXPECT_EQ(word(request, 0), 32u);
    EXPECT_EQ(word(request, 4), 556u);
    EXPECT_EQ(Bytes(request.begin() + 8, request.begin() + 24),
              (Bytes{0x30, 0xAC, 0x09, 0x43, 0x11, 0x0D, 0xE4, 0x11, 0x91, 0x91, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}));
    EXPECT_EQ(word(request, 24), 528u);
    EXPECT_EQ(word(request, 28), 0x0001u);
    EXPECT_EQ(word(request, 32), 8u);
    // The 8 register bytes the path writes at 36 for Identify.
    EXPECT_EQ(Bytes(request.begin() + 36, request.begin() + 44), (Bytes{0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00}));
    const auto* result =
        dynamic_cast<const qvk::protocol_results::fmi::ProtocolResult*>(identified.getProtocolResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->payload.size(), 8u);

    fmi::GetLogPage log;
    // The sub-opcode lands in byte 29, so the word at 28 reads 0x0108 with sub-opcode 1.
    log.mailboxCommand.subOpcode = 0x01;
    send(log);
    EXPECT_EQ(word(lastRequest(), 28), 0x0108u);

    fmi::ActivateFirmware activate;
    send(activate);
    request = lastRequest();
    EXPECT_EQ(word(request, 28), 0x0109u);
    EXPECT_EQ(word(request, 32), 8u);
    // A command with no payload still sends all 512 data bytes, zeroed, with an input length of
    // only 8.
    EXPECT_EQ(Bytes(request.begin() + 44, request.end()), Bytes(512, 0));

    fmi::UpdateFirmware update;
    const Bytes chunk(512, 0x6B);
    send(update, marlux::testing::payloadOf(chunk));
    request = lastRequest();
    // The input length grows with the payload, 8 + 512 = 520, and the chunk is copied unchanged
    // from offset 44.
    EXPECT_EQ(word(request, 32), 520u);
    EXPECT_EQ(Bytes(request.begin() + 44, request.end()), chunk);
}

TEST_F(FmiMsftPathTest, PacketsOf512BytesStageAnImageThatActivationRuns)
{
    // Going through Device, the FMI command set is routed to this path by its name.
    qvk::core::Device device;
    device.addCommandPath(path);
    device.setCommandSet(qvk::constants::COMMAND_SET_FMI, path->getName());
    // 1200 bytes of firmware make a 1360-byte image, sent in three packets: 512 + 512 + 336.
    const auto image =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.03.00", 1200);
    ASSERT_EQ(image.size(), 1360u);
    const struct {
        fmi::TransferPhase phase;
        std::uint16_t packet;
        std::size_t bytes;
    } packets[] = {
        {fmi::TransferPhase::First, 0, 512}, {fmi::TransferPhase::Middle, 1, 512}, {fmi::TransferPhase::Last, 2, 336}};
    for (const auto& packet : packets) {
        fmi::UpdateFirmware update;
        update.setTransferPhase(packet.phase);
        update.setPacketNumber(packet.packet);
        update.transferBytes = static_cast<std::uint32_t>(packet.bytes);
        // Each slice starts at 512 times the packet number: 0, 512 and 1024.
        qvk::core::Payload data(image.data() + 512 * packet.packet, static_cast<std::uint32_t>(packet.bytes));
        EXPECT_EQ(device.sendCommand(update, data).getStatus(), qvk::core::status::completedSuccessfully())
            << packet.packet;
        const Bytes request = lastRequest();
        // The word at 36 carries the packet number in its high 16 bits and the phase in its low
        // 16: packet 2 with phase Last gives 2 << 16 | Last.
        EXPECT_EQ(word(request, 36),
                  static_cast<std::uint32_t>(packet.packet) << 16 | static_cast<std::uint32_t>(packet.phase));
    }

    fmi::GetLogPage log;
    log.mailboxCommand.subOpcode = 0x01;
    const auto information = device.sendCommandWithoutData(log);
    // Log page 1 reports the staged image's version at offset 14 and a staged flag at 22.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(information.outputPayload.data()) + 14, 8), "01.03.00");
    EXPECT_EQ(information.outputPayload.data()[22], 1); // staged

    fmi::Identify identify;
    // Staging alone leaves the running revision at 01.02.00; only ActivateFirmware makes Identify
    // report 01.03.00.
    EXPECT_EQ(firmwareOf(device.sendCommandWithoutData(identify).outputPayload), "01.02.00");
    fmi::ActivateFirmware activate;
    EXPECT_EQ(device.sendCommandWithoutData(activate).getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(firmwareOf(device.sendCommandWithoutData(identify).outputPayload), "01.03.00");
}

TEST_F(FmiMsftPathTest, TheMailboxRefusesWhatIsOutOfTurn)
{
    marlux::testing::LogCapture log;
    fmi::ActivateFirmware activate;
    // ActivateFirmware with nothing staged: the module answers and its mailbox reports a problem,
    // so the request itself does not fail.
    const auto nothing = send(activate);
    EXPECT_EQ(nothing.getStatus(), qvk::core::status::fmiCommandReportedProblem());
    const auto* result = dynamic_cast<const qvk::protocol_results::fmi::ProtocolResult*>(nothing.getProtocolResult());
    ASSERT_NE(result, nullptr);
    // Byte 1 of the returned register holds the mailbox status, 12 here, which toString spells out
    // in words.
    EXPECT_EQ(result->payload.data()[1], 12);
    EXPECT_NE(result->toString().find("Execute firmware was called prior to uploading of any new firmware image."),
              std::string::npos);
    // The path logs this warning once for the single reported problem so far.
    EXPECT_EQ(log.withMessage("FMI status reported an issue.").size(), 1u);

    auto image =
        marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Fmi, "KAVELIN PMM 512GB", "01.03.00", 2000);
    // The image's first 512 bytes, which the module takes as a valid First packet.
    const Bytes chunk(image.begin(), image.begin() + 512);
    fmi::UpdateFirmware first;
    first.setTransferPhase(fmi::TransferPhase::First);
    EXPECT_EQ(send(first, marlux::testing::payloadOf(chunk)).getStatus(), qvk::core::status::completedSuccessfully());
    fmi::UpdateFirmware notAnImage;
    notAnImage.setTransferPhase(fmi::TransferPhase::First);
    // A First packet of zeros is refused as not an image.
    EXPECT_EQ(send(notAnImage, qvk::core::Payload(512)).getStatus(), qvk::core::status::fmiCommandReportedProblem());
    // A valid First after the refusal succeeds again, so a transfer can restart from First.
    EXPECT_EQ(send(first, marlux::testing::payloadOf(chunk)).getStatus(), qvk::core::status::completedSuccessfully());
    fmi::UpdateFirmware skipped;
    skipped.setTransferPhase(fmi::TransferPhase::Middle);
    // Packet 2 straight after packet 0 skips packet 1; the mailbox answers status 1.
    skipped.setPacketNumber(2);
    const auto outOfSequence = send(skipped, marlux::testing::payloadOf(chunk));
    EXPECT_EQ(outOfSequence.getStatus(), qvk::core::status::fmiCommandReportedProblem());
    EXPECT_EQ(dynamic_cast<const qvk::protocol_results::fmi::ProtocolResult&>(*outOfSequence.getProtocolResult())
                  .payload.data()[1],
              1);
}

TEST_F(FmiMsftPathTest, WhatTheModuleCannotTakeIsRefusedUnsent)
{
    marlux::testing::LogCapture log;
    qvk::commands::nvme::Identify nvme;
    // A command of another set is refused before sending, and the transaction keeps no command.
    const auto otherSet = send(nvme);
    EXPECT_EQ(otherSet.getStatus(), qvk::core::status::onlyFmiCommandsSupported());
    EXPECT_EQ(otherSet.getCommand(), nullptr);
    EXPECT_EQ(log.withMessage("A non-FMI command was sent down fmi::msft").size(), 1u);

    fmi::UpdateFirmware oversized;
    // One byte over the 512 data bytes of the method block, refused as invalidTransferSize.
    oversized.transferBytes = 513;
    EXPECT_EQ(send(oversized, qvk::core::Payload(513)).getStatus(), qvk::core::status::invalidTransferSize());
    // Neither refusal reached the driver: no pass-through request was recorded in this test.
    EXPECT_TRUE(controls(IOCTL_SCM_PD_PASSTHROUGH).empty());
}

TEST_F(FmiMsftPathTest, TheReplyIsJudgedInItsOrder)
{
    // From here on every send in this test goes to ScriptedDriver.
    path = std::make_shared<CommandPath>(open(scriptedPath));
    // Register with byte 0 set to 0x01, which the path reads as completion, and byte 1 zero,
    // meaning no mailbox error.
    const Bytes done{0x01, 0, 0, 0, 0, 0, 0, 0};
    const auto notEnough = qvk::core::status::notEnoughOutputData();
    const auto problem = qvk::core::status::fmiCommandReportedProblem();
    // The rows follow the order the path checks a reply: at least 36 bytes, a data size of 8 or
    // more, the method's general and extended status, a returned status register (44 bytes), an
    // output length of 8 or more, the mailbox error byte, the completion byte, then for reads data
    // from 44 up to all 512 bytes. A method failure is reported with only 36 bytes returned, since
    // it is judged before the register is needed, and 300 returned bytes fall short of 44 + 512.
    const struct {
        const char* what;
        DWORD dataSize;
        WORD general;
        WORD extended;
        DWORD outputLength;
        Bytes statusRegister;
        std::size_t returned;
        bool reads;
        qvk::core::Status expected;
        std::uint32_t output;
    } cases[] = {
        {"fewer than 36 bytes", 528, 0, 0, 520, done, 35, true, notEnough, 0},
        {"a method block under 8 bytes", 7, 0, 0, 520, done, 556, true, notEnough, 0},
        {"the method failed", 8, 3, 2, 0, {}, 36, true, qvk::core::Status(26, 2 * 65536 + 3, ""), 0},
        {"no status register returned", 528, 0, 0, 520, done, 40, true, notEnough, 0},
        {"an output length under 8", 528, 0, 0, 7, done, 556, true, notEnough, 0},
        {"a mailbox error outranks completion", 528, 0, 0, 520, {0x01, 0x05}, 556, true, problem, 0},
        {"no completion", 528, 0, 0, 520, {0x00}, 556, true, problem, 0},
        {"a read without data", 16, 0, 0, 8, done, 44, true, notEnough, 0},
        {"a read beyond what came back", 528, 0, 0, 520, done, 300, true, notEnough, 0},
        {"a command without data", 16, 0, 0, 8, done, 44, false, qvk::core::status::completedSuccessfully(), 0},
        {"a read", 528, 0, 0, 520, done, 556, true, qvk::core::status::completedSuccessfully(), 512},
    };
    for (const auto& test : cases) {
        scripted->answer(test.dataSize, test.general, test.extended, test.outputLength, test.statusRegister,
                         test.returned);
        fmi::Identify identify;
        fmi::ActivateFirmware activate;
        // The same reply is judged either as a read (Identify) or as a command without data
        // (ActivateFirmware); only a read needs bytes past offset 44.
        fmi::Command& command = test.reads ? static_cast<fmi::Command&>(identify) : activate;
        const auto transaction = send(command);
        EXPECT_EQ(transaction.getStatus(), test.expected) << test.what;
        EXPECT_EQ(transaction.outputPayload.size(), test.output) << test.what;
    }

    marlux::testing::LogCapture log;
    // General 3 and extended 2: the status message names both, and the transaction carries no
    // protocol result.
    scripted->answer(8, 3, 2, 0, {}, 36);
    fmi::Identify identify;
    const auto failed = send(identify);
    EXPECT_EQ(failed.getStatus().message(), "DSM command returned failure. General Status: 3. Extended Status: 2");
    EXPECT_EQ(failed.getProtocolResult(), nullptr);
    scripted->answer(528, 0, 0, 520, {0x00}, 556);
    send(identify);
    // A completion byte of 0 logs this message once for the one send since the capture began.
    EXPECT_EQ(log.withMessage("FMI completion bit not set.").size(), 1u);
}

TEST_F(FmiMsftPathTest, AMethodThePlatformFailsAndARequestTheSystemFails)
{
    path = std::make_shared<CommandPath>(open(injectingPath));
    // The simulated pass-through reports the method failing with general 3 and extended 2, giving
    // the same status the scripted reply gave.
    injecting->injectMethodStatus(3, 2, 1);
    fmi::Identify identify;
    const auto method = send(identify);
    EXPECT_EQ(method.getStatus(), qvk::core::Status(26, 2 * 65536 + 3, ""));
    EXPECT_EQ(method.outputPayload.size(), 0u);

    // Fails the next pass-through at the system level; the status takes category 1 and the system
    // error code.
    machine->failNext(IOCTL_SCM_PD_PASSTHROUGH, 1, ERROR_INVALID_FUNCTION);
    const auto failed = send(identify);
    EXPECT_EQ(failed.getStatus(), qvk::core::Status(1, ERROR_INVALID_FUNCTION, ""));
    EXPECT_EQ(failed.outputPayload.size(), 0u);
    // Unlike a refusal before sending, a request the system fails keeps its command and both its
    // start and end times.
    EXPECT_NE(failed.getCommand(), nullptr);
    EXPECT_FALSE(failed.startTime.is_not_a_date_time());
    EXPECT_FALSE(failed.endTime.is_not_a_date_time());
}

TEST_F(FmiMsftPathTest, TheTestIsAnIdentifyThroughThePath)
{
    // The NVDIMM handle passes the test, while the SATA and SAS handles fail it.
    EXPECT_TRUE(path->test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::sataPath)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::sasPath)).test(properties));
    const auto clone = path->clone();
    EXPECT_EQ(clone->getName(), "fmi::msft");
    // The clone, named "fmi::msft", passes the same test, so it reaches the same module.
    EXPECT_TRUE(clone->test(properties));
}

} // namespace
