#pragma once

#include <memory>
#include <string>

#include "qvk/core/Command.h"

namespace qvk::commands::pqv_nvme_driver {

// Requests that the pqv NVMe path carries out itself with a driver-level
// operation instead of passing an NVMe command to the drive. No command bytes.
class Command : public core::Command {
public:
    explicit Command(std::string name);
};

// Asks the pqv path to reset the controller with a storage bus reset.
class Reset : public Command {
public:
    Reset();

    std::unique_ptr<core::Command> clone() const override;
    // The name and a line feed.
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
};

} // namespace qvk::commands::pqv_nvme_driver
