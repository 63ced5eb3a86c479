/*
 * Turns the store's state into one JSON text under `globalState` and back again. At start,
 * `restore` parses the text, checks that its company may use it, and gives each slice either its
 * repaired stored value or its default. Afterwards `SnapshotWriter` listens for slice changes,
 * gathers them behind one timer and writes what `build` returns. A long item list is replaced by
 * the item rows of the previous write, which the writer keeps in memory.
 */
#include "Snapshot.h"
#include "Json.h"

#include "SettingsStore.h"
#include "Store.h"

#include <QLoggingCategory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcSnapshot, "tendra.snapshot")

using nlohmann::json;

// Gives ids one comparable form: the number 7 and the string "7" both become "7". Null, booleans,
// fractions and containers give an empty string, which `allows` treats as no value.
QString textOf(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    return {};
}

int versionOf(const json& value) {
    // A default without `version` counts as 1.
    if (value.is_object()) {
        auto it = value.find("version");
        // A version that is not an integer, such as "2", also counts as 1.
        if (it != value.end() && it->is_number_integer()) return it->get<int>();
    }
    return 1;
}
}  // namespace

// `allows` compares these names exactly, case included, with the company's `applicationVersion`,
// so a configured list must use the same spelling.
QStringList OfflineCapability::allCountries() {
    return {QStringLiteral("colombia"), QStringLiteral("mexico"),    QStringLiteral("costaRica"),
            QStringLiteral("peru"),     QStringLiteral("argentina"), QStringLiteral("panama"),
            QStringLiteral("republicaDominicana"), QStringLiteral("spain"), QStringLiteral("usa"),
            QStringLiteral("other"),    QStringLiteral("chile")};
}

OfflineCapability OfflineCapability::fromSettings(const QString& countries, const QString& companyIds) {
    OfflineCapability capability;
    // A blank setting keeps the full default list. " mexico, peru " becomes mexico and peru, while
    // "," clears the list and adds nothing, so only company ids can then allow a restore.
    if (!countries.trimmed().isEmpty()) {
        capability.countries.clear();
        for (const QString& country : countries.split(QLatin1Char(','), Qt::SkipEmptyParts)) capability.countries << country.trimmed();
    }
    for (const QString& id : companyIds.split(QLatin1Char(','), Qt::SkipEmptyParts)) capability.companyIds << id.trimmed();
    return capability;
}

bool OfflineCapability::allows(const json& snapshot) const {
    if (!snapshot.is_object()) return false;
    const auto auth = snapshot.find("auth");
    if (auth == snapshot.end() || !auth->is_object()) return false;
    const auto company = auth->find("company");
    if (company == auth->end() || !company->is_object()) return false;
    const QString id = textOf(company->value("id", json()));
    const QString country = textOf(company->value("applicationVersion", json()));
    // Either list is enough. The emptiness checks keep a missing id or country from matching a
    // blank list entry, which trimming "a, ,b" can produce.
    return (!country.isEmpty() && countries.contains(country)) || (!id.isEmpty() && companyIds.contains(id));
}

namespace snapshot {

json repairSlice(std::string_view name, const json& stored, const json& defaults) {
    if (name == kVersionExempt) return stored;
    const bool hasVersion = stored.is_object() && stored.contains("version");
    // With equal versions the slice is returned untouched, even if it lacks keys of the default.
    // The integer test matters because `versionOf` reads a stored "2" as 1, which would otherwise
    // pass as equal to a default of version 1.
    if (hasVersion && versionOf(stored) == versionOf(defaults) && stored["version"].is_number_integer()) return stored;
    if (!stored.is_object() || !defaults.is_object()) return defaults;
    json repaired = json::object();
    // Walking the default's keys decides what survives. Stored {version 1, a 5, old 9} against
    // default {version 2, a 0, b 7} gives a 5, b 7, and `old` is dropped.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        auto found = stored.find(it.key());
        repaired[it.key()] = found != stored.end() ? *found : it.value();
    }
    // Must follow the loop, which has just copied the stored version number over the default's.
    repaired["version"] = versionOf(defaults);
    return repaired;
}

json sliceFromSnapshot(std::string_view name, const json& snapshot, const json& defaults,
                       const OfflineCapability& capability) {
    // The company check covers the whole snapshot, so for a company that is not allowed even the
    // `auth` slice starts from its default.
    if (snapshot.is_null() || !capability.allows(snapshot)) return defaults;
    const auto member = snapshot.find(std::string(name));
    if (member == snapshot.end()) return defaults;
    return repairSlice(name, *member, defaults);
}

json build(const json& state, const json& storedItems) {
    json out = state;
    if (auto app = out.find("app"); app != out.end() && app->is_object()) app->erase("initApp");
    auto items = out.find("items");
    if (items == out.end() || !items->is_object()) return out;
    const auto ids = items->find("ids");
    // The limit is inclusive: 120 ids are written as they are, 121 trigger the replacement.
    // Members of `items` other than the three below keep their current values.
    if (ids == items->end() || !ids->is_array() || ids->size() <= kMaxSnapshotItemIds) return out;
    // The three are replaced together because the ids belong to the entities beside them; mixing
    // current ids with older entities would break that match.
    for (const char* key : {"entities", "filters", "ids"}) {
        if (storedItems.is_object() && storedItems.contains(key)) {
            (*items)[key] = storedItems[key];
        } else {
            // Nothing stored before: keep the snapshot small rather than store the long list.
            (*items)[key] = std::string_view(key) == "filters" ? json::object()
                            : std::string_view(key) == "ids"   ? json::array()
                                                               : json::object();
        }
    }
    return out;
}

void restore(Store& store, const std::optional<QString>& snapshotText, const OfflineCapability& capability) {
    json snapshot;
    if (snapshotText && !snapshotText->isEmpty()) {
        JsonRefusal refusal = JsonRefusal::None;
        snapshot = parseJson(snapshotText->toStdString(), {}, &refusal);
        if (snapshot.is_discarded() || !snapshot.is_object()) {
            qCWarning(lcSnapshot) << "stored state is not readable (" << jsonRefusalText(refusal) << "); starting from defaults";
            // A null snapshot makes `sliceFromSnapshot` return the default for each slice, so
            // unreadable text ends up the same as no text.
            snapshot = json();
        }
    }
    for (const QString& name : store.sliceNames()) {
        const std::string key = name.toStdString();
        const json defaults = store.defaultJson(key);
        store.setSliceJson(key, sliceFromSnapshot(key, snapshot, defaults, capability));
    }
}

}  // namespace snapshot

SnapshotWriter::SnapshotWriter(Store& store, SettingsStore& settings, Clock& clock, std::int64_t intervalMs,
                               QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), m_clock(clock), m_interval(intervalMs) {}

SnapshotWriter::~SnapshotWriter() {
    // The timer callback captures `this`, so it must not outlive the writer. A pending change is
    // not written here; call `flush` first to keep it.
    if (m_timer) m_clock.cancel(*m_timer);
}

void SnapshotWriter::setEnabled(bool enabled) {
    // Without this check, enabling twice would connect twice and lose the first connection handle.
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    if (enabled) {
        // Only changes signalled from here on mark the state dirty, so slices restored before
        // enabling cause no write.
        m_connection = connect(&m_store, &Store::sliceChanged, this, [this] { schedule(); });
    } else {
        disconnect(m_connection);
        if (m_timer) m_clock.cancel(*m_timer);
        m_timer.reset();
        m_dirty = false;
    }
}

void SnapshotWriter::schedule() {
    m_dirty = true;
    // A running timer is never extended, so steady changes cannot postpone the write. With 300 ms,
    // changes at 0, 100 and 250 share the write at 300.
    if (m_timer) return;
    m_timer = m_clock.schedule(m_interval, [this] {
        // Cleared before writing, so that a later change can start a new timer; a leftover id
        // would make `schedule` return early for good.
        m_timer.reset();
        write();
    });
}

void SnapshotWriter::flush() {
    if (m_timer) {
        m_clock.cancel(*m_timer);
        m_timer.reset();
    }
    write();
}

void SnapshotWriter::write() {
    if (!m_dirty) return;
    m_dirty = false;
    // An unset optional means the settings have not been read yet, and a JSON null means nothing
    // was stored. The earlier text is therefore parsed only once, on the first write.
    if (!m_storedItems) {
        m_storedItems = json();
        if (auto text = m_settings.value(SettingsStore::kGlobalState)) {
            const json stored = parseJson(text->toStdString());
            if (stored.is_object() && stored.contains("items")) m_storedItems = stored["items"];
        }
    }
    const json value = snapshot::build(m_store.toJson(), *m_storedItems);
    // Remembers the items exactly as written. If 100 ids were written and the list then grows to
    // 121, following writes repeat those 100 rows until the list is short enough again.
    if (auto items = value.find("items"); items != value.end()) m_storedItems = *items;
    m_settings.setValue(SettingsStore::kGlobalState, QString::fromStdString(value.dump()));
    ++m_writes;
}

}  // namespace tendra
