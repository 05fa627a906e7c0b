// A firmware store module for the tests: one source, built several times with different
// answers (the TM_ definitions of CMakeLists.txt). It answers like the store module the
// program ships: replies as XML attribute lists, the buffer negotiation with 36 and 37,
// and images by package name ("bytes-N" has N bytes, any other name none). When
// FWMODULE_CALL_LOG names a file, every call appends "<module> <export> <capacity>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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

std::string property(const std::string& name, const char* type, const std::string& value)
{
    return "<Property category=\"attribute\" displayName=\"" + name + "\" name=\"" + name + "\" size=\"" +
           std::to_string(value.size()) + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

std::string document(const std::string& properties)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Object category=\"attributeList\">" + properties + "</Object>";
}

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
TEST_MODULE_EXPORT std::int32_t GetTargetFirmwareMappingAttributes(const char* request, std::uint32_t length,
                                                                   char* out, std::uint32_t* capacity)
{
    logCall("mapping", capacity);
    // The drive's attributes arrive as an XML attribute list.
    if (request == nullptr || std::string(request, length).find("<Object") == std::string::npos) {
        return 36;
    }
    std::string properties = property("Source", "string", "") + property("Destination", "string", TM_DESTINATION) +
                             property("Package", "vectorOfStrings", TM_PACKAGES);
    if (TM_STATUS >= 0) {
        properties += property("Status", "uint64", std::to_string(TM_STATUS));
    }
    if (std::strcmp(TM_CUSTOM_MESSAGE, "-") != 0) {
        properties += property("CustomMessage", "string", TM_CUSTOM_MESSAGE);
    }
    return reply(document(properties), out, capacity);
}
#endif

TEST_MODULE_EXPORT std::int32_t GetTargetFirmwareBinary(const char* name, std::uint32_t length, void* out,
                                                        std::uint32_t* capacity)
{
    logCall("binary", capacity);
    if (name == nullptr || capacity == nullptr) {
        return 36;
    }
    const std::string package(name, length);
    std::uint32_t size = 0;
    if (package.rfind("bytes-", 0) == 0) {
        size = static_cast<std::uint32_t>(std::strtoul(package.c_str() + 6, nullptr, 10));
    }
    std::int32_t result = 37;
    if (*capacity >= size) {
        result = 36;
        if (out != nullptr && (TM_FAIL_SECOND_FETCH == 0)) {
            auto* bytes = static_cast<unsigned char*>(out);
            for (std::uint32_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<unsigned char>(i * 7 + size);
            }
            result = 0;
        }
    }
    *capacity = size;
    return result;
}
