#pragma once

// The cash movements screen (`/payments`): the station's movements, 20 per page and newest
// first, beside the detail of the one selected. Online only; offline it shows the network notice.

#include "shifts/CashMovements.h"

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

namespace tendra::store {
class ClientCache;
}

namespace tendra::shifts {

// What the screen reaches outside its folder; every member may be left empty.
struct CashMovementsScreenHooks {
    // Prints a movement (the print pipeline's `payment` kind).
    std::function<void(const nlohmann::json& movement)> print;
    // A movement was selected: the print slot `payment` takes it.
    std::function<void(const nlohmann::json& movement)> selected;
    // Opens the help page on cash movements (the empty list's link; hidden when unset).
    std::function<void()> openHelp;
    // The offline notice's way back to the sale screen.
    std::function<void()> goToSale;
    // The movement dialog's client search.
    store::ClientCache* clients = nullptr;
};

class CashMovementsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    CashMovementsScreen(store::Context& ctx, CashMovementsScreenHooks hooks, QWidget* parent = nullptr);

    // Reads a page (0 is the newest) of the station's movements.
    void showPage(int page);
    // The page the list shows (from the page last asked for).
    int page() const;
    int pageCount() const;
    // Reads the page shown again (the retry of a failed read).
    void reload();
    // Shows a movement's detail (and hands it to the print slot).
    void select(const nlohmann::json& movement);
    const nlohmann::json& selectedMovement() const { return m_selected; }
    // Opens the movement dialog; a movement created there is selected.
    void openCreateDialog();

    // What the screen shows now: "offline", "forbidden", "loading", "error", "empty", "list".
    QString listState() const;
    // What the detail side shows: "forbidden", "none", "detail".
    QString detailState() const;
    QTableWidget* list() const { return m_list; }
    // The detail's rows as "label: value" texts, top to bottom.
    QStringList detailRows() const;
    QPushButton* printButton() const { return m_print; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderList();
    void renderDetail();
    void addDetailRow(const QString& label, QWidget* value);
    void addDetailRow(const QString& label, const QString& value);
    void fetch(int page);
    void setTexts();

    store::Context& m_ctx;
    CashMovementsScreenHooks m_hooks;
    nlohmann::json m_selected;
    std::vector<nlohmann::json> m_rows;

    QStackedWidget* m_pages = nullptr;  // offline / forbidden / content
    QWidget* m_offline = nullptr;
    QLabel* m_forbidden = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_create = nullptr;

    QStackedWidget* m_listPages = nullptr;  // list / empty / error / loading
    QTableWidget* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_emptyHelp = nullptr;
    QPushButton* m_emptyCreate = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_errorDetail = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_loading = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_pageLabel = nullptr;

    QStackedWidget* m_detailPages = nullptr;  // none / detail / forbidden
    QWidget* m_none = nullptr;
    QLabel* m_noneText = nullptr;
    QPushButton* m_noneCreate = nullptr;
    QWidget* m_detail = nullptr;
    QLabel* m_detailNumber = nullptr;
    QPushButton* m_detailCreate = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QWidget* m_detailBody = nullptr;  // the rows of the movement shown, rebuilt per movement
    QGridLayout* m_detailGrid = nullptr;
    QPushButton* m_print = nullptr;
    QLabel* m_detailForbidden = nullptr;
    std::optional<QCoro::Task<void>> m_fetchRun;
};

}  // namespace tendra::shifts
