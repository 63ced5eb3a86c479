#pragma once

// The item-driven refund wizard (dialog `refunds`), used in every country but Colombia and Spain.
// Step 0: the method and, for companies that invoice electronically, the country's fields (Costa
// Rica, Peru, Argentina). Step 1: the items that come back (the catalogue search on the left), the
// client, the currency and price list, and the summary. Step 2: the amounts of the method. Saving
// runs the station check, then creates the refund exactly once. Keyboard first: every step puts
// the focus where the next key goes, Enter goes on or saves, Escape closes.

#include "refunds/RefundRules.h"
#include "refunds/RefundWidgets.h"
#include "ui/Dialog.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tendra::store {
class ClientCache;
}

namespace tendra::refunds {

class ChoiceField;

class ItemRefundWizard : public Dialog {
    Q_OBJECT
public:
    ItemRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients, QWidget* parent = nullptr);
    ~ItemRefundWizard() override;

    int step() const { return m_step; }
    QString method() const { return m_method; }
    // Chooses a method at step 0 (the form's amounts follow it).
    void chooseMethod(const QString& method);
    // Goes on from the current step when it is valid: step 0 to 1, step 1 to 2 (or saves with
    // `positiveBalance`), and saves at step 2. When it is not, the step says why.
    void next();
    // One step back.
    void back();
    // Back to step 0 with the form cleared (the lines and the client stay).
    void changeMethod();
    // Checks the amounts and, when they are valid, runs the station check and creates the refund.
    void save();
    bool saving() const { return m_saving; }
    // Whether the user may create refunds (else the save buttons are disabled with the reason).
    bool allowed() const;

    // The fields, for the keys and the tests.
    QPushButton* methodButton(const QString& method) const;
    QLineEdit* countryField(const QString& name) const;  // "creditNoteType", "cause", ...
    QListWidget* countryOptions(const QString& name) const;
    // Whether the country's code lists have been read (a failed read offers nothing).
    bool codeListsRead() const { return !m_codeListsLoading; }
    RefundItemSearch* itemSearch() const { return m_search; }
    RefundLinesView* lines() const { return m_lines; }
    RefundSummaryView* summary() const { return m_summary; }
    QLineEdit* clientField() const;
    QListWidget* clientResults() const;
    QComboBox* currencyField() const { return m_currency; }
    QLineEdit* exchangeRateField() const { return m_exchangeRate; }
    QComboBox* priceListField() const { return m_priceList; }
    QLineEdit* cashAmountField() const { return m_cashAmount; }
    QComboBox* accountField() const { return m_account; }
    QLineEdit* observationsField() const { return m_observations; }
    QComboBox* invoiceField() const { return m_invoice; }
    QLineEdit* creditAmountField() const { return m_creditAmount; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* changeMethodButton() const { return m_changeMethod; }

    // What the current step shows: why it cannot go on (empty when it can), the errors under the
    // amounts, the account warning, the note of the settings panel.
    QString stepMessage() const;
    AmountsErrors amountErrors() const;
    QString accountWarning() const;
    QString priceListNote() const;
    QString exchangeRateError() const;
    // The client's documents offered for a credit.
    const std::vector<nlohmann::json>& clientInvoices() const { return m_invoices; }
    bool invoicesLoading() const { return m_invoicesLoading; }
    // The amounts as the fields hold them.
    AmountsForm amountsForm() const;
    // The local id of the last attempt (empty before the first).
    QString localId() const { return m_localId; }

    void reject() override;
    void done(int result) override;

Q_SIGNALS:
    void created(const nlohmann::json& refund);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildMethodStep();
    QWidget* buildLinesStep();
    QWidget* buildAmountsStep();
    void setTexts();
    void showStep(int step);
    void refresh();
    void fillSettings();
    void fillAccounts();
    void fillInvoices();
    void currencyChosen();
    void exchangeRateEdited();
    void priceListChosen();
    void clientChosen(const nlohmann::json& client);
    void amountsEdited();
    void ensureClient();
    void clearForm();
    // Step 0: the country fields left empty (their names); empty when the step may go on.
    QStringList missingCountryFields() const;
    bool countryFieldsShown() const;
    QString linesReason() const;
    QString saveBlock() const;
    Decimal refundTotal() const;
    RefundValues values() const;
    QString valuesSignature(const RefundValues& values) const;
    QCoro::Task<void> loadCodeLists();
    QCoro::Task<void> loadTotals();
    QCoro::Task<void> loadInvoices(QString clientId);
    QCoro::Task<void> loadDefaultClient();
    QCoro::Task<void> submit(RefundValues values);

    store::Context& m_ctx;
    RefundHooks m_hooks;
    store::ClientCache* m_clients;
    int m_step = 0;
    QString m_method;
    bool m_saving = false;
    bool m_saveTried = false;
    bool m_stepTried = false;
    bool m_totalsLoading = false;
    bool m_codeListsLoading = false;
    bool m_amountsReady = false;  // the amounts step's fields are valid
    bool m_saveWhenRead = false;  // saving waits for the shift's totals being read
    bool m_invoicesLoading = false;
    int m_invoicesRun = 0;
    bool m_filling = false;
    int m_maxDecimals = -1;
    QString m_invoicesClient;
    QString m_localId;
    QString m_sentSignature;
    std::vector<nlohmann::json> m_invoices;

    QStackedWidget* m_pages = nullptr;
    // Step 0.
    QLabel* m_chooseMethod = nullptr;
    std::vector<std::pair<QString, QPushButton*>> m_methodButtons;
    QWidget* m_countryBox = nullptr;
    struct CountryField;
    std::vector<std::unique_ptr<CountryField>> m_countryFields;
    QComboBox* m_warehouse = nullptr;
    QLabel* m_warehouseLabel = nullptr;
    QLabel* m_warehouseError = nullptr;
    // Step 1.
    RefundItemSearch* m_search = nullptr;
    QLabel* m_clientLabel = nullptr;
    ChoiceField* m_client = nullptr;
    RefundLinesView* m_lines = nullptr;
    QLabel* m_currencyLabel = nullptr;
    QComboBox* m_currency = nullptr;
    QLabel* m_exchangeRateLabel = nullptr;
    QLineEdit* m_exchangeRate = nullptr;
    QLabel* m_exchangeRateError = nullptr;
    QLabel* m_priceListLabel = nullptr;
    QComboBox* m_priceList = nullptr;
    QLabel* m_priceListNote = nullptr;
    RefundSummaryView* m_summary = nullptr;
    // Step 2.
    QLabel* m_totalLabel = nullptr;
    QLabel* m_total = nullptr;
    QPushButton* m_changeMethod = nullptr;
    QWidget* m_cashBox = nullptr;
    QLabel* m_cashHeading = nullptr;
    QLabel* m_cashAmountLabel = nullptr;
    QLineEdit* m_cashAmount = nullptr;
    QLabel* m_cashAmountError = nullptr;
    QLabel* m_accountLabel = nullptr;
    QComboBox* m_account = nullptr;
    QLabel* m_accountError = nullptr;
    QLabel* m_accountWarning = nullptr;
    QWidget* m_invoiceBox = nullptr;
    QLabel* m_invoiceHeading = nullptr;
    QLabel* m_invoiceLabel = nullptr;
    QComboBox* m_invoice = nullptr;
    QLabel* m_invoiceError = nullptr;
    QLabel* m_creditAmountLabel = nullptr;
    QLineEdit* m_creditAmount = nullptr;
    QLabel* m_creditAmountError = nullptr;
    QLabel* m_paid = nullptr;
    QLabel* m_pending = nullptr;
    QLabel* m_observationsLabel = nullptr;
    QLineEdit* m_observations = nullptr;
    // Every step.
    QLabel* m_message = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_save = nullptr;

    std::optional<QCoro::Task<void>> m_codeListsRun;
    std::optional<QCoro::Task<void>> m_totalsRun;
    std::optional<QCoro::Task<void>> m_invoicesRunTask;
    std::optional<QCoro::Task<void>> m_clientRun;
    std::optional<QCoro::Task<void>> m_saveRun;
};

// Opens the wizard over `parent` with a cleared refund; it deletes itself when closed.
ItemRefundWizard* openItemRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients, QWidget* parent);

}  // namespace tendra::refunds
