/*
 * Byte helpers: a bounds-checked copy that returns C library error numbers, a wipe on
 * SecureZeroMemory, and an in-place conversion to ATA string order.
 */
#include "qvk/core/Memory.h"

#include "qvk/core/Logging.h"
#include "platform/win32/Memory.h"

#include <cerrno>
#include <cstring>

namespace qvk::core::memory {

static_assert(EINVAL == 22 && ERANGE == 34, "memCopy reports the C library's numbers 22 and 34");

int32_t memCopy(void* destination, uint64_t destinationSize, const void* source, uint64_t sourceSize)
{
    // Checked before the pointers, so an oversized copy is logged even when the call then returns
    // 22 for a null pointer. Example: sizes 20 into 16 log at fatal and return 34.
    if (sourceSize > destinationSize) {
        QVK_LOG_FATAL << "Invalid call to memCopy: source size (" << sourceSize
                      << ") is greater than destination size (" << destinationSize << ")";
    }
    if (destination == nullptr || source == nullptr) {
        return EINVAL;
    }
    if (sourceSize > destinationSize) {
        return ERANGE;
    }
    // With a zero size, memcpy is skipped and neither pointer is read.
    if (sourceSize != 0) {
        std::memcpy(destination, source, static_cast<size_t>(sourceSize));
    }
    return 0;
}

void wipe(void* data, uint64_t length) noexcept
{
    if (data != nullptr) {
        SecureZeroMemory(data, static_cast<SIZE_T>(length));
    }
}

namespace {

uint8_t ataCharacter(uint8_t byte)
{
    // '!' is 33 and 'z' is 122; a space, control bytes and 123 and above all become 0x20.
    return byte >= 33 && byte <= 122 ? byte : 0x20;
}

} // namespace

void swapAtaString(uint8_t* buffer, uint32_t length)
{
    if (buffer == nullptr) {
        return;
    }
    uint32_t i = 0;
    // The test is written as length - i, which cannot wrap because i never passes length. Example:
    // "abcde" with length 5 becomes "badce".
    for (; length - i >= 2; i += 2) {
        const uint8_t first = buffer[i];
        buffer[i] = ataCharacter(buffer[i + 1]);
        buffer[i + 1] = ataCharacter(first);
    }
    if (i < length) {
        buffer[i] = ataCharacter(buffer[i]);
    }
}

} // namespace qvk::core::memory
