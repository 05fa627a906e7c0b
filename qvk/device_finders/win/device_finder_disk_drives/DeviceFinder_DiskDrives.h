#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Registry.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/Logging.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Prototype.h"

struct _MI_Instance;
typedef struct _MI_Instance MI_Instance;

namespace qvk::core {
class CommandPath;
class Connection;
} // namespace qvk::core

namespace qvk::device_finders::disk_drives {

// The kinds of bus the candidates are chosen by, from the device's STORAGE_BUS_TYPE; a
// storage-pool disk is of none.
namespace bus {
inline constexpr std::uint8_t ata = 1;    // ATA, SATA, ATAPI
inline constexpr std::uint8_t raid = 2;   // RAID
inline constexpr std::uint8_t scsi = 4;   // SCSI, iSCSI, SAS
inline constexpr std::uint8_t usb = 8;    // USB
inline constexpr std::uint8_t other = 16; // any other bus, or none reported
} // namespace bus

// An inbox transport the finder may attach to a disk: the path it makes on the disk's
// connection, the command set that path serves, the protocol identifier that reads the
// drive through it, and the kinds of bus it is tried on.
struct Candidate {
    std::shared_ptr<core::CommandPath> (*makePath)(const std::shared_ptr<core::Connection>& connection);
    const char* commandSet;
    void (*addIdentifier)(core::Device& device);
    std::uint8_t triedOn;
};

template <typename Path>
std::shared_ptr<core::CommandPath> pathOn(const std::shared_ptr<core::Connection>& connection)
{
    return std::make_shared<Path>(connection);
}

template <typename Identifier>
void identifiedBy(core::Device& device)
{
    device.addProtocolIdentifier(Identifier());
}

// The inbox transports of the disk stack, one row each, in the order they are tried: on
// a disk, the first whose test passes is attached.
std::vector<Candidate> inboxCandidates();

// "DiskDrives": every disk the operating system lists through its disk interfaces as a
// device with its physical-drive path, a block path,
// a generic IOCTL path, the ATA, SMART or SCSI path that answers on it and the
// identifiers that read it; then, as configured, its volumes and partitions, and always
// its controller and driver.
class DeviceFinder : public core::Prototype<DeviceFinder, core::DeviceFinder> {
public:
    // Controller table: device instance identifier (byte-wise) -> controller properties.
    using ControllerTable = std::map<std::string, core::PropertyMap>;

    DeviceFinder();

    void scan(core::DeviceScanList& devices) override;

    // Options, 0 off and anything else on.
    std::uint8_t scanLogicalDevicesOption = 0; // volumes, partitions and the OS partition
    std::uint8_t acceptUsb = 0;                // instance identifiers beginning "USB"
    std::uint8_t acceptIde = 1;                // ... "IDE"
    std::uint8_t acceptScsi = 1;               // ... "SCSI"
    std::uint8_t acceptStorageDisk = 1;        // ... "STORAGE\DISK"
    std::uint8_t checkStorageSpaces = 1;       // storage-pool disks ("STORAGE\DISK") have no SCSI port
    // What detectCommandPath tries.
    std::vector<Candidate> candidates = inboxCandidates();

    // The controller pass on a list of devices (also run by the NVMe finder extension on
    // the devices it creates).
    void scanControllers(core::DeviceScanList& devices);

    // The parts of the scan, public for their tests.
    void scanPhysicalDevices(core::DeviceScanList& devices);
    // The disks the storage management provider reports as members of a storage pool,
    // each added as a device unless one with its serial number is already listed.
    void scanStorageSpaces(core::DeviceScanList& devices);
    // Attaches the first candidate tried on the device's bus whose path answers.
    bool detectCommandPath(core::Device& device);
    void scanLogicalDevices(core::DeviceScanList& devices);
    std::vector<std::uint32_t> findLogicalPhysicalNumbers(const std::string& letter);
    void findNonLetterPartition(core::Device& device);
    void findOSPartition(core::DeviceScanList& devices);
    ControllerTable findControllers();
    core::PropertyMap getControllerInfo(const std::string& instanceId);
    std::string readRegistryValue(HKEY key, const std::string& name);
    void matchControllers(const ControllerTable& controllers, core::DeviceScanList& devices);
    void readVSXPortNumber(core::Device& device);

    // A device with its identity read from the operating system (the system identifier)
    // and its firmware revision completed from the instance text. The physical scan's
    // set-up logs its steps at that scan's site (steps); without one they are not logged.
    static std::unique_ptr<core::Device> setUpDevice(const std::string& instanceText, const std::string& drivePath,
                                                     const core::LogSite* steps);

private:
    // One physical disk of the storage-pool scan, which logs at site.
    void addStorageSpaceMember(const core::LogSite& site, const MI_Instance& disk, core::DeviceScanList& devices);
};

} // namespace qvk::device_finders::disk_drives
