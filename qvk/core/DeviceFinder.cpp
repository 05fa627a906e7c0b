/*
 * Stores the finder's name; getName returns a copy, and copyFrom assigns the name from another
 * finder.
 */
#include "qvk/core/DeviceFinder.h"

#include <utility>

namespace qvk::core {

DeviceFinder::DeviceFinder(std::string name) : name(std::move(name)) {}

DeviceFinder::~DeviceFinder() = default;

std::string DeviceFinder::getName() const
{
    return name;
}

void DeviceFinder::copyFrom(const DeviceFinder& other)
{
    *this = other;
}

} // namespace qvk::core
