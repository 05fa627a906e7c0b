/*
 * Builds the two XML pieces the job classes share: one drive's status object and a job's request
 * template. Both start from a new object and only set attributes or append properties, so the
 * caller owns each result outright.
 */
#include "qvk/interfaces/qvki/jobs/JobOutput.h"

#include "qvk/core/Property.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"

namespace qvk::interfaces::qvki::job_output {

namespace c = qvk::constants;

std::unique_ptr<core::xml::XmlObject> driveStatus(const core::Status& status, const std::string& name,
                                                  const std::string& key)
{
    // The converter supplies Category, Code and Message; name and key are assigned afterwards and
    // replace any value conversion put there.
    std::unique_ptr<core::xml::XmlObject> object = core::xml::convert::toXmlStatus(status);
    object->attribute(c::XML_ATTRIBUTE_NAME) = name;
    object->attribute(c::XML_ATTRIBUTE_KEY) = key;
    return object;
}

std::unique_ptr<core::xml::XmlObject> requestTemplate(const std::string& jobName, const std::string& type,
                                                      std::initializer_list<core::Property> definitions)
{
    auto request = core::xml::makeObject();
    request->attribute(c::XML_ATTRIBUTE_NAME) = jobName;
    request->attribute(c::XML_ATTRIBUTE_TYPE) = type;
    // Definitions are appended in the order given, so the template lists them in the order the job
    // names them.
    for (const core::Property& definition : definitions) {
        request->properties.push_back(core::xml::convert::toXmlProperty(definition));
    }
    return request;
}

} // namespace qvk::interfaces::qvki::job_output
