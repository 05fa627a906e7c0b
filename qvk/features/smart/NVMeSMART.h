#pragma once

#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/features/smart/SMARTInterface.h"

namespace qvk::features::nvme_get_log {
class NVMeGetLog_SMARTAttribute;
class NVMeGetLog_SMARTHealthLog;
} // namespace qvk::features::nvme_get_log

namespace qvk::features::smart {

// SMART of NVMe drives: the records of the maker's vendor attribute log (CAh) first,
// then one record per field and warning bit of the SMART / Health Information log
// (02h), which is read when "IncludeNVMeSmartHealthLog" is set. Health records are
// numbered 255 plus the field's offset ("100" is the temperature at offset 1), the
// warning bits 300h to 304h and 308h to 30Ah.
class NVMeSMART : public SMARTInterface {
public:
    explicit NVMeSMART(std::shared_ptr<core::Device> device);
    ~NVMeSMART() override;

    // Reads the vendor log on the maker's NVMe drives, then the health log when asked;
    // the first failure stops.
    core::Status readSmart() override;
    SmartAttributes getSmartAttributes() override;
    // Neither records the last status nor logs; the logs' own tests do on themselves.
    core::Status canRun() override;
    // Vendor Set Features D5h with value 1.
    core::Status resetTimedWorkloadAttributes() override;
    // "SMART_Attributes" (log CAh) and "SMART_Health" (log 02h), each while it holds data.
    Binaries getBinaries() override;

    // The 27 to 37 records of a health log, as the drive's NVMe version flags allow; a
    // log shorter than 512 bytes gives none.
    static SmartAttributes decodeHealthLog(const core::Payload& log, const core::PropertyMap& deviceProperties);

private:
    std::unique_ptr<nvme_get_log::NVMeGetLog_SMARTAttribute> attributeLog;
    std::unique_ptr<nvme_get_log::NVMeGetLog_SMARTHealthLog> healthLog;
};

} // namespace qvk::features::smart
