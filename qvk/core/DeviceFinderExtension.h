#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/DeviceFinder.h"

namespace qvk::core {

// Runs after every finder, on the same list, in ascending priority (equal priorities
// in registration order): adds devices behind a controller or an adapter library and
// completes devices already listed.
class DeviceFinderExtension {
public:
    // Priority 100; a derived constructor may store another value.
    explicit DeviceFinderExtension(std::string name);
    virtual ~DeviceFinderExtension();

    std::string getName() const;
    std::uint8_t getPriority() const;

    virtual void scan(DeviceScanList& devices) = 0;
    virtual std::unique_ptr<DeviceFinderExtension> clone() const = 0;
    // Copies the name and the priority.
    virtual void copyFrom(const DeviceFinderExtension& other);

protected:
    DeviceFinderExtension(const DeviceFinderExtension& other) = default;
    DeviceFinderExtension& operator=(const DeviceFinderExtension& other) = default;

    std::string name;
    std::uint8_t priority;
};

} // namespace qvk::core
