// A drive with a TPer, set up as platform/sim/README.md describes: the "security" key of
// its machine-file object, its security commands through its driver, the refusal of a
// protocol the TPer does not take, and the profile written back with the machine.
#include <cstring>
#include <fstream>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

// TRUSTED RECEIVE (5Ch) of one 512-byte block through the ATA port: the task file the
// drive returned, and its data.
ATA_PASS_THROUGH_DIRECT trustedReceive(HANDLE disk, BYTE protocol, WORD comId, Bytes& data)
{
    data.assign(512, 0xEE);
    ATA_PASS_THROUGH_DIRECT block{};
    block.Length = sizeof(block);
    block.AtaFlags = ATA_FLAGS_DRDY_REQUIRED | ATA_FLAGS_DATA_IN;
    block.DataTransferLength = 512;
    block.TimeOutValue = 5;
    block.DataBuffer = data.data();
    const BYTE registers[8] = {protocol, 1, 0, static_cast<BYTE>(comId), static_cast<BYTE>(comId >> 8), 0x40, 0x5C, 0};
    std::memcpy(block.CurrentTaskFile, registers, sizeof(registers));
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH_DIRECT, &block, sizeof(block), &block, sizeof(block),
                                &returned, nullptr));
    return block;
}

TEST(TperDrive, AMachineFileGivesADriveItsTper)
{
    const marlux::testing::TemporaryFolder folder;
    const std::string file = folder.file("machine.json");
    std::ofstream(file) << R"({"clock": "virtual",
        "devices": [{"id": "sata0", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB",
                     "serial": "QJ2240A01234480GN", "firmware": "G1010140",
                     "media": {"sectorSize": 512, "sectors": 937703088},
                     "security": {"protocols": "000102", "level0": [{"feature": "opal2", "baseComId": 4097}],
                                  "msid": "4D534944", "sid": {"pin": "0102", "tryLimit": 3, "tries": 2}}}],
        "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "sata0"}]})";
    const auto machine = Machine::fromFile(file);
    const MachineInstall install{machine};
    const auto drive = std::dynamic_pointer_cast<AtaDrive>(machine->device("sata0"));
    ASSERT_TRUE(drive);
    const auto* tper = dynamic_cast<const Tper*>(drive->security().get());
    ASSERT_NE(tper, nullptr);
    EXPECT_EQ(tper->sidTries(), 2u);
    EXPECT_EQ(drive->identifyData()[2 * 48] & 1, 1); // IDENTIFY DEVICE: trusted computing supported

    const HANDLE disk =
        CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    Bytes data;
    // The protocol list, padded with zeros to the block.
    EXPECT_EQ(trustedReceive(disk, 0x00, 0x0000, data).CurrentTaskFile[6], 0x50);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x01, 0x02, 0}));
    EXPECT_EQ(data[511], 0);
    // Level 0 discovery names the Opal 2 feature after the header.
    EXPECT_EQ(trustedReceive(disk, 0x01, 0x0001, data).CurrentTaskFile[6], 0x50);
    EXPECT_EQ(data[48], 0x02);
    EXPECT_EQ(data[49], 0x03);
    // A protocol the TPer does not take: the command is aborted.
    const ATA_PASS_THROUGH_DIRECT refused = trustedReceive(disk, 0xEE, 0x0000, data);
    EXPECT_EQ(refused.CurrentTaskFile[6], 0x51);
    EXPECT_EQ(refused.CurrentTaskFile[0], 0x04);
    CloseHandle(disk);

    // Only durable state reaches the file: reading the TPer wrote nothing; the profile
    // goes with the machine as it was given.
    EXPECT_EQ(machine->fileWrites(), 0u);
    const std::string written = machine->toJson();
    EXPECT_NE(written.find(R"("msid": "4d534944")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("tries": 2)"), std::string::npos) << written;
}

} // namespace
