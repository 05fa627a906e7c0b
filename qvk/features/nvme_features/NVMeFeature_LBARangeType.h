#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

namespace qvk::features::nvme_features {

// One LBA range entry of feature 03h, as the drive returns it and as the input file
// holds it.
#pragma pack(push, 1)
struct NVME_LBA_RANGE_TYPE {
    std::uint8_t type;
    std::uint8_t attributes;
    std::uint8_t reserved1[14];
    std::uint64_t startingLba;
    std::uint64_t numberOfLogicalBlocks;
    std::uint8_t uniqueIdentifier[16];
    std::uint8_t reserved2[16];
};
#pragma pack(pop)
static_assert(sizeof(NVME_LBA_RANGE_TYPE) == 64);
static_assert(offsetof(NVME_LBA_RANGE_TYPE, startingLba) == 16);
static_assert(offsetof(NVME_LBA_RANGE_TYPE, numberOfLogicalBlocks) == 24);
static_assert(offsetof(NVME_LBA_RANGE_TYPE, uniqueIdentifier) == 32);

// 03h: the drive's LBA ranges, listed as one object per entry and set from a file of
// entries (1 to 64).
class NVMeFeature_LBARangeType : public NVMeFeature {
public:
    static constexpr std::uint32_t kEntryBytes = sizeof(NVME_LBA_RANGE_TYPE);
    static constexpr std::uint32_t kMostEntries = 64;

    // The second constructor form, reading room for every entry.
    explicit NVMeFeature_LBARangeType(std::shared_ptr<core::Device> device);
    // The entries as objects; an empty object and code 33 when the data hold fewer
    // entries than the drive counts.
    core::Status toXmlObject(std::unique_ptr<core::xml::XmlObject>& object) override;
    // Checks the input data ("InputFile" must be given), pads it to 4096 bytes and sends it.
    core::Status sendSetFeature() override;
    static std::unique_ptr<core::xml::XmlObject> createXmlObject();
};

} // namespace qvk::features::nvme_features
