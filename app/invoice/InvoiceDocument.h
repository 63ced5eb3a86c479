#pragma once

// The sale document as prepared at payment and kept in the offline queue (`Invoice`), and the
// request body of `createInvoice` (`InvoiceInput`), as typed values with one JSON mapping each.
// Amounts are Decimal, written as JSON numbers. A member the rules remove is an empty optional and
// is left out of the JSON; a member that is present but empty is null.

#include "core/Decimal.h"
#include "sale/Checkout.h"
#include "sale/SaleTypes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tendra::invoice {

// The company's tip as an additional charge of the document.
struct AdditionalCharge {
    nlohmann::json id;  // the company's tip charge id
    Decimal percentage;
    Decimal amount;
    nlohmann::json metadata = {{"items", nlohmann::json::array()},
                               {"thirdParty", {{"thirdPartyName", ""}, {"identificationNumber", ""}}}};
    bool operator==(const AdditionalCharge&) const = default;
};

// How (part of) the tip was paid.
struct TipPayment {
    Decimal amount;
    std::string paymentMethod;  // "cash", "credit-card", "debit-card", "transfer"
    bool operator==(const TipPayment&) const = default;
};

struct Stamp {
    bool generateStamp = false;
    std::optional<std::string> version;  // Mexico: "4.0"
    bool operator==(const Stamp&) const = default;
};

struct Invoice {
    std::string id;
    std::string status = "open";
    std::string date;       // YYYY-MM-DD, company time zone
    std::string dueDate;    // YYYY-MM-DD
    std::string timestamp;  // YYYY-MM-DD HH:mm:ss, company time zone (Mexican invoices: Mexico City)
    nlohmann::json termsConditions;
    nlohmann::json anotation;
    nlohmann::json numberTemplate;  // the numeration with its predicted `number`, or null
    nlohmann::json costCenter;      // id or null
    nlohmann::json warehouse;       // id or null
    nlohmann::json seller;          // {id, name} or null
    nlohmann::json externalPayment; // {id, provider} or null
    Decimal total, subtotal, totalReceived, cashReturned;
    std::vector<sale::PaymentEntry> payments;
    std::optional<std::string> originalPaymentMethod;
    std::optional<nlohmann::json> paymentMethod;  // absent: removed by the country (Argentina)
    std::vector<sale::TicketLine> items;
    nlohmann::json client;
    nlohmann::json priceList;
    nlohmann::json currency;  // null for the company's main currency
    std::optional<std::vector<AdditionalCharge>> additionalCharges;
    std::optional<std::vector<TipPayment>> tip;  // none: null
    std::string originApp = "POS";
    std::optional<nlohmann::json> idPaymentMethodLocal;  // absent for the USA
    Stamp stamp;

    // Ticket settings carried along; a country removes some (empty optional).
    std::optional<nlohmann::json> globalDiscount, paymentMethodSelected, operationType, type, paymentTerm,
        deliveryTerm, economicActivity, regime;
    // Country fields (absent unless the country sets them).
    std::optional<nlohmann::json> saleCondition, saleConcept, startDateService, endDateService, paymentForm,
        paymentType, incomeType, saleType, cfdiUse, regimeClient, station;

    // Every other member: the rest of the ticket's fields and the queue's own fields
    // (`offlineStatus`, `statusInProcess`, `error`, `offlineInvoicing`, `provisionalTicket`). Written
    // first, so it never replaces a typed member.
    nlohmann::json extra = nlohmann::json::object();
};
void to_json(nlohmann::json& j, const Invoice& invoice);
void from_json(const nlohmann::json& j, Invoice& invoice);

// ---- the request body ------------------------------------------------------------------------

struct InvoiceInputItem {
    nlohmann::json id;
    nlohmann::json description;
    nlohmann::json discount;   // JSON text of the line discount, or null
    nlohmann::json reference;  // JSON text of the reference (or the nested text), or null
    Decimal price;
    std::vector<nlohmann::json> tax;  // tax ids
    std::string quantity;             // 4 decimals
};

struct InvoiceInputPayment {
    std::string date;
    Decimal amount;
    nlohmann::json account;  // {id} or null
    std::string paymentMethod;
    nlohmann::json numberTemplate;
    nlohmann::json currency;  // {code, exchangeRate} or null
    std::optional<nlohmann::json> idPaymentMethodLocal;  // absent in the generic form
};

struct InvoiceInputCharge {
    nlohmann::json id;
    Decimal percentage;
    Decimal amount;
};

struct InvoiceInput {
    std::string id;
    nlohmann::json idStation;
    nlohmann::json date, dueDate, timestamp, status, termsConditions, anotation;
    Decimal total, subtotal, totalReceived, cashReturned;
    nlohmann::json type, deliveryTerm, operationType, saleCondition, saleConcept, startDateService, endDateService,
        paymentMethod, incomeType, saleType, originApp;
    std::optional<nlohmann::json> regime;
    std::vector<InvoiceInputItem> items;
    std::vector<InvoiceInputPayment> payments;
    nlohmann::json numberTemplate;  // {id} or null
    nlohmann::json client;          // the client's id
    nlohmann::json costCenter, warehouse;
    nlohmann::json priceList = 0;
    nlohmann::json seller;           // {id} or null
    nlohmann::json currency = {{"code", nullptr}, {"exchangeRate", nullptr}};
    nlohmann::json externalPayment;  // {id, provider} or null
    Stamp stamp;
    nlohmann::json paymentForm;      // JSON text or null
    std::optional<nlohmann::json> paymentType;
    std::optional<std::vector<InvoiceInputCharge>> additionalCharges;
    nlohmann::json provisionalTicket;
    nlohmann::json station;
    std::optional<nlohmann::json> tip;
    nlohmann::json economicActivity;
    std::optional<nlohmann::json> cfdiUse, regimeClient;
};
void to_json(nlohmann::json& j, const InvoiceInput& input);
void from_json(const nlohmann::json& j, InvoiceInput& input);

}  // namespace tendra::invoice
