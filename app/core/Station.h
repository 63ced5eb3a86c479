#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tendra {

class Store;

// Whether a company record is in use: `status` "active" when it has a status, else `isActive`
// when it has that flag, else yes.
bool isActiveRecord(const nlohmann::json& record);

// The active records of a list.
nlohmann::json activeRecords(const nlohmann::json& list);

// Station values resolved against a list: the active record whose id equals the station's
// field, compared as numbers; otherwise the single active record when there is exactly one;
// otherwise null. Null as well when there is no station or no list.
nlohmann::json resolveByNumber(const nlohmann::json& station, const char* field, const nlohmann::json& list);
// The active record whose id equals the station's field compared as text; otherwise null.
nlohmann::json resolveByText(const nlohmann::json& station, const char* field, const nlohmann::json& list);

// Whether the station keeps several sales open (parked tickets); the service has stored the flag
// as a boolean, a number and a text.
bool parkedTicketsEnabled(const nlohmann::json& station);

// Derived station values over the state (null when there is no station or no list).
nlohmann::json selectedStation(const Store& state);
nlohmann::json stationWarehouse(const Store& state);
nlohmann::json stationDebitBank(const Store& state);
nlohmann::json stationCreditBank(const Store& state);
nlohmann::json stationTransferBank(const Store& state);
nlohmann::json stationCashBank(const Store& state);
nlohmann::json stationBaseBank(const Store& state);
nlohmann::json stationCloseBank(const Store& state);
// The matching active price list (ids as text), else the company's main list.
nlohmann::json stationPriceList(const Store& state);
nlohmann::json stationCostCenter(const Store& state);
nlohmann::json stationSeller(const Store& state);
nlohmann::json stationUsers(const Store& state);

// The active stations of the `stations` slice.
nlohmann::json activeStations(const Store& state);

// Whether two station records are the same station: same `id` and `idCompany`.
bool sameStation(const nlohmann::json& a, const nlohmann::json& b);

// The station as the service takes it in `updateStation`: `id` (left out when empty), `name`, the
// numeration, warehouse, price list, bank, cost center and seller fields (null when empty),
// `userIds` (from the station's user list), `pendingInvoicesEnabled`, `pendingInvoicesPrefix`,
// `isActive`, `address`, `combinedAddress`, `phone`, `email`, `tradeName`.
nlohmann::json stationWriteForm(const nlohmann::json& station);

// The station's fields that hold record ids, as written to the service.
const std::vector<std::string>& stationIdFields();

}  // namespace tendra
