// The NVMe drive model's vendor features and logs: the maker's maximum LBA (C1h, C2h),
// power governor mode (C6h), SM bus address (C8h), LED activity (C9h), thermal throttle
// (D9h) and latency tracking (E2h); the features of the OCP cloud SSD standard (C0h error
// injection, C2h read-only mode, C3h PCIe correctable errors, C4h IEEE 1667 silo, C6h PLP
// health check in place of the power governor, C7h power state) when the drive follows
// it; the standard features the feature table does not hold (03h LBA Range Type with its
// data, 09h Interrupt Vector Configuration); and the logs DDh (marketing description),
// C5h (temperature statistics) and C1h/C2h (latency statistics). A feature or log the
// drive does not have answers Invalid Field. The vendor part of the Identify Controller
// data ("identifyArea") and the admin command C0h that writes the customer identification
// code into it live here too.
#include <algorithm>
#include <cstring>

#include "platform/sim/core/Json.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "wire/Endian.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

using namespace nvme_status;

constexpr std::size_t vendorFeatureData = 4096;
constexpr std::size_t lbaRangeBytes = 64;
constexpr std::size_t mostLbaRanges = 64;
constexpr std::size_t errorInjectionBytes = 32;
constexpr std::size_t mostErrorInjections = 127;
constexpr std::size_t marketingLogBytes = 512;
constexpr std::size_t temperatureLogBytes = 112;
constexpr std::size_t identifyAreaBytes = 1024;
constexpr std::size_t ppidOffset = 20;
constexpr DWORD ppidOperation = 0x80;
constexpr DWORD ppidTarget = 0x20;
constexpr DWORD ppidAlternateTarget = 0x27;
constexpr DWORD saveableChangeable = 0x5; // select 3: saveable, changeable, not per namespace
constexpr BYTE latencyTrackingFeature = 0xE2;
// Version 4.0 of the latency logs: the version, then three groups of 32, 31 and 31
// buckets and three single buckets, 4 bytes each.
constexpr std::size_t latencyLog40Bytes = 392;

struct VendorRow {
    BYTE fid;
    bool ocp;      // only on drives that follow the OCP cloud SSD standard
    DWORD initial; // the factory default
    DWORD mask;    // the bits a set keeps
};

// Features whose value is one dword with saved and current values.
constexpr VendorRow vendorRows[] = {
    {0xC2, true, 0x1, 0x7},          // read-only (1) or write-through (2) mode
    {0xC3, true, 0x0, 0x0},          // PCIe correctable errors: a set clears, nothing is kept
    {0xC4, true, 0x1, 0x7},          // IEEE 1667 silo, enabled
    {0xC6, true, 0x0, 0xFFFF},       // PLP health check interval (bits 31:16 of a set)
    {0xC6, false, 0x0, 0x3},         // the maker's power governor mode, 0 to 2
    {0xC7, true, 0x19, 0x7F},        // power state in watts
    {0xC8, false, 0x0D << 1, 0x3FE}, // SM bus address in bits 9:1
    {0xC9, false, 0x0, 0xFFFFFFFF},  // LED activity, as the host gives it
    {0xD9, false, 0x0, 0x1},         // thermal throttle disabled
    {0xE2, false, 0x0, 0x1},         // latency tracking off
};

const VendorRow* findVendorRow(BYTE fid, bool ocp)
{
    for (const auto& row : vendorRows) {
        if (row.fid == fid && (!row.ocp || ocp)) {
            return &row;
        }
    }
    return nullptr;
}

// The native maximum LBA in 512-byte units: the machine file's, or the capacity's last unit.
std::uint64_t nativeMaxUnits(const NvmeDrive::Vendor& vendor, std::uint64_t capacity)
{
    return vendor.nativeMaxLba.value_or(capacity / 512 == 0 ? 0 : capacity / 512 - 1);
}

std::vector<BYTE> limitedTo(std::vector<BYTE> data, std::size_t room)
{
    data.resize(std::min(data.size(), room));
    return data;
}

std::vector<BYTE> optionalHex(const JsonReader& description, std::string_view key, std::size_t unit, std::size_t most)
{
    if (!description.has(key)) {
        return {};
    }
    std::vector<BYTE> bytes = description.hex(key);
    if (bytes.size() % unit != 0 || bytes.size() > most) {
        description.fail(key, "whole entries of " + std::to_string(unit) + " bytes, at most " + std::to_string(most));
    }
    return bytes;
}

} // namespace

// Command dword 10 80h names the write; dword 12 the drive line's target (20h, or 27h
// on some lines); dword 13 the three characters, stored as its four bytes in memory order.
NvmeResult NvmeDrive::writePpid(const NvmeCommand& command, DeviceEffects& effects)
{
    const auto& entry = command.entry;
    if (entry.cdw10 != ppidOperation || (entry.cdw12 != ppidTarget && entry.cdw12 != ppidAlternateTarget) ||
        (entry.cdw13 >> 24) != 0) {
        return NvmeResult::refused(genericType, invalidField);
    }
    if (vendor.identifyArea.size() < ppidOffset + 4) {
        vendor.identifyArea.resize(ppidOffset + 4, 0);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        vendor.identifyArea[ppidOffset + i] = static_cast<BYTE>(entry.cdw13 >> (8 * i));
    }
    effects.changed();
    return NvmeResult::completed({});
}

void NvmeDrive::loadVendor(const JsonReader& description)
{
    if (!description.has("vendor")) {
        return;
    }
    const JsonReader in = description.object("vendor");
    vendor.ocp = in.boolean("ocp", false);
    vendor.marketingName = in.text("marketingName", "");
    if (vendor.marketingName.size() > marketingLogBytes) {
        in.fail("marketingName", "at most 512 characters");
    }
    if (in.has("nativeMaxLba")) {
        vendor.nativeMaxLba = in.number("nativeMaxLba");
    }
    if (in.has("maxLba")) {
        vendor.maxLba = in.number("maxLba");
    }
    vendor.temperatureStatistics = optionalHex(in, "temperatureStatistics", temperatureLogBytes, temperatureLogBytes);
    vendor.readLatency = optionalHex(in, "readLatency", 1, 4876);
    vendor.writeLatency = optionalHex(in, "writeLatency", 1, 4876);
    vendor.errorInjections =
        optionalHex(in, "errorInjections", errorInjectionBytes, errorInjectionBytes * mostErrorInjections);
    vendor.lbaRanges = optionalHex(in, "lbaRanges", lbaRangeBytes, lbaRangeBytes * mostLbaRanges);
    vendor.identifyArea = optionalHex(in, "identifyArea", 1, identifyAreaBytes);
    if (in.has("features")) {
        const JsonReader features = in.object("features");
        for (const auto& key : features.keys()) {
            std::vector<BYTE> fid;
            if (key.size() != 2 || !parseHex(key, fid) || findVendorRow(fid[0], true) == nullptr) {
                features.fail(key, "not a vendor feature of the controller (two hexadecimal digits)");
            }
            vendor.savedFeatures[fid[0]] = static_cast<DWORD>(features.number(key, UINT32_MAX));
        }
        features.finish();
    }
    in.finish();
}

void NvmeDrive::saveVendor(JsonWriter& out) const
{
    JsonWriter& v = out.object("vendor");
    v.set("ocp", vendor.ocp);
    v.set("marketingName", vendor.marketingName);
    if (vendor.nativeMaxLba) {
        v.set("nativeMaxLba", *vendor.nativeMaxLba);
    }
    if (vendor.maxLba) {
        v.set("maxLba", *vendor.maxLba);
    }
    const auto hex = [&](std::string_view key, const std::vector<BYTE>& bytes) {
        if (!bytes.empty()) {
            v.set(key, toHex(bytes.data(), bytes.size()));
        }
    };
    hex("temperatureStatistics", vendor.temperatureStatistics);
    hex("readLatency", vendor.readLatency);
    hex("writeLatency", vendor.writeLatency);
    hex("errorInjections", vendor.errorInjections);
    hex("lbaRanges", vendor.lbaRanges);
    hex("identifyArea", vendor.identifyArea);
    JsonWriter& features = v.object("features");
    for (const auto& [fid, value] : vendor.savedFeatures) {
        features.set(toHex(&fid, 1), value);
    }
}

NvmeResult NvmeDrive::vendorGetFeature(const NvmeCommand& command) const
{
    const auto fid = static_cast<BYTE>(wire::nvme::features::featureId.get(command.entry.cdw10));
    const DWORD select = wire::nvme::features::select.get(command.entry.cdw10);
    if (select > 3) {
        return NvmeResult::refused(genericType, invalidField);
    }
    switch (fid) {
    case 0x03: { // LBA Range Type: dword 0 holds the number of entries minus one
        if (select == 3) {
            return NvmeResult::completed({}, saveableChangeable);
        }
        std::vector<BYTE> data(vendorFeatureData, 0);
        std::copy(vendor.lbaRanges.begin(), vendor.lbaRanges.end(), data.begin());
        const std::size_t entries = std::max<std::size_t>(vendor.lbaRanges.size() / lbaRangeBytes, 1);
        return NvmeResult::completed(limitedTo(std::move(data), command.dataInLength), static_cast<DWORD>(entries - 1));
    }
    case 0x09: // interrupt vector configuration of the vector asked for; coalescing on
        return NvmeResult::completed({}, wire::nvme::interrupt_vector_configuration::vector.get(command.entry.cdw11));
    case 0xC0: { // OCP error injection
        if (!vendor.ocp) {
            break;
        }
        std::vector<BYTE> data(vendorFeatureData, 0);
        std::copy(vendor.errorInjections.begin(), vendor.errorInjections.end(), data.begin());
        return NvmeResult::completed(limitedTo(std::move(data), command.dataInLength),
                                     static_cast<DWORD>(vendor.errorInjections.size() / errorInjectionBytes));
    }
    case 0xC1: // the maximum LBA set last, in 512-byte units
        if (vendor.ocp) {
            break;
        }
        return NvmeResult::completed({}, static_cast<DWORD>(vendor.maxLba.value_or(0)));
    case 0xC2:
        if (!vendor.ocp) { // the native maximum LBA, in 512-byte units, in data bytes 0-7
            std::vector<BYTE> data(vendorFeatureData, 0);
            wire::storeLittleEndian(data.data(), 8, nativeMaxUnits(vendor, capacity));
            return NvmeResult::completed(limitedTo(std::move(data), command.dataInLength));
        }
        break;
    default:
        break;
    }
    const VendorRow* row = findVendorRow(fid, vendor.ocp);
    if (row == nullptr) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const auto saved = vendor.savedFeatures.find(fid);
    const DWORD savedValue = saved != vendor.savedFeatures.end() ? saved->second : row->initial;
    const auto current = currentFeatures_.find(fid);
    switch (select) {
    case 0:
        return NvmeResult::completed({}, current != currentFeatures_.end() ? current->second : savedValue);
    case 1:
        return NvmeResult::completed({}, row->initial);
    case 2:
        return NvmeResult::completed({}, savedValue);
    default:
        return NvmeResult::completed({}, saveableChangeable);
    }
}

NvmeResult NvmeDrive::vendorSetFeature(const NvmeCommand& command, DeviceEffects& effects)
{
    const auto fid = static_cast<BYTE>(wire::nvme::features::featureId.get(command.entry.cdw10));
    const bool save = wire::nvme::features::save.isSet(command.entry.cdw10);
    DWORD value = command.entry.cdw11;
    switch (fid) {
    case 0x03: { // LBA Range Type: dword 11 bits 5:0 count the entries minus one
        const std::size_t bytes = ((value & 0x3F) + 1) * lbaRangeBytes;
        if (command.dataOut.size() < bytes) {
            return NvmeResult::refused(genericType, invalidField);
        }
        vendor.lbaRanges.assign(command.dataOut.begin(), command.dataOut.begin() + static_cast<std::ptrdiff_t>(bytes));
        effects.changed();
        return NvmeResult::completed();
    }
    case 0xC1: { // a new maximum LBA, in 512-byte units, at most the native one
        if (vendor.ocp) {
            break;
        }
        const std::uint64_t lba = std::uint64_t{command.entry.cdw12} << 32 | value;
        if (lba > nativeMaxUnits(vendor, capacity)) {
            return NvmeResult::refused(genericType, lbaOutOfRange);
        }
        vendor.maxLba = lba;
        effects.changed();
        return NvmeResult::completed();
    }
    case 0xC2:
        if (!vendor.ocp) {
            return NvmeResult::refused(genericType, invalidField);
        }
        if ((value & 0x7) != 1 && (value & 0x7) != 2) { // read-only or write-through mode only
            return NvmeResult::refused(genericType, invalidField);
        }
        break;
    case 0xC6:
        if (!vendor.ocp) { // the power governor: modes 0 to 2
            if (value > 2) {
                return NvmeResult::refused(genericType, invalidField);
            }
            break;
        }
        // A set gives the PLP check minutes in bits 31:16, a get reads them in bits 15:0.
        value >>= 16;
        if (value > 15) {
            return NvmeResult::refused(genericType, invalidField);
        }
        break;
    case 0xE2: // latency tracking: 1 on, 0 off
        if (value > 1) {
            return NvmeResult::refused(genericType, invalidField);
        }
        break;
    case 0xC8: {
        const DWORD address = (value >> 1) & 0x1FF;
        if (address == 0 || address > 0xFF) {
            return NvmeResult::refused(genericType, invalidField);
        }
        break;
    }
    default:
        break;
    }
    const VendorRow* row = findVendorRow(fid, vendor.ocp);
    if (row == nullptr) {
        return NvmeResult::refused(genericType, invalidField);
    }
    const DWORD kept = value & row->mask;
    currentFeatures_[fid] = kept;
    if (save) {
        vendor.savedFeatures[fid] = kept;
        effects.changed();
    }
    return NvmeResult::completed();
}

std::optional<std::vector<BYTE>> NvmeDrive::vendorLogPage(BYTE lid) const
{
    switch (lid) {
    case 0xDD: {
        if (vendor.marketingName.empty()) {
            return std::nullopt;
        }
        std::vector<BYTE> data(marketingLogBytes, 0);
        std::memcpy(data.data(), vendor.marketingName.data(), vendor.marketingName.size());
        return data;
    }
    case 0xC5:
        if (vendor.temperatureStatistics.empty() || vendor.ocp) {
            return std::nullopt;
        }
        return vendor.temperatureStatistics;
    case 0xC1:
    case 0xC2: {
        const std::vector<BYTE>& log = lid == 0xC1 ? vendor.readLatency : vendor.writeLatency;
        if (vendor.ocp) {
            return std::nullopt;
        }
        return log.empty() ? trackedLatencyLog(lid == 0xC1) : log;
    }
    default:
        return std::nullopt;
    }
}

void NvmeDrive::trackLatency(bool read)
{
    const auto current = currentFeatures_.find(latencyTrackingFeature);
    const auto saved = vendor.savedFeatures.find(latencyTrackingFeature);
    const DWORD tracking = current != currentFeatures_.end()     ? current->second
                           : saved != vendor.savedFeatures.end() ? saved->second
                                                                 : 0;
    DWORD& count = vendor.trackedCommands[read ? 0 : 1];
    if (tracking == 1 && count != 0xFFFFFFFF) {
        ++count;
    }
}

std::vector<BYTE> NvmeDrive::trackedLatencyLog(bool read) const
{
    std::vector<BYTE> log(latencyLog40Bytes, 0);
    wire::storeLittleEndian(log.data(), 2, 4); // version 4.0
    wire::storeLittleEndian(log.data() + 4, 4, vendor.trackedCommands[read ? 0 : 1]);
    return log;
}

} // namespace platform::sim
