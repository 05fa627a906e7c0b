#pragma once

#include <cstdint>
#include <string>

#include "qvk/core/Status.h"

namespace qvk::command_paths::nvme::pqv {

// The status of a ReturnCode that the pqv driver left in an "NvmeMini" request:
// 0 is success; anything else is category 3 with the return code as the code
// (values above 7FFFFFFFh keep their bits and read as negative codes).
core::Status driverReturnCodeToStatus(uint32_t returnCode);

// The names of the "NvmeMini" control codes this system sends as NVMe pass-through:
// "NVME_PASS_THROUGH_SRB_IO_CODE", "NVME_PASS_THROUGH_VENDOR_SPECIFIC_ADMIN_COMMAND",
// otherwise "Unknown Control Code".
std::string controlCodeToString(uint32_t controlCode);
// The completion-entry validity byte and its error code, as the driver names them;
// "Unknown value" for any other.
std::string cqeValidityToString(uint8_t validity);
std::string cqeValidityErrorToString(uint8_t error);

} // namespace qvk::command_paths::nvme::pqv
