/*
 * Resolves the ids held by the selected station into full records from the company lists, and
 * builds the form in which a station is written. The `station...` functions read the store afresh
 * on each call and keep no state of their own. Most go through `resolveByNumber` or
 * `resolveByText`, which differ in what happens when the id finds nothing. A JSON null stands for
 * no result, and values of an unexpected type are treated as missing.
 */
#include "Station.h"

#include "AppSlice.h"
#include "Auth.h"
#include "CompanyLists.h"
#include "Store.h"

namespace tendra {
namespace {

using nlohmann::json;

// Returns a reference into `object`, or to one shared null when the key is missing or `object` is
// no object. Lookups therefore need no existence check and never throw.
const json& field(const json& object, const char* key) {
    static const json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Zero and false are values, not empty.
bool empty(const json& value) { return value.is_null() || (value.is_string() && value.get<std::string>().empty()); }

}  // namespace

bool isActiveRecord(const json& record) {
    if (!record.is_object()) return false;
    // A non-null `status` decides alone: "inactive" with `isActive` true is inactive, and so is a
    // status that is not a string. `isActive` counts only when status is absent or null, and a
    // record with neither is active.
    if (auto it = record.find("status"); it != record.end() && !it->is_null()) {
        return it->is_string() && it->get<std::string>() == "active";
    }
    if (auto it = record.find("isActive"); it != record.end() && it->is_boolean()) return it->get<bool>();
    return true;
}

json activeRecords(const json& list) {
    json out = json::array();
    if (!list.is_array()) return out;
    for (const auto& record : list) {
        if (isActiveRecord(record)) out.push_back(record);
    }
    return out;
}

// Looks for an active record with the station's number and otherwise accepts the only active one.
// If the station names 3 and the active ids are 1 and 2, the result is null; if only 1 is active,
// record 1 is returned although the station names 3.
json resolveByNumber(const json& station, const char* name, const json& list) {
    if (!station.is_object() || !list.is_array()) return nullptr;
    const json active = activeRecords(list);
    if (const auto wanted = numberOf(field(station, name))) {
        for (const auto& record : active) {
            if (numberOf(field(record, "id")) == wanted) return record;
        }
    }
    return active.size() == 1 ? active[0] : json();
}

// Compares ids as text and, unlike `resolveByNumber`, does not fall back to a single active
// record: an unset, unknown or inactive id gives null.
json resolveByText(const json& station, const char* name, const json& list) {
    if (!station.is_object() || !list.is_array()) return nullptr;
    const QString wanted = textOf(field(station, name));
    if (wanted.isEmpty()) return nullptr;
    for (const auto& record : list) {
        if (isActiveRecord(record) && textOf(field(record, "id")) == wanted) return record;
    }
    return nullptr;
}

bool parkedTicketsEnabled(const nlohmann::json& station) {
    if (!station.is_object()) return false;
    const nlohmann::json pending = station.value("pendingInvoicesEnabled", nlohmann::json());
    // Accepts true, the number 1 and the exact text "true"; anything else, including "1", means
    // off.
    return pending == true || pending == 1 || pending == "true";
}

// Returns a copy, so later changes to the slice do not reach a value already taken.
json selectedStation(const Store& state) { return state.get<AppSlice>().station; }

json stationWarehouse(const Store& state) {
    return resolveByNumber(selectedStation(state), "idWarehouse", state.get<WarehousesSlice>().data);
}
// The six bank lookups share one list and differ only in the station field. With a single active
// bank, all six give that bank, whatever the station names.
json stationDebitBank(const Store& state) { return resolveByNumber(selectedStation(state), "idDebit", state.get<BanksSlice>().data); }
json stationCreditBank(const Store& state) { return resolveByNumber(selectedStation(state), "idCredit", state.get<BanksSlice>().data); }
json stationTransferBank(const Store& state) {
    return resolveByNumber(selectedStation(state), "idTransfer", state.get<BanksSlice>().data);
}
json stationCashBank(const Store& state) { return resolveByNumber(selectedStation(state), "idCash", state.get<BanksSlice>().data); }
json stationBaseBank(const Store& state) { return resolveByNumber(selectedStation(state), "baseBank", state.get<BanksSlice>().data); }
json stationCloseBank(const Store& state) {
    return resolveByNumber(selectedStation(state), "closeBank", state.get<BanksSlice>().data);
}

json stationPriceList(const Store& state) {
    const json station = selectedStation(state);
    const json& lists = state.get<PriceListsSlice>().data;
    if (!station.is_object() || !lists.is_array()) return nullptr;
    // The station's own list comes first, if it is active. Otherwise the first list whose `main`
    // is the boolean true is used, and null is returned when there is none.
    json found = resolveByText(station, "idPriceList", lists);
    if (!found.is_null()) return found;
    for (const auto& list : lists) {
        const json& main = field(list, "main");
        if (main.is_boolean() && main.get<bool>()) return list;
    }
    return nullptr;
}

// Null is a normal result here and for the seller: no other record is substituted.
json stationCostCenter(const Store& state) {
    return resolveByText(selectedStation(state), "idCostCenter", state.get<CostCentersSlice>().data);
}
json stationSeller(const Store& state) { return resolveByText(selectedStation(state), "seller", state.get<SellersSlice>().data); }

json stationUsers(const Store& state) {
    const json& users = field(selectedStation(state), "users");
    return users.is_array() ? users : json();
}

json activeStations(const Store& state) {
    json out = json::array();
    const json& list = state.get<StationsSlice>().data;
    if (!list.is_array()) return out;
    for (const auto& station : list) {
        const json& active = field(station, "isActive");
        // Stricter than `isActiveRecord`: a station without a boolean `isActive` is left out
        // rather than taken as active, and `status` plays no part.
        if (station.is_object() && active.is_boolean() && active.get<bool>()) out.push_back(station);
    }
    return out;
}

bool sameStation(const json& a, const json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    const QString id = textOf(field(a, "id"));
    // Both the id and the company must agree, since the id alone does not decide. Empty ids never
    // match, so two unsaved stations are not the same, while two empty company texts do count as
    // equal.
    return !id.isEmpty() && id == textOf(field(b, "id")) && textOf(field(a, "idCompany")) == textOf(field(b, "idCompany"));
}

// The fields that `stationWriteForm` sends as null when empty. The list is built once and lives
// until the program ends, so the reference may be kept.
const std::vector<std::string>& stationIdFields() {
    static const std::vector<std::string> fields = {
        "idNumberTemplate", "idFENumberTemplate", "idInvoiceNumberTemplate", "idCashReceiptNumberTemplate",
        "idRefundNumberTemplate", "idWarehouse", "idPriceList", "idCash", "idDebit", "idCredit", "idTransfer",
        "baseBank", "closeBank", "idCostCenter", "seller"};
    return fields;
}

// Builds the form from a fixed set of keys, dropping other members of the station. For example, id
// 4, `idCash` "" and users [{idUser 9}, {}] give id 4, `idCash` null and `userIds` [9]. A value
// that is not an object gives an empty form.
json stationWriteForm(const json& station) {
    json form = json::object();
    if (!station.is_object()) return form;
    // The id is the one key left out when empty; the others are present even if null.
    if (!empty(field(station, "id"))) form["id"] = station["id"];
    form["name"] = field(station, "name");
    for (const auto& key : stationIdFields()) {
        const json& value = field(station, key.c_str());
        form[key] = empty(value) ? json() : value;
    }
    json userIds = json::array();
    if (const json& users = field(station, "users"); users.is_array()) {
        for (const auto& user : users) {
            const json& idUser = field(user, "idUser");
            // Users without an id are skipped, so `userIds` holds no nulls; without a user list it
            // is an empty array.
            if (!empty(idUser)) userIds.push_back(idUser);
        }
    }
    form["userIds"] = userIds;
    for (const char* key : {"pendingInvoicesEnabled", "pendingInvoicesPrefix", "isActive", "address", "combinedAddress",
                            "phone", "email", "tradeName"}) {
        // Copied as they are: an empty string stays an empty string here, unlike in the id fields,
        // and a missing key becomes null.
        form[key] = field(station, key);
    }
    return form;
}

}  // namespace tendra
