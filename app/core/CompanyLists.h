#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tendra {

// A list of company records read from the service (stations, users, sellers, the reference lists),
// as one state slice: the records, whether a load runs, and the last load's failure message.
template <class Tag>
struct ListSlice {
    static constexpr std::string_view kName = Tag::kName;
    int version = Tag::kVersion;
    nlohmann::json data = nlohmann::json::array();
    bool loading = false;
    nlohmann::json error;  // message text of the last failed load, null after a success
    bool operator==(const ListSlice&) const = default;
};

template <class Tag>
void to_json(nlohmann::json& j, const ListSlice<Tag>& s) {
    j = nlohmann::json{{"version", s.version}, {"data", s.data}, {"loading", s.loading}, {"error", s.error}};
}

template <class Tag>
void from_json(const nlohmann::json& j, ListSlice<Tag>& s) {
    if (!j.is_object()) return;
    if (auto it = j.find("version"); it != j.end() && it->is_number_integer()) s.version = it->get<int>();
    if (auto it = j.find("data"); it != j.end() && it->is_array()) s.data = *it;
    if (auto it = j.find("loading"); it != j.end() && it->is_boolean()) s.loading = it->get<bool>();
    if (auto it = j.find("error"); it != j.end()) s.error = *it;
}

#define TENDRA_LIST_SLICE(Type, name, ver)                 \
    struct Type##Tag {                                     \
        static constexpr std::string_view kName = name;    \
        static constexpr int kVersion = ver;               \
    };                                                     \
    using Type = ListSlice<Type##Tag>;

TENDRA_LIST_SLICE(StationsSlice, "stations", 1)
TENDRA_LIST_SLICE(UsersSlice, "users", 1)
TENDRA_LIST_SLICE(SellersSlice, "sellers", 1)
TENDRA_LIST_SLICE(PriceListsSlice, "priceLists", 1)
TENDRA_LIST_SLICE(BanksSlice, "banks", 2)
TENDRA_LIST_SLICE(CostCentersSlice, "costCenters", 1)
TENDRA_LIST_SLICE(AccountingCategoriesSlice, "accountingCategories", 1)
TENDRA_LIST_SLICE(ContactAccountingCategoriesSlice, "contactAccountingCategories", 1)
TENDRA_LIST_SLICE(TaxesSlice, "taxes", 1)
TENDRA_LIST_SLICE(CurrenciesSlice, "currencies", 1)
TENDRA_LIST_SLICE(VariantAttributesSlice, "variantAttributes", 1)
TENDRA_LIST_SLICE(WarehousesSlice, "warehouses", 1)
TENDRA_LIST_SLICE(CategoriesSlice, "categories", 1)
TENDRA_LIST_SLICE(CustomFieldsSlice, "customFields", 1)
TENDRA_LIST_SLICE(PaymentTermsSlice, "paymentTerms", 1)
TENDRA_LIST_SLICE(RegimesSlice, "regimes", 1)
TENDRA_LIST_SLICE(UnitsSlice, "units", 1)

#undef TENDRA_LIST_SLICE

class Store;
// Registers the user slice and every list slice above.
void registerCompanySlices(Store& store);

}  // namespace tendra
