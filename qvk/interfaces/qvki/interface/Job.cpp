/*
 * Implements the base of every job. run records Running and the start time, then dispatches on the
 * request's "type" to the virtual runMethod, getProperties or setProperty. It then records the end
 * time, the result and Finished. State and progress live in atomics, while the result and the two
 * times sit behind the job's mutex, so other threads can read them during a run. The static
 * callbacks take the job as an opaque context, so a feature reports progress, statuses and cancel
 * queries into it.
 */
#include "qvk/interfaces/qvki/interface/Job.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/JobStatus.h"

namespace qvk::interfaces::qvki {

namespace c = qvk::constants;
namespace status = qvk::core::status;

void JobCallbacks::attachTo(features::Feature& feature) const
{
    // The feature calls each hook back with this context, which callbacks() sets to the job
    // itself.
    feature.hookContext = context;
    feature.progressHook = progress;
    feature.statusHook = result;
    feature.cancelQuery = cancel;
}

// The state is kept as a plain int32 so it can be atomic; the first value is Created.
Job::Job(std::string name) : name(std::move(name)), state(static_cast<std::int32_t>(JobState::Created)) {}

Job::~Job() = default;

core::Status Job::run(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    // Each level of checks stores its own refusal before testing, so the deepest failed check
    // becomes the result. With no request the result is "No input XML". With a matching name but
    // type "Foo" the result is invalidMethodType.
    status = job_status::noInputXml();
    setState(JobState::Running);
    {
        std::lock_guard<std::mutex> guard(lock);
        startTime = boost::posix_time::microsec_clock::universal_time();
    }
    if (request) {
        const std::string type = request->getAttribute(c::XML_ATTRIBUTE_TYPE);
        const std::string requested = request->getAttribute(c::XML_ATTRIBUTE_NAME);
        QVK_LOG_INFO << "Type = " << type;
        QVK_LOG_INFO << "Method Name = " << requested;
        status = job_status::invalidJobName();
        if (requested == name) {
            status = job_status::invalidMethodType();
            if (type == c::JOB_TYPE_METHOD) {
                status = runMethod(status, output);
                // A method that wrote any output counts as success, whatever status runMethod
                // returned.
                if (!output.isEmpty()) {
                    status = core::Status();
                }
            } else if (type == c::JOB_TYPE_GET_PROPERTIES) {
                getProperties(status, output).ignore(); // a listing reports its failures in what it wrote
                status = core::Status();
            } else if (type == c::JOB_TYPE_SET_PROPERTY) {
                // SetProperty needs exactly one device: none gives noDeviceSelected and two or
                // more give multipleDevicesSelected.
                if (devices.empty()) {
                    status = status::noDeviceSelected();
                } else if (devices.size() > 1) {
                    status = job_status::multipleDevicesSelected();
                } else {
                    std::unique_ptr<core::PropertyMap> map;
                    status = getRequestedSetProperties(status, map);
                    // map is only left set on success, and then it holds exactly one entry, so
                    // begin() is the one requested property.
                    if (status == core::Status()) {
                        status = setProperty(status, map->begin()->second);
                    }
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        endTime = boost::posix_time::microsec_clock::universal_time();
    }
    // The result is stored before the state turns Finished, so a reader that sees Finished also
    // finds the final result.
    setResult(status);
    setState(JobState::Finished);
    return status;
}

bool Job::requiresDevices() const
{
    // The engine refuses a run with an empty device selection when this returns true; a job class
    // overrides it to run without devices.
    return true;
}

void Job::copyFrom(const Job& other)
{
    setResult(other.getResult());
    if (other.request) {
        // The request is deep-copied; when the other job has none, this job keeps its own.
        request = cloneObject(*other.request);
    }
    // The self-check keeps self-copying from assigning the device vector onto itself.
    if (&other != this) {
        devices = other.devices;
    }
}

void Job::copy(const Job& other)
{
    copyFrom(other);
}

std::string Job::getName() const
{
    return name;
}

core::Status Job::getResult() const
{
    std::lock_guard<std::mutex> guard(lock);
    return result;
}

void Job::setResult(const core::Status& status)
{
    std::lock_guard<std::mutex> guard(lock);
    // Copies category, code and message into the existing result object under the lock.
    result.set(status.category(), status.code(), status.message());
}

JobState Job::getState() const
{
    return static_cast<JobState>(state.load());
}

void Job::setState(JobState newState)
{
    state.store(static_cast<std::int32_t>(newState));
}

std::uint8_t Job::getProgress() const
{
    return progress.load();
}

bool Job::isExclusive() const
{
    return exclusive.load();
}

boost::posix_time::ptime Job::getStartTime() const
{
    std::lock_guard<std::mutex> guard(lock);
    return startTime;
}

boost::posix_time::ptime Job::getEndTime() const
{
    std::lock_guard<std::mutex> guard(lock);
    return endTime;
}

std::unique_ptr<core::xml::XmlObject> Job::toXml() const
{
    auto root = core::xml::makeObject();
    root->attribute(c::XML_ATTRIBUTE_NAME) = name;
    root->attribute(c::XML_ATTRIBUTE_CATEGORY) = "Job";
    root->attribute(c::XML_ATTRIBUTE_IDENTIFIER) =
        core::strings::uint64ToString(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)));
    // The numeric JobState, for example "7" once the job is Finished.
    root->properties.push_back(core::xml::convert::toXmlNameValue("State", core::strings::int64ToString(state.load())));
    root->properties.push_back(
        core::xml::convert::toXmlNameValue("Progress", core::strings::uint64ToString(progress.load())));
    root->objects.push_back(core::xml::convert::toXmlStatus(getResult()));
    return root;
}

void Job::setRequest(std::unique_ptr<core::xml::XmlObject> newRequest)
{
    request = std::move(newRequest);
}

void Job::setDevices(std::vector<std::shared_ptr<core::Device>> selection)
{
    devices = std::move(selection);
}

void Job::setCallback(JobUpdateCallback update, void* context)
{
    callback = update;
    callbackContext = context;
}

core::PropertyMap Job::requestedProperties() const
{
    if (request) {
        for (const std::unique_ptr<core::xml::XmlElement>& child : request->objects) {
            // Only the first child named "Properties" is read; any later ones are ignored.
            if (child && child->getAttribute(c::XML_ATTRIBUTE_NAME) == c::JOB_PROPERTIES_NAME) {
                return core::xml::convert::toPropertyMap(*child);
            }
        }
    }
    return {};
}

core::PropertyMap Job::requestProperties() const
{
    return request ? core::xml::convert::toPropertyMap(*request) : core::PropertyMap();
}

core::Status Job::getRequestedSetProperties(core::Status& status, std::unique_ptr<core::PropertyMap>& map) const
{
    status = core::Status();
    map = std::make_unique<core::PropertyMap>(requestedProperties());
    // This order sets the refusal. Two or more entries give tooManyProperties, none gives
    // noPropertiesSpecified, and one entry of size 0 gives propertyHasNoValue.
    if (map->size() >= 2) {
        QVK_LOG_INFO << "Too many properties";
        status = job_status::tooManyProperties();
        map.reset();
    } else if (map->empty()) {
        QVK_LOG_INFO << "No properties found";
        status = status::noPropertiesSpecified();
        map.reset();
    } else if (map->begin()->second.getSize() == 0) {
        QVK_LOG_INFO << "Property has no value";
        status = job_status::propertyHasNoValue();
        map.reset();
    }
    return status;
}

JobCallbacks Job::callbacks()
{
    // The context is the raw job pointer, so the job must outlive the feature's use of these
    // hooks.
    return {this, &Job::progressCallback, &Job::resultCallback, &Job::cancelCallback};
}

void Job::progressCallback(void* context, std::uint8_t percent)
{
    if (context == nullptr) {
        return;
    }
    Job& job = *static_cast<Job*>(context);
    job.progress.store(percent);
    // An interim response goes out only when the job asked for it and a callback is attached. The
    // response carries the progress just stored.
    if (job.reportProgress && job.callback != nullptr) {
        job.callback(job.callbackContext, job, job.toXml());
    }
}

void Job::resultCallback(void* context, const core::Status& status)
{
    if (context != nullptr) {
        static_cast<Job*>(context)->setResult(status);
    }
}

bool Job::cancelCallback(void* context)
{
    // Reports a cancel only when cancelRequested is set; a null context never cancels.
    return context != nullptr && static_cast<Job*>(context)->cancelRequested.load();
}

core::Status Job::runMethod(core::Status& status, core::xml::XmlObject&)
{
    // The base answers each operation with "Feature is not supported."; run passes that on as the
    // result.
    status = status::featureNotSupported();
    return status;
}

core::Status Job::getProperties(core::Status& status, core::xml::XmlObject&)
{
    status = status::featureNotSupported();
    return status;
}

core::Status Job::setProperty(core::Status& status, const core::Property&)
{
    status = status::featureNotSupported();
    return status;
}

} // namespace qvk::interfaces::qvki
