#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvk/core/Status.h"

namespace qvk::core {
class Device;
class DeviceManager;
} // namespace qvk::core
namespace qvk::core::xml {
class XmlElement;
class XmlObject;
} // namespace qvk::core::xml

namespace qvk::interfaces::qvki {

class Job;

// The engine between a caller that speaks job requests and the library's features. It
// owns the device manager and one prototype per job name; per request it clones the
// prototype, rescans when asked, selects the requested devices, refuses what cannot run,
// runs the job and publishes its response under the job's identity (its address), where
// getResult finds it.
//
// Synchronous mode runs every job on the caller's thread inside runJob. Asynchronous mode
// gives every request a thread; a reaper joins finished job threads and forgets responses
// five minutes after their job ended, and a dispatcher starts jobs that had to wait.
class QVKInterface {
public:
    explicit QVKInterface(bool synchronous);
    // Waits for the running jobs to end (asynchronous mode). A lock or a join that fails
    // here ends the process: the threads would outlive the engine they run on.
    ~QVKInterface(); // NOLINT(bugprone-exception-escape)
    QVKInterface(const QVKInterface&) = delete;
    QVKInterface& operator=(const QVKInterface&) = delete;

    // Stores a clone under the prototype's name, replacing an earlier one. Every
    // prototype is registered before the first request.
    void registerJob(const Job& prototype);
    // Starts a job for the request (which the caller keeps) and sets identity to it, or
    // to null when the request names no registered job.
    void runJob(const core::xml::XmlObject& request, Job*& identity);
    // A copy of the latest response published for the identity, or "Invalid job
    // identifier" (returned and given as a status element).
    core::Status getResult(const Job* identity, std::unique_ptr<core::xml::XmlElement>& response);

    // Rescans the devices and links the components of multi-component devices.
    void scan();
    // Identifies the device at the index afresh without scanning the others; empty when
    // no device has the index.
    std::shared_ptr<core::Device> reidentify(std::int32_t index);

    core::DeviceManager& getDeviceManager() { return *deviceManager; }
    bool isSynchronous() const { return synchronous; }

private:
    struct Workers;

    // Keeps the response as the job's result: it is taken, not copied.
    void publishResult(const Job* identity, std::unique_ptr<core::xml::XmlElement> response);
    static void onJobUpdate(void* context, Job& job, std::unique_ptr<core::xml::XmlObject> response);
    void executeJob(const std::shared_ptr<Job>& job, bool rescan);
    // scan with devicesLock held by the caller.
    void scanLocked();
    std::vector<std::shared_ptr<core::Device>> selectDevices(const core::xml::XmlObject& request, bool& devicesGiven);
    void assignDevices(Job& job, std::vector<std::shared_ptr<core::Device>> selection);
    bool canStart(const Job& job);
    static std::vector<std::shared_ptr<core::Device>>
    collectDevices(const std::vector<std::shared_ptr<core::Device>>& devices);
    void selectBootDrives(std::vector<std::shared_ptr<core::Device>>& selection) const;
    void startThread(const std::shared_ptr<Job>& job, bool rescan);
    void reaperThread();
    void dispatcherThread();

    std::unique_ptr<core::DeviceManager> deviceManager;
    std::map<std::string, std::shared_ptr<Job>> registry;
    std::map<const Job*, std::shared_ptr<core::xml::XmlElement>> results;
    bool synchronous;
    std::atomic<bool> running{true};
    std::mutex devicesLock;
    std::mutex registryLock;
    std::mutex resultsLock;
    // The asynchronous machinery: job threads, finished and pending jobs, the reaper and
    // the dispatcher; null in synchronous mode.
    std::unique_ptr<Workers> workers;
};

} // namespace qvk::interfaces::qvki
