#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "qvk/core/Status.h"
#include "qvk/core/XmlElement.h"

namespace qvk::core {
class Property;
}

// Pieces the job classes write into their output and request templates.
namespace qvk::interfaces::qvki::job_output {

// The status object of one drive: category "status" with Category, Code and Message,
// and the attributes "name" and "key" the job gives it.
std::unique_ptr<core::xml::XmlObject> driveStatus(const core::Status& status, const std::string& name,
                                                  const std::string& key);

// A request template: the job's name, the type and one property per definition, without
// values.
std::unique_ptr<core::xml::XmlObject> requestTemplate(const std::string& jobName, const std::string& type,
                                                      std::initializer_list<core::Property> definitions);

} // namespace qvk::interfaces::qvki::job_output
