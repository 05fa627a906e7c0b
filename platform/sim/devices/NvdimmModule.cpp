/*
 * Simulates an NVDIMM module behind the firmware mailbox. load and save carry its identity, health
 * lists, update switches and any staged firmware through the machine file. execute dispatches
 * identify, the firmware-image log page, firmware update and activation. An upload arrives as
 * 512-byte packets into staging_, with lastPacket_ tracking their order. The last packet turns the
 * upload into staged_ firmware, which activation or the next power cycle runs through runStaged.
 */
#include "platform/sim/devices/NvdimmModule.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "wire/Endian.h"
#include "wire/fmi/Mailbox.h"

namespace platform::sim {

namespace {

constexpr std::size_t mailboxBytes = 512;

// The low two bits of the update command's first opcode-specific word; the value 3 is rejected.
enum Phase : std::uint32_t { First = 0, Middle = 1, Last = 2 };

// Writes size bytes at offset, padding a short text with spaces and cutting a long one, so
// identity strings become fixed-width, space-filled fields.
void putText(std::vector<BYTE>& out, std::size_t offset, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out[offset + i] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
    }
}

} // namespace

std::shared_ptr<Device> NvdimmModule::load(const JsonReader& description)
{
    auto module = std::make_shared<NvdimmModule>(description.text("id"));
    module->loadCommon(description);
    module->identity = DeviceIdentity::load(description);
    module->capacityBlocks = static_cast<std::uint32_t>(description.number("capacityBlocks", UINT32_MAX, 0));
    module->fisMajor = static_cast<BYTE>(description.number("fisMajor", 255, 2));
    module->fisMinor = static_cast<BYTE>(description.number("fisMinor", 255, 1));
    module->vendorId = static_cast<DWORD>(description.number("vendorId", 0xFFFFFFFF, module->vendorId));
    module->productId = static_cast<DWORD>(description.number("productId", 0xFFFFFFFF, module->productId));
    if (description.has("health")) {
        const JsonReader health = description.object("health");
        module->health = static_cast<DWORD>(health.number("status", 0xFFFFFFFF, module->health));
        for (auto [key, list] :
             {std::pair{"operational", &module->operationalStatus}, std::pair{"reasons", &module->reasons}}) {
            if (!health.has(key)) {
                continue;
            }
            // A list given in the file replaces the defaults; an absent one keeps them.
            list->clear();
            for (const std::string& value : health.texts(key)) {
                // At most nine digits keeps every accepted value, up to 999,999,999, below the
                // DWORD limit for the conversion below.
                if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                    health.fail(key, "decimal values as texts, as \"2\"");
                }
                list->push_back(static_cast<DWORD>(std::stoul(value)));
            }
            if (list->size() > maximumStatusEntries) {
                health.fail(key, "at most 16 values");
            }
        }
        health.finish();
    }
    module->activatesAtPowerCycle = description.boolean("activatesAtPowerCycle", false);
    module->checksImages = description.boolean("checksImages", true);
    module->bricked = description.boolean("bricked", false);
    module->staged_ = ActivatedFirmware::load(description, "stagedFirmware");
    // Firmware staged in the file reports a staged update; otherwise the log page starts with no
    // update.
    module->lastUpdate_ = module->staged_ ? updateStaged : updateNone;
    return module;
}

void NvdimmModule::save(JsonWriter& out) const
{
    Device::save(out);
    identity.save(out);
    out.set("capacityBlocks", capacityBlocks);
    out.set("fisMajor", fisMajor);
    out.set("fisMinor", fisMinor);
    out.set("vendorId", vendorId);
    out.set("productId", productId);
    JsonWriter& state = out.object("health");
    state.set("status", health);
    for (auto [key, list] : {std::pair{"operational", &operationalStatus}, std::pair{"reasons", &reasons}}) {
        std::vector<std::string> values;
        for (const DWORD value : *list) {
            values.push_back(std::to_string(value));
        }
        state.set(key, values);
    }
    // Switches are written only when they differ from their load defaults, and staged firmware
    // only when present.
    if (activatesAtPowerCycle) {
        out.set("activatesAtPowerCycle", true);
    }
    if (!checksImages) {
        out.set("checksImages", false);
    }
    if (bricked) {
        out.set("bricked", true);
    }
    if (staged_) {
        staged_->save(out, "stagedFirmware");
    }
}

FmiResult NvdimmModule::execute(const FmiCommand& command, DeviceEffects& effects)
{
    const wire::fmi::MailboxCommand& mailbox = command.command;
    // Without the doorbell the result has no completion bit, unlike every completed() result.
    if (mailbox.doorbell() == 0) {
        return FmiResult{}; // the mailbox was never started: no completion
    }
    // Checked before dispatch: a bricked module still takes firmware update and activate, so a
    // good image can restore it, and refuses everything else.
    if (bricked && mailbox.opcode != wire::fmi::opcode::firmware) {
        return FmiResult::completed(invalidCommand);
    }
    if (mailbox.opcode == wire::fmi::opcode::identify &&
        mailbox.subOpcode == wire::fmi::identify_sub_opcode::identify) {
        return identify();
    }
    if (mailbox.opcode == wire::fmi::opcode::getLogPage &&
        mailbox.subOpcode == wire::fmi::log_page_sub_opcode::firmwareImage) {
        return firmwareImageInformation();
    }
    if (mailbox.opcode == wire::fmi::opcode::firmware && mailbox.subOpcode == wire::fmi::firmware_sub_opcode::update) {
        return updateFirmware(command, effects);
    }
    if (mailbox.opcode == wire::fmi::opcode::firmware &&
        mailbox.subOpcode == wire::fmi::firmware_sub_opcode::activate) {
        return activateFirmware(effects);
    }
    return FmiResult::completed(invalidCommand);
}

FmiResult NvdimmModule::identify() const
{
    std::vector<BYTE> data(mailboxBytes, 0);
    putText(data, 8, identity.firmware, 8);
    // Capacity goes in as four little-endian bytes at offset 32; the texts are space-padded, e.g.
    // the 8-byte firmware field at offset 8.
    wire::storeLittleEndian(data.data() + 32, 4, capacityBlocks);
    putText(data, 38, identity.serial, 20);
    putText(data, 58, identity.model, 40);
    data[98] = 0x05; // memory mode, persistent memory mode
    data[104] = fisMinor;
    data[105] = fisMajor;
    data[128] = 0x04; // four regions
    data[130] = 0x80; // provisioned
    return FmiResult::completed(0, std::move(data));
}

FmiResult NvdimmModule::firmwareImageInformation() const
{
    std::vector<BYTE> data(mailboxBytes, 0);
    putText(data, 0, identity.firmware, 8);
    // Blanks when nothing is staged; byte 22 reports the outcome of the last update.
    putText(data, 14, staged_ ? staged_->revision : std::string(), 8);
    data[22] = lastUpdate_;
    return FmiResult::completed(0, std::move(data));
}

FmiResult NvdimmModule::updateFirmware(const FmiCommand& command, DeviceEffects& effects)
{
    const std::uint32_t specific = command.command.opcodeSpecific1;
    const auto phase = static_cast<Phase>(specific & 0x3);
    // The packet number is the upper 16 bits and its byte offset is packet times 512, so packet 3
    // starts at 1536.
    const int packet = static_cast<int>(specific >> 16);
    // Packets follow each other from 0; a first packet starts a new upload.
    const bool inSequence =
        phase == First ? packet == 0 : (packet == lastPacket_ + 1 && (lastPacket_ >= 0 || phase == Last));
    // A Middle or Last packet must follow the previous one. A Last packet may also be packet 0
    // with no earlier packet, which gives a one-packet upload. Any refusal here drops the partial
    // upload.
    if (command.input.size() != mailboxBytes || phase > Last || (checksImages && !inSequence)) {
        staging_.clear();
        lastPacket_ = -1;
        return FmiResult::completed(invalidParameter);
    }
    // Packet 0 restarts the upload, for careless modules too, and drops staged firmware; changed()
    // is called because staged_ is saved in the machine file.
    if (packet == 0) {
        staging_.clear();
        if (staged_) {
            staged_.reset(); // a new upload takes the place of the staged one
            effects.changed();
        }
    }
    const std::size_t offset = std::size_t(packet) * mailboxBytes;
    // A checking module appends in order; a careless one places each packet at its offset, leaving
    // gaps as zeros.
    const FirmwareStaging::Step step =
        checksImages ? staging_.append(offset, command.input) : staging_.place(offset, command.input);
    lastPacket_ = packet;
    const bool taken = step == FirmwareStaging::Step::More || step == FirmwareStaging::Step::Complete;
    // A refused step falls through even before the last packet and ends the upload: a checking
    // module reports imageRefused, a careless one stages whatever remains.
    if (taken && phase != Last) {
        return FmiResult::completed(0);
    }
    // A careless module stages what the last packet leaves, whole or not.
    const std::optional<ActivatedFirmware> firmware =
        step == FirmwareStaging::Step::Complete || !checksImages
            ? staging_.activation({FirmwareProtocol::Fmi, identity.family, identity.variant, identity.firmware},
                                  checksImages)
            : std::nullopt;
    // The upload ends here in every case, so the next one must start again at packet 0.
    staging_.clear();
    lastPacket_ = -1;
    if (!firmware) {
        lastUpdate_ = updateFailed;
        return FmiResult::completed(imageRefused);
    }
    staged_ = firmware;
    effects.changed();
    lastUpdate_ = updateStaged;
    return FmiResult::completed(0);
}

FmiResult NvdimmModule::activateFirmware(DeviceEffects& effects)
{
    if (!staged_) {
        return FmiResult::completed(nothingUploaded);
    }
    // With activatesAtPowerCycle the command still succeeds, but staged_ waits for powerCycle.
    if (!activatesAtPowerCycle) {
        runStaged(effects);
    }
    return FmiResult::completed(0);
}

void NvdimmModule::runStaged(DeviceEffects& effects)
{
    // staged_ is emptied before use, so the same firmware cannot run twice. A broken image bricks
    // the module, and a good one unbricks it.
    const ActivatedFirmware firmware = *std::exchange(staged_, std::nullopt);
    identity.firmware = firmware.revision;
    bricked = firmware.broken;
    effects.changed();
}

void NvdimmModule::powerCycle(DeviceEffects& effects)
{
    // A power cycle loses any upload in progress and resets the reported update state before
    // running what was staged.
    staging_.clear();
    lastPacket_ = -1;
    lastUpdate_ = updateNone;
    if (staged_) {
        runStaged(effects);
    }
}

} // namespace platform::sim
