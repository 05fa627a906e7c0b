#pragma once

// Job classes and drives for the job interface's tests: a job whose operations do what
// a test scripts, a finder that hands out scripted drives, and the text round trip of a
// library user (request text in, response text out).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/Properties.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "tests/support/XmlText.h"

namespace marlux::testing {

using qvk::core::Status;
using qvk::core::xml::XmlObject;
using qvk::interfaces::qvki::Job;

// What a scripted job was asked, for the test to look at after the engine ran it.
struct ScriptedCalls {
    std::vector<std::string> operations;
    std::vector<std::vector<std::string>> serials; // the selected devices of each run
};

// A job whose three operations call the test's functions; every clone shares them.
class ScriptedJob : public Job {
public:
    using Operation = std::function<Status(ScriptedJob&, Status&, XmlObject&)>;
    using SetOperation = std::function<Status(ScriptedJob&, Status&, const qvk::core::Property&)>;

    struct Script {
        Operation method;
        Operation properties;
        SetOperation set;
        bool reportsProgress = false;
        bool exclusive = false;
        std::shared_ptr<ScriptedCalls> calls = std::make_shared<ScriptedCalls>();
    };

    explicit ScriptedJob(std::string name = "Scripted", std::shared_ptr<Script> script = std::make_shared<Script>())
        : Job(std::move(name)), script(std::move(script))
    {
        reportProgress = this->script->reportsProgress;
        exclusive = this->script->exclusive;
    }

    std::unique_ptr<Job> clone() const override
    {
        auto job = std::make_unique<ScriptedJob>(getName(), script);
        job->copy(*this);
        return job;
    }
    std::unique_ptr<XmlObject> requestTemplate() const override
    {
        return qvk::interfaces::qvki::createJobRequest(getName(), "Method", "");
    }

    // Lets a test call the hooks a feature would call.
    void reportProgressOf(std::uint8_t percent) { progressCallback(this, percent); }

    std::shared_ptr<Script> script;

protected:
    void record(const std::string& operation)
    {
        script->calls->operations.push_back(operation);
        std::vector<std::string> serials;
        for (const auto& device : getDevices()) {
            serials.push_back(device->getString(qvk::core::properties::SerialNumber()));
        }
        script->calls->serials.push_back(serials);
    }
    Status runMethod(Status& status, XmlObject& output) override
    {
        record("Method");
        return script->method ? script->method(*this, status, output) : Job::runMethod(status, output);
    }
    Status getProperties(Status& status, XmlObject& output) override
    {
        record("GetProperties");
        return script->properties ? script->properties(*this, status, output) : Job::getProperties(status, output);
    }
    Status setProperty(Status& status, const qvk::core::Property& property) override
    {
        record("SetProperty");
        return script->set ? script->set(*this, status, property) : Job::setProperty(status, property);
    }
};

// Hands out a copy of each scripted drive per scan, as a real finder builds new ones.
class ScriptedFinder : public qvk::core::DeviceFinder {
public:
    explicit ScriptedFinder(std::shared_ptr<std::vector<qvk::core::Device>> drives)
        : DeviceFinder("Scripted"), drives(std::move(drives))
    {}
    void scan(qvk::core::DeviceScanList& devices) override
    {
        for (const qvk::core::Device& drive : *drives) {
            devices.push_back(std::make_unique<qvk::core::Device>(drive));
        }
    }
    std::unique_ptr<DeviceFinder> clone() const override { return std::make_unique<ScriptedFinder>(drives); }

    std::shared_ptr<std::vector<qvk::core::Device>> drives;
};

// A drive with the given serial number and device path.
inline qvk::core::Device drive(const std::string& serial, const std::string& path = "")
{
    qvk::core::Device device;
    device.setString(qvk::core::properties::SerialNumber(), serial);
    device.setString(qvk::core::properties::DevicePath(), path.empty() ? "\\\\.\\PHYSICALDRIVE-" + serial : path);
    return device;
}

// The library user's round: the request as text in, the response as text out.
inline std::string runText(qvk::interfaces::qvki::QVKInterface& engine, const std::string& requestText,
                           Job** identity = nullptr)
{
    std::unique_ptr<qvk::core::xml::XmlElement> parsed = qvk::core::xml::convert::toXml(requestText);
    auto* request = dynamic_cast<XmlObject*>(parsed.get());
    if (request == nullptr) {
        return "(request not read)";
    }
    Job* job = nullptr;
    engine.runJob(*request, job);
    if (identity != nullptr) {
        *identity = job;
    }
    std::unique_ptr<qvk::core::xml::XmlElement> response;
    engine.getResult(job, response).ignore(); // the response carries the refusal too
    return xmlText(*response);
}

inline std::string requestText(const XmlObject& request)
{
    return xmlText(request);
}

// The "identifier" attribute a response carries for the job.
inline std::string identifierOf(const Job* job)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(job));
}

} // namespace marlux::testing
