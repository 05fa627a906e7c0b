// The maker's vendor features and the OCP features on the simulated drive: gates as
// tables, set-then-get round trips, and the texts the decoders give.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/PropertyMap.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPErrorInjection.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPReadOnlyWriteMode.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/qvk/features/FeatureStacks.h"
#include "tests/support/ScriptedCommandPath.h"
#include "wire/nvme/Admin.h"

namespace {

using qvk::core::Property;
using qvk::core::PropertyMap;
using qvk::core::Status;
using namespace qvk::features::nvme_features;
namespace properties = qvk::core::properties;
namespace status = qvk::core::status;
namespace lists = qvk::features::product_identifiers::product_lists;

// Checks the maker's vendor features and the OCP features against the simulated drive. Gates are
// checked as tables of a builder, a preparation step and the status canRun should give. Setters
// are checked by the dword 11 and cdw10 the drive last received and by reading back decoded texts
// for each Select value. setOcp must come first where OCP must be on, because it changes the drive
// model and the device property together. The last test serves a scripted completion whose count
// needs more data than the transfer brought.
constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;

class VendorFeaturesTest : public marlux::testing::NvmeFeatureStack {
protected:
    // Changing both keeps the device's OCPSupported gate and the simulated drive's answers in
    // agreement.
    void setOcp(bool ocp)
    {
        onDrive("nvme1", [&](platform::sim::NvmeDrive& model) { model.vendor.ocp = ocp; });
        device->setBool(properties::OCPSupported(), ocp);
    }

    std::uint32_t lastSetDword11() const
    {
        const auto sets = received(kSetFeatures);
        return sets.empty() ? ~0u : std::uint32_t{sets.back().entry.cdw11};
    }

    // Sets Select, sends a get and decodes it. Returns "<absent>" when the key is not decoded, so
    // a missing property shows in the comparison.
    std::string readText(NVMeFeature& feature, std::uint8_t select, const Property& key)
    {
        feature.parameters.setUint8(properties::Select(), select);
        PropertyMap decoded;
        EXPECT_EQ(feature.sendGetFeature(), status::completedSuccessfully());
        EXPECT_EQ(feature.getProperties(decoded), status::completedSuccessfully());
        return decoded.contains(key) ? decoded.getString(key) : "<absent>";
    }
};

TEST_F(VendorFeaturesTest, SmBusAddressRoundTripsInBitsNineToOne)
{
    NVMeFeature_SMBus bus(device);
    bus.parameters.setUint32(properties::DWORD11(), 0x80000001);
    ASSERT_EQ(bus.setSMBusAddress(5), status::completedSuccessfully());
    // Address 5 shifted left by one is 0xA, placed in bits 9 to 1, while bits 31 and 0 of
    // 0x80000001 are kept: 0x8000000B. Only the parameter is checked here, not a request.
    EXPECT_EQ(bus.parameters.getUint32(properties::DWORD11()), 0x8000000Bu);

    NVMeFeature_SMBus set(device);
    // 65537 keeps only its low 16 bits, 1, and 1 shifted left by one is the 2 sent as dword 11.
    ASSERT_EQ(set.setProperty(Property(properties::SMBusAddress(), std::uint32_t{65537})),
              status::completedSuccessfully()); // only the low 16 bits: address 1
    EXPECT_EQ(lastSetDword11(), 2u);
    PropertyMap decoded;
    ASSERT_EQ(set.sendGetFeature(), status::completedSuccessfully());
    ASSERT_EQ(set.getProperties(decoded), status::completedSuccessfully());
    EXPECT_EQ(decoded.getUint32(properties::SMBusAddress()), 1u);

    machine->clearRequests();
    // 0 and 256 lie outside the accepted range 1 to 255, and neither is sent.
    for (const std::uint32_t address : {0u, 256u}) {
        EXPECT_EQ(set.setProperty(Property(properties::SMBusAddress(), address)), status::invalidSmBusAddress());
    }
    EXPECT_EQ(set.setProperty(Property(properties::Raw(), std::uint32_t{1})), status::invalidProperty());
    EXPECT_TRUE(received().empty());
}

TEST_F(VendorFeaturesTest, VendorGatesAsOneTable)
{
    const std::string kelm = qvk::constants::CUSTOMER_KELM;
    const std::string other(lists::thermalThrottleCustomer[0]);
    const std::string exact(lists::resetCrcExactProducts[0]);
    const std::string family(lists::resetCrcContainedProducts[0]);
    const struct {
        const char* what;
        std::function<std::unique_ptr<NVMeFeature>()> make;
        std::function<void()> prepare;
        Status expected;
    } cases[] = {
        {"C8h without VoraxNVMe", [&] { return std::make_unique<NVMeFeature_SMBus>(device); },
         [&] { device->setBool(properties::VoraxNVMe(), false); }, status::featureNotSupportedByDrive()},
        {"C9h on an SMI drive", [&] { return std::make_unique<LEDActivity>(device); },
         [&] { device->setBool(properties::SMI(), true); }, status::commandSetNotSupported()},
        {"C9h otherwise", [&] { return std::make_unique<LEDActivity>(device); }, [] {},
         status::completedSuccessfully()},
        {"D5h exact product", [&] { return std::make_unique<NVMeFeature_ResetCRCError>(device); },
         [&] {
             // The exact product is matched without regard to case, but only as the whole name:
             // the next case adds " X" and is refused. The family name, by contrast, is accepted
             // inside a longer name.
             std::string upper = exact;
             for (char& c : upper) {
                 c = qvk::core::strings::toUpperAscii(c);
             }
             device->setString(properties::Product(), upper);
         },
         status::completedSuccessfully()},
        {"D5h exact product inside a longer name", [&] { return std::make_unique<NVMeFeature_ResetCRCError>(device); },
         [&] { device->setString(properties::Product(), exact + " X"); }, status::featureNotSupportedByDrive()},
        {"D5h family", [&] { return std::make_unique<NVMeFeature_ResetCRCError>(device); },
         [&] { device->setString(properties::Product(), family + " DP"); }, status::completedSuccessfully()},
        {"D9h Kelm", [&] { return std::make_unique<NVMeFeature_DisableThermalThrottle>(device); },
         [&] { device->setString(properties::OEM(), kelm); }, status::completedSuccessfully()},
        {"D9h the other customer", [&] { return std::make_unique<NVMeFeature_DisableThermalThrottle>(device); },
         [&] { device->setString(properties::OEM(), other); }, status::completedSuccessfully()},
        {"D9h kelm in lower case", [&] { return std::make_unique<NVMeFeature_DisableThermalThrottle>(device); },
         [&] { device->setString(properties::OEM(), "kelm"); }, status::featureNotSupportedByDrive()},
    };
    // Each case resets VoraxNVMe to true and SMI to false before its preparation step, but Product
    // and OEM carry over from earlier cases.
    for (const auto& test : cases) {
        device->setBool(properties::VoraxNVMe(), true);
        device->setBool(properties::SMI(), false);
        test.prepare();
        // The lowercase "kelm" case is refused, so the OEM comparison for D9h is case-sensitive.
        EXPECT_EQ(test.make()->canRun(), test.expected) << test.what;
    }
    // LEDActivity has its own name, while NVMeFeature_ResetCRCError keeps the base class name.
    EXPECT_EQ(LEDActivity(device).getName(), "LED Activity");
    EXPECT_EQ(NVMeFeature_ResetCRCError(device).getName(), "NVMe Features");
}

TEST_F(VendorFeaturesTest, ThermalThrottleAndCrcResetSetWhatTheirPropertySays)
{
    device->setString(properties::OEM(), qvk::constants::CUSTOMER_KELM);
    NVMeFeature_DisableThermalThrottle throttle(device);
    // The NamespaceId of 9 is not used: the set reaches the drive with namespace 0.
    throttle.parameters.setUint32(properties::NamespaceId(), 9);
    ASSERT_EQ(throttle.setProperty(Property(properties::DisableThermalThrottle(), true)),
              status::completedSuccessfully());
    // true becomes dword 11 = 1, and the get reads it back as true.
    EXPECT_EQ(lastSetDword11(), 1u);
    EXPECT_EQ(received(kSetFeatures).back().entry.namespaceId, 0u);
    PropertyMap decoded;
    ASSERT_EQ(throttle.sendGetFeature(), status::completedSuccessfully());
    ASSERT_EQ(throttle.getProperties(decoded), status::completedSuccessfully());
    EXPECT_TRUE(decoded.getBool(properties::DisableThermalThrottle()));

    // The second exact product passes the gate, yet a false value is refused before anything is
    // sent.
    device->setString(properties::Product(), std::string(lists::resetCrcExactProducts[1]));
    NVMeFeature_ResetCRCError reset(device);
    machine->clearRequests();
    EXPECT_EQ(reset.setProperty(Property(properties::ResetCRCError(), false)), status::invalidProperty());
    EXPECT_TRUE(received().empty());
}

TEST_F(VendorFeaturesTest, OcpFeaturesAreRefusedWithoutOcpSupport)
{
    // setOcp is never called here, so every feature meets the OCP gate.
    std::vector<std::unique_ptr<NVMeFeature>> features;
    features.push_back(std::make_unique<NVMeFeature_PCIeCorrectable>(device));
    features.push_back(std::make_unique<NVMeFeature_IEEESilo>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPPLPCheck>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPDSSDPowerState>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPErrorInjection>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPReadOnlyWriteMode>(device));
    for (const auto& feature : features) {
        EXPECT_EQ(feature->sendGetFeature(), status::ocpCloudSpecNotSupported()) << feature->getName();
        // The error injection feature, at index 4, refuses sets with useSetErrorInjection instead
        // of the OCP status.
        EXPECT_EQ(feature->sendSetFeature(), feature.get() == features[4].get() ? status::useSetErrorInjection()
                                                                                : status::ocpCloudSpecNotSupported());
    }
    EXPECT_EQ(NVMeFeature_OCPReadOnlyWriteMode(device).setMode(2), status::ocpCloudSpecNotSupported());
    EXPECT_TRUE(received().empty());
}

TEST_F(VendorFeaturesTest, ReadOnlyModeIsSetWhereTheGetReadsIt)
{
    setOcp(true);
    NVMeFeature_OCPReadOnlyWriteMode mode(device);
    // Modes 0 and 3 are refused before sending. Mode 1 is not tried.
    for (const std::uint32_t refused : {0u, 3u}) {
        EXPECT_EQ(mode.setMode(refused), status::invalidReadOnlyWriteThroughMode());
    }
    EXPECT_TRUE(received(kSetFeatures).empty());
    ASSERT_EQ(mode.setMode(2), status::completedSuccessfully());
    EXPECT_EQ(lastSetDword11(), 2u);
    // The save bit 31 ORed with FID C2h gives 0x800000C2.
    EXPECT_EQ(received(kSetFeatures).back().entry.cdw10, 0x800000C2u);

    NVMeFeature_OCPReadOnlyWriteMode get(device);
    // Each Select value gives its own text: 0 current, 1 default, 2 saved and 3 capabilities. The
    // current and saved texts follow the mode 2 that was set and saved.
    EXPECT_EQ(readText(get, 0, properties::Mode()),
              "The device will transition to Write Through Mode(WTM) at End of Life(EOL) or on PLP failure");
    EXPECT_EQ(readText(get, 2, properties::Mode()), "Last Saved Stat is Write Through Mode (WTM)");
    EXPECT_EQ(readText(get, 1, properties::Mode()), "Read Only Mode (ROM) is the factory default");
    EXPECT_EQ(readText(get, 3, properties::Mode()), "Feature is Saveable, Changeable and not Namespace Specific.");
}

TEST_F(VendorFeaturesTest, PlpCheckIntervalAndItsTexts)
{
    setOcp(true);
    NVMeFeature_OCPPLPCheck check(device);
    EXPECT_EQ(check.getName(), "Power Governor");
    ASSERT_EQ(check.setCheckInterval(15), status::completedSuccessfully());
    // The interval 15 goes into bits 23 to 16, which gives 0x000F0000.
    EXPECT_EQ(lastSetDword11(), 0x000F0000u);
    machine->clearRequests();
    const Status refused = check.setCheckInterval(16);
    EXPECT_EQ(refused, status::invalidArguments());
    // The message is compared verbatim, including the repeated word.
    EXPECT_EQ(refused.message(), "Invalid arguments. Maximum allowed interval interval is 15 minutes.");
    EXPECT_TRUE(received(kSetFeatures).empty());
    // A string property is refused with featureNotSupported, so the interval can only be set
    // through setCheckInterval.
    EXPECT_EQ(check.setProperty(Property(properties::PLPCheckInterval(), "5")), status::featureNotSupported());

    EXPECT_EQ(readText(check, 0, properties::PLPCheckInterval()),
              "PLP Health Check Interval is currently 15 minute(s).");
    EXPECT_EQ(readText(check, 1, properties::PLPCheckInterval()), "PLP Health Check factory default is disabled.");
    EXPECT_EQ(readText(check, 3, properties::PLPCheckInterval()),
              "This feature is saveable, changeable and not namespace specific.");
    // An interval of 0 disables the check, and the select 0 text changes to say so.
    ASSERT_EQ(check.setCheckInterval(0), status::completedSuccessfully());
    EXPECT_EQ(readText(check, 0, properties::PLPCheckInterval()), "PLP Health Check currently disabled.");
}

TEST_F(VendorFeaturesTest, PowerStateTakesNumbersUpToOneHundredTwentySevenWatts)
{
    setOcp(true);
    const struct {
        const char* text;
        Status expected;
        std::uint32_t watts;
    } cases[] = {
        {"25", status::completedSuccessfully(), 25},
        {"0x19", status::completedSuccessfully(), 25},
        {"1A", status::completedSuccessfully(), 26},
        {"25W", status::completedSuccessfully(), 25},
        {"127", status::completedSuccessfully(), 127},
        {"200", status::invalidProperty(), 0},
        {"128", status::invalidProperty(), 0},
        {"watts", status::invalidProperty(), 0},
        {"", status::invalidProperty(), 0},
        {"-1", status::invalidProperty(), 0},
    };
    // "25" is read as decimal, "0x19" as hex, "1A" as 26 and "25W" as 25. Values above 127, text
    // without digits, the empty string and "-1" are refused, and none of them is sent.
    for (const auto& test : cases) {
        machine->clearRequests();
        NVMeFeature_OCPDSSDPowerState power(device);
        EXPECT_EQ(power.setProperty(Property(properties::DSSDPowerState(), test.text)), test.expected) << test.text;
        if (test.expected == status::completedSuccessfully()) {
            EXPECT_EQ(lastSetDword11(), test.watts) << test.text;
            // The current-state text reports the watts that were set.
            EXPECT_EQ(readText(power, 0, properties::DSSDPowerState()),
                      "The DSSD Power State is currently " + std::to_string(test.watts) + " watts.");
        } else {
            EXPECT_TRUE(received(kSetFeatures).empty()) << test.text;
        }
    }
    NVMeFeature_OCPDSSDPowerState power(device);
    // The double space in the factory text is part of the expected string.
    EXPECT_EQ(readText(power, 1, properties::DSSDPowerState()), "The DSSD Power State factory default is 25  watts");
    EXPECT_EQ(readText(power, 3, properties::DSSDPowerState()),
              "This feature is saveable, changeable, and not namespace specific.");
    // Select 4 is no select of the drive: the text is the decoder's own.
    power.parameters.setUint8(properties::Select(), 4);
    PropertyMap decoded;
    ASSERT_EQ(power.getProperties(decoded), status::completedSuccessfully());
    EXPECT_EQ(decoded.getString(properties::DSSDPowerState()), "Property not found");
}

TEST_F(VendorFeaturesTest, SiloAndPcieCounters)
{
    setOcp(true);
    NVMeFeature_IEEESilo silo(device);
    // The silo key is built here from a name, a description and the string property type.
    const Property siloKey("Silo", "IEEE1667 Silo Value", qvk::core::property_types::string());
    EXPECT_EQ(readText(silo, 0, siloKey), "Currently Enabled");
    EXPECT_EQ(readText(silo, 3, siloKey), "Saveable, Changeable and not Namespace Specific");

    NVMeFeature_PCIeCorrectable counters(device);
    ASSERT_EQ(counters.setProperty(Property(properties::ClearCounter(), true)), status::completedSuccessfully());
    // true sets bit 31 of dword 11, and false sends 0.
    EXPECT_EQ(lastSetDword11(), 0x80000000u);
    ASSERT_EQ(counters.setProperty(Property(properties::ClearCounter(), false)), status::completedSuccessfully());
    EXPECT_EQ(lastSetDword11(), 0u);
    machine->clearRequests();
    // Raw is not a property of this feature, and the refusal is also kept in lastStatus.
    EXPECT_EQ(counters.setProperty(Property(properties::Raw(), std::uint32_t{1})), status::noPropertiesSpecified());
    EXPECT_EQ(counters.lastStatus, status::noPropertiesSpecified());
    EXPECT_TRUE(received(kSetFeatures).empty());
}

TEST_F(VendorFeaturesTest, ErrorInjectionsAreListedWithTheirTypes)
{
    setOcp(true);
    // Three entries of 32 bytes each.
    std::vector<BYTE> entries(3 * 32, 0);
    entries[0] = 0x03; // enabled, single instance
    entries[2] = 0x02; // NAND hang
    entries[4] = 0x10; // reads to trigger: 16
    entries[32] = 0xFC;
    // 0xFC has bit 0 clear, so entry 1 decodes as not enabled.
    entries[34] = 0x0A; // 7F0Ah: reserved, still zoned-namespace fields
    entries[35] = 0x7F;
    entries[36] = 0x02;
    // In 0x02 bit 1 is capacity threshold valid and bit 0, the specified zone, is 0. 0x40 in the
    // next byte is the capacity threshold, 64.
    entries[37] = 0x40;
    entries[40] = 0x01; // zone start LBA 1
    // The type is little-endian, so 0x80 in the high byte makes 8000h.
    entries[66] = 0x00; // type 8000h: raw bytes
    entries[67] = 0x80;
    entries[68] = 0xAB;
    // The model's error injection data is replaced with these three entries.
    onDrive("nvme1", [&](platform::sim::NvmeDrive& model) { model.vendor.errorInjections = entries; });

    NVMeFeature_OCPErrorInjection injection(device);
    ASSERT_EQ(injection.sendGetFeature(), status::completedSuccessfully());
    std::unique_ptr<qvk::core::xml::XmlObject> root;
    ASSERT_EQ(injection.toXmlObject(root), status::completedSuccessfully());
    ASSERT_EQ(root->objects.size(), 1u);
    const auto& info = static_cast<const qvk::core::xml::XmlObject&>(*root->objects[0]);
    EXPECT_EQ(info.getAttribute("key"), "Error Injection Info");
    // The name carries a trailing space.
    EXPECT_EQ(info.properties[0]->getAttribute("name"), "Number of Error Injections ");
    EXPECT_EQ(info.properties[0]->getAttribute("value"), "3");
    ASSERT_EQ(info.objects.size(), 3u);
    const auto value = [&](std::size_t entry, std::size_t property) {
        const auto& object = static_cast<const qvk::core::xml::XmlObject&>(*info.objects[entry]);
        return object.properties.at(property)->getAttribute("name") + "=" +
               object.properties.at(property)->getAttribute("value");
    };
    EXPECT_EQ(value(0, 0), "Error Injection Enabled=1");
    EXPECT_EQ(value(0, 1), "Single Instance=1");
    EXPECT_EQ(value(0, 2), "Error Injection Type=2 (Device Panic - NAND Hang)");
    EXPECT_EQ(value(0, 3), "Number of Reads to Trigger Device Panic=16");
    EXPECT_EQ(value(1, 0), "Error Injection Enabled=0");
    EXPECT_EQ(value(1, 2), "Error Injection Type=32522 (Reserved)");
    EXPECT_EQ(value(1, 3), "ZNS Specifc Flags - Specified Zone=0");
    EXPECT_EQ(value(1, 4), "ZNS Specific Flags - Capacity Threshold Valid=1");
    EXPECT_EQ(value(1, 5), "Capacity Threshold=64");
    EXPECT_EQ(value(1, 6), "Zone Start LBA=1");
    EXPECT_EQ(value(2, 2), "Error Injection Type=32768 (Reserved)");
    // Bytes 4 to 31 of entry 2 are 28 bytes, which give 56 hex digits: AB followed by 54 zeros.
    EXPECT_EQ(value(2, 3), "Error Injection Type Specific Data=AB" + std::string(54, '0'));
    // getErrorTypeName is static, so type names can be looked up without a feature.
    EXPECT_EQ(NVMeFeature_OCPErrorInjection::getErrorTypeName(0x7F09),
              "Zoned Namespace - Offline to Capacity Threshold");
    EXPECT_EQ(NVMeFeature_OCPErrorInjection::getErrorTypeName(0), "Reserved");
}

TEST(ErrorInjectionAnswers, ACountBeyondTheDataListsNoEntry)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::OCPSupported(), true);
    // The scripted completion carries a count of three injections in byte 0, but only 64 bytes of
    // data.
    marlux::testing::serveThroughScript(*device, {"NVME"}, [](const qvk::core::Command&, const qvk::core::Payload&) {
        auto entry = std::make_shared<qvk::protocol_results::nvme::ProtocolResult>();
        entry->payload = qvk::core::Payload(16);
        entry->payload.at(0) = 0x83; // three injections
        return marlux::testing::ScriptedCommandPath::Answer{status::completedSuccessfully(), qvk::core::Payload(64),
                                                            entry};
    });
    NVMeFeature_OCPErrorInjection injection(device);
    ASSERT_EQ(injection.sendGetFeature(), status::completedSuccessfully());
    std::unique_ptr<qvk::core::xml::XmlObject> root;
    // Three entries need 96 bytes and only 64 arrived, so decoding fails after writing the count
    // and before any entry.
    EXPECT_EQ(injection.toXmlObject(root), status::failedToRetrieveData());
    const auto& info = static_cast<const qvk::core::xml::XmlObject&>(*root->objects.at(0));
    EXPECT_EQ(info.properties.size(), 1u);
    EXPECT_TRUE(info.objects.empty());

    // A feature that never sent a get fails without even the count property.
    NVMeFeature_OCPErrorInjection fresh(device);
    EXPECT_EQ(fresh.toXmlObject(root), status::failedToRetrieveData());
    EXPECT_TRUE(static_cast<const qvk::core::xml::XmlObject&>(*root->objects.at(0)).properties.empty());
}

} // namespace
