#pragma once

// One document strategy per country. The base class holds the common behaviour (preparation, the
// common checks and the request body); a country overrides only what differs, each in its own file
// under countries/, so a country's rules are read in one place. The operations are pure functions
// of the values handed in (resolved from the state by DocumentRules), so every rule is testable
// without a running application.

#include "invoice/InvoiceDocument.h"
#include "sale/Checkout.h"
#include "sale/Ticket.h"
#include "sale/Totals.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tendra::invoice {

// What preparation reads, resolved once from the state and the payment.
struct PrepareInput {
    std::string id;               // the new document id
    QDateTime now;                // in the company's time zone
    QDateTime utcNow;             // the same instant
    nlohmann::json company;       // the company record
    bool companyElectronic = false;  // the company invoices electronically
    nlohmann::json station;       // the selected station record (or null)
    nlohmann::json costCenter;    // the station's cost center id or null
    nlohmann::json warehouse;     // the station's warehouse id or null
    int decimal = 0;
    // The decimals of the total and the payments (`sale::paymentDecimals`: Mexico's total is in
    // cents whatever the company's precision), the same the payment dialog checks them with.
    int paymentDecimal = 0;
    sale::ActiveInvoice ticket;
    sale::TicketTotals totals;
    nlohmann::json numeration;      // the ticket's numeration (or the station's), or null
    nlohmann::json numberTemplate;  // the same with its predicted number
    bool electronic = false;        // the numeration is electronic and the company invoices electronically
    nlohmann::json currency;        // the ticket's currency, null when it is the main currency
    nlohmann::json cashReceiptNumeration;  // {id} or null
    bool tipEnabled = false;
    nlohmann::json tipChargeId;
    nlohmann::json termsConditions;
    sale::HandOver handOver;
};

// An error toast shown before a refusal (Argentina), with a help link.
struct RefusalToast {
    QString title;
    QString text;
    QString more;      // "Más información haciendo clic"
    QString linkText;  // "aquí"
    QString link;      // the help page
};

// A refused document: the dictionary key and the message shown in the payment dialog.
struct Refusal {
    QString key;
    QString message;
    std::optional<RefusalToast> toast;
};

// The help pages opened from the Argentine refusal toast (settings with these defaults).
struct ArgentinaHelpPages {
    QString electronic = QStringLiteral("https://ayuda.tendra.com/ar/tipos-de-factura-electronica");
    QString nonElectronic = QStringLiteral("https://ayuda.tendra.com/ar/tipos-de-factura");
};

// What validation reads besides the document.
struct ValidateInput {
    nlohmann::json company;
    bool companyElectronic = false;
    bool canViewContacts = true;
    // The predicted number passes the numeration's maximum (dictionary key), checked on the state.
    std::optional<QString> predictedNumberError;
    ArgentinaHelpPages helpPages;
};

// What the request body reads besides the document.
struct TransformInput {
    nlohmann::json company;
    nlohmann::json station;  // the selected station record (or null)
};

class CountryStrategy {
public:
    virtual ~CountryStrategy() = default;
    virtual std::string_view country() const = 0;

    Invoice prepareInvoice(const PrepareInput& input) const;
    // The common checks, then the country's; the first failure.
    std::optional<Refusal> validateInvoice(const Invoice& invoice, const ValidateInput& input) const;
    InvoiceInput transform(const Invoice& invoice, const TransformInput& input) const;

    // The country's code for the means with the largest received amount (none: nothing received).
    virtual nlohmann::json paymentMethodCode(const std::optional<std::string>& means, const PrepareInput& input) const;

protected:
    virtual void modifyPreparedInvoice(Invoice&, const PrepareInput&) const {}
    virtual std::optional<Refusal> modifyValidateInvoice(const Invoice&, const ValidateInput&) const { return {}; }
    // Whether the common request body applies the company's rules (Mexico's regime, the Dominican
    // nested references).
    virtual bool transformWithCompany() const { return false; }
    virtual void modifyTransform(InvoiceInput&, const Invoice&, const TransformInput&) const {}

    // Shared pieces of the country rules.
    static void dropTicketTerms(Invoice& invoice);  // type, operationType, paymentTerm, deliveryTerm
    // Today plus the client's `term.days` (0 when absent).
    static std::string termDueDate(const Invoice& invoice, const PrepareInput& input);
    static bool receivedLessThanTotal(const Invoice& invoice) { return invoice.totalReceived < invoice.total; }
    static bool nothingReceived(const Invoice& invoice) { return invoice.totalReceived.isZero(); }
    static std::string documentType(const nlohmann::json& numeration);
    static bool isElectronicNumeration(const nlohmann::json& numeration);
    // The document is electronic (its numeration is and the company invoices electronically) and to
    // be stamped.
    static bool electronicToStamp(const Invoice& invoice, const ValidateInput& input);
    static Refusal refusal(const char* key, const char* spanish);
};

// The strategy of a country (`applicationVersion`), or null for a country without one.
const CountryStrategy* createStrategy(std::string_view country);

// The request body of the earlier submission variant: the common fields without
// `idPaymentMethodLocal`, `tip` and the station's `department`; references always as JSON text;
// Mexican invoices recognised by the document's `country` member and numeration type.
InvoiceInput genericTransform(const Invoice& invoice, const TransformInput& input);

}  // namespace tendra::invoice
