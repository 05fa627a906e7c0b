#pragma once

#include <memory>
#include <string>

#include "qvk/core/Connection.h"
#include "qvk/core/Prototype.h"

namespace qvk::connections::common::dll {

// A shared library loaded at run time from a path, with its exports looked up by name.
// The platform's loader is the derived class's; this holds what every platform shares.
class Connection : public core::CopyStep<Connection, core::Connection> {
public:
    // Stores the path; nothing is loaded.
    explicit Connection(std::string path);
    ~Connection() override;

    // The address of an export, null when the library does not export it (or is not
    // loaded). The caller converts it to the function type it expects.
    virtual void* loadFunction(const std::string& name) = 0;

    std::string getPath() const;
    // The copy step (copyFrom) assigns: the path only, as the members say.
    Connection& operator=(const Connection& other) = default;

protected:
    Connection(const Connection& other) = default;

    // Its copy step takes the other's path, not its module; a copy is not loaded.
    core::NotCopied<void*> moduleHandle;
    std::string path;
};

} // namespace qvk::connections::common::dll
