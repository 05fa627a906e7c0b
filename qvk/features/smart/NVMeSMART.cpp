/*
 * Turns an NVMe drive's SMART data into attribute records. NVMeSMART owns two log readers on the
 * same device. readSmart first passes canRun, then reads the vendor attribute log on the maker's
 * NVMe drives and the health log when the IncludeNVMeSmartHealthLog parameter is set.
 * getSmartAttributes takes the vendor log's records and appends the records that decodeHealthLog
 * builds from the kept health log bytes. decodeHealthLog walks the kHealthRecords table, skips
 * rows the drive's NVMe revision flags rule out, and has buildHealthRecord read each remaining
 * field at its offset. resetTimedWorkloadAttributes sends a vendor Set Features command with no
 * data phase, and getBinaries hands out the payloads of both logs.
 */
#include "qvk/features/smart/NVMeSMART.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTAttribute.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"
#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/nvme/Admin.h"
#include "wire/nvme/LogPages.h"

namespace qvk::features::smart {

namespace {

namespace properties = core::properties;

// One data unit is 1000 blocks of 512 bytes. RawBytes is units times this value, so 10 units give
// 5,120,000 bytes.
constexpr std::uint64_t kDataUnitBytes = 1000 * 512;
// Goes into CDW10 of the Set Features command as the feature identifier, and the next constant
// goes into CDW11 as its value.
constexpr std::uint32_t kTimedWorkloadFeature = 0xD5;
constexpr std::uint32_t kRestartTimedWorkload = 1;

constexpr char kAttributeBinary[] = "SMART_Attributes";
constexpr char kHealthBinary[] = "SMART_Health";

// Which NVMe revision added a field: its record is only built when the drive's flag says
// the drive follows that revision or a later one.
enum class Since : std::uint8_t { always, nvme12, nvme13, nvme14 };

// Tells buildHealthRecord how many bytes to read at a row's offset and which columns to fill. byte
// reads 1 byte, word reads 2 and dword reads 4. Every multi-byte read is little-endian.
enum class Field : std::uint8_t {
    temperature, // 16-bit kelvins, shown in degrees Celsius
    spare,       // Available Spare, with its threshold
    byte,
    dataUnits, // low 8 bytes of a 16-byte counter of 512,000-byte units
    counter,   // low 8 bytes of a 16-byte counter
    dword,
    word,
    bitCount, // how many of the masked bits are set; "Fail" above 0
    bit,      // the masked bit; "Fail" when set
};

// One row of kHealthRecords. number becomes the record's ID in hex. When source is non-null, its
// display name is the Description and description is ignored.
struct HealthRecord {
    std::uint16_t number;
    Field field;
    Since since;
    // Taken with offsetof on HealthInformationLog, so it indexes the bytes of the decoded log
    // struct.
    std::size_t offset;                // of the field in the log
    std::uint8_t mask;                 // bitCount and bit only
    core::Property (*source)();        // the property whose display name is the description
    const char* description = nullptr; // when there is no such property
};

using HealthLog = wire::nvme::HealthInformationLog;
namespace critical = wire::nvme::critical_warning;
namespace endurance = wire::nvme::endurance_group_warning;

// Mask of the five critical-warning bits. Record 0FF reports how many of them are set. For
// example, a masked byte of 0b0110 gives a raw value of 2 and Action Fail.
constexpr std::uint8_t kCriticalWarningBits = critical::spareBelowThreshold.mask | critical::temperature.mask |
                                              critical::reliabilityDegraded.mask | critical::readOnly.mask |
                                              critical::volatileMemoryBackupFailed.mask;
// The three endurance-group warning bits, counted by record 105 in the same way, but only on
// drives flagged NVMe 1.4 or later.
constexpr std::uint8_t kEnduranceGroupWarningBits =
    endurance::spareBelowThreshold.mask | endurance::reliabilityDegraded.mask | endurance::readOnly.mask;

// In the order the records are built.
const HealthRecord kHealthRecords[] = {
    {0x100, Field::temperature, Since::always, offsetof(HealthLog, compositeTemperature), 0, properties::Temperature},
    {0x102, Field::spare, Since::always, offsetof(HealthLog, availableSpare), 0, properties::AvailableSpare},
    {0x104, Field::byte, Since::always, offsetof(HealthLog, percentageUsed), 0, properties::PercentageUsed},
    {0x105, Field::bitCount, Since::nvme14, offsetof(HealthLog, enduranceGroupCriticalWarning),
     kEnduranceGroupWarningBits, nullptr, "Endurance Group Critical Warning Summary"},
    {0x308, Field::bit, Since::nvme14, offsetof(HealthLog, enduranceGroupCriticalWarning),
     endurance::spareBelowThreshold.mask, nullptr,
     "The available spare capacity of one or more Endurance Groups has fallen below the threshold."},
    {0x309, Field::bit, Since::nvme14, offsetof(HealthLog, enduranceGroupCriticalWarning),
     endurance::reliabilityDegraded.mask, nullptr, "The reliability of one or more Endurance Groups has been degraded"},
    {0x30A, Field::bit, Since::nvme14, offsetof(HealthLog, enduranceGroupCriticalWarning), endurance::readOnly.mask,
     nullptr, "The namespaces in one or more Endurance Groups have been placed in read only mode"},
    {0x11F, Field::dataUnits, Since::always, offsetof(HealthLog, dataUnitsRead), 0, properties::DataUnitsRead},
    {0x12F, Field::dataUnits, Since::always, offsetof(HealthLog, dataUnitsWritten), 0, properties::DataUnitsWritten},
    {0x13F, Field::counter, Since::always, offsetof(HealthLog, hostReadCommands), 0, properties::HostReadCommands},
    {0x14F, Field::counter, Since::always, offsetof(HealthLog, hostWriteCommands), 0, properties::HostWriteCommands},
    {0x15F, Field::counter, Since::always, offsetof(HealthLog, controllerBusyTime), 0, properties::ControllerBusyTime},
    {0x16F, Field::counter, Since::always, offsetof(HealthLog, powerCycles), 0, properties::PowerCycles},
    {0x17F, Field::counter, Since::always, offsetof(HealthLog, powerOnHours), 0, properties::PowerOnHours},
    {0x18F, Field::counter, Since::always, offsetof(HealthLog, unsafeShutdowns), 0, properties::UnsafeShutdowns},
    {0x19F, Field::counter, Since::always, offsetof(HealthLog, mediaErrors), 0, properties::MediaErrors},
    {0x1AF, Field::counter, Since::always, offsetof(HealthLog, errorLogEntries), 0, properties::NumErrorInfoLogEntries},
    {0x1BF, Field::dword, Since::nvme12, offsetof(HealthLog, warningTemperatureTime), 0,
     properties::WarningCompositeTemperatureTime},
    {0x1C3, Field::dword, Since::nvme12, offsetof(HealthLog, criticalTemperatureTime), 0,
     properties::CriticalCompositeTemperatureTime},
    {0x1C7, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[0]), 0, properties::TemperatureSensor1},
    {0x1C9, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[1]), 0, properties::TemperatureSensor2},
    {0x1CB, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[2]), 0, properties::TemperatureSensor3},
    {0x1CD, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[3]), 0, properties::TemperatureSensor4},
    {0x1CF, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[4]), 0, properties::TemperatureSensor5},
    {0x1D1, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[5]), 0, properties::TemperatureSensor6},
    {0x1D3, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[6]), 0, properties::TemperatureSensor7},
    {0x1D5, Field::word, Since::always, offsetof(HealthLog, temperatureSensors[7]), 0, properties::TemperatureSensor8},
    {0x1D7, Field::dword, Since::nvme13, offsetof(HealthLog, thermalManagementTransitions[0]), 0,
     properties::ThermalManagementTemperature1TransitionCount},
    {0x1DB, Field::dword, Since::nvme13, offsetof(HealthLog, thermalManagementTransitions[1]), 0,
     properties::ThermalManagementTemperature2TransitionCount},
    {0x1DF, Field::dword, Since::nvme13, offsetof(HealthLog, thermalManagementSeconds[0]), 0,
     properties::TotalTimeForThermalManagementTemperature1},
    {0x1E3, Field::dword, Since::nvme13, offsetof(HealthLog, thermalManagementSeconds[1]), 0,
     properties::TotalTimeForThermalManagementTemperature2},
    {0x0FF, Field::bitCount, Since::always, offsetof(HealthLog, criticalWarning), kCriticalWarningBits,
     properties::CriticalWarnings},
    {0x300, Field::bit, Since::always, offsetof(HealthLog, criticalWarning), critical::spareBelowThreshold.mask,
     properties::AvailableSpareWarning},
    {0x301, Field::bit, Since::always, offsetof(HealthLog, criticalWarning), critical::temperature.mask,
     properties::TemperatureWarning},
    {0x302, Field::bit, Since::always, offsetof(HealthLog, criticalWarning), critical::reliabilityDegraded.mask,
     properties::ReliabilityWarning},
    {0x303, Field::bit, Since::always, offsetof(HealthLog, criticalWarning), critical::readOnly.mask,
     properties::ReadOnlyWarning},
    {0x304, Field::bit, Since::always, offsetof(HealthLog, criticalWarning), critical::volatileMemoryBackupFailed.mask,
     properties::VolatileMemoryWarning},
};

// Built anew on each call. Only temperature records get this column.
core::Property unitsColumn()
{
    return core::Property("Units", "Units", core::property_types::string());
}

// A drive flagged 1.4 also gets the 1.3 records without the 1.3 flag. The 1.2 records follow the
// 1.2 flag alone.
bool built(Since since, const core::PropertyMap& deviceProperties)
{
    const bool nvme14 = deviceProperties.getBool(properties::NVMe1Point4OrGreater());
    switch (since) {
    case Since::always:
        return true;
    case Since::nvme12:
        return deviceProperties.getBool(properties::NVMe1Point2OrGreater());
    case Since::nvme13:
        return deviceProperties.getBool(properties::NVMe1Point3OrGreater()) || nvme14;
    case Since::nvme14:
        return nvme14;
    }
    // Reached only for a value outside the enumerators, which then builds no record.
    return false;
}

// Converts the log's kelvins by subtracting wire::nvme::zeroCelsiusInKelvins.
std::uint64_t degreesCelsius(std::uint64_t kelvins)
{
    // A reading below zero degrees is clamped to 0, because the unsigned subtraction would
    // otherwise wrap to a huge value.
    if (kelvins < wire::nvme::zeroCelsiusInKelvins) {
        QVK_LOG_ERROR << "Composite temperature of " << kelvins << " K lies below 0 degrees C; shown as 0";
        return 0;
    }
    return kelvins - wire::nvme::zeroCelsiusInKelvins;
}

std::unique_ptr<SmartAttribute> buildHealthRecord(const HealthRecord& row, const HealthLog& log,
                                                  const core::PropertyMap& deviceProperties)
{
    // The hex ID also serves as the record's name. SmartAttribute matches names such as "BE" or
    // "0D" for raw expansion, and none of the numbers from 0xFF to 0x30A produce those names.
    const std::string id = core::strings::toHex(std::uint64_t{row.number}, 2);
    // The Property is built only to read its display name.
    const std::string description = row.source != nullptr ? row.source().getDisplayName() : row.description;
    // The record gets the device properties so that setting Raw can trigger SmartAttribute's
    // expansion, which runs only on drives flagged Vorax.
    auto record = std::make_unique<SmartAttribute>(id, deviceProperties);
    record->setString(properties::ID(), id);
    // Points into the local copy of the log, not into the payload.
    const std::uint8_t* field = wire::bytesOf(log) + row.offset;

    // Warning rows store an 8-bit raw value, which is the set-bit count for bitCount and 0 or 1
    // for bit. Action is Fail whenever that value is above 0. These rows return early, so they get
    // neither a Units column nor the 64-bit raw value.
    if (row.field == Field::bitCount || row.field == Field::bit) {
        const std::uint8_t masked = *field & row.mask;
        const std::uint8_t raw =
            row.field == Field::bitCount ? static_cast<std::uint8_t>(std::popcount(masked)) : (masked != 0 ? 1 : 0);
        record->setString(properties::Description(), description);
        record->setUint8(properties::Raw(), raw);
        record->setString(properties::Action(), raw > 0 ? "Fail" : "Pass");
        return record;
    }

    // Every non-warning record passes, whatever its value.
    record->setString(properties::Action(), "Pass");
    if (row.field == Field::temperature) {
        record->setString(unitsColumn(), "degree C");
    }
    record->setString(properties::Description(), description);
    switch (row.field) {
    case Field::temperature:
        record->setUint64(properties::Raw(), degreesCelsius(wire::loadLittleEndian(field, 2)));
        break;
    case Field::spare:
        // The Available Spare byte is paired with the log's availableSpareThreshold byte.
        record->setUint64(properties::Raw(), field[0]);
        record->setUint64(properties::Threshold(), log.availableSpareThreshold);
        break;
    case Field::byte:
        record->setUint64(properties::Raw(), field[0]);
        break;
    case Field::dataUnits: {
        // Only the low 8 of the counter's 16 bytes are read. Any higher bytes are dropped from
        // both Raw and RawBytes.
        const std::uint64_t units = wire::loadLittleEndian(field, 8);
        record->setUint64(properties::Raw(), units);
        record->setUint64(properties::RawBytes(), units * kDataUnitBytes);
        break;
    }
    case Field::counter:
        record->setUint64(properties::Raw(), wire::loadLittleEndian(field, 8));
        break;
    case Field::dword:
        record->setUint64(properties::Raw(), wire::loadLittleEndian(field, 4));
        break;
    case Field::word:
        record->setUint64(properties::Raw(), wire::loadLittleEndian(field, 2));
        break;
    // Unreachable because these kinds returned above. It is listed to cover every enumerator.
    case Field::bitCount:
    case Field::bit:
        break;
    }
    return record;
}

} // namespace

// The base gets a copy of the pointer rather than a moved one, because device is used again to
// create both log readers. Both readers are created whatever the drive type.
NVMeSMART::NVMeSMART(std::shared_ptr<core::Device> device)
    : SMARTInterface(device), attributeLog(nvme_get_log::NVMeGetLog_SMARTAttribute::create(device)),
      healthLog(nvme_get_log::NVMeGetLog_SMARTHealthLog::create(device))
{}

NVMeSMART::~NVMeSMART() = default;

// Ordinary NVMe drives pass the first check only when the health log is requested. Orvanta drives
// are told they are no longer supported, and other drives that the feature does not support are
// told the feature is unsupported.
core::Status NVMeSMART::canRun()
{
    const bool includeHealthLog = parameters.getBool(properties::IncludeNVMeSmartHealthLog());
    if (!device->getBool(properties::VoraxNVMe()) && !includeHealthLog) {
        return device->getBool(properties::Orvanta()) ? core::status::driveNoLongerSupported()
                                                      : core::status::featureNotSupportedByDrive();
    }
    // The vendor log's test decides first. The health log's test replaces a failed vendor result
    // only when the health log is wanted. If the vendor test passes, the health log's test is
    // never asked.
    core::Status status = attributeLog->canRun();
    if (status != core::status::completedSuccessfully() && includeHealthLog) {
        status = healthLog->canRun();
    }
    return status;
}

core::Status NVMeSMART::readSmart()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    // Only the maker's NVMe drives read the vendor log. A vendor read failure stops before the
    // health log.
    if (device->getBool(properties::VoraxNVMe())) {
        status = attributeLog->sendCommand();
        if (status != core::status::completedSuccessfully()) {
            return status;
        }
    }
    if (parameters.getBool(properties::IncludeNVMeSmartHealthLog())) {
        // The health log's status replaces the vendor log's success. Without the health log, the
        // vendor read's status or canRun's success is returned.
        status = healthLog->sendCommand();
    }
    return status;
}

SmartAttributes NVMeSMART::getSmartAttributes()
{
    QVK_SCOPE_TRACE();
    SmartAttributes records = attributeLog->getSmartAttributes();
    // Health records are decoded again on every call from the kept payload and are appended after
    // the vendor log's records.
    for (auto& record : decodeHealthLog(healthLog->getPayload(), device->properties)) {
        records.push_back(std::move(record));
    }
    return records;
}

// The function is static and needs only the payload and the device properties, so it can decode a
// log without a device.
SmartAttributes NVMeSMART::decodeHealthLog(const core::Payload& log, const core::PropertyMap& deviceProperties)
{
    SmartAttributes records;
    HealthLog health;
    // A payload that readFrom cannot fill into the struct gives an empty list rather than partial
    // records.
    if (!wire::readFrom(health, log.data(), log.size())) {
        return records;
    }
    // Records come out in table order, skipping rows whose NVMe revision the drive does not claim.
    for (const HealthRecord& row : kHealthRecords) {
        if (built(row.since, deviceProperties)) {
            records.push_back(buildHealthRecord(row, health, deviceProperties));
        }
    }
    return records;
}

core::Status NVMeSMART::resetTimedWorkloadAttributes()
{
    QVK_SCOPE_TRACE();
    // The command is sent only when canRun succeeds. Otherwise canRun's failure is what gets
    // logged and recorded.
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        commands::nvme::SetFeatures command;
        command.submissionQueueEntry.cdw10 = kTimedWorkloadFeature;
        command.submissionQueueEntry.cdw11 = kRestartTimedWorkload;
        // No data phase: the maker's driver refuses a data transfer of zero bytes.
        command.dataIn = false;
        command.dataOut = false;
        command.dataNone = true;
        // Uses the device's data-less send path, consistent with the flags above.
        status = device->sendCommandWithoutData(command).getStatus();
    }
    QVK_LOG_INFO << status.toString();
    // Unlike readSmart, this method records its own status.
    return recordStatus(status);
}

SMARTInterface::Binaries NVMeSMART::getBinaries()
{
    Binaries binaries;
    // A null data pointer means the log holds no bytes, so its name is left out.
    if (attributeLog->getPayload().data() != nullptr) {
        binaries.emplace(kAttributeBinary, attributeLog->getPayload());
    }
    if (healthLog->getPayload().data() != nullptr) {
        binaries.emplace(kHealthBinary, healthLog->getPayload());
    }
    return binaries;
}

} // namespace qvk::features::smart
