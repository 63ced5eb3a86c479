/*
 * Shows the station's cash movements as a paged list beside the detail of the selected one, with
 * buttons that open the dialog for a new one. Requests go out through fetch and the rows come back
 * through the `payments` slice: the screen observes that slice, the session and the app state, and
 * redraws from them on a change, so no row is drawn from a call's return value. Nested stacked
 * widgets hold the alternative views, and the page in front also serves as the record of the
 * screen's state. The selection is a copy of the movement, so it outlives page changes.
 */
#include "CashMovementsScreen.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/MoneyFormat.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "shifts/CashMovementDialog.h"
#include "ui/ConnectionChip.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tendra::shifts {
namespace {

using nlohmann::json;

// The key is read as Latin-1 and the fallback as UTF-8, because the Spanish fallbacks hold accents
// and signs such as "…".
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// Plain text format is forced because these labels also show data such as client names, remarks
// and failure messages; with Qt's automatic detection, markup in them would be rendered instead of
// shown as typed.
QLabel* plainLabel(QWidget* parent, const char* name = nullptr, bool wrap = true) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Makes the button without a caption: setTexts or the caller sets it, so a language change can
// replace it without building the button again.
QPushButton* button(QWidget* parent, const char* name, const char* variant) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("variant", QString::fromLatin1(variant));
    return b;
}

// A centred message with its actions under it.
QWidget* messagePage(QWidget* parent, QLabel* message, std::initializer_list<QWidget*> actions) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    // The label and the actions were made under the stacked widget and move under this page here,
    // so that they show and hide with it.
    message->setParent(page);
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    for (QWidget* action : actions) {
        action->setParent(page);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}

// A default Decimal is passed as the fallback for an amount that cannot be read, and the format
// comes from the session's company settings.
QString money(const Store& state, const json& amount) {
    return QString::fromStdString(formatMoney(Decimal::fromJson(amount, Decimal()), screenMoneyFormat(state.get<AuthSlice>())));
}

// Whatever is not exactly "in" counts as outgoing, a missing type included. The object check comes
// first because json's `value` throws on anything but an object or null-safe default, and a
// non-object record must simply give false.
bool incoming(const json& movement) { return movement.is_object() && movement.value("type", json()) == "in"; }

}  // namespace

// Builds each view once; later changes only switch pages and refill them, apart from the detail
// body, which renderDetail makes anew. The order at the end matters: setTexts and the first render
// use widgets from all the sections above, so new widgets must be created before them.
CashMovementsScreen::CashMovementsScreen(store::Context& ctx, CashMovementsScreenHooks hooks, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("cashMovementsScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    root->addWidget(m_pages);

    auto* offline = new OfflineNotice(m_pages);
    connect(offline, &OfflineNotice::goToSale, this, [this] {
        // Hooks are optional. Calling an empty std::function throws, so each is tested before its
        // call.
        if (m_hooks.goToSale) m_hooks.goToSale();
    });
    m_offline = offline;
    m_forbidden = plainLabel(m_pages, "paymentsForbidden");
    m_forbidden->setAlignment(Qt::AlignCenter);
    m_content = new QWidget(m_pages);
    // A stacked widget shows the first page added until told otherwise, so the offline notice is
    // in front until the first render chooses a page.
    m_pages->addWidget(m_offline);
    m_pages->addWidget(m_forbidden);
    m_pages->addWidget(m_content);

    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(24, 16, 24, 16);
    auto* header = new QHBoxLayout;
    m_title = plainLabel(m_content, "screenTitle", false);
    m_title->setProperty("role", QStringLiteral("title"));
    m_create = button(m_content, "createPayment", "primary");
    connect(m_create, &QPushButton::clicked, this, &CashMovementsScreen::openCreateDialog);
    header->addWidget(m_title, 1);
    header->addWidget(m_create);
    content->addLayout(header);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    content->addLayout(columns, 1);

    // The list side: the rows and the pager, or the empty, error and loading views.
    auto* listSide = new QWidget(m_content);
    listSide->setObjectName(QStringLiteral("paymentsList"));
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_listPages = new QStackedWidget(listSide);
    listLayout->addWidget(m_listPages, 1);

    auto* listPage = new QWidget(m_listPages);
    auto* listPageLayout = new QVBoxLayout(listPage);
    listPageLayout->setContentsMargins(0, 0, 0, 0);
    // Four columns: direction arrow, number, date and amount. The number column stretches and the
    // others fit their contents.
    m_list = new QTableWidget(0, 4, listPage);
    m_list->setObjectName(QStringLiteral("paymentsTable"));
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_list->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // Row N of the table is m_rows[N], a match renderList keeps. The row is -1 when the table
        // has no current cell, hence the lower bound. Being tied to the current cell, this also
        // follows the keyboard.
        if (row >= 0 && row < static_cast<int>(m_rows.size())) select(m_rows[static_cast<std::size_t>(row)]);
    });
    listPageLayout->addWidget(m_list, 1);
    auto* pager = new QHBoxLayout;
    m_previous = button(listPage, "previousPage", "secondary");
    m_previous->setText(QStringLiteral("‹"));
    m_next = button(listPage, "nextPage", "secondary");
    m_next->setText(QStringLiteral("›"));
    m_pageLabel = plainLabel(listPage, "pageLabel", false);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    // The page is worked out at the click, not when the button is connected, and showPage ignores
    // a target out of range.
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(page() - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(page() + 1); });
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel, 1);
    pager->addWidget(m_next);
    listPageLayout->addLayout(pager);

    m_emptyText = plainLabel(m_listPages, "emptyState");
    m_emptyHelp = button(m_listPages, "paymentsHelp", "link");
    connect(m_emptyHelp, &QPushButton::clicked, this, [this] {
        if (m_hooks.openHelp) m_hooks.openHelp();
    });
    m_emptyCreate = button(m_listPages, "emptyCreatePayment", "primary");
    connect(m_emptyCreate, &QPushButton::clicked, this, &CashMovementsScreen::openCreateDialog);
    m_empty = messagePage(m_listPages, m_emptyText, {m_emptyHelp, m_emptyCreate});

    m_errorText = plainLabel(m_listPages, "paymentsLoadError");
    m_errorDetail = plainLabel(m_listPages, "paymentsLoadErrorDetail");
    m_errorDetail->setProperty("role", QStringLiteral("help"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    m_retry = button(m_listPages, "retryPayments", "secondary");
    connect(m_retry, &QPushButton::clicked, this, &CashMovementsScreen::reload);
    m_error = messagePage(m_listPages, m_errorText, {m_errorDetail, m_retry});

    // Shares its object name with the empty view's label, so listState tells the two apart by
    // widget pointer and not by name.
    m_loading = plainLabel(m_listPages, "emptyState");
    m_loading->setAlignment(Qt::AlignCenter);

    m_listPages->addWidget(listPage);
    m_listPages->addWidget(m_empty);
    m_listPages->addWidget(m_error);
    m_listPages->addWidget(m_loading);
    columns->addWidget(listSide, 2);

    // The detail side.
    m_detailPages = new QStackedWidget(m_content);
    m_detailPages->setObjectName(QStringLiteral("paymentDetail"));
    m_noneText = plainLabel(m_detailPages, "emptyState");
    m_noneCreate = button(m_detailPages, "noneCreatePayment", "primary");
    connect(m_noneCreate, &QPushButton::clicked, this, &CashMovementsScreen::openCreateDialog);
    m_none = messagePage(m_detailPages, m_noneText, {m_noneCreate});

    m_detail = new QWidget(m_detailPages);
    auto* detailLayout = new QVBoxLayout(m_detail);
    auto* detailHeader = new QHBoxLayout;
    m_detailNumber = plainLabel(m_detail, "paymentNumber", false);
    m_detailNumber->setProperty("role", QStringLiteral("title"));
    m_detailCreate = button(m_detail, "detailCreatePayment", "secondary");
    connect(m_detailCreate, &QPushButton::clicked, this, &CashMovementsScreen::openCreateDialog);
    detailHeader->addWidget(m_detailNumber, 1);
    detailHeader->addWidget(m_detailCreate);
    detailLayout->addLayout(detailHeader);
    // At this point the layout holds the header at index 0 and the stretch added next at index 1.
    // renderDetail inserts the body at index 1, which pushes the stretch below it; an item added
    // before the stretch would shift that position.
    m_detailLayout = detailLayout;
    detailLayout->addStretch(1);

    m_detailForbidden = plainLabel(m_detailPages, "paymentsForbidden");
    m_detailForbidden->setAlignment(Qt::AlignCenter);
    m_detailPages->addWidget(m_none);
    m_detailPages->addWidget(m_detail);
    m_detailPages->addWidget(m_detailForbidden);
    columns->addWidget(m_detailPages, 3);

    setTexts();
    // This is how a read's outcome reaches the screen: fetchPayments returns nothing and writes
    // rows, total and error to the slice.
    m_ctx.state.observe<PaymentsSlice>(this, [this](const PaymentsSlice&) { render(); });
    m_ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { render(); });
    m_ctx.state.observe<AppSlice>(this, [this](const AppSlice& app) {
        const bool online = app.networkStatus != "offline";
        // Must be read before render, which moves away from the offline page and so erases the
        // only trace of having been offline.
        const bool wasOffline = m_pages->currentWidget() == m_offline;
        render();
        // Back online on this screen: its page is read again.
        if (online && wasOffline && isVisible()) reload();
    });
    render();
}

// Sets the captions that do not depend on data. Those of the detail rows, the page label and the
// arrows' accessible texts are made while rendering, which is why a language change calls render
// after this.
void CashMovementsScreen::setTexts() {
    m_title->setText(capitalize(text("cashManagment", "gestión de efectivo")));
    const QString create = text("inOutCash", "Nuevo movimiento de efectivo");
    for (QPushButton* b : {m_create, m_emptyCreate, m_noneCreate, m_detailCreate}) b->setText(create);
    const QString forbidden = text("userNotAllowed.payments.view", "No tienes permisos suficientes para ver detalles de los pagos");
    m_forbidden->setText(forbidden);
    m_detailForbidden->setText(forbidden);
    m_emptyText->setText(text("notPaymentYet", "Crea tu primer movimiento de efectivo para registrar un ingreso o salida de dinero."));
    m_emptyHelp->setText(text("learnMore", "Conocer más"));
    m_errorText->setText(text("paymentsLoadError", "Error cargando las operaciones de efectivo de la terminal"));
    m_retry->setText(text("retry", "Reintentar"));
    m_loading->setText(text("loadingPayments", "Cargando los movimientos de efectivo…"));
    m_noneText->setText(text("noSelectedPayment", "Selecciona una operación de efectivo para ver el detalle o crea una nueva"));
    m_previous->setToolTip(text("back", "Atrás"));
    m_next->setToolTip(text("next", "Siguiente"));
}

void CashMovementsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // setTexts uses the screen's widgets without checking them, so the event is passed over while
    // there is no title.
    if (event->type() == QEvent::LanguageChange && m_title) {
        setTexts();
        render();
    }
}

void CashMovementsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen reads its page each time it opens.
    reload();
}

// The page index, from 0, derived from the request stored in the slice and not kept as a second
// copy here. A start of 40 with a limit of 20 gives 2. Before any request it is 0; the limit is
// raised to at least 1 to avoid dividing by zero, and a negative start gives 0.
int CashMovementsScreen::page() const {
    const json& asked = m_ctx.state.get<PaymentsSlice>().page;
    if (!asked.is_object()) return 0;
    const int start = asked.value("start", 0);
    const int limit = std::max(asked.value("limit", kPageSize), 1);
    return std::max(start / limit, 0);
}

// Rounds up, so a partly filled last page counts: with a page size of 20, 41 movements give (41 +
// 19) / 20 = 3. A total of 0 still gives 1, which keeps the label at "1 of 1".
int CashMovementsScreen::pageCount() const {
    const int total = m_ctx.state.get<PaymentsSlice>().total;
    return std::max((total + kPageSize - 1) / kPageSize, 1);
}

// The single way to a request, so the offline and permission checks here cover opening, paging,
// retrying and reconnecting. When either check fails, nothing is sent and the slice stays as it
// is.
void CashMovementsScreen::fetch(int pageIndex) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline" || !canListPayments(auth)) return;
    PaymentsPage asked;
    asked.start = std::max(pageIndex, 0) * kPageSize;
    asked.limit = kPageSize;
    // The task is held in the member, and a later fetch takes its place. Quick page changes rely
    // on fetchPayments dropping the answer to a page that is no longer the one last asked for.
    m_fetchRun.emplace(fetchPayments(m_ctx, asked));
}

void CashMovementsScreen::showPage(int pageIndex) {
    // The bound comes from the last total read. reload goes straight to fetch without it, so a
    // first read works while the total is still 0.
    if (pageIndex < 0 || pageIndex >= pageCount()) return;
    fetch(pageIndex);
}

void CashMovementsScreen::reload() { fetch(page()); }

// Shared by a click on a row and by the create dialog. The movement is copied because m_rows is
// replaced at the next render. The table is not touched here: the next renderList highlights the
// row with the same id, if the page has one.
void CashMovementsScreen::select(const json& movement) {
    if (!movement.is_object()) return;
    m_selected = movement;
    if (m_hooks.selected) m_hooks.selected(movement);
    renderDetail();
}

void CashMovementsScreen::openCreateDialog() {
    // The dialog starts on an expense. The movement it hands back goes through select, so it
    // appears in the detail even when the list does not show it.
    auto* dialog = openCashMovementDialog(
        m_ctx, this, QStringLiteral("out"), QString::fromLatin1(kOriginCashManagement),
        [this](const json& movement) { select(movement); }, m_hooks.clients);
    Q_UNUSED(dialog);
}

// Names the view in front. The outer stack is asked first, because the list stack keeps its last
// page while the offline or forbidden page covers it.
QString CashMovementsScreen::listState() const {
    const QWidget* shown = m_pages->currentWidget();
    if (shown == m_offline) return QStringLiteral("offline");
    if (shown == m_forbidden) return QStringLiteral("forbidden");
    const QWidget* list = m_listPages->currentWidget();
    if (list == m_empty) return QStringLiteral("empty");
    if (list == m_error) return QStringLiteral("error");
    if (list == m_loading) return QStringLiteral("loading");
    return QStringLiteral("list");
}

// Looks at the detail stack alone, so while the screen is offline it still gives the last detail
// view.
QString CashMovementsScreen::detailState() const {
    const QWidget* shown = m_detailPages->currentWidget();
    if (shown == m_detailForbidden) return QStringLiteral("forbidden");
    if (shown == m_detail) return QStringLiteral("detail");
    return QStringLiteral("none");
}

void CashMovementsScreen::render() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    // Being offline wins over missing permissions. The early returns leave the list and the detail
    // as they were, to be brought up to date by the next render that gets past them.
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline") {
        m_pages->setCurrentWidget(m_offline);
        return;
    }
    // The whole screen is refused only when both permissions are missing. With just one, the
    // content is shown and the other side carries its own refusal.
    if (!canListPayments(auth) && !canViewPayment(auth)) {
        m_pages->setCurrentWidget(m_forbidden);
        return;
    }
    m_pages->setCurrentWidget(m_content);
    renderList();
    renderDetail();
}

void CashMovementsScreen::renderList() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const PaymentsSlice& slice = m_ctx.state.get<PaymentsSlice>();
    if (!canListPayments(auth)) {
        // Only the detail may be seen: the list side says why it is empty.
        m_rows.clear();
        m_list->setRowCount(0);
        m_emptyText->setText(text("userNotAllowed.payments.view", "No tienes permisos suficientes para ver detalles de los pagos"));
        m_emptyHelp->hide();
        m_emptyCreate->hide();
        m_listPages->setCurrentWidget(m_empty);
        return;
    }
    // The branch above borrows this label and hides both buttons, so all three are restored in
    // case the permission has since been granted.
    m_emptyText->setText(text("notPaymentYet", "Crea tu primer movimiento de efectivo para registrar un ingreso o salida de dinero."));
    m_emptyHelp->setVisible(static_cast<bool>(m_hooks.openHelp));
    m_emptyCreate->show();

    m_rows = paymentsList(slice);
    // A failure comes first, even with rows at hand: a failed read keeps the earlier movements in
    // the slice, and testing the rows first would hide the error.
    const bool failed = slice.error.is_string();
    if (failed) {
        m_errorDetail->setText(QString::fromStdString(slice.error.get<std::string>()));
        m_listPages->setCurrentWidget(m_error);
    } else if (m_rows.empty() && slice.loading == "loading") {
        m_listPages->setCurrentWidget(m_loading);
    } else if (m_rows.empty() && slice.page.is_object()) {
        // Nothing is loading and a page has been asked for, so the read is over and the station
        // has no movements on it.
        m_listPages->setCurrentWidget(m_empty);
    } else if (m_rows.empty()) {
        // No page has been asked for yet. Saying "empty" here would claim something no read has
        // confirmed.
        m_listPages->setCurrentWidget(m_loading);
    } else {
        // Rows already held stay in view while a new read runs, without a switch to the loading
        // text. The table's parent is the page that also holds the pager.
        m_listPages->setCurrentWidget(m_list->parentWidget());
    }

    // Refilling and reselecting would otherwise emit currentCellChanged, and each redraw would
    // then run select and the `selected` hook as if the cashier had chosen a row. The block lasts
    // until the method returns.
    const QSignalBlocker block(m_list);
    m_list->setRowCount(static_cast<int>(m_rows.size()));
    const json& companyRecord = company(auth);
    int current = -1;
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        const json& movement = m_rows[static_cast<std::size_t>(row)];
        const bool in = incoming(movement);
        // In: an arrow down to the left in the main colour; out: down to the right in red.
        auto* arrow = new QTableWidgetItem(in ? QStringLiteral("↙") : QStringLiteral("↘"));
        arrow->setForeground(theme::color(in ? QStringLiteral("primary") : QStringLiteral("danger")));
        // The arrow glyph and its colour are the only visible signs of direction, so screen
        // readers are given the word.
        arrow->setData(Qt::AccessibleTextRole, text(in ? "inType" : "outType", in ? "Ingreso" : "Retiro"));
        m_list->setItem(row, 0, arrow);
        m_list->setItem(row, 1, new QTableWidgetItem(movementNumber(movement)));
        m_list->setItem(row, 2, new QTableWidgetItem(movementDate(movement, companyRecord)));
        auto* amount = new QTableWidgetItem(money(m_ctx.state, movement.value("amount", json())));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_list->setItem(row, 3, amount);
        // Compared by id, since m_selected is a copy that may differ from the row after a new
        // read. If no row matches, the highlight is cleared while the detail keeps its movement.
        if (m_selected.is_object() && movement.value("id", json()) == m_selected.value("id", json())) current = row;
    }
    if (current >= 0) m_list->selectRow(current);
    else m_list->clearSelection();

    const int shownPage = page();
    const int pages = pageCount();
    // The index counts from 0 and the label from 1: index 0 of 3 pages reads "1 de 3" with the
    // fallback text.
    m_pageLabel->setText(QStringLiteral("%1 %2 %3").arg(shownPage + 1).arg(text("of", "de")).arg(pages));
    m_previous->setEnabled(shownPage > 0);
    // On the last of 3 pages, 2 + 1 < 3 is false and the button is disabled.
    m_next->setEnabled(shownPage + 1 < pages);
}

void CashMovementsScreen::addDetailRow(const QString& label, QWidget* value) {
    // A new QGridLayout already reports one row, so the first caption lands in row 1 and row 0
    // stays empty; detailRows skips it.
    const int row = m_detailGrid->rowCount();
    QLabel* caption = plainLabel(m_detailBody, "detailLabel");
    caption->setProperty("role", QStringLiteral("help"));
    caption->setText(label);
    m_detailGrid->addWidget(caption, row, 0, Qt::AlignTop);
    value->setParent(m_detailBody);
    m_detailGrid->addWidget(value, row, 1);
}

void CashMovementsScreen::addDetailRow(const QString& label, const QString& value) {
    QLabel* shown = plainLabel(m_detailBody, "detailValue");
    shown->setText(value);
    addDetailRow(label, shown);
}

// Runs on every select and on each render that reaches the content, so it must give the same
// result when repeated for the same movement. The permission is checked before the selection, so a
// movement chosen earlier is no longer shown once the permission is gone.
void CashMovementsScreen::renderDetail() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    if (!canViewPayment(auth)) {
        m_detailPages->setCurrentWidget(m_detailForbidden);
        return;
    }
    if (!m_selected.is_object()) {
        m_detailPages->setCurrentWidget(m_none);
        return;
    }
    // Rebuilt from scratch: the rows depend on the movement (client, accounts).
    if (m_detailBody) {
        m_detailLayout->removeWidget(m_detailBody);
        // Deletion waits for the event loop; without hiding, the old body could be painted along
        // with the new one until then.
        m_detailBody->hide();
        // Deleted later and not at once, because this can run from inside the click of the old
        // body's own print button, when its hook changes an observed state.
        m_detailBody->deleteLater();
    }
    m_detailBody = new QWidget(m_detail);
    m_detailGrid = new QGridLayout(m_detailBody);
    m_detailGrid->setContentsMargins(0, 0, 0, 0);
    m_detailGrid->setColumnStretch(1, 1);
    m_detailGrid->setVerticalSpacing(10);
    m_detailLayout->insertWidget(1, m_detailBody);
    // The old button goes away with the old body, so the pointer is cleared until the new one is
    // made.
    m_print = nullptr;
    const json& movement = m_selected;
    const bool in = incoming(movement);
    m_detailNumber->setText(movementNumber(movement));

    auto* typeCell = new QWidget(m_detailBody);
    auto* typeLayout = new QHBoxLayout(typeCell);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    // detailRows finds the badge by this object name; the two must change together.
    QLabel* badge = plainLabel(typeCell, "paymentTypeBadge", false);
    badge->setText(in ? text("inType", "Ingreso") : text("outType", "Retiro"));
    badge->setProperty("role", QStringLiteral("badge"));
    badge->setProperty("direction", in ? QStringLiteral("in") : QStringLiteral("out"));
    m_print = button(typeCell, "printPayment", "secondary");
    m_print->setText(text("print", "Imprimir"));
    m_print->setEnabled(static_cast<bool>(m_hooks.print));
    connect(m_print, &QPushButton::clicked, this, [this] {
        // Reads m_selected at the click, so the button needs no copy of the movement.
        if (m_hooks.print && m_selected.is_object()) m_hooks.print(m_selected);
    });
    typeLayout->addWidget(badge);
    typeLayout->addStretch(1);
    typeLayout->addWidget(m_print);
    addDetailRow(text("type", "Tipo"), typeCell);
    addDetailRow(in ? text("inAmount", "Valor ingresado") : text("outAmount", "Valor retirado"),
                 money(m_ctx.state, movement.value("amount", json())));
    addDetailRow(text("creation", "Creación"), movementDate(movement, company(auth)));
    const json client = movement.value("client", json());
    // A missing client, a null one and an empty object all leave the row out.
    if (client.is_object() && !client.empty()) addDetailRow(text("client", "Cliente"), clientName(client));
    const json categories = movement.value("categories", json());
    if (categories.is_array()) {
        // One row for each category entry, so a movement with two entries shows the concept
        // caption twice. Entries that are not objects are passed over.
        for (const json& category : categories) {
            if (!category.is_object()) continue;
            addDetailRow(text("concept", "Concepto"), textOf(category.value("name", json())));
        }
    }
    // Unlike the client, the remarks keep their row when there are none.
    addDetailRow(text("observations", "Observaciones"), textOf(movement.value("observations", json())));
    m_detailPages->setCurrentWidget(m_detail);
}

// Gives the rows as shown, in "caption: value" form, such as "Tipo: Retiro" with the fallback
// texts. The list is empty unless the detail is the view in front, since the grid keeps its last
// rows behind the other views.
QStringList CashMovementsScreen::detailRows() const {
    QStringList rows;
    if (m_detailPages->currentWidget() != m_detail || !m_detailGrid) return rows;
    for (int row = 0; row < m_detailGrid->rowCount(); ++row) {
        QLayoutItem* labelItem = m_detailGrid->itemAtPosition(row, 0);
        QLayoutItem* valueItem = m_detailGrid->itemAtPosition(row, 1);
        // Passes over grid rows without both cells, among them the empty row 0.
        if (!labelItem || !valueItem) continue;
        const auto* caption = qobject_cast<QLabel*>(labelItem->widget());
        QString value;
        // Values are plain labels except in the type row, whose cell also holds the print button;
        // there the text is taken from the badge inside.
        if (const auto* shown = qobject_cast<QLabel*>(valueItem->widget())) value = shown->text();
        else if (const auto* badge = valueItem->widget()->findChild<QLabel*>(QStringLiteral("paymentTypeBadge"))) value = badge->text();
        rows << QStringLiteral("%1: %2").arg(caption ? caption->text() : QString(), value);
    }
    return rows;
}

}  // namespace tendra::shifts
