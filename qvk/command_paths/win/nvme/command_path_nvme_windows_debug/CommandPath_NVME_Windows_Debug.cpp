/*
 * Keeps the pqv path and replaces only its test: it asks the driver to identify itself as the
 * debug build. A non-Vorax driver manufacturer fails the test without any driver call.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_windows_debug/CommandPath_NVME_Windows_Debug.h"

#include <cstring>

#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/core/System.h"
#include "qvk/core/TransportConstants.h"

namespace qvk::command_paths::nvme::windows_debug {

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(std::move(connection), constants::COMMAND_PATH_NVME_WINDOWS_DEBUG)
{}

bool CommandPath::test(core::PropertyMap& deviceProperties)
{
    QVK_SCOPE_TRACE();
    // An empty or missing manufacturer does not stop the test; only a named maker other than Vorax
    // does.
    const std::string manufacturer =
        core::strings::cleanString(deviceProperties.getString(core::properties::DriverManufacturer()));
    if (!manufacturer.empty() && !core::strings::contains(manufacturer, "Vorax", true)) {
        QVK_LOG_DEBUG << "Windows Debug NVMe test result: false due to non-Vorax driver manufacturer";
        return false;
    }
    // A fixed-size request on the stack, zero-filled, so only the header fields below are set.
    NVME_PASS_THROUGH_IOCTL request{};
    request.SrbIoCtrl.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(request.SrbIoCtrl.Signature, NVME_MINIPORT_SIGNATURE, sizeof(NVME_MINIPORT_SIGNATURE));
    request.SrbIoCtrl.Timeout = timeoutSeconds(timeoutNs);
    request.SrbIoCtrl.ControlCode = NVME_DEBUG_DRIVER_IDENTIFICATION;
    // Length covers everything in the request after the SRB_IO_CONTROL.
    request.SrbIoCtrl.Length = sizeof(request) - sizeof(SRB_IO_CONTROL);
    // Clears the last error so that the one logged on failure comes from this call alone.
    SetLastError(0);
    QVK_LOG_DEBUG << "Calling DeviceIOControl: IOCTL_SCSI_MINIPORT (NVME_DEBUG_DRIVER_IDENTIFICATION)";
    DWORD returned = 0;
    bool passed = false;
    if (!connections::path::synchronousDeviceIoControl(handleOf(connection), IOCTL_SCSI_MINIPORT, &request,
                                                       sizeof(request), &request, sizeof(request), &returned)) {
        const DWORD error = GetLastError();
        QVK_LOG_DEBUG << "IOCTL failed via OS Error: " << error << " = " << core::getSystemErrorMessage(error);
    } else if (returned < sizeof(SRB_IO_CONTROL)) {
        QVK_LOG_DEBUG << "IOCTL returned " << returned << " bytes, too few for a driver return code";
    } else if (request.SrbIoCtrl.ReturnCode != NVME_IOCTL_SUCCESS) {
        QVK_LOG_DEBUG << "IOCTL failed via Driver Return Code: " << request.SrbIoCtrl.ReturnCode << " = "
                      << pqv::driverReturnCodeToStatus(request.SrbIoCtrl.ReturnCode).message();
    } else {
        QVK_LOG_DEBUG << "IOCTL passed via NVME_IOCTL_SUCCESS.";
        passed = true;
    }
    QVK_LOG_INFO << "Windows Debug NVMe test result: " << core::strings::boolToString(passed);
    return passed;
}

} // namespace qvk::command_paths::nvme::windows_debug
