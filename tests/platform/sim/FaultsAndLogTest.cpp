// What tests see of the program's requests, and the faults they can inject.
#include "platform/sim/Machine.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Windows.h"

namespace {

using platform::sim::Fault;
using platform::sim::Machine;
using platform::sim::MachineInstall;
using platform::sim::Request;

constexpr DWORD LAYOUT_EX = IOCTL_DISK_GET_DRIVE_LAYOUT_EX;
constexpr DWORD LAYOUT = IOCTL_DISK_GET_DRIVE_LAYOUT;

constexpr const char* machineJson = R"({
  "devices": [{"id": "d", "type": "disk", "media": {"sectors": 100000, "layout": {"style": "mbr",
    "partitions": [{"firstLba": 63, "sectors": 1000, "type": 6}]}}}],
  "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "d"}]})";

class FaultsAndLogTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    MachineInstall install{machine};
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);

    void TearDown() override { CloseHandle(disk); }

    BOOL ask(DWORD code, DWORD& returned, std::vector<BYTE>& out, DWORD& error)
    {
        out.assign(1024, 0);
        returned = 0xFFFF;
        SetLastError(0);
        const BOOL ok = DeviceIoControl(disk, code, nullptr, 0, out.data(), 1024, &returned, nullptr);
        error = GetLastError();
        return ok;
    }
};

TEST_F(FaultsAndLogTest, FailNextFailsExactlyTheCountedRequestsOfItsCode)
{
    machine->failNext(LAYOUT_EX, 2, ERROR_SEM_TIMEOUT);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    EXPECT_TRUE(ask(LAYOUT, returned, out, error));  // another code is not touched
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ask(LAYOUT_EX, returned, out, error));
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_TRUE(ask(LAYOUT_EX, returned, out, error));
}

TEST_F(FaultsAndLogTest, ShortDataReturnsOnlyThePrefix)
{
    machine->shortenNext(LAYOUT_EX, 1, 20);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    ASSERT_TRUE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(returned, 20u);
    EXPECT_EQ(out[4], 4);   // partition count, inside the prefix
    EXPECT_EQ(out[48], 0);  // first entry, cut off
    ASSERT_TRUE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(returned, 48u + 4 * 144u);
}

TEST_F(FaultsAndLogTest, APathThatDisappearsFailsOpensAndOpenHandles)
{
    machine->setPathPresent("\\\\.\\physicaldrive0", false);
    std::vector<BYTE> out;
    DWORD returned = 0;
    DWORD error = 0;
    EXPECT_FALSE(ask(LAYOUT_EX, returned, out, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    machine->setPathPresent("\\\\.\\PhysicalDrive0", true);
    EXPECT_TRUE(ask(LAYOUT_EX, returned, out, error));
}

TEST_F(FaultsAndLogTest, OpensCanBeRefused)
{
    machine->injectFault(Fault{Request::Kind::Open, "\\\\.\\PhysicalDrive0", std::nullopt, 1, ERROR_ACCESS_DENIED, {}});
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FaultsAndLogTest, TheLogHoldsEveryRequestWithItsBytesAndOutcome)
{
    machine->clearRequests();
    machine->failNext(LAYOUT, 1, ERROR_IO_DEVICE);
    BYTE input[3] = {1, 2, 3};
    BYTE output[1024];
    DWORD returned = 0;
    DeviceIoControl(disk, LAYOUT_EX, input, sizeof(input), output, sizeof(output), &returned, nullptr);
    DeviceIoControl(disk, LAYOUT, nullptr, 0, output, sizeof(output), &returned, nullptr);
    const auto requests = machine->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, Request::Kind::Control);
    EXPECT_EQ(requests[0].handle, disk);
    EXPECT_EQ(requests[0].path, "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(requests[0].code, LAYOUT_EX);
    EXPECT_EQ(requests[0].input, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_TRUE(requests[0].result);
    EXPECT_EQ(requests[0].bytesReturned, 48u + 4 * 144u);
    EXPECT_FALSE(requests[1].result);
    EXPECT_EQ(requests[1].error, static_cast<DWORD>(ERROR_IO_DEVICE));
}

}  // namespace
