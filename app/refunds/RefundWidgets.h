#pragma once

// The pieces both refund wizards show: the catalogue search that adds items, the lines of the
// refund with their buttons and line editor, and the summary of amounts. They read and change the
// `activeRefund` slice of the state and repaint when it changes.

#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;
class QTimer;

namespace tendra {
class Store;
}
namespace tendra::store {
struct Context;
class Catalogue;
}  // namespace tendra::store

namespace tendra::refunds {

// What the wizards reach besides the operation context.
struct RefundHooks {
    store::Catalogue* catalogue = nullptr;               // the item cache: search and barcodes
    std::function<void(const QString& text)> toast;      // a short message
    std::function<void(const QString& title, const QString& text)> toastError;
    std::function<void()> openStationSettings;           // the station check asked for something
    std::function<void(const QString& url)> openUrl;     // help pages
    // A refund was created: the refunds list is read again and its receipt printed.
    std::function<void(const nlohmann::json& refund)> refundCreated;
};

// The steps of a wizard in a scroll area, so the dialog fits the window whatever a step holds
// (the window may be as short as a small laptop's screen).
QWidget* scrollingSteps(QStackedWidget* steps, QWidget* parent);

// The catalogue search of the lines step: a text search of the item cache (30 results, 500 ms
// after the last key) or barcode mode (Enter, Tab or Space looks the code up and adds the item,
// or says no item matches). Enter on a result, or a click, adds the item to the refund.
class RefundItemSearch : public QWidget {
    Q_OBJECT
public:
    RefundItemSearch(store::Context& ctx, RefundHooks hooks, QWidget* parent = nullptr);
    ~RefundItemSearch() override;
    // Puts the focus in the search box.
    void focusSearch();

    QLineEdit* searchBox() const;
    QListWidget* results() const;
    bool barcodeMode() const;
    // Text search (Alt+B) or barcode mode (Alt+N); the box is emptied.
    void setBarcodeMode(bool barcode);
    // Adds the item of a result row to the refund.
    void addResult(int row);

Q_SIGNALS:
    void itemAdded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runSearch();
    void chooseTyped();
    void addRecord(const nlohmann::json& item);
    void onCodeLookedUp(const QString& code, const std::optional<nlohmann::json>& found, bool quiet);

    struct Private;
    Private* d;
};

// The refund's lines: name, unit price, reference, − and + (− disabled at 1, or removing the line
// at 1 with `minusRemoves`), line total and discount, delete, and the line editor (price,
// discount, taxes, quantity) on a press. Inactive lines are shown with their text and cannot be
// edited or changed.
class RefundLinesView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool minusRemoves = false;   // document-driven wizard: − at quantity 1 removes the line
        bool totalWithTaxes = false; // document-driven wizard: price × quantity × (1 + taxes / 100)
    };
    RefundLinesView(store::Context& ctx, Options options, QWidget* parent = nullptr);
    ~RefundLinesView() override;
    void refresh();

    // One row per line; the arrows move through them, Enter opens the line editor, + and − change
    // the quantity and Delete removes the line.
    QListWidget* list() const;
    // Opens the line editor of a line (nothing for an inactive line).
    void editLine(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changeQuantity(int index, int step);
    void removeLine(int index);

    struct Private;
    Private* d;
};

// The summary: subtotal, discount, discounted subtotal, each tax, the tip (when shown) and the
// total (or "Total a devolver").
class RefundSummaryView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool showTip = false;
        bool totalToRefund = false;  // the last line reads "Total a devolver"
    };
    RefundSummaryView(store::Context& ctx, Options options, QWidget* parent = nullptr);
    ~RefundSummaryView() override;
    void setOptions(Options options);
    void refresh();
    // The last line's amount as shown.
    QString totalText() const;

Q_SIGNALS:
    // The tip's pencil (document-driven wizard): the caller opens the tip dialog.
    void editTipRequested();

private:
    struct Private;
    Private* d;
};

}  // namespace tendra::refunds
