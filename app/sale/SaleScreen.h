#pragma once

// The sale screen's ticket side: header with the document title, the lines with their plus,
// minus and remove buttons and warnings, the line-edit and tip side panels, the global discount
// dialog, the summary block and the footer (clear, sell). The catalogue search beside it is given
// by the shell; every add returns the focus to its search box.

#include "core/Clock.h"
#include "sale/Sale.h"
#include "store/Numerations.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;
class QVBoxLayout;

namespace tendra {

class AppConfig;
class Store;
class ToastOverlay;
class SidePanel;
struct ToastMessage;
namespace store {
class LocalDatabase;
}

namespace sale {

// The document title of the ticket: dictionary key and Spanish text.
std::pair<QString, QString> ticketTitle(std::string_view country, const nlohmann::json& numeration);
// Whether the summary block shows (at least one unit, and the country's electronic rules).
bool summaryVisible(const ActiveInvoice& ticket, const TicketContext& ctx);
// The toast of a ticket message.
ToastMessage toastOf(const Notice& notice);

class TicketPanel;

// The numeration block context of the sale: the company's day on `clock`, and the connection in
// the state. "offline" is no network; "intermittent" is a network with the service marked
// unavailable (while offline the service's last verdict stands). `offlineCompanies`: the
// companies that issue electronic documents offline outside Colombia.
store::BlockContext saleBlockContext(const Store& state, Clock& clock, const QStringList& offlineCompanies);

// What the ticket's numeration field needs from the application: the block context now (the
// company's day, the connection, offline issuing), the settings that name the help pages and the
// browser. Unset context: the company's day on the screen's clock and the connection in the state.
struct NumerationHooks {
    std::function<store::BlockContext()> context;
    const AppConfig* config = nullptr;
    std::function<void(const QUrl&)> openUrl;
};

class SaleScreen : public QWidget {
    Q_OBJECT
public:
    SaleScreen(Store& state, store::LocalDatabase* db, Clock& clock, ToastOverlay* toasts, PrecisionRules rules = {},
               QWidget* parent = nullptr);
    ~SaleScreen() override;

    // The catalogue view on the left and the box the focus returns to after an add.
    void setCatalogue(QWidget* catalogue, QWidget* searchBox);
    // Reasons that keep the sell button disabled besides the ticket's own (the numbering).
    void setSellBlockers(std::function<QStringList()> blockers);
    // Prints the open ticket as a pre-invoice; unset: the header offers no printing.
    void setPreInvoicePrinter(std::function<void()> print);
    void setNumerationHooks(NumerationHooks hooks);
    // Costa Rica: saves a line's new product code to its item (service and local item store), then
    // calls `done` with nothing, or with the reason it failed.
    using ProductKeySaver = std::function<void(const QString& itemId, const QString& productKey,
                                               std::function<void(std::optional<QString> error)> done)>;
    void setProductKeySaver(ProductKeySaver save);

    Sale& sale() { return *m_sale; }
    TicketModel& model() { return *m_model; }
    TicketPanel* ticketPanel() const { return m_panel; }

public Q_SLOTS:
    void addItem(const nlohmann::json& item);

Q_SIGNALS:
    // The cashier asked to charge the sale (the sell button or Alt+V).
    void sellRequested();
    // The cashier asked to create an item (Alt+I).
    void newItemRequested();
    // The screen came into view (what waits for the sale screen, such as the station's
    // provisional number range, asks again).
    void shown();

protected:
    // The screen opens with the focus in the search box: the first key a cashier types searches.
    void showEvent(QShowEvent* event) override;

private:
    void showNotice(const Notice& notice);
    void focusSearch();

    Store& m_state;
    Clock& m_clock;
    ToastOverlay* m_toasts;
    Sale* m_sale;
    TicketModel* m_model;
    TicketPanel* m_panel;
    QWidget* m_searchBox = nullptr;
};

// The ticket column.
class TicketPanel : public QWidget {
    Q_OBJECT
public:
    TicketPanel(Sale& sale, TicketModel& model, Clock& clock, QWidget* parent = nullptr);
    ~TicketPanel() override;

    void setSellBlockers(std::function<QStringList()> blockers);
    void setPreInvoicePrinter(std::function<void()> print);
    void setNumerationHooks(NumerationHooks hooks);
    void setProductKeySaver(SaleScreen::ProductKeySaver save) { m_saveProductKey = std::move(save); }
    QPushButton* sellButton() const { return m_sell; }
    QComboBox* numerationOption() const { return m_numerations; }
    // The notice under the header: a blocked numeration's explanation with its help button, or the
    // provisional ticket that an offline electronic sale becomes.
    QWidget* numerationNotice() const { return m_numerationNotice; }
    QWidget* linesArea() const { return m_linesArea; }
    QPushButton* clearButton() const { return m_clear; }
    QWidget* summary() const { return m_summary; }
    QLabel* title() const { return m_title; }
    // The line-edit panel of a line (kept open until saved or closed).
    void editLine(int index);
    void openGlobalDiscount();
    void openTip();
    void openSettings();
    void confirmClear();
    // Whether the sale settings panel has anything to set for this company and ticket.
    bool hasSettings() const;

Q_SIGNALS:
    void sellRequested();
    void noticeRaised(const tendra::sale::Notice& notice);
    void lineChanged();

protected:
    // The active dictionary changed (the user's language became known): every text is set again.
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildLines();
    void rebuildSummary();
    void followOutOfStock();
    void fillQuickOptions();
    void fillNumerations();
    store::BlockContext numerationContext() const;
    // Sets the fixed texts again in the active language (known once the user record is).
    void retranslate();

    Sale& m_sale;
    TicketModel& m_model;
    Clock& m_clock;
    QLabel* m_title;
    QLabel* m_numeration;
    QLabel* m_client;
    QComboBox* m_priceLists;
    QComboBox* m_numerations;
    QComboBox* m_currencies;
    QComboBox* m_activities;
    QLabel* m_numerationLocked;
    QWidget* m_numerationNotice;
    QLabel* m_numerationNoticeTitle;
    QLabel* m_numerationNoticeText;
    QPushButton* m_numerationHelp;
    QString m_numerationHelpPage;
    NumerationHooks m_numerationHooks;
    std::string m_lastNetworkStatus;
    QPushButton* m_preInvoice;
    QPushButton* m_settings;
    QPushButton* m_discount;
    std::function<void()> m_printPreInvoice;
    SaleScreen::ProductKeySaver m_saveProductKey;
    bool m_filling = false;
    QWidget* m_lines;
    QVBoxLayout* m_linesLayout;
    QLabel* m_empty;
    QWidget* m_linesArea = nullptr;
    QWidget* m_summary;
    QVBoxLayout* m_summaryLayout;
    QPushButton* m_clear;
    QPushButton* m_sell;
    SidePanel* m_editPanel = nullptr;
    SidePanel* m_tipPanel = nullptr;
    SidePanel* m_settingsPanel = nullptr;
    std::function<QStringList()> m_blockers;
    std::vector<OutOfStockItem> m_lastOutOfStock;
    std::optional<Clock::TimerId> m_outOfStockTimer;
};

}  // namespace sale
}  // namespace tendra
