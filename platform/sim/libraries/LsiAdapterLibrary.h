// The LSI adapter library in front of the machine's drives: its entry (exported under
// each of its four names unless the machine file declares some missing) takes a command
// block and carries its SATA, SCSI and NVMe pass-through to the drive models, resets a
// controller and answers the discovery commands: the controller list, each controller's
// physical drives, driver information, logical drives, their distribution over the
// operating system's disks and their members.
//
//   {"type": "lsiAdapter", "folder": "program", "name": "LSI.AdapterAPI.4.02.dll",
//    "controllers": [{"id": 0,
//      "driver": {"signature": "LSISAS3", "osName": "Windows", "osVersion": "10.0", "name": "lsi_sas3",
//                 "version": "2.51.25.2", "releaseDate": "06/14/2022"},
//      "devices": [{"deviceId": 5, "device": "ata1", "logicalDrive": 0}, {"deviceId": 9, "deviceType": 13}],
//      "logicalDrives": [{"targetId": 0, "osDisk": 2, "osName": "Disk 2"}]}]}
// A device of another type than 0 (a disk) needs no drive model; a disk's "logicalDrive"
// makes it a member of that logical drive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/services/Libraries.h"
#include "wire/lsi/AdapterLibrary.h"

namespace platform::sim {

class LsiAdapterLibrary : public Library {
public:
    static constexpr const char* typeName = "lsiAdapter";

    // The library's failure codes.
    static constexpr std::int32_t failInvalidParameter = 1; // a block or buffer that does not hold together
    static constexpr std::int32_t failNoController = 2;
    static constexpr std::int32_t failNoDevice = 3;
    static constexpr std::int32_t failUnsupportedCommand = 4;
    static constexpr std::int32_t failWrongProtocol = 5; // a pass-through the device does not speak
    // What an entry kept past the library's unload answers (on Windows it would crash).
    static constexpr std::int32_t notLoaded = -1;

    struct Target {
        std::uint16_t deviceId = 0;
        std::uint8_t deviceType = wire::lsi::deviceTypeDisk;
        std::shared_ptr<Device> device; // null for a device that is not a disk
        std::optional<std::uint8_t> logicalDrive;
    };
    struct LogicalDrive {
        std::uint8_t targetId = 0;
        std::uint32_t osDisk = 0;
        std::string osName;
    };
    struct DriverInfo {
        std::string signature = "LSISAS3";
        std::string osName = "Windows";
        std::string osVersion = "10.0";
        std::string name = "lsi_sas3";
        std::string version = "2.51.25.2";
        std::string releaseDate = "06/14/2022";
    };
    struct Controller {
        std::uint32_t id = 0;
        std::vector<Target> devices;
        DriverInfo driver;
        std::vector<LogicalDrive> logicalDrives;
    };
    // A call as the entry received it: the block and the bytes of its data buffer.
    struct Received {
        wire::lsi::CommandBlock block;
        std::vector<BYTE> data;
        std::int32_t result = 0;
    };
    // The next count commands of a type and command fail with code; with afterCommand the
    // drive runs the command first and the library reports the code all the same.
    struct Failure {
        std::uint8_t commandType = 0;
        std::uint8_t command = 0;
        std::int32_t code = 0;
        unsigned count = 1;
        bool afterCommand = false;
    };

    explicit LsiAdapterLibrary(std::vector<Controller> controllers);
    static std::shared_ptr<Library> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return typeName; }
    std::vector<LibraryExport> exports() const override;
    void save(JsonWriter& out) const override;

    void failNext(Failure failure) { failures_.push_back(failure); }
    // The next reply of a discovery command states this count, whatever it holds.
    struct CountOverride {
        std::uint8_t commandType = 0;
        std::uint8_t command = 0;
        std::uint32_t count = 0;
    };
    void overstateNext(CountOverride count) { countOverrides_.push_back(count); }
    const std::vector<Received>& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    std::int32_t process(wire::lsi::CommandBlock& block, DeviceEffects& effects);

private:
    const Target* target(const wire::lsi::CommandBlock& block, std::int32_t& failure) const;
    // The addressed device through the face a pass-through needs; null with the failure.
    template <typename Face>
    Face* face(const wire::lsi::CommandBlock& block, std::int32_t& failure) const
    {
        const Target* found = target(block, failure);
        Face* result = found == nullptr ? nullptr : dynamic_cast<Face*>(found->device.get());
        if (found != nullptr && result == nullptr) {
            failure = failWrongProtocol;
        }
        return result;
    }
    std::int32_t reset(const wire::lsi::CommandBlock& block, DeviceEffects& effects);
    // The discovery commands; nullopt for another command.
    std::optional<std::int32_t> discovery(const wire::lsi::CommandBlock& block, BYTE* data);
    const Controller* controller(std::uint32_t id) const;
    // The count a reply states: an override of the command, else the true one.
    std::uint32_t statedCount(const wire::lsi::CommandBlock& block, std::uint32_t count);
    std::int32_t sata(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);
    std::int32_t scsi(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);
    std::int32_t nvme(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);

    std::vector<Controller> controllers_;
    std::vector<Failure> failures_;
    std::vector<CountOverride> countOverrides_;
    std::vector<Received> received_;
};

} // namespace platform::sim
