#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "qvk/core/Property.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}
namespace qvk::core::xml {
class XmlObject;
}

namespace qvk::interfaces::qvki {

// The number a response's "State" property carries.
enum class JobState : std::int32_t {
    Created = 2,
    Running = 4,
    Blocked = 5,
    Finished = 7,
    Refused = 8,
};

class Job;

// How a running job hands an interim response to the engine: the engine's context, the
// job, and the response, which the callee owns from then on.
using JobUpdateCallback = void (*)(void* context, Job& job, std::unique_ptr<core::xml::XmlObject> response);

// What a job gives a feature before running it: the job as context and the three hooks
// that land the feature's progress, statuses and cancel queries in the job.
struct JobCallbacks {
    void* context = nullptr;
    features::Feature::ProgressHook progress = nullptr;
    features::Feature::StatusHook result = nullptr;
    features::Feature::CancelQuery cancel = nullptr;

    // Stores the four in the feature's observer context.
    void attachTo(features::Feature& feature) const;
};

// One request of the job interface bound to the devices it selected. The engine clones a
// registered prototype per request, attaches the request, the devices and its callback,
// and calls run; run dispatches on the request's "type" to the operation a job class
// overrides and records state, progress, result and times.
class Job {
public:
    explicit Job(std::string name);
    virtual ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The whole life of one request: Running, the operation the request's type names,
    // Finished. Returns the final status, which is also the job's result.
    virtual core::Status run(core::Status& status, core::xml::XmlObject& output);
    virtual std::unique_ptr<Job> clone() const = 0;
    // A sample request: the job's name, a type and example properties.
    virtual std::unique_ptr<core::xml::XmlObject> requestTemplate() const = 0;
    virtual bool requiresDevices() const;
    // The other job's result, a copy of its request (when it has one) and its devices.
    virtual void copyFrom(const Job& other);
    // What every clone calls on the new object with the prototype.
    virtual void copy(const Job& other);

    std::string getName() const;
    core::Status getResult() const;
    void setResult(const core::Status& status);
    JobState getState() const;
    void setState(JobState state);
    std::uint8_t getProgress() const;
    bool isExclusive() const;
    boost::posix_time::ptime getStartTime() const;
    boost::posix_time::ptime getEndTime() const;

    // The response root without the output object: category "Job", the identity, the
    // name, State, Progress and the result's status object.
    std::unique_ptr<core::xml::XmlObject> toXml() const;

    // The job keeps its own copy of the request; null detaches it.
    void setRequest(std::unique_ptr<core::xml::XmlObject> request);
    const core::xml::XmlObject* getRequest() const { return request.get(); }
    void setDevices(std::vector<std::shared_ptr<core::Device>> selection);
    const std::vector<std::shared_ptr<core::Device>>& getDevices() const { return devices; }
    void setCallback(JobUpdateCallback update, void* context);

    // The property map of the request's first child object named "Properties"; empty
    // without one.
    core::PropertyMap requestedProperties() const;
    // The request's own top-level properties.
    core::PropertyMap requestProperties() const;
    // The SetProperty pre-check: success with the one requested property in map, or the
    // refusal with map reset.
    core::Status getRequestedSetProperties(core::Status& status, std::unique_ptr<core::PropertyMap>& map) const;

    // The hooks a feature calls with this job as context.
    JobCallbacks callbacks();
    static void progressCallback(void* context, std::uint8_t percent);
    static void resultCallback(void* context, const core::Status& status);
    static bool cancelCallback(void* context);

protected:
    // Each answers "Feature is not supported." unless the job class overrides it.
    virtual core::Status runMethod(core::Status& status, core::xml::XmlObject& output);
    virtual core::Status getProperties(core::Status& status, core::xml::XmlObject& output);
    virtual core::Status setProperty(core::Status& status, const core::Property& property);

    // The clone every job class's clone makes: a new job of the class, then copy.
    template <class JobClass>
    static std::unique_ptr<Job> cloneOf(const JobClass& prototype)
    {
        auto job = std::make_unique<JobClass>();
        job->copy(prototype);
        return job;
    }

    std::vector<std::shared_ptr<core::Device>> devices;
    std::unique_ptr<core::xml::XmlObject> request;
    std::string name;
    // Publish an interim response on every progress report.
    bool reportProgress = false;
    void* callbackContext = nullptr;
    JobUpdateCallback callback = nullptr;
    std::atomic<std::uint8_t> progress{0};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> exclusive{false};
    std::atomic<std::int32_t> state;

private:
    mutable std::mutex lock;
    core::Status result;
    boost::posix_time::ptime startTime;
    boost::posix_time::ptime endTime;
};

} // namespace qvk::interfaces::qvki
