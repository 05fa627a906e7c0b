// The inbox drivers refuse a malformed packet as the real ones do: DeviceIoControl fails with
// a last error, and nothing reaches the drive.
#include <cstddef>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Scm.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Windows.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

// PhysicalDrive0 and PhysicalDrive2 both reach the ATA drive "sata", PhysicalDrive2 through a SCSI
// port. The same device can then answer or refuse depending only on the route taken.
constexpr const char* machineJson = R"({"devices": [
    {"id": "sata", "type": "ataDrive", "model": "M", "media": {"sectors": 1000}},
    {"id": "sas", "type": "scsiTarget", "vendor": "V", "product": "P", "media": {"sectors": 1000}},
    {"id": "module", "type": "nvdimm", "model": "N"}],
  "endpoints": [
    {"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "sata"},
    {"path": "\\\\.\\PhysicalDrive1", "driver": "inboxDisk", "device": "sas"},
    {"path": "\\\\.\\PhysicalDrive2", "driver": "inboxDisk", "device": "sata", "port": "scsi"},
    {"path": "\\\\.\\PHYSICALNVDIMM0", "driver": "scmPhysicalDevice", "device": "module"}]})";

template <typename Packet>
Bytes bytesOf(const Packet& packet)
{
    // Copies sizeof(packet) bytes as they are, pointer fields included, so a DataBuffer in the
    // bytes still points into the fixture's data array.
    const auto* bytes = reinterpret_cast<const BYTE*>(&packet);
    return Bytes(bytes, bytes + sizeof(packet));
}

class InboxDriversTest : public ::testing::Test {
protected:
    // Each test builds a fresh machine. Declaring machine before install makes it exist when
    // install is built from it.
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    // Aligned to 8, so the untouched buffer passes and the odd-buffer case's +1 makes it
    // misaligned. The 4096 bytes hold the 512-byte ATA transfer and the 36-byte SCSI one.
    alignas(8) BYTE data[4096] = {};

    HANDLE open(const char* path)
    {
        // Share mode 3 is FILE_SHARE_READ | FILE_SHARE_WRITE. The handle is not checked here; a
        // failed open shows up as a failed DeviceIoControl in refusal.
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // The last error of a refused request, or 0 when it was served.
    DWORD refusal(const char* path, DWORD code, Bytes input, std::size_t outputSize)
    {
        // A new handle for every request keeps one case's request away from the next.
        const HANDLE handle = open(path);
        // The output is a zeroed buffer of the asked size, so cases differ only by outputSize. The
        // input is taken by value and left unchanged.
        Bytes output(outputSize);
        DWORD returned = 0;
        const BOOL served = DeviceIoControl(handle, code, input.data(), static_cast<DWORD>(input.size()), output.data(),
                                            static_cast<DWORD>(output.size()), &returned, nullptr);
        CloseHandle(handle);
        // A served call maps to 0, the value of ERROR_SUCCESS, so callers compare against 0u for
        // success.
        return served ? 0 : GetLastError();
    }

    // A valid ATA pass-through that every ATA case starts from. It reads 512 bytes into data, and
    // its command byte sits in task-file register 6.
    ATA_PASS_THROUGH_DIRECT identify()
    {
        ATA_PASS_THROUGH_DIRECT block{};
        block.Length = sizeof(block);
        block.AtaFlags = ATA_FLAGS_DRDY_REQUIRED | ATA_FLAGS_DATA_IN;
        block.DataTransferLength = 512;
        block.TimeOutValue = 5;
        block.DataBuffer = data;
        block.CurrentTaskFile[6] = 0xEC;
        return block;
    }

    // A valid SCSI pass-through reading 36 bytes. Cdb[4] equals DataTransferLength. Its sense area
    // runs from byte 72 for 32 bytes, so it ends at 104, the input and output size the SCSI test
    // uses.
    SCSI_PASS_THROUGH_DIRECT inquiry()
    {
        SCSI_PASS_THROUGH_DIRECT block{};
        block.Length = sizeof(block);
        block.CdbLength = 6;
        block.SenseInfoLength = 32;
        block.SenseInfoOffset = 72;
        block.DataIn = SCSI_IOCTL_DATA_IN;
        block.DataTransferLength = 36;
        block.TimeOutValue = 5;
        block.DataBuffer = data;
        block.Cdb[0] = 0x12;
        block.Cdb[4] = 36;
        return block;
    }
};

TEST_F(InboxDriversTest, AtaPassThroughChecksItsBlock)
{
    const char* sata = "\\\\.\\PhysicalDrive0";
    // The unspoiled block is served with 48 bytes of output. So each refusal below comes from the
    // one field a case changes.
    EXPECT_EQ(refusal(sata, IOCTL_ATA_PASS_THROUGH_DIRECT, bytesOf(identify()), 48), 0u);
    const struct {
        const char* what;
        void (*spoil)(ATA_PASS_THROUGH_DIRECT&);
    } cases[] = {
        {"a wrong length", [](ATA_PASS_THROUGH_DIRECT& b) { b.Length = 40; }},
        {"both directions", [](ATA_PASS_THROUGH_DIRECT& b) { b.AtaFlags |= ATA_FLAGS_DATA_OUT; }},
        {"a direction without length", [](ATA_PASS_THROUGH_DIRECT& b) { b.DataTransferLength = 0; }},
        {"a length without direction", [](ATA_PASS_THROUGH_DIRECT& b) { b.AtaFlags = ATA_FLAGS_DRDY_REQUIRED; }},
        {"no buffer", [](ATA_PASS_THROUGH_DIRECT& b) { b.DataBuffer = nullptr; }},
        {"an odd buffer", [](ATA_PASS_THROUGH_DIRECT& b) { b.DataBuffer = static_cast<BYTE*>(b.DataBuffer) + 1; }},
        {"beyond the port's transfer", [](ATA_PASS_THROUGH_DIRECT& b) { b.DataTransferLength = (1u << 20) + 2; }},
    };
    // Each case spoils a fresh block. The last one asks (1 << 20) + 2 = 1048578 bytes, an even
    // count past 1 MiB, so only its size is wrong.
    for (const auto& test : cases) {
        ATA_PASS_THROUGH_DIRECT block = identify();
        test.spoil(block);
        EXPECT_EQ(refusal(sata, IOCTL_ATA_PASS_THROUGH_DIRECT, bytesOf(block), 48),
                  static_cast<DWORD>(ERROR_INVALID_PARAMETER))
            << test.what;
    }
    // The Length field still says the full size while the input is cut to 40 bytes. The driver
    // therefore checks the input size as well as the field.
    Bytes shortBlock = bytesOf(identify());
    shortBlock.resize(40);
    EXPECT_EQ(refusal(sata, IOCTL_ATA_PASS_THROUGH_DIRECT, shortBlock, 48),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A whole, valid block with only 40 bytes of output is refused too.
    EXPECT_EQ(refusal(sata, IOCTL_ATA_PASS_THROUGH_DIRECT, bytesOf(identify()), 40),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Behind a SCSI port, and for a SCSI drive, there is no ATA pass-through.
    for (const char* other : {"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2"}) {
        // These routes fail with ERROR_INVALID_FUNCTION rather than ERROR_INVALID_PARAMETER, which
        // keeps an unsupported route apart from a bad block.
        EXPECT_EQ(refusal(other, IOCTL_ATA_PASS_THROUGH_DIRECT, bytesOf(identify()), 48),
                  static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    }
}

TEST_F(InboxDriversTest, ScsiPassThroughChecksItsBlockAndItsSenseArea)
{
    const char* sas = "\\\\.\\PhysicalDrive1";
    // Baseline: the unspoiled INQUIRY is served with a 104-byte output.
    EXPECT_EQ(refusal(sas, IOCTL_SCSI_PASS_THROUGH_DIRECT, bytesOf(inquiry()), 104), 0u);
    const struct {
        const char* what;
        void (*spoil)(SCSI_PASS_THROUGH_DIRECT&);
        std::size_t output;
    } cases[] = {
        {"a wrong length", [](SCSI_PASS_THROUGH_DIRECT& b) { b.Length = 44; }, 104},
        {"no CDB", [](SCSI_PASS_THROUGH_DIRECT& b) { b.CdbLength = 0; }, 104},
        {"a CDB beyond its field", [](SCSI_PASS_THROUGH_DIRECT& b) { b.CdbLength = 17; }, 104},
        {"an unknown direction", [](SCSI_PASS_THROUGH_DIRECT& b) { b.DataIn = 3; }, 104},
        {"data without a direction", [](SCSI_PASS_THROUGH_DIRECT& b) { b.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED; }, 104},
        {"no buffer", [](SCSI_PASS_THROUGH_DIRECT& b) { b.DataBuffer = nullptr; }, 104},
        {"sense over the block", [](SCSI_PASS_THROUGH_DIRECT& b) { b.SenseInfoOffset = 40; }, 104},
        {"sense past the output", [](SCSI_PASS_THROUGH_DIRECT& b) { b.SenseInfoLength = 33; }, 104},
        {"an output without room for the block", [](SCSI_PASS_THROUGH_DIRECT& b) { b.SenseInfoLength = 0; }, 50},
    };
    for (const auto& test : cases) {
        SCSI_PASS_THROUGH_DIRECT block = inquiry();
        test.spoil(block);
        Bytes input = bytesOf(block);
        // Pads the input with zeros to 104 bytes so it covers the sense area. Only the spoiled
        // field and the output size then vary.
        input.resize(104, 0);
        EXPECT_EQ(refusal(sas, IOCTL_SCSI_PASS_THROUGH_DIRECT, input, test.output),
                  static_cast<DWORD>(ERROR_INVALID_PARAMETER))
            << test.what;
    }
}

TEST_F(InboxDriversTest, TheSmartInterfaceTakesEachRequestWithItsOwnCode)
{
    const char* sata = "\\\\.\\PhysicalDrive0";
    const auto request = [](BYTE command, BYTE feature, BYTE count = 1) {
        SENDCMDINPARAMS in{};
        in.cBufferSize = 512;
        // The register order is features, sector count, sector number, cylinder low, cylinder
        // high, drive/head, command, reserved. The cylinder bytes are the fixed pair these SMART
        // requests carry.
        in.irDriveRegs = {feature, count, 0, 0x4F, 0xC2, 0xA0, command, 0};
        Bytes bytes = bytesOf(in);
        // Drops bBuffer so the request is only the header the driver reads.
        bytes.resize(offsetof(SENDCMDINPARAMS, bBuffer));
        return bytes;
    };
    // 528 bytes of output is a 16-byte output header plus the 512 bytes named by cBufferSize. The
    // status request below needs 16 plus 8 register bytes, 24.
    EXPECT_EQ(refusal(sata, SMART_RCV_DRIVE_DATA, request(ID_CMD, 0), 528), 0u);
    EXPECT_EQ(refusal(sata, SMART_SEND_DRIVE_COMMAND, request(SMART_CMD, RETURN_SMART_STATUS), 24), 0u);
    const struct {
        const char* what;
        DWORD code;
        Bytes input;
        std::size_t output;
        DWORD error;
    } cases[] = {
        {"IDENTIFY as a send", SMART_SEND_DRIVE_COMMAND, request(ID_CMD, 0), 528, ERROR_INVALID_PARAMETER},
        {"ENABLE as a receive", SMART_RCV_DRIVE_DATA, request(SMART_CMD, ENABLE_SMART), 528, ERROR_INVALID_PARAMETER},
        {"an unknown feature", SMART_RCV_DRIVE_DATA, request(SMART_CMD, 0xE0), 528, ERROR_INVALID_PARAMETER},
        {"another command", SMART_RCV_DRIVE_DATA, request(0xE5, 0), 528, ERROR_INVALID_PARAMETER},
        {"a short request", SMART_RCV_DRIVE_DATA, Bytes(20), 528, ERROR_INVALID_PARAMETER},
        {"no room for the data", SMART_RCV_DRIVE_DATA, request(SMART_CMD, READ_ATTRIBUTES), 527,
         ERROR_INSUFFICIENT_BUFFER},
        {"no room for the registers", SMART_SEND_DRIVE_COMMAND, request(SMART_CMD, RETURN_SMART_STATUS), 23,
         ERROR_INSUFFICIENT_BUFFER},
        {"a log page not sent", SMART_SEND_DRIVE_COMMAND, request(SMART_CMD, SMART_WRITE_LOG), 16,
         ERROR_INSUFFICIENT_BUFFER},
    };
    // The cases show three rules. A command must come with its own code, the input must hold the
    // header (20 bytes does not), and one byte short of 528 or 24 of output is
    // ERROR_INSUFFICIENT_BUFFER.
    for (const auto& test : cases) {
        EXPECT_EQ(refusal(sata, test.code, test.input, test.output), test.error) << test.what;
    }
    EXPECT_EQ(refusal("\\\\.\\PhysicalDrive2", SMART_RCV_DRIVE_DATA, request(ID_CMD, 0), 528),
              static_cast<DWORD>(ERROR_INVALID_FUNCTION)); // SMART does not cross a SCSI port
}

TEST_F(InboxDriversTest, ABusResetNamesItsPath)
{
    // The single input byte is the path id. Path 0 is served, path 1 is refused, and an empty
    // input is refused as well.
    EXPECT_EQ(refusal("\\\\.\\PhysicalDrive0", IOCTL_STORAGE_RESET_BUS, Bytes{0}, 0), 0u);
    EXPECT_EQ(refusal("\\\\.\\PhysicalDrive0", IOCTL_STORAGE_RESET_BUS, Bytes{1}, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(refusal("\\\\.\\PhysicalDrive0", IOCTL_STORAGE_RESET_BUS, Bytes{}, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The property and the query type arrive as raw numbers: any value is answered, an unknown
// property as the storage stack answers it.
TEST_F(InboxDriversTest, PropertyQueriesTakeAnyNumber)
{
    // A storage query, or a module's after its header's version and size.
    const auto query = [](DWORD property, DWORD type, bool module = false) {
        // Zeros everywhere a field is not written, so any query type or extra field reads as 0.
        Bytes bytes(module ? sizeof(SCM_PD_PROPERTY_QUERY) : sizeof(STORAGE_PROPERTY_QUERY), 0);
        std::size_t at = 0;
        if (module) {
            // A module query has a header whose version and size both hold the structure's size.
            // Its property and type then follow at the offset of PropertyId.
            const DWORD size = sizeof(SCM_PD_PROPERTY_QUERY);
            std::memcpy(bytes.data(), &size, 4);
            std::memcpy(bytes.data() + 4, &size, 4);
            at = offsetof(SCM_PD_PROPERTY_QUERY, PropertyId);
        }
        // Property and query type are written as raw 4-byte numbers, so values outside the
        // enumerations, such as ~0u, can be sent.
        std::memcpy(bytes.data() + at, &property, 4);
        std::memcpy(bytes.data() + at + 4, &type, 4);
        return bytes;
    };
    const struct {
        const char* what;
        const char* path;
        DWORD code;
        Bytes input;
        DWORD error;
    } cases[] = {
        {"the descriptor", "\\\\.\\PhysicalDrive0", IOCTL_STORAGE_QUERY_PROPERTY, query(0, 0), 0},
        {"the largest number", "\\\\.\\PhysicalDrive0", IOCTL_STORAGE_QUERY_PROPERTY, query(~0u, 0),
         ERROR_NOT_SUPPORTED},
        {"a number past every property", "\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, query(64, 0),
         ERROR_NOT_SUPPORTED},
        {"whether an unknown property exists", "\\\\.\\PhysicalDrive2", IOCTL_STORAGE_QUERY_PROPERTY,
         query(1000, PropertyExistsQuery), ERROR_NOT_SUPPORTED},
        {"a known property the disk passes on", "\\\\.\\PhysicalDrive0", IOCTL_STORAGE_QUERY_PROPERTY,
         query(StorageAdapterProperty, 0), ERROR_INVALID_FUNCTION},
        {"a query type past every type", "\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, query(0, ~0u),
         ERROR_INVALID_PARAMETER},
        {"the module's firmware", "\\\\.\\PHYSICALNVDIMM0", IOCTL_SCM_PD_QUERY_PROPERTY,
         query(ScmPhysicalDeviceProperty_FirmwareInfo, 0, true), 0},
        {"a module property past every property", "\\\\.\\PHYSICALNVDIMM0", IOCTL_SCM_PD_QUERY_PROPERTY,
         query(~0u, 0, true), ERROR_INVALID_FUNCTION},
        {"a module query type past every type", "\\\\.\\PHYSICALNVDIMM0", IOCTL_SCM_PD_QUERY_PROPERTY,
         query(0, ~0u, true), ERROR_INVALID_FUNCTION},
    };
    for (const auto& test : cases) {
        // Every case gets 4096 bytes of output, so the error comes from the property, the type or
        // the route, never from room.
        EXPECT_EQ(refusal(test.path, test.code, test.input, 4096), test.error) << test.what;
    }
}

TEST_F(InboxDriversTest, TheScmPassThroughChecksItsHeaderAndAnswersTheMethodsStatus)
{
    const auto request = [](void (*spoil)(Bytes&)) {
        Bytes bytes(556, 0);
        // Version 32, size 556, the NVDIMM family GUID and 528 bytes of data. 556 = 28 header
        // bytes + 528.
        SCM_PD_PASSTHROUGH_INPUT header{32, 556, GUID_SCM_PD_PASSTHROUGH_INVDIMM, 528, {}};
        // Copies only the first 28 bytes, version through data size, so the data written next
        // starts at byte 28.
        std::memcpy(bytes.data(), &header, 28);
        bytes[28] = 0x01; // Identify
        bytes[32] = 8;
        bytes[36 + 4] = 0x01;
        bytes[36 + 6] = 0x01; // doorbell
        spoil(bytes);
        return bytes;
    };
    const char* module = "\\\\.\\PHYSICALNVDIMM0";
    // The unspoiled request is served with an output as large as the request.
    EXPECT_EQ(refusal(module, IOCTL_SCM_PD_PASSTHROUGH, request([](Bytes&) {}), 556), 0u);
    const struct {
        const char* what;
        void (*spoil)(Bytes&);
        std::size_t output;
        DWORD error;
    } cases[] = {
        {"another version", [](Bytes& b) { b[0] = 28; }, 556, ERROR_INVALID_PARAMETER},
        {"a size past the request",
         [](Bytes& b) {
             // Makes Size 0x022D, which is 557, one byte past the 556 the request holds.
             b[4] = 0x2D;
             b[5] = 0x02;
         },
         556, ERROR_INVALID_PARAMETER},
        {"data past the size",
         [](Bytes& b) {
             // Makes the data size 0x0211, which is 529. Then 28 + 529 = 557 passes the 556-byte
             // size.
             b[24] = 0x11;
             b[25] = 0x02;
         },
         556, ERROR_INVALID_PARAMETER},
        {"another method family", [](Bytes& b) { b[8] ^= 0xFF; }, 556, ERROR_INVALID_PARAMETER},
        {"no room for the answer", [](Bytes&) {}, 555, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& test : cases) {
        // The first four cases fail on the header; the last fails only because the output is one
        // byte short of 556.
        EXPECT_EQ(refusal(module, IOCTL_SCM_PD_PASSTHROUGH, request(test.spoil), test.output), test.error) << test.what;
    }

    // A call the platform cannot run is answered with its general status, not passed on.
    for (void (*spoil)(Bytes&) : {+[](Bytes& b) { b[32] = 4; }, +[](Bytes& b) { b[28] = 0x08; }}) {
        const HANDLE handle = open(module);
        Bytes input = request(spoil);
        Bytes output(556);
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(handle, IOCTL_SCM_PD_PASSTHROUGH, input.data(), 556, output.data(), 556, &returned,
                                    nullptr));
        // Byte 28 is the first data byte of the answer, and 36 returned bytes are the 28-byte
        // header plus 8 bytes.
        EXPECT_EQ(output[28], 3);
        EXPECT_EQ(returned, 36u);
        CloseHandle(handle);
    }
}

} // namespace
