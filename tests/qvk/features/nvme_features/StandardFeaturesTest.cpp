// The standard features on the simulated drive: each decodes what a set stored, and the
// read-modify-write setters send the drive's other bits back unchanged.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature_InterruptCoalescing.h"
#include "qvk/features/nvme_features/NVMeFeature_LBARangeType.h"
#include "qvk/features/nvme_features/NVMeFeature_Standard.h"
#include "qvk/features/nvme_features/NVMeFeature_TempThreshold.h"
#include "qvk/features/nvme_features/NVMeFeature_VolatileWriteCache.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/LogCapture.h"
#include "wire/nvme/Admin.h"

namespace {

using qvk::core::Payload;
using qvk::core::Property;
using qvk::core::PropertyMap;
using qvk::core::Status;
using namespace qvk::features::nvme_features;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;

// Checks the standard NVMe features against the simulated drive by storing a dword 11 value with a
// plain base-class set and then decoding it through the matching feature class. The
// read-modify-write setters (async event config and interrupt coalescing) are checked through the
// dword 11 of the last Set Features the drive received, which shows which of the drive's current
// bits survive. Range checks, product gates and the LBA range input checks are checked to refuse
// before any request reaches the drive.
constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;

class StandardFeaturesTest : public marlux::testing::NvmeFeatureStack {
protected:
    // Stores dword 11 on the drive as the current value of the feature.
    void store(std::uint8_t fid, std::uint32_t value)
    {
        NVMeFeature set(device, fid, value);
        ASSERT_EQ(set.sendSetFeature(), status::completedSuccessfully()) << int{fid};
    }

    template <typename Feature>
    PropertyMap decode(Feature& feature)
    {
        PropertyMap decoded;
        EXPECT_EQ(feature.sendGetFeature(), status::completedSuccessfully());
        EXPECT_EQ(feature.getProperties(decoded), status::completedSuccessfully());
        return decoded;
    }

    // Returns ~0u when no set was received, a value none of the tests expect.
    std::uint32_t lastSetDword11() const
    {
        const auto sets = received(kSetFeatures);
        return sets.empty() ? ~0u : std::uint32_t{sets.back().entry.cdw11};
    }
};

TEST_F(StandardFeaturesTest, EachFeatureDecodesTheValueTheDriveHolds)
{
    // Byte 0 (5) is the burst, byte 1 (0x22) the low weight, byte 2 (0x33) the medium weight and
    // byte 3 (0x44) the high weight.
    store(0x01, 0x44332205);
    NVMeFeature_Arbitration arbitration(device);
    PropertyMap decoded = decode(arbitration);
    // A decoded feature reports its fields, not Raw.
    EXPECT_FALSE(decoded.contains(properties::Raw()));
    EXPECT_EQ(decoded.getUint32(properties::ArbitrationBurst()), 5u);
    EXPECT_EQ(decoded.getUint32(properties::HighPriorityWeightArbitration()), 0x44u);
    EXPECT_EQ(decoded.getUint32(properties::MediumPriorityWeightArbitration()), 0x33u);
    EXPECT_EQ(decoded.getUint32(properties::LowPriorityWeightArbitration()), 0x22u);

    store(0x02, 2);
    NVMeFeature_PowerManagement power(device);
    EXPECT_EQ(decode(power).getUint32(properties::NVMePowerState()), 2u);

    store(0x05, 0x1234);
    NVMeFeature_ErrorRecovery recovery(device);
    EXPECT_EQ(decode(recovery).getUint32(properties::TimeLimitedErrorRecovery()), 0x1234u);

    // Nothing is stored for the number of queues, so the decode shows the drive's own value of
    // 0x3F per queue type.
    NVMeFeature_NumberOfQueues queues(device);
    decoded = decode(queues);
    EXPECT_EQ(decoded.getUint32(properties::IOCompletionQueuesRequested()), 0x3Fu);
    EXPECT_EQ(decoded.getUint32(properties::IOSubmissionQueuesRequested()), 0x3Fu);

    NVMeFeature_InterruptVectorConfig vector(device);
    // The interrupt vector is taken from the DWORD11 parameter of the get, and the decode reports
    // it back.
    vector.parameters.setUint32(properties::DWORD11(), 3);
    decoded = decode(vector);
    EXPECT_EQ(decoded.getUint32(properties::InterruptVector()), 3u);
    EXPECT_EQ(decoded.getUint32(properties::CoalescingDisable()), 0u);

    store(0x0A, 1);
    NVMeFeature_WriteAtomicity atomicity(device);
    EXPECT_EQ(decode(atomicity).getUint32(properties::WriteAtomicityDisableNormal()), 1u);

    store(0x06, 0);
    NVMeFeature_VolatileWriteCache cache(device);
    decoded = decode(cache);
    // The write cache decodes to exactly one property.
    EXPECT_EQ(decoded.size(), 1u);
    EXPECT_FALSE(decoded.getBool(properties::VolatileWriteCacheEnabled()));

    // 343 K reads as 70 degrees; 250 K below freezing.
    NVMeFeature_TempThreshold threshold(device);
    EXPECT_EQ(decode(threshold).getInt32(properties::TempThreshold()), 70);
    // Kelvin becomes Celsius by subtracting 273: 250 minus 273 is -23.
    store(0x04, 250);
    EXPECT_EQ(decode(threshold).getInt32(properties::TempThreshold()), -23);
}

TEST_F(StandardFeaturesTest, TheAsyncEventFlagsFollowTheDrivesNVMeVersion)
{
    // 0x7FF is stored once before the loop, and each case builds a new feature under its version
    // flags.
    store(0x0B, 0x7FF);
    const struct {
        bool v12;
        bool v13;
        std::size_t count;
    } cases[] = {{false, false, 2}, {true, false, 4}, {true, true, 5}};
    for (const auto& test : cases) {
        device->setBool(properties::NVMe1Point2OrGreater(), test.v12);
        device->setBool(properties::NVMe1Point3OrGreater(), test.v13);
        NVMeFeature_AsyncEventConfig events(device);
        const PropertyMap decoded = decode(events);
        EXPECT_EQ(decoded.size(), test.count);
        EXPECT_EQ(decoded.getUint32(properties::SMARTHealthCriticalWarningsConfiguration()), 0xFFu);
        EXPECT_EQ(decoded.getSize(properties::SMARTHealthCriticalWarningsConfiguration()), 4u);
    }

    // A set changes its field only; a flag set only by a first byte of exactly 1.
    NVMeFeature_AsyncEventConfig events(device);
    Property warnings(properties::SMARTHealthCriticalWarningsConfiguration());
    // Property(warnings, value) keeps the key of warnings and attaches the new value.
    warnings = Property(warnings, std::uint32_t{0x1A5});
    ASSERT_EQ(events.setProperty(warnings), status::completedSuccessfully());
    // The setter reads the drive's 0x7FF and replaces only the low byte with 0xA5, dropping bit 8
    // of 0x1A5. It keeps bits 8 to 10, which gives 0x7A5.
    EXPECT_EQ(lastSetDword11(), 0x7A5u);
    ASSERT_EQ(events.setProperty(Property(properties::TelemetryLogNoticesConfiguration(), std::uint32_t{2})),
              status::completedSuccessfully());
    // The value 2 is not exactly 1, so bit 10 is cleared in the value left by the previous set:
    // 0x7A5 becomes 0x3A5.
    EXPECT_EQ(lastSetDword11(), 0x3A5u);
    EXPECT_EQ(events.setProperty(Property(properties::Raw(), std::uint32_t{2})), status::invalidProperty());
}

TEST_F(StandardFeaturesTest, TemperatureThresholdIsSentInKelvinsUpToEightyDegrees)
{
    // dword11 is 0 for the refused cases, where nothing should be sent.
    const struct {
        std::int32_t celsius;
        Status expected;
        std::uint32_t dword11;
    } cases[] = {
        {80, status::completedSuccessfully(), 353},
        {0, status::completedSuccessfully(), 273},
        {81, status::invalidTemperatureThreshold(), 0},
        {-5, status::invalidTemperatureThreshold(), 0},
    };
    for (const auto& test : cases) {
        // Requests are cleared so the count of sets below belongs to this case only.
        machine->clearRequests();
        NVMeFeature_TempThreshold threshold(device);
        Property value(properties::TempThreshold());
        // The value is cast to uint32, so -5 arrives as a large unsigned number and is still
        // refused.
        value = Property(value, static_cast<std::uint32_t>(test.celsius));
        EXPECT_EQ(threshold.setProperty(value), test.expected) << test.celsius;
        EXPECT_EQ(received(kSetFeatures).size(), test.dword11 == 0 ? 0u : 1u);
        if (test.dword11 != 0) {
            EXPECT_EQ(lastSetDword11(), test.dword11);
            // The Kelvin value read back decodes to the Celsius value that was set.
            EXPECT_EQ(decode(threshold).getInt32(properties::TempThreshold()), test.celsius);
        }
    }
    NVMeFeature_TempThreshold threshold(device);
    EXPECT_EQ(threshold.setProperty(Property(properties::Raw(), std::uint32_t{5})), status::invalidProperty());
}

TEST_F(StandardFeaturesTest, CoalescingChangesOneHalfOfTheDrivesSetting)
{
    // In 0x0A05 the aggregation time 0x0A is in bits 15 to 8 and the threshold 0x05 in bits 7 to
    // 0.
    store(0x08, 0x00010A05); // bits above 15 are not carried over
    NVMeFeature_InterruptCoalescing coalescing(device);
    ASSERT_EQ(coalescing.setProperty(Property(properties::AggregationTime(), std::uint32_t{255})),
              status::completedSuccessfully());
    // Time 255 replaces the high byte and the threshold 05 is kept, which gives 0xFF05 without bit
    // 16.
    EXPECT_EQ(lastSetDword11(), 0xFF05u);
    ASSERT_EQ(coalescing.setProperty(Property(properties::AggregationThreshold(), std::uint32_t{0})),
              status::completedSuccessfully());
    // Threshold 0 replaces the low byte of the drive's 0xFF05.
    EXPECT_EQ(lastSetDword11(), 0xFF00u);
    // Only the low 16 bits are taken: 10004h is 4.
    ASSERT_EQ(coalescing.setAggregateTime(static_cast<std::uint16_t>(0x10004)), status::completedSuccessfully());
    // Time 4 goes into the high byte and the threshold 0 from the previous set is kept.
    EXPECT_EQ(lastSetDword11(), 0x0400u);

    machine->clearRequests();
    marlux::testing::LogCapture log;
    // 256 is one above the byte's maximum of 255, and each setter refuses it with its own status.
    EXPECT_EQ(coalescing.setAggregateTime(256), status::invalidAggregateTime());
    EXPECT_EQ(coalescing.setAggregateThreshold(256), status::invalidAggregateThreshold());
    EXPECT_TRUE(received().empty());
    // Each setter's lines are its own.
    for (const auto& [message, setter] :
         {std::pair{"Aggregate Temp value above limit = 255", "setAggregateTime"},
          std::pair{"Aggregate Threshold value above limit = 255", "setAggregateThreshold"}}) {
        // sitesOf gives the set of file-and-function sites that logged a message. Each message
        // must come only from its own setter.
        EXPECT_EQ(log.sitesOf(message),
                  std::set<std::string>{std::string("NVMeFeature_InterruptCoalescing.cpp ") + setter});
    }

    // With VoraxNVMe false the driver gate refuses, and the refusal is also kept in lastStatus.
    device->setBool(properties::VoraxNVMe(), false);
    EXPECT_EQ(coalescing.setAggregateTime(1), status::notSupportedWithCurrentDriver());
    EXPECT_EQ(coalescing.lastStatus, status::notSupportedWithCurrentDriver());
    EXPECT_TRUE(received().empty());
}

TEST_F(StandardFeaturesTest, WriteCacheIsRefusedOnProductsWithoutOne)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    // Each excluded name is wrapped in "x" on both sides, so the product is matched by
    // containment.
    for (const auto name : lists::writeCacheExcludedProducts) {
        device->setString(properties::Product(), "x" + std::string(name) + "x");
        NVMeFeature_VolatileWriteCache cache(device);
        EXPECT_EQ(cache.sendGetFeature(), status::writeCacheNotSupported()) << name;
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(StandardFeaturesTest, LbaRangesSetFromAFileReadBackAsEntries)
{
    // Two entries of 64 bytes each.
    std::vector<BYTE> file(2 * 64, 0);
    file[0] = 2;     // type
    file[1] = 1;     // attributes
    // The starting LBA is little-endian from byte 16, so 0x10 in byte 17 gives 0x1000, which is
    // 4096.
    file[17] = 0x10; // starting LBA 4096
    file[24] = 8;    // blocks
    for (int i = 0; i < 16; ++i) {
        file[32 + i] = static_cast<BYTE>(i * 0x11);
    }
    file[64] = 3;
    NVMeFeature_LBARangeType set(device);
    set.parameters.setString(properties::InputFile(), "ranges.bin");
    set.setPayload(Payload(file.data(), static_cast<std::uint32_t>(file.size())));
    ASSERT_EQ(set.sendSetFeature(), status::completedSuccessfully());
    const auto sent = received(kSetFeatures).back();
    // cdw11 is one less than the two entries, and the drive receives 4096 bytes although the file
    // holds 128.
    EXPECT_EQ(sent.entry.cdw11, 1u);
    EXPECT_EQ(sent.dataLength, 4096u);

    NVMeFeature_LBARangeType get(device);
    ASSERT_EQ(get.sendGetFeature(), status::completedSuccessfully());
    std::unique_ptr<qvk::core::xml::XmlObject> object;
    ASSERT_EQ(get.toXmlObject(object), status::completedSuccessfully());
    // Two entries come back with five properties each. The attributes value, props[1], is not
    // checked.
    ASSERT_EQ(object->objects.size(), 2u);
    const auto& first = *object->objects[0];
    EXPECT_EQ(first.getAttribute("name"), "LBA Range Type Entry 1");
    const auto& props = static_cast<const qvk::core::xml::XmlObject&>(first).properties;
    ASSERT_EQ(props.size(), 5u);
    EXPECT_EQ(props[0]->getAttribute("value"), "2");
    EXPECT_EQ(props[2]->getAttribute("value"), "4096");
    EXPECT_EQ(props[3]->getAttribute("value"), "8");
    // The sixteen bytes from offset 32 appear in order as one hex number.
    EXPECT_EQ(props[4]->getAttribute("value"), "0x00112233445566778899AABBCCDDEEFF");
}

TEST_F(StandardFeaturesTest, LbaRangeInputIsCheckedInOrderBeforeAnythingIsSent)
{
    const struct {
        bool inputFile;
        std::uint32_t size;
        std::string message;
    } cases[] = {
        {false, 64, "Invalid arguments."},
        {true, 100, "Invalid arguments. LBA range type file data not aligned."},
        {true, 4100, "Invalid arguments. LBA range type file data not aligned."},
        {true, 4160, "Invalid arguments. LBA range type file data larger than max allowable size."},
        {true, 0, "Invalid arguments. LBA range type file data specified zero ranges."},
    };
    for (const auto& test : cases) {
        NVMeFeature_LBARangeType set(device);
        if (test.inputFile) {
            set.parameters.setString(properties::InputFile(), "ranges.bin");
        }
        set.setPayload(Payload(test.size));
        const Status refused = set.sendSetFeature();
        EXPECT_EQ(refused, status::invalidArguments()) << test.size;
        EXPECT_EQ(refused.message(), test.message);
    }
    // No case reached the drive.
    EXPECT_TRUE(received().empty());

    // A count of 65 entries needs 4160 bytes: more than the data, no entry is read.
    NVMeFeature_LBARangeType get(device);
    std::unique_ptr<qvk::core::xml::XmlObject> object;
    EXPECT_EQ(get.toXmlObject(object), status::failedToRetrieveData());
    // Even on failure toXmlObject creates the object with its name, only without entries.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getAttribute("name"), "LBA Range Type");
    EXPECT_TRUE(object->objects.empty());
}

} // namespace
