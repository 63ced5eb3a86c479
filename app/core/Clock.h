#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tendra {

// Source of time for the whole application. Every pause, timer and time stamp goes through a
// Clock so that tests run rate limits, back-offs and periodic work in virtual time.
class Clock : public QObject {
    Q_OBJECT
public:
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;

    // Milliseconds since the Unix epoch (UTC).
    virtual std::int64_t nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
    // The current time seen in the company's time zone.
    QDateTime companyNow() const { return now().toTimeZone(m_timeZone); }

    QTimeZone timeZone() const { return m_timeZone; }
    void setTimeZone(const QTimeZone& zone) { m_timeZone = zone.isValid() ? zone : QTimeZone::systemTimeZone(); }

    // Runs `fn` once after `ms` milliseconds (0: on the next turn of the event loop).
    virtual TimerId schedule(std::int64_t ms, Callback fn) = 0;
    // Runs `fn` every `ms` milliseconds until cancelled.
    virtual TimerId every(std::int64_t ms, Callback fn) = 0;
    // Cancels a pending timer; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Resumes `handle` after `ms`; false when the pause ends at once (the coroutine goes on
    // without suspending).
    virtual bool suspendFor(std::int64_t ms, std::coroutine_handle<> handle) {
        schedule(ms, [handle] { handle.resume(); });
        return true;
    }

    // `co_await clock.sleep(ms)` inside a coroutine.
    struct SleepAwaiter {
        Clock* clock;
        std::int64_t ms;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle) const { return clock->suspendFor(ms, handle); }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleep(std::int64_t ms) { return SleepAwaiter{this, ms < 0 ? 0 : ms}; }

protected:
    QTimeZone m_timeZone = QTimeZone::systemTimeZone();
};

// Wall-clock time and QTimer-driven timers.
class SystemClock final : public Clock {
    Q_OBJECT
public:
    std::int64_t nowMs() const override;
    TimerId schedule(std::int64_t ms, Callback fn) override;
    TimerId every(std::int64_t ms, Callback fn) override;
    void cancel(TimerId id) override;

private:
    TimerId start(std::int64_t ms, bool repeat, Callback fn);
    std::map<TimerId, QObject*> m_timers;
    TimerId m_next = 1;
};

// Virtual time for tests: nothing happens until `advance` moves the time forward; due timers
// then fire in time order (ties in the order they were scheduled).
class VirtualClock final : public Clock {
    Q_OBJECT
public:
    explicit VirtualClock(std::int64_t startMs = 1'767'225'600'000 /* 2026-01-01T00:00:00Z */);

    std::int64_t nowMs() const override { return m_now; }
    TimerId schedule(std::int64_t ms, Callback fn) override;
    TimerId every(std::int64_t ms, Callback fn) override;
    void cancel(TimerId id) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(std::int64_t ms);
    // Fires timers due now (zero-delay work) without moving time.
    void runDue() { advance(0); }
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    struct Timer {
        std::int64_t due;
        std::int64_t period;  // 0: one-shot
        Callback fn;
    };
    std::int64_t m_now;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};

// The timers of one part of the program (the signed-in application) on a shared clock. Closing it
// cancels every timer it started and ends every pause at once, and later pauses do not wait: work
// still running when its owner goes unwinds at once instead of waking up later into freed objects.
class ScopedClock final : public Clock {
    Q_OBJECT
public:
    explicit ScopedClock(Clock& base);
    ~ScopedClock() override;

    std::int64_t nowMs() const override { return m_base.nowMs(); }
    TimerId schedule(std::int64_t ms, Callback fn) override;
    TimerId every(std::int64_t ms, Callback fn) override;
    void cancel(TimerId id) override;
    bool suspendFor(std::int64_t ms, std::coroutine_handle<> handle) override;

    // Cancels the timers and resumes the paused coroutines.
    void close();
    bool closed() const { return m_closed; }

private:
    Clock& m_base;
    bool m_closed = false;
    std::map<TimerId, TimerId> m_timers;  // own id -> base id
    std::map<TimerId, std::coroutine_handle<>> m_sleepers;
    TimerId m_next = 1;
};

}  // namespace tendra
