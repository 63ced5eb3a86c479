/*
 * Builds and runs two modal forms, one that opens a cash shift and one that closes it. Typing
 * refreshes the field messages and the save button; the button and the Enter key both end in
 * save(), which starts a coroutine that checks the fields again, sends the request and then either
 * shows the failure in place or announces success and accepts. Opening also waits for the shift
 * status to be read again before it reports. Closing first loads totals and the close bank, and
 * follows the shared store so its figures and its reasons for holding the close stay current.
 */
#include "ShiftDialogs.h"

#include "ShiftFigures.h"
#include "ShiftWidgets.h"
#include "Shifts.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/Requester.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "ui/Toast.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::shifts {
namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")
using nlohmann::json;

// Keys are read as Latin-1 but fallbacks as UTF-8, because the Spanish texts carry accents and
// signs such as «¡» that the other reading would garble.
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

QString requiredText() { return text("requiredField", "Este campo es obligatorio"); }

// An amount that does not read, with the decimal mark the company writes.
QString invalidAmountText(const QString& separator) {
    // The mark goes into the text after lookup, so one entry serves every company: with a comma
    // the message ends in «,» para los decimales.
    return tx(QStringLiteral("invalidAmountSeparator"), QStringLiteral("Ingresa un valor válido, con «{}» para los decimales"))
        .replace(QStringLiteral("{}"), separator);
}

// The label starts hidden and takes no room in the layout until showError() gives it a message.
// The object name is what tells one field's error from another's.
QLabel* errorLabel(QWidget* parent, const char* name) {
    auto* label = plainLabel(QString(), parent, "fieldError");
    label->setObjectName(QString::fromLatin1(name));
    label->hide();
    return label;
}

// Text and visibility change together, so an empty message is the way to clear an error. Code
// below relies on this when it reads isVisible() or text() as the sign that a field has an error.
void showError(QLabel* label, const QString& message) {
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

bool isSpain(const Store& state) { return country(state.get<AuthSlice>()) == QLatin1String("spain"); }

// The active bank accounts, `first` (when among them) at the top.
json banksFor(const Store& state, const json& first, const json& leaveOut = json()) {
    // Two lists keep the store's order while lifting one bank: records 1, 2, 3 with `first` 2 give
    // 2, 1, 3. A null `first` leaves the order alone, and a null `leaveOut` drops nothing. A bank
    // matching both is dropped, since that test runs first.
    json out = json::array();
    json rest = json::array();
    for (const json& bank : activeRecords(state.get<BanksSlice>().data)) {
        const json id = bank.value("id", json());
        // Ids are compared through textOf() on both sides rather than as json values, where the
        // number 5 and the string "5" would differ.
        if (!leaveOut.is_null() && textOf(id) == textOf(leaveOut)) continue;
        if (!first.is_null() && textOf(id) == textOf(first)) out.push_back(bank);
        else rest.push_back(bank);
    }
    for (const json& bank : rest) out.push_back(bank);
    return out;
}

void fillBanks(QComboBox* box, const json& banks) {
    // Adding to an emptied combo box makes its first item current, so whichever bank comes first
    // is preselected unless the caller resets the index. Each item carries its id as text, which
    // is what the save code reads back.
    box->clear();
    for (const json& bank : banks) {
        box->addItem(textOf(bank.value("name", json())), textOf(bank.value("id", json())));
    }
}

// Adding the field and its error to this layout moves them under the block, so hiding the block
// hides caption, field, help and error at once. An empty `help` or a null `error` simply leaves
// that line out.
QWidget* fieldBlock(QWidget* parent, const QString& label, QWidget* field, const QString& help, QLabel* error) {
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    auto* caption = plainLabel(label, block, "fieldLabel");
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    if (!help.isEmpty()) layout->addWidget(plainLabel(help, block, "help"));
    if (error) layout->addWidget(error);
    return block;
}

// A line edit whose Enter is the dialog's save, never swallowed by the default-button logic twice.
class EnterFilter : public QObject {
public:
    // Giving the field as parent ties the filter's life to the field it watches, so callers can
    // create it with new and keep no pointer.
    EnterFilter(QObject* parent, std::function<void()> enter) : QObject(parent), m_enter(std::move(enter)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
                m_enter();
                // Returning true ends the key press here. Passed on, it would reach the dialog,
                // which clicks its default button on Enter, and save would be asked for a second
                // time. Enter with a modifier held takes the normal path.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_enter;
};

ToastMessage successToast(const Store& state, const char* titleKey, const char* titleFallback, const char* textKey,
                          const char* textFallback, bool withFire) {
    ToastMessage toast;
    toast.kind = ToastMessage::Kind::Success;
    toast.title = text(titleKey, titleFallback);
    if (withFire) toast.title += QStringLiteral(" 🔥");
    toast.text = text(textKey, textFallback);
    return toast;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open

OpenShiftDialog::OpenShiftDialog(store::Context& ctx, ShiftHooks hooks, QWidget* parent)
    : Dialog(text("openShift", "Abrir turno"), parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("openShiftDialog"));
    setMinimumWidth(460);
    const Store& state = ctx.state;
    body()->addWidget(plainLabel(text("openShiftMessage", "Con los turnos vas a tener una mejor gestión del efectivo en tu punto de venta."), this));
    // The link needs both the way to open a page and a valid address; with either one absent the
    // button is not created.
    if (m_hooks.openUrl && m_hooks.helpUrl.isValid()) {
        auto* help = new QPushButton(text("learnToUseShifts", "Aprende a usar los turnos"), this);
        help->setObjectName(QStringLiteral("shiftHelp"));
        help->setProperty("variant", QStringLiteral("link"));
        // Without auto-default and focus the link stays out of the keyboard path, so Tab skips it
        // and Enter can't trigger it.
        help->setAutoDefault(false);
        help->setFocusPolicy(Qt::NoFocus);
        connect(help, &QPushButton::clicked, this, [this] { m_hooks.openUrl(m_hooks.helpUrl); });
        body()->addWidget(help, 0, Qt::AlignLeft);
    }

    m_base = new QLineEdit(this);
    m_base->setObjectName(QStringLiteral("base"));
    // The sample amount uses the company's own decimal mark, so a comma company sees 0,00.
    m_base->setPlaceholderText(QStringLiteral("0") + decimalSeparator(state.get<AuthSlice>()) + QStringLiteral("00"));
    m_baseError = errorLabel(this, "baseError");
    body()->addWidget(fieldBlock(this, text("base", "Base inicial"), m_base,
                                 text("baseHelp", "Indica el dinero en efectivo con el que inicias el turno"), m_baseError));

    m_bank = new QComboBox(this);
    m_bank->setObjectName(QStringLiteral("baseBank"));
    // The station's base bank is put on top, which also makes it the preselected one. A station
    // without that record gets the active banks in their stored order, with the first selected.
    fillBanks(m_bank, banksFor(state, stationBaseBank(state).is_object() ? stationBaseBank(state).value("id", json()) : json()));
    m_bankError = errorLabel(this, "baseBankError");
    body()->addWidget(fieldBlock(this, text("baseBank", "Banco base"), m_bank,
                                 text("baseBankHelp", "Elige el banco del cual saldrá el dinero para la base inicial"), m_bankError));

    // The permission is read once, while the dialog is built. validate() uses the stored answer,
    // so a change made while the dialog is up does not alter the button or the warning.
    m_allowed = hasPermissionTo(state.get<AuthSlice>(), "open", "pos-cashier");
    if (!m_allowed) {
        auto* warning = plainLabel(text("userNotAllowed.pos-cashier.open", "No tienes permisos para abrir turnos"), this, "warning");
        warning->setObjectName(QStringLiteral("notAllowed"));
        body()->addWidget(warning);
    }

    auto* cancel = addButton(text("cancel", "Cancelar"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = addButton(text("save", "Guardar"), true);
    m_save->setObjectName(QStringLiteral("saveShift"));
    connect(m_save, &QPushButton::clicked, this, &OpenShiftDialog::save);
    m_base->installEventFilter(new EnterFilter(m_base, [this] { save(); }));
    // textEdited fires for typing only, not for setText(), so m_touched means the user has really
    // worked in the field. From then on, emptying it brings up the required message at once.
    connect(m_base, &QLineEdit::textEdited, this, [this] {
        m_touched = true;
        validate(false);
    });
    validate(false);
    m_base->setFocus(Qt::OtherFocusReason);
}

// Any name other than "base" answers for the bank. A label counts as visible only once the dialog
// itself is on screen, so before that the result is empty even when a message is set.
QString OpenShiftDialog::fieldError(const QString& field) const {
    const QLabel* label = field == QLatin1String("base") ? m_baseError : m_bankError;
    return label->isVisible() ? label->text() : QString();
}

// `showAll` is the save-time mode: it also reports a base never typed and a bank not chosen. The
// mode used while typing stays quiet about both, and clears a bank message left by an earlier
// attempt. Only one base message is shown, with too many decimals ahead of an unreadable amount
// and that ahead of a missing one.
void OpenShiftDialog::validate(bool showAll) {
    const TypedAmount base = readTypedAmount(m_base->text(), decimalSeparator(m_ctx.state.get<AuthSlice>()),
                                             typedAmountDecimals(m_ctx.state));
    QString baseMessage;
    if (base.tooManyDecimals) baseMessage = text("tooManyDecimals", "El valor tiene demasiados decimales");
    else if (base.invalid) baseMessage = invalidAmountText(decimalSeparator(m_ctx.state.get<AuthSlice>()));
    else if (!base.value && (showAll || m_touched)) baseMessage = requiredText();
    showError(m_baseError, baseMessage);
    showError(m_bankError, showAll && m_bank->currentData().toString().isEmpty() ? requiredText() : QString());
    // Too many decimals or no permission: saving stays off; a missing value is said on save.
    m_save->setEnabled(m_allowed && !m_saving && !base.tooManyDecimals);
}

void OpenShiftDialog::save() {
    // The Enter filter calls this directly, without going through the button, so the button's
    // enabled state has to be tested here for the permission and decimals rules to hold on that
    // path too.
    if (m_saving || !m_save->isEnabled()) return;
    m_run.emplace(runSave());
}

QCoro::Task<void> OpenShiftDialog::runSave() {
    // Messages are brought up to date before the values are read, so a return a few lines down
    // leaves the user with the reason on screen.
    validate(true);
    const TypedAmount base = readTypedAmount(m_base->text(), decimalSeparator(m_ctx.state.get<AuthSlice>()),
                                             typedAmountDecimals(m_ctx.state));
    const QString bank = m_bank->currentData().toString();
    if (!base.value || bank.isEmpty()) co_return;
    QPointer<OpenShiftDialog> self(this);
    // The flag is set before the first co_await. The coroutine runs straight through to that
    // point, so a second click or Enter already finds save() closed.
    m_saving = true;
    setError({});
    // This second pass is for the button: with m_saving now set it turns save off until the
    // request ends.
    validate(true);
    const std::int64_t started = m_ctx.clock.nowMs();
    const json station = m_ctx.state.get<AppSlice>().station;
    QString failure;
    try {
        // The base travels as the text of the parsed value, not as what was typed, so the
        // company's decimal mark does not reach the request.
        co_await openShift(m_ctx, station.value("id", json()), QString::fromStdString(base.value->toString()), json(bank.toStdString()));
    } catch (const services::ServiceFailure& f) {
        failure = store::failureMessage(m_ctx, f.error, text("openShiftError", "Error en la apertura del turno"));
    }
    if (!failure.isEmpty()) {
        qCInfo(lcAnalytics) << "pos-shift-opened" << "error" << failure;
        if (!self) co_return;
        // The flag must be cleared before validate(), which would otherwise leave the button off
        // and the user unable to try again.
        m_saving = false;
        setError(failure);
        validate(true);
        co_return;
    }
    qCInfo(lcAnalytics) << "pos-shift-opened" << "responseTime" << (m_ctx.clock.nowMs() - started);
    qCInfo(lcAnalytics) << "shift-opened" << "from" << "open shift dialog";
    // The status is awaited before the toast and opened(), so whoever reacts to them does so after
    // that read has finished.
    co_await getShiftStatus(m_ctx);
    if (m_hooks.toast) {
        const bool spain = isSpain(m_ctx.state);
        m_hooks.toast(spain ? successToast(m_ctx.state, "shiftOpenSuccessfully", "¡Caja abierta! ✨", "shiftOpenSuccessfullyMessage",
                                           "Tu caja se abrió con éxito.", true)
                            : successToast(m_ctx.state, "shiftOpenSuccessfully", "Turno abierto con éxito", "", "", false));
    }
    if (!self) co_return;
    m_saving = false;
    // The signal goes out before accept(), while the dialog is still open, so listeners run ahead
    // of the closing.
    Q_EMIT opened();
    accept();
}

// ---------------------------------------------------------------------------------------------
// Close

CloseShiftDialog::CloseShiftDialog(store::Context& ctx, ShiftHooks hooks, QWidget* parent)
    : Dialog(text("closeShift", "Cerrar turno"), parent), m_ctx(ctx), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("closeShiftDialog"));
    setMinimumWidth(520);
    const Store& state = ctx.state;
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString start = textOf(state.get<ShiftsSlice>().currentShiftStatus.value("start", json()));
    // Decided once from the shift's start, the country and the company's time zone. It picks the
    // summary layout for the dialog's whole life, even if midnight passes while it is open.
    m_earlier = isEarlierShift(start, country(auth), companyTimeZone(company(m_ctx.state.get<AuthSlice>())));

    m_summary = new QWidget(this);
    m_summary->setObjectName(QStringLiteral("closeSummary"));
    m_summaryGrid = new QGridLayout(m_summary);
    m_summaryGrid->setContentsMargins(0, 0, 0, 0);
    m_summaryGrid->setHorizontalSpacing(16);
    m_summaryGrid->setVerticalSpacing(4);
    m_summaryGrid->setColumnStretch(0, 1);
    body()->addWidget(m_summary);

    if (m_hooks.newCashMovement) {
        auto* movement = new QPushButton(text("inOutCash", "Nuevo movimiento de efectivo"), this);
        movement->setObjectName(QStringLiteral("newCashMovement"));
        movement->setAutoDefault(false);
        // The dialog passes itself along with the origin text. When the movement changes the shift
        // totals in the store, the observer set up below redraws the summary.
        connect(movement, &QPushButton::clicked, this, [this] { m_hooks.newCashMovement(this, QString(), QStringLiteral("from shift closing")); });
        body()->addWidget(movement, 0, Qt::AlignLeft);
    }

    m_counted = new QLineEdit(this);
    m_counted->setObjectName(QStringLiteral("expectedCash"));
    m_countedError = errorLabel(this, "expectedCashError");
    body()->addWidget(fieldBlock(this, text("expectedCash", "Dinero real en caja"), m_counted,
                                 text("expectedCashHelp",
                                      "En caso de ser diferente al esperado en caja puedes realizar un ingreso o retiro de efectivo "
                                      "mientras válidas a que se debe."),
                                 m_countedError));

    m_bank = new QComboBox(this);
    m_bank->setObjectName(QStringLiteral("closeBank"));
    m_bankNote = plainLabel(QString(), this, "fieldError");
    m_bankNote->setObjectName(QStringLiteral("closeBankError"));
    m_bankNote->hide();
    m_bankRow = fieldBlock(this, text("closeBank", "Banco de cierre"), m_bank,
                           text("closeBank.description", "Selecciona o crea un banco que se usará como cuenta de cierre"), m_bankNote);
    // The bank row stays out of sight unless load() finds the close bank missing; otherwise the
    // close request goes out with a null bank.
    m_bankRow->hide();
    body()->addWidget(m_bankRow);

    m_observations = new QLineEdit(this);
    m_observations->setObjectName(QStringLiteral("observations"));
    m_observations->setMaxLength(500);
    body()->addWidget(fieldBlock(this, text("observations", "Observaciones"), m_observations, QString(), nullptr));

    m_blocked = plainLabel(QString(), this, "warning");
    m_blocked->setObjectName(QStringLiteral("closeBlocked"));
    body()->addWidget(m_blocked);
    body()->addWidget(plainLabel(text("requiredFields", "Campos obligatorios"), this, "help"));

    auto* cancel = addButton(text("cancel", "Cancelar"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = addButton(text("save", "Guardar"), true);
    m_save->setObjectName(QStringLiteral("saveClose"));
    connect(m_save, &QPushButton::clicked, this, &CloseShiftDialog::save);
    for (QLineEdit* field : {m_counted, m_observations}) field->installEventFilter(new EnterFilter(field, [this] { save(); }));
    connect(m_counted, &QLineEdit::textEdited, this, &CloseShiftDialog::refresh);
    connect(m_bank, &QComboBox::currentIndexChanged, this, &CloseShiftDialog::refresh);

    // The figures follow the running totals (a movement made from here reads them again) and the
    // queue (a sale still waiting holds the close).
    m_ctx.state.observe<ShiftsSlice>(this, [this](const ShiftsSlice&) {
        refreshSummary();
        refresh();
    });
    m_ctx.state.observe<AppSlice>(this, [this](const AppSlice&) { refresh(); });
    // The observers are for later changes, so the first figures and button state are set by hand
    // here.
    refreshSummary();
    refresh();
    m_counted->setFocus(Qt::OtherFocusReason);
    // Started last because the coroutine runs at once up to its first wait, and what it touches,
    // directly or through the observers, must already be built.
    m_loadRun.emplace(load());
}

CloseShiftDialog::~CloseShiftDialog() = default;

QCoro::Task<void> CloseShiftDialog::load() {
    QPointer<CloseShiftDialog> self(this);
    // Both reads are started before either is awaited, so they overlap and the wait is about that
    // of the slower one, not the sum.
    auto totals = getShiftPayments(m_ctx);
    auto bank = readCloseBank(m_ctx);
    co_await totals;
    const CloseBank closeBank = co_await bank;
    // The dialog may have been closed and deleted during the reads. Members may be touched only
    // after this check.
    if (!self) co_return;
    // Clearing this lifts one of the two loading conditions in blockedReason(); the refresh() at
    // the end is what then turns the save button on.
    m_readingBank = false;
    m_bankMissing = closeBank == CloseBank::Missing;
    if (m_bankMissing) {
        const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
        // Both permissions are needed to offer the list. Lacking either, the row still appears but
        // holds an empty box with the reason under it, and runSave() stops at the bank check.
        if (hasPermissionTo(auth, "index", "bank-accounts") && hasPermissionTo(auth, "view", "bank-accounts")) {
            const json station = m_ctx.state.get<AppSlice>().station;
            // The bank the station names as its close bank is left out of the choices, since this
            // branch runs when that one was reported missing.
            fillBanks(m_bank, banksFor(m_ctx.state, json(), station.is_object() ? station.value("closeBank", json()) : json()));
            // Filling the box selected its first bank. Undoing that forces a deliberate choice,
            // and index -1 is what refresh() and runSave() read as not chosen.
            m_bank->setCurrentIndex(-1);
        } else {
            m_bank->clear();
            showError(m_bankNote, text("userNotAllowed.bank-accounts.view", "No tienes permisos para ver la información de las cuentas de bancos"));
        }
        m_bankRow->show();
    }
    refresh();
}

bool CloseShiftDialog::closeBankAsked() const { return m_bankMissing; }

void CloseShiftDialog::refreshSummary() {
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The widgets go through deleteLater() because this can run from a store notification, in the
    // middle of other event handling.
    while (QLayoutItem* item = m_summaryGrid->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const Store& state = m_ctx.state;
    const AuthSlice& auth = state.get<AuthSlice>();
    const ShiftsSlice& shifts = state.get<ShiftsSlice>();
    int row = 0;
    const auto addRow = [this, &row](const QString& key, const QString& label, const QString& amount, bool bold, bool negative,
                                     bool indented) {
        // `row` is captured by reference, so the start date takes row 0 and the figures follow
        // without gaps, even when some lines are skipped.
        addFigureRow(m_summaryGrid, m_summary, row++, key, label, amount, bold, negative, indented);
    };
    const QString start = textOf(shifts.currentShiftStatus.value("start", json()));
    addRow(QStringLiteral("startDate"), text("startDate", "Fecha de inicio"),
           shiftMomentText(start, textOf(company(auth).value("dateFormat", json())), companyTimeZone(company(m_ctx.state.get<AuthSlice>()))), false,
           false, false);
    const ShiftFigures figures = figuresOfOpenShift(shifts);
    for (const FigureLine& line : figureLines(figures, FigureView::CloseDialog, screenMoneyFormat(auth), country(auth))) {
        // The earlier layout keeps the plain figures: no tips, no custom methods.
        if (m_earlier && (line.indented || line.key.startsWith(QLatin1String("shift.tips")))) continue;
        addRow(line.key, line.label, line.amount, line.bold, line.negative, line.indented);
    }
}

// The first reason that applies wins, and an empty result means the close may go ahead. Missing
// permission comes first because waiting or synchronizing would not cure it, and a failed read is
// reported ahead of one in progress.
QString CloseShiftDialog::blockedReason() const {
    const Store& state = m_ctx.state;
    const json& payments = state.get<ShiftsSlice>().currentShiftPayments;
    if (!hasPermissionTo(state.get<AuthSlice>(), "close", "pos-cashier")) {
        return text("userNotAllowed.pos-cashier.close", "No tienes permisos para cerrar turnos");
    }
    if (offlineData(state.get<AppSlice>())) {
        return text("youMustSynchronizeBeforeCloseShift", "Debes sincronizar tu información antes de poder cerrar turno");
    }
    if (payments.value("error", json()).is_string()) {
        return text("thereWasAnErrorLoadingShiftValues", "Hubo un error cargando los valores del turno.") + QLatin1Char(' ') +
               textOf(payments.value("error", json()));
    }
    if (payments.value("loading", false) || m_readingBank) return text("loading", "Cargando...");
    return {};
}

// Field messages, the blocking notice and the save button are all worked out again from the
// current text and store, so it can be called at any moment and in any order. Required and
// mismatch messages wait for a first save attempt, while format errors show as the user types.
void CloseShiftDialog::refresh() {
    const Store& state = m_ctx.state;
    const AuthSlice& auth = state.get<AuthSlice>();
    const int decimals = decimalPrecision(auth);
    const TypedAmount counted = readTypedAmount(m_counted->text(), decimalSeparator(auth), decimals);
    QString countedMessage;
    if (counted.tooManyDecimals) countedMessage = text("tooManyDecimals", "El valor tiene demasiados decimales");
    else if (counted.invalid) countedMessage = invalidAmountText(decimalSeparator(auth));
    else if (!counted.value) countedMessage = m_attempted ? requiredText() : QString();
    else if (m_attempted && !countedCashMatches(*counted.value, figuresOfOpenShift(state.get<ShiftsSlice>()).expectedCash(), decimals))
        countedMessage = text("expectedCashShouldBeEqualToTotal",
                              "El valor real en caja debe coincidir con el dinero esperado, puedes realizar un ingreso o retiro de "
                              "efectivo mientras validas y dejar la observación.");
    showError(m_countedError, countedMessage);
    // The required text is written only over an empty note, so the missing-permission message from
    // load() survives a refresh. Choosing a bank clears whichever note is there.
    if (m_bankMissing && m_attempted && m_bank->currentIndex() < 0 && m_bankNote->text().isEmpty()) {
        showError(m_bankNote, text("closeBankRequired", "el banco de cierre es requerido"));
    } else if (m_bankMissing && m_bank->currentIndex() >= 0) {
        showError(m_bankNote, QString());
    }
    // No reason is shown during a save, since the close itself may put the store into a loading
    // state. The button stays off through m_saving instead.
    const QString blocked = m_saving ? QString() : blockedReason();
    m_blocked->setText(blocked);
    m_blocked->setVisible(!blocked.isEmpty());
    m_save->setEnabled(!m_saving && blocked.isEmpty());
}

void CloseShiftDialog::save() {
    if (m_saving || !m_save->isEnabled()) return;
    m_run.emplace(runSave());
}

QCoro::Task<void> CloseShiftDialog::runSave() {
    // Set on the first attempt and not reset, so from here on each edit updates the required and
    // mismatch messages live.
    m_attempted = true;
    refresh();
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const TypedAmount counted = readTypedAmount(m_counted->text(), decimalSeparator(auth), decimalPrecision(auth));
    // refresh() has just written the error label, so its visibility stands for every count error,
    // including a readable amount that differs from the expected cash.
    if (!counted.value || m_countedError->isVisible()) {
        m_counted->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    if (m_bankMissing && m_bank->currentIndex() < 0) {
        showError(m_bankNote, text("closeBankRequired", "el banco de cierre es requerido"));
        m_bank->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    QPointer<CloseShiftDialog> self(this);
    // The id is made once per dialog and kept after a failure, so a retry sends the same one and
    // can be recognised as the same close rather than a new one.
    if (m_localId.isEmpty()) m_localId = ids::ulid(m_ctx.clock.nowMs());
    // The request is a local of the coroutine, so it lives in its frame across the wait, and edits
    // made in the fields meanwhile do not change what was sent.
    CloseRequest request;
    request.counted = *counted.value;
    request.closeBank = m_bankMissing ? json(m_bank->currentData().toString().toStdString()) : json();
    request.observations = m_observations->text().trimmed();
    request.localId = m_localId;
    m_saving = true;
    setError({});
    refresh();
    const CloseOutcome outcome = co_await closeShift(m_ctx, request);
    if (!self) co_return;
    m_saving = false;
    // A refused close keeps the dialog open with everything typed still in place. m_saving is
    // already cleared, so refresh() can turn save back on.
    if (!outcome.ok) {
        setError(outcome.error);
        refresh();
        co_return;
    }
    if (m_hooks.toast) {
        m_hooks.toast(successToast(m_ctx.state, "shiftClosedSuccessfully", "¡Boom!", "shiftClosedSuccessfullyMessage",
                                   "Tu turno se encuentra cerrado y ya estás teniendo el control del efectivo en tu punto de venta.",
                                   true));
    }
    Q_EMIT closed(outcome.shift);
    accept();
}

// open() returns at once, so the dialog is made on the heap and deletes itself on closing. It
// copies the hooks but keeps a reference to `ctx`, which must outlive it.
void openOpenShiftDialog(store::Context& ctx, const ShiftHooks& hooks, QWidget* parent) {
    auto* dialog = new OpenShiftDialog(ctx, hooks, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The caller gets no pointer back. The outcome reaches the rest of the program through the store
// and the toast hook.
void openCloseShiftDialog(store::Context& ctx, const ShiftHooks& hooks, QWidget* parent) {
    auto* dialog = new CloseShiftDialog(ctx, hooks, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace tendra::shifts
