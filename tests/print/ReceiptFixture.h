#pragma once

// Small documents and contexts for the receipt tests.

#include "print/SaleReceipt.h"

#include "core/Texts.h"
#include "sandbox/DemoData.h"
#include "sandbox/Storage.h"
#include "support/DemoCompany.h"

#include <nlohmann/json.hpp>

namespace tendra::print::test {

using nlohmann::json;

inline json line(const char* id, const char* name, double price, int quantity, json taxes = json::array(), int discount = 0) {
    json l = {{"id", id}, {"name", name}, {"price", price}, {"quantity", quantity}, {"tax", std::move(taxes)}};
    if (discount) l["discount"] = discount;
    return l;
}

inline json tax(int id, const char* name, int percentage, const char* type = "IVA") {
    return {{"id", id}, {"name", name}, {"percentage", percentage}, {"type", type}, {"status", "active"}};
}

// A small company record in the service's shape (the electronic-invoicing flag under `settings`).
inline json company(const char* country, const char* currency = "COP") {
    return {{"name", "Tienda Legal S.A.S."},
            {"applicationVersion", country},
            {"identification", "900123456"},
            {"phone", "6011234"},
            {"email", "tienda@example.com"},
            {"regime", "Responsable de IVA"},
            {"decimalPrecision", 2},
            {"currency", {{"code", currency}, {"symbol", "$"}}},
            {"settings", {{"electronicInvoicing", false}}}};
}

// A record of the stand-in's demo company of a country, as the service sends it: the company
// ("companies") or one of its records ("contacts" "1" is the walk-in client).
inline json standInRecord(const char* country, const char* collection = "companies", const char* id = nullptr) {
    const auto& demo = tendra::test::demoCompany(country);
    sandbox::Storage storage;
    sandbox::seedCompany(storage, demo);
    const std::string company = std::string(collection) == "companies" ? std::string("_") : demo.id;
    return storage.get(collection, company, id ? std::string(id) : demo.id).value_or(json::object());
}

inline json document() {
    return {{"id", "doc-1"},
            {"items", json::array({line("1", "Café", 1000, 2, json::array({tax(1, "IVA", 19)})), line("2", "Pan", 500, 1)})},
            {"client", {{"id", "7"}, {"name", "Ana Ruiz"}, {"identification", "12345"}}},
            {"numberTemplate", {{"id", "10"}, {"prefix", "FV"}, {"number", "55"}, {"documentType", "invoice"}}},
            {"seller", {{"name", "Luis"}}},
            {"datetime", "2024-03-05 14:30:00"},
            {"dueDate", "2024-03-05"},
            {"total", 2880},
            {"totalReceived", 3000},
            {"cashReturned", 120},
            {"payments", json::array({json{{"paymentMethod", "cash"}, {"amount", 3000}}})}};
}

inline ReceiptContext context(const char* country, const char* dictionary = "es") {
    Texts::instance().init(QString::fromLatin1(dictionary));
    ReceiptContext ctx;
    ctx.company = company(country);
    ctx.country = QString::fromLatin1(country);
    return ctx;
}

inline QString receiptText(const json& doc, const ReceiptContext& ctx) { return toText(buildSaleReceipt(documentView(doc), ctx)); }

}  // namespace tendra::print::test
