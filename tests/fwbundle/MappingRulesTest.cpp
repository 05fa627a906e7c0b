// The store's mapping rules, through the mapping export: which drives get which package.
#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "tests/fwbundle/StoreModule.h"

namespace {

using marlux::testing::negotiate;
using marlux::testing::readReply;
using marlux::testing::requestFor;
using marlux::testing::storeModule;
using qvk::core::Property;
using qvk::core::PropertyMap;
namespace product_lists = qvk::features::product_identifiers::product_lists;

// The two families come from the product lists' groups 26 and 74;
// ServeTheDrivesTheCatalogueIdentifies checks that the catalogue identifies the rules' models as
// exactly these groups.
const std::string FIRST_FAMILY(product_lists::productOfGroup(26));
const std::string SECOND_FAMILY(product_lists::productOfGroup(74));
const std::string KELM = qvk::constants::CUSTOMER_KELM;
// The two 32GB models differ only in 4418TE versus 4417TE, and both map to PACKAGE_32GB.
const char* const MODEL_32GB_18 = "K71 QDXMWTRV4418TE NVME VORAX 32GB";
const char* const MODEL_32GB_17 = "K71 QDXMWTRV4417TE NVME VORAX 32GB";
const char* const MODEL_1024GB = "K71 QDXMWTRV4418T NVME VORAX 1024GB";
const char* const MODEL_512GB = "K71 QDXMWTRV4417T NVME VORAX 512GB";
// Package names the store's rules are expected to return, compared with the reply's Package entry.
const char* const PACKAGE_32GB = "W8237196_004_unsigned_kelm_client_signed";
const char* const PACKAGE_1024GB = "9310_MRV417k2TD_1024";
const char* const PACKAGE_512GB = "9310_MRV417k2TD_512";

// Each char is cast to unsigned char before tolower, because a negative char value is undefined
// for tolower. Used by the "Product in other case" case.
std::string lowerCase(std::string text)
{
    for (char& character : text) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return text;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A drive's attributes as string properties, under exactly the keys given.
PropertyMap drive(const Attributes& attributes)
{
    // Each key is used as both name and display name, exactly as given and with its case kept,
    // which the lower-case and duplicate-key tests rely on.
    PropertyMap map;
    for (const auto& [key, value] : attributes) {
        Property property(key, key, qvk::core::property_types::string());
        property.setString(value);
        map.add(property);
    }
    return map;
}

// A served drive of a family with one attribute changed or added.
Attributes servedDrive(const std::string& product, const std::string& model, Attributes changes = {})
{
    // The default drive a rule serves: Product, OEM CUSTOMER_KELM, firmware 9309, the model and a
    // plain serial. Unchanged, it maps to status 65 with destination 9310.
    Attributes attributes = {{"Product", product},
                             {"OEM", KELM},
                             {"Firmware", "9309"},
                             {"ModelNumber", model},
                             {"SerialNumber", "BTLJ8142072H"}};
    // A change replaces every attribute whose key matches exactly, case included, and is otherwise
    // appended. For example, {"OEM", "kelm"} replaces OEM, while {"ErrorString", ...} becomes a
    // sixth attribute.
    for (const auto& change : changes) {
        bool replaced = false;
        for (auto& attribute : attributes) {
            if (attribute.first == change.first) {
                attribute.second = change.second;
                replaced = true;
            }
        }
        if (!replaced) {
            attributes.push_back(change);
        }
    }
    return attributes;
}

// The three parts of a mapping reply the tests check: status code, destination firmware and
// package name.
struct Outcome {
    uint64_t status;
    std::string destination;
    std::string package;
};

// Sends the request through negotiate to the mapping entry of the store module. The call must
// succeed with code 0 and a reply of exactly four entries with fixed types. Source is always empty
// and Status is 8 bytes wide. Package is read with getString, the form the expected outcomes are
// written in.
Outcome map(const std::string& request)
{
    const auto result = negotiate(storeModule().mapping, request);
    EXPECT_EQ(result.code, 0);
    PropertyMap reply;
    EXPECT_TRUE(readReply(result.text, reply));
    EXPECT_EQ(reply.size(), 4u) << result.text;
    // A missing key reads as "absent", so it fails as a type mismatch instead of dereferencing
    // end().
    const auto typeOf = [&reply](const std::string& key) {
        const auto entry = reply.find(key);
        return entry == reply.end() ? std::string("absent") : entry->second.getType();
    };
    EXPECT_EQ(typeOf("Source"), "string");
    EXPECT_EQ(typeOf("Destination"), "string");
    EXPECT_EQ(typeOf("Package"), "vectorOfStrings");
    EXPECT_EQ(typeOf("Status"), "uint64");
    EXPECT_EQ(reply.getString("Source"), "");
    EXPECT_EQ(reply.getSize("Status"), 8u);
    return {reply.getUint64("Status"), reply.getString("Destination"), reply.getString("Package")};
}

struct RuleCase {
    const char* name;
    Attributes attributes;
    Outcome expected;
};

TEST(MappingRules, DecideEachDrivesPackage)
{
    // Status 64 with an empty destination and package is what the cases call current. Status 68 is
    // a refusal, carrying destination 9310 when a rule matched the drive and an empty one
    // otherwise.
    const Outcome current{64, "", ""};
    const Outcome refusedUnmatched{68, "", ""};
    const Outcome refusedMatched{68, "9310", ""};
    // From these cases: key names match in any case, and so does the model text. Product, OEM and
    // firmware must match exactly, so a lower-cased product, "KELM", "kelm", "9309 " or "09309"
    // get no package. A serial starting with *, or holding Assert or CONTEXT, is refused, and so
    // is an ErrorString; a * inside the serial is not. A model holding Boot is refused without a
    // match.
    const std::vector<RuleCase> cases = {
        {"no attributes", {}, current},
        {"first family, 4418TE", servedDrive(FIRST_FAMILY, MODEL_32GB_18), {65, "9310", PACKAGE_32GB}},
        {"first family, 4417TE", servedDrive(FIRST_FAMILY, MODEL_32GB_17), {65, "9310", PACKAGE_32GB}},
        {"second family, 1024GB", servedDrive(SECOND_FAMILY, MODEL_1024GB), {65, "9310", PACKAGE_1024GB}},
        {"second family, 512GB", servedDrive(SECOND_FAMILY, MODEL_512GB), {65, "9310", PACKAGE_512GB}},
        {"model and firmware in lower case",
         servedDrive(SECOND_FAMILY, "k71 qdxmwtrv4417t nvme vorax 512gb"),
         {65, "9310", PACKAGE_512GB}},
        {"key in lower case",
         {{"product", SECOND_FAMILY}, {"oem", KELM}, {"firmware", "9309"}, {"modelnumber", MODEL_512GB}},
         {65, "9310", PACKAGE_512GB}},
        {"a family's model without a rule", servedDrive(FIRST_FAMILY, "K71 QDXMWTRV4419TE NVME VORAX 16GB"), current},
        {"first family with a second-family model", servedDrive(FIRST_FAMILY, MODEL_512GB), current},
        {"second family with a first-family model", servedDrive(SECOND_FAMILY, MODEL_32GB_18), current},
        {"a variant of the family", servedDrive(qvk::constants::PRODUCT_ILVESTRA_DP, MODEL_32GB_18), current},
        {"Product in other case", servedDrive(lowerCase(SECOND_FAMILY), MODEL_512GB), current},
        {"OEM in capitals", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"OEM", "KELM"}}), current},
        {"OEM in lower case", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"OEM", "kelm"}}), current},
        {"another OEM", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"OEM", qvk::constants::CUSTOMER_GENERIC}}), current},
        {"no OEM", {{"Product", SECOND_FAMILY}, {"Firmware", "9309"}, {"ModelNumber", MODEL_512GB}}, current},
        {"firmware with a trailing blank", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"Firmware", "9309 "}}), current},
        {"firmware with a leading zero", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"Firmware", "09309"}}), current},
        {"firmware already current", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"Firmware", "9310"}}), current},
        {"serial starting with *", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"SerialNumber", "*BTLJ8142"}}),
         refusedMatched},
        {"serial holding Assert", servedDrive(FIRST_FAMILY, MODEL_32GB_18, {{"SerialNumber", "BTLJAssert1"}}),
         refusedMatched},
        {"serial holding CONTEXT", servedDrive(SECOND_FAMILY, MODEL_1024GB, {{"SerialNumber", "CONTEXT_42"}}),
         refusedMatched},
        {"serial with * inside",
         servedDrive(SECOND_FAMILY, MODEL_512GB, {{"SerialNumber", "BT*LJ"}}),
         {65, "9310", PACKAGE_512GB}},
        {"error reported", servedDrive(SECOND_FAMILY, MODEL_512GB, {{"ErrorString", "Drive is locked"}}),
         refusedMatched},
        {"error reported, no rule", {{"ErrorString", "x"}}, refusedUnmatched},
        {"model holding Boot", servedDrive(SECOND_FAMILY, "K71 Boot Loader"), refusedUnmatched},
    };
    // SCOPED_TRACE names the failing case in every expectation's message.
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = map(requestFor(drive(c.attributes)));
        EXPECT_EQ(outcome.status, c.expected.status);
        EXPECT_EQ(outcome.destination, c.expected.destination);
        EXPECT_EQ(outcome.package, c.expected.package);
    }
}

// An attribute named twice in different case reads the same on every run: the exact key
// first, else the key that sorts first.
TEST(MappingRules, AnAttributeNamedTwiceIsReadDeterministically)
{
    // The base has no model or serial; with() appends the model keys in the order given.
    const Attributes base = {{"Product", SECOND_FAMILY}, {"OEM", KELM}, {"Firmware", "9309"}};
    const auto with = [&base](Attributes models) {
        Attributes attributes = base;
        attributes.insert(attributes.end(), models.begin(), models.end());
        return map(requestFor(drive(attributes))).status;
    };
    // The exact key ModelNumber wins over the other spellings, so the result is 65. Without it,
    // "MODELNUMBER" sorts before "modelnumber", since upper-case ASCII comes first. Its value
    // decides: MODEL_512GB gives 65 on the second line, and "other" gives 64 on the third.
    EXPECT_EQ(with({{"MODELNUMBER", "other"}, {"ModelNumber", MODEL_512GB}, {"modelnumber", "other"}}), 65u);
    EXPECT_EQ(with({{"MODELNUMBER", MODEL_512GB}, {"modelnumber", "other"}}), 65u);
    EXPECT_EQ(with({{"MODELNUMBER", "other"}, {"modelnumber", MODEL_512GB}}), 64u);
}

// Only the Property children of a root Object describe the drive.
TEST(MappingRules, ARootOtherThanAnObjectDescribesNoDrive)
{
    // Strips the Object wrapper: everything after the first '>' following "<Object" and before the
    // last "</Object>", which leaves only the Property elements.
    std::string properties = requestFor(drive(servedDrive(SECOND_FAMILY, MODEL_512GB)));
    properties = properties.substr(properties.find('>', properties.find("<Object")) + 1);
    properties.resize(properties.rfind("</Object>"));
    for (const char* root : {"Message", "List"}) {
        SCOPED_TRACE(root);
        // The same properties under a Message or List root give 64, and under an Object root give
        // 65. A lone Property root also gives 64.
        const std::string request = std::string("<") + root + ">" + properties + "</" + root + ">";
        EXPECT_EQ(map(request).status, 64u);
    }
    EXPECT_EQ(map("<Object>" + properties + "</Object>").status, 65u);
    EXPECT_EQ(map("<Property category=\"attribute\" name=\"Product\" type=\"string\" value=\"x\"/>").status, 64u);
}

// The store reads a drive's request for the attributes its rules use alone. Whatever
// else the request holds must change nothing, and an attribute the reader drops (a
// number that is none) must stay dropped, so that another spelling of its key counts.
TEST(MappingRules, OnlyTheAttributesTheRulesUseDecide)
{
    // Raw Property elements are inserted just before the closing </Object>, after the drive's own
    // properties.
    const auto withElements = [](const Attributes& attributes, const std::vector<std::string>& elements) {
        std::string request = requestFor(drive(attributes));
        std::string inserted;
        for (const std::string& element : elements) {
            inserted += element;
        }
        request.insert(request.rfind("</Object>"), inserted);
        return request;
    };
    // Every element is written with size="1" whatever its type, so the reader has to handle types
    // and sizes that disagree.
    const auto element = [](const std::string& key, const std::string& type, const std::string& value,
                            const std::string& category = "attribute") {
        return "<Property category=\"" + category + "\" displayName=\"" + key + "\" name=\"" + key +
               "\" size=\"1\" type=\"" + type + "\" value=\"" + value + "\"/>";
    };
    std::vector<std::string> others;
    // 64 rounds of four give 256 extra elements; each "Broken" uint8 holds text that is no number
    // and is dropped by the reader.
    for (int i = 0; i < 64; ++i) {
        const std::string n = std::to_string(i);
        others.push_back(element("Bytes" + n, "bytepointer", "00FF7A" + n));
        others.push_back(element("Count" + n, "uint64", n));
        others.push_back(element("Flag" + n, "boolean", "true"));
        others.push_back(element("Broken" + n, "uint8", "not a number"));
    }
    // noSerial removes the SerialNumber attribute, so the serial rule sees only the spellings
    // inserted in a case.
    const Attributes served = servedDrive(SECOND_FAMILY, MODEL_512GB);
    Attributes noSerial;
    for (const auto& attribute : served) {
        if (attribute.first != "SerialNumber") {
            noSerial.push_back(attribute);
        }
    }
    const struct {
        const char* name;
        std::string request;
        uint64_t status;
    } cases[] = {
        {"among many other attributes", withElements(served, others), 65},
        {"keys that only begin like a rule's",
         withElements(served, {element("SerialNumberX", "string", "*x"), element("Serial", "string", "*x"),
                               element("ErrorStrings", "string", "locked")}),
         65},
        {"an error in another category", withElements(served, {element("ErrorString", "string", "x", "other")}), 65},
        {"another spelling beside the exact key", withElements(served, {element("SERIALNUMBER", "string", "*x")}), 65},
        {"another spelling alone", withElements(noSerial, {element("SERIALNUMBER", "string", "*x")}), 68},
        {"a dropped exact key leaves another spelling",
         withElements(noSerial, {element("SerialNumber", "uint8", "*x"), element("serialNumber", "string", "*x")}), 68},
        {"a dropped exact key alone", withElements(noSerial, {element("SerialNumber", "uint8", "*x")}), 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map(c.request).status, c.status);
    }
}

// The families are the ones the catalogue identifies: a drive it names by a rule's model
// (as one of the store's customer's drives) gets that rule's package.
TEST(MappingRules, ServeTheDrivesTheCatalogueIdentifies)
{
    using namespace qvk::features::product_identifiers;
    struct Served {
        const char* model;
        unsigned group;
        const char* package;
    };
    // Each rule's model with its expected catalogue group and package.
    for (const Served& served : {Served{MODEL_32GB_18, 26, PACKAGE_32GB}, Served{MODEL_32GB_17, 26, PACKAGE_32GB},
                                 Served{MODEL_1024GB, 74, PACKAGE_1024GB}, Served{MODEL_512GB, 74, PACKAGE_512GB}}) {
        SCOPED_TRACE(served.model);
        // The catalogue must identify the model as its group's product and hold a model string for
        // that product under the KELM customer. Only then is the drive sent through mapping,
        // expecting 65 and the package.
        const ProductColumns columns = productCatalogue().identify(ProductMatchInput::fromTexts(served.model));
        ASSERT_TRUE(columns.product.has_value());
        const std::string product(*columns.product);
        EXPECT_EQ(product, product_lists::productOfGroup(served.group));
        EXPECT_TRUE(productCatalogue().modelStringForProduct(product, KELM).has_value());

        const Outcome outcome = map(requestFor(drive(servedDrive(product, served.model))));
        EXPECT_EQ(outcome.status, 65u);
        EXPECT_EQ(outcome.package, served.package);
    }
}

} // namespace
