#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"

namespace qvk::core {

// The type names a property can carry; each decides how its value bytes are read.
namespace property_types {
const std::string& string();
const std::string& sint16();
const std::string& sint32();
const std::string& sint64();
const std::string& uint8();
const std::string& uint16();
const std::string& uint32();
const std::string& uint64();
const std::string& uint128();
const std::string& ulong();
const std::string& boolean();
const std::string& bytepointer();
const std::string& list_uint64();
const std::string& vectorOfStrings();
const std::string& hexValue();
const std::string& vectorOfPayloads();
} // namespace property_types

// One named attribute of a device, a feature or a job: key, display name, optional
// description (a unit), the value as bytes and the type name that says how to read
// them. Copies share the value's buffer; every setter gives the property a buffer
// of its own, so setting a copy never changes the definition it came from.
class Property {
public:
    // Empty key, display name and description; no value; type "bytepointer".
    Property();
    // A definition: empty description, no value.
    Property(std::string key, std::string displayName, std::string type);

    // A copy of a definition holding a value.
    Property(const Property& definition, const std::string& value);
    Property(const Property& definition, const char* value);
    Property(const Property& definition, bool value);
    Property(const Property& definition, uint32_t value);
    Property(const Property& definition, uint16_t value);
    Property(const Property& definition, const void* data, uint32_t length);

    Property(const Property& other) = default;
    Property& operator=(const Property& other) = default;
    ~Property() = default;

    const std::string& getKey() const { return names_->key; }
    const std::string& getDisplayName() const { return names_->displayName; }
    const std::string& getDescription() const { return names_->description; }
    const std::string& getType() const { return names_->type; }
    // Gives this property names of its own; copies made before keep theirs.
    void setDescription(std::string description);

    uint32_t getSize() const;
    // Null when the value is empty.
    const uint8_t* getData() const;
    // The value's payload (shared with this property; read it, don't write it).
    const Payload& getValue() const { return value_; }

    // Readers: fixed fallbacks for an empty value, never an over-read.
    std::string getString() const;                    // bytes without the terminating zero
    uint32_t getUint32() const;                       // first up to 4 bytes, little-endian
    uint64_t getUint64() const;                       // first up to 8 bytes, little-endian
    std::vector<std::string> getStringVector() const; // "~"-separated list
    std::vector<Payload> getPayloadList() const;      // 32-bit length-prefixed blocks, sharing the value's bytes

    // Setters: a new buffer of the width named, little-endian; the type is untouched.
    void setString(const std::string& value);
    void setUint8(uint8_t value);
    void setUint16(uint16_t value);
    void setUint32(uint32_t value);
    void setUint64(uint64_t value);
    // Takes boost::multiprecision::uint128_t. A template so that this header does not
    // pull the multiprecision headers into every unit: include
    // <boost/multiprecision/cpp_int.hpp> where the value is made.
    template <class UInt128>
    void setUint128(const UInt128& value);
    void setDouble(double value);
    void setBool(bool value);

    // The value as text by type; see the unit for the rules of each type.
    std::string toString() const;
    // Sets the value from text by type: success, or code 40 with the value emptied.
    Status setValueFromString(const std::string& text);

    // Keys equal without regard to ASCII case and identical type names.
    bool operator==(const Property& other) const;
    bool operator!=(const Property& other) const { return !(*this == other); }
    // By upper-cased key, byte by byte.
    bool operator<(const Property& other) const;

private:
    void setBytes(const void* data, uint32_t length);
    void setLittleEndian(uint64_t value, uint32_t width);

    // The texts a definition gives every property made from it. Copies share them, and
    // only setDescription changes them, in place when no other property holds them: a
    // property is copied wherever it is kept, looked up or reported, and copying four
    // strings each time was most of the cost of a device's property list.
    struct Names {
        std::string key;
        std::string displayName;
        std::string description;
        std::string type;
    };

    std::shared_ptr<Names> names_;
    Payload value_;
};

} // namespace qvk::core
