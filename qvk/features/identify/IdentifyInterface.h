#pragma once

#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Command;
class Device;
} // namespace qvk::core

namespace qvk::features::identify {

// Reads a drive's identify data, keeps it raw for the caller and renders it as XML.
class IdentifyInterface : public Feature {
public:
    // The parameters are copied; the payload starts empty.
    IdentifyInterface(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~IdentifyInterface() override;

    // Reads the identify data into the payload; a refused request sends nothing and
    // leaves the payload as it was.
    virtual core::Status identify() = 0;
    virtual core::Status canRun() = 0;
    // The payload field by field; reads only, any number of times.
    virtual std::unique_ptr<core::xml::XmlObject> toXmlObject() = 0;

    std::shared_ptr<core::Device> device;
    // The data of the last identify that got past canRun, whatever its status.
    core::Payload payload;

protected:
    // Sends the command and keeps the data it returned, whatever its status.
    core::Status readIdentifyData(core::Command& command);
};

} // namespace qvk::features::identify
