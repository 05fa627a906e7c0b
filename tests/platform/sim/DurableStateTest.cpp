// Only durable device state reaches the machine file: a download being staged is volatile,
// as in a real drive, and costs no file writes; the commit that activates it writes once,
// and so does a complete image a drive keeps in flash for a later activation, which the
// machine's next power cycle runs.
#include <fstream>
#include <sstream>

#include "platform/sim/Catalog.h"
#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"
#include "wire/fmi/Mailbox.h"

namespace {

using namespace platform::sim;
using Bytes = std::vector<BYTE>;

// A device whose firmware is replaced by staging chunks and committing them.
class Flashable : public Device {
public:
    using Device::Device;
    std::string type() const override { return "flashable"; }
    void save(JsonWriter& out) const override
    {
        Device::save(out);
        out.set("active", toHex(active.data(), active.size()));
    }
    static std::shared_ptr<Device> load(const JsonReader& description)
    {
        auto device = std::make_shared<Flashable>(description.text("id"));
        device->loadCommon(description);
        device->active = description.hex("active");
        return device;
    }
    std::vector<BYTE> active;
    std::vector<BYTE> staged; // volatile: never saved
};

class FlashDriver : public Driver {
public:
    static constexpr DWORD STAGE = 0x0022E008;
    static constexpr DWORD COMMIT = 0x0022E00C;
    explicit FlashDriver(std::shared_ptr<Flashable> device) : device_(std::move(device)) {}
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine)
    {
        return std::make_shared<FlashDriver>(endpointDevice<Flashable>(description, "device", machine, "flash"));
    }
    std::string type() const override { return "flash"; }
    void save(JsonWriter& out) const override { out.set("device", device_->id()); }
    DWORD control(IoRequest& request) override
    {
        if (request.code == STAGE) {
            device_->staged.insert(device_->staged.end(), request.input.begin(), request.input.end());
            return ERROR_SUCCESS;
        }
        if (request.code == COMMIT && !device_->staged.empty()) {
            device_->active = std::exchange(device_->staged, {});
            request.changed();
            request.takes(2000); // activation takes a while; the machine waits, not the model
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_FUNCTION;
    }

private:
    std::shared_ptr<Flashable> device_;
};

const bool registered = [] {
    Catalog::instance().addDevice("flashable", &Flashable::load);
    Catalog::instance().addDriver("flash", &FlashDriver::load);
    return true;
}();

BOOL control(HANDLE handle, DWORD code, std::vector<BYTE> input)
{
    DWORD returned = 0;
    return DeviceIoControl(handle, code, input.data(), static_cast<DWORD>(input.size()), nullptr, 0, &returned,
                           nullptr);
}

TEST(DurableState, StagingWritesNothingAndACommitWritesOnce)
{
    ASSERT_TRUE(registered);
    const marlux::testing::TemporaryFolder folder;
    const std::string file = folder.file("machine.json");
    std::ofstream(file) << R"({"clock": "virtual", "devices": [{"id": "f", "type": "flashable", "active": "01"}],
        "endpoints": [{"path": "\\\\.\\Flash0", "driver": "flash", "device": "f"}]})";
    const auto machine = Machine::fromFile(file);
    const MachineInstall install{machine};
    const HANDLE handle =
        CreateFileA("\\\\.\\Flash0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    for (BYTE chunk = 0; chunk < 16; ++chunk) {
        ASSERT_TRUE(control(handle, FlashDriver::STAGE, {chunk, 0xAA}));
    }
    EXPECT_EQ(machine->fileWrites(), 0u);
    // Another process sees the old firmware while the download is staged.
    EXPECT_NE(Machine::fromFile(file)->toJson().find("\"active\": \"01\""), std::string::npos);

    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    QueryPerformanceCounter(&before);
    ASSERT_TRUE(control(handle, FlashDriver::COMMIT, {}));
    QueryPerformanceCounter(&after);
    EXPECT_EQ(machine->fileWrites(), 1u);
    EXPECT_EQ((after.QuadPart - before.QuadPart) / 10000, 2000);
    const std::string written = Machine::fromFile(file)->toJson();
    EXPECT_NE(written.find("\"active\": \"00aa01aa02aa"), std::string::npos) << written;
    EXPECT_EQ(written.find("staged"), std::string::npos);

    // A refused request changes nothing and writes nothing.
    EXPECT_FALSE(control(handle, FlashDriver::COMMIT, {}));
    EXPECT_EQ(machine->fileWrites(), 1u);
    CloseHandle(handle);
}

// A deferred ATA download (DOWNLOAD MICROCODE 0Eh) and an NVDIMM upload, each in three
// segments, as the drivers hand them to the models.
struct KeptImages {
    std::shared_ptr<AtaDrive> drive;
    std::shared_ptr<NvdimmModule> module;
    std::vector<BYTE> ataImage = buildFirmwareImage({FirmwareProtocol::Ata, "SATA", "", {}, "A2"}, Bytes(1200, 7));
    std::vector<BYTE> fmiImage = buildFirmwareImage({FirmwareProtocol::Fmi, "PMM", "", {}, "M2"}, Bytes(1200, 9));

    explicit KeptImages(Machine& machine)
        : drive(std::dynamic_pointer_cast<AtaDrive>(machine.device("sata"))),
          module(std::dynamic_pointer_cast<NvdimmModule>(machine.device("pmm")))
    {
        ataImage.resize(3 * 512);
        fmiImage.resize(3 * 512);
    }

    void ataSegment(DeviceEffects& effects, BYTE sector)
    {
        AtaCommand command;
        command.registers = {0x0E, 1, 0, sector, 0, 0x40, 0x92, 0};
        command.direction = DataDirection::Out;
        command.dataOut = std::span<const BYTE>(ataImage).subspan(sector * 512u, 512);
        drive->execute(command, effects);
    }

    void fmiPacket(DeviceEffects& effects, std::uint16_t packet)
    {
        FmiCommand command;
        command.command.opcode = wire::fmi::opcode::firmware;
        command.command.setDoorbell(1);
        const std::uint32_t phase = packet == 0 ? 0 : packet == 2 ? 2 : 1;
        command.command.opcodeSpecific1 = phase | std::uint32_t{packet} << 16;
        command.input = std::span<const BYTE>(fmiImage).subspan(packet * 512u, 512);
        module->execute(command, effects);
    }

    void activateModule(DeviceEffects& effects)
    {
        FmiCommand command;
        command.command.opcode = wire::fmi::opcode::firmware;
        command.command.subOpcode = 0x01;
        command.command.setDoorbell(1);
        module->execute(command, effects);
    }
};

std::string fileText(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DurableState, AnImageKeptForLaterWritesOnceAndRunsAtThePowerCycleTheFileAsksFor)
{
    const marlux::testing::TemporaryFolder folder;
    const std::string file = folder.file("machine.json");
    std::ofstream(file) << R"({"clock": "virtual", "devices": [
        {"id": "sata", "type": "ataDrive", "model": "SATA", "firmware": "A1", "media": {"sectors": 1000}},
        {"id": "pmm", "type": "nvdimm", "model": "PMM", "firmware": "M1", "activatesAtPowerCycle": true}]})";
    const auto machine = Machine::fromFile(file);
    KeptImages images(*machine);
    for (BYTE segment = 0; segment < 2; ++segment) {
        machine->act([&](DeviceEffects& effects) {
            images.ataSegment(effects, segment);
            images.fmiPacket(effects, segment);
        });
    }
    EXPECT_EQ(machine->fileWrites(), 0u);
    machine->act([&](DeviceEffects& effects) { images.ataSegment(effects, 2); });
    EXPECT_EQ(machine->fileWrites(), 1u);
    machine->act([&](DeviceEffects& effects) { images.fmiPacket(effects, 2); });
    EXPECT_EQ(machine->fileWrites(), 2u);
    // The module takes the activation and leaves the image to its power cycle.
    machine->act([&](DeviceEffects& effects) { images.activateModule(effects); });

    // Another process finds both kept, and both old revisions running, until the file asks
    // for a power cycle: then both run, and the file no longer asks or keeps them.
    const auto reread = Machine::fromFile(file);
    KeptImages kept(*reread);
    EXPECT_EQ(kept.drive->identity.firmware, "A1");
    EXPECT_EQ(kept.module->identity.firmware, "M1");
    std::string text = fileText(file);
    ASSERT_EQ(text.front(), '{');
    std::ofstream(file) << "{\"powerCycle\": true," << text.substr(1);
    const auto cycled = Machine::fromFile(file);
    KeptImages ran(*cycled);
    EXPECT_EQ(ran.drive->identity.firmware, "A2");
    EXPECT_EQ(ran.module->identity.firmware, "M2");
    text = fileText(file);
    for (const char* gone : {"powerCycle", "deferredFirmware", "stagedFirmware"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }
    EXPECT_NE(text.find("\"firmware\": \"A2\""), std::string::npos) << text;
}

} // namespace
