/*
 * Serves the storage-class-memory bus root: load reads the module list from the machine file, save
 * writes it back, and control answers the single physical-device listing request from that list.
 * The answer is a fixed head followed by one zero-padded instance per module, in machine-file
 * order.
 */
#include "platform/sim/drivers/ScmBusDriver.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"

namespace platform::sim {

namespace {

constexpr std::size_t listHead = offsetof(SCM_PHYSICAL_DEVICES, Devices);

} // namespace

std::shared_ptr<Driver> ScmBusDriver::load(const JsonReader& description, Machine&)
{
    std::vector<Module> modules;
    for (const auto& entry : description.objects("modules")) {
        Module module;
        module.nfitHandle = static_cast<DWORD>(entry.number("nfitHandle", 0xFFFFFFFF));
        module.link = entry.text("link");
        // The link must leave at least one element of SymbolicLink zero, so the copied name stays
        // terminated.
        if (module.link.size() >= std::size(SCM_PHYSICAL_DEVICE_INSTANCE{}.SymbolicLink)) {
            entry.fail("link", "at most 255 characters");
        }
        entry.finish();
        modules.push_back(std::move(module));
    }
    return std::make_shared<ScmBusDriver>(std::move(modules));
}

void ScmBusDriver::save(JsonWriter& out) const
{
    JsonWriter& list = out.array("modules");
    for (const Module& module : modules_) {
        JsonWriter& entry = list.addObject();
        entry.set("nfitHandle", module.nfitHandle);
        entry.set("link", module.link);
    }
}

DWORD ScmBusDriver::control(IoRequest& request)
{
    if (request.code != IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES) {
        return ERROR_INVALID_FUNCTION;
    }
    SCM_PHYSICAL_DEVICES head{};
    head.Version = sizeof(SCM_PHYSICAL_DEVICES);
    head.DeviceCount = static_cast<DWORD>(modules_.size());
    // Size counts the head up to Devices plus every instance: for 2 modules, listHead + 2 ×
    // sizeof(SCM_PHYSICAL_DEVICE_INSTANCE).
    head.Size = static_cast<DWORD>(listHead + modules_.size() * sizeof(SCM_PHYSICAL_DEVICE_INSTANCE));
    if (request.output.size() < listHead) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // The head is written before the size check, so a short buffer still learns Size and
    // DeviceCount and gets back only listHead bytes.
    request.writeOutput(0, &head, listHead);
    if (request.output.size() < head.Size) {
        request.bytesReturned = listHead;
        return ERROR_MORE_DATA;
    }
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        SCM_PHYSICAL_DEVICE_INSTANCE instance{};
        instance.Version = sizeof(SCM_PHYSICAL_DEVICE_INSTANCE);
        instance.Size = sizeof(SCM_PHYSICAL_DEVICE_INSTANCE);
        instance.NfitHandle = modules_[i].nfitHandle;
        std::copy(modules_[i].link.begin(), modules_[i].link.end(), std::begin(instance.SymbolicLink));
        request.writeOutput(listHead + i * sizeof(instance), instance);
    }
    request.bytesReturned = head.Size;
    return ERROR_SUCCESS;
}

} // namespace platform::sim
