#pragma once

// The adapter stacks of platform/sim/machines/adapters.json for the transports' tests: a
// SATA RAID member behind a CSMI miniport (\\.\Scsi2:, port 2) and the LSI adapter library
// in the program folder with a SATA, a SAS and an NVMe drive on controller 0 (device ids
// 5, 6 and 7). Each test gets the machine afresh.

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "tests/support/MachineFixture.h"

namespace marlux::testing {

inline constexpr char csmiPort[] = "\\\\.\\Scsi2:";
inline constexpr BYTE raidMemberAddress[8] = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x02};
inline constexpr std::uint16_t lsiSataId = 5;
inline constexpr std::uint16_t lsiSasId = 6;
inline constexpr std::uint16_t lsiNvmeId = 7;
inline constexpr char adapterDriveModel[] = "VORAX HAYJXFCG480G1 SATA 480GB";

class AdapterStack : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::Machine> machine = machineFixture("adapters.json");
    platform::sim::MachineInstall install{machine};
    std::shared_ptr<platform::sim::LsiAdapterLibrary> library =
        std::dynamic_pointer_cast<platform::sim::LsiAdapterLibrary>(
            machine->library(platform::sim::LsiAdapterLibrary::typeName));

    std::shared_ptr<qvk::connections::path::Connection> openPort()
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(csmiPort);
        EXPECT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
        return connection;
    }

    std::shared_ptr<qvk::connections::common::lsi::Connection> openAdapter()
    {
        auto dll = std::make_shared<qvk::connections::dll::Connection>(
            machine->libraryPath(platform::sim::LsiAdapterLibrary::typeName));
        auto connection = std::make_shared<qvk::connections::common::lsi::Connection>(dll);
        EXPECT_EQ(connection->open(), qvk::core::status::completedSuccessfully());
        library->clearReceived();
        return connection;
    }

    static qvk::core::PropertyMap csmiMember()
    {
        qvk::core::PropertyMap properties;
        properties.add(
            qvk::core::Property(qvk::core::properties::SASAddress(), raidMemberAddress, sizeof(raidMemberAddress)));
        properties.setUint16(qvk::core::properties::PortIdentifier(), 2);
        return properties;
    }

    static qvk::core::PropertyMap lsiDevice(std::uint16_t deviceId)
    {
        qvk::core::PropertyMap properties;
        properties.setUint32(qvk::core::properties::LSIControllerId(), 0);
        properties.setUint16(qvk::core::properties::LSIDeviceId(), deviceId);
        return properties;
    }

    // The last command the adapter library received.
    const platform::sim::LsiAdapterLibrary::Received& lastReceived() const
    {
        EXPECT_FALSE(library->received().empty());
        return library->received().back();
    }

    template <typename Block>
    Block lastBlock() const
    {
        Block block{};
        const auto& data = lastReceived().data;
        std::memcpy(&block, data.data(), std::min(sizeof(block), data.size()));
        return block;
    }
};

inline const qvk::protocol_results::ata::ProtocolResult* ataResult(const qvk::core::CommandTransaction& transaction)
{
    return dynamic_cast<const qvk::protocol_results::ata::ProtocolResult*>(transaction.getProtocolResult());
}

// A firmware image for the adapters' SATA drives, of a body of size bytes.
inline std::vector<BYTE> ataImage(const std::string& revision, std::size_t size)
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = platform::sim::FirmwareProtocol::Ata;
    target.family = adapterDriveModel;
    target.newRevision = revision;
    std::vector<BYTE> body(size);
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<BYTE>(i * 5 + 1);
    }
    return platform::sim::buildFirmwareImage(target, body);
}

// DOWNLOAD MICROCODE with offsets (subcommand 03h) through the device in segments of 8
// blocks: the status of the last segment sent.
inline qvk::core::Status downloadMicrocode(qvk::core::Device& device, const std::vector<BYTE>& image)
{
    constexpr std::uint32_t segmentBlocks = 8;
    qvk::core::Status last = qvk::core::status::completedSuccessfully();
    const std::size_t blocks = (image.size() + 511) / 512;
    for (std::size_t block = 0; block < blocks && last == qvk::core::status::completedSuccessfully();
         block += segmentBlocks) {
        const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(segmentBlocks, blocks - block));
        qvk::commands::ata::DownloadMicrocode segment;
        segment.currentTaskFile.feature = 0x03;
        qvk::commands::ata::setCount16(segment, count);
        segment.transferBlocks = count;
        segment.currentTaskFile.lbaMid = static_cast<BYTE>(block);
        segment.currentTaskFile.lbaHigh = static_cast<BYTE>(block >> 8);
        const std::size_t from = block * 512;
        qvk::core::Payload chunk(image.data() + from,
                                 static_cast<std::uint32_t>(std::min<std::size_t>(count * 512, image.size() - from)));
        last = device.sendCommand(segment, chunk).getStatus();
    }
    return last;
}

// The firmware revision in the device's IDENTIFY DEVICE data (words 23-26).
inline std::string firmwareRevision(qvk::core::Device& device)
{
    qvk::commands::ata::IdentifyDevice identify;
    const qvk::core::Payload data = device.sendCommandWithoutData(identify).outputPayload;
    std::string text;
    for (std::size_t word = 23; word < 27 && 2 * word + 1 < data.size(); ++word) {
        text += static_cast<char>(data.data()[2 * word + 1]);
        text += static_cast<char>(data.data()[2 * word]);
    }
    return text;
}

// Through a device whose "ATA" set a path serves: an image the drive refuses aborts its
// chunk, which the path reports (code 10) and the firmware stays; a good image then runs.
inline void expectFirmwareUpdate(qvk::core::Device& device)
{
    EXPECT_EQ(firmwareRevision(device), "G1010140");
    auto corrupt = ataImage("G1010150", 9000);
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(downloadMicrocode(device, corrupt).code(), 10);
    EXPECT_EQ(firmwareRevision(device), "G1010140");
    EXPECT_EQ(downloadMicrocode(device, ataImage("G1010150", 9000)), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(firmwareRevision(device), "G1010150");
}

} // namespace marlux::testing
