/*
 * Builds the parts of the screen on which a refund is put together: a catalogue search, the list
 * of refund lines with its line editor, and the summary of totals. The widgets don't call each
 * other; they meet in the `ActiveRefund` slice of the store. The search and the line controls
 * change that slice through `state.update`, while the lines view and the summary observe it, along
 * with `AuthSlice`, and rebuild their rows from nothing on a change. Code that runs later, such as
 * a lookup answer or the editor's save, first checks that its widget or line is still there.
 */
#include "RefundWidgets.h"

#include "refunds/Refund.h"

#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "sale/Totals.h"
#include "shifts/Shifts.h"
#include "store/Catalogue.h"
#include "store/Context.h"
#include "ui/Dialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <optional>

namespace tendra::refunds {
namespace {

using nlohmann::json;

// Both strings are decoded as UTF-8, so the accents in the Spanish literals come out right
// whatever the machine's locale.
QString text(const char* key, const char* spanish) { return tx(QString::fromUtf8(key), QString::fromUtf8(spanish)); }

// Item names and references come from records and may hold characters such as `<`. A QLabel
// guesses the format by default and could draw them as rich text, so the format is fixed to plain
// text.
QLabel* plainLabel(const QString& value, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromUtf8(name));
    return label;
}

QString qs(const std::string& value) { return QString::fromStdString(value); }

// Amounts in the refund's currency, as the sale screen shows them.
MoneyFormat refundMoneyFormat(const Store& state) {
    // Takes the refund's own currency. The search list passes a null currency to the same function
    // instead.
    return sale::screenMoneyFormat(state.get<AuthSlice>(), state.get<ActiveRefund>().currency);
}

QString money(const Decimal& value, const MoneyFormat& format) { return qs(formatMoney(value, format)); }

// The line values as a line shows them in the company's precision mode.
sale::LineValues lineValues(const sale::TicketLine& line, const RefundContext& context) {
    // The mode decides which calculation is used, and only the one with decimals needs the
    // country. Using the other one here would make a line disagree with the company's precision
    // mode.
    if (context.mode == sale::PrecisionMode::Rounded) return sale::calculateSingleItemValues(line, context.decimal);
    return sale::calculateSingleItemValuesWithDecimals(line, context.decimal, false, context.country);
}

// The kind of an item as an inactive line names it.
QString itemKindText(const std::string& type) {
    // A type other than these two, an empty one included, is named as a plain product.
    if (type == "service") return text("service", "Servicio");
    if (type == "kit") return text("kit", "Combo");
    return text("item", "Producto");
}

// ---- the catalogue search ----------------------------------------------------------------------

constexpr std::int64_t kSearchPauseMs = 500;
// Passed to `searchLocal` as the limit. The rows are thrown away and built again on each search,
// so this also bounds the work done while someone types.
constexpr int kSearchRows = 30;

}  // namespace

// `found` and `list` run in parallel: row n of the list shows `found[n]`, and `addResult` relies
// on it. Whatever fills or clears one must do the same to the other.
struct RefundItemSearch::Private {
    store::Context& ctx;
    RefundHooks hooks;
    QLineEdit* box = nullptr;
    QPushButton* mode = nullptr;
    QLabel* notice = nullptr;
    QListWidget* list = nullptr;
    bool barcode = false;
    std::vector<json> found;
    // Has a value only while a typed search waits for its timer. `chooseTyped` reads it as a sign
    // that the rows don't yet answer the text in the box.
    std::optional<Clock::TimerId> pause;
    // Holds the task of the latest lookup; the next code entered takes its place.
    std::optional<QCoro::Task<void>> scanning;

    Private(store::Context& c, RefundHooks h) : ctx(c), hooks(std::move(h)) {}
    // The reset belongs to the cancel: an id left behind would look like a search still waiting.
    void cancelPause() {
        if (pause) ctx.clock.cancel(*pause);
        pause.reset();
    }

    // Looks a typed or scanned code up (the local item store, then the service while the
    // catalogue is still loading) and adds the item, or says that no item matches. In text mode
    // (`quiet`) a code that matches nothing is left to the text search.
    static QCoro::Task<void> lookUpCode(QPointer<RefundItemSearch> self, store::Catalogue* catalogue, QString code, bool quiet) {
        // Without a catalogue this stays empty, and the lookup ends like one for a code that
        // matches no item.
        std::optional<json> found;
        if (catalogue) found = co_await catalogue->findBarcode(code);
        // The widget can be destroyed while the lookup is suspended. That is why this is a static
        // function holding a QPointer, with the code passed by value, and why the widget is
        // touched only after this test.
        if (!self) co_return;
        self->onCodeLookedUp(code, found, quiet);
    }
};

RefundItemSearch::RefundItemSearch(store::Context& ctx, RefundHooks hooks, QWidget* parent)
    : QWidget(parent), d(new Private(ctx, std::move(hooks))) {
    setObjectName(QStringLiteral("refundItemSearch"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    d->box = new QLineEdit(this);
    d->box->setObjectName(QStringLiteral("refundSearchBox"));
    d->box->setClearButtonEnabled(true);
    // The filter sees the keys before the line edit does, which lets Enter, Tab, Space and the
    // arrows be taken over without subclassing the box.
    d->box->installEventFilter(this);
    top->addWidget(d->box, 1);
    d->mode = new QPushButton(this);
    d->mode->setObjectName(QStringLiteral("refundSearchMode"));
    d->mode->setCheckable(true);
    // The keys stay in the box; Alt+B and Alt+N switch the mode from the keyboard.
    d->mode->setFocusPolicy(Qt::NoFocus);
    // Inside a dialog, an auto-default button could be pressed by Enter, which here has to choose
    // or look up an item.
    d->mode->setAutoDefault(false);
    // Connected to `clicked` and not to `toggled`, because `setBarcodeMode` calls `setChecked`
    // itself. That call emits `toggled`, so the handler would enter the mode change a second time.
    connect(d->mode, &QPushButton::clicked, this, [this](bool checked) {
        setBarcodeMode(checked);
        focusSearch();
    });
    top->addWidget(d->mode);
    layout->addLayout(top);
    d->notice = plainLabel(QString(), this, "refundSearchNotice");
    d->notice->setWordWrap(true);
    d->notice->hide();
    layout->addWidget(d->notice);
    d->list = new QListWidget(this);
    d->list->setObjectName(QStringLiteral("refundSearchResults"));
    // The list doesn't take the focus, so typing goes on in the box; the arrow keys reach the list
    // through `eventFilter`.
    d->list->setFocusPolicy(Qt::NoFocus);
    d->list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(d->list, 1);
    connect(d->list, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
        addResult(d->list->row(row));
        focusSearch();
    });

    // The shortcut works only while the focus is in this widget or one of its children, so the
    // same keys stay free elsewhere in the window.
    auto* textKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_B), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(textKey, &QShortcut::activated, this, [this] {
        setBarcodeMode(false);
        focusSearch();
    });
    auto* barcodeKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_N), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(barcodeKey, &QShortcut::activated, this, [this] {
        setBarcodeMode(true);
        focusSearch();
    });

    // Each change starts the wait again, so a search runs once typing rests. Keys at 0, 200 and
    // 400 ms give one search at 900 ms. In barcode mode the text is read only when an end key
    // arrives.
    connect(d->box, &QLineEdit::textChanged, this, [this] {
        if (d->barcode) return;
        d->cancelPause();
        // The clock knows nothing of the widget's lifetime, so the callback holds a guarded
        // pointer and not `this`.
        const QPointer<RefundItemSearch> self(this);
        d->pause = d->ctx.clock.schedule(kSearchPauseMs, [self] {
            if (!self) return;
            // The timer has just fired, so its id is dropped before `runSearch`, which would
            // otherwise cancel a timer that is already over.
            self->d->pause.reset();
            self->runSearch();
        });
    });
    // Has to come last: it sets the texts of the box and the button and runs the first search,
    // which uses the list and the notice created above.
    setBarcodeMode(false);
}

RefundItemSearch::~RefundItemSearch() {
    // A waiting timer is cancelled while `d` still exists, since the id and the clock are both
    // reached through it.
    d->cancelPause();
    delete d;
}

QLineEdit* RefundItemSearch::searchBox() const { return d->box; }
QListWidget* RefundItemSearch::results() const { return d->list; }
bool RefundItemSearch::barcodeMode() const { return d->barcode; }

void RefundItemSearch::focusSearch() { d->box->setFocus(Qt::OtherFocusReason); }

// Puts the whole widget into one mode: button, hints, box and list. Calling it with the mode
// already set still empties the box and, in text mode, searches again.
void RefundItemSearch::setBarcodeMode(bool barcode) {
    d->barcode = barcode;
    // A search typed just before the switch must not fire afterwards and fill the hidden list.
    d->cancelPause();
    d->mode->setChecked(barcode);
    d->mode->setText(barcode ? QStringLiteral("▮▯▮") : QStringLiteral("Aa"));
    d->mode->setToolTip(barcode ? text("searchByName", "Busca productos por nombre o referencia") + QStringLiteral(" (Alt+B)")
                                : text("searchByBarcode", "Escanea o escribe el código de barras") + QStringLiteral(" (Alt+N)"));
    d->box->setPlaceholderText(barcode ? text("searchByBarcode", "Escanea o escribe el código de barras")
                                       : text("searchByName", "Busca productos por nombre o referencia"));
    {
        // Clearing the box emits `textChanged`, which in text mode would start another wait even
        // though the search is run directly below.
        const QSignalBlocker block(d->box);
        d->box->clear();
    }
    // Barcode mode lists nothing: every scan adds its item at once.
    d->list->setVisible(!barcode);
    if (barcode) {
        d->found.clear();
        d->list->clear();
        d->notice->hide();
    } else {
        runSearch();
    }
}

// Rebuilds the rows from the box's text at once, dropping a pending wait because this search
// already answers it. An empty box is searched too, with an empty filter text.
void RefundItemSearch::runSearch() {
    d->cancelPause();
    d->found.clear();
    d->list->clear();
    const QString typed = d->box->text().trimmed();
    if (d->hooks.catalogue) {
        store::Catalogue::Filter filter;
        filter.text = typed;
        filter.limit = kSearchRows;
        d->found = d->hooks.catalogue->searchLocal(filter);
    }
    const MoneyFormat format = sale::screenMoneyFormat(d->ctx.state.get<AuthSlice>(), json());
    for (const json& item : d->found) {
        // The record is read as a ticket line so that the list shows the same name, reference and
        // price that `addRecord` will put into the refund.
        const sale::TicketLine line = sale::lineFromJson(item);
        QString label = qs(line.name);
        if (!line.reference.empty()) label += QStringLiteral(" · ") + qs(line.reference);
        label += QStringLiteral("\n") + money(line.price, format);
        d->list->addItem(label);  // list items show plain text
    }
    // Selecting the first row lets Enter add the best placed match without an arrow key. It also
    // means that row 0 doesn't prove the user chose it, which `eventFilter` takes into account.
    if (!d->found.empty()) d->list->setCurrentRow(0);
    // The notice answers a typed text only; an empty box without rows, as when there is no
    // catalogue, shows nothing.
    const bool none = d->found.empty() && !typed.isEmpty();
    d->notice->setText(none ? capitalize(text("noProductsSatisfySearch", "no hay productos que satisfacen la búsqueda")) : QString());
    d->notice->setVisible(none);
}

void RefundItemSearch::addResult(int row) {
    // The row may be -1 when the list has no current row, so both ends are checked before the
    // index is used.
    if (row < 0 || row >= static_cast<int>(d->found.size())) return;
    addRecord(d->found[static_cast<std::size_t>(row)]);
}

void RefundItemSearch::addRecord(const json& item) {
    const sale::TicketLine line = sale::lineFromJson(item);
    // Lines are recognised by their id, for instance when a line is tested for being inactive or
    // when the editor saves. A record without one is dropped and no signal is sent.
    if (line.id.empty()) return;
    d->ctx.state.update<ActiveRefund>([&line](ActiveRefund& refund) { addItem(refund, line); });
    // Sent after the update, so a receiver that reads the slice finds the item already in it.
    Q_EMIT itemAdded();
}

// Ends a lookup in one of three ways: the item is added, a quiet lookup goes on to the listed
// rows, or a toast says that nothing matches.
void RefundItemSearch::onCodeLookedUp(const QString& code, const std::optional<json>& found, bool quiet) {
    if (found) {
        // The box may have been typed on meanwhile: only the code looked up is taken out.
        if (d->box->text() == code) {
            // If "7701" was looked up and the box now holds "77015", this block is skipped and the
            // new text stays. When the text is the same, the signal is blocked so that clearing it
            // doesn't start a search of its own.
            const QSignalBlocker block(d->box);
            d->box->clear();
        }
        addRecord(*found);
        return;
    }
    // Only the text mode looks up quietly. There the text may simply be part of a name, so failing
    // to match a barcode is no reason for a message.
    if (quiet) {
        chooseTyped();
        return;
    }
    if (d->hooks.toast) d->hooks.toast(capitalize(text("noProductsSatisfySearch", "no hay productos que satisfacen la búsqueda")));
}

void RefundItemSearch::chooseTyped() {
    // The rows must answer the text as typed, not a search still waiting for its pause.
    if (d->pause) runSearch();
    // Read after the possible search above, because `runSearch` replaces the rows and selects the
    // first one.
    int row = d->list->currentRow();
    if (row < 0 && !d->found.empty()) row = 0;
    // With no rows the text is left as it is, next to the notice that `runSearch` has shown.
    if (row < 0) return;
    addResult(row);
    // The text stays selected: the next keys type the next search, Enter adds one more.
    d->box->selectAll();
}

bool RefundItemSearch::eventFilter(QObject* watched, QEvent* event) {
    // Keys of other widgets and other kinds of event go on untouched; returning true further down
    // is what stops a key from reaching the box.
    if (watched != d->box || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Ctrl+Enter belongs to whoever holds the search: the wizards go on to their next step.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier))
        return QWidget::eventFilter(watched, event);
    if (d->barcode) {
        // These keys end a scan. They are swallowed even when the box is blank, so Tab doesn't
        // move the focus away between two scans and Space doesn't become part of a code.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Space) {
            // The text is passed on untrimmed because `onCodeLookedUp` compares it with the box. A
            // trimmed copy of " 7701" would not be equal and the box would keep the old scan.
            const QString code = d->box->text();
            if (!code.trimmed().isEmpty())
                d->scanning.emplace(Private::lookUpCode(QPointer<RefundItemSearch>(this), d->hooks.catalogue, code, false));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && d->list->count() > 0) {
        const int current = d->list->currentRow();
        // The selection stops at both ends and doesn't wrap. With three rows, Down on row 2 stays
        // on row 2; without a current row either arrow goes to row 0.
        const int next = current < 0 ? 0 : std::clamp(current + (key == Qt::Key_Down ? 1 : -1), 0, d->list->count() - 1);
        d->list->setCurrentRow(next);
        d->list->scrollToItem(d->list->item(next));
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A lookup is tried only for a single word while the selection is still on the first row
        // or nowhere. Moving down to row 1 or beyond is a clear choice by the user, and then that
        // row is added without asking for a barcode.
        const QString typed = d->box->text().trimmed();
        // A scanner used on the text box is still a scan: a code typed whole adds its item.
        if (!typed.isEmpty() && !typed.contains(QLatin1Char(' ')) && d->list->currentRow() <= 0)
            d->scanning.emplace(Private::lookUpCode(QPointer<RefundItemSearch>(this), d->hooks.catalogue, d->box->text(), true));
        else
            chooseTyped();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the lines ---------------------------------------------------------------------------------

struct RefundLinesView::Private {
    store::Context& ctx;
    Options options;
    QListWidget* list = nullptr;
    QLabel* empty = nullptr;
    // The dialog belongs to the window and deletes itself on closing, so this pointer turns null
    // on its own.
    QPointer<Dialog> editor;

    Private(store::Context& c, Options o) : ctx(c), options(o) {}
};

RefundLinesView::RefundLinesView(store::Context& ctx, Options options, QWidget* parent)
    : QWidget(parent), d(new Private(ctx, options)) {
    setObjectName(QStringLiteral("refundLines"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    d->empty = plainLabel(QString(), this, "refundLinesEmpty");
    d->empty->setWordWrap(true);
    layout->addWidget(d->empty);
    d->list = new QListWidget(this);
    d->list->setObjectName(QStringLiteral("refundLineList"));
    d->list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Brings the list's keys to `eventFilter`, which serves +, −, Delete and Enter on the current
    // line.
    d->list->installEventFilter(this);
    layout->addWidget(d->list, 1);
    // What activates a row with the mouse, a single or a double click, depends on the platform.
    // Enter is caught earlier by the event filter and doesn't arrive here.
    connect(d->list, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) { editLine(d->list->row(row)); });
    ctx.state.observe<ActiveRefund>(this, [this](const ActiveRefund&) { refresh(); });
    // The money format and the precision of the line values depend on the company's settings, so a
    // change there redraws the lines as well.
    ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { refresh(); });
    refresh();
}

RefundLinesView::~RefundLinesView() {
    // The editor's parent is the window and not this view, so it would stay open after the view is
    // gone.
    if (d->editor) d->editor->deleteLater();
    delete d;
}

QListWidget* RefundLinesView::list() const { return d->list; }

// Draws all lines anew from the slice. The row handlers keep only an index, and this rebuild is
// what keeps those indexes in step with the refund after lines are added or removed.
void RefundLinesView::refresh() {
    const ActiveRefund& refund = d->ctx.state.get<ActiveRefund>();
    const RefundContext context = refundContext(d->ctx.state);
    const MoneyFormat format = refundMoneyFormat(d->ctx.state);
    // Read before the list is emptied, since clearing loses the current row; the end of the method
    // puts it back.
    const int current = d->list->currentRow();
    // Row widgets are released by the view later, never inside the click that changed the refund.
    d->list->clear();
    d->empty->setText(text("refundNoItems", "Agrega los productos que devuelve tu cliente"));
    d->empty->setVisible(refund.items.empty());
    for (int i = 0; i < static_cast<int>(refund.items.size()); ++i) {
        const sale::TicketLine& line = refund.items[static_cast<std::size_t>(i)];
        // An inactive line can't be edited or have its quantity changed, but its remove button
        // stays enabled so the user can get it out of the refund.
        const bool inactive = isInactive(refund, line.id);
        const sale::LineValues values = lineValues(line, context);
        auto* row = new QWidget(d->list);
        row->setObjectName(QStringLiteral("refundLine"));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(8, 6, 8, 6);
        rowLayout->setSpacing(2);

        auto* top = new QHBoxLayout;
        auto* name = new QPushButton(qs(line.name), row);
        name->setObjectName(QStringLiteral("lineName"));
        name->setFlat(true);
        name->setFocusPolicy(Qt::NoFocus);
        name->setEnabled(!inactive);
        name->setToolTip(text("edit", "Editar"));
        connect(name, &QPushButton::clicked, this, [this, i] { editLine(i); });
        top->addWidget(name, 1);
        Decimal amount = values.subtotal;
        if (d->options.totalWithTaxes) {
            // The percentages of the taxes that count are added first and applied once to price
            // times quantity. Price 100, quantity 2 and taxes of 19 and 8 give 100 × 2 × 127 / 100
            // = 254.
            Decimal percentages;
            for (const sale::Tax& tax : line.taxes)
                if (sale::countsFor(tax, false)) percentages += tax.percentage;
            amount = (line.price * line.quantity * (Decimal(100) + percentages)).divide(Decimal(100), 10);
        }
        top->addWidget(plainLabel(money(amount, format), row, "lineTotal"));
        rowLayout->addLayout(top);

        auto* details = new QHBoxLayout;
        details->addWidget(plainLabel(money(line.price, format), row, "linePrice"));
        if (!line.reference.empty()) details->addWidget(plainLabel(qs(line.reference), row, "lineReference"));
        details->addStretch(1);
        if (values.discountValue > 0) {
            details->addWidget(plainLabel(text("discount", "Descuento") + QStringLiteral(" -") + money(values.discountValue, format),
                                          row, "lineDiscount"));
        }
        rowLayout->addLayout(details);

        auto* controls = new QHBoxLayout;
        auto* minus = new QPushButton(QStringLiteral("−"), row);
        minus->setObjectName(QStringLiteral("decrease"));
        auto* quantity = plainLabel(qs(line.quantity.toString()), row, "lineQuantity");
        auto* plus = new QPushButton(QStringLiteral("+"), row);
        plus->setObjectName(QStringLiteral("increase"));
        auto* remove = new QPushButton(QStringLiteral("×"), row);
        remove->setObjectName(QStringLiteral("removeLine"));
        remove->setToolTip(text("delete", "eliminar"));
        // Without focus the buttons leave the keyboard with the list, so its keys keep working
        // after a click, and Enter in a surrounding dialog doesn't press one of them.
        for (QPushButton* button : {minus, plus, remove}) {
            button->setFocusPolicy(Qt::NoFocus);
            button->setAutoDefault(false);
        }
        // At a quantity of 1 or less, minus would take the line out, so it is offered there only
        // when the options allow that.
        minus->setEnabled(!inactive && (d->options.minusRemoves || line.quantity > 1));
        plus->setEnabled(!inactive);
        controls->addStretch(1);
        controls->addWidget(minus);
        controls->addWidget(quantity);
        controls->addWidget(plus);
        controls->addWidget(remove);
        rowLayout->addLayout(controls);
        connect(minus, &QPushButton::clicked, this, [this, i] { changeQuantity(i, -1); });
        connect(plus, &QPushButton::clicked, this, [this, i] { changeQuantity(i, 1); });
        connect(remove, &QPushButton::clicked, this, [this, i] { removeLine(i); });

        if (inactive) {
            auto* note = plainLabel(itemKindText(line.type) + QLatin1Char(' ') +
                                        text("refundItemInactive", "desactivado, actívalo de nuevo para poder devolverlo."),
                                    row, "lineInactive");
            note->setWordWrap(true);
            note->setProperty("tone", QStringLiteral("error"));
            rowLayout->addWidget(note);
        }
        auto* item = new QListWidgetItem(d->list);
        // An item doesn't take its height from the widget placed on it. The hint is read here,
        // after the possible inactive note was added, so that the note isn't cut off.
        item->setSizeHint(row->sizeHint());
        d->list->setItemWidget(item, row);
    }
    // The row is limited to what is left: after deleting the last of three lines, row 2 becomes
    // row 1. The count is tested first because `std::clamp` needs an upper bound that isn't below
    // the lower one.
    if (d->list->count() > 0) d->list->setCurrentRow(std::clamp(current, 0, d->list->count() - 1));
}

// Shared by the buttons and the keyboard. The keys don't pass through the disabled buttons, so the
// index and the inactive state are checked again here; the index is -1 when no row is current.
void RefundLinesView::changeQuantity(int index, int step) {
    const ActiveRefund& refund = d->ctx.state.get<ActiveRefund>();
    if (index < 0 || index >= static_cast<int>(refund.items.size())) return;
    const sale::TicketLine& line = refund.items[static_cast<std::size_t>(index)];
    if (isInactive(refund, line.id)) return;
    if (step > 0) {
        d->ctx.state.update<ActiveRefund>([index](ActiveRefund& r) { increaseItem(r, index); });
    } else if (line.quantity > 1) {
        d->ctx.state.update<ActiveRefund>([index](ActiveRefund& r) { decreaseItem(r, index); });
    } else if (d->options.minusRemoves) {
        d->ctx.state.update<ActiveRefund>([index](ActiveRefund& r) { removeItem(r, index); });
    }
}

// Unlike `changeQuantity`, this doesn't ask whether the line is inactive, because removing is the
// one action left for such a line.
void RefundLinesView::removeLine(int index) {
    if (index < 0 || index >= static_cast<int>(d->ctx.state.get<ActiveRefund>().items.size())) return;
    d->ctx.state.update<ActiveRefund>([index](ActiveRefund& r) { removeItem(r, index); });
}

bool RefundLinesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != d->list || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int row = d->list->currentRow();
    // Combinations with Ctrl or Alt are left to others, such as Ctrl+Enter for the wizard. Shift
    // isn't tested, since many keyboards need it to type a plus.
    if (static_cast<QKeyEvent*>(event)->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return QWidget::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Plus:
        changeQuantity(row, 1);
        return true;
    case Qt::Key_Minus:
        changeQuantity(row, -1);
        return true;
    case Qt::Key_Delete:
        removeLine(row);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        editLine(row);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

namespace {

// The line editor's fields and what they were at opening.
struct LineEditorFields {
    QLineEdit* price = nullptr;
    QLineEdit* discount = nullptr;
    QLineEdit* quantity = nullptr;
    QListWidget* taxes = nullptr;
    QLabel* error = nullptr;
    // In the same order as the rows of `taxes`: a checked row n stands for `offered[n]` on saving,
    // so the list must not be sorted or filtered.
    std::vector<sale::Tax> offered;
};

// The taxes the editor offers: the company's active taxes, then the line's own that are not among them.
std::vector<sale::Tax> offeredTaxes(const Store& state, const sale::TicketLine& line) {
    // Starts from the company's records, so a tax found in both places is offered as the company
    // has it now. Company taxes 1 and 2 with line taxes 2 and 7 give 1, 2 and 7.
    std::vector<sale::Tax> offered;
    // The taxes may not have been loaded yet; the editor then offers just the line's own.
    if (state.has<TaxesSlice>()) {
        for (const json& record : activeRecords(state.get<TaxesSlice>().data)) {
            sale::Tax tax = sale::taxFromJson(record);
            // Taxes are compared by id alone, so a record without one couldn't be matched with the
            // line's taxes.
            if (!tax.id.empty()) offered.push_back(std::move(tax));
        }
    }
    // A tax the company has since deactivated stays in the list. Without this, saving the editor
    // for another reason would silently take it off the line.
    for (const sale::Tax& tax : line.taxes) {
        if (std::none_of(offered.begin(), offered.end(), [&tax](const sale::Tax& t) { return t.id == tax.id; })) offered.push_back(tax);
    }
    return offered;
}

}  // namespace

// The line editor: price, discount, taxes and quantity of one line, applied with `updateItem`.
// Changing the price needs `edit-items-prices` on invoices, the discount `edit-discount`, at most
// the user's `max-discount-allow`.
void RefundLinesView::editLine(int index) {
    const ActiveRefund& refund = d->ctx.state.get<ActiveRefund>();
    if (index < 0 || index >= static_cast<int>(refund.items.size())) return;
    // Copied and not referenced: the dialog stays open while the slice may change, and a reference
    // into its lines could then be left dangling.
    const sale::TicketLine line = refund.items[static_cast<std::size_t>(index)];
    if (isInactive(refund, line.id)) return;
    const AuthSlice& auth = d->ctx.state.get<AuthSlice>();
    const bool canEditPrice = hasPermissionTo(auth, "edit-items-prices", "invoices");
    const bool canEditDiscount = hasPermissionTo(auth, "edit-discount", "invoices");
    // A permission without a usable number sets the limit at 100 percent.
    const Decimal maxDiscount = Decimal::fromJson(permissionValue(auth, "max-discount-allow", "invoices"), Decimal(100));
    const QString separator = decimalSeparator(auth);
    // Writes a number with the company's separator, 1500.5 as "1500,5" where that is a comma,
    // because the save handler reads the fields back with the same separator.
    auto written = [&separator](const Decimal& value) {
        QString out = qs(value.toString());
        if (separator == QLatin1String(",")) out.replace(QLatin1Char('.'), QLatin1Char(','));
        return out;
    };

    // Only one editor is open at a time; an earlier one is closed without saving.
    if (d->editor) d->editor->close();
    auto* dialog = new Dialog(capitalize(text("editSell", "editar venta")), window());
    dialog->setObjectName(QStringLiteral("refundLineEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    d->editor = dialog;
    auto* name = plainLabel(qs(line.name), dialog, "editorItemName");
    name->setWordWrap(true);
    dialog->body()->addWidget(name);
    // Adds a label and its box to the dialog at once, so the order of the calls is the order on
    // screen.
    auto field = [dialog](const QString& label, const QString& value, const char* objectName) {
        auto* title = plainLabel(label, dialog);
        title->setProperty("role", QStringLiteral("fieldLabel"));
        auto* edit = new QLineEdit(value, dialog);
        edit->setObjectName(QString::fromUtf8(objectName));
        title->setBuddy(edit);
        dialog->body()->addWidget(title);
        dialog->body()->addWidget(edit);
        return edit;
    };
    // Shared because the save handler uses the fields after this method has returned.
    auto fields = std::make_shared<LineEditorFields>();
    fields->price = field(text("price", "Precio"), written(line.price), "editPrice");
    // A locked field still shows its value, and the save handler puts the line's own value back
    // instead of reading this text into the line.
    fields->price->setEnabled(canEditPrice);
    if (!canEditPrice) fields->price->setToolTip(text("noPermissionToEditPrice", "no tienes permisos para editar el precio de los productos"));
    fields->discount = field(text("discount", "Descuento") + QStringLiteral(" (%)"), written(line.discount), "editDiscount");
    fields->discount->setEnabled(canEditDiscount);
    if (!canEditDiscount)
        fields->discount->setToolTip(text("noPermissionToEditDiscount", "no tienes permisos para editar el descuento de los productos"));
    auto* taxesLabel = plainLabel(text("taxes", "Impuestos"), dialog);
    taxesLabel->setProperty("role", QStringLiteral("fieldLabel"));
    dialog->body()->addWidget(taxesLabel);
    fields->taxes = new QListWidget(dialog);
    fields->taxes->setObjectName(QStringLiteral("editTaxes"));
    fields->taxes->setMaximumHeight(140);
    fields->offered = offeredTaxes(d->ctx.state, line);
    for (const sale::Tax& tax : fields->offered) {
        // Both texts are filled in by a single `arg` call, so a tax name that itself contains "%2"
        // isn't replaced again.
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2%)").arg(qs(tax.name), qs(sale::percentageText(tax))), fields->taxes);
        const bool on = std::any_of(line.taxes.begin(), line.taxes.end(), [&tax](const sale::Tax& t) { return t.id == tax.id; });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    taxesLabel->setBuddy(fields->taxes);
    dialog->body()->addWidget(fields->taxes);
    fields->quantity = field(text("quantity", "Cantidad"), written(line.quantity), "editQuantity");
    fields->error = plainLabel(QString(), dialog, "editError");
    fields->error->setWordWrap(true);
    fields->error->setProperty("role", QStringLiteral("fieldError"));
    fields->error->hide();
    dialog->body()->addWidget(fields->error);
    auto* cancel = dialog->addButton(text("cancel", "Cancelar"));
    cancel->setObjectName(QStringLiteral("editCancel"));
    auto* save = dialog->addButton(text("save", "Guardar"), true);
    save->setObjectName(QStringLiteral("editSave"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    // Taken out of `d` so that the save handler doesn't capture the view or its private data,
    // which may be deleted before the dialog is.
    store::Context& ctx = d->ctx;
    const int decimals = decimalPrecision(auth);
    // Works in a fixed order: read and check all fields, build the new line, make sure the line is
    // still in place, then update. A failed check returns early with the dialog open and the
    // refund untouched.
    connect(save, &QPushButton::clicked, dialog, [&ctx, dialog, fields, line, index, canEditPrice, canEditDiscount, maxDiscount,
                                                  separator, decimals] {
        auto fail = [&fields](const QString& message, QLineEdit* focus) {
            fields->error->setText(message);
            fields->error->show();
            if (focus) focus->setFocus();
        };
        // A blank or mistyped price is refused: read as 0 it would refund the line for nothing.
        const shifts::TypedAmount price = shifts::readTypedAmount(fields->price->text(), separator, -1);
        if (!price.value || price.invalid) {
            fail(text("editPriceInvalid", "Escribe el precio con números, por ejemplo 1500 o 1500,50"), fields->price);
            return;
        }
        // A blank discount or quantity isn't an error here: further down they become 0 and 1. Only
        // text that can't be read as a number is refused.
        const shifts::TypedAmount discount = shifts::readTypedAmount(fields->discount->text(), separator, -1);
        const shifts::TypedAmount quantity = shifts::readTypedAmount(fields->quantity->text(), separator, -1);
        if (discount.invalid || quantity.invalid) {
            fail(text("editNumberInvalid", "Revisa el descuento y la cantidad: escríbelos con números"),
                 discount.invalid ? fields->discount : fields->quantity);
            return;
        }
        // Rounded before it is compared with the limit, so the value tested is the value that
        // would be kept. With a limit of 10, typing 10,01 is refused.
        Decimal newDiscount = discount.value.value_or(Decimal()).round(2);
        if (canEditDiscount && newDiscount > maxDiscount) {
            fail(text("maxDiscountAllowed", "el porcentaje máximo de descuento permitido para tu usuario es") + QLatin1Char(' ') +
                     qs(maxDiscount.toString()),
                 fields->discount);
            return;
        }
        // Starting from the old line keeps everything the editor doesn't show, such as the name
        // and the reference.
        sale::TicketLine next = line;
        // Without the permission the original value is used as it was, not the one read back from
        // the disabled field.
        next.price = canEditPrice ? *price.value : line.price;
        next.discount = canEditDiscount ? newDiscount : line.discount;
        // No quantity, or none at all, is one unit; the line keeps two decimals, as it is charged.
        Decimal units = quantity.value.value_or(Decimal(1)).round(4);
        // The quantity is tested again after it is cut to two decimals, as 0.001 is positive here
        // but becomes 0.00 below and so ends as 1. A quantity of 2.5 passes through unchanged.
        if (units.sign() <= 0) units = Decimal(1);
        units = Decimal::fromText(units.toFixed(2));
        if (units.isZero()) units = Decimal(1);
        next.quantity = units;
        next.taxes.clear();
        // The rows checked now replace the line's taxes completely; with none checked the line has
        // no taxes.
        for (int i = 0; i < fields->taxes->count(); ++i) {
            if (fields->taxes->item(i)->checkState() == Qt::Checked) next.taxes.push_back(fields->offered[static_cast<std::size_t>(i)]);
        }
        next.taxIsList = true;
        // Read afresh on saving, because the currency and the lines may have changed since the
        // editor was opened.
        const ActiveRefund& now = ctx.state.get<ActiveRefund>();
        // The price is kept in the company's currency as well: the exchange rate of the refund's
        // currency (1 when it has none).
        next.originalPrice = next.price;
        // A price of 100 in a currency with an exchange rate of 4000 is kept as 400000. A missing
        // or zero rate counts as 1, which avoids an original price of nothing.
        if (now.currency.is_object()) {
            Decimal rate = Decimal::fromJson(now.currency.value("exchangeRate", json()), Decimal(1));
            if (rate.isZero()) rate = Decimal(1);
            next.originalPrice = (next.price * rate).round(decimals);
        }
        // The refund may have changed meanwhile (the change feed): only the same line is edited.
        if (index >= static_cast<int>(now.items.size()) || now.items[static_cast<std::size_t>(index)].id != line.id) {
            dialog->reject();
            return;
        }
        ctx.state.update<ActiveRefund>([index, &next](ActiveRefund& r) { updateItem(r, index, next); });
        dialog->accept();
    });
    // `open` returns at once and doesn't wait for the dialog, so what the handlers need has to
    // outlive this method.
    dialog->open();
    // The cursor starts in the first field the user may change: the price, or the quantity when
    // the price is locked.
    fields->price->isEnabled() ? fields->price->setFocus() : fields->quantity->setFocus();
    fields->price->selectAll();
}

// ---- the summary -------------------------------------------------------------------------------

struct RefundSummaryView::Private {
    store::Context& ctx;
    Options options;
    QVBoxLayout* rows = nullptr;
    // The total as last drawn. `refresh` sets it together with the row, so `totalText` gives the
    // same text the user sees.
    QString total;

    Private(store::Context& c, Options o) : ctx(c), options(o) {}
};

RefundSummaryView::RefundSummaryView(store::Context& ctx, Options options, QWidget* parent)
    : QWidget(parent), d(new Private(ctx, options)) {
    setObjectName(QStringLiteral("refundSummary"));
    d->rows = new QVBoxLayout(this);
    d->rows->setContentsMargins(0, 0, 0, 0);
    d->rows->setSpacing(4);
    ctx.state.observe<ActiveRefund>(this, [this](const ActiveRefund&) { refresh(); });
    ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { refresh(); });
    refresh();
}

RefundSummaryView::~RefundSummaryView() { delete d; }

void RefundSummaryView::setOptions(Options options) {
    d->options = options;
    refresh();
}

QString RefundSummaryView::totalText() const { return d->total; }

void RefundSummaryView::refresh() {
    // The rows are layouts, and deleting a layout doesn't delete the widgets in it. So each row is
    // emptied first, its widgets are let go, and then the layout itself is deleted.
    while (QLayoutItem* item = d->rows->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* part = inner->takeAt(0)) {
                if (QWidget* widget = part->widget()) {
                    // Never deleted inside the click that changed the refund.
                    widget->hide();
                    // Deletion waits for the event loop, so the widget is hidden first; otherwise
                    // old and new rows would be drawn over each other for a moment.
                    widget->deleteLater();
                }
                delete part;
            }
        }
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const ActiveRefund& refund = d->ctx.state.get<ActiveRefund>();
    const RefundContext context = refundContext(d->ctx.state);
    // All rows below come from this one calculation, so the amounts shown belong to the same state
    // of the refund.
    const sale::TicketTotals totals = refundTotals(refund, context);
    const MoneyFormat format = refundMoneyFormat(d->ctx.state);
    // Returns the row so that the caller can put more into it, as the tip row does with its edit
    // button.
    auto addRow = [this](const QString& label, const QString& value, const char* name, bool bold = false) {
        auto* row = new QHBoxLayout;
        auto* title = plainLabel(label, this);
        auto* amount = plainLabel(value, this, name);
        if (bold) {
            title->setProperty("role", QStringLiteral("total"));
            amount->setProperty("role", QStringLiteral("total"));
        }
        row->addWidget(title, 1);
        row->addWidget(amount);
        d->rows->addLayout(row);
        return row;
    };
    addRow(text("subtotal", "Subtotal"), money(totals.subtotal, format), "summarySubtotal");
    addRow(text("discount", "Descuento"), QStringLiteral("-") + money(totals.discount, format), "summaryDiscount");
    addRow(text("subtotal", "Subtotal"), money(totals.discSubtotal, format), "summaryDiscSubtotal");
    for (const sale::TaxValue& tax : totals.taxes) addRow(qs(tax.name), money(tax.value, format), "summaryTax");
    if (d->options.showTip) {
        if (refund.tip.include) {
            QString label = text("tip", "Propina");
            // The percentage appears in the label only for a tip set as a percentage; a tip of a
            // fixed value shows just the amount.
            if (refund.tip.type == "PERCENTAGE") label += QStringLiteral(" (%1%)").arg(qs(sale::tipPercentage(refund.tip).toString()));
            QHBoxLayout* row = addRow(label, money(totals.tip, format), "summaryTip");
            auto* edit = new QPushButton(QStringLiteral("✎"), this);
            edit->setObjectName(QStringLiteral("editTip"));
            edit->setToolTip(text("editTip", "Editar propina"));
            edit->setAutoDefault(false);
            // Editing is left to whoever holds the summary and listens to this signal, whereas
            // adding a tip is done right here.
            connect(edit, &QPushButton::clicked, this, &RefundSummaryView::editTipRequested);
            // Position 1 lies between the label and the amount, which keeps the amounts aligned at
            // the right edge.
            row->insertWidget(1, edit);
        } else {
            auto* add = new QPushButton(text("tips.add", "Agregar propina"), this);
            add->setObjectName(QStringLiteral("addTip"));
            add->setAutoDefault(false);
            add->setProperty("variant", QStringLiteral("link"));
            store::Context& ctx = d->ctx;
            connect(add, &QPushButton::clicked, this, [&ctx] {
                // The tip is read at the click and not when the button was drawn, and the copy is
                // changed so that the slice itself changes only through `setTip`.
                sale::Tip tip = ctx.state.get<ActiveRefund>().tip;
                tip.include = true;
                // A value tip of nothing would add nothing: the company's suggested percentage
                // (10 % when it has none) is taken instead.
                if (tip.type != "PERCENTAGE" && tip.value.sign() <= 0) {
                    tip.type = "PERCENTAGE";
                    std::optional<Decimal> suggested = Decimal::fromJson(localSetting(ctx.state.get<AuthSlice>(), "tipSuggestedValue"));
                    // A suggested value of zero or below is treated like a missing one, so the
                    // percentage is left unset.
                    if (suggested && suggested->sign() <= 0) suggested.reset();
                    tip.percentage = suggested;
                }
                ctx.state.update<ActiveRefund>([&tip](ActiveRefund& r) { setTip(r, tip); });
            });
            // The stretch keeps the link at the left at its natural width.
            auto* row = new QHBoxLayout;
            row->addWidget(add);
            row->addStretch(1);
            d->rows->addLayout(row);
        }
    }
    // Stored even for a refund without lines, so `totalText` is filled from the constructor's
    // first `refresh` on.
    d->total = money(totals.total, format);
    addRow(d->options.totalToRefund ? text("totalToRefund", "Total a devolver") : text("total", "Total"), d->total, "summaryTotal", true);
}

QWidget* scrollingSteps(QStackedWidget* steps, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("refundSteps"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the steps. Being resizable, it fits them to its width, so
    // a horizontal bar isn't used and a step that is too tall scrolls vertically.
    scroll->setWidget(steps);
    return scroll;
}

}  // namespace tendra::refunds
