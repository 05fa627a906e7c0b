#pragma once

#include <memory>
#include <string>

#include "qvk/core/ProtocolResult.h"
#include "qvk/core/Status.h"
#include "wire/ata/TaskFile.h"

namespace qvk::protocol_results::ata {

// The registers an ATA device returned after a command. Each ATA path fills the
// current task file, and the previous one where its driver returns the high-order
// registers of a 48-bit command; what a path does not fill stays zero.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result, the name included.
    virtual void copyFrom(const ProtocolResult& other);

    // Code 10 "ATA command reported a problem." when the returned Status register
    // has ERR or BSY set; success otherwise. Reads only the current task file.
    core::Status checkErrorResult() const;

    // Byte 0 Error, byte 6 Status.
    wire::ata::TaskFile currentTaskFile{};
    wire::ata::TaskFile previousTaskFile{};
};

} // namespace qvk::protocol_results::ata
