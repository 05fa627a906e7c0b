// A persistent-memory module (NVDIMM) with its firmware mailbox: Identify, the firmware
// image information log, UpdateFirmware in 512-byte packets numbered from 0 (phase first,
// middle, last) that refuses a packet out of sequence and stages a complete, checked image
// in flash, and ActivateFirmware, which runs the staged image (or, on a module that
// activates at its power cycle, leaves it to the next one) and answers mailbox status 12
// when none was uploaded. A power cycle runs a staged image. A careless module
// (checksImages false) takes packets in any order and stages whatever it holds; a broken
// image leaves it bricked: it answers nothing but the firmware commands. Its machine-file
// form is described in platform/sim/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/devices/Device.h"
#include "platform/sim/devices/DeviceText.h"
#include "platform/sim/devices/FirmwareStaging.h"
#include "platform/sim/devices/FmiModule.h"

namespace platform::sim {

class NvdimmModule : public Device, public FmiModule {
public:
    // Mailbox status codes the module answers with.
    static constexpr BYTE invalidParameter = 1;
    static constexpr BYTE invalidCommand = 4;
    static constexpr BYTE imageRefused = 7;
    static constexpr BYTE nothingUploaded = 12;
    // Byte 22 of the firmware image information: how the last upload ended.
    static constexpr BYTE updateNone = 0;
    static constexpr BYTE updateStaged = 1;
    static constexpr BYTE updateFailed = 2;
    static constexpr std::size_t maximumStatusEntries = 16;

    using Device::Device;
    std::string type() const override { return "nvdimm"; }
    static std::shared_ptr<Device> load(const JsonReader& description);
    void save(JsonWriter& out) const override;

    FmiResult execute(const FmiCommand& command, DeviceEffects& effects) override;
    // Forgets an upload in progress and runs the staged image.
    void powerCycle(DeviceEffects& effects) override;

    // The module's description; set before it serves.
    DeviceIdentity identity;
    std::uint32_t capacityBlocks = 0;
    BYTE fisMajor = 2;
    BYTE fisMinor = 1;
    // What the storage-class-memory driver reports of the module: PCI identity and the
    // platform's health (3 healthy), operational statuses and reasons (at most 16 each).
    DWORD vendorId = 0x8089;
    DWORD productId = 0x0001;
    DWORD health = 3;
    std::vector<DWORD> operationalStatus{1};
    std::vector<DWORD> reasons;
    // ActivateFirmware answers success and leaves the staged image to the next power cycle.
    bool activatesAtPowerCycle = false;
    // False: a careless module, which activates whatever it was given.
    bool checksImages = true;
    // It activated a broken image and has no runnable firmware.
    bool bricked = false;

    // The module's size as the driver reports it: 4096-byte blocks.
    std::uint64_t totalBytes() const { return std::uint64_t{capacityBlocks} * 4096; }

private:
    FmiResult identify() const;
    FmiResult firmwareImageInformation() const;
    FmiResult updateFirmware(const FmiCommand& command, DeviceEffects& effects);
    FmiResult activateFirmware(DeviceEffects& effects);
    void runStaged(DeviceEffects& effects);

    // Durable: a complete, checked upload kept in flash until it is activated.
    std::optional<ActivatedFirmware> staged_;
    // Volatile state.
    FirmwareStaging staging_;
    int lastPacket_ = -1; // the packet the upload in progress ended with
    BYTE lastUpdate_ = updateNone;
};

} // namespace platform::sim
