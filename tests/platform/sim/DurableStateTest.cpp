// Only durable device state reaches the machine file: a download being staged is volatile,
// as in a real drive, and costs no file writes; the commit that activates it writes once.
#include <fstream>

#include "platform/sim/Catalog.h"
#include "platform/sim/Machine.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::sim;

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

} // namespace
