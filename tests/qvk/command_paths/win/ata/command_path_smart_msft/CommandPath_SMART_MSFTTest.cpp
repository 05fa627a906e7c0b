// "smart::msft" end to end: the disk driver's SMART interface of the simulated machine and
// the SATA drive behind it.
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"

#include <set>
#include <string>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Smart.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::InboxStack;
using platform::sim::AtaDrive;
using qvk::command_paths::smart::msft::CommandPath;
namespace ata = qvk::commands::ata;
namespace smart = qvk::commands::smart;

// A SMART-set command with any feature; non-data unless told otherwise.
class SmartCommand : public ata::Command {
public:
    // Command register 0xB0 is the SMART command, with the 4Fh/C2h signature in LBA mid and high
    // and the given feature as the subcommand; the task-file order is feature, count, LBA low,
    // mid, high, device, command. The cases below show which features the path sends and which it
    // receives.
    SmartCommand(BYTE feature) : ata::Command(qvk::constants::COMMAND_SET_SMART, "SmartCommand")
    {
        currentTaskFile = {feature, 0, 0, 0x4F, 0xC2, 0x40, 0xB0, 0};
        dataNone = true;
    }
};

class SmartMsftPathTest : public InboxStack {
protected:
    // Starts on the SATA drive on the ATA port, where the disk driver's SMART interface answers.
    std::shared_ptr<CommandPath> path = std::make_shared<CommandPath>(open(marlux::testing::sataPath));
    qvk::core::PropertyMap properties;
    qvk::core::Payload none;

    qvk::core::CommandTransaction send(ata::Command& command) { return path->sendCommand(command, none, properties); }
    // Rebuilds the last request's input as SENDCMDINPARAMS, copying no more than the input holds
    // or the struct takes; bytes the input does not reach stay zero.
    SENDCMDINPARAMS lastRequest() const
    {
        const auto& requests = machine->requests();
        SENDCMDINPARAMS request{};
        std::memcpy(&request, requests.back().input.data(), std::min(requests.back().input.size(), sizeof(request)));
        return request;
    }
};

TEST_F(SmartMsftPathTest, EnableAndDisableAreSentTheOthersReceived)
{
    smart::IdentifyDevice identify;
    smart::SMARTReadData readData;
    smart::SMARTReadThresholds readThresholds;
    SmartCommand enable(ENABLE_SMART);
    SmartCommand disable(DISABLE_SMART);
    SmartCommand returnStatus(RETURN_SMART_STATUS);
    // Each case gives the IOCTL code the command must reach the driver with, the status and the
    // output size expected; every request, whether sent or received, is checked for a 512-byte
    // buffer, drive number 0 and the command's own command and feature registers.
    const struct {
        const char* what;
        ata::Command& command;
        DWORD code;
        qvk::core::Status status;
        std::uint32_t output;
    } cases[] = {
        {"IDENTIFY DEVICE", identify, SMART_RCV_DRIVE_DATA, qvk::core::status::completedSuccessfully(), 512},
        {"SMART READ DATA", readData, SMART_RCV_DRIVE_DATA, qvk::core::status::completedSuccessfully(), 512},
        {"SMART READ THRESHOLDS", readThresholds, SMART_RCV_DRIVE_DATA, qvk::core::status::completedSuccessfully(),
         512},
        {"SMART DISABLE OPERATIONS", disable, SMART_SEND_DRIVE_COMMAND, qvk::core::status::completedSuccessfully(), 0},
        {"SMART ENABLE OPERATIONS", enable, SMART_SEND_DRIVE_COMMAND, qvk::core::status::completedSuccessfully(), 0},
        // The driver takes RETURN STATUS only as a send: received, it is an invalid request.
        {"SMART RETURN STATUS", returnStatus, SMART_RCV_DRIVE_DATA, qvk::core::Status(1, ERROR_INVALID_PARAMETER, ""),
         0},
    };
    for (const auto& test : cases) {
        const auto transaction = send(test.command);
        EXPECT_EQ(machine->requests().back().code, test.code) << test.what;
        EXPECT_EQ(transaction.getStatus(), test.status) << test.what;
        EXPECT_EQ(transaction.outputPayload.size(), test.output) << test.what;
        const SENDCMDINPARAMS request = lastRequest();
        EXPECT_EQ(request.cBufferSize, 512u) << test.what;
        EXPECT_EQ(request.irDriveRegs.bCommandReg, test.command.currentTaskFile.command) << test.what;
        EXPECT_EQ(request.irDriveRegs.bFeaturesReg, test.command.currentTaskFile.feature) << test.what;
        EXPECT_EQ(request.bDriveNumber, 0) << test.what;
        // Each request's input is 32 bytes, whether the command is sent or received.
        EXPECT_EQ(machine->requests().back().input.size(), 32u) << test.what;
    }
    // The transaction records the command as given, before it became a one-block read.
    const auto enabled = send(enable);
    EXPECT_TRUE(dynamic_cast<const ata::Command&>(*enabled.getCommand()).dataNone);
}

TEST_F(SmartMsftPathTest, TheDataAreWhatTheDriverReturned)
{
    marlux::testing::LogCapture log;
    smart::SMARTReadData readData;
    const auto transaction = send(readData);
    ASSERT_EQ(transaction.outputPayload.size(), 512u);
    // SMART data begin with a 2-byte revision followed by 12-byte attribute entries, so the second
    // entry starts at byte 14; its first byte is the attribute id, 9 for power-on hours, and bytes
    // 5 and 6 hold the raw value little-endian, 8760 here.
    const BYTE* powerOnHours = transaction.outputPayload.data() + 2 + 12; // the second attribute
    EXPECT_EQ(powerOnHours[0], 9);
    EXPECT_EQ(powerOnHours[5] | powerOnHours[6] << 8, 8760);
    // This path returns the data only, with no protocol result of registers.
    EXPECT_EQ(transaction.getProtocolResult(), nullptr);

    // SMART data is 512 bytes whatever the drive's logical sector size.
    properties.setUint32(qvk::core::properties::SectorSize(), 4096);
    const auto wide = send(readData);
    EXPECT_EQ(lastRequest().cBufferSize, 512u);
    EXPECT_EQ(wide.outputPayload.size(), 512u);
    EXPECT_TRUE(log.withMessage("The driver returned 512 of 4096 data bytes").empty());
}

TEST_F(SmartMsftPathTest, ADriveErrorIsTheDriversErrorByte)
{
    marlux::testing::LogCapture log;
    // With SMART disabled the drive rejects READ DATA; the driver's error byte, 1, becomes the
    // status code under category 5 and is logged.
    model<AtaDrive>("sata0")->smartEnabled = false;
    smart::SMARTReadData readData;
    const auto transaction = send(readData);
    EXPECT_EQ(transaction.getStatus(), qvk::core::Status(5, 1, "Driver reported an error."));
    EXPECT_EQ(transaction.getStatus().message(), "Driver reported an error.");
    EXPECT_EQ(transaction.outputPayload.size(), 0u);
    EXPECT_EQ(log.withMessage("Error reported by IOCTL. bDriverError = 1").size(), 1u);
}

TEST_F(SmartMsftPathTest, WhatIsNotSmartIsRefusedAndFailuresAreTheSystems)
{
    ata::CheckPowerMode checkPowerMode;
    const auto refused = send(checkPowerMode);
    // A non-SMART ATA command is refused before any IOCTL: the only request the machine holds is
    // the open of the device.
    EXPECT_EQ(refused.getStatus(),
              qvk::core::Status(19, "Unsupported command. Only SMART commands are supported by this CommandPath."));
    EXPECT_EQ(refused.getCommand(), nullptr);
    EXPECT_TRUE(machine->requests().size() == 1u); // only the open

    // A failed IOCTL gives a category-1 status with the Win32 code and no data, and the end time
    // is still stamped.
    machine->failNext(SMART_RCV_DRIVE_DATA, 1, ERROR_IO_DEVICE);
    smart::IdentifyDevice identify;
    const auto failed = send(identify);
    EXPECT_EQ(failed.getStatus().category(), 1);
    EXPECT_EQ(failed.getStatus().code(), ERROR_IO_DEVICE);
    EXPECT_EQ(failed.outputPayload.size(), 0u);
    EXPECT_FALSE(failed.endTime.is_not_a_date_time());

    // An answer cut to 8 bytes is reported as notEnoughOutputData instead of as short data.
    machine->shortenNext(SMART_RCV_DRIVE_DATA, 1, 8);
    EXPECT_EQ(send(identify).getStatus(), qvk::core::status::notEnoughOutputData());
}

TEST_F(SmartMsftPathTest, TheTestIsAnIdentifyOfItsOwnSet)
{
    // The test sends an IDENTIFY through SMART_RCV_DRIVE_DATA and passes only if the drive answers
    // with valid identify data.
    EXPECT_TRUE(path->test(properties));
    EXPECT_EQ(machine->requests().back().code, SMART_RCV_DRIVE_DATA);
    // The drive behind SAS, the SAS drive and the NVDIMM endpoint give no SMART identify here, so
    // the test fails on each.
    EXPECT_FALSE(CommandPath(open(marlux::testing::sataBehindSasPath)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::sasPath)).test(properties));
    EXPECT_FALSE(CommandPath(open(marlux::testing::nvdimmPath)).test(properties));
    // A bad identify checksum alone makes the test fail on the drive that passed above.
    model<AtaDrive>("sata0")->identifyChecksum = AtaDrive::IdentifyChecksum::Bad;
    const marlux::testing::LogCapture log;
    EXPECT_FALSE(path->test(properties));
    // This path's own test logs its verdict as itself.
    for (const char* line : {"Failed to validate the identify checksum.", "Test result: False"}) {
        EXPECT_EQ(log.sitesOf(line), std::set<std::string>{"CommandPath_SMART_MSFT.cpp test"}) << line;
    }
}

} // namespace
