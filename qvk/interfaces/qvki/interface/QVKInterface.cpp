/*
 * Runs registered jobs against the scanned devices, either on the caller's thread or, when
 * asynchronous, one thread per run. runJob clones the prototype named by the request, and
 * executeJob rescans and selects devices. executeJob then refuses the run, starts it, or queues it
 * as Blocked when an exclusive job holds a shared device, and publishes the response keyed by the
 * job's address. In asynchronous mode a run's thread moves from runningThreads to finishedJobs
 * when it ends. The reaper joins those threads, wakes the dispatcher to retry queued jobs and
 * drops responses five minutes after their run. Where both are held, finishedLock is always taken
 * before runningLock.
 */
#include "qvk/interfaces/qvki/interface/QVKInterface.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/interface/Job.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/JobStatus.h"

namespace qvk::interfaces::qvki {

namespace c = qvk::constants;
namespace properties = qvk::core::properties;
namespace strings = qvk::core::strings;

namespace {

using Devices = std::vector<std::shared_ptr<core::Device>>;

// The maker's two-controller products: each controller is a device of its own.
constexpr const char* multiControllerProducts[] = {c::PRODUCT_ULVARESK_X8, c::PRODUCT_DROVANTHE_DP};

// Jobs that still run on drives the maker no longer supports.
constexpr const char* jobsForUnsupportedDrives[] = {c::FEATURE_VORAX_SSD, c::FEATURE_IDENTIFY, c::FEATURE_SMART};

// The reaper also wakes by this timeout, so it still ages responses when nothing notifies it.
constexpr auto reaperPeriod = std::chrono::milliseconds(10);
// A response is dropped once its run ended this long ago, unless a later run of the same job is
// still listed.
const boost::posix_time::time_duration responseLifetime = boost::posix_time::minutes(5);

// Product names compare case-insensitively. Another device counts as multi-component through the
// X8 AIC form factor or its own MultiComponentDevice flag.
bool isMultiComponentDevice(const core::Device& device)
{
    const std::string product = device.getString(properties::Product());
    for (const char* name : multiControllerProducts) {
        if (strings::equals(product, name, true)) {
            return true;
        }
    }
    return strings::equals(device.getString(properties::FormFactor()), c::FORM_FACTOR_X8_AIC, true) ||
           device.getBool(properties::MultiComponentDevice());
}

// Null devices are skipped, and duplicates are judged by pointer identity.
void addDistinct(Devices& selection, const std::shared_ptr<core::Device>& device)
{
    if (device && std::find(selection.begin(), selection.end(), device) == selection.end()) {
        selection.push_back(device);
    }
}

bool runsOnUnsupportedDrives(const std::string& jobName)
{
    return std::any_of(std::begin(jobsForUnsupportedDrives), std::end(jobsForUnsupportedDrives),
                       [&](const char* name) { return jobName == name; });
}

} // namespace

// A job's thread from its start until the reaper has joined it.
struct QVKInterface::Workers {
    struct Finished {
        std::shared_ptr<Job> job;
        // The thread of the run that ended; moved out when the reaper joins it.
        std::shared_ptr<boost::thread> thread;
        boost::posix_time::ptime endedAt;
    };

    std::deque<Finished> finishedJobs;
    // One entry per job whose run has not ended yet.
    std::map<std::shared_ptr<Job>, std::shared_ptr<boost::thread>> runningThreads;
    // Blocked jobs in arrival order. The dispatcher only tries the front one, so a job that cannot
    // start holds back those behind it.
    std::deque<std::shared_ptr<Job>> pendingJobs;
    std::mutex finishedLock;
    std::mutex pendingLock;
    std::mutex runningLock;
    std::condition_variable reaperWake;
    std::condition_variable dispatcherWake;
    // Set under pendingLock with each wake of the dispatcher, so that no wake is lost.
    bool dispatchRequested = false;
    // Set once the dispatcher has ended: from then on no job thread can start.
    std::atomic<bool> reaperStop{false};
    boost::thread reaper;
    boost::thread dispatcher;
};

// In synchronous mode there are no workers, and every run happens inside runJob on the caller's
// thread.
QVKInterface::QVKInterface(bool synchronous)
    : deviceManager(std::make_unique<core::DeviceManager>()), synchronous(synchronous)
{
    if (!synchronous) {
        workers = std::make_unique<Workers>();
        workers->reaper = boost::thread([this] { reaperThread(); });
        workers->dispatcher = boost::thread([this] { dispatcherThread(); });
    }
}

QVKInterface::~QVKInterface() // NOLINT(bugprone-exception-escape): see the declaration
{
    // With running false, the dispatcher's wait condition holds and it returns on its next check.
    running.store(false);
    if (workers) {
        // The dispatcher ends first, so that it cannot start a job thread the reaper
        // would no longer join.
        {
            std::lock_guard<std::mutex> guard(workers->pendingLock);
            workers->dispatchRequested = true;
            workers->dispatcherWake.notify_all();
        }
        // The reaper is stopped only after this join, so every job thread has been handed to it.
        workers->dispatcher.join();
        {
            std::lock_guard<std::mutex> guard(workers->finishedLock);
            workers->reaperStop.store(true);
            workers->reaperWake.notify_all();
        }
        // The reaper returns only when no run is listed as running and every finished thread has
        // been joined.
        workers->reaper.join();
        workers.reset();
    }
    registry.clear();
}

void QVKInterface::registerJob(const Job& prototype)
{
    std::lock_guard<std::mutex> guard(registryLock);
    // Keyed by job name, so registering the same name again replaces the earlier prototype. A
    // clone is stored, so the caller's object may go away afterwards.
    registry[prototype.getName()] = std::shared_ptr<Job>(prototype.clone());
}

void QVKInterface::runJob(const core::xml::XmlObject& request, Job*& identity)
{
    QVK_SCOPE_TRACE();
    const auto found = registry.find(request.getAttribute(c::XML_ATTRIBUTE_NAME));
    if (found == registry.end()) {
        // An unknown name publishes jobNotFound under the null identity, where getResult(nullptr)
        // finds it.
        identity = nullptr;
        publishResult(nullptr, core::xml::convert::toXmlStatus(job_status::jobNotFound()));
        return;
    }
    auto requestCopy = cloneObject(request);
    // The Scan property of the request's top-level properties decides the rescan; an absent one is
    // read as whatever getBool returns for it.
    const bool rescan = core::xml::convert::toPropertyMap(*requestCopy).getBool(properties::Scan());

    // Each request gets its own clone, so each run has its own identity and response slot.
    std::shared_ptr<Job> job(found->second->clone());
    identity = job.get();
    job->setRequest(std::move(requestCopy));
    job->setCallback(&QVKInterface::onJobUpdate, this);
    if (synchronous) {
        executeJob(job, rescan);
        return;
    }
    // A caller that asks at once finds its own job, not a response of an earlier one.
    publishResult(job.get(), job->toXml());
    // The response was already published, so it always exists before the thread can overwrite it.
    startThread(job, rescan);
}

core::Status QVKInterface::getResult(const Job* identity, std::unique_ptr<core::xml::XmlElement>& response)
{
    std::lock_guard<std::mutex> guard(resultsLock);
    const auto found = results.find(identity);
    if (found == results.end()) {
        const core::Status refusal = job_status::invalidJobIdentifier();
        // An unknown identity gets invalidJobIdentifier both as the return value and as a status
        // response.
        response = core::xml::convert::toXmlStatus(refusal);
        return refusal;
    }
    // The caller gets a copy; the stored response stays for later queries until the reaper drops
    // it.
    response = found->second->clone();
    return core::Status();
}

void QVKInterface::publishResult(const Job* identity, std::unique_ptr<core::xml::XmlElement> response)
{
    // The wrapping happens before the lock is taken, and any earlier response of the same identity
    // is replaced.
    std::shared_ptr<core::xml::XmlElement> result(std::move(response));
    std::lock_guard<std::mutex> guard(resultsLock);
    results[identity] = std::move(result);
}

void QVKInterface::onJobUpdate(void* context, Job& job, std::unique_ptr<core::xml::XmlObject> response)
{
    if (context != nullptr && response) {
        static_cast<QVKInterface*>(context)->publishResult(&job, std::move(response));
    }
}

void QVKInterface::scan()
{
    std::lock_guard<std::mutex> guard(devicesLock);
    scanLocked();
}

std::shared_ptr<core::Device> QVKInterface::reidentify(std::int32_t index)
{
    std::lock_guard<std::mutex> guard(devicesLock);
    return deviceManager->reidentifyDevice(index);
}

void QVKInterface::scanLocked()
{
    QVK_SCOPE_TRACE();
    deviceManager->scan();
    for (const std::shared_ptr<core::Device>& device : deviceManager->devices) {
        device->history.setMaxEntries(0);
        if (!isMultiComponentDevice(*device)) {
            continue;
        }
        const std::string serial = device->getString(properties::SerialNumber());
        // A serial number without a dash never links members, for example "ABCD".
        const std::size_t dash = serial.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        // The base with its dash: "ABC-1" links "ABC-2" but not "ABCD".
        const std::string base = serial.substr(0, dash + 1);
        for (const std::shared_ptr<core::Device>& other : deviceManager->devices) {
            // Prefix matches are case-insensitive and skip the device itself. Each multi-component
            // device of a group therefore gets the others added as members.
            if (other == device || !strings::startsWith(other->getString(properties::SerialNumber()), base, true)) {
                continue;
            }
            QVK_LOG_INFO << "Found " << device->getString(properties::Product()) << " match";
            device->addMemberDevice(*other);
        }
    }
}

Devices QVKInterface::selectDevices(const core::xml::XmlObject& request, bool& devicesGiven)
{
    Devices selection;
    devicesGiven = false;
    // Every list named Devices counts, and their selections add up.
    for (const std::unique_ptr<core::xml::XmlElement>& element : request.lists) {
        const auto* list = dynamic_cast<const core::xml::XmlList*>(element.get());
        if (list == nullptr || list->getAttribute(c::XML_ATTRIBUTE_NAME) != c::IDENTIFIER_DEVICES) {
            continue;
        }
        devicesGiven = true;
        for (const std::unique_ptr<core::xml::XmlElement>& child : list->children) {
            if (!child) {
                continue;
            }
            // Reading fills absent attributes in: the request is the job's own copy.
            const core::PropertyMap selector = core::xml::convert::toPropertyMap(*child);
            // A selector with no property or with several is ignored.
            if (selector.size() != 1) {
                continue;
            }
            const core::Property& identifier = selector.begin()->second;
            const std::string key = identifier.getKey();
            if (key == c::IDENTIFIER_SERIAL_NUMBER) {
                // An empty serial number selects nothing: it would otherwise pick every
                // drive whose serial number could not be read.
                const std::string serial = identifier.getString();
                for (const std::shared_ptr<core::Device>& device : deviceManager->devices) {
                    if (!serial.empty() &&
                        strings::equals(device->getString(properties::SerialNumber()), serial, true)) {
                        addDistinct(selection, device);
                    }
                }
            } else if (key == c::IDENTIFIER_BOOT_DRIVE) {
                // The boot-drive search adds at most one device.
                selectBootDrives(selection);
            } else {
                // Index, Path and any other key go to the device manager; a null answer adds
                // nothing.
                addDistinct(selection, deviceManager->GetDevice(identifier));
            }
        }
    }
    // Only a request without any Devices list selects every device. A list whose selectors matched
    // nothing leaves the selection empty.
    if (!devicesGiven) {
        selection = deviceManager->devices;
    }
    return selection;
}

void QVKInterface::selectBootDrives(Devices& selection) const
{
    for (const std::shared_ptr<core::Device>& device : deviceManager->devices) {
        for (const core::PropertyMap& partition : device->partitions) {
            // The first device with an OS partition is taken and the search stops.
            if (partition.getBool(properties::OS())) {
                addDistinct(selection, device);
                return;
            }
        }
    }
}

void QVKInterface::executeJob(const std::shared_ptr<Job>& job, bool rescan)
{
    QVK_SCOPE_TRACE();
    const core::xml::XmlObject& request = *job->getRequest();
    bool devicesGiven = false;
    Devices selection;
    {
        // One hold over the rescan and the selection: a concurrent rescan cannot swap
        // the devices between the two.
        std::lock_guard<std::mutex> guard(devicesLock);
        if (rescan) {
            scanLocked();
        }
        selection = selectDevices(request, devicesGiven);
    }

    auto output = core::xml::makeObject();
    bool runIt = true;
    // An empty selection is refused with invalidDriveIdentifier only when devices were named.
    // Otherwise the job does not run and keeps the result and state its clone was given.
    if (selection.empty() && job->requiresDevices()) {
        if (devicesGiven) {
            job->setResult(job_status::invalidDriveIdentifier());
            job->setState(JobState::Refused);
        }
        runIt = false;
    } else if (!selection.empty() && !runsOnUnsupportedDrives(job->getName()) &&
               std::all_of(selection.begin(), selection.end(), [](const std::shared_ptr<core::Device>& device) {
                   return device->getBool(properties::Orvanta());
               })) {
        job->setResult(core::status::driveNoLongerSupported());
        job->setState(JobState::Refused);
        runIt = false;
    }

    if (runIt) {
        // Devices are assigned before canStart, which compares them with those of the running
        // jobs.
        assignDevices(*job, std::move(selection));
        if (canStart(*job)) {
            core::Status status;
            job->run(status, *output).ignore(); // the job's result carries it
        } else {
            // In synchronous mode canStart always succeeds, so only the asynchronous path reaches
            // this queue. Its response shows the Blocked state until the dispatcher starts a new
            // run.
            job->setResult(job_status::blockedByRunningJob());
            job->setState(JobState::Blocked);
            std::lock_guard<std::mutex> guard(workers->pendingLock);
            workers->pendingJobs.push_back(job);
        }
    }

    std::unique_ptr<core::xml::XmlObject> response = job->toXml();
    output->attribute(c::XML_ATTRIBUTE_CATEGORY) = c::XML_CATEGORY_OUTPUT;
    // The Output object is appended last, after the status object that toXml added.
    response->objects.push_back(std::move(output));
    publishResult(job.get(), std::move(response));
    // Clearing the devices once the response is out stops this job from blocking others in
    // canStart. A queued job selects its devices again when its next run starts.
    assignDevices(*job, {});

    if (workers) {
        {
            std::lock_guard<std::mutex> finishedGuard(workers->finishedLock);
            std::shared_ptr<boost::thread> thread;
            {
                // startThread holds runningLock while it creates the thread and stores it, so the
                // entry is in place before the run can look for it here.
                std::lock_guard<std::mutex> runningGuard(workers->runningLock);
                const auto entry = workers->runningThreads.find(job);
                if (entry != workers->runningThreads.end()) {
                    thread = std::move(entry->second);
                    workers->runningThreads.erase(entry);
                }
            }
            // Refused and blocked runs are listed too. Their entries carry the thread that ran
            // them, and the end time starts their response's lifetime.
            workers->finishedJobs.push_back(
                {job, std::move(thread), boost::posix_time::microsec_clock::universal_time()});
        }
        workers->reaperWake.notify_all();
    }
}

// Other jobs' threads read a running job's devices in canStart.
void QVKInterface::assignDevices(Job& job, Devices selection)
{
    if (!workers) {
        job.setDevices(std::move(selection));
        return;
    }
    std::lock_guard<std::mutex> guard(workers->runningLock);
    job.setDevices(std::move(selection));
}

bool QVKInterface::canStart(const Job& job)
{
    if (synchronous) {
        return true;
    }
    const Devices mine = collectDevices(job.getDevices());
    std::lock_guard<std::mutex> guard(workers->runningLock);
    for (const auto& [other, thread] : workers->runningThreads) {
        // The job never conflicts with itself, and two jobs that are both not exclusive never
        // conflict.
        if (other.get() == &job || (!job.isExclusive() && !other->isExclusive())) {
            continue;
        }
        const Devices theirs = collectDevices(other->getDevices());
        for (const std::shared_ptr<core::Device>& device : mine) {
            // A shared device, or a member of one, keeps the job from starting.
            if (std::find(theirs.begin(), theirs.end(), device) != theirs.end()) {
                return false;
            }
        }
    }
    return true;
}

Devices QVKInterface::collectDevices(const Devices& devices)
{
    Devices collected;
    for (const std::shared_ptr<core::Device>& device : devices) {
        collected.push_back(device);
        // Members are added one level deep, so a controller and its member device conflict.
        collected.insert(collected.end(), device->memberDevices.begin(), device->memberDevices.end());
    }
    return collected;
}

// A job has at most one run at a time: the dispatcher starts a waiting job only once
// its earlier run has left runningThreads.
void QVKInterface::startThread(const std::shared_ptr<Job>& job, bool rescan)
{
    std::lock_guard<std::mutex> guard(workers->runningLock);
    // The lambda holds a shared pointer to the job, so the job lives until its run ends.
    workers->runningThreads[job] = std::make_shared<boost::thread>([this, job, rescan] { executeJob(job, rescan); });
}

void QVKInterface::reaperThread()
{
    for (;;) {
        std::vector<std::shared_ptr<boost::thread>> toJoin;
        {
            std::unique_lock<std::mutex> finished(workers->finishedLock);
            // A timeout or an early wake only starts another pass.
            workers->reaperWake.wait_for(finished, reaperPeriod);
            for (Workers::Finished& entry : workers->finishedJobs) {
                if (entry.thread) {
                    // The thread is moved out, and the emptied entry lets the ageing below
                    // consider it.
                    toJoin.push_back(std::move(entry.thread));
                }
            }
        }
        // Joined with no lock held: a thread that is still on its way out may need any of them.
        for (const std::shared_ptr<boost::thread>& thread : toJoin) {
            // A thread cannot join itself, so it is detached instead of deadlocking.
            if (thread->get_id() == boost::this_thread::get_id()) {
                QVK_LOG_ERROR << "A job thread cannot join itself";
                thread->detach();
            } else {
                thread->join();
            }
        }
        // Ended runs can free devices, so the dispatcher retries the queued jobs.
        if (!toJoin.empty()) {
            std::lock_guard<std::mutex> guard(workers->pendingLock);
            workers->dispatchRequested = true;
            workers->dispatcherWake.notify_all();
        }

        std::lock_guard<std::mutex> finished(workers->finishedLock);
        const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
        // Aged by the end of each run: a refused job never started and has no end time.
        for (auto entry = workers->finishedJobs.begin(); entry != workers->finishedJobs.end();) {
            // An entry whose thread is not yet joined, or that ended less than five minutes ago,
            // stays; one that ended three minutes ago is kept.
            if (entry->thread || now - entry->endedAt < responseLifetime) {
                ++entry;
                continue;
            }
            const Job* identity = entry->job.get();
            // A blocked job that ran again has a later entry with the same identity, and the
            // response then belongs to that later run.
            const bool laterRun =
                std::any_of(std::next(entry), workers->finishedJobs.end(),
                            [&](const Workers::Finished& later) { return later.job.get() == identity; });
            if (!laterRun) {
                std::lock_guard<std::mutex> guard(resultsLock);
                results.erase(identity);
            }
            entry = workers->finishedJobs.erase(entry);
        }
        const bool unjoined = std::any_of(workers->finishedJobs.begin(), workers->finishedJobs.end(),
                                          [](const Workers::Finished& entry) { return entry.thread != nullptr; });
        std::lock_guard<std::mutex> guard(workers->runningLock);
        // Returning needs a requested stop, no running threads and no unjoined finished threads,
        // so no job thread is left behind.
        if (workers->runningThreads.empty() && !unjoined && workers->reaperStop.load()) {
            return;
        }
    }
}

void QVKInterface::dispatcherThread()
{
    std::unique_lock<std::mutex> pending(workers->pendingLock);
    for (;;) {
        // The flag and the running check form the wait condition, so a wake sent before this wait
        // is not lost.
        workers->dispatcherWake.wait(pending, [this] { return workers->dispatchRequested || !running.load(); });
        workers->dispatchRequested = false;
        if (!running.load()) {
            return;
        }
        while (!workers->pendingJobs.empty()) {
            const std::shared_ptr<Job> job = workers->pendingJobs.front();
            bool earlierRunGone = false;
            {
                std::lock_guard<std::mutex> guard(workers->runningLock);
                earlierRunGone = workers->runningThreads.count(job) == 0;
            }
            // A job whose previous run is still listed would replace that run's thread entry, so
            // it waits.
            if (!earlierRunGone || !canStart(*job)) {
                break;
            }
            workers->pendingJobs.pop_front();
            // A queued job starts again without a rescan; it still selects devices afresh in
            // executeJob.
            startThread(job, false);
        }
    }
}

} // namespace qvk::interfaces::qvki
