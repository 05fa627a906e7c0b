#pragma once

#include <memory>

#include "qvk/core/Status.h"

namespace qvk::core {

// An open channel to a device (a device path and its handle) or to a library (a
// library path and its module handle). Copies made with `clone` are separate
// channels; command paths share one connection object by shared pointer instead.
class Connection {
public:
    Connection() = default;
    virtual ~Connection();

    virtual Status open() = 0;
    virtual Status close() = 0;
    virtual bool isOpen() const = 0;
    // status::hasPartitions() or status::hasNoPartitions() from the disk's layout; a
    // connection that does not or cannot look answers
    // status::unableToCheckPartitions(), as here.
    virtual Status isPartitioned();
    virtual std::unique_ptr<Connection> clone() const = 0;
    // The base has no fields: copies nothing.
    virtual void copyFrom(const Connection& other);

protected:
    Connection(const Connection& other) = default;
    Connection& operator=(const Connection& other) = default;
};

} // namespace qvk::core
