#pragma once

// The refund wizard of Colombia and Spain, driven by the sale document being refunded: the kind of
// refund (Colombia), the client, the document, the refund numbering and the date; the document's
// lines and what comes back; the amounts; then the refund is created on the service. Keyboard
// first: every step puts the focus where the next key goes and Enter goes on when the step is
// valid (Ctrl+Enter from the catalogue search and the lines, where Enter adds or edits); Escape
// closes (not while saving).

#include "refunds/RefundRules.h"
#include "refunds/RefundWidgets.h"
#include "ui/Dialog.h"
#include "ui/Toast.h"

#include "core/Clock.h"
#include "core/Decimal.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tendra {
class AppConfig;
}
namespace tendra::store {
class ClientCache;
}

namespace tendra::refunds {

// ---- pure rules of the wizard ---------------------------------------------------------------------

// Everything the cashier chose in the wizard.
struct DocumentRefundForm {
    QString country;
    QString method;
    nlohmann::json client;
    nlohmann::json invoice;     // the document refunded (document methods); null when none
    nlohmann::json numeration;  // the refund numbering
    QDate date;                 // invalid: today
    QString type;               // the credit note / adjustment note type key
    QString cause;
    QString note;
    QString simpleCause;
    QString operationType;
    QString operationDescription;
    // Step 4.
    std::optional<Decimal> cashAmount;
    QString account;
    QString observations;
    nlohmann::json creditInvoice;  // `combined`: the document credited
    std::optional<Decimal> creditAmount;
};

// The checks of the details step: those of `validateDetails`, and a document for every Spanish
// method (a Spanish refund always rectifies one document).
DetailsErrors documentDetailsErrors(const DocumentRefundForm& form);
DetailsForm detailsFormOf(const DocumentRefundForm& form);

// What `createRefund` gets from the wizard. `total` is the refund total (the amount credited to
// the document for the document methods); `tipIncluded` whether the refund gives a tip back.
RefundValues documentRefundValues(const DocumentRefundForm& form, const Decimal& total, bool tipIncluded);

// The step "back" leads to: from the lines to the details (step 2 for `creditToSales`, else 1),
// from the details to the method choice when there is one (-1: nowhere, the wizard closes),
// otherwise one step back.
int previousStep(int step, const QString& method, bool hasMethodStep);

// The dictionary key and text of the last step's button: `emit` "Emitir" for an electronic
// document, `continue` "Continuar" for `cash` and `positiveBalance`, otherwise `save` "Guardar".
QString saveButtonText(const QString& method, const nlohmann::json& invoice);

// The method the wizard starts with: the document's (`defaultMethodForDocument`) when opened on
// one; without a document Spain starts with `noElectronicSimplifiedInvoice`, or
// `rectificativeInSimplifiedInvoice` when the company goes through TicketBAI; Colombia chooses at
// step 0 (empty).
QString initialMethod(const QString& country, const nlohmann::json& invoice, bool ticketBai);

// A document as the pickers show it: its number and an amount (its total, or its pending balance).
QString documentOptionText(const nlohmann::json& invoice, const QString& country, const QString& amount);

// The warnings of a stamp that was not accepted, one per line (the service's `warnings`, else
// its `emissionErrorMessage`).
QString stampWarnings(const nlohmann::json& refund);

// The help pages of the wizard: one per method (settings `REFUND_HELP_CASH`,
// `REFUND_HELP_CREDIT_TO_SALES`, `REFUND_HELP_COMBINED`, `REFUND_HELP_POSITIVE_BALANCE`,
// `REFUND_HELP_SPAIN`) and the page on creating a refund numbering (`REFUND_HELP_NUMERATION`),
// each with a default address.
struct DocumentRefundHelp {
    QHash<QString, QString> pages;
    static DocumentRefundHelp fromConfig(const AppConfig& config);
    QString forMethod(const QString& method) const;
    QString numeration() const;
};
// Set once at start-up from the deployment's configuration.
void setDocumentRefundHelp(DocumentRefundHelp help);
const DocumentRefundHelp& documentRefundHelp();

// ---- the dialog -----------------------------------------------------------------------------------

class DocumentRefundWizard : public Dialog {
    Q_OBJECT
public:
    DocumentRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients, nlohmann::json invoice,
                         QString method, QWidget* parent = nullptr);
    ~DocumentRefundWizard() override;

    // 0 method, 1 and 2 details (2 once a document refund has client, document, numbering and
    // date), 3 lines, 4 amounts.
    int step() const { return m_step; }
    QString method() const { return m_method; }
    bool openedOnDocument() const { return m_onDocument; }
    bool saving() const { return m_saving; }
    DocumentRefundForm form() const;

    // Step 0 and the Colombian "type of refund": chooses a method (the form and the refund start
    // again) and shows the details.
    void chooseMethod(const QString& method);
    // The details: a client, one of the client's documents (by row in `documentField`), a
    // numbering (by row).
    void pickClient(const nlohmann::json& client);
    void pickDocument(int row);
    void pickNumeration(int row);
    // Continue / save as the step's main button does.
    void next();
    void back();
    void save();
    void reject() override;

    // Parts, for the keyboard and for tests.
    QPushButton* methodCard(const QString& method) const;
    QComboBox* typeRefundField() const { return m_typeRefund; }
    QLineEdit* clientSearchField() const { return m_clientSearch; }
    QListWidget* clientResults() const { return m_clientResults; }
    QComboBox* documentField() const { return m_document; }
    QComboBox* numerationField() const { return m_numeration; }
    QDateEdit* dateField() const { return m_date; }
    QComboBox* typeField() const { return m_type; }
    QLineEdit* causeField() const { return m_cause; }
    QLineEdit* noteField() const { return m_note; }
    QLineEdit* simpleCauseField() const { return m_simpleCause; }
    QComboBox* operationTypeField() const { return m_operationType; }
    QLineEdit* operationDescriptionField() const { return m_operationDescription; }
    QPushButton* addItemsButton() const { return m_addItems; }
    RefundItemSearch* itemSearch() const { return m_itemSearch; }
    QLineEdit* amountField() const { return m_cashAmount; }
    QComboBox* accountField() const { return m_account; }
    QComboBox* creditDocumentField() const { return m_creditDocument; }
    QLineEdit* creditAmountField() const { return m_creditAmount; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* backButton() const { return m_back; }
    // The documents the client's read offered (details; `combined` at step 4).
    const std::vector<nlohmann::json>& documents() const { return m_documents; }
    const std::vector<nlohmann::json>& creditDocuments() const { return m_creditDocuments; }
    // The message shown under a details field ("client", "invoice", "numeration", "date", "type",
    // "simpleCause", "operationType", "operationDescription"); empty when none.
    QString fieldError(const QString& field) const;
    // The messages under the amounts; the reason the lines step cannot go on.
    QString amountError() const;
    QString accountError() const;
    QString creditError() const;
    QString linesHint() const;
    QString noNumerationsText() const;
    bool dateLocked() const;
    bool linesLoading() const { return m_pendingItems > 0; }
    // The open shift's running totals, read again on opening (money refunds wait for them).
    bool totalsLoading() const { return m_totalsLoading; }
    // The tip dialog.
    void editTip();

Q_SIGNALS:
    void created(const nlohmann::json& refund);
    // A message for the toast overlay (success, the stamp warning); without a receiver it goes
    // to the hooks' `toast` / `toastError`.
    void toastRequested(const tendra::ToastMessage& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMethodPage();
    void buildDetailsPage();
    void buildLinesPage();
    void buildAmountsPage();
    void setTexts();
    void showStep(int step);
    void refresh();
    void refreshDetails();
    void refreshLines();
    void refreshAmounts();
    void refreshButtons();
    void resetForm();
    void setNumerations(const nlohmann::json& list, bool firstWhenNoDefault);
    void applyDocument(const nlohmann::json& invoice);
    void focusStep();
    void scheduleClientSearch();
    void runClientSearch();
    void pickClientRow(int row);
    void showItemSearch(bool searching);
    void startLines();
    void buildAccounts();
    bool detailsValid();
    bool amountsValid() const;
    AmountsErrors amountsErrors() const;
    Decimal refundTotal() const;
    bool tipIncluded() const;
    bool tipShown() const;
    bool money() const;  // the method pays money back
    nlohmann::json tipDocument() const;
    void notify(const ToastMessage& message);
    QCoro::Task<void> loadDocuments(nlohmann::json client, bool acceptedOnly, bool forCredit);
    QCoro::Task<void> loadItem(QString id, int generation);
    QCoro::Task<void> loadTotals();
    QCoro::Task<void> submit(RefundValues values);

    store::Context& m_ctx;
    RefundHooks m_hooks;
    store::ClientCache* m_clients = nullptr;
    QString m_country;
    bool m_onDocument = false;
    bool m_hasMethodStep = false;
    QString m_method;
    int m_step = 0;
    nlohmann::json m_invoice;  // the document refunded
    std::vector<nlohmann::json> m_documents;
    std::vector<nlohmann::json> m_creditDocuments;
    std::vector<nlohmann::json> m_foundClients;
    nlohmann::json m_numerations = nlohmann::json::array();
    int m_documentsRun = 0;
    int m_creditRun = 0;
    QString m_linesFor;      // the document whose lines are in the refund
    bool m_linesStarted = false;
    int m_linesGeneration = 0;
    int m_pendingItems = 0;
    bool m_searching = false;
    bool m_detailsTried = false;
    bool m_amountsTried = false;
    bool m_cashTouched = false;
    bool m_creditTouched = false;
    bool m_totalsLoading = false;
    bool m_saving = false;
    bool m_refreshing = false;
    QString m_localId;
    std::string m_sentFingerprint;
    Clock::TimerId m_searchTimer = 0;

    QStackedWidget* m_pages = nullptr;
    // Step 0.
    QLabel* m_chooseText = nullptr;
    std::vector<QPushButton*> m_cards;
    // Steps 1 and 2.
    QLabel* m_typeRefundLabel = nullptr;
    QComboBox* m_typeRefund = nullptr;
    QLabel* m_clientLabel = nullptr;
    QLineEdit* m_clientSearch = nullptr;
    QListWidget* m_clientResults = nullptr;
    QLabel* m_clientFixed = nullptr;
    QLabel* m_documentLabel = nullptr;
    QComboBox* m_document = nullptr;
    QLabel* m_numerationLabel = nullptr;
    QComboBox* m_numeration = nullptr;
    QLabel* m_noNumerations = nullptr;
    QPushButton* m_learnNumerations = nullptr;
    QLabel* m_dateLabel = nullptr;
    QDateEdit* m_date = nullptr;
    QLabel* m_dateHint = nullptr;
    QLabel* m_typeLabel = nullptr;
    QComboBox* m_type = nullptr;
    QLabel* m_causeLabel = nullptr;
    QLineEdit* m_cause = nullptr;
    QLabel* m_noteLabel = nullptr;
    QLineEdit* m_note = nullptr;
    QLabel* m_noteHelp = nullptr;
    QLabel* m_simpleCauseLabel = nullptr;
    QLineEdit* m_simpleCause = nullptr;
    QLabel* m_operationTypeLabel = nullptr;
    QComboBox* m_operationType = nullptr;
    QLabel* m_rectificativeLabel = nullptr;
    QComboBox* m_rectificative = nullptr;
    QLabel* m_operationDescriptionLabel = nullptr;
    QLineEdit* m_operationDescription = nullptr;
    QPushButton* m_help = nullptr;
    QHash<QString, QLabel*> m_fieldErrors;
    // Step 3.
    QLabel* m_linesClient = nullptr;
    QLabel* m_linesDocument = nullptr;
    QLabel* m_linesHeading = nullptr;
    QLabel* m_productsHeading = nullptr;
    QStackedWidget* m_linesStack = nullptr;
    RefundLinesView* m_lines = nullptr;
    RefundSummaryView* m_summary = nullptr;
    RefundItemSearch* m_itemSearch = nullptr;
    QPushButton* m_addItems = nullptr;
    QLabel* m_linesHint = nullptr;
    // Step 4.
    QLabel* m_totalHeading = nullptr;
    QLabel* m_totalValue = nullptr;
    QWidget* m_documentSummary = nullptr;
    QLabel* m_summaryHeading = nullptr;
    QLabel* m_summaryText = nullptr;
    QListWidget* m_summaryLines = nullptr;
    QLabel* m_moneyHeading = nullptr;
    QLabel* m_cashAmountLabel = nullptr;
    QLineEdit* m_cashAmount = nullptr;
    QLabel* m_cashAmountError = nullptr;
    QLabel* m_accountLabel = nullptr;
    QComboBox* m_account = nullptr;
    QLabel* m_accountError = nullptr;
    QLabel* m_accountWarning = nullptr;
    QLabel* m_creditHeading = nullptr;
    QLabel* m_creditDocumentLabel = nullptr;
    QComboBox* m_creditDocument = nullptr;
    QLabel* m_creditAmountLabel = nullptr;
    QLineEdit* m_creditAmount = nullptr;
    QLabel* m_creditPending = nullptr;
    QLabel* m_creditError = nullptr;
    QLabel* m_observationsLabel = nullptr;
    QLineEdit* m_observations = nullptr;
    QLabel* m_notice = nullptr;
    // Footer.
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;

    std::optional<QCoro::Task<void>> m_documentsTask;
    std::optional<QCoro::Task<void>> m_creditTask;
    std::vector<QCoro::Task<void>> m_itemTasks;
    std::optional<QCoro::Task<void>> m_totalsTask;
    std::optional<QCoro::Task<void>> m_saveTask;
};

// Opens the wizard over `parent`. With a document (the documents screen) the client and the
// document are that document's and the wizard starts at the details with `method`, or the
// document's default method; without one Colombia starts at the method choice and Spain at the
// details (see `initialMethod`). The dialog deletes itself when closed.
DocumentRefundWizard* openDocumentRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients,
                                               QWidget* parent, nlohmann::json invoice = nullptr, QString method = {});

}  // namespace tendra::refunds
