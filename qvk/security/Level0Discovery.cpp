/*
 * Parses a TCG Level 0 discovery response. The bytes are copied into rawData, then the feature
 * descriptors after the 48-byte header are walked and each is stored by feature code. Along the
 * way the method-set types the descriptors call for are recorded, along with which descriptor
 * counts as the first security subsystem class. GetDescriptor later looks up the stored copies.
 */
#include "qvk/security/Level0Discovery.h"

#include <algorithm>
#include <cstring>

#include "qvk/core/Logging.h"
#include "qvk/core/Strings.h"
#include "qvk/security/Token.h"

namespace qvk::security {

namespace {

// A descriptor starts with its 2-byte feature code, and byte 3 holds the count of bytes that
// follow these four.
constexpr uint32_t DescriptorHeaderSize = 4;

} // namespace

Level0Discovery::Level0Discovery()
{
    QVK_LOG_DEBUG << "Creating empty Level 0 Discovery Object.";
}

// Initialize copies into this buffer and never grows it, so size bounds all the data parsed.
Level0Discovery::Level0Discovery(uint32_t size) : rawData(size)
{
    QVK_LOG_DEBUG << "Creating Level 0 Discovery Object.";
}

bool Level0Discovery::Initialize(const uint8_t* source, uint32_t sourceSize)
{
    // At most rawData's size is copied. A longer source is cut; a shorter one leaves the rest as
    // the buffer already held it.
    if (source != nullptr && rawData.size() != 0) {
        std::memcpy(rawData.data(), source, std::min(rawData.size(), sourceSize));
    }
    const uint8_t* raw = rawData.data();
    // The length field counts the bytes after itself.
    uint64_t end = rawData.size();
    // Example: a header length of 100 gives an end of 104, but with 80 bytes of raw data the end
    // stays 80.
    if (rawData.size() >= 4) {
        end = std::min<uint64_t>(end, uint64_t{wire::loadBe32(raw)} + 4);
    }
    bool chosen = false;
    // Under 52 bytes of data the loop never runs and Initialize returns false.
    uint64_t offset = HeaderSize;
    while (offset + DescriptorHeaderSize <= end) {
        const uint32_t code = wire::loadBe16(raw + offset);
        if (code == 0) {
            break;
        }
        // Example: a length byte of 0Ch at offset 48 gives a 16-byte descriptor, so the next one
        // starts at 64.
        const uint32_t size = DescriptorHeaderSize + raw[offset + 3];
        if (offset + size > end) {
            QVK_LOG_ERROR << "Level 0 descriptor 0x" << core::strings::toHex(uint64_t{code}, 4) << " at offset "
                          << offset << " runs past the end of the discovery data (" << end << " bytes)";
            break;
        }
        core::Payload descriptor(raw + offset, size);
        // A repeated feature code replaces the earlier copy.
        descriptors[code] = descriptor;

        // Looked up again for each descriptor, because methodTypes grows inside the loop.
        const auto typeTwo = std::find(methodTypes.begin(), methodTypes.end(), MethodsType_Opal2);
        const auto typeOne = std::find(methodTypes.begin(), methodTypes.end(), MethodsType_Opal1);
        // choose(false) keeps only the first SSC descriptor; choose(true) overwrites it.
        const auto choose = [&](bool always) {
            if (always || !chosen) {
                firstSSCDescriptor = descriptor;
                chosen = true;
            }
        };
        switch (code) {
        case feature_code::OpalV1:
            if (typeTwo == methodTypes.end()) {
                methodTypes.push_back(MethodsType_Opal1);
                choose(false);
            }
            break;
        // An earlier Opal1 entry is upgraded in place, so the list never holds both, and the V2
        // descriptor replaces the chosen one.
        case feature_code::OpalV2:
            if (typeOne != methodTypes.end()) {
                *typeOne = MethodsType_Opal2;
                choose(true);
            } else {
                methodTypes.push_back(MethodsType_Opal2);
                choose(false);
            }
            break;
        // Pyrite maps to the Opal2 method set. Nothing here stops the same type from being pushed
        // twice.
        case feature_code::PyriteV1:
        case feature_code::PyriteV2:
            methodTypes.push_back(MethodsType_Opal2);
            choose(false);
            break;
        case feature_code::EnterpriseSSC:
            methodTypes.push_back(MethodsType_EnterpriseSSC);
            choose(false);
            break;
        // The vendor descriptor adds a type but is never chosen, so on its own it makes Initialize
        // return false.
        case feature_code::Quenby:
            methodTypes.push_back(MethodsType_Quenby);
            break;
        default:
            break;
        }
        offset += size;
    }
    // True whenever some SSC descriptor was stored, even if the walk stopped early on a descriptor
    // that ran past the end.
    if (chosen) {
        return true;
    }
    QVK_LOG_ERROR << "No SSC Found in Level 0 Discovery";
    return false;
}

const core::Payload* Level0Discovery::GetDescriptor(uint32_t featureCode) const
{
    const auto found = descriptors.find(featureCode);
    // The pointer stays valid while the entry remains in descriptors.
    return found == descriptors.end() ? nullptr : &found->second;
}

} // namespace qvk::security
