// What the storage stack reports of a disk besides its blocks and layout: the device
// descriptor (vendor, product, revision, serial number, bus type), the SCSI address, the
// drive geometry (legacy and extended) and the length. Every driver that makes a disk
// answers these codes through answerStorageDisk.
//
// By default the descriptor shows the device as its port presents it: an ATA drive on an
// ATA port with its model, revision and serial number (SATA); an ATA drive behind a SAS
// or RAID adapter as its translation layer's INQUIRY ("ATA", 16-character product, 4-character
// revision; SAS); a SCSI drive as its INQUIRY (SAS); an NVMe namespace as the inbox NVMe
// driver shows it ("NVMe", the whole model and revision; NVMe). An endpoint's "disk"
// object replaces any of it:
//   "disk": {"vendor": "", "product": "...", "revision": "...", "serial": "...",
//            "busType": 7, "port": 2, "pathId": 0, "targetId": 0, "lun": 0,
//            "bytesPerSector": 4096}
// An empty text is absent from the descriptor (its offset is 0). "bytesPerSector" is what
// both geometries report in place of the media's sector size, whatever it is (a driver's
// forged answer); the disk's size stays the media's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Types.h"

namespace platform::sim {

// How the disk's port presents its device.
enum class DiskPort { Ata, Scsi, Nvme };

struct DiskFacts {
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> revision;
    std::optional<std::string> serial;
    std::optional<DWORD> busType;
    // IOCTL_SCSI_GET_ADDRESS
    BYTE port = 0;
    BYTE pathId = 0;
    BYTE targetId = 0;
    BYTE lun = 0;
    std::optional<DWORD> bytesPerSector;
    // The physical drives an adapter reports behind a volume (the physical-topology query,
    // one node): "topology": [{"deviceId": 1, "vendor": "ATA", "model": "...", "firmware": "..."}].
    struct TopologyDevice {
        DWORD deviceId = 0;
        std::string vendor;
        std::string model;
        std::string firmware;
    };
    std::vector<TopologyDevice> topology;
    // The endpoint had a "disk" object: save writes one back.
    bool described = false;

    // The endpoint's optional "disk" object over the given defaults.
    static DiskFacts load(const JsonReader& endpoint, DiskFacts defaults);
    void save(JsonWriter& endpoint) const;
};

// IOCTL_STORAGE_QUERY_PROPERTY's and IOCTL_STORAGE_SET_PROPERTY's head as the caller sent
// it: the property and the query (or set) type as raw numbers, since a caller may send a
// value that no enumeration holds. None when the input is shorter than the structure.
struct PropertyHead {
    DWORD id = 0;
    DWORD type = 0;
};
std::optional<PropertyHead> readPropertyHead(const IoRequest& request);

// Whether the storage stack knows the property at all: a disk, and the inbox NVMe driver's
// port, answer any other with ERROR_NOT_SUPPORTED.
bool isStorageProperty(DWORD id);

// The answer to the physical-topology query of a volume with topology facts.
DWORD answerTopology(IoRequest& request, const std::vector<DiskFacts::TopologyDevice>& devices);

// The answer to a disk's storage-stack code, computed from the device as it is now (a
// firmware update changes the revision); ERROR_NOT_SUPPORTED for a property the storage
// stack does not know; nothing for a code or property query that is not one of these.
std::optional<DWORD> answerStorageDisk(IoRequest& request, const Device& device, DiskPort port, const DiskFacts& facts,
                                       const Media* media);

} // namespace platform::sim
