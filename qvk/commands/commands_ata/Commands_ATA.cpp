/*
 * Builds ATA command records for the ATA command set. The base Command holds two eight-byte
 * register images, direction and protocol flags, a block count and a fixed block size.
 * Intermediate classes set the data direction and DMA flags, and each leaf constructor presets its
 * opcode, Feature and any fixed one-block transfer. Callers then fill the varying registers,
 * through setAddress28, setAddress48 and setCount16 where they apply, before the record is sent.
 * toString and toXmlObject render the record for logs and records.
 */
#include "qvk/commands/commands_ata/Commands_ATA.h"

#include <utility>

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "wire/ata/Command.h"

namespace qvk::commands::ata {

namespace {

// Writes the SMART opcode, the subcommand in Feature and the signature in LBA Mid and LBA High,
// leaving LBA Low and Sector Count to the leaf or the caller.
void presetSmart(Command& command, uint8_t feature)
{
    command.currentTaskFile.command = wire::ata::command::smart;
    command.currentTaskFile.feature = feature;
    command.currentTaskFile.lbaMid = wire::ata::smart::signatureMid;
    command.currentTaskFile.lbaHigh = wire::ata::smart::signatureHigh;
}

} // namespace

// Public records always belong to the ATA command set; the protected overload lets the identify
// and SMART-read leaves name another set.
Command::Command(std::string name) : Command(constants::COMMAND_SET_ATA, std::move(name)) {}

Command::Command(std::string commandSet, std::string name) : core::Command(std::move(commandSet), std::move(name)) {}

std::unique_ptr<core::Command> Command::clone() const
{
    return std::unique_ptr<core::Command>(new Command(*this));
}

void Command::copyFrom(const Command& other)
{
    *this = other;
}

std::string Command::toString() const
{
    std::string text = getName();
    text += "\n";
    text += "Current Task File:\n";
    text += taskFileToString(currentTaskFile);
    text += "\n";
    // The previous task file is printed only for 48-bit commands, while the XML form always
    // carries both.
    if (extended) {
        text += "Previous Task File:\n";
        text += taskFileToString(previousTaskFile);
        text += "\n";
    }
    // One line per flag in this fixed order; transferBlocks, transferBlockBytes and lba are not
    // printed.
    const std::pair<const char*, bool> flags[] = {
        {"  Data In   (From Drive)    : ", dataIn},
        {"  Data Out    (To Drive)    : ", dataOut},
        {"  Data None                 : ", dataNone},
        {"  Device Diagnostic         : ", deviceDiagnostic},
        {"  DMA                       : ", dma},
        {"  Extended                  : ", extended},
        {"  Ignore Driver Limitations : ", ignoreDriverLimitations},
        {"  Clear Prior Sticky Abort  : ", clearPriorStickyAbort},
    };
    text += "Flags:\n";
    for (const auto& [label, value] : flags) {
        core::strings::appendBoolField(text, label, value);
    }
    return text;
}

std::unique_ptr<core::xml::XmlObject> Command::toXmlObject() const
{
    auto object = core::record_xml::commandObject(*this);
    // Both task files are written as their raw 8 bytes whether or not extended is set; of the
    // other fields only transferBlocks is added here.
    object->properties.push_back(core::record_xml::bytes("currentTaskFile", &currentTaskFile, sizeof(TaskFile)));
    object->properties.push_back(core::record_xml::bytes("previousTaskFile", &previousTaskFile, sizeof(TaskFile)));
    object->properties.push_back(core::record_xml::uint32("transferBlocks", transferBlocks));
    return object;
}

bool setAddress28(Command& command, uint64_t address)
{
    // Bits above 27 do not fit the four address bits of Device, so 0x10000000 is refused with the
    // registers untouched.
    if (address > 0x0FFFFFFFu) {
        return false;
    }
    command.currentTaskFile.lbaLow = static_cast<uint8_t>(address);
    command.currentTaskFile.lbaMid = static_cast<uint8_t>(address >> 8);
    command.currentTaskFile.lbaHigh = static_cast<uint8_t>(address >> 16);
    // Example: 0x0ABCDEF1 gives LBA Low F1h, Mid DEh, High BCh and, from the default Device 40h,
    // (40h & F0h) | 0Ah = 4Ah.
    command.currentTaskFile.device =
        static_cast<uint8_t>((command.currentTaskFile.device & 0xF0) | ((address >> 24) & 0x0F));
    command.lba = address;
    return true;
}

bool setAddress48(Command& command, uint64_t address)
{
    if (address > 0xFFFFFFFFFFFFull) {
        return false;
    }
    // Example: 0x123456789ABC puts BCh, 9Ah and 78h in the current LBA Low/Mid/High and 56h, 34h
    // and 12h in the previous ones. Device and the extended flag are left to the leaf.
    command.currentTaskFile.lbaLow = static_cast<uint8_t>(address);
    command.currentTaskFile.lbaMid = static_cast<uint8_t>(address >> 8);
    command.currentTaskFile.lbaHigh = static_cast<uint8_t>(address >> 16);
    command.previousTaskFile.lbaLow = static_cast<uint8_t>(address >> 24);
    command.previousTaskFile.lbaMid = static_cast<uint8_t>(address >> 32);
    command.previousTaskFile.lbaHigh = static_cast<uint8_t>(address >> 40);
    command.lba = address;
    return true;
}

void setCount16(Command& command, uint16_t count)
{
    // Example: 0x0102 gives Sector Count 02h and LBA Low 01h. Both setAddress forms also write LBA
    // Low, so calling either one after this overwrites the count's high byte.
    command.currentTaskFile.sectorCount = static_cast<uint8_t>(count);
    command.currentTaskFile.lbaLow = static_cast<uint8_t>(count >> 8);
}

NonDataCommand::NonDataCommand(std::string name) : Command(std::move(name))
{
    dataNone = true;
    // A non-data leaf moves no blocks, and dataIn and dataOut stay false.
    transferBlocks = 0;
}

PIOReadCommand::PIOReadCommand(std::string name) : Command(std::move(name))
{
    dataIn = true;
}
PIOReadCommand::PIOReadCommand(std::string commandSet, std::string name)
    : Command(std::move(commandSet), std::move(name))
{
    dataIn = true;
}

PIOWriteCommand::PIOWriteCommand(std::string name) : Command(std::move(name))
{
    dataOut = true;
}

DMAReadCommand::DMAReadCommand(std::string name) : Command(std::move(name))
{
    dataIn = true;
    dma = true;
}

DMAWriteCommand::DMAWriteCommand(std::string name) : Command(std::move(name))
{
    dataOut = true;
    dma = true;
}

CheckPowerMode::CheckPowerMode() : NonDataCommand("CheckPowerMode")
{
    currentTaskFile.command = wire::ata::command::checkPowerMode;
}

IdentifyDevice::IdentifyDevice() : IdentifyDevice(constants::COMMAND_SET_ATA) {}
IdentifyDevice::IdentifyDevice(std::string commandSet) : PIOReadCommand(std::move(commandSet), "IdentifyDevice")
{
    // One block of 512 bytes, fixed by transferBlockBytes whatever the device's sector size.
    currentTaskFile.command = wire::ata::command::identifyDevice;
    currentTaskFile.sectorCount = 0x01;
    transferBlocks = 1;
    transferBlockBytes = 512;
}

StandbyImmediate::StandbyImmediate() : NonDataCommand("StandbyImmediate")
{
    currentTaskFile.command = wire::ata::command::standbyImmediate;
}

ReadDMA::ReadDMA() : DMAReadCommand("ReadDMA")
{
    currentTaskFile.command = wire::ata::command::readDma;
}

DownloadMicrocode::DownloadMicrocode() : PIOWriteCommand("DownloadMicrocode")
{
    currentTaskFile.command = wire::ata::command::downloadMicrocode;
    // Only the block size is fixed. transferBlocks stays 0 until the user sets the count for a
    // segment.
    transferBlockBytes = 512;
}

ReadLogExtended::ReadLogExtended() : PIOReadCommand("ReadLogExtended")
{
    currentTaskFile.command = wire::ata::command::readLogExt;
    currentTaskFile.sectorCount = 0x01;
    // With the previous Sector Count 00h the 16-bit page count is 0001h, one page, matching
    // transferBlocks.
    previousTaskFile.sectorCount = 0x00;
    extended = true;
    transferBlocks = 1;
    transferBlockBytes = 512;
}

WriteLogExtended::WriteLogExtended() : PIOWriteCommand("WriteLogExtended")
{
    currentTaskFile.command = wire::ata::command::writeLogExt;
    currentTaskFile.sectorCount = 0x01;
    previousTaskFile.sectorCount = 0x00;
    extended = true;
    transferBlocks = 1;
    transferBlockBytes = 512;
}

GetNativeMaxAddressExtended::GetNativeMaxAddressExtended() : NonDataCommand("GetNativeMaxAddressExtended")
{
    // GET NATIVE MAX ADDRESS EXT and SET ACCESSIBLE MAX ADDRESS EXT share this opcode and differ
    // only in Feature.
    currentTaskFile.command = wire::ata::command::accessibleMaxAddress;
    currentTaskFile.feature = wire::ata::accessible_max_address::getNativeMaxAddress;
    extended = true;
}

ReadNativeMaxAddress::ReadNativeMaxAddress() : NonDataCommand("ReadNativeMaxAddress")
{
    currentTaskFile.command = wire::ata::command::readNativeMaxAddress;
}

ReadNativeMaxAddressExtended::ReadNativeMaxAddressExtended() : NonDataCommand("ReadNativeMaxAddressExtended")
{
    currentTaskFile.command = wire::ata::command::readNativeMaxAddressExt;
    extended = true;
}

SetMaxAddress::SetMaxAddress() : NonDataCommand("SetMaxAddress")
{
    currentTaskFile.command = wire::ata::command::setMaxAddress;
}

SetMaxAddressExtended::SetMaxAddressExtended() : NonDataCommand("SetMaxAddressExtended")
{
    currentTaskFile.command = wire::ata::command::setMaxAddressExt;
    extended = true;
}

SetAccessibleMaxAddressExtended::SetAccessibleMaxAddressExtended() : NonDataCommand("SetAccessibleMaxAddressExtended")
{
    currentTaskFile.command = wire::ata::command::accessibleMaxAddress;
    currentTaskFile.feature = wire::ata::accessible_max_address::setAccessibleMaxAddress;
    extended = true;
}

SMARTEnableOperations::SMARTEnableOperations() : NonDataCommand("SMARTEnableOperations")
{
    presetSmart(*this, wire::ata::smart::enableOperations);
}

SMARTDisableOperations::SMARTDisableOperations() : NonDataCommand("SMARTDisableOperations")
{
    presetSmart(*this, wire::ata::smart::disableOperations);
}

SMARTReadData::SMARTReadData() : SMARTReadData(constants::COMMAND_SET_ATA) {}
SMARTReadData::SMARTReadData(std::string commandSet) : PIOReadCommand(std::move(commandSet), "SMARTReadData")
{
    // SMART data and thresholds each read exactly one 512-byte block.
    presetSmart(*this, wire::ata::smart::readData);
    transferBlocks = 1;
    transferBlockBytes = 512;
}

SMARTReadThresholds::SMARTReadThresholds() : SMARTReadThresholds(constants::COMMAND_SET_ATA) {}
SMARTReadThresholds::SMARTReadThresholds(std::string commandSet)
    : PIOReadCommand(std::move(commandSet), "SMARTReadThresholds")
{
    presetSmart(*this, wire::ata::smart::readThresholds);
    transferBlocks = 1;
    transferBlockBytes = 512;
}

SMARTExecuteOfflineImmediate::SMARTExecuteOfflineImmediate() : NonDataCommand("SMARTExecuteOfflineImmediate")
{
    presetSmart(*this, wire::ata::smart::executeOfflineImmediate);
}

SMARTReadLog::SMARTReadLog() : PIOReadCommand("SMARTReadLog")
{
    presetSmart(*this, wire::ata::smart::readLog);
    // Unlike SMARTWriteLog, no page count is preset: Sector Count and transferBlocks stay 0 until
    // the user sets them.
    transferBlockBytes = 512;
}

SMARTWriteLog::SMARTWriteLog() : PIOWriteCommand("SMARTWriteLog")
{
    presetSmart(*this, wire::ata::smart::writeLog);
    currentTaskFile.sectorCount = 0x01;
    transferBlocks = 1;
    transferBlockBytes = 512;
}

TrustedReceive::TrustedReceive() : PIOReadCommand("TrustedReceive")
{
    currentTaskFile.command = wire::ata::command::trustedReceive;
    // The trusted leaves preset only the opcode and 512-byte blocks. With transferBlocks left at 0
    // they move no data until the user sets a length.
    transferBlockBytes = 512;
}

TrustedReceiveDMA::TrustedReceiveDMA() : DMAReadCommand("TrustedReceiveDMA")
{
    currentTaskFile.command = wire::ata::command::trustedReceiveDma;
    transferBlockBytes = 512;
}

TrustedSend::TrustedSend() : PIOWriteCommand("TrustedSend")
{
    currentTaskFile.command = wire::ata::command::trustedSend;
    transferBlockBytes = 512;
}

TrustedSendDMA::TrustedSendDMA() : DMAWriteCommand("TrustedSendDMA")
{
    currentTaskFile.command = wire::ata::command::trustedSendDma;
    transferBlockBytes = 512;
}

} // namespace qvk::commands::ata
