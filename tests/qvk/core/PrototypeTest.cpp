// The prototype helpers: clone and each level's own copyFrom through the class's copy
// constructor and copy assignment, shown on a finder with a middle level as the
// transports, finders and extensions derive.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/DeviceFinder.h"
#include "qvk/core/Prototype.h"

namespace qvk::core {
namespace {

// A middle level that cannot be cloned itself, with a field and a copy step of its own.
class Middle : public CopyStep<Middle, DeviceFinder> {
public:
    explicit Middle(std::string finderName) : CopyStep(std::move(finderName)) {}
    virtual std::string kind() const = 0;

    std::vector<std::string> libraries;
};

class Leaf : public Prototype<Leaf, Middle> {
public:
    Leaf() : Prototype("Leaf") {}
    explicit Leaf(std::string finderName) : Prototype(std::move(finderName)) {}
    void scan(DeviceScanList&) override { scratch.value.insert("scanned"); }
    std::string kind() const override { return "leaf"; }

    std::uint8_t option = 0;
    NotCopied<std::set<std::string>> scratch;
};

Leaf configured()
{
    Leaf leaf("Configured");
    leaf.option = 7;
    leaf.libraries = {"a.dll", "b.dll"};
    DeviceScanList none;
    leaf.scan(none);
    return leaf;
}

TEST(PrototypeTest, CloneIsOfTheClassWithEveryFieldButItsScratch)
{
    const Leaf source = configured();
    const std::unique_ptr<DeviceFinder> clone = source.clone();
    const auto* leaf = dynamic_cast<const Leaf*>(clone.get());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->getName(), "Configured");
    EXPECT_EQ(leaf->option, 7);
    EXPECT_EQ(leaf->libraries, (std::vector<std::string>{"a.dll", "b.dll"}));
    EXPECT_EQ(leaf->kind(), "leaf");
    EXPECT_TRUE(leaf->scratch.value.empty());
    EXPECT_EQ(source.scratch.value, std::set<std::string>{"scanned"});
}

TEST(PrototypeTest, EachLevelsCopyStepTakesThatLevelAndTheLevelsBelow)
{
    const Leaf source = configured();
    struct Case {
        const char* step;
        void (*copy)(Leaf& target, const Leaf& source);
        const char* name;
        std::uint8_t option;
        std::size_t libraries;
    };
    const Case cases[] = {
        {"leaf", [](Leaf& t, const Leaf& s) { t.copyFrom(s); }, "Configured", 7, 2},
        {"middle", [](Leaf& t, const Leaf& s) { t.copyFrom(static_cast<const Middle&>(s)); }, "Configured", 0, 2},
        {"core", [](Leaf& t, const Leaf& s) { t.copyFrom(static_cast<const DeviceFinder&>(s)); }, "Configured", 0, 0},
    };
    for (const Case& c : cases) {
        Leaf target;
        target.scratch.value.insert("own");
        c.copy(target, source);
        EXPECT_EQ(target.getName(), c.name) << c.step;
        EXPECT_EQ(target.option, c.option) << c.step;
        EXPECT_EQ(target.libraries.size(), c.libraries) << c.step;
        EXPECT_EQ(target.scratch.value, std::set<std::string>{"own"}) << c.step;
    }

    // From itself a copy step changes nothing.
    Leaf same = configured();
    same.copyFrom(same);
    EXPECT_EQ(same.getName(), "Configured");
    EXPECT_EQ(same.libraries.size(), 2u);
    EXPECT_EQ(same.scratch.value, std::set<std::string>{"scanned"});
}

} // namespace
} // namespace qvk::core
