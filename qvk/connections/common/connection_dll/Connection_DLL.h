#pragma once

#include <memory>
#include <string>

#include "qvk/core/Connection.h"

namespace qvk::connections::common::dll {

// A shared library loaded at run time from a path, with its exports looked up by name.
// The platform's loader is the derived class's; this holds what every platform shares.
class Connection : public core::Connection {
public:
    // Stores the path; nothing is loaded.
    explicit Connection(std::string path);
    ~Connection() override;

    // The address of an export, null when the library does not export it (or is not
    // loaded). The caller converts it to the function type it expects.
    virtual void* loadFunction(const std::string& name) = 0;
    using core::Connection::copyFrom;
    // Takes the other's path, not its module.
    virtual void copyFrom(const Connection& other);

    std::string getPath() const;

protected:
    Connection(const Connection& other) = default;

    void* moduleHandle = nullptr;
    std::string path;
};

} // namespace qvk::connections::common::dll
