/*
 * Holds an extension's name and priority, 100 unless a derived constructor stores another;
 * copyFrom copies both through the protected assignment.
 */
#include "qvk/core/DeviceFinderExtension.h"

#include <utility>

namespace qvk::core {

DeviceFinderExtension::DeviceFinderExtension(std::string name) : name(std::move(name)), priority(100) {}

DeviceFinderExtension::~DeviceFinderExtension() = default;

std::string DeviceFinderExtension::getName() const
{
    return name;
}

std::uint8_t DeviceFinderExtension::getPriority() const
{
    return priority;
}

void DeviceFinderExtension::copyFrom(const DeviceFinderExtension& other)
{
    *this = other;
}

} // namespace qvk::core
