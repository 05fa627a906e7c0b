#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"

namespace qvk::core {

// The container of named properties: a device's facts, a feature's parameters, a
// job's values. Entries are stored under their exact key, but every lookup matches
// the key without regard to ASCII case, taking the first match in iteration order.
// Getters never fail: an absent property gives a fixed default. Lookups accept the
// key text or a catalogue definition (only its key is used).
class PropertyMap {
public:
    using Entries = std::unordered_map<std::string, Property>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    PropertyMap() = default;

    // Stores a copy under the property's exact key, replacing an entry with exactly
    // that key.
    void add(const Property& property);
    // add of every entry of other, in its iteration order.
    void merge(const PropertyMap& other);
    // Removes the entry find returns; nothing when there is none.
    void remove(const std::string& key);
    void remove(const Property& definition) { remove(definition.getKey()); }

    iterator find(const std::string& key);
    const_iterator find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != end(); }
    bool contains(const Property& definition) const { return contains(definition.getKey()); }

    // The entry with exactly this key (case-sensitive). When absent, an empty property
    // is inserted that carries the key, so the entry still names itself when it is
    // merged or written out.
    Property& operator[](const std::string& key);

    // Size of the value in bytes; 0 when absent.
    uint32_t getSize(const std::string& key) const;
    uint32_t getSize(const Property& definition) const { return getSize(definition.getKey()); }
    // The value's first byte, valid while the entry is unchanged; null when absent or
    // empty. For reading only: copies of the map share the bytes.
    const uint8_t* getBytes(const std::string& key) const;
    const uint8_t* getBytes(const Property& definition) const { return getBytes(definition.getKey()); }
    // A copy of the stored property, or of the definition itself when absent.
    Property getPropertyOrDefault(const Property& definition) const;

    // Typed getters read the value bytes whatever the stored type name.
    std::string getString(const std::string& key) const; // "" when absent
    bool getBool(const std::string& key) const;          // first byte == 1
    uint8_t getUint8(const std::string& key) const;      // 0 when absent or empty
    uint16_t getUint16(const std::string& key) const;    // first up to 2 bytes, LE
    uint32_t getUint32(const std::string& key) const;    // first up to 4 bytes, LE
    int32_t getInt32(const std::string& key) const;      // -1 when absent or empty
    uint64_t getUint64(const std::string& key) const;    // first up to 8 bytes, LE
    std::vector<std::string> getStringVector(const std::string& key) const;
    std::vector<Payload> getPayloadList(const std::string& key) const;

    std::string getString(const Property& d) const { return getString(d.getKey()); }
    bool getBool(const Property& d) const { return getBool(d.getKey()); }
    uint8_t getUint8(const Property& d) const { return getUint8(d.getKey()); }
    uint16_t getUint16(const Property& d) const { return getUint16(d.getKey()); }
    uint32_t getUint32(const Property& d) const { return getUint32(d.getKey()); }
    int32_t getInt32(const Property& d) const { return getInt32(d.getKey()); }
    uint64_t getUint64(const Property& d) const { return getUint64(d.getKey()); }
    std::vector<std::string> getStringVector(const Property& d) const { return getStringVector(d.getKey()); }
    std::vector<Payload> getPayloadList(const Property& d) const { return getPayloadList(d.getKey()); }

    // Typed setters store a copy of the definition (key, display name, description,
    // type) with a new value; the definition is not changed and its type not checked.
    void setBool(const Property& definition, bool value);
    void setString(const Property& definition, const std::string& value);
    void setUint8(const Property& definition, uint8_t value);
    void setUint16(const Property& definition, uint16_t value);
    void setUint32(const Property& definition, uint32_t value);
    void setUlong(const Property& definition, uint32_t value);
    void setInt32(const Property& definition, int32_t value);
    void setUint64(const Property& definition, uint64_t value);
    // Takes boost::multiprecision::uint128_t (see Property::setUint128).
    template <class UInt128>
    void setUint128(const Property& definition, const UInt128& value)
    {
        Property property(definition);
        property.setUint128(value);
        add(property);
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // Number of entries.
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    const Property* lookup(const std::string& key) const;

    Entries entries_;
};

} // namespace qvk::core
