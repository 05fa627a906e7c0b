/*
 * Renders table rows as XML objects and properties. Every read is bounded by size_, which is the
 * smaller of the requested size and the payload. append pairs each shown field with the property
 * rows after it, and a property inherits its field's bytes when it has none of its own.
 */
#include "qvk/features/identify/DecoderTable.h"

#include <memory>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlElement.h"
#include "wire/Endian.h"

namespace qvk::features::identify::table {

namespace {

namespace strings = core::strings;

std::uint64_t maskOf(unsigned width)
{
    // A shift by 64 is undefined behaviour, so full-width masks are built directly; a width of 4
    // gives 0xF.
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

} // namespace

Renderer::Renderer(const core::Payload& data, std::uint32_t size, std::uint8_t versions,
                   const core::PropertyMap* device)
    : data_(data), size_(size < data.size() ? size : data.size()), versions_(versions), device_(device)
{}

bool Renderer::contains(std::uint32_t offset, std::uint32_t count) const
{
    // The sum is taken in 64 bits so that a large offset cannot wrap back inside the data.
    return std::uint64_t{offset} + count <= size_;
}

std::uint64_t Renderer::number(std::uint32_t offset, std::uint32_t count) const
{
    if (count > 8 || !contains(offset, count)) {
        return 0;
    }
    return wire::loadLittleEndian(bytes(offset), count);
}

std::string Renderer::value(const Row& row, std::uint32_t base) const
{
    const std::uint32_t offset = base + row.offset;
    std::string text;
    if (isNumber(row.form)) {
        // Selects the row's bits from low to high: with low 4 and high 7, the byte 0xAB gives 0xA.
        const std::uint64_t value = (number(offset, row.length) >> row.low) & maskOf(row.high - row.low + 1u);
        if (row.form == Form::Decimal) {
            text = strings::uint64ToString(value);
        } else {
            text = (row.form == Form::Hex ? "0x" : "") + strings::toHex(value, row.width);
        }
        if (row.suffixes != nullptr) {
            // A value beyond the suffix list takes the otherwise text, so a short list never
            // indexes out of range.
            text += value < row.suffixes->texts.size() ? row.suffixes->texts[value] : row.suffixes->otherwise;
        }
    } else if (row.form == Form::DeviceText) {
        text = device_ != nullptr && row.deviceProperty != nullptr ? device_->getString(row.deviceProperty()) : "";
    } else if (row.form != Form::Empty && contains(offset, row.length)) {
        switch (row.form) {
        case Form::Text:
            text = strings::cleanString(std::string(reinterpret_cast<const char*>(bytes(offset)), row.length));
            break;
        case Form::Hex128:
            // The upper 8 bytes are printed first, so the text reads most significant digit first.
            text = "0x" + strings::toHex(number(offset + 8, 8), 16) + strings::toHex(number(offset, 8), 16);
            break;
        case Form::Bytes:
            text = "0x" + strings::bytesToHexString(bytes(offset), row.length);
            break;
        case Form::ByteDump:
            text = strings::bytesToHexString(bytes(offset), row.length);
            break;
        case Form::Words:
            // Only whole 16-bit words are printed, so an odd trailing byte is left out.
            for (std::uint32_t word = 0; word + 2 <= row.length; word += 2) {
                text += strings::toHex(number(offset + word, 2), 4);
            }
            break;
        default:
            break;
        }
    }
    if (text.empty() && row.ifEmpty != nullptr) {
        text = row.ifEmpty;
    }
    return text;
}

void Renderer::addProperty(core::xml::XmlObject& object, const Row& row, std::uint32_t base, std::uint16_t fieldOffset,
                           std::uint16_t fieldLength) const
{
    if (!row.gate.holds(versions_)) {
        return;
    }
    Row resolved = row;
    // A property with no bytes of its own reads the current field's bytes, keeping its own bit
    // range.
    if (row.length == 0) {
        resolved.offset = fieldOffset;
        resolved.length = fieldLength;
    }
    if (!contains(base + resolved.offset, resolved.length)) {
        return;
    }
    object.addProperty(row.name, row.description, value(resolved, base));
}

void Renderer::append(core::xml::XmlObject& parent, std::span<const Row> rows, std::uint32_t base) const
{
    core::xml::XmlObject* current = nullptr;
    const Row* currentRow = nullptr;
    for (const Row& row : rows) {
        if (row.kind == Row::Kind::Property) {
            if (current != nullptr) {
                // A property before any field, or after a field whose gate or bounds dropped it,
                // has no current object and is skipped.
                addProperty(*current, row, base, currentRow->offset, currentRow->length);
            }
            continue;
        }
        // Reset before the checks so that properties following a skipped field do not attach to an
        // earlier field.
        current = nullptr;
        if (!row.gate.holds(versions_) || !contains(base + row.offset, row.length)) {
            continue;
        }
        auto object = std::make_unique<core::xml::XmlObject>(row.name, row.description, value(row, base));
        current = object.get();
        currentRow = &row;
        parent.objects.push_back(std::move(object));
    }
}

void Renderer::appendProperties(core::xml::XmlObject& object, std::span<const Row> rows, std::uint32_t base,
                                std::uint16_t length) const
{
    for (const Row& row : rows) {
        // The field is taken as length bytes at base, so byte-less properties read from the
        // caller's object start.
        addProperty(object, row, base, 0, length);
    }
}

void setTitle(core::xml::XmlObject& root, const std::string& title)
{
    root.attribute("name") = title;
    root.attribute("key") = title;
}

std::string byteRange(std::uint32_t first, std::uint32_t count)
{
    // For example, first 24 with count 40 gives "Byte 24-63".
    return "Byte " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::uint8_t versionsOf(const core::PropertyMap& deviceProperties)
{
    std::uint8_t versions = 0;
    // Each flag is read on its own, so a device reporting only 1.4 gets V14 alone and rows gated
    // on V13 stay hidden.
    versions |= deviceProperties.getBool(core::properties::NVMe1Point1OrGreater()) ? V11 : 0;
    versions |= deviceProperties.getBool(core::properties::NVMe1Point2OrGreater()) ? V12 : 0;
    versions |= deviceProperties.getBool(core::properties::NVMe1Point3OrGreater()) ? V13 : 0;
    versions |= deviceProperties.getBool(core::properties::NVMe1Point4OrGreater()) ? V14 : 0;
    return versions;
}

} // namespace qvk::features::identify::table
