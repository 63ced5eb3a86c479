#include "QueryCache.h"
#include "core/Json.h"

#include "Requester.h"

#include "core/Clock.h"

#include <QLoggingCategory>

namespace tendra::services {
namespace {
Q_LOGGING_CATEGORY(lcCache, "tendra.services.cache")
}

using nlohmann::json;

QueryCache::QueryCache(Clock& clock, QueryCacheStorage* storage, QObject* parent)
    : QObject(parent), m_clock(clock), m_storage(storage) {}

std::string QueryCache::keyOf(const std::string& name, const json& params) {
    // nlohmann orders object members, so equal parameters give equal keys.
    return json::array({name, params.is_null() ? json::object() : params}).dump();
}

QCoro::Task<json> QueryCache::fetch(const std::string& name, const json& params, Fetcher fetcher) {
    const std::string key = keyOf(name, params);
    Entry& entry = m_entries[key];
    entry.name = name;
    entry.params = params.is_null() ? json::object() : params;
    entry.fetcher = fetcher;
    const bool fresh = entry.hasData && !entry.stale && m_clock.nowMs() - entry.updatedAt < kStaleMs;
    if (fresh) co_return json(entry.data);  // a copy: QCoro moves from an lvalue it is given
    try {
        json data = co_await fetcher();
        Entry& updated = m_entries[key];  // the map may have changed while waiting
        updated.data = std::move(data);
        updated.hasData = true;
        updated.stale = false;
        updated.updatedAt = m_clock.nowMs();
        persist();
        Q_EMIT changed(QString::fromStdString(name));
        co_return json(updated.data);
    } catch (const ServiceFailure&) {
        auto it = m_entries.find(key);
        if (it != m_entries.end() && it->second.hasData) {
            qCInfo(lcCache) << "refetch of" << QString::fromStdString(name) << "failed; keeping the previous data";
            co_return json(it->second.data);
        }
        throw;
    }
}

std::optional<json> QueryCache::data(const std::string& name, const json& params) const {
    auto it = m_entries.find(keyOf(name, params));
    if (it == m_entries.end() || !it->second.hasData) return std::nullopt;
    return it->second.data;
}

bool QueryCache::isStale(const std::string& name, const json& params) const {
    auto it = m_entries.find(keyOf(name, params));
    return it == m_entries.end() || !it->second.hasData || it->second.stale ||
           m_clock.nowMs() - it->second.updatedAt >= kStaleMs;
}

void QueryCache::invalidateAll() {
    for (auto& [key, entry] : m_entries) entry.stale = true;
}

void QueryCache::clear() {
    m_entries.clear();
    if (m_storage) m_storage->removeQueryCache();
}

QCoro::Task<void> QueryCache::refetchAll() {
    invalidateAll();
    std::vector<std::pair<std::string, std::pair<json, Fetcher>>> queries;
    for (const auto& [key, entry] : m_entries) {
        if (entry.fetcher) queries.push_back({entry.name, {entry.params, entry.fetcher}});
    }
    for (auto& [name, query] : queries) {
        try {
            co_await fetch(name, query.first, query.second);
        } catch (const ServiceFailure&) {
            // Kept stale; the next use asks again.
        }
    }
}

void QueryCache::persist() {
    if (!m_storage) return;
    json queries = json::array();
    for (const auto& [key, entry] : m_entries) {
        if (!entry.hasData) continue;
        queries.push_back({{"queryKey", json::array({entry.name, entry.params})},
                           {"state", {{"data", entry.data}, {"dataUpdatedAt", entry.updatedAt}}}});
    }
    const json value = {{"timestamp", m_clock.nowMs()},
                        {"buster", kBuildMarker},
                        {"clientState", {{"queries", queries}, {"mutations", json::array()}}}};
    if (!m_storage->writeQueryCache(value.dump())) qCWarning(lcCache) << "the query cache could not be persisted";
}

bool QueryCache::restore() {
    if (!m_storage) return false;
    const auto text = m_storage->readQueryCache();
    if (!text) return false;
    const json value = parseJson(*text);
    const bool readable = value.is_object() && value.contains("timestamp") && value["timestamp"].is_number_integer() &&
                          value.contains("clientState") && value["clientState"].is_object();
    if (!readable || value.value("buster", std::string("\x01")) != kBuildMarker ||
        m_clock.nowMs() - value["timestamp"].get<std::int64_t>() > kMaxAgeMs) {
        qCInfo(lcCache) << "persisted query cache discarded";
        m_storage->removeQueryCache();
        return false;
    }
    const json queries = value["clientState"].value("queries", json::array());
    for (const auto& query : queries) {
        if (!query.is_object()) continue;
        const json key = query.value("queryKey", json());
        const json state = query.value("state", json());
        if (!key.is_array() || key.empty() || !key[0].is_string() || !state.is_object()) continue;
        Entry entry;
        entry.name = key[0].get<std::string>();
        entry.params = key.size() > 1 ? key[1] : json::object();
        entry.data = state.value("data", json());
        entry.updatedAt = state.value("dataUpdatedAt", std::int64_t{0});
        entry.hasData = true;
        m_entries[keyOf(entry.name, entry.params)] = std::move(entry);
    }
    return true;
}

}  // namespace tendra::services
