#pragma once

#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_results::scsi {
struct SenseData;
}

namespace qvk::command_paths::scsi::msft {

// "scsi::msft": SCSI commands to a disk through the inbox SCSI pass-through
// (IOCTL_SCSI_PASS_THROUGH_DIRECT), one request per command, on a device-path
// connection. The transaction carries the data read and a SCSI result with the 32
// sense bytes the driver returned.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "SCSI" with a CDB of at most 16 bytes. A GOOD status, or a
    // CHECK CONDITION whose sense is not judged an error (isSenseError), is success.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // INQUIRY through sendCommand; true when it succeeds with sense that reports no
    // error (response code 00h, 70h or 72h, sense key NO SENSE or RECOVERED ERROR).
    bool test(core::PropertyMap& deviceProperties) override;
};

// Whether sense data returned with CHECK CONDITION report an error: current errors
// (70h, 72h) except NO SENSE without ASC 06h, RECOVERED ERROR, and ABORTED COMMAND
// without an ASC. Deferred errors and other response codes never do.
bool isSenseError(const protocol_results::scsi::SenseData& sense);

} // namespace qvk::command_paths::scsi::msft
