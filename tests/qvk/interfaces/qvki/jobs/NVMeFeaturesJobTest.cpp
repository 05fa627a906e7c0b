// The NVMe features job through the engine on the simulated workstation: named and default
// properties, setting one, and the raw Get and Set Features of "Method" requests, with the
// commands the maker's NVMe driver received.
#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/features/nvme_features/NVMeFeature.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "tests/qvk/interfaces/qvki/jobs/JobEngine.h"
#include "tests/support/TemporaryFolder.h"
#include "wire/nvme/Admin.h"

namespace {

using marlux::testing::attribute;
using marlux::testing::RequestText;
using marlux::testing::selecting;
using marlux::testing::workstationNvmeSerial;
namespace props = qvk::core::properties;

constexpr BYTE kSetFeatures = wire::nvme::admin_opcode::setFeatures;
constexpr BYTE kGetFeatures = wire::nvme::admin_opcode::getFeatures;
// Serial of the simulated SAS drive; the job refuses it as not the maker's drive, as the refusal
// messages below show.
constexpr char kSasSerial[] = "OM0S16A00471";
// The feature a rescan reads first: identifying the maker's NVMe drive reads its native
// maximum.
constexpr std::uint32_t kRescanRead = 0xC2;

// Gives the expected status element; category and code are compared as given and are not
// interpreted here.
std::string status(int category, int code, const std::string& message)
{
    return marlux::testing::statusText(category, code, message);
}

// Builds the exact NVMeFeatures response text, so tests can compare respond's whole result as one
// string.
std::string response(const std::string& jobStatus, const std::string& output)
{
    return marlux::testing::responseText("NVMeFeatures", jobStatus, output);
}

const std::string kSuccess = marlux::testing::successText();

// The part of the response between the output's start and its end.
std::string outputOf(const std::string& text)
{
    const std::string start = R"(<Object category="Output">)";
    const std::size_t at = text.find(start);
    // Cutting 18 characters from the end drops the two closing "</Object>" tags, nine characters
    // each, of the output object and the job object. With no output object the result is empty, so
    // a response without output compares equal to an empty one.
    return at == std::string::npos ? "" : text.substr(at + start.size(), text.size() - at - start.size() - 18);
}

class NVMeFeaturesJobTest : public marlux::testing::JobEngine {
protected:
    // In Get and Set Features the low byte of command dword 10 is the NVMe feature identifier.
    // This therefore lists the features in the order they were sent, the rescan's read included,
    // over every request of the test so far.
    std::vector<std::uint32_t> featureIdsOf(BYTE opcode) const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& sent : nvmeCommands(opcode)) {
            ids.push_back(sent.entry.cdw10 & 0xFF);
        }
        return ids;
    }
};

// Each selection order must yield byte for byte the output of the NVMe drive alone. So the SAS
// drive adds no properties and does not change which keys the NVMe drive is asked for.
TEST_F(NVMeFeaturesJobTest, ADriveIsAskedForTheDefaultKeysByItsOwnFlagsWhateverItsPlaceInTheSelection)
{
    const std::string nvmeAlone = outputOf(
        respond(RequestText{"NVMeFeatures", "GetProperties", true, "SerialNumber", workstationNvmeSerial}.text()));
    // A refusal for lack of support stays silent, other refusals are reported.
    EXPECT_NE(
        nvmeAlone.find(
            R"(<Property category="attribute" displayName="Temperature Threshold" name="TempThreshold" size="4" type="sint32" value="70"/>)"),
        std::string::npos);
    // DisableThermalThrottle is refused for lack of support, so it is absent from the unasked
    // listing.
    EXPECT_EQ(nvmeAlone.find("DisableThermalThrottle"), std::string::npos);
    // Size 79 is the 78-character message plus one, the length-plus-one rule every refusal value
    // follows.
    EXPECT_NE(
        nvmeAlone.find(
            R"(name="PLPCheckInterval" size="79" type="string" value="Open Compute Project NVMe Cloud SSD Specification not supported on this drive.")"),
        std::string::npos);

    // The SAS drive is not the maker's NVMe drive: asked for nothing, before or after.
    for (const auto& order : {std::vector<std::pair<std::string, std::string>>{{"SerialNumber", kSasSerial},
                                                                               {"SerialNumber", workstationNvmeSerial}},
                              std::vector<std::pair<std::string, std::string>>{{"SerialNumber", workstationNvmeSerial},
                                                                               {"SerialNumber", kSasSerial}}}) {
        // The failure message names whichever drive came first in this order.
        const std::string both = respond(selecting(RequestText{"NVMeFeatures", "GetProperties"}.text(), order));
        EXPECT_EQ(outputOf(both), nvmeAlone) << order.front().second;
    }
    // Alone it lists nothing and the job succeeds.
    EXPECT_EQ(respond(RequestText{"NVMeFeatures", "GetProperties", true, "SerialNumber", kSasSerial}.text()),
              response(kSuccess, ""));
}

TEST_F(NVMeFeaturesJobTest, NamedKeysAreEachOneCommandAndEveryFailureIsReported)
{
    const std::string named = respond(RequestText{
        "NVMeFeatures", "GetProperties", true, "SerialNumber", workstationNvmeSerial, "",
        attribute("ArbitrationBurst", "uint32") + attribute("NoSuchKey", "uint32") +
            attribute("lowpriorityweightarbitration", "uint32") + attribute("DisableThermalThrottle", "boolean")}
                                          .text());
    // The unknown NoSuchKey leaves no trace, and the lowercase key comes back under its canonical
    // spelling. The refused key becomes a string property whose size, 50, is the 49-character
    // message plus one.
    EXPECT_EQ(
        named,
        response(
            kSuccess,
            R"(<Property category="attribute" displayName="Arbitration Burst" name="ArbitrationBurst" size="4" type="uint32" value="0"/>)"
            R"(<Property category="attribute" displayName="Low Priority Weight Arbitration" name="LowPriorityWeightArbitration" size="4" type="uint32" value="0"/>)"
            R"(<Property category="attribute" displayName="" name="DisableThermalThrottle" size="50" type="string" value="The selected drive does not support this feature."/>)"));
    // After the rescan's read, two keys of one feature cost two commands; the refused
    // feature sends none.
    EXPECT_EQ(featureIdsOf(kGetFeatures), (std::vector<std::uint32_t>{kRescanRead, 0x01, 0x01}));

    // The SAS drive is refused per key rather than for the whole job, so the job still succeeds;
    // size 27 is the 26-character message plus one.
    const std::string notMakers = respond(RequestText{"NVMeFeatures", "GetProperties", true, "SerialNumber", kSasSerial,
                                                      "", attribute("SMBusAddress", "uint32")}
                                              .text());
    EXPECT_EQ(
        notMakers,
        response(
            kSuccess,
            R"(<Property category="attribute" displayName="" name="SMBusAddress" size="27" type="string" value="Drive is not an Vorax SSD."/>)"));

    // On a drive of the cloud SSD standard, feature C2h is the read-only mode, which has
    // no native maximum to report.
    deviceWithSerial(workstationNvmeSerial)->setBool(props::OCPSupported(), true);
    // With OCPSupported set, the requested NativeMaxLBA yields no property at all rather than a
    // refusal, and the job still succeeds.
    EXPECT_EQ(respond(RequestText{"NVMeFeatures", "GetProperties", false, "SerialNumber", workstationNvmeSerial, "",
                                  attribute("NativeMaxLBA", "uint64")}
                          .text()),
              response(kSuccess, ""));
}

TEST_F(NVMeFeaturesJobTest, SetPropertyGoesThroughTheFeatureThatOwnsTheKey)
{
    const auto set = [&](const std::string& property) {
        return respond(
            RequestText{"NVMeFeatures", "SetProperty", true, "SerialNumber", workstationNvmeSerial, "", property}
                .text());
    };
    // The key is matched whatever its case.
    EXPECT_EQ(set(attribute("tempthreshold", "sint32", "65")), response(kSuccess, ""));
    const auto sets = nvmeCommands(kSetFeatures);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].entry.cdw10 & 0xFF, 0x04u);
    // Feature 04h is the temperature threshold, which NVMe takes in kelvins in the low 16 bits of
    // dword 11. So 65 is sent as 65 + 273 = 338.
    EXPECT_EQ(sets[0].entry.cdw11 & 0xFFFF, 65u + 273u);
    // The read-back gives 65 again, so the simulated drive kept the value it was sent.
    EXPECT_NE(respond(RequestText{"NVMeFeatures", "GetProperties", true, "SerialNumber", workstationNvmeSerial, "",
                                  attribute("TempThreshold", "sint32")}
                          .text())
                  .find(R"(name="TempThreshold" size="4" type="sint32" value="65")"),
              std::string::npos);

    // ArbitrationBurst can be read, as the test above shows, but setting it is refused at the job
    // level with 10/34.
    EXPECT_EQ(set(attribute("ArbitrationBurst", "uint32", "1")),
              response(status(10, 34, "Feature is not supported."), ""));
    // A key that belongs to no feature, such as the serial number, is refused with code 36
    // instead.
    EXPECT_EQ(set(attribute("SerialNumber", "string", "X")),
              response(status(10, 36, "Invalid property specified."), ""));
    // Still only the temperature threshold's command: neither refusal reached the drive.
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), 1u);
}

TEST_F(NVMeFeaturesJobTest, AGetMethodReadsTheDefaultFeaturesOneObjectEach)
{
    const std::string text = respond(RequestText{"NVMeFeatures", "Method", true, "SerialNumber", workstationNvmeSerial,
                                                 attribute("SetGetType", "string", "GET")}
                                         .text());
    // Every object is named after the job and keyed by the drive; CBh is refused by the
    // drive, D9h by the feature before anything is sent.
    const std::regex object(R"re(<Object category="([a-zA-Z]+)" key="PHYU0800B1142W8" name="NVMeFeatures">)re");
    std::vector<std::string> categories;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), object); it != std::sregex_iterator(); ++it) {
        categories.push_back((*it)[1]);
    }
    const std::string a = "attributeList";
    const std::string s = "status";
    // There are fifteen objects but only fourteen commands after the rescan's read. The third
    // object is the status for CBh, which was sent. The thirteenth is the status for D9h, which
    // falls between 04h and 06h and was never sent.
    EXPECT_EQ(categories, (std::vector<std::string>{a, a, s, a, a, a, a, a, a, a, a, a, s, a, a}));
    EXPECT_EQ(featureIdsOf(kGetFeatures), (std::vector<std::uint32_t>{kRescanRead, 0x01, 0x0B, 0xCB, 0x05, 0x08, 0x09,
                                                                      0xE2, 0xC2, 0x07, 0x02, 0xC8, 0x04, 0x06, 0x0A}));
    // Per-feature failures do not fail the job; its own status stays success.
    EXPECT_NE(text.find(kSuccess), std::string::npos);

    // Without a direction nothing is sent after the rescan's read and the job carries the
    // refusal.
    machine->clearRequests();
    // clearRequests empties the recorded commands, so the one read seen afterwards comes from this
    // request's own rescan.
    EXPECT_EQ(respond(RequestText{"NVMeFeatures", "Method", true, "SerialNumber", workstationNvmeSerial}.text()),
              response(status(0, 36, "Invalid arguments."), ""));
    EXPECT_EQ(featureIdsOf(kGetFeatures), std::vector<std::uint32_t>{kRescanRead});
}

TEST_F(NVMeFeaturesJobTest, ASetMethodSendsTheRequestsFieldsAndTheInputFile)
{
    // Every call carries SetGetType "set" in lowercase, while the GET test above uses uppercase;
    // both reach their direction.
    const auto method = [&](const std::string& properties, const std::string& serial = workstationNvmeSerial) {
        return respond(RequestText{"NVMeFeatures", "Method", true, "SerialNumber", serial,
                                   attribute("SetGetType", "string", "set") + properties}
                           .text());
    };
    const std::string keyed = R"( key="PHYU0800B1142W8" name="NVMeFeatures">)";
    // A Method reports its status per drive, as an object keyed by the drive. The status text is
    // reused with the key and job name spliced in at its first '>'.
    const auto statusObject = [&](int category, int code, const std::string& message) {
        std::string object = status(category, code, message);
        return object.replace(object.find('>'), 1, keyed);
    };

    // FeatureId and DWORD11 reach the command unchanged: feature 4 with dword 11 exactly 348, with
    // none of SetProperty's kelvin conversion.
    EXPECT_EQ(method(attribute("FeatureId", "uint8", "4") + attribute("DWORD11", "uint32", "348")),
              response(kSuccess, statusObject(0, 0, "Completed successfully.")));
    ASSERT_EQ(nvmeCommands(kSetFeatures).size(), 1u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw10 & 0xFF, 0x04u);
    EXPECT_EQ(nvmeCommands(kSetFeatures)[0].entry.cdw11, 348u);

    // Without a feature the base class sends identifier 0, which the drive refuses.
    EXPECT_EQ(method(""), response(kSuccess, statusObject(23, 2, "Invalid Field in Command")));
    // back() is the newest recorded command, the one this request sent.
    EXPECT_EQ(nvmeCommands(kSetFeatures).back().entry.cdw10 & 0xFF, 0x00u);

    // The input file's bytes are the data; an empty, missing or oversized file sends nothing.
    marlux::testing::TemporaryFolder folder;
    const auto write = [&](const std::string& name, std::size_t size) {
        // Each file holds size copies of the byte 5Ah, so the drive's payload can be compared with
        // what was written.
        std::ofstream(folder.file(name), std::ios::binary) << std::string(size, '\x5A');
        return folder.file(name);
    };
    // One LBA range entry of 64 bytes.
    const std::string range = write("range.bin", 64);
    // The response is not checked here; only the payload that reached the drive is.
    method(attribute("FeatureId", "uint8", "3") + attribute("InputFile", "string", range));
    const auto withData = nvmeCommands(kSetFeatures).back();
    EXPECT_EQ(withData.entry.cdw10 & 0xFF, 0x03u);
    // The payload may be longer than the file, so only its first 64 bytes are compared.
    ASSERT_GE(withData.data.size(), 64u);
    EXPECT_EQ(std::string(withData.data.begin(), withData.data.begin() + 64), std::string(64, '\x5A'));

    // Counts the commands sent so far, before the bad files are tried.
    const std::size_t sent = nvmeCommands(kSetFeatures).size();
    for (const std::string& file :
         {write("empty.bin", 0), folder.file("missing.bin"),
          write("large.bin", qvk::interfaces::qvki::NVMeFeaturesJob::kLargestInputFile + 1)}) {
        // Each bad file fails only the drive's status, with 10/54, while the job itself succeeds.
        EXPECT_EQ(method(attribute("FeatureId", "uint8", "4") + attribute("InputFile", "string", file)),
                  response(kSuccess, statusObject(10, 54, "Failed reading a file necessary for the feature.")))
            << file;
    }
    EXPECT_EQ(nvmeCommands(kSetFeatures).size(), sent);
}

TEST_F(NVMeFeaturesJobTest, AfterADriveFailsASetMethodLeavesTheLaterDrivesAlone)
{
    const std::string text =
        respond(selecting(RequestText{"NVMeFeatures", "Method", true, "", "",
                                      attribute("SetGetType", "string", "set") + attribute("FeatureId", "uint8", "4")}
                              .text(),
                          {{"SerialNumber", kSasSerial}, {"SerialNumber", workstationNvmeSerial}}));
    const std::string refusal = status(10, 1, "Drive is not an Vorax SSD.");
    std::string first = refusal;
    first.replace(first.find('>'), 1, R"( key="OM0S16A00471" name="NVMeFeatures">)");
    std::string second = refusal;
    second.replace(second.find('>'), 1, R"( key="PHYU0800B1142W8" name="NVMeFeatures">)");
    // The SAS drive's refusal is repeated under the NVMe drive's own key, even though that drive
    // accepts a set on its own; the job still succeeds.
    EXPECT_EQ(text, response(kSuccess, first + second));
    // Neither drive received a Set Features.
    EXPECT_TRUE(nvmeCommands(kSetFeatures).empty());
}

TEST(NVMeFeaturesJobFactory, UnknownIdentifiersGoToTheBaseClassWithTheirLowByte)
{
    namespace nf = qvk::features::nvme_features;
    // Namespace 7 on the device shows which features take it. Of these cases only 05h and 0Bh do;
    // every other feature, the base class included, gets 0.
    const auto device = std::make_shared<qvk::core::Device>();
    device->setUint32(props::NamespaceId(), 7);
    const struct {
        std::int32_t id;
        std::uint8_t featureId;
        std::uint32_t namespaceId;
    } cases[] = {{0x00, 0x00, 0}, {0x0C, 0x0C, 0}, {0xCB, 0xCB, 0}, {0xE2, 0xE2, 0}, {0x105, 0x05, 0},
                 {0x05, 0x05, 7}, {0x0B, 0x0B, 7}, {0x01, 0x01, 0}, {0xC8, 0xC8, 0}};
    for (const auto& test : cases) {
        const std::unique_ptr<nf::NVMeFeature> feature =
            qvk::interfaces::qvki::NVMeFeaturesJob::createFeature(test.id, device);
        // createFeature returns a feature for every identifier tried, known or not.
        ASSERT_NE(feature, nullptr);
        EXPECT_EQ(feature->parameters.getUint8(props::FeatureId()), test.featureId) << test.id;
        EXPECT_EQ(feature->parameters.getUint32(props::NamespaceId()), test.namespaceId) << test.id;
    }
}

} // namespace
