/*
 * Runs the step-by-step dialog that turns a client's return into a saved refund. Client,
 * numbering, lines and tip live in the store's ActiveRefund slice, while the method, the chosen
 * document and the typed fields live in the wizard; form() joins both into one value that the
 * validation rules and documentRefundValues read. Steps are 0 for the method, 1 and 2 for the
 * details, 3 for the lines and 4 for the amounts, and refresh() repaints the current one. save()
 * checks once more and starts the submit() coroutine. Late answers to reads are matched against
 * run counters.
 */
#include "DocumentRefundWizard.h"

#include "core/AppConfig.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/Requester.h"
#include "refunds/Refund.h"
#include "refunds/RefundService.h"
#include "shifts/CashMovements.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/Clients.h"
#include "store/NumberFormat.h"
#include "store/Numerations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tendra::refunds {

Q_LOGGING_CATEGORY(lcRefundAnalytics, "tendra.analytics")

using nlohmann::json;

namespace {

// The fallbacks hold accented letters ("Devolución"), so they are read as UTF-8; as Latin-1 each
// accent would turn into two wrong characters. The keys are plain ASCII.
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

QString qs(const char* latin) { return QString::fromLatin1(latin); }

// An amount that does not read, with the decimal mark the company writes.
QString invalidAmountText(const QString& separator) {
    return tx(QStringLiteral("invalidAmountSeparator"), QStringLiteral("Ingresa un valor válido, con «{}» para los decimales"))
        .replace(QStringLiteral("{}"), separator);
}

QLabel* plainLabel(QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(parent);
    // Labels show client names and messages from the service; as plain text, a name holding "<b>"
    // is shown letter by letter instead of being taken as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLabel* roleLabel(QWidget* parent, const char* role, const char* name = nullptr) {
    QLabel* label = plainLabel(parent, name);
    label->setProperty("role", QString::fromLatin1(role));
    return label;
}

QLabel* errorLabel(QWidget* parent) {
    QLabel* label = roleLabel(parent, "fieldError", "fieldError");
    // A hidden label means "no error": fieldError(), amountError(), accountError() and
    // creditError() go by that and not by the text, which may be left from before.
    label->hide();
    return label;
}

QString textField(const json& record, const char* key) {
    // A record that is not an object and a missing key both read as empty text, so callers can go
    // through null records without checking them first.
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end()) return {};
    return textOf(*it);
}

QString idOf(const json& record) { return textField(record, "id"); }

bool sameId(const json& a, const json& b) {
    const QString left = idOf(a);
    // Two records without an id are not the same record; otherwise a null document would match
    // another that has no id.
    return !left.isEmpty() && left == idOf(b);
}

// The date of a document: its `date` as a calendar day.
QDate documentDate(const json& invoice) {
    // The first ten characters are the day: "2024-03-05 14:20:00" is cut to "2024-03-05". A
    // missing or unreadable date gives an invalid QDate, so callers test isValid() before using
    // it.
    const QString value = textField(invoice, "date");
    return QDate::fromString(value.left(10), Qt::ISODate);
}

json numerationAt(const json& list, int row) {
    // A row of -1, which is what a combo box reports when nothing is chosen, gives null, and
    // pickNumeration stores that as no numbering.
    if (!list.is_array() || row < 0 || row >= static_cast<int>(list.size())) return json();
    return list[static_cast<std::size_t>(row)];
}

int rowOfId(const json& list, const json& record) {
    if (!list.is_array()) return -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (sameId(list[i], record)) return static_cast<int>(i);
    }
    // -1 is also the index that leaves a combo box without a selection, so callers pass the result
    // straight to setCurrentIndex.
    return -1;
}

// The document's pending balance.
Decimal balanceOf(const json& invoice) {
    // A document without a balance counts as zero.
    return invoice.is_object() ? Decimal::fromJson(invoice.value("balance", json()), Decimal()) : Decimal();
}

Decimal totalOf(const json& invoice) {
    return invoice.is_object() ? Decimal::fromJson(invoice.value("total", json()), Decimal()) : Decimal();
}

// A line of the refund completed with the catalogue record of its item read late: the item's own
// fields (kind, price lists, stock, status), and the line's price, quantity, discount and taxes as
// they are now (the cashier may have changed them while the item was read).
sale::TicketLine completedLine(const sale::TicketLine& fromDocument, const json& item) {
    // The catalogue record is the base and the line's own figures are laid over it, so an item
    // sold at 10 that now costs 12 is still refunded at 10.
    sale::TicketLine line = sale::lineFromJson(item);
    line.price = fromDocument.price;
    line.originalPrice = fromDocument.originalPrice;
    line.quantity = fromDocument.quantity;
    line.discount = fromDocument.discount;
    line.discountNature = fromDocument.discountNature;
    line.taxes = fromDocument.taxes;
    line.taxIsList = fromDocument.taxIsList;
    line.modified = fromDocument.modified;
    line.priceModified = fromDocument.priceModified;
    // Name and description prefer the catalogue; the document's texts only fill a gap.
    if (line.name.empty()) line.name = fromDocument.name;
    if (line.description.empty()) line.description = fromDocument.description;
    return line;
}

bool isInactiveItem(const json& item) {
    return item.is_object() && textField(item, "status") == QLatin1String("inactive");
}

// The catalogue's record of an item applied to the lines of that item; a deactivated item makes
// them inactive. (Plain functions: the coroutines that call them hold no lambdas.)
void applyItem(Store& state, const std::string& key, const json& record) {
    const bool inactive = isInactiveItem(record);
    state.update<ActiveRefund>([&](ActiveRefund& r) {
        // No stop at the first match: a document may hold the same item on several lines, and each
        // of them has to be completed.
        for (sale::TicketLine& line : r.items) {
            if (line.id == key) line = completedLine(line, record);
        }
        if (inactive) setItemInactive(r, key, true);
    });
}

void markAllLoaded(Store& state) {
    state.update<ActiveRefund>([](ActiveRefund& r) { r.isAllItemsPupaleted = true; });
}

void clearRefund(Store& state) {
    state.update<ActiveRefund>([](ActiveRefund& r) { clear(r); });
}

// The key of a Spanish operation type that goes with a method.
QString operationKeyOf(const QString& method) {
    // Used by applyDocument to put the method's own operation type first. Another method gives an
    // empty text, which matches no key and leaves the order as it was.
    if (method == QLatin1String(kRectificativeInSimplifiedInvoice)) return qs("RECTIFICATIVE_IN_SIMPLIFIED_INVOICE");
    if (method == QLatin1String(kRest)) return qs("REST");
    if (method == QLatin1String(kErrorOrModification)) return qs("ERROR_OR_MODIFICATION_OF_TAXABLE_AMOUNT");
    if (method == QLatin1String(kContest)) return qs("CONTEST");
    if (method == QLatin1String(kUncollectibleDebt)) return qs("UNCOLLECTIBLE_DEBT");
    return {};
}

bool isSimplifiedDocument(const json& invoice) {
    const json templ = invoice.is_object() ? invoice.value("numberTemplate", json()) : json();
    const QString kind = textField(templ, "documentType");
    // Anything that is not exactly "invoice" counts as simplified, a missing kind included.
    return kind != QLatin1String("invoice");
}

DocumentRefundHelp& helpStore() {
    // Built on first use, after which setDocumentRefundHelp replaces its content. The object
    // itself stays the same, so a reference from documentRefundHelp() remains valid but shows the
    // new pages.
    static DocumentRefundHelp help = DocumentRefundHelp::fromConfig(AppConfig());
    return help;
}

}  // namespace

// ---- pure rules ---------------------------------------------------------------------------------------

DetailsForm detailsFormOf(const DocumentRefundForm& form) {
    // Copies what the details step validates. The cause, the note and the amounts are not passed
    // on, so the details rules cannot ask for them.
    DetailsForm details;
    details.country = form.country;
    details.method = form.method;
    details.client = form.client;
    details.invoice = form.invoice;
    details.numeration = form.numeration;
    details.date = form.date;
    details.type = form.type;
    details.simpleCause = form.simpleCause;
    details.operationType = form.operationType;
    details.operationDescription = form.operationDescription;
    return details;
}

DetailsErrors documentDetailsErrors(const DocumentRefundForm& form) {
    DetailsErrors errors = validateDetails(detailsFormOf(form));
    // The Spanish methods need a document. The field may already be in the list from
    // validateDetails, so it is added only when it is absent and appears once.
    const bool noDocument = !form.invoice.is_object() || form.invoice.empty();
    if (isSpanishMethod(form.method) && noDocument && !errors.fields.contains(qs("invoice"))) errors.fields.append(qs("invoice"));
    return errors;
}

// Cash fills only the money part, a document method only the credit part, and the combined method
// both; another method, such as the positive balance, gets neither. For a refund of 100, the
// combined method with 60 in cash and 40 as credit gives money.amount 60 and credit.amount 40,
// while a document method credits the whole 100.
RefundValues documentRefundValues(const DocumentRefundForm& form, const Decimal& total, bool tipIncluded) {
    RefundValues values;
    values.method = form.method;
    values.numeration = form.numeration;
    values.date = form.date;
    const bool documentMethod = isDocumentMethod(form.method);
    const bool combined = form.method == QLatin1String(kCombined);
    if (form.method == QLatin1String(kCash) || combined) {
        MoneyRefund money;
        // An amount that did not read becomes zero here. save() has already refused such a form
        // through amountsValid(), so another caller has to check the amounts first.
        money.amount = form.cashAmount.value_or(Decimal());
        money.account = form.account;
        money.observations = form.observations;
        values.money = money;
        values.observations = form.observations;
    }
    if (documentMethod) {
        DocumentCredit credit;
        credit.invoice = form.invoice;
        // The total comes from the caller and not from a typed field: a document method credits
        // what the lines add up to.
        credit.amount = total;
        values.credit = credit;
        // A stamp is requested when the document itself is electronic; the combined method leaves
        // this field at its default.
        values.generateStamp = isElectronicDocument(form.invoice);
    } else if (combined) {
        DocumentCredit credit;
        credit.invoice = form.creditInvoice;
        credit.amount = form.creditAmount.value_or(Decimal());
        values.credit = credit;
    }
    if (isSpanishMethod(form.method)) {
        values.simpleCause = form.simpleCause;
        values.cause = form.simpleCause;
        // applyDocument fills the operation types for electronic documents only, so for another
        // document the field goes out empty.
        values.creditNoteOperationType = isElectronicDocument(form.invoice) ? form.operationType : QString();
        values.anotation = form.operationDescription;
        if (isElectronicDocument(form.invoice)) values.type = QString::fromLatin1(spanishRectificativeType().key);
    } else {
        values.cause = form.cause;
        values.type = form.type;
    }
    values.note = form.note;
    if (tipIncluded) {
        // The tip belongs to the document that receives the credit, which in the combined method
        // is the one chosen at the amounts step. Without a tip on that document no charge id is
        // set.
        const json& document = combined ? form.creditInvoice : form.invoice;
        if (const std::optional<DocumentTip> tip = documentTip(document)) values.tipChargeId = tip->idCharge;
    }
    return values;
}

int previousStep(int step, const QString& method, bool hasMethodStep) {
    // Steps 1 and 2 are two halves of the same page. From the lines a credit to sales returns to 2
    // and the other methods to 1; from either half the way back is the method cards (0) when the
    // wizard has them, and otherwise -1, which back() takes as closing the dialog.
    if (step >= 4) return 3;
    if (step == 3) return method == QLatin1String(kCreditToSales) ? 2 : 1;
    if (step >= 1) return hasMethodStep ? 0 : -1;
    return -1;
}

QString saveButtonText(const QString& method, const json& invoice) {
    // Tested first, so that an electronic document reads "Emitir" before the other wordings are
    // considered.
    if (isDocumentMethod(method) && isElectronicDocument(invoice)) return text("emit", "Emitir");
    if (method == QLatin1String(kCash) || method == QLatin1String(kPositiveBalance)) return text("continue", "Continuar");
    return text("save", "Guardar");
}

QString initialMethod(const QString& country, const json& invoice, bool ticketBai) {
    // A document decides the method by itself. Without one only Spain has a starting method;
    // elsewhere the result is empty and the method has to be chosen or passed in.
    if (invoice.is_object() && !invoice.empty()) return defaultMethodForDocument(country, invoice);
    if (country == QLatin1String("spain")) {
        return ticketBai ? qs(kRectificativeInSimplifiedInvoice) : qs(kNoElectronicSimplifiedInvoice);
    }
    return {};
}

QString documentOptionText(const json& invoice, const QString& country, const QString& amount) {
    // The number already written in the document wins, and store::getNumber builds one only when
    // it is absent. With an amount the option reads like "A12 - $50.00"; an empty amount leaves
    // the number alone.
    QString number = textField(invoice.is_object() ? invoice.value("numberTemplate", json()) : json(), "fullNumber");
    if (number.isEmpty()) number = store::getNumber(invoice, country);
    return amount.isEmpty() ? number : number + QStringLiteral(" - ") + amount;
}

QString stampWarnings(const json& refund) {
    QStringList lines;
    const json stamp = refund.is_object() ? refund.value("stamp", json()) : json();
    const json warnings = stamp.is_object() ? stamp.value("warnings", json()) : json();
    if (warnings.is_array()) {
        // A warning may be a bare text or an object. For an object the message is tried before the
        // description, and one that gives neither adds no line.
        for (const json& warning : warnings) {
            QString line = warning.is_string() ? QString::fromStdString(warning.get<std::string>()) : textField(warning, "message");
            if (line.isEmpty() && warning.is_object()) line = textField(warning, "description");
            if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
        }
    }
    if (lines.isEmpty()) {
        // Used only when the stamp gave no readable warning, so the same problem is not told
        // twice.
        const QString message = textField(refund, "emissionErrorMessage");
        if (!message.trimmed().isEmpty()) lines.append(message.trimmed());
    }
    return lines.join(QLatin1Char('\n'));
}

DocumentRefundHelp DocumentRefundHelp::fromConfig(const AppConfig& config) {
    struct Page {
        const char* method;
        const char* setting;
        const char* address;
    };
    // The first column is the key the page is found by. Besides methods it holds "spain", shared
    // by the Spanish methods, and "numeration", for the link about numberings. The second column
    // names the setting that can replace the address in the third.
    static const Page pages[] = {
        {kCash, "REFUND_HELP_CASH", "https://ayuda.tendra.com/co/devolucion-de-dinero"},
        {kCreditToSales, "REFUND_HELP_CREDIT_TO_SALES", "https://ayuda.tendra.com/co/credito-a-ventas"},
        {kCombined, "REFUND_HELP_COMBINED", "https://ayuda.tendra.com/co/devolucion-combinada"},
        {kPositiveBalance, "REFUND_HELP_POSITIVE_BALANCE", "https://ayuda.tendra.com/co/saldo-a-favor"},
        {"spain", "REFUND_HELP_SPAIN", "https://ayuda.tendra.com/es/facturas-rectificativas"},
        {"numeration", "REFUND_HELP_NUMERATION", "https://ayuda.tendra.com/numeraciones-de-devoluciones"},
    };
    DocumentRefundHelp help;
    for (const Page& page : pages) {
        help.pages.insert(qs(page.method), config.value(qs(page.setting), qs(page.address)));
    }
    return help;
}

QString DocumentRefundHelp::forMethod(const QString& method) const {
    if (isSpanishMethod(method)) return pages.value(qs("spain"));
    // A method without a page gives an empty text, and refreshDetails then hides the help button.
    return pages.value(method);
}

QString DocumentRefundHelp::numeration() const { return pages.value(qs("numeration")); }

// The buttons look up the address when they are clicked, so a change also reaches a wizard that is
// already open.
void setDocumentRefundHelp(DocumentRefundHelp help) { helpStore() = std::move(help); }
const DocumentRefundHelp& documentRefundHelp() { return helpStore(); }

// ---- the dialog -------------------------------------------------------------------------------------------

DocumentRefundWizard::DocumentRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients,
                                           json invoice, QString method, QWidget* parent)
    : Dialog(QString(), parent), m_ctx(ctx), m_hooks(std::move(hooks)), m_clients(clients) {
    setObjectName(QStringLiteral("newRefunds"));
    setMinimumWidth(720);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    m_country = country(auth);
    // Set once here. A wizard opened on a document keeps its client and document fixed: pickClient
    // and pickDocument return at once, and refreshDetails shows a label in place of the search.
    m_onDocument = invoice.is_object() && !invoice.empty();
    // Only Colombia without a document starts at the cards. The flag also tells previousStep
    // whether going back from the details returns to them or closes.
    m_hasMethodStep = m_country == QLatin1String("colombia") && !m_onDocument;

    // The wizard starts from an empty refund.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& r) { clear(r); });

    m_pages = new QStackedWidget(this);
    body()->addWidget(scrollingSteps(m_pages, this), 1);
    // The pages are added in the order showStep selects them: 0 method, 1 details, 2 lines, 3
    // amounts. The cards are built even when the wizard skips them, so that these indexes hold.
    buildMethodPage();
    buildDetailsPage();
    buildLinesPage();
    buildAmountsPage();

    m_notice = roleLabel(this, "warning", "refundNotice");
    m_notice->hide();
    body()->addWidget(m_notice);

    m_back = addButton(QString());
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, &DocumentRefundWizard::back);
    // refresh() returns while m_next is not set, so signals sent during the construction above
    // paint nothing. Once this button exists a refresh may touch any widget, which is why the
    // pages are built before it.
    m_next = addButton(QString(), true);
    m_next->setObjectName(QStringLiteral("next"));
    connect(m_next, &QPushButton::clicked, this, &DocumentRefundWizard::next);

    // The heading's close button is for the mouse: Escape closes, and Enter never lands on it.
    if (auto* close = findChild<QPushButton*>(QStringLiteral("dialogClose"))) {
        close->setAutoDefault(false);
        close->setFocusPolicy(Qt::NoFocus);
    }

    setTexts();
    // Lines, tip and numbering also change from the line list, the search and the store, so the
    // wizard repaints on the slice itself and not on its own actions alone.
    m_ctx.state.observe<ActiveRefund>(this, [this](const ActiveRefund&) { refresh(); });
    m_ctx.state.observe<shifts::ShiftsSlice>(this, [this](const shifts::ShiftsSlice&) { refresh(); });
    m_ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { refresh(); });

    // The cash a refund may take from the drawer comes from the open shift's running totals.
    if (shiftsEnabled(auth) && shifts::isOpen(m_ctx.state.get<shifts::ShiftsSlice>()).value_or(false)) m_totalsTask.emplace(loadTotals());

    if (m_onDocument) {
        // Set before applyDocument, which reads the method to choose the Spanish one and the order
        // of its operation types.
        m_method = method.isEmpty() ? initialMethod(m_country, invoice, ticketBaiEnabled(auth)) : method;
        const json client = invoice.value("client", json());
        // Written directly to the slice because pickClient does nothing in a wizard opened on a
        // document.
        m_ctx.state.update<ActiveRefund>([&](ActiveRefund& r) { setClient(r, refundContext(m_ctx.state), client); });
        applyDocument(invoice);
        // The date of a note made on a document is the document's.
        const QDate date = documentDate(invoice);
        // applyDocument copies the date only for electronic documents outside Spain; here a
        // document that is not electronic gives its date too.
        if (date.isValid()) m_date->setDate(date);
        showStep(1);
    } else if (m_hasMethodStep) {
        // chooseMethod ends by showing step 1, so no showStep follows it.
        if (!method.isEmpty()) chooseMethod(method);
        else showStep(0);
    } else {
        // No method is chosen on screen here: the one passed in or the country's initial one is
        // used, and the numberings are those that go without a document.
        m_method = method.isEmpty() ? initialMethod(m_country, json(), ticketBaiEnabled(auth)) : method;
        setNumerations(documentNumerations(m_ctx.state, json()), false);
        showStep(1);
    }
}

DocumentRefundWizard::~DocumentRefundWizard() {
    // The search waits on a timer of the shared clock, which outlives the dialog, so a pending one
    // is taken off here.
    if (m_searchTimer) m_ctx.clock.cancel(m_searchTimer);
}

void DocumentRefundWizard::buildMethodPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("methodStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chooseText = roleLabel(page, "strong", "chooseRefundMethod");
    layout->addWidget(m_chooseText);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    bool electronic = electronicInvoicing(auth);
    for (const json& n : store::numerationList(m_ctx.state.get<store::NumerationsSlice>())) {
        // textField gives an empty text for an entry that is not an object, so the && stops before
        // n.value, which throws on anything but an object.
        if (textField(n, "documentType") == QLatin1String("saleTicket") && n.value("isElectronic", false) == true) electronic = true;
    }
    int index = 0;
    for (const MethodChoice& choice : documentWizardMethods(electronic)) {
        auto* card = new QPushButton(page);
        card->setObjectName(QStringLiteral("method_") + QString::fromLatin1(choice.method));
        card->setProperty("method", QString::fromLatin1(choice.method));
        card->setProperty("variant", QStringLiteral("card"));
        card->setAutoDefault(false);
        card->setMinimumHeight(64);
        card->setShortcut(QKeySequence(Qt::Key_1 + index));
        const QString chosen = QString::fromLatin1(choice.method);
        connect(card, &QPushButton::clicked, this, [this, chosen] { chooseMethod(chosen); });
        layout->addWidget(card);
        // Cards are kept in the order of the choices; setTexts and the number keys find a card by
        // its position.
        m_cards.push_back(card);
        ++index;
    }
    layout->addStretch(1);
    m_pages->addWidget(page);
}

void DocumentRefundWizard::buildDetailsPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("detailsStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Takes the label member by reference and fills it. The error key must be the name the
    // validation puts in DetailsErrors::fields, because refreshDetails looks the labels up by it;
    // a field added with nullptr never shows a "required" message.
    auto addField = [&](QLabel*& label, QWidget* field, const char* errorKey) {
        label = roleLabel(page, "fieldLabel");
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
        if (errorKey) {
            QLabel* error = errorLabel(page);
            layout->addWidget(error);
            m_fieldErrors.insert(QString::fromLatin1(errorKey), error);
        }
    };

    m_typeRefund = new QComboBox(page);
    m_typeRefund->setObjectName(QStringLiteral("typeRefund"));
    for (const MethodChoice& choice : documentWizardMethods(false)) {
        m_typeRefund->addItem(text(choice.labelKey, choice.label), QString::fromLatin1(choice.method));
    }
    addField(m_typeRefundLabel, m_typeRefund, nullptr);
    // `activated` comes from the user's choice and not from setCurrentIndex, so chooseMethod can
    // move the row without being called again. Choosing the same method is ignored because
    // chooseMethod would empty the form.
    connect(m_typeRefund, &QComboBox::activated, this, [this](int row) {
        const QString chosen = m_typeRefund->itemData(row).toString();
        if (chosen != m_method) chooseMethod(chosen);
    });

    m_clientSearch = new QLineEdit(page);
    m_clientSearch->setObjectName(QStringLiteral("clientSearch"));
    m_clientSearch->setClearButtonEnabled(true);
    addField(m_clientLabel, m_clientSearch, "client");
    m_clientResults = new QListWidget(page);
    m_clientResults->setObjectName(QStringLiteral("clientResults"));
    m_clientResults->setMaximumHeight(160);
    m_clientResults->hide();
    layout->insertWidget(layout->indexOf(m_clientSearch) + 1, m_clientResults);
    m_clientFixed = roleLabel(page, "strong", "fixedDocument");
    m_clientFixed->hide();
    // Inserted at the same place as the result list just before, so it pushes the list down: the
    // order becomes search field, fixed document, results, error.
    layout->insertWidget(layout->indexOf(m_clientSearch) + 1, m_clientFixed);
    // textEdited fires for typing and not for setText, so the name pickClient writes does not
    // start a search. Typing over a chosen client first drops that client, and with a document
    // method its documents and lines as well.
    connect(m_clientSearch, &QLineEdit::textEdited, this, [this] {
        const json current = m_ctx.state.get<ActiveRefund>().client;
        if (!current.is_null()) pickClient(json());
        scheduleClientSearch();
    });
    connect(m_clientResults, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pickClientRow(m_clientResults->row(item)); });

    m_document = new QComboBox(page);
    m_document->setObjectName(QStringLiteral("associatedDocument"));
    addField(m_documentLabel, m_document, "invoice");
    connect(m_document, &QComboBox::activated, this, [this](int row) { pickDocument(row); });

    m_numeration = new QComboBox(page);
    m_numeration->setObjectName(QStringLiteral("numeration"));
    addField(m_numerationLabel, m_numeration, "numeration");
    connect(m_numeration, &QComboBox::activated, this, [this](int row) { pickNumeration(row); });
    auto* none = new QHBoxLayout;
    m_noNumerations = roleLabel(page, "warning", "noNumerations");
    m_noNumerations->hide();
    m_learnNumerations = new QPushButton(page);
    m_learnNumerations->setObjectName(QStringLiteral("learnToCreateIt"));
    m_learnNumerations->setProperty("variant", QStringLiteral("link"));
    m_learnNumerations->setAutoDefault(false);
    m_learnNumerations->hide();
    connect(m_learnNumerations, &QPushButton::clicked, this, [this] {
        if (m_hooks.openUrl) m_hooks.openUrl(documentRefundHelp().numeration());
    });
    none->addWidget(m_noNumerations, 1);
    none->addWidget(m_learnNumerations, 0, Qt::AlignTop);
    // Goes right under the combo box, above the field's error label that addField has already
    // placed.
    layout->insertLayout(layout->indexOf(m_numeration) + 1, none);

    m_date = new QDateEdit(page);
    m_date->setObjectName(QStringLiteral("date"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // The day comes from the company's clock, not from the machine's, whose date can differ near
    // midnight.
    m_date->setDate(m_ctx.clock.companyNow().date());
    addField(m_dateLabel, m_date, "date");
    m_dateHint = roleLabel(page, "help", "dateDisabledTooltip");
    m_dateHint->hide();
    layout->insertWidget(layout->indexOf(m_date) + 1, m_dateHint);
    connect(m_date, &QDateEdit::dateChanged, this, [this] { refresh(); });

    m_type = new QComboBox(page);
    m_type->setObjectName(QStringLiteral("concept"));
    addField(m_typeLabel, m_type, "type");
    // currentIndexChanged also fires when code changes the row, so the places that refill this
    // combo block its signals until the list is complete.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { refresh(); });

    m_cause = new QLineEdit(page);
    m_cause->setObjectName(QStringLiteral("reasonRefund"));
    addField(m_causeLabel, m_cause, nullptr);

    m_note = new QLineEdit(page);
    m_note->setObjectName(QStringLiteral("notes"));
    addField(m_noteLabel, m_note, nullptr);
    m_noteHelp = roleLabel(page, "help", "notesHelp");
    layout->insertWidget(layout->indexOf(m_note) + 1, m_noteHelp);

    m_simpleCause = new QLineEdit(page);
    m_simpleCause->setObjectName(QStringLiteral("simpleCause"));
    addField(m_simpleCauseLabel, m_simpleCause, "simpleCause");
    connect(m_simpleCause, &QLineEdit::textEdited, this, [this] { refresh(); });

    m_operationType = new QComboBox(page);
    m_operationType->setObjectName(QStringLiteral("operationType"));
    addField(m_operationTypeLabel, m_operationType, "operationType");
    connect(m_operationType, &QComboBox::currentIndexChanged, this, [this] { refresh(); });

    m_rectificative = new QComboBox(page);
    m_rectificative->setObjectName(QStringLiteral("rectificativeInvoiceType"));
    // A single fixed choice, shown for information: documentRefundValues asks
    // spanishRectificativeType() again and does not read this combo.
    const CodeChoice difference = spanishRectificativeType();
    m_rectificative->addItem(text(difference.textKey, difference.text), QString::fromLatin1(difference.key));
    addField(m_rectificativeLabel, m_rectificative, nullptr);

    m_operationDescription = new QLineEdit(page);
    m_operationDescription->setObjectName(QStringLiteral("operationDescription"));
    addField(m_operationDescriptionLabel, m_operationDescription, "operationDescription");
    connect(m_operationDescription, &QLineEdit::textEdited, this, [this] { refresh(); });

    m_help = new QPushButton(page);
    m_help->setObjectName(QStringLiteral("seeHelp"));
    m_help->setProperty("variant", QStringLiteral("link"));
    m_help->setAutoDefault(false);
    m_help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(m_help, &QPushButton::clicked, this, [this] {
        if (m_hooks.openUrl) m_hooks.openUrl(documentRefundHelp().forMethod(m_method));
    });
    layout->addWidget(m_help, 0, Qt::AlignLeft);
    layout->addStretch(1);
    m_pages->addWidget(page);
}

void DocumentRefundWizard::buildLinesPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("linesStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_linesClient = roleLabel(page, "strong", "linesClient");
    m_linesDocument = plainLabel(page, "linesDocument");
    m_linesHeading = roleLabel(page, "help", "linesHeading");
    auto* heading = new QHBoxLayout;
    m_productsHeading = roleLabel(page, "title", "productsToRefund");
    m_addItems = new QPushButton(page);
    m_addItems->setObjectName(QStringLiteral("addItems"));
    m_addItems->setAutoDefault(false);
    m_addItems->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    connect(m_addItems, &QPushButton::clicked, this, [this] { showItemSearch(!m_searching); });
    heading->addWidget(m_productsHeading, 1);
    heading->addWidget(m_addItems);
    layout->addWidget(m_linesClient);
    layout->addWidget(m_linesDocument);
    layout->addWidget(m_linesHeading);
    layout->addLayout(heading);

    m_linesStack = new QStackedWidget(page);
    auto* linesPane = new QWidget(m_linesStack);
    auto* linesLayout = new QVBoxLayout(linesPane);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    RefundLinesView::Options lineOptions;
    lineOptions.minusRemoves = true;
    lineOptions.totalWithTaxes = true;
    m_lines = new RefundLinesView(m_ctx, lineOptions, linesPane);
    m_lines->setObjectName(QStringLiteral("refundLines"));
    RefundSummaryView::Options summaryOptions;
    summaryOptions.totalToRefund = true;
    m_summary = new RefundSummaryView(m_ctx, summaryOptions, linesPane);
    m_summary->setObjectName(QStringLiteral("refundSummary"));
    connect(m_summary, &RefundSummaryView::editTipRequested, this, &DocumentRefundWizard::editTip);
    // Ctrl+Enter in the lines goes on (Enter alone opens the line editor).
    m_lines->list()->installEventFilter(this);
    linesLayout->addWidget(m_lines, 1);
    linesLayout->addWidget(m_summary);
    // Index 0 of the stack; the search added below is index 1. showItemSearch switches by these
    // numbers.
    m_linesStack->addWidget(linesPane);

    RefundHooks searchHooks = m_hooks;
    m_itemSearch = new RefundItemSearch(m_ctx, searchHooks, m_linesStack);
    m_itemSearch->setObjectName(QStringLiteral("refundItemSearch"));
    m_linesStack->addWidget(m_itemSearch);
    layout->addWidget(m_linesStack, 1);

    m_linesHint = roleLabel(page, "warning", "linesHint");
    m_linesHint->hide();
    layout->addWidget(m_linesHint);
    m_pages->addWidget(page);
}

void DocumentRefundWizard::buildAmountsPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("amountsStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* total = new QHBoxLayout;
    m_totalHeading = roleLabel(page, "strong", "totalHeading");
    m_totalValue = roleLabel(page, "title", "totalValue");
    total->addWidget(m_totalHeading);
    total->addStretch(1);
    total->addWidget(m_totalValue);
    layout->addLayout(total);

    m_documentSummary = new QWidget(page);
    auto* summary = new QVBoxLayout(m_documentSummary);
    summary->setContentsMargins(0, 0, 0, 0);
    m_summaryHeading = roleLabel(m_documentSummary, "strong", "sumary");
    m_summaryText = plainLabel(m_documentSummary, "summaryText");
    m_summaryLines = new QListWidget(m_documentSummary);
    m_summaryLines->setObjectName(QStringLiteral("summaryLines"));
    m_summaryLines->setMaximumHeight(160);
    m_summaryLines->setFocusPolicy(Qt::NoFocus);
    summary->addWidget(m_summaryHeading);
    summary->addWidget(m_summaryText);
    summary->addWidget(m_summaryLines);
    layout->addWidget(m_documentSummary);

    m_moneyHeading = roleLabel(page, "strong", "moneyHeading");
    layout->addWidget(m_moneyHeading);
    m_cashAmountLabel = roleLabel(page, "fieldLabel");
    m_cashAmount = new QLineEdit(page);
    m_cashAmount->setObjectName(QStringLiteral("refundAmount"));
    m_cashAmount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_cashAmountLabel->setBuddy(m_cashAmount);
    m_cashAmountError = errorLabel(page);
    layout->addWidget(m_cashAmountLabel);
    layout->addWidget(m_cashAmount);
    layout->addWidget(m_cashAmountError);
    // Only typing marks the amount as touched; the total that showStep writes for a document
    // method does not. Until then refreshAmounts holds the error back, so an empty field is not
    // reported before the cashier has had a chance to fill it.
    connect(m_cashAmount, &QLineEdit::textEdited, this, [this] {
        m_cashTouched = true;
        refresh();
    });

    m_accountLabel = roleLabel(page, "fieldLabel");
    m_account = new QComboBox(page);
    m_account->setObjectName(QStringLiteral("bankAccount"));
    m_accountLabel->setBuddy(m_account);
    m_accountError = errorLabel(page);
    m_accountWarning = roleLabel(page, "warning", "refundAccountWarning");
    m_accountWarning->hide();
    layout->addWidget(m_accountLabel);
    layout->addWidget(m_account);
    layout->addWidget(m_accountError);
    layout->addWidget(m_accountWarning);
    buildAccounts();
    connect(m_account, &QComboBox::currentIndexChanged, this, [this] { refresh(); });

    m_creditHeading = roleLabel(page, "strong", "creditHeading");
    layout->addWidget(m_creditHeading);
    m_creditDocumentLabel = roleLabel(page, "fieldLabel");
    m_creditDocument = new QComboBox(page);
    m_creditDocument->setObjectName(QStringLiteral("creditDocument"));
    m_creditDocumentLabel->setBuddy(m_creditDocument);
    layout->addWidget(m_creditDocumentLabel);
    layout->addWidget(m_creditDocument);
    connect(m_creditDocument, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    m_creditAmountLabel = roleLabel(page, "fieldLabel");
    m_creditAmount = new QLineEdit(page);
    m_creditAmount->setObjectName(QStringLiteral("creditAmount"));
    m_creditAmount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_creditAmountLabel->setBuddy(m_creditAmount);
    m_creditPending = roleLabel(page, "help", "creditPending");
    m_creditError = errorLabel(page);
    layout->addWidget(m_creditAmountLabel);
    layout->addWidget(m_creditAmount);
    layout->addWidget(m_creditPending);
    layout->addWidget(m_creditError);
    // Touched separately from the cash amount, so that typing the cash part does not yet report
    // the empty credit part.
    connect(m_creditAmount, &QLineEdit::textEdited, this, [this] {
        m_creditTouched = true;
        refresh();
    });

    m_observationsLabel = roleLabel(page, "fieldLabel");
    m_observations = new QLineEdit(page);
    m_observations->setObjectName(QStringLiteral("observations"));
    m_observationsLabel->setBuddy(m_observations);
    layout->addWidget(m_observationsLabel);
    layout->addWidget(m_observations);
    layout->addStretch(1);
    m_pages->addWidget(page);
}

void DocumentRefundWizard::buildAccounts() {
    // Clearing and filling move the current row, and each move would repaint the step with a
    // half-filled list.
    const QSignalBlocker block(m_account);
    m_account->clear();
    for (const json& bank : m_ctx.state.get<BanksSlice>().data) {
        if (!bank.is_object() || textField(bank, "status") == QLatin1String("inactive")) continue;
        m_account->addItem(textField(bank, "name"), idOf(bank));
    }
    // The station's cash account first.
    m_account->setCurrentIndex(m_account->findData(stationCashAccount(m_ctx.state)));
}

void DocumentRefundWizard::setTexts() {
    setTitle(text("newRefund", "Nueva devolución"));
    m_chooseText->setText(text("chooseRefundMethodNew", "Elige el tipo de devolución que le vas a registrar a tu cliente:"));
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    bool electronic = electronicInvoicing(auth);
    for (const json& n : store::numerationList(m_ctx.state.get<store::NumerationsSlice>())) {
        if (textField(n, "documentType") == QLatin1String("saleTicket") && n.value("isElectronic", false) == true) electronic = true;
    }
    const std::vector<MethodChoice> choices = documentWizardMethods(electronic);
    // Cards and choices are paired by position. The choices are worked out anew and could differ
    // in number from the cards built earlier, so the loop ends with the shorter of the two.
    for (std::size_t i = 0; i < m_cards.size() && i < choices.size(); ++i) {
        // The number is the position plus one, which is also the key that chooses the card at the
        // first step: the card at index 0 reads "1. ...".
        QString label = QStringLiteral("%1. %2").arg(i + 1).arg(text(choices[i].labelKey, choices[i].label));
        m_cards[i]->setText(label + QLatin1Char('\n') + text(choices[i].descriptionKey, choices[i].description));
    }
    for (int i = 0; i < m_typeRefund->count(); ++i) {
        m_typeRefund->setItemText(i, methodLabel(m_typeRefund->itemData(i).toString()));
    }
    m_typeRefundLabel->setText(text("typeRefund", "Tipo de devolución"));
    m_clientLabel->setText(text("client", "Cliente"));
    m_clientSearch->setPlaceholderText(text("selectAClient", "Selecciona un cliente"));
    m_documentLabel->setText(text("associatedDocument", "Documento asociado"));
    m_numerationLabel->setText(text("numeration", "Numeración"));
    m_learnNumerations->setText(text("learnToCreateIt", "Aprender a crearla"));
    m_dateLabel->setText(text("date", "Fecha"));
    const QString dateHint = text("dateDisabledTooltip",
                                  "La fecha de creación de la nota debe ser la misma de emisión para que sea aceptada por la DIAN");
    m_dateHint->setText(dateHint);
    m_date->setToolTip(dateHint);
    m_typeLabel->setText(text("concept", "Concepto"));
    m_causeLabel->setText(text("reasonRefund", "Razón"));
    m_noteLabel->setText(text("notes", "Notas"));
    m_noteHelp->setText(text("notesHelpTooltip", "Visible en la impresión del documento"));
    m_simpleCauseLabel->setText(text("simpleCause", "Motivo"));
    m_operationTypeLabel->setText(text("operationType", "Tipo de operación"));
    m_rectificativeLabel->setText(text("rectificativeInvoiceType", "Tipo de factura rectificativa"));
    const CodeChoice difference = spanishRectificativeType();
    m_rectificative->setItemText(0, text(difference.textKey, difference.text));
    m_operationDescriptionLabel->setText(text("operationDescription", "Descripción de la operación"));
    m_help->setText(text("seeHelp", "Ver ayuda"));
    m_productsHeading->setText(text("productsToRefund", "Productos a devolver"));
    m_totalHeading->setText(text("total", "Total").toUpper());
    m_summaryHeading->setText(text("sumary", "Resumen"));
    m_moneyHeading->setText(text("refundCash", "Devolución de dinero"));
    m_cashAmountLabel->setText(text("refundAmount", "Monto a devolver"));
    m_accountLabel->setText(text("bankAccount", "Cuenta bancaria"));
    m_accountWarning->setText(text("refundAccountWarning",
                                   "Solo se descontarán del valor en caja de tu cierre de turno los valores asociados a la "
                                   "cuenta bancaria del Efectivo POS."));
    m_creditHeading->setText(text("creditToInvoice", "Crédito a factura"));
    m_creditDocumentLabel->setText(text("associatedDocument", "Documento asociado"));
    m_creditAmountLabel->setText(text("refundAmount", "Monto a devolver"));
    m_observationsLabel->setText(text("observations", "Observaciones"));
    // Buttons, hints and error messages are worded while painting, so they take the new language
    // only through this call.
    refresh();
}

void DocumentRefundWizard::changeEvent(QEvent* event) {
    Dialog::changeEvent(event);
    // The base dialog can receive events before the wizard's widgets exist; m_next is the last of
    // those setTexts relies on.
    if (event->type() == QEvent::LanguageChange && m_next) setTexts();
}

QPushButton* DocumentRefundWizard::methodCard(const QString& method) const {
    for (QPushButton* card : m_cards) {
        if (card->property("method").toString() == method) return card;
    }
    return nullptr;
}

// ---- the form ----------------------------------------------------------------------------------------------

DocumentRefundForm DocumentRefundWizard::form() const {
    // Gathers one consistent picture of the wizard. Client and numbering come from the slice, the
    // document from m_invoice, and the rest from the widgets, with typed texts trimmed. It has no
    // side effects, so painting and checking can call it as often as they need.
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    DocumentRefundForm f;
    f.country = m_country;
    f.method = m_method;
    f.client = refund.client;
    f.invoice = m_invoice;
    f.numeration = refund.numeration;
    // Spain dates a refund today.
    f.date = m_country == QLatin1String("spain") ? m_ctx.clock.companyNow().date() : m_date->date();
    // With no row chosen the code is an empty text, which is how the validation sees a missing
    // concept.
    f.type = m_type->currentIndex() >= 0 ? m_type->currentData().toString() : QString();
    f.cause = m_cause->text().trimmed();
    f.note = m_note->text().trimmed();
    f.simpleCause = m_simpleCause->text().trimmed();
    f.operationType = m_operationType->currentIndex() >= 0 ? m_operationType->currentData().toString() : QString();
    f.operationDescription = m_operationDescription->text().trimmed();
    const QString separator = decimalSeparator(auth);
    const int decimals = shifts::typedAmountDecimals(m_ctx.state);
    // A document method refunds exactly what its lines add up to, so the total is used and the
    // text in the amount field is ignored.
    if (isDocumentMethod(m_method)) {
        f.cashAmount = refundTotal();
    } else {
        // The value stays unset when the text does not read. Why it did not read is lost here, so
        // amountsValid() and refreshAmounts() read the text again for themselves.
        f.cashAmount = shifts::readTypedAmount(m_cashAmount->text(), separator, decimals).value;
    }
    f.account = m_account->currentIndex() >= 0 ? m_account->currentData().toString() : QString();
    f.observations = m_observations->text().trimmed();
    const int creditRow = m_creditDocument->currentIndex();
    if (creditRow >= 0 && creditRow < static_cast<int>(m_creditDocuments.size())) {
        // The rows of the combo and m_creditDocuments run in parallel. With no row chosen
        // creditInvoice stays null.
        f.creditInvoice = m_creditDocuments[static_cast<std::size_t>(creditRow)];
    }
    f.creditAmount = shifts::readTypedAmount(m_creditAmount->text(), separator, decimals).value;
    return f;
}

Decimal DocumentRefundWizard::refundTotal() const {
    // Worked out from the slice at each call and not stored, so it follows changes to the lines
    // and the tip without any step to keep it up to date.
    return refundTotals(m_ctx.state.get<ActiveRefund>(), refundContext(m_ctx.state)).total;
}

bool DocumentRefundWizard::tipIncluded() const { return m_ctx.state.get<ActiveRefund>().tip.include; }

json DocumentRefundWizard::tipDocument() const {
    // In the combined method the credited document is chosen at the amounts step, so until then
    // there is none and the result is null.
    if (m_method == QLatin1String(kCombined)) {
        const int row = m_creditDocument->currentIndex();
        if (row >= 0 && row < static_cast<int>(m_creditDocuments.size())) return m_creditDocuments[static_cast<std::size_t>(row)];
        return json();
    }
    return m_invoice;
}

bool DocumentRefundWizard::tipShown() const {
    // At the lines step a combined refund has as a rule no credit document yet, so the local tip
    // setting is enough to show the tip; waiting for the document would hide it on the step where
    // it is edited.
    if (m_method == QLatin1String(kCombined)) {
        const json enabled = localSetting(m_ctx.state.get<AuthSlice>(), "tipEnabled");
        // The type is tested first because get<bool>() throws on a value that is not a boolean.
        if (enabled.is_boolean() && enabled.get<bool>()) return true;
    }
    return documentTip(tipDocument()).has_value();
}

bool DocumentRefundWizard::money() const {
    // The methods that hand out money. They are the ones that wait for the shift's totals before
    // saving.
    return m_method == QLatin1String(kCash) || m_method == QLatin1String(kCombined);
}

void DocumentRefundWizard::resetForm() {
    // m_method, m_numerations and m_step are left as they are; chooseMethod sets all three after
    // this call.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& r) { clear(r); });
    m_invoice = json();
    m_documents.clear();
    m_creditDocuments.clear();
    // Raising the counters makes reads still under way useless: when their answers arrive, the
    // numbers no longer match and the coroutines end without touching the emptied form.
    ++m_documentsRun;
    ++m_creditRun;
    ++m_linesGeneration;
    m_linesFor.clear();
    m_linesStarted = false;
    m_pendingItems = 0;
    m_detailsTried = false;
    m_amountsTried = false;
    m_cashTouched = false;
    m_creditTouched = false;
    m_searching = false;
    // Forgets the id of the last attempt, so the next refund gets a new one even if it has the
    // same content.
    m_localId.clear();
    m_sentFingerprint.clear();
    m_clientSearch->clear();
    m_clientResults->clear();
    m_clientResults->hide();
    {
        // Each of these widgets would otherwise ask for a repaint while half of the form is still
        // the old one.
        const QSignalBlocker b1(m_document);
        const QSignalBlocker b2(m_type);
        const QSignalBlocker b3(m_operationType);
        const QSignalBlocker b4(m_creditDocument);
        const QSignalBlocker b5(m_date);
        m_document->clear();
        m_type->clear();
        m_operationType->clear();
        m_creditDocument->clear();
        m_date->setDate(m_ctx.clock.companyNow().date());
    }
    m_cause->clear();
    m_note->clear();
    m_simpleCause->clear();
    m_operationDescription->clear();
    m_cashAmount->clear();
    m_creditAmount->clear();
    m_observations->clear();
    buildAccounts();
    setError(QString());
}

void DocumentRefundWizard::chooseMethod(const QString& method) {
    // Starts over: the client, the lines and the typed fields go, because clients, documents and
    // numberings depend on the method.
    resetForm();
    m_method = method;
    {
        const QSignalBlocker block(m_typeRefund);
        m_typeRefund->setCurrentIndex(m_typeRefund->findData(method));
    }
    if (isDocumentMethod(method)) {
        // The numbering follows the document chosen.
        m_numerations = json::array();
        const QSignalBlocker block(m_numeration);
        m_numeration->clear();
    } else {
        // Without a document the refund takes the non-electronic credit note numberings; choosing
        // the client selects the default one.
        setNumerations(documentNumerations(m_ctx.state, json()), false);
    }
    // setNumerations has just stored the default numbering; it is taken out again so that none is
    // set until pickClient stores it for a client.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& r) { setNumeration(r, json()); });
    showStep(1);
}

void DocumentRefundWizard::setNumerations(const json& list, bool firstWhenNoDefault) {
    // Anything but an array, null included, becomes an empty list, so the rest of the code can
    // count on an array.
    m_numerations = list.is_array() ? list : json::array();
    const QSignalBlocker block(m_numeration);
    m_numeration->clear();
    for (const json& n : m_numerations) m_numeration->addItem(textField(n, "name"), idOf(n));
    const json chosen = defaultNumeration(m_numerations, firstWhenNoDefault);
    // With no default the chosen record is null, rowOfId gives -1 and the combo shows nothing.
    m_numeration->setCurrentIndex(rowOfId(m_numerations, chosen));
    // Written even when nothing was chosen, so that a numbering of the former list does not stay
    // in the refund.
    m_ctx.state.update<ActiveRefund>([&chosen](ActiveRefund& r) { setNumeration(r, chosen); });
}

void DocumentRefundWizard::pickClient(const json& client) {
    if (m_onDocument) return;
    const RefundContext context = refundContext(m_ctx.state);
    // A null client is a valid call: it takes the client out of the refund, which is how typing in
    // the search field undoes a choice.
    m_ctx.state.update<ActiveRefund>([&](ActiveRefund& r) { setClient(r, context, client); });
    const bool hasClient = client.is_object() && !client.empty();
    if (hasClient) {
        m_clientSearch->setText(shifts::clientOptionText(client));
        m_clientResults->hide();
    }
    if (isDocumentMethod(m_method)) {
        // Another client: another set of documents, and the numbering follows the document.
        m_invoice = json();
        m_documents.clear();
        {
            const QSignalBlocker block(m_document);
            m_document->clear();
        }
        m_ctx.state.update<ActiveRefund>([](ActiveRefund& r) {
            setNumeration(r, json());
            // The lines belong to the former client's document, and the tip as well, so both go
            // with it.
            r.items.clear();
            r.inactiveItems.clear();
            r.isAllItemsPupaleted = false;
            setTip(r, sale::Tip{});
        });
        // Answers for items of the former document that are still on their way are dropped by
        // loadItem when it sees another generation.
        ++m_linesGeneration;
        m_linesFor.clear();
        m_linesStarted = false;
        m_pendingItems = 0;
        // Spain has numberings to offer before a document is chosen; elsewhere the list stays
        // empty until applyDocument fills it.
        if (m_country == QLatin1String("spain")) setNumerations(documentNumerations(m_ctx.state, json()), false);
        else {
            const QSignalBlocker block(m_numeration);
            m_numeration->clear();
            m_numerations = json::array();
        }
        if (hasClient) {
            // Colombia credits only documents whose stamp the tax authority accepted.
            const bool acceptedOnly = m_country == QLatin1String("colombia");
            m_documentsTask.emplace(loadDocuments(client, acceptedOnly, false));
        }
    } else {
        if (hasClient) {
            // Here the default numbering that chooseMethod took out is put back, now that there is
            // a client. Without a default the refund keeps what it had.
            const json chosen = defaultNumeration(m_numerations, false);
            if (!chosen.is_null()) {
                m_ctx.state.update<ActiveRefund>([&chosen](ActiveRefund& r) { setNumeration(r, chosen); });
            }
        }
        m_creditDocuments.clear();
        {
            const QSignalBlocker block(m_creditDocument);
            m_creditDocument->clear();
        }
        // The combined method credits part of the amount to one of the client's documents, so the
        // list is read now to be ready at the amounts step. It is not limited to accepted
        // documents.
        if (hasClient && m_method == QLatin1String(kCombined)) m_creditTask.emplace(loadDocuments(client, false, true));
    }
    refresh();
    if (hasClient) focusStep();
}

void DocumentRefundWizard::pickDocument(int row) {
    if (m_onDocument) return;
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    const json invoice = m_documents[static_cast<std::size_t>(row)];
    // Choosing the same document again changes nothing; applying it anew would reset its concept,
    // numbering and tip.
    if (sameId(invoice, m_invoice)) return;
    applyDocument(invoice);
    refresh();
    focusStep();
}

// Makes everything that depends on the document follow it: method and operation types in Spain,
// concept and date elsewhere, then numbering, tip and lines. The lines themselves are not loaded
// here; startLines does that when their step opens.
void DocumentRefundWizard::applyDocument(const json& invoice) {
    m_invoice = invoice;
    const bool electronic = isElectronicDocument(invoice);
    if (m_country == QLatin1String("spain")) {
        // For an electronic document the current method is passed along, so that
        // spanishMethodForDocument can take it into account; for another document the method
        // depends on the document alone.
        m_method = electronic ? spanishMethodForDocument(invoice, m_method) : defaultMethodForDocument(m_country, invoice);
        // Simplified: the one operation type; ordinary: the four, the method's own first.
        const QSignalBlocker block(m_operationType);
        // Cleared even when the document is not electronic, so operation types of a former
        // document do not remain.
        m_operationType->clear();
        if (electronic) {
            std::vector<CodeChoice> types = spanishOperationTypes(isSimplifiedDocument(invoice));
            // Has to come after the method is settled above, because the order depends on the new
            // one.
            const QString first = operationKeyOf(m_method);
            // Moves the method's own type to the front and keeps the others in order: with A, B,
            // C, D and B as the match, the list becomes B, A, C, D.
            std::stable_partition(types.begin(), types.end(),
                                  [&first](const CodeChoice& c) { return QString::fromLatin1(c.key) == first; });
            for (const CodeChoice& c : types) m_operationType->addItem(text(c.textKey, c.text), QString::fromLatin1(c.key));
            // The first type is chosen at once, since it is the one that goes with the method. The
            // concept of the branch below is left open for the cashier instead.
            m_operationType->setCurrentIndex(m_operationType->count() > 0 ? 0 : -1);
        }
    } else {
        const QSignalBlocker block(m_type);
        m_type->clear();
        if (electronic) {
            // Point-of-sale documents take the adjustment note concepts and the other electronic
            // documents the credit note ones.
            const std::vector<CodeChoice> types = isPosDocument(invoice) ? colombianAdjustmentNoteTypes() : colombianCreditNoteTypes();
            for (const CodeChoice& c : types) m_type->addItem(text(c.textKey, c.text), QString::fromLatin1(c.key));
            // Adding to an empty combo selects its first row; -1 undoes that, so a concept is not
            // sent without having been chosen.
            m_type->setCurrentIndex(-1);
        }
        // An electronic note is dated as its document, or the tax authority refuses it.
        const QDate date = documentDate(invoice);
        if (electronic && date.isValid()) m_date->setDate(date);
        else if (!m_onDocument) m_date->setDate(m_ctx.clock.companyNow().date());
    }
    // The second argument lets an electronic Spanish document take the first numbering when none
    // is marked as default; otherwise the field stays empty.
    setNumerations(documentNumerations(m_ctx.state, invoice), m_country == QLatin1String("spain") && electronic);
    // The document's tip comes back with it; lines of another document go.
    const sale::Tip tip = documentTip(invoice) ? initialTip(invoice, company(m_ctx.state.get<AuthSlice>())) : sale::Tip{};
    // m_linesFor holds the document whose lines were loaded, so applying that same document again
    // keeps the cashier's changes to them.
    const bool sameLines = m_linesFor == idOf(invoice);
    m_ctx.state.update<ActiveRefund>([&](ActiveRefund& r) {
        setTip(r, tip);
        if (!sameLines) {
            r.items.clear();
            r.inactiveItems.clear();
            r.isAllItemsPupaleted = false;
        }
    });
    if (!sameLines) {
        // Without a new generation, an item read for the former document could still arrive and
        // lower the count of the new one.
        ++m_linesGeneration;
        m_linesFor.clear();
        m_linesStarted = false;
        m_pendingItems = 0;
    }
}

void DocumentRefundWizard::pickNumeration(int row) {
    const json chosen = numerationAt(m_numerations, row);
    m_ctx.state.update<ActiveRefund>([&chosen](ActiveRefund& r) { setNumeration(r, chosen); });
    refresh();
}

QCoro::Task<void> DocumentRefundWizard::loadDocuments(json client, bool acceptedOnly, bool forCredit) {
    // The dialog may be closed and deleted while the read is under way. After co_await nothing of
    // the wizard may be used before `self` is tested; `ctx` is a reference taken beforehand, so
    // the store can be reached without going through the wizard.
    const QPointer<DocumentRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    // Each read takes the next number of its own list. If the cashier chooses client A (run 1) and
    // then B (run 2), A's late answer finds 2 in the counter and is dropped instead of showing A's
    // documents under B.
    const int run = forCredit ? ++m_creditRun : ++m_documentsRun;
    std::vector<json> found;
    try {
        found = co_await getClientInvoices(ctx, idOf(client), acceptedOnly);
    } catch (const std::exception&) {
        // A failed read offers no document.
        found.clear();
    }
    if (!self) co_return;
    if (run != (forCredit ? m_creditRun : m_documentsRun)) co_return;
    const MoneyFormat format = screenMoneyFormat(ctx.state.get<AuthSlice>());
    if (forCredit) {
        m_creditDocuments = std::move(found);
        const QSignalBlocker block(m_creditDocument);
        m_creditDocument->clear();
        for (const json& doc : m_creditDocuments) {
            // The list for the credit shows what is still owed on each document, since that is
            // what the credit reduces; the list of the document to refund, below, shows the total.
            m_creditDocument->addItem(documentOptionText(doc, m_country, QString::fromStdString(formatMoney(balanceOf(doc), format))));
        }
        // The first item added becomes the current one; -1 leaves the choice to the cashier.
        m_creditDocument->setCurrentIndex(-1);
    } else {
        m_documents = std::move(found);
        const QSignalBlocker block(m_document);
        m_document->clear();
        for (const json& doc : m_documents) {
            m_document->addItem(documentOptionText(doc, m_country, QString::fromStdString(formatMoney(totalOf(doc), format))));
        }
        m_document->setCurrentIndex(-1);
    }
    refresh();
}

QCoro::Task<void> DocumentRefundWizard::loadTotals() {
    const QPointer<DocumentRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    // While this is set, refreshButtons keeps the save button off at the amounts step for the
    // methods that pay out money, because the limit of the drawer is not known yet.
    m_totalsLoading = true;
    refresh();
    co_await shifts::getShiftPayments(ctx);
    if (!self) co_return;
    m_totalsLoading = false;
    refresh();
}

// ---- the client search --------------------------------------------------------------------------------

void DocumentRefundWizard::scheduleClientSearch() {
    // Each keystroke puts the search off again, so it runs once, 350 ms after the last one.
    if (m_searchTimer) m_ctx.clock.cancel(m_searchTimer);
    const QPointer<DocumentRefundWizard> self(this);
    m_searchTimer = m_ctx.clock.schedule(350, [self] {
        if (!self) return;
        // The timer has already fired; zero tells runClientSearch that there is nothing left to
        // cancel.
        self->m_searchTimer = 0;
        self->runClientSearch();
    });
}

void DocumentRefundWizard::runClientSearch() {
    // Enter and the down arrow call this directly, so a waiting timer is cancelled or the same
    // search would run a second time.
    if (m_searchTimer) {
        m_ctx.clock.cancel(m_searchTimer);
        m_searchTimer = 0;
    }
    m_foundClients.clear();
    m_clientResults->clear();
    if (m_clients) {
        // Offline clients are skipped after the search has been limited to 35, so the list can be
        // shorter than that even when more clients match.
        for (json& client : m_clients->searchLocal(m_clientSearch->text().trimmed(), 35)) {
            // A client made here and not yet accepted has no id the service knows.
            const json offline = client.value("offline", json());
            if (offline.is_boolean() && offline.get<bool>()) continue;
            m_foundClients.push_back(std::move(client));
        }
    }
    for (const json& client : m_foundClients) m_clientResults->addItem(shifts::clientOptionText(client));
    m_clientResults->setVisible(!m_foundClients.empty());
    // The first result is marked so that Enter can take it straight away.
    if (!m_foundClients.empty()) m_clientResults->setCurrentRow(0);
}

void DocumentRefundWizard::pickClientRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_foundClients.size())) return;
    // The rows of the list and m_foundClients are in the same order, so the row is the index of
    // the client.
    pickClient(m_foundClients[static_cast<std::size_t>(row)]);
}

// ---- steps -------------------------------------------------------------------------------------------------

void DocumentRefundWizard::showStep(int step) {
    m_step = step;
    setError(QString());
    switch (step) {
    case 0:
        m_pages->setCurrentIndex(0);
        break;
    case 1:
    // Both halves of the details use the same page; refresh() decides between 1 and 2 from what
    // has been filled in.
    case 2:
        m_pages->setCurrentIndex(1);
        break;
    case 3:
        m_pages->setCurrentIndex(2);
        // Must run before the line below: it sets m_linesStarted, and that keeps the search closed
        // for a document whose lines have been requested.
        startLines();
        // With nothing to refund yet the catalogue search comes first.
        showItemSearch(m_ctx.state.get<ActiveRefund>().items.empty() && !m_linesStarted);
        break;
    default:
        m_pages->setCurrentIndex(3);
        // Errors stay hidden when the step opens and appear with the first attempt to save or with
        // typing.
        m_amountsTried = false;
        if (isDocumentMethod(m_method)) {
            // The amount of a document refund is its total.
            m_cashAmount->setText(QString::fromStdString(
                formatNumber(refundTotal(), decimalPrecision(m_ctx.state.get<AuthSlice>()),
                             decimalSeparator(m_ctx.state.get<AuthSlice>()).toStdString(), "")));
        }
        // An empty list may mean that the earlier read failed, since loadDocuments offers no
        // document then, so it is read again here.
        if (m_method == QLatin1String(kCombined) && m_creditDocuments.empty()) {
            const json client = m_ctx.state.get<ActiveRefund>().client;
            if (client.is_object() && !client.empty()) m_creditTask.emplace(loadDocuments(client, false, true));
        }
        break;
    }
    refresh();
    focusStep();
}

void DocumentRefundWizard::startLines() {
    // Refunds that do not come from a document have nothing to load; their lines are added through
    // the search.
    const bool fromDocument = isDocumentMethod(m_method) || m_onDocument;
    if (!fromDocument || !m_invoice.is_object() || m_invoice.empty()) return;
    const QString id = idOf(m_invoice);
    // Going back to the details and on again keeps the lines as the cashier left them; loading
    // again would undo the changes.
    if (m_linesStarted && m_linesFor == id) return;
    // The document's lines, once per document: the items the local store lacks are read from the
    // catalogue service together, each applied as it arrives.
    m_linesStarted = true;
    m_linesFor = id;
    const int generation = ++m_linesGeneration;
    QStringList missing;
    std::vector<sale::TicketLine> lines = documentLines(m_ctx, m_invoice, &missing);
    // An item on two lines would be listed twice but needs one read. m_pendingItems counts the
    // reads, so it is taken after the duplicates are gone.
    missing.removeDuplicates();
    m_pendingItems = static_cast<int>(missing.size());
    m_ctx.state.update<ActiveRefund>([&](ActiveRefund& r) {
        r.items.clear();
        r.inactiveItems.clear();
        for (sale::TicketLine& line : lines) populateItem(r, std::move(line));
        // With nothing missing the lines are complete already, and no loadItem will run to set the
        // flag.
        r.isAllItemsPupaleted = missing.isEmpty();
        r.isSelectingItems = false;
    });
    m_itemTasks.clear();
    // A QCoro task starts running as soon as it is created, so the lines, the count and the
    // generation have to be in place before this loop.
    for (const QString& item : missing) m_itemTasks.push_back(loadItem(item, generation));
}

QCoro::Task<void> DocumentRefundWizard::loadItem(QString id, int generation) {
    const QPointer<DocumentRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    const std::optional<json> item = co_await fetchItem(ctx, id);
    // Tested before the count is touched: after a change of document m_pendingItems belongs to the
    // new one.
    if (!self || generation != m_linesGeneration) co_return;
    // A failed read leaves the line as the document gave it.
    if (item && item->is_object()) applyItem(ctx.state, id.toStdString(), *item);
    // Failed reads count as well, otherwise a single failure would leave the lines marked as
    // incomplete. With three items missing the count goes 3, 2, 1, 0, and the last answer marks
    // the refund as loaded, in whatever order they arrive.
    if (--m_pendingItems <= 0) {
        m_pendingItems = 0;
        markAllLoaded(ctx.state);
        // The lines are complete: Enter may go on now.
        if (m_step == 3 && !m_searching) focusStep();
    }
}

void DocumentRefundWizard::showItemSearch(bool searching) {
    m_searching = searching;
    // The state is kept twice: m_searching steers this dialog, and the copy in the slice tells the
    // code that works on the refund.
    m_ctx.state.update<ActiveRefund>([searching](ActiveRefund& r) { r.isSelectingItems = searching; });
    m_linesStack->setCurrentIndex(searching ? 1 : 0);
    m_addItems->setText(searching ? text("goBack", "Volver") : text("addItems", "Agregar productos"));
    // QAbstractButton::setText drops the shortcut when the new text has no "&" mnemonic, so it is
    // set again after each change of text.
    m_addItems->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    refresh();
    if (m_step == 3) focusStep();
}

void DocumentRefundWizard::next() {
    // Ctrl+Enter reaches this method even while the button is off, so each step checks its own
    // conditions here and does not rely on the button.
    if (m_saving) return;
    switch (m_step) {
    case 0: {
        // The first step has no visible button to go on; this presses the card that has the focus
        // and does nothing when none has it.
        QWidget* focus = focusWidget();
        for (QPushButton* card : m_cards) {
            if (card == focus) {
                card->click();
                return;
            }
        }
        return;
    }
    case 1:
    case 2:
        // From now on refreshDetails marks the fields that are missing; before the first attempt
        // it leaves them unmarked.
        m_detailsTried = true;
        if (!detailsValid()) {
            refresh();
            focusStep();
            return;
        }
        showStep(3);
        return;
    case 3: {
        const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
        const bool fromDocument = isDocumentMethod(m_method) || m_onDocument;
        // The same rule that linesHint() shows on screen; an empty answer means that nothing
        // blocks the lines.
        if (!linesBlock(refund, m_method, fromDocument, refundTotal(), m_invoice).isEmpty()) {
            refresh();
            return;
        }
        // A positive balance has no amounts to split, so the lines are its last step.
        if (m_method == QLatin1String(kPositiveBalance)) save();
        else showStep(4);
        return;
    }
    default:
        save();
        return;
    }
}

void DocumentRefundWizard::back() {
    if (m_saving) return;
    // With lines to go back to, the first press only closes the search. With none, the lines view
    // would be empty, so it leaves the step.
    if (m_step == 3 && m_searching && !m_ctx.state.get<ActiveRefund>().items.empty()) {
        showItemSearch(false);
        return;
    }
    const int to = previousStep(m_step, m_method, m_hasMethodStep);
    // -1 means that there is no earlier step, and the button, which then reads "Cancelar", closes
    // the dialog.
    if (to < 0) {
        reject();
        return;
    }
    if (to == 0) {
        // Back at the cards nothing of the former choice may remain, the method included.
        resetForm();
        m_method.clear();
    }
    showStep(to);
}

bool DocumentRefundWizard::detailsValid() { return documentDetailsErrors(form()).ok(); }

AmountsErrors DocumentRefundWizard::amountsErrors() const {
    const DocumentRefundForm f = form();
    DocumentAmountsForm amounts;
    amounts.method = m_method;
    amounts.cashAmount = f.cashAmount;
    amounts.account = f.account;
    amounts.tipIncluded = tipIncluded();
    if (isDocumentMethod(m_method)) {
        // In a document refund the credited amount and the total are the same figure, so it goes
        // in both fields and is checked against the document. A cash refund leaves credit amount
        // and document unset.
        amounts.creditAmount = f.cashAmount;
        amounts.invoice = m_invoice;
        amounts.documentHasTip = documentTip(m_invoice).has_value();
    } else if (m_method == QLatin1String(kCombined)) {
        amounts.creditAmount = f.creditAmount;
        amounts.invoice = f.creditInvoice;
        amounts.documentHasTip = documentTip(f.creditInvoice).has_value();
    }
    return validateDocumentAmounts(amounts, refundTotal(), cashLimit(m_ctx.state), stationCashAccount(m_ctx.state));
}

bool DocumentRefundWizard::amountsValid() const {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const int decimals = shifts::typedAmountDecimals(m_ctx.state);
    if (!isDocumentMethod(m_method)) {
        const shifts::TypedAmount cash = shifts::readTypedAmount(m_cashAmount->text(), decimalSeparator(auth), decimals);
        // form() turns an unreadable text into an unset value, which the rules below cannot tell
        // from an empty field. The text is therefore read here first, and one with too many
        // decimals is refused as well.
        if (cash.invalid || cash.tooManyDecimals) return false;
    }
    if (m_method == QLatin1String(kCombined)) {
        const shifts::TypedAmount credit = shifts::readTypedAmount(m_creditAmount->text(), decimalSeparator(auth), decimals);
        if (credit.invalid || credit.tooManyDecimals) return false;
    }
    return amountsErrors().ok();
}

// ---- painting --------------------------------------------------------------------------------------------

void DocumentRefundWizard::refresh() {
    // Painting sets texts and rows, and the signals of those changes can lead back here; the flag
    // stops the second entry. It is lowered at the end, so a return added between the two would
    // stop all later painting.
    if (!m_next || m_refreshing) return;
    m_refreshing = true;
    if (m_step == 1 || m_step == 2) {
        // A document refund shows its second half once client, document, numbering and date are set.
        const bool complete = isDocumentMethod(m_method) && detailsComplete(detailsFormOf(form()));
        const int step = complete ? 2 : 1;
        // True only on the change from 1 to 2. Moving the focus on each repaint would take it away
        // from the field being typed in.
        const bool opened = step == 2 && m_step == 1;
        // refreshDetails shows the second half by looking at m_step, so the new value has to be
        // stored first.
        m_step = step;
        refreshDetails();
        if (opened && m_country == QLatin1String("colombia")) {
            if (m_type->isVisible() && m_type->currentIndex() < 0) m_type->setFocus();
            else if (m_cause->isVisible()) m_cause->setFocus();
        }
    }
    if (m_step == 3) refreshLines();
    if (m_step == 4) refreshAmounts();
    refreshButtons();
    m_refreshing = false;
}

void DocumentRefundWizard::refreshDetails() {
    const bool colombia = m_country == QLatin1String("colombia");
    const bool spain = m_country == QLatin1String("spain");
    const bool documentMethod = isDocumentMethod(m_method);
    const bool electronic = isElectronicDocument(m_invoice);
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();

    m_typeRefundLabel->setVisible(colombia && !m_onDocument);
    m_typeRefund->setVisible(colombia && !m_onDocument);
    m_clientSearch->setVisible(!m_onDocument);
    m_clientLabel->setVisible(!m_onDocument);
    // Results make no sense without their search field; isHidden() tells whether the field itself
    // was hidden, even when the page is not on screen.
    if (m_clientSearch->isHidden()) m_clientResults->hide();
    m_clientFixed->setVisible(m_onDocument);
    if (m_onDocument) {
        const MoneyFormat format = screenMoneyFormat(m_ctx.state.get<AuthSlice>());
        m_clientFixed->setText(shifts::clientName(refund.client) + QLatin1Char('\n') +
                               documentOptionText(m_invoice, m_country, QString::fromStdString(formatMoney(totalOf(m_invoice), format))));
    }
    const bool pickDocument = documentMethod && !m_onDocument;
    m_documentLabel->setVisible(pickDocument);
    m_document->setVisible(pickDocument);
    {
        const QSignalBlocker block(m_document);
        int row = -1;
        for (std::size_t i = 0; i < m_documents.size(); ++i) {
            if (sameId(m_documents[i], m_invoice)) row = static_cast<int>(i);
        }
        // The combo follows m_invoice and not the other way round; when the chosen document is not
        // in the list, it shows nothing.
        m_document->setCurrentIndex(row);
    }
    {
        // The numbering may change underneath (the change feed).
        const QSignalBlocker block(m_numeration);
        m_numeration->setCurrentIndex(rowOfId(m_numerations, refund.numeration));
    }
    // For a document method an empty list is normal until a document is chosen, so the warning
    // waits for one.
    const bool noNumerations = m_numerations.empty() && (!documentMethod || !m_invoice.is_null());
    m_noNumerations->setText(noNumerationsText());
    m_noNumerations->setVisible(noNumerations);
    m_learnNumerations->setVisible(noNumerations);

    m_dateLabel->setVisible(colombia);
    m_date->setVisible(colombia);
    const bool locked = dateLocked();
    // The date of an electronic Colombian document is fixed by the document, so the field shows it
    // without letting it be changed.
    m_date->setEnabled(!locked);
    m_dateHint->setVisible(colombia && locked);

    // Concept, cause and note belong to the second half and to the Colombian credit to sales only;
    // the concept also needs an electronic document.
    const bool second = colombia && m_method == QLatin1String(kCreditToSales) && m_step == 2;
    m_typeLabel->setVisible(second && electronic);
    m_type->setVisible(second && electronic);
    m_causeLabel->setVisible(second);
    m_cause->setVisible(second);
    m_noteLabel->setVisible(second);
    m_note->setVisible(second);
    m_noteHelp->setVisible(second);

    m_simpleCauseLabel->setVisible(spain);
    m_simpleCause->setVisible(spain);
    m_operationTypeLabel->setVisible(spain && electronic);
    m_operationType->setVisible(spain && electronic);
    m_rectificativeLabel->setVisible(spain && electronic);
    m_rectificative->setVisible(spain && electronic);
    m_operationDescriptionLabel->setVisible(spain);
    m_operationDescription->setVisible(spain);
    m_help->setVisible(!documentRefundHelp().forMethod(m_method).isEmpty());

    const DetailsErrors errors = documentDetailsErrors(form());
    const QString required = text("thisFieldIsRequired", "Este campo es obligatorio");
    for (auto it = m_fieldErrors.begin(); it != m_fieldErrors.end(); ++it) {
        // The errors are worked out at each repaint but shown only after an attempt to go on, and
        // they disappear as soon as the field is filled.
        const bool shown = m_detailsTried && errors.fields.contains(it.key());
        it.value()->setText(required);
        it.value()->setVisible(shown);
    }
}

QString DocumentRefundWizard::fieldError(const QString& field) const {
    const QLabel* label = m_fieldErrors.value(field);
    // isHidden() instead of isVisible(): the answer is the same when the label's page is not the
    // one on screen. An unknown field gives a null label and an empty text.
    return label && !label->isHidden() ? label->text() : QString();
}

QString DocumentRefundWizard::amountError() const { return m_cashAmountError->isHidden() ? QString() : m_cashAmountError->text(); }
QString DocumentRefundWizard::accountError() const { return m_accountError->isHidden() ? QString() : m_accountError->text(); }
QString DocumentRefundWizard::creditError() const { return m_creditError->isHidden() ? QString() : m_creditError->text(); }

QString DocumentRefundWizard::noNumerationsText() const {
    return noNumerationsMessage(m_ctx.state, m_invoice);
}

bool DocumentRefundWizard::dateLocked() const {
    return m_country == QLatin1String("colombia") && isElectronicDocument(m_invoice);
}

void DocumentRefundWizard::refreshLines() {
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
    const MoneyFormat format = screenMoneyFormat(m_ctx.state.get<AuthSlice>());
    const bool creditToSales = m_method == QLatin1String(kCreditToSales);
    m_linesClient->setText(shifts::clientName(refund.client));
    m_linesDocument->setVisible(creditToSales);
    if (creditToSales) {
        m_linesDocument->setText(documentOptionText(m_invoice, m_country, QString()) + QLatin1Char('\n') +
                                 text("outstandingInvoiceAmount", "Pendiente por cobrar") + QStringLiteral(": ") +
                                 QString::fromStdString(formatMoney(balanceOf(m_invoice), format)));
    }
    m_linesHeading->setText(creditToSales
                                ? text("itemsToAddInDevolution.creditToSales",
                                       "Elige los productos del documento asociado que devuelve el cliente")
                                : text("itemsToAddInDevolution", "Productos que se incluirán en la devolución de tu cliente"));
    RefundSummaryView::Options options;
    // The tip can appear or go with the method and the document, so the options are set again at
    // each repaint.
    options.showTip = tipShown();
    options.totalToRefund = true;
    m_summary->setOptions(options);
    const QString hint = linesHint();
    m_linesHint->setText(hint);
    // While the search is open the hint would ask for lines that the cashier is just adding, so it
    // is held back.
    m_linesHint->setVisible(!hint.isEmpty() && !m_searching);
}

QString DocumentRefundWizard::linesHint() const {
    const bool fromDocument = isDocumentMethod(m_method) || m_onDocument;
    return linesBlock(m_ctx.state.get<ActiveRefund>(), m_method, fromDocument, refundTotal(), m_invoice);
}

void DocumentRefundWizard::refreshAmounts() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const MoneyFormat format = screenMoneyFormat(auth);
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
    const bool documentMethod = isDocumentMethod(m_method);
    const bool combined = m_method == QLatin1String(kCombined);
    const bool cash = m_method == QLatin1String(kCash);
    const Decimal total = refundTotal();
    m_totalValue->setText(QString::fromStdString(formatMoney(total, format)));

    m_documentSummary->setVisible(documentMethod);
    if (documentMethod) {
        const sale::TicketTotals totals = refundTotals(refund, refundContext(m_ctx.state));
        QStringList rows;
        rows << text("associatedDocument", "Documento asociado") + QStringLiteral(": ") + documentOptionText(m_invoice, m_country, QString());
        rows << text("outstandingInvoiceAmount", "Pendiente por cobrar") + QStringLiteral(": ") +
                    QString::fromStdString(formatMoney(balanceOf(m_invoice), format));
        rows << text("totalToRefund", "Total a devolver") + QStringLiteral(": ") + QString::fromStdString(formatMoney(total, format));
        rows << text("refundItems", "Productos devueltos") + QStringLiteral(": ") +
                    QString::fromStdString(totals.itemsCount.stripped().toString());
        m_summaryText->setText(rows.join(QLatin1Char('\n')));
        m_summaryLines->clear();
        const RefundContext context = refundContext(m_ctx.state);
        for (const sale::TicketLine& line : refund.items) {
            const sale::LineValues values = sale::calculateSingleItemValues(line, context.decimal);
            m_summaryLines->addItem(QString::fromStdString(line.name) + QStringLiteral("  ") +
                                    QString::fromStdString(formatMoney(values.total, format)) + QStringLiteral("  ") +
                                    text("quantityShort", "Cant.") + QLatin1Char(' ') +
                                    QString::fromStdString(line.quantity.stripped().toString()));
        }
    }
    m_moneyHeading->setVisible(combined);
    // The field shows the total of a document refund and cannot be edited there, since form()
    // would ignore what was typed.
    m_cashAmount->setReadOnly(documentMethod);
    m_accountLabel->setVisible(cash || combined);
    m_account->setVisible(cash || combined);
    m_creditHeading->setVisible(combined);
    m_creditDocumentLabel->setVisible(combined);
    m_creditDocument->setVisible(combined);
    m_creditAmountLabel->setVisible(combined);
    m_creditAmount->setVisible(combined);
    m_creditPending->setVisible(combined);
    m_observationsLabel->setVisible(cash || combined);
    m_observations->setVisible(cash || combined);
    if (combined) {
        const json doc = form().creditInvoice;
        m_creditPending->setText(text("outstandingInvoiceAmount", "Pendiente por cobrar") + QStringLiteral(": ") +
                                 QString::fromStdString(formatMoney(balanceOf(doc), format)));
    }

    const QString cashAccount = stationCashAccount(m_ctx.state);
    const QString account = m_account->currentIndex() >= 0 ? m_account->currentData().toString() : QString();
    // Money from another account does not lower the cash expected at the end of the shift, which
    // is what the warning tells. With no account chosen there is nothing to warn about.
    m_accountWarning->setVisible((cash || combined) && !account.isEmpty() && account != cashAccount);

    const int decimals = shifts::typedAmountDecimals(m_ctx.state);
    const AmountsErrors errors = amountsErrors();
    QString cashMessage = errors.cashAmount;
    // A document method hides the fields of the credit part, so their errors are shown under the
    // amount, the one field left; its own error goes first, then the credit, then the document.
    if (documentMethod && cashMessage.isEmpty()) cashMessage = !errors.creditAmount.isEmpty() ? errors.creditAmount : errors.invoice;
    const shifts::TypedAmount typed = shifts::readTypedAmount(m_cashAmount->text(), decimalSeparator(auth), decimals);
    // These two replace the message of the rules: for them the amount is simply missing, while the
    // cashier did type something and needs to know what is wrong with it.
    if (!documentMethod && typed.tooManyDecimals) cashMessage = text("tooManyDecimals", "El valor tiene más decimales de los permitidos");
    else if (!documentMethod && typed.invalid) cashMessage = invalidAmountText(decimalSeparator(auth));
    m_cashAmountError->setText(cashMessage);
    // For a document method the error shows at once, because the amount is not typed and there is
    // no keystroke to wait for.
    m_cashAmountError->setVisible(!cashMessage.isEmpty() && (documentMethod || m_cashTouched || m_amountsTried));
    m_accountError->setText(errors.account);
    m_accountError->setVisible(!errors.account.isEmpty() && (cash || combined) && (m_amountsTried || m_cashTouched));
    QString creditMessage = errors.creditAmount;
    // A problem with the document itself, such as one not chosen, is shown under the credit amount
    // too when that has no error of its own.
    if (creditMessage.isEmpty()) creditMessage = errors.invoice;
    const shifts::TypedAmount credit = shifts::readTypedAmount(m_creditAmount->text(), decimalSeparator(auth), decimals);
    if (credit.tooManyDecimals) creditMessage = text("tooManyDecimals", "El valor tiene más decimales de los permitidos");
    else if (credit.invalid) creditMessage = invalidAmountText(decimalSeparator(auth));
    m_creditError->setText(creditMessage);
    m_creditError->setVisible(combined && !creditMessage.isEmpty() && (m_creditTouched || m_amountsTried));
}

void DocumentRefundWizard::refreshButtons() {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const bool allowed = canCreateRefund(auth);
    m_back->setText(m_step == 0 || previousStep(m_step, m_method, m_hasMethodStep) < 0 ? text("cancel", "Cancelar")
                                                                                      : text("back", "Atrás"));
    m_back->setEnabled(!m_saving);
    m_next->setVisible(m_step != 0);
    QString why;
    bool enabled = !m_saving;
    switch (m_step) {
    case 1:
    case 2:
        m_next->setText(text("continue", "Continuar"));
        break;
    case 3: {
        const bool saves = m_method == QLatin1String(kPositiveBalance);
        m_next->setText(saves ? saveButtonText(m_method, m_invoice) : text("continue", "Continuar"));
        const QString hint = linesHint();
        // The button is also off while the search is open, where Enter is meant to add items;
        // Ctrl+Enter still goes on.
        enabled = enabled && hint.isEmpty() && !m_searching;
        if (!hint.isEmpty()) why = hint;
        if (saves && !allowed) {
            enabled = false;
            why = text("userNotAllowed.credit-notes.add", "No tienes permisos para agregar devoluciones");
        }
        break;
    }
    case 4:
        m_next->setText(saveButtonText(m_method, m_invoice));
        // The permission, the amounts and the shift's totals must all be in order; the totals hold
        // back only the methods that pay out money.
        enabled = enabled && allowed && amountsValid() && !(m_totalsLoading && money());
        if (!allowed) why = text("userNotAllowed.credit-notes.add", "No tienes permisos para agregar devoluciones");
        break;
    default:
        break;
    }
    // A button turned off gives the keys back to the step, never to whatever comes next in the
    // dialog (the close button would take an Enter).
    const bool hadFocus = m_next->hasFocus();
    m_next->setEnabled(enabled);
    m_next->setToolTip(why);
    // While saving the button is off only for a moment, so the focus is not sent elsewhere.
    if (hadFocus && !enabled && !m_saving) focusStep();
    QString notice;
    // The notice tells at the step that saves why the button is off; the permission goes before
    // the wait for the totals, since waiting would not help without it.
    if ((m_step == 4 || (m_step == 3 && m_method == QLatin1String(kPositiveBalance))) && !allowed) {
        notice = text("userNotAllowed.credit-notes.add", "No tienes permisos para agregar devoluciones");
    } else if (m_step == 4 && money() && m_totalsLoading) {
        notice = text("loadingShiftValues", "Cargando los valores del turno…");
    }
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

// Puts the keys on the next thing to fill in, so the refund can be made without the mouse. At the
// details that is the client, then the document, the numbering and the remaining empty fields, and
// the button once nothing is missing. Each branch returns or sets one focus, so the order of the
// tests is the order of the work.
void DocumentRefundWizard::focusStep() {
    switch (m_step) {
    case 0:
        if (!m_cards.empty()) m_cards.front()->setFocus();
        return;
    case 1:
    case 2: {
        const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
        const bool hasClient = refund.client.is_object() && !refund.client.empty();
        if (!m_onDocument && !hasClient) {
            m_clientSearch->setFocus();
            return;
        }
        if (m_document->isVisible() && m_invoice.is_null()) {
            m_document->setFocus();
            return;
        }
        // Only when there is something to choose; with an empty list the focus would stop at a
        // combo without options.
        if (m_numerations.size() > 0 && refund.numeration.is_null()) {
            m_numeration->setFocus();
            return;
        }
        const DetailsErrors errors = documentDetailsErrors(form());
        if (m_type->isVisible() && m_type->currentIndex() < 0) m_type->setFocus();
        else if (m_cause->isVisible() && m_cause->text().isEmpty()) m_cause->setFocus();
        else if (m_simpleCause->isVisible() && m_simpleCause->text().trimmed().isEmpty()) m_simpleCause->setFocus();
        else if (m_operationDescription->isVisible() && m_operationDescription->text().trimmed().isEmpty())
            m_operationDescription->setFocus();
        else if (errors.ok()) m_next->setFocus();
        else if (m_date->isVisible() && m_date->isEnabled()) m_date->setFocus();
        else m_next->setFocus();
        return;
    }
    case 3:
        // The search takes the keys while it shows; otherwise Enter goes on when the lines allow it,
        // and the arrows go into the lines.
        if (m_searching) m_itemSearch->focusSearch();
        else if (m_next->isEnabled()) m_next->setFocus();
        else m_lines->list()->setFocus();
        return;
    default:
        if (m_method == QLatin1String(kCash) || m_method == QLatin1String(kCombined)) {
            m_cashAmount->setFocus();
            // The whole amount is selected, so typing replaces it instead of adding to it.
            m_cashAmount->selectAll();
        } else {
            m_next->setFocus();
        }
        return;
    }
}

// ---- keys ----------------------------------------------------------------------------------------------------

void DocumentRefundWizard::keyPressEvent(QKeyEvent* event) {
    QWidget* focus = focusWidget();
    const bool inClient = focus == m_clientSearch || focus == m_clientResults;
    const bool listed = m_clientResults->isVisible() && m_clientResults->count() > 0;
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept();
        // Ctrl+Enter goes on from anywhere, the catalogue search and the lines included.
        if (event->modifiers() & Qt::ControlModifier) {
            // Comes before the other uses of Enter, so the modifier works even while the client
            // results or the item search have the focus. next() checks the step for itself.
            next();
            return;
        }
        if (m_step == 3 && m_searching && focus && m_itemSearch->isAncestorOf(focus)) return;  // the search adds the item
        if (inClient && listed) {
            // With no row marked, currentRow() is -1 and the first result is taken.
            pickClientRow(std::max(m_clientResults->currentRow(), 0));
        } else if (focus == m_clientSearch && !m_clientSearch->text().trimmed().isEmpty() &&
                   m_ctx.state.get<ActiveRefund>().client.is_null()) {
            // Searches at once with what is typed, without waiting for the timer. Once a client is
            // chosen this branch no longer applies and Enter goes on.
            runClientSearch();
        } else if (focus == m_back) {
            back();
        } else if (m_step == 0) {
            next();
        } else if (m_next->isEnabled() || m_step == 1 || m_step == 2) {
            // At the details next() is called even when fields are missing, because that attempt
            // is what marks them.
            next();
        }
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (focus == m_clientSearch && event->key() == Qt::Key_Down) {
            // The down arrow opens the results when they are not on screen yet, then moves into
            // them.
            if (!listed) runClientSearch();
            if (m_clientResults->count() > 0) {
                m_clientResults->setFocus();
                m_clientResults->setCurrentRow(0);
            }
            event->accept();
            return;
        }
        if (m_step == 3 && !m_searching && focus != m_lines->list() && m_lines->list()->count() > 0) {
            // An arrow pressed anywhere else on the step goes into the lines; this first press
            // moves the focus and does not change the row.
            m_lines->list()->setFocus();
            event->accept();
            return;
        }
        if (m_step == 0) {
            auto it = std::find(m_cards.begin(), m_cards.end(), focus);
            // -1 stands for no card with the focus: Down then gives 0, the first card, and Up
            // gives -2, which the clamp also brings to 0. At the ends the focus stays on the last
            // or the first card and does not wrap around.
            int index = it == m_cards.end() ? -1 : static_cast<int>(it - m_cards.begin());
            index += event->key() == Qt::Key_Down ? 1 : -1;
            index = std::clamp(index, 0, static_cast<int>(m_cards.size()) - 1);
            if (!m_cards.empty()) m_cards[static_cast<std::size_t>(index)]->setFocus();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (inClient && m_clientResults->isVisible()) {
            // Escape closes one layer at a time: first the results, then the item search if there
            // are lines behind it, and after that the base class decides.
            m_clientResults->hide();
            m_clientSearch->setFocus();
            event->accept();
            return;
        }
        if (m_step == 3 && m_searching && !m_ctx.state.get<ActiveRefund>().items.empty()) {
            showItemSearch(false);
            event->accept();
            return;
        }
        break;
    default:
        // The cards' numbers choose them at the first step.
        if (m_step == 0 && event->key() >= Qt::Key_1 && event->key() < Qt::Key_1 + static_cast<int>(m_cards.size()) &&
            !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
            event->accept();
            // The distance from the key 1 is the index: pressing 3 clicks the card at index 2. The
            // test above keeps it below the number of cards.
            m_cards[static_cast<std::size_t>(event->key() - Qt::Key_1)]->click();
            return;
        }
        break;
    }
    Dialog::keyPressEvent(event);
}

bool DocumentRefundWizard::eventFilter(QObject* watched, QEvent* event) {
    // The list would take Enter for its line editor, so the combination is caught before it gets
    // there; returning true keeps the list from seeing it.
    if (event->type() == QEvent::KeyPress && watched == m_lines->list()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            next();
            return true;
        }
    }
    return Dialog::eventFilter(watched, event);
}

// ---- the tip ---------------------------------------------------------------------------------------------------

void DocumentRefundWizard::editTip() {
    // A copy: the dialog changes the refund only when it is saved, and cancelling leaves the tip
    // as it was.
    const sale::Tip current = m_ctx.state.get<ActiveRefund>().tip;
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    auto* dialog = new Dialog(text("editTip", "Editar propina"), this);
    dialog->setObjectName(QStringLiteral("editTip"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* include = new QCheckBox(text("includeTip", "Incluir propina"), dialog);
    include->setObjectName(QStringLiteral("includeTip"));
    include->setChecked(current.include);
    auto* type = new QComboBox(dialog);
    type->setObjectName(QStringLiteral("tipType"));
    type->addItem(text("percentage", "Porcentaje"), QStringLiteral("PERCENTAGE"));
    type->addItem(text("value", "Valor"), QStringLiteral("VALUE"));
    type->setCurrentIndex(current.type == "VALUE" ? 1 : 0);
    auto* amount = new QLineEdit(dialog);
    amount->setObjectName(QStringLiteral("tipAmount"));
    const std::string separator = decimalSeparator(auth).toStdString();
    auto shown = [&separator](const Decimal& value) {
        QString out = QString::fromStdString(value.stripped().toString());
        // The decimal is written with a point and shown with the company's mark: 10.50 becomes
        // "10,5" where that is a comma.
        return out.replace(QLatin1Char('.'), QString::fromStdString(separator));
    };
    // A tip with no percentage yet is offered at 10. When the type is a value, the stored value is
    // shown instead.
    amount->setText(current.type == "VALUE" ? shown(current.value) : shown(current.percentage.value_or(Decimal(10))));
    auto* error = errorLabel(dialog);
    dialog->body()->addWidget(include);
    dialog->body()->addWidget(type);
    dialog->body()->addWidget(amount);
    dialog->body()->addWidget(error);
    QPushButton* cancel = dialog->addButton(text("cancel", "Cancelar"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton* save = dialog->addButton(text("save", "Guardar"), true);
    save->setObjectName(QStringLiteral("tipSave"));
    const QPointer<DocumentRefundWizard> self(this);
    const QString sep = decimalSeparator(auth);
    connect(save, &QPushButton::clicked, dialog, [self, dialog, include, type, amount, error, current, sep] {
        if (!self) return;
        const shifts::TypedAmount typed = shifts::readTypedAmount(amount->text(), sep, -1);
        if (typed.invalid) {
            error->setText(invalidAmountText(sep));
            error->show();
            return;
        }
        // Starts from the tip as it was, so the fields that this dialog does not edit are kept.
        sale::Tip tip = current;
        tip.type = type->currentData().toString().toStdString();
        const Decimal value = typed.value.value_or(Decimal());
        // Only the figure of the chosen type is written; the other keeps its former value. An
        // empty field counts as zero and therefore leaves the tip out below.
        if (tip.type == "VALUE") tip.value = value;
        else tip.percentage = value;
        // A zero tip is no tip.
        tip.include = include->isChecked() && value.sign() > 0;
        self->m_ctx.state.update<ActiveRefund>([&tip](ActiveRefund& r) { setTip(r, tip); });
        dialog->accept();
    });
    connect(dialog, &QDialog::finished, this, [self] {
        // The keys return to the wizard's current step however the dialog was closed.
        if (self) self->focusStep();
    });
    dialog->open();
    amount->setFocus();
    amount->selectAll();
}

// ---- saving -----------------------------------------------------------------------------------------------------

void DocumentRefundWizard::save() {
    if (m_saving) return;
    // The amounts step for most methods, the lines step for a positive balance; at another step
    // there is nothing to save yet.
    const bool lastStep = m_step == 4 || (m_step == 3 && m_method == QLatin1String(kPositiveBalance));
    if (!lastStep) return;
    m_amountsTried = true;
    // Paints the errors that m_amountsTried now allows; the focus tests below look at which error
    // labels are visible, so this has to come first.
    refresh();
    if (!canCreateRefund(m_ctx.state.get<AuthSlice>())) return;
    if (m_step == 4 && (!amountsValid() || (m_totalsLoading && money()))) {
        // Goes to the first field with an error, in the order they appear on screen. The read-only
        // total of a document refund is passed over, since it cannot be corrected there.
        if (m_cashAmountError->isVisible() && !m_cashAmount->isReadOnly()) m_cashAmount->setFocus();
        else if (m_accountError->isVisible()) m_account->setFocus();
        else if (m_creditError->isVisible()) m_creditAmount->setFocus();
        return;
    }
    if (m_step == 3 && !linesHint().isEmpty()) return;
    RefundValues values = documentRefundValues(form(), refundTotal(), tipIncluded());
    // The same refund pressed again (after a failure) goes under the same local id, so the service
    // never records it twice; a changed refund is another one.
    const std::string fingerprint =
        refundInput(m_ctx.state.get<ActiveRefund>(), values, refundInputContext(m_ctx.state, m_ctx.clock)).dump();
    // The local id is put into the values only after the fingerprint is taken, so a new id does
    // not make the same refund look like a changed one. Example: a refund of 50 fails and is sent
    // again unchanged, so it keeps its id; changed to 40, it gets a new one.
    if (m_localId.isEmpty() || fingerprint != m_sentFingerprint) m_localId = ids::ulid(m_ctx.clock.nowMs());
    m_sentFingerprint = fingerprint;
    values.localId = m_localId;
    m_saveTask.emplace(submit(std::move(values)));
}

void DocumentRefundWizard::notify(const ToastMessage& message) {
    // Whoever listens to the signal shows the message, and then the hooks are not used, so it does
    // not appear twice. Without a listener errors and warnings go to one hook and the rest to the
    // other; a hook that is not set means no message.
    if (isSignalConnected(QMetaMethod::fromSignal(&DocumentRefundWizard::toastRequested))) {
        Q_EMIT toastRequested(message);
        return;
    }
    if (message.kind == ToastMessage::Kind::Error || message.kind == ToastMessage::Kind::Warning) {
        if (m_hooks.toastError) m_hooks.toastError(message.title, message.text);
    } else if (m_hooks.toast) {
        // This hook takes a single text, so the title and the detail are joined on two lines.
        m_hooks.toast(message.text.isEmpty() ? message.title : message.title + QLatin1Char('\n') + message.text);
    }
}

// Sends the refund in three stages: the station check, the creation and the report of the result.
// It can outlive the dialog, so it works on `ctx` and a copy of the hooks and tests `self` after
// each wait before it touches the wizard.
QCoro::Task<void> DocumentRefundWizard::submit(RefundValues values) {
    const QPointer<DocumentRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    const RefundHooks hooks = m_hooks;
    // While this is set, next(), back(), save() and reject() do nothing, so a second press cannot
    // send the refund again or close the dialog. Each way out with the dialog still alive has to
    // lower it.
    m_saving = true;
    setError(QString());
    refresh();

    bool go = false;
    QString stopped;
    try {
        go = co_await shifts::checkStationValues(ctx, QStringLiteral("refund"));
    } catch (const store::OperationFailed& failure) {
        stopped = failure.message;
    }
    // If the dialog went away during the check, the refund has not been sent yet and is given up.
    if (!self) co_return;
    if (!go) {
        // The station check stopped the refund and asked for what is missing: nothing is sent.
        m_saving = false;
        setError(stopped);
        // With a message the cashier already knows what stopped the refund. Without one the
        // station settings are opened, through the hook only if the context has no way of its own
        // to do it.
        if (stopped.isEmpty() && !ctx.openStationSettings && hooks.openStationSettings) hooks.openStationSettings();
        refresh();
        co_return;
    }

    json refund;
    QString failed;
    try {
        refund = co_await createRefund(ctx, values);
    } catch (const services::ServiceFailure& failure) {
        services::HandleErrorOptions options;
        options.defaultMessage = text("createRefundError", "Error a la hora de crear la devolución");
        options.country = country(ctx.state.get<AuthSlice>());
        failed = services::handleError(failure.error, options);
        // The text also serves as the sign of failure below, so it must not stay empty, or a
        // failed refund would be treated as created.
        if (failed.isEmpty()) failed = options.defaultMessage;
    } catch (const store::OperationFailed& failure) {
        failed = failure.message.isEmpty() ? text("createRefundError", "Error a la hora de crear la devolución") : failure.message;
    }
    if (!failed.isEmpty()) {
        // Logged before `self` is tested, so the failure is recorded even when the dialog is gone.
        qCInfo(lcRefundAnalytics).noquote().nospace() << "pos-refund-created error=\"" << failed << '"';
        if (!self) co_return;
        m_saving = false;
        setError(failed);
        refresh();
        co_return;
    }

    const QString status = textField(refund.value("stamp", json()), "legalStatus");
    qCInfo(lcRefundAnalytics).noquote().nospace() << "pos-refund-created method=" << values.method << " status=" << status
                                                  << " emissionErrorMessage=\"" << textField(refund, "emissionErrorMessage") << '"';
    // What left the drawer changes the shift's figures.
    if (values.money && shiftsEnabled(ctx.state.get<AuthSlice>())) {
        // Started and not waited for: the task runs on by itself, and the closing of the dialog
        // does not depend on the new totals.
        [[maybe_unused]] auto totals = shifts::getShiftPayments(ctx);
    }
    // The refund exists from here on, so the hook is called even if the dialog has been closed
    // meanwhile.
    if (hooks.refundCreated) hooks.refundCreated(refund);
    if (!self) co_return;
    m_saving = false;

    ToastMessage message;
    // Either the stamp was asked for or the service returned one; in both cases its acceptance
    // decides between a success and a warning.
    const bool stamped = values.generateStamp || hasStamp(refund);
    if (stamped && !stampAccepted(refund)) {
        // Created, but the tax authority did not accept the stamp: never shown as a success.
        message.kind = ToastMessage::Kind::Warning;
        message.title = text("refund.stampNotAccepted", "La devolución se envió pero no fue aceptada");
        message.text = stampWarnings(refund);
        message.durationMs = 0;
    } else {
        message.kind = ToastMessage::Kind::Success;
        message.title = text("refundCreated", "Devolución creada 🎉");
        // The numbering the service returned goes first, as it is the one really used. The line
        // below falls back to the one sent when the returned record has no document type, which
        // the message depends on.
        const json numeration = refund.value("numberTemplate", json()).is_object() ? refund.value("numberTemplate", json()) : values.numeration;
        message.text = createdMessage(numeration.is_object() && numeration.contains("documentType") ? numeration : values.numeration);
    }
    // The slice is emptied and the result announced while the dialog still exists. accept() goes
    // last because it closes the dialog, which openDocumentRefundWizard sets to be deleted on
    // closing.
    clearRefund(ctx.state);
    Q_EMIT created(refund);
    notify(message);
    accept();
}

void DocumentRefundWizard::reject() {
    // A refund being saved ends first: its answer decides whether it exists.
    if (m_saving) return;
    // The refund lives in the shared store and not in the dialog, so it has to be emptied here or
    // it would remain after the wizard closes.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& r) { clear(r); });
    Dialog::reject();
}

DocumentRefundWizard* openDocumentRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients,
                                               QWidget* parent, json invoice, QString method) {
    auto* dialog = new DocumentRefundWizard(ctx, std::move(hooks), clients, std::move(invoice), std::move(method), parent);
    // The dialog deletes itself when it closes, so the returned pointer is not owned by the caller
    // and must not be used after that; a QPointer is the way to keep it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once without waiting for the cashier; the result arrives through the
    // `created` signal and the hooks.
    dialog->open();
    return dialog;
}

}  // namespace tendra::refunds
