#pragma once

// The fault matrix: one firmware update on a fresh simulated machine with a fault at one of
// its calls, and what a fresh identification of the drive finds afterwards, now and after
// the machine's next power cycle. matrixViolations runs a road's whole matrix and names
// every case that leaves the drive with neither firmware, or reports a success that no
// reboot makes true.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/Machine.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/Status.h"
#include "qvk/core/System.h"
#include "qvk/features/firmware_update/FirmwareUpdate.h"
#include "tests/qvk/features/firmware_update/FirmwareTestSupport.h"
#include "tests/support/ImageFile.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ModuleOffer.h"
#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

// How a fault meets one call of the update.
enum class FaultKind {
    Failed,     // the call fails before the drive sees it
    ShortReply, // the drive acts and the host loses the answer (a control's data)
    AnswerLost, // the drive acts and the call fails (a control), as an answer lost on its way back
    PowerLoss,  // the machine loses power before it serves the call
};

// The drive of a road: one that checks what it is given, or a careless one that activates
// whatever it was given (its model's "checksImages" false).
enum class DriveKind { Careful, Careless };

inline void PrintTo(DriveKind kind, std::ostream* out)
{
    *out << (kind == DriveKind::Careless ? "a careless drive" : "a careful drive");
}

// Where a road's images come from.
enum class ImageSource { Memory, Module };

using MatrixUpdate =
    std::function<qvk::core::Status(std::shared_ptr<qvk::core::Device>, const qvk::core::PropertyMap&)>;

// What a road's images are.
enum class Images {
    Good,   // every stage's image fits the drive, except where revisions says otherwise
    Broken, // damaged: a careful drive refuses them; a careless one may take them and be
            // left with no firmware
};

// A protocol's update road: the machine, the drive's model and the drive as a scan would
// find it on that machine (paths, identified), the images (one per stage) with the
// revision each brings, and the revision before.
struct Road {
    const char* name;
    std::string machineJson;
    const char* model;
    std::function<std::shared_ptr<qvk::core::Device>()> drive;
    std::vector<std::vector<BYTE>> images;
    std::string oldRevision;
    // What each stage brings, in order; an empty text for a stage whose image the drive
    // refuses, and no text at all for a one-stage update the drive refuses.
    std::vector<std::string> revisions;
    qvk::core::PropertyMap parameters = {};
    ImageSource source = ImageSource::Memory;
    // The update; the firmware update feature when empty.
    MatrixUpdate update = {};
    Images kind = Images::Good;
    // The image runs from the next restart: the flow does not put it to work, or the drive
    // keeps it for its power cycle.
    bool waitsForRestart = false;
    // The revision the store module names for the update (its "Destination"); none: the
    // module's own.
    const char* destination = nullptr;
    // The tool's controller reset after the commit is what puts the image to work (the
    // maker's driver, commit action 1): without it the image waits in its slot. Not so where
    // the driver runs the image with its commit, whatever becomes of a reset after it.
    bool resetActivates = false;

    // Some stage's image is not taken: the update as a whole must fail.
    bool refused() const
    {
        return kind == Images::Broken || revisions.empty() ||
               std::find(revisions.begin(), revisions.end(), std::string()) != revisions.end();
    }
    // What the drive runs once the stages it takes have run.
    std::string newRevision() const
    {
        std::string running = oldRevision;
        for (const std::string& revision : revisions) {
            if (revision.empty()) {
                break;
            }
            running = revision;
        }
        return running;
    }
    // Whether the drive may be left with no firmware: a careless one given a broken image.
    bool mayBrick(DriveKind drive) const { return kind == Images::Broken && drive == DriveKind::Careless; }
};

// A road's machine installed for one run. The tool reads the system's kernel version once
// a process; the roads run on systems of several versions, so each run reads its own.
class RoadMachineInstall {
public:
    explicit RoadMachineInstall(std::shared_ptr<platform::sim::Machine> machine) : install_(std::move(machine))
    {
        qvk::core::System::clearVersionCache();
    }
    ~RoadMachineInstall() { qvk::core::System::clearVersionCache(); }
    RoadMachineInstall(const RoadMachineInstall&) = delete;
    RoadMachineInstall& operator=(const RoadMachineInstall&) = delete;

private:
    platform::sim::MachineInstall install_;
};

struct RoadOutcome {
    qvk::core::Status result;
    // The revision a fresh identification reads after the update, and after the machine's
    // next power cycle (the reboot a message may ask for).
    std::string revision;
    std::string revisionAfterPowerCycle;
    // The calls of the update by kind.
    std::map<platform::sim::Request::Kind, unsigned> calls;
    std::set<DWORD> controlCodes;
};

inline const char* kindName(platform::sim::Request::Kind kind)
{
    switch (kind) {
    case platform::sim::Request::Kind::Control:
        return "control";
    case platform::sim::Request::Kind::DeviceTree:
        return "device tree";
    default:
        return "other";
    }
}

inline const char* faultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Failed:
        return "failed";
    case FaultKind::ShortReply:
        return "answer lost at";
    case FaultKind::AnswerLost:
        return "answer lost, call failed at";
    default:
        return "power lost at";
    }
}

// The fault of a kind at call number at of a kind of call (of one path, or any).
inline platform::sim::Fault faultAt(platform::sim::Request::Kind call, unsigned at, FaultKind kind,
                                    std::string path = {})
{
    platform::sim::Fault fault;
    fault.on = call;
    fault.path = std::move(path);
    fault.after = at;
    fault.error = ERROR_IO_DEVICE;
    fault.shortBytes = kind == FaultKind::ShortReply ? std::optional<DWORD>(0) : std::nullopt;
    fault.afterServing = kind == FaultKind::AnswerLost;
    fault.powerLoss = kind == FaultKind::PowerLoss;
    return fault;
}

inline constexpr FaultKind faultKinds[] = {FaultKind::Failed, FaultKind::ShortReply, FaultKind::AnswerLost,
                                           FaultKind::PowerLoss};

// Faults that meet a control only: a device-tree call returns no data to lose.
inline bool controlsOnly(FaultKind kind)
{
    return kind == FaultKind::ShortReply || kind == FaultKind::AnswerLost;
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

// The machine file with the drive's model made careless.
inline std::string machineFor(const Road& road, DriveKind drive)
{
    return drive == DriveKind::Careless ? withModelMember(road.machineJson, road.model, "\"checksImages\": false")
                                        : road.machineJson;
}

// The revision a fresh identification reads; a drive that fails commands for a while
// after a reset is asked again until it answers, a few times.
inline std::string freshRevision(const Road& road)
{
    std::string revision;
    for (int attempt = 0; attempt < 8 && revision.empty(); ++attempt) {
        const auto fresh = road.drive();
        revision = fresh ? fresh->getString(qvk::core::properties::Firmware()) : "";
    }
    return revision;
}

// The update of the road's drive on the installed machine, its images from the road's
// source (in memory, or from a store module in a folder of its own, under folder).
inline qvk::core::Status updateOn(const Road& road, const std::shared_ptr<qvk::core::Device>& device,
                                  const TemporaryFolder& folder)
{
    qvk::core::PropertyMap parameters = road.parameters;
    std::optional<ModuleFolder> modules;
    std::optional<ModuleOffer> offer;
    if (road.source == ImageSource::Memory) {
        parameters = withImages(parameters, road.images);
    } else {
        offer.emplace(writeImageFile(folder, road.images.front()), road.destination);
        modules.emplace();
        modules->add("image", "store.so");
        parameters.setString(qvk::core::properties::AdditionalModuleDirs(), modules->path());
    }
    if (road.update) {
        return road.update(device, parameters);
    }
    qvk::features::firmware_update::FirmwareUpdate update(device, parameters);
    return update.updateFirmware();
}

// The update on a fresh machine, a fault at one call. With a power loss the machine is read
// again from its file (what the drives held only in memory is gone) before the drive is
// identified afresh; the other cases need no file. Every case ends with the machine's
// power cycle and one more identification. Only a run without a fault counts its calls.
inline RoadOutcome runRoad(const Road& road, DriveKind driveKind, const std::optional<platform::sim::Fault>& fault)
{
    const TemporaryFolder folder("marlux-matrix");
    const std::string file = folder.file("machine.json");
    const bool powerLoss = fault && fault->powerLoss;
    if (powerLoss) {
        std::ofstream(file) << machineFor(road, driveKind);
    }
    RoadOutcome outcome;
    const auto finish = [&](platform::sim::Machine& machine) {
        outcome.revision = freshRevision(road);
        machine.powerCycle();
        outcome.revisionAfterPowerCycle = freshRevision(road);
    };
    {
        auto machine = powerLoss ? platform::sim::Machine::fromFile(file)
                                 : platform::sim::Machine::fromJson(machineFor(road, driveKind), road.name);
        const RoadMachineInstall install(machine);
        auto device = road.drive();
        if (!device) {
            outcome.result = qvk::core::Status(1, 2, "The drive was not found.");
            return outcome;
        }
        machine->clearRequests();
        machine->setRequestLogging(!fault);
        if (fault) {
            machine->injectFault(*fault);
        }
        outcome.result = updateOn(road, device, folder);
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
            finish(*machine);
            return outcome;
        }
    }
    auto restarted = platform::sim::Machine::fromFile(file);
    const RoadMachineInstall install(restarted);
    restarted->powerCycle(); // the power comes back
    finish(*restarted);
    return outcome;
}

// The success a road whose image waits for a restart reports for a broken image on a drive
// that does not check it: the tool reads nothing before the restart that tells the image
// apart from a good one, and the run asks for the restart that shows it (a power lost during
// the update may already have shown it).
inline bool restartShowsIt(const Road& road, DriveKind drive, const RoadOutcome& outcome)
{
    return road.waitsForRestart && road.mayBrick(drive) && outcome.result == qvk::core::Status() &&
           outcome.result.message() == "Firmware updated successfully. Please reboot the system.";
}

// What is wrong with one outcome: the drive runs neither its old firmware nor one the
// road's stages bring (nor, for a careless drive given a broken image, nothing), now or
// after a power cycle; or the update reports success while the revision asked for does not
// run, now or after the reboot its message asks for, or while some stage was refused.
inline std::string violationOf(const Road& road, DriveKind drive, const RoadOutcome& outcome)
{
    std::set<std::string> acceptable;
    for (const std::string& revision : road.revisions) {
        if (!revision.empty()) {
            acceptable.insert(revision);
        }
    }
    acceptable.insert(road.oldRevision);
    if (road.mayBrick(drive)) {
        acceptable.insert(std::string());
    }
    if (acceptable.count(outcome.revision) == 0) {
        return "the drive runs \"" + outcome.revision + "\"";
    }
    if (acceptable.count(outcome.revisionAfterPowerCycle) == 0) {
        return "after a power cycle the drive runs \"" + outcome.revisionAfterPowerCycle + "\"";
    }
    const bool success = outcome.result.code() == 0 && outcome.result.category() == 0;
    const bool asksReboot = outcome.result.message().find("reboot") != std::string::npos;
    // Where the reset is the activation, one that was not done leaves a careless drive on
    // its old revision, with the broken image waiting in its slot: nothing the tool can read
    // tells it apart from a good one, and the run asks for the reboot that would show it.
    // Nor can the tool tell, where the reset's answer was lost, whether the controller reset
    // at all: a drive that did and went back to its old firmware reads the same.
    const bool resetNotDone = outcome.result.message() == "Firmware update successful. Please reboot to apply update.";
    if (success && resetNotDone && road.resetActivates && road.mayBrick(drive) &&
        outcome.revision == road.oldRevision) {
        return {};
    }
    if (restartShowsIt(road, drive, outcome)) {
        return {};
    }
    if (success && (road.refused() || outcome.revisionAfterPowerCycle != road.newRevision() ||
                    (outcome.revision != road.newRevision() && !asksReboot))) {
        return "reported \"" + outcome.result.message() + "\" on " + outcome.revision + ", " +
               outcome.revisionAfterPowerCycle + " after a power cycle";
    }
    return {};
}

// The road's whole matrix on one kind of drive: the clean run, then every call of the
// clean run failed, its answer lost (controls), and the power lost at it. One text per
// case that goes wrong; empty when none does.
inline std::vector<std::string> matrixViolations(const Road& road, DriveKind driveKind)
{
    std::vector<std::string> violations;
    const RoadOutcome clean = runRoad(road, driveKind, std::nullopt);
    const bool cleanRevision = clean.revisionAfterPowerCycle == road.newRevision() ||
                               (road.mayBrick(driveKind) && clean.revisionAfterPowerCycle.empty());
    const bool cleanVerdict =
        (clean.result == qvk::core::Status()) != road.refused() || restartShowsIt(road, driveKind, clean);
    if (clean.calls.empty() || !cleanVerdict || !cleanRevision) {
        violations.push_back("the clean run: " + clean.result.toString() + " on " + clean.revision + ", " +
                             clean.revisionAfterPowerCycle + " after a power cycle");
        return violations;
    }
    for (const auto& [kind, count] : clean.calls) {
        for (unsigned at = 0; at < count; ++at) {
            for (const FaultKind faultKind : faultKinds) {
                if (controlsOnly(faultKind) && kind != platform::sim::Request::Kind::Control) {
                    continue;
                }
                const std::string violation =
                    violationOf(road, driveKind, runRoad(road, driveKind, faultAt(kind, at, faultKind)));
                if (!violation.empty()) {
                    violations.push_back(std::string(faultName(faultKind)) + " " + kindName(kind) + " call " +
                                         std::to_string(at) + ": " + violation);
                }
            }
        }
    }
    return violations;
}

} // namespace marlux::testing
