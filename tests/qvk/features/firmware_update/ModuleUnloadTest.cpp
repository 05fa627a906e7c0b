// The store modules a firmware update loads go with it. This test lies in the small
// executable of the program's folder, not beside the other module tests: the address
// sanitizer keeps a library that ran mapped after its last dlclose, so only a build without
// it shows the unload, and the thread checker's build of tools/test.sh, which has none,
// builds this executable alone.
#include <dlfcn.h>

#include <string>

#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"

namespace {

using marlux::testing::ModuleFolder;
using marlux::testing::searchFolders;
using qvk::features::firmware_update::FirmwareUpdate;

TEST(FirmwareModules, NoLibraryStaysLoadedAfterConstruction)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer a library that ran can stay mapped after its last
    // dlclose; the unload is shown by the thread checker's build.
    GTEST_SKIP();
#endif
    ModuleFolder folder;
    // general7 beside this program is listed first, so of two of equal date it is chosen.
    const std::string chosen = std::string(FIRMWARE_TEST_PROGRAM_DIR) + "/FirmwareModules/general7.so";
    const std::string sameDate = folder.add("general7", "a.so");
    const std::string passedOver = folder.add("general5", "b.so");
    {
        FirmwareUpdate update(marlux::testing::makersDrive(), searchFolders({folder.path()}));
        EXPECT_EQ(update.getFirmwareBinaries().size(), 2u);
    }
    for (const std::string& path : {chosen, sameDate, passedOver}) {
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << path;
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
}

} // namespace
