#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/commands/commands_ata/TaskFileText.h"
#include "qvk/core/Command.h"
#include "wire/ata/TaskFile.h"

namespace qvk::commands::ata {

using TaskFile = wire::ata::TaskFile;

// One ATA command: the register images and how its data moves. Features build a
// leaf, write the registers that vary, and send it through the device; the command
// path serving "ATA" (or "SMART" for the variants in commands_smart) reads it.
// Records perform no I/O and own nothing but their two names.
class Command : public core::Command {
public:
    explicit Command(std::string name);

    // Always a plain Command equal to this one in every field, the command set
    // included: the family adds no behaviour below this class.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;
    // Takes every field of the other record, the names included.
    virtual void copyFrom(const Command& other);

    // Default Device 40h keeps the LBA bit set for 28-bit addresses.
    TaskFile currentTaskFile{0, 0, 0, 0, 0, 0x40, 0, 0};
    // High-order bytes of a 48-bit command.
    TaskFile previousTaskFile{};
    bool dataIn = false;
    bool dataOut = false;
    bool dataNone = false;
    // EXECUTE DEVICE DIAGNOSTIC protocol (selected as such by the SAT translation).
    bool deviceDiagnostic = false;
    bool dma = false;
    // 48-bit command: the previous task file is part of it.
    bool extended = false;
    // Keeps the ATA pass-through path from turning a non-data command into a
    // one-block PIO read.
    bool ignoreDriverLimitations = false;
    // Lets the ATA pass-through path send CHECK POWER MODE first after a failure.
    bool clearPriorStickyAbort = true;
    // Length of the data phase in logical blocks (times the device's sector size).
    uint32_t transferBlocks = 0;
    // The size of those blocks where the command fixes it: identify data, logs, SMART data,
    // microcode segments and the trusted commands count 512-byte blocks whatever the
    // drive's logical sector size; 0: the device's sector size.
    uint32_t transferBlockBytes = 0;
    // The address the command works on, kept beside the registers; not part of the
    // text or XML form.
    uint64_t lba = 0;

protected:
    Command(std::string commandSet, std::string name);
};

// Address forms. Each writes the registers and lba; an address that does not fit
// the form is refused (false) and nothing changes, so it never wraps to another block.
// 28-bit: LBA Low/Mid/High = bits 0-23, Device bits 0-3 = bits 24-27 (bits 4-7 kept).
bool setAddress28(Command& command, uint64_t address);
// 48-bit: current LBA Low/Mid/High = bits 0-23, previous LBA Low/Mid/High = bits 24-47.
bool setAddress48(Command& command, uint64_t address);
// A 16-bit count in Sector Count (bits 0-7) and LBA Low (bits 8-15).
void setCount16(Command& command, uint16_t count);

class NonDataCommand : public Command {
public:
    explicit NonDataCommand(std::string name);
};

class PIOReadCommand : public Command {
public:
    explicit PIOReadCommand(std::string name);

protected:
    PIOReadCommand(std::string commandSet, std::string name);
};

class PIOWriteCommand : public Command {
public:
    explicit PIOWriteCommand(std::string name);
};

class DMAReadCommand : public Command {
public:
    explicit DMAReadCommand(std::string name);
};

class DMAWriteCommand : public Command {
public:
    explicit DMAWriteCommand(std::string name);
};

// CHECK POWER MODE (E5h).
class CheckPowerMode : public NonDataCommand {
public:
    CheckPowerMode();
};

// IDENTIFY DEVICE (ECh), one block.
class IdentifyDevice : public PIOReadCommand {
public:
    IdentifyDevice();

protected:
    explicit IdentifyDevice(std::string commandSet);
};

// STANDBY IMMEDIATE (E0h).
class StandbyImmediate : public NonDataCommand {
public:
    StandbyImmediate();
};

// READ DMA (C8h): the user sets a 28-bit address, Sector Count and transferBlocks.
class ReadDMA : public DMAReadCommand {
public:
    ReadDMA();
};

// DOWNLOAD MICROCODE (92h): the user sets Feature (subcommand), the 16-bit block
// count (setCount16 and transferBlocks) and the block offset in LBA Mid (bits 0-7)
// and LBA High (bits 8-15). The offset field is 16 bits wide: an image can only be
// addressed up to maximumBlockOffset blocks, and the sender must refuse larger ones.
class DownloadMicrocode : public PIOWriteCommand {
public:
    static constexpr uint32_t maximumBlockOffset = 0xFFFF;
    static constexpr uint32_t maximumBlockCount = 0xFFFF;

    DownloadMicrocode();
};

// READ LOG EXT (2Fh), one page: the user sets the log address (LBA Low), the page
// number (LBA Mid, previous LBA Mid) and the page count (Sector Count, transferBlocks).
class ReadLogExtended : public PIOReadCommand {
public:
    ReadLogExtended();
};

// WRITE LOG EXT (3Fh), one page: the user sets the log address (LBA Low).
class WriteLogExtended : public PIOWriteCommand {
public:
    WriteLogExtended();
};

// GET NATIVE MAX ADDRESS EXT (78h, Feature 00h).
class GetNativeMaxAddressExtended : public NonDataCommand {
public:
    GetNativeMaxAddressExtended();
};

// READ NATIVE MAX ADDRESS (F8h).
class ReadNativeMaxAddress : public NonDataCommand {
public:
    ReadNativeMaxAddress();
};

// READ NATIVE MAX ADDRESS EXT (27h).
class ReadNativeMaxAddressExtended : public NonDataCommand {
public:
    ReadNativeMaxAddressExtended();
};

// SET MAX ADDRESS (F9h): the user sets Sector Count bit 0 and a 28-bit address.
class SetMaxAddress : public NonDataCommand {
public:
    SetMaxAddress();
};

// SET MAX ADDRESS EXT (37h): the user sets Sector Count bit 0 and a 48-bit address.
class SetMaxAddressExtended : public NonDataCommand {
public:
    SetMaxAddressExtended();
};

// SET ACCESSIBLE MAX ADDRESS EXT (78h, Feature 01h): the user sets a 48-bit address.
class SetAccessibleMaxAddressExtended : public NonDataCommand {
public:
    SetAccessibleMaxAddressExtended();
};

// SMART commands (B0h with the signature 4Fh/C2h in LBA Mid/High).
class SMARTEnableOperations : public NonDataCommand {
public:
    SMARTEnableOperations();
};

class SMARTDisableOperations : public NonDataCommand {
public:
    SMARTDisableOperations();
};

class SMARTReadData : public PIOReadCommand {
public:
    SMARTReadData();

protected:
    explicit SMARTReadData(std::string commandSet);
};

class SMARTReadThresholds : public PIOReadCommand {
public:
    SMARTReadThresholds();

protected:
    explicit SMARTReadThresholds(std::string commandSet);
};

// The user sets the subroutine number in LBA Low.
class SMARTExecuteOfflineImmediate : public NonDataCommand {
public:
    SMARTExecuteOfflineImmediate();
};

// The user sets the log address (LBA Low) and the page count (Sector Count,
// transferBlocks).
class SMARTReadLog : public PIOReadCommand {
public:
    SMARTReadLog();
};

// One page; the user sets the log address (LBA Low).
class SMARTWriteLog : public PIOWriteCommand {
public:
    SMARTWriteLog();
};

// TRUSTED RECEIVE (5Ch): the user sets Feature (security protocol), the 16-bit
// transfer length (setCount16, transferBlocks) and the protocol-specific value in
// LBA Mid/High; a length of 0 makes it a non-data command.
class TrustedReceive : public PIOReadCommand {
public:
    TrustedReceive();
};

// TRUSTED RECEIVE DMA (5Dh), filled as TrustedReceive.
class TrustedReceiveDMA : public DMAReadCommand {
public:
    TrustedReceiveDMA();
};

// TRUSTED SEND (5Eh): the user sets Feature (security protocol), the 16-bit transfer
// length (setCount16, transferBlocks) and the protocol-specific value in LBA Mid/High.
class TrustedSend : public PIOWriteCommand {
public:
    TrustedSend();
};

// TRUSTED SEND DMA (5Fh), filled as TrustedSend.
class TrustedSendDMA : public DMAWriteCommand {
public:
    TrustedSendDMA();
};

} // namespace qvk::commands::ata
