#pragma once

#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolResult.h"

namespace qvk::protocol_results::mmio {

// The result of a register request: the head of the request as the driver
// returned it (the SRB_IO_CONTROL header, the argument words and the first data byte).
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    // The hex dump of the payload, 16 bytes a line, and a line feed.
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result (its payload shared), the name included.
    virtual void copyFrom(const ProtocolResult& other);

    core::Payload payload;
};

} // namespace qvk::protocol_results::mmio
