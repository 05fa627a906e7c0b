// The adapters of the simulated machine as a program meets them below the command paths:
// the CSMI miniport's checks of an STP pass-through request and the LSI adapter library's
// checks of its command blocks, and the machine-file forms of both.
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/sim/Machine.h"
#include "platform/sim/libraries/LsiAdapterLibrary.h"
#include "platform/win32/Csmi.h"
#include "platform/win32/Windows.h"
#include "tests/support/MachineFixture.h"
#include "wire/ata/Command.h"

namespace {

using platform::sim::LsiAdapterLibrary;
using platform::sim::Machine;
using platform::sim::MachineInstall;

// Each test gets its own machine built from the adapters.json fixture. The LSI library tests reuse
// it through LsiLibraryTest.
class AdaptersTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = marlux::testing::machineFixture("adapters.json");
    // Declared after machine, so it is initialized after it, since members initialize in
    // declaration order. It installs that machine so the Win32 calls in the test reach it.
    MachineInstall install{machine};
};

// An STP pass-through of IDENTIFY DEVICE to port 2, as a CSMI path builds it.
std::vector<BYTE> stpIdentify()
{
    // Room for the pass-through structure plus 512 bytes for the IDENTIFY data the drive sends
    // back.
    std::vector<BYTE> request(sizeof(CSMI_SAS_STP_PASSTHRU_BUFFER) + 512);
    CSMI_SAS_STP_PASSTHRU_BUFFER head{};
    head.IoctlHeader.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(head.IoctlHeader.Signature, CSMI_SAS_SIGNATURE, 8);
    head.IoctlHeader.ControlCode = CC_CSMI_SAS_STP_PASSTHRU;
    // Length counts only the bytes after the SRB_IO_CONTROL header, so it covers the whole rest of
    // the request. Shortening the request later makes it claim more than is there.
    head.IoctlHeader.Length = static_cast<ULONG>(request.size() - sizeof(SRB_IO_CONTROL));
    // The phy field is set to the "use port" marker, so the miniport picks the target by
    // bPortIdentifier alone.
    head.Parameters.bPhyIdentifier = CSMI_SAS_USE_PORT_IDENTIFIER;
    head.Parameters.bPortIdentifier = 2;
    const BYTE address[8] = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x02};
    std::memcpy(head.Parameters.bDestinationSASAddress, address, 8);
    const BYTE fis[8] = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0x40};
    std::memcpy(head.Parameters.bCommandFIS, fis, sizeof(fis));
    head.Parameters.uFlags = CSMI_SAS_STP_READ | CSMI_SAS_STP_PIO;
    head.Parameters.uDataLength = 512;
    // Only the bytes before bDataBuffer are copied, so the data area of the request stays zero.
    std::memcpy(request.data(), &head, offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, bDataBuffer));
    return request;
}

// The ReturnCode of a request, or the error of a failed DeviceIoControl (as a negative).
long long csmi(std::vector<BYTE> request, std::size_t outputSize = 0)
{
    const HANDLE port =
        CreateFileA("\\\\.\\Scsi2:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // By default the output is as large as the request, so the answer has room for the whole
    // pass-through buffer.
    std::vector<BYTE> output(outputSize == 0 ? request.size() : outputSize);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(port, IOCTL_SCSI_MINIPORT, request.data(), static_cast<DWORD>(request.size()),
                                    output.data(), static_cast<DWORD>(output.size()), &returned, nullptr);
    // Read before CloseHandle, which could otherwise replace the error of DeviceIoControl.
    const DWORD error = GetLastError();
    CloseHandle(port);
    if (!ok) {
        // Negated so a failed call can never be mistaken for a CSMI ReturnCode, which is unsigned.
        return -static_cast<long long>(error);
    }
    ULONG code = 0;
    // ReturnCode is taken from the output by its offset in the header; memcpy avoids an unaligned
    // read of the byte vector.
    std::memcpy(&code, output.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof(code));
    return code;
}

TEST_F(AdaptersTest, TheCsmiMiniportChecksItsRequests)
{
    // The untouched request is the baseline. Each case below starts from a fresh copy and changes
    // exactly one field.
    EXPECT_EQ(csmi(stpIdentify()), CSMI_SAS_STATUS_SUCCESS);

    auto request = stpIdentify();
    // Only port 2 is addressed successfully; port 3 makes the miniport report that the port does
    // not exist.
    request[offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters.bPortIdentifier)] = 3;
    EXPECT_EQ(csmi(request), CSMI_SAS_PORT_DOES_NOT_EXIST);
    request = stpIdentify();
    // The last address byte changes from 0x02 to 9, so the destination no longer names the device
    // on port 2.
    request[offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters.bDestinationSASAddress) + 7] = 9;
    EXPECT_EQ(csmi(request), CSMI_SAS_NO_DEVICE_ADDRESS);
    request = stpIdentify();
    request[offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters.uFlags)] = 0x13; // read and write
    EXPECT_EQ(csmi(request), CSMI_SAS_STATUS_INVALID_PARAMETER);
    request = stpIdentify();
    // uDataLength of 512 is 0x00000200, stored little-endian. Writing 0x10 into byte 1 makes it
    // 0x1000, which is 4096 bytes, far more than the 512-byte data area.
    request[offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters.uDataLength) + 1] = 0x10; // past the buffer
    EXPECT_EQ(csmi(request), CSMI_SAS_STATUS_INVALID_PARAMETER);
    request = stpIdentify();
    // Only the first byte of the command FIS changes, and the miniport refuses the FIS.
    request[offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters.bCommandFIS)] = 0x34;
    EXPECT_EQ(csmi(request), CSMI_SAS_STATUS_INVALID_PARAMETER);
    request = stpIdentify();
    // Changing the low byte gives a control code the miniport answers with BAD_CNTL_CODE rather
    // than running.
    request[offsetof(SRB_IO_CONTROL, ControlCode)] = 7;
    EXPECT_EQ(csmi(request), CSMI_SAS_STATUS_BAD_CNTL_CODE);
    request = stpIdentify();
    // A wrong signature fails DeviceIoControl itself, so no ReturnCode is read and the error comes
    // back negative.
    request[offsetof(SRB_IO_CONTROL, Signature)] = 'X';
    EXPECT_EQ(csmi(request), -ERROR_INVALID_FUNCTION);
    // An output buffer of 100 bytes cannot hold the answer, and the call fails before any
    // ReturnCode is written.
    EXPECT_EQ(csmi(stpIdentify(), 100), -ERROR_INSUFFICIENT_BUFFER);
    request = stpIdentify();
    request.resize(100);
    EXPECT_EQ(csmi(request), -ERROR_INVALID_PARAMETER); // Length beyond the request
}

// Loads the simulated LSI library from the path the machine gives for its type. The library is
// freed again in the destructor.
class LsiLibraryTest : public AdaptersTest {
protected:
    HMODULE module = LoadLibraryA(machine->libraryPath(LsiAdapterLibrary::typeName).c_str());
    // GetProcAddress returns a FARPROC. The cast goes through a plain function pointer type before
    // becoming the library's entry type. The test asserts the result is not null before using it.
    wire::lsi::Entry entry =
        reinterpret_cast<wire::lsi::Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, "ProcessLibCommandIT")));

    ~LsiLibraryTest() override { FreeLibrary(module); }

    // The library writes its answer back into data, which is why data is taken by reference. An
    // empty vector is passed as address 0 with size 0.
    std::int32_t call(std::uint8_t type, std::uint8_t command, std::uint16_t device, std::vector<BYTE>& data)
    {
        wire::lsi::CommandBlock block;
        block.commandType = type;
        block.command = command;
        block.deviceId = device;
        block.dataSize = static_cast<std::uint32_t>(data.size());
        block.dataAddress = data.empty() ? 0 : reinterpret_cast<std::uintptr_t>(data.data());
        return entry(&block);
    }

    // A SATA pass-through header followed by 512 bytes of room. The direction and protocol fields
    // must agree, both reading in.
    static std::vector<BYTE> sataIdentify(std::uint8_t device)
    {
        std::vector<BYTE> data(sizeof(wire::lsi::SataPassThrough) + 512);
        wire::lsi::SataPassThrough pass;
        pass.deviceId = device;
        pass.direction = wire::lsi::directionIn;
        pass.protocol = wire::lsi::sataPio | wire::lsi::sataIn;
        pass.hostToDevice.flags = 0x80;
        pass.hostToDevice.command = wire::ata::command::identifyDevice;
        pass.fisLength = 20;
        pass.dataLength = 512;
        std::memcpy(data.data(), &pass, sizeof(pass));
        return data;
    }
};

TEST_F(LsiLibraryTest, CommandBlocksAreCheckedBeforeADriveSeesThem)
{
    ASSERT_NE(entry, nullptr);
    auto data = sataIdentify(5);
    // Device 5 is named both in the block and in the pass-through; the two must match. The answer
    // is read back out of the same buffer.
    EXPECT_EQ(call(6, 2, 5, data), 0);
    wire::lsi::SataPassThrough answer;
    std::memcpy(&answer, data.data(), sizeof(answer));
    // The library fills the device-to-host FIS and keeps the full 512-byte data length.
    EXPECT_EQ(answer.deviceToHost.fisType, 0x34);
    EXPECT_EQ(answer.dataLength, 512u);

    data = sataIdentify(5);
    EXPECT_EQ(call(6, 2, 9, data), LsiAdapterLibrary::failInvalidParameter); // ids disagree
    data = sataIdentify(9);
    // The ids agree here, but no device 9 exists.
    EXPECT_EQ(call(6, 2, 9, data), LsiAdapterLibrary::failNoDevice);
    data = sataIdentify(6);
    EXPECT_EQ(call(6, 2, 6, data), LsiAdapterLibrary::failWrongProtocol); // the SAS drive
    data = sataIdentify(5);
    data.resize(100); // less room than the data length declared
    EXPECT_EQ(call(6, 2, 5, data), LsiAdapterLibrary::failInvalidParameter);
    data = sataIdentify(5);
    // Byte 1 of the pass-through is the direction field.
    data[1] = wire::lsi::directionOut; // disagrees with the protocol
    EXPECT_EQ(call(6, 2, 5, data), LsiAdapterLibrary::failInvalidParameter);
    std::vector<BYTE> none;
    // An unknown command pair with no data is refused as unsupported, not as a bad parameter.
    EXPECT_EQ(call(1, 0x7F, 0, none), LsiAdapterLibrary::failUnsupportedCommand);
    EXPECT_EQ(call(0, 3, 0, none), LsiAdapterLibrary::failInvalidParameter); // no room for the controller list
    EXPECT_EQ(call(0, 0, 0, none), LsiAdapterLibrary::failInvalidParameter); // no 260-byte buffer

    // A block that declares 60 bytes of data but never sets an address is refused.
    wire::lsi::CommandBlock noData;
    noData.commandType = 6;
    noData.command = 2;
    noData.dataSize = 60;
    EXPECT_EQ(entry(&noData), LsiAdapterLibrary::failInvalidParameter);
    // A null command block is refused rather than read.
    EXPECT_EQ(entry(nullptr), LsiAdapterLibrary::failInvalidParameter);
}

TEST_F(LsiLibraryTest, AnEventRequestIsNotHeldInsideTheCall)
{
    std::vector<BYTE> data(sizeof(wire::lsi::NvmePassThrough));
    wire::lsi::NvmePassThrough pass;
    pass.deviceId = 7;
    pass.submissionLength = 64;
    pass.submission[0] = 0x0C; // Asynchronous Event Request
    pass.flags = wire::lsi::nvmeFlagAdmin | wire::lsi::nvmeFlagAlways;
    pass.completionLength = 16;
    std::memcpy(data.data(), &pass, sizeof(pass));
    // The request is refused at once, so the call returns instead of waiting inside the library
    // for an event.
    EXPECT_EQ(call(6, 4, 7, data), LsiAdapterLibrary::failUnsupportedCommand);
}

// Each case pairs a JSON fragment with text that the refusal message must contain.
TEST(AdapterMachineFilesTest, MalformedAdaptersAreRefused)
{
    // A single ATA drive with id "d", shared by every case, so that any refusal comes from the
    // adapter part alone.
    const std::string drive = R"({"id": "d", "type": "ataDrive", "model": "M", "serial": "S", "firmware": "F"})";
    const std::pair<std::string, const char*> cases[] = {
        {R"("endpoints": [{"path": "\\\\.\\Scsi1:", "driver": "csmiMiniport",
            "members": [{"portIdentifier": 1, "sasAddress": "5000", "device": "d"}]}])",
         "8 bytes"},
        {R"("endpoints": [{"path": "\\\\.\\Scsi1:", "driver": "csmiMiniport",
            "members": [{"portIdentifier": 1, "sasAddress": "5000C50012345600", "device": "d"},
                        {"portIdentifier": 1, "sasAddress": "5000C50012345601", "device": "d"}]}])",
         "port of its own"},
        {R"("libraries": [{"type": "lsiAdapter", "name": "L.dll", "controllers": [{"id": 0, "devices": [
            {"deviceId": 1, "device": "d"}, {"deviceId": 1, "device": "d"}]}]}])",
         "unique on its controller"},
        {R"("libraries": [{"type": "lsiAdapter", "name": "L.dll", "controllers": [{"id": 0, "devices": [
            {"deviceId": 1, "device": "nosuch"}]}]}])",
         "nosuch"},
    };
    // The cases are a 16-digit-short SAS address, two members on one port, a repeated deviceId on
    // one controller, and a device id that does not exist.
    for (const auto& [part, problem] : cases) {
        try {
            // Builds a complete machine document: the devices list holding the drive, then the
            // case's fragment.
            Machine::fromJson(R"({"devices": [)" + drive + "], " + part + "}");
            // Reaching this line means the fragment was accepted, which counts as a failure.
            ADD_FAILURE() << part;
        } catch (const platform::sim::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
        }
    }
    // Both survive their machine file.
    const auto machine = marlux::testing::machineFixture("adapters.json");
    // A round trip through toJson and fromJson must give back the same text, so both adapter forms
    // are written out completely.
    const auto reread = Machine::fromJson(machine->toJson());
    EXPECT_EQ(reread->toJson(), machine->toJson());
}

// The program may check that the library file is there: it opens for reading, never for
// writing, and only at the path the library is loaded from.
TEST_F(AdaptersTest, TheLibraryFileOpensForReadingOnly)
{
    const std::string path = machine->libraryPath(LsiAdapterLibrary::typeName);
    // Opening for reading with read sharing succeeds.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(file));
    // Asking for write access to the same file is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Drops the last four characters and appends "X.dll", so "L.dll" becomes "LX.dll". That
    // neighbouring name must not open.
    const std::string elsewhere = path.substr(0, path.size() - 4) + "X.dll";
    EXPECT_EQ(CreateFileA(elsewhere.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

} // namespace
