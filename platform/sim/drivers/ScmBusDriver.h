// The storage-class-memory bus root ("\\.\SCMROOT"): IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES lists
// the modules on the bus, each with its NFIT handle and symbolic link. Machine file:
//   {"path": "\\\\.\\SCMROOT", "driver": "scmBus",
//    "modules": [{"nfitHandle": 1, "link": "\\\\.\\PHYSICALNVDIMM1"}]}
// A buffer too small for the list receives its head (Size, DeviceCount) with ERROR_MORE_DATA.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class ScmBusDriver : public Driver {
public:
    struct Module {
        DWORD nfitHandle = 0;
        std::string link;
    };

    explicit ScmBusDriver(std::vector<Module> modules) : modules_(std::move(modules)) {}
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "scmBus"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

private:
    std::vector<Module> modules_;
};

} // namespace platform::sim
