#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "qvk/core/Status.h"

namespace qvk::core {

// What a Payload throws for an access past its end (`at`, `safeCast`), and the only
// thing it throws for one. It is the Status qvk::core::status::requestOutOfBounds()
// (category 0, code 14) and a std::out_of_range whose what() tells what was asked,
// so a caller may catch it as either. It marks a caller's error, not a device
// outcome: code that reads bytes from outside tests their count before it indexes
// or views them. Only threads that must not die catch it: the asynchronous engine
// makes one from a transport's `submit` the command's status and logs one from a
// completion callback.
class PayloadOutOfBounds : public Status, public std::out_of_range {
public:
    // what() is the status's message.
    PayloadOutOfBounds();
    explicit PayloadOutOfBounds(const std::string& what);
};

// Storage of length bytes aligned to 4096 and zero-filled; null when length is 0 or
// when no storage can be had (the latter logged at fatal severity). Release with
// releaseBuffer.
uint8_t* createBuffer(uint64_t length);
// Wipes length bytes (a wipe the compiler keeps) and frees storage of createBuffer.
void releaseBuffer(uint8_t* data, uint64_t length) noexcept;

// A byte buffer shared by all its copies: a write through one copy is seen by all.
// New storage is 4096-aligned and zero-filled; it is wiped again before release. The
// alignment is for buffers that reach a driver or a device; bytes that never leave the
// process (inProcess) are ordinary heap storage, zero-filled and wiped the same way.
// Besides PayloadOutOfBounds, a payload throws only when it cannot be made: no
// storage (std::bad_alloc) or a size beyond 32 bits (std::length_error).
class Payload {
public:
    struct BufferImplementation {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        // A slice's: the buffer whose bytes it shares, kept alive; a slice frees nothing.
        std::shared_ptr<BufferImplementation> whole;
        // False for ordinary heap storage (inProcess), which is freed as such.
        bool pageAligned = true;

        BufferImplementation() = default;
        // Throws std::bad_alloc when the storage cannot be had.
        explicit BufferImplementation(uint32_t size);
        ~BufferImplementation();
        BufferImplementation(const BufferImplementation&) = delete;
        BufferImplementation& operator=(const BufferImplementation&) = delete;
    };

    Payload();
    // size zero bytes; throws std::bad_alloc when the storage cannot be had.
    explicit Payload(uint32_t size);
    // A copy of length bytes at data; throws std::bad_alloc like the sized form.
    Payload(const void* data, uint32_t length);
    // Copies share the buffer. There are no separate moves: a moved-from payload must
    // still refer to a buffer record, so a move shares like a copy.
    Payload(const Payload& other) = default;
    Payload& operator=(const Payload& other) = default;
    ~Payload() = default;

    // New storage of size bytes holding a copy of length bytes at data from offset on and
    // zeros everywhere else: a request built around the bytes it carries, without zeros
    // laid first where they are overwritten at once. A range past size throws
    // PayloadOutOfBounds; a null data with a length gives zeros there.
    static Payload withBytesAt(uint32_t size, uint32_t offset, const void* data, uint32_t length);

    // Ordinary heap storage, not page-aligned, for bytes that never reach a driver or a
    // device (a property's value): size zero bytes, or a copy of length bytes at data.
    // Otherwise a payload like the others; throws like the constructors above.
    static Payload inProcess(uint32_t size);
    static Payload inProcess(const void* data, uint32_t length);

    // length bytes at offset of whole's buffer, shared, not copied: a write through
    // either is seen by both, and the bytes live as long as either does. The bytes are
    // aligned only as offset makes them. A range past whole's end throws
    // PayloadOutOfBounds.
    static Payload slice(const Payload& whole, uint32_t offset, uint32_t length);

    // Replaces this payload's buffer with a new one holding the old bytes followed by
    // length bytes at data; other copies keep the old buffer. A total beyond 32 bits
    // is refused with std::length_error and leaves the payload as it was.
    void append(const void* data, uint32_t length);

    uint8_t* data() noexcept { return buffer_->data; }
    const uint8_t* data() const noexcept { return buffer_->data; }
    uint32_t size() const noexcept { return buffer_->size; }

    // The byte at index; an index at or past the size throws PayloadOutOfBounds.
    uint8_t& at(uint32_t index);
    const uint8_t& at(uint32_t index) const;

    // The bytes at offset viewed as a T, when offset + sizeof(T) lies within the
    // payload; otherwise logs at fatal severity and throws PayloadOutOfBounds, whose
    // what() names the payload's size, T, its size and the offset.
    template <typename T>
    T* safeCast(uint32_t offset = 0)
    {
        static_assert(std::is_trivially_copyable_v<T>, "safeCast views raw bytes: T must be a plain layout");
        safeCast(offset, sizeof(T), typeid(T));
        return reinterpret_cast<T*>(buffer_->data + offset);
    }
    template <typename T>
    const T* safeCast(uint32_t offset = 0) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "safeCast views raw bytes: T must be a plain layout");
        safeCast(offset, sizeof(T), typeid(T));
        return reinterpret_cast<const T*>(buffer_->data + offset);
    }

private:
    // The bounds test of the views above; named like them because its fatal line names it.
    void safeCast(uint32_t offset, uint64_t structureSize, const std::type_info& type) const;

    std::shared_ptr<BufferImplementation> buffer_;
};

} // namespace qvk::core
