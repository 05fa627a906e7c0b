// The NVMe drive model: its machine-file form, the dispatch of commands, identify data,
// log pages, features, asynchronous events, resets and security commands. Firmware,
// namespaces and NVM reads and writes are in NvmeDriveStorage.cpp.
#include "platform/sim/devices/NvmeDrive.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace platform::sim {

namespace {

using namespace nvme_status;

// Identify data, whether controller, namespace or a list, is always built as this many bytes and
// then cut to what the host takes.
constexpr std::size_t identifyBytes = 4096;
// A namespace identifier of all ones stands for every namespace at once, as in Identify with CNS 0
// on a managing drive and in Get Log Page.
constexpr DWORD broadcastNamespace = 0xFFFFFFFF;
// Reported 0-based in the controller data (63) and used whole for the error log's size: 64 entries
// of 64 bytes, 4096 bytes of zeros.
constexpr std::size_t errorLogEntries = 64;
// Power states 0 to 2; Identify Controller reports 2 (0-based), and Power Management refuses a
// state of 3 or more.
constexpr BYTE powerStates = 3;

constexpr BYTE opWritePpid = 0xC0;
// The vendor's identify area is copied in from here to the end of the controller data, after every
// other field is written.
constexpr std::size_t vendorIdentifyOffset = 3072;

constexpr BYTE featurePowerManagement = 0x02;
constexpr BYTE featureNumberOfQueues = 0x07;
// Used for both halves of the Number of Queues answer: a request above 0x3F in either half is cut
// down to it.
constexpr DWORD queuesAllocated = 0x3F; // 64 queues of each kind, 0-based
// In kelvin; both the Warning Composite Temperature in the controller data and sensor 0's default
// over-temperature threshold use it.
constexpr WORD overTemperatureDefault = 343;
// Sensors 1 to 8 besides the composite sensor 0; keys naming a sensor above 8 are refused.
constexpr BYTE temperatureSensors = 8;
constexpr BYTE timedWorkloadFeature = 0xD5; // vendor: restarts the timed-workload attributes

// One supported feature; getFeatures and setFeatures refuse or hand on to vendor code any
// identifier without a row.
struct FeatureRow {
    BYTE fid;
    DWORD defaultValue;
    // False makes Set Features with Save fail with featureNotSaveable and keeps the key out of the
    // machine file.
    bool saveable;
    // Zero-filled, then cut to the host's buffer; only Autonomous Power State Transition has any.
    std::size_t dataBytes; // the data structure Get Features returns besides dword 0
};

// The features the controller supports. A feature a later model needs is one row here.
constexpr FeatureRow featureTable[] = {
    {0x01, 0x00000000, true, 0},   // Arbitration
    {0x02, 0x00000000, true, 0},   // Power Management
    {0x04, 0x00000000, true, 0},   // Temperature Threshold (defaults by select: temperatureDefault)
    {0x05, 0x00000000, true, 0},   // Error Recovery
    {0x06, 0x00000001, true, 0},   // Volatile Write Cache
    {0x07, 0x003F003F, false, 0},  // Number of Queues
    {0x08, 0x00000000, true, 0},   // Interrupt Coalescing
    {0x0A, 0x00000000, true, 0},   // Write Atomicity Normal
    {0x0B, 0x00000000, true, 0},   // Asynchronous Event Configuration
    {0x0C, 0x00000000, true, 256}, // Autonomous Power State Transition
};

// Linear search of the small table; nullptr for an identifier without a row, which callers treat
// as vendor-specific or unknown.
const FeatureRow* findFeature(BYTE fid)
{
    for (const auto& row : featureTable) {
        if (row.fid == fid) {
            return &row;
        }
    }
    return nullptr;
}

// Sensor 0 (the composite) warns above 343 K; the other sensors never, and no sensor warns
// below a temperature until told to.
DWORD temperatureDefault(DWORD key)
{
    // The key keeps the sensor in bits 8 to 11 and the threshold type from bit 12, so 0x0004 is
    // sensor 0 over (343) and 0x1204 is sensor 2 under (0).
    const DWORD sensor = (key >> 8) & 0xF;
    const DWORD under = (key >> 12) & 0x3;
    // An under-temperature threshold defaults to 0, so no reading can fall below it.
    if (under != 0) {
        return 0;
    }
    // 0xFFFF is the highest threshold the 16-bit field holds, so sensors 1 to 8 never cross it.
    return sensor == 0 ? overTemperatureDefault : 0xFFFF;
}

DWORD defaultOf(const FeatureRow& row, DWORD key)
{
    // Only the temperature threshold has a default that depends on the key; every other feature
    // takes its row's one value.
    return row.fid == wire::nvme::temperature_threshold::featureId ? temperatureDefault(key) : row.defaultValue;
}

void put(std::vector<BYTE>& data, std::size_t offset, std::size_t size, std::uint64_t value)
{
    // Little-endian, as all NVMe data structures are; size is the field width in bytes and the
    // caller keeps offset plus size within data.
    wire::storeLittleEndian(data.data() + offset, size, value);
}

// An ASCII field, blank-padded as identify data are.
void putText(BYTE* field, std::size_t size, const std::string& text)
{
    // Text longer than the field is cut; shorter text is padded with spaces, never zeros.
    for (std::size_t i = 0; i < size; ++i) {
        field[i] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
    }
}

void putText(std::vector<BYTE>& data, std::size_t offset, std::size_t size, const std::string& text)
{
    putText(data.data() + offset, size, text);
}

std::vector<BYTE> limited(std::vector<BYTE> data, std::size_t room)
{
    // Only shortens: a buffer larger than the data gets the data as it is, never padding.
    data.resize(std::min(data.size(), room));
    return data;
}

std::string readText(const JsonReader& description, std::string_view key, std::size_t maxLength,
                     const std::string& fallback)
{
    // An absent key yields the fallback, which also passes through the same checks.
    const std::string text = description.text(key, fallback);
    if (text.size() > maxLength) {
        description.fail(key, "at most " + std::to_string(maxLength) + " characters");
    }
    for (const char c : text) {
        // Only printable ASCII from space to tilde is kept, since identify fields hold it
        // unchanged.
        if (c < 0x20 || c > 0x7E) {
            description.fail(key, "printable ASCII characters only");
        }
    }
    return text;
}

// An absent key leaves the identifier all zeros; identify then reports no descriptor for it.
template <std::size_t Size>
std::array<BYTE, Size> readIdentifier(const JsonReader& description, std::string_view key)
{
    std::array<BYTE, Size> result{};
    if (description.has(key)) {
        const std::vector<BYTE> bytes = description.hex(key);
        // The hex text must decode to exactly Size bytes: 16 for an NGUID, 8 for an EUI-64.
        if (bytes.size() != Size) {
            description.fail(key, "expected " + std::to_string(Size) + " bytes");
        }
        std::copy(bytes.begin(), bytes.end(), result.begin());
    }
    return result;
}

// The index of a name is its bit in sanitizeCapabilities: crypto bit 0, block bit 1, overwrite bit
// 2; load and save both rely on this order.
constexpr const char* sanitizeNames[] = {"crypto", "block", "overwrite"};

} // namespace

NvmeDrive::NvmeDrive(std::string id) : Device(std::move(id)) {}

NvmeDrive::~NvmeDrive() = default;

// Every feature but the temperature threshold has one value, keyed by its identifier alone; the
// threshold keeps one value per sensor and per over or under type.
DWORD NvmeDrive::featureKey(BYTE fid, DWORD cdw11)
{
    namespace threshold = wire::nvme::temperature_threshold;
    if (fid != threshold::featureId) {
        return fid;
    }
    // One value per sensor and threshold type.
    return fid | (threshold::sensor.get(cdw11) | threshold::type.get(cdw11) << threshold::sensor.width) << 8;
}

std::string NvmeDrive::firmwareRevision() const
{
    // A running revision, when set, is what the controller reports even though the active slot
    // holds another one.
    if (!firmware.running.empty()) {
        return firmware.running;
    }
    const std::size_t slot = firmware.active;
    // Slots are numbered from 1; an active slot outside the list reports an empty revision rather
    // than indexing out of range.
    return slot >= 1 && slot <= firmware.slots.size() ? firmware.slots[slot - 1] : std::string();
}

bool NvmeDrive::bricked() const
{
    // Only when nothing is running from memory and the active slot's bit in brokenSlots is set;
    // while a revision is running the drive still answers.
    return firmware.running.empty() && firmware.active >= 1 && firmware.active <= maxSlots &&
           (firmware.brokenSlots & 1u << (firmware.active - 1)) != 0;
}

NvmeDrive::Namespace* NvmeDrive::findNamespace(DWORD nsid)
{
    for (auto& ns : namespaces) {
        if (ns.id == nsid) {
            return &ns;
        }
    }
    return nullptr;
}

Media* NvmeDrive::namespaceStorage(DWORD nsid)
{
    Namespace* ns = findNamespace(nsid);
    // Only an attached namespace has storage the operating system sees; an allocated but detached
    // one answers none.
    return ns != nullptr && ns->attached ? &ns->media : nullptr;
}

const NvmeDrive::Namespace* NvmeDrive::findNamespace(DWORD nsid) const
{
    // The const and non-const lookups share one search; the cast only lets the const form call it.
    return const_cast<NvmeDrive*>(this)->findNamespace(nsid);
}

std::uint64_t NvmeDrive::allocatedBytes() const
{
    // Sums the media of every namespace, attached or not; capacity must cover it and the
    // unallocated capacity reported is what is left.
    std::uint64_t total = 0;
    for (const auto& ns : namespaces) {
        total += ns.media.bytes();
    }
    return total;
}

// --- Machine file -------------------------------------------------------------------

std::shared_ptr<Device> NvmeDrive::load(const JsonReader& description)
{
    auto drive = std::make_shared<NvmeDrive>(description.text("id"));
    // Common device fields first, then the NVMe ones; several defaults below read values already
    // set on the drive.
    drive->loadCommon(description);
    drive->vendorId = static_cast<WORD>(description.number("vendorId", 0xFFFF, drive->vendorId));
    // The subsystem vendor defaults to the vendor just read, not to the built-in vendor value.
    drive->subsystemVendorId = static_cast<WORD>(description.number("subsystemVendorId", 0xFFFF, drive->vendorId));
    drive->model = readText(description, "model", 40, drive->model);
    drive->serial = readText(description, "serial", 20, drive->serial);
    drive->family = readText(description, "family", 40, "");
    drive->variant = readText(description, "variant", 16, "");
    drive->controllerId = static_cast<WORD>(description.number("controllerId", 0xFFEF, drive->controllerId));
    drive->dualPort = description.boolean("dualPort", false);
    // On a dual-port drive the other port's controller takes controllerId + 1, so 0xFFEF, the
    // highest allowed identifier, has no room after it.
    if (drive->dualPort && drive->controllerId == 0xFFEF) {
        description.fail("controllerId", "the other port's controller takes the identifier after it");
    }
    drive->asyncEventLimit = static_cast<BYTE>(description.number("asyncEventLimit", 0xFF, drive->asyncEventLimit));
    drive->checksImages = description.boolean("checksImages", true);
    // The number of commands after each reset that answer an internal error before the drive
    // serves; 0 turns it off.
    drive->silentAfterReset = static_cast<DWORD>(description.number("silentAfterReset", 0xFFFF, 0));
    drive->revertsBrokenImage = description.boolean("revertsBrokenImage", false);

    if (description.has("firmware")) {
        const JsonReader firmware = description.object("firmware");
        Firmware& fw = drive->firmware;
        fw.slots = firmware.texts("slots");
        // The slot count also goes into the controller data's firmware field, so it must be at
        // least one and at most maxSlots.
        if (fw.slots.empty() || fw.slots.size() > maxSlots) {
            firmware.fail("slots", "one to seven slots");
        }
        for (const auto& revision : fw.slots) {
            if (revision.size() > 8 ||
                std::any_of(revision.begin(), revision.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
                firmware.fail("slots", "a revision is at most 8 printable ASCII characters");
            }
        }
        // A broken slot must be one with an empty revision: the bit marks an image that is there
        // but cannot run.
        for (const std::uint64_t slot :
             firmware.has("brokenSlots") ? firmware.numbers("brokenSlots", maxSlots) : std::vector<std::uint64_t>{}) {
            if (slot < 1 || slot > fw.slots.size() || !fw.slots[slot - 1].empty()) {
                firmware.fail("brokenSlots", "slots of the drive whose revision is empty");
            }
            fw.brokenSlots = static_cast<BYTE>(fw.brokenSlots | 1u << (slot - 1));
        }
        // A slot holds an image when it has a revision or is marked broken; active and pending
        // must name such a slot.
        const auto holdsImage = [&fw](std::uint64_t slot) {
            return slot >= 1 && slot <= fw.slots.size() &&
                   (!fw.slots[slot - 1].empty() || (fw.brokenSlots & 1u << (slot - 1)) != 0);
        };
        // Without an active key slot 1 is active, which must itself hold an image.
        fw.active = static_cast<BYTE>(firmware.number("active", maxSlots, 1));
        if (!holdsImage(fw.active)) {
            firmware.fail("active", "must name a slot that holds a revision");
        }
        // 0 means no image waits for the next reset; any other value is the slot a reset
        // activates.
        fw.pending = static_cast<BYTE>(firmware.number("pending", maxSlots, 0));
        if (fw.pending != 0 && !holdsImage(fw.pending)) {
            firmware.fail("pending", "must name a slot that holds a revision, or be 0");
        }
        fw.running = readText(firmware, "running", 8, "");
        fw.slot1ReadOnly = firmware.boolean("slot1ReadOnly", false);
        fw.activateWithoutReset = firmware.boolean("activateWithoutReset", false);
        fw.granularity = static_cast<BYTE>(firmware.number("granularity", 0xFF, fw.granularity));
        firmware.finish();
    }

    // Each namespace is checked against those read before it, so identifiers are unique and never
    // 0.
    for (const auto& entry : description.objects("namespaces")) {
        Namespace ns;
        ns.id = static_cast<DWORD>(entry.number("id", 0xFFFFFFFE));
        if (ns.id == 0 || drive->findNamespace(ns.id) != nullptr) {
            entry.fail("id", "must be a unique namespace identifier from 1");
        }
        ns.attached = entry.boolean("attached", true);
        // A dual-port drive's namespaces are shared by default and a single-port drive's are
        // private.
        ns.shared = entry.boolean("shared", drive->dualPort);
        ns.attachedToPeer = entry.boolean("attachedToPeer", false);
        if ((ns.shared || ns.attachedToPeer) && !drive->dualPort) {
            entry.fail("shared", "only a dual-port drive shares a namespace or attaches it to its other controller");
        }
        // A private namespace may sit on either controller but not both; detached from this one it
        // may still be attached to the peer.
        if (!ns.shared && ns.attached && ns.attachedToPeer) {
            entry.fail("attachedToPeer", "a private namespace is attached to one controller");
        }
        ns.media = Media::load(entry.object("media"));
        // The sector size must be one of lbaFormats, since identifyNamespace reports the format by
        // its index in that list.
        if (std::find(lbaFormats.begin(), lbaFormats.end(), ns.media.sectorSize) == lbaFormats.end()) {
            entry.fail("media", "the sector size must be 512 or 4096");
        }
        ns.nguid = readIdentifier<16>(entry, "nguid");
        ns.eui64 = readIdentifier<8>(entry, "eui64");
        ns.format = NvmeNamespaceFormat::load(entry);
        entry.finish();
        drive->namespaces.push_back(std::move(ns));
    }
    // Starts at 1 so a drive without namespaces still reports at least one.
    DWORD highest = 1;
    for (const auto& ns : drive->namespaces) {
        highest = std::max(highest, ns.id);
    }
    // The drive must be able to name every identifier it holds: for namespaces 1 and 5 without the
    // key, maxNamespaces becomes 5.
    drive->maxNamespaces = static_cast<DWORD>(description.number("maxNamespaces", 1024, highest));
    if (drive->maxNamespaces < highest) {
        description.fail("maxNamespaces", "must be at least the highest namespace identifier");
    }
    drive->namespaceManagement = description.boolean("namespaceManagement", false);
    drive->identifyFields = NvmeIdentifyFields::load(description);
    // Defaults to exactly what the namespaces take, leaving no unallocated capacity.
    drive->capacity = description.number("capacity", UINT64_MAX, drive->allocatedBytes());
    if (drive->capacity < drive->allocatedBytes()) {
        description.fail("capacity", "must hold every namespace");
    }

    if (description.has("sanitize")) {
        for (const auto& name : description.texts("sanitize")) {
            const auto* found = std::find(std::begin(sanitizeNames), std::end(sanitizeNames), name);
            if (found == std::end(sanitizeNames)) {
                description.fail("sanitize", "expected \"crypto\", \"block\" or \"overwrite\"");
            }
            // A name listed twice sets the same bit again and changes nothing.
            drive->sanitizeCapabilities |= 1u << (found - std::begin(sanitizeNames));
        }
    }

    drive->loadHealth(description);

    if (description.has("features")) {
        const JsonReader features = description.object("features");
        for (const auto& key : features.keys()) {
            std::vector<BYTE> bytes;
            // A key is a feature identifier in two or four hex digits: 06 is the volatile write
            // cache, 1204 is sensor 2's under-temperature threshold.
            const bool hexKey = !key.empty() && key.size() <= 4 && key.size() % 2 == 0 && parseHex(key, bytes);
            DWORD value = 0;
            for (const BYTE b : bytes) {
                value = value << 8 | b;
            }
            const FeatureRow* row = hexKey ? findFeature(static_cast<BYTE>(value)) : nullptr;
            // Only saveable rows are accepted, a four-digit key only for the temperature
            // threshold, and the sensor and type digits must pass the same range checks as Get and
            // Set Features.
            if (row == nullptr || !row->saveable ||
                (value > 0xFF && row->fid != wire::nvme::temperature_threshold::featureId) ||
                ((value >> 8) & 0xF) > temperatureSensors || ((value >> 12) & 0xF) > 1) {
                features.fail(key, "not a saveable feature of the controller (hexadecimal key)");
            }
            // The value becomes the saved value, which Get Features with select 0 reports until a
            // Set Features changes the current one.
            drive->savedFeatures[value] = static_cast<DWORD>(features.number(key, UINT32_MAX));
        }
        features.finish();
    }

    drive->loadVendor(description);
    drive->attachSecurity(loadSecurity(description));
    return drive;
}

void NvmeDrive::save(JsonWriter& out) const
{
    Device::save(out);
    out.set("vendorId", vendorId);
    out.set("subsystemVendorId", subsystemVendorId);
    out.set("model", model);
    out.set("serial", serial);
    if (!family.empty()) {
        out.set("family", family);
    }
    if (!variant.empty()) {
        out.set("variant", variant);
    }
    out.set("controllerId", controllerId);
    out.set("dualPort", dualPort);
    out.set("asyncEventLimit", asyncEventLimit);
    // Flags that default on load are written only when they differ from their default, so they
    // stay out of most machine files.
    if (!checksImages) {
        out.set("checksImages", false);
    }
    if (silentAfterReset != 0) {
        out.set("silentAfterReset", silentAfterReset);
    }
    if (revertsBrokenImage) {
        out.set("revertsBrokenImage", true);
    }
    // The firmware object is always written, so a saved drive loads back with its slots instead of
    // the built-in ones.
    JsonWriter& fw = out.object("firmware");
    fw.set("slots", firmware.slots);
    fw.set("active", firmware.active);
    fw.set("pending", firmware.pending);
    if (!firmware.running.empty()) {
        fw.set("running", firmware.running);
    }
    if (firmware.brokenSlots != 0) {
        std::vector<std::uint64_t> broken;
        // The bit mask is written back as the 1-based slot numbers load reads.
        for (BYTE slot = 1; slot <= maxSlots; ++slot) {
            if ((firmware.brokenSlots & 1u << (slot - 1)) != 0) {
                broken.push_back(slot);
            }
        }
        fw.set("brokenSlots", broken);
    }
    fw.set("slot1ReadOnly", firmware.slot1ReadOnly);
    fw.set("activateWithoutReset", firmware.activateWithoutReset);
    fw.set("granularity", firmware.granularity);
    JsonWriter& list = out.array("namespaces");
    for (const auto& ns : namespaces) {
        JsonWriter& entry = list.addObject();
        entry.set("id", ns.id);
        entry.set("attached", ns.attached);
        entry.set("shared", ns.shared);
        entry.set("attachedToPeer", ns.attachedToPeer);
        ns.media.save(entry.object("media"));
        entry.set("nguid", toHex(ns.nguid.data(), ns.nguid.size()));
        entry.set("eui64", toHex(ns.eui64.data(), ns.eui64.size()));
        ns.format.save(entry);
    }
    out.set("maxNamespaces", maxNamespaces);
    out.set("namespaceManagement", namespaceManagement);
    identifyFields.save(out);
    out.set("capacity", capacity);
    std::vector<std::string> sanitize;
    for (std::size_t bit = 0; bit < std::size(sanitizeNames); ++bit) {
        if ((sanitizeCapabilities >> bit & 1) != 0) {
            sanitize.emplace_back(sanitizeNames[bit]);
        }
    }
    out.set("sanitize", sanitize);
    saveHealth(out);
    JsonWriter& features = out.object("features");
    for (const auto& [key, value] : savedFeatures) {
        // Written as one hex byte for a plain feature and two for a threshold key, the same forms
        // load parses.
        BYTE bytes[2] = {static_cast<BYTE>(key >> 8), static_cast<BYTE>(key)};
        features.set(key > 0xFF ? toHex(bytes, 2) : toHex(bytes + 1, 1), value);
    }
    saveVendor(out);
    saveSecurity(security_.get(), out);
}

// --- Dispatch ------------------------------------------------------------------------

NvmeResult NvmeDrive::execute(const NvmeCommand& command, DeviceEffects& effects)
{
    const BYTE opcode = command.entry.dword0.opcode;
    NvmeResult result;
    // An injected status takes the place of the command; only the first rule matching opcode and
    // queue is used.
    const auto injected = std::find_if(injections_.begin(), injections_.end(), [&](const StatusInjection& i) {
        return i.opcode == opcode && i.queue == command.queue;
    });
    if (injected != injections_.end()) {
        result = NvmeResult::status(injected->type, injected->code);
        if (injected->doNotRetry) {
            result.completion.status = static_cast<std::uint16_t>(result.completion.status | 0x8000);
        }
        // Each injection answers count commands and is then removed, so later commands with the
        // opcode run normally.
        if (--injected->count == 0) {
            injections_.erase(injected);
        }
    } else {
        result = run(command, effects);
    }
    // The first pass through a completion queue posts with phase tag 1.
    result.completion.status = static_cast<std::uint16_t>(result.completion.status | 0x0001);
    // The completion echoes the command identifier so the host can pair it with its submission.
    result.completion.commandIdentifier = command.entry.dword0.commandId;
    result.completion.sqIdentifier = command.queue == NvmeQueue::Admin ? 0 : 1;
    // One counter serves both queues and advances once per command, as endEventRequest also
    // advances it for a completion it posts later.
    result.completion.sqHeadPointer = ++submissionHead_;
    return result;
}

NvmeResult NvmeDrive::run(const NvmeCommand& command, DeviceEffects& effects)
{
    const BYTE opcode = command.entry.dword0.opcode;
    // A retry consumes one more silent command, so with silentAfterReset 2 the third command after
    // a reset is the first to run.
    if (silentLeft_ != 0) {
        --silentLeft_;
        return NvmeResult::status(genericType, internalError); // a retry may find it ready
    }
    // A bricked drive refuses everything but the two commands that can replace its image, with Do
    // Not Retry since waiting will not help.
    if (bricked() &&
        !(command.queue == NvmeQueue::Admin && (opcode == wire::nvme::admin_opcode::firmwareImageDownload ||
                                                opcode == wire::nvme::admin_opcode::firmwareCommit))) {
        return NvmeResult::refused(genericType, internalError);
    }
    return command.queue == NvmeQueue::Admin ? admin(command, effects) : io(command, effects);
}

NvmeResult NvmeDrive::admin(const NvmeCommand& command, DeviceEffects& effects)
{
    const BYTE opcode = command.entry.dword0.opcode;
    switch (opcode) {
    case wire::nvme::admin_opcode::getLogPage:
        return getLogPage(command);
    case wire::nvme::admin_opcode::identify:
        return identify(command);
    case wire::nvme::admin_opcode::setFeatures:
        return setFeatures(command, effects);
    case wire::nvme::admin_opcode::getFeatures:
        return getFeatures(command);
    case wire::nvme::admin_opcode::asynchronousEventRequest: {
        NvmeResult result = asyncEventRequest();
        // asyncEventRequest has just pushed the pending request at the back, so the command
        // identifier is recorded on it for the later completion.
        if (result.pending) {
            eventRequests_.back().commandId = command.entry.dword0.commandId;
        }
        return result;
    }
    case wire::nvme::admin_opcode::firmwareCommit:
        return firmwareCommit(command, effects);
    case wire::nvme::admin_opcode::firmwareImageDownload:
        return firmwareDownload(command);
    case wire::nvme::admin_opcode::namespaceManagement:
        // Namespace Management and Attachment exist only when the drive offers them; otherwise the
        // opcodes are unknown.
        return namespaceManagement ? manageNamespace(command, effects)
                                   : NvmeResult::refused(genericType, invalidOpcode);
    case wire::nvme::admin_opcode::namespaceAttachment:
        return namespaceManagement ? attachNamespace(command, effects)
                                   : NvmeResult::refused(genericType, invalidOpcode);
    case wire::nvme::admin_opcode::formatNvm:
        return formatNvm(command, effects);
    case wire::nvme::admin_opcode::securitySend:
    case wire::nvme::admin_opcode::securityReceive:
        return security_ ? security(command, effects) : NvmeResult::refused(genericType, invalidOpcode);
    case wire::nvme::admin_opcode::sanitize:
        return sanitizeCapabilities != 0 ? sanitize(command, effects) : NvmeResult::refused(genericType, invalidOpcode);
    default:
        // Opcodes from the vendor-specific range go to vendorCommand; lower unknown ones are
        // refused here.
        if (opcode >= wire::nvme::admin_opcode::firstVendorSpecific) {
            return vendorCommand(command, effects);
        }
        return NvmeResult::refused(genericType, invalidOpcode);
    }
}

// Vendor-specific admin commands. A model that gives an opcode a meaning adds its case here.
NvmeResult NvmeDrive::vendorCommand(const NvmeCommand& command, DeviceEffects& effects)
{
    switch (command.entry.dword0.opcode) {
    // The one vendor admin command this drive knows; any other opcode in the vendor range is
    // refused.
    case opWritePpid:
        return writePpid(command, effects);
    default:
        return NvmeResult::refused(genericType, invalidOpcode);
    }
}

// --- Identify ------------------------------------------------------------------------

NvmeResult NvmeDrive::identify(const NvmeCommand& command) const
{
    const auto cns = static_cast<BYTE>(wire::nvme::identify::cns.get(command.entry.cdw10));
    // CNS 0x13 lists controllers from this identifier up.
    const auto firstController = static_cast<WORD>(wire::nvme::identify::controllerId.get(command.entry.cdw10));
    const DWORD nsid = command.entry.namespaceId;
    // Every successful identify answer is cut to the host's buffer.
    const auto answer = [&command](std::vector<BYTE> data) {
        return NvmeResult::completed(limited(std::move(data), command.dataInLength));
    };
    const bool managed = namespaceManagement;
    std::vector<BYTE> data(identifyBytes, 0);
    switch (cns) {
    case 0x00: { // the namespace, when attached; zeros for an inactive one
        // A managing drive answers the broadcast identifier with the settings common to all
        // namespaces, built from an empty namespace of zero sectors.
        if (nsid == broadcastNamespace && managed) {
            Namespace common;
            common.media.sectors = 0;
            return answer(identifyNamespace(common));
        }
        // An identifier within range but not attached, or not allocated, gets all zeros: an
        // inactive namespace, not an error.
        if (nsid == 0 || nsid > maxNamespaces) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        const Namespace* ns = findNamespace(nsid);
        return answer(ns != nullptr && ns->attached ? identifyNamespace(*ns) : data);
    }
    case 0x01:
        return answer(identifyController());
    case 0x02:   // active namespaces above nsid
    case 0x10: { // allocated namespaces above nsid
        // 0xFFFFFFFE and the broadcast identifier have nothing above them; CNS 0x10 lists detached
        // namespaces too and only a managing drive answers it.
        if (nsid >= 0xFFFFFFFE || (cns == 0x10 && !managed)) {
            return NvmeResult::refused(genericType, cns == 0x10 ? invalidField : invalidNamespaceOrFormat);
        }
        std::vector<DWORD> ids;
        for (const auto& ns : namespaces) {
            if (ns.id > nsid && (cns == 0x10 || ns.attached)) {
                ids.push_back(ns.id);
            }
        }
        std::sort(ids.begin(), ids.end());
        // The list holds at most 1024 identifiers of 4 bytes; an unused tail stays zero and ends
        // the list.
        for (std::size_t i = 0; i < ids.size() && i < identifyBytes / 4; ++i) {
            put(data, 4 * i, 4, ids[i]);
        }
        return answer(data);
    }
    case 0x03: { // namespace identification descriptors
        const Namespace* ns = findNamespace(nsid);
        if (ns == nullptr || !ns->attached) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        std::size_t at = 0;
        // Each descriptor is type, length and two reserved bytes, then the identifier: an EUI-64
        // fills bytes 0 to 11, an NGUID then fills 12 to 31.
        const auto descriptor = [&](BYTE type, const BYTE* bytes, std::size_t size) {
            // An all-zero identifier is left out, so a namespace without either gets an empty
            // list.
            if (std::all_of(bytes, bytes + size, [](BYTE b) { return b == 0; })) {
                return;
            }
            data[at] = type;
            data[at + 1] = static_cast<BYTE>(size);
            std::memcpy(data.data() + at + 4, bytes, size);
            at += 4 + size;
        };
        descriptor(0x01, ns->eui64.data(), ns->eui64.size());
        descriptor(0x02, ns->nguid.data(), ns->nguid.size());
        return answer(data);
    }
    case 0x11: { // an allocated namespace, attached or not
        const Namespace* ns = managed ? findNamespace(nsid) : nullptr;
        if (!managed) {
            return NvmeResult::refused(genericType, invalidField);
        }
        if (nsid == 0 || nsid > maxNamespaces) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        return answer(ns != nullptr ? identifyNamespace(*ns) : data);
    }
    case 0x12:   // controllers attached to the namespace
    case 0x13: { // controllers of the subsystem from an identifier on
        if (!managed) {
            return NvmeResult::refused(genericType, invalidField);
        }
        const Namespace* ns = cns == 0x12 ? findNamespace(nsid) : nullptr;
        if (cns == 0x12 && ns == nullptr) {
            return NvmeResult::refused(genericType, invalidNamespaceOrFormat);
        }
        std::vector<WORD> listed;
        for (const WORD id : subsystemControllers()) {
            // For CNS 0x12 this controller is listed when the namespace is attached to it and the
            // peer when attachedToPeer is set; CNS 0x13 lists every controller.
            const bool attached = ns == nullptr || (id == controllerId ? ns->attached : ns->attachedToPeer);
            if (id >= firstController && attached) {
                listed.push_back(id);
            }
        }
        // The count comes first, then the identifiers two bytes each from offset 2.
        put(data, 0, 2, listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            put(data, 2 + 2 * i, 2, listed[i]);
        }
        return answer(data);
    }
    case 0x14: // primary controller capabilities: no virtualization resources
        put(data, 0, 2, controllerId);
        return answer(data);
    case 0x15: // secondary controllers: none
        return answer(data);
    case 0x17:
        // The UUID list exists only when the machine file gives UUIDs.
        return identifyFields.uuids.empty() ? NvmeResult::refused(genericType, invalidField)
                                            : answer(identifyFields.uuidList());
    default:
        return NvmeResult::refused(genericType, invalidField);
    }
}

std::vector<BYTE> NvmeDrive::identifyController() const
{
    std::vector<BYTE> data(identifyBytes, 0);
    put(data, 0, 2, vendorId);
    put(data, 2, 2, subsystemVendorId);
    putText(data, 4, 20, serial);
    putText(data, 24, 40, model);
    putText(data, 64, 8, firmwareRevision());
    data[72] = 6;                      // RAB
    data[76] = dualPort ? 0x03 : 0x00; // CMIC: two ports, two controllers
    data[77] = maxDataTransferExponent;
    put(data, 78, 2, controllerId);
    put(data, 80, 4, 0x00010400); // version 1.4
    // Optional Admin Command Support: security send and receive when a security subsystem is
    // attached, Format NVM, firmware download and commit, and namespace management when offered.
    const DWORD oacs = (security_ ? 0x1 : 0) | 0x2 | 0x4 | (namespaceManagement ? 0x8 : 0);
    put(data, 256, 2, oacs);
    data[258] = 3; // ACL
    data[259] = asyncEventLimit;
    namespace frmw = wire::nvme::firmware_updates;
    // The firmware field packs whether slot 1 is read-only, the number of slots and whether
    // activation without reset is supported.
    data[frmw::offset] = static_cast<BYTE>(frmw::slot1ReadOnly.of(firmware.slot1ReadOnly ? 1 : 0) |
                                           frmw::slots.of(static_cast<BYTE>(firmware.slots.size())) |
                                           frmw::activationWithoutReset.of(firmware.activateWithoutReset ? 1 : 0));
    data[261] = 0x05;                          // LPA: per-namespace SMART, extended data
    data[262] = errorLogEntries - 1;           // ELPE
    data[263] = powerStates - 1;               // NPSS
    put(data, 266, 2, overTemperatureDefault); // WCTEMP
    put(data, 268, 2, 353);                    // CCTEMP
    put(data, 270, 2, identifyFields.mtfa);    // MTFA
    if (namespaceManagement) {
        // Total and unallocated capacity appear only on a managing drive.
        put(data, 280, 8, capacity);                    // TNVMCAP (low half of 128 bits)
        put(data, 296, 8, capacity - allocatedBytes()); // UNVMCAP
    }
    data[319] = firmware.granularity; // FWUG
    put(data, 328, 4, sanitizeCapabilities);
    data[512] = 0x66; // SQES
    data[513] = 0x44; // CQES
    put(data, 516, 4, maxNamespaces);
    data[525] = 0x01; // VWC
    for (BYTE state = 0; state < powerStates; ++state) {
        // Power state entries are 32 bytes from 2048; the maximum power falls by 300 centiwatts
        // per state: 900, 600, 300.
        put(data, 2048 + 32u * state, 2, 900 - 300u * state); // maximum power, centiwatts
    }
    // Fields from the machine file are applied after the defaults and can overwrite them; the
    // vendor area is copied last over its bytes.
    identifyFields.apply(data);
    std::copy(vendor.identifyArea.begin(), vendor.identifyArea.end(), data.begin() + vendorIdentifyOffset);
    return data;
}

std::vector<BYTE> NvmeDrive::identifyNamespace(const Namespace& ns) const
{
    std::vector<BYTE> data(identifyBytes, 0);
    // Size, capacity and utilization are all the full sector count: the namespace is fully
    // provisioned.
    put(data, 0, 8, ns.media.sectors);  // NSZE
    put(data, 8, 8, ns.media.sectors);  // NCAP
    put(data, 16, 8, ns.media.sectors); // NUSE
    data[25] = static_cast<BYTE>(lbaFormats.size() - 1);
    for (std::size_t format = 0; format < lbaFormats.size(); ++format) {
        if (lbaFormats[format] == ns.media.sectorSize) {
            data[26] = static_cast<BYTE>(format); // FLBAS
        }
        // The LBA data size is the base-2 logarithm of the sector size: 9 for 512, 12 for 4096.
        data[128 + 4 * format + 2] = static_cast<BYTE>(std::countr_zero(lbaFormats[format])); // LBADS
        data[128 + 4 * format + 3] = lbaFormats[format] == 4096 ? 0 : 2;                      // relative performance
    }
    // Only a shared namespace reports that several controllers may attach it.
    data[30] = ns.shared ? 0x01 : 0x00; // NMIC
    put(data, 48, 8, ns.media.bytes()); // NVMCAP
    std::memcpy(data.data() + 104, ns.nguid.data(), ns.nguid.size());
    std::memcpy(data.data() + 120, ns.eui64.data(), ns.eui64.size());
    // The namespace's own format settings from the machine file are applied last, over these
    // defaults.
    ns.format.apply(data);
    return data;
}

// --- Log pages ------------------------------------------------------------------------

NvmeResult NvmeDrive::getLogPage(const NvmeCommand& command) const
{
    const auto& entry = command.entry;
    namespace field = wire::nvme::get_log_page;
    const auto lid = static_cast<BYTE>(field::logId.get(entry.cdw10));
    // The dword count is 0-based and split across two fields: a low count of 127 with a high count
    // of 0 asks 128 dwords, 512 bytes.
    const std::uint64_t dwords =
        (std::uint64_t{field::dwordsHigh.get(entry.cdw11)} << 16 | field::dwordsLow.get(entry.cdw10)) + 1;
    const std::uint64_t offset = std::uint64_t{entry.cdw13} << 32 | entry.cdw12;
    const DWORD nsid = entry.namespaceId;
    // The offset must be dword-aligned and a namespace identifier must be 0, broadcast or one the
    // drive holds.
    if (offset % 4 != 0 || (nsid != 0 && nsid != broadcastNamespace && findNamespace(nsid) == nullptr)) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const auto page = logPage(lid, command);
    // An offset right at the page's end is accepted and reads only zeros; one beyond it is
    // refused.
    if (!page || offset > page->size()) {
        return NvmeResult::refused(genericType, invalidField);
    }
    // What the host reads past the end of the log is zeros.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(dwords * 4, command.dataInLength));
    std::vector<BYTE> data(length, 0);
    const std::size_t available = page->size() - static_cast<std::size_t>(offset);
    std::copy_n(page->begin() + static_cast<std::ptrdiff_t>(offset), std::min(length, available), data.begin());
    return NvmeResult::completed(std::move(data));
}

std::optional<std::vector<BYTE>> NvmeDrive::logPage(BYTE lid, const NvmeCommand&) const
{
    switch (lid) {
    case wire::nvme::log_id::errorInformation: // no error recorded
        // 64 entries of 64 bytes, all zero.
        return std::vector<BYTE>(errorLogEntries * 64, 0);
    case wire::nvme::log_id::healthInformation:
        return healthLog();
    case 0xCA: // the maker's SMART attributes
        return vendorAttributeLog();
    case wire::nvme::log_id::firmwareSlot: {
        wire::nvme::FirmwareSlotLog log;
        namespace afi = wire::nvme::active_firmware_info;
        // The active slot and the slot the next reset activates; pending 0 reports none.
        log.activeFirmwareInfo =
            static_cast<BYTE>(afi::activeSlot.of(firmware.active) | afi::nextResetSlot.of(firmware.pending));
        static_assert(maxSlots == wire::nvme::FirmwareSlotLog::kSlots);
        for (std::size_t slot = 0; slot < firmware.slots.size() && slot < log.kSlots; ++slot) {
            // An empty slot's revision stays zeros in the log rather than blanks.
            if (!firmware.slots[slot].empty()) {
                putText(log.revisions[slot], log.kRevisionBytes, firmware.slots[slot]);
            }
        }
        // The log structure is returned as raw bytes, as laid out in wire::nvme.
        return std::vector<BYTE>(wire::bytesOf(log), wire::bytesOf(log) + sizeof(log));
    }
    default:
        return vendorLogPage(lid);
    }
}

// --- Features --------------------------------------------------------------------------

DWORD NvmeDrive::featureValue(DWORD key) const
{
    // A value set since the last reset comes first, then the saved value, then the table default;
    // a key without a row reads 0.
    if (const auto current = currentFeatures_.find(key); current != currentFeatures_.end()) {
        return current->second;
    }
    if (const auto saved = savedFeatures.find(key); saved != savedFeatures.end()) {
        return saved->second;
    }
    const FeatureRow* row = findFeature(static_cast<BYTE>(key));
    return row == nullptr ? 0 : defaultOf(*row, key);
}

NvmeResult NvmeDrive::getFeatures(const NvmeCommand& command) const
{
    const auto fid = static_cast<BYTE>(wire::nvme::features::featureId.get(command.entry.cdw10));
    const DWORD select = wire::nvme::features::select.get(command.entry.cdw10);
    const FeatureRow* row = findFeature(fid);
    if (row == nullptr) {
        return vendorGetFeature(command);
    }
    const DWORD key = featureKey(fid, command.entry.cdw11);
    // Sensor above 8 or type above 1 (only over and under exist) is refused before any lookup.
    if (((key >> 8) & 0xF) > temperatureSensors || ((key >> 12) & 0xF) > 1) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const auto saved = savedFeatures.find(key);
    const DWORD savedValue = saved != savedFeatures.end() ? saved->second : defaultOf(*row, key);
    DWORD value = 0;
    switch (select) {
    case 0:
        value = featureValue(key);
        break;
    case 1:
        value = defaultOf(*row, key);
        break;
    case 2:
        value = savedValue;
        break;
    // Bit 0 marks a saveable feature and bit 2 a changeable one; no data is returned.
    case 3: // capabilities: saveable, changeable
        return NvmeResult::completed({}, (row->saveable ? 0x1 : 0) | 0x4);
    default:
        return NvmeResult::refused(genericType, invalidField);
    }
    // Dword 0 carries the value; a feature with a data structure also returns its bytes as zeros,
    // cut to the buffer.
    return NvmeResult::completed(limited(std::vector<BYTE>(row->dataBytes, 0), command.dataInLength), value);
}

NvmeResult NvmeDrive::setFeatures(const NvmeCommand& command, DeviceEffects& effects)
{
    const auto fid = static_cast<BYTE>(wire::nvme::features::featureId.get(command.entry.cdw10));
    // The vendor timed-workload feature is handled before the table lookup, since it has no row.
    if (fid == timedWorkloadFeature) {
        return restartTimedWorkload(command, effects);
    }
    const bool save = wire::nvme::features::save.isSet(command.entry.cdw10);
    const FeatureRow* row = findFeature(fid);
    if (row == nullptr) {
        return vendorSetFeature(command, effects);
    }
    const DWORD key = featureKey(fid, command.entry.cdw11);
    if (((key >> 8) & 0xF) > temperatureSensors || ((key >> 12) & 0xF) > 1) {
        return NvmeResult::refused(genericType, invalidField);
    }
    DWORD value = command.entry.cdw11;
    DWORD answer = 0;
    if (fid == wire::nvme::temperature_threshold::featureId) {
        // Only the threshold itself, the low 16 bits, is stored; sensor and type are already in
        // the key.
        value &= 0xFFFF;
    } else if (fid == featurePowerManagement && (value & 0x1F) >= powerStates) {
        return NvmeResult::refused(genericType, invalidField);
    } else if (fid == featureNumberOfQueues) {
        // A count of 0xFFFF in either half is refused, as 0-based it would ask 65536 queues.
        if ((value & 0xFFFF) == 0xFFFF || (value >> 16) == 0xFFFF) {
            return NvmeResult::refused(genericType, invalidField);
        }
        // Each half is clamped to 0x3F: asking 0x00FF0010 gets 0x003F0010, which is stored as the
        // current value and returned in dword 0.
        answer = std::min(value & 0xFFFF, queuesAllocated) | std::min(value >> 16, queuesAllocated) << 16;
        value = answer;
    }
    // Checked after the value checks, so an invalid value is refused with invalidField even when
    // Save is set.
    if (save && !row->saveable) {
        return NvmeResult::refused(commandSpecificType, featureNotSaveable);
    }
    // The current value lasts until the next reset; only a saved value reaches the machine file,
    // so only then is a change reported.
    currentFeatures_[key] = value;
    if (save) {
        savedFeatures[key] = value;
        effects.changed();
    }
    return NvmeResult::completed({}, answer);
}

// --- Asynchronous events, resets ----------------------------------------------------------

NvmeResult NvmeDrive::asyncEventRequest()
{
    // Requests the host gave up are dropped first, so they neither count against the limit nor
    // receive events.
    std::erase_if(eventRequests_, [](const auto& request) { return request.pending->abandoned(); });
    // An event posted while no request was outstanding is answered at once, oldest first.
    if (!events_.empty()) {
        const DWORD event = events_.front();
        events_.pop_front();
        return NvmeResult::completed({}, event);
    }
    // The limit is 0-based like the controller field: with asyncEventLimit 3, four requests stay
    // outstanding and the fifth is refused.
    if (eventRequests_.size() > asyncEventLimit) {
        return NvmeResult::refused(commandSpecificType, asyncEventLimitExceeded);
    }
    NvmeResult result;
    result.pending = std::make_shared<NvmePending>();
    eventRequests_.push_back(EventRequest{result.pending, 0});
    return result;
}

std::size_t NvmeDrive::outstandingEventRequests() const
{
    return static_cast<std::size_t>(std::count_if(eventRequests_.begin(), eventRequests_.end(),
                                                  [](const auto& request) { return !request.pending->abandoned(); }));
}

void NvmeDrive::endEventRequest(const EventRequest& request, NvmeResult result)
{
    // A completion posted later gets the same phase tag and head pointer treatment as one from
    // execute, with the identifier recorded on submission.
    result.completion.status = static_cast<std::uint16_t>(result.completion.status | 0x0001);
    result.completion.commandIdentifier = request.commandId;
    result.completion.sqHeadPointer = ++submissionHead_;
    request.pending->complete(std::move(result));
}

void NvmeDrive::postAsyncEvent(BYTE type, BYTE information, BYTE logPage)
{
    // Completion dword 0 packs the event type in bits 0 to 2, the information in bits 8 to 15 and
    // the log page in bits 16 to 23.
    const DWORD event = (type & 0x7u) | DWORD{information} << 8 | DWORD{logPage} << 16;
    // The oldest live request takes the event; abandoned ones are discarded on the way, and the
    // event is queued only when none is left.
    while (!eventRequests_.empty()) {
        const EventRequest request = eventRequests_.front();
        eventRequests_.pop_front();
        if (!request.pending->abandoned()) {
            endEventRequest(request, NvmeResult::completed({}, event));
            return;
        }
    }
    events_.push_back(event);
}

void NvmeDrive::reset(DeviceEffects& effects)
{
    // A pending slot is activated at reset; with no pending slot, a running revision is dropped by
    // activating the active slot again.
    if (firmware.pending != 0 || !firmware.running.empty()) {
        activate(firmware.pending != 0 ? firmware.pending : firmware.active, effects);
    }
    // An upload in progress, current feature values and undelivered events do not survive a reset;
    // saved features do.
    staged_.clear();
    currentFeatures_.clear();
    events_.clear();
    silentLeft_ = silentAfterReset;
    // Every outstanding Asynchronous Event Request ends as aborted by queue deletion, so the
    // driver can resubmit after the reset.
    for (const auto& request : eventRequests_) {
        if (!request.pending->abandoned()) {
            endEventRequest(request, NvmeResult::status(genericType, abortedSqDeletion));
        }
    }
    eventRequests_.clear();
}

void NvmeDrive::powerCycle(DeviceEffects& effects)
{
    reset(effects);
    // The system waits for a power-cycled controller before asking anything, so the post-reset
    // silence is cleared.
    silentLeft_ = 0;
}

// --- Security --------------------------------------------------------------------------

NvmeResult NvmeDrive::security(const NvmeCommand& command, DeviceEffects& effects)
{
    const auto protocol = static_cast<BYTE>(wire::nvme::security::protocol.get(command.entry.cdw10));
    const auto spSpecific = static_cast<WORD>(wire::nvme::security::protocolSpecific.get(command.entry.cdw10));
    const DWORD length = command.entry.cdw11;
    SecurityResult outcome = SecurityResult::Ok;
    std::vector<BYTE> data;
    if (command.entry.dword0.opcode == wire::nvme::admin_opcode::securitySend) {
        // Security Send needs at least the transfer length the command names and passes exactly
        // that many bytes on.
        if (command.dataOut.size() < length) {
            return NvmeResult::refused(genericType, invalidField);
        }
        outcome = security_->securityProtocolOut(
            protocol, spSpecific, std::vector<BYTE>(command.dataOut.begin(), command.dataOut.begin() + length));
    } else {
        outcome = security_->securityProtocolIn(protocol, spSpecific, length, data);
        // Security Receive returns the transfer length, cut to the host's buffer and padded with
        // zeros when the protocol gave less.
        data.resize(std::min<std::size_t>(length, command.dataInLength), 0);
    }
    // Only a call that changed durable security state marks the machine as changed.
    if (security_->lastCallChangedDurableState()) {
        effects.changed();
    }
    // Every protocol failure is reported to the host as one invalid-field status with Do Not
    // Retry.
    return outcome == SecurityResult::Ok ? NvmeResult::completed(std::move(data))
                                         : NvmeResult::refused(genericType, invalidField);
}

} // namespace platform::sim
