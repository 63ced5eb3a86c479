#pragma once

#include "core/Store.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tendra::store {

class LocalDatabase;

// The provisional ticket counters of this machine, mirrored from the local store: the whole store
// in memory, reloaded after every write through it.
struct ProvisionalConsecutiveSlice {
    static constexpr std::string_view kName = "provisionalConsecutive";
    int version = 1;
    nlohmann::json list = nlohmann::json::array();
    bool operator==(const ProvisionalConsecutiveSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProvisionalConsecutiveSlice, version, list)

void loadProvisionalConsecutive(Store& store, LocalDatabase& db);
// Writes a counter record (id: ULID text), then reloads the slice. False when the write failed.
bool putProvisionalConsecutive(Store& store, LocalDatabase& db, const nlohmann::json& record);
// Merges changes into a counter, then reloads the slice. False when it is missing or failed.
bool updateProvisionalConsecutive(Store& store, LocalDatabase& db, const QString& id, const nlohmann::json& changes);

}  // namespace tendra::store
