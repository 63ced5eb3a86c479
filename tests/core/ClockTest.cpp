/*
 * Exercises VirtualClock, whose time moves only when a test calls advance(), so timers and
 * coroutine pauses run without real waiting. Each test schedules work, advances in chosen steps
 * and compares what ran and at which virtual time. The last test covers the conversion of clock
 * time to the company's time zone.
 */
#include "core/Clock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <vector>

using tendra::VirtualClock;

TEST(VirtualClock, FiresTimersInTimeOrderOnlyWhenTimeReachesThem) {
    VirtualClock clock;
    std::vector<std::string> fired;
    clock.schedule(300, [&] { fired.push_back("b300"); });
    clock.schedule(100, [&] { fired.push_back("a100"); });
    clock.schedule(300, [&] { fired.push_back("c300"); });
    const auto cancelled = clock.schedule(200, [&] { fired.push_back("cancelled"); });
    clock.cancel(cancelled);

    // Stops one millisecond short and then lands exactly on 100: a timer is due when time reaches
    // it, not after.
    clock.advance(99);
    EXPECT_TRUE(fired.empty());
    clock.advance(1);
    EXPECT_EQ(fired, (std::vector<std::string>{"a100"}));
    // b300 and c300 share a due time and fire in the order they were scheduled.
    clock.advance(1000);
    EXPECT_EQ(fired, (std::vector<std::string>{"a100", "b300", "c300"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClock, RepeatingTimerSeesItsOwnTimeAndStopsWhenCancelled) {
    VirtualClock clock(0);
    std::vector<std::int64_t> at;
    // Declared before the call to every() because the callback captures it by reference to cancel
    // its own timer. It is assigned before advance() first runs the callback.
    tendra::Clock::TimerId id = 0;
    id = clock.every(1000, [&] {
        at.push_back(clock.nowMs());
        if (at.size() == 3) clock.cancel(id);
    });
    clock.advance(10'000);
    EXPECT_EQ(at, (std::vector<std::int64_t>{1000, 2000, 3000}));
    EXPECT_EQ(clock.nowMs(), 10'000);
}

TEST(VirtualClock, TimerScheduledFromACallbackFiresInTheSameAdvanceWhenDue) {
    VirtualClock clock(0);
    std::vector<std::int64_t> at;
    // While a callback runs, the clock shows that timer's due time and not the end of the advance.
    // The inner timer therefore counts from 100 and is due at 150, within the same advance to 200.
    clock.schedule(100, [&] {
        at.push_back(clock.nowMs());
        clock.schedule(50, [&] { at.push_back(clock.nowMs()); });
    });
    clock.advance(200);
    EXPECT_EQ(at, (std::vector<std::int64_t>{100, 150}));
}

namespace {
// Both parameters are references used after each pause, so the clock and the vector must outlive
// the coroutine.
QCoro::Task<int> pausedSum(tendra::Clock& clock, std::vector<std::int64_t>& seen) {
    co_await clock.sleep(1000);
    seen.push_back(clock.nowMs());
    co_await clock.sleep(4000);
    seen.push_back(clock.nowMs());
    co_return 42;
}
}  // namespace

TEST(VirtualClock, CoroutinePausesResumeInVirtualTime) {
    VirtualClock clock(0);
    std::vector<std::int64_t> seen;
    int result = 0;
    auto task = pausedSum(clock, seen).then([&](int value) { result = value; });
    clock.advance(999);
    EXPECT_TRUE(seen.empty());
    clock.advance(1);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1000}));
    // The second pause starts at the resume time, 1000, and so ends at 1000 + 4000 = 5000.
    clock.advance(4000);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1000, 5000}));
    EXPECT_EQ(result, 42);
}

TEST(Clock, CompanyTimeFollowsTheConfiguredZone) {
    VirtualClock clock(0);
    // Bogota is five hours behind UTC, so the epoch falls on the previous evening there. now()
    // must stay in UTC regardless of the zone set.
    clock.setTimeZone(QTimeZone("America/Bogota"));
    EXPECT_EQ(clock.companyNow().toString(QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("1969-12-31 19:00"));
    EXPECT_EQ(clock.now().toString(Qt::ISODate), QStringLiteral("1970-01-01T00:00:00Z"));
}
