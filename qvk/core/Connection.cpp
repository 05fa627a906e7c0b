/*
 * Base defaults: no partition check (unableToCheckPartitions) and a copyFrom that copies nothing.
 */
#include "qvk/core/Connection.h"

#include "qvk/core/StatusCodes.h"

namespace qvk::core {

Connection::~Connection() = default;

Status Connection::isPartitioned()
{
    return status::unableToCheckPartitions();
}

void Connection::copyFrom(const Connection&) {}

} // namespace qvk::core
