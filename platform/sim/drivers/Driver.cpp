/*
 * Supplies the default open check, which accepts every open, and the endpoint lookup, which finds
 * a device by the id under a description key and fails the description when no such device exists.
 */
#include "platform/sim/drivers/Driver.h"

#include "platform/sim/devices/Device.h"
#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"

namespace platform::sim {

DWORD Driver::open(DWORD, DWORD, DWORD)
{
    return ERROR_SUCCESS;
}

std::shared_ptr<Device> endpointDevice(const JsonReader& description, std::string_view key, const Machine& machine)
{
    const std::string id = description.text(key);
    auto device = machine.device(id);
    if (!device) {
        description.fail(key, "no device \"" + id + "\"");
    }
    return device;
}

} // namespace platform::sim
