/*
 * Builds the fixed NVMe completion statuses that callers compare against by name. Each function
 * returns a new Status made from one of the three category aliases, a status code and a message.
 */
#include "qvk/protocol_results/protocol_result_nvme/StatusCodes_NVME.h"

namespace qvk::core::status {

namespace {
constexpr StatusCategory kGeneric = StatusCategory::nvmeGeneric;
constexpr StatusCategory kMedia = StatusCategory::nvmeMedia;
constexpr StatusCategory kPath = StatusCategory::nvmePath;
} // namespace

Status invalidFieldInCommand()
{
    // The only message here without a closing period, so any check on the text must match it
    // exactly.
    return Status(kGeneric, 2, "Invalid Field in Command");
}
Status compareFailure()
{
    // Media codes 85h, 86h and 87h follow in order. Each call constructs its Status anew rather
    // than sharing one instance.
    return Status(kMedia, 0x85, "Compare Failure.");
}
Status accessDenied()
{
    return Status(kMedia, 0x86, "Access Denied.");
}
Status deallocatedOrUnwrittenLogicalBlock()
{
    return Status(kMedia, 0x87, "Deallocated or Unwritten Logical Block.");
}
Status internalPathError()
{
    // Path codes run 0 to 3, then jump to 60h, 70h and 71h.
    return Status(kPath, 0x00, "Internal Path Error.");
}
Status asymmetricAccessPersistentLoss()
{
    return Status(kPath, 0x01, "Asymmetric Access Persistent Loss.");
}
Status asymmetricAccessInaccessible()
{
    return Status(kPath, 0x02, "Asymmetric Access Inaccessible.");
}
Status asymmetricAccessTransition()
{
    return Status(kPath, 0x03, "Asymmetric Access Transition.");
}
Status controllerPathingError()
{
    return Status(kPath, 0x60, "Controller Pathing Error.");
}
Status hostPathingError()
{
    return Status(kPath, 0x70, "Host Pathing Error.");
}
Status commandAbortedByHost()
{
    return Status(kPath, 0x71, "Command Aborted By Host.");
}

} // namespace qvk::core::status
