// The machine's time: Sleep and the performance counter go through it; a machine with
// virtual time moves on at once.
#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineError;
using platform::sim::MachineInstall;

// The check inside the helper makes every reading also verify that the call succeeded.
LONGLONG counterNow()
{
    LARGE_INTEGER now{};
    EXPECT_TRUE(QueryPerformanceCounter(&now));
    return now.QuadPart;
}

TEST(Clock, VirtualTimeMovesOnlyWhenSomethingTakesTime)
{
    const auto machine = Machine::fromJson(R"({"clock": "virtual"})");
    const MachineInstall install{machine};
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // The counter runs at 10,000,000 counts a second.
    EXPECT_EQ(frequency.QuadPart, 10000000);

    const LONGLONG start = counterNow();
    const ULONGLONG ticks = GetTickCount64();
    // With virtual time, nothing elapses between two readings.
    EXPECT_EQ(counterNow(), start);
    Sleep(3600 * 1000); // an hour, at once
    // An hour is 3600 × 10,000,000 = 36,000,000,000 counts; the tick count gains 3,600,000 ms.
    EXPECT_EQ(counterNow() - start, 3600LL * frequency.QuadPart);
    EXPECT_EQ(GetTickCount64() - ticks, 3600u * 1000u);
    // The virtual clock is written back to the machine file.
    EXPECT_NE(machine->toJson().find("\"clock\": \"virtual\""), std::string::npos);
}

TEST(Clock, RealTimeIsTheDefaultAndOnlyRealOrVirtualIsDeclared)
{
    const auto machine = Machine::fromJson("{}");
    const MachineInstall install{machine};
    EXPECT_FALSE(machine->clock().isVirtual());
    const LONGLONG start = counterNow();
    Sleep(1);
    EXPECT_GT(counterNow(), start);
    // The default real clock is not written at all.
    EXPECT_EQ(machine->toJson().find("clock"), std::string::npos);

    try {
        // The second argument names the file, and it prefixes the error message.
        Machine::fromJson(R"({"clock": "fast"})", "m.json");
        ADD_FAILURE() << "accepted";
    } catch (const MachineError& e) {
        EXPECT_STREQ(e.what(), "m.json: clock: expected \"real\" or \"virtual\"");
    }
}

TEST(Clock, WithoutAMachineTimeIsReal)
{
    // With no machine installed, time is real but still runs at the same 10 MHz. A null output
    // pointer makes the counter call fail.
    const MachineInstall none{nullptr};
    const LONGLONG start = counterNow();
    Sleep(1);
    EXPECT_GT(counterNow(), start);
    LARGE_INTEGER frequency{};
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

} // namespace
