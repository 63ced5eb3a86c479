#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace tendra::store {

// The catalogue rows shown on screen (never the whole catalogue) and the state of its downloads
// and searches.
struct ItemsSlice {
    static constexpr std::string_view kName = "items";
    int version = 2;
    nlohmann::json entities = nlohmann::json::object();  // id → item, the rows shown
    nlohmann::json ids = nlohmann::json::array();         // their order
    std::string loading = "idle";                         // "idle" or "pending"
    nlohmann::json error;
    int loadingPercent = 0;                               // share of the catalogue stored here
    bool searching = false;                               // a remote search runs
    nlohmann::json filters = {{"text", ""}, {"categories", nlohmann::json::array()}, {"limit", 30}, {"start", 0}};
    bool isFetchingMore = false;
    bool hasMoreItems = true;
    int fixedLimit = 30;
    std::string searchBarcodeLoading = "idle";
    bool operator==(const ItemsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ItemsSlice, version, entities, ids, loading, error, loadingPercent,
                                                searching, filters, isFetchingMore, hasMoreItems, fixedLimit,
                                                searchBarcodeLoading)

// The clients shown on screen and the state of their downloads and of the offline sender.
struct ClientsSlice {
    static constexpr std::string_view kName = "clients";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();
    nlohmann::json ids = nlohmann::json::array();
    std::string loading = "idle";
    nlohmann::json error;
    int loadingPercent = 0;
    bool synchronizingClient = false;
    nlohmann::json filters = {{"text", ""}, {"limit", 30}};
    bool operator==(const ClientsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ClientsSlice, version, entities, ids, loading, error, loadingPercent,
                                                synchronizingClient, filters)

// Sets the shown rows (in order) of a slice with entities and ids.
template <class S>
void setRows(S& slice, const std::vector<nlohmann::json>& rows) {
    slice.entities = nlohmann::json::object();
    slice.ids = nlohmann::json::array();
    for (const auto& row : rows) {
        if (!row.is_object() || !row.contains("id")) continue;
        const auto& id = row["id"];
        const std::string key = id.is_string() ? id.template get<std::string>() : id.dump();
        if (slice.entities.contains(key)) continue;
        slice.entities[key] = row;
        slice.ids.push_back(key);
    }
}

// The shown rows in order.
template <class S>
std::vector<nlohmann::json> rowsOf(const S& slice) {
    std::vector<nlohmann::json> rows;
    for (const auto& id : slice.ids) {
        if (!id.is_string()) continue;
        const std::string key = id.template get<std::string>();
        if (slice.entities.contains(key)) rows.push_back(slice.entities[key]);
    }
    return rows;
}

// The rows of a list answer (a list, or {data: [...]}); only records are kept.
std::vector<nlohmann::json> rowsOfAnswer(const nlohmann::json& data);
// The `metadata.total` of a list answer, when it has one.
std::optional<int> totalOfAnswer(const nlohmann::json& data);

// The download progress: 100 when the service has nothing, else the local count over the
// service's total, rounded half up (it may pass 100 while stale rows remain).
int progressPercent(long long localCount, long long serviceTotal);

}  // namespace tendra::store
