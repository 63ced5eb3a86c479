/*
 * Takes the payment for one sale in two pages, first the method and then its amounts, and hands
 * the result over for saving. pickMethod fills the amount fields and form() reads the widgets back
 * into a PaymentForm, so the fields themselves hold the typed state. refresh() derives the
 * difference, the credit notice and the button state from that form, and must follow a change made
 * in code. submit() goes on only while the button is enabled; runSubmit then validates and awaits
 * the hooks. An approved provider payment stays in m_approved and locks the method.
 */
#include "PaymentDialog.h"

#include "sale/Ticket.h"

#include "core/Texts.h"
#include "ui/QrCode.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tendra::sale {

using nlohmann::json;

namespace {

QString text(const Message& m) { return tx(m.key, m.text); }

// Fills each "{}" with the next value, as plain text.
QString fill(const QString& pattern, const QStringList& values) {
    // Example: "{} con {}" with "5" and "Nequi" gives "5 con Nequi". The search goes on in the
    // pattern behind the last marker, not in the output, so a value that itself holds "{}" is not
    // filled again. Surplus values are dropped and surplus markers stay as they are.
    QString out;
    int from = 0;
    for (const QString& value : values) {
        const int at = pattern.indexOf(QStringLiteral("{}"), from);
        if (at < 0) break;
        out += pattern.mid(from, at - from) + value;
        from = at + 2;
    }
    return out + pattern.mid(from);
}

QString nameOf(const json& record) {
    if (!record.is_object()) return {};
    auto it = record.find("name");
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

json idOf(const json& record) { return record.is_object() ? record.value("id", json()) : json(); }

// Lists the records behind a first "—" entry whose data is an empty string, which comboRecord
// reads as no choice. The other entries carry their whole record as JSON text, so the choice comes
// back complete and not just as a label. The preselected entry is found by id, so a record whose
// other fields have changed still matches; without a match the combo stays on "—".
QComboBox* recordCombo(QWidget* parent, const std::vector<json>& records, const json& chosen, const char* objectName,
                       const char* labelKey = "name") {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(objectName));
    combo->addItem(QStringLiteral("—"), QString());
    for (const json& r : records) {
        const QString label = r.is_object() ? QString::fromStdString(textOf(r.value(labelKey, json()))) : QString();
        combo->addItem(label, QString::fromStdString(r.dump()));
        if (!chosen.is_null() && idOf(r) == idOf(chosen)) combo->setCurrentIndex(combo->count() - 1);
    }
    return combo;
}

// Gives null for a combo that was not built, as m_use is where no CFDI use is asked, and for the
// "—" entry. Parsing runs without exceptions, so unreadable data would give a discarded value,
// which is not an object.
json comboRecord(const QComboBox* combo) {
    if (!combo) return nullptr;
    const QString data = combo->currentData().toString();
    if (data.isEmpty()) return nullptr;
    return json::parse(data.toStdString(), nullptr, false);
}

}  // namespace

// Empty input is no amount and no error; refused input gives no amount either, and only *error
// tells the two apart. The flag is reset on each call, so a caller checking several fields needs
// one flag per field. With decimals at 2, "12,5" is read as 12.5 and "12.345" is refused for its
// three decimals.
std::optional<Decimal> parseAmount(const QString& input, int decimals, bool* error) {
    *error = false;
    QString t = input.trimmed();
    if (t.isEmpty()) return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const auto value = Decimal::parse(t.toStdString());
    // The exponent test refuses input such as "1e3", whatever the parser makes of it. The scale is
    // taken from the stripped value, so trailing zeros do not count against the limit, and a
    // negative decimals setting counts as 0.
    if (!value || value->isNegative() || t.contains(QLatin1Char('e'), Qt::CaseInsensitive) ||
        value->stripped().scale() > std::max(decimals, 0)) {
        *error = true;
        return std::nullopt;
    }
    return value;
}

QString PaymentDialog::money(const Decimal& amount) const {
    return m_setup.money ? m_setup.money(amount) : QString::fromStdString(amount.toString());
}

// The order of building matters: refresh() touches the fields of the payment page, the notices and
// the submit button, and loadBalance() calls it straight away, so these must exist before the
// balance is asked for. m_approved is copied from m_setup, since the setup parameter has been
// moved from by then.
PaymentDialog::PaymentDialog(CheckoutSetup setup, QWidget* parent)
    : Dialog(QString(), parent), m_setup(std::move(setup)), m_approved(m_setup.approved) {
    setObjectName(QStringLiteral("paymentDialog"));
    QString document = text(documentName(m_setup.country, m_setup.numeration));
    if (!document.isEmpty()) document[0] = document[0].toLower();
    setTitle(capitalize(fill(tx(QStringLiteral("payAnyDocument"), QStringLiteral("pagar {}")), {document})));
    setMinimumWidth(560);

    auto* total = new QLabel(this);
    total->setObjectName(QStringLiteral("paymentTotal"));
    total->setTextFormat(Qt::PlainText);
    total->setText(tx(QStringLiteral("total"), QStringLiteral("Total")) + QStringLiteral(": ") + money(m_setup.total));
    body()->addWidget(total);

    // The pages scroll when the window is short: the dialog always fits inside it with its
    // title, total and buttons in sight.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("paymentPages"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pages = new QStackedWidget(m_scroll);
    m_scroll->setWidget(m_pages);
    body()->addWidget(m_scroll, 1);
    buildMethods();
    buildPayment();

    m_creditNotice = new QLabel(this);
    m_creditNotice->setObjectName(QStringLiteral("creditLimitNotice"));
    m_creditNotice->setTextFormat(Qt::PlainText);
    m_creditNotice->setWordWrap(true);
    m_creditNotice->hide();
    body()->addWidget(m_creditNotice);

    m_sending = new QLabel(tx(QStringLiteral("sendToEmissionEntity"), QStringLiteral("Enviando a la DIAN...")), this);
    m_sending->setObjectName(QStringLiteral("sendingNotice"));
    m_sending->hide();
    body()->addWidget(m_sending);

    m_submit = addButton(text(submitText(m_setup.country, m_setup.numeration, {}, m_setup.provisional)), true);
    m_submit->setObjectName(QStringLiteral("paymentSubmit"));
    connect(m_submit, &QPushButton::clicked, this, &PaymentDialog::submit);

    // Provider payments need both the GraphQL client and the clock. Without either no provider is
    // made, and startProvider shows the error text instead of starting.
    if (m_setup.graphql && m_setup.clock) {
        m_provider = new ProviderPayment(*m_setup.graphql, *m_setup.clock, this);
        connect(m_provider, &ProviderPayment::codeReady, this, [this](const QString& code) {
            m_qr->setText(code.toUtf8());
            m_providerStatus->setText(tx(QStringLiteral("scanTheCode"), QStringLiteral("Escanea este código con tu app")));
        });
        connect(m_provider, &ProviderPayment::finished, this, &PaymentDialog::onProviderFinished);
    }

    if (creditLimitApplies(m_setup.country) && m_setup.creditLimit && m_setup.fetchBalance) {
        // Set before the coroutine starts: it runs up to its first wait inside the call, and the
        // refresh() there must already see the balance as loading.
        m_balanceLoading = true;
        m_balanceRun.emplace(loadBalance());
    }

    showPage(m_methodsPage);
    refresh();
    if (!m_methodButtons.empty()) m_methodButtons.front().second->setFocus();
    // The client already paid through a provider: the dialog opens on that payment, to be saved.
    if (m_approved) pickMethod(m_approved->method);
}

void PaymentDialog::showPage(QWidget* page) {
    // The stack takes the size of the page in sight, not of its largest page: the short methods
    // page gets a short dialog without a scroll bar, the payment page grows it again.
    for (int i = 0; i < m_pages->count(); ++i) {
        QWidget* w = m_pages->widget(i);
        w->setSizePolicy(QSizePolicy::Preferred, w == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_pages->setCurrentWidget(page);
    int room = page->sizeHint().height();
    if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner != this) {
        // What the window leaves for the page once the title, total and buttons are in sight.
        const int rest = sizeHint().height() - m_scroll->sizeHint().height();
        // With a window 700 high and 250 taken by the rest, 700 - 48 - 250 leaves 402: a page
        // asking for 500 gets 402 and scrolls, one asking for 200 keeps 200. The floor of 120
        // leaves a usable strip of a tall page in a very low window.
        room = std::min(room, std::max(120, owner->height() - 48 - rest));
    }
    m_scroll->setMinimumHeight(room);
    m_pages->updateGeometry();
    if (isVisible()) adjustSize();
}

PaymentDialog::~PaymentDialog() {
    if (m_provider) m_provider->stop();
}

QString PaymentDialog::methodLabel(const std::string& name) const {
    static const std::pair<const char*, const char*> builtIn[] = {
        {"cash", "Efectivo"},      {"debit", "Tarjeta débito"}, {"credit", "Tarjeta crédito"},
        {"transfer", "Transferencia"}, {"combined", "Combinado"},   {"nequi", "Nequi QR"},
        {"bancolombiaQR", "Bancolombia QR"}, {"nequiPush", "Nequi push"}};
    for (const auto& [key, spanish] : builtIn)
        if (name == key) return tx(QString::fromLatin1(key), QString::fromUtf8(spanish));
    return QString::fromStdString(name);
}

// The number is both the text before the label and the digit key that clicks the button. The
// shortcut is bound to the methods page and its children, so digits typed into an amount on the
// payment page stay with the field. It clicks the button instead of calling pickMethod, so key and
// mouse take one path.
void PaymentDialog::addMethodButton(QLayout* row, const json& record, int number) {
    const std::string name = nameOf(record).toStdString();
    auto* button = new QPushButton(QStringLiteral("%1  %2").arg(number).arg(methodLabel(name)), m_methodsPage);
    button->setObjectName(QStringLiteral("method_") + QString::fromStdString(name));
    button->setMinimumHeight(56);
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, name] { pickMethod(name); });
    auto* key = new QShortcut(QKeySequence(Qt::Key_0 + number), m_methodsPage, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, button, &QPushButton::click);
    row->addWidget(button);
    m_methodButtons.emplace_back(name, button);
}

void PaymentDialog::buildMethods() {
    m_methodsPage = new QWidget(m_pages);
    auto* layout = new QVBoxLayout(m_methodsPage);
    auto* row = new QHBoxLayout;
    int number = 1;
    // The numbers run on into the menu button below: with three main methods they get 1 to 3 and
    // the menu gets 4. Key_0 + number is a digit key only up to 9.
    for (const json& m : m_setup.mainMethods) addMethodButton(row, m, number++);

    m_otherButton = new QToolButton(m_methodsPage);
    m_otherButton->setObjectName(QStringLiteral("otherMethods"));
    m_otherButton->setText(QStringLiteral("%1  %2").arg(number).arg(tx(QStringLiteral("otherMethods"), QStringLiteral("Otros métodos"))));
    m_otherButton->setMinimumHeight(56);
    m_otherButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_otherButton);
    std::vector<std::string> others;
    for (const json& m : m_setup.otherMethods) others.push_back(nameOf(m).toStdString());
    // The provider methods are not records from the setup: they are appended by name, and only in
    // Colombia with external providers switched on.
    if (m_setup.country == "colombia" && m_setup.externalProviders)
        for (std::string_view p : {method::nequi, method::bancolombiaQR, method::nequiPush}) others.emplace_back(p);
    for (const std::string& name : others) {
        QAction* action = menu->addAction(methodLabel(name));
        action->setObjectName(QStringLiteral("other_") + QString::fromStdString(name));
        connect(action, &QAction::triggered, this, [this, name] { pickMethod(name); });
    }
    m_otherButton->setMenu(menu);
    m_otherButton->setEnabled(!others.empty());
    auto* key = new QShortcut(QKeySequence(Qt::Key_0 + number), m_methodsPage, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, m_otherButton, &QToolButton::showMenu);
    row->addWidget(m_otherButton);
    layout->addLayout(row);
    layout->addStretch(1);
    m_pages->addWidget(m_methodsPage);
}

// The page holds the widgets of the different methods side by side, and showFields later shows
// those of the picked one. Signals are connected after a widget has its first value, and
// textEdited fires for typing only, so nothing here calls refresh() while the submit button is
// still missing.
void PaymentDialog::buildPayment() {
    m_paymentPage = new QWidget(m_pages);
    auto* layout = new QVBoxLayout(m_paymentPage);

    auto* head = new QHBoxLayout;
    m_methodTitle = new QLabel(m_paymentPage);
    m_methodTitle->setObjectName(QStringLiteral("methodTitle"));
    m_methodTitle->setTextFormat(Qt::PlainText);
    head->addWidget(m_methodTitle, 1);
    m_changeMethod = new QPushButton(tx(QStringLiteral("changeMethod"), QStringLiteral("Cambiar método")), m_paymentPage);
    m_changeMethod->setObjectName(QStringLiteral("changeMethod"));
    m_changeMethod->setAutoDefault(false);
    connect(m_changeMethod, &QPushButton::clicked, this, &PaymentDialog::changeMethod);
    head->addWidget(m_changeMethod);
    layout->addLayout(head);

    auto* form = new QFormLayout;
    // Builds one amount row and stores field and label as a pair, as showFields must hide both
    // together. textEdited does not fire for setText, so code that sets an amount has to call
    // refresh() itself.
    auto amount = [&](const char* name, const QString& label) {
        auto* field = new QLineEdit(m_paymentPage);
        field->setObjectName(QString::fromLatin1(name));
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        auto* labelWidget = new QLabel(label, m_paymentPage);
        form->addRow(labelWidget, field);
        m_amountRows.emplace_back(field, labelWidget);
        connect(field, &QLineEdit::textEdited, this, &PaymentDialog::refresh);
        return field;
    };
    m_cash = amount("cash", tx(QStringLiteral("cashValueInput"), QStringLiteral("valor del pago en efectivo")));
    // Enter on an empty cash amount is handled by the dialog's filter (cashEntered), which takes the
    // key: the same Enter must not also press the submit button a second time.
    m_cash->installEventFilter(this);
    m_debit = amount("debit", methodLabel("debit"));
    m_credit = amount("credit", methodLabel("credit"));
    m_transfer = amount("transfer", methodLabel("transfer"));
    layout->addLayout(form);

    m_quickRow = new QWidget(m_paymentPage);
    auto* quick = new QHBoxLayout(m_quickRow);
    quick->setContentsMargins(0, 0, 0, 0);
    quick->addWidget(new QLabel(tx(QStringLiteral("fastOptions"), QStringLiteral("opciones rápidas")), m_quickRow));
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(m_quickRow);
        b->setObjectName(QStringLiteral("quickOption%1").arg(i + 1));
        b->setAutoDefault(false);
        b->setToolTip(QStringLiteral("Alt+%1").arg(i + 1));
        connect(b, &QPushButton::clicked, this, [this, i] { applyQuickOption(i); });
        // Alt is needed because a plain digit belongs to the amount being typed on this page.
        // Key_1 + i runs from Alt+1 to Alt+3, matching the tooltips.
        auto* key = new QShortcut(QKeySequence(Qt::ALT | (Qt::Key_1 + i)), m_paymentPage, nullptr, nullptr,
                                  Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, [this, i] { applyQuickOption(i); });
        quick->addWidget(b);
        m_quickButtons.push_back(b);
    }
    layout->addWidget(m_quickRow);

    m_amountError = new QLabel(m_paymentPage);
    m_amountError->setObjectName(QStringLiteral("amountError"));
    m_amountError->setTextFormat(Qt::PlainText);
    m_amountError->hide();
    layout->addWidget(m_amountError);

    m_difference = new QLabel(m_paymentPage);
    m_difference->setObjectName(QStringLiteral("paymentDifference"));
    m_difference->setTextFormat(Qt::PlainText);
    layout->addWidget(m_difference);
    m_received = new QLabel(m_paymentPage);
    m_received->setObjectName(QStringLiteral("totalReceived"));
    m_received->setTextFormat(Qt::PlainText);
    layout->addWidget(m_received);

    m_providerBox = new QWidget(m_paymentPage);
    auto* providerLayout = new QVBoxLayout(m_providerBox);
    m_qr = new QrCodeView(m_providerBox);
    m_qr->setObjectName(QStringLiteral("providerQr"));
    providerLayout->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_providerStatus = new QLabel(m_providerBox);
    m_providerStatus->setObjectName(QStringLiteral("providerStatus"));
    m_providerStatus->setTextFormat(Qt::PlainText);
    m_providerStatus->setAlignment(Qt::AlignHCenter);
    providerLayout->addWidget(m_providerStatus);
    m_retry = new QPushButton(tx(QStringLiteral("retry"), QStringLiteral("Reintentar")), m_providerBox);
    m_retry->setObjectName(QStringLiteral("providerRetry"));
    m_retry->setAutoDefault(false);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, &PaymentDialog::startProvider);
    providerLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addWidget(m_providerBox);

    auto* extra = new QFormLayout;
    m_seller = recordCombo(m_paymentPage, m_setup.sellers, m_setup.seller, "seller");
    extra->addRow(tx(QStringLiteral("seller"), QStringLiteral("Vendedor")), m_seller);
    m_anotation = new QLineEdit(m_paymentPage);
    m_anotation->setObjectName(QStringLiteral("anotation"));
    if (m_setup.anotation) m_anotation->setText(QString::fromStdString(*m_setup.anotation));
    connect(m_anotation, &QLineEdit::textEdited, this, &PaymentDialog::refresh);
    extra->addRow(tx(QStringLiteral("anotation"), QStringLiteral("Notas")), m_anotation);
    auto bank = [&](const char* name, const json& chosen, const QString& label) {
        QComboBox* combo = recordCombo(m_paymentPage, m_setup.banks, chosen, name);
        auto* labelWidget = new QLabel(label, m_paymentPage);
        extra->addRow(labelWidget, combo);
        m_bankRows.emplace_back(combo, labelWidget);
        return combo;
    };
    const QString bankText = tx(QStringLiteral("bankAccount"), QStringLiteral("Banco"));
    m_cashBank = bank("cashBank", m_setup.cashBank, bankText + QStringLiteral(" · ") + methodLabel("cash"));
    m_debitBank = bank("debitBank", m_setup.debitBank, bankText + QStringLiteral(" · ") + methodLabel("debit"));
    m_creditBank = bank("creditBank", m_setup.creditBank, bankText + QStringLiteral(" · ") + methodLabel("credit"));
    m_transferBank = bank("transferBank", m_setup.transferBank, bankText + QStringLiteral(" · ") + methodLabel("transfer"));
    if (asksCfdiUse(m_setup.country, m_setup.numeration)) {
        m_use = recordCombo(m_paymentPage, m_setup.cfdiUses, json(), "cfdiUse", "value");
        connect(m_use, &QComboBox::currentIndexChanged, this, &PaymentDialog::refresh);
        extra->addRow(tx(QStringLiteral("cfdiUse"), QStringLiteral("Uso del CFDI")), m_use);
    }
    layout->addLayout(extra);
    layout->addStretch(1);
    m_pages->addWidget(m_paymentPage);
}

QLineEdit* PaymentDialog::amountField(std::string_view kind) const {
    if (kind == "cash") return m_cash;
    if (kind == "debit") return m_debit;
    if (kind == "credit") return m_credit;
    if (kind == "transfer") return m_transfer;
    return nullptr;
}

// Knows the main methods only; those in the menu have no button here and give null.
QPushButton* PaymentDialog::methodButton(const std::string& m) const {
    for (const auto& [name, button] : m_methodButtons)
        if (name == m) return button;
    return nullptr;
}

QPushButton* PaymentDialog::quickOption(int index) const {
    return index >= 0 && index < static_cast<int>(m_quickButtons.size()) ? m_quickButtons[index] : nullptr;
}

// Opens the payment page for a method, also for the approved one when the dialog starts on it.
// sale::pickMethod decides on a scratch form which amounts are prefilled, and these are copied
// into the four fields, so amounts left from a method picked before are overwritten or emptied.
void PaymentDialog::pickMethod(const std::string& m) {
    if (m_submitting) return;
    if (m_approved && m != m_approved->method) {
        // The client has paid through the provider: another method would charge the sale twice.
        setError(fill(tx(QStringLiteral("approvedPaymentKept"),
                         QStringLiteral("El cliente ya pagó {} con {}: guarda ese pago para registrar la venta.")),
                      {money(m_approved->amount), methodLabel(m_approved->method)}));
        return;
    }
    PaymentForm f;
    sale::pickMethod(f, m, m, m_setup.total);
    m_method = m;
    m_methodName = m;
    // An id left from an earlier provider payment must not go out with this method; showApproved
    // sets it again when there is an approval.
    m_qrId.reset();
    auto put = [this](QLineEdit* field, const std::optional<Decimal>& value) {
        field->setText(value ? QString::fromStdString(value->toString()) : QString());
    };
    put(m_cash, f.cash);
    put(m_debit, f.debit);
    put(m_credit, f.credit);
    put(m_transfer, f.transfer);
    if (m_setup.methodPicked) m_setup.methodPicked(m);
    m_methodTitle->setText(methodLabel(m));
    m_submit->setText(text(submitText(m_setup.country, m_setup.numeration, m, m_setup.provisional)));
    setError({});
    showFields();
    showPage(m_paymentPage);
    refresh();
    // Returns before startProvider, so a payment already approved is shown and no second charge is
    // started.
    if (m_approved) {
        showApproved();
        return;
    }
    if (isProviderMethod(m)) startProvider();
    // The focus goes where the next key goes: the amount to type, else straight to submitting.
    if (m == method::cash || m == method::combined) m_cash->setFocus();
    else if (isProviderMethod(m)) m_changeMethod->setFocus();
    else m_submit->setFocus();
}

// Undoes pickMethod: stops a running provider payment, empties method, id and amounts before
// refresh() reads them, and reports through methodPicked that no method is chosen. With an
// approved payment it keeps everything and puts the focus on submitting.
void PaymentDialog::changeMethod() {
    if (m_submitting) return;
    if (m_approved) {
        setError(fill(tx(QStringLiteral("approvedPaymentKept"),
                         QStringLiteral("El cliente ya pagó {} con {}: guarda ese pago para registrar la venta.")),
                      {money(m_approved->amount), methodLabel(m_approved->method)}));
        m_submit->setFocus();
        return;
    }
    if (m_provider) m_provider->stop();
    m_method.clear();
    m_methodName.reset();
    m_qrId.reset();
    for (QLineEdit* field : {m_cash, m_debit, m_credit, m_transfer}) field->clear();
    if (m_setup.methodPicked) m_setup.methodPicked(std::nullopt);
    setError({});
    showPage(m_methodsPage);
    m_submit->setText(text(submitText(m_setup.country, m_setup.numeration, {}, m_setup.provisional)));
    refresh();
    if (!m_methodButtons.empty()) m_methodButtons.front().second->setFocus();
}

// A method outside the known names is paid through the transfer amount and the transfer bank.
// Combined shows the four amounts with their banks and the received total, cash adds the quick
// options, and a provider method shows the box with its code and status.
void PaymentDialog::showFields() {
    const std::string& m = m_method;
    const bool combined = m == method::combined;
    const bool custom = !m.empty() && !isKnownMethod(m);
    auto show = [this](QLineEdit* field, bool visible) {
        for (auto& [f, label] : m_amountRows)
            if (f == field) {
                f->setVisible(visible);
                label->setVisible(visible);
            }
    };
    show(m_cash, combined || m == method::cash);
    show(m_debit, combined || m == method::debit);
    show(m_credit, combined || m == method::credit);
    show(m_transfer, combined || m == method::transfer || custom);
    m_quickRow->setVisible(m == method::cash);
    m_received->setVisible(combined);
    m_providerBox->setVisible(isProviderMethod(m));
    auto showBank = [this](QComboBox* combo, bool visible) {
        for (auto& [c, label] : m_bankRows)
            if (c == combo) {
                c->setVisible(visible);
                label->setVisible(visible);
            }
    };
    showBank(m_cashBank, combined || m == method::cash);
    showBank(m_debitBank, combined || m == method::debit);
    showBank(m_creditBank, combined || m == method::credit);
    showBank(m_transferBank, combined || m == method::transfer || custom);

    m_quickValues = quickOptions(m_setup.total, m_setup.currencyCode);
    for (std::size_t i = 0; i < m_quickButtons.size() && i < m_quickValues.size(); ++i)
        m_quickButtons[i]->setText(money(m_quickValues[i]));
}

// Returns true once it has used the key, even if submitting then stops at a check. refresh() comes
// first because submit() does nothing while the button is disabled, which it may be with an empty
// cash field.
bool PaymentDialog::cashEntered() {
    if (m_method != method::cash || !m_cash->text().trimmed().isEmpty()) return false;
    // Nothing typed: the client pays the exact total (the quick option's first value).
    m_cash->setText(QString::fromStdString(m_setup.total.toString()));
    refresh();
    submit();
    return true;
}

bool PaymentDialog::eventFilter(QObject* watched, QEvent* event) {
    // An Enter the empty cash field used is taken here; otherwise it goes on to the dialog, whose
    // default button submits what was typed. (A line edit leaves Enter to the dialog as well, so a
    // handler of its own would submit twice: two station checks, two settings dialogs.)
    if (watched == m_cash && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && cashEntered()) return true;
    }
    return Dialog::eventFilter(watched, event);
}

// Reached by button and by Alt key. The cash test is for the shortcut, which belongs to the whole
// page and can fire while the quick options are hidden. It just fills the field: submitting takes
// a further key or click.
void PaymentDialog::applyQuickOption(int index) {
    if (m_method != method::cash || index < 0 || index >= static_cast<int>(m_quickValues.size())) return;
    m_cash->setText(QString::fromStdString(m_quickValues[index].toString()));
    m_cash->setFocus();
    refresh();
}

// Reads the widgets anew on each call and keeps no copy, so what is checked is what the fields
// show. An unreadable amount comes back unset with its error ignored here, since refresh() detects
// it and passes it to submitDisabled.
PaymentForm PaymentDialog::form() const {
    PaymentForm f;
    bool error = false;
    f.cash = parseAmount(m_cash->text(), m_setup.decimal, &error);
    f.debit = parseAmount(m_debit->text(), m_setup.decimal, &error);
    f.credit = parseAmount(m_credit->text(), m_setup.decimal, &error);
    f.transfer = parseAmount(m_transfer->text(), m_setup.decimal, &error);
    f.method = m_method;
    f.paymentMethodSelected = m_methodName;
    f.cashBank = comboRecord(m_cashBank);
    f.debitBank = comboRecord(m_debitBank);
    f.creditBank = comboRecord(m_creditBank);
    f.transferBank = comboRecord(m_transferBank);
    f.numeration = m_setup.numeration;
    f.seller = comboRecord(m_seller);
    const QString anotation = m_anotation->text();
    // An emptied note goes out as an empty text when the setup came with one, so a cleared note
    // differs from one that was never there, which stays unset.
    if (!anotation.isEmpty() || m_setup.anotation) f.anotation = anotation.toStdString();
    if (m_setup.client.is_object()) {
        f.email = textOf(m_setup.client.value("email", json()));
        f.phone = textOf(m_setup.client.value("mobile", json()));
    }
    f.use = comboRecord(m_use);
    f.qrId = m_qrId;
    return f;
}

bool PaymentDialog::submitEnabled() const { return m_submit->isEnabled(); }

// Recomputes what depends on the inputs, after typing, after amounts set in code and when an
// awaited result arrives. It writes labels, visibility and enabled states but not the amounts, so
// it can be called repeatedly without changing the payment.
void PaymentDialog::refresh() {
    bool decimalsError = false;
    for (QLineEdit* field : {m_cash, m_debit, m_credit, m_transfer}) {
        // One flag per field: parseAmount resets it, so with a shared one a good transfer would
        // hide a bad cash amount.
        bool error = false;
        parseAmount(field->text(), m_setup.decimal, &error);
        decimalsError = decimalsError || error;
    }
    m_amountError->setText(decimalsError ? tx(QStringLiteral("decimalsError"), QStringLiteral("Revisa el valor y sus decimales"))
                                         : QString());
    m_amountError->setVisible(decimalsError);

    const PaymentForm f = form();
    const Decimal received = receivedAmount(f);
    const Difference d = paymentDifference(m_setup.total, received);
    const QString label = d.kind == Difference::Kind::Change ? tx(QStringLiteral("change"), QStringLiteral("cambio"))
                                                             : tx(QStringLiteral("receivable"), QStringLiteral("por cobrar"));
    m_difference->setText(label + QStringLiteral(": ") + money(d.amount));
    m_received->setText(tx(QStringLiteral("totalReceived"), QStringLiteral("Total recibido")) + QStringLiteral(": ") +
                        money(received));

    bool creditRefused = false;
    // No verdict while the balance is loading or no method is picked: with nothing received yet,
    // the sale would look as if it were wholly on credit.
    if (creditLimitApplies(m_setup.country) && !m_balanceLoading && !m_method.empty())
        creditRefused = !creditAllowed(m_setup.creditLimit, m_balance, m_setup.total, received);
    if (creditRefused) {
        const QString link = tx(QStringLiteral("creditLimit.notification.link"), QStringLiteral("cómo aumentar su crédito ↗"));
        const QString description =
            m_setup.creditLimit->isZero()
                ? fill(tx(QStringLiteral("creditLimit.notification.description.zero"),
                          QStringLiteral("Con esta venta el cliente supera el límite que le asignaste, puedes registrar el "
                                         "pago total o conocer {}")),
                       {link})
                : fill(tx(QStringLiteral("creditLimit.notification.description"),
                          QStringLiteral("Con esta venta el cliente supera los {} del límite que le asignaste, puedes "
                                         "registrar el pago total o conocer {}")),
                       {money(*m_setup.creditLimit), link});
        m_creditNotice->setText(tx(QStringLiteral("creditLimit.notification.title"), QStringLiteral("Límite de crédito excedido 🚫")) +
                                QLatin1Char('\n') + description);
    }
    m_creditNotice->setVisible(creditRefused);

    const bool electronic = isElectronic(m_setup.numeration);
    // Gathers the reasons for blocking in one value and leaves the verdict to submitDisabled.
    // submit() asks the button, so this verdict guards a click, Enter and cashEntered alike.
    SubmitState s;
    s.decimalsError = decimalsError;
    s.balanceLoading = m_balanceLoading;
    s.submitting = m_submitting;
    s.clientSyncing = m_setup.clientSyncing;
    s.electronic = electronic;
    s.anotationTooLong = anotationTooLong(m_setup.country, electronic, f.anotation);
    s.cfdiUseMissing = asksCfdiUse(m_setup.country, m_setup.numeration) && !f.use.is_object();
    s.creditRefused = creditRefused;
    s.method = m_method;
    s.cashTyped = !m_cash->text().trimmed().isEmpty();
    s.transferPresent = f.transfer.has_value();
    m_submit->setEnabled(!submitDisabled(s));
    m_changeMethod->setEnabled(!m_submitting);
    m_sending->setVisible(m_submitting && waitsForEmission(m_setup.country, m_setup.numeration));
}

// Starts the first try and, through the retry button, the later ones. Id and amount of the try
// before are cleared first, so until an approval the transfer field is empty and the form carries
// no provider id.
void PaymentDialog::startProvider() {
    if (!m_provider) {
        m_providerStatus->setText(tx(QStringLiteral("externalPaymentError"), QStringLiteral("falló la verificación del pago")));
        return;
    }
    m_qrId.reset();
    m_transfer->clear();
    m_retry->hide();
    m_qr->setText({});
    m_providerStatus->setText(QString());
    m_provider->start({m_method, m_setup.total, m_setup.stationId, m_setup.customerEmail, QString::fromStdString(m_method)});
    refresh();
}

// A result that arrives when the method is no longer a provider's is ignored. A declined or failed
// try leaves the payment open and offers the retry button; only an approval is stored in
// m_approved.
void PaymentDialog::onProviderFinished(ProviderPayment::State state) {
    if (!isProviderMethod(m_method)) return;
    switch (state) {
        case ProviderPayment::State::Approved: {
            m_approved = ApprovedPayment{m_method, m_provider->approvedId(), m_setup.total};
            // Announced as soon as it is stored, so the approval can outlive this dialog: a later
            // one can be opened with it in its setup instead of charging again.
            Q_EMIT providerApproved(*m_approved);
            showApproved();
            return;
        }
        case ProviderPayment::State::Declined:
            m_providerStatus->setText(tx(QStringLiteral("externalPaymentDeclined"), QStringLiteral("el pago ha sido rechazado")));
            break;
        default:
            m_providerStatus->setText(tx(QStringLiteral("externalPaymentError"), QStringLiteral("falló la verificación del pago")));
            break;
    }
    m_retry->show();
    m_retry->setFocus();
    refresh();
}

// Serves a fresh approval as well as one brought in by the setup. The transfer field takes the
// approved amount, not the current total, so if the ticket has changed meanwhile the difference
// line is worked out from what was really paid. refresh() runs before setFocus, since the submit
// button may still be disabled.
void PaymentDialog::showApproved() {
    if (!m_approved) return;
    m_qrId = m_approved->id.toStdString();
    m_transfer->setText(QString::fromStdString(m_approved->amount.toString()));
    const QString received = fill(tx(QStringLiteral("youReceived"), QStringLiteral("Recibiste {}")), {money(m_approved->amount)});
    m_providerStatus->setText(tx(QStringLiteral("successfulPayment"), QStringLiteral("¡Pago exitoso!")) + QLatin1Char('\n') +
                              received);
    m_retry->hide();
    refresh();
    m_submit->setFocus();
}

// The dialog may be destroyed while the balance is on its way, so self is tested before a member
// is touched. Result and loading flag are stored before refresh(), which would otherwise go on
// treating the balance as loading. A balance that stays unset is left for creditAllowed to judge.
QCoro::Task<void> PaymentDialog::loadBalance() {
    QPointer<PaymentDialog> self(this);
    refresh();
    std::optional<Decimal> balance = co_await m_setup.fetchBalance();
    if (!self) co_return;
    m_balance = balance;
    m_balanceLoading = false;
    refresh();
}

// The button's state is asked too, because cashEntered calls this directly and not through a
// click.
void PaymentDialog::submit() {
    if (m_submitting || !m_submit->isEnabled()) return;
    m_submitRun.emplace(runSubmit());
}

// Goes from the local checks to the awaited ones: form rules, country rules, then station check,
// current total and payInvoice. Before m_submitting is set a stop just shows its text; after it, a
// stop with the dialog still there must clear the flag and call refresh(), or the dialog could be
// neither submitted nor closed. f is read once at the start, so edits made during a wait do not
// reach the hand-over.
QCoro::Task<void> PaymentDialog::runSubmit() {
    const PaymentForm f = form();
    const ValidationErrors errors = validate(f, {m_setup.total, m_setup.decimal, m_setup.mode});
    if (!errors.ok()) {
        setError(errors.form ? text(*errors.form) : text(errors.fields.front().second));
        co_return;
    }
    PreviousCreationInput check;
    check.country = m_setup.country;
    check.client = m_setup.client;
    check.numeration = m_setup.numeration;
    check.lines = m_setup.lines;
    check.clientEditUrlBase = m_setup.clientEditUrlBase;
    if (const auto warning = validationPreviousCreation(check)) {
        QString message = text(warning->title) + QStringLiteral(": ") + text(warning->text);
        if (message.contains(QStringLiteral("{}"))) message = fill(message, {warning->link});
        for (const QString& item : warning->items) message += QLatin1Char('\n') + item;
        setError(message);
        co_return;
    }
    if (!m_setup.payInvoice) {
        setError(tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura")));
        co_return;
    }
    // From here a second press sends nothing.
    m_submitting = true;
    setError({});
    refresh();
    QPointer<PaymentDialog> self(this);
    if (m_setup.stationCheck) {
        const bool allowed = co_await m_setup.stationCheck();
        if (!self) co_return;
        if (!allowed) {
            m_submitting = false;
            refresh();
            co_return;
        }
    }
    // The document is made from the ticket as it is now: a ticket changed since the dialog opened
    // (a stock or price update, another window) no longer adds up with these payments.
    if (m_setup.currentTotal) {
        // Compared after the station check, as the ticket can change during that wait. With a
        // payment opened at 100 and a ticket now at 120 nothing is sent, and the cashier has to
        // close and start again, because m_setup.total is not updated here.
        const Decimal now = m_setup.currentTotal();
        if (now != m_setup.total) {
            m_submitting = false;
            setError(fill(tx(QStringLiteral("totalChangedWhilePaying"),
                             QStringLiteral("El total de la venta cambió a {} mientras cobrabas. Cierra el pago y vuelve a cobrar.")),
                          {money(now)}));
            refresh();
            co_return;
        }
    }
    const json idLocal = idPaymentMethodLocalFor(m_setup.paymentMethods, f.paymentMethodSelected);
    const HandOver handOver = transform(f, m_setup.country, idLocal);
    m_handOver = handOver;
    SubmitOutcome outcome = co_await m_setup.payInvoice(handOver, m_setup.provisional);
    if (!self) co_return;
    m_submitting = false;
    m_outcome = outcome;
    if (outcome.ok) {
        // Set before accept() so that closing is not taken for an abandoned payment: reject()
        // resets the chosen method only while m_paid is false.
        m_paid = true;
        if (m_provider) m_provider->stop();
        Q_EMIT paid(handOver, outcome);
        accept();
        co_return;
    }
    // Not a success, yet the sale is settled: it was kept as a provisional ticket, so the dialog
    // closes as after a payment but emits another signal.
    if (outcome.createProvisionalTicket) {
        m_paid = true;
        if (m_provider) m_provider->stop();
        Q_EMIT provisionalTicketSaved(outcome);
        accept();
        co_return;
    }
    // The dialog stays open with the amounts and an approved payment untouched, so the same
    // payment can be submitted again.
    setError(outcome.message.isEmpty()
                 ? tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"))
                 : outcome.message);
    refresh();
}

// With an approved payment the dialog already stands on the payment page, and the focus is left on
// submitting.
void PaymentDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    // A shown dialog gives the focus to its default button; the cashier starts with the methods.
    if (m_pages->currentWidget() == m_methodsPage && !m_methodButtons.empty()) m_methodButtons.front().second->setFocus();
}

// Escape and the window's close button come here. Closing without a sale reports an empty method
// through methodPicked; after a paid or provisional sale the choice is left as it was.
void PaymentDialog::reject() {
    // A document on its way is not abandoned half sent.
    if (m_submitting) return;
    if (m_provider) m_provider->stop();
    if (!m_paid && m_setup.methodPicked) m_setup.methodPicked(std::nullopt);
    Dialog::reject();
}

}  // namespace tendra::sale
