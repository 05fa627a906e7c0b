// "show", and what "load" shares with it: the device selector, the job responses and
// their conversion into result trees.
#include <algorithm>
#include <limits>

#include "marlux/ToolConstants.h"
#include "marlux/ToolErrorResult.h"
#include "marlux/VoraxSSDFeature.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"

namespace marlux::voraxssd {

namespace {

namespace strings = qvk::core::strings;
using qvk::core::xml::XmlElement;
using qvk::core::xml::XmlObject;

// Any attribute whose text is exactly this is left out of a drive's listing.
constexpr char kPropertyNotFound[] = "Property not found";

// Keys never shown, whatever a request asked for.
const std::vector<std::string>& hiddenAttributeKeys()
{
    // Built once on first call and shared by every listing.
    static const std::vector<std::string> keys{qvk::core::properties::MultiComponentDevice().getKey()};
    return keys;
}

// A code as a response writes it, in 32 bits; a number beyond them keeps its sign rather
// than wrapping (a failure must never read as 0).
std::int32_t codeOf(const std::string& text)
{
    // Text that is not all decimal digits but reads as hex is parsed as an unsigned 32-bit number
    // and its bits reused, so "FFFFFFFF" gives -1; text of digits only is read as decimal.
    if (!strings::isNumeric(text) && strings::isHex(text) && !text.empty()) {
        return static_cast<std::int32_t>(strings::hexToInt<std::uint32_t>(text));
    }
    // Decimal values are clamped: "5000000000" gives 2147483647 and "-5000000000" gives
    // -2147483648.
    const std::int64_t value = strings::toInt64(text);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string doubledBackslashes(std::string text)
{
    // Each backslash becomes two, so "a\b" is shown as "a\\b".
    strings::replaceAll(text, "\\", "\\\\");
    return text;
}

const qvk::core::xml::XmlElements* childObjects(const XmlElement& element)
{
    // Only XmlObject elements have children; for any other element both helpers return null and
    // callers skip the children.
    const auto* object = dynamic_cast<const XmlObject*>(&element);
    return object != nullptr ? &object->objects : nullptr;
}

const qvk::core::xml::XmlElements* childProperties(const XmlElement& element)
{
    const auto* object = dynamic_cast<const XmlObject*>(&element);
    return object != nullptr ? &object->properties : nullptr;
}

} // namespace

// The selector is left untouched when no drive target was given, so callers start with an empty
// string and read empty as every drive.
void VoraxSSDFeature::getDeviceSelector(const cli::framework::ParsedCommand& parsed, std::string& selector)
{
    const auto given = parsed.targets.find(constants::TARGET_VORAXSSD_NAME);
    if (given != parsed.targets.end()) {
        selector = given->second;
    }
}

VoraxSSDFeature::Result VoraxSSDFeature::runGetPropertiesJob(const std::string& jobName,
                                                             const cli::framework::ParsedCommand& parsed)
{
    std::string selector;
    getDeviceSelector(parsed, selector);
    const auto request = qvk::interfaces::qvki::createJobRequest(jobName, "GetProperties", selector);
    // Only the feature's own job asks for the configured property keys; any other job name is sent
    // with none requested.
    if (jobName == name) {
        for (const std::string& key : propertyKeys) {
            qvk::interfaces::qvki::addRequestedProperty(*request, qvk::core::Property(key, "", "string"));
        }
    }
    qvk::interfaces::qvki::Job* identity = nullptr;
    // runJob hands back the job identity through its second argument, and getResult uses it to
    // fetch the response.
    jobInterface->runJob(*request, identity);
    std::unique_ptr<XmlElement> response = qvk::core::xml::makeObject();
    // A non-null result is an error and ends the command; null means the response is ready to
    // convert.
    if (Result error = receiveResponse(identity, response)) {
        return error;
    }
    return makeObjectResult(response.get());
}

VoraxSSDFeature::Result VoraxSSDFeature::receiveResponse(qvk::interfaces::qvki::Job* identity,
                                                         std::unique_ptr<XmlElement>& response)
{
    const qvk::core::Status status = jobInterface->getResult(identity, response);
    // A failure to fetch the response at all is reported with code 1 and the interface's own code
    // in the message.
    if (status.code() != 0) {
        return std::make_unique<ToolErrorResult>(
            1, "QVK Interface failure receiving XML Response. QVK Interface error code = " +
                   std::to_string(status.code()));
    }
    // The fetch succeeded but left no response: there is nothing to check, so no error.
    if (!response) {
        return nullptr;
    }
    qvk::core::Status checked;
    // Only whether the response carries an error matters here, not the parsed status.
    return checkResponseStatus(*response, checked);
}

VoraxSSDFeature::Result VoraxSSDFeature::checkResponseStatus(const XmlElement& response, qvk::core::Status& status)
{
    // Exactly one status object must be found; none or several count as no error rather than as a
    // failure.
    const qvk::core::xml::XmlElements found = response.find("Object", "category", "status", 2);
    if (found.size() != 1) {
        return nullptr;
    }
    std::string category;
    std::string code;
    std::string message;
    if (const auto* properties = childProperties(*found.front())) {
        for (const auto& property : *properties) {
            const std::string name = property->getAttribute("name");
            if (name == "Category") {
                category = property->getAttribute("value");
            } else if (name == "Code") {
                code = property->getAttribute("value");
            } else if (name == "Message") {
                message = property->getAttribute("value");
            }
        }
    }
    // The status passed in is overwritten even when it turns out to be success, so callers can
    // read it either way.
    status = qvk::core::Status(codeOf(category), codeOf(code), message);
    if (status.code() == 0) {
        return nullptr;
    }
    // An error without a message is described by its raw texts, e.g. "Category = 3 Code = 17".
    if (message.empty()) {
        message = "Category = " + category + " Code = " + code;
    }
    // Every status error from a response is returned with tool code 2, whatever its own code was.
    return std::make_unique<ToolErrorResult>(2, message);
}

std::unique_ptr<cli::framework::ObjectResult> VoraxSSDFeature::makeObjectResult(const XmlElement* response)
{
    if (response != nullptr) {
        if (const auto* objects = childObjects(*response)) {
            for (const auto& child : *objects) {
                // The first child whose category is "output", in any letter case, becomes the
                // result; a response without one yields an empty result.
                if (strings::equals(child->getAttribute("category"), "output", true)) {
                    return toObjectResult(*child);
                }
            }
        }
    }
    return std::make_unique<cli::framework::ObjectResult>();
}

std::unique_ptr<cli::framework::ObjectResult> VoraxSSDFeature::toObjectResult(const XmlElement& object)
{
    auto result = std::make_unique<cli::framework::ObjectResult>();
    const std::string value = object.getAttribute("value");
    const std::string description = object.getAttribute("description");
    const std::string category = object.getAttribute("category");
    // An object's description, when present, becomes the label of its own value.
    if (!description.empty()) {
        result->insert(description, value);
    }
    // Status objects contribute only their Message, shown as "Status", and a nonzero Code, set as
    // the error code; their other properties are not shown.
    const bool isStatus = strings::equals(category, "status", true);
    if (const auto* properties = childProperties(object)) {
        for (const auto& property : *properties) {
            const std::string propertyValue = property->getAttribute("value");
            std::string propertyName = doubledBackslashes(property->getAttribute("name"));
            // A property's description is joined to its label as a unit: name "Temp" with
            // description "C" becomes "Temp - C".
            if (const std::string unit = property->getAttribute("description"); !unit.empty()) {
                propertyName += " - " + unit;
            }
            if (!isStatus) {
                result->insert(propertyName, propertyValue);
            } else if (strings::equals(propertyName, "Message", true)) {
                result->insert("Status", propertyValue);
            } else if (strings::equals(propertyName, "Code", true) && propertyValue != "0") {
                result->setErrorCode(codeOf(propertyValue));
            }
        }
    }
    if (const auto* objects = childObjects(object)) {
        for (const auto& child : *objects) {
            if (strings::equals(child->getAttribute("category"), "attributeList", true)) {
                // The attribute list is converted from a copy. Each entry's text gets its unit
                // after a space, and hidden keys and "Property not found" entries are left out.
                const std::unique_ptr<XmlElement> copy = child->clone();
                const qvk::core::PropertyMap map = qvk::core::xml::convert::toPropertyMap(*copy);
                auto drive = std::make_unique<cli::framework::ObjectResult>();
                for (const auto& [key, property] : map) {
                    std::string text = doubledBackslashes(property.toString());
                    if (const std::string unit = property.getDescription(); !unit.empty()) {
                        text += " " + unit;
                    }
                    const auto& hidden = hiddenAttributeKeys();
                    if (std::find(hidden.begin(), hidden.end(), key) != hidden.end() || text == kPropertyNotFound) {
                        continue;
                    }
                    drive->insert(key, text);
                }
                // The drive's attributes are filed under the child's key attribute.
                result->insert(child->getAttribute("key"), std::move(drive));
            } else {
                auto converted = toObjectResult(*child);
                // Each nested child's error code is passed up to this object, in the children's
                // order.
                result->setErrorCode(converted->getErrorCode());
                std::string childName = child->getAttribute("name");
                // A child named "Drive" with key "0" is filed as "Drive 0".
                if (const std::string key = child->getAttribute("key"); !key.empty()) {
                    childName += " " + key;
                }
                result->insert(childName, std::move(converted));
            }
        }
    }
    return result;
}

VoraxSSDFeature::Result VoraxSSDFeature::resolveDeviceSelector(std::string& selector)
{
    const qvk::core::DeviceManager& devices = jobInterface->getDeviceManager();
    // The selector is tried as a drive id first, then as a serial number. Only text with exactly
    // one comma is then tried as CSMI identifiers.
    std::shared_ptr<qvk::core::Device> device = devices.getDeviceByDriveId(selector);
    if (!device) {
        device = devices.getDeviceBySerialNumber(selector);
    }
    if (!device && std::count(selector.begin(), selector.end(), ',') == 1) {
        device = devices.GetDevice(
            qvk::core::Property(qvk::core::Property("CSMIIdentifiers", "CSMIIdentifiers", "string"), selector));
    }
    if (!device) {
        const qvk::core::Status invalid = qvk::core::status::invalidDeviceId();
        return std::make_unique<ToolErrorResult>(invalid.code(), invalid.message());
    }
    const qvk::core::Property index = device->getProperty(qvk::core::properties::Index());
    // On success the selector is rewritten to the drive's index, e.g. "3"; a drive without an
    // index property gives "-1".
    selector = std::to_string(index.getSize() == 0 ? -1 : static_cast<std::int32_t>(index.getUint32()));
    return nullptr;
}

bool VoraxSSDFeature::getResponseProperty(const std::string& name, const XmlElement& object,
                                          std::unique_ptr<XmlElement>& element)
{
    // Exactly one matching property is required; the match is moved out of the search results to
    // the caller.
    qvk::core::xml::XmlElements found = object.find("Property", "name", name, 3);
    if (found.size() != 1) {
        return false;
    }
    element = std::move(found.front());
    return true;
}

} // namespace marlux::voraxssd
