#pragma once

// The store module as the program reaches it: loaded once by absolute path with the
// platform's loader, its exports bound by name, queried with the program's buffer
// negotiation and its XML replies read with the program's converter.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fwbundle/FirmwareStore.h"
#include "qvk/core/PropertyMap.h"

namespace marlux::testing {

struct StoreModule {
    fwbundle::ConfigurationExport configuration = nullptr;
    fwbundle::MappingExport mapping = nullptr;
    fwbundle::BinaryExport binary = nullptr;
};

// Loaded on first use and kept for the test program's life.
const StoreModule& storeModule();

// What one export call left: its code, the capacity it wrote back and the buffer.
struct ExportCall {
    int32_t code = 0;
    uint32_t length = 0;
    std::vector<char> buffer;
};

// One call of an XML export with a buffer of capacity bytes, filled with fill first.
ExportCall callXmlExport(fwbundle::MappingExport xmlExport, const char* request, uint32_t requestLength,
                         uint32_t capacity, char fill = '\x5A');

// The program's query: a 1024-byte buffer, and on 37 one more call with the size asked
// for. The reply is the text up to the first NUL; calls counts the calls made.
struct Negotiated {
    int32_t code = 0;
    int calls = 0;
    std::string text;
};
Negotiated negotiate(fwbundle::MappingExport xmlExport, const std::string& request);

// The drive's attributes as the program sends them: the attribute list with the XML
// declaration.
std::string requestFor(const qvk::core::PropertyMap& attributes);

// The reply's properties as the program reads them; a failure when it is not XML.
::testing::AssertionResult readReply(const std::string& text, qvk::core::PropertyMap& reply);

} // namespace marlux::testing
