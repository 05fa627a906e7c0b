#include "qvk/core/TransportConstants.h"

namespace qvk::constants {

const std::map<std::uint32_t, std::string> StorageIoctlNames{
    {0x0004D008u, "IOCTL_SCSI_MINIPORT"},
    {0x002D5000u, "IOCTL_STORAGE_RESET_BUS"},
    {0x002D9640u, "IOCTL_STORAGE_REINITIALIZE_MEDIA"},
};

} // namespace qvk::constants
