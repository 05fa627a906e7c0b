/*
 * Keeps the raw bytes a register request returned, and shows them as a hex dump or as an XML
 * payload.
 */
#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"

namespace qvk::protocol_results::mmio {

ProtocolResult::ProtocolResult() : core::ProtocolResult("MMIO") {}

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
    return core::strings::hexDump(payload.data(), payload.size(), 16) + "\n";
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    // The payload bytes go into the XML under "payload".
    object->properties.push_back(core::record_xml::payload("payload", payload));
    return object;
}

} // namespace qvk::protocol_results::mmio
