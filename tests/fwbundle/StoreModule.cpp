/*
 * Loads the store library once and binds its three exports by name, then gives the tests helpers
 * that call an XML export with a prefilled buffer, repeat that call once at the size asked for
 * when it returns 37, build a request from a property map and parse a reply back into one.
 * storeModule caches the bound pointers in a function-local static, so every test shares one load.
 * negotiate is built on callXmlExport, and its text ends at the first NUL within the length that
 * was written back.
 */
#include "tests/fwbundle/StoreModule.h"

#include <algorithm>
#include <memory>

#include "platform/win32/Library.h"
#include "qvk/core/XmlConverter.h"

namespace marlux::testing {

namespace {

template <class Function>
Function bind(HMODULE library, const char* name)
{
    // Through the generic function pointer type, as every bound export is.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

} // namespace

const StoreModule& storeModule()
{
    // The lambda runs once, on the first call; a failed load is cached as well, so later calls get
    // the same null pointers without another attempt.
    static const StoreModule module = [] {
        StoreModule bound;
        HMODULE library = LoadLibraryA(FWBUNDLE_LIBRARY);
        if (library == nullptr) {
            ADD_FAILURE() << "cannot load " << FWBUNDLE_LIBRARY;
            return bound;
        }
        bound.configuration = bind<fwbundle::ConfigurationExport>(library, "GetFirmwareConfigurationAttributes");
        bound.mapping = bind<fwbundle::MappingExport>(library, "GetTargetFirmwareMappingAttributes");
        bound.binary = bind<fwbundle::BinaryExport>(library, "GetTargetFirmwareBinary");
        return bound;
    }();
    return module;
}

ExportCall callXmlExport(fwbundle::MappingExport xmlExport, const char* request, uint32_t requestLength,
                         uint32_t capacity, char fill)
{
    ExportCall call;
    // Prefilling the buffer lets tests see exactly which bytes the export wrote.
    call.buffer.assign(capacity, fill);
    call.length = capacity;
    call.code = xmlExport(request, requestLength, call.buffer.data(), &call.length);
    return call;
}

Negotiated negotiate(fwbundle::MappingExport xmlExport, const std::string& request)
{
    Negotiated result;
    const char* data = request.empty() ? nullptr : request.data();
    const auto length = static_cast<uint32_t>(request.size());
    // The fill here is '\0', so bytes the export leaves unwritten read as terminators.
    ExportCall call = callXmlExport(xmlExport, data, length, 1024, '\0');
    result.calls = 1;
    // 37 puts the needed size in call.length, and the second call allocates exactly that size.
    if (call.code == 37) {
        call = callXmlExport(xmlExport, data, length, call.length, '\0');
        result.calls = 2;
    }
    result.code = call.code;
    // Caps the scan at the buffer: if the second call returned 37 again with a larger length, only
    // the allocated bytes would be searched.
    const std::size_t room = std::min<std::size_t>(call.length, call.buffer.size());
    result.text.assign(call.buffer.data(), std::find(call.buffer.data(), call.buffer.data() + room, '\0'));
    return result;
}

std::string requestFor(const qvk::core::PropertyMap& attributes)
{
    return qvk::core::xml::toXmlDocument(*qvk::core::xml::convert::toXmlAttributeList(attributes));
}

::testing::AssertionResult readReply(const std::string& text, qvk::core::PropertyMap& reply)
{
    const std::unique_ptr<qvk::core::xml::XmlElement> root = qvk::core::xml::convert::toXml(text);
    if (!root) {
        return ::testing::AssertionFailure() << "the reply is not XML: " << text;
    }
    reply = qvk::core::xml::convert::toPropertyMap(*root);
    return ::testing::AssertionSuccess();
}

} // namespace marlux::testing
