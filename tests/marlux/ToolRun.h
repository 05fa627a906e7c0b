#pragma once

// Runs the tool in this process, as a host does through its exports: the arguments after
// the program path, the text standard input delivers, and what the run wrote to standard
// output and standard error.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "marlux/BaseMain.h"
#include "marlux/Exports.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "tests/support/ImageFile.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

struct ToolRun {
    int exitCode = 0;
    std::string out;
    std::string err;
    std::vector<std::string> arguments; // as the framework received them
};

// Main is marlux::BaseMain (what mainMarlux runs) or marlux::KelmMain (the program's).
inline bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The output read by a real parser of its form.
inline ::testing::AssertionResult readsAsJson(const std::string& text)
{
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what() << " in\n" << text;
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult readsAsXml(const std::string& text)
{
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_xml(in, tree);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << e.what() << " in\n" << text;
    }
    return ::testing::AssertionSuccess();
}

template <typename Main = BaseMain>
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& input = "")
{
    std::vector<std::string> words{"marlux"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::stringbuf out;
    std::stringbuf err;
    std::stringbuf in(input);
    std::streambuf* const oldOut = redirectStdCoutStream(&out);
    std::streambuf* const oldErr = redirectStdCerrStream(&err);
    std::streambuf* const oldIn = redirectStdCinStream(&in);
    ToolRun run;
    {
        Main main;
        run.exitCode = main.run(static_cast<int>(words.size()), argv.data());
        run.arguments = main.translatedArguments();
    }
    redirectStdCoutStream(oldOut);
    redirectStdCerrStream(oldErr);
    redirectStdCinStream(oldIn);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The firmware revision "show" lists for the drive selected (an index or a serial number).
inline std::string firmwareShown(const std::string& serial)
{
    const auto show = runTool({"show", "-voraxssd", serial});
    const auto at = show.out.find("\nFirmware : ");
    return at == std::string::npos ? std::string() : show.out.substr(at + 12, show.out.find('\n', at + 1) - at - 12);
}

// An image of 9,000 body bytes for the drives of a family, bringing the revision given,
// in the folder's file "image.bin".
inline std::string writeImage(const TemporaryFolder& folder, platform::sim::FirmwareProtocol protocol,
                              const char* family, const char* revision)
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = protocol;
    target.family = family;
    target.newRevision = revision;
    return writeImageFile(folder, platform::sim::buildFirmwareImage(target, std::vector<BYTE>(9'000, 0x5A)));
}

} // namespace marlux::testing
