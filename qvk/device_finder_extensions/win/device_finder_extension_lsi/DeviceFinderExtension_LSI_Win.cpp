/*
 * The Windows side of the LSI extension: it opens the adapter library through a DLL connection,
 * gives each device one command path and attaches LSI logical drives to the operating-system disks
 * that show them. createConnection puts the LSI connection over a connection to the library at the
 * given path. createCommandPaths tries ATA, then SCSI, then NVMe, and stops at the first whose
 * test passes. mapToOSDisk reads the disk number from each "\\.\PHYSICALDRIVE<n>" path and passes
 * every LSI device whose logical number matches to copyControllerProperties.
 * addLibraryBesideProgram adds a library path only when the file sits beside the running program.
 */
#include "qvk/device_finder_extensions/win/device_finder_extension_lsi/DeviceFinderExtension_LSI_Win.h"

#include <array>

#include "platform/win32/FileIo.h"
#include "platform/win32/Library.h"
#include "qvk/command_paths/common/ata/command_path_ata_lsi/CommandPath_ATA_LSI.h"
#include "qvk/command_paths/common/nvme/command_path_nvme_lsi/CommandPath_NVME_LSI.h"
#include "qvk/command_paths/common/scsi/command_path_scsi_lsi/CommandPath_SCSI_LSI.h"
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"
#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "wire/lsi/AdapterLibrary.h"

namespace qvk::device_finder_extensions::lsi {

namespace props = core::properties;
namespace strings = core::strings;

namespace {

// Disk paths begin with this prefix, and what follows it is the disk number that mapToOSDisk
// compares with each LSI device's logical number.
constexpr char drivePathPrefix[] = "\\\\.\\PHYSICALDRIVE";

// The controller and driver keys a member takes from its disk, in the order they are copied.
const core::Property& controllerKey(std::size_t index)
{
    // The static array is built once, on first use. keys[index] is not bounds-checked, so
    // controllerKeyCount must stay equal to the array size.
    static const std::array<core::Property, 12> keys = {
        props::ControllerCompatibleIDs(), props::ControllerDescription(),  props::ControllerID(),
        props::ControllerIDEMode(),       props::ControllerManufacturer(), props::ControllerService(),
        props::DriverDescription(),       props::DriverMajorVersion(),     props::DriverManufacturer(),
        props::DriverMinorVersion(),      props::DriverProvider(),         props::DriverVersion()};
    return keys[index];
}
// This is the loop bound in copyControllerProperties and has to match the twelve entries in
// controllerKey.
constexpr std::size_t controllerKeyCount = 12;

} // namespace

DeviceFinderExtension::DeviceFinderExtension() : Prototype("LSI")
{
    name = "LSI::Win";
}

core::Status DeviceFinderExtension::initialize(const std::shared_ptr<core::Connection>&)
{
    return core::status::completedSuccessfully();
}

std::shared_ptr<core::Connection> DeviceFinderExtension::createConnection(const std::string& libraryPath)
{
    // The DLL connection opens the library at libraryPath, and the LSI connection sits on top of
    // it.
    return std::make_shared<connections::common::lsi::Connection>(
        std::make_shared<connections::dll::Connection>(libraryPath));
}

void DeviceFinderExtension::createCommandPaths(const std::shared_ptr<core::Connection>& connection,
                                               core::Device& device)
{
    // A device whose ATA test passes never gets the SCSI or NVMe paths. Each candidate is built
    // before it is tested and is dropped if its test fails.
    auto ata = std::make_shared<command_paths::ata::lsi::CommandPath>(connection);
    if (ata->test(device.properties)) {
        device.addCommandPath(ata);
        device.setCommandSet(constants::COMMAND_SET_ATA, constants::COMMAND_PATH_ATA_LSI);
        device.addProtocolIdentifier(protocol_identifiers::ata::ProtocolIdentifier());
        return;
    }
    auto scsi = std::make_shared<command_paths::scsi::lsi::CommandPath>(connection);
    if (scsi->test(device.properties)) {
        device.addCommandPath(scsi);
        device.setCommandSet(constants::COMMAND_SET_SCSI, constants::COMMAND_PATH_SCSI_LSI);
        device.addProtocolIdentifier(protocol_identifiers::scsi::ProtocolIdentifier());
        return;
    }
    auto nvme = std::make_shared<command_paths::nvme::lsi::CommandPath>(connection);
    // If none of the three tests passes, this method adds no command path, command set or
    // identifier.
    if (nvme->test(device.properties)) {
        device.addCommandPath(nvme);
        device.setCommandSet(constants::COMMAND_SET_NVME, constants::COMMAND_PATH_NVME_LSI);
        // An NVMe device also gets the generic IOCTL command set, served through the same LSI NVMe
        // path.
        device.setCommandSet(constants::COMMAND_SET_GENERIC_IOCTL, constants::COMMAND_PATH_NVME_LSI);
        device.addProtocolIdentifier(protocol_identifiers::nvme::ProtocolIdentifier());
    }
}

void DeviceFinderExtension::mapToOSDisk(core::DeviceScanList& devices, core::DeviceScanList& lsiDevices)
{
    for (auto& device : devices) {
        const std::string path = device->getString(props::DevicePath());
        // Devices whose path is not a physical-drive path cannot present a logical drive and are
        // passed over.
        if (!strings::contains(path, drivePathPrefix, true)) {
            continue;
        }
        std::string number = path;
        // Removing the prefix leaves only the number, so "\\.\PHYSICALDRIVE3" becomes "3". A path
        // that is exactly the prefix becomes empty and is skipped below.
        strings::replaceAll(number, drivePathPrefix, "");
        if (number.empty()) {
            continue;
        }
        const auto diskNumber = static_cast<std::int32_t>(strings::toInt64(number));
        for (auto& lsiDevice : lsiDevices) {
            // Several LSI devices can match one disk, and each of them becomes one of its members.
            if (lsiDevice->getInt32(props::LSILogicalNumber()) == diskNumber) {
                copyControllerProperties(*device, *lsiDevice);
            }
        }
    }
}

void copyControllerProperties(core::Device& osDisk, core::Device& lsiDevice)
{
    for (std::size_t i = 0; i < controllerKeyCount; ++i) {
        // Each of the twelve keys goes from the disk to the member, looked up by position in
        // controllerKey.
        lsiDevice.properties.add(osDisk.properties.getPropertyOrDefault(controllerKey(i)));
    }
    lsiDevice.setBool(props::RAIDMember(), true);
    // The disk's partitions are added after any partitions the member already has.
    lsiDevice.partitions.insert(lsiDevice.partitions.end(), osDisk.partitions.begin(), osDisk.partitions.end());
    osDisk.addMemberDevice(lsiDevice);
    bool allVorax = true;
    // This is recomputed over all of the disk's members after each one is added, so VoraxRAID
    // stays true only while every member read here reports Vorax.
    for (const auto& member : osDisk.memberDevices) {
        allVorax = allVorax && member->getBool(props::Vorax());
    }
    osDisk.setBool(props::VoraxRAID(), allVorax);
    osDisk.setBool(props::RAID(), true);
    // A logical drive is a volume of the adapter, not a rotating disk of its own.
    osDisk.setBool(props::HDD(), false);
}

bool DeviceFinderExtension::addLibraryBesideProgram()
{
    std::array<char, MAX_PATH> program{};
    const DWORD length = GetModuleFileNameA(nullptr, program.data(), MAX_PATH);
    // A zero length means the call failed and MAX_PATH means the name was cut off. Either case
    // gives an empty path with no separator, which ends in the failure log.
    const std::string programPath = length == 0 || length >= MAX_PATH ? std::string() : std::string(program.data());
    const auto separator = programPath.find_last_of("\\/");
    if (separator != std::string::npos) {
        // substr keeps the trailing separator, so "C:\app\prog.exe" gives "C:\app\" followed by
        // the library file name.
        const std::string path = programPath.substr(0, separator + 1) + wire::lsi::libraryFileName;
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            QVK_LOG_INFO << "Valid LSI DLL path found!";
            libraryPaths.push_back(path);
            return true;
        }
    }
    QVK_LOG_INFO << "LSI Adapter not initialized";
    return false;
}

} // namespace qvk::device_finder_extensions::lsi
