// The maker's RAID driver on its controller's SCSI port, with NVMe drives as members:
// "VoraxNvm" pass-through requests and "VoraxFw " firmware requests, each addressed to a
// member by path, target and logical unit, and bus resets of every member.
//
// Machine file: {"driver": "vsxRaid", "members": [{"pathId": 0, "targetId": 1, "lun": 0,
// "device": "<controller>", "remapped": true}]}. A remapped member is a controller the
// driver took over; its "VoraxRmp" remap interface lists those by path and target id.
#pragma once

#include <vector>

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class VsxRaidDriver : public Driver {
public:
    struct Member {
        BYTE pathId = 0;
        BYTE targetId = 0;
        BYTE lun = 0;
        std::shared_ptr<Device> device;
        NvmeController* controller = nullptr;
        bool remapped = false;
    };

    explicit VsxRaidDriver(std::vector<Member> members);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "vsxRaid"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

private:
    DWORD miniport(IoRequest& request);
    DWORD remap(IoRequest& request);
    ULONG passThrough(IoRequest& request, NvmeController& controller);
    const Member* member(BYTE pathId, BYTE targetId, BYTE lun) const;

    std::vector<Member> members_;
};

} // namespace platform::sim
