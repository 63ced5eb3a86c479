#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tendra {
class Clock;
}

namespace tendra::services {

// Where the query cache keeps its persisted copy (the local database's key-value file).
class QueryCacheStorage {
public:
    virtual ~QueryCacheStorage() = default;
    virtual std::optional<std::string> readQueryCache() = 0;
    virtual bool writeQueryCache(const std::string& value) = 0;
    virtual void removeQueryCache() = 0;
};

// The shared cache of remote reference lists, keyed by a name and the query's parameters. A result
// is fresh for 24 hours; a refetch keeps the previous data until the new one arrives (and keeps it
// when the refetch fails); everything is refetched when the connection returns. Successful results
// are persisted after every change and restored at start unless older than 24 hours or written by
// another build.
class QueryCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kStaleMs = 86'400'000;
    static constexpr std::int64_t kMaxAgeMs = 86'400'000;
    inline static const std::string kBuildMarker;  // empty text

    using Fetcher = std::function<QCoro::Task<nlohmann::json>()>;

    QueryCache(Clock& clock, QueryCacheStorage* storage, QObject* parent = nullptr);

    // The cached data when fresh; otherwise runs `fetcher`, stores its result and returns it. When
    // the fetch fails and earlier data exists, the earlier data is returned and the failure kept;
    // without earlier data the failure is thrown.
    QCoro::Task<nlohmann::json> fetch(const std::string& name, const nlohmann::json& params, Fetcher fetcher);

    std::optional<nlohmann::json> data(const std::string& name, const nlohmann::json& params = nlohmann::json::object()) const;
    bool isStale(const std::string& name, const nlohmann::json& params = nlohmann::json::object()) const;

    // Marks every query stale (the next fetch goes to the service).
    void invalidateAll();
    // Marks the queries of one name stale, whatever their parameters.
    void invalidate(const std::string& name);
    // Drops every query (manual synchronization, sign-out) and the persisted copy follows.
    void clear();
    // Refetches every query that has a fetcher (the connection came back).
    QCoro::Task<void> refetchAll();

    // Reads the persisted copy: discarded (and removed) when older than 24 hours, of another build,
    // or unreadable. Returns whether it was used.
    bool restore();

Q_SIGNALS:
    void changed(const QString& name);

private:
    struct Entry {
        std::string name;
        nlohmann::json params;
        nlohmann::json data;
        std::int64_t updatedAt = 0;
        bool stale = false;
        bool hasData = false;
        Fetcher fetcher;
    };
    static std::string keyOf(const std::string& name, const nlohmann::json& params);
    void persist();

    Clock& m_clock;
    QueryCacheStorage* m_storage;
    std::map<std::string, Entry> m_entries;
};

}  // namespace tendra::services
