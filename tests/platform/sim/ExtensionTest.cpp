// A driver and a device model added the way later ones are: a class each and a
// registration; machine files name them, requests reach them checked, their state persists.
#include <fstream>

#include "platform/sim/Catalog.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::sim;

// A device with one persistent counter.
class Counter : public Device {
public:
    using Device::Device;
    std::string type() const override { return "counter"; }
    void save(JsonWriter& out) const override
    {
        Device::save(out);
        out.set("value", value);
    }
    static std::shared_ptr<Device> load(const JsonReader& description)
    {
        auto device = std::make_shared<Counter>(description.text("id"));
        device->loadCommon(description);
        device->value = static_cast<DWORD>(description.number("value", UINT32_MAX, 0));
        return device;
    }
    DWORD value = 0;
};

// Adds the DWORD at offset 4 of its input to the counter and answers the new value. It
// finds its device through the machine at each request, as a driver serving several may.
class CounterDriver : public Driver {
public:
    static constexpr DWORD ADD = 0x0022E004; // FILE_DEVICE_UNKNOWN, read and write access
    CounterDriver(Machine& machine, std::string id) : machine_(machine), id_(std::move(id)) {}
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine)
    {
        return std::make_shared<CounterDriver>(
            machine, endpointDevice<Counter>(description, "device", machine, "counter")->id());
    }
    std::string type() const override { return "counter"; }
    void save(JsonWriter& out) const override { out.set("device", id_); }
    DWORD control(IoRequest& request) override
    {
        const auto counter = std::dynamic_pointer_cast<Counter>(machine_.device(id_));
        if (request.code != ADD || !counter) {
            return ERROR_INVALID_FUNCTION;
        }
        DWORD amount = 0;
        if (!request.readInput(amount, 4)) {
            return ERROR_INVALID_PARAMETER;
        }
        counter->value += amount;
        request.changed();
        request.writeOutput(0, counter->value);
        request.bytesReturned = sizeof(DWORD);
        return ERROR_SUCCESS;
    }

private:
    Machine& machine_;
    std::string id_;
};

DWORD add(HANDLE handle, DWORD amount)
{
    DWORD input[2] = {0, amount};
    DWORD output = 0;
    DWORD returned = 0;
    return DeviceIoControl(handle, CounterDriver::ADD, input, sizeof(input), &output, sizeof(output), &returned,
                           nullptr)
               ? output
               : 0;
}

const bool registered = [] {
    Catalog::instance().addDevice("counter", &Counter::load);
    Catalog::instance().addDriver("counter", &CounterDriver::load);
    return true;
}();

constexpr const char* machineJson = R"({
  "devices": [{"id": "c", "type": "counter", "value": 40}, {"id": "d", "type": "disk"}],
  "endpoints": [{"path": "\\\\.\\Counter0", "driver": "counter", "device": "c"}]})";

TEST(Extension, ANewDriverAndModelServeRequestsCheckedAndPersist)
{
    ASSERT_TRUE(registered);
    const marlux::testing::TemporaryFolder folder("marlux-ext");
    const auto file = folder.path() / "machine.json";
    std::ofstream(file) << machineJson;
    {
        const auto machine = Machine::fromFile(file.string());
        const MachineInstall install{machine};
        const HANDLE handle =
            CreateFileA("\\\\.\\COUNTER0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const struct {
            DWORD inputSize;
            DWORD outputSize;
            DWORD error;
        } cases[] = {
            {8, 4, ERROR_SUCCESS},
            {7, 4, ERROR_INVALID_PARAMETER}, // the amount would be read past the input
            {0, 4, ERROR_INVALID_PARAMETER},
            {8, 3, ERROR_INSUFFICIENT_BUFFER}, // the answer does not fit: the machine refuses it
        };
        for (const auto& c : cases) {
            DWORD input[2] = {0, 2};
            DWORD output = 0;
            DWORD returned = 0;
            SetLastError(0);
            const BOOL ok = DeviceIoControl(handle, CounterDriver::ADD, input, c.inputSize, &output, c.outputSize,
                                            &returned, nullptr);
            EXPECT_EQ(ok, c.error == ERROR_SUCCESS ? TRUE : FALSE) << c.inputSize << "/" << c.outputSize;
            EXPECT_EQ(ok ? 0u : GetLastError(), static_cast<DWORD>(c.error));
            if (ok) {
                EXPECT_EQ(output, 42u);
                EXPECT_EQ(returned, 4u);
            }
        }
        CloseHandle(handle);
    }
    // The amount added by the refused-for-room request counts too: the device acted.
    EXPECT_EQ(Machine::fromFile(file.string())->toJson().find("\"value\": 44") != std::string::npos, true);
    {
        // Two processes on one file: each sees the other's device state before its next call,
        // through drivers made for the machine that reads the change.
        const auto first = Machine::fromFile(file.string());
        const auto second = Machine::fromFile(file.string());
        HANDLE handles[2] = {};
        for (int i = 0; i < 2; ++i) {
            const MachineInstall install{i == 0 ? first : second};
            handles[i] =
                CreateFileA("\\\\.\\Counter0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(handles[i], INVALID_HANDLE_VALUE);
        }
        for (const DWORD expected : {45u, 46u, 47u}) {
            const MachineInstall install{expected % 2 == 1 ? first : second};
            EXPECT_EQ(add(handles[expected % 2 == 1 ? 0 : 1], 1), expected);
        }
    }

    try {
        Machine::fromJson(R"({"devices": [{"id": "d", "type": "disk"}],
            "endpoints": [{"path": "\\\\.\\Counter0", "driver": "counter", "device": "d"}]})");
        ADD_FAILURE() << "a counter driver on a disk";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("endpoints[0].device: the counter driver cannot serve this device"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
