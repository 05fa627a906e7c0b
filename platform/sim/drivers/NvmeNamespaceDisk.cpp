/*
 * Routes a namespace disk's control requests: the shared storage-stack answers come first, then
 * SCSI pass-through goes to the port through the namespace's translator, and layout codes go to
 * the disk-class handler; any other code gets ERROR_INVALID_FUNCTION.
 */
#include "platform/sim/drivers/NvmeNamespaceDisk.h"

#include "platform/sim/drivers/DiskDriver.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Scsi.h"

namespace platform::sim {

std::optional<DWORD> NvmeNamespaceDisk::storageControl(IoRequest& request)
{
    return answerStorageDisk(request, dynamic_cast<const Device&>(controller_), DiskPort::Nvme, facts, storage());
}

DWORD NvmeNamespaceDisk::control(IoRequest& request)
{
    if (const auto answer = storageControl(request)) {
        return *answer;
    }
    switch (request.code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return port_.control(request, translator_);
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
        return diskClassControl(request, storage());
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

} // namespace platform::sim
