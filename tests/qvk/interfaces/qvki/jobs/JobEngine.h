#pragma once

// The job engine the tool runs, on the built-in workstation: the one its drive feature
// builds (synchronous, with the tool's finders, finder extensions and product identifier,
// and its jobs), with every other job of this folder registered beside them as a library
// user registers them. A request goes in as XML text and the response comes back as text,
// its "identifier" (an address) written as "ID". The adapter library is not beside the
// test program, so the tool leaves the drives behind it unscanned.
//
// The engine is set up in JobEngine.cpp, so that the tests of the jobs read only what
// they use: the machine, the tool and the jobs' headers stay out of them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/Types.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "wire/nvme/Queue.h"

namespace platform::sim {
class Machine;
class MachineInstall;
} // namespace platform::sim

namespace qvk::core {
class Device;
} // namespace qvk::core

namespace marlux::voraxssd {
class VoraxSSDFeature;
} // namespace marlux::voraxssd

namespace marlux::testing {

inline constexpr char workstationNvmeSerial[] = "PHYU0800B1142W8";
inline constexpr char workstationSataSerial[] = "QJ2240A01234480GN";

class JobEngine : public ::testing::Test {
protected:
    JobEngine();
    // On the workstation of this machine text: the built-in one, changed where a test
    // needs a drive it does not have.
    explicit JobEngine(std::string_view machineText);
    ~JobEngine() override;

    std::shared_ptr<platform::sim::Machine> machine;
    std::unique_ptr<platform::sim::MachineInstall> install;
    std::unique_ptr<voraxssd::VoraxSSDFeature> tool;
    qvk::interfaces::qvki::QVKInterface& engine;

    // The response to the request text, identifier blanked.
    std::string respond(const std::string& requestText);

    // The devices of the last scan, for a test that changes what a drive reports and then
    // sends requests without a rescan.
    std::vector<std::shared_ptr<qvk::core::Device>>& scanned();

    // The NVMe commands the maker's driver received, in order, with the data sent; a
    // scan's are among them, as the identification reads the drive.
    struct SentNvme {
        wire::nvme::SubmissionEntry entry;
        std::vector<BYTE> data;
    };
    std::vector<SentNvme> nvmeCommands() const;
    // Those of one opcode.
    std::vector<SentNvme> nvmeCommands(BYTE opcode) const;

    // The workstation's SATA drive is of a brand no longer served, which refuses every job
    // but the listing when it is selected alone; a test of another job lets it stand for
    // any ATA drive.
    void serveEveryBrand();

    // The response of a "GetProperties" request to job, without a rescan, for the drives
    // of the selectors and the properties named (already written).
    std::string propertiesOf(const std::string& job, const std::vector<std::pair<std::string, std::string>>& selectors,
                             const std::string& named = "");

    std::shared_ptr<qvk::core::Device> deviceWithSerial(const std::string& serial);
};

// A request as text: the job, the type, "Scan" when asked, the top-level properties
// (already written) and the requested properties (already written), and one device
// selector kind and value when given.
struct RequestText {
    RequestText(std::string job, std::string type, bool scan = true, std::string selectorKind = "",
                std::string selector = "", std::string properties = "", std::string requested = "")
        : job(std::move(job)), type(std::move(type)), scan(scan), selectorKind(std::move(selectorKind)),
          selector(std::move(selector)), properties(std::move(properties)), requested(std::move(requested))
    {}

    std::string job;
    std::string type;
    bool scan;
    std::string selectorKind;
    std::string selector;
    std::string properties;
    std::string requested;

    std::string text() const
    {
        std::string out = "<Object name=\"" + job + "\" type=\"" + type + "\">";
        if (scan) {
            out +=
                R"(<Property category="attribute" displayName="Scan" name="Scan" size="0" type="boolean" value="true"/>)";
        }
        out += properties;
        if (!selectorKind.empty()) {
            out += R"(<List name="Devices"><Object name="Device"><Property category="attribute" name=")" +
                   selectorKind + R"(" type="string" value=")" + selector + R"("/></Object></List>)";
        }
        if (!requested.empty()) {
            out += R"(<Object name="Properties">)" + requested + "</Object>";
        }
        return out + "</Object>";
    }
};

// One "attribute" property as a request writes it.
inline std::string attribute(const std::string& name, const std::string& type, const std::string& value = "")
{
    return R"(<Property category="attribute" name=")" + name + R"(" type=")" + type + R"(" value=")" + value + R"("/>)";
}

// A status object as a response writes it.
inline std::string statusText(int category, int code, const std::string& message)
{
    return R"(<Object category="status"><Property name="Category" value=")" + std::to_string(category) +
           R"("/><Property name="Code" value=")" + std::to_string(code) + R"("/><Property name="Message" value=")" +
           message + R"("/></Object>)";
}

inline const std::string& successText()
{
    static const std::string success = statusText(0, 0, "Completed successfully.");
    return success;
}

// The final response of a job that ran, its status and output written already.
inline std::string responseText(const std::string& job, const std::string& status, const std::string& output)
{
    return R"(<Object category="Job" identifier="ID" name=")" + job +
           R"("><Property name="State" value="7"/><Property name="Progress" value="0"/>)" + status +
           R"(<Object category="Output">)" + output + "</Object></Object>";
}

// The first group of every match of pattern in text, in order.
std::vector<std::string> matchesIn(const std::string& text, const std::string& pattern);

// The names of the "attribute" properties in text, in order.
std::vector<std::string> propertyNamesIn(const std::string& text);

// The request text with a "Devices" list of one selector per (kind, value) pair.
inline std::string selecting(std::string requestText, const std::vector<std::pair<std::string, std::string>>& selectors)
{
    std::string list = R"(<List name="Devices">)";
    for (const auto& [kind, value] : selectors) {
        list += R"(<Object name="Device">)" + attribute(kind, "string", value) + "</Object>";
    }
    const std::string end = "</Object>";
    return requestText.insert(requestText.size() - end.size(), list + "</List>");
}

} // namespace marlux::testing
