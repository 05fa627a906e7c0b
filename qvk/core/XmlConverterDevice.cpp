// The converter's functions that read command paths and devices (core runtime).

#include "qvk/core/XmlConverter.h"

#include <algorithm>
#include <limits>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"

namespace qvk::core::xml::convert {

namespace c = qvk::constants;

namespace {

// Held to the unsigned 32-bit range so that no time-out wraps.
std::uint32_t timeoutSeconds(std::int64_t nanoseconds)
{
    // Negative results give 0 and results above 4294967295 give 4294967295; for example,
    // 1,500,000,000 ns rounds up to 2.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(timeoutSecondsRoundedUp(nanoseconds), 0, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// Holds the category attribute, then two name/value Properties in a fixed order: name first, then
// timeout as decimal text.
std::unique_ptr<XmlObject> toXmlCommandPath(const CommandPath& commandPath)
{
    auto object = std::make_unique<XmlObject>();
    object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_COMMAND_PATH;
    object->properties.push_back(toXmlNameValue("name", commandPath.getName()));
    object->properties.push_back(
        toXmlNameValue("timeout", strings::uint64ToString(timeoutSeconds(commandPath.getTimeoutNs()))));
    return object;
}

std::unique_ptr<XmlList> toXmlCommandPathList(const std::map<std::string, std::shared_ptr<CommandPath>>& commandPaths)
{
    auto list = std::make_unique<XmlList>();
    list->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_COMMAND_PATH_LIST;
    // Paths come out in map key order, and entries with a null pointer are skipped, so the list
    // can have fewer children than the map has entries.
    for (const auto& entry : commandPaths) {
        if (entry.second) {
            list->children.push_back(toXmlCommandPath(*entry.second));
        }
    }
    return list;
}

std::unique_ptr<XmlObject> toXmlDevice(const Device& device)
{
    QVK_SCOPE_TRACE();
    auto object = std::make_unique<XmlObject>();
    object->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_DEVICE;
    // The attribute list goes among the objects and the three lists go among the lists, in this
    // order. Writing puts lists before objects, so in the text the command-set, command-path and
    // partition lists come first and the attribute list comes last.
    object->objects.push_back(toXmlAttributeList(device.properties));
    object->lists.push_back(toXmlCommandSetList(device.commandSets));
    object->lists.push_back(toXmlCommandPathList(device.commandPaths));
    object->lists.push_back(toXmlPartitionList(device.partitions));
    return object;
}

} // namespace qvk::core::xml::convert
