#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "qvk/core/Payload.h"

namespace qvk::security {

// Method-set types: which class of methods a drive's Level 0 descriptors call for.
enum MethodsType : int32_t {
    MethodsType_TCG = 0,
    MethodsType_Opal1 = 1,
    MethodsType_Opal2 = 2,
    MethodsType_Quenby = 3,
    MethodsType_EnterpriseSSC = 4,
    MethodsType_IEEE1667 = 5,
};

// Level 0 feature codes read by this system.
namespace feature_code {
inline constexpr uint32_t Locking = 0x0002;
inline constexpr uint32_t EnterpriseSSC = 0x0100;
inline constexpr uint32_t OpalV1 = 0x0200;
inline constexpr uint32_t OpalV2 = 0x0203;
inline constexpr uint32_t PyriteV1 = 0x0302;
inline constexpr uint32_t PyriteV2 = 0x0303;
inline constexpr uint32_t BlockSID = 0x0402;
// The maker's vendor-unique descriptor.
inline constexpr uint32_t Quenby = 0xCAFE;
} // namespace feature_code

// What TCG Level 0 discovery returned: the raw response, every feature descriptor by
// feature code, the descriptor of the first security subsystem class found, and the
// method-set types the descriptors call for. Copies share the byte buffers.
class Level0Discovery {
public:
    // The Level 0 header before the first descriptor.
    static constexpr uint32_t HeaderSize = 48;

    Level0Discovery();
    // Raw data of size zero bytes.
    explicit Level0Discovery(uint32_t size);

    // Fills the object from a discovery response of sourceSize bytes. The walk over the
    // descriptors stops at a feature code of 0 and at the end of the data (the header's
    // length or the raw data's size, whichever is smaller); a descriptor that would reach
    // past that end is not stored. True when a security subsystem class was found.
    bool Initialize(const uint8_t* source, uint32_t sourceSize);

    // The stored descriptor (header included) of a feature code; null when absent.
    const core::Payload* GetDescriptor(uint32_t featureCode) const;
    const core::Payload* GetBlockSIDFeature() const { return GetDescriptor(feature_code::BlockSID); }
    std::vector<int32_t> GetMethodTypes() const { return methodTypes; }

    std::map<uint32_t, core::Payload> descriptors;
    core::Payload rawData;
    // Empty until an SSC descriptor is found.
    core::Payload firstSSCDescriptor;
    std::vector<int32_t> methodTypes;
};

} // namespace qvk::security
