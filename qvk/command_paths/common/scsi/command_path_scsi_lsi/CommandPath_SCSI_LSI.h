#pragma once

#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::scsi::lsi {

// "scsi::lsi": SCSI commands to a drive behind an LSI adapter, as SCSI pass-through of
// the adapter library (type 6, command 0) on an LSI adapter connection. The drive is
// addressed by "LSIControllerId" and "LSIDeviceId"; the transaction carries the data read
// and a SCSI result with the 32 sense bytes the library returned.
class CommandPath : public core::Cloned<CommandPath, core::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "SCSI" with a CDB of at most 16 bytes. Sense data the library
    // returns with its success are judged as scsi::msft judges them.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& inputPayload,
                                         core::PropertyMap& deviceProperties) override;
    // REQUEST SENSE through sendCommand; true when it succeeds with sense of response code
    // 00h or 70h and sense key NO SENSE or RECOVERED ERROR.
    bool test(core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::scsi::lsi
