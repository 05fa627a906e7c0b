#pragma once

#include <memory>
#include <string>

#include "qvk/device_finder_extensions/common/device_finder_extension_lsi/DeviceFinderExtension_LSI.h"
#include "qvk/core/Prototype.h"

namespace qvk::device_finder_extensions::lsi {

// "LSI::Win": the LSI extension with the Windows library connection, the ATA, SCSI and
// NVMe paths through the library, and the mapping of logical drives to the disks named
// "\\.\PHYSICALDRIVE<n>".
class DeviceFinderExtension : public core::Prototype<DeviceFinderExtension, common::lsi::DeviceFinderExtension> {
public:
    DeviceFinderExtension();

    // Nothing to do: the connection's open initialised the library.
    core::Status initialize(const std::shared_ptr<core::Connection>& connection) override;
    // The first of ata::lsi, scsi::lsi and nvme::lsi whose test passes, with its command
    // set and identifier.
    void createCommandPaths(const std::shared_ptr<core::Connection>& connection, core::Device& device) override;
    void mapToOSDisk(core::DeviceScanList& devices, core::DeviceScanList& lsiDevices) override;
    std::shared_ptr<core::Connection> createConnection(const std::string& libraryPath) override;

    // Adds the adapter library beside the program to the library paths when that file
    // can be opened for reading; true when it was added.
    bool addLibraryBesideProgram();
};

// Makes the LSI device a RAID member of the operating-system disk that presents its
// logical drive, with that disk's controller and driver properties and partitions.
void copyControllerProperties(core::Device& osDisk, core::Device& lsiDevice);

} // namespace qvk::device_finder_extensions::lsi
