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

// The shared cache of remote reference lists, keyed by the company (and, for a list whose answer
// depends on who asks, the user) it was read for, a name and the query's parameters. A result is
// fresh for 24 hours; a refetch keeps the previous data until the new one arrives (and keeps it when
// the refetch fails); everything is refetched when the connection returns. Successful results are
// persisted after every change, with their stale marks, and restored at start unless older than 24
// hours or written by another build. Only the owner's entries (setOwner) are ever served.
class QueryCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kStaleMs = 86'400'000;
    static constexpr std::int64_t kMaxAgeMs = 86'400'000;
    inline static const std::string kBuildMarker;  // empty text

    using Fetcher = std::function<QCoro::Task<nlohmann::json>()>;
    // Whose answer a list is: the company's (the same for every user of it) or the user's.
    enum class Scope { Company, User };

    QueryCache(Clock& clock, QueryCacheStorage* storage, QObject* parent = nullptr);

    // The signed-in company and user whose lists are served and stored. A new company drops every
    // entry of another one, here and in the persisted copy.
    void setOwner(const std::string& company, const std::string& user);
    const std::string& ownerCompany() const { return m_company; }

    // The owner's cached data when fresh; otherwise runs `fetcher`, stores its result and returns
    // it. When the fetch fails and earlier data exists, the earlier data is returned and the
    // failure kept; without earlier data the failure is thrown. A result that arrives after the
    // owner changed is returned but not stored.
    QCoro::Task<nlohmann::json> fetch(const std::string& name, const nlohmann::json& params, Fetcher fetcher,
                                      Scope scope = Scope::Company);

    // The owner's entry (company-wide first, then the user's).
    std::optional<nlohmann::json> data(const std::string& name, const nlohmann::json& params = nlohmann::json::object()) const;
    bool isStale(const std::string& name, const nlohmann::json& params = nlohmann::json::object()) const;

    // Marks every query stale (the next fetch goes to the service); the persisted copy keeps the
    // marks, so a restarted program fetches again too.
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
        std::string company;
        std::string user;  // empty for a company-wide list
        std::string name;
        nlohmann::json params;
        nlohmann::json data;
        std::int64_t updatedAt = 0;
        bool stale = false;
        bool hasData = false;
        Fetcher fetcher;
    };
    static std::string keyOf(const std::string& company, const std::string& user, const std::string& name,
                             const nlohmann::json& params);
    const Entry* ownEntry(const std::string& name, const nlohmann::json& params) const;
    bool fresh(const Entry& entry) const;
    void persist();

    Clock& m_clock;
    std::string m_company;
    std::string m_user;
    QueryCacheStorage* m_storage;
    std::map<std::string, Entry> m_entries;
};

}  // namespace tendra::services
