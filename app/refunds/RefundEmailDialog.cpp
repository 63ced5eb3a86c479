/*
 * Asks for one e-mail address and sends the refund there through an asynchronous request. Typing
 * re-runs validate(), while a click or Enter goes to send(), which checks the address and starts
 * the coroutine runSend(). m_sending stays true from just before the request until its answer, and
 * blocks both a second send and closing through reject(). m_tried keeps the field message hidden
 * until the first attempt. Service failures are shown through setError() instead and leave the
 * dialog open for another try.
 */
#include "RefundEmailDialog.h"

#include "core/Auth.h"
#include "core/Texts.h"
#include "refunds/RefundService.h"
#include "store/Context.h"
#include "ui/Toast.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::refunds {
namespace {

using nlohmann::json;

// The key is read as Latin-1 but the fallback as UTF-8, because the Spanish fallbacks hold
// accented letters.
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// The dot is left out of this set because isValidEmailAddress() judges it by position. The ranges
// are plain ASCII, so a letter such as ñ is refused.
bool atextChar(QChar c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    static const QString others = QStringLiteral("!#$%&'*+/=?^_`{|}~-");
    return others.contains(c);
}

bool validLabel(QStringView label) {
    // The emptiness test must come first, since front() and back() need at least one character.
    if (label.isEmpty() || label.size() > 63) return false;
    if (label.front() == u'-' || label.back() == u'-') return false;
    for (QChar c : label) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool isValidEmailAddress(const QString& text) {
    if (text.isEmpty() || text.size() > 254) return false;
    const qsizetype at = text.indexOf(u'@');
    // A position of -1 means no @ and 0 means nothing before it; comparing the first and last
    // positions refuses a second @. From here the local part has at least one character, which
    // front() and back() below rely on.
    if (at <= 0 || at != text.lastIndexOf(u'@')) return false;
    const QStringView local = QStringView(text).left(at);
    const QStringView domain = QStringView(text).mid(at + 1);
    // The local part: dot-separated words, no empty word.
    if (local.size() > 64 || local.front() == u'.' || local.back() == u'.' || local.contains(u"..")) return false;
    for (QChar c : local)
        if (c != u'.' && !atextChar(c)) return false;
    // The domain: at least two labels, the last one alphabetic.
    if (domain.isEmpty() || domain.size() > 253) return false;
    // split() keeps empty parts, so "ana@shop..co" yields an empty label, which validLabel()
    // refuses.
    const QList<QStringView> labels = domain.split(u'.');
    if (labels.size() < 2) return false;
    for (QStringView label : labels)
        if (!validLabel(label)) return false;
    const QStringView top = labels.back();
    if (top.size() < 2) return false;
    for (QChar c : top)
        if (!c.isLetter()) return false;
    return true;
}

RefundEmailDialog::RefundEmailDialog(store::Context& ctx, json refund, RefundEmailHooks hooks, QWidget* parent)
    : Dialog(text("sendEmail", "Enviar correo electrónico"), parent),
      m_ctx(ctx),
      m_refund(std::move(refund)),
      m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("sendRefundEmail"));
    auto* heading = new QLabel(text("sendByMail", "Enviar por correo"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setProperty("role", QStringLiteral("subtitle"));
    body()->addWidget(heading);

    auto* label = new QLabel(text("email", "Correo"), this);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", QStringLiteral("fieldLabel"));
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("refundEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setMaxLength(254);
    label->setBuddy(m_email);
    m_emailError = new QLabel(this);
    m_emailError->setObjectName(QStringLiteral("fieldError"));
    m_emailError->setProperty("role", QStringLiteral("fieldError"));
    m_emailError->setTextFormat(Qt::PlainText);
    m_emailError->hide();
    body()->addWidget(label);
    body()->addWidget(m_email);
    body()->addWidget(m_emailError);
    // The client's address is offered at first.
    const json client = m_refund.is_object() ? m_refund.value("client", json()) : json();
    // value() throws on anything but an object, hence the type checks on both the refund and its
    // client.
    if (client.is_object()) m_email->setText(textOf(client.value("email", json())).trimmed());
    // textEdited follows the user's typing and not setText(). An edit drops the last service
    // error, which was about the earlier attempt.
    connect(m_email, &QLineEdit::textEdited, this, [this] {
        setError(QString());
        validate();
    });

    m_cancel = addButton(text("cancel", "Cancelar"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Keeps Enter from pressing Cancel as an auto-default button when it has the focus.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &RefundEmailDialog::reject);
    m_send = addButton(text("send", "Enviar"), true);
    m_send->setObjectName(QStringLiteral("sendRefundEmailButton"));
    connect(m_send, &QPushButton::clicked, this, &RefundEmailDialog::send);
    m_email->setFocus();
    m_email->selectAll();
}

RefundEmailDialog::~RefundEmailDialog() = default;

// isHidden() reports the explicit hide, so the answer is right even before the dialog itself is
// shown; isVisible() would be false then.
QString RefundEmailDialog::fieldError() const { return m_emailError->isHidden() ? QString() : m_emailError->text(); }

void RefundEmailDialog::validate() {
    // The message shows once a send was tried: typing an address is not an error.
    const QString address = m_email->text().trimmed();
    QString message;
    if (address.isEmpty()) message = text("thisFieldIsRequired", "Este campo es obligatorio");
    else if (!isValidEmailAddress(address)) message = text("invalidEmail", "Correo inválido");
    m_emailError->setText(message);
    m_emailError->setVisible(m_tried && !message.isEmpty());
}

void RefundEmailDialog::send() {
    if (m_sending) return;
    m_tried = true;
    validate();
    const QString address = m_email->text().trimmed();
    if (!isValidEmailAddress(address)) {
        m_email->setFocus();
        return;
    }
    const QString id = textOf(m_refund.is_object() ? m_refund.value("id", json()) : json());
    if (id.isEmpty()) return;
    // A QCoro task starts at once, so runSend() has already set m_sending by its first suspension.
    // The task is kept in m_run, and the guard above ensures that it is replaced only when no
    // request is under way.
    m_run.emplace(runSend(id, address));
}

// The id and address are taken by value so that they live in the coroutine frame across the wait.
QCoro::Task<void> RefundEmailDialog::runSend(QString id, QString email) {
    const QPointer<RefundEmailDialog> self(this);
    store::Context& ctx = m_ctx;
    m_sending = true;
    m_send->setEnabled(false);
    m_cancel->setEnabled(false);
    m_email->setEnabled(false);
    setError(QString());
    const EmailOutcome outcome = co_await sendRefundEmail(ctx, id, email);
    // The dialog may have been destroyed during the wait, so this test must precede any use of a
    // member.
    if (!self) co_return;
    m_sending = false;
    m_send->setEnabled(true);
    m_cancel->setEnabled(true);
    m_email->setEnabled(true);
    if (outcome.ok) {
        if (m_hooks.toast) {
            ToastMessage message;
            message.title = text("invoiceSendByEmailSuccessfully", "Se ha enviado con éxito");
            message.kind = ToastMessage::Kind::Success;
            m_hooks.toast(message);
        }
        Q_EMIT sent();
        accept();
        co_return;
    }
    if (outcome.companyMissing) {
        // The dialog stays: once the company's e-mail is set, the cashier sends again from here.
        setError(text("youNeedToConfigYourCompanyEmail",
                      "Primero necesitas configurar el correo electrónico de tu negocio. Luego reintenta"));
        if (m_hooks.openCompanyEmail) m_hooks.openCompanyEmail();
        co_return;
    }
    setError(text("invoiceSendByEmailError", "Error al tratar de enviar la venta por correo"));
    m_email->setFocus();
}

void RefundEmailDialog::keyPressEvent(QKeyEvent* event) {
    // Enter is handled here and not passed on, so it starts one send only.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        send();
        return;
    }
    Dialog::keyPressEvent(event);
}

void RefundEmailDialog::reject() {
    // A request under way ends first: its answer is what the cashier is told.
    if (m_sending) return;
    Dialog::reject();
}

}  // namespace tendra::refunds
