/*
 * Shows the refunds page by page beside the detail of the chosen one, and lets the user print,
 * e-mail or stamp it or start a new one. Data goes round in a loop: a page request starts
 * fetchRefunds, and the observers set in the constructor call render() when the refunds, the
 * session or the network status change. The table rows mirror m_rows by index, so both are rebuilt
 * together, while m_selected is a copy that outlives a page change. The detail is torn down and
 * rebuilt on each drawing, so its buttons and labels must be read again from the members
 * afterwards.
 */
#include "RefundsScreen.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/MoneyFormat.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/Requester.h"
#include "refunds/Refund.h"
#include "refunds/RefundEmailDialog.h"
#include "refunds/RefundRules.h"
#include "refunds/RefundService.h"
#include "sale/Totals.h"
#include "shifts/CashMovements.h"
#include "store/Context.h"
#include "ui/ConnectionChip.h"
#include "ui/Toast.h"

#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tendra::refunds {
namespace {

using nlohmann::json;

// The key is plain Latin-1 but the fallback is decoded as UTF-8, because the Spanish fallbacks
// carry accents.
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// A member of a record, null when the record is not an object or lacks it.
json field(const json& record, const char* key) {
    // The member comes back as a copy, so calls can be nested on temporaries, as in
    // field(field(refund, "stamp"), "legalStatus"), and a non-object record at any level simply
    // yields null.
    if (!record.is_object()) return json();
    auto it = record.find(key);
    return it == record.end() ? json() : *it;
}

QString fieldText(const json& record, const char* key) { return textOf(field(record, key)); }

QLabel* plainLabel(QWidget* parent, const char* name = nullptr, bool wrap = true) {
    auto* label = new QLabel(parent);
    // Records supply much of what these labels show, so plain text format keeps a client name with
    // angle brackets from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* button(QWidget* parent, const char* name, const char* variant) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("variant", QString::fromLatin1(variant));
    // In a QDialog, buttons are auto-default and Enter would press one; turning it off leaves
    // Enter to whatever widget has the focus.
    b->setAutoDefault(false);
    return b;
}

// A centred message with its actions under it.
QWidget* messagePage(QWidget* parent, QLabel* message, std::initializer_list<QWidget*> actions) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    // The message and the actions arrive with the caller's parent. The page takes them over, so
    // they are laid out, hidden and deleted with it.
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

// Builds a read-only table that takes neither selection nor focus, so the keyboard passes over it
// to the list and the action buttons.
QTableWidget* table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setShowGrid(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to follow the call for all the sections, which would otherwise overwrite it: the first
    // column takes the spare width and the rest fit their contents.
    t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The table asks for the size of its contents, so the surrounding detail area does the
    // scrolling.
    t->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    return t;
}

QTableWidgetItem* cell(const QString& value, bool amount = false) {
    auto* item = new QTableWidgetItem(value);
    if (amount) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

QString money(const AuthSlice& auth, const Decimal& amount) {
    return QString::fromStdString(formatMoney(amount, screenMoneyFormat(auth)));
}

// An absent amount becomes the default Decimal here. Where absence has to be told apart from a
// value, the code calls the one-argument Decimal::fromJson, which returns an optional.
Decimal amountOf(const json& record, const char* key) { return Decimal::fromJson(field(record, key), Decimal()); }

// A day the service wrote (YYYY-MM-DD…) in the company's date format ("DD/MM/YYYY" when unset).
QString dayText(const json& value, const json& company) {
    const QString stored = textOf(value);
    // Only the first ten characters are parsed, so a time after the day is dropped. Text that is
    // not such a day is shown as it was stored.
    const QDate day = QDate::fromString(stored.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return stored;
    QString format = fieldText(company, "dateFormat").toUpper();
    if (format.isEmpty()) format = QStringLiteral("DD/MM/YYYY");
    // The company's pattern is upper-cased first, then its year and day letters go to the lower
    // case that QDate expects, while M stays upper case because lower-case m does not mean month
    // in Qt. "DD/MM/YYYY" becomes "dd/MM/yyyy" and "D/M/YY" becomes "d/M/yy".
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    format.replace(QLatin1Char('D'), QLatin1Char('d'));
    return day.toString(format);
}

// The name of a record the refund refers to (warehouse, cost centre, type): its name, else its
// text when it is a plain value.
QString nameOf(const json& value) {
    if (value.is_object()) {
        // The first member with text wins, in this order. An object with none of them gives an
        // empty string, so raw JSON does not reach the screen.
        for (const char* key : {"name", "description", "code", "key"}) {
            const QString name = fieldText(value, key);
            if (!name.isEmpty()) return name;
        }
        return {};
    }
    return textOf(value);
}

// A sale document as the credited list names it: its numbering's full number, else prefix and
// number.
QString documentNumber(const json& invoice) {
    const json numbering = field(invoice, "numberTemplate");
    const QString full = fieldText(numbering, "fullNumber");
    if (!full.isEmpty()) return full;
    // The invoice's own prefix and number come before those of its numbering, each chosen
    // separately, and are joined with no separator: prefix "FV" and number "102" give "FV102".
    QString prefix = fieldText(invoice, "prefix");
    QString number = fieldText(invoice, "number");
    if (prefix.isEmpty()) prefix = fieldText(numbering, "prefix");
    if (number.isEmpty()) number = fieldText(numbering, "number");
    return prefix + number;
}

// The document kind of a refund's numbering ("creditNote", "incomeAdjustmentNote").
QString documentTypeOf(const json& refund) { return fieldText(field(refund, "numberTemplate"), "documentType"); }

// The line of a refund record, with every tax given by id completed from the company's taxes so
// the line's amounts can be worked out.
sale::TicketLine refundLine(const json& item, const json& taxes) {
    // Works on a copy, so the stored refund keeps its taxes as they came. An item that is not an
    // object is treated as an empty one.
    json record = item.is_object() ? item : json::object();
    const json tax = field(record, "tax");
    if (tax.is_array()) {
        json completed = json::array();
        for (const json& entry : tax) {
            // An entry that already has a percentage is kept even if the company's tax differs
            // now, so the line uses the rate recorded with the refund. For example, in [3, {"id":
            // 4, "percentage": 19}] only the 3 is looked up.
            if (entry.is_object() && entry.contains("percentage")) {
                completed.push_back(entry);
                continue;
            }
            const QString id = entry.is_object() ? fieldText(entry, "id") : textOf(entry);
            // Starting value for when no company tax has this id: the entry itself, or its bare id
            // wrapped in an object, so the array keeps its length and order.
            json found = entry.is_object() ? entry : json::object({{"id", entry}});
            if (taxes.is_array()) {
                for (const json& known : taxes) {
                    if (fieldText(known, "id") == id) {
                        found = known;
                        break;
                    }
                }
            }
            completed.push_back(found);
        }
        record["tax"] = completed;
    }
    return sale::lineFromJson(record);
}

// What a not-accepted stamp came back with: its warnings, else the emission message, else its
// legal status.
QString stampWarnings(const json& refund) {
    const json stamp = field(refund, "stamp");
    QStringList lines;
    const json warnings = field(stamp, "warnings");
    if (warnings.is_array()) {
        for (const json& warning : warnings) {
            // A warning may be plain text or an object with a message or a description; blank ones
            // are dropped. The next source is tried only while no line has been gathered, and the
            // result is empty when none of them has text.
            QString line = warning.is_object() ? fieldText(warning, "message") : textOf(warning);
            if (line.isEmpty() && warning.is_object()) line = fieldText(warning, "description");
            if (!line.trimmed().isEmpty()) lines << line.trimmed();
        }
    } else if (!textOf(warnings).trimmed().isEmpty()) {
        lines << textOf(warnings).trimmed();
    }
    if (lines.isEmpty()) {
        const QString message = fieldText(refund, "emissionErrorMessage").trimmed();
        if (!message.isEmpty()) lines << message;
    }
    if (lines.isEmpty()) {
        const QString status = fieldText(stamp, "legalStatus");
        if (!status.isEmpty()) lines << status;
    }
    return lines.join(QLatin1Char('\n'));
}

// Whether the refund may be sent to the tax authority: an electronic refund without a stamp, or
// whose stamp came back rejected (the service takes a rejected refund again; one accepted or still
// in process is never sent twice).
bool offersEmit(const json& refund) {
    if (!isElectronicRefund(refund)) return false;
    if (!hasStamp(refund)) return true;
    // The test is for the word inside the status, case-sensitive, so a longer status that contains
    // it also allows sending again.
    return fieldText(field(refund, "stamp"), "legalStatus").contains(QLatin1String("REJECTED"));
}

ToastMessage makeToast(const QString& title, const QString& body, ToastMessage::Kind kind, int durationMs) {
    ToastMessage message;
    message.title = title;
    message.text = body;
    message.kind = kind;
    message.durationMs = durationMs;
    return message;
}

// Turns a service failure into the text of a toast, worded for the country. It falls back to the
// default message when handleError gives none, because runStamp reads an empty text as success.
QString stampFailureText(const services::ServiceFailure& failure, const QString& country) {
    services::HandleErrorOptions options;
    options.defaultMessage = text("refundStampError", "No pudimos emitir la devolución. Inténtalo de nuevo");
    options.country = country;
    const QString message = services::handleError(failure.error, options);
    return message.isEmpty() ? options.defaultMessage : message;
}

}  // namespace

// Builds the fixed widgets once, in nested stacks: offline, forbidden or content outside, then the
// list views and the detail views inside the content. Texts are set after all the labels and
// buttons exist, and the first render() comes last because it touches every one of those widgets.
RefundsScreen::RefundsScreen(store::Context& ctx, RefundsScreenHooks hooks, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("refundsScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    root->addWidget(m_pages);

    auto* offline = new OfflineNotice(m_pages);
    connect(offline, &OfflineNotice::goToSale, this, [this] {
        if (m_hooks.goToSale) m_hooks.goToSale();
    });
    m_offline = offline;

    auto newRefundButton = [this](QWidget* parent, const char* name, const char* variant) {
        QPushButton* b = button(parent, name, variant);
        connect(b, &QPushButton::clicked, this, &RefundsScreen::openWizard);
        // Each view has its own create button. They are collected here so that setTexts() and
        // render() can label and enable them all together; one made outside this helper would miss
        // both.
        m_createButtons.push_back(b);
        return b;
    };

    m_forbiddenText = plainLabel(m_pages, "refundsForbidden");
    m_forbidden = messagePage(m_pages, m_forbiddenText, {newRefundButton(m_pages, "forbiddenCreateRefund", "primary")});
    m_content = new QWidget(m_pages);
    m_pages->addWidget(m_offline);
    m_pages->addWidget(m_forbidden);
    m_pages->addWidget(m_content);

    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(24, 16, 24, 16);
    auto* header = new QHBoxLayout;
    m_title = plainLabel(m_content, "screenTitle", false);
    m_title->setProperty("role", QStringLiteral("title"));
    m_create = newRefundButton(m_content, "createRefund", "primary");
    header->addWidget(m_title, 1);
    header->addWidget(m_create);
    content->addLayout(header);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    content->addLayout(columns, 1);

    // The list side: the rows and the pager, or the empty, error and loading views.
    m_listPages = new QStackedWidget(m_content);
    m_listPages->setObjectName(QStringLiteral("refundsList"));
    m_listPage = new QWidget(m_listPages);
    auto* listPageLayout = new QVBoxLayout(m_listPage);
    listPageLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QTableWidget(0, 2, m_listPage);
    m_list->setObjectName(QStringLiteral("refundsTable"));
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    // Tab leaves the table for the next widget instead of walking through its cells.
    m_list->setTabKeyNavigation(false);
    m_list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The filter sees Enter, PgUp and PgDown before the table does, see eventFilter().
    m_list->installEventFilter(this);
    // Mouse and arrow keys both end up here, so moving the cursor is enough to show a refund. The
    // row is -1 when no cell is current. The redraw in renderList() blocks this signal.
    connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (row >= 0 && row < static_cast<int>(m_rows.size())) select(m_rows[static_cast<std::size_t>(row)]);
    });
    listPageLayout->addWidget(m_list, 1);
    auto* pager = new QHBoxLayout;
    m_previous = button(m_listPage, "previousPage", "secondary");
    m_previous->setText(QStringLiteral("‹"));
    m_next = button(m_listPage, "nextPage", "secondary");
    m_next->setText(QStringLiteral("›"));
    m_pageLabel = plainLabel(m_listPage, "pageLabel", false);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    // No range check is needed in these two handlers, as showPage() ignores an index outside the
    // known pages.
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(page() - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(page() + 1); });
    pager->addWidget(m_previous);
    pager->addWidget(m_pageLabel, 1);
    pager->addWidget(m_next);
    listPageLayout->addLayout(pager);

    m_emptyText = plainLabel(m_listPages, "emptyState");
    m_empty = messagePage(m_listPages, m_emptyText, {newRefundButton(m_listPages, "emptyCreateRefund", "primary")});

    m_errorText = plainLabel(m_listPages, "refundsLoadError");
    m_errorDetail = plainLabel(m_listPages, "refundsLoadErrorDetail");
    m_errorDetail->setProperty("role", QStringLiteral("help"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    m_retry = button(m_listPages, "retryRefunds", "secondary");
    connect(m_retry, &QPushButton::clicked, this, &RefundsScreen::reload);
    m_error = messagePage(m_listPages, m_errorText,
                          {m_errorDetail, m_retry, newRefundButton(m_listPages, "errorCreateRefund", "primary")});

    m_loading = plainLabel(m_listPages, "emptyState");
    m_loading->setAlignment(Qt::AlignCenter);

    m_listPages->addWidget(m_listPage);
    m_listPages->addWidget(m_empty);
    m_listPages->addWidget(m_error);
    m_listPages->addWidget(m_loading);
    columns->addWidget(m_listPages, 2);

    // The detail side.
    m_detailPages = new QStackedWidget(m_content);
    m_detailPages->setObjectName(QStringLiteral("refundDetail"));
    m_noneText = plainLabel(m_detailPages, "emptyState");
    m_none = messagePage(m_detailPages, m_noneText, {newRefundButton(m_detailPages, "noneCreateRefund", "primary")});

    auto* scroll = new QScrollArea(m_detailPages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_detail = new QWidget(scroll);
    m_detailLayout = new QVBoxLayout(m_detail);
    // The stretch stays last: renderDetail() inserts each new body at index 0, above it, which
    // keeps a short detail at the top.
    m_detailLayout->addStretch(1);
    scroll->setWidget(m_detail);
    m_detailScroll = scroll;
    m_detailPages->addWidget(m_none);
    m_detailPages->addWidget(m_detailScroll);
    columns->addWidget(m_detailPages, 3);

    // The detail's actions from the keyboard, while the keys are anywhere on the screen.
    auto shortcut = [this](const char* keys, void (RefundsScreen::*action)()) {
        // A shortcut calls the action directly and does not look at the button, which may be
        // disabled or absent for this refund or country. That is why each action checks its own
        // conditions again.
        auto* key = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut("Ctrl+P", &RefundsScreen::printSelected);
    shortcut("Ctrl+M", &RefundsScreen::emitSelected);
    shortcut("Ctrl+N", &RefundsScreen::openWizard);
    // Made apart from the others because sendSelected() returns the dialog and so does not fit the
    // helper's void member pointer.
    auto* sendKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+E")), this);
    sendKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sendKey, &QShortcut::activated, this, [this] { sendSelected(); });

    setTexts();
    m_ctx.state.observe<RefundsSlice>(this, [this](const RefundsSlice&) { render(); });
    m_ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { render(); });
    m_ctx.state.observe<AppSlice>(this, [this](const AppSlice& app) {
        const bool online = app.networkStatus != "offline";
        // Has to be read before render(), which switches the page away from the offline notice. A
        // hidden screen needs no reload at this point, since showEvent() does one when it opens.
        const bool wasOffline = m_pages->currentWidget() == m_offline;
        render();
        // Back online on this screen: its page is read again.
        if (online && wasOffline && isVisible()) reload();
    });
    render();
}

RefundsScreen::~RefundsScreen() = default;

// Sets the texts of the widgets that live as long as the screen. Those of the detail and the pager
// are written when they are drawn, so a language change needs both this and render().
void RefundsScreen::setTexts() {
    m_title->setText(capitalize(text("refunds", "devoluciones")));
    const QString create = text("newRefund", "Nueva devolución");
    for (QPushButton* b : m_createButtons) b->setText(create);
    m_forbiddenText->setText(text("userNotAllowed.credit-notes.view", "No tienes permiso para ver detalles de las devoluciones"));
    m_emptyText->setText(text("notRefundYet", "Crea en segundos la primera devolución que te realice un cliente."));
    m_errorText->setText(text("refundsLoadError", "Error cargando las devoluciones de la terminal"));
    m_retry->setText(text("retry", "Reintentar"));
    m_loading->setText(text("loadingRefunds", "Cargando las devoluciones…"));
    m_noneText->setText(text("noSelectedRefund", "Elige una devolución para conocer el detalle o crea una nueva ahora."));
    m_previous->setToolTip(text("back", "Atrás") + QStringLiteral(" (PgUp)"));
    m_next->setToolTip(text("next", "Siguiente") + QStringLiteral(" (PgDown)"));
}

void RefundsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Change events can reach the widget while it is still being built, before the labels exist;
    // m_title stands for all of them.
    if (event->type() == QEvent::LanguageChange && m_title) {
        setTexts();
        render();
    }
}

void RefundsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen reads its page each time it opens; the keys go to the list.
    reload();
    // The list can take the focus only when the content page is in front, not behind the offline
    // or forbidden page.
    if (m_pages->currentWidget() == m_content) m_list->setFocus();
}

bool RefundsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keys handled here return true, so the table does not act on them as well; others go
        // on to it as usual.
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // The row under the cursor is shown and the keys go to its first action.
            const int row = m_list->currentRow();
            if (row >= 0 && row < static_cast<int>(m_rows.size())) {
                const json& refund = m_rows[static_cast<std::size_t>(row)];
                // Choosing the refund already shown would call the selected hook again and rebuild
                // the detail for no change.
                if (fieldText(refund, "id") != fieldText(m_selected, "id")) select(refund);
            }
            // The members are read after select(), because that call rebuilds the detail and
            // replaces the buttons. The first usable one takes the focus, in the order they
            // appear.
            for (QPushButton* action : {m_print, m_send, m_emit}) {
                if (action && !action->isHidden() && action->isEnabled()) {
                    action->setFocus();
                    break;
                }
            }
            return true;
        }
        // PgDown and PgUp turn the pages of the service's list rather than scroll the rows of the
        // current one.
        case Qt::Key_PageDown:
            showPage(page() + 1);
            return true;
        case Qt::Key_PageUp:
            showPage(page() - 1);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RefundsScreen::toast(const ToastMessage& message) {
    if (m_hooks.toast) m_hooks.toast(message);
}

void RefundsScreen::toastError(const ToastMessage& message) {
    // Without a separate error hook the message goes through the ordinary one; with neither it is
    // dropped.
    if (m_hooks.toastError) m_hooks.toastError(message);
    else if (m_hooks.toast) m_hooks.toast(message);
}

// The current page is not stored in the screen but worked out from the range last asked for in the
// slice: start 40 with limit 20 is page 2, counted from 0. Without a request it is 0, and the
// limit is raised to at least 1 so the division cannot be by zero.
int RefundsScreen::page() const {
    const json& asked = m_ctx.state.get<RefundsSlice>().page;
    if (!asked.is_object()) return 0;
    const int start = asked.value("start", 0);
    const int limit = std::max(asked.value("limit", kPageSize), 1);
    return std::max(start / limit, 0);
}

int RefundsScreen::pageCount() const {
    const int total = m_ctx.state.get<RefundsSlice>().total;
    // Rounds up, so a last page that is partly filled counts: if kPageSize were 20, 41 refunds
    // would give (41 + 19) / 20 = 3 pages. An empty list still has one page, so the pager reads 1
    // of 1.
    return std::max((total + kPageSize - 1) / kPageSize, 1);
}

void RefundsScreen::fetch(int pageIndex) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    // Every read of the list passes here, so callers may ask while offline or without the
    // permission; nothing is sent then and the slice stays as it is.
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline" || !canListRefunds(auth)) return;
    RefundsPage asked;
    asked.start = std::max(pageIndex, 0) * kPageSize;
    asked.limit = kPageSize;
    // The task is kept in a member and takes the place of the previous one. Nothing waits for it
    // here: the screen is redrawn when RefundsSlice changes.
    m_fetchRun.emplace(fetchRefunds(m_ctx, asked));
}

void RefundsScreen::showPage(int pageIndex) {
    // At the first or last page the keys and buttons thus do nothing, rather than ask for an empty
    // range.
    if (pageIndex < 0 || pageIndex >= pageCount()) return;
    fetch(pageIndex);
}

void RefundsScreen::reload() { fetch(page()); }

void RefundsScreen::openRefund(const QString& id) {
    // Only remembers the id. renderList() selects the refund as soon as a list holding it is
    // drawn, so this works before the first page has arrived; an id that is not on the page stays
    // pending until it turns up or the user picks another.
    m_pendingId = id;
    render();
}

void RefundsScreen::select(const json& refund) {
    if (!refund.is_object()) return;
    // A refund chosen here outranks the one the screen was opened on.
    m_pendingId.clear();
    // The selection is a copy, so it survives m_rows being replaced by another page. Only the
    // detail is redrawn, because the table already has its cursor on the row or is about to be
    // redrawn.
    m_selected = refund;
    if (m_hooks.selected) m_hooks.selected(refund);
    renderDetail();
}

void RefundsScreen::openWizard() {
    // Checked again because Ctrl+N arrives here even when the create buttons are disabled.
    if (!canCreateRefund(m_ctx.state.get<AuthSlice>())) return;
    if (m_hooks.openWizard) m_hooks.openWizard();
}

void RefundsScreen::printSelected() {
    // m_print is null until a detail with actions is drawn. renderDetail() enables it only when
    // the print hook is set, which is why the hook is called below without a test of its own.
    if (!m_print || !m_print->isEnabled() || !m_selected.is_object()) return;
    m_hooks.print(m_selected);
}

RefundEmailDialog* RefundsScreen::sendSelected() {
    // Returns null when the selected refund cannot be sent: the send button exists only for
    // electronic refunds in countries that use the document wizard.
    if (!m_send || !m_send->isEnabled() || !m_selected.is_object()) return nullptr;
    RefundEmailHooks hooks;
    hooks.toast = m_hooks.toast;
    hooks.openCompanyEmail = m_hooks.openCompanyEmail;
    auto* dialog = new RefundEmailDialog(m_ctx, m_selected, std::move(hooks), this);
    // The dialog deletes itself when closed, so a caller must not keep the returned pointer beyond
    // that. open() does not block, so the pointer comes back while the dialog is still on screen.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->emailField()->setFocus();
    return dialog;
}

void RefundsScreen::emitSelected() {
    // One stamp runs at a time for the whole screen. m_stamping is tested as well as the button,
    // so a second Ctrl+M during the wait cannot send again.
    if (m_stamping || !m_emit || !m_emit->isEnabled() || !m_selected.is_object()) return;
    const QString id = fieldText(m_selected, "id");
    if (id.isEmpty()) return;
    m_stampRun.emplace(runStamp(id));
}

// Sends the refund and reports how it ended: failed, accepted, or sent but not accepted. The id is
// taken by value because the coroutine goes on using its own copy after the caller has returned.
QCoro::Task<void> RefundsScreen::runStamp(QString id) {
    // The screen may be destroyed during the wait. This pointer then turns null, and no member may
    // be touched after the co_await until it has been tested.
    const QPointer<RefundsScreen> self(this);
    store::Context& ctx = m_ctx;
    // The country and the kind of document are read before the wait, because the user may select
    // another refund while the service answers.
    const QString country = tendra::country(ctx.state.get<AuthSlice>());
    // The kind is the refund's as listed: the answer may carry a bare numbering.
    const bool creditNote = documentTypeOf(m_selected) == QLatin1String("creditNote");
    // Set before the redraw, so that the rebuilt emit button comes out disabled.
    m_stamping = true;
    renderDetail();

    json stamped;
    // Stays empty when the service answers; this is what tells the outcomes apart further down.
    QString failed;
    try {
        stamped = co_await stampRefund(ctx, id);
    } catch (const services::ServiceFailure& failure) {
        failed = stampFailureText(failure, country);
    }
    if (!self) co_return;
    // Cleared before either redraw below, so that the new emit button is enabled again if the
    // refund still offers one.
    m_stamping = false;
    // The refund changed on the service whatever the outcome: the page is read again.
    reload();
    if (!failed.isEmpty()) {
        renderDetail();
        toastError(makeToast(text("error", "Error"), failed, ToastMessage::Kind::Error, kToastMs));
        co_return;
    }
    // The answer is shown at once (the list brings the same a moment later).
    if (fieldText(stamped, "id") == fieldText(m_selected, "id")) {
        // Only done when the refund that was sent is still the one selected; otherwise the answer
        // would overwrite another refund's detail.
        json merged = m_selected;
        // Members that the answer lacks keep their listed values. The merge goes one level deep: a
        // nested object in the answer, such as the stamp, replaces the old one whole.
        for (auto it = stamped.begin(); it != stamped.end(); ++it) merged[it.key()] = it.value();
        m_selected = merged;
    }
    renderDetail();
    // An answer without an error is not yet a success: the stamp inside it decides between the
    // success toast and the warning that lists the reasons.
    if (stampAccepted(stamped)) {
        const QString message = creditNote ? text("refund.creditNoteStamped", "La nota crédito se emitió con éxito")
                                           : text("redund.adjustmentNoteStamped", "La nota de ajuste se emitió con éxito");
        toast(makeToast(text("success", "Éxito"), message, ToastMessage::Kind::Success, kToastMs));
    } else {
        // Sent, but not accepted by the tax authority: never reported as a success.
        toast(makeToast(text("refund.stampNotAccepted", "La devolución se envió pero no fue aceptada"), stampWarnings(stamped),
                        ToastMessage::Kind::Warning, 0));
    }
}

// Derives the name from the pages actually in front, so there is no separate state to keep in
// step. The outer stack is asked first, because the list stack keeps its last view while the
// offline or forbidden page covers it.
QString RefundsScreen::listState() const {
    const QWidget* shown = m_pages->currentWidget();
    if (shown == m_offline) return QStringLiteral("offline");
    if (shown == m_forbidden) return QStringLiteral("forbidden");
    const QWidget* list = m_listPages->currentWidget();
    if (list == m_empty) return QStringLiteral("empty");
    if (list == m_error) return QStringLiteral("error");
    if (list == m_loading) return QStringLiteral("loading");
    return QStringLiteral("list");
}

// Looks at the detail stack alone, which also keeps its last view while the offline or forbidden
// page is in front.
QString RefundsScreen::detailState() const {
    return m_detailPages->currentWidget() == m_detailScroll ? QStringLiteral("detail") : QStringLiteral("none");
}

void RefundsScreen::render() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const bool allowed = canCreateRefund(auth);
    // Comes before the early returns below because the forbidden page has a create button too: a
    // user who may not list refunds may still be allowed to create one.
    for (QPushButton* b : m_createButtons) {
        b->setEnabled(allowed && static_cast<bool>(m_hooks.openWizard));
        b->setToolTip(allowed ? QStringLiteral("Ctrl+N")
                              : text("userNotAllowed.credit-notes.add", "No tienes permisos para agregar devoluciones"));
    }
    // Being offline outranks a missing permission. Both returns leave the list and detail as last
    // drawn; they are refreshed when the content page comes back.
    if (m_ctx.state.get<AppSlice>().networkStatus == "offline") {
        m_pages->setCurrentWidget(m_offline);
        return;
    }
    if (!canListRefunds(auth)) {
        m_pages->setCurrentWidget(m_forbidden);
        return;
    }
    m_pages->setCurrentWidget(m_content);
    renderList();
    renderDetail();
}

void RefundsScreen::renderList() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const RefundsSlice& slice = m_ctx.state.get<RefundsSlice>();
    // Row n of the table is m_rows[n]; the selection and Enter handlers rely on that, so the table
    // is refilled below in the same pass.
    m_rows = refundsList(slice);
    // An error outranks the rows: the error view is shown even if the slice still holds refunds
    // from an earlier read. Its detail line is filled only when the error is plain text.
    const bool failed = !slice.error.is_null();
    if (failed) {
        m_errorDetail->setText(slice.error.is_string() ? QString::fromStdString(slice.error.get<std::string>()) : QString());
        m_listPages->setCurrentWidget(m_error);
    } else if (m_rows.empty() && slice.loading != "loading" && slice.page.is_object()) {
        // The list is called empty only after a page has been asked for and no load is running.
        // Before the first request the branch below shows the loading view instead, so the user is
        // not told there are no refunds too early.
        m_listPages->setCurrentWidget(m_empty);
    } else if (m_rows.empty()) {
        m_listPages->setCurrentWidget(m_loading);
    } else {
        m_listPages->setCurrentWidget(m_listPage);
    }

    // The refund asked for when the screen opened, once the list holds it.
    if (!m_pendingId.isEmpty()) {
        for (const json& refund : m_rows) {
            if (fieldText(refund, "id") == m_pendingId) {
                // Cleared before the hook runs, so that a redraw caused by the hook does not
                // select the refund a second time.
                m_pendingId.clear();
                m_selected = refund;
                if (m_hooks.selected) m_hooks.selected(refund);
                break;
            }
        }
    }

    // Refilling the table moves its current cell, which would run select() as if the user had
    // chosen a row, calling the hook and dropping the pending id. The block lasts until the end of
    // the method.
    const QSignalBlocker block(m_list);
    m_list->setRowCount(static_cast<int>(m_rows.size()));
    const json& companyRecord = company(auth);
    const QString selectedId = fieldText(m_selected, "id");
    int current = -1;
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        const json& refund = m_rows[static_cast<std::size_t>(row)];
        m_list->setItem(row, 0, cell(refundNumber(refund)));
        m_list->setItem(row, 1, cell(refundDateTime(refund, companyRecord), true));
        if (!selectedId.isEmpty() && fieldText(refund, "id") == selectedId) {
            current = row;
            // The list read again carries the refund's latest state (a stamp, for one).
            m_selected = refund;
        }
    }
    // When the selected refund is not on this page the highlight goes, but m_selected and its
    // detail stay, so the user can turn pages without losing it.
    if (current >= 0) m_list->setCurrentCell(current, 0);
    else m_list->clearSelection();

    const int shownPage = page();
    const int pages = pageCount();
    // Pages count from 0 in the code and from 1 on screen: page 0 of 3 reads "1 de 3" with the
    // Spanish fallback.
    m_pageLabel->setText(QStringLiteral("%1 %2 %3").arg(shownPage + 1).arg(text("of", "de")).arg(pages));
    m_previous->setEnabled(shownPage > 0);
    m_next->setEnabled(shownPage + 1 < pages);
}

void RefundsScreen::addDetailRow(const QString& label, const QString& value) {
    // A new QGridLayout already reports one row, so the first entry lands on row 1 and row 0 stays
    // empty; detailRows() skips it.
    const int row = m_detailGrid->rowCount();
    QLabel* caption = plainLabel(m_detailBody, "detailLabel");
    caption->setProperty("role", QStringLiteral("help"));
    caption->setText(label);
    QLabel* shown = plainLabel(m_detailBody, "detailValue");
    shown->setText(value);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detailGrid->addWidget(caption, row, 0, Qt::AlignTop);
    m_detailGrid->addWidget(shown, row, 1);
}

void RefundsScreen::renderDetail() {
    if (!m_selected.is_object()) {
        m_detailPages->setCurrentWidget(m_none);
        return;
    }
    // Rebuilt from scratch: what it holds depends on the country and the refund. Keys that were
    // on one of its actions come back to the new one.
    const bool hadFocus = (m_print && m_print->hasFocus()) || (m_send && m_send->hasFocus()) || (m_emit && m_emit->hasFocus());
    // The old body is hidden now but deleted later, because this method can run inside the click
    // of one of its own buttons: the emit button leads through runStamp() back here, and deleting
    // it at once would destroy the sender of the signal.
    if (m_detailBody) {
        m_detailLayout->removeWidget(m_detailBody);
        m_detailBody->hide();
        m_detailBody->deleteLater();
    }
    m_detailBody = new QWidget(m_detail);
    auto* body = new QVBoxLayout(m_detailBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    m_detailLayout->insertWidget(0, m_detailBody);
    // The old pointers refer to widgets about to be deleted. Null also means "not offered": the
    // action methods test for it, and the branches below set only what this refund and country
    // have.
    m_print = m_send = m_emit = nullptr;
    m_lines = m_credits = nullptr;
    m_summaryGrid = nullptr;

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    m_detailTitle = plainLabel(m_detailBody, "refundTitle", false);
    m_detailTitle->setProperty("role", QStringLiteral("title"));
    m_detailNumber = plainLabel(m_detailBody, "refundNumber", false);
    titles->addWidget(m_detailTitle);
    titles->addWidget(m_detailNumber);
    header->addLayout(titles, 1);
    body->addLayout(header);

    m_detailGrid = new QGridLayout;
    m_detailGrid->setContentsMargins(0, 0, 0, 0);
    m_detailGrid->setColumnStretch(1, 1);
    m_detailGrid->setVerticalSpacing(8);
    body->addLayout(m_detailGrid);

    const QString countryName = country(m_ctx.state.get<AuthSlice>());
    m_detailTitle->setText(refundTitle(countryName, m_selected));
    m_detailNumber->setText(refundNumber(m_selected));
    // The country picks one of two layouts. Those with the document wizard get the actions and a
    // short set of rows; the others get the lines, totals and credited invoices without actions,
    // so the print, send and emit shortcuts do nothing there.
    if (usesDocumentWizard(countryName)) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        m_print = button(m_detailBody, "printRefund", "secondary");
        m_print->setText(text("print", "Imprimir"));
        m_print->setToolTip(QStringLiteral("Ctrl+P"));
        m_print->setEnabled(static_cast<bool>(m_hooks.print));
        connect(m_print, &QPushButton::clicked, this, &RefundsScreen::printSelected);
        actions->addWidget(m_print);
        if (isElectronicRefund(m_selected)) {
            m_send = button(m_detailBody, "sendRefund", "secondary");
            m_send->setText(text("send", "Enviar"));
            m_send->setToolTip(QStringLiteral("Ctrl+E"));
            connect(m_send, &QPushButton::clicked, this, [this] { sendSelected(); });
            actions->addWidget(m_send);
            if (offersEmit(m_selected)) {
                m_emit = button(m_detailBody, "emitRefund", "primary");
                m_emit->setText(text("emit", "Emitir"));
                m_emit->setToolTip(QStringLiteral("Ctrl+M"));
                // The flag belongs to the screen and not to a refund, so while one is being
                // stamped the button is disabled on any other that is selected meanwhile.
                m_emit->setEnabled(!m_stamping);
                connect(m_emit, &QPushButton::clicked, this, &RefundsScreen::emitSelected);
                actions->addWidget(m_emit);
            }
        }
        header->addLayout(actions);
        buildDocumentDetail(m_selected);
    } else {
        buildItemDetail(m_selected);
    }
    m_detailPages->setCurrentWidget(m_detailScroll);
    // A child created after its parent is on screen stays hidden until it is shown, and it should
    // be visible before one of its buttons takes the focus.
    m_detailBody->show();
    if (hadFocus) {
        // The focus goes to the first enabled action, not always the one that had it: after an
        // accepted stamp the emit button is gone and the print button takes its place.
        for (QPushButton* action : {m_print, m_send, m_emit}) {
            if (action && action->isEnabled()) {
                action->setFocus();
                break;
            }
        }
    }
}

void RefundsScreen::buildDocumentDetail(const json& refund) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const json client = field(refund, "client");
    // Without a client record the row is left out here, whereas buildItemDetail() keeps it and
    // shows whatever text the member holds.
    if (client.is_object()) addDetailRow(text("client", "Cliente"), shifts::clientName(client));
    addDetailRow(text("creation", "Creación"), refundDateTime(refund, company(auth)));
    addDetailRow(text("total", "Total"), money(auth, amountOf(refund, "total")));
}

void RefundsScreen::buildItemDetail(const json& refund) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const json& companyRecord = company(auth);
    // The cast holds because renderDetail() gives the body a QVBoxLayout before calling this
    // method; the two must change together.
    auto* body = static_cast<QVBoxLayout*>(m_detailBody->layout());

    const json client = field(refund, "client");
    addDetailRow(text("client", "Cliente"), client.is_object() ? shifts::clientName(client) : textOf(client));
    addDetailRow(text("creation", "Creación"), refundDateTime(refund, companyRecord));
    addDetailRow(text("refundType", "Tipo de nota de crédito"), nameOf(field(refund, "type")));
    addDetailRow(text("warehouse", "Bodega"), nameOf(field(refund, "warehouse")));
    addDetailRow(text("costCenter", "Centro de costo"), nameOf(field(refund, "costCenter")));
    const json currencyRecord = field(refund, "currency");
    // The currency may be a record or a bare code. A refund that names none is shown with the
    // company's own.
    QString currencyCode = currencyRecord.is_object() ? fieldText(currencyRecord, "code") : textOf(currencyRecord);
    if (currencyCode.isEmpty()) currencyCode = fieldText(currency(auth), "code");
    addDetailRow(text("currency", "Moneda"), currencyCode);
    addDetailRow(text("shiftNumber", "Número de turno"), fieldText(refund, "idShift"));

    // The lines, worked out with the sale arithmetic.
    m_lines = table(m_detailBody, "refundLines",
                    {text("item", "Producto"), text("reference", "Referencia"), text("price", "Precio"),
                     text("discount", "Descuento"), text("taxes", "Impuestos"), text("quantity", "Cantidad"),
                     text("total", "Total")});
    const RefundContext context = refundContext(m_ctx.state);
    // If the taxes have not been loaded into the store the list is empty, and refundLine() then
    // leaves the taxes given by id without a percentage.
    const json taxes = m_ctx.state.has<TaxesSlice>() ? m_ctx.state.get<TaxesSlice>().data : json::array();
    const json items = field(refund, "items");
    Decimal subtotal, discount, total;
    if (items.is_array()) {
        // The rows have to exist before they are filled, since QTableWidget does not accept an
        // item outside its row count.
        m_lines->setRowCount(static_cast<int>(items.size()));
        int row = 0;
        for (const json& item : items) {
            const sale::TicketLine line = refundLine(item, taxes);
            const sale::LineValues values =
                context.mode == sale::PrecisionMode::Rounded
                    ? sale::calculateSingleItemValues(line, context.decimal)
                    : sale::calculateSingleItemValuesWithDecimals(line, context.decimal, false, context.country);
            // The sums add up the values as calculated, not the formatted texts in the cells.
            subtotal += values.subtotal;
            discount += values.discountValue;
            total += values.total;
            QString name = QString::fromStdString(line.name);
            if (name.isEmpty()) name = QString::fromStdString(line.description);
            m_lines->setItem(row, 0, cell(name));
            m_lines->setItem(row, 1, cell(QString::fromStdString(line.reference)));
            m_lines->setItem(row, 2, cell(money(auth, values.price), true));
            m_lines->setItem(row, 3, cell(QString::fromStdString(values.discount.stripped().toString()) + QLatin1Char('%'), true));
            m_lines->setItem(row, 4, cell(QString::fromStdString(values.taxes)));
            m_lines->setItem(row, 5, cell(QString::fromStdString(line.quantity.stripped().toString()), true));
            m_lines->setItem(row, 6, cell(money(auth, values.total), true));
            ++row;
        }
    }
    body->addWidget(m_lines);

    // The refund's own total when it carries one (the service's word), the lines' otherwise.
    const std::optional<Decimal> recorded = Decimal::fromJson(field(refund, "total"));
    m_summaryGrid = new QGridLayout;
    m_summaryGrid->setColumnStretch(0, 1);
    // Only the total gives way to the recorded one, and a recorded zero counts as recorded.
    // Subtotal and discount come from the lines, so the three figures need not add up when the
    // service's total differs from theirs.
    const std::pair<QString, Decimal> figures[] = {
        {text("subtotal", "Subtotal"), subtotal},
        {text("discount", "Descuento"), discount},
        {text("total", "Total"), recorded.value_or(total)},
    };
    int summaryRow = 0;
    for (const auto& [label, amount] : figures) {
        QLabel* caption = plainLabel(m_detailBody, "summaryLabel", false);
        caption->setText(label);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QLabel* value = plainLabel(m_detailBody, "summaryValue", false);
        value->setText(money(auth, amount));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_summaryGrid->addWidget(caption, summaryRow, 0);
        m_summaryGrid->addWidget(value, summaryRow, 1);
        ++summaryRow;
    }
    body->addLayout(m_summaryGrid);

    // The sale documents the refund credited.
    const json invoices = field(refund, "invoices");
    // A refund that credited no invoices gets neither heading nor table, and m_credits stays null.
    if (invoices.is_array() && !invoices.empty()) {
        QLabel* heading = plainLabel(m_detailBody, "cashToInvoices", false);
        heading->setProperty("role", QStringLiteral("subtitle"));
        heading->setText(text("cashToInvoices", "Crédito a facturas"));
        body->addWidget(heading);
        m_credits = table(m_detailBody, "refundCredits",
                          {text("invoice", "Factura"), text("date", "Fecha"), capitalize(text("dueDate", "vencimiento")),
                           text("total", "Total"), text("paid", "Pagado"), text("pending", "Pendiente"),
                           text("amount", "Monto")});
        m_credits->setRowCount(static_cast<int>(invoices.size()));
        int row = 0;
        for (const json& invoice : invoices) {
            const Decimal invoiceTotal = amountOf(invoice, "total");
            const Decimal pending = amountOf(invoice, "balance");
            // The recorded payment is used when there is one; otherwise it is what the balance
            // leaves: a total of 100 with a balance of 30 shows 70 as paid.
            const std::optional<Decimal> totalPaid = Decimal::fromJson(field(invoice, "totalPaid"));
            m_credits->setItem(row, 0, cell(documentNumber(invoice)));
            m_credits->setItem(row, 1, cell(dayText(field(invoice, "date"), companyRecord)));
            m_credits->setItem(row, 2, cell(dayText(field(invoice, "dueDate"), companyRecord)));
            m_credits->setItem(row, 3, cell(money(auth, invoiceTotal), true));
            m_credits->setItem(row, 4, cell(money(auth, totalPaid.value_or(invoiceTotal - pending)), true));
            m_credits->setItem(row, 5, cell(money(auth, pending), true));
            m_credits->setItem(row, 6, cell(money(auth, amountOf(invoice, "amount")), true));
            ++row;
        }
        body->addWidget(m_credits);
    }
}

// Gives the text as displayed, or an empty string while the placeholder is in front;
// detailNumber() works the same way.
QString RefundsScreen::detailTitle() const {
    return detailState() == QLatin1String("detail") && m_detailTitle ? m_detailTitle->text() : QString();
}

QString RefundsScreen::detailNumber() const {
    return detailState() == QLatin1String("detail") && m_detailNumber ? m_detailNumber->text() : QString();
}

// Reads the rows back from the labels on screen as "label: value", so the result matches what the
// user sees, in the current language.
QStringList RefundsScreen::detailRows() const {
    QStringList rows;
    if (detailState() != QLatin1String("detail") || !m_detailGrid) return rows;
    for (int row = 0; row < m_detailGrid->rowCount(); ++row) {
        QLayoutItem* labelItem = m_detailGrid->itemAtPosition(row, 0);
        QLayoutItem* valueItem = m_detailGrid->itemAtPosition(row, 1);
        // Skips grid rows without a pair of labels, such as the empty row 0 that addDetailRow()
        // leaves.
        if (!labelItem || !valueItem) continue;
        const auto* caption = qobject_cast<QLabel*>(labelItem->widget());
        const auto* value = qobject_cast<QLabel*>(valueItem->widget());
        // Both texts go in through one arg() call, which fills the places in a single pass, so a
        // "%2" inside a label or value is not taken for a placeholder.
        rows << QStringLiteral("%1: %2").arg(caption ? caption->text() : QString(), value ? value->text() : QString());
    }
    return rows;
}

QStringList RefundsScreen::summaryRows() const {
    QStringList rows;
    // The summary grid exists only in the layout made by buildItemDetail(), so for countries with
    // the document wizard the list is empty.
    if (detailState() != QLatin1String("detail") || !m_summaryGrid) return rows;
    for (int row = 0; row < m_summaryGrid->rowCount(); ++row) {
        QLayoutItem* labelItem = m_summaryGrid->itemAtPosition(row, 0);
        QLayoutItem* valueItem = m_summaryGrid->itemAtPosition(row, 1);
        if (!labelItem || !valueItem) continue;
        const auto* caption = qobject_cast<QLabel*>(labelItem->widget());
        const auto* value = qobject_cast<QLabel*>(valueItem->widget());
        rows << QStringLiteral("%1: %2").arg(caption ? caption->text() : QString(), value ? value->text() : QString());
    }
    return rows;
}

}  // namespace tendra::refunds
