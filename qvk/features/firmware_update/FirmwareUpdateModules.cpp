// The program's side of the firmware store modules: which module answers for a drive,
// and the images it hands out.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "qvk/connections/win/connection_dll_win/Connection_DLL_Win.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "qvk/features/firmware_update/FirmwareUpdateSupport.h"
#include "qvk/features/firmware_update/StoreModules.h"

namespace qvk::features::firmware_update {

namespace {

namespace properties = core::properties;
namespace status = core::status;
using Module = std::shared_ptr<connections::dll::Connection>;

// The first reply buffer is 1024 bytes. A module that needs more answers kBufferTooSmall and
// writes the size it needs into the capacity. retrieveMappingAttributes then allocates that size
// once and asks again.
constexpr std::uint32_t kFirstReplyCapacity = 1024;
// These are the module exports' result codes as this file reads them: kReplySucceeded for a
// complete reply, kBufferTooSmall when the capacity passed in was not enough.
constexpr std::int32_t kReplySucceeded = 0;
constexpr std::int32_t kBufferTooSmall = 37;
// checkModule accepts only a ModuleType of this value. Any other type leaves the module out with
// status 73.
constexpr std::uint8_t kFirmwareStoreModule = 0;

// getTargetFirmwareFromModules looks this export up in the chosen module. A module without it
// yields an empty image.
constexpr char kImageExport[] = "GetTargetFirmwareBinary";

// This is the configuration's build date. setAttributesFromModule compares it between modules and
// keeps the newest one that qualifies.
core::Property dateDefinition()
{
    return core::Property("Date", "Date", core::property_types::uint64());
}

// Casts the untyped address from loadFunction to the export's signature. Callers test the result
// against null before they call it.
template <class Function>
Function bind(connections::dll::Connection& module, const char* name)
{
    return reinterpret_cast<Function>(module.loadFunction(name));
}

// Whether a module's configuration lets it take part in the choice; logs at the scan's site.
core::Status checkModule(const core::LogSite& site, const core::PropertyMap& configuration,
                         const std::string& targetAudience)
{
    // A configuration without ModuleType counts as no firmware module. That includes the empty map
    // retrieveMappingAttributes returns on any failure.
    if (!configuration.contains(properties::ModuleType())) {
        return status::noFirmwareModuleFound();
    }
    if (configuration.getUint8(properties::ModuleType()) != kFirmwareStoreModule) {
        return core::Status(core::StatusCategory::feature, 73, "Invalid firmware module type.");
    }
    // An empty target audience accepts every module. Otherwise Audience must equal it exactly,
    // unlike the OEM test in setAttributesFromModule, which only looks for the OEM inside the
    // audience.
    if (!targetAudience.empty() && configuration.getString(properties::Audience()) != targetAudience) {
        QVK_LOG_AT(site, debug) << "Invalid Audience";
        return core::Status(core::StatusCategory::feature, 72, "Invalid target audience.");
    }
    return status::completedSuccessfully();
}

// What one scan has chosen so far.
struct Choice {
    // This is the module whose mapping now sits in mappingAttributes, or null.
    Module chosen;
    // Starts at 0, and every replacement needs a strictly later date, so a module dated 0 is never
    // taken by the date rules.
    std::uint64_t bestDate = 0;
    // Once a module naming the drive's OEM is seen, modules without the OEM can no longer be
    // chosen by the general rule.
    bool oemSeen = false;
    // Set whenever the general rule chooses. It lets a later OEM module that offers an update
    // replace that choice even when its date is older.
    bool generalRuleTaken = false;
};

} // namespace

std::unique_ptr<core::PropertyMap> FirmwareUpdate::retrieveMappingAttributes(ModuleExport query, const char* request,
                                                                             std::uint32_t requestLength)
{
    auto attributes = std::make_unique<core::PropertyMap>();
    std::vector<char> reply(kFirstReplyCapacity, '\0');
    std::uint32_t capacity = kFirstReplyCapacity;
    std::int32_t result = query(request, requestLength, reply.data(), &capacity);
    if (result == kBufferTooSmall) {
        try {
            // The buffer is resized to the capacity the module asked for. If that allocation
            // fails, the buffer is emptied: no second query runs and an empty map is returned.
            reply.assign(capacity, '\0');
        } catch (const std::bad_alloc&) {
            QVK_LOG_ERROR << "No memory for a module reply of " << capacity << " bytes.";
            reply.clear();
        }
        if (!reply.empty()) {
            capacity = static_cast<std::uint32_t>(reply.size());
            result = query(request, requestLength, reply.data(), &capacity);
        }
    }
    // The module may state any size: the text is read from the buffer only.
    const std::uint32_t readable = std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(reply.size()));
    const std::string_view text = core::strings::charArrayView(reply.data(), readable);
    // The reply is parsed only on success with a buffer. A reply that is not a valid attribute
    // list also falls through to the empty map, so callers see every failure as missing
    // properties.
    if (result == kReplySucceeded && !reply.empty()) {
        if (std::optional<core::xml::convert::AttributeListText> read = core::xml::convert::readAttributeList(text)) {
            *attributes = std::move(read->properties);
            return attributes;
        }
    }
    QVK_LOG_INFO << "Failed to retrieve attributes from the module";
    return attributes;
}

core::Payload FirmwareUpdate::getTargetFirmwareFromModules(const std::string& packageName, const Module& module)
{
    core::Payload image;
    if (!module || !module->isOpen()) {
        return image;
    }
    const auto fetch = bind<ImageExport>(*module, kImageExport);
    if (fetch == nullptr) {
        return image;
    }
    // The name's length is clamped below UINT32_MAX so it fits the export's 32-bit length
    // argument.
    const auto nameLength = static_cast<std::uint32_t>(std::min<std::size_t>(packageName.size(), UINT32_MAX - 1));
    // Capacity 0 first: a module that answers "buffer large enough" to a missing buffer
    // would otherwise lose every image that fits the first guess.
    std::uint32_t capacity = 0;
    std::int32_t result = fetch(packageName.data(), nameLength, nullptr, &capacity);
    // Any answer to the size query other than kBufferTooSmall, success included, yields an empty
    // image.
    if (result != kBufferTooSmall) {
        return image;
    }
    core::Payload buffer;
    try {
        buffer = core::Payload(capacity);
    } catch (const std::exception&) {
        QVK_LOG_ERROR << "No memory for a firmware binary of " << capacity << " bytes.";
        return image;
    }
    // A buffer without storage is treated as a failed fetch.
    if (buffer.data() == nullptr) {
        return image;
    }
    std::uint32_t received = buffer.size();
    result = fetch(packageName.data(), nameLength, buffer.data(), &received);
    // The second call must fill exactly the size the module asked for. For example, if it asked
    // for 4096 bytes and reports 4000 received, the image is empty.
    if (result != kReplySucceeded || received != buffer.size()) {
        // A zero-filled buffer is no image: the update must see that the fetch failed.
        QVK_LOG_ERROR << "Failed to fetch firmware binary " << packageName << " from the module.";
        return image;
    }
    QVK_LOG_INFO << "Retrieved firmware binary. " << received << " bytes.";
    return buffer;
}

Module FirmwareUpdate::setAttributesFromModule(const std::vector<std::string>& folders)
{
    QVK_SCOPE_TRACE();
    Choice choice;
    // The drive's properties, as an XML attribute list, form the request every module's map export
    // receives.
    const std::string request = core::xml::convert::toXmlAttributeListDocument(device->properties);
    const auto requestLength = static_cast<std::uint32_t>(std::min<std::size_t>(request.size(), UINT32_MAX - 1));
    const std::string targetAudience = parameters.getString(properties::TargetModuleAudience());
    const bool deviceHasOem = device->properties.contains(properties::OEM());
    const std::string deviceOem = device->getString(properties::OEM());

    for (const std::string& folder : folders) {
        QVK_LOG_DEBUG << "Module Directory = " << folder;
        for (const std::string& path : moduleCandidates(folder)) {
            QVK_LOG_DEBUG << "Firmware Module path: " << path;
            const std::shared_ptr<const StoreModules::Module> module = storeModules->get(folder, path);
            if (!module) {
                continue;
            }
            QVK_LOG_DEBUG << "Found module: " << path;
            // Only while nothing is chosen: finding any module sets the status to
            // firmwareIsCurrent. A scan that finds modules but chooses none keeps that status.
            // mappingAttributes must already exist here.
            if (!choice.chosen) {
                mappingAttributes->setUint32(properties::Status(), status::firmwareIsCurrent().code());
            }
            const std::unique_ptr<core::PropertyMap> configuration =
                retrieveMappingAttributes(module->configure, nullptr, 0);
            if (checkModule(QVK_LOG_SITE(), *configuration, targetAudience) != status::completedSuccessfully()) {
                continue;
            }
            const std::uint64_t date = configuration->getUint32(dateDefinition());
            const std::string audience = configuration->getString(properties::Audience());
            bool oemModule = false;
            // A module counts as OEM when its Audience contains the drive's OEM. A drive without
            // an OEM property never matches.
            if (deviceHasOem && core::strings::contains(audience, deviceOem, true)) {
                QVK_LOG_INFO << "OEM Module Found";
                oemModule = true;
                choice.oemSeen = true;
            }
            std::unique_ptr<core::PropertyMap> mapping =
                retrieveMappingAttributes(module->map, request.data(), requestLength);
            const std::uint64_t mappingStatus = mapping->getUint64(properties::Status());
            QVK_LOG_INFO << "Temp FW Mapping Attribute Status = " << mappingStatus;
            const bool answersCurrent = mappingStatus == static_cast<std::uint64_t>(status::firmwareIsCurrent().code());
            // General rule: a module whose answer is not "current" and whose date beats the best
            // so far wins, unless an OEM module has been seen and this one is not OEM. Folders are
            // scanned in order and files in sorted name order, so equal dates keep the earlier
            // module.
            if ((oemModule || !choice.oemSeen) && !answersCurrent && date > choice.bestDate) {
                mappingAttributes = std::move(mapping);
                choice.bestDate = date;
                choice.chosen = module->connection;
                choice.generalRuleTaken = true;
                QVK_LOG_INFO << "Found module with build date: " << choice.bestDate;
                QVK_LOG_INFO << "Loaded firmware update mapping attributes: ";
            } else if (oemModule &&
                       mappingStatus == static_cast<std::uint64_t>(status::firmwareUpdateAvailable().code()) &&
                       (choice.generalRuleTaken || date > choice.bestDate)) {
                mappingAttributes = std::move(mapping);
                choice.bestDate = date;
                choice.chosen = module->connection;
            }
        }
    }
    // Returns null when no module qualified; mappingAttributes then holds whatever the scan last
    // set.
    return choice.chosen;
}

} // namespace qvk::features::firmware_update
