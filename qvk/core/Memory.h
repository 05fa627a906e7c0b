#pragma once

#include <cstdint>

namespace qvk::core::memory {

// Copies sourceSize bytes to the start of destination. Returns 0 when copied, 22
// (EINVAL) for a null pointer, 34 (ERANGE) when the source does not fit; a copy that
// does not fit is reported at fatal severity and writes nothing. The ranges must
// not overlap.
int32_t memCopy(void* destination, uint64_t destinationSize, const void* source, uint64_t sourceSize);

// Zeroes length bytes with stores the compiler may not drop although the memory is
// released next: for buffers that held device data, firmware images or secrets.
void wipe(void* data, uint64_t length) noexcept;

// Turns text into ATA string order in place: each byte pair swaps places and every
// byte outside '!'..'z' becomes a blank. Nothing at or past length is touched: with
// an odd length the last byte has no partner and is only filtered, so callers that
// want the final character's word laid out pass the length rounded up to even.
void swapAtaString(uint8_t* buffer, uint32_t length);

} // namespace qvk::core::memory
