#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qvk/features/nvme_get_log/NVMeGetLog.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::features::nvme_get_log {

// The fields of the SMART / Health Information log that are decoded.
#pragma pack(push, 1)
struct NVME_SMART_HEALTH_INFORMATION {
    std::uint8_t criticalWarning;
    std::uint8_t compositeTemperature[2];
    std::uint8_t availableSpare;
    std::uint8_t availableSpareThreshold;
    std::uint8_t percentageUsed;
    std::uint8_t reserved1[26];
    std::uint8_t dataUnitsRead[16];
    std::uint8_t dataUnitsWritten[16];
    std::uint8_t hostReadCommands[16];
    std::uint8_t hostWriteCommands[16];
    std::uint8_t controllerBusyTime[16];
    std::uint8_t powerCycles[16];
    std::uint8_t powerOnHours[16];
    std::uint8_t unsafeShutdowns[16];
    std::uint8_t mediaErrors[16];
    std::uint8_t numberOfErrorInformationLogEntries[16];
    std::uint8_t reserved2[320];
};
#pragma pack(pop)
static_assert(sizeof(NVME_SMART_HEALTH_INFORMATION) == 512);
static_assert(offsetof(NVME_SMART_HEALTH_INFORMATION, dataUnitsRead) == 32);
static_assert(offsetof(NVME_SMART_HEALTH_INFORMATION, controllerBusyTime) == 96);
static_assert(offsetof(NVME_SMART_HEALTH_INFORMATION, numberOfErrorInformationLogEntries) == 176);

// The SMART / Health Information log (02h, 512 bytes). Any NVMe drive may be asked for
// it, not only the maker's.
class NVMeGetLog_SMARTHealthLog : public NVMeGetLog {
public:
    explicit NVMeGetLog_SMARTHealthLog(std::shared_ptr<core::Device> device);
    ~NVMeGetLog_SMARTHealthLog() override;

    static std::unique_ptr<NVMeGetLog_SMARTHealthLog> create(std::shared_ptr<core::Device> device);

    // Success when the drive is reached through "NVME".
    core::Status canRun() override;
    // "SMART and Health Information": each decoded field under its display name.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
    // The twenty decoded fields; empty while fewer than 512 bytes were read.
    std::unique_ptr<core::PropertyMap> decodeSmartHealthInformation() const;
};

} // namespace qvk::features::nvme_get_log
