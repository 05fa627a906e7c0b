#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolResult.h"
#include "qvk/core/Status.h"

namespace qvk::protocol_results::nvme {

// The 16-byte completion-queue entry as the controller posts it (little-endian).
#pragma pack(push, 1)
struct CompletionQueueEntry {
    uint32_t dword0 = 0;             // command specific
    uint32_t dword1 = 0;
    uint16_t sqHeadPointer = 0;
    uint16_t sqIdentifier = 0;
    uint16_t commandIdentifier = 0;
    // bit 0 phase tag, 8:1 status code, 11:9 status code type, 13:12 command retry
    // delay, 14 more, 15 do not retry
    uint16_t status = 0;

    uint8_t phaseTag() const { return status & 0x1; }
    uint8_t statusCode() const { return static_cast<uint8_t>((status >> 1) & 0xFF); }
    uint8_t statusCodeType() const { return (status >> 9) & 0x7; }
    uint8_t commandRetryDelay() const { return (status >> 12) & 0x3; }
    uint8_t more() const { return (status >> 14) & 0x1; }
    uint8_t doNotRetry() const { return (status >> 15) & 0x1; }

    // A completion failed when its status code or status code type is not 0; the
    // phase tag, retry delay, More and Do Not Retry do not count.
    bool failed() const { return (status & 0x0FFE) != 0; }

    // Reads an entry from the first 16 of `size` bytes; false (entry untouched)
    // when fewer are given.
    bool readFrom(const uint8_t* data, size_t size);

    // The status of the entry: categories 22 to 25 by status code type.
    core::Status getStatus() const;
    // One line per field, hexadecimal and decimal.
    std::string toString() const;
};
#pragma pack(pop)
static_assert(sizeof(CompletionQueueEntry) == 16);
static_assert(offsetof(CompletionQueueEntry, dword0) == 0);
static_assert(offsetof(CompletionQueueEntry, dword1) == 4);
static_assert(offsetof(CompletionQueueEntry, sqHeadPointer) == 8);
static_assert(offsetof(CompletionQueueEntry, sqIdentifier) == 10);
static_assert(offsetof(CompletionQueueEntry, commandIdentifier) == 12);
static_assert(offsetof(CompletionQueueEntry, status) == 14);

// The completion entry of one NVMe command, as a transport received it.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();
    ~ProtocolResult() override;

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Shares the other result's entry bytes, then copies the name.
    virtual void copyFrom(const ProtocolResult& other);

    // The status of the entry held; a payload too short to hold a whole entry
    // gives "NVMe command reported a problem." (code 25, category 0).
    core::Status getStatus() const;

    // The entry bytes; transports store the 16 bytes of the completion here.
    core::Payload payload;
};

} // namespace qvk::protocol_results::nvme
