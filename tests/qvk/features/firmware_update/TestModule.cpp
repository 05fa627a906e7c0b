// A firmware store module for the tests: one source, built several times with different
// answers (the TM_ definitions of CMakeLists.txt). It answers like the store module the
// program ships: replies as XML attribute lists, the buffer negotiation with 36 and 37,
// and images by package name ("bytes-N" has N bytes, "image" the bytes of the file
// FWMODULE_IMAGE names, "image2" those of FWMODULE_IMAGE2, any other name none). The
// Destination is FWMODULE_DESTINATION when it is set. When FWMODULE_CALL_LOG names a file,
// every call appends "<module> <export> <capacity>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// C linkage and default visibility keep the exports findable by their plain names when the module
// is loaded.
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Does nothing when FWMODULE_CALL_LOG is unset. The file is opened in append mode on each call, so
// calls from several builds of the module collect in one log. A null capacity is logged as 0.
void logCall(const char* function, const std::uint32_t* capacity)
{
    const char* path = std::getenv("FWMODULE_CALL_LOG");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s %u\n", TM_NAME, function, capacity == nullptr ? 0u : *capacity);
        std::fclose(file);
    }
}

// The size attribute is the value's length in bytes: property("Date", "uint64", "42") carries
// size="2".
std::string property(const std::string& name, const char* type, const std::string& value)
{
    return "<Property category=\"attribute\" displayName=\"" + name + "\" name=\"" + name + "\" size=\"" +
           std::to_string(value.size()) + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

std::string document(const std::string& properties)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Object category=\"attributeList\">" + properties + "</Object>";
}

// A null buffer or capacity returns 36 without touching capacity. Otherwise the needed size counts
// the terminating NUL and is always written back. If capacity is too small, 37 is returned with
// nothing copied: a 100-character reply with capacity 50 returns 37 and sets capacity to 101 for
// the next call.
std::int32_t reply(const std::string& text, char* out, std::uint32_t* capacity)
{
    if (out == nullptr || capacity == nullptr) {
        return 36;
    }
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    std::int32_t result = 37;
    if (*capacity >= needed) {
        std::memcpy(out, text.c_str(), needed);
        result = 0;
    }
    *capacity = needed;
    return result;
}

} // namespace

// The Version value is TM_VERSION_PADDING '1' characters long. Audience and ModuleType are left
// out when TM_AUDIENCE is "-" or TM_TYPE is negative.
TEST_MODULE_EXPORT std::int32_t GetFirmwareConfigurationAttributes(const char*, std::uint32_t, char* out,
                                                                   std::uint32_t* capacity)
{
    logCall("configuration", capacity);
    std::string properties = property("Date", "uint64", std::to_string(TM_DATE)) +
                             property("Version", "string", std::string(TM_VERSION_PADDING, '1'));
    if (std::strcmp(TM_AUDIENCE, "-") != 0) {
        properties += property("Audience", "string", TM_AUDIENCE);
    }
    if (TM_TYPE >= 0) {
        properties += property("ModuleType", "uint8", std::to_string(TM_TYPE));
    }
    return reply(document(properties), out, capacity);
}

#if !TM_NO_MAPPING
// A build with TM_NO_MAPPING set has no such export at all.
TEST_MODULE_EXPORT std::int32_t GetTargetFirmwareMappingAttributes(const char* request, std::uint32_t length, char* out,
                                                                   std::uint32_t* capacity)
{
    logCall("mapping", capacity);
    // The drive's attributes arrive as an XML attribute list.
    if (request == nullptr || std::string(request, length).find("<Object") == std::string::npos) {
        return 36;
    }
    const char* destination = std::getenv("FWMODULE_DESTINATION");
    // Source is always empty. Destination comes from the environment when set, otherwise from
    // TM_DESTINATION.
    std::string properties = property("Source", "string", "") +
                             property("Destination", "string", destination != nullptr ? destination : TM_DESTINATION);
    if (std::strcmp(TM_PACKAGES, "-") != 0) {
        properties += property("Package", "vectorOfStrings", TM_PACKAGES);
    }
    if (TM_STATUS >= 0) {
        properties += property("Status", "uint64", std::to_string(TM_STATUS));
    }
    if (std::strcmp(TM_CUSTOM_MESSAGE, "-") != 0) {
        properties += property("CustomMessage", "string", TM_CUSTOM_MESSAGE);
    }
    if (std::strcmp(TM_PPID, "-") != 0) {
        properties += property("PPID", "string", TM_PPID);
    }
    return reply(document(properties), out, capacity);
}
#endif

TEST_MODULE_EXPORT std::int32_t GetTargetFirmwareBinary(const char* name, std::uint32_t length, void* out,
                                                        std::uint32_t* capacity)
{
    logCall("binary", capacity);
    // Only a null name or capacity is refused outright; a null buffer is allowed for the size
    // query.
    if (name == nullptr || capacity == nullptr) {
        return 36;
    }
    const std::string package(name, length);
    std::vector<unsigned char> image;
    // For "bytes-N", byte i is i * 7 + N truncated to a byte, so "bytes-3" gives 3, 10, 17.
    if (package.rfind("bytes-", 0) == 0) {
        image.resize(std::strtoul(package.c_str() + 6, nullptr, 10));
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<unsigned char>(i * 7 + image.size());
        }
    } else if (const char* file = std::getenv(package == "image2" ? "FWMODULE_IMAGE2" : "FWMODULE_IMAGE");
               (package == "image" || package == "image2") && file != nullptr) {
        std::ifstream in(file, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto size = static_cast<std::uint32_t>(image.size());
    std::int32_t result = 37;
    // If capacity is too small, 37 is returned. If it suffices, the copy happens only with a
    // buffer and TM_FAIL_SECOND_FETCH at 0; otherwise 36 is returned, so the sized fetch fails.
    // Capacity is set to the image size in every case.
    if (*capacity >= size) {
        result = 36;
        if (out != nullptr && (TM_FAIL_SECOND_FETCH == 0)) {
            std::memcpy(out, image.data(), size);
            result = 0;
        }
    }
    *capacity = size;
    return result;
}
