/*
 * Reads an ATA drive's SMART data and threshold sectors, through the SMART command-set classes or
 * through ATA pass-through, and keeps them in dataSector and thresholdSector. readSmart has to
 * succeed before getSmartAttributes or getBinaries return anything, because both work only on
 * those two members. decodeAttributes is static: it works on any pair of sectors plus a property
 * map and turns the data sector's entries into attribute records, each with a Pass or Fail
 * verdict. resetTimedWorkloadAttributes sends a vendor off-line subroutine and then puts the drive
 * into standby.
 */
#include "qvk/features/smart/AtaSMART.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_smart/Commands_SMART.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/standbyimmediate/StandbyImmediate.h"
#include "wire/Endian.h"

namespace qvk::features::smart {

namespace {

namespace lists = product_identifiers::product_lists;
namespace properties = core::properties;

// Sector layout: entry i starts at byte 2 + 12·i. The last entry, i = 29, starts at byte 350 and
// ends before byte 362, so every entry fits in 512 bytes. Within an entry, byte 0 is the id, bytes
// 1–2 the flags, byte 3 the current value, byte 4 the worst value and bytes 5–10 the raw value.
constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint32_t kEntries = 30;
constexpr std::uint32_t kFirstEntry = 2;
constexpr std::uint32_t kEntryBytes = 12;
constexpr std::uint32_t kRawBytes = 6;
// Behind an LSI adapter attribute 09h carries only four meaningful raw bytes.
constexpr std::uint32_t kLsiPowerOnHoursBytes = 4;
constexpr std::uint8_t kPowerOnHours = 0x09;
constexpr std::uint8_t kEndToEndErrors = 0xB8;
// Flag bit 0 marks a pre-failure attribute. Only such attributes, plus End-to-End Errors, can get
// a Fail verdict.
constexpr std::uint16_t kPreFailure = 0x0001;
constexpr std::uint8_t kTimedWorkload[] = {0xE2, 0xE3, 0xE4};

// Task-file values for SMART EXECUTE OFF-LINE IMMEDIATE. LBA Mid 4Fh and LBA High C2h are the
// signature that SMART commands carry.
constexpr std::uint8_t kSmartCommand = 0xB0;
constexpr std::uint8_t kExecuteOfflineImmediate = 0xD4;
constexpr std::uint8_t kVendorOfflineSubroutine = 0x40;
constexpr std::uint8_t kSmartLbaMid = 0x4F;
constexpr std::uint8_t kSmartLbaHigh = 0xC2;
constexpr std::uint8_t kDeviceRegister = 0x40;

// Keys of the map that getBinaries returns.
constexpr char kDataBinary[] = "SMART_Attributes";
constexpr char kThresholdBinary[] = "SMART_Thresholds";

core::Status smartNotEnabled()
{
    return core::Status(core::StatusCategory::feature, 60, "SMART is not enabled.");
}

// The Worst and Status columns have no predefined property, so each call builds its own.
core::Property worstColumn()
{
    return core::Property("Worst", "Worst", core::property_types::uint32());
}
core::Property statusColumn()
{
    return core::Property("Status", "Status", core::property_types::uint32());
}

// A null data pointer means the sector was never read; the size is checked only later, in
// decodeAttributes.
bool hasData(const core::Payload& payload)
{
    return payload.data() != nullptr;
}

// Only an exact match of the product text against the list counts.
bool skipsTimedWorkload(const std::string& product)
{
    return std::find(lists::productsWithoutTimedWorkload.begin(), lists::productsWithoutTimedWorkload.end(), product) !=
           lists::productsWithoutTimedWorkload.end();
}

bool isTimedWorkload(std::uint8_t id)
{
    return std::find(std::begin(kTimedWorkload), std::end(kTimedWorkload), id) != std::end(kTimedWorkload);
}

} // namespace

AtaSMART::AtaSMART(std::shared_ptr<core::Device> device) : SMARTInterface(std::move(device)) {}

AtaSMART::~AtaSMART() = default;

// The error state blocks only Vorax drives. A drive offering neither the ATA nor the SMART command
// set is refused before SMARTEnabled is looked at.
core::Status AtaSMART::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    if (device->getBool(properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (!device->supportsCommandSet(constants::COMMAND_SET_ATA) &&
               !device->supportsCommandSet(constants::COMMAND_SET_SMART)) {
        status = core::status::commandSetNotSupported();
    } else if (device->getBool(properties::Vorax()) && !device->getString(properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    } else if (!device->getBool(properties::SMARTEnabled())) {
        status = smartNotEnabled();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status AtaSMART::readSmart()
{
    QVK_SCOPE_TRACE();
    // A refusal is returned as canRun recorded it.
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    std::unique_ptr<commands::ata::Command> readData;
    std::unique_ptr<commands::ata::Command> readThresholds;
    // When both command sets are available, the SMART classes are used and no ReadDMA is sent.
    if (device->supportsCommandSet(constants::COMMAND_SET_SMART)) {
        readData = std::make_unique<commands::smart::SMARTReadData>();
        readThresholds = std::make_unique<commands::smart::SMARTReadThresholds>();
    } else {
        readData = std::make_unique<commands::ata::SMARTReadData>();
        readThresholds = std::make_unique<commands::ata::SMARTReadThresholds>();
        // A read of block 0 first clears a PIO error some drives keep from earlier.
        QVK_LOG_DEBUG << "Attempting ReadDMA first to clear potential PIO errors";
        // One sector at 28-bit address 0.
        commands::ata::ReadDMA readDma;
        static_cast<void>(commands::ata::setAddress28(readDma, 0)); // block 0 always fits
        readDma.currentTaskFile.sectorCount = 1;
        readDma.transferBlocks = 1;
        device->sendCommandWithoutData(readDma).getStatus().ignore(); // its outcome changes nothing
    }

    QVK_LOG_INFO << "Send ATA SMART read data command";
    // A failed data read returns before the threshold read, so both members stay as they were. If
    // the data read succeeds and the threshold read fails, dataSector is new while thresholdSector
    // is from an earlier read, and decoding will pair sectors from different reads.
    const core::CommandTransaction data = device->sendCommandWithoutData(*readData);
    status = data.getStatus();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    dataSector = data.outputPayload;

    QVK_LOG_INFO << "Send ATA Thresholds data command";
    const core::CommandTransaction thresholds = device->sendCommandWithoutData(*readThresholds);
    status = thresholds.getStatus();
    if (status == core::status::completedSuccessfully()) {
        thresholdSector = thresholds.outputPayload;
    }
    return status;
}

// The getter's own log site is passed, so the decode messages appear under this method.
SmartAttributes AtaSMART::getSmartAttributes()
{
    // Not traced: without data it logs nothing at all.
    return decodeAttributes(QVK_LOG_SITE(), dataSector, thresholdSector, device->properties);
}

SmartAttributes AtaSMART::decodeAttributes(const core::Payload& data, const core::Payload& thresholds,
                                           const core::PropertyMap& deviceProperties)
{
    return decodeAttributes(QVK_LOG_SITE(), data, thresholds, deviceProperties);
}

SmartAttributes AtaSMART::decodeAttributes(const core::LogSite& site, const core::Payload& data,
                                           const core::Payload& thresholds, const core::PropertyMap& deviceProperties)
{
    SmartAttributes records;
    // Missing data returns an empty list without logging; a short sector logs an error first.
    if (!hasData(data) || !hasData(thresholds)) {
        return records;
    }
    if (data.size() < kSectorBytes || thresholds.size() < kSectorBytes) {
        QVK_LOG_AT(site, error) << "SMART sector too short: data " << data.size() << " bytes, thresholds "
                                << thresholds.size() << " bytes";
        return records;
    }
    QVK_LOG_AT(site, info) << "SMART Read Data dn Threshold successful.";
    const bool withoutTimedWorkload = skipsTimedWorkload(deviceProperties.getString(properties::Product()));
    const bool behindLsi = deviceProperties.getBool(properties::LSI());
    // Example for i = 3: offset 38, id at data[38], flags at 39–40, current at 41, worst at 42,
    // raw at 43–48, threshold at thresholds[39]. An id of 0 ends the list, so there are at most 30
    // records, and fewer when timed-workload ids are skipped.
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        const std::uint32_t offset = kFirstEntry + kEntryBytes * i;
        const std::uint8_t* entry = data.data() + offset;
        const std::uint8_t id = entry[0];
        if (id == 0) {
            break;
        }
        if (withoutTimedWorkload && isTimedWorkload(id)) {
            continue;
        }
        const std::string idText = core::strings::toHex(std::uint64_t{id}, 2);
        const std::uint16_t flags = static_cast<std::uint16_t>(wire::loadLittleEndian(entry + 1, 2));
        const std::uint8_t current = entry[3];
        const std::uint8_t worst = entry[4];
        // Behind LSI, power-on hours uses only the low four raw bytes: raw bytes 10 00 00 00
        // followed by any two bytes decode as 16.
        const std::uint32_t rawBytes = behindLsi && id == kPowerOnHours ? kLsiPowerOnHoursBytes : kRawBytes;
        const std::uint64_t raw = wire::loadLittleEndian(entry + 5, rawBytes);
        const std::uint8_t threshold = thresholds.data()[offset + 1];
        // The check includes equality. With flags 0x0033 (bit 0 set), current 5 and threshold 10
        // the verdict is Fail, and current 10 with threshold 10 also fails. With flags 0x0032 the
        // same numbers give Pass unless the id is B8h.
        const bool failed = ((flags & kPreFailure) != 0 || id == kEndToEndErrors) && current <= threshold;

        auto record = std::make_unique<SmartAttribute>(idText, deviceProperties);
        record->setString(properties::ID(), idText);
        record->setString(properties::Description(), getAttributeDescription(deviceProperties, idText));
        record->setUint64(properties::Raw(), raw);
        record->setInt(properties::Normalized(), current);
        record->setInt(worstColumn(), worst);
        // The Status column holds the whole 16-bit flag word, not only the pre-failure bit.
        record->setInt(statusColumn(), flags);
        record->setInt(properties::Threshold(), threshold);
        record->setString(properties::Action(), failed ? "Fail" : "Pass");
        records.push_back(std::move(record));
    }
    return records;
}

core::Status AtaSMART::resetTimedWorkloadAttributes()
{
    QVK_SCOPE_TRACE();
    // Standby is sent only after the off-line command succeeds. The standby status then becomes
    // the result, and it is recorded once, at the end.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        commands::ata::SMARTExecuteOfflineImmediate command;
        command.currentTaskFile.command = kSmartCommand;
        command.currentTaskFile.feature = kExecuteOfflineImmediate;
        command.currentTaskFile.lbaLow = kVendorOfflineSubroutine;
        command.currentTaskFile.lbaMid = kSmartLbaMid;
        command.currentTaskFile.lbaHigh = kSmartLbaHigh;
        command.currentTaskFile.sectorCount = 0;
        command.currentTaskFile.device = kDeviceRegister;
        command.transferBlocks = 0;
        status = device->sendCommandWithoutData(command).getStatus();
        if (status == core::status::completedSuccessfully()) {
            QVK_LOG_DEBUG << "Executing standby immediate.";
            standby_immediate::StandbyImmediate standby(device);
            status = standby.sendCommand();
        }
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

// Before any successful readSmart both sectors are null and the map is empty. After a data read
// whose threshold read failed, only "SMART_Attributes" can appear.
SMARTInterface::Binaries AtaSMART::getBinaries()
{
    Binaries binaries;
    if (hasData(dataSector)) {
        binaries.emplace(kDataBinary, dataSector);
    }
    if (hasData(thresholdSector)) {
        binaries.emplace(kThresholdBinary, thresholdSector);
    }
    return binaries;
}

} // namespace qvk::features::smart
