/*
 * Finds NVMe drives behind the SCSI ports. For each port it first asks a RAID driver for its
 * member disks. Only when none of those requests is answered does it try ordinary NVMe command
 * paths on the port's existing disks, then on a new device for the port itself, then on remapped
 * controller addresses. scan walks the ports and keeps the devices it creates in a separate list,
 * fills their controller identity from the registry, and only then appends them to the caller's
 * list. qmxPortPaths collects the ports that answered a RAID count request during one scan;
 * addQmxMember uses its size to number the current port. getNVMECommandPath serves every branch
 * and sets command-set flags on the device as it finds a path.
 */
#include "qvk/device_finder_extensions/win/device_finder_extension_nvme/DeviceFinderExtension_NVME.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/win32/Errors.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/mmio/command_path_mmio/CommandPath_MMIO.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft_8_1/CommandPath_NVME_MSFT_8_1.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsxe_raid/CommandPath_NVME_VSXe_RAID.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_windows_debug/CommandPath_NVME_Windows_Debug.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/device_finder_extensions/win/ScsiPortWalk.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

namespace qvk::device_finder_extensions::nvme {

namespace props = core::properties;
namespace strings = core::strings;

namespace {

// The port number is appended to this local-machine key, e.g. "...Scsi Port 2", and its "Driver"
// value names the port's service.
constexpr char scsiPortKeyPrefix[] = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ";
// The service name and "\\Enum" are appended to this, and the values "0", "1", ... under that key
// hold instance ids.
constexpr char servicesKeyPrefix[] = "SYSTEM\\CurrentControlSet\\Services\\";

// The enterprise RAID driver's member requests: a count, then the records.
constexpr std::uint32_t qmxTimeoutSeconds = 5;
// Request layout: the SRB_IO_CONTROL header, then a 4-byte field, then the records. The field
// carries the count in the count reply and the records' byte size in the information request.
constexpr std::size_t qmxCountAt = sizeof(SRB_IO_CONTROL);
constexpr std::size_t qmxRecordsAt = qmxCountAt + 4;
// A count request is just the header plus the count field.
constexpr std::size_t qmxCountRequestSize = qmxRecordsAt;
// A member's disk Id is this base plus qmxIndex * 0x10000 + target * 0x100 + lun; addQmxMember
// compares ids against that sum.
constexpr std::uint32_t qmxDiskIdBase = 0x86000000u;
// More members than a controller can address (8-bit target and unit) is a driver fault.
constexpr std::uint32_t qmxMaxMembers = 0x10000;
// Both record sizes are tried in turn, and the second only when the first produced no member whose
// path test passed.
constexpr std::size_t qmxRecordSizes[] = {92, 108};
// Offsets inside one record. The disk Id is the dword at offset 0.
constexpr std::size_t qmxModelAt = 4, qmxModelSize = 40;
constexpr std::size_t qmxFirmwareAt = 44, qmxFirmwareSize = 8;
constexpr std::size_t qmxSerialAt = 52, qmxSerialSize = 40;

// A count request code and the information request code that follows it.
struct QmxCodePair {
    std::uint32_t count;
    std::uint32_t information;
};
// Pass-through, journaling, spare: the order the driver is asked in.
constexpr QmxCodePair qmxCodePairs[] = {{NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS, NVME_GET_PASSTHROUGH_DISKS_INFORMATION},
                                        {NVME_GET_NUMBER_OF_JOURNALING_DRIVES, NVME_GET_JOURNALING_DRIVES_INFORMATION},
                                        {NVME_GET_NUMBER_OF_SPARE_DISKS, NVME_GET_SPARE_DISKS_INFORMATION}};

constexpr ULONG remapTimeoutSeconds = 10;
constexpr std::size_t remapRequestSize = 37;

// The port number is parsed from the port text that scsi_ports::portText takes out of the port
// path.
std::int32_t portNumberOf(const std::string& portPath)
{
    return static_cast<std::int32_t>(strings::toInt64(scsi_ports::portText(portPath)));
}

// 0 for an absent property, as the matching rules read them.
std::int32_t int32OrZero(const core::Device& device, const core::Property& definition)
{
    return device.properties.contains(definition) ? device.getInt32(definition) : 0;
}

// The header is built in a local and copied over the first bytes of buffer, so buffer must hold at
// least sizeof(SRB_IO_CONTROL). The signature's eight bytes are copied as they are.
void writeHeader(std::vector<BYTE>& buffer, const char (&signature)[8], ULONG timeout, ULONG code, ULONG returnCode,
                 ULONG length)
{
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, signature, sizeof(header.Signature));
    header.Timeout = timeout;
    header.ControlCode = code;
    header.ReturnCode = returnCode;
    header.Length = length;
    std::memcpy(buffer.data(), &header, sizeof(header));
}

// Reads the header's ReturnCode field as the driver left it. The remap requests use it as a
// bitmask, not as a status.
ULONG returnCodeOf(const std::vector<BYTE>& buffer)
{
    ULONG value = 0;
    std::memcpy(&value, buffer.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof(value));
    return value;
}

std::uint32_t dwordAt(const BYTE* data)
{
    std::uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

// Each field is fixed-width and cleaned, so padding and trailing bytes in the record are dealt
// with by cleanString.
std::string recordText(const BYTE* record, std::size_t at, std::size_t size)
{
    return strings::cleanString(std::string(reinterpret_cast<const char*>(record + at), size));
}

std::string hex8(std::uint32_t value)
{
    return strings::toHex(std::uint64_t{value}, 8);
}

// A registry value's bytes, size first; empty (logged by nothing) when either read fails.
bool readValue(HKEY key, const std::string& name, std::string& text)
{
    // The first call only reports the size. The second fills a buffer of that size and may update
    // size.
    DWORD size = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<BYTE> data(size, 0);
    if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    // Only the bytes the second call reports are read, and never more than the buffer holds.
    const std::size_t length = std::min<std::size_t>(size, data.size());
    text = strings::cleanString(std::string(reinterpret_cast<const char*>(data.data()), length));
    return true;
}

// A device for the port itself, used when none of the port's existing disks took an NVMe path.
std::unique_ptr<core::Device> newPortDevice(const std::string& portPath, std::int32_t portNumber)
{
    auto device = std::make_unique<core::Device>();
    device->addProtocolIdentifier(protocol_identifiers::system::ProtocolIdentifier());
    device->addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
    device->setString(props::DevicePath(), portPath);
    device->setInt32(props::SCSIPortNumber(), portNumber);
    return device;
}

} // namespace

DeviceFinderExtension::DeviceFinderExtension() : Prototype("NVME") {}

void DeviceFinderExtension::scan(core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    // Created devices are held apart until the walk ends, so scanNVME and addQmxMember match only
    // against the devices that were passed in.
    core::DeviceScanList newDevices;
    scsi_ports::walk(QVK_LOG_SITE(), "check for NVMe drives", "Scanning for NVME support and devices",
                     [&](const Port& port) { scanNVME(port, devices, newDevices); });
    // Cleared after the walk, so the next scan numbers RAID ports from zero again.
    qmxPortPaths.value.clear();
    addControllerInformation(newDevices);
    for (auto& device : newDevices) {
        devices.push_back(std::move(device));
    }
}

void DeviceFinderExtension::addControllerInformation(core::DeviceScanList& newDevices)
{
    // Counts per driver service: the nth new device on ports of one service reads Enum value "n".
    // For example, two devices under the same service read "0" and then "1".
    std::map<std::string, std::uint32_t> nextIndex;
    bool identified = false;
    for (auto& device : newDevices) {
        const std::string portKey = scsiPortKeyPrefix + std::to_string(device->getInt32(props::SCSIPortNumber()));
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, portKey.c_str(), &key) != ERROR_SUCCESS) {
            continue;
        }
        std::string service;
        const bool read = readValue(key, "Driver", service);
        RegCloseKey(key);
        if (!read) {
            continue;
        }
        // The index is used up before the Enum key is opened, so a device whose Enum read fails
        // still moves the next device on to the following value.
        const std::uint32_t index = nextIndex[service]++;
        const std::string enumKey = servicesKeyPrefix + service + "\\Enum";
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, enumKey.c_str(), &key) != ERROR_SUCCESS) {
            continue;
        }
        std::string instance;
        if (readValue(key, std::to_string(index), instance)) {
            // The uppercased instance id becomes both ControllerID and PNPString.
            std::transform(instance.begin(), instance.end(), instance.begin(), strings::toUpperAscii);
            device->setString(props::ControllerID(), instance);
            device->setString(props::PNPString(), instance);
            identified = true;
        }
        RegCloseKey(key);
    }
    // The controller scan runs only when at least one device got an instance id.
    if (identified) {
        device_finders::disk_drives::DeviceFinder finder;
        finder.scanControllers(newDevices);
    }
}

void DeviceFinderExtension::scanNVME(const Port& port, core::DeviceScanList& devices, core::DeviceScanList& newDevices)
{
    QVK_SCOPE_TRACE();
    const std::string portPath = port->getPath();
    // A port that answered any RAID count request is handled only there, even if it gave no
    // members.
    if (scanVSXeQMX(port, devices, newDevices)) {
        QVK_LOG_INFO << "Since an VSXe/QMX-specific IOCTL passed for " << portPath
                     << ", skipping normal NVMe detection!";
        return;
    }
    const std::int32_t portNumber = portNumberOf(portPath);
    std::shared_ptr<core::CommandPath> path;
    bool served = false;
    // Only devices on this port that do not already have the NVMe command set are considered.
    for (auto& device : devices) {
        if (device->supportsCommandSet(constants::COMMAND_SET_NVME) ||
            device->getInt32(props::SCSIPortNumber()) != portNumber) {
            continue;
        }
        const std::string devicePath = device->getString(props::DevicePath());
        QVK_LOG_DEBUG << portPath << " is the controller for " << devicePath;
        if (device->getBool(props::RAID())) {
            QVK_LOG_DEBUG << "This drive is a RAID volume and will not be checked for NVMe communication";
            continue;
        }
        // The first device that gets a path decides it for the port, and later devices reuse it
        // only if it passes their test. While the search returns null, each following device
        // searches again.
        if (!path) {
            QVK_LOG_DEBUG << "Looking for a commandPath for this connection: " << portPath;
            path = getNVMECommandPath(port, *device);
        } else if (!path->test(device->properties)) {
            QVK_LOG_DEBUG << "Command path " << path->getName() << " tested with " << devicePath << " failed... via "
                          << portPath;
            continue;
        }
        if (path) {
            served = true;
            device->addCommandPath(path);
            identifyNVMECommandSet(*device, path);
        }
    }
    if (served) {
        return;
    }
    QVK_LOG_DEBUG << "No matching PhysicalDrive found for " << portPath
                  << " going to check for drives without namespaces.";
    // No existing disk took a path, so the port itself is tried as a device. The log describes
    // this as drives without namespaces.
    auto device = newPortDevice(portPath, portNumber);
    path = getNVMECommandPath(port, *device);
    if (path) {
        QVK_LOG_DEBUG << "Adding new device for " << portPath;
        device->addCommandPath(path);
        identifyNVMECommandSet(*device, path);
        newDevices.push_back(std::move(device));
        return;
    }
    QVK_LOG_DEBUG << "Checking for remapped VSX controllers on " << portPath;
    // This runs only when the port device also failed. It serves as the template for remapped
    // addresses and is not itself added.
    addRemappedVsxControllers(port, *device, newDevices, devices);
}

std::shared_ptr<core::CommandPath> DeviceFinderExtension::getNVMECommandPath(const Port& port, core::Device& device)
{
    QVK_SCOPE_TRACE();
    const std::string portPath = port->getPath();
    const auto address = [&] {
        return ". Target: " + std::to_string(device.properties.getUint8(props::TargetID())) +
               ". PathId: " + std::to_string(device.properties.getUint8(props::PathID())) +
               ". LUN: " + std::to_string(device.properties.getUint8(props::Lun()));
    };
    QVK_LOG_DEBUG << "Testing for NVMe support on " << portPath << address();

    // Each candidate: the path, whether its creation is logged, its success line.
    const core::LogSite site = QVK_LOG_SITE();
    // Tests a candidate against the given properties and returns it on success or null on failure.
    // The flags only decide which debug lines are written.
    const auto attempt = [&](std::shared_ptr<core::CommandPath> candidate, bool announce, const char* worked,
                             bool logFailure, core::PropertyMap& properties) -> std::shared_ptr<core::CommandPath> {
        const std::string name = candidate->getName();
        if (announce) {
            QVK_LOG_AT(site, debug) << "Creating and checking command path: " << name;
        }
        if (candidate->test(properties)) {
            QVK_LOG_AT(site, debug) << worked << name << " worked";
            return candidate;
        }
        if (logFailure) {
            QVK_LOG_AT(site, debug) << "Failed to talk via: " << name;
        }
        return nullptr;
    };

    // Candidates are tried in this order: Windows debug, pqv, vsx, then msft, msft 8.1 and MMIO,
    // each of the last three only when its member switch is nonzero. The first that passes is
    // returned.
    if (auto path = attempt(std::make_shared<command_paths::nvme::windows_debug::CommandPath>(port), true,
                            "Talking NVMe via ", true, device.properties)) {
        QVK_LOG_INFO << "Adding NVMe and Windows Debug Command support for WDNVMe";
        device.setCommandSet(constants::COMMAND_SET_NVME, path->getName());
        device.setCommandSet(constants::COMMAND_SET_WDNVME, path->getName());
        return path;
    }
    if (auto path = attempt(std::make_shared<command_paths::nvme::pqv::CommandPath>(port), true, "Talking NVMe via ",
                            true, device.properties)) {
        return path;
    }
    if (auto path = attempt(std::make_shared<command_paths::nvme::vsx::CommandPath>(port), true, "Talking NVMe via ",
                            true, device.properties)) {
        device.setBool(props::IsCommandPathNVMeVSX(), true);
        return path;
    }
    // This candidate logs no failure line, and the next one logs no creation line.
    if (tryMsftNvme != 0) {
        if (auto path = attempt(std::make_shared<command_paths::nvme::msft::CommandPath>(port), true,
                                "Talking NVMe via ", false, device.properties)) {
            device.setBool(props::IsCommandPathNVMeMSFT(), true);
            return path;
        }
    }
    if (tryMsft81Firmware != 0) {
        if (auto path = attempt(std::make_shared<command_paths::nvme::msft_8_1::CommandPath>(port), false,
                                "Talking NVMe (for firmware update only) via ", true, device.properties)) {
            device.setBool(props::IsCommandPathNVMeMSFT(), true);
            return path;
        }
    }
    if (tryPqvMmio != 0) {
        QVK_LOG_DEBUG << "Failed to talk NVMe. Trying MMIO.";
        // MMIO is tested against an empty property map, not the device's. On success the device's
        // path becomes the port path and the command path is added here.
        core::PropertyMap none;
        if (auto path = attempt(std::make_shared<command_paths::mmio::CommandPath>(port), true, "Talking MMIO via ",
                                true, none)) {
            device.setString(props::DevicePath(), portPath);
            device.addCommandPath(path);
            return path;
        }
    }
    QVK_LOG_DEBUG << portPath << address() << ". has failed to talk NVMe. Moving on.";
    return nullptr;
}

void DeviceFinderExtension::identifyNVMECommandSet(core::Device& device, const std::shared_ptr<core::CommandPath>& path)
{
    QVK_LOG_INFO << "Adding Generic NVMe / Generic IOCTL command sets.";
    const std::string name = path->getName();
    // The MMIO path name selects the MMIO command set, and every other path the NVMe set under the
    // path's name.
    device.setCommandSet(
        name == constants::COMMAND_PATH_MMIO_PQV ? constants::COMMAND_SET_MMIO : constants::COMMAND_SET_NVME, name);
    command_paths::generic_ioctl::CommandPath::registerConnection(
        device, command_paths::generic_ioctl::HandleType::ScsiHandle, path->getConnection());
    device.addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
}

std::string DeviceFinderExtension::getIoctlCodeName(std::uint32_t code)
{
    switch (code) {
    case NVME_GET_NUMBER_OF_SPARE_DISKS:
        return "NVME_GET_NUMBER_OF_SPARE_DISKS";
    case NVME_GET_SPARE_DISKS_INFORMATION:
        return "NVME_GET_SPARE_DISKS_INFORMATION";
    case NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS:
        return "NVME_GET_NUMBER_OF_PASSTHROUGH_DISKS";
    case NVME_GET_PASSTHROUGH_DISKS_INFORMATION:
        return "NVME_GET_PASSTHROUGH_DISKS_INFORMATION";
    case NVME_GET_NUMBER_OF_JOURNALING_DRIVES:
        return "NVME_GET_NUMBER_OF_JOURNALING_DRIVES";
    case NVME_GET_JOURNALING_DRIVES_INFORMATION:
        return "NVME_GET_JOURNALING_DRIVES_INFORMATION";
    default:
        // Codes not in the table are shown as eight hex digits.
        return "Unknown IOCTL Code: 0x" + hex8(code);
    }
}

core::Status DeviceFinderExtension::sendQMXDeviceIoControl(const Port& port, std::vector<BYTE>& buffer, DWORD& returned)
{
    ULONG code = 0;
    // The control code is read back from the header only to name the request in the log.
    std::memcpy(&code, buffer.data() + offsetof(SRB_IO_CONTROL, ControlCode), sizeof(code));
    QVK_LOG_INFO << "About to call IOCTL_SCSI_MINIPORT with " << getIoctlCodeName(code);
    returned = 0;
    SetLastError(0);
    const auto size = static_cast<DWORD>(buffer.size());
    // The same buffer is input and output, so the driver's reply overwrites the request.
    if (!connections::path::synchronousDeviceIoControl(port->getHandle(), IOCTL_SCSI_MINIPORT, buffer.data(), size,
                                                       buffer.data(), size, &returned)) {
        const DWORD error = GetLastError();
        core::Status status = command_paths::status::systemError(error);
        QVK_LOG_ERROR << "About to return an OS error";
        QVK_LOG_ERROR << status.toString();
        return status;
    }
    // A successful IOCTL is not enough: a nonzero ReturnCode in the header is a driver failure and
    // is mapped to a Status.
    if (const ULONG returnCode = returnCodeOf(buffer); returnCode != 0) {
        QVK_LOG_ERROR << "About to return a return code failure";
        core::Status status = command_paths::nvme::pqv::driverReturnCodeToStatus(returnCode);
        QVK_LOG_ERROR << status.toString();
        return status;
    }
    QVK_LOG_INFO << "Calling the IOCTL did not return a failure";
    return core::status::completedSuccessfully();
}

bool DeviceFinderExtension::scanVSXeQMX(const Port& port, core::DeviceScanList& devices,
                                        core::DeviceScanList& newDevices)
{
    QVK_SCOPE_TRACE();
    const std::string portPath = port->getPath();
    QVK_LOG_INFO << "Scanning for VSXe QMX on " << portPath;
    bool answered = false;
    std::uint32_t found = 0;
    for (const std::size_t recordSize : qmxRecordSizes) {
        QVK_LOG_INFO << "Using a memberDiskInfoSize of " << recordSize;
        for (const QmxCodePair& pair : qmxCodePairs) {
            std::vector<BYTE> countRequest(qmxCountRequestSize, 0);
            // Length 4 covers only the count field after the header.
            writeHeader(countRequest, NVME_RAID_SIGNATURE, qmxTimeoutSeconds, pair.count, 0, 4);
            DWORD returned = 0;
            if (sendQMXDeviceIoControl(port, countRequest, returned) != core::status::completedSuccessfully()) {
                QVK_LOG_INFO << getIoctlCodeName(pair.count) << " for VSXe passthrough failed.";
                // A failed count request moves on to the next pair. answered becomes true only if
                // some count request passes.
                continue;
            }
            answered = true;
            std::uint32_t count = dwordAt(countRequest.data() + qmxCountAt);
            QVK_LOG_INFO << getIoctlCodeName(pair.count) << " for VSXe passthrough succeeded!";
            QVK_LOG_INFO << count << " passthrough disks detected.";
            qmxPortPaths.value.insert(portPath);
            // The count is capped before it sizes the buffer, so a bad count cannot ask for an
            // oversized allocation.
            if (count > qmxMaxMembers) {
                QVK_LOG_ERROR << getIoctlCodeName(pair.count) << " reported " << count << " disks; reading "
                              << qmxMaxMembers;
                count = qmxMaxMembers;
            }
            // For example, 3 disks with 92-byte records give area 276. The buffer is 276 + 28 + 4
            // + 4 = 312 bytes, and the header Length is 284, everything after the 28-byte header.
            const std::size_t area = std::size_t{count} * recordSize;
            std::vector<BYTE> information(area + qmxRecordsAt + 4, 0);
            writeHeader(information, NVME_RAID_SIGNATURE, qmxTimeoutSeconds, pair.information, 0,
                        static_cast<ULONG>(area + 8));
            const auto areaSize = static_cast<std::uint32_t>(area);
            // In the information request the field after the header carries the records' byte
            // size, not the count.
            std::memcpy(information.data() + qmxCountAt, &areaSize, sizeof(areaSize));
            QVK_LOG_INFO << "infoPayload size: " << information.size();
            if (sendQMXDeviceIoControl(port, information, returned) != core::status::completedSuccessfully()) {
                QVK_LOG_ERROR << getIoctlCodeName(pair.information) << " for VSXe passthrough failed... after "
                              << getIoctlCodeName(pair.count) << " passed.";
                continue;
            }
            QVK_LOG_INFO << getIoctlCodeName(pair.information) << " for VSXe passthrough succeeded!";
            // Only the records the driver returned are read.
            const std::size_t within = std::min<std::size_t>(returned, information.size());
            // Only whole records after the header and field are read. For example, returned 220
            // with 92-byte records gives (220 - 32) / 92 = 2 records.
            const std::size_t records =
                within < qmxRecordsAt ? 0 : std::min<std::size_t>(count, (within - qmxRecordsAt) / recordSize);
            if (records < count) {
                QVK_LOG_ERROR << getIoctlCodeName(pair.information) << " returned " << returned << " bytes for "
                              << count << " disks";
            }
            for (std::size_t i = 0; i < records; ++i) {
                addQmxMember(QVK_LOG_SITE(), port, information.data() + qmxRecordsAt + i * recordSize, devices,
                             newDevices, found);
            }
        }
        // found counts only members whose path test passed, so a size that matched disks but could
        // not talk to them is followed by the next size.
        if (found != 0) {
            break;
        }
    }
    return answered;
}

void DeviceFinderExtension::addQmxMember(const core::LogSite& site, const Port& port, const BYTE* record,
                                         core::DeviceScanList& devices, core::DeviceScanList& newDevices,
                                         std::uint32_t& found)
{
    const std::string portPath = port->getPath();
    const std::int32_t portNumber = portNumberOf(portPath);
    const std::uint32_t diskId = dwordAt(record);
    QVK_LOG_AT(site, info) << "Found VSXe Disk Id: " << hex8(diskId);
    // This port's number among the ports that answered: the size after this port was added, minus
    // one, modulo 256. For example, the second answering port gets 1.
    const std::uint32_t qmxIndex = static_cast<std::uint32_t>(qmxPortPaths.value.size() - 1) % 256;
    core::Device* member = nullptr;
    for (auto& device : devices) {
        // A device without a SCSI port is no disk of this port, whatever its address.
        if (!device->properties.contains(props::SCSIPortNumber()) ||
            device->getInt32(props::SCSIPortNumber()) != portNumber) {
            continue;
        }
        const std::uint32_t target = static_cast<std::uint32_t>(int32OrZero(*device, props::TargetID())) % 256;
        const std::uint32_t lun = static_cast<std::uint32_t>(int32OrZero(*device, props::Lun())) % 256;
        // For example, qmxIndex 1, target 2 and lun 0 expect id 0x86010200.
        if (qmxDiskIdBase + qmxIndex * 0x10000u + target * 0x100u + lun == diskId) {
            member = device.get();
            break;
        }
    }
    if (member == nullptr) {
        // No existing disk matches, so a new device is made. Its path is the port path plus
        // "QMX:0x" and the id, and its target, path id and lun come from bytes 1, 2 and 0 of the
        // id.
        auto created = std::make_unique<core::Device>();
        created->addProtocolIdentifier(protocol_identifiers::system::ProtocolIdentifier());
        created->addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
        created->setString(props::DevicePath(), portPath + "QMX:0x" + hex8(diskId));
        created->setInt32(props::SCSIPortNumber(), portNumber);
        created->setUint8(props::TargetID(), static_cast<std::uint8_t>(diskId >> 8));
        created->setUint8(props::PathID(), static_cast<std::uint8_t>(diskId >> 16));
        created->setUint8(props::Lun(), static_cast<std::uint8_t>(diskId));
        member = created.get();
        newDevices.push_back(std::move(created));
    }
    // The record's Id, model, firmware and serial go onto the member whether it was found or
    // created.
    member->setUint32(props::VSXeDiskId(), diskId);
    member->setString(props::ModelNumber(), recordText(record, qmxModelAt, qmxModelSize));
    member->setString(props::Firmware(), recordText(record, qmxFirmwareAt, qmxFirmwareSize));
    member->setString(props::SerialNumber(), recordText(record, qmxSerialAt, qmxSerialSize));

    auto path = std::make_shared<command_paths::nvme::vsxe_raid::CommandPath>(port);
    const std::string name = path->getName();
    QVK_LOG_AT(site, debug) << "Creating and checking command path: " << name;
    if (path->test(member->properties)) {
        QVK_LOG_AT(site, debug) << "Talking NVMe via " << name << " worked";
        member->setCommandSet(constants::COMMAND_SET_NVME, name);
        member->addCommandPath(path);
        member->addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
        member->setBool(props::IsCommandPathNVMeVSXe(), true);
        ++found;
    } else {
        QVK_LOG_AT(site, error) << "VSXe Disk Id matched, but we couldn't communicate via the VSXe Raid command path.";
    }
    // The generic IOCTL connection is registered even when the RAID path test failed.
    command_paths::generic_ioctl::CommandPath::registerConnection(
        *member, command_paths::generic_ioctl::HandleType::ScsiHandle, port);
}

std::vector<std::uint32_t> DeviceFinderExtension::getScsiAddressesOfRemappedVsxControllers(const Port& port,
                                                                                           std::uint8_t portNumber)
{
    std::vector<std::uint32_t> addresses;
    std::vector<BYTE> buffer(remapRequestSize, 0);
    // The request and the reply share the fixed 37-byte buffer, and the byte count returned is
    // ignored.
    const auto send = [&]() {
        DWORD returned = 0;
        return connections::path::synchronousDeviceIoControl(port->getHandle(), IOCTL_SCSI_MINIPORT, buffer.data(),
                                                             remapRequestSize, buffer.data(), remapRequestSize,
                                                             &returned) != FALSE;
    };
    writeHeader(buffer, VSX_REMAP_SIGNATURE, remapTimeoutSeconds, IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED, 0, 0);
    SetLastError(0);
    QVK_LOG_DEBUG << "Calling DeviceIoControl IOCTL_SCSI_MINIPORT (IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED)";
    if (!send()) {
        QVK_LOG_ERROR << "Failed to call IOCTL_SCSI_MINIPORT (IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED). OS Error: "
                      << GetLastError();
        return addresses;
    }
    // The ReturnCode field holds a mask of implemented path ids, where bit n set means path id n.
    const ULONG pathMask = returnCodeOf(buffer);
    QVK_LOG_DEBUG << "Srb ReturnCode (IOCTL_REMAPPORT_GET_PATHIDS_IMPLEMENTED) = " << pathMask;
    for (std::uint32_t pathId = 0; pathId < 32; ++pathId) {
        if ((pathMask & (1u << pathId)) == 0) {
            continue;
        }
        // The request goes in ReturnCode, with the port number in the low byte and the path id in
        // the next byte.
        const ULONG request = portNumber | (pathId << 8);
        writeHeader(buffer, VSX_REMAP_SIGNATURE, remapTimeoutSeconds, IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED,
                    request, 0);
        SetLastError(0);
        QVK_LOG_DEBUG << "Calling DeviceIoControl IOCTL_SCSI_MINIPORT (IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED) "
                         "to find targets for PathId: "
                      << pathId << ". The ReturnCode passed to the IOCTL call was: " << request;
        if (!send()) {
            QVK_LOG_ERROR
                << "Failed to call IOCTL_SCSI_MINIPORT (IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED). OS Error: "
                << GetLastError();
            continue;
        }
        const ULONG targetMask = returnCodeOf(buffer);
        QVK_LOG_DEBUG << "Srb ReturnCode (IOCTL_REMAPPORT_GET_TARGETIDS_IMPLEMENTED) = " << targetMask;
        for (std::uint32_t targetId = 0; targetId < 32; ++targetId) {
            if ((targetMask & (1u << targetId)) != 0) {
                // Packed as port | pathId << 8 | targetId << 16, so port 3, path 1, target 5 gives
                // 0x050103. addRemappedVsxControllers unpacks it the same way.
                addresses.push_back(portNumber | (pathId << 8) | (targetId << 16));
            }
        }
    }
    return addresses;
}

void DeviceFinderExtension::addRemappedVsxControllers(const Port& port, const core::Device& templateDevice,
                                                      core::DeviceScanList& newDevices,
                                                      const core::DeviceScanList& devices)
{
    const std::uint8_t portNumber = templateDevice.properties.getUint8(props::SCSIPortNumber());
    const std::string basePath = templateDevice.getString(props::DevicePath());
    for (const std::uint32_t address : getScsiAddressesOfRemappedVsxControllers(port, portNumber)) {
        const auto pathId = static_cast<std::uint8_t>(address >> 8);
        const auto targetId = static_cast<std::uint8_t>(address >> 16);
        // Every address starts from the template as the port scan made it, so nothing an
        // earlier controller was given (its path flags, paths or identifiers) reaches the next.
        auto candidate = std::make_unique<core::Device>(templateDevice);
        candidate->setUint8(props::PathID(), pathId);
        candidate->setUint8(props::TargetID(), targetId);
        candidate->setUint8(props::Lun(), 0);
        candidate->setUint8(props::SCSIPortNumber(), portNumber);
        // Addresses that an existing device already has are skipped, compared on port, target,
        // path id and lun.
        const auto known = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
            return device->getInt32(props::SCSIPortNumber()) == candidate->getInt32(props::SCSIPortNumber()) &&
                   device->getInt32(props::TargetID()) == candidate->getInt32(props::TargetID()) &&
                   device->getInt32(props::PathID()) == candidate->getInt32(props::PathID()) &&
                   device->getInt32(props::Lun()) == candidate->getInt32(props::Lun());
        });
        if (known != devices.end()) {
            QVK_LOG_INFO << "This VSX Remapped device: " << candidate->getString(props::DevicePath())
                         << " appears to be the same as: " << (*known)->getString(props::DevicePath())
                         << " skipping VSX Remapped path scanning.";
            continue;
        }
        auto path = getNVMECommandPath(port, *candidate);
        const std::string where = "SCSI Port: " + std::to_string(portNumber) + ". PathId: " + std::to_string(pathId) +
                                  ". TargetId: " + std::to_string(targetId);
        if (!path) {
            QVK_LOG_DEBUG << "Did not find NVMe command path! " << where;
            continue;
        }
        // The path is renamed only after a command path was found, e.g. the base path followed by
        // "PATH1:TARGET5:".
        candidate->setString(props::DevicePath(),
                             basePath + "PATH" + std::to_string(pathId) + ":TARGET" + std::to_string(targetId) + ":");
        QVK_LOG_DEBUG << "Found a remapped VSX NVMe device! " << where;
        candidate->addCommandPath(path);
        identifyNVMECommandSet(*candidate, path);
        newDevices.push_back(std::move(candidate));
    }
}

} // namespace qvk::device_finder_extensions::nvme
