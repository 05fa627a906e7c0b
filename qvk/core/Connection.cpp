#include "qvk/core/Connection.h"

namespace qvk::core {

Connection::~Connection() = default;

Status Connection::isPartitioned() { return Status(3, "Device has no partitions."); }

void Connection::copyFrom(const Connection&) {}

} // namespace qvk::core
