/*
 * Provides real time through QTimer, virtual time moved by advance(), and a scoped clock that
 * forwards to another clock and can end all its own work together. Each clock numbers its timers
 * itself, so an id is valid only on the clock that gave it. A one-shot timer leaves the map before
 * its callback runs, so the callback may schedule or cancel freely.
 */
#include "Clock.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace tendra {

std::int64_t SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Clock::TimerId SystemClock::schedule(std::int64_t ms, Callback fn) { return start(ms, false, std::move(fn)); }

Clock::TimerId SystemClock::every(std::int64_t ms, Callback fn) { return start(ms, true, std::move(fn)); }

Clock::TimerId SystemClock::start(std::int64_t ms, bool repeat, Callback fn) {
    const TimerId id = m_next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    // QTimer takes an int, so longer delays are cut to about 24.8 days.
    timer->setInterval(static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT32_MAX)));
    connect(timer, &QTimer::timeout, this, [this, id, repeat, fn = std::move(fn)] {
        if (!repeat) {
            if (auto it = m_timers.find(id); it != m_timers.end()) {
                // The timer is still emitting its signal here, so it can only be deleted later.
                it->second->deleteLater();
                m_timers.erase(it);
            }
        }
        fn();
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

void SystemClock::cancel(TimerId id) {
    if (auto it = m_timers.find(id); it != m_timers.end()) {
        it->second->deleteLater();
        // Stopped at once, because deleteLater alone would leave it able to fire until the event
        // loop deletes it.
        static_cast<QTimer*>(it->second)->stop();
        m_timers.erase(it);
    }
}

VirtualClock::VirtualClock(std::int64_t startMs) : m_now(startMs) { m_timeZone = QTimeZone::utc(); }

Clock::TimerId VirtualClock::schedule(std::int64_t ms, Callback fn) {
    const TimerId id = m_next++;
    m_timers.emplace(id, Timer{m_now + std::max<std::int64_t>(ms, 0), 0, std::move(fn)});
    return id;
}

Clock::TimerId VirtualClock::every(std::int64_t ms, Callback fn) {
    const TimerId id = m_next++;
    // At least 1, since advance() takes a period of 0 as one-shot.
    const std::int64_t period = std::max<std::int64_t>(ms, 1);
    m_timers.emplace(id, Timer{m_now + period, period, std::move(fn)});
    return id;
}

void VirtualClock::cancel(TimerId id) { m_timers.erase(id); }

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t target = m_now + std::max<std::int64_t>(ms, 0);
    for (;;) {
        // Earliest due timer; ties go to the one scheduled first (lowest id).
        auto next = m_timers.end();
        // Searched afresh after each callback, so a timer added by one fires in this same call if
        // it falls due by the target.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
        }
        if (next == m_timers.end()) break;
        m_now = std::max(m_now, next->second.due);
        // Copied, because the callback may cancel its own timer and so destroy the stored one.
        // With a period of 10, advance(25) from 0 fires at 10 and 20 and leaves the next at 30.
        Callback fn = next->second.fn;
        if (next->second.period > 0) {
            next->second.due += next->second.period;
        } else {
            m_timers.erase(next);
        }
        fn();
    }
    m_now = target;
}

// Copies the time zone once; a later change on the base clock isn't followed.
ScopedClock::ScopedClock(Clock& base) : m_base(base) { setTimeZone(base.timeZone()); }

ScopedClock::~ScopedClock() { close(); }

Clock::TimerId ScopedClock::schedule(std::int64_t ms, Callback fn) {
    const TimerId id = m_next++;
    // After closing, callers still get an id, but nothing will run under it.
    if (m_closed) return id;
    m_timers[id] = m_base.schedule(ms, [this, id, fn = std::move(fn)] {
        m_timers.erase(id);
        fn();
    });
    return id;
}

Clock::TimerId ScopedClock::every(std::int64_t ms, Callback fn) {
    const TimerId id = m_next++;
    if (m_closed) return id;
    m_timers[id] = m_base.every(ms, std::move(fn));
    return id;
}

void ScopedClock::cancel(TimerId id) {
    if (auto it = m_timers.find(id); it != m_timers.end()) {
        m_base.cancel(it->second);
        m_timers.erase(it);
    }
    m_sleepers.erase(id);
}

bool ScopedClock::suspendFor(std::int64_t ms, std::coroutine_handle<> handle) {
    // False makes the awaiting coroutine go on without suspending.
    if (m_closed) return false;
    const TimerId id = m_next++;
    m_sleepers[id] = handle;
    m_timers[id] = m_base.schedule(ms, [this, id] {
        m_timers.erase(id);
        auto it = m_sleepers.find(id);
        if (it == m_sleepers.end()) return;
        auto resumed = it->second;
        // Removed before resuming, as the coroutine may pause again or close this clock.
        m_sleepers.erase(it);
        resumed.resume();
    });
    return true;
}

void ScopedClock::close() {
    m_closed = true;
    // The base timers' callbacks can hold `this`, so none may remain once the clock is destroyed.
    for (const auto& [own, base] : m_timers) m_base.cancel(base);
    m_timers.clear();
    // Each resumed coroutine may pause again; closed pauses no longer wait, so this ends.
    while (!m_sleepers.empty()) {
        auto it = m_sleepers.begin();
        auto handle = it->second;
        m_sleepers.erase(it);
        handle.resume();
    }
}

}  // namespace tendra
