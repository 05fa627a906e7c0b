#pragma once

// Helpers of the identify tests: identify data built from named fields, queries on the
// decoded trees, and the golden files the trees are compared with.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlElement.h"
#include "tests/support/XmlText.h"
#include "wire/Endian.h"

namespace marlux::testing {

// A byte field of an identify structure: its offset and width.
struct Field {
    std::uint32_t offset;
    std::uint32_t width;
};

// Identify data, zero unless a field is set.
class IdentifyImage {
public:
    explicit IdentifyImage(std::uint32_t size) : bytes_(size, 0) {}

    // The value in the field's bytes, little-endian (fields of up to 8 bytes).
    IdentifyImage& set(Field field, std::uint64_t value)
    {
        if (field.width > 8 || field.offset + field.width > bytes_.size()) {
            throw std::invalid_argument("a number field of up to 8 bytes within the image");
        }
        wire::storeLittleEndian(bytes_.data() + field.offset, field.width, value);
        return *this;
    }
    // The text in the field, filled with blanks (NVMe and ATA strings).
    IdentifyImage& text(Field field, std::string_view text, char fill = ' ')
    {
        for (std::uint32_t index = 0; index < field.width; ++index) {
            bytes_.at(field.offset + index) = static_cast<std::uint8_t>(index < text.size() ? text[index] : fill);
        }
        return *this;
    }
    IdentifyImage& bytes(std::uint32_t offset, const std::vector<std::uint8_t>& values)
    {
        for (std::size_t index = 0; index < values.size(); ++index) {
            bytes_.at(offset + index) = values[index];
        }
        return *this;
    }
    // Every byte of the field a different value, so a field read from the wrong place
    // shows another number.
    IdentifyImage& numbered(Field field)
    {
        for (std::uint32_t index = 0; index < field.width; ++index) {
            const std::uint32_t at = field.offset + index;
            bytes_.at(at) = static_cast<std::uint8_t>(at * 7 + 1);
        }
        return *this;
    }
    // ATA word n (bytes 2n and 2n+1).
    IdentifyImage& word(std::uint32_t n, std::uint16_t value) { return set({2 * n, 2}, value); }

    qvk::core::Payload payload() const
    {
        return qvk::core::Payload(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
    }
    qvk::core::Payload payload(std::uint32_t size) const { return qvk::core::Payload(bytes_.data(), size); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The NVMe version flags of a test device, each set on its own.
enum NvmeVersion : unsigned { v11 = 1, v12 = 2, v13 = 4, v14 = 8, allVersions = 15 };

inline qvk::core::PropertyMap versionProperties(unsigned flags)
{
    qvk::core::PropertyMap device;
    const qvk::core::Property definitions[] = {
        qvk::core::properties::NVMe1Point1OrGreater(), qvk::core::properties::NVMe1Point2OrGreater(),
        qvk::core::properties::NVMe1Point3OrGreater(), qvk::core::properties::NVMe1Point4OrGreater()};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if ((flags & (1u << bit)) != 0) {
            device.setBool(definitions[bit], true);
        }
    }
    return device;
}

// The first child object whose "name" is name, or null.
inline const qvk::core::xml::XmlObject* child(const qvk::core::xml::XmlObject& parent, const std::string& name)
{
    for (const auto& element : parent.objects) {
        if (element->getAttribute("name") == name) {
            return static_cast<const qvk::core::xml::XmlObject*>(element.get());
        }
    }
    return nullptr;
}

// The "value" of the child object named name; "<absent>" when there is none.
inline std::string valueOf(const qvk::core::xml::XmlObject& parent, const std::string& name)
{
    const auto* found = child(parent, name);
    return found != nullptr ? found->getAttribute("value") : "<absent>";
}

// The "value" of the property named property of the child object named name.
inline std::string propertyOf(const qvk::core::xml::XmlObject& parent, const std::string& name,
                              const std::string& property)
{
    const auto* found = child(parent, name);
    if (found == nullptr) {
        return "<absent>";
    }
    for (const auto& element : found->properties) {
        if (element->getAttribute("name") == property) {
            return element->getAttribute("value");
        }
    }
    return "<absent>";
}

// "name" attributes of the child objects, in order.
inline std::vector<std::string> childNames(const qvk::core::xml::XmlObject& parent)
{
    std::vector<std::string> names;
    for (const auto& element : parent.objects) {
        names.push_back(element->getAttribute("name"));
    }
    return names;
}

inline bool isBare(const qvk::core::xml::XmlObject& root)
{
    return root.getAttributes().empty() && root.objects.empty() && root.properties.empty() && root.lists.empty();
}

// The element's XML with one element per line, indented by depth; without the line
// breaks and indentation it is exactly what the writer writes.
inline void writeIndented(const qvk::core::xml::XmlElement& element, std::string& out, int depth = 0)
{
    out.append(2 * depth, ' ');
    out += "<" + element.getName();
    element.writeAttributes(out);
    const auto* object = dynamic_cast<const qvk::core::xml::XmlObject*>(&element);
    if (object == nullptr) {
        out += "/>\n";
        return;
    }
    if (object->properties.empty() && object->lists.empty() && object->objects.empty()) {
        out += "></" + element.getName() + ">\n";
        return;
    }
    out += ">\n";
    for (const auto* children : {&object->properties, &object->lists, &object->objects}) {
        for (const auto& child : *children) {
            writeIndented(*child, out, depth + 1);
        }
    }
    out.append(2 * depth, ' ');
    out += "</" + element.getName() + ">\n";
}

// One golden file made of titled trees.
class GoldenXml {
public:
    explicit GoldenXml(std::string file) : file_(std::move(file)) {}

    void add(const std::string& title, const qvk::core::xml::XmlElement& tree)
    {
        std::string indented;
        writeIndented(tree, indented);
        std::string compact;
        for (std::size_t at = 0; at < indented.size(); ++at) {
            if (indented[at] == '\n') {
                while (at + 1 < indented.size() && indented[at + 1] == ' ') {
                    ++at;
                }
            } else {
                compact += indented[at];
            }
        }
        EXPECT_EQ(compact, xmlText(tree)) << title;
        text_ += "<!-- " + title + " -->\n" + indented;
    }

    // Compares with tests/data/identify/<file>; with MARLUX_WRITE_GOLDEN set, writes it
    // instead (review every line before committing it).
    ::testing::AssertionResult matches() const
    {
        const char* root = std::getenv("MARLUX_TEST_DATA");
        const std::string path = std::string(root != nullptr ? root : "tests/data") + "/identify/" + file_;
        if (std::getenv("MARLUX_WRITE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << text_;
            return ::testing::AssertionSuccess();
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return ::testing::AssertionFailure() << "cannot read " << path;
        }
        std::stringstream golden;
        golden << in.rdbuf();
        if (golden.str() == text_) {
            return ::testing::AssertionSuccess();
        }
        std::istringstream expected(golden.str());
        std::istringstream actual(text_);
        std::string expectedLine;
        std::string actualLine;
        for (int line = 1;; ++line) {
            const bool moreExpected = static_cast<bool>(std::getline(expected, expectedLine));
            const bool moreActual = static_cast<bool>(std::getline(actual, actualLine));
            if (!moreExpected || !moreActual || expectedLine != actualLine) {
                return ::testing::AssertionFailure()
                       << path << ":" << line << " differs:\n  golden: " << (moreExpected ? expectedLine : "<end>")
                       << "\n  actual: " << (moreActual ? actualLine : "<end>");
            }
        }
    }

private:
    std::string file_;
    std::string text_;
};

} // namespace marlux::testing
