#pragma once

#include <memory>
#include <string>

#include "qvk/core/XmlElement.h"

namespace qvk::core {
class Property;
}

// The two documents of the job interface. A request is an "Object" named after the job
// with a "type" ("Method", "GetProperties" or "SetProperty"), the "Scan" property, the
// property values the job reads, an optional "Devices" list of device selectors and an
// optional "Properties" object of requested properties. A response is an "Object" of
// category "Job" (Job::toXml) whose last child object, "Output", holds what the job wrote.
namespace qvk::interfaces::qvki {

using JobRequest = core::xml::XmlObject;
using JobResponse = core::xml::XmlObject;

// The request root with "name", "type" and "Scan" true, and, for a non-empty selector,
// a "Devices" list with one selector: all digits select by "Index", "bootdrive" the boot
// drive, a text naming a PHYSICALDRIVE or an LSI path by "Path", anything else by
// "SerialNumber".
std::unique_ptr<JobRequest> createJobRequest(const std::string& jobName, const std::string& type,
                                             const std::string& selector);
// Appends a property made from the definition whose "value" is the given text (its
// "size" stays the definition's own).
void addPropertyValue(JobRequest& request, const core::Property& definition, const std::string& value);
// Appends a property made from the definition to the request's "Properties" object,
// which is created on first use.
void addRequestedProperty(JobRequest& request, const core::Property& definition);

// A deep copy of an "Object" element.
std::unique_ptr<core::xml::XmlObject> cloneObject(const core::xml::XmlObject& object);

} // namespace qvk::interfaces::qvki
