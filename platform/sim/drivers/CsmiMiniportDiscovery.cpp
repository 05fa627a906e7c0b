// What a CSMI RAID miniport tells about itself and its drives: driver information, PHYs,
// RAID sets and the configuration of each set.
#include <algorithm>
#include <cstring>

#include "platform/sim/drivers/CsmiMiniport.h"
#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/NvmeDriverSupport.h"
#include "platform/win32/Csmi.h"
#include "wire/nvme/Admin.h"
#include "wire/ata/Command.h"

namespace platform::sim {

namespace {

// Offsets in the RAID config buffer: the configuration, its drive records, and the name area from
// bReserved up to Drives.
constexpr std::size_t configAt = offsetof(CSMI_SAS_RAID_CONFIG_BUFFER, Configuration);
constexpr std::size_t drivesAt = configAt + offsetof(CSMI_SAS_RAID_CONFIG, Drives);
constexpr std::size_t nameAt = configAt + offsetof(CSMI_SAS_RAID_CONFIG, bReserved);
constexpr std::size_t nameRoom = drivesAt - nameAt;
// Every PHY is reported as an end device at 6 Gbit/s, whatever the member.
constexpr BYTE endDevice = 0x10;  // CSMI_SAS_END_DEVICE
constexpr BYTE linkRate6G = 0x0A; // CSMI_SAS_LINK_RATE_6_0_GBPS

// An ATA identify text: byte pairs swapped, as the words hold it.
void identifyText(const std::vector<BYTE>& identify, std::size_t word, std::size_t bytes, UCHAR* field)
{
    // Stops at the field's size or at the end of the identify data, so a short identify leaves the
    // rest of the field as it was. Example: word 27 begins at byte 54, and bytes 54 and 55 land in
    // the field as 55 then 54.
    for (std::size_t i = 0; i + 1 < bytes && word * 2 + i + 1 < identify.size(); i += 2) {
        field[i] = identify[word * 2 + i + 1];
        field[i + 1] = identify[word * 2 + i];
    }
}

template <typename Field>
void copyText(Field& field, const std::string& text)
{
    // Leaves at least the last byte of the field unwritten, so a zeroed field stays terminated;
    // longer text is cut.
    std::memcpy(field, text.data(), std::min(sizeof(field) - 1, text.size()));
}

} // namespace

void CsmiMiniport::loadDiscovery(const JsonReader& description)
{
    // Each key is optional; an absent one keeps the DriverInfo default.
    if (description.has("driverInfo")) {
        const JsonReader info = description.object("driverInfo");
        driver_.name = info.text("name", driver_.name);
        driver_.description = info.text("description", driver_.description);
        driver_.major = static_cast<USHORT>(info.number("major", 0xFFFF, driver_.major));
        driver_.minor = static_cast<USHORT>(info.number("minor", 0xFFFF, driver_.minor));
        info.finish();
    }
    oldAddressForm_ = description.boolean("oldAddressForm", false);
    if (description.has("maxDrivesPerSet")) {
        // Without this key, RAID info reports the largest member count of any one set.
        maxDrivesPerSet_ = static_cast<ULONG>(description.number("maxDrivesPerSet", UINT32_MAX));
    }
    for (const auto& entry : description.objects("raidSets")) {
        RaidSet set;
        set.name = entry.text("name", "");
        set.capacity = static_cast<ULONG>(entry.number("capacity", UINT32_MAX, 0));
        set.stripeSize = static_cast<ULONG>(entry.number("stripeSize", UINT32_MAX, 0));
        set.type = static_cast<BYTE>(entry.number("type", 255, 0));
        set.status = static_cast<BYTE>(entry.number("status", 255, 0));
        set.information = static_cast<BYTE>(entry.number("information", 255, 0));
        set.returnCode = static_cast<ULONG>(entry.number("returnCode", UINT32_MAX, 0));
        entry.finish();
        raidSets_.push_back(std::move(set));
    }
    if (description.has("returnCodes")) {
        const JsonReader codes = description.object("returnCodes");
        driverInfoReturn_ = static_cast<ULONG>(codes.number("driverInfo", UINT32_MAX, 0));
        phyInfoReturn_ = static_cast<ULONG>(codes.number("phyInfo", UINT32_MAX, 0));
        raidInfoReturn_ = static_cast<ULONG>(codes.number("raidInfo", UINT32_MAX, 0));
        codes.finish();
    }
    // Checked after raidSets are read, because a member names its set by index.
    for (const auto& member : members_) {
        if (member.raidSet && *member.raidSet >= raidSets_.size()) {
            description.fail("members", "a member's raidSet must name one of raidSets");
        }
    }
}

void CsmiMiniport::saveDiscovery(JsonWriter& out) const
{
    // Unlike load, save always writes driverInfo, raidSets and returnCodes, with defaults when
    // none were configured; load reads them back to the same values.
    JsonWriter& info = out.object("driverInfo");
    info.set("name", driver_.name);
    info.set("description", driver_.description);
    info.set("major", driver_.major);
    info.set("minor", driver_.minor);
    if (oldAddressForm_) {
        out.set("oldAddressForm", true);
    }
    if (maxDrivesPerSet_) {
        out.set("maxDrivesPerSet", *maxDrivesPerSet_);
    }
    JsonWriter& sets = out.array("raidSets");
    for (const auto& set : raidSets_) {
        JsonWriter& entry = sets.addObject();
        entry.set("name", set.name);
        entry.set("capacity", set.capacity);
        entry.set("stripeSize", set.stripeSize);
        entry.set("type", set.type);
        entry.set("status", set.status);
        entry.set("information", set.information);
        entry.set("returnCode", set.returnCode);
    }
    JsonWriter& codes = out.object("returnCodes");
    codes.set("driverInfo", driverInfoReturn_);
    codes.set("phyInfo", phyInfoReturn_);
    codes.set("raidInfo", raidInfoReturn_);
}

std::optional<ULONG> CsmiMiniport::discovery(IoRequest& request, const SRB_IO_CONTROL& header)
{
    switch (header.ControlCode) {
    case CC_CSMI_SAS_GET_DRIVER_INFO: {
        // Each code answers only under its own signature; under another one it gives nullopt, and
        // control answers BAD_CNTL_CODE.
        if (!hasSignature(request, CSMI_ALL_SIGNATURE)) {
            return std::nullopt;
        }
        CSMI_SAS_DRIVER_INFO info{};
        copyText(info.szName, driver_.name);
        copyText(info.szDescription, driver_.description);
        info.usMajorRevision = driver_.major;
        info.usMinorRevision = driver_.minor;
        // Checked before anything is written, so a short buffer gets INVALID_PARAMETER and no
        // information.
        if (request.output.size() < sizeof(CSMI_SAS_DRIVER_INFO_BUFFER)) {
            return CSMI_SAS_STATUS_INVALID_PARAMETER;
        }
        request.writeOutput(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Information), info);
        return driverInfoReturn_;
    }
    case CC_CSMI_SAS_GET_PHY_INFO: {
        if (!hasSignature(request, CSMI_SAS_SIGNATURE)) {
            return std::nullopt;
        }
        if (request.output.size() < sizeof(CSMI_SAS_PHY_INFO_BUFFER)) {
            return CSMI_SAS_STATUS_INVALID_PARAMETER;
        }
        CSMI_SAS_PHY_INFO info{};
        // Lists at most as many PHYs as the structure holds, dropping later members; PHY i
        // describes member i in load order.
        info.bNumberOfPhys = static_cast<UCHAR>(std::min<std::size_t>(members_.size(), std::size(info.Phy)));
        for (std::size_t i = 0; i < info.bNumberOfPhys; ++i) {
            CSMI_SAS_PHY_ENTITY& phy = info.Phy[i];
            phy.Identify.bPhyIdentifier = members_[i].phyIdentifier;
            phy.bPortIdentifier = members_[i].portIdentifier;
            phy.bNegotiatedLinkRate = linkRate6G;
            phy.Attached.bDeviceType = endDevice;
            std::copy(members_[i].sasAddress.begin(), members_[i].sasAddress.end(), phy.Attached.bSASAddress);
        }
        request.writeOutput(offsetof(CSMI_SAS_PHY_INFO_BUFFER, Information), info);
        return phyInfoReturn_;
    }
    case CC_CSMI_SAS_GET_RAID_INFO: {
        if (!hasSignature(request, CSMI_RAID_SIGNATURE)) {
            return std::nullopt;
        }
        if (request.output.size() < sizeof(CSMI_SAS_RAID_INFO_BUFFER)) {
            return CSMI_SAS_STATUS_INVALID_PARAMETER;
        }
        CSMI_SAS_RAID_INFO info{};
        info.uNumRaidSets = static_cast<ULONG>(raidSets_.size());
        ULONG most = 0;
        // Keeps the largest member count of any set: sets with three and two members give 3. A
        // member without a raidSet never counts, because an empty optional is unequal to every
        // index.
        for (std::uint32_t set = 0; set < raidSets_.size(); ++set) {
            most = std::max<ULONG>(
                most, static_cast<ULONG>(std::count_if(members_.begin(), members_.end(),
                                                       [&](const Member& member) { return member.raidSet == set; })));
        }
        info.uMaxDrivesPerSet = maxDrivesPerSet_.value_or(most);
        request.writeOutput(offsetof(CSMI_SAS_RAID_INFO_BUFFER, Information), info);
        return raidInfoReturn_;
    }
    case CC_CSMI_SAS_GET_RAID_CONFIG:
        if (!hasSignature(request, CSMI_RAID_SIGNATURE)) {
            return std::nullopt;
        }
        return raidConfig(request);
    default:
        return std::nullopt;
    }
}

ULONG CsmiMiniport::raidConfig(IoRequest& request)
{
    CSMI_SAS_RAID_CONFIG config{};
    // Only the set index is read from the input; the output must hold at least the fixed part
    // before the drive records.
    if (!request.readInput(config.uRaidSetIndex, configAt) || request.output.size() < drivesAt) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    if (config.uRaidSetIndex >= raidSets_.size()) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    const RaidSet& set = raidSets_[config.uRaidSetIndex];
    // A set configured with a failure code answers with that code and writes nothing.
    if (set.returnCode != CSMI_SAS_STATUS_SUCCESS) {
        return set.returnCode;
    }
    std::vector<const Member*> drives;
    for (const auto& member : members_) {
        if (member.raidSet == config.uRaidSetIndex) {
            drives.push_back(&member);
        }
    }
    // If there is room for two records and the set has three members, this fails before anything
    // is written.
    if ((request.output.size() - drivesAt) / sizeof(CSMI_SAS_RAID_DRIVES) < drives.size()) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER; // no room for the set's drives
    }
    config.uCapacity = set.capacity;
    config.uStripeSize = set.stripeSize;
    config.bRaidType = set.type;
    config.bStatus = set.status;
    config.bInformation = set.information;
    // Capped at 255 to fit the byte field; drives past that are not written even if there is room.
    config.bDriveCount = static_cast<UCHAR>(std::min<std::size_t>(drives.size(), 255));
    // Writes the fixed fields up to bReserved; the name area is written separately.
    request.writeOutput(configAt, &config, offsetof(CSMI_SAS_RAID_CONFIG, bReserved));
    std::vector<BYTE> name(nameRoom, 0);
    // The name is cut so its last byte stays zero, and the rest of the area is zero-filled.
    std::copy_n(set.name.begin(), std::min(set.name.size(), nameRoom - 1), name.begin());
    request.writeOutput(nameAt, name.data(), name.size());
    for (std::size_t i = 0; i < config.bDriveCount; ++i) {
        const Member& member = *drives[i];
        CSMI_SAS_RAID_DRIVES record{};
        if (member.drive != nullptr) {
            // A SATA member's identity comes from an IDENTIFY DEVICE run on the drive: model from
            // word 27, firmware from word 23, serial from word 10 (20 bytes). If the command
            // fails, these fields stay zero.
            AtaCommand identify;
            identify.registers.command = wire::ata::command::identifyDevice;
            identify.direction = DataDirection::In;
            identify.dataInLength = 512;
            const AtaResult result = member.drive->execute(identify, request);
            if (!result.failed()) {
                identifyText(result.data, 27, sizeof(record.bModel), record.bModel);
                identifyText(result.data, 23, sizeof(record.bFirmware), record.bFirmware);
                identifyText(result.data, 10, 20, record.bSerialNumber);
            }
        } else {
            NvmeCommand identify =
                nvme_driver::adminCommand(wire::nvme::admin_opcode::identify, 0, wire::nvme::identify_cns::controller);
            identify.dataInLength = 4096;
            const NvmeResult result = member.controller->execute(identify, request);
            // At least 72 bytes are needed so the firmware field at bytes 64 to 71 is present. The
            // NVMe text is already in byte order and is copied as is.
            if (!result.completion.failed() && result.data.size() >= 72) {
                std::memcpy(record.bModel, result.data.data() + 24, 40);
                std::memcpy(record.bFirmware, result.data.data() + 64, 8);
                std::memcpy(record.bSerialNumber, result.data.data() + 4, 20);
            }
        }
        std::copy(member.sasAddress.begin(), member.sasAddress.end(), record.bSASAddress);
        // Byte 2 moves to byte 3 and byte 2 becomes zero, in the record only; the stored address
        // is unchanged. Example: 50 01 02 03 is reported as 50 01 00 02.
        if (oldAddressForm_) {
            record.bSASAddress[3] = record.bSASAddress[2];
            record.bSASAddress[2] = 0;
        }
        record.bDriveStatus = member.driveStatus;
        // Record i goes at drivesAt plus i records, in the room checked above.
        request.writeOutput(drivesAt + i * sizeof(record), record);
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

} // namespace platform::sim
