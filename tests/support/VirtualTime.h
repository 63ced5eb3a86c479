#pragma once

#include "TestSupport.h"

#include "core/Clock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tendra::test {

// Runs the event loop and moves virtual time in steps until `done` holds or `virtualMs` passed.
inline bool drive(VirtualClock& clock, const std::function<bool()>& done, std::int64_t virtualMs = 120'000,
                  int stepMs = 100) {
    for (std::int64_t elapsed = 0; elapsed <= virtualMs; elapsed += stepMs) {
        if (waitFor(done, 10)) return true;
        clock.advance(stepMs);
    }
    return done();
}

// Drives a task to its end on virtual time and returns its value (a default value, with a test
// failure, when it does not end).
template <class T>
T finishOn(VirtualClock& clock, QCoro::Task<T>& task, std::int64_t virtualMs = 3'600'000) {
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<> { value = co_await task; };
    auto runner = body();  // the closure lives as long as its coroutine
    if (!drive(clock, [&] { return value.has_value(); }, virtualMs, 250)) ADD_FAILURE() << "the task did not end";
    return value ? std::move(*value) : T{};
}

inline void finishOn(VirtualClock& clock, QCoro::Task<void>& task, std::int64_t virtualMs = 3'600'000) {
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
    };
    auto runner = body();
    if (!drive(clock, [&] { return done; }, virtualMs, 250)) ADD_FAILURE() << "the task did not end";
}

}  // namespace tendra::test
