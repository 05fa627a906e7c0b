#pragma once

#include <memory>
#include <string>

#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/features/smart/SMARTInterface.h"

namespace qvk::features::smart {

// SMART of ATA drives, through ATA pass-through ("ATA") or the system's SMART interface
// ("SMART"): the data and threshold sectors, up to 30 attributes with a Pass or Fail
// verdict, and the reset of the timed-workload attributes E2h to E4h.
class AtaSMART : public SMARTInterface {
public:
    explicit AtaSMART(std::shared_ptr<core::Device> device);
    ~AtaSMART() override;

    // Reads the data sector, then the threshold sector; a failed read keeps the sector
    // of the last successful one.
    core::Status readSmart() override;
    SmartAttributes getSmartAttributes() override;
    core::Status canRun() override;
    // The vendor off-line subroutine 40h, then STANDBY IMMEDIATE.
    core::Status resetTimedWorkloadAttributes() override;
    // "SMART_Attributes" and "SMART_Thresholds", each while it holds data.
    Binaries getBinaries() override;

    // The name of attribute id (two upper-case hexadecimal digits) on the drive whose
    // properties are given; "Unknown" for any other text.
    static std::string getAttributeDescription(const core::PropertyMap& deviceProperties, const std::string& id);

    // The attributes of a data sector and its threshold sector. A sector shorter than
    // 512 bytes is no data: the result is empty.
    static SmartAttributes decodeAttributes(const core::Payload& data, const core::Payload& thresholds,
                                            const core::PropertyMap& deviceProperties);
    // The same, its lines logged at site: getSmartAttributes decodes as itself.
    static SmartAttributes decodeAttributes(const core::LogSite& site, const core::Payload& data,
                                            const core::Payload& thresholds, const core::PropertyMap& deviceProperties);

private:
    core::Payload dataSector;
    core::Payload thresholdSector;
};

} // namespace qvk::features::smart
