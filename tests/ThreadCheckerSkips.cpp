// Linked into every test of the thread checker's build: there a test that skips itself
// fails, as that build runs the tests the others skip (tests/CMakeLists.txt). ctest cannot
// be told so: a test whose output matches the skip expression of gtest_discover_tests is
// skipped whatever else it matches, and a discovered test's skip expressions can be added
// to, not replaced.
#include <gtest/gtest.h>

namespace {

class SkipFails : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (test.result()->Skipped()) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " skipped itself, where it has to run";
        }
    }
};

// Appended after the result printer, so it hears of a test's end first: the printer then
// reports the failure, and nothing of a skip that ctest would take for one.
[[maybe_unused]] const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipFails);
    return true;
}();

} // namespace
