/*
 * Holds the library path shared by every platform's loader; construction only stores it, and
 * getPath returns it by value.
 */
#include "qvk/connections/common/connection_dll/Connection_DLL.h"

#include <utility>

namespace qvk::connections::common::dll {

Connection::Connection(std::string path) : path(std::move(path)) {}

Connection::~Connection() = default;

std::string Connection::getPath() const
{
    return path;
}

} // namespace qvk::connections::common::dll
