/*
 * Command parts that both the command specs and the argument translation rely on. The names are
 * the spellings the translated argument list must use, and each part carries the value rules the
 * framework's parser applies to that target or option. Several parts share one name and differ
 * only in their required flags.
 */
#pragma once

// The tool's own command parts, shared by its sources.

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

namespace marlux::constants {

// Must match the literal "-voraxssd" that translateArguments emits for an installer drive switch,
// or translated lines would name a target no command knows.
inline constexpr char TARGET_VORAXSSD_NAME[] = "-voraxssd";
// Also the key under which the parsed log file name is looked up before and after a run.
inline constexpr char TARGET_LOG_NAME[] = "-log";

// Optional, with an optional value, so the target may stand alone as in "show -voraxssd"; both
// show and load use it.
inline const cli::framework::CommandPart TARGET_VORAXSSD{.name = TARGET_VORAXSSD_NAME,
                                                         .required = false,
                                                         .valueText = "Index|SerialNumber",
                                                         .valueRequired = false,
                                                         .description = "Device index or serial number",
                                                         .alias = "",
                                                         .noValue = false};
// The log target needs a file name: "-log" alone does not satisfy it.
inline const cli::framework::CommandPart TARGET_LOG{.name = TARGET_LOG_NAME,
                                                    .required = false,
                                                    .valueText = "Filename",
                                                    .valueRequired = true,
                                                    .description = "A filename is required.",
                                                    .alias = "",
                                                    .noValue = false};

// The rest of the tool's vocabulary, which no command of this build uses.
inline const cli::framework::CommandPart TARGET_VORAXSSD_SELECT{
    .name = TARGET_VORAXSSD_NAME,
    .required = true,
    .valueText = "Index|SerialNumber",
    .valueRequired = false,
    .description = "Device index or serial number can be used to select a single Vorax SSD.",
    .alias = "",
    .noValue = false};
// Both the target and its value are required, unlike TARGET_VORAXSSD.
inline const cli::framework::CommandPart TARGET_VORAXSSD_REQUIRED{.name = TARGET_VORAXSSD_NAME,
                                                                  .required = true,
                                                                  .valueText = "Index|SerialNumber",
                                                                  .valueRequired = true,
                                                                  .description =
                                                                      "Device index or serial number is required.",
                                                                  .alias = "",
                                                                  .noValue = false};
// Named like the silent option, but with value text and noValue false, so it may take a value.
inline const cli::framework::CommandPart OPTION_SILENT_VALUE{.name = "-silent",
                                                             .required = false,
                                                             .valueText = "Silent",
                                                             .valueRequired = false,
                                                             .description = "Silent option",
                                                             .alias = "",
                                                             .noValue = false};
// A required flag that takes no value at all.
inline const cli::framework::CommandPart TARGET_BACKGROUND_PROCESSING{.name = "-background_processing",
                                                                      .required = true,
                                                                      .valueText = "",
                                                                      .valueRequired = false,
                                                                      .description = "ReportMode property is required",
                                                                      .alias = "",
                                                                      .noValue = true};

} // namespace marlux::constants
