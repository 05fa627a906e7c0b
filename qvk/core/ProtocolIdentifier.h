#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Status.h"

namespace qvk::core {

class Device;

// Reads a device through its `sendCommand` and writes what it learns into the
// device's properties. The returned status is informational: `Device::identify`
// ignores it.
class ProtocolIdentifier {
public:
    ProtocolIdentifier() = default;
    virtual ~ProtocolIdentifier();

    virtual Status identify(Device& device) = 0;
    virtual std::unique_ptr<ProtocolIdentifier> clone() const = 0;
    // The base has no fields: copies nothing.
    virtual void copyFrom(const ProtocolIdentifier& other);

protected:
    ProtocolIdentifier(const ProtocolIdentifier& other) = default;
    ProtocolIdentifier& operator=(const ProtocolIdentifier& other) = default;
};

// A sector size an identifier may record: a power of two from 512 to 65,536 bytes. Every
// transport sizes its buffers from it, so any other size a driver or a drive reports is
// logged and ignored.
bool isSupportedSectorSize(std::uint64_t bytes);

} // namespace qvk::core
