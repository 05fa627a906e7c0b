/*
 * Exercises the Feature base through a subclass whose one operation records a given status. It
 * checks a new feature's defaults, parameters copied at construction, and hooks that fire only
 * when both a context and the hook are set. It also checks that each feature has a system object
 * of its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/features/Feature.h"

namespace qvk::features {
namespace {

// A feature whose one operation ends with the status it is given.
class SampleFeature : public Feature {
public:
    using Feature::Feature;

    // Returns what recordStatus gives back, which these tests expect to equal the outcome.
    // recordStatus also stores it as lastStatus and passes it to any status hook.
    core::Status run(const core::Status& outcome)
    {
        QVK_SCOPE_TRACE();
        return recordStatus(outcome);
    }
};

// What the hooks saw.
struct Observer {
    std::vector<int> progress;
    std::vector<core::Status> statuses;

    // Static members have the plain function-pointer signatures the hooks take, and the context is
    // cast back to the Observer.
    static void onProgress(void* context, std::uint8_t percent)
    {
        static_cast<Observer*>(context)->progress.push_back(percent);
    }
    static void onStatus(void* context, const core::Status& status)
    {
        static_cast<Observer*>(context)->statuses.push_back(status);
    }
};

TEST(FeatureTest, FreshFeature)
{
    const SampleFeature feature;
    EXPECT_EQ(feature.lastStatus, core::Status());
    EXPECT_EQ(feature.lastStatus.message(), "Completed successfully.");
    EXPECT_EQ(feature.lastProgress, 0);
    EXPECT_EQ(feature.hookContext, nullptr);
    EXPECT_EQ(feature.progressHook, nullptr);
    EXPECT_EQ(feature.statusHook, nullptr);
    EXPECT_EQ(feature.cancelQuery, nullptr);
    EXPECT_TRUE(feature.parameters.empty());
    EXPECT_NE(feature.system, nullptr);
}

// Changing the caller's map after construction leaves the feature's copy at 1.
TEST(FeatureTest, ParametersAreCopiedIn)
{
    core::PropertyMap parameters;
    parameters.setUint8(core::properties::SectorSize(), 1);
    SampleFeature feature(parameters);
    parameters.setUint8(core::properties::SectorSize(), 2);
    EXPECT_EQ(feature.parameters.getUint8(core::properties::SectorSize()), 1);
}

TEST(FeatureTest, HooksAreCalledOnlyWithTheirContext)
{
    struct Case {
        bool withContext;
        bool withHooks;
        std::vector<int> progress;
        std::size_t statuses;
    };
    // Without a context or without hooks nothing is reported, yet lastProgress and lastStatus are
    // still kept.
    const Case cases[] = {
        {true, true, {40}, 1},
        {false, true, {}, 0},
        {true, false, {}, 0},
    };
    for (const auto& c : cases) {
        Observer observer;
        SampleFeature feature;
        if (c.withContext) {
            feature.hookContext = &observer;
        }
        if (c.withHooks) {
            feature.progressHook = &Observer::onProgress;
            feature.statusHook = &Observer::onStatus;
        }
        feature.setProgress(40);
        const core::Status failure(10, 33, "Failed to retrieve data from selected device.");
        EXPECT_EQ(feature.run(failure), failure);

        EXPECT_EQ(feature.lastProgress, 40);
        EXPECT_EQ(feature.lastStatus, failure);
        EXPECT_EQ(feature.lastStatus.message(), failure.message());
        EXPECT_EQ(observer.progress, c.progress);
        ASSERT_EQ(observer.statuses.size(), c.statuses);
        if (c.statuses != 0) {
            EXPECT_EQ(observer.statuses.front(), failure);
        }
    }
}

// Two features built separately get different system objects.
TEST(FeatureTest, EachFeatureHasItsOwnSystem)
{
    const SampleFeature first;
    const SampleFeature second;
    EXPECT_NE(first.system, second.system);
}

} // namespace
} // namespace qvk::features
