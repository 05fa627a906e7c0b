#pragma once

// A command id that its feature does not handle (error code 3).

#include <cstdint>
#include <string>

#include "qvk/interfaces/cli/cliframework/ErrorResult.h"

namespace cli::framework {

class NotImplementedErrorResult : public ErrorResult {
public:
    NotImplementedErrorResult(std::int32_t commandSpecId, std::string featureName);

    std::int32_t getCommandSpecId() const { return commandSpecId; }
    const std::string& getFeatureName() const { return featureName; }

private:
    std::int32_t commandSpecId;
    std::string featureName;
};

} // namespace cli::framework
