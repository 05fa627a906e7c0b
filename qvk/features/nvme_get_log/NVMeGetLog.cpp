/*
 * Reads one NVMe log page with Get Log Page and keeps the returned bytes for rendering or saving.
 * The constructor stores the log identifier, length, name, namespace and offset as parameters.
 * sendCommand runs canRun first, builds the command from those parameters and, on success,
 * replaces logData. getPayload, toXmlObject and writeToFile then read that data. Subclasses
 * override canRun and toXmlObject but reuse this sending path.
 */
#include "qvk/features/nvme_get_log/NVMeGetLog.h"

#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Files.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "wire/nvme/Admin.h"

namespace qvk::core::properties {

// Defined here for the log page parameters; the constructor sets it to false.
Property NamespaceSpecific()
{
    return Property("NamespaceSpecific", "Namespace Specific", property_types::boolean());
}

} // namespace qvk::core::properties

namespace qvk::features::nvme_get_log {

namespace {

// The namespace identifier that asks for the log across all namespaces; the constructor uses it as
// the default.
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr char kObjectName[] = "NVMeGetLog";

} // namespace

NVMeGetLog::NVMeGetLog(std::shared_ptr<core::Device> device, std::uint8_t logId, std::uint16_t numDWORDs,
                       const std::string& logName)
    : device(std::move(device))
{
    parameters.setBool(core::properties::NamespaceSpecific(), false);
    parameters.setUint32(core::properties::NamespaceId(), kAllNamespaces);
    parameters.setString(core::properties::LogName(), logName);
    parameters.setUint8(core::properties::LogId(), logId);
    parameters.setUint16(core::properties::NumDWORDs(), numDWORDs);
    parameters.setUint64(core::properties::LogPageOffset(), 0);
}

NVMeGetLog::~NVMeGetLog() = default;

core::Status NVMeGetLog::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // The null test comes first, so a missing device is reported as not the maker's drive instead
    // of being dereferenced.
    if (!device || !device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (!device->supportsCommandSet(constants::COMMAND_SET_NVME)) {
        status = core::status::commandSetNotSupported();
    }
    return recordStatus(status);
}

core::Status NVMeGetLog::sendCommand()
{
    QVK_SCOPE_TRACE();
    // canRun is virtual, so a subclass's stricter gate also stops the send here, and its refusal
    // is recorded at the end.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        commands::nvme::GetLogPage command;
        auto& entry = command.submissionQueueEntry;
        const std::uint32_t logId = parameters.getUint8(core::properties::LogId());
        entry.namespaceId = parameters.getUint32(core::properties::NamespaceId());
        const std::uint32_t numDWORDs = parameters.getUint16(core::properties::NumDWORDs());
        // numDWORDs is zero-based: 127 asks for (127 + 1) × 4 = 512 bytes.
        command.transferBytes = (std::uint64_t{numDWORDs} + 1) * 4;
        const std::uint64_t offset = parameters.getUint64(core::properties::LogPageOffset());
        const std::uint32_t logSpecificField = parameters.getUint8(core::properties::LogSpecificField());
        const std::uint32_t logSpecificId = parameters.getUint16(core::properties::LogSpecificId());
        const bool retainEvent = parameters.getBool(core::properties::RetainAsynchronousEvent());
        namespace page = wire::nvme::get_log_page;
        // Only the low dword count field is filled; numDWORDs comes from a 16-bit parameter, so it
        // is placed there whole.
        entry.cdw10 = page::logId.of(logId) | page::logSpecific.of(logSpecificField) |
                      page::retainEvent.of(retainEvent ? 1 : 0) | page::dwordsLow.of(numDWORDs);
        entry.cdw11 = page::logSpecificId.of(logSpecificId);
        // The 64-bit byte offset is split in two: 0x100000200 puts 0x200 in cdw12 and 1 in cdw13.
        entry.cdw12 = static_cast<std::uint32_t>(offset);
        entry.cdw13 = static_cast<std::uint32_t>(offset >> 32);

        const core::CommandTransaction transaction = device->sendCommandWithoutData(command);
        status = transaction.getStatus();
        if (status == core::status::completedSuccessfully()) {
            // logData changes only on success, so a failed read leaves the earlier data in place.
            logData = transaction.outputPayload;
            QVK_LOG_INFO << "Returned Payload of size: " << logData.size();
        } else if (status == core::status::nvmeCommandReportedProblem()) {
            // When the drive reported an NVMe error, its own completion status replaces the
            // generic one, but only if the transaction carries an NVMe protocol result.
            if (const auto* result =
                    dynamic_cast<const protocol_results::nvme::ProtocolResult*>(transaction.getProtocolResult())) {
                status = result->getStatus();
            }
        }
    }
    return recordStatus(status);
}

const core::Payload& NVMeGetLog::getPayload() const
{
    return logData;
}

std::unique_ptr<core::xml::XmlObject> NVMeGetLog::toXmlObject()
{
    QVK_SCOPE_TRACE();
    auto object = std::make_unique<core::xml::XmlObject>();
    // With no data the object gets no name or key.
    if (logData.size() != 0) {
        object->attribute(constants::XML_ATTRIBUTE_NAME) = kObjectName;
        object->attribute(constants::XML_ATTRIBUTE_KEY) = kObjectName;
        object->properties.push_back(core::xml::convert::toXmlPayload(logData));
    }
    return object;
}

core::Status NVMeGetLog::writeToFile(const std::string& path)
{
    QVK_SCOPE_TRACE();
    // The data is appended rather than overwritten, so each call adds another copy to the file.
    return core::files::appendToFile(path, logData) ? core::status::completedSuccessfully()
                                                    : core::status::failedToWriteToFile();
}

} // namespace qvk::features::nvme_get_log
