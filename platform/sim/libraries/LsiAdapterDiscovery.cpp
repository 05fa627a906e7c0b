// The LSI adapter library's discovery commands: what the machine's controllers hold, as
// counts and records in the caller's data buffer.
#include <algorithm>
#include <cstring>

#include "platform/sim/libraries/LsiAdapterLibrary.h"

namespace platform::sim {

namespace {

using namespace wire::lsi;

// Copies the value's bytes in host order at any offset, so no alignment is needed in the caller's
// buffer.
template <typename T>
void put(BYTE* data, std::size_t at, T value)
{
    std::memcpy(data + at, &value, sizeof(value));
}

// A text in a fixed field, cut to its width, the rest zero.
void putText(BYTE* data, std::size_t at, const TextField& field, const std::string& text)
{
    // At most field.size bytes are copied and no terminator is added, so a text that fills its
    // field ends without one.
    std::copy_n(text.data(), std::min(text.size(), field.size), data + at + field.at);
}

// How many records of size bytes fit the buffer after the head.
std::size_t room(std::uint32_t bufferSize, std::size_t head, std::size_t size)
{
    // The check keeps the unsigned subtraction from wrapping. A 20-byte buffer with a 4-byte head
    // and 4-byte records holds 4, and a buffer shorter than its head holds none.
    return bufferSize < head ? 0 : (bufferSize - head) / size;
}

} // namespace

const LsiAdapterLibrary::Controller* LsiAdapterLibrary::controller(std::uint32_t id) const
{
    // Returns the first controller with the id; load keeps ids unique.
    const auto found = std::find_if(controllers_.begin(), controllers_.end(),
                                    [&](const Controller& candidate) { return candidate.id == id; });
    return found == controllers_.end() ? nullptr : &*found;
}

std::uint32_t LsiAdapterLibrary::statedCount(const CommandBlock& block, std::uint32_t count)
{
    // An override is used once: the first match replaces the real count and is removed, so the
    // next identical command reports the real count again.
    const auto found = std::find_if(countOverrides_.begin(), countOverrides_.end(), [&](const CountOverride& entry) {
        return entry.commandType == block.commandType && entry.command == block.command;
    });
    if (found == countOverrides_.end()) {
        return count;
    }
    const std::uint32_t stated = found->count;
    countOverrides_.erase(found);
    return stated;
}

std::optional<std::int32_t> LsiAdapterLibrary::discovery(const CommandBlock& block, BYTE* data)
{
    const std::uint32_t size = block.dataSize;
    // A command is served only when a buffer is given and its declared size reaches the command's
    // fixed minimum; otherwise it fails with failInvalidParameter.
    const auto needs = [&](std::uint32_t bufferSize) { return data != nullptr && size >= bufferSize; };
    if (block.commandType == SL_INIT_CMD_TYPE && block.command == SL_GET_CTRL_LIST) {
        if (!needs(controllerListSize)) {
            return failInvalidParameter;
        }
        // Controller ids are written 4 bytes apiece after controllerIdsAt, as many as fit. The
        // 16-bit count at offset 0 is the number written unless an override replaces it.
        const std::size_t fit = std::min(controllers_.size(), room(size, controllerIdsAt, 4));
        for (std::size_t i = 0; i < fit; ++i) {
            put(data, controllerIdsAt + i * 4, controllers_[i].id);
        }
        put(data, 0, static_cast<std::uint16_t>(statedCount(block, static_cast<std::uint32_t>(fit))));
        return 0;
    }
    const bool controllerCommand = block.commandType == SL_CTRL_CMD_TYPE &&
                                   (block.command == SL_GET_PD_LIST || block.command == SL_GET_DRIVER_INFO ||
                                    block.command == SL_GET_LD_LIST || block.command == SL_GET_DRIVE_DISTRIBUTION);
    const bool membersCommand = block.commandType == SL_LD_CMD_TYPE && block.command == SL_GET_LD_MEMBERS;
    // Commands outside this set return nullopt, so process reports them as unsupported.
    if (!controllerCommand && !membersCommand) {
        return std::nullopt;
    }
    // Every command below needs a known controller id.
    const Controller* found = controller(block.controllerId);
    if (found == nullptr) {
        return failNoController;
    }
    if (membersCommand) {
        if (!needs(logicalMembersSize)) {
            return failInvalidParameter;
        }
        // The logical drive must exist on the controller. Its members are the devices whose
        // logicalDrive equals the target id, so a device with none never matches.
        const auto drive = std::find_if(found->logicalDrives.begin(), found->logicalDrives.end(),
                                        [&](const LogicalDrive& entry) { return entry.targetId == block.targetId; });
        if (drive == found->logicalDrives.end()) {
            return failNoDevice;
        }
        std::uint32_t count = 0;
        for (const auto& target : found->devices) {
            // Writing stops once the buffer is full, leaving count at the number of ids actually
            // written.
            if (target.logicalDrive == block.targetId && count < room(size, memberIdsAt, 2)) {
                put(data, memberIdsAt + std::size_t{count} * 2, target.deviceId);
                ++count;
            }
        }
        put(data, 0, statedCount(block, count));
        return 0;
    }
    switch (block.command) {
    case SL_GET_PD_LIST: {
        if (!needs(physicalListSize)) {
            return failInvalidParameter;
        }
        // Each physical entry holds the device id at its start and the device type at
        // physicalTypeAt.
        const std::size_t fit = std::min(found->devices.size(), room(size, physicalEntriesAt, physicalEntrySize));
        for (std::size_t i = 0; i < fit; ++i) {
            const std::size_t at = physicalEntriesAt + i * physicalEntrySize;
            put(data, at, found->devices[i].deviceId);
            put(data, at + physicalTypeAt, found->devices[i].deviceType);
        }
        put(data, physicalCountAt, statedCount(block, static_cast<std::uint32_t>(fit)));
        return 0;
    }
    case SL_GET_DRIVER_INFO: {
        if (!needs(driverInfoSize)) {
            return failInvalidParameter;
        }
        const DriverInfo& info = found->driver;
        // Each driver text goes to its own fixed field of the buffer, cut to that field's width.
        putText(data, 0, driverSignatureField, info.signature);
        putText(data, 0, driverOsNameField, info.osName);
        putText(data, 0, driverOsVersionField, info.osVersion);
        putText(data, 0, driverNameField, info.name);
        putText(data, 0, driverVersionField, info.version);
        putText(data, 0, driverReleaseDateField, info.releaseDate);
        return 0;
    }
    case SL_GET_LD_LIST:
    case SL_GET_DRIVE_DISTRIBUTION: {
        const bool list = block.command == SL_GET_LD_LIST;
        if (!needs(list ? logicalListSize : distributionSize)) {
            return failInvalidParameter;
        }
        // The two commands share one walk over the logical drives and differ in header size, entry
        // size and contents. The list holds a target id per entry, and the distribution an OS disk
        // number and name.
        const std::size_t head = list ? logicalEntriesAt : distributionEntriesAt;
        const std::size_t entry = list ? logicalEntrySize : distributionEntrySize;
        const std::size_t fit = std::min(found->logicalDrives.size(), room(size, head, entry));
        for (std::size_t i = 0; i < fit; ++i) {
            const LogicalDrive& drive = found->logicalDrives[i];
            if (list) {
                put(data, head + i * entry, drive.targetId);
            } else {
                put(data, head + i * entry, drive.osDisk);
                putText(data, head + i * entry, distributionNameField, drive.osName);
            }
        }
        put(data, 0, statedCount(block, static_cast<std::uint32_t>(fit)));
        return 0;
    }
    default:
        return std::nullopt;
    }
}

} // namespace platform::sim
