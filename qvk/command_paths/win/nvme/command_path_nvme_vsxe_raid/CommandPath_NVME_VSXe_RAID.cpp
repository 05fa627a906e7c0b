/*
 * Rewrites each request of the pqv path for the enterprise RAID driver. The SRB_IO_CONTROL
 * signature becomes "NvmeRAID", and the ReturnCode field carries the disk's VSXeDiskId in place of
 * 0.
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_vsxe_raid/CommandPath_NVME_VSXe_RAID.h"

#include <cstddef>
#include <cstring>

#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"
#include "wire/Endian.h"

namespace qvk::command_paths::nvme::vsxe_raid {

CommandPath::CommandPath(std::shared_ptr<core::Connection> connection)
    : Cloned(std::move(connection), constants::COMMAND_PATH_NVME_VSXE_RAID)
{}

void CommandPath::modifyTransferPassthru(core::Payload& request, core::PropertyMap& deviceProperties)
{
    // A request shorter than the header is left untouched rather than written past its end.
    if (request.size() < sizeof(SRB_IO_CONTROL)) {
        return; // no header to rewrite: the pqv path never builds such a request
    }
    std::memcpy(request.data() + offsetof(SRB_IO_CONTROL, Signature), NVME_RAID_SIGNATURE, sizeof(NVME_RAID_SIGNATURE));
    QVK_LOG_INFO << "Updated SrbIoCtrl.Signature for VSXe RAID";
    const std::uint32_t diskId = deviceProperties.getUint32(core::properties::VSXeDiskId());
    // The ReturnCode field is reused on the way in, stored little-endian in 4 bytes, to tell the
    // driver which disk the request is for.
    wire::storeLittleEndian(request.data() + offsetof(SRB_IO_CONTROL, ReturnCode), 4, diskId);
    QVK_LOG_INFO << "Set ReturnCode to the VSXeDiskId: " << diskId;
}

} // namespace qvk::command_paths::nvme::vsxe_raid
