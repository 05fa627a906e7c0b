// Property values from text, for every type a property can carry: set from text, then
// read in every form. A number that was taken reads back through the XML form unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace types = qvk::core::property_types;
using qvk::core::Property;

// Returns true only for the seven integer type names listed; uint128, ulong, boolean and every
// other name give false, so only these seven types reach the XML round trip below.
bool isInteger(const std::string& type)
{
    for (const std::string* integer : {&types::uint8(), &types::uint16(), &types::uint32(), &types::uint64(),
                                       &types::sint16(), &types::sint32(), &types::sint64()}) {
        if (type == *integer) {
            return true;
        }
    }
    return false;
}

// Copies the value's bytes for comparison; a null data pointer gives an empty vector, so two empty
// values compare equal and nothing is read through null.
std::vector<std::uint8_t> bytesOf(const Property& property)
{
    const std::uint8_t* data = property.getData();
    return data == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(data, data + property.getSize());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

// The same input text is tried as the value of every type name, including three names not taken
// from property_types, among them the empty name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string typeNames[] = {
        types::string(),
        types::sint16(),
        types::sint32(),
        types::sint64(),
        types::uint8(),
        types::uint16(),
        types::uint32(),
        types::uint64(),
        types::uint128(),
        types::ulong(),
        types::boolean(),
        types::bytepointer(),
        types::list_uint64(),
        types::vectorOfStrings(),
        types::hexValue(),
        types::vectorOfPayloads(),
        "sint8",
        "double",
        "",
    };
    for (const std::string& type : typeNames) {
        Property property("Key", "Key", type);
        // The status is kept only to decide the round trip; the readers below run whatever it
        // says, so they must cope with a value that failed to set.
        const qvk::core::Status status = property.setValueFromString(text);
        // Results are discarded: these calls are made only so that any bad read or crash in a
        // reader shows up under the fuzzer.
        property.toString();
        property.getString();
        property.getUint32();
        property.getUint64();
        property.getStringVector();
        // Each block shares the value's bytes: it must lie wholly within them.
        const std::uint8_t* value = property.getData();
        // Pointers are compared within the value's own buffer; a block of size zero is exempt and
        // may point anywhere.
        for (const qvk::core::Payload& block : property.getPayloadList()) {
            FUZZ_CHECK(block.size() == 0 ||
                       (block.data() >= value && block.data() + block.size() <= value + property.getSize()));
        }
        // Only a status equal to a default-constructed Status on one of the integer types is
        // written as XML, parsed again and converted back, and its bytes must match the
        // original's.
        if (status == qvk::core::Status() && isInteger(type)) {
            auto element = qvk::core::xml::convert::toXmlProperty(property);
            std::string xml;
            element->write(xml);
            const auto tree = qvk::core::xml::convert::toXml(xml);
            FUZZ_CHECK(tree != nullptr);
            const std::unique_ptr<Property> back = qvk::core::xml::convert::toProperty(*tree);
            FUZZ_CHECK(back != nullptr && bytesOf(*back) == bytesOf(property));
        }
    }
    return 0;
}
