/*
 * Keeps named properties in a hash map keyed by each property's exact key text, while every read,
 * containment test and removal finds its entry by a linear scan that compares keys without regard
 * to case. Writers (add, merge, the typed setters) replace only an entry whose key matches
 * exactly, and operator[] likewise inserts by exact text. The typed getters all go through lookup
 * and return a fixed default when nothing matches, so a caller cannot tell an absent key from a
 * stored default without contains.
 */
#include "qvk/core/PropertyMap.h"

#include "qvk/core/Strings.h"

namespace qvk::core {

namespace {

// The lengths first, here: most keys differ in length, which then costs no call.
bool sameKey(const std::string& stored, const std::string& key)
{
    // Compares without regard to case: "Speed" and "SPEED" match, while "Speed" and "Speeds" stop
    // at the size test.
    return stored.size() == key.size() && strings::equals(stored, key, true);
}

} // namespace

void PropertyMap::add(const Property& property)
{
    // Keys that differ only in case land in separate entries, and find then returns whichever
    // comes first in iteration order.
    entries_.insert_or_assign(property.getKey(), property);
}

void PropertyMap::merge(const PropertyMap& other)
{
    // Merging into itself would only reassign each entry to itself, so it returns before
    // iterating.
    if (&other == this) {
        return;
    }
    for (const auto& entry : other.entries_) {
        add(entry.second);
    }
}

void PropertyMap::remove(const std::string& key)
{
    // Removal uses the case-insensitive find, so remove("abc") erases an entry stored as "ABC",
    // but only one such entry per call.
    const auto it = find(key);
    if (it != entries_.end()) {
        entries_.erase(it);
    }
}

Property& PropertyMap::operator[](const std::string& key)
{
    // try_emplace builds Property(key, empty text, bytepointer type) only when no entry has
    // exactly this key. An existing entry is returned untouched, and a differently cased entry is
    // not consulted.
    return entries_.try_emplace(key, key, std::string(), property_types::bytepointer()).first->second;
}

PropertyMap::iterator PropertyMap::find(const std::string& key)
{
    // A scan rather than a hash lookup, because the hash is over the exact text, so the cost grows
    // with the number of entries.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (sameKey(it->first, key)) {
            return it;
        }
    }
    return entries_.end();
}

PropertyMap::const_iterator PropertyMap::find(const std::string& key) const
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (sameKey(it->first, key)) {
            return it;
        }
    }
    return entries_.end();
}

const Property* PropertyMap::lookup(const std::string& key) const
{
    const auto it = find(key);
    // The pointer stays valid until that entry is erased.
    return it == entries_.end() ? nullptr : &it->second;
}

uint32_t PropertyMap::getSize(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? 0 : property->getSize();
}

const uint8_t* PropertyMap::getBytes(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? nullptr : property->getData();
}

Property PropertyMap::getPropertyOrDefault(const Property& definition) const
{
    const Property* property = lookup(definition.getKey());
    return property == nullptr ? definition : *property;
}

std::string PropertyMap::getString(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? std::string() : property->getString();
}

bool PropertyMap::getBool(const std::string& key) const
{
    const Property* property = lookup(key);
    // Only a first byte of exactly 1 is true: 0, 2 and 0xFF all read false, as do an empty value
    // and an absent key.
    return property != nullptr && property->getSize() > 0 && property->getData()[0] == 1;
}

uint8_t PropertyMap::getUint8(const std::string& key) const
{
    const Property* property = lookup(key);
    // Truncates the 32-bit reading: a stored 300 gives 44.
    return property == nullptr ? 0 : static_cast<uint8_t>(property->getUint32());
}

uint16_t PropertyMap::getUint16(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? 0 : static_cast<uint16_t>(property->getUint32());
}

uint32_t PropertyMap::getUint32(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? 0 : property->getUint32();
}

int32_t PropertyMap::getInt32(const std::string& key) const
{
    const Property* property = lookup(key);
    // Absent and empty both give -1, so a stored -1 cannot be told apart from a missing value.
    if (property == nullptr || property->getSize() == 0) {
        return -1;
    }
    // A shorter value is not sign-extended: two bytes FF FF read as 65535.
    return static_cast<int32_t>(property->getUint32());
}

uint64_t PropertyMap::getUint64(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? 0 : property->getUint64();
}

std::vector<std::string> PropertyMap::getStringVector(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? std::vector<std::string>() : property->getStringVector();
}

std::vector<Payload> PropertyMap::getPayloadList(const std::string& key) const
{
    const Property* property = lookup(key);
    return property == nullptr ? std::vector<Payload>() : property->getPayloadList();
}

void PropertyMap::setBool(const Property& definition, bool value)
{
    // The copy keeps the definition's key, so add replaces only an entry with that exact text.
    Property property(definition);
    property.setBool(value);
    add(property);
}

void PropertyMap::setString(const Property& definition, const std::string& value)
{
    Property property(definition);
    property.setString(value);
    add(property);
}

void PropertyMap::setUint8(const Property& definition, uint8_t value)
{
    Property property(definition);
    property.setUint8(value);
    add(property);
}

void PropertyMap::setUint16(const Property& definition, uint16_t value)
{
    Property property(definition);
    property.setUint16(value);
    add(property);
}

void PropertyMap::setUint32(const Property& definition, uint32_t value)
{
    Property property(definition);
    property.setUint32(value);
    add(property);
}

void PropertyMap::setUlong(const Property& definition, uint32_t value)
{
    setUint32(definition, value);
}

void PropertyMap::setInt32(const Property& definition, int32_t value)
{
    // Stores the two's-complement bits: -5 becomes 0xFFFFFFFB, which getInt32 reads back as -5.
    setUint32(definition, static_cast<uint32_t>(value));
}

void PropertyMap::setUint64(const Property& definition, uint64_t value)
{
    Property property(definition);
    property.setUint64(value);
    add(property);
}

} // namespace qvk::core
