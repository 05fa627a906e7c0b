/*
 * Builds the NVMe Namespace Management and Namespace Attachment admin commands from the feature's
 * parameter map, sends them, and turns the controller's completion into a status. Create and
 * delete share namespaceManagement, and attach and detach share namespaceAttachment. Each one
 * checks its required parameters, then canRun, then, for delete and detach, partitionGate, and
 * only after that sends. Completions go through parseNamespaceManagementCompletionEntry, which
 * maps known status type and code pairs to feature statuses with fixed messages. A successful
 * create keeps the controller's new namespace ID in createdNamespaceId.
 */
#include "qvk/features/namespace_management/NamespaceManagement.h"

#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/System.h"
#include "qvk/core/SystemConstants.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/Endian.h"
#include "wire/nvme/Queue.h"

namespace qvk::features::namespace_management {

namespace {

namespace properties = core::properties;

// Both the Identify Namespace structure that create and delete send and the controller list that
// attach and detach send use this buffer size.
constexpr std::uint32_t kDataBytes = 4096;
// Selector values placed in command dword 10. Each pair of operations picks between two of them.
constexpr std::uint32_t kSelectCreate = 0;
constexpr std::uint32_t kSelectDelete = 1;
constexpr std::uint32_t kSelectAttach = 0;
constexpr std::uint32_t kSelectDetach = 1;
// Offsets of the Identify Namespace structure that a create sends.
constexpr std::uint32_t kSizeAt = 0;
// Size and capacity are 8-byte little-endian fields at offsets 0 and 8. The single-byte fields
// follow at 26, 29 and 30.
constexpr std::uint32_t kCapacityAt = 8;
constexpr std::uint32_t kFormatAt = 26;
constexpr std::uint32_t kProtectionAt = 29;
constexpr std::uint32_t kMultiPathAt = 30;

core::Status featureStatus(std::int32_t code, const char* message)
{
    return core::Status(core::StatusCategory::feature, code, message);
}

// One row of the completion table: the status code type and code as the controller reports them,
// and the feature status and message that replace the transaction's own status.
struct CompletionText {
    std::uint8_t type;
    std::uint8_t code;
    std::int32_t status;
    const char* message;
};

// Each type and code pair appears only once, so at most one row matches in the lookup loop.
constexpr CompletionText kCompletionTexts[] = {
    {0, 0x0B, 80, "Invalid namespace ID given."},
    {1, 0x0A, 81, "The LBA Format specified is not supported."},
    {1, 0x15, 82, "More free space is required to create the namespace."},
    {1, 0x16, 83, "The number of namespaces supported has been exceeded."},
    {1, 0x18, 85, "The specified controller is already attached to the given namespace."},
    {1, 0x19, 86,
     "Could not attach the given controller. The specified namespace is private and is already attached to one "
     "controller."},
    {1, 0x1A, 87, "The specified controller is not attached to the given namespace."},
    {1, 0x1B, 84, "Thin provisioning is not supported by the controller."},
    {1, 0x1C, 88, "The controller list provided is invalid."},
    {1, 0x20, 261, "The command is prohibited while the namespace is write protected."},
    {1, 0x24, 262, "The specified ANA Group Identifier (ANAGRPID) is not supported."},
    {1, 0x25, 263, "The controller is not attached to the namespace as a result of an ANA condition."},
};

} // namespace

NamespaceManagement::NamespaceManagement(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : Feature(parameters), device(std::move(device))
{
    // An explicit "NVMeControllerID" parameter wins. Otherwise the device's controller ID is
    // stored, or 0 when there is no device, so the key is present after construction.
    if (!this->parameters.contains(properties::NVMeControllerID())) {
        setControllerId(this->device ? this->device->properties.getUint16(properties::NVMeControllerID()) : 0);
    }
}

NamespaceManagement::~NamespaceManagement() = default;

void NamespaceManagement::setControllerId(std::uint16_t controllerId)
{
    parameters.setUint16(properties::NVMeControllerID(), controllerId);
}

core::Status NamespaceManagement::canRun()
{
    QVK_SCOPE_TRACE();
    // This test comes first because every later test reads the device.
    if (!device) {
        return core::status::commandSetNotSupported();
    }
    if (device->getBool(properties::RAID())) {
        return core::status::cannotRunOnRaidVolume();
    }
    if (device->getBool(properties::RAIDMember())) {
        return core::status::cannotRunOnRaidMember();
    }
    if (!device->getBool(properties::Vorax())) {
        return core::status::driveIsNotVoraxSsd();
    }
    // A drive on the IsCommandPathNVMeMSFT path is refused on any OS other than OS_WINDOWS_PE.
    if (device->getBool(properties::IsCommandPathNVMeMSFT()) && system->getOSName() != constants::OS_WINDOWS_PE) {
        return core::status::notSupportedWithCurrentDriver();
    }
    // Any non-empty ErrorString counts as the disabled logical state.
    if (!device->getString(properties::ErrorString()).empty()) {
        return core::status::driveInDisableLogicalState();
    }
    if (!device->getBool(properties::NamespaceManagementSupported())) {
        return core::status::featureNotSupportedByDrive();
    }
    // This refusal applies only when the caller asked for a non-zero multi-path value on a listed
    // product.
    if (parameters.getUint8(properties::MultiPathIoCapabilities()) != 0 &&
        nvme_features::productContainsAny(*device,
                                          product_identifiers::product_lists::namespaceMultiPathRefusedProduct)) {
        return featureStatus(216, "Invalid Namespace multi-path IO capabilities.");
    }
    return core::status::completedSuccessfully();
}

// Only hasNoPartitions passes outright. unableToCheckPartitions passes only when cannotTellPasses
// is set, hasPartitions becomes driveContainsPartition, and any other result of isPartitioned is
// returned unchanged.
core::Status NamespaceManagement::partitionGate(bool cannotTellPasses) const
{
    const core::Status partitioned = device->isPartitioned();
    if (partitioned == core::status::hasNoPartitions() ||
        (cannotTellPasses && partitioned == core::status::unableToCheckPartitions())) {
        return core::status::completedSuccessfully();
    }
    return partitioned == core::status::hasPartitions() ? core::status::driveContainsPartition() : partitioned;
}

core::Status NamespaceManagement::createNamespace()
{
    return namespaceManagement(true);
}

core::Status NamespaceManagement::deleteNamespace()
{
    return namespaceManagement(false);
}

core::Status NamespaceManagement::attachNamespace()
{
    return namespaceAttachment(true);
}

core::Status NamespaceManagement::detachNamespace()
{
    return namespaceAttachment(false);
}

core::Status NamespaceManagement::namespaceManagement(bool create)
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // A create without "Size" stops here and canRun is not called.
    if (create && !parameters.contains(properties::Size())) {
        status = featureStatus(78, "No namespace size given.");
    } else {
        status = canRun();
    }
    std::uint32_t namespaceId = 0;
    // Only delete needs a namespace ID. Create sends namespace ID 0.
    if (status == core::status::completedSuccessfully() && !create) {
        if (!parameters.contains(properties::NamespaceId_2())) {
            status = core::status::noNamespaceIdGiven();
        } else {
            namespaceId = parameters.getUint32(properties::NamespaceId_2());
            // A namespace detached first can no longer be read for partitions; one still
            // attached is refused when it is known to hold any.
            status = partitionGate(true);
        }
    }
    // noNamespaceIdGiven also enters this block. It then reaches only the capacity check, which
    // can replace it with status 237, and nothing is sent because the send needs
    // completedSuccessfully.
    if (status == core::status::completedSuccessfully() || status == core::status::noNamespaceIdGiven()) {
        const std::uint64_t size = parameters.getUint64(properties::Size());
        // Capacity defaults to size. For example, Size 1000 with Capacity 800 sends 1000 and 800,
        // while Capacity 1200 is refused with 237.
        std::uint64_t capacity = size;
        if (parameters.contains(properties::Capacity_2())) {
            capacity = parameters.getUint64(properties::Capacity_2());
            if (capacity > size) {
                status = featureStatus(237, "Cannot create a namespace with a capacity larger than it's size.");
            }
        }
        if (status == core::status::completedSuccessfully()) {
            // Delete builds and sends this same structure. Only the namespace ID and the dword 10
            // selector differ from a create.
            core::Payload data(kDataBytes);
            wire::storeLittleEndian(data.data() + kSizeAt, 8, size);
            wire::storeLittleEndian(data.data() + kCapacityAt, 8, capacity);
            data.at(kFormatAt) = parameters.getUint8(properties::LBAFormat_2());
            data.at(kProtectionAt) = parameters.getUint8(properties::ProtectionInformation_2());
            data.at(kMultiPathAt) = parameters.getUint8(properties::MultiPathIoCapabilities());
            QVK_LOG_INFO << "Namespace size: " << size;
            QVK_LOG_INFO << "Namespace capacity: " << capacity;
            commands::nvme::NamespaceManagement command;
            command.submissionQueueEntry.namespaceId = namespaceId;
            command.submissionQueueEntry.cdw10 = create ? kSelectCreate : kSelectDelete;
            core::CommandTransaction transaction;
            {
                const core::Device::TimeoutScope longer(*device, managementTimeoutSeconds);
                transaction = device->sendCommand(command, data);
            }
            status = parseNamespaceManagementCompletionEntry(transaction);
            if (create && status == core::status::completedSuccessfully()) {
                wire::nvme::CompletionEntry entry{};
                const auto* result =
                    dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
                // The new ID is read from dword 0 of the completion entry. A missing protocol
                // result, or an entry that cannot be read, leaves 0.
                createdNamespaceId = result != nullptr && entry.readFrom(result->payload.data(), result->payload.size())
                                         ? entry.dword0.get()
                                         : 0;
                QVK_LOG_INFO << "Created namespace: " << createdNamespaceId;
            }
        }
    }
    return recordStatus(status);
}

core::Status NamespaceManagement::namespaceAttachment(bool attach)
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // Both IDs are checked before canRun, so a missing ID is reported even for a drive that canRun
    // would refuse.
    if (!parameters.contains(properties::NamespaceId_2())) {
        status = core::status::noNamespaceIdGiven();
    } else if (!parameters.contains(properties::NVMeControllerID())) {
        status = featureStatus(77, "No controller ID given.");
    }
    if (status == core::status::completedSuccessfully()) {
        status = canRun();
    }
    if (status == core::status::completedSuccessfully() && !attach) {
        // Detaching takes the namespace's data away from the host: only a drive known to
        // hold no partition.
        status = partitionGate(false);
    }
    if (status == core::status::completedSuccessfully()) {
        const std::uint32_t namespaceId = parameters.getUint32(properties::NamespaceId_2());
        const std::uint16_t controllerId = parameters.getUint16(properties::NVMeControllerID());
        core::Payload list(kDataBytes);
        // The controller list is a 2-byte little-endian count of 1 followed by the one controller
        // ID. For example, controller 0x0041 gives bytes 01 00 41 00.
        wire::storeLittleEndian(list.data(), 2, 1);
        wire::storeLittleEndian(list.data() + 2, 2, controllerId);
        QVK_LOG_DEBUG << "Controller List structure\n" << core::strings::bytesToHexString(list.data(), list.size());
        commands::nvme::NamespaceAttachment command;
        command.submissionQueueEntry.namespaceId = namespaceId;
        command.submissionQueueEntry.cdw10 = attach ? kSelectAttach : kSelectDetach;
        // The whole 4096-byte list is transferred, not just the 4 bytes written into it.
        command.transferBytes = kDataBytes;
        status = parseNamespaceManagementCompletionEntry(device->sendCommand(command, list));
    }
    recordStatus(status).ignore(); // returned below
    QVK_LOG_INFO << "Status: " << status.toString();
    return status;
}

core::Status NamespaceManagement::parseNamespaceManagementCompletionEntry(const core::CommandTransaction& transaction)
{
    QVK_SCOPE_TRACE();
    // The transaction's status stands unless the completion's type and code pair is in
    // kCompletionTexts. For example, type 1 with code 0x15 gives feature status 82 and the
    // free-space message.
    core::Status status = transaction.getStatus();
    const auto* result = dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
    wire::nvme::CompletionEntry entry{};
    // A missing or unreadable completion entry leaves the transaction's status as it is.
    if (result != nullptr && entry.readFrom(result->payload.data(), result->payload.size())) {
        const std::uint8_t type = entry.statusCodeType();
        const std::uint8_t code = entry.statusCode();
        QVK_LOG_DEBUG << "Status Code Type = 0x " << core::strings::toHex(type, 0);
        QVK_LOG_DEBUG << "Status Code = 0x " << core::strings::toHex(code, 0);
        for (const CompletionText& text : kCompletionTexts) {
            if (text.type == type && text.code == code) {
                status = featureStatus(text.status, text.message);
            }
        }
    }
    return status;
}

} // namespace qvk::features::namespace_management
