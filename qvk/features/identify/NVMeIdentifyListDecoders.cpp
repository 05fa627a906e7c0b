/*
 * Decodes two NVMe identifier-list payloads: a list of 32-bit namespace identifiers and a
 * controller list of 16-bit words, both read little-endian. parseNamespaceIdList does the
 * namespace walk, and decodeNamespaceIdList only turns its result into one "Namespace ID" property
 * per identifier. A payload shorter than NVME_IDENTIFY_DATA_SIZE gives an empty list or an empty
 * object.
 */
#include "qvk/core/Strings.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "wire/Endian.h"

namespace qvk::features::identify {

namespace {

constexpr std::uint32_t namespaceIdCount = NVME_IDENTIFY_DATA_SIZE / 4;
// Word 0 holds the entry count, so one word fewer is left for identifiers; the controller loop
// runs up to and including this index, which is the last word of the payload.
constexpr std::uint32_t controllerIdCount = NVME_IDENTIFY_DATA_SIZE / 2 - 1;

std::uint32_t namespaceIdAt(const core::Payload& data, std::uint32_t index)
{
    // There is no bounds check here, so the caller must keep index below namespaceIdCount and the
    // payload at least NVME_IDENTIFY_DATA_SIZE bytes long.
    return static_cast<std::uint32_t>(wire::loadLittleEndian(data.data() + 4 * index, 4));
}

// Identifier index of a controller list; index 0 is the number of entries.
std::uint16_t controllerListWord(const core::Payload& data, std::uint32_t index)
{
    return static_cast<std::uint16_t>(wire::loadLittleEndian(data.data() + 2 * index, 2));
}

} // namespace

std::vector<std::uint32_t> parseNamespaceIdList(const core::Payload& data)
{
    std::vector<std::uint32_t> ids;
    // A short payload gives an empty list rather than a partial one.
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return ids;
    }
    for (std::uint32_t index = 0; index < namespaceIdCount; ++index) {
        const std::uint32_t id = namespaceIdAt(data, index);
        // A zero identifier ends the list, so any nonzero entries after it are ignored.
        if (id == 0) {
            break;
        }
        ids.push_back(id);
    }
    return ids;
}

namespace nvme {

std::unique_ptr<core::xml::XmlObject> decodeNamespaceIdList(const core::Payload& data)
{
    auto root = core::xml::makeObject();
    for (const std::uint32_t id : parseNamespaceIdList(data)) {
        root->addProperty("Namespace ID", "", core::strings::toString<std::uint32_t>(id));
    }
    return root;
}

std::unique_ptr<core::xml::XmlObject> decodeControllerList(const core::Payload& data)
{
    auto root = core::xml::makeObject();
    // A short payload gives an object with no properties, not even the entry count.
    if (data.size() < NVME_IDENTIFY_DATA_SIZE) {
        return root;
    }
    const std::uint16_t entries = controllerListWord(data, 0);
    root->addProperty("Number of Controller Entries", "", core::strings::toString<std::uint16_t>(entries));
    // With a count of zero, no identifier is shown even if word 1 is nonzero.
    if (entries == 0) {
        return root;
    }
    // The first identifier is shown whatever it is; the walk then runs to the first
    // zero identifier, whatever the number of entries says.
    root->addProperty("Controller ID", "", core::strings::toString<std::uint16_t>(controllerListWord(data, 1)));
    for (std::uint32_t index = 2; index <= controllerIdCount; ++index) {
        const std::uint16_t id = controllerListWord(data, index);
        if (id == 0) {
            break;
        }
        root->addProperty("Controller ID", "", core::strings::toString<std::uint16_t>(id));
    }
    return root;
}

} // namespace nvme

} // namespace qvk::features::identify
