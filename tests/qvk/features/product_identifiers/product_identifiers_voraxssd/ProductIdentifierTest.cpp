// The product identifier over crafted device properties, one table per group of steps:
// identity and brand, Opal and fence, the serial decoding of older drives, the vendor
// area, and the capacity. A device without command paths lets every step run on what
// the table gives: the system identifier cannot open it and the maximum-address read
// is refused, so a preset "NativeMaxLBA" stands.
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/support/LogCapture.h"

namespace {

using qvk::core::Device;
using qvk::features::product_identifiers::productCatalogue;
using qvk::features::product_identifiers::ProductMatchInput;
using qvk::features::product_identifiers::vorax_ssd::ProductIdentifier;
namespace properties = qvk::core::properties;
namespace constants = qvk::constants;
namespace status = qvk::core::status;

// The catalogue's model string for a product; EXPECT instead of ASSERT lets the test go on with an
// empty model when the product has none.
std::string modelOf(std::string_view product)
{
    const auto model = productCatalogue().modelStringForProduct(product);
    EXPECT_TRUE(model.has_value()) << product;
    return model.value_or("");
}

// The text of a property, or nothing when it is absent.
std::optional<std::string> textOf(const Device& device, const qvk::core::Property& definition)
{
    // Returns nullopt for an absent property, so tables can tell "not written" apart from an empty
    // text.
    if (!device.properties.contains(definition)) {
        return std::nullopt;
    }
    return device.getString(definition);
}

// Like textOf, this keeps an absent flag apart from a written false.
std::optional<bool> flagOf(const Device& device, const qvk::core::Property& definition)
{
    if (!device.properties.contains(definition)) {
        return std::nullopt;
    }
    return device.getBool(definition);
}

// Records whose text holds part anywhere.
std::size_t logged(const marlux::testing::LogCapture& log, const std::string& part)
{
    // Each record counts once at most, however often the text appears within it.
    std::size_t count = 0;
    for (const auto& record : log.records()) {
        count += record.text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Each call builds a fresh Device that has no command paths, so identify works only on what
// prepare sets. The device is returned by value with the properties that identify wrote.
Device identified(const std::function<void(Device&)>& prepare)
{
    Device device;
    prepare(device);
    ProductIdentifier().identify(device).ignore(); // the read's refusal is tested on its own
    return device;
}

TEST(ProductIdentifier, IdentityCatalogueAndBrandSteps)
{
    // The model strings come from the catalogue, so the cases follow its contents.
    const std::string tessimar = modelOf(constants::PRODUCT_TESSIMAR);
    const std::string pellistra = modelOf(constants::PRODUCT_PELLISTRA);
    const std::string varnokel = modelOf(constants::PRODUCT_VARNOKEL);
    // The family the catalogue gives for the model alone, without serial, firmware or TCG.
    const auto catalogueFamily = [](const std::string& model) {
        return std::string(productCatalogue().identify(ProductMatchInput::fromTexts(model)).productFamily.value_or(""));
    };
    // In the optional fields, nullopt means the property must be absent; smi is a plain bool
    // because SMI is written on every run.
    const struct {
        const char* what;
        std::function<void(Device&)> prepare;
        std::optional<bool> vorax;
        std::optional<std::string> product;
        std::optional<std::string> family;
        bool smi;
        std::optional<std::string> protocol;
    } cases[] = {
        {"a catalogue product", [&](Device& d) { d.setString(properties::ModelNumber(), tessimar); }, true, "Tessimar",
         catalogueFamily(tessimar), false, "NVME"},
        {"an SMI product, in the Opal list", [&](Device& d) { d.setString(properties::ModelNumber(), pellistra); },
         true, "Pellistra", catalogueFamily(pellistra) + " No Opal", true, "NVME"},
        {"the maker's word in any case", [](Device& d) { d.setString(properties::ModelNumber(), "Some vOrAx disk"); },
         true, std::nullopt, "Vorax SSD", false, std::nullopt},
        {"the maker's word on NVMe gets the protocol",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "VORAX X");
             // Bus type 17 is the value these cases use for an NVMe drive.
             d.setInt32(properties::BusType(), 17);
         },
         true, std::nullopt, "Vorax SSD", false, "NVME"},
        {"another maker's NVMe drive gets no protocol",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "OTHER X");
             d.setInt32(properties::BusType(), 17);
         },
         false, std::nullopt, std::nullopt, false, std::nullopt},
        {"a RAID volume with the word stays foreign and loses product and family",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "VORAX RAID 0");
             // The RAID flag outweighs the maker's word: Vorax ends false, and the preset Product
             // and family are removed.
             d.setBool(properties::RAID(), true);
             d.setString(properties::Product(), "Tessimar");
             d.setString(properties::ProductFamily(), "Kept?");
         },
         false, std::nullopt, std::nullopt, false, std::nullopt},
        {"a stale Vorax flag is reset first",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "OTHER");
             // A Vorax flag left true from before is set back to false when the model lacks the
             // maker's word.
             d.setBool(properties::Vorax(), true);
         },
         false, std::nullopt, std::nullopt, false, std::nullopt},
        {"the second brand keeps an empty family",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "OTHER");
             // A preset Orvanta flag alone writes no family, so the family stays absent.
             d.setBool(properties::Orvanta(), true);
         },
         false, std::nullopt, std::nullopt, false, std::nullopt},
        {"a family is cut at its first NUL",
         [](Device& d) {
             d.setString(properties::ModelNumber(), "OTHER");
             d.setBool(properties::Orvanta(), true);
             // The length constructor keeps the embedded NUL, making seven bytes; identify keeps
             // only "Fam".
             d.setString(properties::ProductFamily(), std::string("Fam\0ily", 7));
         },
         false, std::nullopt, "Fam", false, std::nullopt},
        {"an 8-character serial keeps a serial-length product",
         [&](Device& d) {
             d.setString(properties::ModelNumber(), varnokel);
             // With an 8-character serial, the serial-length product Varnokel stays, and its
             // protocol is UART.
             d.setString(properties::SerialNumber(), "ABCDEFGH");
         },
         true, "Varnokel", catalogueFamily(varnokel), false, "UART"},
        {"another serial length removes product and family; the maker's word brands it again",
         [&](Device& d) {
             d.setString(properties::ModelNumber(), varnokel);
             // A 9-character serial removes product and family; the maker's word then writes
             // "Vorax SSD" again, and the UART protocol stays.
             d.setString(properties::SerialNumber(), "ABCDEFGHI");
         },
         true, std::nullopt, "Vorax SSD", false, "UART"},
    };
    for (const auto& test : cases) {
        const Device device = identified(test.prepare);
        EXPECT_EQ(flagOf(device, properties::Vorax()), test.vorax) << test.what;
        EXPECT_EQ(textOf(device, properties::Product()), test.product) << test.what;
        EXPECT_EQ(textOf(device, properties::ProductFamily()), test.family) << test.what;
        EXPECT_EQ(device.getBool(properties::SMI()), test.smi) << test.what;
        // SMI must be present after every case, whatever its value.
        EXPECT_TRUE(device.properties.contains(properties::SMI())) << test.what << ": written on every run";
        EXPECT_EQ(textOf(device, properties::ProductProtocol()), test.protocol) << test.what;
    }
}

TEST(ProductIdentifier, OpalFenceAndEraseFlagsAndTheRepeatedSuffix)
{
    const std::string pellistra = modelOf(constants::PRODUCT_PELLISTRA);
    const std::string ilvestra = modelOf(constants::PRODUCT_ILVESTRA);
    const std::string tessimar = modelOf(constants::PRODUCT_TESSIMAR);
    const struct {
        const char* what;
        std::string model;
        std::optional<bool> tcg;
        // A null suffix means the family must be exactly the catalogue's.
        const char* suffix; // nullptr: the family is the catalogue's
        std::optional<bool> fence;
        std::optional<bool> erase;
    } cases[] = {
        {"Opal and remote erase, TCG", pellistra, true, " Opal Ready", true, true},
        {"Opal and remote erase, no TCG", pellistra, false, " No Opal", true, true},
        {"Opal and remote erase, TCG absent", pellistra, std::nullopt, " No Opal", true, true},
        {"fence-and-erase product", ilvestra, true, " Opal Ready", true, true},
        {"in no list", tessimar, true, nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        const auto prepare = [&](Device& d) {
            d.setString(properties::ModelNumber(), test.model);
            // TCGSupported is set only when the case gives a value; the absent row gets the same "
            // No Opal" suffix as false.
            if (test.tcg) {
                d.setBool(properties::TCGSupported(), *test.tcg);
            }
        };
        Device device = identified(prepare);
        // The expected family is asked from the catalogue with the TCG value as its fourth input,
        // since the catalogue's family may depend on it.
        const std::string family(
            productCatalogue()
                .identify(ProductMatchInput::fromTexts(test.model, "", "", test.tcg.value_or(false)))
                .productFamily.value_or(""));
        const std::string suffix = test.suffix ? test.suffix : "";
        EXPECT_EQ(device.getString(properties::ProductFamily()), family + suffix) << test.what;
        EXPECT_EQ(flagOf(device, properties::DigitalFenceSupported()), test.fence) << test.what;
        EXPECT_EQ(flagOf(device, properties::RemoteSecureEraseSupported()), test.erase) << test.what;

        // Kept as designed: the catalogue rewrites the family, so a second run shows the
        // suffix once; only a family the catalogue does not write would grow.
        ProductIdentifier().identify(device).ignore();
        // After the second run the suffix still appears once, because the catalogue writes its
        // family afresh each time.
        EXPECT_EQ(device.getString(properties::ProductFamily()), family + suffix) << test.what;
    }
}

TEST(ProductIdentifier, ASecondRunAppendsTheOpalSuffixToAFamilyTheCatalogueDoesNotRewrite)
{
    // Pellistra by a preset Product and a model the catalogue does not know: the family
    // is the brand fallback's, then the suffix, and the next run appends it again.
    Device device;
    // The catalogue does not know this model, so only the preset Product makes the device a
    // Pellistra.
    device.setString(properties::ModelNumber(), "VORAX UNLISTED");
    device.setString(properties::Product(), constants::PRODUCT_PELLISTRA);
    device.setString(properties::ProductFamily(), "Fam");
    ProductIdentifier identifier;
    identifier.identify(device).ignore();
    // The first run replaces "Fam" with the brand fallback and adds no suffix while Orvanta is
    // unset.
    EXPECT_EQ(device.getString(properties::ProductFamily()), "Vorax SSD");
    // With Orvanta set and no TCG, the next run appends " No Opal".
    device.setBool(properties::Orvanta(), true);
    identifier.identify(device).ignore();
    EXPECT_EQ(device.getString(properties::ProductFamily()), "Vorax SSD No Opal");
    identifier.identify(device).ignore();
    // The fallback family is not rewritten, so every later run appends the suffix again.
    EXPECT_EQ(device.getString(properties::ProductFamily()), "Vorax SSD No Opal No Opal");
}

TEST(ProductIdentifier, SerialNumbersOfOlderDrives)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    // "AB", a 2-character code, 11 fixed characters, a form letter and "XY" make 2 + 2 + 11 + 1 +
    // 2 = 18 characters; only that length is decoded.
    const auto serial = [](std::string_view code, char form) {
        return "AB" + std::string(code) + "12345678480" + form + "XY";
    };
    ASSERT_EQ(serial("QH", 'A').size(), 18u);
    const std::string firstFamily(lists::serialCodes[0].family);
    const struct {
        std::string serial;
        std::optional<bool> orvanta;
        std::optional<std::string> family;
    } cases[] = {
        {serial("QH", 'A'), true, firstFamily},
        {serial("QH", 'T'), true, firstFamily},
        {serial("QH", 'B'), true, std::nullopt},
        {serial(lists::serialCodes[1].code, 'B'), true, std::string(lists::serialCodes[1].family)},
        {serial(lists::serialCodes[4].code, 'A'), true, std::nullopt}, // a row without a family
        {serial(lists::serialCodes[14].code, 'A'), true, std::string(lists::serialCodes[14].family)},
        {serial("ZZ", 'A'), std::nullopt, std::nullopt},
        {serial("QH", 'A').substr(1), std::nullopt, std::nullopt},
        {serial("QH", 'A') + "0", std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        marlux::testing::LogCapture log;
        const Device device = identified([&](Device& d) {
            d.setString(properties::ModelNumber(), "OTHER MAKER");
            d.setString(properties::SerialNumber(), test.serial);
        });
        EXPECT_EQ(flagOf(device, properties::Orvanta()), test.orvanta) << test.serial;
        // The model names another maker, so decoding the serial never sets Vorax.
        EXPECT_FALSE(device.getBool(properties::Vorax())) << test.serial;
        EXPECT_EQ(textOf(device, properties::ProductFamily()), test.family) << test.serial;
        // Characters 2 and 3 of the serial are the code. The "Product ID =" line appears once for
        // each 18-character serial, the unknown code ZZ included, and never for other lengths.
        EXPECT_EQ(log.withMessage("Product ID = " + test.serial.substr(2, 2)).size(),
                  test.serial.size() == 18 ? 1u : 0u)
            << test.serial;
    }

    // A drive the catalogue names is not decoded.
    marlux::testing::LogCapture log;
    // A model the catalogue names skips serial decoding: no Orvanta is written and no code is
    // logged.
    const Device named = identified([&](Device& d) {
        d.setString(properties::ModelNumber(), modelOf(constants::PRODUCT_TESSIMAR));
        d.setString(properties::SerialNumber(), serial("QH", 'A'));
    });
    EXPECT_FALSE(named.properties.contains(properties::Orvanta()));
    EXPECT_TRUE(log.withMessage("Product ID = QH").empty());
}

// A vendor area of the Identify Controller data with every decoded field set.
std::vector<std::uint8_t> vendorArea(std::size_t size = 1024)
{
    std::vector<std::uint8_t> area(size, 0);
    // The 16-byte error text fills offsets 4 to 19; identify trims the outer spaces and drops the
    // 0x01 byte, which gives "MEDIA FAULT".
    const std::string error = "  MEDIA\x01 FAULT  ";
    std::copy(error.begin(), error.end(), area.begin() + 4);
    // The literal is split so that "\x7F" is not read together with the digits after it as one hex
    // escape; the decoded bootloader drops the 0x7F byte and reads "BL0102".
    const std::string boot = "BL\x7F"
                             "0102";
    std::copy(boot.begin(), boot.end(), area.begin() + 28);
    // Link generation 3 and width 4, which identify stores as 2-byte values.
    area[24] = 3;
    area[25] = 4;
    area[112] = 0x03; // bit 1 is not the flag
    // With bit 0 of byte 112 set, byte 113 gives the namespace granularity in GiB: 4 yields 4ULL
    // << 30.
    area[113] = 4;
    // Bit 0 of byte 263 is the PCIe identifier switch flag.
    area[263] = 0x01;
    // Bytes 864 to 869 are read as generation and width for this port, the other port and the
    // background link; a dual-port drive checks them as 4 to 9.
    for (std::size_t i = 864; i < 870; ++i) {
        area[i] = static_cast<std::uint8_t>(i - 860); // 4 .. 9
    }
    // Bit 5 of byte 928 is the EDrive flag that the SMI test reads.
    area[928] = 0x20;
    return area;
}

void setArea(Device& device, const std::vector<std::uint8_t>& area)
{
    // The area is stored as one binary property, built from the data pointer and its size.
    device.properties.add(qvk::core::Property(properties::VendorUniqueIdentifyPayload(), area.data(),
                                              static_cast<std::uint32_t>(area.size())));
}

TEST(ProductIdentifier, ProductFlagsAndTheVendorArea)
{
    namespace lists = qvk::features::product_identifiers::product_lists;
    // The model is one the catalogue does not know, so the preset Product alone decides which
    // lists the device falls into; the OEM is set only when given.
    const auto product = [](std::string_view name, std::string oem = "",
                            std::vector<std::uint8_t> area = vendorArea()) {
        return [=](Device& d) {
            d.setString(properties::ModelNumber(), "UNLISTED");
            d.setString(properties::Product(), std::string(name));
            if (!oem.empty()) {
                d.setString(properties::OEM(), oem);
            }
            setArea(d, area);
        };
    };
    std::vector<std::uint8_t> silentArea = vendorArea();
    // Zeroing offsets 4 to 23 turns the error text into NULs, which decode to an empty but present
    // string.
    std::fill(silentArea.begin() + 4, silentArea.begin() + 24, 0);
    std::vector<std::uint8_t> noGranularity = vendorArea();
    // A zero granularity byte falls back to one GiB.
    noGranularity[113] = 0;
    std::vector<std::uint8_t> noDynamic = vendorArea();
    // Clearing bit 0 of byte 112 removes dynamic namespaces, so the granularity stays at one GiB.
    noDynamic[112] = 0x02;

    const struct {
        const char* what;
        std::function<void(Device&)> prepare;
        bool gen3;
        bool nvme;
        bool dualPort;
        std::optional<bool> telemetry;
        std::optional<bool> smart;
        std::optional<std::string> error;
        std::optional<std::uint64_t> granularity;
        std::optional<bool> pcieSwitch;
    } cases[] = {
        {"Gen3 SATA list, telemetry", product(lists::telemetryProducts[0]), true, false, false, true, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"Gen3 family word in other case", product("xKALVESTIN refresh"), true, false, false, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"whole-text lists are case-sensitive", product("galdemir"), false, false, false, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"NVMe, dual port", product(constants::PRODUCT_TESSIMAR_DP), false, true, true, std::nullopt, true,
         "MEDIA FAULT", 4ULL << 30, std::nullopt},
        {"NVMe, Kelm, excluded: the switch product still decodes its bit",
         product(constants::PRODUCT_TESSIMAR, constants::CUSTOMER_KELM), false, true, false, std::nullopt, true,
         std::nullopt, std::nullopt, true},
        {"NVMe, another customer", product(constants::PRODUCT_TESSIMAR, "Kelmx"), false, true, false, std::nullopt,
         true, "MEDIA FAULT", 4ULL << 30, true},
        {"error text of NULs", product(constants::PRODUCT_QUORVANE, "", silentArea), false, true, false, std::nullopt,
         true, "", 4ULL << 30, std::nullopt},
        {"granularity 0 keeps one GiB", product(constants::PRODUCT_QUORVANE, "", noGranularity), false, true, false,
         std::nullopt, true, "MEDIA FAULT", 1ULL << 30, std::nullopt},
        {"no dynamic namespaces", product(constants::PRODUCT_QUORVANE, "", noDynamic), false, true, false, std::nullopt,
         true, "MEDIA FAULT", 1ULL << 30, std::nullopt},
        {"a short area is not decoded", product(constants::PRODUCT_TESSIMAR_DP, "", vendorArea(1023)), false, true,
         true, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt},
        {"not the maker's NVMe list", product(constants::PRODUCT_PELLISTRA), false, false, false, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        const Device device = identified(test.prepare);
        EXPECT_EQ(device.getBool(properties::VoraxGen3SATA()), test.gen3) << test.what;
        EXPECT_EQ(device.getBool(properties::VoraxNVMe()), test.nvme) << test.what;
        EXPECT_EQ(device.getBool(properties::IsDualPort()), test.dualPort) << test.what;
        EXPECT_EQ(flagOf(device, properties::TelemetryLogSupported()), test.telemetry) << test.what;
        EXPECT_EQ(flagOf(device, properties::SMARTEnabled()), test.smart) << test.what;
        EXPECT_EQ(textOf(device, properties::ErrorString()), test.error) << test.what;
        EXPECT_EQ(flagOf(device, properties::VSXPCIeIdSwitchSupport()), test.pcieSwitch) << test.what;
        // Whenever the granularity is decoded, the bootloader and the 2-byte link values are
        // decoded too; when it is not, neither granularity nor bootloader is written.
        if (test.granularity) {
            EXPECT_EQ(device.getUint64(properties::DynamicNamespaceGranularity()), *test.granularity) << test.what;
            EXPECT_EQ(device.getString(properties::Bootloader()), "BL0102") << test.what;
            EXPECT_EQ(device.getProperty(properties::PCILinkGenSpeed()).getSize(), 2u) << test.what;
            EXPECT_EQ(device.properties.getUint16(properties::PCILinkGenSpeed().getKey()), 3u) << test.what;
            EXPECT_EQ(device.properties.getUint16(properties::PCILinkWidth().getKey()), 4u) << test.what;
        } else {
            EXPECT_FALSE(device.properties.contains(properties::DynamicNamespaceGranularity())) << test.what;
            EXPECT_FALSE(device.properties.contains(properties::Bootloader())) << test.what;
        }
        // Only dual-port products with a decoded area get the six 1-byte link values.
        if (test.dualPort && test.granularity) {
            const struct {
                qvk::core::Property definition;
                std::uint8_t value;
            } links[] = {
                {properties::PCILinkGenSpeedThis(), 4},       {properties::PCILinkWidthThis(), 5},
                {properties::PCILinkGenSpeedOther(), 6},      {properties::PCILinkWidthOther(), 7},
                {properties::PCILinkGenSpeedBackground(), 8}, {properties::PCILinkWidthBackground(), 9},
            };
            for (const auto& link : links) {
                const auto stored = device.getProperty(link.definition);
                EXPECT_EQ(stored.getSize(), 1u) << link.definition.getKey();
                EXPECT_EQ(stored.getUint32(), link.value) << link.definition.getKey();
            }
        }
    }
}

TEST(ProductIdentifier, SmiDrivesOfVersionOnePointTwoClearTheErrorAndReadTheEDriveBit)
{
    // 0x20 sets only bit 5 and 0xDF sets every bit but bit 5, so EDrive follows that bit alone.
    for (const std::uint8_t byte928 : {std::uint8_t{0x20}, std::uint8_t{0xDF}}) {
        const Device device = identified([&](Device& d) {
            d.setString(properties::ModelNumber(), modelOf(constants::PRODUCT_PELLISTRA));
            // The NVMe 1.2 flag lets identify clear the stale error text, enable SMART and read
            // the EDrive bit for this SMI product.
            d.setBool(properties::NVMe1Point2OrGreater(), true);
            d.setString(properties::ErrorString(), "stale");
            auto area = vendorArea();
            area[928] = byte928;
            setArea(d, area);
        });
        EXPECT_TRUE(device.getBool(properties::SMI()));
        EXPECT_TRUE(device.getBool(properties::SMARTEnabled()));
        EXPECT_EQ(textOf(device, properties::ErrorString()), "");
        EXPECT_EQ(device.getBool(properties::EDriveSupported()), byte928 == 0x20);
    }
    // Without the NVMe 1.2 flag, the SMI product gets neither SMART nor EDrive written.
    const Device older = identified([&](Device& d) {
        d.setString(properties::ModelNumber(), modelOf(constants::PRODUCT_PELLISTRA));
        setArea(d, vendorArea());
    });
    EXPECT_FALSE(older.properties.contains(properties::SMARTEnabled()));
    EXPECT_FALSE(older.properties.contains(properties::EDriveSupported()));
}

TEST(ProductIdentifier, CapacityAndShareOfTheNativeCapacity)
{
    constexpr std::uint64_t max64 = ~std::uint64_t{0};
    const struct {
        const char* what;
        std::optional<std::uint32_t> sectorDataSize;
        std::optional<std::uint64_t> maximumLba;
        std::optional<std::uint64_t> nativeMaxLba;
        std::optional<std::string> capacity;
        std::optional<std::string> percent;
        bool errorLine;
    } cases[] = {
        {"the example", 512, 1000215215, 1000215215, "476.94 GB (512,110,190,592 bytes)", "100.00", false},
        {"over-provisioned", 512, 999, 1999, "0.49 MB (512,000 bytes)", "50.00", false},
        {"no maximum LBA", 512, std::nullopt, std::nullopt, "0.00 MB (512 bytes)", "100.00", false},
        {"no native maximum", 512, 1000215215, std::nullopt, "476.94 GB (512,110,190,592 bytes)", std::nullopt, true},
        {"no sector data size counts 512", std::nullopt, 2047, 2047, "1.00 MB (1,048,576 bytes)", "100.00", false},
        {"4096-byte sectors", 4096, (1ULL << 28) - 1, (1ULL << 28) - 1, "1.00 TB (1,099,511,627,776 bytes)", "100.00",
         false},
        {"the largest maximum LBA wraps to no capacity", 512, max64, 5, std::nullopt, std::nullopt, false},
        {"a capacity beyond 64 bits", 512, 1ULL << 60, max64, std::nullopt, std::nullopt, false},
        {"the largest native maximum wraps to no percent", 512, 1, max64, "0.00 MB (1,024 bytes)", std::nullopt, false},
    };
    for (const auto& test : cases) {
        marlux::testing::LogCapture log;
        Device device;
        device.setString(properties::ModelNumber(), "VORAX UNLISTED");
        if (test.sectorDataSize) {
            device.setUint32(properties::SectorDataSize(), *test.sectorDataSize);
        }
        if (test.maximumLba) {
            device.setUint64(properties::MaximumLBA(), *test.maximumLba);
        }
        if (test.nativeMaxLba) {
            device.setUint64(properties::NativeMaxLBA(), *test.nativeMaxLba);
        }
        const auto result = ProductIdentifier().identify(device);
        // Every case returns the refusal of the maximum-address read, even though the derived
        // properties are written before it.
        EXPECT_EQ(result, status::commandSetNotSupported()) << test.what << ": the maximum-address refusal";
        EXPECT_EQ(textOf(device, properties::Capacity()), test.capacity) << test.what;
        EXPECT_EQ(textOf(device, properties::CurrentPercent()), test.percent) << test.what;
        EXPECT_EQ(textOf(device, properties::PercentOverProvisioned()), test.percent) << test.what;
        // When no sector data size is given, identify writes 512 back as the size it used.
        EXPECT_EQ(device.getUint32(properties::SectorDataSize()), test.sectorDataSize.value_or(512)) << test.what;
        EXPECT_EQ(logged(log, ";\nError nativeMaxSize = 1"), test.errorLine ? 1u : 0u) << test.what;
        if (!test.capacity) {
            EXPECT_EQ(logged(log, "No capacity: "), 1u) << test.what;
        }
        // The derived properties are steps of identify: their lines name it.
        const std::set<std::string> identify{"ProductIdentifier_VoraxSSD.cpp identify"};
        // The logged sector size is the one given, or 0 when absent, even though 512 is used;
        // every line must come from the identify site.
        EXPECT_EQ(log.sitesOf("aSectorDataSize ..  " + std::to_string(test.sectorDataSize.value_or(0))), identify)
            << test.what;
        if (test.capacity) {
            EXPECT_EQ(log.sitesOf("capacityS : " + *test.capacity), identify) << test.what;
        }
    }
}

TEST(ProductIdentifier, ClonesKeepThePriority)
{
    const ProductIdentifier identifier;
    // Both the identifier and its clone report priority 100.
    EXPECT_EQ(identifier.getPriority(), 100);
    EXPECT_EQ(identifier.clone()->getPriority(), 100);
}

} // namespace
