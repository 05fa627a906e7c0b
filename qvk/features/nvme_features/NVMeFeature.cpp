/*
 * Provides the base NVMe Get and Set Features operation. The constructor seeds a parameter map,
 * createGetFeaturesCommand or createSetFeaturesCommand turns that map into a command, and send
 * issues it and keeps the results. A get stores the returned data and the raw completion, and
 * getProperties and toXmlObject decode dword 0 of that completion, so they report values only
 * after a get has stored one. A set sends the buffer given to setPayload, sized by the
 * TransferBytes parameter. For one product on the IsCommandPathNVMeMSFT path, features EEh and EDh
 * are sent as vendor admin commands instead.
 */
#include "qvk/features/nvme_features/NVMeFeature.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/Queue.h"

namespace qvk::features::nvme_features {

namespace {

// These feature IDs double as vendor admin opcodes when usesVendorAdminCommand holds, and that
// path moves kVendorTransferBytes.
constexpr std::uint8_t kVendorGetFeatureId = 0xEE;
constexpr std::uint8_t kVendorSetFeatureId = 0xED;
constexpr std::uint32_t kVendorTransferBytes = 4096;
// A get's length comes from the request; no feature returns more than this.
constexpr std::uint32_t kLargestGetBytes = 1024 * 1024;

struct FeatureName {
    std::uint8_t id;
    const char* name;
};

// getName looks names up here. An ID that is not listed falls back to the generic name.
constexpr FeatureName kNames[] = {
    {0x01, "Arbitration"},           {0x02, "Power Management"},         {0x03, "LBA Range Type"},
    {0x04, "Temperature Threshold"}, {0x05, "Error Recovery"},           {0x06, "Volatile Write Cache"},
    {0x07, "Number of Queues"},      {0x08, "Interrupt Coalescing"},     {0x09, "Interrupt Vector Config"},
    {0x0A, "Write Atomicity"},       {0x0B, "Event Configuration"},      {0xC1, "Max LBA"},
    {0xC2, "Native Max LBA"},        {0xC6, "Power Governor"},           {0xC8, "SM Bus Address"},
    {0xCB, "Dynamic MMIO"},          {0xD9, "Disable Thermal Throttle"}, {0xE2, "Latency Tracking"},
};

// Features EEh and EDh of one product travel as vendor admin commands when the
// operating system's driver carries the drive's commands.
bool usesVendorAdminCommand(const core::Device& device, std::uint8_t featureId, std::uint8_t vendorId)
{
    // The feature must equal the vendor ID passed in for this direction: EEh only for gets, EDh
    // only for sets.
    if (featureId != vendorId || !device.getBool(core::properties::IsCommandPathNVMeMSFT())) {
        return false;
    }
    return productContainsAny(device, product_identifiers::product_lists::vendorAdminFeatureProduct);
}

// A command of no length moves no data: drivers refuse a data phase of zero bytes.
void withoutDataWhenEmpty(commands::nvme::Command& command)
{
    // All three flags are rewritten, so no data-in or data-out setting chosen earlier survives.
    if (command.transferBytes == 0) {
        command.dataIn = false;
        command.dataOut = false;
        command.dataNone = true;
    }
}

} // namespace

// Reads up to eight bytes as little-endian, stopping at the value's size or at width. For example,
// bytes 34 12 FF with width 2 give 0x1234, and an empty value gives 0.
std::uint64_t propertyValue(const core::Property& property, std::uint32_t width)
{
    const core::Payload& value = property.getValue();
    std::uint64_t result = 0;
    const std::uint32_t count = std::min({value.size(), width, std::uint32_t{8}});
    for (std::uint32_t i = 0; i < count; ++i) {
        result |= std::uint64_t{value.data()[i]} << (8 * i);
    }
    return result;
}

// Only a first byte of exactly 1 counts as true. A first byte of 0x02, or an empty value, is
// false.
bool propertyIsTrue(const core::Property& property)
{
    return property.getValue().size() != 0 && property.getValue().data()[0] == 1;
}

// Seeds the feature ID and dword 11, with namespace ID 0 and a zero-length transfer, so an
// unconfigured command moves no data.
NVMeFeature::NVMeFeature(std::shared_ptr<core::Device> device, std::uint8_t featureId, std::uint32_t dword11)
    : device(std::move(device))
{
    parameters.setUint8(core::properties::FeatureId(), featureId);
    parameters.setUint32(core::properties::NamespaceId(), 0);
    parameters.setUint32(core::properties::DWORD11(), dword11);
    parameters.setUint16(core::properties::NumDWORDs(), 0);
    parameters.setUint32(core::properties::TransferBytes(), 0);
}

NVMeFeature::NVMeFeature(std::shared_ptr<core::Device> device, std::uint8_t featureId, std::uint32_t dword11,
                         NamespaceOfDevice)
    : NVMeFeature(std::move(device), featureId, dword11)
{
    // The device's namespace ID replaces 0 only when the device has one.
    if (this->device && this->device->properties.contains(core::properties::NamespaceId())) {
        parameters.setUint32(core::properties::NamespaceId(), this->device->getUint32(core::properties::NamespaceId()));
    }
}

std::unique_ptr<NVMeFeature> NVMeFeature::NVMeFeature_2(std::shared_ptr<core::Device> device, std::uint8_t featureId,
                                                        std::uint32_t dword11)
{
    return std::unique_ptr<NVMeFeature>(new NVMeFeature(std::move(device), featureId, dword11, NamespaceOfDevice{}));
}

NVMeFeature::~NVMeFeature() = default;

std::string NVMeFeature::getName()
{
    const std::uint8_t id = parameters.getUint8(core::properties::FeatureId());
    for (const FeatureName& entry : kNames) {
        if (entry.id == id) {
            return entry.name;
        }
    }
    return "NVMe Features";
}

core::Status NVMeFeature::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // A null device reports driveIsNotVoraxSsd, because both tests share this branch.
    if (!device || !device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (!device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature::canRunOcp()
{
    // The call is qualified, so this class's check runs even where canRun is overridden. The OCP
    // refusal is returned but not recorded.
    core::Status status = NVMeFeature::canRun();
    if (status == core::status::completedSuccessfully() && !device->getBool(core::properties::OCPSupported())) {
        status = core::status::ocpCloudSpecNotSupported();
    }
    return status;
}

core::Status NVMeFeature::createGetFeaturesCommand(std::shared_ptr<commands::nvme::Command>& command)
{
    const std::uint8_t featureId = parameters.getUint8(core::properties::FeatureId());
    if (device && usesVendorAdminCommand(*device, featureId, kVendorGetFeatureId)) {
        auto vendor = std::make_shared<commands::nvme::AdminCommand>();
        // The feature ID itself serves as the admin opcode, and dword 10 is not set on this path.
        vendor->submissionQueueEntry.dword0.opcode = featureId;
        vendor->dataIn = true;
        vendor->dataOut = false;
        vendor->dataNone = false;
        vendor->transferBytes = kVendorTransferBytes;
        command = vendor;
    } else {
        auto get = std::make_shared<commands::nvme::GetFeatures>();
        const std::uint32_t select = parameters.getUint8(core::properties::Select());
        get->submissionQueueEntry.cdw10 =
            wire::nvme::features::featureId.of(featureId) | wire::nvme::features::select.of(select);
        const std::uint32_t requested = parameters.getUint32(core::properties::TransferBytes());
        // For example, a request for 2 MiB logs a warning and reads 1,048,576 bytes.
        if (requested > kLargestGetBytes) {
            QVK_LOG_WARNING << "Transfer of " << requested << " bytes asked for; Get Features reads at most "
                            << kLargestGetBytes;
        }
        get->transferBytes = std::min(requested, kLargestGetBytes);
        command = get;
    }
    // This runs after both branches, so a get or set with TransferBytes 0 is sent with no data
    // phase.
    withoutDataWhenEmpty(*command);
    command->submissionQueueEntry.namespaceId = parameters.getUint32(core::properties::NamespaceId());
    command->submissionQueueEntry.cdw11 = parameters.getUint32(core::properties::DWORD11());
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature::createSetFeaturesCommand(std::shared_ptr<commands::nvme::Command>& command)
{
    const std::uint8_t featureId = parameters.getUint8(core::properties::FeatureId());
    if (device && usesVendorAdminCommand(*device, featureId, kVendorSetFeatureId)) {
        auto vendor = std::make_shared<commands::nvme::AdminCommand>();
        vendor->submissionQueueEntry.dword0.opcode = featureId;
        vendor->dataOut = true;
        vendor->dataIn = false;
        vendor->dataNone = false;
        vendor->transferBytes = kVendorTransferBytes;
        command = vendor;
    } else {
        auto set = std::make_shared<commands::nvme::SetFeatures>();
        const bool save = parameters.getBool(core::properties::Save());
        set->submissionQueueEntry.cdw10 =
            wire::nvme::features::featureId.of(featureId) | wire::nvme::features::save.of(save ? 1 : 0);
        // Only the low 16 bits of TransferBytes are kept. For example, 70000 becomes 4464.
        set->transferBytes = parameters.getUint32(core::properties::TransferBytes()) & 0xFFFF;
        command = set;
    }
    withoutDataWhenEmpty(*command);
    command->submissionQueueEntry.namespaceId = parameters.getUint32(core::properties::NamespaceId());
    command->submissionQueueEntry.cdw11 = parameters.getUint32(core::properties::DWORD11());
    // Dwords 12 and 13 are sent only on sets. Gets carry dword 11 alone.
    command->submissionQueueEntry.cdw12 = parameters.getUint32(core::properties::DWORD12());
    command->submissionQueueEntry.cdw13 = parameters.getUint32(core::properties::DWORD13());
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature::send(commands::nvme::Command& command, bool get)
{
    core::CommandTransaction transaction;
    if (get) {
        // A get passes no host buffer. The data it reads are taken from outputPayload below.
        transaction = device->sendCommandWithoutData(command);
    } else {
        // The drive takes exactly the command's length: a short buffer is padded with
        // zeros, so nothing is read past it.
        const auto length = static_cast<std::uint32_t>(command.transferBytes);
        core::Payload out(length);
        // For example, a 512-byte transfer from a 16-byte buffer copies 16 bytes, and an empty
        // buffer copies nothing.
        if (length != 0 && data.size() != 0) {
            std::memcpy(out.data(), data.data(), std::min(length, data.size()));
        }
        transaction = device->sendCommand(command, out);
    }
    core::Status status = transaction.getStatus();
    const auto* result = dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult());
    if (status == core::status::completedSuccessfully()) {
        if (get) {
            // data and completionResult are replaced only after a successful get. A failed get
            // leaves the earlier ones in place.
            data = transaction.outputPayload;
            if (result != nullptr) {
                completionResult = result->payload;
            } else {
                // Success without a protocol result still keeps the returned data, but is reported
                // as noProtocolResultData.
                status = core::status::noProtocolResultData();
            }
        }
    } else if (status == core::status::nvmeCommandReportedProblem() && result != nullptr) {
        // When the drive reported a problem, the protocol result's own status replaces the generic
        // one.
        status = result->getStatus();
    }
    return status;
}

core::Status NVMeFeature::sendGetFeature()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        std::shared_ptr<commands::nvme::Command> command;
        status = createGetFeaturesCommand(command);
        if (status == core::status::completedSuccessfully()) {
            status = send(*command, true);
        }
    }
    return recordStatus(status);
}

core::Status NVMeFeature::sendSetFeature()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        std::shared_ptr<commands::nvme::Command> command;
        status = createSetFeaturesCommand(command);
        if (status == core::status::completedSuccessfully()) {
            status = send(*command, false);
        }
    }
    return recordStatus(status);
}

std::optional<std::uint32_t> NVMeFeature::dword0() const
{
    // Fewer than 4 bytes means no completion is held, for example before any get has stored one.
    if (completionResult.size() < 4) {
        return std::nullopt;
    }
    return wire::readPrefix<wire::nvme::CompletionEntry>(completionResult.data(), completionResult.size()).dword0;
}

core::Status NVMeFeature::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature::toXmlObject(std::unique_ptr<core::xml::XmlObject>& object)
{
    QVK_SCOPE_TRACE();
    core::PropertyMap decoded;
    const core::Status status = getProperties(decoded);
    // On failure, object is left as it was.
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    object = core::xml::convert::toXmlAttributeList(decoded);
    object->attribute(constants::XML_ATTRIBUTE_NAME) = getName();
    return status;
}

core::Status NVMeFeature::setProperty(const core::Property&)
{
    return core::status::featureNotSupported();
}

void NVMeFeature::setPayload(const core::Payload& payload)
{
    // TransferBytes follows the payload's size, and the standard set path uses it as the command's
    // length.
    parameters.setUint32(core::properties::TransferBytes(), payload.size());
    data = payload;
}

} // namespace qvk::features::nvme_features
