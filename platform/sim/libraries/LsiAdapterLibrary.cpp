/*
 * Simulates an LSI adapter management library that a program loads and calls through a command
 * entry. Every exported name points at processLibCommand, which hands the command block to the
 * library's process. process records each call, applies any scripted failure, and dispatches to
 * init, controller reset, SATA, SCSI or NVMe pass-through, or discovery. Pass-through blocks sit
 * at the head of the caller's data buffer with their data area right after, and results are
 * written back into that buffer. Controllers, their devices, driver texts and logical drives come
 * from the machine file and are saved in the same shape.
 */
#include "platform/sim/libraries/LsiAdapterLibrary.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaFis.h"
#include "platform/sim/devices/SatTranslator.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

namespace {

using namespace wire::lsi;

std::int32_t processLibCommand(void* commandBlock)
{
    return libraryCall<LsiAdapterLibrary>(
        LsiAdapterLibrary::notLoaded, [&](LsiAdapterLibrary& library, DeviceEffects& effects) {
            // A null command block is rejected before it would be dereferenced.
            if (commandBlock == nullptr) {
                return LsiAdapterLibrary::failInvalidParameter;
            }
            return library.process(*static_cast<CommandBlock*>(commandBlock), effects);
        });
}

// The pass-through block at the head of the data buffer and the room for data after it;
// false when the buffer cannot hold the block and the data length it declares.
template <typename Block>
bool readBlock(const CommandBlock& command, const BYTE* data, Block& block)
{
    // Both checks keep the data area within dataSize: with dataSize 1024 and a 100-byte block,
    // dataLength may be at most 924. The subtraction cannot wrap because dataSize was first
    // checked against the block size.
    if (data == nullptr || command.dataSize < sizeof(Block)) {
        return false;
    }
    std::memcpy(&block, data, sizeof(Block));
    return block.dataLength <= command.dataSize - sizeof(Block);
}

bool sataDirection(const SataPassThrough& block, DataDirection& direction)
{
    // The protocol's low nibble gives the transfer, and its high nibble must be PIO or DMA; any
    // bit above 0xFF rejects it.
    const std::uint32_t transfer = block.protocol & 0x0F;
    const std::uint32_t kind = block.protocol & 0xF0;
    if ((kind != sataPio && kind != sataDma) || block.protocol > 0xFF) {
        return false;
    }
    // The stated direction must agree with the transfer, a no-data transfer also needs dataLength
    // 0, and every other mix is refused.
    if (transfer == sataIn && block.direction == directionIn) {
        direction = DataDirection::In;
        return true;
    }
    if (transfer == sataOut && block.direction == directionOut) {
        direction = DataDirection::Out;
        return true;
    }
    direction = DataDirection::None;
    return transfer == sataNoData && block.direction == directionNone && block.dataLength == 0;
}

void resetDevice(Device& device, DeviceEffects& effects)
{
    // Each device kind has its own reset; a device that is none of NVMe, ATA or SCSI is left
    // untouched.
    if (auto* nvme = dynamic_cast<NvmeController*>(&device)) {
        nvme->reset(effects);
    } else if (auto* ata = dynamic_cast<AtaDevice*>(&device)) {
        ata->reset(effects);
    } else if (auto* scsi = dynamic_cast<ScsiDevice*>(&device)) {
        scsi->reset(effects);
    }
}

} // namespace

LsiAdapterLibrary::LsiAdapterLibrary(std::vector<Controller> controllers) : controllers_(std::move(controllers)) {}

std::shared_ptr<Library> LsiAdapterLibrary::load(const JsonReader& description, Machine& machine)
{
    std::vector<Controller> controllers;
    for (const auto& entry : description.objects("controllers")) {
        Controller controller;
        // id must differ from every earlier controller's.
        controller.id = static_cast<std::uint32_t>(entry.number("id", UINT32_MAX));
        for (const auto& other : controllers) {
            if (other.id == controller.id) {
                entry.fail("id", "must be unique");
            }
        }
        for (const auto& member : entry.objects("devices")) {
            Target target;
            target.deviceId = static_cast<std::uint16_t>(member.number("deviceId", 0xFFFF));
            target.deviceType = static_cast<std::uint8_t>(member.number("deviceType", 0xFF, deviceTypeDisk));
            // A disk must name its device; other types read one only when the key is present.
            if (target.deviceType == deviceTypeDisk || member.has("device")) {
                target.device = endpointDevice(member, "device", machine);
            }
            // Without the key, logicalDrive stays empty and the device belongs to no logical
            // drive.
            if (member.has("logicalDrive")) {
                target.logicalDrive = static_cast<std::uint8_t>(member.number("logicalDrive", 0xFF));
            }
            member.finish();
            for (const auto& other : controller.devices) {
                if (other.deviceId == target.deviceId) {
                    member.fail("deviceId", "must be unique on its controller");
                }
            }
            controller.devices.push_back(std::move(target));
        }
        if (entry.has("driver")) {
            const JsonReader driver = entry.object("driver");
            DriverInfo& info = controller.driver;
            // Each present key overwrites its text, and an absent one keeps the current value,
            // which is passed as the default.
            for (auto [key, field] :
                 {std::pair{"signature", &info.signature}, std::pair{"osName", &info.osName},
                  std::pair{"osVersion", &info.osVersion}, std::pair{"name", &info.name},
                  std::pair{"version", &info.version}, std::pair{"releaseDate", &info.releaseDate}}) {
                *field = driver.text(key, *field);
            }
            driver.finish();
        }
        for (const auto& drive : entry.objects("logicalDrives")) {
            LogicalDrive logical;
            logical.targetId = static_cast<std::uint8_t>(drive.number("targetId", 0xFF));
            logical.osDisk = static_cast<std::uint32_t>(drive.number("osDisk", UINT32_MAX));
            logical.osName = drive.text("osName", "");
            drive.finish();
            controller.logicalDrives.push_back(std::move(logical));
        }
        entry.finish();
        controllers.push_back(std::move(controller));
    }
    return std::make_shared<LsiAdapterLibrary>(std::move(controllers));
}

std::vector<LibraryExport> LsiAdapterLibrary::exports() const
{
    std::vector<LibraryExport> result;
    // All entry names share one address, so every name reaches the same dispatch.
    for (const char* name : entryNames) {
        result.push_back({name, exportAddress(&processLibCommand)});
    }
    return result;
}

void LsiAdapterLibrary::save(JsonWriter& out) const
{
    JsonWriter& list = out.array("controllers");
    for (const auto& controller : controllers_) {
        JsonWriter& entry = list.addObject();
        entry.set("id", controller.id);
        JsonWriter& devices = entry.array("devices");
        for (const auto& target : controller.devices) {
            JsonWriter& member = devices.addObject();
            member.set("deviceId", target.deviceId);
            // deviceType is written only when it is not disk, and device and logicalDrive only
            // when set, mirroring what load treats as optional.
            if (target.deviceType != deviceTypeDisk) {
                member.set("deviceType", target.deviceType);
            }
            if (target.device) {
                member.set("device", target.device->id());
            }
            if (target.logicalDrive) {
                member.set("logicalDrive", *target.logicalDrive);
            }
        }
        // The driver object is always written, even when it was absent on load.
        JsonWriter& driver = entry.object("driver");
        const DriverInfo& info = controller.driver;
        driver.set("signature", info.signature);
        driver.set("osName", info.osName);
        driver.set("osVersion", info.osVersion);
        driver.set("name", info.name);
        driver.set("version", info.version);
        driver.set("releaseDate", info.releaseDate);
        JsonWriter& drives = entry.array("logicalDrives");
        for (const auto& logical : controller.logicalDrives) {
            JsonWriter& drive = drives.addObject();
            drive.set("targetId", logical.targetId);
            drive.set("osDisk", logical.osDisk);
            drive.set("osName", logical.osName);
        }
    }
}

std::int32_t LsiAdapterLibrary::process(CommandBlock& block, DeviceEffects& effects)
{
    // dataAddress holds the caller's buffer as an integer, and 0 gives a null pointer.
    auto* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(block.dataAddress));
    Received call{block, {}, 0};
    if (data != nullptr) {
        // The input bytes are copied before the command runs, so received_ holds what the caller
        // sent, not the answer written back.
        call.data.assign(data, data + block.dataSize);
    }
    std::optional<Failure> failure;
    // The first scripted failure for this command is taken, and its count drops by one per call
    // until the entry is removed at zero; a count of 2 fails two calls and lets the third through.
    const auto failing = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& candidate) {
        return candidate.commandType == block.commandType && candidate.command == block.command;
    });
    if (failing != failures_.end()) {
        failure = *failing;
        if (--failing->count == 0) {
            failures_.erase(failing);
        }
    }

    std::int32_t result = 0;
    // A failure set before the command returns its code without touching devices or the buffer.
    if (failure && !failure->afterCommand) {
        result = failure->code;
    } else if (data == nullptr && block.dataSize != 0) {
        result = failInvalidParameter;
    } else if (block.commandType == SL_INIT_CMD_TYPE && block.command == SL_INIT_LIBRARY) {
        result = block.dataSize >= initBufferSize ? 0 : failInvalidParameter;
    } else if (block.commandType == SL_CTRL_CMD_TYPE && block.command == SL_RESET_CONTROLLER) {
        result = reset(block, effects);
    } else if (block.commandType == SL_PASSTHRU_CMD_TYPE && block.command == SL_SATA_PASSTHRU) {
        result = sata(block, data, effects);
    } else if (block.commandType == SL_PASSTHRU_CMD_TYPE && block.command == SL_SCSI_PASSTHRU) {
        result = scsi(block, data, effects);
    } else if (block.commandType == SL_PASSTHRU_CMD_TYPE && block.command == SL_NVME_ENCAP_PASSTHRU) {
        result = nvme(block, data, effects);
    } else if (const auto answered = discovery(block, data)) {
        result = *answered;
    } else {
        result = failUnsupportedCommand;
    }
    // A failure set after the command still lets it run, with its effects and buffer writes, and
    // replaces only the returned code.
    if (failure && failure->afterCommand) {
        result = failure->code;
    }
    // Each call is recorded with its final result, including scripted failures.
    call.result = result;
    received_.push_back(std::move(call));
    return result;
}

const LsiAdapterLibrary::Target* LsiAdapterLibrary::target(const CommandBlock& block, std::int32_t& failure) const
{
    // An unknown controller id gives failNoController; a known controller without the device id
    // gives failNoDevice.
    for (const auto& controller : controllers_) {
        if (controller.id != block.controllerId) {
            continue;
        }
        for (const auto& candidate : controller.devices) {
            if (candidate.deviceId == block.deviceId) {
                return &candidate;
            }
        }
        failure = failNoDevice;
        return nullptr;
    }
    failure = failNoController;
    return nullptr;
}

std::int32_t LsiAdapterLibrary::reset(const CommandBlock& block, DeviceEffects& effects)
{
    for (const auto& controller : controllers_) {
        if (controller.id == block.controllerId) {
            // Every member with an attached device is reset, and the result is 0 even when none
            // has one.
            for (const auto& member : controller.devices) {
                if (member.device) {
                    resetDevice(*member.device, effects);
                }
            }
            return 0;
        }
    }
    return failNoController;
}

std::int32_t LsiAdapterLibrary::sata(const CommandBlock& block, BYTE* data, DeviceEffects& effects)
{
    SataPassThrough pass;
    DataDirection direction = DataDirection::None;
    // The block must fit the buffer and carry exactly one host-to-device FIS of that type. It must
    // address the device named by the low byte of the command's deviceId and state a consistent
    // direction.
    if (!readBlock(block, data, pass) || pass.fisLength != sizeof(pass.hostToDevice) ||
        pass.deviceId != (block.deviceId & 0xFF) || !sataDirection(pass, direction) ||
        pass.hostToDevice.fisType != wire::ata::RegisterHostToDeviceFis::type) {
        return failInvalidParameter;
    }
    std::int32_t failure = 0;
    // face<AtaDevice> gives the addressed device as an ATA drive, or null with the reason left in
    // failure.
    auto* drive = face<AtaDevice>(block, failure);
    if (drive == nullptr) {
        return failure;
    }
    // Data follows the block, and readBlock already checked that dataLength bytes fit there.
    BYTE* area = data + sizeof(pass);
    AtaCommand command = commandFromFis(pass.hostToDevice);
    command.direction = direction;
    if (direction == DataDirection::Out) {
        command.dataOut = std::span<const BYTE>(area, pass.dataLength);
    } else if (direction == DataDirection::In) {
        command.dataInLength = pass.dataLength;
    }
    const AtaResult result = drive->execute(command, effects);
    // Returned data is cut to the requested length and dataLength is lowered to what was copied:
    // 512 requested and 256 returned leaves 256.
    if (direction == DataDirection::In) {
        const std::size_t count = std::min<std::size_t>(result.data.size(), pass.dataLength);
        std::copy_n(result.data.begin(), count, area);
        pass.dataLength = static_cast<std::uint32_t>(count);
    }
    pass.deviceToHost = statusFis(result);
    // The updated block, now holding the status FIS, is written back over the head of the buffer.
    std::memcpy(data, &pass, sizeof(pass));
    return 0;
}

std::int32_t LsiAdapterLibrary::scsi(const CommandBlock& block, BYTE* data, DeviceEffects& effects)
{
    ScsiPassThrough pass;
    // The CDB length must run from 1 up to the size of the cdb field, and no-data requests must
    // carry no data.
    if (!readBlock(block, data, pass) || pass.cdbLength == 0 || pass.cdbLength > sizeof(pass.cdb) ||
        pass.deviceId != (block.deviceId & 0xFF) || pass.direction > directionIn ||
        (pass.direction == directionNone && pass.dataLength != 0)) {
        return failInvalidParameter;
    }
    std::int32_t failure = 0;
    const Target* found = target(block, failure);
    if (found == nullptr) {
        return failure;
    }
    // A SATA drive behind the adapter answers SCSI through the adapter's translation layer.
    std::unique_ptr<SatTranslator> translator;
    // A SCSI device is used directly, while an ATA device is wrapped in a translator that lives
    // only for this call.
    auto* device = dynamic_cast<ScsiDevice*>(found->device.get());
    if (device == nullptr) {
        if (auto* drive = dynamic_cast<AtaDevice*>(found->device.get())) {
            translator = std::make_unique<SatTranslator>(*drive);
            device = translator.get();
        } else {
            return failWrongProtocol;
        }
    }
    BYTE* area = data + sizeof(pass);
    ScsiCommand command;
    command.cdb = std::span<const BYTE>(pass.cdb, pass.cdbLength);
    if (pass.direction == directionOut) {
        command.direction = DataDirection::Out;
        command.dataOut = std::span<const BYTE>(area, pass.dataLength);
    } else if (pass.direction == directionIn) {
        command.direction = DataDirection::In;
        command.dataInLength = pass.dataLength;
    }
    const ScsiResult result = device->execute(command, effects);
    // Sense is cleared first, so a shorter or empty sense from the device leaves no stale bytes;
    // longer sense is cut to the field.
    std::fill(std::begin(pass.sense), std::end(pass.sense), BYTE{0});
    std::copy_n(result.sense.begin(), std::min(result.sense.size(), sizeof(pass.sense)), pass.sense);
    if (command.direction == DataDirection::In) {
        const std::size_t count = std::min<std::size_t>(result.data.size(), pass.dataLength);
        std::copy_n(result.data.begin(), count, area);
        pass.dataLength = static_cast<std::uint32_t>(count);
    }
    std::memcpy(data, &pass, sizeof(pass));
    return 0;
}

std::int32_t LsiAdapterLibrary::nvme(const CommandBlock& block, BYTE* data, DeviceEffects& effects)
{
    NvmePassThrough pass;
    // Submission and completion lengths must match the NVMe entry sizes, and the low two flag bits
    // must repeat direction.
    if (!readBlock(block, data, pass) || pass.submissionLength != sizeof(wire::nvme::SubmissionEntry) ||
        pass.completionLength != sizeof(wire::nvme::CompletionEntry) || pass.deviceId != (block.deviceId & 0xFF) ||
        pass.direction > directionBoth || (pass.flags & 0x03) != pass.direction ||
        (pass.direction == directionNone && pass.dataLength != 0)) {
        return failInvalidParameter;
    }
    std::int32_t failure = 0;
    auto* controller = face<NvmeController>(block, failure);
    if (controller == nullptr) {
        return failure;
    }
    BYTE* area = data + sizeof(pass);
    NvmeCommand command;
    // The admin flag selects the admin queue; without it the command goes to the I/O queue.
    command.queue = (pass.flags & nvmeFlagAdmin) != 0 ? NvmeQueue::Admin : NvmeQueue::Io;
    std::memcpy(&command.entry, pass.submission, sizeof(command.entry));
    // directionBoth both sends data from the area and receives into it.
    const bool out = pass.direction == directionOut || pass.direction == directionBoth;
    const bool in = pass.direction == directionIn || pass.direction == directionBoth;
    std::vector<BYTE> sent;
    if (out) {
        sent.assign(area, area + pass.dataLength); // the answer may overwrite the area
        command.dataOut = sent;
    }
    if (in) {
        command.dataInLength = pass.dataLength;
    }
    const NvmeResult result = controller->execute(command, effects);
    if (result.pending) {
        // The library would wait for the event inside the call; it is not served.
        result.pending->abandon();
        return failUnsupportedCommand;
    }
    // The completion entry is copied into the block whether or not data came back.
    std::memcpy(pass.completion, &result.completion, sizeof(pass.completion));
    if (in) {
        const std::size_t count = std::min<std::size_t>(result.data.size(), pass.dataLength);
        std::copy_n(result.data.begin(), count, area);
        pass.dataLength = static_cast<std::uint32_t>(count);
    }
    std::memcpy(data, &pass, sizeof(pass));
    return 0;
}

} // namespace platform::sim
