/*
 * Maps four selector kinds to property definitions, picks the first one present in a fixed order,
 * and reads its number only when it is stored as an unsigned integer. The conversions from
 * capacity, block count and percentage go through 128-bit or double intermediates, so a result
 * either saturates, clamps or comes back as nullopt instead of wrapping. firstSelector and
 * selectorNumber both resolve a selector through definitionOf, so the property found by one is the
 * one read by the other.
 */
#include "qvk/interfaces/qvki/jobs/MaxAddressSelectors.h"

#include <limits>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"

namespace qvk::interfaces::qvki::max_address_job {

namespace {

namespace props = core::properties;

constexpr unsigned kGigabyteShift = 30;
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: the first value a conversion to 64 bits cannot hold.
constexpr double kPastLargest = 18446744073709551616.0;

// Selector::none yields a default-constructed Property rather than any of the four definitions.
core::Property definitionOf(Selector selector)
{
    switch (selector) {
    case Selector::capacity:
        return props::Capacity_2();
    case Selector::native:
        return props::Native();
    case Selector::percent:
        return props::Percent();
    case Selector::value:
        return props::Value();
    case Selector::none:
        break;
    }
    return core::Property();
}

// Signed, text and any other type fall outside these four, so selectorNumber returns nullopt for
// them.
bool isUnsignedType(const std::string& type)
{
    namespace types = core::property_types;
    return type == types::uint8() || type == types::uint16() || type == types::uint32() || type == types::uint64();
}

} // namespace

Selector firstSelector(const core::PropertyMap& selectors)
{
    // The list order sets precedence: with both Capacity and Value present, Capacity is chosen.
    for (const Selector selector : {Selector::capacity, Selector::native, Selector::percent, Selector::value}) {
        if (selectors.contains(definitionOf(selector))) {
            return selector;
        }
    }
    return Selector::none;
}

std::optional<std::uint64_t> selectorNumber(const core::PropertyMap& selectors, Selector selector)
{
    const auto found = selectors.find(definitionOf(selector).getKey());
    if (found == selectors.end() || !isUnsignedType(found->second.getType()) || found->second.getSize() == 0) {
        return std::nullopt;
    }
    return found->second.getUint64();
}

std::optional<std::uint64_t> capacityToMaxLba(std::uint64_t capacity, std::uint32_t sector)
{
    // The shift is done in 128 bits so any 64-bit capacity fits. Example: capacity 1 with sector
    // 512 gives 2^30 / 512 = 2097152 blocks, so the last LBA is 2097151.
    const unsigned __int128 blocks = (static_cast<unsigned __int128>(capacity) << kGigabyteShift) / sector;
    // blocks is 0 when capacity is 0 or smaller than one sector; above 2^64 blocks, the last LBA
    // no longer fits 64 bits.
    if (blocks == 0 || blocks - 1 > kLargest) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(blocks - 1);
}

std::uint64_t saturated(unsigned __int128 value)
{
    return value > kLargest ? kLargest : static_cast<std::uint64_t>(value);
}

std::uint64_t gigabytesOf(unsigned __int128 blocks, std::uint32_t sector)
{
    // blocks below 2^96 keep the product within 128 bits; more blocks than that are
    // past any range the callers compare with.
    if (blocks >> 96 != 0) {
        return kLargest;
    }
    // The shift drops partial units. Example: 2097152 blocks of 512 bytes is 2^30 bytes, which
    // gives 1.
    return saturated((blocks * sector) >> kGigabyteShift);
}

std::uint64_t percentOf(std::uint64_t percent, std::uint64_t native)
{
    // Example: percent 50 of native 1000 gives 500.0.
    const double wanted = static_cast<double>(percent) / 100 * static_cast<double>(native);
    // Converting a double at or past 2^64 to uint64_t is undefined, so native is returned before
    // the cast.
    if (wanted >= kPastLargest) {
        return native;
    }
    const auto truncated = static_cast<std::uint64_t>(wanted);
    // A percent above 100 is clamped here: 150 of native 1000 gives 1500, which is returned as
    // 1000.
    return truncated > native ? native : truncated;
}

} // namespace qvk::interfaces::qvki::max_address_job
