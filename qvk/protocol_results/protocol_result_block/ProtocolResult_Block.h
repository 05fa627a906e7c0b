#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/ProtocolResult.h"

namespace qvk::protocol_results::block {

// The result of one block read or write that succeeded: the bytes it moved.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result, the name included.
    virtual void copyFrom(const ProtocolResult& other);

    // As the operating system reports it when the operation completes.
    uint64_t bytesTransferred = 0;
};

} // namespace qvk::protocol_results::block
