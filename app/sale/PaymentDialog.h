#pragma once

// The payment dialog: the cashier picks a method, enters what was received and submits; the
// collected values go to the submission as the hand-over record. Keyboard first: the methods are
// buttons with number keys, the amount field takes the focus after a pick, Alt+1..3 take the quick
// cash options and Enter submits.

#include "sale/Checkout.h"
#include "sale/ProviderPayment.h"

#include "ui/Dialog.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tendra {
class Clock;
class QrCodeView;
namespace services {
class GraphqlClient;
}
}  // namespace tendra

namespace tendra::sale {

// How a submission ended, as the submission reports it.
struct SubmitOutcome {
    bool ok = false;
    QString message;                       // the failure's own message (empty: none)
    bool createProvisionalTicket = false;  // a provisional ticket was issued instead
    nlohmann::json document;               // the document issued or queued
};

// A payment a provider approved for the open ticket: the client has paid it, so it is never
// dropped for another method nor asked for again.
struct ApprovedPayment {
    std::string method;  // the provider method ("nequi", "bancolombiaQR", "nequiPush")
    QString id;          // the provider's payment id (`qrId`)
    Decimal amount;
    bool operator==(const ApprovedPayment&) const = default;
};

// Everything the dialog needs, resolved by the caller from the state when the cashier sells.
struct CheckoutSetup {
    std::string country;
    Decimal total;
    int decimal = 0;  // the decimals of the total and the payments (`paymentDecimals`)
    PrecisionMode mode = PrecisionMode::Full;
    std::string currencyCode;
    std::function<QString(const Decimal&)> money;
    nlohmann::json numeration;
    nlohmann::json client;      // null: the walk-in client
    bool clientSyncing = false;
    bool provisional = false;   // the company issues provisional tickets and the client is offline
    std::vector<TicketLine> lines;
    std::string clientEditUrlBase;

    std::vector<nlohmann::json> paymentMethods;  // every stored method (for `idPaymentMethodLocal`)
    std::vector<nlohmann::json> mainMethods;
    std::vector<nlohmann::json> otherMethods;
    bool externalProviders = false;  // Colombia with an active provider: QR and push methods

    std::vector<nlohmann::json> sellers;
    nlohmann::json seller;
    std::vector<nlohmann::json> banks;
    nlohmann::json cashBank, debitBank, creditBank, transferBank;
    std::optional<std::string> anotation;
    std::vector<nlohmann::json> cfdiUses;  // Mexico: records with `key` and `value`

    // The client's credit limit where it applies (none: no limit) and how to read its balance.
    std::optional<Decimal> creditLimit;
    std::function<QCoro::Task<std::optional<Decimal>>()> fetchBalance;

    // The station check for an invoice (it tells the cashier why it refuses): true when the
    // station may sell.
    std::function<QCoro::Task<bool>()> stationCheck;
    // The submission of the document. Unset: nothing can be submitted yet.
    std::function<QCoro::Task<SubmitOutcome>(HandOver, bool provisional)> payInvoice;
    // The ticket's picked method (none: reset).
    std::function<void(std::optional<std::string>)> methodPicked;
    // The ticket's total as it stands now (the document is made from it at submit); unset: the
    // total cannot change while the dialog is open.
    std::function<Decimal()> currentTotal;
    // A provider payment already approved for this ticket (the dialog was closed after it).
    std::optional<ApprovedPayment> approved;

    // Provider payments (Colombia).
    services::GraphqlClient* graphql = nullptr;
    Clock* clock = nullptr;
    QString stationId;
    QString customerEmail;
};

class PaymentDialog : public Dialog {
    Q_OBJECT
public:
    explicit PaymentDialog(CheckoutSetup setup, QWidget* parent = nullptr);
    ~PaymentDialog() override;

    // The form as it stands.
    PaymentForm form() const;
    // Picks a method by identifier (a custom method by its name).
    void pickMethod(const std::string& method);
    void changeMethod();
    // Submits (Enter or the submit button); a press while submitting does nothing.
    void submit();

    bool submitting() const { return m_submitting; }
    bool submitEnabled() const;
    // The hand-over record of the last submission given to `payInvoice`.
    const std::optional<HandOver>& handOver() const { return m_handOver; }
    const SubmitOutcome& outcome() const { return m_outcome; }

    QLineEdit* amountField(std::string_view kind) const;
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* methodButton(const std::string& method) const;
    QPushButton* quickOption(int index) const;
    QLabel* differenceLabel() const { return m_difference; }
    QLabel* creditNotice() const { return m_creditNotice; }
    QrCodeView* qrView() const { return m_qr; }
    ProviderPayment* providerPayment() const { return m_provider; }
    QLineEdit* anotationField() const { return m_anotation; }

Q_SIGNALS:
    // The sale was submitted: the hand-over record and the submission's outcome.
    void paid(const tendra::sale::HandOver& handOver, const tendra::sale::SubmitOutcome& outcome);
    // The submission issued a provisional ticket instead.
    void provisionalTicketSaved(const tendra::sale::SubmitOutcome& outcome);
    // A provider approved a payment: the client has paid it.
    void providerApproved(const tendra::sale::ApprovedPayment& payment);

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMethods();
    void buildPayment();
    void addMethodButton(QLayout* row, const nlohmann::json& method, int number);
    void showFields();
    void showPage(QWidget* page);
    void refresh();
    void applyQuickOption(int index);
    void startProvider();
    void onProviderFinished(ProviderPayment::State state);
    // Shows the approved payment as received, ready to be saved.
    void showApproved();
    // Enter on the cash amount: an empty amount is the exact total.
    bool cashEntered();
    QString money(const Decimal& amount) const;
    QString methodLabel(const std::string& name) const;
    QCoro::Task<void> loadBalance();
    QCoro::Task<void> runSubmit();

    CheckoutSetup m_setup;
    std::string m_method;
    std::optional<std::string> m_methodName;
    std::optional<std::string> m_qrId;
    std::optional<ApprovedPayment> m_approved;
    bool m_submitting = false;
    bool m_paid = false;
    bool m_balanceLoading = false;
    std::optional<Decimal> m_balance;
    std::optional<HandOver> m_handOver;
    SubmitOutcome m_outcome;
    std::vector<Decimal> m_quickValues;

    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_methodsPage = nullptr;
    QWidget* m_paymentPage = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> m_methodButtons;
    QToolButton* m_otherButton = nullptr;
    QLabel* m_methodTitle = nullptr;
    QPushButton* m_changeMethod = nullptr;
    QWidget* m_cashRow = nullptr;
    QWidget* m_quickRow = nullptr;
    std::vector<QPushButton*> m_quickButtons;
    QLineEdit* m_cash = nullptr;
    QLineEdit* m_debit = nullptr;
    QLineEdit* m_credit = nullptr;
    QLineEdit* m_transfer = nullptr;
    std::vector<std::pair<QLineEdit*, QWidget*>> m_amountRows;
    QLabel* m_amountError = nullptr;
    QLabel* m_difference = nullptr;
    QLabel* m_received = nullptr;
    QWidget* m_providerBox = nullptr;
    QrCodeView* m_qr = nullptr;
    QLabel* m_providerStatus = nullptr;
    QPushButton* m_retry = nullptr;
    ProviderPayment* m_provider = nullptr;
    QComboBox* m_seller = nullptr;
    QLineEdit* m_anotation = nullptr;
    QComboBox* m_cashBank = nullptr;
    QComboBox* m_debitBank = nullptr;
    QComboBox* m_creditBank = nullptr;
    QComboBox* m_transferBank = nullptr;
    std::vector<std::pair<QComboBox*, QWidget*>> m_bankRows;
    QComboBox* m_use = nullptr;
    QLabel* m_creditNotice = nullptr;
    QLabel* m_sending = nullptr;
    QPushButton* m_submit = nullptr;
    std::optional<QCoro::Task<void>> m_submitRun;
    std::optional<QCoro::Task<void>> m_balanceRun;
};

// The entered amount of a field: none when empty; `error` set when the text is not an amount or
// has more decimals than the company's.
std::optional<Decimal> parseAmount(const QString& text, int decimals, bool* error);

}  // namespace tendra::sale
