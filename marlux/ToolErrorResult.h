#pragma once

// An error of the tool itself. Its codes are the tool's own (2 is a job status error),
// so every code is shown as "Error", never as the framework's "Out of Memory" for 2.

#include <cstdint>
#include <string>
#include <utility>

#include "qvk/interfaces/cli/cliframework/ErrorResult.h"

namespace marlux {

class ToolErrorResult : public cli::framework::ErrorResult {
public:
    ToolErrorResult(std::int32_t code, std::string text) : ErrorResult(code, std::move(text), std::string()) {}

    std::string getErrorString() const override { return "Error"; }
};

} // namespace marlux
