#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Status.h"

namespace qvk::core {

class Device;

// Applies product knowledge to a device after its protocol identifiers have run.
// Product identifiers run in ascending priority.
class ProductIdentifier {
public:
    // Priority 100; a derived constructor may store another value.
    ProductIdentifier();
    virtual ~ProductIdentifier();

    std::uint8_t getPriority() const;

    virtual Status identify(Device& device) = 0;
    virtual std::unique_ptr<ProductIdentifier> clone() const = 0;
    // Copies the priority.
    virtual void copyFrom(const ProductIdentifier& other);

protected:
    ProductIdentifier(const ProductIdentifier& other) = default;
    ProductIdentifier& operator=(const ProductIdentifier& other) = default;

    std::uint8_t priority;
};

} // namespace qvk::core
