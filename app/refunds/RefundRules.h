#pragma once

// The pure rules of the two refund wizards: which methods a country offers, the numberings a
// document refund may use, the cash limit of an open shift, the checks of each step, the texts of
// a refund (number, kind) and the permissions.

#include "refunds/RefundService.h"

#include "core/Decimal.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tendra {
class Store;
struct AuthSlice;
}  // namespace tendra

namespace tendra::refunds {

// A method choice of a wizard's first step: the value, its label and its description (keys and
// Spanish texts).
struct MethodChoice {
    const char* method;
    const char* labelKey;
    const char* label;
    const char* descriptionKey;
    const char* description;
};
// The item-driven wizard's four choices.
std::vector<MethodChoice> itemWizardMethods();
// The document-driven wizard's four choices (Colombia); `electronic` picks the credit-to-sales
// description of companies that invoice electronically or have an electronic POS numbering.
std::vector<MethodChoice> documentWizardMethods(bool electronic);
// The label of a method (any of the twelve), as the refund receipt and the wizards show it.
QString methodLabel(const QString& method);

// The limit cash paid back from the drawer is checked against: the open shift's available cash,
// when the company uses shifts and one is open.
struct CashLimit {
    bool limited = false;
    Decimal available;
};
CashLimit cashLimit(const Store& state);
// The station's cash account: its `idCash` among the active bank accounts, or the only active one.
QString stationCashAccount(const Store& state);

// ---- item-driven wizard, the amounts step --------------------------------------------------------

struct AmountsForm {
    QString method;
    std::optional<Decimal> cashAmount;
    QString account;
    std::optional<Decimal> creditAmount;
    nlohmann::json invoice;  // the chosen document, null when none
};
struct AmountsErrors {
    QString cashAmount;
    QString account;
    QString creditAmount;
    QString invoice;
    bool ok() const { return cashAmount.isEmpty() && account.isEmpty() && creditAmount.isEmpty() && invoice.isEmpty(); }
};
// The checks of the item-driven wizard's amounts: amounts required and not above the refund total;
// cash from the station's cash account (any account in `combined`) not above the shift's available
// cash; a credit not above the chosen document's pending balance; money plus credit not above the
// total; account and document required.
AmountsErrors validateAmounts(const AmountsForm& form, const Decimal& total, const CashLimit& limit,
                              const QString& cashAccount);

// ---- document-driven wizard -----------------------------------------------------------------------

// The refund numberings a document refund may use (Colombia): an electronic POS document the
// income adjustment note numberings, an electronic invoice the electronic credit note numberings,
// any other document (or none) the non-electronic credit note numberings. Spain: electronic credit
// note numberings for an electronic document, else the non-electronic ones.
nlohmann::json documentNumerations(const Store& state, const nlohmann::json& invoice);
// The list's default numbering (`isDefault`), else (Spain, electronic) the first; null when empty.
nlohmann::json defaultNumeration(const nlohmann::json& numerations, bool firstWhenNoDefault);
// The message shown when a document's kind has no numbering.
QString noNumerationsMessage(const Store& state, const nlohmann::json& invoice);

// Whether a document is electronic (its numbering is) and its kind.
bool isElectronicDocument(const nlohmann::json& invoice);
bool isPosDocument(const nlohmann::json& invoice);  // an electronic "saleTicket"
bool stampAcceptedDocument(const nlohmann::json& invoice);
// Whether a document qualifies for a refund in the document-driven wizard.
bool qualifiesForRefund(const QString& country, const nlohmann::json& invoice);
// The method the wizard starts with on a document (Spain by its kind and stamp, Colombia
// `creditToSales`).
QString defaultMethodForDocument(const QString& country, const nlohmann::json& invoice);
// A Spanish document's method once chosen: an electronic simplified invoice
// `rectificativeInSimplifiedInvoice`, an electronic ordinary invoice `rest`, else `fallback`.
QString spanishMethodForDocument(const nlohmann::json& invoice, const QString& fallback);

// A credit note type of Colombia, Spain's rectificative types and operation types.
struct CodeChoice {
    const char* key;
    const char* textKey;
    const char* text;
};
std::vector<CodeChoice> colombianCreditNoteTypes();
std::vector<CodeChoice> colombianAdjustmentNoteTypes();
std::vector<CodeChoice> spanishOperationTypes(bool simplified);
CodeChoice spanishRectificativeType();

// The details step (steps 1 and 2).
struct DetailsForm {
    QString country;
    QString method;
    nlohmann::json client;
    nlohmann::json invoice;
    nlohmann::json numeration;
    QDate date;
    QString type;
    QString simpleCause;
    QString operationType;
    QString operationDescription;
};
struct DetailsErrors {
    QStringList fields;  // the required fields left empty
    bool ok() const { return fields.isEmpty(); }
};
DetailsErrors validateDetails(const DetailsForm& form);
// Whether the details step shows as step 2 (a document method with client, document, numbering
// and date set).
bool detailsComplete(const DetailsForm& form);

// The lines step: the reason the step cannot go on, empty when it can.
QString linesBlock(const ActiveRefund& refund, const QString& method, bool fromDocument, const Decimal& total,
                   const nlohmann::json& invoice);

// The amounts step of the document-driven wizard.
struct DocumentAmountsForm {
    QString method;
    std::optional<Decimal> cashAmount;
    QString account;
    std::optional<Decimal> creditAmount;
    nlohmann::json invoice;         // the credited document (document methods, combined)
    bool tipIncluded = false;
    bool documentHasTip = false;
};
AmountsErrors validateDocumentAmounts(const DocumentAmountsForm& form, const Decimal& total, const CashLimit& limit,
                                      const QString& cashAccount);

// The tip a document carries: its first additional charge (`idCharge`, `amount`); nullopt when none.
struct DocumentTip {
    QString idCharge;
    Decimal amount;
};
std::optional<DocumentTip> documentTip(const nlohmann::json& invoice);
// The refund's tip at the start for a document: `VALUE` with the document's tip when above zero.
sale::Tip initialTip(const nlohmann::json& invoice, const nlohmann::json& company);

// ---- texts of a refund ------------------------------------------------------------------------------

// "Número " and the numbering's full number, else its prefix and number.
QString refundNumber(const nlohmann::json& refund);
// The detail title: Colombia "Nota crédito" / "Nota de ajuste", Spain "Factura rectificativa",
// else "Devolución".
QString refundTitle(const QString& country, const nlohmann::json& refund);
// The refund's `dateTime` in the company's date format followed by " h:mm a".
QString refundDateTime(const nlohmann::json& refund, const nlohmann::json& company);
bool isElectronicRefund(const nlohmann::json& refund);
bool hasStamp(const nlohmann::json& refund);
// The toast after a document refund: the adjustment note text for an income adjustment numbering.
QString createdMessage(const nlohmann::json& numeration);

// Permissions.
bool canCreateRefund(const AuthSlice& auth);
bool canListRefunds(const AuthSlice& auth);

}  // namespace tendra::refunds
