/*
 * Looks up one of the firmware images embedded by the assembly file by its package name, searching
 * a fixed table in which each entry pairs a name with the symbols marking its bytes' start and
 * end. The pointer handed out points into those embedded bytes.
 */
#include "fwbundle/FirmwareImages.h"

#include <cstddef>
#include <string_view>

// Bounds of the images that FirmwareImages.S includes from the files the build makes.
extern "C" {
extern const uint8_t fwbundleImage1024GBBegin[];
extern const uint8_t fwbundleImage1024GBEnd[];
extern const uint8_t fwbundleImage512GBBegin[];
extern const uint8_t fwbundleImage512GBEnd[];
extern const uint8_t fwbundleImageKelmClientBegin[];
extern const uint8_t fwbundleImageKelmClientEnd[];
}

namespace fwbundle {

namespace {

struct FirmwareImage {
    std::string_view packageName;
    const uint8_t* begin;
    const uint8_t* end;
};

const FirmwareImage images[] = {
    {PACKAGE_1024GB, fwbundleImage1024GBBegin, fwbundleImage1024GBEnd},
    {PACKAGE_512GB, fwbundleImage512GBBegin, fwbundleImage512GBEnd},
    {PACKAGE_KELM_CLIENT, fwbundleImageKelmClientBegin, fwbundleImageKelmClientEnd},
};

} // namespace

const uint8_t* lookupFirmwareImage(const std::string& packageName, uint32_t& size)
{
    for (const FirmwareImage& image : images) {
        if (packageName == image.packageName) {
            // Size is the distance between the end and begin symbols, narrowed to 32 bits.
            size = static_cast<uint32_t>(image.end - image.begin);
            return image.begin;
        }
    }
    // On an unknown name, size is untouched; GetTargetFirmwareBinary passes 0 in, so it copies
    // zero bytes.
    return nullptr;
}

} // namespace fwbundle
