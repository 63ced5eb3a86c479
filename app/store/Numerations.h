#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string_view>

namespace tendra {
class Store;
}

namespace tendra::store {

// The company's numerations (number templates), keyed by id.
struct NumerationsSlice {
    static constexpr std::string_view kName = "numerations";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();  // id (as text) → record
    nlohmann::json ids = nlohmann::json::array();         // in the service's order
    std::string loading = "loading";                      // "loading" until the first load ends, then "idle"
    nlohmann::json error;
    bool operator==(const NumerationsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NumerationsSlice, version, entities, ids, loading, error)

// Replaces the list (records without an id are skipped).
void setNumerations(NumerationsSlice& slice, const nlohmann::json& list);
// The records in list order.
nlohmann::json numerationList(const NumerationsSlice& slice);

// Usable numerations: `status` "active" and `autoincrement` true.
nlohmann::json activeNumerations(const Store& state);
// Sale numerations of type "invoice" or "saleTicket" with the country filters.
nlohmann::json getInvoiceTicketNumerations(const Store& state);
// The numerations a ticket may use.
nlohmann::json getInvoiceNumerations(const Store& state);
nlohmann::json getCashReceiptNumerations(const Store& state);
nlohmann::json getRefundNumerations(const Store& state);
nlohmann::json getInventoryAdjustmentNumerations(const Store& state);

// Whether cash receipts and refunds have numerations of their own in the company's country.
bool isCashReceiptNumerationActive(const QString& country);
bool isRefundNumerationActive(const QString& country);

// The station's sale numeration among the ticket numerations: the one whose id equals
// `idNumberTemplate` (as numbers), else the only one, else null.
nlohmann::json stationInvoiceNumeration(const Store& state);
// Cash receipt and refund numerations: the matching one, else the default, else the only one.
nlohmann::json stationCashReceiptNumeration(const Store& state);
nlohmann::json stationRefundNumeration(const Store& state);
// The station's invoice numeration (`idInvoiceNumberTemplate`) among the active invoice ones:
// the matching one, else the only one, else null.
nlohmann::json stationInvoiceNumberNumeration(const Store& state);
// The electronic numeration a sale becomes an electronic invoice with: the company's automation
// numeration when the station names none, else the station's electronic numeration, else the first
// electronic one.
nlohmann::json stationFENumberTemplate(const Store& state);
nlohmann::json getElectronicNumerations(const Store& state);

}  // namespace tendra::store
