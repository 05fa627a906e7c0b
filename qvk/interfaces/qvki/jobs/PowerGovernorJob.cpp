/*
 * Reports and sets a drive's power-governor mode through PowerGovernor, and on ATA drives also
 * reports the burst and average power limits. getProperties builds a list of wanted properties for
 * each selected drive, reads each one in a fixed order (mode, burst, average) and appends one
 * result list per drive to the output. setProperty accepts only PowerGovernorMode. It writes the
 * mode to one selected drive and then to each of its member devices, stopping at the first
 * failure.
 */
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"

#include <cstdint>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/power_governor/PowerGovernor.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using features::power_governor::PowerGovernor;

namespace {

constexpr char kMilliwatts[] = "milliwatts";

// A power limit read through getter, or the failure in its place.
template <class Getter>
core::Status readPower(const core::Property& definition, Getter getter, jobs::OrderedProperties& results)
{
    // Stays 0 when the getter fails, but a failed read reports through failureProperty rather than
    // this value.
    std::uint16_t value = 0;
    const core::Status status = getter(value);
    // A successful read yields a uint16 property described as milliwatts; any other status becomes
    // a failure entry under the same definition.
    if (status == core::status::completedSuccessfully()) {
        core::Property property(definition);
        property.setDescription(kMilliwatts);
        property.setUint16(value);
        results.add(property);
    } else {
        results.add(jobs::failureProperty(definition, status));
    }
    return status;
}

} // namespace

PowerGovernorJob::PowerGovernorJob() : Job(constants::FEATURE_POWER_GOVERNOR) {}

PowerGovernorJob::~PowerGovernorJob() = default;

std::unique_ptr<Job> PowerGovernorJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> PowerGovernorJob::requestTemplate() const
{
    return job_output::requestTemplate(constants::FEATURE_POWER_GOVERNOR, constants::JOB_TYPE_SET_PROPERTY,
                                       {props::PowerGovernorMode()});
}

// The returned and stored status is that of the last read attempted on the last drive. For
// example, if mode fails on drive 1 and all reads succeed on drive 2, the job reports success.
// With no drives, or nothing wanted, it stays successful.
core::Status PowerGovernorJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    status = core::status::completedSuccessfully();
    // Computed once; each drive starts from its own copy, so the defaults added below never carry
    // over to the next drive.
    const jobs::OrderedProperties named = jobs::requestedProperties(*request);
    for (const std::shared_ptr<core::Device>& device : devices) {
        PowerGovernor governor(device);
        governor.setObject();
        // A drive is asked for what it has: the power limits only on an ATA drive, and
        // never because an earlier drive of the selection had them.
        jobs::OrderedProperties wanted = named;
        if (named.empty()) {
            wanted.add(props::PowerGovernorMode());
            if (device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
                wanted.add(props::PowerGovernorAveragePower());
                wanted.add(props::PowerGovernorBurstPower());
            }
        }
        jobs::OrderedProperties results;
        // Results are listed as mode, burst, average whatever order the request named them in.
        if (wanted.contains(props::PowerGovernorMode().getKey())) {
            std::uint32_t mode = 0;
            status = governor.getMode(mode);
            if (status == core::status::completedSuccessfully()) {
                core::Property property(props::PowerGovernorMode());
                property.setDescription(governor.parseMode(mode));
                property.setUint32(mode);
                results.add(property);
            } else {
                results.add(jobs::failureProperty(props::PowerGovernorMode(), status));
            }
        }
        if (wanted.contains(props::PowerGovernorBurstPower().getKey())) {
            status = readPower(
                props::PowerGovernorBurstPower(), [&](std::uint16_t& value) { return governor.getBurstPower(value); },
                results);
        }
        if (wanted.contains(props::PowerGovernorAveragePower().getKey())) {
            status = readPower(
                props::PowerGovernorAveragePower(),
                [&](std::uint16_t& value) { return governor.getAveragePower(value); }, results);
        }
        jobs::appendProperties(output, results);
    }
    setResult(status);
    return status;
}

// Needs exactly one selected drive; zero or several give noDeviceSelected and nothing is sent.
core::Status PowerGovernorJob::setProperty(core::Status& status, const core::Property& property)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    if (devices.size() != 1) {
        status = core::status::noDeviceSelected();
    } else {
        // The selected drive comes first, then its member devices in their stored order.
        std::vector<std::shared_ptr<core::Device>> targets{devices.front()};
        targets.insert(targets.end(), devices.front()->memberDevices.begin(), devices.front()->memberDevices.end());
        for (const std::shared_ptr<core::Device>& target : targets) {
            QVK_LOG_DEBUG << "Device SN = " << target->getString(props::SerialNumber());
            PowerGovernor governor(target);
            governor.setObject();
            // Any property other than PowerGovernorMode keeps invalidProperty and ends the loop at
            // the first target.
            status = core::status::invalidProperty();
            if (property == props::PowerGovernorMode()) {
                QVK_LOG_INFO << "PowerGovernorMode Property given.";
                status = governor.setMode(property.getUint32());
            }
            // On the first failure the remaining targets are left alone; targets already written
            // keep the new mode.
            if (status != core::status::completedSuccessfully()) {
                break;
            }
        }
    }
    QVK_LOG_INFO << status.toString();
    setResult(status);
    return status;
}

} // namespace qvk::interfaces::qvki
