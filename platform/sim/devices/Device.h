// A device of the simulated machine: a drive, a controller, a module. Device models derive
// from Device and implement their protocol's commands; drivers reach them through the
// protocol faces they implement (AtaDevice, ScsiDevice, NvmeController, FmiModule), never
// through canned replies.
//
// Adding a device model: one file in devices/ with a class derived from Device (its own
// fields, a static load() and save()), and one line in Catalog.cpp that registers its type
// name. The machine-file form of devices is described in platform/sim/README.md.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/Types.h"

namespace platform::sim {

enum class PartitionStyle { Raw, Mbr, Gpt };

struct Partition {
    std::uint64_t firstLba = 0;
    std::uint64_t sectors = 0;
    // MBR partitions
    BYTE mbrType = 0;
    bool active = false;
    // GPT partitions
    GUID gptType = {};
    GUID gptId = {};
    std::uint64_t attributes = 0;
    std::string name; // ASCII, at most 36 characters
};

struct PartitionTable {
    PartitionStyle style = PartitionStyle::Raw;
    DWORD mbrSignature = 0;
    GUID diskId = {};
    std::vector<Partition> partitions;
};

// The block storage of a device and the partition table written on it.
struct Media {
    Media() = default;
    Media(DWORD sectorSize, std::uint64_t sectors, PartitionTable layout = {})
        : sectorSize(sectorSize), sectors(sectors), layout(std::move(layout))
    {}

    DWORD sectorSize = 512;
    std::uint64_t sectors = 0;
    PartitionTable layout;
    // How long a read or a write takes, in milliseconds.
    DWORD latency = 0;
    // The sectors written since the machine was read, by number; the others read as zeros.
    // Not saved: a machine file describes a drive, not what is stored on it.
    std::map<std::uint64_t, std::vector<BYTE>> written;

    std::uint64_t bytes() const { return sectors * sectorSize; }
    // A transfer of whole sectors within the media: ERROR_SUCCESS, ERROR_INVALID_PARAMETER
    // for a part of a sector, ERROR_SECTOR_NOT_FOUND past the end.
    DWORD read(std::uint64_t offset, std::span<BYTE> data) const;
    DWORD write(std::uint64_t offset, std::span<const BYTE> data);
    // Everything stored is gone (a format, a sanitize), the partition table with it.
    void erase();
    // The "media" object of a device (platform/sim/README.md).
    static Media load(const JsonReader& description);
    void save(JsonWriter& media) const;

private:
    DWORD checkRange(std::uint64_t offset, std::size_t length) const;
};

// What serving a command did besides its answer. The machine writes durable state back
// once when the call ends and waits out the time the command took after releasing its lock.
class DeviceEffects {
public:
    // Durable state changed: what Device::save writes (active firmware and slots after a
    // commit, namespaces, saved features). Volatile state (a download being staged) needs
    // no call: it is simply not saved.
    void changed() { stateChanged_ = true; }
    bool stateChanged() const { return stateChanged_; }

    // The command takes this long (clock time) to complete. A model never sleeps itself.
    void takes(DWORD milliseconds)
    {
        duration_ = static_cast<DWORD>(std::min<ULONGLONG>(ULONGLONG{duration_} + milliseconds, 0xFFFFFFFEu));
    }
    DWORD duration() const { return duration_; }

private:
    bool stateChanged_ = false;
    DWORD duration_ = 0;
};

// A command a device completes later, not while the call that brought it is being served
// (an NVMe Asynchronous Event Request waits for an event). The driver holds the call open
// (IoRequest::hold); the machine waits for the end without its lock, and the device ends
// it during a later call, under the lock. A call given up (cancelled, its path dropped)
// abandons the command, which the device then drops.
class Outstanding {
public:
    virtual ~Outstanding() = default;
    bool ended() const { return ended_; }
    bool abandoned() const { return abandoned_; }
    void abandon() { abandoned_ = true; }

protected:
    void end() { ended_ = true; }

private:
    bool ended_ = false;
    bool abandoned_ = false;
};

// The direction data moves in a command, seen from the host.
enum class DataDirection { None, In, Out };

class Device {
public:
    explicit Device(std::string id) : id_(std::move(id)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& id() const { return id_; }
    // The type name under which the model is registered and written to machine files.
    virtual std::string type() const = 0;

    // Null for a device without block storage of its own.
    Media* media() { return media_ ? &*media_ : nullptr; }
    const Media* media() const { return media_ ? &*media_ : nullptr; }
    void setMedia(std::optional<Media> media) { media_ = std::move(media); }

    // Writes the model's durable state after "id" and "type"; a derived model calls the
    // base first. What a model does not write here is volatile: it is lost when the
    // machine is read again, as a real device loses it at power-off.
    virtual void save(JsonWriter& out) const;

protected:
    // Reads the fields every device may have ("media"); a derived model's load calls it.
    void loadCommon(const JsonReader& description);

private:
    std::string id_;
    std::optional<Media> media_;
};

} // namespace platform::sim
