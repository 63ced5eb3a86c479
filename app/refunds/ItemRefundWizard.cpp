/*
 * Walks the cashier through a refund in three steps: a method with the fields some countries ask
 * for, then the client and the lines, then the amounts. The client, lines, price list and currency
 * live in the store's ActiveRefund, while the method, country fields and amounts stay in the
 * widgets until values() gathers them for submit(). Changes to either side end in refresh(), which
 * works out the messages and which buttons are enabled; next() and save() call it first and then
 * go by what it set. Server reads are coroutines that check a QPointer after waiting, since the
 * dialog may be gone by then. The refund is cleared when the wizard is built and again when it
 * closes.
 */
#include "ItemRefundWizard.h"

#include "refunds/Refund.h"
#include "refunds/RefundService.h"

#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/Requester.h"
#include "sale/Totals.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/Clients.h"
#include "store/NumberFormat.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tendra::refunds {
namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

QString text(const char* key, const char* spanish) { return tx(QString::fromUtf8(key), QString::fromUtf8(spanish)); }

// Plain text is forced because QLabel otherwise guesses the format: a name or message holding
// something like "<b>" would be drawn as markup instead of as typed.
QLabel* plainLabel(QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLabel* fieldLabel(QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setProperty("role", QStringLiteral("fieldLabel"));
    return label;
}

// Hidden from the start, because the hidden state of these labels is read as data: shown(),
// linesReason() and save() all take a label that is not hidden as a standing error.
QLabel* errorLabel(QWidget* parent, const char* name) {
    QLabel* label = plainLabel(parent, name);
    label->setProperty("role", QStringLiteral("fieldError"));
    label->hide();
    return label;
}

QLabel* headingLabel(QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setProperty("role", QStringLiteral("heading"));
    return label;
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while its
// step or the dialog is off screen, and the message would be lost for the callers that ask then.
QString shown(const QLabel* label) { return label && !label->isHidden() ? label->text() : QString(); }

// Gives an empty text for anything but an object, so two absent records compare as equal; code
// that matches ids has to rule out the absent case itself.
QString idText(const json& record) { return record.is_object() ? textOf(record.value("id", json())) : QString(); }

// On means a JSON true and nothing else: a flag that is absent, null, a number or a text counts as
// off.
bool isOn(const json& record, const char* key) {
    const json flag = record.is_object() ? record.value(key, json()) : json();
    return flag.is_boolean() && flag.get<bool>();
}

// The client choice offers the active clients; one made here that the service has not accepted
// yet has an id the service does not know, so it cannot be given a refund.
bool offeredClient(const json& client) {
    if (!client.is_object() || isOn(client, "offline")) return false;
    const json status = client.value("status", json());
    // A client without a status text is offered: {} passes, {"status":"active"} passes and
    // {"status":"inactive"} does not.
    return !status.is_string() || status == "active";
}

QString clientText(const json& client) {
    if (!client.is_object()) return {};
    const QString name = textOf(client.value("name", json()));
    const QString identification = store::identificationNumber(client);
    return identification.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, identification);
}

// The "{}" in the text is swapped for the company's separator, so a translation can place it where
// its grammar needs it; with a comma the message reads "con «,» para los decimales".
QString invalidAmountText(const QString& separator) {
    return text("invalidAmountSeparator", "Ingresa un valor válido, con «{}» para los decimales").replace(QStringLiteral("{}"), separator);
}

// The texts of a typed amount that does not read; empty when it reads (or nothing was typed).
QString typedAmountProblem(const shifts::TypedAmount& typed, const QString& separator) {
    // Tested first, so when both flags are set the message about decimals is the one shown.
    if (typed.tooManyDecimals) return text("tooManyDecimals", "El valor tiene más decimales de los permitidos");
    if (typed.invalid) return invalidAmountText(separator);
    return {};
}

// kCombined answers yes here and in usesCredit(), which is how that method gets both boxes, both
// sets of checks and both parts of the values sent.
bool usesMoney(const QString& method) { return method == QLatin1String(kCash) || method == QLatin1String(kCombined); }
bool usesCredit(const QString& method) { return method == QLatin1String(kInvoice) || method == QLatin1String(kCombined); }

// Milliseconds without typing before the client search runs; each further edit starts the wait
// again.
constexpr std::int64_t kClientPauseMs = 350;
// The number of rows asked of the local search. Clients that cannot be offered are dropped
// afterwards, so the list can be shorter even when more clients match.
constexpr int kClientRows = 35;

}  // namespace

// A text field that offers choices under it as the cashier types: the arrows move through them,
// Enter or a click takes one, Escape hides them. Used for the client (searched after a pause) and
// the country code lists (filtered at once).
class ChoiceField : public QWidget {
public:
    using Search = std::function<std::vector<json>(const QString& text)>;
    using Text = std::function<QString(const json& option)>;

    // `clearOnEdit` sets what typing does to the value already chosen. When true (the code lists),
    // the first edit drops it and calls onPicked with null. When false (the client), it stays in
    // force while the cashier searches, and the box returns to its text when the focus leaves. A
    // `pauseMs` of 0 or less searches on each edit.
    ChoiceField(Clock& clock, std::int64_t pauseMs, bool clearOnEdit, Search search, Text text, QWidget* parent)
        : QWidget(parent), m_clock(clock), m_pauseMs(pauseMs), m_clearOnEdit(clearOnEdit), m_search(std::move(search)),
          m_text(std::move(text)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        m_edit = new QLineEdit(this);
        m_edit->setClearButtonEnabled(true);
        m_edit->installEventFilter(this);
        layout->addWidget(m_edit);
        m_list = new QListWidget(this);
        // The list must not take the focus: a click on a row would then send FocusOut to the box,
        // and the event filter would hide the list before the click had chosen anything.
        m_list->setFocusPolicy(Qt::NoFocus);
        m_list->setMaximumHeight(160);
        m_list->hide();
        layout->addWidget(m_list);
        m_empty = new QLabel(this);
        m_empty->setTextFormat(Qt::PlainText);
        m_empty->setProperty("role", QStringLiteral("help"));
        m_empty->hide();
        layout->addWidget(m_empty);
        // textEdited fires for typing and not for setText(), so setValue() can fill the box
        // without starting a search or clearing the value it has just set.
        QObject::connect(m_edit, &QLineEdit::textEdited, this, [this] {
            // The null check makes onPicked report the clearing once, at the first edit, and not
            // again for each character that follows.
            if (m_clearOnEdit && !m_value.is_null()) {
                m_value = json();
                if (onPicked) onPicked(m_value);
            }
            schedule();
        });
        QObject::connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(m_list->row(item)); });
    }
    // Drops a search still waiting on the clock, which outlives this field.
    ~ChoiceField() override { cancelPause(); }

    QLineEdit* edit() const { return m_edit; }
    QListWidget* list() const { return m_list; }
    const json& value() const { return m_value; }
    void setEmptyText(const QString& value) { m_emptyText = value; }

    // Sets the value without telling: the box shows its text.
    void setValue(const json& value) {
        // Leaves m_found alone: pick() passes a reference to one of its elements, which has to
        // stay valid for the whole call.
        m_value = value;
        m_edit->setText(m_value.is_null() ? QString() : m_text(m_value));
        hideOptions();
    }

    void runSearch() {
        // A search asked for by a key replaces the one waiting on the clock; otherwise the timer
        // would fill the list a second time and put the selection back on the first row.
        cancelPause();
        m_found = m_search ? m_search(m_edit->text().trimmed()) : std::vector<json>();
        m_list->clear();
        // The rows are added in the order of m_found, and pick() uses the row number as an index
        // into it, so the two must change together.
        for (const json& option : m_found) m_list->addItem(m_text(option));
        // With the first match already current, Enter takes it without an arrow key.
        if (!m_found.empty()) m_list->setCurrentRow(0);
        m_list->setVisible(!m_found.empty());
        m_empty->setText(m_emptyText);
        m_empty->setVisible(m_found.empty() && !m_emptyText.isEmpty());
    }

    // Called with the option taken (null when typing cleared it).
    std::function<void(const json&)> onPicked;
    // Called after a pick from the keyboard: where the focus goes next.
    std::function<void()> afterKeyPick;

protected:
    // Returning true swallows the key. Keys that leave the switch by `break` go on to the box and,
    // when it has no use for them, up to the wizard, where Enter goes on and Escape closes.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_edit) return QWidget::eventFilter(watched, event);
        if (event->type() == QEvent::FocusOut) {
            // In a field that clears on edit, half-typed text stays in the box. Its value is null
            // by then, so the field still counts as not filled.
            hideOptions();
            // The box shows what is chosen, not a search left half typed.
            if (!m_clearOnEdit) m_edit->setText(m_value.is_null() ? QString() : m_text(m_value));
            return QWidget::eventFilter(watched, event);
        }
        if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // An open list without rows does not count, so the arrows search again instead of moving
        // through nothing.
        const bool listed = m_list->isVisible() && m_list->count() > 0;
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
            if (!listed) {
                // The first arrow key opens the list on its first row; the next ones move through
                // it.
                runSearch();
            } else {
                const int step = key->key() == Qt::Key_Down ? 1 : -1;
                // The selection stops at the ends instead of wrapping: with three rows, Down on
                // row 2 gives min(3, 2) = 2.
                m_list->setCurrentRow(std::clamp(m_list->currentRow() + step, 0, m_list->count() - 1));
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Ctrl+Enter is left for the wizard even while the list is open, so it goes on to the
            // next step rather than taking a row.
            if (key->modifiers() & Qt::ControlModifier) break;
            // While the pause runs, the list still belongs to the earlier text. If "an" has been
            // searched and the cashier types one more letter and presses Enter within the pause,
            // this searches the new text; a second Enter then takes a row.
            if (m_pause) {
                runSearch();
                return true;
            }
            if (listed) {
                // currentRow() is -1 when no row is current; the first row is taken then.
                pick(std::max(m_list->currentRow(), 0));
                if (afterKeyPick) afterKeyPick();
                return true;
            }
            // A text typed and not taken yet: its options, instead of going on without it.
            if (m_value.is_null() && !m_edit->text().trimmed().isEmpty()) {
                runSearch();
                return true;
            }
            break;
        case Qt::Key_Escape:
            // The first Escape closes the list; with the list closed, the key goes up and closes
            // the wizard.
            if (m_list->isVisible()) {
                hideOptions();
                return true;
            }
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void schedule() {
        cancelPause();
        if (m_pauseMs <= 0) {
            runSearch();
            return;
        }
        // The clock's callback can come after the field is gone, so it holds a guarded pointer and
        // not a bare `this`.
        const QPointer<ChoiceField> self(this);
        m_pause = m_clock.schedule(m_pauseMs, [self] {
            if (!self) return;
            // Emptied before searching, because the timer has already fired: runSearch() would
            // otherwise cancel an id that is spent. The Enter key also reads m_pause as "typed but
            // not searched yet".
            self->m_pause.reset();
            self->runSearch();
        });
    }
    void cancelPause() {
        if (m_pause) m_clock.cancel(*m_pause);
        m_pause.reset();
    }
    void hideOptions() {
        m_list->hide();
        m_empty->hide();
    }
    void pick(int row) {
        // The bounds check covers a row of -1 and any row past the options found, so a call
        // without a real row changes nothing.
        if (row < 0 || row >= static_cast<int>(m_found.size())) return;
        setValue(m_found[static_cast<std::size_t>(row)]);
        // Told after the value is set, so a receiver that reads value() sees the new choice.
        if (onPicked) onPicked(m_value);
    }

    Clock& m_clock;
    std::int64_t m_pauseMs;
    bool m_clearOnEdit;
    Search m_search;
    Text m_text;
    QLineEdit* m_edit;
    QListWidget* m_list;
    QLabel* m_empty;
    QString m_emptyText;
    // Null stands for nothing chosen, whatever text the box holds.
    json m_value;
    std::vector<json> m_found;
    std::optional<Clock::TimerId> m_pause;
};

// A field of the country (step 0): a code list chosen by typing, or a text.
struct ItemRefundWizard::CountryField {
    QString name;
    QString path;  // the code list's path; empty for a text field
    QLabel* label = nullptr;
    // Exactly one of `choice` and `line` is set, by whether the definition has a path. edit() and
    // filled() count on it: they use `line` without a check when there is no `choice`.
    ChoiceField* choice = nullptr;
    QLineEdit* line = nullptr;
    QLabel* error = nullptr;
    // Empty until loadCodeLists() stores the list read; a search before that finds no options.
    std::vector<json> options;

    QLineEdit* edit() const { return choice ? choice->edit() : line; }
    // A code list is filled when an option has been taken, not when text has been typed, and a
    // text field holding just spaces is not filled.
    bool filled() const { return choice ? !choice->value().is_null() : !line->text().trimmed().isEmpty(); }
};

namespace {

// The fields of step 0 for a company that invoices electronically, in order.
struct CountryFieldDef {
    const char* name;
    const char* path;  // nullptr: a text
};
// A country not named here gets no fields. The names are the link to the rest of the wizard:
// countryFieldLabel() picks the label by them and values() decides by them which value of the
// refund each field fills, so a new name needs a branch in both.
std::vector<CountryFieldDef> countryFieldDefs(const QString& country) {
    if (country == QLatin1String("costaRica")) {
        return {{"creditNoteType", "/credit-note-types"},
                {"cause", nullptr},
                {"saleCondition", "/sale-conditions"},
                {"paymentMethod", "/payment-methods"},
                {"economicActivity", "/economic-activities"}};
    }
    if (country == QLatin1String("peru")) return {{"creditNoteType", "/credit-note-types"}, {"cause", nullptr}};
    if (country == QLatin1String("argentina")) return {{"saleCondition", "/sale-conditions"}};
    return {};
}

QString countryFieldLabel(const QString& name) {
    if (name == QLatin1String("creditNoteType")) return text("creditNoteType", "Tipo de nota crédito");
    if (name == QLatin1String("cause")) return text("cause", "Razón");
    if (name == QLatin1String("saleCondition")) return text("saleCondition", "Condición");
    if (name == QLatin1String("paymentMethod")) return text("paymentMethod", "Método de pago");
    if (name == QLatin1String("economicActivity")) return text("economicActivity", "Actividad económica");
    return name;
}

}  // namespace

ItemRefundWizard::ItemRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients, QWidget* parent)
    : Dialog(QString(), parent), m_ctx(ctx), m_hooks(std::move(hooks)), m_clients(clients) {
    setObjectName(QStringLiteral("refunds"));
    setMinimumWidth(920);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    // Decimals accepted in the two amount fields. The -1 is handed on to readTypedAmount()
    // unchanged, as the exchange rate field also does, and otherwise the limit is the company's
    // precision.
    m_maxDecimals = shifts::typedAmountDecimals(m_ctx.state) < 0 ? -1 : decimalPrecision(auth);
    // A wizard starts from a cleared refund.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& refund) { clear(refund); });

    // The pages are added in step order because showStep() uses the step number as the page index.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildMethodStep());
    m_pages->addWidget(buildLinesStep());
    m_pages->addWidget(buildAmountsStep());
    body()->addWidget(scrollingSteps(m_pages, this), 1);

    m_message = plainLabel(this, "refundStepMessage");
    m_message->setProperty("role", QStringLiteral("warning"));
    m_message->hide();
    body()->addWidget(m_message);

    m_back = addButton(QString());
    m_back->setObjectName(QStringLiteral("refundBack"));
    m_back->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, &ItemRefundWizard::back);
    m_next = addButton(QString(), true);
    m_next->setObjectName(QStringLiteral("refundNext"));
    connect(m_next, &QPushButton::clicked, this, &ItemRefundWizard::next);
    m_save = addButton(QString(), true);
    m_save->setObjectName(QStringLiteral("refundSave"));
    connect(m_save, &QPushButton::clicked, this, &ItemRefundWizard::save);

    // Runs once the pages and buttons exist, since it writes to nearly all of them. The observers
    // come after it, so a store change cannot reach a half-built dialog.
    setTexts();
    // The lines view has no signal connected to the wizard, so a change it makes to the refund
    // gets to the buttons and messages through this observer.
    m_ctx.state.observe<ActiveRefund>(this, [this](const ActiveRefund&) { refresh(); });
    m_ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { refresh(); });
    m_ctx.state.observe<shifts::ShiftsSlice>(this, [this](const shifts::ShiftsSlice&) { refresh(); });

    if (countryFieldsShown()) m_codeListsRun.emplace(loadCodeLists());
    // The available cash a refund from the drawer is checked against comes from the running totals:
    // they are read again now, and saving from the drawer waits for them.
    if (shiftsEnabled(auth) && shifts::isOpen(m_ctx.state.get<shifts::ShiftsSlice>()).value_or(false))
        m_totalsRun.emplace(loadTotals());
    // Puts the station's warehouse and cash account in place as the starting choices; showStep()
    // then sets the focus and the first messages.
    clearForm();
    showStep(0);
}

// Defined here and not in the class because the country fields are held by unique_ptr, whose
// deleter needs the full CountryField, and that is declared in this file.
ItemRefundWizard::~ItemRefundWizard() = default;

// ---- building the steps --------------------------------------------------------------------------

QWidget* ItemRefundWizard::buildMethodStep() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("refundMethodStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chooseMethod = plainLabel(page, "chooseRefundMethod");
    layout->addWidget(m_chooseMethod);
    auto* choices = new QHBoxLayout;
    for (const MethodChoice& choice : itemWizardMethods()) {
        const QString method = QString::fromLatin1(choice.method);
        auto* button = new QPushButton(page);
        button->setObjectName(QStringLiteral("method_") + method);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setMinimumHeight(96);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, method] { chooseMethod(method); });
        choices->addWidget(button, 1);
        // The order of this vector is the order of the arrow keys and of the digit keys in
        // eventFilter().
        m_methodButtons.emplace_back(method, button);
    }
    layout->addLayout(choices);

    m_countryBox = new QWidget(page);
    auto* fields = new QVBoxLayout(m_countryBox);
    fields->setContentsMargins(0, 8, 0, 0);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const QString countryName = country(auth);
    // The fields are built once, from the company as it is when the wizard opens; a later change
    // of the session refreshes the messages but does not add or remove fields.
    if (electronicInvoicing(auth)) {
        for (const CountryFieldDef& def : countryFieldDefs(countryName)) {
            auto field = std::make_unique<CountryField>();
            field->name = QString::fromLatin1(def.name);
            field->label = fieldLabel(m_countryBox);
            fields->addWidget(field->label);
            if (def.path) {
                field->path = QString::fromLatin1(def.path);
                // The search below keeps this pointer after `field` is moved into m_countryFields.
                // It stays good because the object does not move: a growing vector moves the
                // unique_ptr and not what it points to.
                CountryField* raw = field.get();
                // This is the one list whose entries are shown with withCode on; values() likewise
                // prefers its code to its key.
                const bool withCode = field->name == QLatin1String("economicActivity");
                field->choice = new ChoiceField(
                    m_ctx.clock, 0, true, [raw](const QString& typed) { return filterCodeList(raw->options, typed); },
                    [withCode](const json& entry) { return codeListText(entry, withCode); }, m_countryBox);
                field->choice->onPicked = [this](const json&) { refresh(); };
                // After a choice by Enter the focus moves on in tab order, so the fields can be
                // filled in turn without the mouse.
                field->choice->afterKeyPick = [this] { focusNextChild(); };
                field->choice->edit()->setObjectName(field->name);
                field->choice->list()->setObjectName(field->name + QStringLiteral("Options"));
                fields->addWidget(field->choice);
            } else {
                field->line = new QLineEdit(m_countryBox);
                field->line->setObjectName(field->name);
                connect(field->line, &QLineEdit::textEdited, this, [this] { refresh(); });
                fields->addWidget(field->line);
            }
            field->label->setBuddy(field->edit());
            field->error = errorLabel(m_countryBox, "fieldError");
            fields->addWidget(field->error);
            m_countryFields.push_back(std::move(field));
        }
        if (countryName == QLatin1String("costaRica")) {
            m_warehouseLabel = fieldLabel(m_countryBox);
            m_warehouse = new QComboBox(m_countryBox);
            m_warehouse->setObjectName(QStringLiteral("warehouse"));
            m_warehouseLabel->setBuddy(m_warehouse);
            const json stationWarehouseRecord = stationWarehouse(m_ctx.state);
            // The store may not hold the warehouses. The box is then empty with index -1, which
            // counts as a missing field and keeps next() on this step.
            const json warehouses = m_ctx.state.has<WarehousesSlice>() ? activeRecords(m_ctx.state.get<WarehousesSlice>().data)
                                                                         : json::array();
            for (const json& record : warehouses) {
                // The whole record travels as JSON text in the item's data; values() parses it
                // back, so no second lookup by id is needed.
                m_warehouse->addItem(textOf(record.value("name", json())), QString::fromStdString(record.dump()));
                if (idText(record) == idText(stationWarehouseRecord)) m_warehouse->setCurrentIndex(m_warehouse->count() - 1);
            }
            // QComboBox makes the first item added its current one. Without a station warehouse
            // that would pass for a choice, so it is undone and the cashier has to choose.
            if (stationWarehouseRecord.is_null()) m_warehouse->setCurrentIndex(-1);
            connect(m_warehouse, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
            m_warehouseError = errorLabel(m_countryBox, "fieldError");
            fields->addWidget(m_warehouseLabel);
            fields->addWidget(m_warehouse);
            fields->addWidget(m_warehouseError);
        }
    }
    m_countryBox->setVisible(countryFieldsShown());
    layout->addWidget(m_countryBox);
    layout->addStretch(1);
    return page;
}

QWidget* ItemRefundWizard::buildLinesStep() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("refundLinesStep"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_search = new RefundItemSearch(m_ctx, m_hooks, page);
    m_search->setMinimumWidth(320);
    layout->addWidget(m_search, 1);

    auto* right = new QVBoxLayout;
    m_clientLabel = fieldLabel(page);
    const QString countryName = country(m_ctx.state.get<AuthSlice>());
    // The search captures the cache pointer and copes with null by offering nothing.
    store::ClientCache* clients = m_clients;
    m_client = new ChoiceField(
        m_ctx.clock, kClientPauseMs, false,
        [clients](const QString& typed) {
            std::vector<json> found;
            if (!clients) return found;
            // The clients are filtered after the search has applied its limit: if 3 of 35 rows
            // found are inactive or still unsent, 32 are offered.
            for (json& client : clients->searchLocal(typed, kClientRows)) {
                if (offeredClient(client)) found.push_back(std::move(client));
            }
            return found;
        },
        [](const json& client) { return clientText(client); }, page);
    m_client->edit()->setObjectName(QStringLiteral("refundClient"));
    m_client->list()->setObjectName(QStringLiteral("refundClientResults"));
    m_client->onPicked = [this](const json& client) { clientChosen(client); };
    m_client->afterKeyPick = [this] { m_search->focusSearch(); };
    m_clientLabel->setBuddy(m_client->edit());
    right->addWidget(m_clientLabel);
    right->addWidget(m_client);
    // Alt+C: to the client from anywhere in the step.
    auto* clientKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), page, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // The shortcut works while the focus is inside this page, which keeps it apart from the Alt+C
    // of the change method button in the amounts step.
    connect(clientKey, &QShortcut::activated, this, [this] {
        m_client->edit()->setFocus(Qt::ShortcutFocusReason);
        // The box already shows the current client, so its text is selected and the first key
        // typed replaces it.
        m_client->edit()->selectAll();
    });
    // Alt+L: to the lines (the arrows move through them, Enter edits one).
    auto* linesKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_L), page, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(linesKey, &QShortcut::activated, this, [this] { m_lines->list()->setFocus(Qt::ShortcutFocusReason); });

    RefundLinesView::Options lineOptions;
    m_lines = new RefundLinesView(m_ctx, lineOptions, page);
    m_lines->setMinimumHeight(200);
    right->addWidget(m_lines, 1);

    auto* settings = new QHBoxLayout;
    auto* currencyColumn = new QVBoxLayout;
    m_currencyLabel = fieldLabel(page);
    m_currency = new QComboBox(page);
    m_currency->setObjectName(QStringLiteral("refundCurrency"));
    m_currencyLabel->setBuddy(m_currency);
    connect(m_currency, &QComboBox::currentIndexChanged, this, [this] { currencyChosen(); });
    m_exchangeRateLabel = fieldLabel(page);
    m_exchangeRate = new QLineEdit(page);
    m_exchangeRate->setObjectName(QStringLiteral("refundExchangeRate"));
    m_exchangeRateLabel->setBuddy(m_exchangeRate);
    // textEdited, not textChanged: fillSettings() writes the stored rate into this box, and that
    // must not come back as an edit.
    connect(m_exchangeRate, &QLineEdit::textEdited, this, [this] { exchangeRateEdited(); });
    m_exchangeRateError = errorLabel(page, "exchangeRateError");
    currencyColumn->addWidget(m_currencyLabel);
    currencyColumn->addWidget(m_currency);
    currencyColumn->addWidget(m_exchangeRateLabel);
    currencyColumn->addWidget(m_exchangeRate);
    currencyColumn->addWidget(m_exchangeRateError);
    currencyColumn->addStretch(1);
    auto* priceListColumn = new QVBoxLayout;
    m_priceListLabel = fieldLabel(page);
    m_priceList = new QComboBox(page);
    m_priceList->setObjectName(QStringLiteral("refundPriceList"));
    m_priceListLabel->setBuddy(m_priceList);
    connect(m_priceList, &QComboBox::currentIndexChanged, this, [this] { priceListChosen(); });
    m_priceListNote = plainLabel(page, "priceListNote");
    m_priceListNote->setProperty("role", QStringLiteral("help"));
    m_priceListNote->hide();
    priceListColumn->addWidget(m_priceListLabel);
    priceListColumn->addWidget(m_priceList);
    priceListColumn->addWidget(m_priceListNote);
    priceListColumn->addStretch(1);
    settings->addLayout(currencyColumn, 1);
    settings->addLayout(priceListColumn, 1);
    right->addLayout(settings);

    RefundSummaryView::Options summaryOptions;
    m_summary = new RefundSummaryView(m_ctx, summaryOptions, page);
    right->addWidget(m_summary);
    layout->addLayout(right, 1);
    connect(m_search, &RefundItemSearch::itemAdded, this, [this] { refresh(); });
    return page;
}

QWidget* ItemRefundWizard::buildAmountsStep() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("refundAmountsStep"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    m_totalLabel = headingLabel(page);
    m_total = plainLabel(page, "refundTotal");
    m_total->setProperty("role", QStringLiteral("total"));
    m_changeMethod = new QPushButton(page);
    m_changeMethod->setObjectName(QStringLiteral("changeMethod"));
    m_changeMethod->setProperty("variant", QStringLiteral("link"));
    m_changeMethod->setAutoDefault(false);
    connect(m_changeMethod, &QPushButton::clicked, this, &ItemRefundWizard::changeMethod);
    top->addWidget(m_totalLabel);
    top->addWidget(m_total);
    top->addStretch(1);
    top->addWidget(m_changeMethod);
    layout->addLayout(top);

    m_cashBox = new QWidget(page);
    auto* cash = new QVBoxLayout(m_cashBox);
    cash->setContentsMargins(0, 0, 0, 0);
    m_cashHeading = headingLabel(m_cashBox);
    m_cashAmountLabel = fieldLabel(m_cashBox);
    m_cashAmount = new QLineEdit(m_cashBox);
    m_cashAmount->setObjectName(QStringLiteral("cashAmount"));
    // A hint for on-screen keyboards, not a check: other characters can still be typed, and
    // refresh() reports an amount that does not read.
    m_cashAmount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_cashAmountLabel->setBuddy(m_cashAmount);
    m_cashAmountError = errorLabel(m_cashBox, "cashAmountError");
    m_accountLabel = fieldLabel(m_cashBox);
    m_account = new QComboBox(m_cashBox);
    m_account->setObjectName(QStringLiteral("bankAccount"));
    m_accountLabel->setBuddy(m_account);
    m_accountError = errorLabel(m_cashBox, "accountError");
    m_accountWarning = plainLabel(m_cashBox, "refundAccountWarning");
    m_accountWarning->setProperty("role", QStringLiteral("warning"));
    m_accountWarning->hide();
    for (QWidget* widget : std::initializer_list<QWidget*>{m_cashHeading, m_cashAmountLabel, m_cashAmount, m_cashAmountError,
                                                           m_accountLabel, m_account, m_accountError, m_accountWarning})
        cash->addWidget(widget);
    layout->addWidget(m_cashBox);
    // The fields that are checked go through amountsEdited(), which refreshes and also calls off a
    // save that is waiting for the shift's totals.
    connect(m_cashAmount, &QLineEdit::textEdited, this, [this] { amountsEdited(); });
    connect(m_account, &QComboBox::currentIndexChanged, this, [this] { amountsEdited(); });

    m_invoiceBox = new QWidget(page);
    auto* credit = new QVBoxLayout(m_invoiceBox);
    credit->setContentsMargins(0, 0, 0, 0);
    m_invoiceHeading = headingLabel(m_invoiceBox);
    m_invoiceLabel = fieldLabel(m_invoiceBox);
    m_invoice = new QComboBox(m_invoiceBox);
    m_invoice->setObjectName(QStringLiteral("clientInvoice"));
    m_invoiceLabel->setBuddy(m_invoice);
    m_invoiceError = errorLabel(m_invoiceBox, "invoiceError");
    m_creditAmountLabel = fieldLabel(m_invoiceBox);
    m_creditAmount = new QLineEdit(m_invoiceBox);
    m_creditAmount->setObjectName(QStringLiteral("creditAmount"));
    m_creditAmount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_creditAmountLabel->setBuddy(m_creditAmount);
    m_creditAmountError = errorLabel(m_invoiceBox, "creditAmountError");
    auto* balances = new QHBoxLayout;
    m_paid = plainLabel(m_invoiceBox, "invoicePaid");
    m_pending = plainLabel(m_invoiceBox, "invoicePending");
    balances->addWidget(m_paid, 1);
    balances->addWidget(m_pending, 1);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_invoiceHeading, m_invoiceLabel, m_invoice, m_invoiceError})
        credit->addWidget(widget);
    credit->addLayout(balances);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_creditAmountLabel, m_creditAmount, m_creditAmountError})
        credit->addWidget(widget);
    layout->addWidget(m_invoiceBox);
    connect(m_invoice, &QComboBox::currentIndexChanged, this, [this] { amountsEdited(); });
    connect(m_creditAmount, &QLineEdit::textEdited, this, [this] { amountsEdited(); });

    m_observationsLabel = fieldLabel(page);
    // Not connected to amountsEdited(), as nothing checks it. values() reads it at the moment of
    // saving, so text added while a save waits for the totals still goes with the refund.
    m_observations = new QLineEdit(page);
    m_observations->setObjectName(QStringLiteral("observations"));
    m_observationsLabel->setBuddy(m_observations);
    layout->addWidget(m_observationsLabel);
    layout->addWidget(m_observations);
    layout->addStretch(1);
    fillAccounts();
    return page;
}

void ItemRefundWizard::setTexts() {
    setTitle(text("newRefund", "Nueva devolución"));
    m_chooseMethod->setText(text("chooseRefundMethod", "Selecciona que tipo de devolución le vas a generar a tu cliente"));
    int number = 0;
    for (const MethodChoice& choice : itemWizardMethods()) {
        // The number on the button is the digit that chooses it from the keyboard. Both follow the
        // order of itemWizardMethods(), so changing that order moves the label and the key
        // together.
        ++number;
        QPushButton* button = methodButton(QString::fromLatin1(choice.method));
        if (!button) continue;
        button->setText(QStringLiteral("%1. %2\n%3")
                            .arg(number)
                            .arg(text(choice.labelKey, choice.label), text(choice.descriptionKey, choice.description)));
    }
    for (const auto& field : m_countryFields) {
        field->label->setText(countryFieldLabel(field->name));
        if (field->choice) field->choice->setEmptyText(text("noResultsWereFound", "No se encontraron resultados"));
    }
    if (m_warehouseLabel) m_warehouseLabel->setText(text("warehouse", "Bodega"));
    m_clientLabel->setText(text("client", "Cliente") + QStringLiteral(" (Alt+C)"));
    m_client->edit()->setPlaceholderText(text("selectAClient", "Selecciona un cliente"));
    m_client->setEmptyText(text("noResultsWereFound", "No se encontraron resultados"));
    m_currencyLabel->setText(text("currency", "Moneda"));
    m_exchangeRateLabel->setText(text("exchangeRate", "Tasa de cambio"));
    m_priceListLabel->setText(text("priceList", "Lista de precio"));
    m_totalLabel->setText(text("total", "Total"));
    m_changeMethod->setText(QStringLiteral("&") + text("changeMethod", "Cambiar método"));
    m_cashHeading->setText(text("refundCash", "Devolución de dinero"));
    m_cashAmountLabel->setText(text("amount", "Monto"));
    m_accountLabel->setText(text("bankAccount", "Cuenta bancaria"));
    m_accountWarning->setText(text("refundAccountWarning", "Solo se descontarán del valor en caja de tu cierre de turno los valores "
                                                           "asociados a la cuenta bancaria del Efectivo POS."));
    m_invoiceHeading->setText(text("creditToInvoice", "Crédito a factura"));
    m_invoiceLabel->setText(text("clientInvoice", "Factura del cliente"));
    m_creditAmountLabel->setText(text("amount", "Monto"));
    m_observationsLabel->setText(text("observations", "Observaciones"));
    // Accelerators: Alt+A back, Alt+S on, Alt+G save, Alt+C another method (step 2).
    m_back->setText(QStringLiteral("&") + text("back", "Atrás"));
    m_save->setText(QStringLiteral("&") + text("save", "Guardar"));
    // The price list box holds a translated item of its own ("Sin lista de precio"), so it is
    // filled again and not just relabelled.
    fillSettings();
    refresh();
}

void ItemRefundWizard::changeEvent(QEvent* event) {
    Dialog::changeEvent(event);
    // A language event can come while the base dialog is still being built; m_save, the last
    // button made, tells whether there are widgets to write to.
    if (event->type() == QEvent::LanguageChange && m_save) setTexts();
}

QPushButton* ItemRefundWizard::methodButton(const QString& method) const {
    // Null for a method the wizard does not offer, which is what chooseMethod() relies on to turn
    // away an unknown name.
    for (const auto& [value, button] : m_methodButtons)
        if (value == method) return button;
    return nullptr;
}

QLineEdit* ItemRefundWizard::countryField(const QString& name) const {
    for (const auto& field : m_countryFields)
        if (field->name == name) return field->edit();
    return nullptr;
}

// Null for a text field as well as for an unknown name, since just the code lists have options.
QListWidget* ItemRefundWizard::countryOptions(const QString& name) const {
    for (const auto& field : m_countryFields)
        if (field->name == name && field->choice) return field->choice->list();
    return nullptr;
}

QLineEdit* ItemRefundWizard::clientField() const { return m_client->edit(); }
QListWidget* ItemRefundWizard::clientResults() const { return m_client->list(); }

// ---- step 0 ----------------------------------------------------------------------------------------

bool ItemRefundWizard::countryFieldsShown() const { return !m_countryFields.empty() || m_warehouse; }

void ItemRefundWizard::chooseMethod(const QString& method) {
    if (m_step != 0 || !methodButton(method)) return;
    m_method = method;
    // A checkable button flips when clicked, so a second click on the chosen method would raise
    // it. Setting every button again leaves exactly the chosen one down.
    for (const auto& [value, button] : m_methodButtons) button->setChecked(value == method);
    refresh();
}

// The names come in screen order with the warehouse last, so the first one is where next() puts
// the focus.
QStringList ItemRefundWizard::missingCountryFields() const {
    QStringList missing;
    for (const auto& field : m_countryFields)
        if (!field->filled()) missing << field->name;
    if (m_warehouse && m_warehouse->currentIndex() < 0) missing << QStringLiteral("warehouse");
    return missing;
}

QCoro::Task<void> ItemRefundWizard::loadCodeLists() {
    const QPointer<ItemRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    // Every list is asked for at once; each is offered as it arrives.
    m_codeListsLoading = true;
    // Each read starts when its task is created, so this loop sends the requests together and the
    // next one just collects them.
    std::vector<std::pair<CountryField*, QCoro::Task<std::vector<json>>>> reads;
    for (const auto& field : m_countryFields) {
        if (field->path.isEmpty()) continue;
        reads.emplace_back(field.get(), fetchCodeList(ctx, field->path));
    }
    // Collected in field order: a list that is back early is stored once the ones before it are
    // in. The field pointers last as long as the dialog, so `self` is checked before one is used.
    for (auto& read : reads) {
        std::vector<json> options = co_await read.second;
        if (!self) co_return;
        read.first->options = std::move(options);
    }
    m_codeListsLoading = false;
}

// ---- step 1 ----------------------------------------------------------------------------------------

void ItemRefundWizard::ensureClient() {
    // Runs each time the lines step is shown, so going back and forth keeps the client already on
    // the refund.
    if (m_ctx.state.get<ActiveRefund>().client.is_object()) {
        m_client->setValue(m_ctx.state.get<ActiveRefund>().client);
        return;
    }
    // Without a client the refund is the country's walk-in client's.
    if (m_clients) {
        // The client held locally is taken at once, and just when there is none does the wizard
        // wait for a read. Without a client cache the field stays empty until the step is given a
        // client some other way.
        if (std::optional<json> walkIn = m_clients->localPOSClient()) {
            clientChosen(*walkIn);
            return;
        }
        m_clientRun.emplace(loadDefaultClient());
    }
}

QCoro::Task<void> ItemRefundWizard::loadDefaultClient() {
    const QPointer<ItemRefundWizard> self(this);
    store::ClientCache* clients = m_clients;
    std::optional<json> walkIn = co_await clients->getPOSClient();
    if (!self || !walkIn) co_return;
    // The cashier may have chosen one meanwhile.
    if (!m_ctx.state.get<ActiveRefund>().client.is_object()) clientChosen(*walkIn);
}

void ItemRefundWizard::clientChosen(const json& client) {
    if (!client.is_object()) return;
    // Worked out before the update, as it reads the same store that the update is about to change.
    const RefundContext context = refundContext(m_ctx.state);
    m_ctx.state.update<ActiveRefund>([&context, &client](ActiveRefund& refund) { setClient(refund, context, client); });
    m_client->setValue(client);
    // The client is set on the refund first; the currency and price list boxes are then filled
    // from what the refund holds after that.
    fillSettings();
}

void ItemRefundWizard::fillSettings() {
    if (!m_currency) return;
    // Clearing and filling the boxes emits currentIndexChanged. Without this flag currencyChosen()
    // and priceListChosen() would take the half-filled boxes for choices and overwrite the
    // refund's settings. It is lowered on the last line, so an early return added between would
    // leave both boxes dead.
    m_filling = true;
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();

    m_currency->clear();
    const json& main = currency(auth);
    const QString mainCode = main.is_object() ? textOf(main.value("code", json())) : QString();
    // The main currency has empty data, which currencyChosen() turns into null: a refund in the
    // main currency carries no currency record.
    m_currency->addItem(mainCode.isEmpty() ? QStringLiteral("—") : mainCode, QString());
    const QString current = refund.currency.is_object() ? textOf(refund.currency.value("code", json())) : QString();
    if (multicurrency(auth) && m_ctx.state.has<CurrenciesSlice>()) {
        for (const json& record : activeRecords(m_ctx.state.get<CurrenciesSlice>().data)) {
            const QString code = textOf(record.value("code", json()));
            // The main currency is already the first row, and a record without a code could not be
            // told apart, so both are skipped.
            if (code.isEmpty() || code == mainCode) continue;
            m_currency->addItem(code, QString::fromStdString(record.dump()));
            if (code == current) m_currency->setCurrentIndex(m_currency->count() - 1);
        }
    }
    // With the main currency alone there is nothing to choose, and the box is hidden.
    const bool currencies = m_currency->count() > 1;
    m_currencyLabel->setVisible(currencies);
    m_currency->setVisible(currencies);
    // The exchange rate is asked for a currency that has a status (one of the company's).
    const bool rateShown = refund.currency.is_object() && refund.currency.contains("status");
    m_exchangeRateLabel->setVisible(rateShown);
    m_exchangeRate->setVisible(rateShown);
    // The box is left alone while it has the focus, so a refill does not replace a rate that is
    // being typed.
    if (rateShown && !m_exchangeRate->hasFocus()) {
        QString rate = textOf(refund.currency.value("exchangeRate", json()));
        // When the rate gives no text it is read as a decimal instead, which covers a rate stored
        // as a number.
        if (rate.isEmpty()) {
            if (const auto value = Decimal::fromJson(refund.currency.value("exchangeRate", json()))) rate = QString::fromStdString(value->toString());
        }
        // The stored rate uses a point and the box uses the company's separator: "4000.5" is shown
        // as "4000,5", the form exchangeRateEdited() reads back.
        if (decimalSeparator(auth) == QLatin1String(",")) rate.replace(QLatin1Char('.'), QLatin1Char(','));
        m_exchangeRate->setText(rate);
    }
    // A hidden rate must not leave its error standing: linesReason() goes by that label, and the
    // step would be blocked by a field the cashier cannot see.
    if (!rateShown) m_exchangeRateError->hide();

    m_priceList->clear();
    // Both permissions are needed. Without them the box is empty and disabled and the note says
    // why, while the price list already on the refund stays as it is.
    const bool mayList = hasPermissionTo(auth, "index", "price-lists") && hasPermissionTo(auth, "view", "price-lists");
    if (mayList) {
        m_priceList->addItem(text("withoutPriceList", "Sin lista de precio"), QString());
        const QString currentList = idText(refund.priceList);
        const json lists = m_ctx.state.has<PriceListsSlice>() ? activeRecords(m_ctx.state.get<PriceListsSlice>().data) : json::array();
        for (const json& record : lists) {
            m_priceList->addItem(textOf(record.value("name", json())), QString::fromStdString(record.dump()));
            if (!currentList.isEmpty() && idText(record) == currentList) m_priceList->setCurrentIndex(m_priceList->count() - 1);
        }
    }
    m_priceList->setEnabled(mayList);
    m_priceListNote->setText(mayList ? QString()
                                     : text("userNotAllowed.price-lists.view",
                                            "No tienes permisos para ver la información de las listas de precio"));
    m_priceListNote->setVisible(!mayList);
    m_filling = false;
}

void ItemRefundWizard::currencyChosen() {
    if (m_filling) return;
    const QString data = m_currency->currentData().toString();
    // Parsed without exceptions: text that is not JSON comes back as discarded and is treated as
    // no currency.
    json chosen = data.isEmpty() ? json() : json::parse(data.toStdString(), nullptr, false);
    if (chosen.is_discarded()) chosen = json();
    // A copy and not a reference, since setSettings() writes to the very refund this value would
    // point into.
    const json priceList = m_ctx.state.get<ActiveRefund>().priceList;
    m_ctx.state.update<ActiveRefund>([&priceList, &chosen](ActiveRefund& refund) { setSettings(refund, priceList, chosen); });
    // An error about the previous currency's rate says nothing about the new one, so it goes
    // before the boxes are filled again.
    m_exchangeRateError->hide();
    fillSettings();
}

void ItemRefundWizard::exchangeRateEdited() {
    if (m_filling) return;
    const ActiveRefund& refund = m_ctx.state.get<ActiveRefund>();
    if (!refund.currency.is_object()) return;
    const QString separator = decimalSeparator(m_ctx.state.get<AuthSlice>());
    const shifts::TypedAmount typed = shifts::readTypedAmount(m_exchangeRate->text(), separator, -1);
    QString problem = typedAmountProblem(typed, separator);
    // A rate of zero would divide every price by nothing: it is refused, and the last good rate stays.
    if (problem.isEmpty() && (!typed.value || typed.value->sign() <= 0))
        problem = text("exchangeRateMustBeGreaterThanZero", "La tasa de cambio debe ser mayor a 0");
    // The label is set before the refund is updated, because the refresh that follows the update
    // reads it through linesReason().
    m_exchangeRateError->setText(problem);
    m_exchangeRateError->setVisible(!problem.isEmpty());
    if (!problem.isEmpty()) {
        // A refused rate leaves the store as it was, so no observer runs; the refresh is called
        // here to disable the button that goes on.
        refresh();
        return;
    }
    // The record and the price list are copied first, because the update changes the refund that
    // `refund` refers to.
    json currencyRecord = refund.currency;
    currencyRecord["exchangeRate"] = typed.value->toJson();
    const json priceList = refund.priceList;
    m_ctx.state.update<ActiveRefund>([&priceList, &currencyRecord](ActiveRefund& r) { setSettings(r, priceList, currencyRecord); });
}

QString ItemRefundWizard::exchangeRateError() const { return shown(m_exchangeRateError); }

void ItemRefundWizard::priceListChosen() {
    if (m_filling) return;
    const QString data = m_priceList->currentData().toString();
    json chosen = data.isEmpty() ? json() : json::parse(data.toStdString(), nullptr, false);
    if (chosen.is_discarded()) chosen = json();
    // Settings are written as a pair, so the currency is read back and passed on with the new
    // price list; otherwise choosing a list would drop the currency.
    const json currencyRecord = m_ctx.state.get<ActiveRefund>().currency;
    m_ctx.state.update<ActiveRefund>([&chosen, &currencyRecord](ActiveRefund& refund) { setSettings(refund, chosen, currencyRecord); });
}

QString ItemRefundWizard::priceListNote() const { return shown(m_priceListNote); }

Decimal ItemRefundWizard::refundTotal() const {
    // Worked out anew from the store at each call and kept nowhere, so the lines step, the amounts
    // step and the checks cannot differ on the total.
    return refundTotals(m_ctx.state.get<ActiveRefund>(), refundContext(m_ctx.state)).total;
}

QString ItemRefundWizard::linesReason() const {
    // An empty reason means the step can go on. The reason that comes from the lines has priority,
    // and an exchange rate error is reported when there is no other.
    QString reason = linesBlock(m_ctx.state.get<ActiveRefund>(), m_method, false, refundTotal(), json());
    if (reason.isEmpty() && !m_exchangeRateError->isHidden()) reason = m_exchangeRateError->text();
    return reason;
}

// ---- step 2 ----------------------------------------------------------------------------------------

void ItemRefundWizard::fillAccounts() {
    // Filling the box would otherwise count as an edit of the amounts and call off a waiting save.
    const QSignalBlocker block(m_account);
    m_account->clear();
    const json banks = m_ctx.state.has<BanksSlice>() ? activeRecords(m_ctx.state.get<BanksSlice>().data) : json::array();
    for (const json& bank : banks) m_account->addItem(textOf(bank.value("name", json())), idText(bank));
    // findData() gives -1 when the station's cash account is not among the active ones, and the
    // box is then left with no account chosen.
    m_account->setCurrentIndex(m_account->findData(stationCashAccount(m_ctx.state)));
}

void ItemRefundWizard::fillInvoices() {
    const QSignalBlocker block(m_invoice);
    // The choice is remembered by id and not by row, since the rows can change; an invoice no
    // longer in the list leaves nothing chosen.
    const QString chosen = m_invoice->currentIndex() >= 0 ? m_invoice->currentData().toString() : QString();
    m_invoice->clear();
    const QString countryName = country(m_ctx.state.get<AuthSlice>());
    // One row for each element of m_invoices, in the same order: amountsForm() uses the box's
    // index to find the invoice.
    for (const json& invoice : m_invoices) m_invoice->addItem(store::getNumber(invoice, countryName), idText(invoice));
    m_invoice->setCurrentIndex(chosen.isEmpty() ? -1 : m_invoice->findData(chosen));
    m_invoice->setPlaceholderText(m_invoicesLoading ? text("loading", "Cargando...")
                                  : m_invoices.empty() ? text("noResultsWereFound", "No se encontraron resultados")
                                                       : text("select", "Selecciona"));
    m_invoice->setEnabled(!m_invoicesLoading && !m_invoices.empty());
}

QCoro::Task<void> ItemRefundWizard::loadInvoices(QString clientId) {
    const QPointer<ItemRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    // Numbers the reads so that a late answer can be told from the current one. If client A is
    // read as run 1 and client B as run 2, A's answer finds 1 != 2 after its wait and is dropped,
    // even when it comes last.
    const int run = ++m_invoicesRun;
    m_invoicesLoading = true;
    m_invoicesClient = clientId;
    // Emptied before waiting, so an invoice of the former client cannot be credited while the new
    // client's list is on its way.
    m_invoices.clear();
    fillInvoices();
    refresh();
    std::vector<json> found;
    try {
        found = co_await getClientInvoices(ctx, clientId);
    } catch (const std::exception&) {
        // A failed read leaves the choice empty.
        found.clear();
    }
    if (!self || run != m_invoicesRun) co_return;
    m_invoicesLoading = false;
    m_invoices = std::move(found);
    fillInvoices();
    refresh();
}

QCoro::Task<void> ItemRefundWizard::loadTotals() {
    const QPointer<ItemRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    m_totalsLoading = true;
    refresh();
    co_await shifts::getShiftPayments(ctx);
    if (!self) co_return;
    // A failed read keeps the totals read before; the limit is checked against them.
    m_totalsLoading = false;
    refresh();
    // Saving was asked for meanwhile: it goes on now, checked against the totals just read.
    if (m_saveWhenRead) {
        // Lowered before save() is called, so that one Enter leads to one attempt. save() checks
        // the form again, and if the amount no longer passes against the new totals it stops and
        // shows the error.
        m_saveWhenRead = false;
        save();
    }
}

AmountsForm ItemRefundWizard::amountsForm() const {
    const QString separator = decimalSeparator(m_ctx.state.get<AuthSlice>());
    AmountsForm form;
    form.method = m_method;
    // A field is read just when the method uses it, so text left in a hidden box does not reach
    // the checks or the refund: with kCash the credit amount and the invoice stay empty.
    if (usesMoney(m_method)) {
        form.cashAmount = shifts::readTypedAmount(m_cashAmount->text(), separator, m_maxDecimals).value;
        form.account = m_account->currentIndex() >= 0 ? m_account->currentData().toString() : QString();
    }
    if (usesCredit(m_method)) {
        form.creditAmount = shifts::readTypedAmount(m_creditAmount->text(), separator, m_maxDecimals).value;
        const int index = m_invoice->currentIndex();
        if (index >= 0 && index < static_cast<int>(m_invoices.size())) form.invoice = m_invoices[static_cast<std::size_t>(index)];
    }
    return form;
}

AmountsErrors ItemRefundWizard::amountErrors() const {
    // Reports what the cashier sees and not what is wrong: an error held back until the first
    // attempt to save comes out empty here.
    AmountsErrors errors;
    errors.cashAmount = shown(m_cashAmountError);
    errors.account = shown(m_accountError);
    errors.creditAmount = shown(m_creditAmountError);
    errors.invoice = shown(m_invoiceError);
    return errors;
}

QString ItemRefundWizard::accountWarning() const { return shown(m_accountWarning); }

void ItemRefundWizard::amountsEdited() {
    // Otherwise loadTotals() would save figures that have changed since Enter was pressed, without
    // a second Enter to confirm them.
    m_saveWhenRead = false;
    refresh();
}

// ---- moving between the steps ---------------------------------------------------------------------

void ItemRefundWizard::showStep(int step) {
    m_step = step;
    // A step just entered has not been tried, so its empty fields are not marked until next() is
    // called.
    m_stepTried = false;
    m_saveWhenRead = false;
    m_pages->setCurrentIndex(step);
    if (step == 1) {
        // Comes before the focus is set: choosing the client refills the boxes, and the cashier
        // then starts in the item search.
        ensureClient();
        fillSettings();
        m_search->focusSearch();
    } else if (step == 2) {
        const bool money = usesMoney(m_method);
        const bool creditToo = usesCredit(m_method);
        m_cashBox->setVisible(money);
        m_invoiceBox->setVisible(creditToo);
        // The headings tell the two boxes apart, which is needed just when kCombined shows both.
        m_cashHeading->setVisible(m_method == QLatin1String(kCombined));
        m_invoiceHeading->setVisible(m_method == QLatin1String(kCombined));
        m_observationsLabel->setVisible(money);
        m_observations->setVisible(money);
        if (creditToo) {
            // Compared with the client of the last read, so coming back with the same client keeps
            // the list and the invoice chosen.
            const QString clientId = idText(m_ctx.state.get<ActiveRefund>().client);
            // The documents are read again for another client (or when none came).
            if (clientId != m_invoicesClient || (m_invoices.empty() && !m_invoicesLoading)) m_invoicesRunTask.emplace(loadInvoices(clientId));
        }
        if (money) m_cashAmount->setFocus();
        else m_creditAmount->setFocus();
    } else {
        // Without a method the first button takes the focus, which the arrow and digit keys need;
        // this counts on at least one method being offered.
        QPushButton* focus = methodButton(m_method.isEmpty() ? m_methodButtons.front().first : m_method);
        if (focus) focus->setFocus();
    }
    refresh();
}

void ItemRefundWizard::next() {
    if (m_saving) return;
    // Set before the refresh below, which marks the empty country fields just when the step has
    // been tried.
    m_stepTried = true;
    if (m_step == 0) {
        refresh();
        if (m_method.isEmpty()) return;
        const QStringList missing = missingCountryFields();
        if (!missing.isEmpty()) {
            // The warehouse is not one of the country fields, so countryField() gives null for it
            // and the focus goes to its box instead.
            if (QLineEdit* first = countryField(missing.front())) first->setFocus();
            else if (m_warehouse) m_warehouse->setFocus();
            return;
        }
        showStep(1);
        return;
    }
    if (m_step == 1) {
        refresh();
        if (!linesReason().isEmpty()) return;
        // This method has no amounts to ask for, so the lines step is its last one and its button
        // saves.
        if (m_method == QLatin1String(kPositiveBalance)) {
            save();
            return;
        }
        showStep(2);
        return;
    }
    save();
}

void ItemRefundWizard::back() {
    if (m_saving || m_step == 0) return;
    // Nothing is cleared on the way back: the method, the lines and the typed amounts are still
    // there when the cashier goes on again.
    showStep(m_step - 1);
}

void ItemRefundWizard::changeMethod() {
    if (m_saving) return;
    // Clears what the widgets hold and leaves the refund in the store alone, so the client and the
    // lines survive a change of method.
    clearForm();
    showStep(0);
}

void ItemRefundWizard::clearForm() {
    m_method.clear();
    for (const auto& [value, button] : m_methodButtons) button->setChecked(false);
    for (const auto& field : m_countryFields) {
        // setValue() does not call onPicked, so clearing several fields does not set off a refresh
        // for each of them.
        if (field->choice) field->choice->setValue(json());
        else field->line->clear();
    }
    if (m_warehouse) {
        const json stationWarehouseRecord = stationWarehouse(m_ctx.state);
        // Stays -1 without a station warehouse or when it is not in the list, which leaves the
        // field to be filled by hand.
        int index = -1;
        for (int i = 0; i < m_warehouse->count(); ++i) {
            const json record = json::parse(m_warehouse->itemData(i).toString().toStdString(), nullptr, false);
            if (!stationWarehouseRecord.is_null() && idText(record) == idText(stationWarehouseRecord)) index = i;
        }
        m_warehouse->setCurrentIndex(index);
    }
    m_cashAmount->clear();
    m_creditAmount->clear();
    m_observations->clear();
    {
        const QSignalBlocker block(m_invoice);
        m_invoice->setCurrentIndex(-1);
    }
    fillAccounts();
    m_saveTried = false;
    m_stepTried = false;
    m_saveWhenRead = false;
    setError(QString());
}

// ---- what the steps show ---------------------------------------------------------------------------

bool ItemRefundWizard::allowed() const { return canCreateRefund(m_ctx.state.get<AuthSlice>()); }

QString ItemRefundWizard::saveBlock() const {
    // The permission comes before the wait, as waiting would not help someone who may not create
    // refunds. An empty text means that nothing here stands in the way.
    if (!allowed()) return text("userNotAllowed.credit-notes.add", "No tienes permisos para agregar devoluciones");
    // Just the methods that pay money back wait, since they are the ones checked against the
    // shift's cash.
    if (m_totalsLoading && usesMoney(m_method)) return text("loadingShiftValues", "Cargando los valores del turno…");
    return {};
}

QString ItemRefundWizard::stepMessage() const { return shown(m_message); }

void ItemRefundWizard::refresh() {
    // Covers calls that come before the constructor has made the pages and the buttons. Beyond
    // this point the function reads the store and must not update it: the store's observers call
    // it, and an update here would call it again.
    if (!m_save || !m_pages) return;
    const bool positive = m_method == QLatin1String(kPositiveBalance);
    QString message;
    if (m_step == 0) {
        if (m_method.isEmpty()) message = text("youMustChooseAMethod", "Debes elegir un método de devolución");
        // Left empty until the step has been tried, so a wizard just opened does not greet the
        // cashier with errors.
        const QStringList missing = m_stepTried ? missingCountryFields() : QStringList();
        for (const auto& field : m_countryFields) {
            const bool empty = missing.contains(field->name);
            field->error->setText(empty ? text("thisFieldIsRequired", "Este campo es obligatorio") : QString());
            field->error->setVisible(empty);
        }
        if (m_warehouseError) {
            const bool empty = missing.contains(QStringLiteral("warehouse"));
            m_warehouseError->setText(empty ? text("thisFieldIsRequired", "Este campo es obligatorio") : QString());
            m_warehouseError->setVisible(empty);
        }
        m_back->hide();
        m_save->hide();
        m_next->show();
        m_next->setText(QStringLiteral("&") + text("next", "Siguiente"));
        // Enabled as soon as there is a method, even with country fields missing, because pressing
        // it is what marks them and moves the focus there.
        m_next->setEnabled(!m_method.isEmpty());
        m_next->setToolTip(message);
    } else if (m_step == 1) {
        const QString reason = linesReason();
        // For a positive balance this button saves, so what blocks a save has to block it too; for
        // the other methods the amounts step deals with that.
        const QString block = positive ? saveBlock() : QString();
        message = reason.isEmpty() ? block : reason;
        m_back->show();
        m_save->hide();
        m_next->show();
        m_next->setText(positive ? QStringLiteral("&") + text("save", "Guardar") : QStringLiteral("&") + text("next", "Siguiente"));
        m_next->setEnabled(reason.isEmpty() && block.isEmpty() && !m_saving);
        m_next->setToolTip(message);
    } else {
        // The total is shown in the refund's currency, while the invoice's paid and pending
        // amounts further down use the company's own format.
        const MoneyFormat format = sale::screenMoneyFormat(m_ctx.state.get<AuthSlice>(), m_ctx.state.get<ActiveRefund>().currency);
        const Decimal total = refundTotal();
        m_total->setText(QString::fromStdString(formatMoney(total, format)));
        const QString separator = decimalSeparator(m_ctx.state.get<AuthSlice>());
        const AmountsForm form = amountsForm();
        const AmountsErrors errors = validateAmounts(form, total, cashLimit(m_ctx.state), stationCashAccount(m_ctx.state));
        bool misTyped = false;
        // A text that does not read takes precedence over the error of the checks, and it counts
        // in misTyped even while its label is hidden. The label waits until something is typed or
        // a save is tried, so an empty box shows no error at first.
        auto showAmount = [&](QLabel* label, QLineEdit* edit, const QString& error) {
            const shifts::TypedAmount typed = shifts::readTypedAmount(edit->text(), separator, m_maxDecimals);
            const QString problem = typedAmountProblem(typed, separator);
            misTyped = misTyped || !problem.isEmpty();
            const QString shownText = problem.isEmpty() ? error : problem;
            label->setText(shownText);
            label->setVisible(!shownText.isEmpty() && (m_saveTried || !edit->text().trimmed().isEmpty()));
        };
        if (usesMoney(m_method)) {
            showAmount(m_cashAmountError, m_cashAmount, errors.cashAmount);
            m_accountError->setText(errors.account);
            // A box left without a choice becomes an error once the cashier tries to save; until
            // then it still disables the button.
            m_accountError->setVisible(!errors.account.isEmpty() && m_saveTried);
            // A warning and not an error: it takes no part in m_amountsReady, so the refund can be
            // saved from another account.
            m_accountWarning->setVisible(!form.account.isEmpty() && form.account != stationCashAccount(m_ctx.state));
        }
        if (usesCredit(m_method)) {
            showAmount(m_creditAmountError, m_creditAmount, errors.creditAmount);
            m_invoiceError->setText(errors.invoice);
            m_invoiceError->setVisible(!errors.invoice.isEmpty() && m_saveTried);
            const MoneyFormat company = screenMoneyFormat(m_ctx.state.get<AuthSlice>());
            // Falls back to zero when the value does not read; with no invoice chosen the labels
            // show a dash instead, so zero is not mistaken for a balance.
            const Decimal paid = Decimal::fromJson(form.invoice.is_object() ? form.invoice.value("totalPaid", json()) : json(), Decimal());
            const Decimal pending = Decimal::fromJson(form.invoice.is_object() ? form.invoice.value("balance", json()) : json(), Decimal());
            m_paid->setText(text("paid", "Pagado") + QStringLiteral(": ") +
                            (form.invoice.is_object() ? QString::fromStdString(formatMoney(paid, company)) : QStringLiteral("—")));
            m_pending->setText(text("pending", "Pendiente") + QStringLiteral(": ") +
                               (form.invoice.is_object() ? QString::fromStdString(formatMoney(pending, company)) : QStringLiteral("—")));
        }
        const QString block = saveBlock();
        message = block;
        m_back->show();
        m_next->hide();
        m_save->show();
        const bool waiting = m_invoicesLoading && usesCredit(m_method);
        // Covers the amounts alone and leaves saveBlock() out. save() needs the difference: with
        // good amounts and the totals still being read, it can hold the save instead of refusing
        // it.
        m_amountsReady = !misTyped && errors.ok() && !waiting;
        m_save->setEnabled(block.isEmpty() && !m_saving && m_amountsReady);
        m_save->setToolTip(block);
    }
    m_back->setEnabled(!m_saving);
    m_changeMethod->setEnabled(!m_saving);
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

// ---- keys ------------------------------------------------------------------------------------------

bool ItemRefundWizard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || m_step != 0) return Dialog::eventFilter(watched, event);
    // The key is handled when a method button has the focus. In the other fields of the step,
    // digits and arrows keep their usual meaning.
    int index = -1;
    for (int i = 0; i < static_cast<int>(m_methodButtons.size()); ++i)
        if (m_methodButtons[static_cast<std::size_t>(i)].second == watched) index = i;
    if (index < 0) return Dialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int count = static_cast<int>(m_methodButtons.size());
    auto choose = [this](int at) {
        const auto& [method, button] = m_methodButtons[static_cast<std::size_t>(at)];
        button->setFocus();
        chooseMethod(method);
        // Chosen by a key: on at once when the step asks nothing more, else to its first field.
        if (missingCountryFields().isEmpty()) {
            next();
        } else if (!m_countryFields.empty()) {
            m_countryFields.front()->edit()->setFocus();
        } else if (m_warehouse) {
            m_warehouse->setFocus();
        }
    };
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Wraps around at the ends: with three buttons, Left on index 0 gives (0 + 3 - 1) % 3 = 2.
        // The arrows move the focus and choose nothing.
        m_methodButtons[static_cast<std::size_t>((index + count - 1) % count)].second->setFocus();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        m_methodButtons[static_cast<std::size_t>((index + 1) % count)].second->setFocus();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(index);
        return true;
    default:
        // The digits end at the number of methods: with three, the keys 1 to 3 count and 3 gives
        // index 2. Alt and Ctrl combinations are left for the accelerators.
        if (key->key() >= Qt::Key_1 && key->key() < Qt::Key_1 + count && !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
            choose(key->key() - Qt::Key_1);
            return true;
        }
        return Dialog::eventFilter(watched, event);
    }
}

void ItemRefundWizard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        // Enter goes on (or saves) when the step allows it; a focused button does its own job.
        event->accept();
        // The next and save buttons are left out because next() does their work and their checks.
        // Another focused button, such as back, would otherwise lose its Enter to the step.
        if (QPushButton* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible() && button != m_next &&
                                                                               button != m_save) {
            button->click();
            return;
        }
        next();
        return;
    case Qt::Key_Escape:
        event->accept();
        reject();
        return;
    default:
        break;
    }
    Dialog::keyPressEvent(event);
}

// ---- saving ----------------------------------------------------------------------------------------

RefundValues ItemRefundWizard::values() const {
    RefundValues values;
    values.method = m_method;
    const AmountsForm form = amountsForm();
    // A part is added just when its amount was read, so the optional `money` and `credit` are
    // present exactly for what the method pays or credits. save() gets here after the checks have
    // passed.
    if (usesMoney(m_method) && form.cashAmount) {
        MoneyRefund money;
        money.amount = *form.cashAmount;
        money.account = form.account;
        money.observations = m_observations->text().trimmed();
        values.money = money;
    }
    if (usesCredit(m_method) && form.creditAmount && form.invoice.is_object()) {
        DocumentCredit credit;
        credit.invoice = form.invoice;
        credit.amount = *form.creditAmount;
        values.credit = credit;
    }
    for (const auto& field : m_countryFields) {
        // Null for a text field, whose value is read from its line instead.
        const json chosen = field->choice ? field->choice->value() : json();
        if (field->name == QLatin1String("creditNoteType")) values.type = codeListKey(chosen);
        else if (field->name == QLatin1String("cause")) values.cause = field->line->text().trimmed();
        else if (field->name == QLatin1String("saleCondition")) values.saleCondition = codeListKey(chosen);
        else if (field->name == QLatin1String("paymentMethod")) values.paymentMethod = codeListKey(chosen);
        else if (field->name == QLatin1String("economicActivity")) {
            // The activity goes by its code, for example {"code":"123"} gives 123, and by its key
            // when the entry has no code.
            const QString code = chosen.is_object() ? textOf(chosen.value("code", json())) : QString();
            values.economicActivity = code.isEmpty() ? codeListKey(chosen) : code;
        }
    }
    if (m_warehouse && m_warehouse->currentIndex() >= 0) {
        const json record = json::parse(m_warehouse->currentData().toString().toStdString(), nullptr, false);
        // A record that does not parse is left out and the warehouse stays unset.
        if (!record.is_discarded()) values.warehouse = record;
    }
    return values;
}

// What makes one refund the same as the attempt before it: its values and the refund itself.
QString ItemRefundWizard::valuesSignature(const RefundValues& v) const {
    // Taken before the local id is put into the values: with the id inside, the signature would
    // depend on the very thing it decides.
    json signature = json::object();
    signature["method"] = v.method.toStdString();
    if (v.money) {
        // The amount goes in as decimal text, so equal amounts compare exactly instead of through
        // a binary fraction.
        signature["money"] = json::array({v.money->amount.toString(), v.money->account.toStdString(), v.money->observations.toStdString()});
    }
    if (v.credit) signature["credit"] = json::array({idText(v.credit->invoice).toStdString(), v.credit->amount.toString()});
    signature["fields"] = json::array({v.type.toStdString(), v.cause.toStdString(), v.saleCondition.toStdString(),
                                       v.paymentMethod.toStdString(), v.economicActivity.toStdString(), idText(v.warehouse).toStdString()});
    // The whole refund is part of the signature, so a changed line, client, price list or currency
    // makes it another refund.
    signature["refund"] = m_ctx.state.get<ActiveRefund>();
    return QString::fromStdString(signature.dump());
}

void ItemRefundWizard::save() {
    if (m_saving) return;
    // Enter and the buttons can reach this from more than one step; outside the last step of the
    // chosen method the call does nothing.
    const bool atSave = m_step == 2 || (m_step == 1 && m_method == QLatin1String(kPositiveBalance));
    if (!atSave) return;
    // Set before the refresh so that the errors held back so far are shown, which the choice of
    // focus below depends on.
    m_saveTried = true;
    refresh();
    // Enter pressed while the shift's totals are still being read is not lost: the refund is saved
    // once they arrive (a change of the form meanwhile calls it off).
    if (m_step == 2 && m_totalsLoading && usesMoney(m_method) && allowed() && m_amountsReady) {
        // The save button is disabled here by the wait alone, so without this the call would end
        // at the check below and the key would be forgotten.
        m_saveWhenRead = true;
        return;
    }
    // The refresh above has just set these buttons, so their enabled state sums up the checks; on
    // the lines step the button that saves is the next one.
    if (m_step == 1 ? !m_next->isEnabled() : !m_save->isEnabled()) {
        if (m_step == 2) {
            // Goes down the screen and puts the focus on the first field whose error is showing.
            if (!m_cashAmountError->isHidden()) m_cashAmount->setFocus();
            else if (!m_accountError->isHidden()) m_account->setFocus();
            else if (!m_invoiceError->isHidden()) m_invoice->setFocus();
            else if (!m_creditAmountError->isHidden()) m_creditAmount->setFocus();
        }
        return;
    }
    RefundValues refundValues = values();
    // The same refund pressed again (after a failure) goes under the same local id, so the service
    // never records it twice; a changed refund is another one.
    const QString signature = valuesSignature(refundValues);
    // If a refund of 100 fails and is sent again unchanged, the signature matches and the id
    // stays; changed to 90, it differs and gets a new one.
    if (signature != m_sentSignature || m_localId.isEmpty()) m_localId = ids::ulid(m_ctx.clock.nowMs());
    m_sentSignature = signature;
    refundValues.localId = m_localId;
    m_saveRun.emplace(submit(std::move(refundValues)));
}

// The values are taken by value so that they live in the coroutine and last through the wait,
// whatever the caller does with its own.
QCoro::Task<void> ItemRefundWizard::submit(RefundValues refundValues) {
    const QPointer<ItemRefundWizard> self(this);
    store::Context& ctx = m_ctx;
    // Copied because a hook may close the wizard, and m_hooks with it, while the later ones are
    // still to be called.
    const RefundHooks hooks = m_hooks;
    // Until it is lowered, next(), back(), save(), changeMethod() and reject() do nothing, so the
    // form cannot change or close under the request.
    m_saving = true;
    setError(QString());
    refresh();

    const SaveOutcome outcome = co_await saveRefund(ctx, refundValues);
    if (!self) co_return;
    if (outcome.kind == SaveOutcome::Kind::Stopped) {
        // The station check stopped the refund and asked for what is missing: nothing is sent.
        m_saving = false;
        setError(outcome.message);
        // The wizard's own hook is used when there is no message to show and the context has no
        // openStationSettings of its own, so the settings are not opened twice.
        if (outcome.message.isEmpty() && !ctx.openStationSettings && hooks.openStationSettings) hooks.openStationSettings();
        refresh();
        co_return;
    }
    if (outcome.kind == SaveOutcome::Kind::Failed) {
        qCInfo(lcAnalytics).noquote().nospace() << "pos-refund-created error=\"" << outcome.message << '"';
        // The wizard stays open with the form as it was, so the cashier can correct it or press
        // save again.
        m_saving = false;
        setError(outcome.message);
        refresh();
        co_return;
    }
    const json made = outcome.refund;
    qCInfo(lcAnalytics).noquote().nospace() << "pos-refund-created type=" << returnTypeOf(made);
    if (hooks.toast) hooks.toast(text("refundCreatedSuccessfully", "Devolución creada con éxito"));
    if (hooks.refundCreated) hooks.refundCreated(made);
    if (!self) co_return;
    // Lowered before the signal, because reject() ignores calls while a save runs and a receiver
    // may want to close the wizard.
    m_saving = false;
    // Sent before accept(), which clears the refund in the store: a receiver can still read it
    // there.
    Q_EMIT created(made);
    accept();
}

void ItemRefundWizard::reject() {
    // A refund being saved ends first: its answer decides whether it exists.
    if (m_saving) return;
    Dialog::reject();
}

void ItemRefundWizard::done(int result) {
    // Closing, saved or not, clears the refund.
    m_ctx.state.update<ActiveRefund>([](ActiveRefund& refund) { clear(refund); });
    Dialog::done(result);
}

ItemRefundWizard* openItemRefundWizard(store::Context& ctx, RefundHooks hooks, store::ClientCache* clients, QWidget* parent) {
    auto* dialog = new ItemRefundWizard(ctx, std::move(hooks), clients, parent);
    // The dialog deletes itself once closed, so a caller that keeps the returned pointer needs a
    // guarded one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Does not block: the function returns while the dialog is open, and the outcome comes through
    // the signals and the hooks.
    dialog->open();
    // The focus is set once the dialog is on screen, ready for the arrow and digit keys; if the
    // cash method is not offered, the focus stays where showStep() put it.
    if (QPushButton* first = dialog->methodButton(QString::fromLatin1(kCash))) first->setFocus();
    return dialog;
}

}  // namespace tendra::refunds
