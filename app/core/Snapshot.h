#pragma once

#include "Clock.h"

#include <QObject>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tendra {

class Store;
class SettingsStore;

// Which companies may restore their state snapshot: those whose country is listed, or whose id
// is listed. Both lists are deployment settings; by default every supported country.
struct OfflineCapability {
    QStringList countries = allCountries();
    QStringList companyIds;

    static QStringList allCountries();
    // From the deployment settings: comma-separated countries (every offline-capable country
    // when the setting is absent) and company ids (none when absent).
    static OfflineCapability fromSettings(const QString& countries, const QString& companyIds);
    // True when the snapshot's `auth.company` belongs to the offline-capable set.
    bool allows(const nlohmann::json& snapshot) const;
};

namespace snapshot {

// Slices whose stored shape is taken as stored, whatever its version.
inline constexpr std::string_view kVersionExempt = "auth";
// Above this many ids in the `items` slice, the snapshot keeps the stored item rows.
inline constexpr std::size_t kMaxSnapshotItemIds = 120;

// Brings a stored slice to the shape of its default when its version differs (or is missing):
// keys the default lacks are dropped, missing keys take their default, `version` is the
// default's. Non-object members are replaced by the default.
nlohmann::json repairSlice(std::string_view name, const nlohmann::json& stored, const nlohmann::json& defaults);

// The initial value of one slice from the snapshot (null when there is none).
nlohmann::json sliceFromSnapshot(std::string_view name, const nlohmann::json& snapshot, const nlohmann::json& defaults,
                                 const OfflineCapability& capability);

// The value written under `globalState`: the whole state without `app.initApp`; when the
// current `items` slice holds more than 120 ids, its `entities`, `filters` and `ids` come from
// `storedItems` (the items member already stored; null when none) instead.
nlohmann::json build(const nlohmann::json& state, const nlohmann::json& storedItems);

// Sets every registered slice of `store` from the snapshot text (absent or unreadable: defaults).
void restore(Store& store, const std::optional<QString>& snapshotText, const OfflineCapability& capability);

}  // namespace snapshot

// Mirrors the store into the settings key `globalState`: coalesced (at most one write per
// `intervalMs`), and flushed on demand (exit). Each write replaces the value in one statement.
class SnapshotWriter : public QObject {
    Q_OBJECT
public:
    SnapshotWriter(Store& store, SettingsStore& settings, Clock& clock, std::int64_t intervalMs = 300,
                   QObject* parent = nullptr);
    ~SnapshotWriter() override;

    // Starts or stops following the store's changes. Stopping drops a pending write.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Writes now if a change is pending.
    void flush();
    int writes() const { return m_writes; }

private:
    void schedule();
    void write();

    Store& m_store;
    SettingsStore& m_settings;
    Clock& m_clock;
    std::int64_t m_interval;
    bool m_enabled = false;
    bool m_dirty = false;
    std::optional<Clock::TimerId> m_timer;
    std::optional<nlohmann::json> m_storedItems;
    int m_writes = 0;
    QMetaObject::Connection m_connection;
};

}  // namespace tendra
