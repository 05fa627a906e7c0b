#pragma once

// A firmware image's bytes as a file of a test's folder, for the program or a store module
// to read: the file made anew under the name given; its path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

std::string writeImageFile(const TemporaryFolder& folder, const std::vector<std::uint8_t>& image,
                           std::string_view name = "image.bin");

} // namespace marlux::testing
