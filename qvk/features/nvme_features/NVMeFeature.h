#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
class PropertyMap;
namespace xml {
class XmlObject;
}
} // namespace qvk::core

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::features::nvme_features {

// One NVMe feature of one drive, read with Get Features and changed with Set Features.
// The command's fields come from the parameters ("FeatureId", "NamespaceId", "DWORD11"
// to "DWORD13", "Select", "Save", "TransferBytes"); what the drive returned (the
// completion entry and the data) is kept for the decoders. Used as is, completion
// dword 0 reads as "Raw"; the classes of the family replace how it reads, how one named
// property is set and which drives may take the feature.
class NVMeFeature : public Feature {
public:
    // "NamespaceId" 0.
    NVMeFeature(std::shared_ptr<core::Device> device, std::uint8_t featureId, std::uint32_t dword11);
    // The second form: "NamespaceId" is the device's namespace.
    static std::unique_ptr<NVMeFeature> NVMeFeature_2(std::shared_ptr<core::Device> device, std::uint8_t featureId,
                                                      std::uint32_t dword11);
    ~NVMeFeature() override;

    virtual std::string getName();
    // Success for one of the maker's drives reached through "NVME".
    virtual core::Status canRun();
    // On success the completion and the data hold what the drive returned.
    virtual core::Status sendGetFeature();
    // The decoded fields as one object (replacing what object held); code 33 before a get.
    virtual core::Status toXmlObject(std::unique_ptr<core::xml::XmlObject>& object);
    // Changes the one field the property names; here: code 34, not supported.
    virtual core::Status setProperty(const core::Property& property);
    // Adds the decoded fields of completion dword 0; code 33 before a get.
    virtual core::Status getProperties(core::PropertyMap& properties);
    // Sends the data buffer with Set Features.
    virtual core::Status sendSetFeature();

    // "TransferBytes" = the payload's size; the data buffer shares the payload.
    void setPayload(const core::Payload& payload);
    core::Status createGetFeaturesCommand(std::shared_ptr<commands::nvme::Command>& command);
    core::Status createSetFeaturesCommand(std::shared_ptr<commands::nvme::Command>& command);

    const core::Payload& getCompletionResult() const { return completionResult; }
    const core::Payload& getData() const { return data; }

protected:
    struct NamespaceOfDevice {};
    // The second form, for the classes of the family.
    NVMeFeature(std::shared_ptr<core::Device> device, std::uint8_t featureId, std::uint32_t dword11, NamespaceOfDevice);

    // The base canRun, then the drive's declared support of the OCP cloud SSD
    // standard (code 254); recording the refusal is the caller's choice.
    core::Status canRunOcp();
    // Completion dword 0 of the last successful get; none before one.
    std::optional<std::uint32_t> dword0() const;

    std::shared_ptr<core::Device> device;
    core::Payload completionResult;
    core::Payload data;

private:
    // Sends a built command (with the data buffer when it moves data to the drive) and
    // turns a completion error into the drive's own status.
    core::Status send(commands::nvme::Command& command, bool get);
};

// The value of a property given to setProperty: its first bytes, little-endian, as wide
// as asked (at most 8), 0 when it holds none.
std::uint64_t propertyValue(const core::Property& property, std::uint32_t width);
// Whether a boolean property's value is set: it holds a first byte, and that byte is 1.
bool propertyIsTrue(const core::Property& property);

} // namespace qvk::features::nvme_features
