#pragma once

#include <memory>

#include "qvk/core/PropertyMap.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::firmware_update {

class SendFirmware;

// The image sender for the first command set the drive serves, in the order ATA, NVMe,
// SCSI, FMI, with the line that names the protocol; no sender and no line when it
// serves none of them. The sender keeps its own copy of the parameters.
struct SenderChoice {
    std::unique_ptr<SendFirmware> sender;
    const char* protocolLine = nullptr;
};

SenderChoice chooseSender(const std::shared_ptr<core::Device>& device, const core::PropertyMap& parameters);

} // namespace qvk::features::firmware_update
