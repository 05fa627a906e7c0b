/*
 * Maps the platform's storage control codes to their printed names; a code not in the map has no
 * entry to show.
 */
#include "qvk/core/TransportConstants.h"

#include "platform/win32/Scsi.h"
#include "platform/win32/Storage.h"

namespace qvk::constants {

const std::map<std::uint32_t, std::string> StorageIoctlNames{
    {IOCTL_SCSI_MINIPORT, "IOCTL_SCSI_MINIPORT"},
    {IOCTL_STORAGE_RESET_BUS, "IOCTL_STORAGE_RESET_BUS"},
    {IOCTL_STORAGE_REINITIALIZE_MEDIA, "IOCTL_STORAGE_REINITIALIZE_MEDIA"},
};

} // namespace qvk::constants
