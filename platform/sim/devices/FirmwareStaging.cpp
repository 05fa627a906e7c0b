#include "platform/sim/devices/FirmwareStaging.h"

#include <cstring>

namespace platform::sim {

FirmwareStaging::Step FirmwareStaging::append(std::size_t offset, std::span<const BYTE> segment)
{
    if (offset != bytes_.size()) {
        return Step::OutOfSequence;
    }
    if (segment.size() > maximumImageBytes - bytes_.size()) {
        return Step::TooLarge;
    }
    bytes_.insert(bytes_.end(), segment.begin(), segment.end());
    if (!expected_ && bytes_.size() >= sizeof(FirmwareImageDescriptor)) {
        FirmwareImageDescriptor descriptor;
        std::memcpy(&descriptor, bytes_.data(), sizeof(descriptor));
        if (std::memcmp(descriptor.magic, FirmwareImageDescriptor::magicText, sizeof(descriptor.magic)) != 0) {
            clear();
            return Step::NotAnImage;
        }
        expected_ = std::size_t{descriptor.descriptorSize} + descriptor.bodyLength;
    }
    return complete() ? Step::Complete : Step::More;
}

bool FirmwareStaging::complete() const
{
    return expected_ && bytes_.size() >= *expected_;
}

void FirmwareStaging::clear()
{
    bytes_.clear();
    expected_.reset();
}

} // namespace platform::sim
