#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <string_view>
#include <utility>
#include <vector>

namespace tendra {
class Store;
}
namespace tendra::store {
class LocalDatabase;
}

namespace tendra::submission {

// The documents list: the queued documents first (as the queue holds them), then the documents
// read from the service. `offlineTotal` is the queue's size.
struct InvoicesSlice {
    static constexpr std::string_view kName = "invoices";
    int version = 1;
    std::vector<nlohmann::json> entries;
    int offlineTotal = 0;
    // Deliberately not comparable: a change is made in place and always announced, so a long
    // queue is never copied and compared document by document on every sale.
};
void to_json(nlohmann::json& j, const InvoicesSlice& s);
void from_json(const nlohmann::json& j, InvoicesSlice& s);

// Merges `changes` into the listed document `id` (nothing when it is not listed).
void updateInvoice(Store& state, const nlohmann::json& id, const nlohmann::json& changes);
// Puts `replacement` in the place of the listed document `id`, only when `replacement` has an id.
void replaceInvoice(Store& state, const nlohmann::json& id, const nlohmann::json& replacement);
// Sets the predicted number of listed queued documents (after the queue was renumbered).
void renumberInvoices(Store& state, const std::vector<std::pair<QString, long long>>& numbers);
// The queued documents as the queue holds them now, followed by the service's documents.
void updateOfflineInvoices(Store& state, const store::LocalDatabase& db);

}  // namespace tendra::submission
