/*
 * Finds the system's disk drives and builds one Device for each, with controller and driver
 * details attached. scanPhysicalDevices lists the members of each disk interface class, keeps
 * those whose instance identifier passes the enabled prefix filters, and maps each one to its
 * \\.\PHYSICALDRIVEn path by device number. Each new drive gets the system identifier, a block
 * path and the first inbox candidate path that suits its bus. Pool members come from the storage
 * management library, and drive letters and partitions come from volume and layout queries. Last,
 * storage port adapters are read from the registry and driver store into a table keyed by instance
 * identifier, and matched to drives by PNPString.
 */
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/win32/CfgMgr32.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/Library.h"
#include "platform/win32/Mi.h"
#include "platform/win32/Registry.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Storage.h"
#include "platform/win32/SystemInfo.h"
#include "platform/win32/Volume.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_smart_msft/CommandPath_SMART_MSFT.h"
#include "qvk/command_paths/win/block/command_path_block/CommandPath_Block.h"
#include "qvk/command_paths/win/generic_ioctl/command_path_generic_ioctl/CommandPath_Generic_IOCTL.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

namespace qvk::device_finders::disk_drives {

namespace props = core::properties;
namespace strings = core::strings;

namespace {

// A drive number is appended to this. For example, device number 3 gives \\.\PHYSICALDRIVE3.
// DevicePath compares these texts exactly, both to find duplicates and to match volume extents.
constexpr char drivePathPrefix[] = "\\\\.\\PHYSICALDRIVE";
// Relative to HKEY_LOCAL_MACHINE. An instance identifier is appended to name the device's registry
// key.
constexpr char enumKeyPrefix[] = "System\\CurrentControlSet\\Enum\\";
// Fixed reply sizes: identifier buffers count characters and the two IOCTL buffers count bytes.
// Extents or partitions beyond a buffer are never read, because entriesWithin caps the count at
// what fits.
constexpr DWORD instanceIdBufferSize = 1024;
constexpr ULONG deviceIdBufferSize = 200;
constexpr DWORD volumeExtentsBufferSize = 1600;
constexpr DWORD driveLayoutBufferSize = 1024;
// A device tree whose sibling links run in a circle must not hold the scan forever.
constexpr int maxSiblings = 4096;
// Nor an operation of the management library that always reports more results.
constexpr int maxManagementResults = 4096;
// A UTF-16 literal, because MI_Char is a 16-bit character here. Both the subsystem enumeration and
// the disk association query run in this namespace.
constexpr MI_Char storageNamespace[] = u"root\\microsoft\\windows\\storage";
// The CannotPoolReason value of a disk that is in a pool.
constexpr MI_Uint16 cannotPoolInPool = 2;

// The kind of bus of a STORAGE_BUS_TYPE.
std::uint8_t busOf(std::int32_t busType)
{
    // Turns the bus type into the single bus bit that detectCommandPath tests against each
    // candidate's triedOn mask. BusTypeSpaces maps to 0, which matches no mask, so a storage
    // pool's virtual disk never gets a candidate path. Any unlisted bus falls to bus::other, which
    // every inbox candidate accepts.
    switch (busType) {
    case BusTypeAtapi:
    case BusTypeAta:
    case BusTypeSata:
        return bus::ata;
    case BusTypeRAID:
        return bus::raid;
    case BusTypeScsi:
    case BusTypeiScsi:
    case BusTypeSas:
        return bus::scsi;
    case BusTypeUsb:
        return bus::usb;
    case BusTypeSpaces:
        return 0;
    default:
        return bus::other;
    }
}

// Only the completedSuccessfully status counts as success. Every other status is treated as a
// failure by the callers, which log it and skip the drive.
bool isSuccess(const core::Status& status)
{
    return status == core::status::completedSuccessfully();
}

// A 32-bit little-endian field of bytes the driver returned.
std::uint32_t readDword(const std::vector<BYTE>& bytes, std::size_t offset)
{
    // memcpy reads the field without any alignment requirement. The caller must keep offset + 4
    // within bytes: the size checks and entriesWithin bound the offsets passed here.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// How many entries of a driver-reported count lie within the bytes returned.
std::uint32_t entriesWithin(std::uint32_t count, DWORD returned, std::size_t header, std::size_t entrySize)
{
    // A reply shorter than the header holds no entries at all. Otherwise the count is capped at
    // the whole entries that follow the header. Example: count 5, returned 56, header 8, entry
    // size 24 gives (56 - 8) / 24 = 2, so 2 entries are read.
    if (returned < header) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, (returned - header) / entrySize));
}

// The text is usable only when result is CR_SUCCESS, so each caller checks result before it stores
// or logs the identifier.
std::string deviceIdOf(DEVINST node, CONFIGRET& result)
{
    std::array<char, deviceIdBufferSize> buffer{};
    result = CM_Get_Device_ID_ExA(node, buffer.data(), deviceIdBufferSize, 0, nullptr);
    return strings::fromCharArray(buffer.data(), deviceIdBufferSize);
}

// The cleaned instance identifier of a member of a set; none (logged at site) when
// unreadable.
std::optional<std::string> instanceIdOf(const core::LogSite& site, HDEVINFO set, SP_DEVINFO_DATA& member)
{
    // The error code is cleared first, so the code logged on failure comes from this call alone.
    SetLastError(0);
    std::array<char, instanceIdBufferSize> id{};
    if (!SetupDiGetDeviceInstanceIdA(set, &member, id.data(), instanceIdBufferSize, nullptr)) {
        QVK_LOG_AT(site, error) << "SetupDiGetDeviceInstanceId failed: " << GetLastError();
        return std::nullopt;
    }
    return strings::cleanString(strings::fromCharArray(id.data(), instanceIdBufferSize));
}

// operator[] creates an empty entry for a new identifier before merging. An identifier reached
// from several adapters therefore collects each adapter's info in the same entry.
void mergeInto(DeviceFinder::ControllerTable& table, const std::string& id, const core::PropertyMap& info)
{
    table[id].merge(info);
}

// Reads the results of a management operation one by one while it reports more; a read
// that fails or brings no instance is logged at site and passed over.
template <typename Visit>
void forEachInstance(const core::LogSite& site, MI_Operation& operation, Visit&& visit)
{
    // more starts true so the loop runs at least once, and it is cleared before every call so a
    // call that never sets it ends the loop. A failed read still counts toward
    // maxManagementResults, so a run of errors that keeps reporting more also stops.
    MI_Boolean more = MI_TRUE;
    for (int read = 0; more != MI_FALSE; ++read) {
        if (read == maxManagementResults) {
            QVK_LOG_AT(site, error) << "MI_Operation_GetInstance still reports more results after " << read
                                    << " instances";
            return;
        }
        const MI_Instance* instance = nullptr;
        MI_Result result = MI_RESULT_OK;
        const MI_Char* errorMessage = nullptr;
        const MI_Instance* completionDetails = nullptr;
        more = MI_FALSE;
        const MI_Result returned =
            MI_Operation_GetInstance(&operation, &instance, &more, &result, &errorMessage, &completionDetails);
        if (returned != MI_RESULT_OK || result != MI_RESULT_OK || instance == nullptr) {
            QVK_LOG_AT(site, error) << "MI_Operation_GetInstance failed or no instance was returned. MI_Result = "
                                    << (returned != MI_RESULT_OK ? returned : result);
            continue;
        }
        visit(*instance);
    }
}

// One element of a management instance of the type expected; none (logged at site) when the
// read fails or the element has another type. A null element reads as a value with null set.
struct Element {
    // value holds the element as the library returned it. null marks a flagged null element, or a
    // string element whose pointer is null.
    MI_Value value{};
    bool null = false;
};

std::optional<Element> readElement(const core::LogSite& site, const MI_Instance& instance, const MI_Char* name,
                                   MI_Type expected)
{
    Element element;
    // type starts at the expected type, and the call overwrites it with the element's real type,
    // which is checked next.
    MI_Type type = expected;
    MI_Uint32 flags = 0;
    const MI_Result result = MI_Instance_GetElement(&instance, name, &element.value, &type, &flags, nullptr);
    if (result != MI_RESULT_OK) {
        QVK_LOG_AT(site, error) << "MI_Instance_GetElement failed. MI_Result = " << result;
        return std::nullopt;
    }
    if (type != expected) {
        QVK_LOG_AT(site, error) << "MI_Instance_GetElement returned type " << type << " instead of " << expected;
        return std::nullopt;
    }
    // A string element can come back without the null flag but with a null pointer. It is treated
    // as null so that callers never build a string from it.
    element.null = (flags & MI_FLAG_NULL) != 0 || (expected == MI_STRING && element.value.string == nullptr);
    return element;
}

bool inPool(const Element& reasons)
{
    // A null or missing array means no reasons, so the disk is not counted as pooled. Otherwise
    // one matching entry anywhere in the array is enough.
    const MI_Uint16A& array = reasons.value.uint16a;
    if (reasons.null || array.data == nullptr) {
        return false;
    }
    return std::find(array.data, array.data + array.size, cannotPoolInPool) != array.data + array.size;
}

// The instance text of a pool member: its unique identifier before any ':', in upper case.
std::string poolMemberInstance(const MI_Char* uniqueId)
{
    // With no ':' present, find returns npos and the whole identifier is kept. Example: "abc:1"
    // becomes "ABC". Only ASCII letters are upper-cased.
    std::u16string text(uniqueId);
    text = text.substr(0, text.find(u':'));
    for (auto& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return strings::wideToNarrow(text);
}

bool isDriveNumber(const std::string& text)
{
    // At most 10 digits, which covers every 32-bit drive number. Example: "12" passes, while ""
    // and "1a" fail.
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Order decides the result, because detectCommandPath keeps the first candidate whose mask
// includes the drive's bus and whose test passes. A SATA drive tries the ATA path, then the
// ATA-through-SCSI path, skips the SCSI path and tries SMART last. A USB drive tries only the SCSI
// path.
std::vector<Candidate> inboxCandidates()
{
    using AtaIdentifier = protocol_identifiers::ata::ProtocolIdentifier;
    using ScsiIdentifier = protocol_identifiers::scsi::ProtocolIdentifier;
    namespace paths = command_paths;
    // clang-format off
    return {
        // path                                      command set                   identifier                    tried on
        {pathOn<paths::ata::msft::CommandPath>,      constants::COMMAND_SET_ATA,   identifiedBy<AtaIdentifier>,  bus::ata | bus::raid | bus::other},
        {pathOn<paths::ata::scsi_msft::CommandPath>, constants::COMMAND_SET_ATA,   identifiedBy<AtaIdentifier>,  bus::ata | bus::raid | bus::scsi | bus::other},
        {pathOn<paths::scsi::msft::CommandPath>,     constants::COMMAND_SET_SCSI,  identifiedBy<ScsiIdentifier>, bus::raid | bus::scsi | bus::usb | bus::other},
        {pathOn<paths::smart::msft::CommandPath>,    constants::COMMAND_SET_SMART, identifiedBy<AtaIdentifier>,  bus::ata | bus::scsi | bus::other},
    };
    // clang-format on
}

// Registers the finder under the name "DiskDrives".
DeviceFinder::DeviceFinder() : Prototype("DiskDrives") {}

// Order matters here. Logical scanning matches volumes to drives by DevicePath, so physical drives
// must be listed first. findOSPartition needs the letters set by scanLogicalDevices, so both run
// only under that option. Controller matching always runs last, over the drives found.
void DeviceFinder::scan(core::DeviceScanList& devices)
{
    QVK_LOG_DEBUG << "Scanning for drives";
    // Drives are gathered apart from the caller's list, so duplicate checks only see drives from
    // this scan. They are moved to the caller's list at the end.
    core::DeviceScanList found;
    scanPhysicalDevices(found);
    if (scanLogicalDevicesOption != 0) {
        scanLogicalDevices(found);
        findOSPartition(found);
    }
    scanControllers(found);
    for (auto& device : found) {
        devices.push_back(std::move(device));
    }
}

std::unique_ptr<core::Device> DeviceFinder::setUpDevice(const std::string& instanceText, const std::string& drivePath,
                                                        const core::LogSite* steps)
{
    // steps may be null, in which case the step messages are not logged. Storage-pool members pass
    // null.
    auto device = std::make_unique<core::Device>();
    device->setString(props::PNPString(), strings::cleanString(instanceText));
    device->setString(props::DevicePath(), drivePath);
    if (steps != nullptr) {
        QVK_LOG_AT(*steps, debug) << "Intializing Generic Info";
    }
    device->addProtocolIdentifier(protocol_identifiers::system::ProtocolIdentifier());
    // What the system identifier could not read stays absent; the scan goes on either way.
    device->identify().ignore();
    if (steps != nullptr) {
        QVK_LOG_AT(*steps, debug) << "Extracting firmware revision";
    }
    // Some drivers cut the revision short; the instance text carries it whole.
    const std::string firmware = device->getString(props::Firmware());
    const std::string pnp = device->getString(props::PNPString());
    if (!firmware.empty()) {
        // Keeps the first match in the instance text and takes up to 8 characters from there.
        // Example: Firmware "AB12" in "...REV_AB12CD34" becomes "AB12CD34". If the reported
        // revision does not appear in the text, it is kept as it is.
        const auto position = pnp.find(firmware);
        if (position != std::string::npos) {
            device->setString(props::Firmware(), pnp.substr(position, 8));
        }
    }
    return device;
}

void DeviceFinder::scanPhysicalDevices(core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    // Each interface class gets its own device list handle and its own storage-pool flag.
    // knownPaths is rebuilt from all drives found so far, so a drive already listed under an
    // earlier class is skipped.
    for (const auto& interfaceClass : constants::diskInterfaceClasses) {
        const std::string className(interfaceClass.name);
        QVK_LOG_INFO << "Beginning to test via the 'Di Apis: " << className;
        // If the call fails, the handle is INVALID_HANDLE_VALUE. The first SetupDiEnumDeviceInfo
        // then fails, the loop ends at once, and the destroy call below is skipped.
        HDEVINFO set =
            SetupDiGetClassDevsA(&interfaceClass.guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        bool storageSpaces = false;
        // The drives listed so far, by path: one lookup per disk instead of a walk of all.
        std::unordered_set<std::string> knownPaths;
        for (const auto& device : devices) {
            knownPaths.insert(device->getString(props::DevicePath()));
        }
        // The loop runs until SetupDiEnumDeviceInfo fails, which is how it finds the end of the
        // list. That is why the warning after the loop is logged for every class.
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof(info);
            if (!SetupDiEnumDeviceInfo(set, index, &info)) {
                break;
            }
            const auto read = instanceIdOf(QVK_LOG_SITE(), set, info);
            if (!read) {
                continue;
            }
            const std::string& instance = *read;
            QVK_LOG_INFO << "Found device: " << instance;
            const bool passes = (acceptIde != 0 && strings::startsWith(instance, "IDE", true)) ||
                                (acceptScsi != 0 && strings::startsWith(instance, "SCSI", true)) ||
                                (acceptStorageDisk != 0 && strings::startsWith(instance, "STORAGE\\DISK", true)) ||
                                (acceptUsb != 0 && strings::startsWith(instance, "USB", true));
            if (!passes) {
                QVK_LOG_DEBUG << "Device filtered out";
                continue;
            }
            QVK_LOG_INFO << "Passed filter criteria";

            SetLastError(0);
            SP_DEVICE_INTERFACE_DATA deviceInterface{};
            deviceInterface.cbSize = sizeof(deviceInterface);
            // Member index 0: only the first interface of this class is used for each device.
            if (!SetupDiEnumDeviceInterfaces(set, &info, &interfaceClass.guid, 0, &deviceInterface)) {
                QVK_LOG_ERROR << "SetupDiEnumDeviceInterfaces failed: " << GetLastError();
                continue;
            }
            QVK_LOG_DEBUG << "Retrieved interface data";
            SetLastError(0);
            DWORD required = 0;
            // Only the size is wanted: this call fails by design.
            SetupDiGetDeviceInterfaceDetailA(set, &deviceInterface, nullptr, 0, &required, nullptr);
            // Never smaller than the fixed part, whatever size came back.
            const std::size_t size =
                std::max<std::size_t>(std::size_t{required} + 4, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
            std::vector<BYTE> buffer(size, 0);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            SetLastError(0);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &deviceInterface, detail, static_cast<DWORD>(size), nullptr,
                                                  nullptr)) {
                QVK_LOG_ERROR << "SetupDiGetDeviceInterfaceDetail failed: " << GetLastError();
                continue;
            }
            // The path text is read from the DevicePath field to the end of the buffer.
            constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
            const std::string interfacePath =
                strings::fromCharArray(buffer.data() + pathOffset, static_cast<std::uint32_t>(size - pathOffset));

            // The connection opened on the interface path is shared by the block path and by the
            // generic IOCTL registration. It stays alive as long as they hold it.
            auto connection = std::make_shared<connections::path::Connection>(interfacePath);
            const core::Status opened = connection->open();
            if (!isSuccess(opened)) {
                QVK_LOG_ERROR << "Connection failed: " << opened.code();
                continue;
            }
            QVK_LOG_DEBUG << "Connected to the drive";

            SetLastError(0);
            STORAGE_DEVICE_NUMBER number{};
            DWORD returned = 0;
            if (!connections::path::synchronousDeviceIoControl(connection->getHandle(), IOCTL_STORAGE_GET_DEVICE_NUMBER,
                                                               nullptr, 0, &number, sizeof(number), &returned)) {
                QVK_LOG_ERROR << "IOCTL_STORAGE_GET_DEVICE_NUMBER failed: " << GetLastError();
                continue;
            }
            // The reply must at least cover DeviceType and DeviceNumber, the fields that come
            // before PartitionNumber. Only DeviceNumber is used.
            if (returned < offsetof(STORAGE_DEVICE_NUMBER, PartitionNumber)) {
                QVK_LOG_ERROR << "IOCTL_STORAGE_GET_DEVICE_NUMBER returned " << returned << " bytes";
                continue;
            }
            const std::string drivePath = drivePathPrefix + std::to_string(number.DeviceNumber);
            QVK_LOG_INFO << "Retrieved the physical drive number: " << drivePath;

            // A drive number already listed is dropped, together with its connection. This happens
            // when one disk shows up more than once in a class, or in more than one class.
            if (knownPaths.count(drivePath) != 0) {
                QVK_LOG_INFO << "Not adding another drive for " << drivePath << " we already seem to have added one.";
                QVK_LOG_INFO << "GUID used to find this drive another time: " << className
                             << ". I guess Windows enumerated it twice... odd.";
                continue;
            }

            QVK_LOG_DEBUG << "Creating a Drive";
            const core::LogSite scan = QVK_LOG_SITE();
            auto device = setUpDevice(instance, drivePath, &scan);
            // The block path is always added and set as the block command set before detection.
            // detectCommandPath then opens a second connection, on the \\.\PHYSICALDRIVEn path.
            auto block = std::make_shared<command_paths::block::CommandPath>(connection);
            device->addCommandPath(block);
            device->setCommandSet(constants::COMMAND_SET_BLOCK, block->getName());
            command_paths::generic_ioctl::CommandPath::registerConnection(
                *device, command_paths::generic_ioctl::HandleType::PhysicalHandle, connection);
            QVK_LOG_DEBUG << "Detecting command path";
            detectCommandPath(*device);
            // A storage-pool disk has no SCSI port of its own.
            if (checkStorageSpaces != 0 && strings::contains(instance, "STORAGE\\DISK", true)) {
                storageSpaces = true;
                device->removeProperty(props::SCSIPortNumber());
            }
            // Recorded so that a later interface entry with the same drive number in this class is
            // skipped.
            knownPaths.insert(device->getString(props::DevicePath()));
            devices.push_back(std::move(device));
        }
        QVK_LOG_WARNING << "SetupDiEnumDeviceInfo failed. This might be expected: " << GetLastError();
        // Only a valid list handle is destroyed. After this the class's drives stay in devices,
        // and their connections stay with their command paths.
        if (set != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(set);
        }
        // Pool members are looked up once per class that had a storage-disk instance, after the
        // class list is freed. addStorageSpaceMember skips any member whose serial number matches
        // a drive already listed.
        if (storageSpaces) {
            scanStorageSpaces(devices);
        }
    }
}

bool DeviceFinder::detectCommandPath(core::Device& device)
{
    QVK_SCOPE_TRACE();
    bool result = false;
    // BusType comes from the device's properties, which the system identifier filled in during
    // setUpDevice. So detection must run after setUpDevice.
    auto connection = std::make_shared<connections::path::Connection>(device.getString(props::DevicePath()));
    const core::Status opened = connection->open();
    if (!isSuccess(opened)) {
        QVK_LOG_ERROR << "Unable to open the connection: " << opened.code();
    } else {
        const std::int32_t busType = device.getInt32(props::BusType());
        QVK_LOG_INFO << "Bus type: " << busType;
        const std::uint8_t on = busOf(busType);
        // Stops at the first candidate that is tried on this bus and whose test passes. The result
        // is false when the drive path cannot be opened or no candidate passes; the drive is kept
        // either way.
        for (const Candidate& candidate : candidates) {
            if ((candidate.triedOn & on) == 0) {
                continue;
            }
            auto path = candidate.makePath(connection);
            if (path->test(device.properties)) {
                const std::string name = path->getName();
                device.addCommandPath(std::move(path));
                // The command set is named after the path that passed, and the candidate's
                // protocol identifier is added to the device with it.
                device.setCommandSet(candidate.commandSet, name);
                candidate.addIdentifier(device);
                result = true;
                break;
            }
        }
    }
    QVK_LOG_DEBUG << "Detect command path result: " << strings::boolToString(result);
    return result;
}

void DeviceFinder::scanStorageSpaces(core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    const core::LogSite site = QVK_LOG_SITE();
    SetLastError(0);
    // The library is loaded by its full path in the system folder.
    std::array<char, MAX_PATH> folder{};
    const UINT length = GetSystemDirectoryA(folder.data(), MAX_PATH);
    // A length of MAX_PATH or more means the folder did not fit and the buffer was not written, so
    // detection is skipped.
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    const std::string libraryPath = strings::fromCharArray(folder.data(), MAX_PATH) + "\\mi.dll";
    HMODULE library = LoadLibraryA(libraryPath.c_str());
    if (library == nullptr) {
        QVK_LOG_ERROR << "Failed to load the Mi.dll: " << GetLastError();
        return;
    }
    // The cast goes through a plain function pointer type to turn the GetProcAddress result into
    // the initializer's signature.
    const auto initialize = reinterpret_cast<MI_Application_InitializeV1Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "MI_Application_InitializeV1")));
    if (initialize == nullptr) {
        QVK_LOG_ERROR << "failed loading DLL for Storage Space detection";
        FreeLibrary(library);
        return;
    }
    MI_Application application{};
    // From here on, every exit path closes what it opened in reverse order: operations, then the
    // session, then the application, and the library is freed last.
    MI_Result result = initialize(0, nullptr, nullptr, &application);
    if (result != MI_RESULT_OK) {
        QVK_LOG_ERROR << "MI_Application_InitializeV1 failed. MI_Result = " << result;
        FreeLibrary(library);
        return;
    }
    MI_Session session{};
    result = MI_Application_NewSession(&application, nullptr, nullptr, nullptr, nullptr, nullptr, &session);
    if (result != MI_RESULT_OK) {
        QVK_LOG_ERROR << "MI_Application_NewSession failed. MI_Result = " << result;
    } else {
        MI_Operation subsystems{};
        MI_Session_EnumerateInstances(&session, 0, nullptr, storageNamespace, u"MSFT_StorageSubSystem", MI_FALSE,
                                      nullptr, &subsystems);
        // For each storage subsystem, the physical disks associated with it are enumerated. Each
        // one goes to addStorageSpaceMember.
        forEachInstance(site, subsystems, [&](const MI_Instance& subsystem) {
            MI_Operation disks{};
            MI_Session_AssociatorInstances(&session, 0, nullptr, storageNamespace, &subsystem,
                                           u"MSFT_StorageSubsystemToPhysicalDisk", u"MSFT_PhysicalDisk",
                                           u"StorageSubsystem", u"PhysicalDisk", MI_FALSE, nullptr, &disks);
            forEachInstance(site, disks, [&](const MI_Instance& disk) { addStorageSpaceMember(site, disk, devices); });
            // Nothing is left to do with a close that fails.
            MI_Operation_Close(&disks);
        });
        MI_Operation_Close(&subsystems);
        MI_Session_Close(&session, nullptr, nullptr);
    }
    MI_Application_Close(&application);
    FreeLibrary(library);
}

void DeviceFinder::addStorageSpaceMember(const core::LogSite& site, const MI_Instance& disk,
                                         core::DeviceScanList& devices)
{
    // Only disks whose CannotPoolReason array contains the in-pool value are added. A read failure
    // or a null array leaves the disk out.
    const auto reasons = readElement(site, disk, u"CannotPoolReason", MI_UINT16A);
    if (!reasons || !inPool(*reasons)) {
        return;
    }
    const auto uniqueId = readElement(site, disk, u"UniqueId", MI_STRING);
    if (!uniqueId) {
        return;
    }
    if (uniqueId->null) {
        QVK_LOG_AT(site, debug) << "Found a storage space device that doesn't exist. Ignoring.";
        return;
    }
    // The instance text for PNPString comes from UniqueId, cut at the first ':' and upper-cased.
    const std::string instance = poolMemberInstance(uniqueId->value.string);
    const auto deviceId = readElement(site, disk, u"DeviceId", MI_STRING);
    if (!deviceId) {
        return;
    }
    if (deviceId->null) {
        QVK_LOG_AT(site, error) << "MI_Instance_GetElement DeviceId returned NULL value.";
        return;
    }
    // The identifier becomes part of a device path: only a drive number may.
    const std::string number = strings::wideToNarrow(std::u16string(deviceId->value.string));
    if (!isDriveNumber(number)) {
        QVK_LOG_AT(site, error) << "MI_Instance_GetElement DeviceId is not a drive number: "
                                << strings::cleanString(number);
        return;
    }
    // Example: DeviceId "2" gives \\.\PHYSICALDRIVE2. The drive number is checked before it is
    // used here.
    const std::string drivePath = drivePathPrefix + number;
    QVK_LOG_AT(site, info) << "Found a drive that is part of a storage space: " << drivePath;
    auto device = setUpDevice(instance, drivePath, nullptr);
    const std::string serial = device->getString(props::SerialNumber());
    // Duplicates are found by serial number rather than by path: the member is dropped if any
    // listed drive's serial contains this one's.
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& other) {
        return strings::contains(other->getString(props::SerialNumber()), serial, true);
    });
    if (known) {
        QVK_LOG_AT(site, debug) << "Drive already exists. Not adding it.";
        return;
    }
    QVK_LOG_AT(site, debug) << "Saving storage space member";
    // Unlike drives from the interface scan, a pool member gets no block path and no generic IOCTL
    // registration. It gets only what detectCommandPath finds.
    detectCommandPath(*device);
    device->setBool(core::Property("StorageSpaceMember", "Storage Space Member", "boolean"), true);
    devices.push_back(std::move(device));
}

void DeviceFinder::scanLogicalDevices(core::DeviceScanList& devices)
{
    QVK_LOG_DEBUG << "Looking for logical drives";
    // Letters A to Z are tried in turn. Each disk number of a letter's extents adds the letter to
    // the first drive with that path, so a volume that spans two disks adds its letter to both.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string text(1, letter);
        const std::vector<std::uint32_t> numbers = findLogicalPhysicalNumbers(text);
        if (!numbers.empty()) {
            QVK_LOG_INFO << "Found logical drive: " << text;
        }
        for (const std::uint32_t number : numbers) {
            const std::string drivePath = drivePathPrefix + std::to_string(number);
            QVK_LOG_INFO << "Associated with " << drivePath;
            for (auto& device : devices) {
                if (device->getString(props::DevicePath()) == drivePath) {
                    core::PropertyMap partition;
                    partition.setString(props::Path(), text);
                    device->partitions.push_back(std::move(partition));
                    break;
                }
            }
        }
    }
    // A drive with no lettered volume is checked for any used partition, which shows up as a "_"
    // entry.
    for (auto& device : devices) {
        if (device->partitions.empty()) {
            findNonLetterPartition(*device);
        }
    }
}

std::vector<std::uint32_t> DeviceFinder::findLogicalPhysicalNumbers(const std::string& letter)
{
    std::vector<std::uint32_t> numbers;
    // Example: letter "C" opens \\.\C: and asks for the type of C:\. Only fixed drives are opened.
    const std::string volumePath = "\\\\.\\" + letter + ":";
    const std::string rootPath = letter + ":\\";
    const UINT type = GetDriveTypeA(rootPath.c_str());
    if (type != DRIVE_FIXED) {
        QVK_LOG_DEBUG << "Drive type is not fixed (" << type << "). Not checking for logical/physical extents";
        return numbers;
    }
    connections::path::Connection connection(volumePath);
    const core::Status opened = connection.open();
    if (!isSuccess(opened)) {
        QVK_LOG_ERROR << "Connection failed: " << opened.code();
        return numbers;
    }
    std::vector<BYTE> buffer(volumeExtentsBufferSize, 0);
    DWORD returned = 0;
    SetLastError(0);
    if (!connections::path::synchronousDeviceIoControl(connection.getHandle(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                                                       nullptr, 0, buffer.data(), volumeExtentsBufferSize, &returned)) {
        QVK_LOG_ERROR << "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed: " << GetLastError();
        return numbers;
    }
    constexpr std::size_t header = offsetof(VOLUME_DISK_EXTENTS, Extents);
    // The first DWORD of the reply is NumberOfDiskExtents. It is read only if the reply holds at
    // least those 4 bytes.
    const std::uint32_t reported = returned < sizeof(DWORD) ? 0 : readDword(buffer, 0);
    // returned is capped at the buffer size, so a larger byte count cannot lead to reads past the
    // buffer. Example: a reported 3 extents in 56 bytes, with an 8-byte header and 24-byte
    // extents, yields 2 and is logged.
    const std::uint32_t count =
        entriesWithin(reported, std::min(returned, volumeExtentsBufferSize), header, sizeof(DISK_EXTENT));
    if (count < reported) {
        QVK_LOG_ERROR << "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS reported " << reported << " extents in " << returned
                      << " bytes";
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each extent's DiskNumber is read at its own offset inside that extent.
        numbers.push_back(readDword(buffer, header + i * sizeof(DISK_EXTENT) + offsetof(DISK_EXTENT, DiskNumber)));
    }
    return numbers;
}

void DeviceFinder::findNonLetterPartition(core::Device& device)
{
    const std::string devicePath = device.getString(props::DevicePath());
    QVK_LOG_INFO << "Verifying drive does not have a partition: " << devicePath;
    connections::path::Connection connection(devicePath);
    const core::Status opened = connection.open();
    if (!isSuccess(opened)) {
        QVK_LOG_ERROR << "Connection failed: " << opened.code();
        return;
    }
    std::vector<BYTE> buffer(driveLayoutBufferSize, 0);
    DWORD returned = 0;
    SetLastError(0);
    if (!connections::path::synchronousDeviceIoControl(connection.getHandle(), IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0,
                                                       buffer.data(), driveLayoutBufferSize, &returned)) {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_LAYOUT failed: " << GetLastError();
        return;
    }
    // The reply is read as a DRIVE_LAYOUT_INFORMATION: a partition count as the first DWORD, then
    // fixed-size PARTITION_INFORMATION entries from PartitionEntry on.
    constexpr std::size_t header = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    const std::uint32_t reported = returned < sizeof(DWORD) ? 0 : readDword(buffer, 0);
    const std::uint32_t count =
        entriesWithin(reported, std::min(returned, driveLayoutBufferSize), header, sizeof(PARTITION_INFORMATION));
    if (count < reported) {
        QVK_LOG_ERROR << "IOCTL_DISK_GET_DRIVE_LAYOUT reported " << reported << " partitions in " << returned
                      << " bytes";
    }
    // One "_" partition is added for each used entry. Example: four entries, two of them
    // PARTITION_ENTRY_UNUSED, add two "_" entries.
    for (std::uint32_t i = 0; i < count; ++i) {
        const BYTE type =
            buffer[header + i * sizeof(PARTITION_INFORMATION) + offsetof(PARTITION_INFORMATION, PartitionType)];
        if (type != PARTITION_ENTRY_UNUSED) {
            QVK_LOG_INFO << "Found some sort of partition";
            core::PropertyMap partition;
            partition.setString(props::Path(), "_");
            device.partitions.push_back(std::move(partition));
        }
    }
}

void DeviceFinder::findOSPartition(core::DeviceScanList& devices)
{
    QVK_LOG_DEBUG << "Looking for the operating system partition";
    std::array<char, MAX_PATH> buffer{};
    SetLastError(0);
    const UINT length = GetWindowsDirectoryA(buffer.data(), MAX_PATH);
    if (length == 0) {
        QVK_LOG_ERROR << "GetWindowsDirectory failed: " << GetLastError();
        return;
    }
    // A folder longer than the buffer is not written: then there is no drive either.
    const std::string directory = length < MAX_PATH ? strings::fromCharArray(buffer.data(), MAX_PATH) : std::string();
    QVK_LOG_INFO << "Found windows directory at " << directory;
    const bool hasDrive =
        directory.size() >= 2 && std::isalpha(static_cast<unsigned char>(directory[0])) != 0 && directory[1] == ':';
    const std::string drive = hasDrive ? directory.substr(0, 2) : std::string();
    QVK_LOG_INFO << "Looking for drive with partition " << drive;
    if (drive.size() != 2) {
        QVK_LOG_ERROR << "Drive letter is longer than 2 characters";
        return;
    }
    const std::string letter = drive.substr(0, 1);
    // Every partition whose Path equals the letter is flagged, on every drive. A volume spanning
    // several disks therefore flags a partition on each of them.
    for (auto& device : devices) {
        for (auto& partition : device->partitions) {
            const std::string path = partition.getString(props::Path());
            if (path == letter) {
                QVK_LOG_INFO << "Found operating system partition: " << path;
                partition.setBool(props::OS(), true);
            }
        }
    }
}

void DeviceFinder::scanControllers(core::DeviceScanList& devices)
{
    QVK_LOG_DEBUG << "Looking for controller information";
    // The whole controller table is built before any drive is matched, because one adapter's
    // entries cover all of its child devices.
    const ControllerTable controllers = findControllers();
    matchControllers(controllers, devices);
}

std::string DeviceFinder::readRegistryValue(HKEY key, const std::string& name)
{
    QVK_LOG_DEBUG << "Reading registry value: " << name;
    DWORD size = 0;
    DWORD type = 0;
    // The first call asks only for the size. The second reads the bytes into a buffer of that
    // size, and the value's registry type is not checked.
    LSTATUS result = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS) {
        QVK_LOG_ERROR << "RegQueryValueEx failed: " << result;
        return {};
    }
    // A missing value or a failed read gives the same empty text as an empty value.
    if (size == 0) {
        QVK_LOG_DEBUG << "No data returned";
        return {};
    }
    std::vector<BYTE> data(size, 0);
    result = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (result != ERROR_SUCCESS) {
        QVK_LOG_ERROR << "RegQueryValueEx failed: " << result;
        return {};
    }
    // size may change on the second call, so the copy never goes past the buffer. The bytes are
    // then taken as text.
    const std::size_t length = std::min<std::size_t>(size, data.size());
    return strings::cleanString(std::string(reinterpret_cast<const char*>(data.data()), length));
}

core::PropertyMap DeviceFinder::getControllerInfo(const std::string& instanceId)
{
    core::PropertyMap info;
    QVK_LOG_INFO << "Check registry for: " << instanceId;
    HKEY key = nullptr;
    const LSTATUS result = RegOpenKeyA(HKEY_LOCAL_MACHINE, (enumKeyPrefix + instanceId).c_str(), &key);
    if (result != ERROR_SUCCESS) {
        QVK_LOG_ERROR << "RegOpenKey failed: " << result;
        return info;
    }
    QVK_LOG_DEBUG << "Connected to controller registry keys";
    const std::string compatibleIds = readRegistryValue(key, "CompatibleIDs");
    const std::string service = readRegistryValue(key, "Service");
    const std::string manufacturer = readRegistryValue(key, "Mfg");
    const std::string description = readRegistryValue(key, "DeviceDesc");
    QVK_LOG_INFO << "Mfg: " << manufacturer;
    QVK_LOG_INFO << "Description: " << description;
    // The map stays empty unless CompatibleIDs holds a PCI class code. findControllers relies on
    // that empty result to fall back to the parent device.
    if (strings::contains(compatibleIds, "PCI\\CC", true)) {
        QVK_LOG_DEBUG << "Found valid information";
        // IDE mode is set when the compatible ids include the class code PCI\CC_0101.
        const bool ideMode = strings::contains(compatibleIds, "PCI\\CC_0101", true);
        QVK_LOG_INFO << (ideMode ? "Controller is in IDE mode" : "Controller is not in IDE mode");
        info.setString(props::ControllerCompatibleIDs(), compatibleIds);
        info.setString(props::ControllerDescription(), description);
        info.setString(props::ControllerID(), instanceId);
        info.setBool(props::ControllerIDEMode(), ideMode);
        info.setString(props::ControllerManufacturer(), manufacturer);
        info.setString(props::ControllerService(), service);
    } else {
        QVK_LOG_DEBUG << "Did not find valid data";
    }
    RegCloseKey(key);
    return info;
}

DeviceFinder::ControllerTable DeviceFinder::findControllers()
{
    QVK_SCOPE_TRACE();
    ControllerTable table;
    // Lists storage port adapters. Each adapter's info is stored under its own instance identifier
    // and under each child and child sibling, so a disk's PNPString finds its adapter.
    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_STORAGEPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA adapter{};
        adapter.cbSize = sizeof(adapter);
        if (!SetupDiEnumDeviceInfo(set, index, &adapter)) {
            break;
        }
        const auto read = instanceIdOf(QVK_LOG_SITE(), set, adapter);
        if (!read) {
            continue;
        }
        const std::string& instance = *read;
        QVK_LOG_DEBUG << "Checking for controller info: " << instance;
        core::PropertyMap info = getControllerInfo(instance);

        // When the adapter's own key has no PCI class code, the key of its parent device is read
        // instead.
        if (info.empty()) {
            QVK_LOG_DEBUG << "No info found. Checking controller's parent.";
            DEVINST parent = 0;
            const CONFIGRET result = CM_Get_Parent(&parent, adapter.DevInst, 0);
            if (result != CR_SUCCESS) {
                QVK_LOG_ERROR << "CM_Get_Parent failed: " << result;
            } else {
                QVK_LOG_DEBUG << "Getting parent's device id";
                CONFIGRET idResult = CR_SUCCESS;
                const std::string parentId = deviceIdOf(parent, idResult);
                if (idResult != CR_SUCCESS) {
                    QVK_LOG_ERROR << "CM_Get_Device_ID_Ex failed: " << idResult;
                } else {
                    const std::string cleaned = strings::cleanString(parentId);
                    QVK_LOG_DEBUG << "Checking for parent's controller info: " << cleaned;
                    info = getControllerInfo(cleaned);
                }
            }
        }
        if (info.empty()) {
            QVK_LOG_WARNING << "No driver information was successfully read";
            continue;
        }

        QVK_LOG_DEBUG << "Looking for driver information for the controller";
        SetLastError(0);
        SP_DEVINSTALL_PARAMS_A params{};
        params.cbSize = sizeof(params);
        // DI_FLAGSEX_INSTALLEDDRIVER limits the list built next to the installed driver. Only the
        // first entry, index 0, is read.
        params.FlagsEx = DI_FLAGSEX_INSTALLEDDRIVER;
        if (!SetupDiSetDeviceInstallParamsA(set, &adapter, &params)) {
            QVK_LOG_ERROR << "SetupDiSetDeviceInstallParams failed: " << GetLastError();
        } else {
            QVK_LOG_DEBUG << "Checking installed drivers only";
            if (SetupDiBuildDriverInfoList(set, &adapter, SPDIT_COMPATDRIVER)) {
                QVK_LOG_DEBUG << "Built a list of compatible drivers. Attempting to enumerate the list";
                SP_DRVINFO_DATA_V2_A driver{};
                driver.cbSize = sizeof(driver);
                if (SetupDiEnumDriverInfoA(set, &adapter, SPDIT_COMPATDRIVER, 0, &driver)) {
                    QVK_LOG_DEBUG << "Found a matching driver";
                    const auto part = [&](int shift) {
                        return static_cast<std::int32_t>((driver.DriverVersion >> shift) & 0xFFFF);
                    };
                    const std::string version = std::to_string(part(48)) + "." + std::to_string(part(32)) + "." +
                                                std::to_string(part(16)) + "." + std::to_string(part(0));
                    const auto text = [](const CHAR* field) {
                        // The name fields are fixed arrays of LINE_LEN characters, so the whole
                        // array is taken and then cleaned.
                        return strings::cleanString(std::string(field, LINE_LEN));
                    };
                    info.setInt32(props::DriverMajorVersion(), part(48));
                    info.setInt32(props::DriverMinorVersion(), part(32));
                    info.setString(props::DriverManufacturer(), text(driver.MfgName));
                    info.setString(props::DriverDescription(), text(driver.Description));
                    info.setString(props::DriverProvider(), text(driver.ProviderName));
                    info.setString(props::DriverVersion(), version);
                    QVK_LOG_INFO << "Major: " << part(48);
                    QVK_LOG_INFO << "Minor: " << part(32);
                    QVK_LOG_INFO << "Manu: " << text(driver.MfgName);
                    QVK_LOG_INFO << "Desc: " << text(driver.Description);
                    QVK_LOG_INFO << "Version: " << version;
                    QVK_LOG_INFO << "Prov: " << text(driver.ProviderName);
                }
                QVK_LOG_DEBUG << "Done enumerating the list";
            }
            // The driver list is freed whether or not it was built.
            SetupDiDestroyDriverInfoList(set, &adapter, SPDIT_COMPATDRIVER);
        }

        CONFIGRET result = CR_SUCCESS;
        // The adapter's own identifier is stored as returned. The child and sibling identifiers
        // below are cleaned first.
        const std::string ownId = deviceIdOf(adapter.DevInst, result);
        if (result == CR_SUCCESS) {
            mergeInto(table, ownId, info);
        }

        QVK_LOG_DEBUG << "Looking for any controller children";
        DEVINST child = 0;
        result = CM_Get_Child(&child, adapter.DevInst, 0);
        if (result != CR_SUCCESS) {
            QVK_LOG_ERROR << "CM_Get_Child failed: " << result;
            continue;
        }
        QVK_LOG_DEBUG << "Getting child's device id";
        const std::string childId = deviceIdOf(child, result);
        if (result != CR_SUCCESS) {
            QVK_LOG_ERROR << "CM_Get_Device_ID_Ex failed: " << result;
            continue;
        }
        QVK_LOG_INFO << "Found child: " << strings::cleanString(childId);
        QVK_LOG_DEBUG << "Now looking for siblings of the child";
        mergeInto(table, strings::cleanString(childId), info);
        DEVINST current = child;
        DEVINST sibling = 0;
        // Starts from the first child and moves from sibling to sibling until CM_Get_Sibling
        // fails, or until maxSiblings steps. A sibling whose identifier cannot be read is logged,
        // and the walk goes on past it.
        for (int walked = 0; walked < maxSiblings && CM_Get_Sibling(&sibling, current, 0) == CR_SUCCESS; ++walked) {
            const std::string siblingId = deviceIdOf(sibling, result);
            if (result == CR_SUCCESS) {
                QVK_LOG_INFO << "Found child: " << strings::cleanString(siblingId);
                mergeInto(table, strings::cleanString(siblingId), info);
            } else {
                QVK_LOG_ERROR << "CM_Get_Device_ID_Ex failed: " << result;
            }
            current = sibling;
        }
        QVK_LOG_DEBUG << "Done finding siblings";
    }
    if (set != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(set);
    }
    return table;
}

void DeviceFinder::matchControllers(const ControllerTable& controllers, core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    for (auto& device : devices) {
        // A drive matches only when its PNPString equals a table key exactly. Drives without a
        // match keep their properties unchanged.
        const auto entry = controllers.find(device->getString(props::PNPString()));
        if (entry == controllers.end()) {
            continue;
        }
        device->properties.merge(entry->second);
        // The port number is read only when both the driver manufacturer and the controller
        // service contain the names tested here, which the merge just above may have set.
        if (strings::contains(device->getString(props::DriverManufacturer()), "Vorax", true) &&
            strings::contains(device->getString(props::ControllerService()), "vexmor", true)) {
            readVSXPortNumber(*device);
        }
    }
}

void DeviceFinder::readVSXPortNumber(core::Device& device)
{
    QVK_SCOPE_TRACE();
    const std::string pnp = device.getString(props::PNPString());
    // The same Enum key that getControllerInfo reads, but for the drive's own instance.
    const std::string keyPath = enumKeyPrefix + pnp;
    // Drivers from 11.5 on (and the enterprise edition) expose their disks as SCSI devices
    // whose location names the bus; older ones write the port number alone.
    const bool scsi = strings::contains(pnp, "SCSI", true);
    if (scsi) {
        QVK_LOG_DEBUG << "SCSI found in PNPString. Assuming it is VSXe or VSX 11.5+";
        QVK_LOG_DEBUG << "Opening key: " << keyPath;
    } else {
        QVK_LOG_DEBUG << "Assuming it is an older VSX driver (pre-11.5)";
    }
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str(), &key);
    if (result != ERROR_SUCCESS) {
        QVK_LOG_ERROR << "RegOpenKey failed: " << result;
        return;
    }
    // The SCSI form of the value is read into a larger buffer than the older numeric form. The
    // value's registry type is not checked.
    const DWORD capacity = scsi ? 260 : 8;
    std::vector<BYTE> buffer(capacity, 0);
    buffer[0] = ' ';
    DWORD size = capacity;
    result = RegQueryValueExA(key, "LocationInformation", nullptr, nullptr, buffer.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        QVK_LOG_ERROR << "RegQueryValueEx failed: " << result;
        return;
    }
    const std::string location = strings::fromCharArray(buffer.data(), capacity);
    if (scsi) {
        // Only the text before the first comma is used. Example: "Bus Number 2, Target Id 0, LUN
        // 0" gives bus "2", so PortNumber becomes 2. A bus number of two or more digits is left
        // unset.
        const std::string first = strings::split(location, ",").front();
        if (!strings::contains(first, "Bus Number ", true)) {
            return;
        }
        const std::string bus = first.substr(std::string("Bus Number ").size());
        if (bus.size() == 1) {
            QVK_LOG_DEBUG << "Setting DevicePath=" << device.getString(props::DevicePath()) << " to port number "
                          << bus;
            device.setInt32(props::PortNumber(), static_cast<std::int32_t>(strings::toInt64(bus)));
        }
    } else if (!strings::contains(location, "Channel", true)) {
        device.setInt32(props::PortNumber(), static_cast<std::int32_t>(strings::toInt64(location)));
    }
}

} // namespace qvk::device_finders::disk_drives
