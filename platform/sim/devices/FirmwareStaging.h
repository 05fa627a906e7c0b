// A firmware image being downloaded to a drive in segments, as every protocol's download
// does: segments follow each other from offset 0 (a careless drive puts each where it
// says), and the image is complete once it holds what its descriptor declares. Volatile
// state of the drive model that holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/sim/devices/FirmwareImage.h"

namespace platform::sim {

// The firmware an activation leaves a drive with: the revision it then runs, or nothing
// runnable (a careless drive activated a broken image).
struct ActivatedFirmware {
    std::string revision;
    bool broken = false;

    // What a drive keeps under key of its machine-file object for an activation still to
    // come (a deferred download, a staged upload); none when the key is absent.
    static std::optional<ActivatedFirmware> load(const JsonReader& description, std::string_view key);
    void save(JsonWriter& out, std::string_view key) const;
};

// What activating image gives drive. A drive that checks images runs only one that fits
// it and refuses (none) any other; a careless one runs whatever it was given: the image's
// revision when it is whole and intact, whatever it was made for, and nothing runnable
// when it is not.
std::optional<ActivatedFirmware> activationOf(std::span<const BYTE> image, const FirmwareDrive& drive,
                                              bool checksImages);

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
    // Puts a segment where it says, as a careless drive does: a gap stays zeros, and a
    // segment may overwrite what is there; never OutOfSequence.
    Step place(std::size_t offset, std::span<const BYTE> segment);
    bool complete() const;
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const BYTE> image() const { return bytes_; }
    // What activating the staged image gives the drive (see activationOf).
    std::optional<ActivatedFirmware> activation(const FirmwareDrive& drive, bool checksImages) const
    {
        return activationOf(bytes_, drive, checksImages);
    }
    void clear();

private:
    // Reads the descriptor's length once the staged bytes hold it.
    Step afterSegment();

    std::vector<BYTE> bytes_;
    std::optional<std::size_t> expected_; // descriptor and body, once the descriptor is staged
};

} // namespace platform::sim
