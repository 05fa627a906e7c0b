#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"

#include "qvk/core/Property.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"

namespace qvk::protocol_results::block {

ProtocolResult::ProtocolResult() : core::ProtocolResult("Block") {}

ProtocolResult::~ProtocolResult() = default;

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    auto copy = std::make_unique<ProtocolResult>();
    copy->copyFrom(*this);
    return copy;
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    bytesTransferred = other.bytesTransferred;
    core::ProtocolResult::copyFrom(other);
}

std::string ProtocolResult::toString() const
{
    return "Response\nBytes Transferred: " + core::strings::uint64ToString(bytesTransferred) + "\n";
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute("category") = "protocolResult";
    object->attribute("name") = getName();
    core::Property count("bytesTransferred", "bytesTransferred", core::property_types::uint64());
    count.setUint64(bytesTransferred);
    object->properties.push_back(core::xml::convert::toXmlProperty(count));
    return object;
}

} // namespace qvk::protocol_results::block
