#pragma once

// The "version" command: the product title, the tool's version and its description, and
// on request the licence agreement.

#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/FeatureBase.h"

namespace cli::version {

inline constexpr char PRODUCT_TITLE[] = "Vorax Marlux Firmware Utility";
inline constexpr char TOOL_VERSION[] = "8.0.42";
inline constexpr char TOOL_DESCRIPTION[] = "Interact and configure Vorax SSDs.";

class VersionFeature : public framework::FeatureBase {
public:
    VersionFeature();

    std::unique_ptr<framework::ResultBase> run(const framework::CommandSpec& spec,
                                               const framework::ParsedCommand& parsed) override;
    std::vector<framework::CommandSpec> getPaths() override;

    // The copyright heading, the title and version, and the agreement.
    static std::string licenceText();

    const std::string name;
};

} // namespace cli::version
