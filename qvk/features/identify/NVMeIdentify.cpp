/*
 * Issues one NVMe Identify command whose CNS and namespace ID come from the parameter map, then
 * decodes the returned payload by that same CNS. The constructor fills in missing parameters.
 * canRun refuses devices without NVMe and structures the device lacks. identify may switch CNS 00h
 * to 11h and then sends the command. toXmlObject picks a decoder from whatever CNS the map holds
 * afterwards, so the map is state shared across calls and can change between identify and
 * toXmlObject.
 */
#include "qvk/features/identify/NVMeIdentify.h"

#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/DecoderTable.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "qvk/features/identify/NVMe_UUIDList.h"

namespace qvk::features::identify::nvme {

namespace {

// Controller or Namespace Structure values.
enum Cns : std::uint8_t {
    identifyNamespace = 0x00,
    identifyController = 0x01,
    activeNamespaceIds = 0x02,
    namespaceIdentificationDescriptors = 0x03,
    allocatedNamespaceIds = 0x10,
    identifyAllocatedNamespace = 0x11,
    attachedControllers = 0x12,
    allControllers = 0x13,
    primaryControllerCapabilities = 0x14,
    secondaryControllers = 0x15,
    uuidList = 0x17,
};

// The structures a drive has only from some NVMe revision on, or with namespace
// management, and how a drive without them is refused.
struct StructureGate {
    std::uint8_t cns;
    core::Property (*needs)();
    core::Status (*refusal)();
};

// Each gated CNS appears once, so canRun returns the refusal of at most one row. CNS 00h, 01h, 11h
// and 17h have no row and always pass this check.
constexpr StructureGate structureGates[] = {
    {activeNamespaceIds, core::properties::NVMe1Point2OrGreater, core::status::commandSetNotSupported},
    {namespaceIdentificationDescriptors, core::properties::NVMe1Point3OrGreater, core::status::commandSetNotSupported},
    {primaryControllerCapabilities, core::properties::NVMe1Point3OrGreater, core::status::commandSetNotSupported},
    {secondaryControllers, core::properties::NVMe1Point3OrGreater, core::status::commandSetNotSupported},
    {allocatedNamespaceIds, core::properties::NamespaceManagementSupported, core::status::featureNotSupportedByDrive},
    {attachedControllers, core::properties::NamespaceManagementSupported, core::status::featureNotSupportedByDrive},
    {allControllers, core::properties::NamespaceManagementSupported, core::status::featureNotSupportedByDrive},
};

// Sets the title on a generic list decoder's root, since one decoder serves two CNS values that
// need different titles.
std::unique_ptr<core::xml::XmlObject> titled(std::unique_ptr<core::xml::XmlObject> root, const char* title)
{
    table::setTitle(*root, title);
    return root;
}

} // namespace

Identify::Identify(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : IdentifyInterface(std::move(device), parameters)
{
    // this-> is required because the constructor's parameters argument shadows the member; writing
    // through the argument would leave the member without defaults. CNS is filled first because
    // the namespace default depends on it.
    if (!this->parameters.contains(core::properties::ControllerNamespaceStructure())) {
        this->parameters.setUint8(core::properties::ControllerNamespaceStructure(), identifyNamespace);
    }
    if (!this->parameters.contains(core::properties::NamespaceId())) {
        const std::uint8_t cns = this->parameters.getUint8(core::properties::ControllerNamespaceStructure());
        std::uint32_t namespaceId = 0;
        // Examples: CNS 02h or 10h gets namespace ID 0; CNS 00h on a device whose NamespaceId
        // property is 1 gets 1; on a device reporting 0, or with no device, it gets 0xFFFFFFFF.
        // this->device is the member, because the argument was moved from.
        if (cns != allocatedNamespaceIds && cns != activeNamespaceIds) {
            const std::uint32_t own = this->device ? this->device->getUint32(core::properties::NamespaceId()) : 0;
            namespaceId = own != 0 ? own : allNamespaces;
        }
        this->parameters.setUint32(core::properties::NamespaceId(), namespaceId);
    }
}

Identify::~Identify() = default;

core::Status Identify::canRun()
{
    QVK_SCOPE_TRACE();
    // Checked before the gates, which dereference device.
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        return core::status::commandSetNotSupported();
    }
    const std::uint8_t cns = parameters.getUint8(core::properties::ControllerNamespaceStructure());
    for (const StructureGate& gate : structureGates) {
        if (gate.cns == cns && !device->getBool(gate.needs())) {
            return gate.refusal();
        }
    }
    return core::status::completedSuccessfully();
}

core::Status Identify::identify()
{
    QVK_SCOPE_TRACE();
    const core::Status allowed = canRun();
    if (allowed != core::status::completedSuccessfully()) {
        return allowed;
    }
    commands::nvme::Identify command;
    const std::uint32_t namespaceId = parameters.getUint32(core::properties::NamespaceId());
    // Example: CNS 00h, NSID 1, namespace management supported, not on the inbox-driver command
    // path: the map is rewritten to 11h. Later calls, including toXmlObject and a repeated
    // identify, then see 11h, which no gate checks. With NSID 0xFFFFFFFF the CNS stays 00h.
    if (parameters.getUint8(core::properties::ControllerNamespaceStructure()) == identifyNamespace &&
        device->getBool(core::properties::NamespaceManagementSupported()) && namespaceId != allNamespaces &&
        !device->getBool(core::properties::IsCommandPathNVMeMSFT())) {
        parameters.setUint8(core::properties::ControllerNamespaceStructure(), identifyAllocatedNamespace);
    }
    const std::uint8_t cns = parameters.getUint8(core::properties::ControllerNamespaceStructure());
    QVK_LOG_INFO << "CNS = " << static_cast<unsigned>(cns);
    QVK_LOG_INFO << "NSID = " << namespaceId;
    command.submissionQueueEntry.namespaceId = namespaceId;
    command.setCNS(cns);
    return readIdentifyData(command);
}

std::unique_ptr<core::xml::XmlObject> Identify::toXmlObject()
{
    // A static empty map keeps the reference valid when there is no device, so the decoders always
    // get properties to read.
    static const core::PropertyMap noProperties;
    const core::PropertyMap& deviceProperties = device ? device->properties : noProperties;
    // CNS 00h and 11h share the namespace decoder, so the switch made by identify does not change
    // the rendering.
    switch (parameters.getUint8(core::properties::ControllerNamespaceStructure())) {
    case identifyNamespace:
    case identifyAllocatedNamespace:
        return decodeIdentifyNamespace(payload, deviceProperties);
    case identifyController:
        return decodeIdentifyController(payload, deviceProperties);
    case activeNamespaceIds:
        return titled(decodeNamespaceIdList(payload), "Attached Namespace IDs");
    case namespaceIdentificationDescriptors:
        return decodeNamespaceIdentificationDescriptors(payload);
    case allocatedNamespaceIds:
        return titled(decodeNamespaceIdList(payload), "Allocated Namespace IDs");
    case attachedControllers:
        return titled(decodeControllerList(payload), "Attached Controllers");
    case allControllers:
        return titled(decodeControllerList(payload), "All Controllers");
    case primaryControllerCapabilities:
        return decodePrimaryControllerCapabilities(payload);
    case secondaryControllers:
        return decodeSecondaryControllerList(payload);
    case uuidList:
        return UUIDList::toXmlObject(payload);
    default:
        return core::xml::makeObject();
    }
}

} // namespace qvk::features::identify::nvme
