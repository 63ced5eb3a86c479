/*
 * Builds the sale screen and its ticket panel, and turns clicks and typed values into ticket
 * operations. SaleScreen creates a Sale and a TicketModel and hands both to TicketPanel. Handlers
 * in the panel change the ticket through Sale::apply; the model then recomputes and emits changed,
 * and refresh redraws quick options, lines and summary from it. The side panels and dialogs work
 * instead on what they copied when they opened, and write back on saving. Notices go up by signal
 * and become toasts, and lineChanged brings the focus back to the search box.
 */
#include "SaleScreen.h"

#include "sale/Checkout.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "store/Clients.h"
#include "store/Numerations.h"
#include "ui/Dialog.h"
#include "ui/SidePanel.h"
#include "ui/Toast.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace tendra::sale {

using json = nlohmann::json;

namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

QString text(const char* key, const char* spanish) { return tx(QString::fromUtf8(key), QString::fromUtf8(spanish)); }

// The text format is fixed to plain because a QLabel otherwise guesses, and a product or client
// name holding something like "<b>" would be drawn as markup. The optional object name lets style
// sheets and findChild reach the label.
QLabel* plainLabel(const QString& value, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromUtf8(name));
    return label;
}

// Decimal typed by the cashier: "," or "." as the separator; nothing else.
std::optional<Decimal> typedDecimal(const QString& typed) {
    // "1500,50" and "1500.50" read the same. A dot is a decimal separator here and not a thousands
    // mark, so "1.500" means one and a half. Blank text gives no value instead of 0, which lets
    // callers tell a field left empty from a typed zero.
    QString value = typed.trimmed();
    value.replace(QLatin1Char(','), QLatin1Char('.'));
    if (value.isEmpty()) return std::nullopt;
    return Decimal::parse(value.toStdString());
}

// A member of a record, or null (also when the record is not an object).
const json& member(const json& record, const char* key) {
    // The fallback is static because the function returns a reference. A found member refers into
    // the record itself, so the record has to outlive the use of the result; do not pass a
    // temporary and keep the reference.
    static const json none;
    if (!record.is_object()) return none;
    const auto it = record.find(key);
    return it == record.end() ? none : *it;
}

// Takes a widget out of sight at once; it is deleted when control returns to the event loop.
void discard(QWidget* widget) {
    // Deletion has to wait, since a rebuild is often started by a click on a button inside the
    // very row being discarded, and that button's handler is still running. Hiding at once keeps
    // the old row from showing beside its replacement in the meantime.
    widget->hide();
    widget->deleteLater();
}

// Fills the "{}" marks from left to right, one value each. "{} of {}" with the values 2 and 5
// becomes "2 of 5". Surplus values are dropped and surplus marks stay as they are. Without a key
// the Spanish text is used directly, with no dictionary lookup.
QString noticeText(const QString& key, const QString& spanish, const QStringList& values) {
    if (key.isEmpty() && spanish.isEmpty()) return {};
    QString out = key.isEmpty() ? spanish : tx(key, spanish);
    for (const QString& value : values) {
        const auto at = out.indexOf(QStringLiteral("{}"));
        if (at < 0) break;
        out.replace(at, 2, value);
    }
    return out;
}

}  // namespace

// Returns a dictionary key with its Spanish fallback; the caller does the translating. The choice
// has three stages: a general default, then a title by country and document type, then the POS
// titles, which override whatever the first two gave. A null numeration keeps the default in most
// countries, while Mexico's branch always sets a title.
std::pair<QString, QString> ticketTitle(std::string_view country, const json& numeration) {
    std::pair<QString, QString> title{QStringLiteral("invoiceOfSale"), QStringLiteral("factura de venta")};
    const std::string type = numeration.is_object() ? textOf(numeration.value("documentType", json())) : std::string();
    const bool electronic = isElectronic(numeration);
    static const std::string_view latin[] = {"peru", "costaRica", "republicaDominicana", "colombia", "argentina", "panama"};
    // A plain, non-electronic invoice matches none of the three cases below and so keeps the
    // default title. Among the non-electronic sale tickets Colombia has a name of its own; the
    // other countries of the list share one.
    if (std::find(std::begin(latin), std::end(latin), country) != std::end(latin)) {
        if (electronic && type == "invoice") title = {QStringLiteral("electronicSellInvoice"), QStringLiteral("factura de venta electrónica")};
        else if (electronic && type == "saleTicket") title = {QStringLiteral("electronicTicket"), QStringLiteral("boleta electrónica")};
        else if (!electronic && type == "saleTicket")
            title = country == "colombia" ? std::pair{QStringLiteral("posDocument"), QStringLiteral("Documento POS")}
                                          : std::pair{QStringLiteral("saleTicket"), QStringLiteral("boleta de venta")};
    } else if (country == "spain") {
        // Whether the numeration is electronic plays no part here. A type that is neither a ticket
        // nor an invoice keeps the default title.
        if (type == "saleTicket") title = {QStringLiteral("saleTicket.new"), QStringLiteral("Ticket de venta")};
        else if (type == "invoice") title = {QStringLiteral("ordinaryInvoice"), QStringLiteral("Factura ordinaria")};
    } else if (country == "mexico") {
        // Whatever is not an invoice counts as a ticket here, and that includes a numeration
        // without a document type.
        title = type == "invoice" ? std::pair{QStringLiteral("invoiceOfSale.new"), QStringLiteral("Factura de venta")}
                                  : std::pair{QStringLiteral("saleTicket.new"), QStringLiteral("Ticket de venta")};
    }
    // The contains test has to come before the indexing: the numeration is const, and reading a
    // missing key of a const json object with [] is undefined. An empty list of devices counts as
    // none.
    const bool linkedDevices = numeration.is_object() && numeration.contains("linkedDevices") &&
                               numeration["linkedDevices"].is_array() && !numeration["linkedDevices"].empty();
    const bool eposPrefix = numeration.is_object() && textOf(numeration.value("prefix", json())) == "EPOS";
    if (eposPrefix || linkedDevices) {
        // Holds for each country, so this block must stay behind the country branches. A Colombian
        // electronic invoice with the prefix "EPOS" first gets the electronic invoice title and
        // ends up as the electronic POS document.
        title = electronic ? std::pair{QStringLiteral("electronicPOSDocument"), QStringLiteral("Documento POS electrónico")}
                           : std::pair{QStringLiteral("posDocument"), QStringLiteral("Documento POS")};
    }
    return title;
}

// Tells whether the summary may be shown. An empty ticket has none, and for electronic documents
// in two countries the tax lines have to be complete first: a single line without its tax hides
// the whole summary.
bool summaryVisible(const ActiveInvoice& ticket, const TicketContext& ctx) {
    if (itemsCount(ticket) <= 0) return false;
    const bool electronic = isElectronic(effectiveNumeration(ticket, ctx));
    if (electronic && ctx.country == "republicaDominicana") {
        for (const auto& line : ticket.items) {
            // Being exempt also counts as an answer: a line passes with an ITBIS or an EXENTO tax.
            // A line with no taxes, or with taxes of other types alone, does not.
            const bool hasItbis = std::any_of(line.taxes.begin(), line.taxes.end(),
                                              [](const Tax& t) { return t.type == "ITBIS" || t.type == "EXENTO"; });
            if (!hasItbis) return false;
        }
    }
    if (electronic && ctx.country == "panama") {
        // Here it is enough that the line has some tax; its type is not looked at.
        for (const auto& line : ticket.items)
            if (line.taxes.empty()) return false;
    }
    return true;
}

ToastMessage toastOf(const Notice& notice) {
    // Turns a notice into what the toast overlay shows. rebuildLines also uses it for the title
    // alone, to word the warnings under a line.
    ToastMessage toast;
    toast.kind = notice.kind == Notice::Kind::Error ? ToastMessage::Kind::Error : ToastMessage::Kind::Warning;
    // The values fill the title's place holders first, the rest go to the text.
    const int inTitle = static_cast<int>(notice.title.count(QStringLiteral("{}")));
    // The number of marks in the Spanish title decides the split. With one mark in the title and
    // the values A and B, the title takes A and the text takes B. A title without marks leaves all
    // values to the text.
    toast.title = noticeText(notice.titleKey, notice.title, notice.values.mid(0, inTitle));
    toast.text = noticeText(notice.textKey, notice.text, notice.values.mid(inTitle));
    if (!notice.textSuffixKey.isEmpty()) toast.text += QLatin1Char(' ') + tx(notice.textSuffixKey, notice.textSuffix);
    // A duration of 0 means the notice sets none, and the toast keeps its own default.
    if (notice.durationMs > 0) toast.durationMs = notice.durationMs;
    return toast;
}

// ---- screen

SaleScreen::SaleScreen(Store& state, store::LocalDatabase* db, Clock& clock, ToastOverlay* toasts, PrecisionRules rules,
                       QWidget* parent)
    : QWidget(parent), m_state(state), m_clock(clock), m_toasts(toasts) {
    setObjectName(QStringLiteral("saleScreen"));
    // Sale and the model come before the panel because the panel takes references to both and
    // reads the model in its constructor. All three are children of this widget.
    m_sale = new Sale(state, db, this);
    m_model = new TicketModel(state, std::move(rules), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_panel = new TicketPanel(*m_sale, *m_model, clock, this);
    row->addWidget(m_panel, 1);
    // Notices come from two places: those that ticket operations return are emitted by Sale, and
    // those the panel finds by itself, such as a missing permission, by the panel. Both end in the
    // same toast.
    connect(m_sale, &Sale::notice, this, &SaleScreen::showNotice);
    connect(m_panel, &TicketPanel::noticeRaised, this, &SaleScreen::showNotice);
    connect(m_panel, &TicketPanel::sellRequested, this, &SaleScreen::sellRequested);
    // After an edit of the ticket the focus goes back to the search box, so the cashier can go on
    // with the next product without reaching for the mouse.
    connect(m_panel, &TicketPanel::lineChanged, this, &SaleScreen::focusSearch);
    // New catalogue data: the lines take the stock the local item store now holds.
    connect(&m_state, &Store::sliceChanged, this, [this](const QString& name) {
        // The refresh writes to the ticket slice and not to "items", so it does not call itself
        // again. When no stock differs, it writes nothing.
        if (name == QLatin1String("items")) m_sale->refreshStock();
    });
    for (const QString& keys : {QStringLiteral("Alt+V"), QStringLiteral("Alt+Shift+V")}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        // The shortcut works while the focus is within this screen, so the same keys stay free for
        // other screens.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Going through the button keeps the keyboard under the same rules as the mouse: with
            // an empty ticket or a reason against selling the button is disabled and the keys do
            // nothing.
            if (m_panel->sellButton()->isEnabled()) m_panel->sellButton()->click();
        });
    }
    for (const QString& keys : {QStringLiteral("Alt+I"), QStringLiteral("Alt+Shift+I")}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &SaleScreen::newItemRequested);
    }
}

SaleScreen::~SaleScreen() = default;

// Puts the catalogue to the left of the panel; both get the same stretch, so they share the width
// evenly as far as their minimum widths allow. Either argument may be null: without a catalogue
// the layout stays as it is, and without a search box focusSearch does nothing.
void SaleScreen::setCatalogue(QWidget* catalogue, QWidget* searchBox) {
    // The catalogue keeps room enough for a name and a price whatever the ticket's header holds.
    if (catalogue) {
        catalogue->setMinimumWidth(340);
        // The cast relies on the constructor having installed a QHBoxLayout on this widget. Index
        // 0 places the catalogue before the panel, which is already there.
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, catalogue, 1);
    }
    m_searchBox = searchBox;
}

// This setter and the next two reach panel methods that refresh at once, so the hooks may be set
// at a time when the panel already shows a ticket.
void SaleScreen::setSellBlockers(std::function<QStringList()> blockers) { m_panel->setSellBlockers(std::move(blockers)); }

void SaleScreen::setPreInvoicePrinter(std::function<void()> print) { m_panel->setPreInvoicePrinter(std::move(print)); }

void SaleScreen::setNumerationHooks(NumerationHooks hooks) { m_panel->setNumerationHooks(std::move(hooks)); }

void SaleScreen::setProductKeySaver(ProductKeySaver save) { m_panel->setProductKeySaver(std::move(save)); }

void SaleScreen::addItem(const json& item) {
    // The result is not needed here: a notice from the operation travels through Sale::notice, and
    // the focus returns to the search box whether or not the item was added.
    m_sale->addItemRecord(item);
    focusSearch();
}

void SaleScreen::showNotice(const Notice& notice) {
    // Without an overlay the notice is dropped silently.
    if (m_toasts) m_toasts->showToast(toastOf(notice));
}

void SaleScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Also runs when the user comes back from another screen, so typing starts a product search
    // straight away.
    focusSearch();
    Q_EMIT shown();
}

void SaleScreen::focusSearch() {
    if (m_searchBox) m_searchBox->setFocus(Qt::OtherFocusReason);
}

// ---- ticket panel

TicketPanel::TicketPanel(Sale& sale, TicketModel& model, Clock& clock, QWidget* parent)
    : QWidget(parent), m_sale(sale), m_model(model), m_clock(clock) {
    // The fixed widgets are created once here, and refresh later fills them. Rows of the ticket
    // and of the summary are the exception: they are made anew with each rebuild.
    setObjectName(QStringLiteral("ticketArea"));
    auto* layout = new QVBoxLayout(this);

    // The title with the header's actions on one line, the client and the quick options under
    // them: the panel stays narrow enough to leave the catalogue its room.
    auto* titles = new QHBoxLayout;
    m_title = plainLabel(QString(), this, "ticketTitle");
    // Properties such as role, tone and variant are set for style sheet selectors; they carry no
    // behaviour.
    m_title->setProperty("role", QStringLiteral("heading"));
    // The numeration's name is the quick option's text; the label stays for the other views.
    m_numeration = plainLabel(QString(), this, "ticketNumeration");
    m_numeration->hide();
    m_client = plainLabel(QString(), this, "ticketClient");
    // A long client name is cut rather than widening the column (the tooltip holds it whole).
    m_client->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The ignored size hint lets the label shrink below its text, and this minimum keeps it from
    // vanishing beside the option boxes.
    m_client->setMinimumWidth(120);
    titles->addWidget(m_title);
    titles->addStretch(1);
    layout->addLayout(titles);
    auto* header = new QHBoxLayout;
    header->addWidget(m_client, 3);
    // Quick options: the sale's price list, numeration and currency.
    auto option = [this](const char* name) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        // The box asks for room for six characters and not for its longest entry, since a long
        // price list or numeration name would otherwise widen the whole ticket column.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
        return box;
    };
    m_priceLists = option("priceListOption");
    m_numerations = option("numerationOption");
    m_currencies = option("currencyOption");
    header->addWidget(m_priceLists, 2);
    header->addWidget(m_numerations, 3);
    // Without the right to list numerations the option gives way to the reason.
    m_numerationLocked = plainLabel(QString(), this, "numerationPermission");
    m_numerationLocked->setWordWrap(true);
    m_numerationLocked->setProperty("tone", QStringLiteral("warning"));
    m_numerationLocked->hide();
    header->addWidget(m_numerationLocked, 3);
    header->addWidget(m_currencies, 1);
    // Costa Rica: the economic activity the document is issued under.
    m_activities = option("economicActivityOption");
    m_activities->hide();
    // On a row of its own: activity names are long, and the row above is full already.
    auto* activityRow = new QHBoxLayout;
    activityRow->addWidget(m_activities, 1);
    // Wires a box whose entry, taken as it is, becomes one setting of the ticket. The entry's data
    // is the record as json text, written by fillQuickOptions; it is parsed back and handed to
    // setSettings under the given key.
    auto pick = [this](QComboBox* box, const char* key) {
        connect(box, &QComboBox::activated, this, [this, box, key](int index) {
            // fillQuickOptions raises this flag while it empties and refills the boxes, so a
            // selection made by the refill cannot be mistaken for the user's choice and written to
            // the ticket.
            if (m_filling) return;
            const json record = json::parse(box->itemData(index).toString().toStdString(), nullptr, false);
            // The parser is called without exceptions, so unreadable text comes back as a
            // discarded value. Such an entry changes nothing.
            if (record.is_discarded()) return;
            m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) { setSettings(t, c, json{{key, record}}); });
        });
    };
    pick(m_priceLists, "priceList");
    pick(m_activities, "economicActivity");
    connect(m_numerations, &QComboBox::activated, this, [this](int index) {
        if (m_filling) return;
        json record = json::parse(m_numerations->itemData(index).toString().toStdString(), nullptr, false);
        // Group headings carry nothing; a blocked numeration is never taken, however it was reached.
        if (!record.is_object() || record.value("isDisabled", json()) == true) {
            // The box already shows the entry that was picked. As the ticket did not change, no
            // signal would correct it, so the refresh puts the box back on the ticket's
            // numeration.
            refresh();
            return;
        }
        // Both fields describe the entry in the picker at this moment and not the numeration
        // itself, so they must not travel into the ticket.
        record.erase("isDisabled");
        record.erase("disabledReason");
        m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) { setSettings(t, c, json{{"numeration", record}}); });
    });
    connect(m_currencies, &QComboBox::activated, this, [this](int index) {
        if (m_filling) return;
        // The first entry is the company's own currency (no conversion).
        json record = json::parse(m_currencies->itemData(index).toString().toStdString(), nullptr, false);
        // The company's own currency is stored with empty data, which does not parse. The null
        // record then takes a foreign currency off the ticket.
        if (record.is_discarded()) record = nullptr;
        m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) { setSettings(t, c, json{{"currency", record}}); });
    });
    // Header actions: the open ticket on paper, the sale's settings, the global discount.
    // Short texts keep the ticket column narrow; the tooltips say the whole of it.
    m_preInvoice = new QPushButton(this);
    m_preInvoice->setObjectName(QStringLiteral("printPreInvoice"));
    m_preInvoice->hide();
    connect(m_preInvoice, &QPushButton::clicked, this, [this] {
        // The hook is optional and the ticket can be empty, so both are tested again at the click.
        if (m_printPreInvoice && !m_model.ticket().items.empty()) m_printPreInvoice();
    });
    titles->addWidget(m_preInvoice);
    m_settings = new QPushButton(this);
    m_settings->setObjectName(QStringLiteral("saleSettingsButton"));
    connect(m_settings, &QPushButton::clicked, this, &TicketPanel::openSettings);
    titles->addWidget(m_settings);
    m_discount = new QPushButton(this);
    m_discount->setObjectName(QStringLiteral("globalDiscountButton"));
    connect(m_discount, &QPushButton::clicked, this, &TicketPanel::openGlobalDiscount);
    titles->addWidget(m_discount);
    layout->addLayout(header);
    layout->addLayout(activityRow);

    // The numeration's notice: why a blocked one cannot sell and where to ask for another, or the
    // provisional ticket an offline electronic sale becomes.
    m_numerationNotice = new QFrame(this);
    m_numerationNotice->setObjectName(QStringLiteral("numerationNotice"));
    auto* noticeLayout = new QVBoxLayout(m_numerationNotice);
    noticeLayout->setContentsMargins(8, 6, 8, 6);
    m_numerationNoticeTitle = plainLabel(QString(), m_numerationNotice, "numerationNoticeTitle");
    m_numerationNoticeTitle->setWordWrap(true);
    m_numerationNoticeText = plainLabel(QString(), m_numerationNotice, "numerationNoticeText");
    m_numerationNoticeText->setWordWrap(true);
    m_numerationHelp = new QPushButton(m_numerationNotice);
    m_numerationHelp->setObjectName(QStringLiteral("numerationHelp"));
    m_numerationHelp->setProperty("variant", QStringLiteral("link"));
    // The link takes no keyboard focus, so a click on it leaves the cursor where the cashier was
    // typing.
    m_numerationHelp->setFocusPolicy(Qt::NoFocus);
    connect(m_numerationHelp, &QPushButton::clicked, this, [this] {
        // The panel opens no page itself. It passes the address that fillNumerations stored last
        // to the hook, and does nothing when either is missing.
        if (m_numerationHooks.openUrl && !m_numerationHelpPage.isEmpty()) m_numerationHooks.openUrl(QUrl(m_numerationHelpPage));
    });
    noticeLayout->addWidget(m_numerationNoticeTitle);
    noticeLayout->addWidget(m_numerationNoticeText);
    noticeLayout->addWidget(m_numerationHelp, 0, Qt::AlignLeft);
    m_numerationNotice->hide();
    layout->addWidget(m_numerationNotice);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_lines = new QWidget(scroll);
    m_lines->setObjectName(QStringLiteral("ticketLines"));
    m_linesLayout = new QVBoxLayout(m_lines);
    m_linesLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch pushes the rows to the top and has to remain the last item of the layout.
    // rebuildLines counts on it: it clears everything before it and inserts new rows in front of
    // it.
    m_linesLayout->addStretch(1);
    scroll->setWidget(m_lines);
    layout->addWidget(scroll, 1);
    m_empty = plainLabel(QString(), this, "emptyState");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    // The invitation and the scroll area have the same stretch, and rebuildLines shows one of the
    // two at a time, so the invitation fills the space the lines would take.
    layout->addWidget(m_empty, 1);
    m_linesArea = scroll;

    m_summary = new QWidget(this);
    m_summary->setObjectName(QStringLiteral("ticketSummary"));
    m_summaryLayout = new QVBoxLayout(m_summary);
    m_summaryLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_summary);

    auto* footer = new QHBoxLayout;
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("clearTicket"));
    connect(m_clear, &QPushButton::clicked, this, &TicketPanel::confirmClear);
    m_sell = new QPushButton(this);
    m_sell->setObjectName(QStringLiteral("sellButton"));
    m_sell->setProperty("role", QStringLiteral("primary"));
    // The panel merely passes the request on; the sale itself is carried out by whoever listens to
    // the signal.
    connect(m_sell, &QPushButton::clicked, this, &TicketPanel::sellRequested);
    footer->addWidget(m_clear);
    footer->addWidget(m_sell, 1);
    layout->addLayout(footer);

    connect(&m_model, &TicketModel::changed, this, &TicketPanel::refresh);
    // A numeration's block follows the connection, which the ticket's model does not watch.
    connect(&m_sale.state(), &Store::sliceChanged, this, [this](const QString& name) {
        // The app slice also changes for reasons that do not matter here. Comparing the network
        // status avoids a refresh, which would throw away and rebuild the rows, for each of them.
        if (name != QLatin1String("app")) return;
        const std::string& network = m_sale.state().get<AppSlice>().networkStatus;
        if (network == m_lastNetworkStatus) return;
        m_lastNetworkStatus = network;
        refresh();
    });
    retranslate();
    // Taken over before the first refresh. Otherwise a ticket that already holds products out of
    // stock when the panel is built would count as a change and raise a notice half a second
    // later.
    m_lastOutOfStock = m_model.ticket().itemsOutOfStock;
    refresh();
}

TicketPanel::~TicketPanel() {
    // The scheduled callback captures this panel, so it must not fire once the panel is gone.
    if (m_outOfStockTimer) m_clock.cancel(*m_outOfStockTimer);
}

void TicketPanel::setSellBlockers(std::function<QStringList()> blockers) {
    // The function is kept and asked again at each refresh. What it returns is shown as the sell
    // button's tooltip, and a single reason is enough to disable the button.
    m_blockers = std::move(blockers);
    refresh();
}

void TicketPanel::setPreInvoicePrinter(std::function<void()> print) {
    m_printPreInvoice = std::move(print);
    refresh();
}

void TicketPanel::setNumerationHooks(NumerationHooks hooks) {
    m_numerationHooks = std::move(hooks);
    refresh();
}

store::BlockContext saleBlockContext(const Store& state, Clock& clock, const QStringList& offlineCompanies) {
    // The status becomes two separate answers: "offline" clears the first, "intermittent" clears
    // the second, and another status leaves both true. Date and time zone come from one reading of
    // the company's clock, so they cannot fall on different sides of midnight.
    const std::string& network = state.get<AppSlice>().networkStatus;
    const QDateTime now = clock.companyNow();
    return store::blockContext(state, now.date(), now.timeZone(), network != "offline", network != "intermittent",
                               store::isElectronicOfflineEnabled(state.get<AuthSlice>(), offlineCompanies));
}

store::BlockContext TicketPanel::numerationContext() const {
    // A context from the hook replaces the panel's own entirely. The fallback passes an empty list
    // of offline companies.
    if (m_numerationHooks.context) return m_numerationHooks.context();
    return saleBlockContext(m_sale.state(), m_clock, {});
}

// Redraws the whole panel from the model. It runs after each change of the ticket and also for a
// new language, a new network status and newly set hooks, so it must be repeatable and must not
// write to the ticket: a write would make the model emit changed and lead back here.
void TicketPanel::refresh() {
    const ActiveInvoice& ticket = m_model.ticket();
    const TicketContext& ctx = m_model.context();
    retranslate();
    const auto [key, spanish] = ticketTitle(ctx.country, effectiveNumeration(ticket, ctx));
    m_title->setText(capitalize(tx(key, spanish)));
    const json& numeration = effectiveNumeration(ticket, ctx);
    m_numeration->setText(numeration.is_object() ? QString::fromStdString(textOf(numeration.value("name", json()))) : QString());
    // Without a chosen client the country's walk-in client stands in.
    m_client->setText(ticket.client.is_object() ? QString::fromStdString(textOf(ticket.client.value("name", json())))
                                                : store::walkInClient(QString::fromStdString(ctx.country)).name);
    // The label may be too narrow for the name, so the tooltip repeats it in full.
    m_client->setToolTip(m_client->text());
    fillQuickOptions();
    // The pre-invoice is for stations that keep several sales open (the bill handed to a table).
    const json& station = selectedStation(m_sale.state());
    // Two conditions have to meet: somebody set a printer, and the selected station keeps parked
    // tickets. An empty ticket leaves the button in sight but disabled.
    m_preInvoice->setVisible(m_printPreInvoice && parkedTicketsEnabled(station));
    m_preInvoice->setEnabled(!ticket.items.empty());
    m_settings->setVisible(hasSettings());
    rebuildLines();
    rebuildSummary();

    // The count is a Decimal, since a quantity need not be whole. Exactly 1 takes the singular; 0,
    // 1.5 or 3 take the plural. The button that empties the ticket doubles as the counter.
    const Decimal units = m_model.totals().itemsCount;
    m_clear->setText(QStringLiteral("%1 %2").arg(QString::fromStdString(units.toString()),
                                                 units == 1 ? text("product", "producto") : text("products", "productos")));
    m_clear->setEnabled(!ticket.items.empty());
    // Collects the reasons against selling, the ticket's own first and then those of the hook.
    // With none and at least one line the button is enabled; otherwise the tooltip lists them one
    // below the other. An empty ticket disables the button without giving a reason.
    QStringList reasons;
    if (!ticket.itemsOutOfStock.empty()) reasons << text("thereAreProductsOutOfStock", "Hay productos agotados");
    if (m_blockers) reasons << m_blockers();
    // The total as it is charged: in the decimals the payment takes (Mexico's total is in cents).
    MoneyFormat charged = m_model.format();
    // Works on a copy of the format, so the amounts in the lines and the summary keep the model's
    // own number of decimals.
    charged.decimals = paymentDecimals(ctx.country, m_model.mode(), ctx.decimal);
    m_sell->setText(QStringLiteral("%1 %2").arg(capitalize(text("sell", "vender")),
                                                QString::fromStdString(formatMoney(m_model.totals().total, charged))));
    m_sell->setEnabled(!ticket.items.empty() && reasons.isEmpty());
    m_sell->setToolTip(reasons.join(QLatin1Char('\n')));
    // Comes last because it may schedule a notice; the panel already shows the ticket that notice
    // speaks of.
    followOutOfStock();
}

void TicketPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Titles, rows and option texts are translated while they are built, so a new language needs
    // the full refresh and not just the fixed texts.
    if (event->type() == QEvent::LanguageChange) refresh();
}

void TicketPanel::retranslate() {
    // Sets the texts that do not depend on the ticket. The constructor calls it after creating the
    // widgets, because each one named here has to exist by then.
    m_preInvoice->setText(text("preInvoice", "Pre-Factura"));
    m_preInvoice->setToolTip(text("printPreInvoice", "Imprimir pre-factura"));
    m_settings->setText(text("invoiceSettings.short", "Ajustes"));
    m_settings->setToolTip(text("invoiceSettings", "Ajustes de la venta"));
    m_discount->setText(text("discount", "Descuento"));
    m_discount->setToolTip(text("globalDiscounts", "Descuentos globales"));
    m_numerationLocked->setText(text("userNotAllowed.number-templates.index", "No tienes permiso para ver las numeraciones"));
    m_empty->setText(text("emptyTicket", "Aquí verás los productos que elijas para tu próxima venta"));
}

void TicketPanel::fillQuickOptions() {
    // Stays raised until the end of the method, over the refill of the numerations too.
    m_filling = true;
    const ActiveInvoice& ticket = m_model.ticket();
    const TicketContext& ctx = m_model.context();
    auto fill = [](QComboBox* box, const json& records, const json& current) {
        // Each entry shows the record's name and carries the whole record as json text, so the
        // handler needs no second lookup. Ids are compared as text, which lets a number match the
        // same id kept as a string. If records is not an array, the box stays empty.
        box->clear();
        const std::string currentId = current.is_object() ? textOf(current.value("id", json())) : std::string();
        if (!records.is_array()) return;
        for (const auto& record : records) {
            if (!record.is_object()) continue;
            box->addItem(QString::fromStdString(textOf(record.value("name", json()))), QString::fromStdString(record.dump()));
            if (textOf(record.value("id", json())) == currentId) box->setCurrentIndex(box->count() - 1);
        }
    };
    // A ticket without a price list of its own shows the station's.
    fill(m_priceLists, ctx.priceLists, ticket.priceList.is_object() ? ticket.priceList : ctx.stationPriceList);
    // With a single price list there is nothing to choose, so the box is hidden.
    m_priceLists->setVisible(m_priceLists->count() > 1);
    fillNumerations();

    m_currencies->clear();
    const AuthSlice& auth = m_sale.state().get<AuthSlice>();
    if (multicurrency(auth) && m_sale.state().has<CurrenciesSlice>()) {
        const json& main = currency(auth);
        const std::string mainCode = main.is_object() ? textOf(main.value("code", json())) : std::string();
        // The first entry stands for the company's currency and has empty data, which the handler
        // turns into null. A dash is shown when that currency has no code.
        m_currencies->addItem(QString::fromStdString(mainCode.empty() ? std::string("—") : mainCode), QString());
        const std::string current = ticket.currency.is_object() ? textOf(ticket.currency.value("code", json())) : std::string();
        for (const auto& record : activeRecords(m_sale.state().get<CurrenciesSlice>().data)) {
            const std::string code = textOf(record.value("code", json()));
            // The main currency already has its entry. With the main currency COP and active
            // records COP, USD and EUR the box lists COP, USD, EUR, and a ticket in USD selects
            // the second entry.
            if (code.empty() || code == mainCode) continue;
            m_currencies->addItem(QString::fromStdString(code), QString::fromStdString(record.dump()));
            if (code == current) m_currencies->setCurrentIndex(m_currencies->count() - 1);
        }
    }
    // The box was emptied above, so a company without several currencies ends with no entries and
    // sees no box.
    m_currencies->setVisible(m_currencies->count() > 1);

    m_activities->clear();
    // Shows the activity in effect, which effectiveEconomicActivity works out from the ticket and
    // the context. An entry reads as code, dash and value.
    const json& activity = effectiveEconomicActivity(ticket, ctx);
    const std::string activityId = activity.is_object() ? textOf(activity.value("id", json())) : std::string();
    if (ctx.economicActivities.is_array()) {
        for (const auto& record : ctx.economicActivities) {
            if (!record.is_object()) continue;
            m_activities->addItem(QString::fromStdString(textOf(record.value("code", json())) + " - " + textOf(record.value("value", json()))),
                                  QString::fromStdString(record.dump()));
            if (textOf(record.value("id", json())) == activityId) m_activities->setCurrentIndex(m_activities->count() - 1);
        }
    }
    // Unlike the other boxes this one also shows for a single entry, so the cashier can see which
    // activity the document is issued under.
    m_activities->setVisible(m_activities->count() > 0);
    m_filling = false;
}

void TicketPanel::fillNumerations() {
    // Fills the numeration picker and the notice under the header. The permission governs the
    // picker alone: a user who may not list numerations still gets the notice when the one in use
    // is blocked.
    const Store& state = m_sale.state();
    const ActiveInvoice& ticket = m_model.ticket();
    const json& current = effectiveNumeration(ticket, m_model.context());
    const bool mayPickNumeration = hasPermissionTo(state.get<AuthSlice>(), "index", "number-templates");
    m_numerationLocked->setVisible(!mayPickNumeration);
    m_numerations->clear();
    // Until the numerations are in the state there is nothing to judge, so both the picker and an
    // earlier notice go away.
    if (!state.has<store::NumerationsSlice>()) {
        m_numerations->hide();
        m_numerationNotice->hide();
        return;
    }
    // The same context serves the view of the current numeration and the groups of the picker, so
    // the two cannot disagree about what is blocked.
    const store::BlockContext context = numerationContext();
    const store::SaleNumerationView view = store::saleNumerationView(state, current, context, m_numerationHooks.config);

    // The picker: the numerations in their groups; a blocked one is listed, greyed, with its reason,
    // and cannot be chosen.
    int options = 0;
    if (mayPickNumeration) {
        // Headings and greyed entries need flags and fonts of their own, which addItem does not
        // offer. The rows are therefore added straight to the standard item model a QComboBox uses
        // by default.
        auto* model = qobject_cast<QStandardItemModel*>(m_numerations->model());
        const std::string currentId = current.is_object() ? textOf(current.value("id", json())) : std::string();
        const json groups = store::groupedNumerations(state, context);
        for (const json& group : groups) {
            auto* heading = new QStandardItem(QString::fromStdString(textOf(group.value("label", json()))));
            // Without flags a heading can be neither selected nor enabled. It also has no data,
            // which the handler of the box takes as a reason to ignore it.
            heading->setFlags(Qt::NoItemFlags);
            QFont bold = m_numerations->font();
            bold.setBold(true);
            heading->setFont(bold);
            if (model) model->appendRow(heading);
            for (const json& option : group.value("options", json::array())) {
                QString label = QString::fromStdString(textOf(option.value("name", json())));
                auto* entry = new QStandardItem(label);
                // itemData reads the user role by default, so the handler finds the record under
                // it just as it does with entries made by addItem.
                entry->setData(QString::fromStdString(option.dump()), Qt::UserRole);
                // Comparing with true accepts a missing or null field as not disabled, without a
                // type error.
                if (option.value("isDisabled", json()) == true) {
                    const store::NumerationBlock block{std::string(), textOf(option.value("disabledReason", json()))};
                    const QString reason = store::blockMessage(block);
                    entry->setText(label + QStringLiteral(" — ") + reason);
                    entry->setToolTip(reason);
                    entry->setFlags(entry->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
                }
                if (model) model->appendRow(entry);
                // Counts the numerations without the headings, while the index below counts rows.
                // Two groups with two and one entries fill rows 0 to 4: headings at 0 and 3,
                // entries at 1, 2 and 4, and options ends at 3.
                ++options;
                if (!currentId.empty() && textOf(option.value("id", json())) == currentId)
                    m_numerations->setCurrentIndex(m_numerations->count() - 1);
            }
        }
    }
    // A single numeration offers no choice and hides the box, unless it is in error: then the box
    // has to be seen, as it carries the red tone and the reason.
    m_numerations->setVisible(mayPickNumeration && (options > 1 || view.fieldError));

    // The field in error while its numeration is blocked, with the reason as its tooltip.
    const QString tone = view.fieldError ? QStringLiteral("error") : QString();
    // A style sheet does not follow a changed property by itself, so the widget is unpolished and
    // polished again. The comparison saves that work on the many refreshes that leave the tone as
    // it was.
    if (m_numerations->property("tone").toString() != tone) {
        m_numerations->setProperty("tone", tone);
        m_numerations->style()->unpolish(m_numerations);
        m_numerations->style()->polish(m_numerations);
    }
    m_numerations->setToolTip(view.fieldError ? view.fieldTooltip : QString());

    if (view.block) {
        // A block goes before the warning about a provisional ticket, as both share one frame.
        // When neither applies, the old texts stay but the frame is hidden at the end.
        m_numerationNotice->setProperty("tone", QStringLiteral("error"));
        m_numerationNoticeTitle->setText(view.popoverTitle);
        m_numerationNoticeText->setText(view.popoverText);
        m_numerationHelp->setText(view.popoverButton);
        m_numerationHelpPage = view.helpPage;
        // The link is offered if there is both a hook to open it and a page to open.
        m_numerationHelp->setVisible(static_cast<bool>(m_numerationHooks.openUrl) && !view.helpPage.isEmpty());
    } else if (view.provisionalTicketWarning) {
        m_numerationNotice->setProperty("tone", QStringLiteral("warning"));
        m_numerationNoticeTitle->setText(view.warningTitle);
        m_numerationNoticeText->setText(view.warningDescription);
        m_numerationHelp->hide();
        m_numerationHelpPage.clear();
    }
    // The tone of the frame may have changed above, and this makes its style take effect.
    m_numerationNotice->style()->unpolish(m_numerationNotice);
    m_numerationNotice->style()->polish(m_numerationNotice);
    m_numerationNotice->setVisible(view.block.has_value() || view.provisionalTicketWarning);
}

void TicketPanel::followOutOfStock() {
    // Raises one notice after the list of products out of stock has settled. A refresh that leaves
    // the list unchanged returns here, so it neither repeats the notice nor puts off one that is
    // waiting.
    const auto& list = m_model.ticket().itemsOutOfStock;
    if (list == m_lastOutOfStock) return;
    m_lastOutOfStock = list;
    // A further change within 500 ms replaces the waiting notice. Changes at 0, 200 and 400 ms
    // give one notice at 900 ms instead of three.
    if (m_outOfStockTimer) m_clock.cancel(*m_outOfStockTimer);
    m_outOfStockTimer = m_clock.schedule(500, [this] {
        // The timer has fired, so its handle is dropped first; otherwise the next change or the
        // destructor would try to cancel a timer that is over.
        m_outOfStockTimer.reset();
        // The list may have emptied during the wait, for example because the cashier removed the
        // product.
        if (m_model.ticket().itemsOutOfStock.empty()) return;
        // The title has no place holder, so the sign goes into the text. The suffix is a key of
        // its own and is added behind the translated text, and the toast stays for 2000 ms.
        Notice notice{Notice::Kind::Error,
                      QStringLiteral("thereAreProductsOutOfStock"),
                      QStringLiteral("Hay productos agotados"),
                      QStringLiteral("productsOutOfStock.description"),
                      QStringLiteral("Revisa si tienes compras por registrar o edita los productos marcados con {} y "
                                     "actívales la opción de"),
                      {QStringLiteral("⊝")},
                      2000,
                      QStringLiteral("negativeSaleOption.lower"),
                      QStringLiteral("“venta en negativo”")};
        Q_EMIT noticeRaised(notice);
    });
}

void TicketPanel::rebuildLines() {
    // Takes items from the front until the closing stretch is left. The layout does not own the
    // widgets, so each is discarded apart from its layout item.
    while (m_linesLayout->count() > 1) {
        QLayoutItem* item = m_linesLayout->takeAt(0);
        if (item->widget()) discard(item->widget());
        delete item;
    }
    const ActiveInvoice& ticket = m_model.ticket();
    const TicketContext& ctx = m_model.context();
    // An empty ticket shows its invitation in the middle of the panel, in place of the lines.
    m_empty->setVisible(ticket.items.empty());
    m_linesArea->setVisible(!ticket.items.empty());
    for (int i = 0; i < static_cast<int>(ticket.items.size()); ++i) {
        const TicketLine& line = ticket.items[i];
        // The rounded mode and the mode with decimals calculate a line differently. The line has
        // to follow the mode the model used for the totals, or the amounts would not add up to the
        // sum below.
        const LineValues values = m_model.mode() == PrecisionMode::Rounded
                                      ? calculateSingleItemValues(line, ctx.decimal)
                                      : calculateSingleItemValuesWithDecimals(line, ctx.decimal, false, ctx.country);
        auto* row = new QFrame(m_lines);
        row->setObjectName(QStringLiteral("ticketLine"));
        auto* rowLayout = new QVBoxLayout(row);
        auto* top = new QHBoxLayout;
        auto* name = new QPushButton(QString::fromStdString(line.name), row);
        name->setObjectName(QStringLiteral("lineName"));
        name->setFlat(true);
        name->setStyleSheet(QStringLiteral("text-align: left;"));
        // Handlers keep the position of the line and not a copy of it. That works because a change
        // of the ticket rebuilds the rows, so a visible row's position matches the ticket.
        connect(name, &QPushButton::clicked, this, [this, i] { editLine(i); });
        top->addWidget(name, 1);
        top->addWidget(plainLabel(m_model.money(values.total), row, "lineTotal"));
        rowLayout->addLayout(top);

        auto* controls = new QHBoxLayout;
        controls->addWidget(plainLabel(m_model.money(values.price), row, "linePrice"), 1);
        auto* minus = new QPushButton(QStringLiteral("−"), row);
        minus->setObjectName(QStringLiteral("decrease"));
        auto* quantity = plainLabel(QString::fromStdString(line.quantity.toString()), row, "lineQuantity");
        auto* plus = new QPushButton(QStringLiteral("+"), row);
        plus->setObjectName(QStringLiteral("increase"));
        auto* remove = new QPushButton(QStringLiteral("×"), row);
        remove->setObjectName(QStringLiteral("removeLine"));
        remove->setToolTip(text("delete", "eliminar"));
        controls->addWidget(minus);
        controls->addWidget(quantity);
        controls->addWidget(plus);
        controls->addWidget(remove);
        rowLayout->addLayout(controls);
        connect(minus, &QPushButton::clicked, this, [this, i] {
            // On screen a line of one unit goes away instead of staying at one.
            const auto& items = m_model.ticket().items;
            // A quantity of 1 or less removes the line and 2 goes down to 1. A fraction such as
            // 0.5 also counts as the last unit.
            if (i < static_cast<int>(items.size()) && items[i].quantity <= 1)
                m_sale.apply([i](ActiveInvoice& t, const TicketContext& c) { removeItem(t, c, i); });
            else
                m_sale.apply([i](ActiveInvoice& t, const TicketContext& c) { decreaseItem(t, c, i); });
            Q_EMIT lineChanged();
        });
        connect(plus, &QPushButton::clicked, this, [this, i] {
            // The result is returned so that apply can emit the notice the operation may hand
            // back. The lambdas for decreasing and removing return nothing.
            m_sale.apply([i](ActiveInvoice& t, const TicketContext& c) { return increaseItem(t, c, i); });
            Q_EMIT lineChanged();
        });
        connect(remove, &QPushButton::clicked, this, [this, i] {
            m_sale.apply([i](ActiveInvoice& t, const TicketContext& c) { removeItem(t, c, i); });
            Q_EMIT lineChanged();
        });
        // The place under the line has room for the title of a warning alone; its text is left out
        // here.
        for (const Notice& warning : lineWarnings(ticket, ctx, i)) {
            auto* label = plainLabel(toastOf(warning).title, row, "lineWarning");
            label->setWordWrap(true);
            label->setProperty("tone", warning.kind == Notice::Kind::Error ? QStringLiteral("error") : QStringLiteral("warning"));
            rowLayout->addWidget(label);
        }
        // The last position belongs to the stretch, so the row goes in just before it and the rows
        // keep the ticket's order.
        m_linesLayout->insertWidget(m_linesLayout->count() - 1, row);
    }
}

void TicketPanel::rebuildSummary() {
    // The summary mixes rows, which are layouts, with the button for adding a tip, which is a
    // widget. Deleting a row's layout would leave its labels behind as children of the summary, so
    // they are taken out and discarded one by one first.
    while (QLayoutItem* item = m_summaryLayout->takeAt(0)) {
        if (item->widget()) discard(item->widget());
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                if (inner->widget()) discard(inner->widget());
                delete inner;
            }
        }
        delete item;
    }
    const ActiveInvoice& ticket = m_model.ticket();
    const TicketContext& ctx = m_model.context();
    const TicketTotals& totals = m_model.totals();
    m_summary->setVisible(summaryVisible(ticket, ctx));
    if (!m_summary->isVisible()) return;
    auto addRow = [&](const QString& label, const QString& value, const char* name) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(label, m_summary), 1);
        row->addWidget(plainLabel(value, m_summary, name));
        m_summaryLayout->addLayout(row);
        return row;
    };
    // Without discount and taxes the summary shows no subtotal. With a discount there are two: one
    // before it and one after it, and the taxes follow.
    const bool discounted = totals.discount > 0;
    if (discounted || !totals.taxes.empty()) addRow(text("subtotal", "subtotal"), m_model.money(totals.subtotal), "summarySubtotal");
    if (discounted) {
        addRow(text("discount", "descuento"), QStringLiteral("-") + m_model.money(totals.discount), "summaryDiscount");
        addRow(text("subtotal", "subtotal"), m_model.money(totals.discSubtotal), "summaryDiscSubtotal");
    }
    for (const auto& tax : totals.taxes) addRow(QString::fromStdString(tax.name), m_model.money(tax.value), "summaryTax");
    if (ctx.tipEnabled) {
        if (ticket.tip.include) {
            QString label = text("tips", "Propinas");
            if (ticket.tip.type == "PERCENTAGE")
                label += QStringLiteral(" (%1%)").arg(QString::fromStdString(tipPercentage(ticket.tip).toString()));
            // The new row holds the label at 0 and the amount at 1, so inserting at 1 puts the
            // edit button between the two.
            auto* row = addRow(label, m_model.money(totals.tip), "summaryTip");
            auto* edit = new QPushButton(text("edit", "editar"), m_summary);
            edit->setObjectName(QStringLiteral("editTip"));
            connect(edit, &QPushButton::clicked, this, &TicketPanel::openTip);
            row->insertWidget(1, edit);
        } else {
            auto* add = new QPushButton(text("tips.add", "Agregar propina"), m_summary);
            add->setObjectName(QStringLiteral("addTip"));
            // The context is captured by copy, because the button outlives this method and the
            // model replaces its context with each recomputation.
            connect(add, &QPushButton::clicked, this, [this, ctx] {
                m_sale.apply([&](ActiveInvoice& t, const TicketContext&) {
                    Tip tip = t.tip;
                    tip.include = true;
                    tip.type = "PERCENTAGE";
                    // Starts from the suggested percentage or from 10 when there is none. The rest
                    // of the former tip, such as a fixed value, is kept.
                    tip.percentage = ctx.tipSuggestedValue.value_or(Decimal(10));
                    setTip(t, tip);
                });
            });
            m_summaryLayout->addWidget(add);
        }
    }
}

void TicketPanel::confirmClear() {
    if (m_model.ticket().items.empty()) return;
    auto* dialog = new Dialog(text("clearTicket.title", "¿Quieres vaciar la venta?"), window());
    dialog->setObjectName(QStringLiteral("clearTicketDialog"));
    // The dialog deletes itself on closing, so no pointer to it is kept. The handlers use it as
    // their context object and end with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* body = plainLabel(text("clearTicket.text", "Se quitarán todos los productos de esta venta."), dialog);
    body->setWordWrap(true);
    dialog->body()->addWidget(body);
    auto* cancel = dialog->addButton(text("cancel", "Cancelar"));
    auto* confirm = dialog->addButton(text("confirm", "Confirmar"), true);
    confirm->setObjectName(QStringLiteral("confirmClear"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog] {
        m_sale.apply([](ActiveInvoice& t, const TicketContext&) { clear(t); });
        dialog->accept();
        Q_EMIT lineChanged();
    });
    // open shows the dialog and returns at once. The ticket is cleared later, in the handler of
    // the confirm button.
    dialog->open();
}

void TicketPanel::editLine(int index) {
    const ActiveInvoice& ticket = m_model.ticket();
    // The index comes from a row's handler and is checked against the ticket as it stands now.
    if (index < 0 || index >= static_cast<int>(ticket.items.size())) return;
    // Line and context are copied because the panel stays open after this method returns.
    // References into the model would not survive the next change of the ticket.
    const TicketLine line = ticket.items[index];
    const TicketContext ctx = m_model.context();
    // One edit panel exists at a time; opening another line drops the earlier panel with whatever
    // was typed in it.
    delete m_editPanel;
    m_editPanel = new SidePanel(capitalize(text("editSell", "editar venta")), window());
    m_editPanel->setObjectName(QStringLiteral("lineEditPanel"));
    connect(m_editPanel, &SidePanel::closed, this, &TicketPanel::lineChanged);
    auto* body = m_editPanel->body();
    body->addWidget(plainLabel(QString::fromStdString(line.name), m_editPanel));
    auto field = [&](const char* key, const char* spanish, const QString& value, const char* name) {
        body->addWidget(plainLabel(capitalize(text(key, spanish)), m_editPanel));
        auto* edit = new QLineEdit(value, m_editPanel);
        edit->setObjectName(QString::fromUtf8(name));
        body->addWidget(edit);
        return edit;
    };
    auto* price = field("price", "precio", QString::fromStdString(line.price.toString()), "editPrice");
    // A locked field is disabled and not left out. The save handler still reads it and so hands
    // the line's own price back with the other values.
    price->setEnabled(ctx.canEditPrice);
    if (!ctx.canEditPrice)
        price->setToolTip(text("noPermissionToEditPrice", "no tienes permisos para editar el precio de los productos"));
    auto* discount = field("discount", "descuento", QString::fromStdString(line.discount.toString()), "editDiscount");
    discount->setEnabled(ctx.canEditDiscount);
    if (!ctx.canEditDiscount)
        discount->setToolTip(text("noPermissionToEditDiscount", "no tienes permisos para editar el descuento de los productos"));
    QLineEdit* nature = nullptr;
    // The field exists for Costa Rica alone. In other countries the pointer stays null, and the
    // save handler takes that as a sign to skip the check.
    if (ctx.country == "costaRica")
        nature = field("discountNature", "naturaleza del descuento", QString::fromStdString(line.discountNature.value_or("")), "editNature");
    QLineEdit* productKey = nullptr;
    std::string initialKey;
    if (ctx.country == "costaRica") {
        // The code may be stored as an object with a member "key" or as a bare value; both end up
        // as the same text. initialKey is remembered so that saving can tell whether the cashier
        // changed it.
        const json key = line.record ? member(*line.record, "productKey") : json();
        initialKey = key.is_object() ? textOf(member(key, "key")) : textOf(key);
        productKey = field("productKey", "código del producto", QString::fromStdString(initialKey), "editProductKey");
    }
    auto* quantity = field("quantity", "cantidad", QString::fromStdString(line.quantity.toString()), "editQuantity");
    body->addWidget(plainLabel(capitalize(text("taxes", "impuestos")), m_editPanel));
    auto* taxes = new QListWidget(m_editPanel);
    taxes->setObjectName(QStringLiteral("editTaxes"));
    std::vector<Tax> offered;
    if (m_sale.state().has<TaxesSlice>()) {
        for (const auto& record : activeRecords(m_sale.state().get<TaxesSlice>().data)) offered.push_back(taxFromJson(record));
    }
    // Adds taxes the line already has but the active list lacks. Without them such a tax would
    // have no row, and saving would take it off the line unnoticed.
    for (const auto& tax : line.taxes) {
        if (std::none_of(offered.begin(), offered.end(), [&](const Tax& t) { return t.id == tax.id; })) offered.push_back(tax);
    }
    for (const auto& tax : offered) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2%)").arg(QString::fromStdString(tax.name),
                                                                       QString::fromStdString(percentageText(tax))), taxes);
        // Rows are added in the order of offered and the list is not sorted, so row i belongs to
        // offered[i]. The save handler relies on this.
        const bool on = std::any_of(line.taxes.begin(), line.taxes.end(), [&](const Tax& t) { return t.id == tax.id; });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    body->addWidget(taxes);
    auto* description = field("description", "descripción", QString::fromStdString(line.description), "editDescription");
    auto* error = plainLabel(QString(), m_editPanel, "editError");
    error->setWordWrap(true);
    error->hide();
    body->addWidget(error);
    auto* save = new QPushButton(text("save", "Guardar"), m_editPanel);
    save->setObjectName(QStringLiteral("editSave"));
    save->setProperty("role", QStringLiteral("primary"));
    body->addWidget(save);
    body->addStretch(1);
    // The values and widget pointers are captured by copy, as the locals above are gone when the
    // button is clicked. With the panel as context object the connection ends together with these
    // widgets.
    connect(save, &QPushButton::clicked, m_editPanel, [=, this] {
        // A price that is blank or not a number is refused: read as 0 it would sell the line free
        // and mark it as priced by hand. A mistyped discount or quantity is refused the same way
        // (a blank discount is none; a quantity of 0 removes the line, as the minus button does).
        const std::optional<Decimal> typedPrice = typedDecimal(price->text());
        if (!typedPrice || typedPrice->isNegative()) {
            error->setText(text("editPriceInvalid", "Escribe el precio con números, por ejemplo 1500 o 1500,50"));
            error->show();
            price->setFocus();
            return;
        }
        // Keeps a blank discount apart from an unreadable one, since typedDecimal gives no value
        // for both. Blank passes and becomes 0 further down; "abc" is refused.
        const bool discountTyped = !discount->text().trimmed().isEmpty();
        const std::optional<Decimal> typedDiscount = typedDecimal(discount->text());
        const std::optional<Decimal> typedQuantity = typedDecimal(quantity->text());
        if ((discountTyped && (!typedDiscount || typedDiscount->isNegative())) || !typedQuantity || typedQuantity->isNegative()) {
            error->setText(text("editNumberInvalid", "Revisa el descuento y la cantidad: escríbelos con números"));
            error->show();
            return;
        }
        LineEdit edit;
        edit.price = *typedPrice;
        edit.discount = typedDiscount.value_or(Decimal());
        edit.quantity = *typedQuantity;
        edit.description = description->text().toStdString();
        // Collects the checked taxes anew, so the line gets this set in place of its former one
        // and an unchecked tax is dropped.
        for (int i = 0; i < taxes->count(); ++i)
            if (taxes->item(i)->checkState() == Qt::Checked) edit.taxes.push_back(offered[static_cast<std::size_t>(i)]);
        // The limit itself is allowed: with a maximum of 10, a discount of 10 passes and 10.5 is
        // refused.
        if (edit.discount > ctx.maxDiscount) {
            error->setText(text("maxDiscountAllowed", "el porcentaje máximo de descuento permitido para tu usuario es") +
                           QLatin1Char(' ') + QString::fromStdString(ctx.maxDiscount.toString()));
            error->show();
            return;
        }
        if (nature) {
            // The reason for the discount is asked for when there is a discount; with 0 it may
            // stay blank.
            if (edit.discount > 0 && nature->text().trimmed().isEmpty()) {
                error->setText(text("youNeedToAddDiscountNature", "necesitas agregar la naturaleza del descuento"));
                error->show();
                return;
            }
            edit.discountNature = nature->text().trimmed().toStdString();
        }
        const std::string lineId = line.id;
        // Shared by the direct save and the one that waits for the product code. It captures
        // copies of the index and the id because the second case runs after this handler has
        // returned.
        auto commit = [this, index, lineId](const LineEdit& values) {
            // The ticket may have changed while the code was saved: only the same line is edited.
            const auto& items = m_model.ticket().items;
            if (index >= static_cast<int>(items.size()) || items[index].id != lineId) return;
            const TicketResult result =
                m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) { return editItem(t, c, index, values); });
            // When the edit is not applied the panel stays open with the typed values, so the
            // cashier can correct them.
            if (!result.applied || !m_editPanel) return;
            m_editPanel->close();
            Q_EMIT lineChanged();
        };
        const std::string key = productKey ? productKey->text().trimmed().toStdString() : std::string();
        // The direct way is taken when there is no code field, when the code is unchanged or
        // blank, or when no saver was set. A blanked code is thus not sent to the item.
        if (!productKey || key == initialKey || key.empty() || !m_saveProductKey) {
            commit(edit);
            return;
        }
        // A new product code is saved to the item first; the line takes it only once it is.
        save->setEnabled(false);
        error->hide();
        // The answer may come after the panel was closed and deleted. The button and the error
        // label are children of the panel, so the one guarded pointer tells whether their plain
        // pointers are still good.
        QPointer<SidePanel> panel(m_editPanel);
        m_saveProductKey(QString::fromStdString(lineId), QString::fromStdString(key),
                         [panel, save, error, commit, edit, key](std::optional<QString> failure) mutable {
                             if (!panel) return;
                             save->setEnabled(true);
                             // A present failure means the save did not work, even when its text
                             // is empty. The message then has no detail after it.
                             if (failure) {
                                 QString message = text("updateItemError", "hubo un error actualizando el producto");
                                 if (!failure->isEmpty()) message += QStringLiteral(": ") + *failure;
                                 error->setText(message);
                                 error->show();
                                 return;
                             }
                             // The code goes into the edit only now, so a failed save leaves the
                             // ticket line with its former code.
                             edit.productKey = key;
                             commit(edit);
                         });
    });
    m_editPanel->open();
}

void TicketPanel::openGlobalDiscount() {
    const ActiveInvoice& ticket = m_model.ticket();
    const TicketContext ctx = m_model.context();
    // The button stays enabled without the permission, and the click explains why nothing opens.
    if (!ctx.canEditDiscount) {
        Q_EMIT noticeRaised({Notice::Kind::Warning, QStringLiteral("noPermissionToEditDiscount"),
                             QStringLiteral("no tienes permisos para editar el descuento de los productos"), {}, {}, {}, 0, {}, {}});
        return;
    }
    if (ticket.items.empty()) return;
    auto* dialog = new Dialog(text("globalDiscounts", "Descuentos globales"), window());
    dialog->setObjectName(QStringLiteral("globalDiscountDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* lines = new QListWidget(dialog);
    lines->setObjectName(QStringLiteral("discountLines"));
    // One row per ticket line in ticket order, so that a row's number can serve as the line's
    // index. Nothing is checked at first, and the cashier has to choose the lines.
    for (const auto& line : ticket.items) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 × %2").arg(QString::fromStdString(line.name),
                                                                      QString::fromStdString(line.quantity.toString())), lines);
        item->setCheckState(Qt::Unchecked);
    }
    dialog->body()->addWidget(lines);
    auto* percent = new QLineEdit(dialog);
    percent->setObjectName(QStringLiteral("discountPercent"));
    percent->setPlaceholderText(QStringLiteral("%"));
    dialog->body()->addWidget(percent);
    QLineEdit* nature = nullptr;
    if (ctx.country == "costaRica") {
        nature = new QLineEdit(dialog);
        nature->setObjectName(QStringLiteral("discountNature"));
        nature->setPlaceholderText(text("discountNature", "naturaleza del descuento"));
        dialog->body()->addWidget(nature);
    }
    auto* cancel = dialog->addButton(text("cancel", "Cancelar"));
    auto* apply = dialog->addButton(text("applyDiscount", "Aplicar descuento"), true);
    apply->setObjectName(QStringLiteral("applyDiscount"));
    // Turns the checked rows into the list of line indexes that applyGlobalDiscount takes.
    auto positions = [lines] {
        std::vector<int> out;
        for (int i = 0; i < lines->count(); ++i)
            if (lines->item(i)->checkState() == Qt::Checked) out.push_back(i);
        return out;
    };
    // Runs after each change in the dialog and enables the button when all conditions hold. With a
    // limit of 20, the entries 12.5 and 12.50 pass, as trailing zeros are stripped before the
    // decimals are counted; 12.55, 0 and 21 do not.
    auto validate = [=] {
        const auto value = typedDecimal(percent->text());
        // One decimal at most, between 0 and the user's limit.
        const bool decimalsOk = value && value->stripped().scale() <= 1;
        const bool ok = decimalsOk && *value > 0 && *value <= ctx.maxDiscount && !positions().empty() &&
                        (!nature || !nature->text().trimmed().isEmpty());
        apply->setEnabled(ok);
    };
    connect(percent, &QLineEdit::textChanged, dialog, validate);
    connect(lines, &QListWidget::itemChanged, dialog, validate);
    if (nature) connect(nature, &QLineEdit::textChanged, dialog, validate);
    // Run once by hand, because no signal has come yet and the button would otherwise start
    // enabled on an empty form.
    validate();
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(apply, &QPushButton::clicked, dialog, [=, this] {
        const Decimal value = typedDecimal(percent->text()).value_or(Decimal());
        // Stays without a value outside Costa Rica, which differs from an empty text.
        std::optional<std::string> natureText;
        if (nature) natureText = nature->text().trimmed().toStdString();
        const std::vector<int> chosen = positions();
        const TicketResult result = m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) {
            return applyGlobalDiscount(t, c, chosen, value, natureText);
        });
        // A discount that was not applied keeps the dialog open and is not logged.
        if (!result.applied) return;
        qCInfo(lcAnalytics) << "pos-global-discount-created";
        dialog->accept();
    });
    dialog->open();
}

// Decides whether the settings button is shown. It has to agree with the sections openSettings
// builds, or the button would open a panel with nothing but a save button.
bool TicketPanel::hasSettings() const {
    const TicketContext& ctx = m_model.context();
    if (ctx.country == "colombia") return true;
    return ctx.country == "mexico" && ctx.regimes.is_array() && !ctx.regimes.empty();
}

void TicketPanel::openSettings() {
    const ActiveInvoice& ticket = m_model.ticket();
    // Copied because the save handler runs long after this method. Only one settings panel exists
    // at a time, so an earlier one is deleted first.
    const TicketContext ctx = m_model.context();
    delete m_settingsPanel;
    m_settingsPanel = new SidePanel(text("invoiceSettings", "Ajustes de la venta"), window());
    m_settingsPanel->setObjectName(QStringLiteral("invoiceSettings"));
    connect(m_settingsPanel, &SidePanel::closed, this, &TicketPanel::lineChanged);
    auto* body = m_settingsPanel->body();
    auto choice = [&](const char* key, const char* spanish, const char* name) {
        body->addWidget(plainLabel(capitalize(text(key, spanish)), m_settingsPanel));
        auto* box = new QComboBox(m_settingsPanel);
        box->setObjectName(QString::fromLatin1(name));
        body->addWidget(box);
        return box;
    };
    // A value that is not among the entries leaves the box on its first one.
    auto select = [](QComboBox* box, const QString& value) {
        const int at = box->findData(value);
        if (at >= 0) box->setCurrentIndex(at);
    };
    // A pointer that stays null means the setting is not offered for this country or document. The
    // save handler tests each one and leaves absent settings out of the values it sends.
    QComboBox* term = nullptr;
    QComboBox* operation = nullptr;
    QComboBox* kind = nullptr;
    QComboBox* delivery = nullptr;
    QComboBox* regime = nullptr;
    json terms = json::array();
    if (ctx.country == "colombia") {
        const json& numeration = effectiveNumeration(ticket, ctx);
        if (isElectronic(numeration) && textOf(member(numeration, "documentType")) == "invoice") {
            // Electronic invoices: standard or AIU services, national or export (with its delivery term).
            operation = choice("operationType", "Tipo de operación", "operationType");
            operation->addItem(text("operationType.STANDARD", "Estándar"), QStringLiteral("STANDARD"));
            operation->addItem(text("operationType.AIU_SERVICE", "Servicios AIU"), QStringLiteral("AIU_SERVICE"));
            select(operation, QString::fromStdString(ticket.operationType));
            kind = choice("invoiceType", "Tipo de factura", "invoiceType");
            kind->addItem(text("invoiceType.NATIONAL", "Nacional"), QStringLiteral("NATIONAL"));
            kind->addItem(text("invoiceType.EXPORT", "Exportación"), QStringLiteral("EXPORT"));
            select(kind, QString::fromStdString(ticket.type));
            delivery = choice("deliveryTerm", "Términos de entrega", "deliveryTerm");
            for (const char* code : {"EXW", "FCA", "FAS", "FOB", "CFR", "CIF", "CPT", "CIP", "DAP", "DPU", "DDP"})
                delivery->addItem(QString::fromLatin1(code), QString::fromLatin1(code));
            select(delivery, QString::fromStdString(textOf(ticket.deliveryTerm)));
            // The delivery term matters for exports alone, so the box and its label follow the
            // invoice type. It is called once right away, because the connection reacts to later
            // changes only.
            auto followKind = [kind, delivery, body] {
                const bool exporting = kind->currentData().toString() == QLatin1String("EXPORT");
                delivery->setVisible(exporting);
                // The label sits just before the box in the panel.
                const int at = body->indexOf(delivery);
                if (at > 0 && body->itemAt(at - 1)->widget()) body->itemAt(at - 1)->widget()->setVisible(exporting);
            };
            connect(kind, &QComboBox::currentIndexChanged, m_settingsPanel, followKind);
            followKind();
        }
        term = choice("paymentTerm", "Plazo de pago", "paymentTerm");
        // The records themselves are kept and captured by the save handler. The box holds just
        // their ids, and the handler looks up the full record by the chosen id.
        if (m_sale.state().has<PaymentTermsSlice>()) terms = activeRecords(m_sale.state().get<PaymentTermsSlice>().data);
        const std::string currentTerm = ticket.paymentTerm.is_object() ? textOf(member(ticket.paymentTerm, "id")) : std::string();
        term->addItem(text("paymentTerm.none", "Sin plazo"), QString());
        for (const auto& record : terms) {
            term->addItem(QString::fromStdString(textOf(member(record, "name"))), QString::fromStdString(textOf(member(record, "id"))));
            if (!currentTerm.empty() && textOf(member(record, "id")) == currentTerm) term->setCurrentIndex(term->count() - 1);
        }
    }
    if (ctx.country == "mexico" && ctx.regimes.is_array()) {
        regime = choice("regime", "Régimen fiscal", "regime");
        for (const auto& record : ctx.regimes) {
            // A regime may be listed as an object with value and label or as a bare value. Both
            // give an entry whose data is the plain value, which is what gets saved.
            const json value = record.is_object() ? member(record, "value") : record;
            const std::string label = record.is_object() ? textOf(member(record, "label")) : std::string();
            // The dictionary names each regime key; the record's own label is the fallback.
            const QString key = QString::fromStdString(textOf(value));
            regime->addItem(tx(key, label.empty() ? key : QString::fromStdString(label)), key);
        }
        select(regime, QString::fromStdString(textOf(regimeSelector(ticket, ctx))));
    }
    auto* save = new QPushButton(text("save", "Guardar"), m_settingsPanel);
    save->setObjectName(QStringLiteral("settingsSave"));
    save->setProperty("role", QStringLiteral("primary"));
    body->addWidget(save);
    body->addStretch(1);
    connect(save, &QPushButton::clicked, m_settingsPanel, [=, this] {
        // The settings are gathered in one object and applied in one update, so the model
        // recomputes once and no half-changed state is shown.
        json values = json::object();
        if (operation) values["operationType"] = operation->currentData().toString().toStdString();
        if (kind) {
            const std::string type = kind->currentData().toString().toStdString();
            values["type"] = type;
            // A national invoice sends an explicit null, which clears a delivery term left over
            // from an earlier choice of export.
            values["deliveryTerm"] = type == "EXPORT" ? json(delivery->currentData().toString().toStdString()) : json();
        }
        if (term) {
            // A term is carried as its record (its days set the due date); none is the default 1.
            values["paymentTerm"] = 1;
            // The entry for no term has an empty id. It matches no record because of the test for
            // an empty id, so the default set above stays.
            const std::string id = term->currentData().toString().toStdString();
            for (const auto& record : terms)
                if (!id.empty() && textOf(member(record, "id")) == id) values["paymentTerm"] = record;
        }
        if (regime) values["regime"] = regime->currentData().toString().toStdString();
        m_sale.apply([&](ActiveInvoice& t, const TicketContext& c) { setSettings(t, c, values); });
        m_settingsPanel->close();
    });
    m_settingsPanel->open();
}

void TicketPanel::openTip() {
    // The tip is copied, and the save handler starts from this copy.
    const Tip current = m_model.ticket().tip;
    delete m_tipPanel;
    m_tipPanel = new SidePanel(text("tips", "Propinas"), window());
    m_tipPanel->setObjectName(QStringLiteral("tipPanel"));
    connect(m_tipPanel, &SidePanel::closed, this, &TicketPanel::lineChanged);
    auto* body = m_tipPanel->body();
    auto* type = new QComboBox(m_tipPanel);
    type->setObjectName(QStringLiteral("tipType"));
    type->addItem(text("percentage", "Porcentaje"), QStringLiteral("PERCENTAGE"));
    type->addItem(text("value", "Valor"), QStringLiteral("VALUE"));
    // The two entries were added in this order, so index 1 is the fixed value. Whatever else the
    // type may hold is shown as a percentage.
    type->setCurrentIndex(current.type == "VALUE" ? 1 : 0);
    body->addWidget(type);
    auto* amount = new QLineEdit(m_tipPanel);
    amount->setObjectName(QStringLiteral("tipAmount"));
    // The field shows the number that belongs to the tip's present type. On saving it is read
    // under the type chosen by then.
    amount->setText(QString::fromStdString(current.type == "VALUE" ? current.value.toString()
                                                                   : tipPercentage(current).toString()));
    body->addWidget(amount);
    auto* include = new QCheckBox(text("tips.include", "Incluir propina"), m_tipPanel);
    include->setObjectName(QStringLiteral("tipInclude"));
    include->setChecked(current.include);
    body->addWidget(include);
    auto* save = new QPushButton(text("save", "Guardar"), m_tipPanel);
    save->setObjectName(QStringLiteral("tipSave"));
    save->setProperty("role", QStringLiteral("primary"));
    body->addWidget(save);
    body->addStretch(1);
    connect(save, &QPushButton::clicked, m_tipPanel, [=, this] {
        // Only the number of the chosen type is replaced below, so the other one keeps its former
        // value.
        Tip tip = current;
        tip.type = type->currentData().toString().toStdString();
        tip.include = include->isChecked();
        // Blank or unreadable text counts as 0, and a negative number is raised to 0: "-5" is
        // saved as 0, "7,5" as 7.5.
        const Decimal value = std::max(typedDecimal(amount->text()).value_or(Decimal()), Decimal());
        if (tip.type == "VALUE") tip.value = value;
        else tip.percentage = value;
        m_sale.apply([&](ActiveInvoice& t, const TicketContext&) { setTip(t, tip); });
        m_tipPanel->close();
    });
    m_tipPanel->open();
}

}  // namespace tendra::sale
