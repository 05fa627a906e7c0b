// An NVMe SSD: one controller with its namespaces, firmware slots, log pages, features and
// an optional security subsystem, reached through the NvmeController face by every driver
// that can reach it. Its machine-file form is described in platform/sim/README.md.
//
// Commands (admin queue): Get Log Page, Identify, Set and Get Features, Asynchronous Event
// Request, Namespace Management and Attachment, Firmware Commit and Image Download, Format
// NVM, Security Send and Receive, Sanitize; of the vendor-specific opcodes (C0h-FFh) C0h
// writes the customer identification code, the others answer Invalid Opcode until a model
// gives them a meaning (NvmeDrive::vendorCommand). I/O queues: Flush, Write, Read.
// Extending the model: a log page is one case in NvmeDrive::logPage, a feature one row in
// the feature table of NvmeDrive.cpp, a vendor opcode one case in vendorCommand, each with
// the fields and machine-file keys it needs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/devices/NvmeIdentifyFields.h"

namespace platform::sim {

class SecurityProtocolDevice;

class NvmeDrive : public Device, public NvmeController {
public:
    // The LBA formats every namespace may use: the index is the format number.
    static constexpr std::array<DWORD, 2> lbaFormats{512, 4096};
    static constexpr BYTE maxSlots = 7;
    // MDTS: the largest transfer is 2^5 pages of 4 KiB.
    static constexpr BYTE maxDataTransferExponent = 5;
    static constexpr std::uint64_t maxTransferBytes = std::uint64_t{4096} << maxDataTransferExponent;

    struct Namespace {
        DWORD id = 1;
        bool attached = true;        // to this controller
        bool attachedToPeer = false; // to the other controller of a dual-port drive
        bool shared = false;         // NMIC bit 0: may be attached to both controllers
        Media media;                 // its sector size is one of lbaFormats
        std::array<BYTE, 16> nguid{};
        std::array<BYTE, 8> eui64{};
        NvmeNamespaceFormat format;
    };

    struct Firmware {
        // Revision per slot (index 0 is slot 1); an empty revision is an empty slot.
        std::vector<std::string> slots{"1.0"};
        BYTE active = 1;
        BYTE pending = 0; // the slot that a reset activates, 0 for none
        // The revision the controller runs while the active slot holds an image committed
        // after it started; empty when it runs the active slot's. A reset loads the slot.
        std::string running;
        // Slots (bit n - 1 for slot n) that hold a broken image a careless drive took; their
        // revision is empty.
        BYTE brokenSlots = 0;
        bool slot1ReadOnly = false;
        bool activateWithoutReset = false;
        BYTE granularity = 1; // FWUG: 4 KiB units, 0 no information, FFh no restriction
    };

    // The counters of the SMART / Health Information log (02h).
    struct Health {
        WORD temperature = 308; // kelvin
        BYTE availableSpare = 100;
        BYTE spareThreshold = 10;
        BYTE percentageUsed = 0;
        // Critical-warning bits raised besides the two the drive derives (spare below its
        // threshold, temperature past a threshold), and the endurance-group warnings.
        BYTE criticalWarning = 0;
        BYTE enduranceGroupWarning = 0;
        std::uint64_t dataUnitsRead = 0;
        std::uint64_t dataUnitsWritten = 0;
        std::uint64_t hostReadCommands = 0;
        std::uint64_t hostWriteCommands = 0;
        std::uint64_t controllerBusyTime = 0;
        std::uint64_t powerCycles = 0;
        std::uint64_t powerOnHours = 0;
        std::uint64_t unsafeShutdowns = 0;
        std::uint64_t mediaErrors = 0;
        std::uint64_t errorLogEntries = 0;
        // Bytes 8-15 of the ten 16-byte counters above, in their order (machine-file key:
        // the counter's key with "Upper"); no real drive fills one yet.
        std::array<std::uint64_t, 10> counterUpperHalves{};
        DWORD warningTemperatureTime = 0;            // minutes
        DWORD criticalTemperatureTime = 0;           // minutes
        std::array<WORD, 8> temperatureSensors{308}; // kelvin; 0: no such sensor
        std::array<DWORD, 2> thermalTransitions{};   // thermal management temperatures 1 and 2
        std::array<DWORD, 2> thermalSeconds{};
    };

    // The maker's vendor features and logs and those of the OCP cloud SSD standard,
    // with the standard features that move data (NvmeDriveVendor.cpp).
    struct Vendor {
        bool ocp = false;                          // C2h is the read-only mode; C0h, C3h, C4h, C6h and C7h exist
        std::string marketingName;                 // log DDh; none when empty
        std::optional<std::uint64_t> nativeMaxLba; // 512-byte units; default: from the capacity
        std::optional<std::uint64_t> maxLba;       // set with C1h
        std::vector<BYTE> temperatureStatistics;   // log C5h (112 bytes); none when empty
        std::vector<BYTE> readLatency;             // log C1h; empty: the drive's own counts
        std::vector<BYTE> writeLatency;            // log C2h
        // Commands counted while latency tracking (E2h) is on, by latency bucket of the
        // version 4.0 log; the model answers at once, so all fall in the first (0-32 us).
        std::array<DWORD, 2> trackedCommands{}; // reads, writes
        std::vector<BYTE> errorInjections;      // C0h: 32-byte entries
        std::vector<BYTE> lbaRanges;            // 03h: 64-byte entries
        std::map<BYTE, DWORD> savedFeatures;    // the vendor and OCP values saved
        std::vector<BYTE> identifyArea;         // Identify Controller bytes 3072 on; C0h writes 20-23
    };
    // One entry of the maker's SMART attribute log (CAh).
    struct VendorAttribute {
        BYTE id = 0;
        BYTE normalized = 100;
        std::uint64_t raw = 0; // six bytes
    };
    static constexpr std::size_t maxVendorAttributes = 43;

    // The next count commands with this opcode on this queue complete with this status
    // without being carried out.
    struct StatusInjection {
        BYTE opcode = 0;
        NvmeQueue queue = NvmeQueue::Admin;
        BYTE type = 0;
        BYTE code = 0;
        bool doNotRetry = false;
        unsigned count = 1;
    };

    explicit NvmeDrive(std::string id);
    ~NvmeDrive() override;
    std::string type() const override { return "nvmeDrive"; }
    static std::shared_ptr<Device> load(const JsonReader& description);
    void save(JsonWriter& out) const override;

    NvmeResult execute(const NvmeCommand& command, DeviceEffects& effects) override;
    // A pending activation takes effect, a staged download is dropped, features return to
    // their saved values and outstanding event requests end aborted.
    void reset(DeviceEffects& effects) override;
    void powerCycle(DeviceEffects& effects) override;
    Media* namespaceStorage(DWORD nsid) override;

    // An asynchronous event: completion dword 0 holds type, information and log page. It
    // ends the oldest outstanding event request, or waits for the next one.
    void postAsyncEvent(BYTE type, BYTE information, BYTE logPage);
    std::size_t outstandingEventRequests() const;
    void injectStatus(const StatusInjection& injection) { injections_.push_back(injection); }
    // The security subsystem that Security Send and Receive reach; none: the controller
    // does not support them (Invalid Opcode).
    void attachSecurity(std::shared_ptr<SecurityProtocolDevice> security) { security_ = std::move(security); }
    std::shared_ptr<SecurityProtocolDevice> security() const { return security_; }

    // The revision the controller runs; empty when it has no runnable firmware.
    std::string firmwareRevision() const;
    // It runs a broken image: it answers nothing but Firmware Image Download and Commit.
    bool bricked() const;
    Namespace* findNamespace(DWORD nsid);
    const Namespace* findNamespace(DWORD nsid) const;

    // Identity (Identify Controller).
    WORD vendorId = 0x7A51;
    WORD subsystemVendorId = 0x7A51;
    std::string model = "NVMe SSD";
    std::string serial = "0000000000000001";
    // What firmware images must name (defaults: the model, every variant).
    std::string family;
    std::string variant;
    WORD controllerId = 1;
    // Both ports share the subsystem: an activation needs an NVM subsystem reset. The
    // other port's controller has the identifier after controllerId.
    bool dualPort = false;
    BYTE asyncEventLimit = 3; // AERL: one less than the event requests it keeps
    // False: a careless drive, which commits whatever it was given: pieces with gaps
    // between them, an image for another drive or a broken one.
    bool checksImages = true;
    // Commands the controller fails after each reset while it is still starting up, as a
    // drive that needs a moment before it answers again.
    DWORD silentAfterReset = 0;
    // An activation that would run a slot holding a broken image boots the slot the
    // controller ran before instead; without one to go back to, nothing runs.
    bool revertsBrokenImage = false;

    Firmware firmware;
    NvmeIdentifyFields identifyFields;
    std::uint64_t capacity = 0; // TNVMCAP in bytes
    DWORD maxNamespaces = 1;    // NN
    bool namespaceManagement = false;
    std::vector<Namespace> namespaces;
    DWORD sanitizeCapabilities = 0; // SANICAP bits 2:0: crypto erase, block erase, overwrite
    Health health;
    Vendor vendor;
    // The entries of the maker's SMART attribute log; none: the drive has no such log.
    std::optional<std::vector<VendorAttribute>> vendorAttributes;
    // Saved feature values by key (see featureKey): durable.
    std::map<DWORD, DWORD> savedFeatures;

    // A feature's key: its identifier, with the threshold selects of the temperature
    // threshold feature (bits 15:8, from command dword 11 bits 21:16).
    static DWORD featureKey(BYTE fid, DWORD cdw11);

private:
    NvmeResult run(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult admin(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult io(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult identify(const NvmeCommand& command) const;
    std::vector<BYTE> identifyController() const;
    std::vector<BYTE> identifyNamespace(const Namespace& ns) const;
    NvmeResult getLogPage(const NvmeCommand& command) const;
    // The whole log page, or none for a log the controller does not have.
    std::optional<std::vector<BYTE>> logPage(BYTE lid, const NvmeCommand& command) const;
    // The health logs (NvmeHealthLogs.cpp): 02h, CAh, and the vendor feature D5h that
    // restarts the timed-workload attributes E2h-E4h of CAh.
    std::vector<BYTE> healthLog() const;
    std::optional<std::vector<BYTE>> vendorAttributeLog() const;
    NvmeResult restartTimedWorkload(const NvmeCommand& command, DeviceEffects& effects);
    void loadHealth(const JsonReader& description);
    void saveHealth(JsonWriter& out) const;
    // A feature's value in effect: set, else saved, else its default.
    DWORD featureValue(DWORD key) const;
    NvmeResult getFeatures(const NvmeCommand& command) const;
    NvmeResult setFeatures(const NvmeCommand& command, DeviceEffects& effects);
    // The features the feature table does not hold, and the vendor logs.
    NvmeResult vendorGetFeature(const NvmeCommand& command) const;
    NvmeResult vendorSetFeature(const NvmeCommand& command, DeviceEffects& effects);
    std::optional<std::vector<BYTE>> vendorLogPage(BYTE lid) const;
    // Counts a completed read or write while latency tracking is on.
    void trackLatency(bool read);
    std::vector<BYTE> trackedLatencyLog(bool read) const;
    void loadVendor(const JsonReader& description);
    void saveVendor(JsonWriter& out) const;
    NvmeResult asyncEventRequest();
    NvmeResult firmwareDownload(const NvmeCommand& command);
    NvmeResult firmwareCommit(const NvmeCommand& command, DeviceEffects& effects);
    // Namespace management (NvmeNamespaces.cpp).
    std::vector<WORD> subsystemControllers() const;
    NvmeResult manageNamespace(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult attachNamespace(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult formatNvm(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult sanitize(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult security(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult vendorCommand(const NvmeCommand& command, DeviceEffects& effects);
    // C0h: the customer identification code into bytes 20-23 of the vendor area.
    NvmeResult writePpid(const NvmeCommand& command, DeviceEffects& effects);
    NvmeResult readWrite(const NvmeCommand& command);
    void activate(BYTE slot, DeviceEffects& effects);
    // Whether an activation of slot boots the slot now active instead.
    bool revertsFrom(BYTE slot) const;
    std::uint64_t allocatedBytes() const;

    struct EventRequest {
        std::shared_ptr<NvmePending> pending;
        WORD commandId = 0;
    };
    void endEventRequest(const EventRequest& request, NvmeResult result);

    std::shared_ptr<SecurityProtocolDevice> security_;
    // Volatile state: lost at a reset, or when the machine is read again.
    std::map<std::uint64_t, std::vector<BYTE>> staged_; // downloaded pieces by byte offset
    std::map<DWORD, DWORD> currentFeatures_;
    std::deque<EventRequest> eventRequests_;
    std::deque<DWORD> events_; // posted while no request was outstanding
    std::vector<StatusInjection> injections_;
    WORD submissionHead_ = 0;
    DWORD silentLeft_ = 0; // commands still to fail since the last reset
};

} // namespace platform::sim
