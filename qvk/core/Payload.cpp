#include "qvk/core/Payload.h"

#include "qvk/core/Logging.h"
#include "qvk/core/Memory.h"
#include "qvk/core/StatusCodes.h"

#include <boost/core/demangle.hpp>
#include <boost/format.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace qvk::core {

namespace {

constexpr std::align_val_t BUFFER_ALIGNMENT{4096};

// Every empty payload shares one record: it has no bytes to write through, and a payload
// that gets bytes gets a record of its own. Property definitions and requests without
// data made one allocation each for nothing.
const std::shared_ptr<Payload::BufferImplementation>& emptyBuffer()
{
    static const auto empty = std::make_shared<Payload::BufferImplementation>();
    return empty;
}

// Aligned storage, zero-filled or left as it comes for a caller that writes every byte of
// it at once.
uint8_t* createBuffer(uint64_t length, bool zeroFilled)
{
    if (length == 0) {
        return nullptr;
    }
    void* storage = nullptr;
    if (length <= std::numeric_limits<size_t>::max()) {
        storage = ::operator new(static_cast<size_t>(length), BUFFER_ALIGNMENT, std::nothrow);
    }
    if (storage == nullptr) {
        QVK_LOG_FATAL << "Unable to allocate data with a size of " << length << " and alignment of " << 4096;
    } else if (zeroFilled) {
        std::memset(storage, 0, static_cast<size_t>(length));
    }
    return static_cast<uint8_t*>(storage);
}

// A buffer of length bytes that the caller fills whole; throws std::bad_alloc when the
// storage cannot be had. Large images are copied several times on their way to a drive:
// zero-filling what is overwritten at once doubled the cost of each copy.
std::shared_ptr<Payload::BufferImplementation> filledLater(uint32_t length)
{
    if (length == 0) {
        return emptyBuffer();
    }
    auto buffer = std::make_shared<Payload::BufferImplementation>();
    buffer->data = createBuffer(length, false);
    if (buffer->data == nullptr) {
        throw std::bad_alloc();
    }
    buffer->size = length;
    return buffer;
}

// Ordinary heap storage for bytes that stay in the process, zero-filled or left for the
// caller to fill whole; throws std::bad_alloc when the storage cannot be had.
std::shared_ptr<Payload::BufferImplementation> inProcessBuffer(uint32_t length, bool zeroFilled)
{
    if (length == 0) {
        return emptyBuffer();
    }
    auto buffer = std::make_shared<Payload::BufferImplementation>();
    buffer->pageAligned = false;
    buffer->data = static_cast<uint8_t*>(::operator new(length));
    if (zeroFilled) {
        std::memset(buffer->data, 0, length);
    }
    buffer->size = length;
    return buffer;
}

// length bytes from source into data, or zeros when there is no source: never what the
// heap held.
void copyOrZero(uint8_t* data, const void* source, uint32_t length)
{
    if (length != 0 && memory::memCopy(data, length, source, length) != 0) {
        std::memset(data, 0, length);
    }
}

} // namespace

uint8_t* createBuffer(uint64_t length)
{
    return createBuffer(length, true);
}

void releaseBuffer(uint8_t* data, uint64_t length) noexcept
{
    if (data == nullptr) {
        return;
    }
    memory::wipe(data, length);
    ::operator delete(data, BUFFER_ALIGNMENT);
}

PayloadOutOfBounds::PayloadOutOfBounds() : Status(status::requestOutOfBounds()), std::out_of_range(message()) {}

PayloadOutOfBounds::PayloadOutOfBounds(const std::string& what)
    : Status(status::requestOutOfBounds()), std::out_of_range(what)
{}

Payload::BufferImplementation::BufferImplementation(uint32_t length)
{
    if (length == 0) {
        return;
    }
    data = createBuffer(length);
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    size = length;
}

Payload::BufferImplementation::~BufferImplementation()
{
    if (whole) {
        return;
    }
    if (pageAligned) {
        releaseBuffer(data, size);
    } else if (data != nullptr) {
        memory::wipe(data, size);
        ::operator delete(data);
    }
}

Payload::Payload() : buffer_(emptyBuffer()) {}

Payload::Payload(uint32_t size) : buffer_(size == 0 ? emptyBuffer() : std::make_shared<BufferImplementation>(size)) {}

Payload::Payload(const void* source, uint32_t length) : buffer_(filledLater(length))
{
    copyOrZero(buffer_->data, source, length);
}

Payload Payload::withBytesAt(uint32_t size, uint32_t offset, const void* source, uint32_t length)
{
    if (uint64_t{offset} + length > size) {
        throw PayloadOutOfBounds();
    }
    Payload payload;
    payload.buffer_ = filledLater(size);
    uint8_t* data = payload.buffer_->data;
    if (size == 0) {
        return payload;
    }
    std::memset(data, 0, offset);
    const uint32_t end = offset + length;
    std::memset(data + end, 0, size - end);
    copyOrZero(data + offset, source, length);
    return payload;
}

Payload Payload::inProcess(uint32_t size)
{
    Payload payload;
    payload.buffer_ = inProcessBuffer(size, true);
    return payload;
}

Payload Payload::inProcess(const void* source, uint32_t length)
{
    Payload payload;
    payload.buffer_ = inProcessBuffer(length, false);
    copyOrZero(payload.buffer_->data, source, length);
    return payload;
}

Payload Payload::slice(const Payload& whole, uint32_t offset, uint32_t length)
{
    if (uint64_t{offset} + length > whole.size()) {
        throw PayloadOutOfBounds();
    }
    Payload part;
    if (length != 0) {
        auto shared = std::make_shared<BufferImplementation>();
        shared->data = whole.buffer_->data + offset;
        shared->size = length;
        // A slice of a slice shares the bytes of the buffer that owns them.
        shared->whole = whole.buffer_->whole ? whole.buffer_->whole : whole.buffer_;
        part.buffer_ = std::move(shared);
    }
    return part;
}

void Payload::append(const void* source, uint32_t length)
{
    const uint64_t total = uint64_t{buffer_->size} + length;
    if (total > std::numeric_limits<uint32_t>::max()) {
        QVK_LOG_FATAL << "Unable to append " << length << " bytes to a payload of " << buffer_->size
                      << " bytes: the size would exceed 32 bits";
        throw std::length_error("payload size would exceed 32 bits");
    }
    auto grown = filledLater(static_cast<uint32_t>(total));
    if (buffer_->size != 0) {
        std::memcpy(grown->data, buffer_->data, buffer_->size);
    }
    copyOrZero(grown->data + buffer_->size, source, length);
    buffer_ = std::move(grown);
}

uint8_t& Payload::at(uint32_t index)
{
    if (index >= buffer_->size) {
        throw PayloadOutOfBounds();
    }
    return buffer_->data[index];
}

const uint8_t& Payload::at(uint32_t index) const
{
    if (index >= buffer_->size) {
        throw PayloadOutOfBounds();
    }
    return buffer_->data[index];
}

void Payload::safeCast(uint32_t offset, uint64_t structureSize, const std::type_info& type) const
{
    if (uint64_t{offset} + structureSize <= buffer_->size) {
        return;
    }
    const std::string message = (boost::format("Cast (with offsets) with payload data out of range!\n"
                                               "Payload size: %1%\nStructure Name: %2%\nStructure Size: %3%\n"
                                               "Offset: %4%") %
                                 buffer_->size % boost::core::demangle(type.name()) % structureSize % offset)
                                    .str();
    QVK_LOG_FATAL << message;
    throw PayloadOutOfBounds(message);
}

} // namespace qvk::core
