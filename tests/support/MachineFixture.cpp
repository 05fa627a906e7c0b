/*
 * Reads fixture files whole in binary, throwing with the path when one cannot be opened or is
 * empty, since streaming a buffer that inserts nothing fails; machine names resolve under
 * MARLUX_MACHINES_DIR.
 */
#include "tests/support/MachineFixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace marlux::testing {

std::string fixtureText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        throw std::runtime_error("cannot read the fixture " + path);
    }
    return text.str();
}

std::string machineFixtureText(const std::string& name)
{
    return fixtureText(std::string(MARLUX_MACHINES_DIR) + "/" + name);
}

} // namespace marlux::testing
