/*
 * A simulated SCSI drive loaded from and saved to a JSON description, holding its identity text,
 * sense format, optional security endpoint and firmware flags. execute dispatches on the opcode to
 * the shared responses, to the security endpoint or to a firmware download through WRITE BUFFER.
 * When the description asks for descriptor format, it then converts the sense data. Firmware
 * chunks collect in staging_ across WRITE BUFFER commands until an image completes; a chunk at
 * offset zero or a bus reset throws away what was staged.
 */
#include "platform/sim/devices/ScsiTarget.h"

#include <algorithm>

#include "platform/sim/devices/DeviceText.h"
#include "platform/sim/devices/ScsiResponses.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "wire/Layout.h"
#include "wire/scsi/Cdb.h"

namespace platform::sim {

namespace scsi = wire::scsi;

std::shared_ptr<Device> ScsiTarget::load(const JsonReader& description)
{
    auto target = std::make_shared<ScsiTarget>(description.text("id"));
    target->loadCommon(description);
    target->vendor = loadDeviceText(description, "vendor", 8, "");
    target->product = loadDeviceText(description, "product", 16, "");
    target->revision = loadDeviceText(description, "revision", 8, "");
    target->serial = loadDeviceText(description, "serial", 64, "");
    // When no family is given, it defaults to the product name.
    target->family = loadDeviceText(description, "family", 40, target->product);
    target->variant = loadDeviceText(description, "variant", 16, "");
    // A world wide name of 0, the default, means INQUIRY page 83h carries no NAA designator.
    target->worldWideName = description.number("worldWideName", UINT64_MAX, 0);
    // Only "fixed", the default, and "descriptor" are accepted; anything else is reported through
    // fail.
    const std::string format = description.text("senseFormat", "fixed");
    if (format != "fixed" && format != "descriptor") {
        description.fail("senseFormat", "expected \"fixed\" or \"descriptor\"");
    }
    target->descriptorSense = format == "descriptor";
    // When no security endpoint is loaded, SECURITY PROTOCOL commands are refused.
    target->security_ = loadSecurity(description);
    target->checksImages = description.boolean("checksImages", true);
    target->refusesQuietly = description.boolean("refusesQuietly", false);
    target->bricked = description.boolean("bricked", false);
    return target;
}

void ScsiTarget::save(JsonWriter& out) const
{
    Device::save(out);
    saveDeviceText(out, "vendor", vendor);
    saveDeviceText(out, "product", product);
    saveDeviceText(out, "revision", revision);
    saveDeviceText(out, "serial", serial);
    saveDeviceText(out, "family", family);
    saveDeviceText(out, "variant", variant);
    out.set("worldWideName", worldWideName);
    out.set("senseFormat", descriptorSense ? "descriptor" : "fixed");
    saveSecurity(security_.get(), out);
    // Flags are written only when they differ from their load defaults, so a reload gives the same
    // values.
    if (!checksImages) {
        out.set("checksImages", false);
    }
    if (refusesQuietly) {
        out.set("refusesQuietly", true);
    }
    if (bricked) {
        out.set("bricked", true);
    }
}

void ScsiTarget::reset(DeviceEffects&)
{
    // A bus reset discards any partly staged firmware image.
    staging_.clear();
}

ScsiResult ScsiTarget::execute(const ScsiCommand& command, DeviceEffects& effects)
{
    ScsiResult result;
    if (command.cdb.empty()) {
        result = illegalRequest(scsi_asc::invalidFieldInCdb);
    } else if (bricked && command.cdb[0] != scsi::opcode::writeBuffer) {
        result = illegalRequest(scsi_asc::invalidOperationCode);
    } else {
        switch (command.cdb[0]) {
        case scsi::opcode::inquiry:
            // The identity is rebuilt on every call, so a revision set by a firmware download
            // shows at once.
            result = inquiry(command, ScsiIdentity{vendor, product, revision, serial, worldWideName});
            break;
        case scsi::opcode::readCapacity10:
        case scsi::opcode::serviceActionIn16: {
            const Media* storage = media();
            // Without media the target reports last block 0 and 512-byte blocks; otherwise the
            // last block is sectors − 1, so 1000 sectors report 999.
            const std::uint64_t sectors = storage == nullptr ? 0 : storage->sectors;
            result =
                readCapacity(command, sectors == 0 ? 0 : sectors - 1, storage == nullptr ? 512 : storage->sectorSize);
            break;
        }
        case scsi::opcode::requestSense:
            result = requestSense(command);
            break;
        case scsi::opcode::securityProtocolIn:
        case scsi::opcode::securityProtocolOut:
            result = securityProtocol(command, effects);
            break;
        case scsi::opcode::writeBuffer:
            result = writeBuffer(command, effects);
            break;
        default:
            result = illegalRequest(scsi_asc::invalidOperationCode);
            break;
        }
    }
    // Applied after every path, so all sense built here in fixed format leaves in descriptor
    // format.
    if (descriptorSense && !result.sense.empty()) {
        result.sense = descriptorFormatSense(result.sense);
    }
    return result;
}

ScsiResult ScsiTarget::securityProtocol(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::SecurityProtocol cdb;
    // This check comes before the CDB is read, so a target without security refuses even a short
    // CDB as an invalid operation code.
    if (!security_) {
        return illegalRequest(scsi_asc::invalidOperationCode);
    }
    if (!cdbAs(command, cdb)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    const bool in = cdb.operationCode == scsi::opcode::securityProtocolIn;
    // With INC_512 the transfer length counts 512-byte units; for example, 2 means 1024 bytes.
    const std::uint64_t length = std::uint64_t{cdb.transferLength.get()} * (cdb.inc512() ? 512 : 1);
    // A nonzero length needs the matching direction and a host buffer at least that long; a zero
    // length passes whatever the direction.
    if (length > 0 && (in ? command.direction != DataDirection::In || command.dataInLength < length
                          : command.direction != DataDirection::Out || command.dataOut.size() < length)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    SecurityResult outcome = SecurityResult::Ok;
    ScsiResult result;
    if (in) {
        outcome = security_->securityProtocolIn(cdb.securityProtocol, cdb.securityProtocolSpecific,
                                                static_cast<DWORD>(length), result.data);
        // The reply is padded with zeros or cut to exactly the requested length.
        result.data.resize(static_cast<std::size_t>(length), 0);
    } else {
        outcome = security_->securityProtocolOut(
            cdb.securityProtocol, cdb.securityProtocolSpecific,
            std::vector<BYTE>(command.dataOut.begin(), command.dataOut.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    // A durable change is reported even when the call then fails.
    if (security_->lastCallChangedDurableState()) {
        effects.changed();
    }
    if (outcome != SecurityResult::Ok) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    return result;
}

ScsiResult ScsiTarget::writeBuffer(const ScsiCommand& command, DeviceEffects& effects)
{
    scsi::WriteBuffer cdb;
    if (!cdbAs(command, cdb)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    const std::uint32_t offset = cdb.bufferOffset;
    const std::uint32_t length = cdb.parameterListLength;
    // The host may move more than the parameter list (a length rounded up to whole
    // sectors); only the parameter list is taken.
    if (cdb.mode() != scsi::WriteBuffer::modeDownloadSaveOffsets || cdb.bufferId != 0 || length == 0 ||
        length > maximumChunkBytes || command.direction != DataDirection::Out || command.dataOut.size() < length) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    // A chunk at offset zero starts a new image and drops any earlier chunks.
    if (offset == 0) {
        staging_.clear();
    }
    const auto chunk = command.dataOut.first(length);
    // With image checks on, chunks go through append, which can answer OutOfSequence; otherwise
    // through place.
    const FirmwareStaging::Step step = checksImages ? staging_.append(offset, chunk) : staging_.place(offset, chunk);
    // An image still awaiting chunks answers GOOD.
    if (step == FirmwareStaging::Step::More) {
        return ScsiResult{};
    }
    if (step == FirmwareStaging::Step::OutOfSequence) {
        staging_.clear();
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    // Only a complete image is offered for activation, tested against this target's family,
    // variant and current revision.
    const std::optional<ActivatedFirmware> firmware =
        step == FirmwareStaging::Step::Complete
            ? staging_.activation({FirmwareProtocol::Scsi, family, variant, revision}, checksImages)
            : std::nullopt;
    // Staging is emptied whatever activation decides.
    staging_.clear();
    if (!firmware) {
        // A refused complete image is answered GOOD with nothing changed when refusesQuietly is
        // set; otherwise it gets INVALID FIELD IN PARAMETER LIST.
        return refusesQuietly && step == FirmwareStaging::Step::Complete
                   ? ScsiResult{}
                   : illegalRequest(scsi_asc::invalidFieldInParameterList);
    }
    revision = firmware->revision;
    // An image marked broken leaves the target bricked.
    bricked = firmware->broken;
    effects.changed();
    return ScsiResult{};
}

} // namespace platform::sim
