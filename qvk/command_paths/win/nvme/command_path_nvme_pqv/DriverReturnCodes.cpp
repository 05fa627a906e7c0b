/*
 * Turns the NVMe driver's ReturnCode into a Status and names the control codes and the two CQE
 * validity fields for logging. Codes 1 to 40 are looked up by position in a table, 0x180 and 0x181
 * by a switch, and any other nonzero code keeps its number with "Unknown error.". The validity
 * names are also indexed by their value, and values beyond the table give "Unknown value".
 */
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/DriverReturnCodes.h"

#include <array>
#include <string_view>

#include "platform/win32/VoraxDrivers.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::command_paths::nvme::pqv {

namespace {

// Return codes 1 to 40 in order; the driver defines nothing from 41 to 383.
constexpr std::array<std::string_view, 40> kLowCodes{
    "Internal driver error.",
    "IOCTL error. Invalid IOCTL code.",
    "IOCTL error. Invalid signature.",
    "IOCTL error. Insufficient input buffer.",
    "IOCTL error. Insufficient output buffer.",
    "IOCTL error. Unsupported Admin command.",
    "IOCTL error. Unsupported NVM command.",
    "IOCTL error. Unsupported operation.",
    "IOCTL error. Invalid Admin vendor specific opcode.",
    "IOCTL error. Invalid NVM vendor specific opcode.",
    "IOCTL error. Admin vendor specific not supported.",
    "IOCTL error. NVM vendor specific not supported.",
    "IOCTL error. Invalid direction specified.",
    "IOCTL error. Invalid meta buffer length.",
    "IOCTL error. PRP translation error.",
    "IOCTL error. Invalid path target ID.",
    "IOCTL error. Format NVM pending.",
    "IOCTL error. Format NVM failed.",
    "IOCTL error. Invalid namespace id.",
    "IOCTL error. Max SSD namespaces reached.",
    "IOCTL error. Zero data transfer length error.",
    "IOCTL error. Max AER reached.",
    "IOCTL error. Namespace attachment failed.",
    "IOCTL error. Namespace failure with valid completion entry.",
    "IOCTL error. The drive is uninitialized.",
    "IOCTL error. Max number of IO queues has been reached.",
    "IOCTL error. Admin queue already exists.",
    "IOCTL error. NVMe enumeration failed",
    "IOCTL error. Invalid queue id was provided.",
    "IOCTL error. Duplicate queue id was provided.",
    "IOCTL error. Mismatching queue ids detected",
    "IOCTL error. Invalid IV.",
    "IOCTL error. Duplicate IV.",
    "IOCTL error. No completion queue.",
    "IOCTL error. No submission queue.",
    "IOCTL error. Submission queue exists.",
    "IOCTL error. No queues exist.",
    "IOCTL error. The drive is busy.",
    "IOCTL error. Max queue size has been reached.",
    "IOCTL error. Invalid NLB and/or LBA for nvmeRead/nvmeWrite.",
};

// 0x180 is 384, the first code after the undefined range.
constexpr uint32_t kInvalidStreamsStrategy = 0x180;
constexpr uint32_t kOverlappingLbaRange = 0x181;

std::string_view messageOf(uint32_t returnCode)
{
    // The table is indexed by code minus one. For example, code 22 gives kLowCodes[21], "IOCTL
    // error. Max AER reached."
    if (returnCode >= 1 && returnCode <= kLowCodes.size()) {
        return kLowCodes[returnCode - 1];
    }
    switch (returnCode) {
    case kInvalidStreamsStrategy:
        return "IOCTL error. Invalid streams strategy was provided.";
    case kOverlappingLbaRange:
        return "IOCTL error. Overlapping LBA range was given.";
    default:
        return "Unknown error.";
    }
}

} // namespace

core::Status driverReturnCodeToStatus(uint32_t returnCode)
{
    // Zero is the driver's success, so it gets the ordinary success status rather than a
    // driver-category one.
    if (returnCode == 0) {
        return core::status::completedSuccessfully();
    }
    // The status keeps the driver's number in its own category, so two unknown codes stay
    // distinguishable even though they share the message "Unknown error.".
    return core::Status(core::StatusCategory::nvmeDriverReturnCode, static_cast<int32_t>(returnCode),
                        std::string(messageOf(returnCode)));
}

std::string controlCodeToString(uint32_t controlCode)
{
    // Only the two codes that controlCodeFor can pick have names.
    switch (controlCode) {
    case NVME_PASS_THROUGH_SRB_IO_CODE:
        return "NVME_PASS_THROUGH_SRB_IO_CODE";
    case NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND:
        return "NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND";
    default:
        return "Unknown Control Code";
    }
}

std::string cqeValidityToString(uint8_t validity)
{
    static constexpr std::array<std::string_view, 3> names{"CQE_VALIDITY_UNDETERMINED", "CQE_VALIDITY_VALID",
                                                           "CQE_VALIDITY_INVALID"};
    // The value is the index: 0 undetermined, 1 valid, 2 invalid; 3 and above give "Unknown
    // value".
    return std::string(validity < names.size() ? names[validity] : "Unknown value");
}

std::string cqeValidityErrorToString(uint8_t error)
{
    static constexpr std::array<std::string_view, 7> names{
        "CQE_VALIDITY_ERROR_UNDETERMINED",   "CQE_VALIDITY_ERROR_CMD_NOT_SENT",
        "CQE_VALIDITY_ERROR_CMD_TIMED_OUT",  "CQE_VALIDITY_ERROR_SQID_NOT_MATCHED",
        "CQE_VALIDITY_ERROR_INVALID_CMD_ID", "CQE_VALIDITY_ERROR_INCORRECT_PHASE_TAG",
        "CQE_VALIDITY_ERROR_NO_ERROR"};
    // Values 0 to 6 index the names, with 6 the no-error value; 7 and above give "Unknown value".
    return std::string(error < names.size() ? names[error] : "Unknown value");
}

} // namespace qvk::command_paths::nvme::pqv
