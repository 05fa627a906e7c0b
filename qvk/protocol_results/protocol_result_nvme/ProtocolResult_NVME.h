#pragma once

#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolResult.h"
#include "qvk/core/Status.h"
#include "wire/nvme/Queue.h"

namespace qvk::protocol_results::nvme {

// The 16-byte completion-queue entry as the controller posts it, with the system's
// reading of its status.
struct CompletionQueueEntry : wire::nvme::CompletionEntry {
    // The status of the entry: categories 22 to 25 by status code type.
    core::Status getStatus() const;
    // One line per field, hexadecimal and decimal.
    std::string toString() const;
};
static_assert(sizeof(CompletionQueueEntry) == sizeof(wire::nvme::CompletionEntry));

// The completion entry of one NVMe command, as a transport received it.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result (its entry bytes shared), the name
    // included.
    virtual void copyFrom(const ProtocolResult& other);

    // The status of the entry held; a payload too short to hold a whole entry
    // gives "NVMe command reported a problem." (code 25, category 0).
    core::Status getStatus() const;

    // The entry bytes; transports store the 16 bytes of the completion here.
    core::Payload payload;
};

} // namespace qvk::protocol_results::nvme
