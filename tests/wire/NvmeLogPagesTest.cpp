// The NVMe log pages through their layouts: each field on the bytes the standard gives it,
// little-endian, written and read alike; each warning on its own bit.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/nvme/LogPages.h"

namespace {

namespace nvme = wire::nvme;

// A zeroed 512-byte page buffer into which put writes little-endian values at chosen offsets.
struct Bytes {
    std::uint8_t data[512] = {};

    // Writes the low width bytes of value little-endian at byte offset at; callers keep at plus
    // width within the 512 bytes.
    void put(std::size_t at, std::size_t width, std::uint64_t value)
    {
        wire::storeLittleEndian(data + at, width, value);
    }
};

// Builds the expected page byte by byte and reads it through the layout, then fills a second
// layout field by field and compares its bytes with the same buffer.
TEST(NvmeLogPages, TheHealthLogReadsAndWritesEachFieldAtItsOffset)
{
    // Distinct values at the offsets of the standard, the reserved bytes left clear.
    Bytes expected;
    expected.put(0, 1, 0x15);
    // 0x0141 is 321, stored as 41 01 at bytes 1 and 2.
    expected.put(1, 2, 0x0141); // 321 K
    expected.put(3, 1, 97);
    expected.put(4, 1, 10);
    expected.put(5, 1, 3);
    expected.put(6, 1, 0x0D);
    // Ten 16-byte counters start at byte 32: counter n has its low eight bytes at 32+16n and its
    // high eight at 40+16n, so the last one ends at byte 191.
    for (std::size_t counter = 0; counter < 10; ++counter) {
        // Adding counter to both halves makes every counter distinct, so a counter read from a
        // neighbour's offset fails.
        expected.put(32 + 16 * counter, 8, 0x0102030405060708 + counter);
        expected.put(40 + 16 * counter, 8, 0xA0 + counter);
    }
    // The warning and critical temperature times follow the counters at 192 and 196.
    expected.put(192, 4, 0x11223344);
    expected.put(196, 4, 0x55667788);
    // Eight two-byte sensor temperatures fill bytes 200 through 215.
    for (std::size_t sensor = 0; sensor < 8; ++sensor) {
        expected.put(200 + 2 * sensor, 2, 300 + sensor);
    }
    // Two transition counts at 216 and 220, then two times at 224 and 228; bytes 7 through 31 and
    // everything from 232 stay zero.
    expected.put(216, 4, 0xAAAA0001);
    expected.put(220, 4, 0xAAAA0002);
    expected.put(224, 4, 0xBBBB0001);
    expected.put(228, 4, 0xBBBB0002);

    nvme::HealthInformationLog read;
    ASSERT_TRUE(wire::readFrom(read, expected.data, sizeof(expected.data)));
    EXPECT_EQ(read.criticalWarning, 0x15);
    EXPECT_EQ(read.compositeTemperature.get(), 321);
    EXPECT_EQ(read.availableSpare, 97);
    EXPECT_EQ(read.availableSpareThreshold, 10);
    EXPECT_EQ(read.percentageUsed, 3);
    EXPECT_EQ(read.enduranceGroupCriticalWarning, 0x0D);
    // Pointers in layout order let one loop check all ten 128-bit counters against the values put
    // at 32+16n.
    const nvme::Counter128* counters[] = {&read.dataUnitsRead,     &read.dataUnitsWritten,   &read.hostReadCommands,
                                          &read.hostWriteCommands, &read.controllerBusyTime, &read.powerCycles,
                                          &read.powerOnHours,      &read.unsafeShutdowns,    &read.mediaErrors,
                                          &read.errorLogEntries};
    for (std::size_t counter = 0; counter < 10; ++counter) {
        EXPECT_EQ(counters[counter]->low, 0x0102030405060708 + counter) << counter;
        EXPECT_EQ(counters[counter]->high, 0xA0 + counter) << counter;
    }
    EXPECT_EQ(read.warningTemperatureTime, 0x11223344u);
    EXPECT_EQ(read.criticalTemperatureTime, 0x55667788u);
    for (std::size_t sensor = 0; sensor < 8; ++sensor) {
        EXPECT_EQ(read.temperatureSensors[sensor].get(), static_cast<std::uint16_t>(300 + sensor)) << sensor;
    }
    // Only one entry of each thermal array is checked here; the byte comparison of the written
    // layout covers all four.
    EXPECT_EQ(read.thermalManagementTransitions[1], 0xAAAA0002u);
    EXPECT_EQ(read.thermalManagementSeconds[0], 0xBBBB0001u);

    // Written field by field, the log is the same bytes, nothing else set.
    nvme::HealthInformationLog written;
    // The comparison below relies on a default-constructed layout being all zero, so a field
    // written to the wrong place or a non-zero default shows up as a byte mismatch.
    written.criticalWarning = 0x15;
    written.compositeTemperature = 321;
    written.availableSpare = 97;
    written.availableSpareThreshold = 10;
    written.percentageUsed = 3;
    written.enduranceGroupCriticalWarning = 0x0D;
    nvme::Counter128* targets[] = {&written.dataUnitsRead,     &written.dataUnitsWritten,   &written.hostReadCommands,
                                   &written.hostWriteCommands, &written.controllerBusyTime, &written.powerCycles,
                                   &written.powerOnHours,      &written.unsafeShutdowns,    &written.mediaErrors,
                                   &written.errorLogEntries};
    for (std::size_t counter = 0; counter < 10; ++counter) {
        targets[counter]->low = 0x0102030405060708 + counter;
        targets[counter]->high = 0xA0 + counter;
    }
    written.warningTemperatureTime = 0x11223344;
    written.criticalTemperatureTime = 0x55667788;
    for (std::size_t sensor = 0; sensor < 8; ++sensor) {
        written.temperatureSensors[sensor] = static_cast<std::uint16_t>(300 + sensor);
    }
    written.thermalManagementTransitions[0] = 0xAAAA0001;
    written.thermalManagementTransitions[1] = 0xAAAA0002;
    written.thermalManagementSeconds[0] = 0xBBBB0001;
    written.thermalManagementSeconds[1] = 0xBBBB0002;
    // Comparing against all 512 expected bytes also checks that the layout's size is exactly 512.
    EXPECT_EQ(std::vector<std::uint8_t>(wire::bytesOf(written), wire::bytesOf(written) + sizeof(written)),
              std::vector<std::uint8_t>(std::begin(expected.data), std::end(expected.data)));

    // A log one byte short is not read.
    nvme::HealthInformationLog untouched;
    // Given 511 bytes, readFrom returns false and leaves the layout as constructed, so its
    // temperature still reads 0.
    EXPECT_FALSE(wire::readFrom(untouched, expected.data, sizeof(expected.data) - 1));
    EXPECT_EQ(untouched.compositeTemperature.get(), 0);
}

TEST(NvmeLogPages, EachWarningSitsOnItsOwnBit)
{
    // Each case pairs one warning field's of with the single bit it must occupy; the endurance
    // group cases have no 0x02 bit.
    const struct {
        std::string name;
        std::uint8_t (*of)(std::uint8_t);
        std::uint8_t mask;
    } cases[] = {
        {"spare below threshold", [](std::uint8_t v) { return nvme::critical_warning::spareBelowThreshold.of(v); },
         0x01},
        {"temperature", [](std::uint8_t v) { return nvme::critical_warning::temperature.of(v); }, 0x02},
        {"reliability degraded", [](std::uint8_t v) { return nvme::critical_warning::reliabilityDegraded.of(v); },
         0x04},
        {"read only", [](std::uint8_t v) { return nvme::critical_warning::readOnly.of(v); }, 0x08},
        {"volatile memory backup failed",
         [](std::uint8_t v) { return nvme::critical_warning::volatileMemoryBackupFailed.of(v); }, 0x10},
        {"endurance group spare below threshold",
         [](std::uint8_t v) { return nvme::endurance_group_warning::spareBelowThreshold.of(v); }, 0x01},
        {"endurance group reliability degraded",
         [](std::uint8_t v) { return nvme::endurance_group_warning::reliabilityDegraded.of(v); }, 0x04},
        {"endurance group read only", [](std::uint8_t v) { return nvme::endurance_group_warning::readOnly.of(v); },
         0x08},
    };
    for (const auto& c : cases) {
        // of(1) places the bit, of(0xFF) shows the field drops every bit beyond its one, and of(0)
        // sets nothing.
        EXPECT_EQ(c.of(1), c.mask) << c.name;
        EXPECT_EQ(c.of(0xFF), c.mask) << c.name << ": one bit wide";
        EXPECT_EQ(c.of(0), 0) << c.name;
    }
}

// Byte 0 holds the active firmware info, and revisions are eight-byte strings from byte 8 on, so
// slot 7 sits at 8 + 6 × 8 = 56.
TEST(NvmeLogPages, TheFirmwareSlotLogHoldsEachSlotsRevisionFromByte8)
{
    Bytes bytes;
    bytes.data[0] = 0x32; // slot 2 running, slot 3 at the next reset
    std::memcpy(bytes.data + 8, "REV1    ", 8);
    std::memcpy(bytes.data + 56, "REV7XXXX", 8);
    nvme::FirmwareSlotLog log;
    ASSERT_TRUE(wire::readFrom(log, bytes.data, sizeof(bytes.data)));
    // 0x32 splits into 2 in bits 2:0 and 3 in bits 6:4.
    EXPECT_EQ(nvme::active_firmware_info::activeSlot.get(log.activeFirmwareInfo), 2);
    EXPECT_EQ(nvme::active_firmware_info::nextResetSlot.get(log.activeFirmwareInfo), 3);
    // revisions is indexed from 0 for slot 1, and each string is taken at its full kRevisionBytes
    // width, keeping spaces and zero bytes.
    const auto revision = [&log](std::size_t slot) {
        return std::string(reinterpret_cast<const char*>(log.revisions[slot]), log.kRevisionBytes);
    };
    EXPECT_EQ(revision(0), "REV1    ");
    // Slot 2's revision was never written, so it reads as eight zero bytes.
    EXPECT_EQ(revision(1), std::string(8, '\0'));
    EXPECT_EQ(revision(6), "REV7XXXX");
    // The log is reused after a good read, so only the false return is checked for the short
    // buffer.
    EXPECT_FALSE(wire::readFrom(log, bytes.data, sizeof(bytes.data) - 1));
}

} // namespace
