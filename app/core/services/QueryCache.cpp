/*
 * Keeps fetched JSON lists in one map and mirrors that map to an optional storage. fetch answers
 * from a fresh entry or runs the caller's fetcher, then stores the result, writes the whole map
 * out and emits `changed`. The current company and user are part of each key, so changing the
 * owner changes which entries lookups can find. Because fetch waits in the middle, the map and the
 * owner may be different when it resumes, and it checks both again.
 */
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

// The clock must outlive the cache, and so must the storage when there is one; a null storage
// means memory only. Nothing is read until restore() is called.
QueryCache::QueryCache(Clock& clock, QueryCacheStorage* storage, QObject* parent)
    : QObject(parent), m_clock(clock), m_storage(storage) {}

// Null parameters and {} give the same key: company "c1", no user, name "n" give ["c1","","n",{}].
// Being JSON, the parts are quoted and cannot run into each other.
std::string QueryCache::keyOf(const std::string& company, const std::string& user, const std::string& name, const json& params) {
    // nlohmann orders object members, so equal parameters give equal keys.
    return json::array({company, user, name, params.is_null() ? json::object() : params}).dump();
}

void QueryCache::setOwner(const std::string& company, const std::string& user) {
    if (company == m_company && user == m_user) return;
    const bool otherCompany = company != m_company;
    m_company = company;
    m_user = user;
    // When only the user changes, the entries stay: company-wide lists are still valid, and the
    // earlier user's lists sit under keys that lookups no longer build.
    if (!otherCompany) return;
    // Lists of another company are never served again: they go, here and on disk.
    std::size_t dropped = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.company != company) {
            // erase returns the next element; advancing an erased iterator would be undefined.
            it = m_entries.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped > 0) {
        qCInfo(lcCache) << dropped << "cached lists of another company dropped";
        persist();
    }
}

bool QueryCache::fresh(const Entry& entry) const {
    // An age of 86,399,999 ms is still fresh, 86,400,000 ms is not.
    return entry.hasData && !entry.stale && m_clock.nowMs() - entry.updatedAt < kStaleMs;
}

// `name` and `params` are references that are read again after the wait, so the caller must keep
// them alive until the task ends.
QCoro::Task<json> QueryCache::fetch(const std::string& name, const json& params, Fetcher fetcher, Scope scope) {
    const std::string company = m_company;
    const std::string user = scope == Scope::User ? m_user : std::string();
    const std::string key = keyOf(company, user, name, params);
    // The entry exists before any data arrives, so refetchAll knows its fetcher even when the
    // first fetch fails. Until then hasData keeps it out of data() and persist(). A restored entry
    // gets its fetcher here.
    Entry& entry = m_entries[key];
    entry.company = company;
    entry.user = user;
    entry.name = name;
    entry.params = params.is_null() ? json::object() : params;
    entry.fetcher = fetcher;
    if (fresh(entry)) co_return json(entry.data);  // a copy: QCoro moves from an lvalue it is given
    try {
        json data = co_await fetcher();
        if (company != m_company || (scope == Scope::User && user != m_user)) {
            // Read for an owner that is gone: the caller gets it, the cache does not keep it.
            co_return data;
        }
        // setOwner or clear may have erased the entry that `entry` refers to, so it is looked up
        // again, and its identity is filled in anew in case this creates it.
        Entry& updated = m_entries[key];  // the map may have changed while waiting
        updated.company = company;
        updated.user = user;
        updated.name = name;
        updated.params = params.is_null() ? json::object() : params;
        updated.data = std::move(data);
        updated.hasData = true;
        updated.stale = false;
        updated.updatedAt = m_clock.nowMs();
        persist();
        // Sent after the entry is complete, so a listener that calls data() finds the new list.
        Q_EMIT changed(QString::fromStdString(name));
        co_return json(updated.data);
    } catch (const ServiceFailure&) {
        // Looked up again for the same reason as above. The time and stale mark stay as they were,
        // so the next fetch asks the service again. FetchGaveUp is a ServiceFailure and lands here
        // too; other exceptions pass through.
        auto it = m_entries.find(key);
        if (it != m_entries.end() && it->second.hasData) {
            qCInfo(lcCache) << "refetch of" << QString::fromStdString(name) << "failed; keeping the previous data";
            co_return json(it->second.data);
        }
        throw;
    }
}

const QueryCache::Entry* QueryCache::ownEntry(const std::string& name, const json& params) const {
    // An empty user is how company-wide lists are keyed, so they win when both kinds exist.
    for (const std::string& user : {std::string(), m_user}) {
        auto it = m_entries.find(keyOf(m_company, user, name, params));
        if (it != m_entries.end() && it->second.hasData) return &it->second;
    }
    return nullptr;
}

// Gives stale data too; isStale tells the difference, and counts a missing entry as stale.
std::optional<json> QueryCache::data(const std::string& name, const json& params) const {
    const Entry* entry = ownEntry(name, params);
    if (!entry) return std::nullopt;
    return entry->data;
}

bool QueryCache::isStale(const std::string& name, const json& params) const {
    const Entry* entry = ownEntry(name, params);
    return !entry || !fresh(*entry);
}

void QueryCache::invalidateAll() {
    bool any = false;
    for (auto& [key, entry] : m_entries) {
        // Must read the old mark before the next line sets it. Entries without data are not
        // persisted, so they are no reason to write.
        any = any || (entry.hasData && !entry.stale);
        entry.stale = true;
    }
    if (any) persist();
}

void QueryCache::invalidate(const std::string& name) {
    // Nothing is written here; the marks reach the storage with the next persist().
    for (auto& [key, entry] : m_entries) {
        if (entry.name == name) entry.stale = true;
    }
}

void QueryCache::clear() {
    m_entries.clear();
    if (m_storage) m_storage->removeQueryCache();
}

QCoro::Task<void> QueryCache::refetchAll() {
    // Without this, fetch would answer the fresh entries from the cache and ask nothing.
    invalidateAll();
    struct Query {
        std::string name;
        json params;
        Fetcher fetcher;
        Scope scope;
    };
    // The queries are copied first because each fetch may change the map during its wait, which
    // could invalidate an iterator held over it.
    std::vector<Query> queries;
    for (const auto& [key, entry] : m_entries) {
        // Restored entries have no fetcher until someone calls fetch for them, so they are passed
        // over, as are other owners' lists.
        if (!entry.fetcher || entry.company != m_company || (!entry.user.empty() && entry.user != m_user)) continue;
        queries.push_back({entry.name, entry.params, entry.fetcher, entry.user.empty() ? Scope::Company : Scope::User});
    }
    for (auto& query : queries) {
        try {
            co_await fetch(query.name, query.params, query.fetcher, query.scope);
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
        json query = json::object();
        query["queryKey"] = json::array({entry.name, entry.params});
        query["owner"] = {{"company", entry.company}, {"user", entry.user}};
        query["state"] = {{"data", entry.data}, {"dataUpdatedAt", entry.updatedAt}, {"isInvalidated", entry.stale}};
        queries.push_back(std::move(query));
    }
    // This is the time of writing, which decides whether the file is accepted; each list's
    // freshness follows its own dataUpdatedAt. A file written 1 hour ago may hold a list 25 hours
    // old: it is restored, but fetch asks again.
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
    // contains must come before operator[], which on a const json requires the key to exist.
    const bool readable = value.is_object() && value.contains("timestamp") && value["timestamp"].is_number_integer() &&
                          value.contains("clientState") && value["clientState"].is_object();
    const auto buster = readable ? value.find("buster") : value.end();
    const bool sameBuild = readable && buster != value.end() && buster->is_string() && buster->get<std::string>() == kBuildMarker;
    // The short circuit keeps the timestamp from being read out of an unreadable value.
    if (!readable || !sameBuild ||
        m_clock.nowMs() - value["timestamp"].get<std::int64_t>() > kMaxAgeMs) {
        qCInfo(lcCache) << "persisted query cache discarded";
        m_storage->removeQueryCache();
        return false;
    }
    const json queries = value["clientState"].value("queries", json::array());
    for (const auto& query : queries) {
        // value() throws on anything but an object, so this test, like the one on `owner` below,
        // comes first.
        if (!query.is_object()) continue;
        const json key = query.value("queryKey", json());
        const json state = query.value("state", json());
        const json owner = query.value("owner", json());
        if (!key.is_array() || key.empty() || !key[0].is_string() || !state.is_object()) continue;
        // A list without the company it was read for cannot be told apart from another
        // company's: it is not served.
        if (!owner.is_object() || !owner.value("company", json()).is_string() || !owner.value("user", json()).is_string()) continue;
        Entry entry;
        entry.company = owner["company"].get<std::string>();
        entry.user = owner["user"].get<std::string>();
        entry.name = key[0].get<std::string>();
        // The same normalization as in fetch; otherwise the restored key would not match the one
        // fetch builds.
        entry.params = key.size() > 1 && !key[1].is_null() ? key[1] : json::object();
        entry.data = state.value("data", json());
        const json updatedAt = state.value("dataUpdatedAt", json());
        entry.updatedAt = updatedAt.is_number_integer() ? updatedAt.get<std::int64_t>() : 0;
        const json invalidated = state.value("isInvalidated", json());
        entry.stale = invalidated.is_boolean() && invalidated.get<bool>();
        entry.hasData = true;
        // keyOf still reads full fields, since std::move only casts and the assignment runs
        // afterwards. An entry already in memory under the same key is replaced.
        m_entries[keyOf(entry.company, entry.user, entry.name, entry.params)] = std::move(entry);
    }
    // Also true when every list in the file was skipped.
    return true;
}

}  // namespace tendra::services
