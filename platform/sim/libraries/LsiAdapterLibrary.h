// The LSI adapter library in front of the machine's drives: its entry (exported under
// each of its four names unless the machine file declares some missing) takes a command
// block and carries its SATA, SCSI and NVMe pass-through to the drive models, and resets a
// controller. The controller list and the other discovery commands are not served yet:
// they answer failUnsupportedCommand.
//
//   {"type": "lsiAdapter", "folder": "program", "name": "LSI.AdapterAPI.4.02.dll",
//    "controllers": [{"id": 0, "devices": [{"deviceId": 5, "device": "ata1"}]}]}
#pragma once

#include <cstdint>
#include <memory>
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
        std::shared_ptr<Device> device;
    };
    struct Controller {
        std::uint32_t id = 0;
        std::vector<Target> devices;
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
    const std::vector<Received>& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    std::int32_t process(wire::lsi::CommandBlock& block, DeviceEffects& effects);

private:
    const Target* target(const wire::lsi::CommandBlock& block, std::int32_t& failure) const;
    std::int32_t reset(const wire::lsi::CommandBlock& block, DeviceEffects& effects);
    std::int32_t sata(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);
    std::int32_t scsi(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);
    std::int32_t nvme(const wire::lsi::CommandBlock& block, BYTE* data, DeviceEffects& effects);

    std::vector<Controller> controllers_;
    std::vector<Failure> failures_;
    std::vector<Received> received_;
};

} // namespace platform::sim
