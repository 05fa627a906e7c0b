/*
 * Lists the NVDIMM modules that the storage-class-memory bus reports, and adds each one an FMI
 * command path answers on as a device. scan opens the root connection and fills a fixed buffer
 * through getPhysicalDevices. It checks the returned length, then for each entry reads the NFIT
 * handle and builds the module's path with modulePath. It opens a connection there and lets
 * addFmiCommandPath test it. Reaching the OS and making the command path go only through openRoot,
 * openDevice, getPhysicalDevices and createCommandPath, which scan calls in turn. A module whose
 * connection fails to open, or whose FMI test fails, is dropped.
 */
#include "qvk/device_finders/win/device_finder_nvdimm/DeviceFinder_NVDIMM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scm.h"
#include "qvk/command_paths/win/fmi/command_path_fmi_msft/CommandPath_FMI_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_NVDIMM.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

namespace qvk::device_finders::nvdimm {

namespace {

// listHead is the byte offset of the first entry, and entries follow every entrySize bytes, so
// entry i starts at listHead + i * entrySize.
constexpr std::size_t listHead = offsetof(SCM_PHYSICAL_DEVICES, Devices);
constexpr std::size_t entrySize = sizeof(SCM_PHYSICAL_DEVICE_INSTANCE);
// The list with one entry: the least the driver returns and the finder reads.
constexpr std::uint32_t smallestList = listHead + entrySize;
constexpr std::uint32_t maxModules = 257;
// The buffer holds the list header and maxModules entries, and the static_assert fixes both sizes
// at compile time.
constexpr std::uint32_t listBufferSize = listHead + maxModules * entrySize;
static_assert(smallestList == 536 && listBufferSize == 134680);

core::Property isCommandPathFmiMsft()
{
    return core::Property("IsCommandPathFMIMSFT", "Is Command Path FMI MSFT", core::property_types::boolean());
}

// The formatted path is written into a 64-byte buffer, and snprintf truncates a longer result
// rather than writing past it.
std::string modulePath(std::uint32_t nfitHandle)
{
    char path[64] = {};
    std::snprintf(path, sizeof(path), constants::NVDIMM_DEVICE_PATH_FORMAT, nfitHandle);
    return path;
}

// memcpy reads the value whether or not offset is aligned for a uint32, and the caller must keep
// offset + 4 within the buffer.
std::uint32_t dwordAt(const core::Payload& buffer, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.data() + offset, sizeof(value));
    return value;
}

} // namespace

DeviceFinder::DeviceFinder() : Prototype("NVDIMM") {}

std::shared_ptr<core::Connection> DeviceFinder::openRoot()
{
    return std::make_shared<connections::path::Connection>(constants::NVDIMM_ROOT_PATH);
}

std::shared_ptr<core::Connection> DeviceFinder::openDevice(const std::string& path)
{
    return std::make_shared<connections::path::Connection>(path);
}

// A connection that is not a path connection gives false with no IOCTL sent; otherwise
// bytesReturned is set from the driver even when the call fails.
bool DeviceFinder::getPhysicalDevices(core::Payload& buffer, std::uint32_t& bytesReturned,
                                      const std::shared_ptr<core::Connection>& connection)
{
    const auto path = std::dynamic_pointer_cast<connections::path::Connection>(connection);
    if (!path) {
        return false;
    }
    DWORD returned = 0;
    const BOOL ok = connections::path::synchronousDeviceIoControl(path->getHandle(), IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES,
                                                                  nullptr, 0, buffer.data(), buffer.size(), &returned);
    bytesReturned = returned;
    return ok != FALSE;
}

std::shared_ptr<core::CommandPath> DeviceFinder::createCommandPath(const std::shared_ptr<core::Connection>& connection)
{
    return std::make_shared<command_paths::fmi::msft::CommandPath>(connection);
}

// The path's test reads the device's properties, and only when it passes are the flag, the path,
// the FMI command set (named after the path) and the FMI identifier added; on false the device is
// left as it was.
bool DeviceFinder::addFmiCommandPath(const std::shared_ptr<core::Connection>& connection, core::Device& device)
{
    auto path = createCommandPath(connection);
    if (!path->test(device.properties)) {
        return false;
    }
    device.setBool(isCommandPathFmiMsft(), true);
    const std::string name = path->getName();
    device.addCommandPath(std::move(path));
    device.setCommandSet(constants::COMMAND_SET_FMI, name);
    device.addProtocolIdentifier(protocol_identifiers::fmi::ProtocolIdentifier());
    return true;
}

void DeviceFinder::scan(core::DeviceScanList& devices)
{
    QVK_SCOPE_TRACE();
    auto root = openRoot();
    if (root->open() != core::status::completedSuccessfully()) {
        QVK_LOG_WARNING << "Couldn't open a connection to the SCM Root.";
        return;
    }
    core::Payload buffer(listBufferSize);
    std::uint32_t bytesReturned = 0;
    // Clearing the last error first makes GetLastError, logged below, report this IOCTL's error
    // rather than one left over.
    SetLastError(0);
    const bool ok = getPhysicalDevices(buffer, bytesReturned, root);
    // The length checks run before ok is looked at, so a short or oversized reply is rejected
    // whether or not the call succeeded.
    if (bytesReturned > buffer.size()) {
        QVK_LOG_ERROR << "Somehow more were bytes returned than we support. Did we find a system with more than 256 "
                         "NVDIMM devices? Let Tolbin borrow this system!";
        return;
    }
    if (bytesReturned < smallestList) {
        QVK_LOG_ERROR << "The bytesReturned was not large enough to cast to SCM_PHYSICAL_DEVICES struct";
        return;
    }
    if (buffer.size() < smallestList) {
        QVK_LOG_ERROR << "The payload os not large enough to cast to SCM_PHYSICAL_DEVICES struct";
        return;
    }
    if (!ok) {
        QVK_LOG_ERROR << "IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES failed with OS error: " << GetLastError();
        return;
    }
    // The count is capped by the whole entries actually returned: with bytesReturned equal to
    // smallestList and a reported count of 3, (smallestList - listHead) / entrySize is 1, so one
    // module is read and the mismatch is logged.
    const std::uint32_t reported = dwordAt(buffer, offsetof(SCM_PHYSICAL_DEVICES, DeviceCount));
    // Only the entries the driver returned are read.
    const std::uint32_t count = std::min<std::uint32_t>(reported, (bytesReturned - listHead) / entrySize);
    if (count < reported) {
        QVK_LOG_ERROR << "IOCTL_SCM_BUS_GET_PHYSICAL_DEVICES reported " << reported << " devices in " << bytesReturned
                      << " bytes";
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t handle =
            dwordAt(buffer, listHead + i * entrySize + offsetof(SCM_PHYSICAL_DEVICE_INSTANCE, NfitHandle));
        const std::string path = modulePath(handle);
        auto device = std::make_unique<core::Device>();
        device->setString(core::properties::DevicePath(), path);
        auto connection = openDevice(path);
        if (connection->open() != core::status::completedSuccessfully()) {
            QVK_LOG_WARNING << "Couldn't open a connection to the device at " << path;
            continue;
        }
        // Both identifiers are added before the FMI test, and a device that fails the test is
        // discarded along with them.
        device->addProtocolIdentifier(protocol_identifiers::nvdimm::ProtocolIdentifier());
        device->addProtocolIdentifier(protocol_identifiers::system::ProtocolIdentifier());
        if (addFmiCommandPath(connection, *device)) {
            devices.push_back(std::move(device));
        }
    }
}

} // namespace qvk::device_finders::nvdimm
