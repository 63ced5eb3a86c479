/*
 * Shows a station's shifts in two columns, a paged history of closed ones beside a detail pane, or
 * an offline notice in their place. The detail pane switches between the running totals of the
 * open shift, an invitation to open one, and a closed shift picked from the history. Totals are
 * not handed back to the screen: `getShiftPayments` writes them to `ShiftsSlice`, whose observer
 * redraws the current view. History pages are awaited by `runLoad`, kept in `m_page` and listed by
 * `refreshHistory`. `m_showingCurrent` decides whether a slice change may redraw the detail pane,
 * and `m_lastOpen` lets the observer tell an opening or a closing from other changes.
 */
#include "ShiftsScreen.h"

#include "ShiftFigures.h"
#include "ShiftWidgets.h"
#include "Shifts.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "store/Context.h"
#include "ui/ConnectionChip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>

namespace tendra::shifts {
namespace {

using nlohmann::json;

// The key is read as Latin-1 and the fallback as UTF-8, because fallbacks hold accented letters,
// as in "continúa".
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// Empties a layout but keeps the layout itself for refilling. Deleting a layout item does not
// delete the widget it places, so widgets are released separately, with `deleteLater` so that one
// still handling an event outlives it. A nested layout is its own item: its contents go first,
// then `delete item` frees it.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// The scroll area takes ownership of `content`, which is why callers create it without a parent.
// The returned wrapper, not `content`, becomes the page of the stack.
QWidget* scrolled(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// Both permissions are needed; with one alone the history is neither requested nor listed.
bool canViewHistory(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    return hasPermissionTo(auth, "index", "pos-cashier") && hasPermissionTo(auth, "view", "pos-cashier");
}

}  // namespace

// Builds the widgets first and registers the observers last, since their handlers touch those
// widgets. No request is made here; loading waits for `showEvent`.
ShiftsScreen::ShiftsScreen(store::Context& ctx, ShiftHooks hooks, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("shiftsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Page order matters: `refreshOnline` selects by index, 0 for the two columns and 1 for the
    // offline notice.
    m_online = new QStackedWidget(this);
    outer->addWidget(m_online);

    auto* screen = new QWidget(m_online);
    auto* row = new QHBoxLayout(screen);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    // History column.
    auto* history = new QWidget(screen);
    history->setObjectName(QStringLiteral("shiftHistory"));
    history->setMinimumWidth(260);
    history->setMaximumWidth(340);
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    auto* currentRow = new QHBoxLayout;
    m_currentButton = new QPushButton(text("currentShift", "Turno en curso"), history);
    m_currentButton->setObjectName(QStringLiteral("currentShift"));
    m_currentButton->setProperty("variant", QStringLiteral("menuEntry"));
    connect(m_currentButton, &QPushButton::clicked, this, &ShiftsScreen::showCurrent);
    currentRow->addWidget(m_currentButton, 1);
    m_currentBadge = plainLabel(QString(), history, "badge");
    m_currentBadge->setObjectName(QStringLiteral("currentShiftBadge"));
    currentRow->addWidget(m_currentBadge);
    historyLayout->addLayout(currentRow);
    m_list = new QListWidget(history);
    m_list->setObjectName(QStringLiteral("shiftList"));
    // Qt reports row -1 when the list is cleared or loses its current row, and that must not count
    // as picking a shift.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) selectShift(row);
    });
    historyLayout->addWidget(m_list, 1);
    m_historyMessage = plainLabel(QString(), history, "emptyState");
    m_historyMessage->setObjectName(QStringLiteral("historyMessage"));
    m_historyMessage->hide();
    historyLayout->addWidget(m_historyMessage);
    m_retry = new QPushButton(text("retry", "Reintentar"), history);
    m_retry->setObjectName(QStringLiteral("retryHistory"));
    m_retry->hide();
    // A failed load also stores its start in `m_start`, so this asks again for the page that
    // failed, not the last one shown.
    connect(m_retry, &QPushButton::clicked, this, [this] { loadPage(m_start); });
    historyLayout->addWidget(m_retry);
    auto* paging = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("‹"), history);
    m_previous->setObjectName(QStringLiteral("previousPage"));
    m_next = new QPushButton(QStringLiteral("›"), history);
    m_next->setObjectName(QStringLiteral("nextPage"));
    connect(m_previous, &QPushButton::clicked, this, [this] { loadPage(std::max(0, m_start - kPageSize)); });
    // No upper bound is checked here; `refreshHistory` disables the button on the last page.
    connect(m_next, &QPushButton::clicked, this, [this] { loadPage(m_start + kPageSize); });
    paging->addWidget(m_previous);
    paging->addStretch(1);
    paging->addWidget(m_next);
    historyLayout->addLayout(paging);
    row->addWidget(history);

    // Detail column.
    m_detail = new QStackedWidget(screen);
    m_detail->setObjectName(QStringLiteral("shiftDetail"));

    auto* openContent = new QWidget;
    // Kept apart from the stack page because rows added later by `fillLines` need this inner
    // widget as their parent, not the scroll area.
    m_openView = openContent;
    auto* openLayout = new QVBoxLayout(openContent);
    auto* title = plainLabel(text("currentShiftDetails", "Detalles del turno en curso"), openContent, "title");
    openLayout->addWidget(title);
    openLayout->addWidget(plainLabel(text("currentShiftDetails.description", "Conoce los movimientos de efectivo en tu turno actual."), openContent));
    auto* actions = new QHBoxLayout;
    if (m_hooks.openUrl && m_hooks.helpUrl.isValid()) {
        auto* help = new QPushButton(text("learnToUseShifts", "Aprende a usar los turnos"), openContent);
        help->setProperty("variant", QStringLiteral("link"));
        connect(help, &QPushButton::clicked, this, [this] { m_hooks.openUrl(m_hooks.helpUrl); });
        actions->addWidget(help);
    }
    actions->addStretch(1);
    auto* close = new QPushButton(text("closeShift", "Cerrar turno"), openContent);
    close->setObjectName(QStringLiteral("closeShiftButton"));
    close->setProperty("variant", QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, this, [this] { openCloseShiftDialog(m_ctx, m_hooks, window()); });
    actions->addWidget(close);
    openLayout->addLayout(actions);
    m_openError = plainLabel(QString(), openContent, "fieldError");
    m_openError->setObjectName(QStringLiteral("totalsError"));
    m_openError->hide();
    openLayout->addWidget(m_openError);
    m_reloadTotals = new QPushButton(text("runtimeErrorMessage", "Por favor, intente de nuevo"), openContent);
    m_reloadTotals->setObjectName(QStringLiteral("reloadTotals"));
    m_reloadTotals->hide();
    // The result is not awaited: new totals or a new error reach the view through the
    // `ShiftsSlice` observer.
    connect(m_reloadTotals, &QPushButton::clicked, this, [this] { m_totalsRun.emplace(getShiftPayments(m_ctx)); });
    openLayout->addWidget(m_reloadTotals);
    m_openLines = new QGridLayout;
    m_openLines->setColumnStretch(0, 1);
    openLayout->addLayout(m_openLines);
    openLayout->addStretch(1);
    m_detail->addWidget(scrolled(openContent, m_detail));

    m_closedView = new QWidget(m_detail);
    auto* closedLayout = new QVBoxLayout(m_closedView);
    closedLayout->addStretch(1);
    auto* closedText = plainLabel(text("actualShiftIsClosed", "Abre un nuevo turno y continúa gestionando el efectivo de tu negocio"),
                                  m_closedView, "emptyState");
    closedText->setAlignment(Qt::AlignCenter);
    closedLayout->addWidget(closedText);
    auto* open = new QPushButton(text("openShift", "Abrir turno"), m_closedView);
    open->setObjectName(QStringLiteral("openShiftButton"));
    open->setProperty("variant", QStringLiteral("primary"));
    connect(open, &QPushButton::clicked, this, [this] { openOpenShiftDialog(m_ctx, m_hooks, window()); });
    closedLayout->addWidget(open, 0, Qt::AlignCenter);
    closedLayout->addStretch(1);
    m_detail->addWidget(m_closedView);

    auto* shiftContent = new QWidget;
    m_shiftView = shiftContent;
    m_shiftLayout = new QVBoxLayout(shiftContent);
    m_detail->addWidget(scrolled(shiftContent, m_detail));
    row->addWidget(m_detail, 1);
    m_online->addWidget(screen);

    auto* offline = new OfflineNotice(m_online);
    if (m_hooks.navigate) connect(offline, &OfflineNotice::goToSale, this, [this] { m_hooks.navigate(QStringLiteral("/")); });
    m_online->addWidget(offline);

    m_ctx.state.observe<ShiftsSlice>(this, [this](const ShiftsSlice& shifts) {
        // Three states: true, false, or nullopt while the status is unknown. The comparisons below
        // are explicit so that unknown is taken for neither open nor closed.
        const std::optional<bool> open = isOpen(shifts);
        // The shift just closed (here or on another device): the history's first page has it.
        if (m_lastOpen == true && open == false && m_start == 0 && isVisible()) loadPage(0);
        // Reads the totals on the change to open, from closed or from unknown, and not on later
        // slice updates, which include the ones the totals themselves cause.
        if (open == true && m_lastOpen != true && isVisible() && m_showingCurrent) m_totalsRun.emplace(getShiftPayments(m_ctx));
        m_lastOpen = open;
        refreshCurrent();
    });
    m_ctx.state.observe<AppSlice>(this, [this](const AppSlice&) { refreshOnline(); });
    // Seeds the previous state, so a shift already open when the screen is built is not taken for
    // one just opened.
    m_lastOpen = isOpen(m_ctx.state.get<ShiftsSlice>());
    refreshOnline();
    refreshCurrent();
    // Without permission this puts up the explanation at once, before any load is tried.
    refreshHistory();
}

// Each showing reloads the page last viewed and returns the detail pane to the current shift.
// Offline, nothing is requested.
void ShiftsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline") return;
    loadPage(m_start);
    showCurrent();
}

void ShiftsScreen::refreshOnline() {
    // Any status other than "offline" shows the columns.
    const bool offline = m_ctx.state.get<AppSlice>().networkStatus == "offline";
    m_online->setCurrentIndex(offline ? 1 : 0);
}

void ShiftsScreen::showCurrent() {
    // Set before the totals are requested, because their slice updates go through
    // `refreshCurrent`, which leaves the detail pane alone while this is false.
    m_showingCurrent = true;
    m_list->blockSignals(true);
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
    m_list->blockSignals(false);
    if (isOpen(m_ctx.state.get<ShiftsSlice>()) == true) m_totalsRun.emplace(getShiftPayments(m_ctx));
    refreshCurrent();
}

// The badge follows the status whatever the detail pane shows, and an unknown status reads as
// closed. Error and totals are redrawn only while the current shift is on view.
void ShiftsScreen::refreshCurrent() {
    const ShiftsSlice& shifts = m_ctx.state.get<ShiftsSlice>();
    const std::optional<bool> open = isOpen(shifts);
    m_currentBadge->setText(open == true ? text("open", "Abierto") : text("closed", "Cerrado"));
    m_currentBadge->setProperty("state", open == true ? QStringLiteral("open") : QStringLiteral("closed"));
    // Without this return, a slice update would replace the closed shift the user is reading.
    if (!m_showingCurrent) return;
    if (open != true) {
        m_detail->setCurrentWidget(m_closedView);
        return;
    }
    m_detail->setCurrentIndex(0);
    // A string means the last read failed; a missing or null `error` means it did not. The user
    // sees a general text instead of the stored message, and the lines below still show the totals
    // kept from before.
    const json error = shifts.currentShiftPayments.value("error", json());
    const bool failed = error.is_string();
    m_openError->setText(failed ? text("thereIsAnErrorLoadingShiftValues", "Hubo un error cargando los valores del turno.") : QString());
    m_openError->setVisible(failed);
    m_reloadTotals->setVisible(failed);
    fillLines(m_openLines, m_openView, json(), false);
}

// Fills the grid for both views. With `closed` true the figures come from `shift`; otherwise
// `shift` is ignored, and callers pass null, because everything is read from the slice.
void ShiftsScreen::fillLines(QGridLayout* grid, QWidget* owner, const json& shift, bool closed) {
    clearLayout(grid);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const QTimeZone zone = companyTimeZone(company(m_ctx.state.get<AuthSlice>()));
    const QString dateFormat = textOf(company(auth).value("dateFormat", json()));
    int row = 0;
    // `row` is captured by reference and advances with each call, so rows appear in call order,
    // starting from 0 in the emptied grid.
    const auto addRow = [grid, owner, &row](const QString& key, const QString& label, const QString& amount, bool bold, bool negative,
                                            bool indented, const QString& help) {
        addFigureRow(grid, owner, row++, key, label, amount, bold, negative, indented, help);
    };
    ShiftFigures figures;
    if (closed) {
        figures = figuresOfShift(shift);
        addRow(QStringLiteral("date"), text("date", "Fecha"),
               shiftMomentText(textOf(shift.value("start", json())), dateFormat, zone) + QStringLiteral(" - ") +
                   shiftMomentText(textOf(shift.value("end", json())), dateFormat, zone),
               false, false, false, {});
    } else {
        const ShiftsSlice& shifts = m_ctx.state.get<ShiftsSlice>();
        figures = figuresOfOpenShift(shifts);
        addRow(QStringLiteral("startDate"), text("startDate", "Fecha de inicio"),
               shiftMomentText(textOf(shifts.currentShiftStatus.value("start", json())), dateFormat, zone), false, false, false, {});
    }
    for (const FigureLine& line :
         figureLines(figures, closed ? FigureView::ClosedShift : FigureView::CurrentShift, screenMoneyFormat(auth), country(auth))) {
        addRow(line.key, line.label, line.amount, line.bold, line.negative, line.indented, line.help);
    }
    if (closed) {
        const QString observations = textOf(shift.value("observations", json()));
        // Empty observations are spelled out from two texts, the second in lower case: with the
        // fallbacks, "Sin" and "observaciones" give "Sin observaciones".
        addRow(QStringLiteral("observations"), text("observations", "Observaciones"),
               observations.isEmpty() ? text("without", "Sin") + QLatin1Char(' ') + text("annotations", "observaciones").toLower()
                                      : observations,
               false, false, false, {});
    }
}

void ShiftsScreen::selectShift(int row) {
    // List rows and `m_page` share the same order, so the row serves as the index once it is in
    // range.
    if (row < 0 || row >= static_cast<int>(m_page.size())) return;
    m_showingCurrent = false;
    // A copy, because the print button's handler keeps it and `m_page` is replaced by the next
    // load.
    const json shift = m_page[static_cast<size_t>(row)];
    clearLayout(m_shiftLayout);
    auto* header = new QHBoxLayout;
    auto* title = plainLabel(text("closeNo", "Cierre No") + QLatin1Char(' ') + textOf(shift.value("idLocal", json())), m_shiftView, "title");
    title->setObjectName(QStringLiteral("closeNumber"));
    header->addWidget(title);
    header->addWidget(plainLabel(text("closed", "Cerrado"), m_shiftView, "badge"));
    header->addStretch(1);
    if (m_hooks.print) {
        auto* print = new QPushButton(text("print", "Imprimir"), m_shiftView);
        print->setObjectName(QStringLiteral("printShift"));
        connect(print, &QPushButton::clicked, this, [this, shift] { m_hooks.print(shift); });
        header->addWidget(print);
    }
    m_shiftLayout->addLayout(header);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    m_shiftLayout->addLayout(grid);
    m_shiftLayout->addStretch(1);
    fillLines(grid, m_shiftView, shift, true);
    m_detail->setCurrentIndex(2);
}

// Starts a load for a permitted user; otherwise it just refreshes the explanation and sends no
// request.
void ShiftsScreen::loadPage(int start) {
    if (!canViewHistory(m_ctx.state)) {
        refreshHistory();
        return;
    }
    m_loadRun.emplace(runLoad(start));
}

QCoro::Task<void> ShiftsScreen::runLoad(int start) {
    QPointer<ShiftsScreen> self(this);
    // Numbers this load so that a late answer can be recognised. If page two is requested as load
    // 4 and page three as load 5, the answer to load 4 finds 5 in `m_loadGeneration` and is
    // dropped.
    const unsigned generation = ++m_loadGeneration;
    QString failure;
    ShiftPage page;
    try {
        page = co_await fetchShifts(m_ctx, start, kPageSize);
    } catch (const store::OperationFailed& f) {
        failure = f.message;
    }
    // The screen may have been destroyed during the wait, so `self` is tested before the member is
    // read.
    if (!self || generation != m_loadGeneration) co_return;
    if (!failure.isEmpty()) {
        // Drops the old rows so that none can be picked under the error message. `m_total` keeps
        // its last value, which leaves the paging buttons usable.
        m_page.clear();
        m_historyMessage->setText(text("shiftsLoadError", "Error cargando el historial de turnos de la terminal"));
        m_historyMessage->show();
        m_retry->show();
        m_list->clear();
        m_start = start;
        refreshHistory();
        co_return;
    }
    m_start = start;
    m_total = page.total;
    m_page = std::move(page.shifts);
    m_historyMessage->hide();
    m_retry->hide();
    refreshHistory();
}

void ShiftsScreen::refreshHistory() {
    if (!canViewHistory(m_ctx.state)) {
        m_list->hide();
        m_previous->hide();
        m_next->hide();
        m_historyMessage->setText(text("userNotAllowed.pos-cashier.view", "No tienes permiso para ver los cierres de turno anteriores"));
        m_historyMessage->show();
        return;
    }
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const QString dateFormat = textOf(company(auth).value("dateFormat", json()));
    const QTimeZone zone = companyTimeZone(company(m_ctx.state.get<AuthSlice>()));
    // Signals are blocked so that rebuilding the list is not taken for a selection. A closed shift
    // already on view stays there, since the detail pane does not depend on these items.
    m_list->blockSignals(true);
    m_list->clear();
    for (const json& shift : m_page) {
        m_list->addItem(text("closeNo", "Cierre No") + QLatin1Char(' ') + textOf(shift.value("idLocal", json())) + QLatin1Char('\n') +
                        shiftDayText(textOf(shift.value("end", json())), dateFormat, zone));
    }
    m_list->blockSignals(false);
    m_list->show();
    m_previous->setVisible(m_total > kPageSize);
    m_next->setVisible(m_total > kPageSize);
    m_previous->setEnabled(m_start > 0);
    // With a page size of 10 and 25 shifts, start 10 gives 20 < 25 and enables next; start 20
    // gives 30 and disables it. A total of exactly 20 ends at start 10.
    m_next->setEnabled(m_start + kPageSize < m_total);
}

}  // namespace tendra::shifts
