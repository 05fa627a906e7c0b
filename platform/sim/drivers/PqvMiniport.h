// The maker's NVMe miniport on a controller's SCSI port: "NvmeMini" pass-through and
// vendor-specific admin requests addressed by SCSI address, the driver functions (the
// register read of identify data, the controller reset), the miniport firmware requests
// and bus resets. The debug build also answers its identification request; the enterprise
// RAID edition serves several disks, each by its RAID disk identifier, through "NvmeRAID"
// requests. On the disk a namespace makes, it serves the disk's SCSI path, layouts, reads
// and writes.
//
// Machine file: {"driver": "pqvMiniport", "device": "<controller>", "variant": "release" | "debug"},
// {"driver": "pqvMiniport", "variant": "enterprise", "onlyRecordSize": 108,
//  "disks": [{"diskId": 7, "device": "<controller>", "kind": "passthrough" | "journaling" | "spare"}]},
// {"driver": "pqvMiniport", "device": "<controller>", "namespace": <id>} on a disk.
#pragma once

#include <optional>
#include <vector>

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/NvmeNamespaceDisk.h"
#include "platform/win32/Scsi.h"

namespace platform::sim {

class PqvMiniport : public Driver {
public:
    enum class Variant { Release, Debug, Enterprise };
    // How the enterprise edition lists a disk in its member requests.
    enum class Kind { PassThrough, Journaling, Spare };
    struct Disk {
        DWORD diskId = 0;
        std::shared_ptr<Device> device;
        NvmeController* controller = nullptr;
        Kind kind = Kind::PassThrough;
    };

    // Release and debug builds serve one disk (diskId 0); nsid 0 is the port.
    PqvMiniport(Variant variant, std::vector<Disk> disks, DWORD nsid);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "pqvMiniport"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;
    Media* blockStorage() override;

private:
    DWORD miniport(IoRequest& request);
    // The ReturnCode of a request that names a driver function or the pass-through.
    ULONG function(IoRequest& request, const SRB_IO_CONTROL& header, bool raid);
    ULONG passThrough(IoRequest& request, const SRB_IO_CONTROL& header, NvmeController& controller);
    const Disk* diskById(DWORD diskId) const;
    // The enterprise edition's member requests ("NvmeRAID" count and information codes);
    // nullopt for another code.
    std::optional<ULONG> raidMembers(IoRequest& request, const SRB_IO_CONTROL& header);

    Variant variant_;
    std::vector<Disk> disks_;
    // A driver version that accepts one member record size only (92 or 108 bytes);
    // without one both are accepted.
    std::optional<DWORD> onlyRecordSize_;
    std::optional<NvmeNamespaceDisk> disk_;
    WORD commandId_ = 0;
};

} // namespace platform::sim
