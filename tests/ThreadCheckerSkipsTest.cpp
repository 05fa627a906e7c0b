// The skip listener of the thread checker's build (ThreadCheckerSkips.cpp), linked with this
// one test that skips itself: ctest expects the run to fail with the listener's text
// (tests/CMakeLists.txt), so a listener that no longer fails a skip fails this test.
#include <gtest/gtest.h>

namespace {

TEST(ThreadCheckerSkips, ASkipFails)
{
    GTEST_SKIP() << "skipped on purpose";
}

} // namespace
