#pragma once

#include <memory>

#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::nvme::vsxe_raid {

// "nvme::vsxe_raid": the pqv path to a disk behind the enterprise edition of the maker's
// RAID driver; every request becomes an "NvmeRAID" request addressed by the disk's
// "VSXeDiskId".
class CommandPath : public core::Cloned<CommandPath, pqv::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    void modifyTransferPassthru(core::Payload& request, core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::nvme::vsxe_raid
