#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class CommandTransaction;
class Device;
} // namespace qvk::core

namespace qvk::features::namespace_management {

// Creates, deletes, attaches and detaches the namespaces of an NVMe controller with the
// Namespace Management and Namespace Attachment admin commands. The parameters name the
// namespace: "Size", "Capacity", "LBAFormat", "ProtectionInformation",
// "MultiPathIoCapabilities", "NamespaceId" and "NVMeControllerID".
class NamespaceManagement : public Feature {
public:
    // A create or delete may take the controller this long.
    static constexpr std::int32_t managementTimeoutSeconds = 1800;

    // Without "NVMeControllerID" in the parameters, the device's controller is used.
    NamespaceManagement(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters);
    ~NamespaceManagement() override;

    void setControllerId(std::uint16_t controllerId);
    // Records nothing.
    virtual core::Status canRun();
    virtual core::Status createNamespace();
    virtual core::Status deleteNamespace();
    virtual core::Status attachNamespace();
    virtual core::Status detachNamespace();

    core::Status namespaceManagement(bool create);
    core::Status namespaceAttachment(bool attach);
    core::Status parseNamespaceManagementCompletionEntry(const core::CommandTransaction& transaction);

    // The identifier the controller gave the namespace the last create made (completion
    // dword 0); 0 when none was created or the controller named none.
    std::uint32_t getCreatedNamespaceId() const { return createdNamespaceId; }

private:
    // Refuses a drive whose namespace may hold partitions before its data leave the host.
    core::Status partitionGate(bool cannotTellPasses) const;

    std::shared_ptr<core::Device> device;
    std::uint32_t createdNamespaceId = 0;
};

} // namespace qvk::features::namespace_management
