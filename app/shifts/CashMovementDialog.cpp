/*
 * Builds the cash movement form in code and drives it from typing to a created payment. Edits to
 * the form end in refresh(), which reads the widgets again, applies the rules from CashMovements
 * and sets the error texts, the notice and the save button. Two coroutines run beside the form:
 * loadTotals() reads the shift's running totals, and submit() runs the station check and then
 * createPayment(). Their progress is kept in m_totals and m_saving, which canSave() reads, so
 * saving is held back while either is under way. After a co_await, a QPointer tells whether the
 * dialog still exists before its members are touched.
 */
#include "CashMovementDialog.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/Requester.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/Clients.h"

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
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tendra::shifts {
namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

// Keys are plain ASCII, but the fallbacks hold accented Spanish and «», so they must be decoded as
// UTF-8 or those letters come out garbled.
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// The plain text format keeps Qt from guessing rich text: the notice can carry an error string
// from the store, and a "<" in it has to show as it is.
QLabel* plainLabel(QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Starts hidden, and the hidden state carries meaning: amountError() and accountError() report a
// text only while the label is not hidden.
QLabel* errorLabel(QWidget* parent) {
    QLabel* label = plainLabel(parent, "fieldError");
    label->setProperty("role", QStringLiteral("fieldError"));
    label->hide();
    return label;
}

QLabel* helpLabel(QWidget* parent, const char* name) {
    QLabel* label = plainLabel(parent, name);
    label->setProperty("role", QStringLiteral("help"));
    return label;
}

QLabel* fieldLabel(QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setProperty("role", QStringLiteral("fieldLabel"));
    return label;
}

// An amount that does not read, with the decimal mark the company writes.
QString invalidAmountText(const QString& separator) {
    // The translated sentence marks the place with {}: with the separator "," the cashier reads
    // «,» in the message.
    return tx(QStringLiteral("invalidAmountSeparator"), QStringLiteral("Ingresa un valor válido, con «{}» para los decimales"))
        .replace(QStringLiteral("{}"), separator);
}

// A missing flag, or one that is not a boolean, counts as not offline. The is_object() test comes
// first because value() throws on other JSON types.
bool isOffline(const json& client) {
    const json flag = client.is_object() ? client.value("offline", json()) : json();
    return flag.is_boolean() && flag.get<bool>();
}

// The list and the running totals are read again after a movement is created; nothing waits for
// them (the dialog closes at once).
void readAgainAfterCreation(store::Context& ctx) {
    // A QCoro task starts when it is called and goes on after its handle is dropped, so leaving
    // this scope does not stop the reading. Asking for the default page also makes it the wanted
    // one: an answer still under way for a different page is then dropped by fetchPayments().
    [[maybe_unused]] auto list = fetchPayments(ctx, PaymentsPage{});
    if (shiftsEnabled(ctx.state.get<AuthSlice>())) {
        [[maybe_unused]] auto totals = getShiftPayments(ctx);
    }
}

}  // namespace

// Creates the widgets first, m_save last, and only then fills texts, observes the store and picks
// the type. refresh() and changeEvent() take a non-null m_save as the sign that every widget
// exists, so new widgets belong before it.
CashMovementDialog::CashMovementDialog(store::Context& ctx, CashMovementDialogOptions options, QWidget* parent)
    : Dialog(QString(), parent), m_ctx(ctx), m_options(std::move(options)) {
    setObjectName(QStringLiteral("cashMovementDialog"));
    setMinimumWidth(480);
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    // Read once at opening, unlike the decimal separator, which is taken from the auth slice at
    // each use.
    m_maxDecimals = typedAmountDecimals(m_ctx.state);

    // The type: cash out first, in red.
    auto* types = new QHBoxLayout;
    types->setSpacing(8);
    m_outButton = new QPushButton(this);
    m_outButton->setObjectName(QStringLiteral("cashTypeOut"));
    m_inButton = new QPushButton(this);
    m_inButton->setObjectName(QStringLiteral("cashTypeIn"));
    for (QPushButton* button : {m_outButton, m_inButton}) {
        button->setCheckable(true);
        // With auto-default off, Enter on a focused type button is not taken as a click; it goes
        // up to keyPressEvent(), which saves.
        button->setAutoDefault(false);
        button->setMinimumHeight(40);
        types->addWidget(button, 1);
    }
    // Uses clicked and not toggled: setType() sets the checked states itself, which would emit
    // toggled again. Clicking the button that is already checked would uncheck it, and setType()
    // checks it again.
    connect(m_outButton, &QPushButton::clicked, this, [this] { setType(QStringLiteral("out")); });
    connect(m_inButton, &QPushButton::clicked, this, [this] { setType(QStringLiteral("in")); });
    body()->addLayout(types);

    m_amountLabel = fieldLabel(this);
    m_amount = new QLineEdit(this);
    m_amount->setObjectName(QStringLiteral("cashAmount"));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_amountLabel->setBuddy(m_amount);
    m_amountError = errorLabel(this);
    body()->addWidget(m_amountLabel);
    body()->addWidget(m_amount);
    body()->addWidget(m_amountError);
    // textEdited fires for the user's typing only, so the touched flag stays false on a fresh form
    // and the empty amount shows no error yet.
    connect(m_amount, &QLineEdit::textEdited, this, [this] {
        m_amountTouched = true;
        formEdited();
    });

    m_accountLabel = fieldLabel(this);
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("accountingAccount"));
    m_accountLabel->setBuddy(m_account);
    m_accountError = errorLabel(this);
    body()->addWidget(m_accountLabel);
    body()->addWidget(m_account);
    body()->addWidget(m_accountError);
    // Filled before the signal is connected, so the index changes made while the model is set do
    // not count as edits.
    buildAccounts();
    connect(m_account, &QComboBox::currentIndexChanged, this, [this] { formEdited(); });

    m_clientLabel = fieldLabel(this);
    m_clientSearch = new QLineEdit(this);
    m_clientSearch->setObjectName(QStringLiteral("clientSearch"));
    m_clientSearch->setClearButtonEnabled(true);
    m_clientLabel->setBuddy(m_clientSearch);
    m_clientHelp = helpLabel(this, "clientHelp");
    m_clientResults = new QListWidget(this);
    m_clientResults->setObjectName(QStringLiteral("clientResults"));
    m_clientResults->setMaximumHeight(160);
    m_clientResults->hide();
    m_clientNote = helpLabel(this, "clientNote");
    m_clientNote->hide();
    body()->addWidget(m_clientLabel);
    body()->addWidget(m_clientSearch);
    body()->addWidget(m_clientResults);
    body()->addWidget(m_clientNote);
    body()->addWidget(m_clientHelp);
    // Typing after a pick drops the picked client, since the text no longer stands for it.
    // pickClient() writes the field with setText(), which does not emit textEdited, so a pick does
    // not clear itself.
    connect(m_clientSearch, &QLineEdit::textEdited, this, [this] {
        if (!m_client.is_null()) clearClient();
        scheduleSearch();
    });
    // A click picks; Enter is handled by the dialog, so a pick never reaches the save.
    connect(m_clientResults, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pickClient(m_clientResults->row(item)); });
    // Has to come before setTexts(), which chooses the permission text or the "no results" text by
    // whether the search field is enabled.
    if (!hasPermissionTo(auth, "view", "contacts")) {
        m_clientSearch->setEnabled(false);
        m_clientNote->show();
    }

    m_observationsLabel = fieldLabel(this);
    m_observations = new QLineEdit(this);
    m_observations->setObjectName(QStringLiteral("observations"));
    m_observationsLabel->setBuddy(m_observations);
    body()->addWidget(m_observationsLabel);
    body()->addWidget(m_observations);
    connect(m_observations, &QLineEdit::textEdited, this, [this] { formEdited(); });

    auto* noticeRow = new QHBoxLayout;
    m_notice = plainLabel(this, "cashMovementNotice");
    m_notice->setProperty("role", QStringLiteral("warning"));
    m_notice->hide();
    m_retryTotals = new QPushButton(this);
    m_retryTotals->setObjectName(QStringLiteral("retryShiftValues"));
    m_retryTotals->setProperty("variant", QStringLiteral("link"));
    m_retryTotals->setAutoDefault(false);
    m_retryTotals->hide();
    // loadTotals() runs up to its first wait before emplace() stores the task, so the state is
    // already Loading and this button hidden again when the click returns.
    connect(m_retryTotals, &QPushButton::clicked, this, [this] { m_totalsRun.emplace(loadTotals()); });
    noticeRow->addWidget(m_notice, 1);
    noticeRow->addWidget(m_retryTotals, 0, Qt::AlignTop);
    body()->addLayout(noticeRow);

    m_cancel = addButton(QString());
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QPushButton::clicked, this, &CashMovementDialog::reject);
    m_save = addButton(QString(), true);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QPushButton::clicked, this, &CashMovementDialog::save);

    setTexts();
    // A change in the shift can move the available cash, and a change in the auth slice can alter
    // permissions or the decimal mark; both can turn a valid form invalid without any typing.
    m_ctx.state.observe<ShiftsSlice>(this, [this](const ShiftsSlice&) { refresh(); });
    m_ctx.state.observe<AuthSlice>(this, [this](const AuthSlice&) { refresh(); });

    qCInfo(lcAnalytics).noquote() << "pos-cash-flow-started";
    // Needs the account list and the save button in place, because it selects the default account
    // and refreshes. Any first type other than "in" becomes "out".
    setType(m_options.type == QLatin1String("in") ? QStringLiteral("in") : QStringLiteral("out"));
    // The available cash an outgoing movement is checked against comes from the running totals:
    // they are read again now, and saving waits for them.
    if (shiftsEnabled(auth) && isOpen(m_ctx.state.get<ShiftsSlice>()).value_or(false)) m_totalsRun.emplace(loadTotals());
    refresh();
    m_amount->setFocus();
}

CashMovementDialog::~CashMovementDialog() {
    // Zero means no search is waiting. The callback checks its QPointer as well, so it would do
    // nothing for a deleted dialog.
    if (m_searchTimer) m_ctx.clock.cancel(m_searchTimer);
}

void CashMovementDialog::setTexts() {
    setTitle(text("inOutCash", "Nuevo movimiento de efectivo"));
    m_outButton->setText(text("outPayment", "Retiro").toUpper());
    m_inButton->setText(text("inPayment", "ingreso").toUpper());
    m_amountLabel->setText(text("cashAmount", "Cantidad de efectivo"));
    m_accountLabel->setText(text("accountingAccount", "Cuenta contable"));
    m_clientLabel->setText(text("client", "Cliente"));
    m_clientSearch->setPlaceholderText(text("selectAClient", "Selecciona un cliente"));
    m_clientHelp->setText(text("paymentsClientHelp", "Marca si la opción está ligada a un cliente"));
    if (!m_clientSearch->isEnabled()) {
        m_clientNote->setText(text("userNotAllowed.contacts.view",
                                   "No tienes permiso para ver el detalle de contacto. Habla con tu administrador para que te "
                                   "habilite el permiso y así puedas usar el POS correctamente."));
    } else {
        m_clientNote->setText(text("noResultsWereFound", "No se encontraron resultados"));
    }
    m_observationsLabel->setText(text("observations", "Observaciones"));
    m_retryTotals->setText(text("runtimeErrorMessage", "Por favor, intente de nuevo"));
    m_cancel->setText(text("cancel", "Cancelar"));
    m_save->setText(text("save", "Guardar"));
}

void CashMovementDialog::changeEvent(QEvent* event) {
    Dialog::changeEvent(event);
    // The error texts and the notice are translated when refresh() builds them, so setTexts()
    // alone would leave them in the former language.
    if (event->type() == QEvent::LanguageChange && m_save) {
        setTexts();
        refresh();
    }
}

// Puts groups and accounts in one flat model, owned by the combo box. Only account rows carry an
// id under Qt::UserRole, the role that setType() searches and form() reads.
void CashMovementDialog::buildAccounts() {
    auto* model = new QStandardItemModel(m_account);
    for (const AccountGroup& group : accountOptions(m_ctx.state.get<AccountingCategoriesSlice>().data)) {
        auto* heading = new QStandardItem(group.name);
        // Without flags a heading can be neither selected nor chosen with the keyboard; a chosen
        // heading would give the form an empty account.
        heading->setFlags(Qt::NoItemFlags);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        model->appendRow(heading);
        for (const AccountOption& option : group.options) {
            auto* item = new QStandardItem(option.label());
            item->setData(option.id, Qt::UserRole);
            model->appendRow(item);
        }
    }
    m_account->setModel(model);
    // Setting a model makes the combo box select its first enabled row. Going back to -1 keeps
    // that account from passing as a choice.
    m_account->setCurrentIndex(-1);
}

QPushButton* CashMovementDialog::typeButton(const QString& type) const {
    return type == QLatin1String("in") ? m_inButton : m_outButton;
}

void CashMovementDialog::setType(const QString& type) {
    m_type = type == QLatin1String("in") ? QStringLiteral("in") : QStringLiteral("out");
    // The two buttons are not in an exclusive group, so both states are set here and exactly one
    // ends up checked.
    m_outButton->setChecked(m_type == QLatin1String("out"));
    m_inButton->setChecked(m_type == QLatin1String("in"));
    // Each type books to its own default account, whatever was chosen before.
    const QString account = defaultAccount(m_ctx.state.get<AuthSlice>(), m_type);
    // Blocks the index signal until the end of the method, so the form is refreshed once, by the
    // call below, with type and account already matching.
    const QSignalBlocker block(m_account);
    // findData() gives -1 when the default account is not offered, for example because it is
    // blocked. The field is then empty and the form asks for an account.
    m_account->setCurrentIndex(m_account->findData(account, Qt::UserRole));
    formEdited();
}

// Reads the widgets afresh at each call. The local id stays unset, which lets save() compare this
// form with the one last sent.
CashMovementForm CashMovementDialog::form() const {
    CashMovementForm f;
    f.type = m_type;
    f.amount = readCashAmount(m_amount->text(), decimalSeparator(m_ctx.state.get<AuthSlice>()), m_maxDecimals).value;
    f.account = m_account->currentIndex() >= 0 ? m_account->currentData(Qt::UserRole).toString() : QString();
    f.client = m_client;
    f.observations = m_observations->text();
    return f;
}

// isHidden() and not !isVisible(): a label nobody hid still counts as not visible while the dialog
// itself is not on screen.
QString CashMovementDialog::amountError() const { return m_amountError->isHidden() ? QString() : m_amountError->text(); }
QString CashMovementDialog::accountError() const { return m_accountError->isHidden() ? QString() : m_accountError->text(); }
QString CashMovementDialog::notice() const { return m_notice->isHidden() ? QString() : m_notice->text(); }
QString CashMovementDialog::clientNote() const { return m_clientNote->isHidden() ? QString() : m_clientNote->text(); }

void CashMovementDialog::formEdited() {
    // The checks and the save button follow the form (a changed form is saved under a new local
    // id: see save()).
    refresh();
}

bool CashMovementDialog::canSave() const {
    // Loading and failed totals hold back both types, incoming ones too. NotNeeded and Ready let
    // the save through.
    if (m_saving || m_totals == Totals::Loading || m_totals == Totals::Failed) return false;
    return canCreatePayment(m_ctx.state.get<AuthSlice>(), m_type);
}

bool CashMovementDialog::formValid() const {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const TypedAmount typed = readCashAmount(m_amount->text(), decimalSeparator(auth), m_maxDecimals);
    // Checked apart from the rules below, because validateCashMovement() sees only the value in
    // the form and not how the text was read.
    if (typed.invalid || typed.tooManyDecimals) return false;
    return validateCashMovement(form(), cashMovementLimits(m_ctx.state)).ok();
}

void CashMovementDialog::refresh() {
    if (!m_save) return;
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const TypedAmount typed = readCashAmount(m_amount->text(), decimalSeparator(auth), m_maxDecimals);
    const CashMovementErrors errors = validateCashMovement(form(), cashMovementLimits(m_ctx.state));
    QString amountMessage = errors.amount;
    // A reading problem replaces the rule's message. With "-" alone the form has no amount, so the
    // rules would say the field is required although something was typed.
    if (typed.tooManyDecimals) amountMessage = text("tooManyDecimals", "El valor tiene más decimales de los permitidos");
    else if (typed.invalid) amountMessage = invalidAmountText(decimalSeparator(auth));
    const bool misTyped = typed.invalid || typed.tooManyDecimals;
    m_amountError->setText(amountMessage);
    // Text that does not read is reported at once. The other amount messages wait for the first
    // edit or the first save attempt, so a new dialog opens with the save button off but no amount
    // error.
    m_amountError->setVisible(!amountMessage.isEmpty() && (misTyped || m_amountTouched || m_saveTried));
    m_accountError->setText(errors.account);
    // Shown without waiting: setType() fills in a default account, so an empty field already tells
    // that the default is not in the list.
    m_accountError->setVisible(!errors.account.isEmpty());

    QString why;
    bool retry = false;
    // One reason is shown at a time, and the missing permission comes first: reading the totals
    // again would not help a user who may not create this type.
    if (!canCreatePayment(auth, m_type)) {
        why = text("userNotAllowed.payments.add", "No tienes permisos para la operación deseada");
    } else if (m_totals == Totals::Loading) {
        why = text("loadingShiftValues", "Cargando los valores del turno…");
    } else if (m_totals == Totals::Failed) {
        why = text("thereIsAnErrorLoadingShiftValues", "Hubo un error cargando los valores del turno.");
        const json error = m_ctx.state.get<ShiftsSlice>().currentShiftPayments.value("error", json());
        if (error.is_string() && !error.get<std::string>().empty()) why += QLatin1Char(' ') + QString::fromStdString(error.get<std::string>());
        retry = true;
    }
    m_notice->setText(why);
    m_notice->setVisible(!why.isEmpty());
    m_retryTotals->setVisible(retry);
    m_save->setEnabled(canSave() && formValid());
}

void CashMovementDialog::scheduleSearch() {
    if (m_searchTimer) m_ctx.clock.cancel(m_searchTimer);
    const QPointer<CashMovementDialog> self(this);
    // Each keystroke cancels the waiting search, so the lookup runs once, 350 ms after the last
    // one.
    m_searchTimer = m_ctx.clock.schedule(350, [self] {
        if (!self) return;
        // Cleared before the search, so runSearch() does not try to cancel a timer that has
        // already fired.
        self->m_searchTimer = 0;
        self->runSearch();
    });
}

void CashMovementDialog::runSearch() {
    // Enter and Down call this directly while a timer may still wait. Left running, it would
    // rebuild the list later and lose the row the user had moved to.
    if (m_searchTimer) {
        m_ctx.clock.cancel(m_searchTimer);
        m_searchTimer = 0;
    }
    // m_found and the list widget are emptied and filled together, so row n of the list is
    // m_found[n]; pickClient() relies on that.
    m_found.clear();
    m_clientResults->clear();
    // Leaves before the note is touched, so the permission note stays in view.
    if (!m_clientSearch->isEnabled()) return;
    if (m_options.clients) {
        // A client made here and not yet accepted by the service has no id the service knows.
        for (json& client : m_options.clients->searchLocal(m_clientSearch->text().trimmed(), 35)) {
            // The filter runs after the limit of 35, so fewer rows can appear: 35 matches of which
            // 2 are offline show 33.
            if (!isOffline(client)) m_found.push_back(std::move(client));
        }
    }
    for (const json& client : m_found) m_clientResults->addItem(clientOptionText(client));
    m_clientResults->setVisible(!m_found.empty());
    m_clientNote->setVisible(m_found.empty());
}

void CashMovementDialog::pickClient(int row) {
    // An invalid row, such as -1 for an item no longer in the list, leaves the form as it was.
    if (row < 0 || row >= static_cast<int>(m_found.size())) return;
    // Kept as a copy, because the next search empties m_found.
    m_client = m_found[static_cast<std::size_t>(row)];
    m_clientSearch->setText(clientOptionText(m_client));
    m_clientResults->hide();
    m_clientNote->hide();
    formEdited();
    // Moves on from the client field, so the next Enter saves.
    m_observations->setFocus();
}

void CashMovementDialog::clearClient() {
    m_client = json();
    formEdited();
}

void CashMovementDialog::keyPressEvent(QKeyEvent* event) {
    // Reached by keys the focused child passed on. For a client the usual path is three presses of
    // Enter: the first runs the search, the second picks the first match, and the third, now in
    // the observations, saves.
    QWidget* focus = focusWidget();
    const bool inClient = focus == m_clientSearch || focus == m_clientResults;
    const bool listed = m_clientResults->isVisible() && m_clientResults->count() > 0;
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept();
        // Has to be tested before the save branch, or Enter on a listed match would save the
        // movement without that client.
        if (inClient && listed) {
            // The current row is -1 while the focus is still in the search field; Enter then takes
            // the first match.
            pickClient(std::max(m_clientResults->currentRow(), 0));
        } else if (focus == m_clientSearch && m_client.is_null() && !m_clientSearch->text().trimmed().isEmpty()) {
            // The name typed has not been looked up yet: show the matches instead of saving
            // without the client.
            runSearch();
        } else if (focus == m_cancel) {
            // Without this branch, an Enter coming from the focused cancel button would fall
            // through to save().
            reject();
        } else {
            save();
        }
        return;
    case Qt::Key_Down:
        if (focus == m_clientSearch) {
            // Down also opens the list, without waiting for the search timer, and then moves into
            // its first row.
            if (!listed) runSearch();
            if (m_clientResults->count() > 0) {
                m_clientResults->setFocus();
                m_clientResults->setCurrentRow(0);
            }
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        // The first Escape closes only the list; with the list gone, the next one goes to the base
        // class.
        if (inClient && m_clientResults->isVisible()) {
            m_clientResults->hide();
            m_clientSearch->setFocus();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    Dialog::keyPressEvent(event);
}

void CashMovementDialog::save() {
    if (m_saving) return;
    // Set before refresh(), which then shows a missing amount even if the field was never touched.
    m_saveTried = true;
    refresh();
    if (!canSave() || !formValid()) {
        // The focus goes to the first field with a visible error. When permission or totals are
        // the cause, both may be hidden; the focus then stays and the notice gives the reason.
        if (!m_amountError->isHidden()) m_amount->setFocus();
        else if (!m_accountError->isHidden()) m_account->setFocus();
        return;
    }
    CashMovementForm f = form();
    // The same movement pressed again (after a failure) goes under the same local id, so the
    // service never records it twice; a changed form is another movement.
    if (!m_sent || !(*m_sent == f) || m_localId.isEmpty()) m_localId = ids::ulid(m_ctx.clock.nowMs());
    // Stored before the id is filled in, so that a later form(), which has none, can compare
    // equal. Only attempts count: after 10 failed, typing 12 and going back to 10 unsaved keeps
    // the same id.
    m_sent = f;
    f.localId = m_localId;
    m_saveRun.emplace(submit(std::move(f)));
}

QCoro::Task<void> CashMovementDialog::loadTotals() {
    const QPointer<CashMovementDialog> self(this);
    // The coroutine uses this local reference after the waits, since m_ctx is a member and may be
    // gone with the dialog.
    store::Context& ctx = m_ctx;
    m_totals = Totals::Loading;
    refresh();
    const bool read = co_await getShiftPayments(ctx);
    // The dialog can be closed while the totals are read; its members are then gone and the result
    // has no use.
    if (!self) co_return;
    m_totals = read ? Totals::Ready : Totals::Failed;
    refresh();
}

// Takes the form by value, so the coroutine's own copy lasts over the waits. m_saving is set
// before the first co_await, and a second press in the meantime returns early in save().
QCoro::Task<void> CashMovementDialog::submit(CashMovementForm movementForm) {
    const QPointer<CashMovementDialog> self(this);
    store::Context& ctx = m_ctx;
    const QString origin = m_options.origin;
    m_saving = true;
    setError(QString());
    refresh();

    json values = json::object();
    values["type"] = movementForm.type.toStdString();
    // Stays false when the check throws, so a refusal and a failure leave by the same exit. A
    // plain refusal has no text in `stopped`, and the dialog shows no error line for it.
    bool go = false;
    QString stopped;
    try {
        go = co_await checkStationValues(ctx, QStringLiteral("payment"), values);
    } catch (const store::OperationFailed& failure) {
        stopped = failure.message;
    }
    if (!self) co_return;
    if (!go) {
        // The station check stopped the movement (and asked for what is missing): nothing is sent.
        m_saving = false;
        setError(stopped);
        refresh();
        co_return;
    }

    json movement;
    // An empty string means success here, which is why the default message is put in when
    // handleError() returns nothing: a failure without text would otherwise be taken for a created
    // movement.
    QString failed;
    try {
        movement = co_await createPayment(ctx, movementForm, origin);
    } catch (const services::ServiceFailure& failure) {
        services::HandleErrorOptions options;
        options.defaultMessage = text("createPaymentError", "Error al crear el pago");
        options.country = country(ctx.state.get<AuthSlice>());
        failed = services::handleError(failure.error, options);
        if (failed.isEmpty()) failed = options.defaultMessage;
    }
    if (!failed.isEmpty()) {
        // Logged before the check on `self`, so the failure is recorded even if the dialog is
        // gone.
        qCInfo(lcAnalytics).noquote().nospace() << "pos-cash-flow-created error=" << failed;
        if (!self) co_return;
        m_saving = false;
        setError(failed);
        refresh();
        co_return;
    }

    // The movement now exists whether or not the dialog does, so the list and the totals are asked
    // for before the check on `self`.
    readAgainAfterCreation(ctx);
    qCInfo(lcAnalytics).noquote().nospace() << "pos-cash-flow-created type=" << movementForm.type << " account=\""
                                  << accountName(ctx.state.get<AccountingCategoriesSlice>().data, movementForm.account) << '"';
    if (!self) co_return;
    // Cleared before the signal, so a receiver that asks saving() gets false.
    m_saving = false;
    Q_EMIT created(movement);
    accept();
}

// QDialog sends Escape and the window's close button through here as well, so the guard covers
// them along with the cancel button.
void CashMovementDialog::reject() {
    // A movement being saved ends first: its answer decides whether it exists.
    if (m_saving) return;
    Dialog::reject();
}

CashMovementDialog* openCashMovementDialog(store::Context& ctx, QWidget* parent, QString type, QString origin,
                                           std::function<void(const json&)> created, store::ClientCache* clients) {
    CashMovementDialogOptions options;
    options.type = std::move(type);
    // An empty origin keeps the default from CashMovementDialogOptions.
    if (!origin.isEmpty()) options.origin = std::move(origin);
    options.clients = clients;
    auto* dialog = new CashMovementDialog(ctx, std::move(options), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Connected only when a callback was given, because calling an empty std::function throws.
    if (created) QObject::connect(dialog, &CashMovementDialog::created, dialog, [created](const json& movement) { created(movement); });
    dialog->open();
    dialog->amountField()->setFocus();
    // open() returns at once and the dialog deletes itself on closing, so the caller may use this
    // pointer only while the dialog is open.
    return dialog;
}

}  // namespace tendra::shifts
