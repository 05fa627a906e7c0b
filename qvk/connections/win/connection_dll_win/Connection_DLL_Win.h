#pragma once

#include <memory>
#include <string>

#include "qvk/connections/common/connection_dll/Connection_DLL.h"

namespace qvk::connections::dll {

// A shared library through LoadLibraryA and GetProcAddress. Only an absolute path is
// loaded (callers build it from the program's own folder): a bare name would go through
// the loader's search order and could load a planted file. The library stays loaded while
// the connection lives and is unloaded with it.
class Connection : public core::Cloned<Connection, common::dll::Connection> {
public:
    explicit Connection(std::string path);
    // Unloads a library still loaded.
    ~Connection() override;

    // Loads the library unless it is loaded; never throws. A failure is the system's
    // error (category 1); a path that is not absolute is refused as not found.
    core::Status open() override;
    // Unloads the library; a failure is the system's error and the library stays loaded.
    core::Status close() override;
    // Whether the module is loaded, also when other code unloaded it meanwhile.
    bool isOpen() const override;
    void* loadFunction(const std::string& name) override;
    using common::dll::Connection::copyFrom;
    // Nothing of its own to copy. A clone is a new, unloaded connection on the same path.
    virtual void copyFrom(const Connection& other);

private:
    bool moduleLoaded() const;
};

// Whether a path names its file from the root (a drive, a share, or the host's root).
bool isAbsolutePath(const std::string& path);

} // namespace qvk::connections::dll
