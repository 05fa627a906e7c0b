#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"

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
    auto object = core::record_xml::resultObject(*this);
    object->properties.push_back(core::record_xml::uint64("bytesTransferred", bytesTransferred));
    return object;
}

} // namespace qvk::protocol_results::block
