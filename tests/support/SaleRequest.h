#pragma once

// Requests in the shape the client sends them (its `InvoiceInput` and cash movement), for tests and
// benchmarks that feed the stand-in directly.

#include "core/Decimal.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tendra::test {

using nlohmann::json;

inline tendra::Decimal decimalOf(const json& value) { return tendra::Decimal::fromJson(value, tendra::Decimal()); }

// A payment of a `createInvoice` request as the client writes it.
inline json payment(const std::string& method, const json& amount, const json& idPaymentMethodLocal) {
    return {{"date", "2026-12-01"},
            {"amount", amount},
            {"account", method == "cash" ? json() : json{{"id", "3"}}},
            {"paymentMethod", method},
            {"numberTemplate", nullptr},
            {"currency", nullptr},
            {"idPaymentMethodLocal", idPaymentMethodLocal}};
}

// A `createInvoice` request body in the shape the client sends (its `InvoiceInput`): one line worth
// `total`, the payments, and, with a tip, the tip charge and how the tip was paid.
inline json saleBody(const std::string& id, const std::string& station, const json& total, const json& payments,
              const json& tip = nullptr, const json& currency = json{{"code", nullptr}, {"exchangeRate", nullptr}}) {
    tendra::Decimal received;
    for (const json& p : payments) received += decimalOf(p["amount"]);
    json body = {{"id", id},
                 {"idStation", station},
                 {"date", "2026-12-01"},
                 {"dueDate", "2026-12-01"},
                 {"timestamp", "2026-12-01 10:00:00"},
                 {"status", "open"},
                 {"termsConditions", nullptr},
                 {"anotation", nullptr},
                 {"total", total},
                 {"subtotal", total},
                 {"totalReceived", received.toJson()},
                 {"cashReturned", 0},
                 {"type", nullptr},
                 {"deliveryTerm", nullptr},
                 {"operationType", nullptr},
                 {"saleCondition", nullptr},
                 {"saleConcept", nullptr},
                 {"startDateService", nullptr},
                 {"endDateService", nullptr},
                 {"paymentMethod", "CASH"},
                 {"incomeType", nullptr},
                 {"saleType", nullptr},
                 {"originApp", "POS"},
                 {"items", json::array({{{"id", "1"}, {"description", nullptr}, {"discount", nullptr}, {"reference", nullptr},
                                         {"price", total}, {"tax", json::array()}, {"quantity", "1.0000"}}})},
                 {"payments", payments},
                 {"numberTemplate", {{"id", "1"}}},
                 {"client", "1"},
                 {"costCenter", "1"},
                 {"warehouse", "1"},
                 {"priceList", "1"},
                 {"seller", nullptr},
                 {"currency", currency},
                 {"externalPayment", nullptr},
                 {"stamp", {{"generateStamp", false}}},
                 {"paymentForm", nullptr},
                 {"provisionalTicket", nullptr},
                 {"station", {{"id", station}, {"name", "Caja"}, {"address", nullptr}, {"city", nullptr}, {"phone", nullptr},
                              {"email", nullptr}, {"tradeName", nullptr}, {"department", nullptr}}},
                 {"economicActivity", nullptr}};
    if (tip.is_array()) {
        tendra::Decimal tipTotal;
        for (const json& t : tip) tipTotal += decimalOf(t["amount"]);
        body["additionalCharges"] = json::array({{{"id", "1"}, {"percentage", 0}, {"amount", tipTotal.toJson()}}});
        body["tip"] = tip;
    }
    return body;
}

// A `createPayment` movement as the client sends it: one category worth `price`.
inline json movementBody(const std::string& station, const std::string& type, const json& price, const std::string& category) {
    return {{"idStation", station},
            {"type", type},
            {"date", "2026-12-01"},
            {"control", "2026-12-01 10:15:00"},
            {"numberTemplate", nullptr},
            {"paymentMethod", "cash"},
            {"costCenter", "1"},
            {"client", nullptr},
            {"observations", nullptr},
            {"categories", json::array({{{"id", category}, {"price", price}, {"quantity", 1}, {"observations", nullptr}}})}};
}

}  // namespace tendra::test
