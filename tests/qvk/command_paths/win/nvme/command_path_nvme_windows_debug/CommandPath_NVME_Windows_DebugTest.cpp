// "nvme::windows_debug": the pqv path whose test asks the driver whether it is the debug
// build, against the simulated debug and release builds of the maker's miniport.
#include "qvk/command_paths/win/nvme/command_path_nvme_windows_debug/CommandPath_NVME_Windows_Debug.h"

#include "platform/win32/Scsi.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::field;
using marlux::testing::NvmeStack;
using qvk::command_paths::nvme::windows_debug::CommandPath;

// Tests the windows_debug NVMe path, which sends commands as the pqv path does but decides test()
// by asking the miniport whether it is the debug build. The fixture opens the simulated debug
// build. The first test walks DriverManufacturer values and counts the miniport requests each one
// causes, then checks the query's bytes. The second runs test() against the release build, which
// refuses the query and logs why. It also checks that a clone keeps the name, the test and the
// command path.
class DebugPathTest : public NvmeStack {
protected:
    CommandPath path{open(marlux::testing::debugPort)};
};

TEST_F(DebugPathTest, TheDriverIdentifiesItsBuildUnlessAnotherMakerIsNamed)
{
    // asked is the number of miniport requests expected (1 or 0), and passes is test()'s result.
    struct Case {
        const char* manufacturer; // null: absent
        bool asked;
        bool passes;
    };
    const Case cases[] = {
        {nullptr, true, true},
        {" \t\x01 ", true, true}, // nothing left once cleaned
        {"  Acme vorax storage  ", true, true},
        {"Kestrilum Storage", false, false},
    };
    for (const Case& c : cases) {
        // Clearing the recorded requests makes controls() count only this case's query.
        machine->clearRequests();
        qvk::core::PropertyMap properties;
        if (c.manufacturer != nullptr) {
            properties.setString(qvk::core::properties::DriverManufacturer(), c.manufacturer);
        }
        EXPECT_EQ(path.test(properties), c.passes) << (c.manufacturer ? c.manufacturer : "absent");
        // A value naming another maker fails test() before any request is sent, whereas an absent,
        // blank or matching value leads to exactly one query.
        EXPECT_EQ(controls(IOCTL_SCSI_MINIPORT).size(), c.asked ? 1u : 0u);
    }
    qvk::core::PropertyMap properties;
    // An empty map always leads to a query, so its bytes can be inspected.
    path.test(properties);
    const auto request = lastInput(IOCTL_SCSI_MINIPORT);
    // The query is 153 bytes, with the "NvmeMini" signature at bytes 4 to 11 followed by four
    // 4-byte fields with fixed values.
    ASSERT_EQ(request.size(), 153u);
    EXPECT_EQ(std::string(request.begin() + 4, request.begin() + 12), "NvmeMini");
    EXPECT_EQ(field(request, 12, 4), 60u);
    EXPECT_EQ(field(request, 16, 4), 0xE0002030u);
    EXPECT_EQ(field(request, 20, 4), 0u);
    EXPECT_EQ(field(request, 24, 4), 125u);
}

TEST_F(DebugPathTest, TheReleaseBuildDoesNotKnowTheRequest)
{
    const marlux::testing::LogCapture log;
    // The path is opened on the release build's port instead of the debug port.
    CommandPath release(open(marlux::testing::pqvPort));
    qvk::core::PropertyMap properties;
    EXPECT_FALSE(release.test(properties));
    // The driver's return code 2 is logged once, and then so is the negative test result.
    EXPECT_EQ(log.withMessage("IOCTL failed via Driver Return Code: 2 = IOCTL error. Invalid IOCTL code.").size(), 1u);
    EXPECT_EQ(log.withMessage("Windows Debug NVMe test result: False").size(), 1u);
    // A clone is a debug path too, and commands travel as through the pqv path.
    const auto copy = path.clone();
    EXPECT_EQ(copy->getName(), "nvme::windows_debug");
    EXPECT_TRUE(copy->test(properties));
    qvk::commands::nvme::Identify identify;
    identify.setCNS(1);
    qvk::core::Payload none;
    EXPECT_EQ(copy->sendCommand(identify, none, properties).getStatus(), qvk::core::status::completedSuccessfully());
}

} // namespace
