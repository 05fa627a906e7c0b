// What the simulated NVMe drivers check and answer on their own, seen through
// DeviceIoControl: held requests, the miniport firmware information, and the packets
// they refuse.
#include <cstring>
#include <future>
#include <thread>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"
#include "platform/win32/Windows.h"

namespace {

using namespace platform::sim;

// Three slots with the third empty, slot 2 active, slot 1 pending and read-only. Scsi2 is the
// enterprise variant and maps disk id 3 to the same drive.
constexpr char machineJson[] = R"({"clock": "virtual",
  "devices": [{"id": "n", "type": "nvmeDrive", "firmware": {"slots": ["AA01", "BB02", ""], "active": 2,
                                                            "pending": 1, "slot1ReadOnly": true},
               "namespaces": [{"id": 1, "media": {"sectors": 64}}]}],
  "endpoints": [{"path": "\\\\.\\Scsi0:", "driver": "pqvMiniport", "device": "n"},
                {"path": "\\\\.\\Scsi1:", "driver": "nvmeInbox", "device": "n"},
                {"path": "\\\\.\\Scsi2:", "driver": "pqvMiniport", "variant": "enterprise",
                 "disks": [{"diskId": 3, "device": "n"}]}]})";

class NvmeDriversTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};

    HANDLE open(const char* path)
    {
        // Opened overlapped and shared, so one thread can hold a request while another cancels it
        // with CancelIoEx. A failed open is recorded and the invalid handle is still returned.
        const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        return handle;
    }

    static DWORD control(HANDLE handle, DWORD code, std::vector<BYTE>& buffer, DWORD* returned = nullptr)
    {
        DWORD bytes = 0;
        SetLastError(0);
        // One buffer serves as input and output, so what the driver writes back lands in the
        // caller's request. SetLastError(0) keeps an old error from showing up.
        const BOOL done = DeviceIoControl(handle, code, buffer.data(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &bytes, nullptr);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return done ? ERROR_SUCCESS : GetLastError();
    }

    // Builds a pass-through request whose SRB header carries signature, control code and length.
    // address goes into ReturnCode, the field the RAID cases use to pick a disk.
    static std::vector<BYTE> nvmeMini(BYTE opcode, DWORD address = 0,
                                      const char (&signature)[8] = NVME_MINIPORT_SIGNATURE)
    {
        std::vector<BYTE> request(sizeof(NVME_PASS_THROUGH_IOCTL), 0);
        NVME_PASS_THROUGH_IOCTL head{};
        head.SrbIoCtrl.HeaderLength = sizeof(SRB_IO_CONTROL);
        std::memcpy(head.SrbIoCtrl.Signature, signature, 8);
        head.SrbIoCtrl.ControlCode = NVME_PASS_THROUGH_SRB_IO_CODE;
        head.SrbIoCtrl.ReturnCode = address;
        // Length counts only the bytes after the SRB header.
        head.SrbIoCtrl.Length = sizeof(head) - sizeof(SRB_IO_CONTROL);
        head.NVMeCmd[0] = opcode;
        head.ReturnBufferLen = sizeof(head);
        std::memcpy(request.data(), &head, sizeof(head));
        return request;
    }

    static DWORD returnCode(const std::vector<BYTE>& request)
    {
        DWORD code = 0;
        // ReturnCode is where the miniport reports its status. It sits in the SRB header at the
        // start of the buffer.
        std::memcpy(&code, request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), 4);
        return code;
    }
};

TEST_F(NvmeDriversTest, AHeldEventRequestEndsWithItsEventOrWhenGivenUp)
{
    const HANDLE port = open("\\\\.\\Scsi0:");
    const auto drive = std::dynamic_pointer_cast<NvmeDrive>(machine->device("n"));
    // Polls up to 2000 times, a millisecond apart, until the drive holds count event requests. The
    // count is read inside act.
    const auto waitFor = [&](std::size_t count) {
        for (int tries = 0; tries < 2000; ++tries) {
            std::size_t outstanding = 0;
            machine->act([&](DeviceEffects&) { outstanding = drive->outstandingEventRequests(); });
            if (outstanding == count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    const auto held = [&] {
        // Runs the request on its own thread, because the call blocks until it is answered,
        // cancelled or its path goes away.
        return std::async(std::launch::async, [&] {
            auto request = nvmeMini(0x0C);
            const DWORD error = control(port, IOCTL_SCSI_MINIPORT, request);
            return std::make_pair(error, request);
        });
    };

    auto answered = held();
    // Waiting until the drive holds the request makes the posted event, the cancel and the removal
    // below act on a request already in flight.
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(machine->waitingCalls(), 1u);
    machine->act([&](DeviceEffects&) { drive->postAsyncEvent(0x1, 0x01, 0x02); });
    const auto [error, request] = answered.get();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(returnCode(request), NVME_IOCTL_SUCCESS);
    EXPECT_EQ(request[offsetof(NVME_PASS_THROUGH_IOCTL, CqeValidity)], NVME_CQE_VALIDITY_VALID);
    DWORD event = 0;
    std::memcpy(&event, request.data() + offsetof(NVME_PASS_THROUGH_IOCTL, CplEntry), 4);
    // The first dword of the completion entry is 0x1 | 0x01 << 8 | 0x02 << 16 = 0x00020101, built
    // from the three posted values.
    EXPECT_EQ(event, 0x00020101u);

    auto cancelled = held();
    ASSERT_TRUE(waitFor(1));
    // A nullptr overlapped cancels all of the handle's pending I/O, whichever thread issued it.
    EXPECT_TRUE(CancelIoEx(port, nullptr));
    EXPECT_EQ(cancelled.get().first, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(waitFor(0)); // the drive dropped what nobody waits for

    auto dropped = held();
    ASSERT_TRUE(waitFor(1));
    // Taking the path away ends the held request with ERROR_DEVICE_NOT_CONNECTED rather than
    // leaving it waiting.
    machine->setPathPresent("\\\\.\\Scsi0:", false);
    EXPECT_EQ(dropped.get().first, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(port);
}

TEST_F(NvmeDriversTest, TheMiniportFirmwareInformationListsEverySlotThatFits)
{
    const HANDLE port = open("\\\\.\\Scsi1:");
    // The data area starts after the SRB header and the firmware block. The request adds a 16-byte
    // information head and three 16-byte slot entries.
    constexpr std::size_t data = sizeof(SRB_IO_CONTROL) + sizeof(FIRMWARE_REQUEST_BLOCK);
    std::vector<BYTE> request(data + 16 + 3 * 16, 0);
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(header);
    std::memcpy(header.Signature, "FIRMWARE", 8);
    header.ControlCode = IOCTL_SCSI_MINIPORT_FIRMWARE;
    // Length counts everything after the SRB header.
    header.Length = static_cast<ULONG>(request.size() - sizeof(header));
    FIRMWARE_REQUEST_BLOCK block{};
    block.Version = 1;
    block.Size = sizeof(block);
    block.Function = FIRMWARE_FUNCTION_GET_INFO;
    block.DataBufferOffset = data;
    block.DataBufferLength = static_cast<ULONG>(request.size() - data);
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + sizeof(header), &block, sizeof(block));
    ASSERT_EQ(control(port, IOCTL_SCSI_MINIPORT, request), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(returnCode(request), FIRMWARE_STATUS_SUCCESS);
    STORAGE_FIRMWARE_INFO info{};
    // Copies only the 16-byte head. The slot entries follow it.
    std::memcpy(&info, request.data() + data, 16);
    EXPECT_EQ(info.SlotCount, 3);
    EXPECT_EQ(info.ActiveSlot, 2);
    EXPECT_EQ(info.PendingActivateSlot, 1);
    EXPECT_EQ(info.Size, 16u + 3u * 16u);
    STORAGE_FIRMWARE_SLOT_INFO slots[3];
    std::memcpy(slots, request.data() + data + 16, sizeof(slots));
    EXPECT_EQ(slots[0].SlotNumber, 1);
    EXPECT_TRUE(slots[0].ReadOnly);
    // The revision field is 8 bytes padded with spaces, so "BB02" reads back as "BB02    ".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slots[1].Revision.Info), 8), "BB02    ");
    EXPECT_FALSE(slots[2].ReadOnly);

    block.DataBufferLength = 8; // not even the head
    std::memcpy(request.data() + sizeof(header), &block, sizeof(block));
    // The IOCTL itself still succeeds; the buffer that is too small shows only in ReturnCode, so
    // callers must check both.
    ASSERT_EQ(control(port, IOCTL_SCSI_MINIPORT, request), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(returnCode(request), FIRMWARE_STATUS_OUTPUT_BUFFER_TOO_SMALL);
    CloseHandle(port);
}

TEST_F(NvmeDriversTest, MalformedRequestsAreRefusedAsTheDriversWould)
{
    const HANDLE maker = open("\\\\.\\Scsi0:");
    const HANDLE inbox = open("\\\\.\\Scsi1:");
    const HANDLE raid = open("\\\\.\\Scsi2:");
    struct Case {
        const char* what;
        HANDLE handle;
        DWORD code;
        std::vector<BYTE> request;
        DWORD error;
        DWORD returnCode; // checked when the call succeeds
    };
    auto badHeader = nvmeMini(0x06);
    // 40 differs from sizeof(SRB_IO_CONTROL). Unlike the next four packets, this one fails
    // DeviceIoControl itself.
    badHeader[0] = 40; // HeaderLength
    auto badDirection = nvmeMini(0x06);
    badDirection[offsetof(NVME_PASS_THROUGH_IOCTL, Direction)] = 7;
    auto tooLong = nvmeMini(0x06);
    tooLong[offsetof(NVME_PASS_THROUGH_IOCTL, DataBufferLen)] = 200;
    auto badQueue = nvmeMini(0x06);
    badQueue[offsetof(NVME_PASS_THROUGH_IOCTL, QueueId)] = 17;
    auto vendorCode = nvmeMini(0x06);
    vendorCode[offsetof(SRB_IO_CONTROL, ControlCode)] = 0x0C; // E000380Ch with a standard opcode
    vendorCode[offsetof(SRB_IO_CONTROL, ControlCode) + 1] = 0x38;
    // Property id and query type take the first 8 bytes; the protocol-specific data and 4096 data
    // bytes follow.
    std::vector<BYTE> deviceQuery(8 + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) + 4096, 0);
    deviceQuery[0] = StorageDeviceProtocolSpecificProperty;
    std::vector<BYTE> protocolHeader(144 + 512, 0);
    protocolHeader[0] = 1;
    // Byte 0 is the version and byte 4 the length. The next copy fixes the length, so only its
    // protocol type is wrong.
    protocolHeader[4] = 80; // not the structure's length
    // Numbers that no enumeration of the platform holds.
    auto unknownQuery = deviceQuery;
    std::memset(unknownQuery.data(), 0xFF, 4);
    // The same bytes as the unknown query, sent with the set-property code.
    auto unknownSet = unknownQuery;
    auto unknownProtocol = deviceQuery;
    unknownProtocol[0] = StorageAdapterProtocolSpecificProperty;
    std::memset(unknownProtocol.data() + 8, 0xFF, 4); // ProtocolType
    auto protocolCommand = protocolHeader;
    protocolCommand[4] = sizeof(STORAGE_PROTOCOL_COMMAND);
    std::memset(protocolCommand.data() + 8, 0xFF, 4); // ProtocolType
    // Packets with a bad field on the maker's miniport succeed at the IOCTL and report a status in
    // ReturnCode. Those sent to the inbox port fail with a last error.
    const Case cases[] = {
        {"a header of another length", maker, IOCTL_SCSI_MINIPORT, badHeader, ERROR_INVALID_PARAMETER, 0},
        {"a direction that does not exist", maker, IOCTL_SCSI_MINIPORT, badDirection, ERROR_SUCCESS, 13},
        {"data past the request", maker, IOCTL_SCSI_MINIPORT, tooLong, ERROR_SUCCESS, 4},
        {"a queue past the last", maker, IOCTL_SCSI_MINIPORT, badQueue, ERROR_SUCCESS, 29},
        {"a standard opcode as vendor-specific", maker, IOCTL_SCSI_MINIPORT, vendorCode, ERROR_SUCCESS, 9},
        {"a plain request on the RAID edition", raid, IOCTL_SCSI_MINIPORT, nvmeMini(0x06, 3), ERROR_SUCCESS, 3},
        {"a RAID request for an unknown disk", raid, IOCTL_SCSI_MINIPORT, nvmeMini(0x06, 4, NVME_RAID_SIGNATURE),
         ERROR_SUCCESS, 16},
        {"another driver's request", inbox, IOCTL_SCSI_MINIPORT, nvmeMini(0x06), ERROR_INVALID_FUNCTION, 0},
        {"a device query on the port", inbox, IOCTL_STORAGE_QUERY_PROPERTY, deviceQuery, ERROR_INVALID_FUNCTION, 0},
        {"a protocol command of another length", inbox, IOCTL_STORAGE_PROTOCOL_COMMAND, protocolHeader,
         ERROR_INVALID_PARAMETER, 0},
        {"an unknown property", inbox, IOCTL_STORAGE_QUERY_PROPERTY, unknownQuery, ERROR_NOT_SUPPORTED, 0},
        {"an unknown property set", inbox, IOCTL_STORAGE_SET_PROPERTY, unknownSet, ERROR_NOT_SUPPORTED, 0},
        {"an unknown protocol", inbox, IOCTL_STORAGE_QUERY_PROPERTY, unknownProtocol, ERROR_INVALID_PARAMETER, 0},
        {"a protocol command of an unknown protocol", inbox, IOCTL_STORAGE_PROTOCOL_COMMAND, protocolCommand,
         ERROR_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        // Copies the request so the table keeps its bytes; control writes answers into the copy.
        auto request = c.request;
        EXPECT_EQ(control(c.handle, c.code, request), c.error) << c.what;
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(returnCode(request), c.returnCode) << c.what;
        }
    }
    auto identify = nvmeMini(0x06, 3, NVME_RAID_SIGNATURE);
    // Byte 40 of the command is the first byte of command dword 10.
    identify[offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd) + 40] = 1; // controller
    DWORD returned = 0;
    ASSERT_EQ(control(raid, IOCTL_SCSI_MINIPORT, identify, &returned), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(returnCode(identify), 0u);
    // A served identify through the RAID signature returns the whole request, not just the header.
    EXPECT_EQ(returned, identify.size());
    for (HANDLE handle : {maker, inbox, raid}) {
        CloseHandle(handle);
    }
}

// A drive that boots its previous slot when the activated image is broken does so when the
// inbox driver's firmware IOCTLs commit and reset: the activation reports success, and the
// drive runs its old revision, also after switching to the broken slot again.
TEST(NvmeDriverActivation, ARevertingDriveRunsItsOldRevisionAfterTheInboxDriversActivation)
{
    // checksImages is false, so the drive takes an image whose body fails its checksum, and
    // revertsBrokenImage makes it fall back to the previous slot.
    const auto machine = Machine::fromJson(R"({"clock": "virtual",
      "devices": [{"id": "n", "type": "nvmeDrive", "model": "M", "checksImages": false, "revertsBrokenImage": true,
                   "firmware": {"slots": ["AA01", ""], "active": 1}}],
      "endpoints": [{"path": "\\\\.\\Scsi1:", "driver": "nvmeInbox", "device": "n"}]})");
    const MachineInstall install{machine};
    const auto drive = std::dynamic_pointer_cast<NvmeDrive>(machine->device("n"));
    const HANDLE port =
        CreateFileA("\\\\.\\Scsi1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto send = [port](DWORD code, std::vector<BYTE> request) {
        DWORD returned = 0;
        return DeviceIoControl(port, code, request.data(), static_cast<DWORD>(request.size()), request.data(),
                               static_cast<DWORD>(request.size()), &returned, nullptr);
    };
    const auto activate = [&send](DWORD flags) {
        STORAGE_HW_FIRMWARE_ACTIVATE header{};
        header.Version = sizeof(header);
        header.Size = sizeof(header);
        header.Flags = flags;
        header.Slot = 2;
        std::vector<BYTE> request(sizeof(header));
        std::memcpy(request.data(), &header, sizeof(header));
        return send(IOCTL_STORAGE_FIRMWARE_ACTIVATE, request);
    };
    const auto running = [&] {
        std::pair<std::string, BYTE> state;
        machine->act([&](DeviceEffects&) { state = {drive->firmwareRevision(), drive->firmware.active}; });
        return state;
    };

    std::vector<BYTE> image =
        buildFirmwareImage({FirmwareProtocol::Nvme, "M", "", {}, "BB02"}, std::vector<BYTE>(3000, 1));
    image.back() ^= 0xFF; // the body no longer matches its checksum
    // Pads the image to 4096 bytes; BufferSize below gives that padded size.
    image.resize(4096, 0);
    STORAGE_HW_FIRMWARE_DOWNLOAD header{};
    constexpr std::size_t imageAt = offsetof(STORAGE_HW_FIRMWARE_DOWNLOAD, ImageBuffer);
    header.Version = sizeof(header);
    header.Size = sizeof(header);
    header.Slot = 2;
    header.BufferSize = image.size();
    std::vector<BYTE> download(imageAt + image.size());
    // Copies the header only up to ImageBuffer, where the image bytes begin.
    std::memcpy(download.data(), &header, imageAt);
    std::copy(image.begin(), image.end(), download.begin() + imageAt);
    ASSERT_TRUE(send(IOCTL_STORAGE_FIRMWARE_DOWNLOAD, download));

    // Activation reports success, yet the drive still runs AA01 from slot 1.
    EXPECT_TRUE(activate(0));
    EXPECT_EQ(running(), std::make_pair(std::string("AA01"), BYTE{1}));
    // Switching to the already-downloaded broken slot succeeds too and changes nothing.
    EXPECT_TRUE(activate(STORAGE_HW_FIRMWARE_REQUEST_FLAG_SWITCH_TO_EXISTING_FIRMWARE));
    EXPECT_EQ(running(), std::make_pair(std::string("AA01"), BYTE{1}));
    // Two activations of slot 2 leave one bit set, so brokenSlots is 0x2.
    machine->act([&](DeviceEffects&) { EXPECT_EQ(drive->firmware.brokenSlots, 0x2); });
    CloseHandle(port);
}

} // namespace
