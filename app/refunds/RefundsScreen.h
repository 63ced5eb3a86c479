#pragma once

// The refunds screen (`/refunds`): the station's refunds, 20 per page and newest first, beside the
// detail of the one selected. Colombian and Spanish refunds can be printed, e-mailed and stamped
// from their detail; other countries show the refund's lines and credited documents. Online
// only; offline it shows the network notice.
//
// Keyboard: arrows move through the list (the detail follows), Enter takes the keys to the
// detail's first action, Page Up / Page Down change the page; Ctrl+P prints, Ctrl+E sends by
// e-mail, Ctrl+M stamps and Ctrl+N opens the wizard.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace tendra {
struct ToastMessage;
}
namespace tendra::store {
struct Context;
}

namespace tendra::refunds {

class RefundEmailDialog;

// What the screen reaches outside its folder; every member may be left empty.
struct RefundsScreenHooks {
    // Opens the refund wizard of the company's country (the shell knows which).
    std::function<void()> openWizard;
    // Puts the refund in the print slot `refund` and prints it.
    std::function<void(const nlohmann::json& refund)> print;
    // A refund was selected: the print slot `refund` takes it.
    std::function<void(const nlohmann::json& refund)> selected;
    // The screen's toasts: successes and warnings, and failures.
    std::function<void(const ToastMessage&)> toast;
    std::function<void(const ToastMessage&)> toastError;
    // Opens the company e-mail dialog (e-mailing needs the company's e-mail and identification).
    std::function<void()> openCompanyEmail;
    // The offline notice's way back to the sale screen.
    std::function<void()> goToSale;
};

class RefundsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    // How long the toasts of stamping stay.
    static constexpr int kToastMs = 3000;

    RefundsScreen(store::Context& ctx, RefundsScreenHooks hooks, QWidget* parent = nullptr);
    ~RefundsScreen() override;

    // Reads a page (0 is the newest) of the station's refunds.
    void showPage(int page);
    int page() const;
    int pageCount() const;
    // Reads the page shown again (the retry of a failed read).
    void reload();
    // The refund given when the screen is opened: selected as soon as the list holds it.
    void openRefund(const QString& id);
    // Shows a refund's detail (and hands it to the print slot).
    void select(const nlohmann::json& refund);
    const nlohmann::json& selectedRefund() const { return m_selected; }

    // The actions of the detail (each does nothing when not offered for the refund shown).
    void openWizard();
    void printSelected();
    RefundEmailDialog* sendSelected();
    void emitSelected();
    bool stamping() const { return m_stamping; }

    // What the screen shows now: "offline", "forbidden", "loading", "error", "empty", "list".
    QString listState() const;
    // What the detail side shows: "none", "detail".
    QString detailState() const;
    QTableWidget* list() const { return m_list; }
    QString detailTitle() const;
    QString detailNumber() const;
    // The detail's rows as "label: value" texts, top to bottom.
    QStringList detailRows() const;
    // The lines and the credited documents (other countries; null otherwise).
    QTableWidget* linesTable() const { return m_lines; }
    QTableWidget* creditsTable() const { return m_credits; }
    // The detail's summary as "label: value" texts (other countries).
    QStringList summaryRows() const;
    QPushButton* createButton() const { return m_create; }
    QPushButton* printButton() const { return m_print; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* emitButton() const { return m_emit; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderList();
    void renderDetail();
    void buildDocumentDetail(const nlohmann::json& refund);
    void buildItemDetail(const nlohmann::json& refund);
    void addDetailRow(const QString& label, const QString& value);
    void fetch(int page);
    void setTexts();
    void toast(const ToastMessage& message);
    void toastError(const ToastMessage& message);
    QCoro::Task<void> runStamp(QString id);

    store::Context& m_ctx;
    RefundsScreenHooks m_hooks;
    nlohmann::json m_selected;
    std::vector<nlohmann::json> m_rows;
    QString m_pendingId;  // the refund to select once listed
    bool m_stamping = false;

    QStackedWidget* m_pages = nullptr;  // offline / forbidden / content
    QWidget* m_offline = nullptr;
    QWidget* m_forbidden = nullptr;
    QLabel* m_forbiddenText = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_create = nullptr;

    QStackedWidget* m_listPages = nullptr;  // list / empty / error / loading
    QWidget* m_listPage = nullptr;
    QTableWidget* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_errorDetail = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_loading = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_pageLabel = nullptr;

    QStackedWidget* m_detailPages = nullptr;  // none / detail
    QWidget* m_none = nullptr;
    QWidget* m_detailScroll = nullptr;
    QLabel* m_noneText = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QWidget* m_detailBody = nullptr;  // rebuilt per refund
    QLabel* m_detailTitle = nullptr;
    QLabel* m_detailNumber = nullptr;
    QGridLayout* m_detailGrid = nullptr;
    QTableWidget* m_lines = nullptr;
    QTableWidget* m_credits = nullptr;
    QGridLayout* m_summaryGrid = nullptr;
    QPushButton* m_print = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_emit = nullptr;
    // Every create button (header, forbidden, empty, error, none): enabled together.
    std::vector<QPushButton*> m_createButtons;

    std::optional<QCoro::Task<void>> m_fetchRun;
    std::optional<QCoro::Task<void>> m_stampRun;
};

}  // namespace tendra::refunds
