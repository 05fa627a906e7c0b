// A RAID miniport that implements CSMI on its SCSI port (\\.\SCSIn:): IOCTL_SCSI_MINIPORT
// requests with the signature "CSMISAS". The STP pass-through reaches a SATA member by its
// port and SAS address: the host-to-device FIS goes to the drive and the device-to-host
// FIS comes back. Other control codes answer CSMI_SAS_STATUS_BAD_CNTL_CODE.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/drivers/Driver.h"

namespace platform::sim {

class CsmiMiniport : public Driver {
public:
    struct Member {
        BYTE portIdentifier = 0;
        BYTE phyIdentifier = 0; // the port's by default
        std::array<BYTE, 8> sasAddress = {};
        std::shared_ptr<Device> device;
        AtaDevice* drive = nullptr;
    };

    explicit CsmiMiniport(std::vector<Member> members);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "csmiMiniport"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;

    const std::vector<Member>& members() const { return members_; }

private:
    // The CSMI return code of an STP pass-through; the answer is written in place.
    ULONG stpPassThrough(IoRequest& request);

    std::vector<Member> members_;
};

} // namespace platform::sim
