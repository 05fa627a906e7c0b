/*
 * Builds, as JSON text, the simulated workstation the benchmarks load: one storage controller
 * whose device-tree children are n identical SATA drives, on virtual time. Each drive adds one
 * entry to three lists that are built in step and then spliced into a fixed outer document.
 */
#pragma once

// Machines the benchmarks share.

#include <string>

namespace marlux::bench {

// One AHCI controller (SCSI port 0) with n of the maker's SATA drives, each its own disk;
// virtual time.
inline std::string scaledWorkstation(int drives)
{
    // Entry i of devices, endpoints and children all name drive i through the suffix n, so the
    // device id, the endpoint path and the child's interface endpoint must keep the same index.
    std::string devices;
    std::string endpoints;
    std::string children;
    for (int i = 0; i < drives; ++i) {
        const std::string n = std::to_string(i);
        // There is no comma before the first entry, so three drives give e0,e1,e2; with drives of
        // zero or less the loop does not run and all three arrays come out empty.
        const std::string comma = i == 0 ? "" : ",";
        devices += comma + R"({"id": "sata)" + n +
                   R"(", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ2240A)" + n +
                   R"(", "firmware": "G1010140", "media": {"sectorSize": 512, "sectors": 4096}})";
        endpoints += comma + R"({"path": "\\\\.\\PhysicalDrive)" + n + R"(", "driver": "inboxDisk", "device": "sata)" +
                     n + R"(", "port": "ata"})";
        children +=
            comma + R"({"instanceId": "SCSI\\Disk&Ven_&Prod_VORAX_HAYJXFCG48\\4&2B9C0D1E&0&)" + n +
            R"(", "values": {"Service": "disk"}, "interfaces": [{"class": "disk", "endpoint": "\\\\.\\PhysicalDrive)" +
            n + R"("}]})";
    }
    // Raw strings keep the backslashes literal, and the JSON parser then reads each doubled
    // backslash as a single one.
    return R"({"clock": "virtual", "system": {"directory": "C:\\Windows\\system32"}, "devices": [)" + devices +
           R"(], "endpoints": [)" + endpoints + R"(], "deviceTree": [{"instanceId": "PCI\\VEN_1F3C&DEV_A352\\3&1&0&B8",
           "values": {"Service": "storahci", "CompatibleIDs": ["PCI\\CC_010601"], "Mfg": "Standard SATA AHCI Controller",
                      "DeviceDesc": "Standard SATA AHCI Controller"},
           "driver": {"description": "Standard SATA AHCI Controller", "manufacturer": "Standard SATA AHCI Controller",
                      "provider": "Microsoft", "version": "10.0.19041.3636"},
           "scsiPort": 0, "interfaces": [{"class": "storagePort"}], "children": [)" +
           children + "]}]}";
}

} // namespace marlux::bench
