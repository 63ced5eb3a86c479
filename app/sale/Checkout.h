#pragma once

// The arithmetic and rules of checkout, as pure functions on Decimal: the quick cash options, the
// running difference, the credit limit, the payment dialog's validation and the checks before
// creation, the hand-over record given to the submission, and the payments part of the document.

#include "sale/Totals.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra::sale {

// Method identifiers of the payment dialog.
namespace method {
inline constexpr std::string_view cash = "cash";
inline constexpr std::string_view debit = "debit";
inline constexpr std::string_view credit = "credit";
inline constexpr std::string_view transfer = "transfer";
inline constexpr std::string_view combined = "combined";
inline constexpr std::string_view bancolombiaQR = "bancolombiaQR";
inline constexpr std::string_view nequiPush = "nequiPush";
inline constexpr std::string_view nequi = "nequi";
}  // namespace method

// The methods the hand-over names by themselves; any other (a custom method) travels as `transfer`.
bool isKnownMethod(std::string_view method);
// The methods paid through an external provider (QR or push), whose confirmed id is `qrId`.
bool isProviderMethod(std::string_view method);
// The built-in method a name from the service stands for ("Efectivo" -> "cash"), else the name itself.
std::string translatedMethodName(std::string_view serviceName);

// The values of the payment dialog.
struct PaymentForm {
    // Amounts as entered; none when the field is empty.
    std::optional<Decimal> cash, debit, credit, transfer;
    std::string method;  // the chosen method identifier (a custom method's name); empty: none picked
    std::optional<std::string> paymentMethodSelected;  // the chosen method's name
    nlohmann::json cashBank, debitBank, creditBank, transferBank;  // bank account records or null
    nlohmann::json numeration;  // the chosen numeration or null
    nlohmann::json seller;      // the seller record or null
    std::optional<std::string> anotation;
    nlohmann::json paymentMethod = {{"value", "CASH"}, {"label", "Contado"}, {"key", "paymentForm.Cash"}};
    std::string email, phone;
    nlohmann::json use;  // Mexico: the CFDI use record (with `key`) or null
    std::optional<std::string> qrId;
};

// What a method's pick does to the form: a method that fills the total (debit, credit, transfer and
// custom methods) writes it into its amount; cash, combined and provider methods leave the amounts.
void pickMethod(PaymentForm& form, std::string_view method, const std::string& name, const Decimal& total);
// "Change method": clears the amounts and the choice.
void clearMethod(PaymentForm& form);

// The received amount: the sum of the four entered amounts.
Decimal receivedAmount(const PaymentForm& form);
// The electronic part: debit + credit + transfer.
Decimal electronicAmount(const PaymentForm& form);

// The decimals of the amount to pay, of the payments and of their check: the company's, except in
// Mexico in full precision, where the total is made of cents whatever the company's decimals
// (the document the service stamps is), so its payments are taken in cents too.
int paymentDecimals(std::string_view country, PrecisionMode mode, int decimal);

// Quick cash options: the total and the next two multiples of the currency's first denomination
// above it.
std::vector<Decimal> quickOptions(const Decimal& total, std::string_view currencyCode);
// The first denomination of a currency ("COP" 1000, "ARS" 20, any other 5).
Decimal firstDenomination(std::string_view currencyCode);

// The running difference under the amounts.
struct Difference {
    enum class Kind { Change, Receivable } kind = Kind::Receivable;
    Decimal amount;  // never negative
    bool operator==(const Difference&) const = default;
};
Difference paymentDifference(const Decimal& total, const Decimal& received);

// Credit limit: whether this sale may leave the client owing. `creditLimit` none: the client has no
// limit; `balance` none: no balance is known.
bool creditAllowed(const std::optional<Decimal>& creditLimit, const std::optional<Decimal>& balance,
                   const Decimal& total, const Decimal& received);
// Countries where a client's credit limit applies.
bool creditLimitApplies(std::string_view country);

// The annotation limit: the Dominican Republic with an electronic numeration accepts 250 characters.
inline constexpr int kDominicanAnotationLimit = 250;
bool anotationTooLong(std::string_view country, bool electronic, const std::optional<std::string>& anotation);

// A message of the dialog: dictionary key and Spanish text.
struct Message {
    QString key;
    QString text;
    bool operator==(const Message&) const = default;
};

struct ValidationErrors {
    // Field name ("cash", "debit", ...) -> message.
    std::vector<std::pair<std::string, Message>> fields;
    std::optional<Message> form;
    bool ok() const { return fields.empty() && !form; }
};
struct ValidationContext {
    Decimal total;
    int decimal = 0;
    PrecisionMode mode = PrecisionMode::Full;
};
// The dialog's validation. A custom method is checked as the transfer it becomes.
ValidationErrors validate(const PaymentForm& form, const ValidationContext& ctx);

// The checks made on submit before anything is sent.
struct PreviousCreationInput {
    std::string country;
    nlohmann::json client;      // null: the walk-in client
    nlohmann::json numeration;
    std::vector<TicketLine> lines;
    std::string clientEditUrlBase;  // the service's web application address for editing a client
};
struct Warning {
    Message title;
    Message text;
    QStringList items;  // one listed message per offending line
    QString link;       // an address the cashier may open, already encoded
    bool operator==(const Warning&) const = default;
};
std::optional<Warning> validationPreviousCreation(const PreviousCreationInput& input);

// The hand-over record given to the submission.
struct HandOver {
    struct Payments {
        Decimal cash, credit, debit, transfer;
        bool operator==(const Payments&) const = default;
    } payments;
    nlohmann::json seller;                 // record or null
    std::optional<std::string> cfdiUse;
    std::optional<std::string> anotation;
    struct Banks {
        nlohmann::json cash, debit, credit, transfer;  // account ids or null
        bool operator==(const Banks&) const = default;
    } banks;
    nlohmann::json numeration;
    struct ExternalPayment {
        std::optional<std::string> id;
        std::optional<std::string> provider;
        bool operator==(const ExternalPayment&) const = default;
    } externalPayment;
    nlohmann::json idPaymentMethodLocal;  // null when the method has no record
    bool operator==(const HandOver&) const = default;
};
HandOver transform(const PaymentForm& form, std::string_view country, const nlohmann::json& idPaymentMethodLocal);
nlohmann::json toJson(const HandOver& handOver);

// The `idLocal` of the payment method record named `name`, or null.
nlohmann::json idPaymentMethodLocalFor(const std::vector<nlohmann::json>& methods,
                                       const std::optional<std::string>& name);

// The payments part of a document.
struct PaymentsInput {
    HandOver::Payments payments;
    HandOver::Banks banks;
    Decimal total;
    Decimal subtotal;
    std::string date;  // YYYY-MM-DD
    int decimal = 0;
    nlohmann::json cashReceiptNumeration;  // or null
    nlohmann::json currency;               // the ticket's currency or null
    // The country's payment-method code for the means with the largest amount (none when nothing
    // was received); unset: no code.
    std::function<nlohmann::json(const std::optional<std::string>&)> paymentMethodCode;
};
struct PaymentEntry {
    std::string date;
    nlohmann::json account;  // the account id or null
    Decimal amount;
    std::string paymentMethod;  // "cash", "debit-card", "credit-card", "transfer"
    nlohmann::json numberTemplate;
    nlohmann::json currency;  // {code, exchangeRate} when the currency has a rate, else null
    bool operator==(const PaymentEntry&) const = default;
};
struct PaymentsResult {
    Decimal total;
    Decimal subtotal;
    Decimal totalReceived;
    Decimal cashReturned;
    std::vector<PaymentEntry> payments;
    std::optional<std::string> originalPaymentMethod;
    nlohmann::json paymentMethod;
};
PaymentsResult calculatePayments(const PaymentsInput& input);
nlohmann::json toJson(const PaymentEntry& entry);

// The document name in the dialog's title "pagar {}" (lower case).
Message documentName(std::string_view country, const nlohmann::json& numeration);
// The submit button's text. `provisional`: the company issues provisional tickets offline and the
// client is offline.
Message submitText(std::string_view country, const nlohmann::json& numeration, std::string_view method,
                   bool provisional);
// Whether sending the document makes the cashier wait for the tax authority ("Enviando a la DIAN...").
bool waitsForEmission(std::string_view country, const nlohmann::json& numeration);

// What keeps the payment dialog's submit disabled.
struct SubmitState {
    bool decimalsError = false;
    bool balanceLoading = false;
    bool submitting = false;
    bool clientSyncing = false;
    bool electronic = false;
    bool anotationTooLong = false;
    bool cfdiUseMissing = false;  // Mexico, "invoice" numeration, no CFDI use
    bool creditRefused = false;
    std::string method;           // empty: none picked
    bool cashTyped = false;
    bool transferPresent = false;
};
bool submitDisabled(const SubmitState& state);

// Whether Mexico's CFDI use is asked (and required).
bool asksCfdiUse(std::string_view country, const nlohmann::json& numeration);
// The CFDI uses a sale to a client may declare (the tax authority's catalogue, without payroll and
// payment receipts): records {key, value} with value "G03 - Gastos en general".
const std::vector<nlohmann::json>& cfdiUses();

// What pressing sell looks at.
struct SellCheckInput {
    std::string country;
    Decimal total;
    nlohmann::json numeration;
    nlohmann::json client;         // null: the walk-in client
    bool clientOffline = false;    // the client was created offline and waits for the service
    bool serviceUnavailable = false;
    bool canIndexNumerations = true;  // permission `number-templates` -> `index`
    bool numerationBlocked = false;   // expired or out of numbers
    bool electronicOfflineGroup = false;
    bool ticketBai = false;           // Spain: the TicketBAI service is on
    std::string companyRegime;        // Peru
    std::vector<TicketLine> lines;
    bool ordinaryProposalAnswered = false;  // Spain: the cashier chose to go on without changing
};
// Whether the sell button is disabled, and the first message its tooltip shows.
struct SellBlock {
    bool disabled = false;
    std::optional<Message> tooltip;
};
SellBlock sellBlock(const SellCheckInput& input);
// What pressing sell does before the payment dialog.
struct BeforeDialog {
    enum class Kind { OpenDialog, ClientIdentificationError, ChangeToOrdinaryNumeration, UpdateSpainClient } kind =
        Kind::OpenDialog;
    std::string addressStatus;  // "empty" or "incomplete" for UpdateSpainClient
};
BeforeDialog beforeDialog(const SellCheckInput& input);
// The notice that a provisional ticket will be created.
bool provisionalTicketNotice(const SellCheckInput& input);

}  // namespace tendra::sale
