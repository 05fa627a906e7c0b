#include "qvk/core/TransportConstants.h"

#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"

namespace qvk::constants {

const std::map<std::string, GUID> DeviceInterfaceGuids{
    {"GUID_DEVINTERFACE_DISK", {0x53F56307u, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}},
    {"GUID_DEVINTERFACE_STORAGE_SPACE_HIDDEN_DISK_POOL",
     {0x7FCCC86Cu, 0x228A, 0x40AD, {0x8A, 0x58, 0xF5, 0x90, 0xAF, 0x7B, 0xFD, 0xCE}}},
};

const std::map<std::uint32_t, std::string> StorageIoctlNames{
    {IOCTL_SCSI_MINIPORT, "IOCTL_SCSI_MINIPORT"},
    {IOCTL_STORAGE_RESET_BUS, "IOCTL_STORAGE_RESET_BUS"},
    {IOCTL_STORAGE_REINITIALIZE_MEDIA, "IOCTL_STORAGE_REINITIALIZE_MEDIA"},
};

} // namespace qvk::constants
