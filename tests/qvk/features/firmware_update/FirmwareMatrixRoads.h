#pragma once

// One firmware update on a fresh simulated machine, with a fault in one of its calls, and
// what a fresh identification of the drive finds afterwards.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/Machine.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

// A protocol's update road: the machine, the drive as a scan would find it on that
// machine (paths, identified), the image and the revisions before and after.
struct Road {
    const char* name;
    std::string machineJson;
    std::function<std::shared_ptr<qvk::core::Device>()> drive;
    std::vector<BYTE> image;
    std::string oldRevision;
    std::string newRevision;
    qvk::core::PropertyMap parameters;
    // The reboot a success message may ask for: the drive's own reset on the machine.
    std::function<void(platform::sim::Machine&)> reboot;
};

struct RoadOutcome {
    qvk::core::Status result;
    // The revision a fresh identification reads after the update.
    std::string revision;
    // ... and after the reboot the result asks for, when it asks for one.
    std::string revisionAfterReboot;
    // The calls of the update by kind, and the control codes it sent.
    std::map<platform::sim::Request::Kind, unsigned> calls;
    std::set<DWORD> controlCodes;
};

inline const char* kindName(platform::sim::Request::Kind kind)
{
    switch (kind) {
    case platform::sim::Request::Kind::Open:
        return "open";
    case platform::sim::Request::Kind::Control:
        return "control";
    case platform::sim::Request::Kind::DeviceTree:
        return "device tree";
    default:
        return "other";
    }
}

inline std::string freshRevision(const Road& road)
{
    const auto fresh = road.drive();
    return fresh ? fresh->getString(qvk::core::properties::Firmware()) : "";
}

inline void identifyAfresh(const Road& road, platform::sim::Machine& machine, RoadOutcome& outcome)
{
    outcome.revision = freshRevision(road);
    if (road.reboot && outcome.result.code() == 0 && outcome.result.category() == 0 &&
        outcome.result.message().find("reboot") != std::string::npos) {
        road.reboot(machine);
        outcome.revisionAfterReboot = freshRevision(road);
    }
}

// The parameters with the images handed over in memory, one per stage.
inline qvk::core::PropertyMap withImages(qvk::core::PropertyMap parameters,
                                         const std::vector<std::vector<BYTE>>& images)
{
    std::vector<BYTE> value;
    for (const std::vector<BYTE>& image : images) {
        for (int shift = 0; shift < 32; shift += 8) {
            value.push_back(static_cast<BYTE>(image.size() >> shift));
        }
        value.insert(value.end(), image.begin(), image.end());
    }
    parameters.add(qvk::core::Property(qvk::core::properties::FirmwareBinaryPayloads(), value.data(),
                                       static_cast<std::uint32_t>(value.size())));
    return parameters;
}

inline qvk::core::PropertyMap withImage(qvk::core::PropertyMap parameters, const std::vector<BYTE>& image)
{
    return withImages(std::move(parameters), {image});
}

// The update of road's drive with its image handed over in memory; with powerLoss the
// machine is read again from its file before the drive is identified afresh.
inline RoadOutcome runRoad(const Road& road, const std::optional<platform::sim::Fault>& fault, bool powerLoss)
{
    TemporaryFolder folder("marlux-matrix");
    const std::string file = folder.file("machine.json");
    std::ofstream(file) << road.machineJson;
    RoadOutcome outcome;
    {
        auto machine = platform::sim::Machine::fromFile(file);
        platform::sim::MachineInstall install(machine);
        auto device = road.drive();
        if (!device) {
            outcome.result = qvk::core::Status(1, 2, "The drive was not found.");
            return outcome;
        }
        qvk::core::PropertyMap parameters = withImage(road.parameters, road.image);
        machine->clearRequests();
        if (fault) {
            machine->injectFault(*fault);
        }
        {
            qvk::features::firmware_update::FirmwareUpdate update(device, parameters);
            outcome.result = update.updateFirmware();
        }
        for (const platform::sim::Request& request : machine->requests()) {
            if (request.kind == platform::sim::Request::Kind::Control ||
                request.kind == platform::sim::Request::Kind::DeviceTree) {
                ++outcome.calls[request.kind];
            }
            if (request.kind == platform::sim::Request::Kind::Control) {
                outcome.controlCodes.insert(request.code);
            }
        }
        machine->clearFaults();
        if (!powerLoss) {
            device.reset();
            identifyAfresh(road, *machine, outcome);
            return outcome;
        }
    }
    auto restarted = platform::sim::Machine::fromFile(file);
    platform::sim::MachineInstall install(restarted);
    identifyAfresh(road, *restarted, outcome);
    return outcome;
}

} // namespace marlux::testing
