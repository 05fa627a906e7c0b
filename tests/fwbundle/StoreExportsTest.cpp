// The store module's exports: what the library exposes, the buffer-size negotiation,
// the configuration reply, refused requests and the built-in images.
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/devices/FirmwareImage.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/fwbundle/StoreModule.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::callXmlExport;
using marlux::testing::negotiate;
using marlux::testing::readReply;
using marlux::testing::requestFor;
using marlux::testing::storeModule;
using qvk::core::PropertyMap;
namespace product_lists = qvk::features::product_identifiers::product_lists;

// The largest uint32_t, so a length of this value plus 1 wraps to 0 in 32-bit arithmetic; the
// tests pass it as a request or name length to check how the exports handle that wrap.
constexpr uint32_t MAX_LENGTH = std::numeric_limits<uint32_t>::max();

// The names of the library's dynamic symbols that nm lists with the given option.
std::set<std::string> dynamicSymbols(const std::string& option)
{
    // Runs nm -D with the option on the library; the single quotes keep a library path that
    // contains spaces as one shell argument.
    const std::string command = std::string(MARLUX_NM) + " -D " + option + " '" + FWBUNDLE_LIBRARY + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    // popen starts the command through the shell; if it cannot, the failure is recorded and the
    // empty set is returned, so the callers' set comparisons fail instead of crashing.
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[4096];
    // Each fgets call reads one line of nm output, up to 4095 characters plus the terminator.
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        // Blank lines split into no words and add nothing.
        if (!words.empty()) {
            names.insert(words.back()); // "[address] type name"
        }
    }
    // pclose returns nm's exit status; a nonzero status, for example when the library is missing,
    // means the set may be incomplete.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

// The attributes sent as the mapping request in these tests;
// MappingReadsTheRequestUpToItsLengthOrFirstNul expects Status 65 in the reply for them, and its
// Firmware "9309" is the revision the image checks start from.
PropertyMap servedDrive()
{
    namespace properties = qvk::core::properties;
    PropertyMap drive;
    drive.setString(properties::Product(), std::string(product_lists::productOfGroup(74)));
    drive.setString(properties::OEM(), qvk::constants::CUSTOMER_KELM);
    drive.setString(properties::Firmware(), "9309");
    drive.setString(properties::ModelNumber(), "K71 QDXMWTRV4417T NVME VORAX 512GB");
    drive.setString(properties::SerialNumber(), "PHBT7512004Q512A");
    return drive;
}

TEST(StoreLibrary, ExportsExactlyTheThreeStoreFunctionsAndNeedsNothingOfTheProgram)
{
    // Exactly these three defined dynamic symbols; any other export makes the two sets unequal.
    EXPECT_EQ(dynamicSymbols("--defined-only"),
              (std::set<std::string>{"GetFirmwareConfigurationAttributes", "GetTargetFirmwareMappingAttributes",
                                     "GetTargetFirmwareBinary"}));
    // Its own copy of the core: nothing of the library's code is left for the loader to bind.
    for (const std::string& name : dynamicSymbols("--undefined-only")) {
        // No symbol the library leaves for the loader may come from the program's qvk or fwbundle
        // code.
        EXPECT_EQ(name.find("qvk"), std::string::npos) << name;
        EXPECT_EQ(name.find("fwbundle"), std::string::npos) << name;
    }
    // The library must sit directly in a folder named MODULE_FOLDER_NAME, which is what
    // parent_path().filename() returns.
    EXPECT_EQ(std::filesystem::path(FWBUNDLE_LIBRARY).parent_path().filename(), qvk::constants::MODULE_FOLDER_NAME);

    // A null pointer here means that GetProcAddress found no export by that name, or that the
    // library did not load at all.
    const auto& module = storeModule();
    EXPECT_NE(module.configuration, nullptr);
    EXPECT_NE(module.mapping, nullptr);
    EXPECT_NE(module.binary, nullptr);
}

TEST(StoreLibrary, WritesNoLineThroughTheProgramsLogger)
{
    const auto& module = storeModule();
    // The request and the broken text are built before the capture starts, so anything they record
    // stays outside the count checked below.
    const std::string request = requestFor(servedDrive());
    const std::string broken = "<Object><Property";
    // 2 MiB is 2097152 bytes, more than the largest image in imageCases (1666048), so the binary
    // call below succeeds on the first try.
    std::vector<char> image(2 * 1024 * 1024);

    const marlux::testing::LogCapture capture;
    // Covers each export on both a success path and a refusal path: configuration, mapping,
    // mapping of unreadable XML, binary, and binary without a length pointer.
    EXPECT_EQ(negotiate(module.configuration, "").code, 0);
    EXPECT_EQ(negotiate(module.mapping, request).code, 0);
    EXPECT_EQ(negotiate(module.mapping, broken).code, 36);
    uint32_t length = static_cast<uint32_t>(image.size());
    EXPECT_EQ(module.binary("9310_MRV417k2TD_512", 19, image.data(), &length), 0);
    EXPECT_EQ(module.binary("9310_MRV417k2TD_512", 19, image.data(), nullptr), 36);
    // And the program's logger still writes the program's own lines.
    QVK_LOG_INFO << "after the store module";
    std::string lines;
    for (const auto& record : capture.records()) {
        lines += record.text + "\n";
    }
    // Exactly one record, the program's own line; a single record written by the library would
    // make the count two.
    EXPECT_EQ(capture.records().size(), 1u) << lines;
    EXPECT_EQ(capture.withMessage("after the store module").size(), 1u) << lines;
}

TEST(StoreLibrary, ConfigurationNamesTheStore)
{
    const auto result = negotiate(storeModule().configuration, "");
    // One call means the reply fit in negotiate's first 1024-byte buffer.
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(result.calls, 1);
    // rfind with position 0 tests for a prefix: the declaration followed directly by the
    // attributeList root.
    EXPECT_EQ(result.text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><Object category=\"attributeList\">", 0), 0u)
        << result.text;

    PropertyMap reply;
    ASSERT_TRUE(readReply(result.text, reply));
    // Four attributes and no others.
    EXPECT_EQ(reply.size(), 4u);
    struct Expected {
        const char* key;
        const char* displayName;
        const char* type;
        uint32_t size;
        std::string value;
    };
    // Each row lists the key, the display name, the type, the size and the value as the converter
    // reads them back; each description must be empty.
    for (const Expected& expected : {
             Expected{"Date", "Date", "uint64", 8, "1"},
             Expected{"Version", "Version", "string", 6, "1.0.0"},
             Expected{"Audience", "Audience", "string", 5, qvk::constants::CUSTOMER_KELM},
             Expected{"ModuleType", "Module Type", "uint8", 1, "0"},
         }) {
        SCOPED_TRACE(expected.key);
        const auto entry = reply.find(expected.key);
        ASSERT_NE(entry, reply.end());
        EXPECT_EQ(entry->second.getKey(), expected.key);
        EXPECT_EQ(entry->second.getDisplayName(), expected.displayName);
        EXPECT_EQ(entry->second.getType(), expected.type);
        EXPECT_EQ(entry->second.getSize(), expected.size);
        EXPECT_EQ(entry->second.toString(), expected.value);
        EXPECT_EQ(entry->second.getDescription(), "");
    }
    // The size attribute as written, not as read back.
    EXPECT_NE(result.text.find("name=\"Date\" size=\"8\""), std::string::npos);
    EXPECT_NE(result.text.find("name=\"ModuleType\" size=\"1\""), std::string::npos);
}

// Both XML exports hand their reply over the same way.
TEST(StoreLibrary, XmlRepliesNegotiateTheirSize)
{
    const auto& module = storeModule();
    const std::string drive = requestFor(servedDrive());
    struct Query {
        fwbundle::MappingExport xmlExport;
        std::string request;
    };
    // The configuration export is driven with an empty request and the mapping export with the
    // served drive, using one procedure for both.
    for (const Query& query : {Query{module.configuration, ""}, Query{module.mapping, drive}}) {
        const auto xmlExport = query.xmlExport;
        // An empty request goes in as nullptr, as negotiate sends it, so both paths see the same
        // input.
        const char* data = query.request.empty() ? nullptr : query.request.data();
        const auto length = static_cast<uint32_t>(query.request.size());
        const std::string text = negotiate(xmlExport, query.request).text;
        // needed counts the terminating NUL: a 500-character reply needs 501 bytes.
        const auto needed = static_cast<uint32_t>(text.size() + 1);

        // Too small, by any margin: 37, the size needed, the buffer untouched.
        for (const uint32_t capacity : {1u, needed - 1}) {
            SCOPED_TRACE(capacity);
            const auto call = callXmlExport(xmlExport, data, length, capacity);
            EXPECT_EQ(call.code, 37);
            EXPECT_EQ(call.length, needed);
            // The buffer still holds only callXmlExport's 0x5A fill, so no partial reply was
            // written.
            EXPECT_EQ(call.buffer, std::vector<char>(capacity, '\x5A'));
        }
        // Exactly the size, and more: the text and its NUL, the rest untouched.
        for (const uint32_t capacity : {needed, needed + 7}) {
            SCOPED_TRACE(capacity);
            const auto call = callXmlExport(xmlExport, data, length, capacity);
            EXPECT_EQ(call.code, 0);
            EXPECT_EQ(call.length, needed);
            EXPECT_EQ(std::string(call.buffer.data(), text.size()), text);
            EXPECT_EQ(call.buffer[text.size()], '\0');
            // Every byte past the NUL keeps its fill.
            EXPECT_EQ(std::vector<char>(call.buffer.begin() + needed, call.buffer.end()),
                      std::vector<char>(capacity - needed, '\x5A'));
        }
    }
}

TEST(StoreLibrary, ConfigurationRefusesAMissingBufferOrLength)
{
    const auto configuration = storeModule().configuration;
    char buffer[1024];
    uint32_t length = 1024;
    // A null buffer is refused, and the length the caller set stays at 1024.
    EXPECT_EQ(configuration(nullptr, 0, nullptr, &length), 36);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(configuration(nullptr, 0, buffer, nullptr), 36);
    // The request is ignored, whatever it claims.
    EXPECT_EQ(configuration("garbage", MAX_LENGTH, buffer, &length), 0);
}

// Requests that cannot be read: 36, and the capacity is left as the caller set it.
TEST(StoreLibrary, MappingRefusesUnreadableRequests)
{
    const auto mapping = storeModule().mapping;
    const std::string valid = requestFor(servedDrive());
    // 200 nested Object elements, each opened and then closed, so the document is well formed and
    // only its depth is at issue.
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += "<Object>";
    }
    for (int i = 0; i < 200; ++i) {
        deep += "</Object>";
    }
    struct Case {
        const char* name;
        const char* request;
        uint32_t length;
    };
    // Each length matches its text: "no xml here" is 11 bytes, the unclosed element 32, the
    // literal with a NUL 18 and "<Drive/>" 8. Reading stops at the first NUL, so the NUL case
    // leaves "<Object>" without its end tag.
    for (const Case& c : {
             Case{"no request", nullptr, 10},
             Case{"empty text", "", 0},
             Case{"plain text", "no xml here", 11},
             Case{"unclosed element", "<Object><Property name=\"Product\"", 32},
             Case{"length ends inside the text", valid.data(), static_cast<uint32_t>(valid.size() / 2)},
             Case{"NUL inside the document", "<Object>\0</Object>", 18},
             Case{"nesting deeper than the reader takes", deep.data(), static_cast<uint32_t>(deep.size())},
             Case{"root outside the XML model", "<Drive/>", 8},
             Case{"length whose + 1 wraps", valid.c_str(), MAX_LENGTH},
         }) {
        SCOPED_TRACE(c.name);
        // Capacity 1024 filled with 0x5A; a refusal must leave both the length and the buffer as
        // the caller set them.
        const auto call = callXmlExport(mapping, c.request, c.length, 1024);
        EXPECT_EQ(call.code, 36);
        EXPECT_EQ(call.length, 1024u);
        EXPECT_EQ(call.buffer, std::vector<char>(1024, '\x5A'));
    }

    char buffer[1024];
    uint32_t length = 1024;
    // A readable request is still refused without a buffer, and the length is not written; the
    // binary export, by contrast, writes its size back in this case.
    EXPECT_EQ(mapping(valid.data(), static_cast<uint32_t>(valid.size()), nullptr, &length), 36);
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(mapping(valid.data(), static_cast<uint32_t>(valid.size()), buffer, nullptr), 36);
}

TEST(StoreLibrary, MappingReadsTheRequestUpToItsLengthOrFirstNul)
{
    const auto mapping = storeModule().mapping;
    const std::string request = requestFor(servedDrive());
    // The reply to the bare request, used as the reference.
    const std::string expected = negotiate(mapping, request).text;
    PropertyMap reply;
    ASSERT_TRUE(readReply(expected, reply));
    // The reference must parse and carry Status 65, so the comparisons below are made against a
    // real mapping reply.
    ASSERT_EQ(reply.getUint64(qvk::core::properties::Status()), 65u);

    // A length that counts the NUL, and bytes after it, change nothing.
    const std::string withTail = request + std::string(1, '\0') + "<Object/>";
    // request.size() + 1 counts only the NUL, and withTail.size() also counts the tail; both must
    // give the reply to the bare request.
    for (const uint32_t length : {static_cast<uint32_t>(request.size() + 1), static_cast<uint32_t>(withTail.size())}) {
        const auto call = callXmlExport(mapping, withTail.data(), length, 1024);
        EXPECT_EQ(call.code, 0);
        // std::string(data()) reads up to the first NUL, which the export writes right after the
        // text.
        EXPECT_EQ(std::string(call.buffer.data()), expected);
    }
}

// Holds the package name passed to the binary export, the image's expected byte count, the group
// handed to productOfGroup and the variant used for the simulated drive.
struct ImageCase {
    const char* package;
    uint32_t size;
    unsigned catalogueGroup; // the family the image is for
    const char* variant;
};

// The first two entries share a size and a group and differ only in variant.
const ImageCase imageCases[] = {
    {"9310_MRV417k2TD_1024", 1666048, 74, "1024GB"},
    {"9310_MRV417k2TD_512", 1666048, 74, "512GB"},
    {"W8237196_004_unsigned_kelm_client_signed", 634880, 26, "32GB"},
};

// The program's fetch: the size with no buffer and a capacity of 1024, then the bytes.
std::vector<uint8_t> fetchImage(const std::string& package)
{
    const auto binary = storeModule().binary;
    uint32_t length = 1024;
    // With no buffer and a capacity of 1024, every image here is too large, so the call returns 37
    // and writes the size: for the third case, 634880.
    const int32_t first = binary(package.data(), static_cast<uint32_t>(package.size()), nullptr, &length);
    EXPECT_EQ(first, 37) << package;
    // A zero-filled vector of the reported size, which the second call fills.
    std::vector<uint8_t> image(length, 0);
    EXPECT_EQ(binary(package.data(), static_cast<uint32_t>(package.size()), image.data(), &length), 0) << package;
    EXPECT_EQ(length, image.size());
    return image;
}

TEST(StoreLibrary, EachImageHasItsSizeAndFitsOnlyItsFamilyAndVariant)
{
    using platform::sim::FirmwareDrive;
    using platform::sim::FirmwareProtocol;
    std::vector<std::vector<uint8_t>> images;
    for (const ImageCase& c : imageCases) {
        SCOPED_TRACE(c.package);
        // Each fetch goes through the two-call sequence in fetchImage.
        const std::vector<uint8_t> image = fetchImage(c.package);
        ASSERT_EQ(image.size(), c.size);
        // A second fetch must return the same bytes.
        EXPECT_EQ(fetchImage(c.package), image);

        const std::string family(product_lists::productOfGroup(c.catalogueGroup));
        // A simulated NVMe drive of the image's own family and variant at revision 9309 must
        // accept the image and report 9310 as its new revision.
        const auto check =
            platform::sim::verifyFirmwareImage(image, FirmwareDrive{FirmwareProtocol::Nvme, family, c.variant, "9309"});
        ASSERT_TRUE(check.fits()) << check.reason;
        EXPECT_EQ(check.newRevision, "9310");
        // Each other case's family and variant must reject this image; for the two group-74
        // entries, only the variant tells them apart.
        for (const ImageCase& other : imageCases) {
            if (&other != &c) {
                const FirmwareDrive drive{FirmwareProtocol::Nvme,
                                          std::string(product_lists::productOfGroup(other.catalogueGroup)),
                                          other.variant, "9309"};
                EXPECT_FALSE(platform::sim::verifyFirmwareImage(image, drive).fits()) << other.package;
            }
        }
        // The same drive already at revision 9310 must not accept the image.
        EXPECT_FALSE(
            platform::sim::verifyFirmwareImage(image, FirmwareDrive{FirmwareProtocol::Nvme, family, c.variant, "9310"})
                .fits());
        images.push_back(image);
    }
    // The first two cases have equal sizes and families, so their bytes are compared to show they
    // are different images.
    EXPECT_NE(images[0], images[1]);
}

TEST(StoreLibrary, ImageCallsNegotiateAndRefuseAsTheProgramExpects)
{
    const auto binary = storeModule().binary;
    const std::string package = imageCases[2].package;
    const uint32_t size = imageCases[2].size;
    const auto nameLength = static_cast<uint32_t>(package.size());
    // 16 extra bytes, all 0xA5, show any copy that is partial or runs past the image.
    std::vector<uint8_t> buffer(size + 16, 0xA5);

    // One byte short: 37 and the size, nothing copied.
    uint32_t length = size - 1;
    EXPECT_EQ(binary(package.data(), nameLength, buffer.data(), &length), 37);
    EXPECT_EQ(length, size);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size + 16, 0xA5));
    // Room enough but no buffer: 36, the size still written back.
    length = size;
    // Enough room but no buffer returns 36, yet the size is still written back.
    EXPECT_EQ(binary(package.data(), nameLength, nullptr, &length), 36);
    EXPECT_EQ(length, size);
    // Room to spare: the image, the bytes behind it untouched.
    length = size + 16;
    // With 16 bytes to spare the copy succeeds and the length shrinks to 634880.
    EXPECT_EQ(binary(package.data(), nameLength, buffer.data(), &length), 0);
    EXPECT_EQ(length, size);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), fetchImage(package));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + size, buffer.end()), std::vector<uint8_t>(16, 0xA5));

    // A name length counting the NUL matches the bare name.
    length = size;
    // The length includes the NUL that c_str adds, and the name still matches the package.
    EXPECT_EQ(binary(package.c_str(), nameLength + 1, buffer.data(), &length), 0);
    EXPECT_EQ(length, size);

    // Names that are not a package: no bytes, with a buffer 0, without one 36.
    for (const std::string& name : {std::string("w8237196_004_unsigned_kelm_client_signed"), package + " ",
                                    std::string("9310_MRV417k2TD"), std::string()}) {
        SCOPED_TRACE(name);
        length = 64;
        EXPECT_EQ(binary(name.data(), static_cast<uint32_t>(name.size()), buffer.data(), &length), 0);
        EXPECT_EQ(length, 0u);
        length = 64;
        EXPECT_EQ(binary(name.data(), static_cast<uint32_t>(name.size()), nullptr, &length), 36);
        EXPECT_EQ(length, 0u);
    }

    // No name, no length, or a length whose + 1 wraps: 36, the length unwritten.
    length = 64;
    // A null name with a nonzero length is refused, and the length stays 64.
    EXPECT_EQ(binary(nullptr, 5, buffer.data(), &length), 36);
    EXPECT_EQ(length, 64u);
    // MAX_LENGTH is refused even though the name is NUL-terminated.
    EXPECT_EQ(binary(package.c_str(), MAX_LENGTH, buffer.data(), &length), 36);
    EXPECT_EQ(length, 64u);
    // A null length pointer is refused.
    EXPECT_EQ(binary(package.data(), nameLength, buffer.data(), nullptr), 36);
}

} // namespace
