#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
namespace xml {
class XmlObject;
}
} // namespace qvk::core

namespace qvk::core::properties {
// Parameter of a log page: whether the log is read per namespace.
Property NamespaceSpecific();
} // namespace qvk::core::properties

namespace qvk::features::nvme_get_log {

// One NVMe log page read with Get Log Page. Subclasses fix the log identifier, the
// length and the name, and may replace the refusal test and the XML view. The data of
// the last successful read is kept (shared with the transaction that brought it).
class NVMeGetLog : public Feature {
public:
    // numDWORDs is 0-based: (numDWORDs + 1) x 4 bytes are read.
    NVMeGetLog(std::shared_ptr<core::Device> device, std::uint8_t logId, std::uint16_t numDWORDs,
               const std::string& logName);
    ~NVMeGetLog() override;

    // Success for one of the maker's drives that is reached through "NVME".
    virtual core::Status canRun();
    // Reads the log; on failure the data of the previous success stays.
    virtual core::Status sendCommand();
    // Empty before the first successful read.
    virtual const core::Payload& getPayload() const;
    // The data as one payload property; a bare object while there is none.
    virtual std::unique_ptr<core::xml::XmlObject> toXmlObject();
    // Appends the data to the file; code 168 when that cannot be done.
    virtual core::Status writeToFile(const std::string& path);

protected:
    std::shared_ptr<core::Device> device;
    core::Payload logData;
};

} // namespace qvk::features::nvme_get_log
