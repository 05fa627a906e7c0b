/*
 * Turns the 4096-byte UUID list returned by Identify into an XML tree. The result is a titled root
 * holding the 32 reserved header bytes as hex, plus one child object per listed entry. Entries are
 * decoded in order until the first one with neither an association nor a UUID, so no later slot is
 * shown.
 */
#include "qvk/features/identify/NVMe_UUIDList.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "qvk/core/Logging.h"
#include "qvk/core/Strings.h"
#include "qvk/features/identify/DecoderTable.h"

namespace qvk::features::identify::nvme {

namespace {

// Keeps bits 1:0 of the association byte and drops the reserved bits 7:2, so a byte of 04h counts
// as association 0.
constexpr std::uint8_t associationMask = 0x03;

bool isZero(const std::uint8_t* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](std::uint8_t byte) { return byte == 0; });
}

} // namespace

std::unique_ptr<core::xml::XmlObject> UUIDList::toXmlObject(const core::Payload& data)
{
    auto root = core::xml::makeObject();
    if (data.size() < sizeof(_NVME_UUID_LIST)) {
        return root;
    }
    const _NVME_UUID_LIST& list = *data.safeCast<_NVME_UUID_LIST>();
    table::setTitle(*root, "Universally Unique Identifier (UUID) List");
    root->objects.push_back(std::make_unique<core::xml::XmlObject>(
        "Byte 0-31", "Reserved", core::strings::toHexValue(list.reserved, sizeof(list.reserved))));

    std::size_t shown = 0;
    for (const _NVME_UUID_LIST_ENTRY& entry : list.entries) {
        const std::uint8_t association = entry.identifierAssociation & associationMask;
        // If the third entry has association 0 and an all-zero UUID, entries 1 and 2 become
        // children, the loop stops and the log reports 2.
        if (association == 0 && isZero(entry.uuid, sizeof(entry.uuid))) {
            break;
        }
        auto object = core::xml::makeObject();
        object->attribute("name") = "UUID List Entry " + std::to_string(shown + 1);
        object->addProperty("Byte 0", "Identifier Association", core::strings::toHex(association, 0));
        object->addProperty("Byte 1-15", "Reserved", core::strings::toHexValue(entry.reserved, sizeof(entry.reserved)));
        object->addProperty("Byte 16-31", "UUID", core::strings::bytesToHexString(entry.uuid, sizeof(entry.uuid)));
        root->objects.push_back(std::move(object));
        ++shown;
    }
    QVK_LOG_DEBUG << "Total number of uuid fields : " << shown;
    return root;
}

} // namespace qvk::features::identify::nvme
