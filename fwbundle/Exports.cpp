// The three exports. Each builds its answer afresh from constants and the request,
// frees everything it built before it returns and lets no exception out.
#include "fwbundle/FirmwareStore.h"

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fwbundle/FirmwareImages.h"
#include "fwbundle/MappingRules.h"
#include "qvk/core/Memory.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Property.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"

namespace fwbundle {

namespace {

namespace core = qvk::core;
namespace status = qvk::core::status;
namespace xml = qvk::core::xml;

// The store's configuration: its date stamp (the caller prefers the newest store that
// answers for a drive), version, the customer it serves, and type 0, a firmware store.
constexpr uint64_t STORE_DATE = 1;
constexpr char STORE_VERSION[] = "1.0.0";
constexpr uint8_t FIRMWARE_STORE_MODULE = 0;

int32_t bufferTooSmall()
{
    return core::Status(37, "Provided buffer is not large enough.").code();
}

// What an export answers when something inside it threw (memory ran out): the request
// was not carried out. A constant, since building a Status may itself need memory.
constexpr int32_t NOT_RUN = 1;

template <class Body>
int32_t guarded(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return NOT_RUN;
    }
}

// A length whose + 1 wraps in 32 bits is no usable text length.
bool isUsableLength(uint32_t length)
{
    return length != std::numeric_limits<uint32_t>::max();
}

std::string replyText(const core::PropertyMap& reply)
{
    return xml::convert::toXmlAttributeListDocument(reply);
}

// The text and its NUL into the buffer when they fit; the size they need in *length
// either way.
int32_t copyReplyToBuffer(const std::string& text, char* buffer, uint32_t* length)
{
    if (text.size() >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("reply does not fit a 32-bit length");
    }
    const auto needed = static_cast<uint32_t>(text.size() + 1);
    int32_t result = bufferTooSmall();
    if (*length >= needed) {
        core::memory::memCopy(buffer, *length, text.data(), text.size());
        buffer[text.size()] = '\0';
        result = status::completedSuccessfully().code();
    }
    *length = needed;
    return result;
}

int32_t copyImageToBuffer(const uint8_t* image, uint32_t imageSize, void* buffer, uint32_t* length)
{
    if (length == nullptr) {
        return status::invalidArguments().code();
    }
    int32_t result = bufferTooSmall();
    if (*length >= imageSize) {
        result = status::invalidArguments().code();
        if (buffer != nullptr) {
            if (imageSize != 0) { // an unknown package has no bytes
                core::memory::memCopy(buffer, *length, image, imageSize);
            }
            result = status::completedSuccessfully().code();
        }
    }
    *length = imageSize;
    return result;
}

} // namespace

} // namespace fwbundle

using namespace fwbundle;

int32_t GetFirmwareConfigurationAttributes(const char* /*request*/, uint32_t /*requestLength*/, char* reply,
                                           uint32_t* replyLength)
{
    return guarded([&] {
        if (reply == nullptr || replyLength == nullptr) {
            return status::invalidArguments().code();
        }
        core::PropertyMap configuration;
        core::Property date("Date", "Date", core::property_types::uint64());
        date.setUint64(STORE_DATE);
        configuration.add(date);
        core::Property version("Version", "Version", core::property_types::string());
        version.setString(STORE_VERSION);
        configuration.add(version);
        core::Property audience("Audience", "Audience", core::property_types::string());
        audience.setString(qvk::constants::CUSTOMER_KELM);
        configuration.add(audience);
        core::Property moduleType("ModuleType", "Module Type", core::property_types::uint8());
        moduleType.setUint8(FIRMWARE_STORE_MODULE);
        configuration.add(moduleType);
        return copyReplyToBuffer(replyText(configuration), reply, replyLength);
    });
}

int32_t GetTargetFirmwareMappingAttributes(const char* request, uint32_t requestLength, char* reply,
                                           uint32_t* replyLength)
{
    return guarded([&] {
        if (request == nullptr || reply == nullptr || replyLength == nullptr || !isUsableLength(requestLength)) {
            return status::invalidArguments().code();
        }
        std::optional<xml::convert::AttributeListText> read =
            xml::convert::readAttributeList(core::strings::charArrayView(request, requestLength), mappingRuleKeys());
        if (!read) {
            return status::invalidArguments().code();
        }
        // Only the Property children of a root Object describe the drive, and of those only
        // the ones the rules read are made (a drive's request lists all its properties).
        core::PropertyMap attributes;
        if (read->rootTag == qvk::constants::XML_OBJECT) {
            attributes = std::move(read->properties);
        }
        return copyReplyToBuffer(replyText(applyMappingRules(std::move(attributes))), reply, replyLength);
    });
}

int32_t GetTargetFirmwareBinary(const char* packageName, uint32_t nameLength, void* image, uint32_t* imageLength)
{
    return guarded([&] {
        if (packageName == nullptr || imageLength == nullptr || !isUsableLength(nameLength)) {
            return status::invalidArguments().code();
        }
        uint32_t size = 0;
        const uint8_t* stored = lookupFirmwareImage(core::strings::fromCharArray(packageName, nameLength), size);
        return copyImageToBuffer(stored, size, image, imageLength);
    });
}
