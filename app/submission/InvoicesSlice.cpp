/*
 * Edits the documents list held in the store. Merging, replacing and renumbering find a document
 * by id and change it in place, leaving the order and offlineTotal alone; updateOfflineInvoices
 * rebuilds the queued part from the local database and sets the count again.
 */
#include "InvoicesSlice.h"

#include "core/Auth.h"
#include "core/Store.h"
#include "store/LocalDatabase.h"

namespace tendra::submission {

using nlohmann::json;

// The list is not kept in the state snapshot: its queued part is read from the local database at
// start and the service's part is asked again, so a long queue never weighs on every snapshot.
void to_json(json& j, const InvoicesSlice& s) { j = json{{"version", s.version}, {"offlineTotal", s.offlineTotal}}; }

// to_json writes no entries, so a restored snapshot gives an empty list beside the saved
// offlineTotal; the count can exceed the list until updateOfflineInvoices runs.
void from_json(const json& j, InvoicesSlice& s) {
    if (!j.is_object()) return;
    s.version = j.value("version", s.version);
    const json entries = j.value("entries", json::array());
    s.entries.clear();
    if (entries.is_array())
        for (const json& e : entries) s.entries.push_back(e);
    s.offlineTotal = j.value("offlineTotal", 0);
}

namespace {
// An empty id matches nothing, so documents without one are never taken for each other.
bool sameId(const json& a, const json& b) {
    const QString left = textOf(a);
    return !left.isEmpty() && left == textOf(b);
}
}  // namespace

void updateInvoice(Store& state, const json& id, const json& changes) {
    if (!changes.is_object() || !state.has<InvoicesSlice>()) return;
    state.update<InvoicesSlice>([&](InvoicesSlice& s) {
        for (json& entry : s.entries) {
            if (!entry.is_object() || !sameId(entry.value("id", json()), id)) continue;
            // The merge is shallow: a nested object in changes replaces the stored one whole.
            for (auto it = changes.begin(); it != changes.end(); ++it) entry[it.key()] = it.value();
            return;
        }
    });
}

void replaceInvoice(Store& state, const json& id, const json& replacement) {
    if (!state.has<InvoicesSlice>() || !replacement.is_object() || textOf(replacement.value("id", json())).isEmpty()) return;
    state.update<InvoicesSlice>([&](InvoicesSlice& s) {
        for (json& entry : s.entries) {
            if (entry.is_object() && sameId(entry.value("id", json()), id)) {
                entry = replacement;
                return;
            }
        }
    });
}

void renumberInvoices(Store& state, const std::vector<std::pair<QString, long long>>& numbers) {
    if (numbers.empty() || !state.has<InvoicesSlice>()) return;
    state.update<InvoicesSlice>([&](InvoicesSlice& s) {
        for (const auto& [id, number] : numbers) {
            const json key = id.toStdString();
            // Both bounds are needed: offlineTotal keeps the service's documents out, and the size
            // guards against a count larger than the list, such as 3 over an empty one.
            for (std::size_t i = 0; i < s.entries.size() && static_cast<int>(i) < s.offlineTotal; ++i) {
                json& entry = s.entries[i];
                if (!entry.is_object() || !sameId(entry.value("id", json()), key)) continue;
                if (entry.contains("numberTemplate") && entry["numberTemplate"].is_object()) entry["numberTemplate"]["number"] = number;
                break;
            }
        }
    });
}

void updateOfflineInvoices(Store& state, const store::LocalDatabase& db) {
    if (!state.has<InvoicesSlice>()) return;
    std::vector<json> queued = db.invoicesGetAll();
    state.update<InvoicesSlice>([&](InvoicesSlice& s) {
        std::vector<json> next = queued;
        // Entries are kept by their lack of offlineStatus, not by position. With 3 queued, one of
        // them replaced by a record without that member and removed from the queue, the new list
        // holds the 2 still queued, then that record, and offlineTotal becomes 2.
        for (const json& entry : s.entries) {
            // The queued part is rebuilt from the store; the service's documents follow.
            if (entry.is_object() && entry.contains("offlineStatus")) continue;
            next.push_back(entry);
        }
        s.entries = std::move(next);
        s.offlineTotal = static_cast<int>(queued.size());
    });
}

}  // namespace tendra::submission
