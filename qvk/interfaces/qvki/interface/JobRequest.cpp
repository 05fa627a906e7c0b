/*
 * Builds the XML documents of the job interface. createJobRequest makes the root with name, type
 * and "Scan" true. When given a selector text, it adds a "Devices" list whose one device object
 * names an identifier kind chosen from the text. addPropertyValue and addRequestedProperty append
 * property elements built from property definitions. cloneObject gives the deep copy the engine
 * and the jobs keep of a request.
 */
#include "qvk/interfaces/qvki/interface/JobRequest.h"

#include "qvk/core/JobConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Property.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"

namespace qvk::interfaces::qvki {

namespace c = qvk::constants;
namespace strings = qvk::core::strings;

namespace {

constexpr char physicalDrive[] = "PHYSICALDRIVE";
// Put in front of a name that begins with PHYSICALDRIVE to make a device-namespace path.
constexpr char deviceNamespacePrefix[] = "\\\\.\\";

struct Selector {
    std::string kind;
    std::string value;
};

// The checks run in this order and the first match wins, always case-insensitively. "3" selects by
// Index, "BootDrive" selects the boot drive, and "PhysicalDrive1" selects by the prefixed Path. A
// text that merely contains "LSI" is a Path as given, and "ABC123" is a SerialNumber.
Selector selectorOf(const std::string& text)
{
    if (strings::isNumeric(text)) {
        return {c::IDENTIFIER_INDEX, text};
    }
    if (strings::equals(text, "bootdrive", true)) {
        return {c::IDENTIFIER_BOOT_DRIVE, text};
    }
    if (strings::contains(text, physicalDrive, true) || strings::contains(text, "LSI", true)) {
        if (strings::startsWith(text, physicalDrive, true)) {
            return {c::IDENTIFIER_PATH, deviceNamespacePrefix + text};
        }
        return {c::IDENTIFIER_PATH, text};
    }
    return {c::IDENTIFIER_SERIAL_NUMBER, text};
}

// An Object named after the device identifier holding one string property. The engine's device
// selection accepts a selector only when its property map has exactly one entry.
std::unique_ptr<core::xml::XmlObject> deviceSelector(const std::string& text)
{
    const Selector selector = selectorOf(text);
    auto property = std::make_unique<core::xml::XmlProperty>();
    property->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_ATTRIBUTE;
    property->attribute(c::XML_ATTRIBUTE_NAME) = selector.kind;
    property->attribute(c::XML_ATTRIBUTE_TYPE) = core::property_types::string();
    property->attribute(c::XML_ATTRIBUTE_VALUE) = selector.value;
    auto device = core::xml::makeObject();
    device->attribute(c::XML_ATTRIBUTE_NAME) = c::IDENTIFIER_DEVICE;
    device->properties.push_back(std::move(property));
    return device;
}

} // namespace

std::unique_ptr<JobRequest> createJobRequest(const std::string& jobName, const std::string& type,
                                             const std::string& selector)
{
    auto request = core::xml::makeObject();
    request->attribute(c::XML_ATTRIBUTE_NAME) = jobName;
    request->attribute(c::XML_ATTRIBUTE_TYPE) = type;
    // Scan is always true, so the engine rescans devices before running a request built here.
    addPropertyValue(*request, core::properties::Scan(), "true");
    // An empty selector adds no Devices list, and the engine then selects every device.
    if (!selector.empty()) {
        auto list = std::make_unique<core::xml::XmlList>();
        list->attribute(c::XML_ATTRIBUTE_NAME) = c::IDENTIFIER_DEVICES;
        list->children.push_back(deviceSelector(selector));
        request->lists.push_back(std::move(list));
    }
    return request;
}

void addPropertyValue(JobRequest& request, const core::Property& definition, const std::string& value)
{
    std::unique_ptr<core::xml::XmlProperty> property = core::xml::convert::toXmlProperty(definition);
    property->attribute(c::XML_ATTRIBUTE_VALUE) = value;
    request.properties.push_back(std::move(property));
}

void addRequestedProperty(JobRequest& request, const core::Property& definition)
{
    core::xml::XmlObject* requested = nullptr;
    // The first child named "Properties" is reused. If that child is not an Object, the cast gives
    // null and a new "Properties" object is appended.
    for (const std::unique_ptr<core::xml::XmlElement>& child : request.objects) {
        if (child && child->getAttribute(c::XML_ATTRIBUTE_NAME) == c::JOB_PROPERTIES_NAME) {
            requested = dynamic_cast<core::xml::XmlObject*>(child.get());
            break;
        }
    }
    if (requested == nullptr) {
        auto created = core::xml::makeObject();
        created->attribute(c::XML_ATTRIBUTE_NAME) = c::JOB_PROPERTIES_NAME;
        requested = created.get();
        request.objects.push_back(std::move(created));
    }
    requested->properties.push_back(core::xml::convert::toXmlProperty(definition));
}

std::unique_ptr<core::xml::XmlObject> cloneObject(const core::xml::XmlObject& object)
{
    std::unique_ptr<core::xml::XmlElement> copy = object.clone();
    // The static_cast relies on an Object's clone being an Object again.
    return std::unique_ptr<core::xml::XmlObject>(static_cast<core::xml::XmlObject*>(copy.release()));
}

} // namespace qvk::interfaces::qvki
