/*
 * Records how many bytes a block transfer moved, and prints that count as text and XML.
 */
#include "qvk/protocol_results/protocol_result_block/ProtocolResult_Block.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"

namespace qvk::protocol_results::block {

ProtocolResult::ProtocolResult() : core::ProtocolResult("Block") {}

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    return std::unique_ptr<core::ProtocolResult>(new ProtocolResult(*this));
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

std::string ProtocolResult::toString() const
{
    // The count is a single line after the "Response" heading.
    return "Response\nBytes Transferred: " + core::strings::uint64ToString(bytesTransferred) + "\n";
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    // The XML stores the count under "bytesTransferred" beside the base result fields.
    object->properties.push_back(core::record_xml::uint64("bytesTransferred", bytesTransferred));
    return object;
}

} // namespace qvk::protocol_results::block
