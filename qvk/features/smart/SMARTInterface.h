#pragma once

#include <map>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"
#include "qvk/features/smart/SmartAttribute.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::smart {

// The SMART feature: a drive's self-monitoring data as attribute records with the same
// columns for ATA and NVMe drives. readSmart reads the drive and keeps the raw data;
// the getters decode or hand out what the last successful read kept and send nothing
// (before one they give empty results).
class SMARTInterface : public Feature {
public:
    // Raw data by name ("SMART_Attributes", ...), shared with what was read.
    using Binaries = std::map<std::string, core::Payload>;

    ~SMARTInterface() override;

    // Also read the NVMe SMART / Health Information log (only NVMe SMART reads it).
    virtual void setIncludeNVMeSmartHealthLog(bool value);
    virtual core::Status readSmart() = 0;
    virtual SmartAttributes getSmartAttributes() = 0;
    // Every record keeps only the columns named by the keys of columns (case ignored)
    // and gets a "Property not found" text for each key it lacks; an empty map keeps
    // every column.
    virtual SmartAttributes getFilteredSmartAttributes(const core::PropertyMap& columns);
    // A copy of the first record whose "ID" is exactly id (case counts); empty without one.
    virtual std::unique_ptr<SmartAttribute> getSmartAttribute(const std::string& id);
    virtual core::Status canRun() = 0;
    virtual core::Status resetTimedWorkloadAttributes() = 0;
    virtual Binaries getBinaries() = 0;

protected:
    explicit SMARTInterface(std::shared_ptr<core::Device> device);

    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::smart
