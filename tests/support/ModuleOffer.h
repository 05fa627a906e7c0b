#pragma once

// What the test store module "image" offers while the object lives: the bytes of the image
// file FWMODULE_IMAGE names, and FWMODULE_DESTINATION as the revision the update brings
// (none given: the module's own). Both go with the object, so no later test in the same
// process meets them.

#include <cstdlib>
#include <string>

namespace marlux::testing {

class ModuleOffer {
public:
    ModuleOffer(const std::string& image, const char* destination)
    {
        ::setenv("FWMODULE_IMAGE", image.c_str(), 1);
        if (destination != nullptr) {
            ::setenv("FWMODULE_DESTINATION", destination, 1);
        } else {
            ::unsetenv("FWMODULE_DESTINATION");
        }
    }
    ~ModuleOffer()
    {
        ::unsetenv("FWMODULE_IMAGE");
        ::unsetenv("FWMODULE_DESTINATION");
    }
    ModuleOffer(const ModuleOffer&) = delete;
    ModuleOffer& operator=(const ModuleOffer&) = delete;
};

} // namespace marlux::testing
