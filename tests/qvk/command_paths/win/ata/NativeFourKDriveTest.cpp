// A SATA drive with 4096-byte logical sectors: identify data, log pages, SMART data and
// microcode segments are counted in 512-byte units all the same, so each path asks the
// driver for exactly those bytes and hands back no more.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "wire/ata/Command.h"

namespace {

namespace ata = qvk::commands::ata;

// One simulated SATA drive with 4096-byte logical sectors, reached at PhysicalDrive0 through the
// inbox disk driver on its ATA port; all three paths below share this one endpoint.
constexpr const char* machineJson = R"({"clock": "virtual",
  "devices": [{"id": "native4k", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ4K00001",
               "firmware": "G1010140", "media": {"sectorSize": 4096, "sectors": 117212886}}],
  "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "native4k", "port": "ata"}]})";

// The data length of the last request of a code, as the driver received it.
DWORD lastLength(const platform::sim::Machine& machine, DWORD code)
{
    // Stays 0 when no control request of the code was made, which fails every case, since each
    // expects at least 512 bytes.
    DWORD length = 0;
    // Each matching request overwrites the length, so when several requests of the code were sent
    // the last one decides.
    for (const auto& request : machine.requests()) {
        if (request.kind != platform::sim::Request::Kind::Control || request.code != code) {
            continue;
        }
        std::size_t offset = 0;
        // The length field sits at a different offset in each packet: DataTransferLength in the
        // two pass-through blocks, cBufferSize in the SENDCMDINPARAMS that SMART_RCV_DRIVE_DATA
        // takes.
        if (code == IOCTL_ATA_PASS_THROUGH_DIRECT) {
            offset = offsetof(ATA_PASS_THROUGH_DIRECT, DataTransferLength);
        } else if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            offset = offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength);
        } else {
            offset = offsetof(SENDCMDINPARAMS, cBufferSize);
        }
        // A request too short to hold the field is skipped and leaves the earlier value.
        if (request.input.size() >= offset + sizeof(DWORD)) {
            std::memcpy(&length, request.input.data() + offset, sizeof(DWORD));
        }
    }
    return length;
}

// READ LOG EXT of `pages` 512-byte pages of log `log`: the log address goes in LBA low, and
// setCount16 spreads the page count over both count bytes. transferBlocks matches it because the
// path sizes the transfer from that field.
std::unique_ptr<ata::Command> readLog(BYTE log, std::uint16_t pages)
{
    auto command = std::make_unique<ata::ReadLogExtended>();
    command->currentTaskFile.lbaLow = log;
    ata::setCount16(*command, pages);
    command->transferBlocks = pages;
    return command;
}

// SMART READ LOG has only an 8-bit count, so one page is set in sectorCount alone.
std::unique_ptr<ata::Command> smartLog(BYTE log)
{
    auto command = std::make_unique<ata::SMARTReadLog>();
    command->currentTaskFile.lbaLow = log;
    command->currentTaskFile.sectorCount = 1;
    command->transferBlocks = 1;
    return command;
}

// A DOWNLOAD MICROCODE segment of `blocks` 512-byte blocks with subcommand 0x03 and no offset set,
// so every segment starts at block 0.
std::unique_ptr<ata::Command> microcodeSegment(std::uint16_t blocks)
{
    auto command = std::make_unique<ata::DownloadMicrocode>();
    command->currentTaskFile.feature = 0x03;
    ata::setCount16(*command, blocks);
    command->transferBlocks = blocks;
    return command;
}

TEST(NativeFourKDrive, CommandsCountedInHalfKilobyteUnitsTransferThoseBytesOnEveryPath)
{
    const auto machine = platform::sim::Machine::fromJson(machineJson);
    platform::sim::MachineInstall install(machine);
    auto connection = std::make_shared<qvk::connections::path::Connection>("\\\\.\\PhysicalDrive0");
    ASSERT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
    qvk::core::PropertyMap properties;
    // Tells every path the drive has 4096-byte sectors. Each case still expects 512-byte units, so
    // a path that scaled these commands by the sector size would ask for 4096 or 8192 bytes and
    // fail.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);

    const std::shared_ptr<qvk::core::CommandPath> ataPath =
        std::make_shared<qvk::command_paths::ata::msft::CommandPath>(connection);
    const std::shared_ptr<qvk::core::CommandPath> satPath =
        std::make_shared<qvk::command_paths::ata::scsi_msft::CommandPath>(connection);
    const std::shared_ptr<qvk::core::CommandPath> smartPath =
        std::make_shared<qvk::command_paths::smart::msft::CommandPath>(connection);

    // Each row pairs a command with the path and IOCTL code it must travel on. The microcode rows
    // hand over 1024 and 512 bytes of image, and the driver's transfer must equal that amount.
    const struct {
        const char* what;
        std::shared_ptr<qvk::core::CommandPath> path;
        DWORD code;
        std::unique_ptr<ata::Command> command;
        std::uint32_t dataOut; // bytes handed to the path
        DWORD bytes;           // the transfer the driver is asked for and the data read back
    } cases[] = {
        {"IDENTIFY DEVICE, ATA", ataPath, IOCTL_ATA_PASS_THROUGH_DIRECT, std::make_unique<ata::IdentifyDevice>(), 0,
         512},
        {"IDENTIFY DEVICE, SAT", satPath, IOCTL_SCSI_PASS_THROUGH_DIRECT, std::make_unique<ata::IdentifyDevice>(), 0,
         512},
        {"IDENTIFY DEVICE, SMART", smartPath, SMART_RCV_DRIVE_DATA,
         std::make_unique<qvk::commands::smart::IdentifyDevice>(), 0, 512},
        {"READ LOG EXT, ATA", ataPath, IOCTL_ATA_PASS_THROUGH_DIRECT, readLog(0x00, 1), 0, 512},
        {"READ LOG EXT, SAT", satPath, IOCTL_SCSI_PASS_THROUGH_DIRECT, readLog(0x00, 1), 0, 512},
        {"SMART READ LOG, ATA", ataPath, IOCTL_ATA_PASS_THROUGH_DIRECT, smartLog(0x00), 0, 512},
        {"SMART READ DATA, SMART", smartPath, SMART_RCV_DRIVE_DATA,
         std::make_unique<qvk::commands::smart::SMARTReadData>(), 0, 512},
        {"DOWNLOAD MICROCODE, ATA", ataPath, IOCTL_ATA_PASS_THROUGH_DIRECT, microcodeSegment(2), 1024, 1024},
        {"DOWNLOAD MICROCODE, SAT", satPath, IOCTL_SCSI_PASS_THROUGH_DIRECT, microcodeSegment(1), 512, 512},
    };
    // The first segments of an image the drive takes.
    platform::sim::FirmwareImageTarget target;
    target.protocol = platform::sim::FirmwareProtocol::Ata;
    target.family = "VORAX HAYJXFCG480G1 SATA 480GB";
    target.newRevision = "G1010150";
    // Both microcode rows send a prefix of this one image: 1024 bytes for two blocks over ATA, 512
    // for one block over SAT.
    const std::vector<BYTE> body(8192, 0x5A);
    const std::vector<BYTE> image = platform::sim::buildFirmwareImage(target, body);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log before each case lets lastLength see only this case's requests.
        machine->clearRequests();
        // Read rows get an empty payload; write rows get the first dataOut bytes of the image.
        qvk::core::Payload payload =
            c.dataOut == 0 ? qvk::core::Payload() : qvk::core::Payload(image.data(), c.dataOut);
        // Both microcode rows write at block 0, so the drive is reset first, and the SAT row does
        // not land on the download the ATA row left behind.
        if (c.command->currentTaskFile.command == wire::ata::command::downloadMicrocode) {
            // Each download starts afresh.
            const auto drive = std::dynamic_pointer_cast<platform::sim::AtaDevice>(machine->device("native4k"));
            machine->act([&](platform::sim::DeviceEffects& effects) { drive->reset(effects); });
        }
        const auto transaction = c.path->sendCommand(*c.command, payload, properties);
        EXPECT_TRUE(transaction.getStatus() == qvk::core::status::completedSuccessfully())
            << transaction.getStatus().toString();
        // The driver must be asked for exactly c.bytes, not a multiple of the 4096-byte sector.
        EXPECT_EQ(lastLength(*machine, c.code), c.bytes);
        // Only reads are checked for returned data; a write's output payload is not compared.
        if (c.dataOut == 0) {
            EXPECT_EQ(transaction.outputPayload.size(), c.bytes);
        }
    }
}

} // namespace
