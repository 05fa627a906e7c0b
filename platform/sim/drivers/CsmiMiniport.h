// A RAID miniport that implements CSMI on its SCSI port (\\.\SCSIn:): IOCTL_SCSI_MINIPORT
// requests with the CSMI signatures. The STP pass-through reaches a SATA member by its
// port and SAS address: the host-to-device FIS goes to the drive and the device-to-host
// FIS comes back. Discovery: the driver information, one PHY per member, the RAID sets
// and each set's configuration with a record per member drive (its identity read from
// the drive). Other control codes answer CSMI_SAS_STATUS_BAD_CNTL_CODE.
//
//   {"driver": "csmiMiniport", "driverInfo": {"name": "vexmor", "description": "Vorax RAID", "major": 17,
//    "minor": 9}, "oldAddressForm": false, "maxDrivesPerSet": 8,
//    "raidSets": [{"name": "Volume0", "capacity": 1000, "stripeSize": 128, "type": 0, "returnCode": 0}],
//    "returnCodes": {"driverInfo": 0, "phyInfo": 0, "raidInfo": 0},
//    "members": [{"portIdentifier": 0, "sasAddress": "...", "device": "x", "raidSet": 0, "driveStatus": 0}]}
// An old driver reports a member's SAS address with byte 2 moved to byte 3
// ("oldAddressForm"); the pass-through still takes the true address.
//
// A member may be an NVMe drive: the maker's RAID driver then also answers its "VoraxNvm"
// and "VoraxFw " requests, addressed by the SCSI address the SAS address bytes carry
// (logical unit, target, port, path id in bytes 0-3).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Scsi.h"

namespace platform::sim {

class CsmiMiniport : public Driver {
public:
    struct Member {
        BYTE portIdentifier = 0;
        BYTE phyIdentifier = 0; // the port's by default
        std::array<BYTE, 8> sasAddress = {};
        std::shared_ptr<Device> device;
        AtaDevice* drive = nullptr;           // a SATA member
        NvmeController* controller = nullptr; // an NVMe member
        std::optional<std::uint32_t> raidSet;
        BYTE driveStatus = 0;
    };
    struct RaidSet {
        std::string name;
        ULONG capacity = 0;
        ULONG stripeSize = 0;
        BYTE type = 0;
        BYTE status = 0;
        BYTE information = 0;
        ULONG returnCode = 0; // what its configuration request answers
    };
    struct DriverInfo {
        std::string name = "csmiraid";
        std::string description = "CSMI RAID Controller";
        USHORT major = 1;
        USHORT minor = 0;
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
    // The CSMI return code of a discovery request; nullopt for another control code.
    std::optional<ULONG> discovery(IoRequest& request, const SRB_IO_CONTROL& header);
    ULONG raidConfig(IoRequest& request);
    void loadDiscovery(const JsonReader& description);
    void saveDiscovery(JsonWriter& out) const;

    std::vector<Member> members_;
    // The RAID driver's own requests to the NVMe members.
    std::shared_ptr<Driver> nvmeMembers_;
    std::vector<RaidSet> raidSets_;
    DriverInfo driver_;
    bool oldAddressForm_ = false;
    std::optional<ULONG> maxDrivesPerSet_;
    ULONG driverInfoReturn_ = 0;
    ULONG phyInfoReturn_ = 0;
    ULONG raidInfoReturn_ = 0;
};

} // namespace platform::sim
