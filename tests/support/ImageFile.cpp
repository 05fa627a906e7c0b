#include "tests/support/ImageFile.h"

#include <fstream>
#include <stdexcept>

namespace marlux::testing {

std::string writeImageFile(const TemporaryFolder& folder, const std::vector<std::uint8_t>& image, std::string_view name)
{
    const std::string file = folder.file(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    // A test that went on without its image would fail far from the cause.
    if (!out) {
        throw std::runtime_error(file + ": the image could not be written");
    }
    return file;
}

} // namespace marlux::testing
