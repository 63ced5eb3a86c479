/*
 * Keeps a queue of failures to inject and a log of received calls, both behind one mutex. A fault
 * arrives as JSON, is checked, then queued; a later lookup by target hands out a copy and uses up
 * one of its turns. Acting on the fault is left to the caller. Taking a fault logs nothing, and
 * clearing one list leaves the other untouched.
 */
#include "Faults.h"
#include <algorithm>

namespace tendra::sandbox {

using nlohmann::json;

// Stops at the first failed check and returns nullopt; `error` may be null and is written only on
// failure.
std::optional<Fault> Fault::fromJson(const json& value, std::string* error) {
    auto fail = [&](const char* message) -> std::optional<Fault> {
        if (error) *error = message;
        return std::nullopt;
    };
    if (!value.is_object()) return fail("a fault is an object");
    Fault fault;
    const std::string target = value.value("target", std::string());
    if (target.empty()) return fail("target is required");
    fault.target = QString::fromStdString(target);
    const std::string kind = value.value("kind", std::string("status"));
    if (kind == "status") fault.kind = Kind::Status;
    else if (kind == "graphqlError") fault.kind = Kind::GraphqlError;
    else if (kind == "delay") fault.kind = Kind::Delay;
    else if (kind == "rateLimit") fault.kind = Kind::RateLimit;
    else if (kind == "drop" || kind == "commit-then-drop") fault.kind = Kind::Drop;
    else if (kind == "hold") fault.kind = Kind::Hold;
    else if (kind == "rejectStamp") fault.kind = Kind::RejectStamp;
    else return fail("kind is one of status, graphqlError, delay, rateLimit, drop (commit-then-drop), hold, rejectStamp");
    const auto times = value.find("times");
    if (times != value.end()) {
        if (!times->is_number_integer() || times->get<int>() < 1 || times->get<int>() > 1000) {
            return fail("times is a whole number from 1 to 1000");
        }
        fault.times = times->get<int>();
    }
    // The default depends on the kind: 429 for rateLimit, 500 otherwise. The range check below
    // applies to every kind, even those such as delay that carry no status of their own.
    fault.status = value.value("status", kind == "rateLimit" ? 429 : 500);
    if (fault.status < 100 || fault.status > 599) return fail("status is from 100 to 599");
    fault.message = value.value("message", std::string());
    fault.errorType = value.value("errorType", std::string());
    fault.errorInfo = value.value("errorInfo", json());
    fault.delayMs = value.value("delayMs", 0);
    if (fault.delayMs < 0 || fault.delayMs > 120'000) return fail("delayMs is from 0 to 120000");
    return fault;
}

json RecordedCall::toJson() const {
    return {{"atMs", atMs},
            {"service", service.toStdString()},
            {"method", method.toStdString()},
            {"path", path.toStdString()},
            {"query", query.toStdString()},
            {"operations", operations},
            {"headers", headers},
            {"body", body}};
}

void Faults::add(Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void Faults::clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Scans in the order faults were added, so the first match wins even if a later one has a longer,
// more specific target. With `prefix`, a fault on "GET /api/v1/items" also matches "GET
// /api/v1/items/5".
std::optional<Fault> Faults::take(const QString& target, bool prefix) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        const bool matches = prefix ? target.startsWith(it->target) : target == it->target;
        if (!matches) continue;
        // Copied before the countdown, because the erase below destroys the queued entry. With
        // times 2, the first take leaves 1 and the second removes the fault.
        Fault fault = *it;
        if (--it->times <= 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void Faults::record(RecordedCall call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy, so the caller can walk it without the lock while new calls are recorded.
std::vector<RecordedCall> Faults::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int Faults::count(const QString& operationOrTarget) const {
    std::lock_guard lock(m_mutex);
    const std::string operation = operationOrTarget.toStdString();
    int n = 0;
    for (const auto& call : m_calls) {
        // One test joined by "or", so a call that matches both ways, or repeats the operation,
        // counts once.
        if (std::find(call.operations.begin(), call.operations.end(), operation) != call.operations.end() ||
            (call.method + QLatin1Char(' ') + call.path).startsWith(operationOrTarget)) {
            ++n;
        }
    }
    return n;
}

void Faults::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

}  // namespace tendra::sandbox
