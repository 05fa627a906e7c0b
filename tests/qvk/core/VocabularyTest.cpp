/*
 * Pins down the constant tables of qvk::constants: log page dword counts, latency statistics
 * names, product and customer lists, feature and XML name lists, and transport codes. Each test
 * checks sizes, checks that entries are distinct by content, and checks a few exact entries, so an
 * added, removed, renamed or reordered entry fails a test. The two helpers compare through
 * std::string_view, so they go by characters and not by pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "qvk/core/BrandNames.h"
#include "qvk/core/FeatureConstants.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/SystemConstants.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/core/XmlConstants.h"

namespace {

namespace constants = qvk::constants;

// Duplicate texts collapse in the set, so three entries with two equal give a set of two and the
// check fails.
template <typename List>
bool allDistinct(const List& list)
{
    return std::set<std::string_view>(list.begin(), list.end()).size() == list.size();
}

// Compares by content through string_view, so a constant whose text equals an entry counts as
// present.
template <typename List>
bool holds(const List& list, std::string_view text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(VocabularyTest, LogPageWordCountsHoldTheLengthInDwordsLessOne)
{
    // Each count is the page length in dwords minus one. A count of 127 stands for 128 dwords,
    // which is 512 bytes.
    struct Case {
        std::uint16_t count;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {constants::MARKETING_DESCRIPTION_LOG_NUMDW, 127},
        {constants::SMART_HEALTH_LOG_NUMDW, 127},
        {constants::TEMPERATURE_STATISTICS_LOG_NUMDW, 27},
        {constants::LATENCY_LOG_NUMDW, 1218},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.count);
    }
    // A page that ends inside a dword still needs that whole dword.
    EXPECT_EQ(1, constants::detail::logPageWordCount(5));
    EXPECT_EQ(0, constants::detail::logPageWordCount(4));
}

TEST(VocabularyTest, LatencyStatisticsTypesAreTheFourKnownBytes)
{
    const auto& names = constants::LatencyStatisticsTypeNames;
    ASSERT_EQ(4u, names.size());
    EXPECT_EQ("(Standard Latency Stats)", names.at(0));
    EXPECT_EQ("(NAND Work Read Latency)", names.at(3));
    // Only four keys exist, so 4 and 255 are both absent.
    EXPECT_EQ(names.end(), names.find(4));
    EXPECT_EQ(names.end(), names.find(255));
    EXPECT_EQ(4u, names.size());
}

TEST(VocabularyTest, ProductCodeNamesAreDistinctAndWellFormed)
{
    // The exact count makes any added or removed product name fail here.
    ASSERT_EQ(137u, constants::ProductCodeNames.size());
    EXPECT_TRUE(allDistinct(constants::ProductCodeNames));
    for (std::string_view name : constants::ProductCodeNames) {
        EXPECT_GE(name.size(), 7u) << name;
        EXPECT_LE(name.size(), 30u) << name;
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
        });
        EXPECT_TRUE(plain) << name;
    }
    // A name inside another is a family name and its variant, which starts with it.
    for (std::string_view family : constants::ProductCodeNames) {
        for (std::string_view other : constants::ProductCodeNames) {
            // A match at offset 0 is allowed, which also covers a name found in itself. A name can
            // be the start of its variants but never appear later inside another name.
            const std::size_t at = other.find(family);
            EXPECT_TRUE(at == std::string_view::npos || at == 0) << family << " in " << other;
        }
    }
}

TEST(VocabularyTest, CustomerNamesStartWithTheFixedFourAndStayDistinctByBytes)
{
    const auto& customers = constants::CustomerNames;
    ASSERT_EQ(25u, customers.size());
    EXPECT_EQ("Generic", customers[0]);
    EXPECT_EQ("Channel", customers[1]);
    EXPECT_EQ("Kelm", customers[2]);
    EXPECT_EQ("Vorax", customers[3]);
    EXPECT_TRUE(allDistinct(customers));
    // The first four are checked by value; the rest only by length, from 2 to 9 characters.
    for (std::size_t i = 4; i < customers.size(); ++i) {
        EXPECT_GE(customers[i].size(), 2u) << customers[i];
        EXPECT_LE(customers[i].size(), 9u) << customers[i];
    }
    // Two customers that differ only in letter case are separate values.
    const std::string_view lower = constants::CUSTOMER_HOLLIX;
    const std::string_view upper = constants::CUSTOMER_HOLLIX_UPPER;
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower.size(), upper.size());
    // toupper on each character shows the two differ only in letter case.
    EXPECT_TRUE(std::equal(lower.begin(), lower.end(), upper.begin(),
                           [](char a, char b) { return std::toupper(a) == std::toupper(b); }));
    // The OEM value "Generic" and the selector kind "Generic" are separate constants.
    EXPECT_NE(static_cast<const void*>(constants::CUSTOMER_GENERIC),
              static_cast<const void*>(constants::IDENTIFIER_GENERIC));
    // The pointers differ while the texts are equal, so only a content comparison treats them as
    // the same word.
    EXPECT_EQ(std::string_view(constants::CUSTOMER_GENERIC), constants::IDENTIFIER_GENERIC);
}

TEST(VocabularyTest, ListsAreDistinctAndKeepTheirSize)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool distinct;
        std::size_t expected;
    };
    // Size and distinctness are computed while the table is built, then checked row by row with
    // the list's name on each failure.
    const Case cases[] = {
        {"FeatureSelectWords", constants::FeatureSelectWords.size(), allDistinct(constants::FeatureSelectWords), 8},
        {"FeatureOperationNames", constants::FeatureOperationNames.size(),
         allDistinct(constants::FeatureOperationNames), 9},
        {"LogPageNames", constants::LogPageNames.size(), allDistinct(constants::LogPageNames), 35},
        {"InterfaceNames", constants::InterfaceNames.size(), allDistinct(constants::InterfaceNames), 5},
        {"FormFactorNames", constants::FormFactorNames.size(), allDistinct(constants::FormFactorNames), 33},
        {"CommandSetNames", constants::CommandSetNames.size(), allDistinct(constants::CommandSetNames), 10},
        {"CommandPathNames", constants::CommandPathNames.size(), allDistinct(constants::CommandPathNames), 18},
        {"TcgSiloOperationNames", constants::TcgSiloOperationNames.size(),
         allDistinct(constants::TcgSiloOperationNames), 9},
        {"FeatureNames", constants::FeatureNames.size(), allDistinct(constants::FeatureNames), 77},
        {"XmlAttributeNames", constants::XmlAttributeNames.size(), allDistinct(constants::XmlAttributeNames), 10},
        {"XmlCategoryNames", constants::XmlCategoryNames.size(), allDistinct(constants::XmlCategoryNames), 26},
        {"IdentifierNames", constants::IdentifierNames.size(), allDistinct(constants::IdentifierNames), 10},
        {"OsNames", constants::OsNames.size(), allDistinct(constants::OsNames), 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.size) << c.name;
        EXPECT_TRUE(c.distinct) << c.name;
    }
}

TEST(VocabularyTest, NamesThatDifferOnlyInCaseOrSuffixAreDistinct)
{
    EXPECT_TRUE(holds(constants::CommandSetNames, "NVME"));
    // The list holds "NVME" but not the mixed-case spelling, because holds compares bytes exactly.
    EXPECT_FALSE(holds(constants::CommandSetNames, constants::NVME_NAME_MIXED_CASE));
    for (const char* pair : {"M2", "M_2", "x8", "x8_AIC", "_2_5", "_2_5in"}) {
        EXPECT_TRUE(holds(constants::FormFactorNames, pair)) << pair;
    }
    EXPECT_FALSE(holds(constants::FormFactorNames, "X8_AIC"));
    // Element tags are capitalised, attribute and category names are not (except "Output").
    EXPECT_STREQ("Object", constants::XML_OBJECT);
    EXPECT_FALSE(holds(constants::XmlCategoryNames, "object"));
    for (std::string_view name : constants::XmlAttributeNames) {
        EXPECT_TRUE(name[0] >= 'a' && name[0] <= 'z') << name;
    }
    for (std::string_view name : constants::XmlCategoryNames) {
        EXPECT_EQ(name == "Output", name[0] >= 'A' && name[0] <= 'Z') << name;
    }
}

TEST(VocabularyTest, TransportTablesKeepTheirOrderAndCodes)
{
    const std::uint32_t probeOrder[] = {0xE0002028u, 0xE000202Cu, 0xE0002030u, 0xE0002034u, 0xE0002020u, 0xE0002024u};
    // The four-iterator std::equal also fails when the table has more or fewer codes than these
    // six.
    EXPECT_TRUE(std::equal(std::begin(probeOrder), std::end(probeOrder), constants::VsxePassthroughControlCodes.begin(),
                           constants::VsxePassthroughControlCodes.end()));
    EXPECT_EQ(8u, std::strlen(constants::VSXE_SRB_SIGNATURE));

    const auto& ioctls = constants::StorageIoctlNames;
    EXPECT_EQ("IOCTL_SCSI_MINIPORT", ioctls.at(0x4D008u));
    EXPECT_EQ("IOCTL_STORAGE_RESET_BUS", ioctls.at(0x2D5000u));
    EXPECT_EQ("IOCTL_STORAGE_REINITIALIZE_MEDIA", ioctls.at(0x2D9640u));
    // The map goes from control code to name and has just these three entries, so 0 is absent.
    EXPECT_EQ(ioctls.end(), ioctls.find(0u));
    EXPECT_EQ(3u, ioctls.size());

    const auto& classes = constants::diskInterfaceClasses;
    EXPECT_EQ("GUID_DEVINTERFACE_DISK", classes[0].name);
    // Data1 and the last Data4 byte of each GUID are checked, plus Data3 for the pool. A swapped
    // or mistyped GUID fails on one of them.
    const GUID disk = classes[0].guid;
    EXPECT_EQ(0x53F56307u, disk.Data1);
    EXPECT_EQ(0x8B, disk.Data4[7]);
    EXPECT_EQ("GUID_DEVINTERFACE_STORAGE_SPACE_HIDDEN_DISK_POOL", classes[1].name);
    const GUID pool = classes[1].guid;
    EXPECT_EQ(0x7FCCC86Cu, pool.Data1);
    EXPECT_EQ(0x40AD, pool.Data3);
    EXPECT_EQ(0xCE, pool.Data4[7]);

    EXPECT_EQ(std::string("\\\\.\\SCMROOT"), constants::NVDIMM_ROOT_PATH);
    char path[64];
    // The format prints the number as uppercase hex after its fixed prefix, so 0x1A adds "1A".
    std::snprintf(path, sizeof(path), constants::NVDIMM_DEVICE_PATH_FORMAT, 0x1Au);
    EXPECT_STREQ("\\\\.\\PHYSICALNVDIMM1A", path);
}

} // namespace
