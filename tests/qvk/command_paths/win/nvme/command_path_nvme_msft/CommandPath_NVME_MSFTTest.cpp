// "nvme::msft" end to end: the inbox NVMe driver of the simulated machine, on the
// controller's port and on the namespace's disk.
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"

#include <functional>
#include <optional>
#include <vector>

#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Storage.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"
#include "wire/nvme/Queue.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::msft::CommandPath;
namespace nvme = qvk::commands::nvme;
using NvmeResult = qvk::protocol_results::nvme::ProtocolResult;

// Byte offset in a captured query or set-property request where the fields these tests check as
// NVMe-specific begin; each such check adds its own offset to it.
constexpr std::size_t specificAt = 8;

// Reads size raw bytes from offset as characters, for the fixed-width text in Identify data; the
// caller must keep offset + size inside the payload.
std::string text(const qvk::core::Payload& payload, std::size_t offset, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(payload.data()) + offset, size);
}

// Gives the completion's dword 0, or ~0u (all bits set) when the transaction has no NVMe result or
// its payload does not parse as a completion entry, so a test expecting 0 cannot pass by accident.
std::uint32_t completionDword0(const qvk::core::CommandTransaction& transaction)
{
    const auto* result = dynamic_cast<const NvmeResult*>(transaction.getProtocolResult());
    wire::nvme::CompletionEntry completion;
    return result == nullptr || !completion.readFrom(result->payload.data(), result->payload.size())
               ? ~0u
               : completion.dword0.get();
}

// Every test gets a new path opened on the inbox driver's port, plus properties naming the
// namespace's disk, over the simulated machine NvmeStack provides.
class MsftPathTest : public NvmeStack {
protected:
    std::unique_ptr<CommandPath> path = std::make_unique<CommandPath>(open(marlux::testing::inboxPort));
    // The device path is the disk the path opens for namespace-scoped requests; the namespace log
    // page test below shows it in use and also points it at a disk that does not exist.
    qvk::core::PropertyMap properties = [] {
        qvk::core::PropertyMap map;
        map.setString(qvk::core::properties::DevicePath(), marlux::testing::inboxDisk);
        return map;
    }();
    // An empty payload for commands that move no data.
    qvk::core::Payload none;

    qvk::core::CommandTransaction send(qvk::core::Command& command, qvk::core::Payload payload = {})
    {
        return path->sendCommand(command, payload, properties);
    }

    // Sends Identify with CNS 1 and reads the 8 bytes at offset 64 of the returned data, which the
    // firmware tests compare with the image they activated.
    std::string firmwareRevision()
    {
        nvme::Identify identify;
        identify.setCNS(1);
        return text(send(identify).outputPayload, 64, 8);
    }

    // The one control the last send made, with the path it went to.
    std::optional<platform::sim::Request> onlyControl() const
    {
        // Scans every request the machine recorded since its last clearRequests, so callers must
        // clear before the send they mean to inspect; more than one control fails the EXPECT but
        // the first is still returned.
        std::vector<platform::sim::Request> sent;
        for (const auto& request : machine->requests()) {
            if (request.kind == platform::sim::Request::Kind::Control) {
                sent.push_back(request);
            }
        }
        EXPECT_LE(sent.size(), 1u);
        return sent.empty() ? std::nullopt : std::optional(sent.front());
    }
};

// Default-constructs a command and lets the lambda set its fields, so a table entry can describe a
// command in one expression; make then clones this prototype for each run.
template <typename T>
T as(std::function<void(T&)> build)
{
    T command;
    build(command);
    return command;
}

// Code 0 means the path refused the command before sending anything; in that case the
// transaction's startTime must stay unset, and it must be set whenever a control went out.
TEST_F(MsftPathTest, EachCommandTakesTheOneRequestOfItsRoute)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<qvk::core::Command>()> build;
        DWORD code; // 0: nothing sent
        qvk::core::Status status;
    };
    // A bare NVMe command with the given opcode and queue that moves no data; it reaches the
    // controller through the protocol-command request.
    const auto nvmeCommand = [](const char* name, BYTE opcode, bool admin) {
        return [=] {
            auto command = std::make_unique<nvme::Command>(name);
            command->submissionQueueEntry.dword0.opcode = opcode;
            command->admin = admin;
            command->dataNone = true;
            return std::unique_ptr<qvk::core::Command>(std::move(command));
        };
    };
    // Keeps the prototype by value and clones it on every call, so each case builds its own
    // command object.
    const auto make = [](auto command) {
        return [command] { return std::unique_ptr<qvk::core::Command>(command.clone().release()); };
    };
    // The feature identifier goes in cdw10; 0x04 and 0x06 below lead to two different requests.
    const auto setFeatures = [](BYTE fid) {
        return [fid] {
            auto command = std::make_unique<nvme::SetFeatures>();
            command->submissionQueueEntry.cdw10 = fid;
            return std::unique_ptr<qvk::core::Command>(std::move(command));
        };
    };
    const auto success = qvk::core::status::completedSuccessfully();
    const auto identify = [] {
        auto command = std::make_unique<nvme::Identify>();
        command->setCNS(1);
        return std::unique_ptr<qvk::core::Command>(std::move(command));
    };
    const auto logPage = [] {
        auto command = std::make_unique<nvme::GetLogPage>();
        // 0x02 in the low byte, and 512 / 4 - 1 = 127 dwords from bit 16, which agrees with the
        // 512 transferBytes.
        command->submissionQueueEntry.cdw10 = 0x02 | (512 / 4 - 1) << 16;
        command->submissionQueueEntry.namespaceId = 0xFFFFFFFF;
        command->transferBytes = 512;
        return std::unique_ptr<qvk::core::Command>(std::move(command));
    };
    const auto vendorClass = [] {
        auto command = std::make_unique<nvme::VendorSpecific>("Vendor");
        command->submissionQueueEntry.dword0.opcode = 0xC2;
        command->dataNone = true;
        return std::unique_ptr<qvk::core::Command>(std::move(command));
    };
    // The helper's first argument is the slot, as byte 12 of the activate request shows later;
    // action 1 reaches the activate request, while action 3 is refused before anything is sent.
    const auto commit = [](std::uint8_t action) {
        return [action] {
            return std::unique_ptr<qvk::core::Command>(marlux::testing::firmwareCommit(2, action).clone().release());
        };
    };
    const auto download = [] {
        auto command = std::make_unique<nvme::FirmwareImageDownload>();
        // cdw10 holds the dword count minus one: (1023 + 1) * 4 = 4096 bytes, the same as
        // transferBytes.
        command->submissionQueueEntry.cdw10 = 1023;
        command->transferBytes = 4096;
        return std::unique_ptr<qvk::core::Command>(std::move(command));
    };
    const auto unsupported = qvk::core::status::notSupportedByMsftNvmeDriver();
    // Identify, Get Log Page and Get Features go out as property queries. Vendor and unknown
    // opcodes, Format, Sanitize and namespace commands go out as protocol commands. Firmware and
    // the two Set Features cases each have their own request, and the rest stop with a status
    // before any control is sent.
    const Case cases[] = {
        {"Identify", identify, IOCTL_STORAGE_QUERY_PROPERTY, success},
        {"Get Log Page", logPage, IOCTL_STORAGE_QUERY_PROPERTY, success},
        {"Get Features", make(as<nvme::GetFeatures>([](auto& c) { c.submissionQueueEntry.cdw10 = 6; })),
         IOCTL_STORAGE_QUERY_PROPERTY, success},
        {"a vendor-specific record", vendorClass, IOCTL_STORAGE_PROTOCOL_COMMAND,
         qvk::core::status::nvmeCommandReportedProblem()},
        {"admin opcode C5h", nvmeCommand("Probe", 0xC5, true), IOCTL_STORAGE_PROTOCOL_COMMAND,
         qvk::core::status::nvmeCommandReportedProblem()},
        {"NVM opcode 81h", nvmeCommand("Probe", 0x81, false), IOCTL_STORAGE_PROTOCOL_COMMAND,
         qvk::core::status::nvmeCommandReportedProblem()},
        {"Format NVM", make(as<nvme::FormatNVM>([](auto& c) { c.submissionQueueEntry.namespaceId = 1; })),
         IOCTL_STORAGE_PROTOCOL_COMMAND, success},
        {"Sanitize", make(as<nvme::Sanitize>([](auto& c) { c.submissionQueueEntry.cdw10 = 2; })),
         IOCTL_STORAGE_PROTOCOL_COMMAND, success},
        {"Namespace Management", make(nvme::NamespaceManagement()), IOCTL_STORAGE_PROTOCOL_COMMAND,
         qvk::core::status::nvmeCommandReportedProblem()},
        {"Namespace Attachment", make(nvme::NamespaceAttachment()), IOCTL_STORAGE_PROTOCOL_COMMAND,
         qvk::core::status::nvmeCommandReportedProblem()},
        {"Firmware Image Download", download, IOCTL_STORAGE_FIRMWARE_DOWNLOAD, success},
        {"Firmware Commit, action 1", commit(1), IOCTL_STORAGE_FIRMWARE_ACTIVATE,
         qvk::core::Status(1, ERROR_IO_DEVICE, "")},
        {"Firmware Commit, action 3", commit(3), 0, qvk::core::status::invalidArguments()},
        {"Set Features, temperature threshold", setFeatures(0x04), IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD, success},
        {"Set Features, write cache", setFeatures(0x06), IOCTL_STORAGE_SET_PROPERTY, success},
        {"NVM Read", nvmeCommand("Read", 0x02, false), 0, unsupported},
        {"Asynchronous Event Request", make(nvme::AsynchronousEventRequest()), 0, unsupported},
        {"Identify of an unsupported CNS", make(as<nvme::Identify>([](auto& c) { c.setCNS(0x10); })), 0,
         qvk::core::status::unsupportedCnsValue()},
        {"a SCSI command", make(qvk::commands::scsi::Inquiry()), 0, qvk::core::status::onlyNvmeCommandsSupported()},
    };
    for (const Case& c : cases) {
        // Clearing first makes onlyControl see only this case's request.
        machine->clearRequests();
        auto command = c.build();
        // Every case gets the same 4096-byte payload, whatever its command expects.
        qvk::core::Payload payload(4096);
        const auto transaction = path->sendCommand(*command, payload, properties);
        EXPECT_EQ(transaction.getStatus(), c.status) << c.what << ": " << transaction.getStatus().toString();
        const auto sent = onlyControl();
        EXPECT_EQ(sent ? sent->code : 0u, c.code) << c.what;
        EXPECT_EQ(transaction.startTime.is_not_a_date_time(), c.code == 0) << c.what;
    }
}

TEST_F(MsftPathTest, PropertyQueriesCarryTheirRequestAndReturnTheDataAndDwordZero)
{
    nvme::Identify identify;
    identify.setCNS(1);
    const auto controller = send(identify);
    ASSERT_EQ(controller.getStatus(), qvk::core::status::completedSuccessfully());
    // The controller's Identify data is returned whole as 4096 bytes.
    ASSERT_EQ(controller.outputPayload.size(), 4096u);
    EXPECT_EQ(text(controller.outputPayload, 24, 19), "VORAX CSHH9XE512G5T");
    auto request = lastInput(IOCTL_STORAGE_QUERY_PROPERTY);
    // The request is a 52-byte header followed by the 4096-byte data area; 49 at offset 0 marks a
    // port query, where the disk query below carries 50.
    EXPECT_EQ(request.size(), 4096u + 52u);
    EXPECT_EQ(field(request, 0, 4), 49u);
    EXPECT_EQ(field(request, specificAt, 4), 3u);       // NVMe
    EXPECT_EQ(field(request, specificAt + 4, 4), 1u);   // identify
    EXPECT_EQ(field(request, specificAt + 8, 4), 1u);   // CNS
    EXPECT_EQ(field(request, specificAt + 16, 4), 40u); // data offset
    EXPECT_EQ(field(request, specificAt + 20, 4), 4096u);

    // Get Features moving no data still gets a data area; dword 0 is the feature's value.
    nvme::GetFeatures temperature;
    // Feature 0x04 with no transferBytes still gets a 4096-byte data area, so the request is 52 +
    // 4096 = 4148 bytes.
    temperature.submissionQueueEntry.cdw10 = 0x04;
    const auto threshold = send(temperature);
    EXPECT_EQ(threshold.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(lastInput(IOCTL_STORAGE_QUERY_PROPERTY).size(), 4148u);
    EXPECT_EQ(field(lastInput(IOCTL_STORAGE_QUERY_PROPERTY), specificAt + 20, 4), 4096u);
    // 343 is the value the threshold test below sets and reads back.
    EXPECT_EQ(completionDword0(threshold), 343u);

    // A log page with no length asks for none, which the driver refuses.
    nvme::GetLogPage empty;
    // Only the identifier is set: the dword count is zero and transferBytes is unset, so just the
    // 52-byte header goes out, the driver answers ERROR_INVALID_PARAMETER, and the output stays
    // empty.
    empty.submissionQueueEntry.cdw10 = 0x02;
    const auto refused = send(empty);
    EXPECT_EQ(lastInput(IOCTL_STORAGE_QUERY_PROPERTY).size(), 52u);
    EXPECT_EQ(refused.getStatus(), qvk::core::Status(1, ERROR_INVALID_PARAMETER, ""));
    EXPECT_EQ(refused.outputPayload.size(), 0u);
}

TEST_F(MsftPathTest, ANamespaceLogPageGoesToTheDiskAndEverythingElseToThePort)
{
    // cdw10 carries identifier 0x02, 0x3 from bit 8, the bit at 15 and 127 dwords from bit 16;
    // cdw11 carries 5 from bit 16. The checks below see 5 and 0x3 with the bit on top as 0x7.
    const auto logPage = [](std::uint32_t nsid) {
        nvme::GetLogPage page;
        page.submissionQueueEntry.cdw10 = 0x02 | (512 / 4 - 1) << 16 | 1u << 15 | 0x3u << 8;
        page.submissionQueueEntry.cdw11 = 0x0005u << 16;
        page.submissionQueueEntry.cdw12 = 0;
        page.submissionQueueEntry.namespaceId = nsid;
        page.transferBytes = 512;
        return page;
    };
    // The most recent query-property control, with the device path it was sent to.
    const auto lastQuery = [this] {
        const auto sent = controls(IOCTL_STORAGE_QUERY_PROPERTY);
        return sent.back();
    };
    // Namespace 1 is routed to the disk; Identify and namespace 0xFFFFFFFF below stay on the port.
    auto namespaceLog = logPage(1);
    const auto health = send(namespaceLog);
    ASSERT_EQ(health.getStatus(), qvk::core::status::completedSuccessfully());
    ASSERT_EQ(health.outputPayload.size(), 512u);
    // Bytes 1 and 2 combine little-endian into one 16-bit value.
    EXPECT_EQ(health.outputPayload.data()[1] | health.outputPayload.data()[2] << 8, 308); // composite temperature
    EXPECT_EQ(lastQuery().path, marlux::testing::inboxDisk);
    EXPECT_EQ(field(lastQuery().input, 0, 4), 50u);
    EXPECT_EQ(field(lastQuery().input, specificAt + 28, 4), 0u);   // offset, high
    EXPECT_EQ(field(lastQuery().input, specificAt + 32, 4), 5u);   // log specific identifier
    EXPECT_EQ(field(lastQuery().input, specificAt + 36, 4), 0x7u); // retain, log specific field
    nvme::Identify identify;
    send(identify);
    EXPECT_EQ(lastQuery().path, marlux::testing::inboxPort);
    EXPECT_EQ(field(lastQuery().input, 0, 4), 49u);
    auto everyNamespace = logPage(0xFFFFFFFF);
    send(everyNamespace);
    EXPECT_EQ(lastQuery().path, marlux::testing::inboxPort);
    // Only the port's handle is still open, so the disk was closed after its one request.
    EXPECT_EQ(machine->openHandleCount(), 1u); // the disk's connection lived for its request only

    // A disk that cannot be opened stops the request before it is sent.
    properties.setString(qvk::core::properties::DevicePath(), "\\\\.\\PhysicalDrive99");
    // Clearing first lets the final check prove that no query was sent for the unopened disk.
    machine->clearRequests();
    const auto unopened = send(namespaceLog);
    EXPECT_EQ(unopened.getStatus(), qvk::core::Status(1, ERROR_FILE_NOT_FOUND, ""));
    EXPECT_TRUE(controls(IOCTL_STORAGE_QUERY_PROPERTY).empty());
}

TEST_F(MsftPathTest, LengthsAreCutToThirtyTwoBitsAndTakeTheSectorSize)
{
    struct Case {
        const char* what;
        std::uint32_t blocks;
        std::uint64_t bytes;
        std::uint32_t sectorSize; // 0: absent
        std::uint32_t expected;
        bool warning;
    };
    // 0x100000010 keeps its low 32 bits, 16, and logs the warning; 8 blocks of 4096 give 32768; 8
    // blocks with no sector size give 4096, which is 512 bytes per block.
    const Case cases[] = {
        {"2^32 + 16 bytes", 0, 0x100000010ull, 0, 16, true},
        {"8 blocks of 4096", 8, 0, 4096, 32768, false},
        {"8 blocks, no sector size", 8, 0, 0, 4096, false},
    };
    for (const Case& c : cases) {
        // A capture per case, so the message counts below cover this case only.
        const marlux::testing::LogCapture log;
        qvk::core::PropertyMap caseProperties;
        if (c.sectorSize != 0) {
            caseProperties.setUint32(qvk::core::properties::SectorSize(), c.sectorSize);
        }
        nvme::GetLogPage page;
        page.transferBlocks = c.blocks;
        page.transferBytes = c.bytes;
        // Each case gets its own property map, so the fixture's properties play no part in the
        // length.
        EXPECT_EQ(path->getDataLength(page, caseProperties), c.expected) << c.what;
        EXPECT_EQ(log.withMessage("The NVMe command wants to send more than 0xFFFFFFFFF bytes of data. Chopping it "
                                  "down.")
                      .size(),
                  c.warning ? 1u : 0u)
            << c.what;
        // Every case logs the length it settled on, once.
        EXPECT_EQ(log.withMessage("Transfer Bytes: " + std::to_string(c.expected)).size(), 1u) << c.what;
    }
}

TEST_F(MsftPathTest, FirmwareRequestsCarryOffsetSlotAndFlagsAndActivateTheImage)
{
    const auto image = marlux::testing::firmwareImage(platform::sim::FirmwareProtocol::Nvme,
                                                      marlux::testing::inboxFamily, "E2010500", 20000);
    // The image goes down in 8192-byte pieces, and every piece must succeed before the last
    // request is inspected.
    const auto statuses = marlux::testing::downloadImage(*path, image, 8192, properties);
    for (const auto& status : statuses) {
        ASSERT_EQ(status, qvk::core::status::completedSuccessfully());
    }
    const auto piece = lastInput(IOCTL_STORAGE_FIRMWARE_DOWNLOAD);
    // A 40-byte header ahead of the piece's 8192 bytes, with 40 repeated at offset 0 and the sum
    // at offset 4.
    EXPECT_EQ(piece.size(), 8192u + 40u);
    EXPECT_EQ(field(piece, 0, 4), 40u);         // version: the structure's size
    EXPECT_EQ(field(piece, 4, 4), 8192u + 40u); // size
    EXPECT_EQ(field(piece, 16, 8), 2u * 8192u); // offset of the third piece
    EXPECT_EQ(field(piece, 24, 8), 8192u);
    // The piece's data starts at byte 32 of the request; its first 100 bytes must be the image's
    // bytes from offset 2 * 8192.
    EXPECT_TRUE(std::equal(piece.begin() + 32, piece.begin() + 32 + 100, image.begin() + 2 * 8192));

    // Slot 2 with action 1; the request is 16 bytes, its flags at 8 are zero and byte 12 holds the
    // slot.
    auto activate = marlux::testing::firmwareCommit(2, 1);
    ASSERT_EQ(send(activate).getStatus(), qvk::core::status::completedSuccessfully());
    const auto request = lastInput(IOCTL_STORAGE_FIRMWARE_ACTIVATE);
    EXPECT_EQ(field(request, 0, 4), 16u);
    EXPECT_EQ(field(request, 8, 4), 0u);
    EXPECT_EQ(request[12], 2);
    // The driver activates the image with the reset it needs.
    EXPECT_EQ(firmwareRevision(), "E2010500");

    // Back to the image in slot 1: switching needs no download.
    auto back = marlux::testing::firmwareCommit(1, 2);
    ASSERT_EQ(send(back).getStatus(), qvk::core::status::completedSuccessfully());
    // Action 2 sets the top bit of the flags at byte 8, where action 1 left them zero.
    EXPECT_EQ(field(lastInput(IOCTL_STORAGE_FIRMWARE_ACTIVATE), 8, 4), 0x80000000u);
    // The revision of the image in slot 1, the same revision the miniport test expects to find
    // unchanged.
    EXPECT_EQ(firmwareRevision(), "E2010480");

    nvme::FirmwareImageDownload offset;
    // cdw11 counts dwords, so 0x100 becomes a byte offset of 0x100 * 4 = 0x400.
    offset.submissionQueueEntry.cdw11 = 0x100;
    offset.transferBytes = 4096;
    send(offset, qvk::core::Payload(4096));
    EXPECT_EQ(field(lastInput(IOCTL_STORAGE_FIRMWARE_DOWNLOAD), 16, 8), 0x400u);
}

// The path keeps its last image chunk request for the next chunk of the same size: each
// must be byte for byte what a new path sends, with nothing of the chunk before.
TEST_F(MsftPathTest, AnImageChunkOfTheSameSizeCarriesNothingOfTheOneBefore)
{
    const struct {
        const char* what;
        std::uint32_t offset; // bytes
        std::uint32_t bytes;  // the transfer
        std::uint32_t given;  // the payload's bytes
        BYTE value;
    } chunks[] = {
        {"a whole chunk", 0, 8192, 8192, 0xCD},
        {"a short payload after it", 8192, 8192, 100, 0xEF},
        {"a whole chunk again", 16384, 8192, 8192, 0x11},
        {"another size between", 24576, 4096, 4096, 0x22},
        {"a short payload after the other size", 28672, 8192, 10, 0x33},
    };
    for (const auto& chunk : chunks) {
        SCOPED_TRACE(chunk.what);
        nvme::FirmwareImageDownload piece;
        // Dword count minus one and dword offset: for the second chunk, 8192 / 4 - 1 = 2047 and
        // 8192 / 4 = 2048.
        piece.submissionQueueEntry.cdw10 = chunk.bytes / 4 - 1;
        piece.submissionQueueEntry.cdw11 = chunk.offset / 4;
        piece.transferBytes = chunk.bytes;
        // The short payloads are smaller than the transfer, so any bytes left from the chunk
        // before would show in the reused request.
        const std::vector<BYTE> bytes(chunk.given, chunk.value);
        qvk::core::Payload data(bytes.data(), chunk.given);
        machine->clearRequests();
        path->sendCommand(piece, data, properties);
        const auto reused = lastInput(IOCTL_STORAGE_FIRMWARE_DOWNLOAD);
        machine->clearRequests();
        // A path that has sent nothing before gives the reference bytes for the same command and
        // payload.
        CommandPath fresh(open(marlux::testing::inboxPort));
        fresh.sendCommand(piece, data, properties);
        EXPECT_EQ(reused, lastInput(IOCTL_STORAGE_FIRMWARE_DOWNLOAD));
    }
}

TEST_F(MsftPathTest, TemperatureThresholdAndSetPropertyRequests)
{
    nvme::SetFeatures under;
    under.submissionQueueEntry.cdw10 = 0x04;
    // A threshold of 343 with bit 20 set, which the request below carries as index 0, 70 degrees
    // Celsius (343 - 273) and the under flag 0.
    under.submissionQueueEntry.cdw11 = 343 | 1u << 20; // under-temperature, sensor 0
    ASSERT_EQ(send(under).getStatus(), qvk::core::status::completedSuccessfully());
    const auto threshold = lastInput(IOCTL_STORAGE_SET_TEMPERATURE_THRESHOLD);
    ASSERT_EQ(threshold.size(), 16u);
    EXPECT_EQ(field(threshold, 10, 2), 0u);  // index
    EXPECT_EQ(field(threshold, 12, 2), 70u); // degrees Celsius
    EXPECT_EQ(threshold[14], 0);             // under
    nvme::GetFeatures read;
    read.submissionQueueEntry.cdw10 = 0x04;
    // Reading with the same bit 20 returns the threshold just set.
    read.submissionQueueEntry.cdw11 = 1u << 20;
    EXPECT_EQ(completionDword0(send(read)), 343u);

    nvme::SetFeatures cache;
    cache.submissionQueueEntry.cdw10 = 0x06;
    cache.submissionQueueEntry.cdw11 = 0;
    // The 10-byte payload does not size the request: the data area is 4096 bytes and the request
    // is 4168 in all.
    ASSERT_EQ(send(cache, qvk::core::Payload(10)).getStatus(), qvk::core::status::completedSuccessfully());
    const auto set = lastInput(IOCTL_STORAGE_SET_PROPERTY);
    EXPECT_EQ(set.size(), 4168u);
    EXPECT_EQ(field(set, specificAt + 8, 4), 6u);     // command dword 10
    EXPECT_EQ(field(set, specificAt + 20, 4), 4096u); // data length
    nvme::GetFeatures current;
    current.submissionQueueEntry.cdw10 = 0x06;
    // After setting 0 the feature reads back as 0.
    EXPECT_EQ(completionDword0(send(current)), 0u);
}

TEST_F(MsftPathTest, ProtocolCommandsChangeTheDriveAndJudgeCompletionThenReturnStatus)
{
    // Format: the namespace's partition table is gone.
    nvme::FormatNVM format;
    format.submissionQueueEntry.namespaceId = 1;
    format.submissionQueueEntry.cdw10 = 1; // 4096-byte blocks
    const auto formatted = send(format);
    ASSERT_EQ(formatted.getStatus(), qvk::core::status::completedSuccessfully());
    const auto header = lastInput(IOCTL_STORAGE_PROTOCOL_COMMAND);
    // Format moves no data, so the request is just its 144 bytes; the command bytes start at 80,
    // where 0x80 is the same opcode injectFormat targets below.
    EXPECT_EQ(header.size(), 144u);
    EXPECT_EQ(field(header, 0, 4), 1u);
    EXPECT_EQ(field(header, 4, 4), 84u);
    EXPECT_EQ(field(header, 12, 4), 0x80000000u);
    EXPECT_EQ(field(header, 24, 4), 64u);
    EXPECT_EQ(field(header, 40, 4), 60u); // time-out in seconds
    EXPECT_EQ(field(header, 56, 4), 1u);  // admin
    EXPECT_EQ(header[80], 0x80);
    // The model's namespace now has 4096-byte sectors, as cdw10 asked.
    EXPECT_EQ(drive("nvme0")->findNamespace(1)->media.sectorSize, 4096u);

    // Namespace Management: the new namespace's identifier comes back in dword 0.
    nvme::NamespaceManagement create;
    // Two little-endian 8-byte values of 1000 at offsets 0 and 8 of a 4096-byte buffer.
    std::vector<BYTE> layout(4096, 0);
    wire::storeLittleEndian(layout.data(), 8, 1000);
    wire::storeLittleEndian(layout.data() + 8, 8, 1000);
    const auto created = send(create, qvk::core::Payload(layout.data(), 4096));
    EXPECT_EQ(created.getStatus(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(completionDword0(created), 2u);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<std::unique_ptr<nvme::Command>()> build;
        qvk::core::Status status;
    };
    const auto vendor = [](BYTE opcode) {
        return [opcode] {
            auto command = std::make_unique<nvme::VendorSpecific>("Vendor");
            command->submissionQueueEntry.dword0.opcode = opcode;
            command->dataNone = true;
            return command;
        };
    };
    // Queues a status for the next admin command with opcode 0x80, which the formatAll command in
    // each case then receives.
    const auto injectFormat = [this](BYTE type, BYTE code, bool dnr) {
        return [=, this] {
            onDrive("nvme0", [&](platform::sim::NvmeDrive& model) {
                model.injectStatus({0x80, platform::sim::NvmeQueue::Admin, type, code, dnr, 1});
            });
        };
    };
    const auto formatAll = [] {
        auto command = std::make_unique<nvme::FormatNVM>();
        command->submissionQueueEntry.namespaceId = 0xFFFFFFFF;
        return std::unique_ptr<nvme::Command>(command.release());
    };
    // A set Do Not Retry bit on an otherwise zero status still counts as success; a nonzero code,
    // or a refusal by the controller, is a reported problem; a refusal by the driver surfaces as
    // family 13 with ReturnStatus 3 and its name.
    const Case cases[] = {
        {"only Do Not Retry set", injectFormat(0, 0, true), formatAll, qvk::core::status::completedSuccessfully()},
        {"Invalid Field", injectFormat(0, 2, false), formatAll, qvk::core::status::nvmeCommandReportedProblem()},
        {"the controller refuses the opcode", [] {}, vendor(0xC7), qvk::core::status::nvmeCommandReportedProblem()},
        {"the driver refuses a command it does not pass", [] {}, vendor(0x06),
         qvk::core::Status(13, 3,
                           "The IOCTL_STORAGE_PROTOCOL_COMMAND return status denotes: "
                           "_STORAGE_PROTOCOL_STATUS_INVALID_REQUEST")},
    };
    for (const Case& c : cases) {
        // Arranging comes before building and sending, so the injected status meets this case's
        // command.
        c.arrange();
        auto command = c.build();
        const auto transaction = send(*command);
        EXPECT_EQ(transaction.getStatus(), c.status) << c.what;
        EXPECT_EQ(transaction.getStatus().message(), c.status.message()) << c.what;
        // A protocol result is attached even when the status is a failure.
        EXPECT_NE(transaction.getProtocolResult(), nullptr) << c.what;
    }
}

// A driver that completes every protocol command with the ReturnStatus it is given.
class ReturnStatusDriver : public platform::sim::Driver {
public:
    DWORD returnStatus = 0;
    std::string type() const override { return "returnStatus"; }
    void save(platform::sim::JsonWriter&) const override {}
    DWORD control(platform::sim::IoRequest& request) override
    {
        // Echoes the input into the output, which must be at least as long, then writes the chosen
        // value over ReturnStatus; returning ERROR_SUCCESS leaves ReturnStatus as the only failure
        // the path can see.
        std::copy(request.input.begin(), request.input.end(), request.output.begin());
        request.writeOutput(offsetof(STORAGE_PROTOCOL_COMMAND, ReturnStatus), returnStatus);
        request.bytesReturned = static_cast<DWORD>(request.output.size());
        return ERROR_SUCCESS;
    }
};

TEST_F(MsftPathTest, EveryReturnStatusHasItsName)
{
    auto driver = std::make_shared<ReturnStatusDriver>();
    // Any request opened on this name reaches the driver above rather than the simulated NVMe
    // stack.
    machine->addEndpoint("\\\\.\\Scsi9:", driver);
    CommandPath named(open("\\\\.\\Scsi9:"));
    // Every value but success; 0xFF has no name and reads as "Unknown value".
    const std::pair<DWORD, const char*> names[] = {
        {0, "_STORAGE_PROTOCOL_STATUS_PENDING"},
        {2, "_STORAGE_PROTOCOL_STATUS_ERROR"},
        {3, "_STORAGE_PROTOCOL_STATUS_INVALID_REQUEST"},
        {4, "_STORAGE_PROTOCOL_STATUS_NO_DEVICE"},
        {5, "_STORAGE_PROTOCOL_STATUS_BUSY"},
        {6, "_STORAGE_PROTOCOL_STATUS_DATA_OVERRUN"},
        {7, "_STORAGE_PROTOCOL_STATUS_INSUFFICIENT_RESOURCES"},
        {8, "_STORAGE_PROTOCOL_STATUS_NOT_SUPPORTED"},
        {0xFF, "Unknown value"},
    };
    for (const auto& [value, name] : names) {
        driver->returnStatus = value;
        nvme::FormatNVM format;
        const auto transaction = named.sendCommand(format, none, properties);
        // Family 13 carries the ReturnStatus itself as its code.
        EXPECT_EQ(transaction.getStatus(), qvk::core::Status(13, static_cast<int>(value), "")) << name;
        EXPECT_EQ(transaction.getStatus().message(),
                  std::string("The IOCTL_STORAGE_PROTOCOL_COMMAND return status denotes: ") + name);
    }
    driver->returnStatus = STORAGE_PROTOCOL_STATUS_SUCCESS;
    nvme::FormatNVM format;
    EXPECT_EQ(named.sendCommand(format, none, properties).getStatus(), qvk::core::status::completedSuccessfully());
}

TEST_F(MsftPathTest, TestPassesOnTheInboxDriverOnly)
{
    const marlux::testing::LogCapture log;
    // The inbox port passes and logs its result once; the maker's port fails.
    EXPECT_TRUE(path->test(properties));
    EXPECT_EQ(log.withMessage("Test result: True").size(), 1u);
    CommandPath maker(open(marlux::testing::pqvPort));
    EXPECT_FALSE(maker.test(properties));
}

} // namespace
