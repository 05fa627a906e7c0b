#pragma once

#include <cstdint>

#include "qvk/core/Status.h"

namespace qvk::command_paths::nvme::pqv {

// The status of a ReturnCode that the pqv driver left in an "NvmeMini" request:
// 0 is success; anything else is category 3 with the return code as the code
// (values above 7FFFFFFFh keep their bits and read as negative codes).
core::Status driverReturnCodeToStatus(uint32_t returnCode);

} // namespace qvk::command_paths::nvme::pqv
