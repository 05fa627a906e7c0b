// A firmware image being downloaded to a drive in segments, as every protocol's download
// does: segments follow each other from offset 0, and the image is complete once it holds
// what its descriptor declares. Volatile state of the drive model that holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/devices/FirmwareImage.h"

namespace platform::sim {

class FirmwareStaging {
public:
    // The most a drive stages; larger downloads are refused.
    static constexpr std::size_t maximumImageBytes = 64u << 20;

    enum class Step {
        More,          // taken; the image needs more segments
        Complete,      // taken; the image holds all its descriptor declares
        OutOfSequence, // not at the offset where the last segment ended: nothing taken
        NotAnImage,    // the first bytes are no image descriptor: nothing taken
        TooLarge,      // beyond maximumImageBytes: nothing taken
    };

    // Appends a segment that must start where the staged bytes end.
    Step append(std::size_t offset, std::span<const BYTE> segment);
    bool complete() const;
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const BYTE> image() const { return bytes_; }
    // Whether the staged image fits the drive; the image must be complete.
    FirmwareImageCheck verify(const FirmwareDrive& drive) const { return verifyFirmwareImage(bytes_, drive); }
    void clear();

private:
    std::vector<BYTE> bytes_;
    std::optional<std::size_t> expected_; // descriptor and body, once the descriptor is staged
};

} // namespace platform::sim
