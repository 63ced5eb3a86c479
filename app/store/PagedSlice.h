#pragma once

// The operations of a slice that holds one page of records read from the service (cash movements,
// refunds): records keyed by `id` as text and ordered by id from the highest down, merged, replaced
// and listed in that order. `S` has `entities` (an object) and `ids` (an array of texts).

#include "core/Auth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tendra::store::paged {

inline std::string keyOf(const nlohmann::json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_null()) return {};
    return id.dump();
}

// Ids in the service's order: as numbers when both are numbers, else as text.
inline bool higherId(const std::string& a, const std::string& b) {
    const auto na = numberOf(nlohmann::json(a));
    const auto nb = numberOf(nlohmann::json(b));
    if (na && nb && *na != *nb) return *na > *nb;
    return a > b;
}

template <class S>
void sortIds(S& slice) {
    std::vector<std::string> keys;
    for (const nlohmann::json& id : slice.ids) {
        if (id.is_string()) keys.push_back(id.template get<std::string>());
    }
    std::stable_sort(keys.begin(), keys.end(), higherId);
    slice.ids = nlohmann::json::array();
    for (const auto& key : keys) slice.ids.push_back(key);
}

// Replaces every record of the slice (records without an id are left out).
template <class S>
void receive(S& slice, const std::vector<nlohmann::json>& records) {
    slice.entities = nlohmann::json::object();
    slice.ids = nlohmann::json::array();
    for (const nlohmann::json& record : records) {
        if (!record.is_object()) continue;
        const std::string key = keyOf(record.value("id", nlohmann::json()));
        if (key.empty() || slice.entities.contains(key)) continue;
        slice.entities[key] = record;
        slice.ids.push_back(key);
    }
    sortIds(slice);
}

// Merges `changes` into the record with `id` (its id stays); nothing when the slice lacks it.
template <class S>
void update(S& slice, const nlohmann::json& id, const nlohmann::json& changes) {
    const std::string key = keyOf(id);
    if (!slice.entities.contains(key) || !changes.is_object()) return;
    nlohmann::json& record = slice.entities[key];
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.key() == "id") continue;
        record[it.key()] = it.value();
    }
}

// Puts `record` (under its own id) in the place of the record with `id`; nothing when the slice
// lacks it.
template <class S>
void replace(S& slice, const nlohmann::json& id, const nlohmann::json& record) {
    const std::string key = keyOf(id);
    const std::string newKey = record.is_object() ? keyOf(record.value("id", nlohmann::json())) : std::string();
    if (!slice.entities.contains(key) || newKey.empty()) return;
    nlohmann::json ids = nlohmann::json::array();
    for (const nlohmann::json& entry : slice.ids) {
        if (entry == key) ids.push_back(newKey);
        else if (entry != newKey) ids.push_back(entry);
    }
    slice.entities.erase(key);
    slice.entities[newKey] = record;
    slice.ids = std::move(ids);
}

}  // namespace tendra::store::paged
