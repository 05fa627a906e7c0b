/*
 * Builds the error for a command id its feature does not handle: code 3, a message naming the id
 * and the feature, an empty third field, and the id and name kept for the getters.
 */
#include "qvk/interfaces/cli/cliframework/NotImplementedErrorResult.h"

#include <utility>

namespace cli::framework {

NotImplementedErrorResult::NotImplementedErrorResult(std::int32_t commandSpecId, std::string featureName)
    : ErrorResult(3,
                  stringFormat("CommandSpecId %d of Feature %s is not supported in the current context.",
                               static_cast<int>(commandSpecId), featureName.c_str()),
                  std::string()),
      commandSpecId(commandSpecId), featureName(std::move(featureName))
{}

} // namespace cli::framework
