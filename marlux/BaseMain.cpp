/*
 * Runs one command line. createFeature supplies the drive feature, and KelmMain overrides it to
 * supply its own. run registers that feature and the version feature, translates and orders the
 * arguments, then either executes them or refuses an empty drive switch. It prints the result
 * unless silent, and filterExitCode has the last word on the code: KelmMain narrows it and
 * BaseMain leaves it as it is.
 */
#include "marlux/BaseMain.h"

#include <iostream>

#include "marlux/KelmVoraxSSDFeature.h"
#include "marlux/ToolErrorResult.h"
#include "marlux/VoraxSSDFeature.h"
#include "qvk/core/StatusCodes.h"

namespace marlux {

BaseMain::BaseMain() = default;

BaseMain::~BaseMain()
{
    // The framework holds the features by pointer, so its list is emptied before the members it
    // points into are destroyed.
    framework.clearFeatureList();
}

void BaseMain::addForceOption()
{
    arguments.emplace_back("-force");
    forced = true;
}

void BaseMain::filterExitCode() {}

std::unique_ptr<cli::framework::FeatureBase> BaseMain::createFeature()
{
    return std::make_unique<voraxssd::VoraxSSDFeature>();
}

std::int32_t BaseMain::run(int argc, const char* const* argv)
{
    // Owned here and destroyed once its result is printed, so a host that calls the tool
    // again and again does not gather engines and open handles.
    const std::unique_ptr<cli::framework::FeatureBase> feature = createFeature();
    framework.registerFeature("VoraxSSD", feature.get());
    framework.registerFeature(version.name, &version);
    framework.name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";

    translateArguments(argc, argv);
    orderArguments();

    std::unique_ptr<cli::framework::ResultBase> result;
    if (emptyDriveSwitch) {
        const qvk::core::Status invalid = qvk::core::status::invalidDeviceId();
        result = std::make_unique<ToolErrorResult>(invalid.code(), invalid.message());
    } else {
        result = framework.execute(arguments);
    }
    // A command that yields no result at all leaves the exit code 0.
    exitCode = 0;
    if (result) {
        exitCode = result->getErrorCode();
        if (!silent) {
            std::cout << result->output() << std::endl;
        }
    }
    filterExitCode();
    result.reset();
    framework.clearFeatureList();
    return exitCode;
}

void KelmMain::filterExitCode()
{
    const auto code = static_cast<std::uint32_t>(exitCode);
    // The code is compared unsigned, so no negative code passes: -5 becomes 4294967291 and is
    // turned into 1.
    if (code != 0 && code != 1 && code != 1602 && code != 4000) {
        exitCode = 1;
    }
}

std::unique_ptr<cli::framework::FeatureBase> KelmMain::createFeature()
{
    return std::make_unique<voraxssd::KelmVoraxSSDFeature>();
}

} // namespace marlux
