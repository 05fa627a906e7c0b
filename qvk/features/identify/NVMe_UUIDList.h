#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/XmlElement.h"

namespace qvk::features::identify::nvme {

// The UUID list (Identify CNS 17h).
class UUIDList {
public:
#pragma pack(push, 1)
    struct _NVME_UUID_LIST_ENTRY {
        // Bits 1:0: identifier association; bits 7:2 reserved.
        std::uint8_t identifierAssociation;
        std::uint8_t reserved[15];
        std::uint8_t uuid[16];
    };

    struct _NVME_UUID_LIST {
        std::uint8_t reserved[32];
        _NVME_UUID_LIST_ENTRY entries[127];
    };
#pragma pack(pop)

    // The header and the entries up to the first one with neither an association nor
    // a UUID; a bare root for data shorter than the list.
    static std::unique_ptr<core::xml::XmlObject> toXmlObject(const core::Payload& data);
};

static_assert(sizeof(UUIDList::_NVME_UUID_LIST_ENTRY) == 32);
static_assert(sizeof(UUIDList::_NVME_UUID_LIST) == 4096);

} // namespace qvk::features::identify::nvme
