#include "qvk/protocol_results/protocol_result_mmio/ProtocolResult_MMIO.h"

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"

namespace qvk::protocol_results::mmio {

ProtocolResult::ProtocolResult() : core::ProtocolResult("MMIO") {}

ProtocolResult::~ProtocolResult() = default;

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    auto copy = std::make_unique<ProtocolResult>();
    copy->copyFrom(*this);
    return copy;
}

void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    payload = other.payload;
    core::ProtocolResult::copyFrom(other);
}

std::string ProtocolResult::toString() const
{
    return core::strings::hexDump(payload.data(), payload.size(), 16) + "\n";
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    object->properties.push_back(core::record_xml::payload("payload", payload));
    return object;
}

} // namespace qvk::protocol_results::mmio
