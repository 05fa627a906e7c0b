// What the three LSI paths share: the command block of a device, the call of the
// library's entry, the blocks' time-out field, the data-out copy and the length the
// library reports back.
#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "wire/lsi/AdapterLibrary.h"

namespace qvk::core {
class CommandTransaction;
class Connection;
class PropertyMap;
} // namespace qvk::core

namespace qvk::command_paths::lsi {

// The command block for the device of the properties ("LSIControllerId", "LSIDeviceId"),
// with the data buffer (none when data is null).
wire::lsi::CommandBlock commandBlock(std::uint8_t commandType, std::uint8_t command,
                                     const core::PropertyMap& deviceProperties, core::Payload* data);

// Calls the connection's entry with the block, timing the call into the transaction: the
// entry's return, or noEntryReturn when the connection is not open.
std::int32_t callLibrary(const std::shared_ptr<core::Connection>& connection, wire::lsi::CommandBlock& block,
                         core::CommandTransaction& transaction);

// A time-out in nanoseconds as the blocks' 16-bit seconds: rounded up, and 65535 for any
// longer time-out rather than wrapping to a short one.
std::uint16_t timeoutField(std::int64_t nanoseconds);

// Copies the input to the data area of length bytes at offset: at most length bytes, the
// rest left zero, with a warning either way it does not fit.
void copyDataOut(const core::Payload& input, core::Payload& block, std::uint32_t offset, std::uint32_t length);

// The data length the library reports back, at most the transfer length: a larger one is
// logged and cut, as the data area holds no more.
std::uint32_t reportedLength(std::uint32_t reported, std::uint32_t transferLength);

} // namespace qvk::command_paths::lsi
