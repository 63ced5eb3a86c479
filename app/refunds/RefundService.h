#pragma once

// Refunds on the service: the record sent to `createRefund` (built purely from the wizard's
// values), creating it exactly once, the station's refunds page by page, the client's sale
// documents a refund may credit, the country code lists of the wizard, and stamping and e-mailing
// a refund from its detail.

#include "refunds/Refund.h"
#include "store/Context.h"

#include "core/Decimal.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tendra {
class Clock;
class Store;
}  // namespace tendra

namespace tendra::refunds {

// Refund methods (the wizard's `method`).
inline constexpr const char* kCash = "cash";
inline constexpr const char* kInvoice = "invoice";
inline constexpr const char* kCreditToSales = "creditToSales";
inline constexpr const char* kCombined = "combined";
inline constexpr const char* kPositiveBalance = "positiveBalance";
inline constexpr const char* kRectificativeInSimplifiedInvoice = "rectificativeInSimplifiedInvoice";
inline constexpr const char* kRest = "rest";
inline constexpr const char* kErrorOrModification = "errorOrModificationOfTaxableAmount";
inline constexpr const char* kContest = "contest";
inline constexpr const char* kUncollectibleDebt = "uncollectibleDebt";
inline constexpr const char* kNoElectronicSimplifiedInvoice = "noElectronicSimplifiedInvoice";
inline constexpr const char* kNoElectronicOrdinaryInvoice = "noElectronicOrdinaryInvoice";

// The six Spanish methods.
bool isSpanishMethod(const QString& method);
// The methods that refund one chosen sale document: `creditToSales` and the Spanish ones.
bool isDocumentMethod(const QString& method);
// Whether the company's country uses the document-driven wizard (Colombia and Spain).
bool usesDocumentWizard(const QString& country);

// Money paid back from a bank account.
struct MoneyRefund {
    Decimal amount;
    QString account;  // the bank account's id
    QString observations;
    bool operator==(const MoneyRefund&) const = default;
};
// A credit against one sale document.
struct DocumentCredit {
    nlohmann::json invoice;  // the document record (its `id` is sent)
    Decimal amount;
    bool operator==(const DocumentCredit&) const = default;
};

// What a wizard gives to `createRefund` besides the lines, client, currency and tip of the
// `activeRefund` slice.
struct RefundValues {
    QString method;
    nlohmann::json numeration;  // the chosen refund numbering; null: the station's
    QDate date;                 // the date chosen; invalid: today in the company's time zone
    std::optional<MoneyRefund> money;
    std::optional<DocumentCredit> credit;
    QString type;               // credit note type key
    QString cause;
    QString note;
    QString anotation;
    QString observations;
    QString simpleCause;
    QString creditNoteOperationType;
    QString saleCondition;
    QString paymentMethod;
    QString economicActivity;   // the activity's code
    nlohmann::json warehouse;   // Costa Rica's chosen warehouse (the station's is sent)
    // The document's tip charge id, when the refund gives back a tip.
    QString tipChargeId;
    // Whether the refund is to be stamped (the document methods: the document's numbering is
    // electronic). Colombia also stamps on its own when the numbering is electronic.
    bool generateStamp = false;
    // The idempotency key on the service: one per refund, the same for a repeated attempt.
    QString localId;
};

// What the record needs from the rest of the state.
struct RefundInputContext {
    QString country;
    nlohmann::json station;
    nlohmann::json stationRefundNumeration;  // the station's refund numbering (null when none)
    bool electronicInvoicing = false;
    QDate today;  // in the company's time zone
    RefundContext refund;
    nlohmann::json company;
    QString mainCurrency;  // the company's currency code
};
RefundInputContext refundInputContext(const Store& state, const Clock& clock);

// The Argentine services concept of a set of lines: `SERVICES` when every line's unit is
// "service", `PRODUCTS_SERVICES` when some are, `PRODUCTS` otherwise.
QString saleConceptOf(const std::vector<sale::TicketLine>& lines);

// The `refund` input of `createRefund` with the country adjustments: Colombia stamps a refund in an
// electronic numbering of an electronic company; Argentina's electronic companies send the
// services concept and, for services, today as the service's start and end.
nlohmann::json refundInput(const ActiveRefund& refund, const RefundValues& values, const RefundInputContext& context);

// Creates the refund on the service and returns its record. The chosen numbering is stored in the
// slice first. A request left without an answer (the service may have committed it) is sent once
// more with the same local id, which the service answers with the refund it made. Afterwards the
// cached details of the credited documents are marked stale and a returned `monthIncome` is kept in
// the company record. Throws services::ServiceFailure.
QCoro::Task<nlohmann::json> createRefund(store::Context& ctx, RefundValues values);

// What saving a refund from a wizard came to: the station check stopped it (nothing sent; the
// station settings dialog was asked for what is missing, or `message` says why), the service
// refused it (`message`), or it was created (`refund`).
struct SaveOutcome {
    enum class Kind { Stopped, Failed, Created } kind = Kind::Failed;
    QString message;
    nlohmann::json refund;
};
// The station check for a refund, then `createRefund`; failures become their user message.
QCoro::Task<SaveOutcome> saveRefund(store::Context& ctx, RefundValues values);

// The analytics return type of a created refund.
QString returnTypeOf(const nlohmann::json& refund);

struct RefundsPage {
    int start = 0;
    int limit = 20;
    QString sortDirection = QStringLiteral("desc");
    nlohmann::json toJson() const;
};
// Reads a page of the station's refunds into the `refunds` slice (a failure keeps the rows and
// sets `error`; an answer for a page no longer asked for is dropped).
QCoro::Task<void> fetchRefunds(store::Context& ctx, RefundsPage page = {});

// The client's sale documents a refund may credit, read by the client's id: those without cost
// centre or with the station's; with `acceptedOnly`, electronic documents only when their stamp
// was accepted. Throws on failure.
QCoro::Task<std::vector<nlohmann::json>> getClientInvoices(store::Context& ctx, QString clientId,
                                                           bool acceptedOnly = false);

// One of the country code lists of the wizard (`/credit-note-types`, `/sale-conditions`,
// `/payment-methods`, `/economic-activities`) for the company's country. A failed read gives none.
QCoro::Task<std::vector<nlohmann::json>> fetchCodeList(store::Context& ctx, QString path);
// The entries whose name or code contains `text`, case and accents aside.
std::vector<nlohmann::json> filterCodeList(const std::vector<nlohmann::json>& list, const QString& text);
// The text of an entry (economic activities: code, " - ", name).
QString codeListText(const nlohmann::json& entry, bool withCode = false);
// The key sent for an entry.
QString codeListKey(const nlohmann::json& entry);

// The lines of a sale document as refund lines: the document's price, quantity, discount and
// taxes, completed from the local item store; `missing` gets the ids the store lacks.
// One line of a sale document: the item record (from the local store or the item cache service;
// null when neither has it) with the document's price, quantity, discount, taxes and description.
sale::TicketLine documentLine(const nlohmann::json& documentItem, const nlohmann::json& item);
std::vector<sale::TicketLine> documentLines(store::Context& ctx, const nlohmann::json& invoice,
                                            QStringList* missing = nullptr);
// Reads an item the local store lacks from the item cache service; nullopt when it fails.
QCoro::Task<std::optional<nlohmann::json>> fetchItem(store::Context& ctx, QString id);

// Stamps an electronic refund that has none. Returns the stamped refund as the service answers;
// throws on failure.
QCoro::Task<nlohmann::json> stampRefund(store::Context& ctx, QString id);
// Whether a stamp answer was accepted by the tax authority.
bool stampAccepted(const nlohmann::json& refund);

// E-mails a refund. `companyMissing` is set when the service refuses because the company has no
// e-mail or identification. Returns the failure message, or nothing on success.
struct EmailOutcome {
    bool ok = false;
    bool companyMissing = false;
    QString message;
};
QCoro::Task<EmailOutcome> sendRefundEmail(store::Context& ctx, QString id, QString email);

}  // namespace tendra::refunds
