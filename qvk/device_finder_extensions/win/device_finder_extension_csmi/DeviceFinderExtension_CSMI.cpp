/*
 * Finds drives behind RAID controllers that answer CSMI requests and ties them to RAID volumes
 * already in the caller's list. scan first sets the CSMI value in the service parameter keys, then
 * walks the SCSI ports. For each open port, scanCSMI asks for driver, PHY and RAID information and
 * stops at the first failure. getRAIDMembers reads each RAID set's configuration and builds one
 * device per drive whose ATA or NVMe command path passes its test. matchMembersToVolume attaches
 * members to volumes by legacy port/serial matching or by adapter topology, and the members are
 * appended last.
 */
#include "qvk/device_finder_extensions/win/device_finder_extension_csmi/DeviceFinderExtension_CSMI.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/win32/Csmi.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/ata/command_path_ata_csmi/CommandPath_ATA_CSMI.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_vsx/CommandPath_NVME_VSX.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceIOControlUtility.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/device_finder_extensions/win/ScsiPortWalk.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"

namespace qvk::device_finder_extensions::csmi {

namespace props = core::properties;
namespace strings = core::strings;

namespace {

// Every one of these keys that opens gets its CSMI value set before any port is probed; a key that
// fails to open is logged and skipped.
constexpr const char* csmiServiceKeys[] = {"System\\CurrentControlSet\\Services\\vexMor\\Parameters",
                                           "System\\CurrentControlSet\\Services\\vexMorA\\Parameters",
                                           "System\\CurrentControlSet\\Services\\vexMorV\\Parameters"};
constexpr DWORD csmiAllAccess = 3;
constexpr ULONG csmiTimeoutSeconds = 60;

// Offsets into the raw reply buffers, taken from the CSMI structures, so fields are read with
// memcpy at these positions rather than by casting the byte vectors. drivesAt and volumeNameAt
// count from the buffer start, through the Configuration member.
constexpr std::size_t configAt = offsetof(CSMI_SAS_RAID_CONFIG_BUFFER, Configuration);
constexpr std::size_t drivesAt = configAt + offsetof(CSMI_SAS_RAID_CONFIG, Drives);
constexpr std::size_t volumeNameAt = configAt + offsetof(CSMI_SAS_RAID_CONFIG, bReserved);
constexpr std::size_t driveSize = sizeof(CSMI_SAS_RAID_DRIVES);
constexpr std::size_t phyInfoAt = offsetof(CSMI_SAS_PHY_INFO_BUFFER, Information);
constexpr std::size_t driverInfoAt = offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Information);
constexpr std::size_t raidInfoAt = offsetof(CSMI_SAS_RAID_INFO_BUFFER, Information);
// A set holds at most 255 drives (bDriveCount is one byte); more sets than this is a
// driver fault, not a machine.
constexpr std::uint32_t maxDrivesPerSet = 255;
constexpr std::uint32_t maxRaidSets = 256;
// The capacity of the structure's Phy array; a reported PHY count is never read past it.
constexpr std::size_t maxPhys = std::size(CSMI_SAS_PHY_INFO{}.Phy);

// One fixed-size buffer for the topology query; a reply larger than the buffer is rejected rather
// than retried.
constexpr DWORD topologyBufferSize = 4096;
// The descriptor header ends where its Node array starts, and the nodes follow back to back,
// nodeSize bytes each.
constexpr std::size_t topologyHeader = offsetof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, Node);
constexpr std::size_t nodeSize = sizeof(STORAGE_PHYSICAL_NODE_DATA);
constexpr std::size_t deviceDataSize = sizeof(STORAGE_PHYSICAL_DEVICE_DATA);

// The controller and driver keys a member takes from its volume, in order.
const std::array<core::Property, 12>& volumeToMemberKeys()
{
    // Static, so the Property objects are built once and shared by every addMemberToVolume call.
    static const std::array<core::Property, 12> keys = {
        props::ControllerCompatibleIDs(), props::ControllerDescription(),  props::ControllerID(),
        props::ControllerIDEMode(),       props::ControllerManufacturer(), props::ControllerService(),
        props::DriverDescription(),       props::DriverMajorVersion(),     props::DriverManufacturer(),
        props::DriverMinorVersion(),      props::DriverProvider(),         props::DriverVersion()};
    return keys;
}

// The RAID set keys a volume takes from its members, in order.
const std::array<core::Property, 6>& memberToVolumeKeys()
{
    static const std::array<core::Property, 6> keys = {props::RAIDCapacity(),   props::RAIDDriveCount(),
                                                       props::RAIDSetIndex(),   props::RAIDStatus(),
                                                       props::RAIDStripeSize(), props::RAIDType()};
    return keys;
}

template <typename T>
T read(const std::vector<BYTE>& buffer, std::size_t at)
{
    // Unaligned reads go through memcpy; the caller must keep at + sizeof(T) within the buffer.
    T value{};
    std::memcpy(&value, buffer.data() + at, sizeof(value));
    return value;
}

template <typename T>
T read(const BYTE* data, std::size_t at)
{
    T value{};
    std::memcpy(&value, data + at, sizeof(value));
    return value;
}

// A text up to its first NUL, at most size bytes.
std::string text(const BYTE* data, std::size_t size)
{
    return strings::fromCharArray(data, static_cast<std::uint32_t>(size));
}

// A fixed-width field cleaned whole: the NULs that fill it are dropped with the rest.
std::string cleaned(const BYTE* data, std::size_t size)
{
    return strings::cleanString(std::string(reinterpret_cast<const char*>(data), size));
}

// One CSMI request: the header filled, the buffer in and out. A failed call is an
// operating-system status; a call the driver answered with a CSMI status other than
// success is a status of that return code.
core::Status sendCsmi(const DeviceFinderExtension::Port& port, std::vector<BYTE>& buffer, ULONG code,
                      const char (&signature)[8], DWORD& returned)
{
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, signature, sizeof(header.Signature));
    header.Timeout = csmiTimeoutSeconds;
    header.ControlCode = code;
    // The return code is carried over from the buffer, which every caller here has zero-filled, so
    // the driver starts from 0.
    header.ReturnCode = read<ULONG>(buffer, offsetof(SRB_IO_CONTROL, ReturnCode));
    // Length counts only the bytes after the header. Example: a buffer of sizeof(SRB_IO_CONTROL) +
    // 100 bytes gives 100.
    header.Length = static_cast<ULONG>(buffer.size() - sizeof(SRB_IO_CONTROL));
    std::memcpy(buffer.data(), &header, sizeof(header));
    // Cleared so that GetLastError after a failed call reflects this request, and returned starts
    // at 0 so a failure reports no bytes.
    SetLastError(0);
    returned = 0;
    const auto size = static_cast<DWORD>(buffer.size());
    // The same buffer is used in and out: the driver's reply, including the header's ReturnCode,
    // lands in place.
    if (!connections::path::synchronousDeviceIoControl(port->getHandle(), IOCTL_SCSI_MINIPORT, buffer.data(), size,
                                                       buffer.data(), size, &returned)) {
        return command_paths::status::systemError(GetLastError());
    }
    // A successful ioctl only means the call went through; the CSMI return code in the header is
    // the request's own result.
    if (const ULONG returnCode = read<ULONG>(buffer, offsetof(SRB_IO_CONTROL, ReturnCode));
        returnCode != CSMI_SAS_STATUS_SUCCESS) {
        return command_paths::status::driverReportedError(core::StatusCategory::csmiReturnCode,
                                                          static_cast<std::int32_t>(returnCode));
    }
    return core::status::completedSuccessfully();
}

// A port-level request; a failure is logged with the request's name, at the site of the
// operation that asks.
core::Status portRequest(const core::LogSite& site, const DeviceFinderExtension::Port& port, std::vector<BYTE>& buffer,
                         ULONG code, const char (&signature)[8], const char* name, DWORD& returned)
{
    core::Status status = sendCsmi(port, buffer, code, signature, returned);
    // Two kinds of failure are logged differently: an operating-system error with its code and
    // message, and any other non-success as a CSMI status.
    if (status.category() == core::categoryNumber(core::StatusCategory::systemError)) {
        QVK_LOG_AT(site, error) << "IOCTL_SCSI_MINIPORT for " << name << " failed: " << status.code() << " = "
                                << status.message();
    } else if (status != core::status::completedSuccessfully()) {
        QVK_LOG_AT(site, error) << "IOCTL_SCSI_MINIPORT for " << name << " returned CSMI status " << status.code();
    }
    return status;
}

} // namespace

// --- The extension ----------------------------------------------------------------------

DeviceFinderExtension::DeviceFinderHelper::DeviceFinderHelper(std::shared_ptr<core::DeviceIOControlUtility> utility)
    : ioControlUtility(std::move(utility))
{}

DeviceFinderExtension::DeviceFinderHelper::~DeviceFinderHelper() = default;

DeviceFinderExtension::DeviceFinderExtension()
    : core::DeviceFinderExtension("CSMI"), helper(std::make_shared<core::DeviceIOControlUtility>())
{
    priority = 99;
}

std::unique_ptr<core::DeviceFinderExtension> DeviceFinderExtension::clone() const
{
    auto copy = std::make_unique<DeviceFinderExtension>();
    // The copy shares the same DeviceIOControlUtility object, since only the shared pointer is
    // assigned; the rest comes from copyFrom.
    copy->helper.ioControlUtility = helper.ioControlUtility;
    copy->copyFrom(*this);
    return copy;
}

void DeviceFinderExtension::copyFrom(const DeviceFinderExtension& other)
{
    // Only the base state is copied here; clone assigns the helper's utility separately.
    core::DeviceFinderExtension::copyFrom(other);
}

void DeviceFinderExtension::scan(core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    // The registry values are written on every scan, before any port is probed.
    enableCSMIInRegistry();
    scsi_ports::walk(QVK_LOG_SITE(), "test for CSMI", "Scanning for CSMI support and devices",
                     [&](const Port& port) { scanCSMI(port, devices); });
}

void DeviceFinderExtension::enableCSMIInRegistry()
{
    QVK_SCOPE_TRACE();
    for (const char* keyPath : csmiServiceKeys) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
            QVK_LOG_ERROR << "Failed to open CSMI registry key: " << keyPath;
            continue;
        }
        const DWORD value = csmiAllAccess;
        if (RegSetValueExA(key, "CSMI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) !=
            ERROR_SUCCESS) {
            QVK_LOG_ERROR << "Failed to set CSMI registry to All Access: " << keyPath;
        } else {
            QVK_LOG_DEBUG << "Set CSMI registry to All Access: " << keyPath;
        }
        RegCloseKey(key);
    }
}

void DeviceFinderExtension::scanCSMI(const Port& port, core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    // The three replies are read in order and each must succeed; a port that fails any of them
    // contributes no members.
    std::vector<BYTE> driverInfo(sizeof(CSMI_SAS_DRIVER_INFO_BUFFER), 0);
    if (getDriverInformation(port, driverInfo) != core::status::completedSuccessfully()) {
        return;
    }
    std::vector<BYTE> phyInfo(sizeof(CSMI_SAS_PHY_INFO_BUFFER), 0);
    if (getPhyInfo(port, phyInfo) != core::status::completedSuccessfully()) {
        return;
    }
    std::vector<BYTE> raidInfo(sizeof(CSMI_SAS_RAID_INFO_BUFFER), 0);
    if (getRAIDInfo(port, raidInfo) != core::status::completedSuccessfully()) {
        return;
    }
    core::DeviceScanList members;
    // Members are built against the caller's devices, so a drive already listed at the same
    // address is not added a second time.
    getRAIDMembers(port, members, devices, phyInfo, raidInfo, driverInfo);
    // Members stay out of devices until matching is done, so the volume search never treats this
    // port's own members as volumes.
    matchMembersToVolume(port, devices, members);
    for (auto& member : members) {
        devices.push_back(std::move(member));
    }
}

core::Status DeviceFinderExtension::getDriverInformation(const Port& port, std::vector<BYTE>& buffer)
{
    DWORD returned = 0;
    core::Status status = portRequest(QVK_LOG_SITE(), port, buffer, CC_CSMI_SAS_GET_DRIVER_INFO, CSMI_ALL_SIGNATURE,
                                      "CC_CSMI_SAS_GET_DRIVER_INFO", returned);
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    QVK_LOG_DEBUG << "IOCTL_SCSI_MINIPORT passed for CC_CSMI_SAS_GET_DRIVER_INFO";
    return status;
}

core::Status DeviceFinderExtension::getPhyInfo(const Port& port, std::vector<BYTE>& buffer)
{
    DWORD returned = 0;
    core::Status status = portRequest(QVK_LOG_SITE(), port, buffer, CC_CSMI_SAS_GET_PHY_INFO, CSMI_SAS_SIGNATURE,
                                      "CC_CSMI_SAS_GET_PHY_INFO", returned);
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    const std::size_t reported = buffer[phyInfoAt + offsetof(CSMI_SAS_PHY_INFO, bNumberOfPhys)];
    // Capped at the buffer size, so a returned byte count larger than the buffer cannot widen the
    // bound.
    const std::size_t within = std::min<std::size_t>(returned, buffer.size());
    const std::size_t physAt = phyInfoAt + offsetof(CSMI_SAS_PHY_INFO, Phy);
    // The count is the smallest of three values: the reported PHYs, the Phy array's capacity, and
    // the whole entries inside the returned bytes. Example: if the returned bytes reach physAt
    // plus two and a half entries, two PHYs are logged and the shortfall is reported.
    const std::size_t count =
        std::min({reported, maxPhys, within < physAt ? 0 : (within - physAt) / sizeof(CSMI_SAS_PHY_ENTITY)});
    if (count < reported) {
        QVK_LOG_ERROR << "CC_CSMI_SAS_GET_PHY_INFO reported " << reported << " PHYs; " << count << " were returned";
    }
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* phy = buffer.data() + physAt + i * sizeof(CSMI_SAS_PHY_ENTITY);
        const BYTE* attached = phy + offsetof(CSMI_SAS_PHY_ENTITY, Attached);
        QVK_LOG_INFO << "Phy index: " << i;
        QVK_LOG_INFO << "Negotiated link rate: " << int{phy[offsetof(CSMI_SAS_PHY_ENTITY, bNegotiatedLinkRate)]};
        QVK_LOG_INFO << "Port identifier: " << int{phy[offsetof(CSMI_SAS_PHY_ENTITY, bPortIdentifier)]};
        QVK_LOG_INFO << "Device type: " << int{attached[offsetof(CSMI_SAS_IDENTIFY, bDeviceType)]};
        QVK_LOG_INFO << "Phy identifier: " << int{phy[offsetof(CSMI_SAS_IDENTIFY, bPhyIdentifier)]};
        QVK_LOG_INFO << "SAS address: "
                     << strings::bytesToHexString(attached + offsetof(CSMI_SAS_IDENTIFY, bSASAddress), 8);
    }
    QVK_LOG_DEBUG << "IOCTL_SCSI_MINIPORT passed for CC_CSMI_SAS_GET_PHY_INFO.";
    return status;
}

core::Status DeviceFinderExtension::getRAIDInfo(const Port& port, std::vector<BYTE>& buffer)
{
    DWORD returned = 0;
    core::Status status = portRequest(QVK_LOG_SITE(), port, buffer, CC_CSMI_SAS_GET_RAID_INFO, CSMI_RAID_SIGNATURE,
                                      "CC_CSMI_SAS_GET_RAID_INFO", returned);
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    QVK_LOG_DEBUG << "IOCTL_SCSI_MINIPORT passed for CC_CSMI_SAS_GET_RAID_INFO.";
    // Only logged here; getRAIDMembers reads the same fields from this buffer and caps them.
    QVK_LOG_INFO << "Number of RAID sets: "
                 << read<ULONG>(buffer, raidInfoAt + offsetof(CSMI_SAS_RAID_INFO, uNumRaidSets));
    QVK_LOG_INFO << "Max number of RAID members in a set: "
                 << read<ULONG>(buffer, raidInfoAt + offsetof(CSMI_SAS_RAID_INFO, uMaxDrivesPerSet));
    return status;
}

void DeviceFinderExtension::getRAIDMembers(const Port& port, core::DeviceScanList& members,
                                           const core::DeviceScanList& devices, const std::vector<BYTE>&,
                                           const std::vector<BYTE>& raidInfo, const std::vector<BYTE>& driverInfo)
{
    // The set and drive counts come from the RAID info reply; the PHY buffer is not read in this
    // method.
    std::uint32_t sets = read<ULONG>(raidInfo, raidInfoAt + offsetof(CSMI_SAS_RAID_INFO, uNumRaidSets));
    std::uint32_t drivesPerSet = read<ULONG>(raidInfo, raidInfoAt + offsetof(CSMI_SAS_RAID_INFO, uMaxDrivesPerSet));
    if (sets > maxRaidSets) {
        QVK_LOG_ERROR << "CC_CSMI_SAS_GET_RAID_INFO reported " << sets << " RAID sets; asking for " << maxRaidSets;
        sets = maxRaidSets;
    }
    if (drivesPerSet > maxDrivesPerSet) {
        QVK_LOG_ERROR << "CC_CSMI_SAS_GET_RAID_INFO reported " << drivesPerSet << " drives per set; reading "
                      << maxDrivesPerSet;
        drivesPerSet = maxDrivesPerSet;
    }
    // Sized for the configuration structure plus drivesPerSet drive records, the most the caps
    // above allow, and reused for every set.
    std::vector<BYTE> config(sizeof(CSMI_SAS_RAID_CONFIG_BUFFER) + std::size_t{drivesPerSet} * driveSize, 0);
    if (sets == 0) {
        return;
    }
    const std::string description =
        text(driverInfo.data() + driverInfoAt + offsetof(CSMI_SAS_DRIVER_INFO, szDescription), 81);
    const auto major = read<USHORT>(driverInfo, driverInfoAt + offsetof(CSMI_SAS_DRIVER_INFO, usMajorRevision));
    const auto minor = read<USHORT>(driverInfo, driverInfoAt + offsetof(CSMI_SAS_DRIVER_INFO, usMinorRevision));
    // A driver counts as old if it has an enterprise description and a major version below 7, or
    // if its version is anywhere from 7.0 to 7.6. Example: 7.6 is old, 7.7 and 8.0 are not, and
    // 6.x is old only with an enterprise description.
    const bool oldDriver =
        (strings::contains(description, "enterprise", true) && major < 7) || (major == 7 && minor <= 6);
    // Example: the port path \\.\SCSI2: gives "2", which is used for SCSIPortNumber and in the
    // device path.
    const std::string portText = scsi_ports::portText(port->getPath());

    for (std::uint32_t set = 0; set < sets; ++set) {
        QVK_LOG_DEBUG << "Investigating index " << set;
        // Cleared for every set: a set the driver does not fill must not show the last one's drives.
        std::fill(config.begin(), config.end(), BYTE{0});
        // The set index is the request's input, written at the start of the configuration after
        // the clear.
        std::memcpy(config.data() + configAt, &set, sizeof(set));
        DWORD returned = 0;
        // Sent directly rather than through portRequest so that each log line names the set index.
        // A failing set is skipped and the next one is tried.
        const core::Status status = sendCsmi(port, config, CC_CSMI_SAS_GET_RAID_CONFIG, CSMI_RAID_SIGNATURE, returned);
        if (status != core::status::completedSuccessfully()) {
            if (status.category() == core::categoryNumber(core::StatusCategory::systemError)) {
                QVK_LOG_ERROR << "On index " << set << ", IOCTL_SCSI_MINIPORT for CC_CSMI_SAS_GET_RAID_CONFIG failed: "
                              << static_cast<std::uint32_t>(status.code());
            } else {
                QVK_LOG_ERROR << "On index " << set << ", CC_CSMI_SAS_GET_RAID_CONFIG returned CSMI status "
                              << status.code();
            }
            continue;
        }
        const std::size_t within = std::min<std::size_t>(returned, config.size());
        const BYTE driveCount = config[configAt + offsetof(CSMI_SAS_RAID_CONFIG, bDriveCount)];
        // The records read are capped by three limits: the reported drive count, drivesPerSet + 1,
        // and the whole records inside the returned bytes. Example: 4 drives reported but bytes
        // for only 3 records give 3, and the shortfall is logged.
        const std::size_t records = std::min<std::size_t>(
            {driveCount, std::size_t{drivesPerSet} + 1, within < drivesAt ? 0 : (within - drivesAt) / driveSize});
        if (records < driveCount) {
            QVK_LOG_ERROR << "On index " << set << ", CC_CSMI_SAS_GET_RAID_CONFIG reported " << int{driveCount}
                          << " drives; " << records << " were returned";
        }
        // The volume name is read from the configuration's reserved bytes, up to the first NUL and
        // never past the returned bytes; a reply too short to reach it gives an empty name.
        const std::string volumeName =
            within < volumeNameAt ? std::string() : text(config.data() + volumeNameAt, within - volumeNameAt);
        for (std::size_t m = 0; m < records; ++m) {
            BYTE* record = config.data() + drivesAt + m * driveSize;
            QVK_LOG_DEBUG << "Looking at member index: " << m;
            // A drive reported as failed never becomes a member.
            if (record[offsetof(CSMI_SAS_RAID_DRIVES, bDriveStatus)] == CSMI_SAS_DRIVE_STATUS_FAILED) {
                QVK_LOG_ERROR << "Drive status reported as failing. Member index: " << m;
                continue;
            }
            QVK_LOG_DEBUG << "Drive status is not failed. Continuing to add drive";
            BYTE* address = record + offsetof(CSMI_SAS_RAID_DRIVES, bSASAddress);
            if (oldDriver) {
                QVK_LOG_INFO << "The driver is old and needs the workaround";
                // For old drivers, byte 3 is moved to byte 2 and byte 3 is cleared, in the config
                // buffer itself. The saved SAS address and PathID (then 0) both see the shifted
                // bytes.
                address[2] = address[3];
                address[3] = 0;
            }
            const std::string model = cleaned(record + offsetof(CSMI_SAS_RAID_DRIVES, bModel), 40);
            const std::string serial = cleaned(record + offsetof(CSMI_SAS_RAID_DRIVES, bSerialNumber), 40);
            const std::string firmware = cleaned(record + offsetof(CSMI_SAS_RAID_DRIVES, bFirmware), 8);
            QVK_LOG_INFO << "Model: " << model;
            QVK_LOG_INFO << "Serial: " << serial;
            QVK_LOG_INFO << "Firmware: " << firmware;

            auto member = std::make_unique<core::Device>();
            if (!portText.empty()) {
                // The port number is stored only when the port path yielded some text.
                member->setUint64(props::SCSIPortNumber(), static_cast<std::uint64_t>(strings::toInt64(portText)));
            }
            member->setString(props::Firmware(), firmware);
            member->setString(props::ModelNumber(), model);
            member->setUint8(props::PathID(), address[3]);
            member->setUint8(props::Lun(), address[0]);
            member->setUint8(props::TargetID(), address[1]);
            // Drivers from major version 15 take the port from address byte 1, the same byte as
            // TargetID; older drivers use byte 2. Example: address bytes 00 05 02 00 give port 2
            // under a version-14 driver and port 5 under a version-15 one.
            const BYTE portByte = major < 15 ? address[2] : address[1];
            member->setUint8(props::PortIdentifier(), portByte);
            member->setUint8(props::PortNumber(), portByte);
            member->properties.setUlong(props::RAIDCapacity(),
                                        read<ULONG>(config, configAt + offsetof(CSMI_SAS_RAID_CONFIG, uCapacity)));
            member->setUint8(props::RAIDDriveCount(), driveCount);
            member->setBool(props::RAIDMember(), true);
            member->properties.setUlong(props::RAIDSetIndex(),
                                        read<ULONG>(config, configAt + offsetof(CSMI_SAS_RAID_CONFIG, uRaidSetIndex)));
            member->setUint8(props::RAIDStatus(), config[configAt + offsetof(CSMI_SAS_RAID_CONFIG, bInformation)]);
            member->properties.setUlong(props::RAIDStripeSize(),
                                        read<ULONG>(config, configAt + offsetof(CSMI_SAS_RAID_CONFIG, uStripeSize)));
            member->setUint8(props::RAIDType(), config[configAt + offsetof(CSMI_SAS_RAID_CONFIG, bRaidType)]);
            member->setString(props::RAIDVolumeName(), volumeName);
            member->setString(props::SerialNumber(), serial);
            member->setBool(props::CSMI(), true);
            // The eight SAS address bytes are kept as a raw property, after any old-driver shift.
            member->properties.add(core::Property(props::SASAddress(), address, 8));
            // Example: port text 2, set 0, port byte 1 and path id 0 give CSMI_C2R0P1P0.
            member->setString(props::DevicePath(), "CSMI_C" + portText + "R" + std::to_string(set) + "P" +
                                                       std::to_string(member->getInt32(props::PortNumber())) + "P" +
                                                       std::to_string(member->getInt32(props::PathID())));

            std::shared_ptr<core::CommandPath> path = std::make_shared<command_paths::ata::csmi::CommandPath>(port);
            // A device already in the list at the same SCSI port, target, path and LUN counts as
            // the same drive; the member is dropped without testing any path.
            const auto same = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
                return device->getInt32(props::SCSIPortNumber()) == member->getInt32(props::SCSIPortNumber()) &&
                       device->getInt32(props::TargetID()) == member->getInt32(props::TargetID()) &&
                       device->getInt32(props::PathID()) == member->getInt32(props::PathID()) &&
                       device->getInt32(props::Lun()) == member->getInt32(props::Lun());
            });
            if (same != devices.end()) {
                QVK_LOG_INFO << "This CSMI device: " << member->getString(props::DevicePath())
                             << " appears to be the same as: " << (*same)->getString(props::DevicePath())
                             << " skipping CSMI path scanning.";
                continue;
            }
            QVK_LOG_DEBUG << "Creating and testing ATA CSMI command path";
            // The ATA path is tried first, and the NVMe VSX path only when the ATA test fails. A
            // member that fails both tests is not added and is destroyed at the end of this pass.
            if (path->test(member->properties)) {
                QVK_LOG_INFO << "CSMI command path created. Adding it, a command set, and a protocol identifier to the "
                                "device";
                member->addCommandPath(path);
                member->setCommandSet(constants::COMMAND_SET_ATA, constants::COMMAND_PATH_ATA_CSMI);
                member->addProtocolIdentifier(protocol_identifiers::ata::ProtocolIdentifier());
                // What the identifier could not read stays absent; the member is kept either way.
                member->identify().ignore();
                members.push_back(std::move(member));
                continue;
            }
            path = std::make_shared<command_paths::nvme::vsx::CommandPath>(port);
            QVK_LOG_DEBUG << "Creating and testing NVMe VSX command path (SCSI information from CSMI)";
            if (path->test(member->properties)) {
                QVK_LOG_INFO << "VSX NVMe command path created. Adding it, a command set, and a protocol identifier "
                                "to the device";
                member->addCommandPath(path);
                member->setCommandSet(constants::COMMAND_SET_NVME, constants::COMMAND_PATH_NVME_VSX);
                QVK_LOG_INFO << "Generic IOCTL created for CSMI. ";
                // The NVMe member also gets a generic IOCTL connection on the port, registered as
                // a SCSI handle.
                command_paths::generic_ioctl::CommandPath::registerConnection(
                    *member, command_paths::generic_ioctl::HandleType::ScsiHandle, port);
                member->addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
                // What the identifier could not read stays absent; the member is kept either way.
                member->identify().ignore();
                member->setBool(props::IsCommandPathNVMeVSX(), true);
                members.push_back(std::move(member));
            }
        }
    }
}

// --- Members to volumes -------------------------------------------------------------------

std::vector<DeviceFinderExtension::DeviceFinderHelper::TopologyMemberModel>
DeviceFinderExtension::DeviceFinderHelper::retrieveDeviceTopologyMemberModels(core::Device& volume)
{
    QVK_LOG_INFO << "Attempting to get topology of device: " << volume.getString(props::DevicePath());
    // The topology is requested through the volume's block command path, whose connection must be
    // a path connection to supply a handle; if either is missing, the result is an empty list.
    const auto path = volume.getCommandPath(constants::COMMAND_PATH_BLOCK_MSFT);
    if (!path) {
        QVK_LOG_WARNING << "Could not retrieve the block command path from the device";
        return {};
    }
    const auto connection = std::dynamic_pointer_cast<connections::path::Connection>(path->getConnection());
    if (!connection) {
        QVK_LOG_WARNING << "Could not retrieve the connection from the device";
        return {};
    }
    std::vector<BYTE> buffer(topologyBufferSize, 0);
    DWORD returned = 0;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageAdapterPhysicalTopologyProperty;
    query.QueryType = PropertyStandardQuery;
    SetLastError(0);
    // Issued through the helper's ioControlUtility, the same object that clone shares with copies
    // of the extension.
    if (!ioControlUtility->deviceIoControl(connection->getHandle(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                                           buffer.data(), topologyBufferSize, &returned)) {
        QVK_LOG_WARNING << "IOCTL_STORAGE_QUERY_PROPERTY failed: " << GetLastError();
        return {};
    }
    if (returned > topologyBufferSize) {
        QVK_LOG_WARNING << "Bytes returned is more than buffer size! Bytes returned: " << returned;
        return {};
    }
    if (returned < topologyHeader) {
        QVK_LOG_WARNING << "Bytes returned is less than STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR size! Bytes returned: "
                        << returned;
        return {};
    }
    const auto nodeCount = read<DWORD>(buffer, offsetof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, NodeCount));
    // Computed in 64 bits so a huge NodeCount cannot wrap the product and slip past the check.
    // Example: 3 nodes need the header plus 3 * nodeSize returned bytes.
    if (std::uint64_t{returned} < topologyHeader + std::uint64_t{nodeSize} * nodeCount) {
        QVK_LOG_WARNING << "Not enough bytes for Node! Bytes returned: " << returned << ", Node Count: " << nodeCount;
        return {};
    }
    std::vector<TopologyMemberModel> models;
    for (DWORD i = 0; i < nodeCount; ++i) {
        QVK_LOG_INFO << "STORAGE_PHYSICAL_NODE_DATA Count: " << i;
        const std::size_t nodeAt = topologyHeader + std::size_t{i} * nodeSize;
        const auto deviceCount = read<DWORD>(buffer, nodeAt + offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceCount));
        const auto dataLength = read<DWORD>(buffer, nodeAt + offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceDataLength));
        const auto dataOffset = read<DWORD>(buffer, nodeAt + offsetof(STORAGE_PHYSICAL_NODE_DATA, DeviceDataOffset));
        // Device data is located from the node's own start plus its offset. A node whose data runs
        // past the returned bytes ends the query with an empty list, which also drops the models
        // read from earlier nodes.
        if (std::uint64_t{returned} < std::uint64_t{nodeAt} + dataOffset + dataLength) {
            QVK_LOG_WARNING << "Not enough bytes for Device Data! Bytes returned: " << returned << ", Count: " << i
                            << ", Offset: " << dataOffset << ", Length: " << dataLength;
            return {};
        }
        // Records past the node's device data length lie outside the range checked above.
        const std::int64_t listed = static_cast<std::int32_t>(deviceCount);
        const std::int64_t count = std::min<std::int64_t>(listed, dataLength / deviceDataSize);
        for (std::int64_t j = 0; j < count; ++j) {
            QVK_LOG_INFO << "STORAGE_PHYSICAL_DEVICE_DATA Count: " << j;
            const BYTE* device = buffer.data() + nodeAt + dataOffset + j * deviceDataSize;
            const std::string vendor = text(device + offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Vendor), 8);
            const std::string firmware = text(device + offsetof(STORAGE_PHYSICAL_DEVICE_DATA, FirmwareRevision), 16);
            const std::string model = text(device + offsetof(STORAGE_PHYSICAL_DEVICE_DATA, Model), 40);
            const auto deviceId = read<DWORD>(device, offsetof(STORAGE_PHYSICAL_DEVICE_DATA, DeviceId));
            QVK_LOG_INFO << "STORAGE_PHYSICAL_DEVICE_DATA Vendor: " << vendor;
            QVK_LOG_INFO << "STORAGE_PHYSICAL_DEVICE_DATA Firmware: " << firmware;
            QVK_LOG_INFO << "STORAGE_PHYSICAL_DEVICE_DATA Device Id: " << deviceId;
            QVK_LOG_INFO << "STORAGE_PHYSICAL_DEVICE_DATA Model Number: " << model;
            // Only the cleaned model and the device id are kept. matchMembersToVolume compares the
            // model with the member's ModelNumber and the id with TopologyDeviceId.
            models.push_back({strings::cleanString(model), deviceId});
        }
    }
    return models;
}

void DeviceFinderExtension::DeviceFinderHelper::addMemberToVolume(core::Device& volume, core::Device& member,
                                                                  VolumeMap& volumes)
{
    QVK_LOG_INFO << "Adding member device to volume. Volume model: " << volume.getString(props::ModelNumber())
                 << ", Member model: " << member.getString(props::ModelNumber());
    volume.addMemberDevice(member);
    for (const auto& key : volumeToMemberKeys()) {
        // Each of the twelve controller and driver keys is copied from the volume, or taken from
        // getPropertyOrDefault when the volume lacks it.
        member.properties.add(volume.properties.getPropertyOrDefault(key));
    }
    // The volume's partitions are appended, so a member added to two volumes carries the
    // partitions of both.
    member.partitions.insert(member.partitions.end(), volume.partitions.begin(), volume.partitions.end());
    for (const auto& key : memberToVolumeKeys()) {
        volume.properties.add(member.properties.getPropertyOrDefault(key));
    }
    if (member.getString(props::RAIDVolumeName()).empty()) {
        // A member without a volume name takes the volume's serial number, which the volume then
        // takes back as its RAIDVolumeName.
        member.setString(props::RAIDVolumeName(), volume.getString(props::SerialNumber()));
    }
    volume.properties.add(member.properties.getPropertyOrDefault(props::RAIDVolumeName()));
    // Keyed by address, and emplace keeps the first entry, so each volume is classified once
    // however many members join it.
    volumes.emplace(&volume, &volume);
}

void DeviceFinderExtension::matchMembersToVolume(const Port& port, core::DeviceScanList& devices,
                                                 core::DeviceScanList& members)
{
    QVK_SCOPE_TRACE();
    VolumeMap volumes;
    const std::string portPath = port->getPath();
    for (auto& member : members) {
        const auto raidIndex = static_cast<std::uint16_t>(member->properties.getUint16(props::RAIDSetIndex()));
        const std::string volumeName = member->getString(props::RAIDVolumeName());
        QVK_LOG_DEBUG << "RAID Index: " << raidIndex;
        QVK_LOG_DEBUG << "Possible Volume Name: " << volumeName;
        for (auto& candidate : devices) {
            core::Device& volume = *candidate;
            // Devices with an ATA or NVMe command set are never taken as volumes.
            if (volume.supportsCommandSet(constants::COMMAND_SET_ATA) ||
                volume.supportsCommandSet(constants::COMMAND_SET_NVME)) {
                continue;
            }
            // Only volumes on the same port qualify. Example: SCSIPortNumber 2 rebuilds
            // \\.\SCSI2:, which is compared with this port's path.
            if ("\\\\.\\SCSI" + std::to_string(volume.getInt32(props::SCSIPortNumber())) + ":" != portPath) {
                continue;
            }
            const std::int32_t portNumber = volume.getInt32(props::PortNumber());
            const std::string serial = volume.getString(props::SerialNumber());
            QVK_LOG_DEBUG << "Port number: " << portNumber;
            QVK_LOG_DEBUG << "Comparing to raidIndex: " << raidIndex;
            QVK_LOG_DEBUG << "Serial number: " << serial;
            QVK_LOG_DEBUG << "Comparing to volumeName: " << volumeName;
            // The legacy match holds when the volume's PortNumber equals the member's RAID set
            // index, or when its serial equals a non-empty volume name. After a match the search
            // goes on to other volumes, so a member can join more than one.
            if (portNumber == std::int32_t{raidIndex} || (!volumeName.empty() && serial == volumeName)) {
                QVK_LOG_INFO << "Found match via legacy implementation";
                helper.addMemberToVolume(volume, *member, volumes);
                continue;
            }
            const std::string model = member->getString(props::ModelNumber());
            // The topology is queried afresh for every member and volume pair. Entries with the
            // member's model are tried in order, and the first whose device id no member of the
            // volume already holds is taken. Example: two members of one model with ids 10 and 11
            // give the first 10 and the second 11.
            for (const auto& entry : helper.retrieveDeviceTopologyMemberModels(volume)) {
                if (entry.model != model) {
                    continue;
                }
                QVK_LOG_INFO << "Found possible match via topology method.";
                if (!volume.memberDevices.empty()) {
                    QVK_LOG_INFO << "Searching for duplicates in the existing member device collection.";
                    const bool taken =
                        std::any_of(volume.memberDevices.begin(), volume.memberDevices.end(), [&](const auto& known) {
                            return known->properties.getUint32(props::TopologyDeviceId()) == entry.deviceId;
                        });
                    if (taken) {
                        QVK_LOG_INFO << "Found a match in the existing member device collection!";
                        continue;
                    }
                }
                QVK_LOG_INFO << "Found match via topology method!";
                member->setUint32(props::TopologyDeviceId(), entry.deviceId);
                helper.addMemberToVolume(volume, *member, volumes);
                // This break ends the search of this volume's entries; the outer loop still goes
                // on to other volumes.
                break;
            }
        }
    }
    // Each volume that gained a member is classified once, from all of its member devices.
    for (auto& [address, volume] : volumes) {
        bool allVorax = true;
        bool allTrim = true;
        for (const auto& known : volume->memberDevices) {
            allVorax = allVorax && known->getBool(props::Vorax());
            allTrim = allTrim && known->getBool(props::TrimSupported());
        }
        QVK_LOG_INFO << (allTrim ? "Trim is supported by all drives in the volume"
                                 : "Trim is not supported by all drives in the volume");
        // A volume with any member lacking Vorax is marked as RAID only and gets no new command
        // path.
        if (!allVorax) {
            QVK_LOG_INFO << "Volume is not Vorax SSDs only.";
            volume->setBool(props::VoraxRAID(), false);
            volume->setBool(props::RAID(), true);
            continue;
        }
        QVK_LOG_INFO << "Volume is Vorax SSDs only. Setting up drive for basic SCSI communication";
        // TrimSupported is set only on all-Vorax volumes, and only true when every member supports
        // trim.
        volume->setBool(props::TrimSupported(), allTrim);
        volume->setBool(props::VoraxRAID(), true);
        volume->setBool(props::RAID(), true);
        volume->setBool(props::HDD(), false);
        // The volume's DevicePath is opened as a path connection. If that fails, the flags above
        // stay set but no SCSI path is added.
        auto connection = std::make_shared<connections::path::Connection>(volume->getString(props::DevicePath()));
        if (connection->open() == core::status::completedSuccessfully()) {
            QVK_LOG_INFO << "Connected to volume. Adding SCSI command path to it";
            auto path = std::make_shared<command_paths::scsi::msft::CommandPath>(connection);
            volume->addCommandPath(path);
            volume->setCommandSet(constants::COMMAND_SET_SCSI, constants::COMMAND_PATH_SCSI_MSFT);
        } else {
            QVK_LOG_ERROR << "Unable to connect to volume.";
        }
    }
}

} // namespace qvk::device_finder_extensions::csmi
