#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"

namespace qvk::features::nvme_get_log {

#pragma pack(push, 1)
struct NVME_TEMPERATURE_STATISTICS {
    std::uint64_t currentTemperature;
    std::uint64_t overtempShutdownLastOverheat;
    std::uint64_t overtempShutdownLifeOverheat;
    std::uint64_t highestTemperature;
    std::uint64_t lowestTemperature;
    std::uint8_t reserved1[40];
    std::uint64_t maximumOperatingTemperature;
    std::uint8_t reserved2[8];
    std::uint64_t minimumOperatingTemperature;
    std::int64_t estimatedOffset;
};
#pragma pack(pop)
static_assert(sizeof(NVME_TEMPERATURE_STATISTICS) == 112);
static_assert(offsetof(NVME_TEMPERATURE_STATISTICS, maximumOperatingTemperature) == 80);
static_assert(offsetof(NVME_TEMPERATURE_STATISTICS, minimumOperatingTemperature) == 96);
static_assert(offsetof(NVME_TEMPERATURE_STATISTICS, estimatedOffset) == 104);

// The maker's temperature statistics log (C5h, 112 bytes); not on SMI or OCP drives.
class NVMeGetLog_TempStatistics : public NVMeGetLog {
public:
    explicit NVMeGetLog_TempStatistics(std::shared_ptr<core::Device> device);
    ~NVMeGetLog_TempStatistics() override;

    core::Status canRun() override;
    // "Temp Statistics" with its eight fields; without children while fewer than 112
    // bytes were read.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
};

} // namespace qvk::features::nvme_get_log
