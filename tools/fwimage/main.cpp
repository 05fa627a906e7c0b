// marlux-fwimage: makes a firmware image for the simulated drives (a descriptor, then the
// body; the layout is platform/sim/devices/FirmwareImage.h).
//
//   marlux-fwimage --protocol ata|scsi|nvme|fmi --family TEXT [--variant TEXT]
//                  --revision REV [--from REV]... (--body-size N | --body FILE)
//                  --output FILE
//
//   --family    the product family or model the image is for (up to 40 characters)
//   --variant   the variant of the family (up to 16); none: every variant
//   --revision  the revision the drive runs after activating the image (up to 8, not
//               only blanks)
//   --from      a revision the image may replace, up to 8 times; none: any revision
//   --body-size a body of N bytes, the same bytes for the same target on every run
//   --body      the body read from a file
//
// Exit code 0 when the image is written, 1 when a file cannot be read or written, 2 for
// a malformed command line.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/devices/FirmwareImage.h"

namespace {

using platform::sim::FirmwareImageTarget;
using platform::sim::FirmwareProtocol;

constexpr const char* usage = "usage: marlux-fwimage --protocol ata|scsi|nvme|fmi --family TEXT [--variant TEXT]\n"
                              "                      --revision REV [--from REV]... (--body-size N | --body FILE)\n"
                              "                      --output FILE\n";

struct Options {
    FirmwareImageTarget target;
    std::optional<std::uint64_t> bodySize;
    std::string bodyFile;
    std::string output;
};

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "marlux-fwimage: %s\n", message.c_str());
    if (code == 2) {
        std::fputs(usage, stderr);
    }
    return code;
}

std::optional<FirmwareProtocol> protocolOf(std::string_view name)
{
    if (name == "ata") {
        return FirmwareProtocol::Ata;
    }
    if (name == "scsi") {
        return FirmwareProtocol::Scsi;
    }
    if (name == "nvme") {
        return FirmwareProtocol::Nvme;
    }
    if (name == "fmi") {
        return FirmwareProtocol::Fmi;
    }
    return std::nullopt;
}

// Empty when the options are complete and consistent, else the problem.
std::string parse(int argc, char** argv, Options& options)
{
    bool protocolGiven = false;
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            return std::string(name) + " needs a value";
        }
        const std::string value = argv[++i];
        if (name != "--from") {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                return std::string(name) + " is given twice";
            }
            seen.emplace_back(name);
        }
        if (name == "--protocol") {
            const auto protocol = protocolOf(value);
            if (!protocol) {
                return "unknown protocol \"" + value + "\"";
            }
            options.target.protocol = *protocol;
            protocolGiven = true;
        } else if (name == "--family") {
            options.target.family = value;
        } else if (name == "--variant") {
            options.target.variant = value;
        } else if (name == "--revision") {
            options.target.newRevision = value;
        } else if (name == "--from") {
            options.target.sourceRevisions.push_back(value);
        } else if (name == "--body-size") {
            std::uint64_t size = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
            if (error != std::errc() || end != value.data() + value.size() || size > UINT32_MAX) {
                return "--body-size takes a number of bytes up to " + std::to_string(UINT32_MAX);
            }
            options.bodySize = size;
        } else if (name == "--body") {
            options.bodyFile = value;
        } else if (name == "--output") {
            options.output = value;
        } else {
            return "unknown option " + std::string(name);
        }
    }
    if (!protocolGiven) {
        return "--protocol is missing";
    }
    if (options.bodySize.has_value() == !options.bodyFile.empty()) {
        return "give either --body-size or --body";
    }
    if (options.output.empty()) {
        return "--output is missing";
    }
    return platform::sim::checkTarget(options.target);
}

// The same bytes for the same target, so builds are reproducible.
std::vector<BYTE> generatedBody(const FirmwareImageTarget& target, std::uint64_t size)
{
    const std::string seedText = target.family + "/" + target.variant + "/" + target.newRevision;
    std::uint32_t state = platform::sim::crc32({reinterpret_cast<const BYTE*>(seedText.data()), seedText.size()}) | 1;
    std::vector<BYTE> body(size);
    for (auto& byte : body) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<BYTE>(state);
    }
    return body;
}

bool readBody(const std::string& path, std::vector<BYTE>& body, std::string& problem)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        problem = path + ": cannot be read";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(in.tellg());
    if (size > UINT32_MAX) {
        problem = path + ": a body is at most " + std::to_string(UINT32_MAX) + " bytes";
        return false;
    }
    body.resize(size);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(size))) {
        problem = path + ": cannot be read";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::string problem = parse(argc, argv, options); !problem.empty()) {
        return fail(2, problem);
    }
    std::vector<BYTE> body;
    if (options.bodySize) {
        body = generatedBody(options.target, *options.bodySize);
    } else if (std::string problem; !readBody(options.bodyFile, body, problem)) {
        return fail(1, problem);
    }
    const auto image = platform::sim::buildFirmwareImage(options.target, body);
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::remove(options.output.c_str());
        return fail(1, options.output + ": cannot be written");
    }
    return 0;
}
