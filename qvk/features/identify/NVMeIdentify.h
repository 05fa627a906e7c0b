#pragma once

#include <cstdint>
#include <memory>

#include "qvk/features/identify/IdentifyInterface.h"

namespace qvk::features::identify::nvme {

// One NVMe Identify command for the structure the parameter
// "ControllerNamespaceStructure" names (CNS), for the namespace "NamespaceId" names.
class Identify : public IdentifyInterface {
public:
    static constexpr std::uint32_t allNamespaces = 0xFFFFFFFF;

    // Fills what the parameters lack: CNS 00h, and a namespace ID of 0 for the
    // namespace ID lists, else the device's own namespace or all namespaces.
    Identify(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~Identify() override;

    // Structures of later NVMe revisions, and those of namespace management, only for
    // drives that have them; other CNS values go to the drive.
    core::Status canRun() override;
    // For a drive with namespace management, Identify Namespace of one namespace is
    // asked as an allocated namespace (CNS 11h), except through the inbox driver; the
    // CNS stays changed in the parameters.
    core::Status identify() override;
    // The decoder of the CNS the parameters now hold; an empty object for others.
    std::unique_ptr<core::xml::XmlObject> toXmlObject() override;
};

} // namespace qvk::features::identify::nvme
