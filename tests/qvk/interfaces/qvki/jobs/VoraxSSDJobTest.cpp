// The drive listing through the engine on the simulated workstation: which properties a
// drive lists and in which order, what the sub-jobs add, the placeholders, the namespace
// and "Orvanta" rules, the key attribute and the device dump.
#include <algorithm>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::workstationNvmeSerial;
using marlux::testing::workstationSataSerial;
namespace props = qvk::core::properties;

// Expected value of the Orvanta property wherever it is listed. At 104 characters it appears with
// size 105, because each listed string's size is its length plus one; for example, the
// 17-character serial QJ2240A01234480GN shows size 18.
constexpr char kNoLongerSupported[] =
    "This drive is no longer supported. See https://support.vorax.example/ssd/articles/end-of-support-drives.";
// Read once and used both to build whole expected responses and to check that a listing with a
// refused sub-job still reports success.
const std::string kSuccess = marlux::testing::successText();

// Builds the complete expected response to a VoraxSSD request around the given object markup, so a
// test can compare the whole response text with EXPECT_EQ.
std::string listing(const std::string& output)
{
    return marlux::testing::responseText("VoraxSSD", kSuccess, output);
}

// Returns the key attribute of each attributeList object in the order the objects appear, which is
// the order the drives are listed in.
std::vector<std::string> keysIn(const std::string& response)
{
    return marlux::testing::matchesIn(response, R"re(<Object category="attributeList" key="([^"]*)")re");
}

// respond() runs a request text through the job engine against the simulated workstation. The
// tests change drives returned by scanned() and expect later responses in the same test to show
// those changes.
class VoraxSSDJobTest : public marlux::testing::JobEngine {};

TEST_F(VoraxSSDJobTest, TheDefaultListingHoldsWhatEachDriveHasInTheDefaultOrder)
{
    // Selecting by the SATA drive's serial lists that one drive. Capacity agrees with the other
    // values: (937703087 + 1) × 512 = 480,103,981,056 bytes, and dividing by 2^30 gives 447.13.
    const std::string response =
        respond(RequestText{"VoraxSSD", "GetProperties", true, "SerialNumber", workstationSataSerial}.text());
    // The drive is of a brand no longer supported: "Orvanta" is listed although not asked.
    EXPECT_EQ(
        response,
        listing(
            R"(<Object category="attributeList" key="5 Vorax SSD BX 3680 Series QJ2240A01234480GN">)"
            R"(<Property category="attribute" displayName="Model Number" name="ModelNumber" size="31" type="string" value="VORAX HAYJXFCG480G1 SATA 480GB"/>)"
            R"(<Property category="attribute" displayName="Serial Number" name="SerialNumber" size="18" type="string" value="QJ2240A01234480GN"/>)"
            R"(<Property category="attribute" displayName="Firmware" name="Firmware" size="9" type="string" value="G1010140"/>)"
            R"(<Property category="attribute" displayName="Marketing String" name="ProductFamily" size="25" type="string" value="Vorax SSD BX 3680 Series"/>)"
            R"(<Property category="attribute" displayName="Index" name="Index" size="4" type="sint32" value="5"/>)"
            R"(<Property category="attribute" displayName="Device Path" name="DevicePath" size="19" type="string" value="\\.\PHYSICALDRIVE2"/>)"
            R"(<Property category="attribute" displayName="Device Status" name="DeviceStatus" size="8" type="string" value="Unknown"/>)"
            R"(<Property category="attribute" displayName="Maximum LBA" name="MaximumLBA" size="8" type="uint64" value="937703087"/>)"
            R"(<Property category="attribute" displayName="SMART Enabled" name="SMARTEnabled" size="1" type="boolean" value="True"/>)"
            R"x(<Property category="attribute" displayName="Sector Size Of Just Data (no Metadata)" name="SectorDataSize" size="4" type="uint32" value="512"/>)x"
            R"x(<Property category="attribute" displayName="Capacity" name="Capacity" size="34" type="string" value="447.13 GB (480,103,981,056 bytes)"/>)x"
            R"(<Property category="attribute" displayName="Orvanta" name="Orvanta" size="105" type="string" value=")" +
            std::string(kNoLongerSupported) + R"("/></Object>)"));

    // Every drive of the machine, in device order (the RAID members last); "NamespaceId"
    // only on the maker's seven NVMe drives (7, 8, 12 and 14 to 17), and no placeholder
    // anywhere.
    const std::string all = respond(RequestText{"VoraxSSD", "GetProperties"}.text());
    // Each key is the index, then the product family if the drive has one (otherwise "Vorax SSD"
    // or "SSD"), then the serial. A drive without a serial keeps the trailing space, as in "0 SSD
    // ". The indexes run 0 to 19 with no gaps.
    EXPECT_EQ(keysIn(all), (std::vector<std::string>{"0 SSD ",
                                                     "1 SSD ",
                                                     "2 Vorax SSD QJ2241B00417240GN",
                                                     "3 Vorax SSD CSMIVOL0",
                                                     "4 SSD ",
                                                     "5 Vorax SSD BX 3680 Series QJ2240A01234480GN",
                                                     "6 SSD OM0S16A00471",
                                                     "7 Vorax SSD PHCS0512A0731T5",
                                                     "8 Vorax SSD QX V6110 Series PHYU0800B1142W8",
                                                     "9 SSD ",
                                                     "10 SSD TS1000B0042117",
                                                     "11 SSD ",
                                                     "12 Vorax SSD 7210 Series PHQD0512D3308T7",
                                                     "13 Vorax SSD NV0512A2201845",
                                                     "14 Vorax SSD PHTT0400C2401P4",
                                                     "15 Vorax SSD PHTT0400C2402P4",
                                                     "16 Vorax SSD PHTT0400C2210P4",
                                                     "17 Vorax SSD PHTT0400C2217P4",
                                                     "18 Vorax SSD BX 3680 Series QJ2240A05678480GN",
                                                     "19 Vorax SSD BX 3680 Series QJ2240A05679480GN"}));
    // No name was asked, so the default set can hold only what each drive has and no "Property not
    // found" placeholder may appear.
    EXPECT_EQ(all.find("Property not found"), std::string::npos);
    const std::regex namespaceId(R"(name="NamespaceId")");
    // sregex_iterator walks every non-overlapping match over the whole response, so std::distance
    // counts the drives that list the property.
    EXPECT_EQ(std::distance(std::sregex_iterator(all.begin(), all.end(), namespaceId), std::sregex_iterator()), 7);
    // Even on an NVMe drive that carries NamespaceId, the listing opens with Model Number right
    // after the object tag, so the default order starts the same way.
    EXPECT_NE(all.find(R"(key="8 Vorax SSD QX V6110 Series PHYU0800B1142W8"><Property category="attribute" )"
                       R"(displayName="Model Number")"),
              std::string::npos);
}

TEST_F(VoraxSSDJobTest, NamedPropertiesComeInTheRequestedOrderWithPlaceholdersForTheUnknown)
{
    // The names come in a chosen order, mixing lower-case spellings, an unknown name and a known
    // one. The response follows this order, not the default one, and lists each known name in its
    // own spelling (tempthreshold becomes TempThreshold). The unknown name gets a string
    // placeholder with an empty display name, size 19 for its 18 characters.
    const std::string response =
        respond(RequestText{"VoraxSSD", "GetProperties", true, "SerialNumber", workstationNvmeSerial, "",
                            attribute("tempthreshold", "sint32") + attribute("NoSuchProperty", "string") +
                                attribute("SerialNumber", "string") + attribute("aggregationthreshold", "uint32")}
                    .text());
    // Table lookups ignore case: both feature keys ran their sub-job, which lists each
    // under the feature's own key.
    EXPECT_EQ(
        response,
        listing(
            R"(<Object category="attributeList" key="8 Vorax SSD QX V6110 Series PHYU0800B1142W8">)"
            R"(<Property category="attribute" displayName="Temperature Threshold" name="TempThreshold" size="4" type="sint32" value="70"/>)"
            R"(<Property category="attribute" displayName="" name="NoSuchProperty" size="19" type="string" value="Property not found"/>)"
            R"(<Property category="attribute" displayName="Serial Number" name="SerialNumber" size="16" type="string" value="PHYU0800B1142W8"/>)"
            R"(<Property category="attribute" displayName="Aggregation Threshold" name="AggregationThreshold" size="4" type="uint32" value="0"/>)"
            R"(</Object>)"));

    // A sub-job that fails still lists what it wrote: the SATA drive (of a brand no longer
    // the maker's) refuses the NVMe feature, the refusal is the value under the name and
    // display name the request gave, and the listing itself succeeds.
    const std::string refused = respond(RequestText{"VoraxSSD", "GetProperties", true, "SerialNumber",
                                                    workstationSataSerial, "", attribute("ArbitrationBurst", "uint32")}
                                            .text());
    // The requested uint32 type gives way: the refusal is listed as a string, size 27 for its 26
    // characters. The response is streamed on failure to show what came instead.
    EXPECT_NE(
        refused.find(
            R"(<Property category="attribute" displayName="" name="ArbitrationBurst" size="27" type="string" value="Drive is not an Vorax SSD."/>)"),
        std::string::npos)
        << refused;
    // The sub-job's refusal does not make the whole request fail; the success text is still
    // present.
    EXPECT_NE(refused.find(kSuccess), std::string::npos);
}

TEST_F(VoraxSSDJobTest, ShowAllListsEveryPropertyOfTheDriveAndEverySubJobRow)
{
    // Index 8 is the same drive as workstationNvmeSerial in the earlier listing. ShowAll asks for
    // everything it has.
    const std::string response = respond(
        RequestText{"VoraxSSD", "GetProperties", true, "Index", "8", attribute("ShowAll", "boolean", "true")}.text());
    // Names of the listed properties in listing order, so their prefix can be compared with the
    // drive's own sorted keys.
    const std::vector<std::string> names = marlux::testing::propertyNamesIn(response);
    const std::shared_ptr<qvk::core::Device> drive = deviceWithSerial(workstationNvmeSerial);
    ASSERT_NE(drive, nullptr);
    // The drive's own properties first, by key without regard to case, then the rows.
    std::vector<std::string> own;
    // Takes the drive's own keys straight from the scanned device; the listing must reproduce
    // these first.
    for (const auto& entry : drive->properties) {
        own.push_back(entry.first);
    }
    // Sorting name-only Property objects with Property's operator< reproduces the listing's order
    // without the test restating the rule.
    std::sort(own.begin(), own.end(), [](const std::string& a, const std::string& b) {
        return qvk::core::Property(a, "", "string") < qvk::core::Property(b, "", "string");
    });
    // Checking the size first keeps the iterator arithmetic on the next line within range.
    ASSERT_GE(names.size(), own.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(own.size())), own);
    // These rows come from the feature sub-jobs, not from the drive's own properties; each must
    // appear somewhere in the listing.
    for (const char* row : {"AggregationThreshold", "IOCompletionQueuesRequested", "SMBusAddress", "TempThreshold",
                            "VolatileWriteCacheEnabled", "WriteAtomicityDisableNormal"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), row), names.end()) << row;
    }
    // A feature the drive refuses is silent nowhere: the row was asked by name.
    EXPECT_NE(
        response.find(
            R"(name="DisableThermalThrottle" size="50" type="string" value="The selected drive does not support this feature.")"),
        std::string::npos);
    // Even when everything is asked for, no placeholder appears here: every listed name is one the
    // drive or a sub-job had.
    EXPECT_EQ(response.find("Property not found"), std::string::npos);
}

TEST_F(VoraxSSDJobTest, TheNamespaceRuleComparesTheKeyExactly)
{
    // Every scanned drive is given NamespaceId 3. A drive that then omits it has filtered it by
    // rule, not for lack of a value.
    for (const auto& device : scanned()) {
        device->setUint32(props::NamespaceId(), 3);
    }
    // Asks drive 6, whose key lacks the maker's name, for a single property under the given
    // spelling.
    const auto named = [&](const std::string& key) {
        return respond(RequestText{"VoraxSSD", "GetProperties", false, "SerialNumber", "OM0S16A00471", "",
                                   attribute(key, "uint32")}
                           .text());
    };
    // Hidden on a drive that is not the maker's NVMe drive, without a placeholder.
    EXPECT_EQ(named("NamespaceId"), listing(R"(<Object category="attributeList" key="6 SSD OM0S16A00471"></Object>)"));
    // The hiding rule matches only the exact spelling. The lower-case name slips past it and is
    // listed with value 3, with the name itself as display name.
    EXPECT_EQ(
        named("namespaceid"),
        listing(
            R"(<Object category="attributeList" key="6 SSD OM0S16A00471"><Property category="attribute" displayName="NamespaceId" name="NamespaceId" size="4" type="uint32" value="3"/></Object>)"));
    // On the maker's NVMe drive the exact name is listed, so the rule hides the property by drive,
    // not by name alone.
    EXPECT_NE(respond(RequestText{"VoraxSSD", "GetProperties", false, "SerialNumber", workstationNvmeSerial, "",
                                  attribute("NamespaceId", "uint32")}
                          .text())
                  .find(R"(name="NamespaceId" size="4" type="uint32" value="3")"),
              std::string::npos);
}

TEST_F(VoraxSSDJobTest, OrvantaIsListedAsTheEndOfSupportMessage)
{
    // Drive 6 is given Orvanta false, so the named case shows that the stored value is not what
    // gets listed.
    for (const auto& device : scanned()) {
        if (device->getString(props::SerialNumber()) == "OM0S16A00471") {
            device->setBool(props::Orvanta(), false);
        }
    }
    // Named on a drive holding it false: the message all the same.
    const std::string named = respond(RequestText{"VoraxSSD", "GetProperties", false, "SerialNumber", "OM0S16A00471",
                                                  "", attribute("Orvanta", "boolean")}
                                          .text());
    // The boolean that was asked for comes back as the string message, size 105 as in the default
    // listing.
    EXPECT_EQ(named, listing(std::string(R"(<Object category="attributeList" key="6 SSD OM0S16A00471">)") +
                             R"(<Property category="attribute" displayName="Orvanta" name="Orvanta" size="105" )"
                             R"(type="string" value=")" +
                             kNoLongerSupported + R"("/></Object>)"));
    // Not named, on a drive without the brand: nothing.
    const std::string unnamed =
        respond(RequestText{"VoraxSSD", "GetProperties", false, "SerialNumber", "OM0S16A00471"}.text());
    // With the name absent from the request, drive 6 gets no Orvanta row even though it now stores
    // the property.
    EXPECT_EQ(unnamed.find("Orvanta"), std::string::npos);
}

TEST_F(VoraxSSDJobTest, TheKeyAttributeFallsBackOnTheModelAndOnIndexZero)
{
    // The first four scanned drives are rewritten in place, and their ProductFamily is removed, so
    // each key must come from the model.
    std::vector<std::shared_ptr<qvk::core::Device>>& devices = scanned();
    ASSERT_GE(devices.size(), 4u);
    // Each case gives the model to store, whether to keep Index, and the expected key. "VORAXabc"
    // starts with VORAX and gets "Vorax SSD". "VOR" is too short and "X VORAX" does not start with
    // it, so both get plain "SSD". The last case drops Index, and its key starts with 0.
    const struct {
        const char* model;
        bool index;
        const char* key;
    } cases[] = {
        {"VORAXabc", true, "0 Vorax SSD S0"},
        {"VOR", true, "1 SSD S1"},
        {"X VORAX", true, "2 SSD S2"},
        {"VORAX 1", false, "0 Vorax SSD S3"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        qvk::core::Device& device = *devices[i];
        device.removeProperty(props::ProductFamily());
        device.setString(props::ModelNumber(), cases[i].model);
        // Serials S0 to S3 make each key traceable to its case.
        device.setString(props::SerialNumber(), "S" + std::to_string(i));
        if (!cases[i].index) {
            device.removeProperty(props::Index());
        }
    }
    // Asks every drive for Firmware only; just the keys are read. The first four keys follow
    // device order, as in the default listing.
    const std::vector<std::string> keys = keysIn(
        respond(RequestText{"VoraxSSD", "GetProperties", false, "", "", "", attribute("Firmware", "string")}.text()));
    ASSERT_GE(keys.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(keys[i], cases[i].key) << cases[i].model;
    }
}

TEST_F(VoraxSSDJobTest, AMethodRequestDumpsEverySelectedDevice)
{
    // Selects two drives for a Method request: the SATA drive by serial and drive 8 by Index.
    const std::string request = marlux::testing::selecting(RequestText{"VoraxSSD", "Method"}.text(),
                                                           {{"SerialNumber", workstationSataSerial}, {"Index", "8"}});
    const std::string response = respond(request);
    // The dump is one Output object named Vorax SSDs, holding one device object per selected
    // drive.
    EXPECT_NE(
        response.find(R"(<Object category="Output" key="Vorax SSDs" name="Vorax SSDs"><Object category="device">)"),
        std::string::npos)
        << response;
    const std::regex device(R"(<Object category="device">)");
    // Exactly two device objects, one per selector. Both serials are found below, so the two
    // objects are for different drives.
    EXPECT_EQ(std::distance(std::sregex_iterator(response.begin(), response.end(), device), std::sregex_iterator()), 2);
    const std::size_t sata = response.find(workstationSataSerial);
    const std::size_t nvme = response.find(workstationNvmeSerial);
    // The SATA drive, index 5, is dumped before drive 8.
    EXPECT_LT(sata, nvme);
    // This check is needed besides the ordering check: npos is the largest size_t, so a missing
    // NVMe serial would still pass EXPECT_LT.
    EXPECT_NE(nvme, std::string::npos);
}

} // namespace
