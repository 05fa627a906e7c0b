// The storage-class-memory driver of one NVDIMM module's device path: its property queries
// (IOCTL_SCM_PD_QUERY_PROPERTY: device information, firmware information, management
// status) and its pass-through (IOCTL_SCM_PD_PASSTHROUGH), which carries device-specific
// methods of the firmware-interface family to the module's mailbox. The packet is checked as the driver checks it (header,
// sizes, the family's GUID); a method call the platform cannot run is answered with its
// general status (3: invalid input parameters), a test can make it answer any status.
// Its machine-file form is described in platform/sim/README.md.
#pragma once

#include <memory>

#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class ScmPassThroughDriver : public Driver {
public:
    static constexpr WORD invalidInputParameters = 3;

    explicit ScmPassThroughDriver(std::shared_ptr<Device> module);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "scmPhysicalDevice"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

    // The next count method calls do not reach the module and end with these statuses.
    void injectMethodStatus(WORD general, WORD extended, unsigned count);

private:
    DWORD passThrough(IoRequest& request);
    DWORD queryProperty(IoRequest& request);

    std::shared_ptr<Device> module_;
    WORD injectedGeneral_ = 0;
    WORD injectedExtended_ = 0;
    unsigned injectedCount_ = 0;
};

} // namespace platform::sim
