// An ATA (SATA) solid-state drive: IDENTIFY DEVICE built from its fields, power modes,
// READ DMA, the general-purpose logs, the maximum-address commands (the host protected
// area and the accessible-max-address feature), SMART (with the vendor off-line subroutine
// 40h that restarts the timed-workload attributes), the SCT Command Transport over logs
// E0h and E1h (feature control and data tables, in AtaSct.cpp), TRUSTED SEND/RECEIVE to
// an attached security subsystem, and DOWNLOAD MICROCODE with offsets (immediate,
// deferred and activation) that checks the staged image and runs its new revision.
//
// A command succeeds with Status 50h; a refused one ends with Status 51h and Error ABRT
// (with IDNF for an address beyond the native maximum). A careless drive (checksImages
// false) takes download segments wherever they say and activates whatever it holds; a
// broken image leaves it bricked: it refuses every command but DOWNLOAD MICROCODE. Its
// machine-file form is described in platform/sim/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/DeviceText.h"
#include "platform/sim/devices/FirmwareStaging.h"

namespace platform::sim {

class SecurityProtocolDevice;

class AtaDrive : public Device, public AtaDevice {
public:
    // What word 255 of IDENTIFY DEVICE holds.
    enum class IdentifyChecksum {
        Valid,    // signature A5h and a checksum that adds the data up to 0
        Bad,      // signature A5h and a wrong checksum
        Unsigned, // no signature (0), with data
        Zero,     // all 512 bytes zero
    };

    struct SmartAttribute {
        BYTE id = 0;
        WORD flags = 0; // bit 0: pre-failure
        BYTE current = 100;
        BYTE worst = 100;
        std::uint64_t raw = 0; // six bytes
        BYTE threshold = 0;
    };

    static constexpr std::size_t maxSmartAttributes = 30;
    // The SCT feature codes the drive knows: power mode (0 to 2), burst and average power
    // (milliwatts, read only) and latency tracking (0 or 1).
    static constexpr WORD sctPowerMode = 0xD001;
    static constexpr WORD sctBurstPower = 0xD003;
    static constexpr WORD sctAveragePower = 0xD004;
    static constexpr WORD sctLatencyTracking = 0xD804;
    // The SCT data tables it has unless the machine gives others: read and write latency
    // statistics, one page each.
    static constexpr WORD sctReadLatencyTable = 0xC005;
    static constexpr WORD sctWriteLatencyTable = 0xC006;
    // Words 234 and 235: the segment sizes DOWNLOAD MICROCODE with offsets takes, in blocks.
    static constexpr WORD minimumDownloadBlocks = 1;

    using Device::Device;
    std::string type() const override { return "ataDrive"; }
    static std::shared_ptr<Device> load(const JsonReader& description);
    void save(JsonWriter& out) const override;

    AtaResult execute(const AtaCommand& command, DeviceEffects& effects) override;
    // Leaves standby, forgets a volatile maximum address and a download in progress, and
    // runs the deferred download it saved.
    void reset(DeviceEffects& effects) override;

    // The 512 bytes of IDENTIFY DEVICE as the drive reports them now.
    std::vector<BYTE> identifyData() const;
    // The next count commands are not executed: they end with Status 50h | bits (BSY 80h,
    // DF 20h, DRQ 08h).
    void injectStatus(BYTE bits, unsigned count);
    // The security subsystem TRUSTED SEND/RECEIVE reach; without one they are refused.
    void attachSecurity(std::shared_ptr<SecurityProtocolDevice> security) { security_ = std::move(security); }
    std::shared_ptr<SecurityProtocolDevice> security() const { return security_; }
    bool inStandby() const { return standby_; }
    // The highest address the host can reach, and the highest the drive has.
    std::uint64_t accessibleMaxAddress() const;
    std::uint64_t nativeMaxAddress() const;

    // The drive's description; set before it serves.
    DeviceIdentity identity;
    IdentifyChecksum identifyChecksum = IdentifyChecksum::Valid;
    bool hostProtectedArea = true;           // READ NATIVE MAX / SET MAX ADDRESS (EXT)
    bool accessibleMaxAddressFeature = true; // GET NATIVE MAX / SET ACCESSIBLE MAX ADDRESS EXT
    bool smartEnabled = true;
    WORD maximumDownloadBlocks = 256; // word 235
    // False: a careless drive, which activates whatever it was given.
    bool checksImages = true;
    // It activated a broken image and has no runnable firmware.
    bool bricked = false;
    std::vector<SmartAttribute> smartAttributes;
    // Logs by address, whole 512-byte pages; the host logs (80h-9Fh) appear when written.
    std::map<BYTE, std::vector<BYTE>> logs;
    // The non-volatile maximum address set by the host; none: the native maximum.
    std::optional<std::uint64_t> maxAddress;
    // IDENTIFY DEVICE words the model reports in place of its own (capabilities, link
    // speed, security state, vendor-specific words), by word number; the checksum covers them.
    std::map<std::size_t, WORD> identifyOverrides;
    // SCT feature states kept across power cycles, by feature code (a code not listed has
    // its default), and the SCT data tables by identifier, whole 512-byte pages.
    std::map<WORD, WORD> sctFeatures;
    std::map<WORD, std::vector<BYTE>> sctTables = defaultSctTables();

    // The latency statistics tables, empty: version 1.0 and every bucket 0.
    static std::map<WORD, std::vector<BYTE>> defaultSctTables();
    // The state of an SCT feature as the host reads it now; none for a code the drive lacks.
    std::optional<WORD> sctFeatureState(WORD code) const;

private:
    enum class Protocol { NonData, PioIn, PioOut, DmaIn, DmaOut, Unknown };
    static Protocol protocolOf(const AtaCommand& command);

    AtaResult identify();
    AtaResult readDma(const AtaCommand& command);
    AtaResult readLog(BYTE address, std::uint32_t page, std::uint32_t count);
    AtaResult writeLog(BYTE address, std::uint32_t page, std::uint32_t count, const AtaCommand& command,
                       DeviceEffects& effects);
    AtaResult smart(const AtaCommand& command, DeviceEffects& effects);
    AtaResult trusted(const AtaCommand& command, DeviceEffects& effects);
    AtaResult downloadMicrocode(const AtaCommand& command, DeviceEffects& effects);
    AtaResult maximumAddress(const AtaCommand& command, bool followsReadNative, DeviceEffects& effects);
    void run(const ActivatedFirmware& firmware, DeviceEffects& effects);
    std::vector<BYTE> smartData() const;
    std::vector<BYTE> smartThresholds() const;
    // The vendor off-line subroutine 40h: E2h-E4h report FFFFh until a workload is measured.
    void restartTimedWorkload(DeviceEffects& effects);
    // SCT: a key page written to log E0h, and the data of the last one read from log E1h.
    AtaResult sctKeyPage(std::uint32_t page, std::uint32_t count, const AtaCommand& command, DeviceEffects& effects);
    AtaResult sctReadData(std::uint32_t count);
    void loadSct(const JsonReader& description);
    void saveSct(JsonWriter& out) const;

    std::shared_ptr<SecurityProtocolDevice> security_;
    // Durable: a complete deferred download, checked and saved in flash for the next
    // activation (0Fh or a reset).
    std::optional<ActivatedFirmware> deferred_;
    // Volatile state.
    bool standby_ = false;
    bool nativeMaxRead_ = false; // the last command read the native maximum address
    std::optional<std::uint64_t> volatileMaxAddress_;
    FirmwareStaging staging_;
    BYTE stagingMode_ = 0; // the subcommand of the download in progress
    BYTE injectedBits_ = 0;
    unsigned injectedCount_ = 0;
    BYTE selfTestStatus_ = 0;
    std::map<WORD, WORD> sctVolatileFeatures_; // set for this power cycle only
    std::vector<BYTE> sctData_;                // what the last key page left to read from E1h
    std::size_t sctDataRead_ = 0;
};

} // namespace platform::sim
