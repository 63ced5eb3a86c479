/*
 * Builds the after-sale window from an AfterSale value and leaves the outside work to others:
 * printing, the next sale and the history go out as signals, sharing goes through the callbacks
 * held in that value. The constructor decides once which sharing rows can be seen. Their buttons
 * start the two coroutines, which lock their own button, wait for the callback, check that the
 * dialog still exists and then report in the shared status label. Keys that reach the dialog
 * itself close it and are passed on, so the order of closing and emitting matters to listeners.
 */
#include "AfterSaleDialog.h"

#include "core/Texts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::sale {

AfterSaleDialog::AfterSaleDialog(AfterSale sale, QWidget* parent)
    : Dialog(tx(QStringLiteral("invoiceCreatedSuccessfully"), QStringLiteral("¡Muy bien!")), parent),
      m_sale(std::move(sale)) {
    setObjectName(QStringLiteral("afterSaleDialog"));
    // Without a formatter in the sale the amount falls back to the plain decimal text, so total
    // and change can be shown even when no currency format was supplied.
    auto money = [this](const Decimal& v) {
        return m_sale.money ? m_sale.money(v) : QString::fromStdString(v.toString());
    };
    auto* saved = new QLabel(tx(QStringLiteral("yourSaleWasSavedSuccessfully"), QStringLiteral("Tu venta se guardó con éxito")), this);
    body()->addWidget(saved);
    m_total = new QLabel(tx(QStringLiteral("total"), QStringLiteral("Total")) + QStringLiteral(": ") + money(m_sale.total), this);
    m_total->setObjectName(QStringLiteral("afterSaleTotal"));
    m_total->setTextFormat(Qt::PlainText);
    body()->addWidget(m_total);
    m_change = new QLabel(tx(QStringLiteral("change"), QStringLiteral("cambio")) + QStringLiteral(": ") + money(m_sale.change), this);
    m_change->setObjectName(QStringLiteral("afterSaleChange"));
    m_change->setTextFormat(Qt::PlainText);
    body()->addWidget(m_change);

    // The sales history has no screen yet: the link stays out of sight until one exists
    // (a listener of `salesHistoryRequested` shows it).
    m_history = new QPushButton(tx(QStringLiteral("salesHistoryLink"), QStringLiteral("Historial de ventas →")), this);
    m_history->setObjectName(QStringLiteral("salesHistoryLink"));
    m_history->setFlat(true);
    m_history->setAutoDefault(false);
    // A hidden button keeps its connection, so showing it through salesHistoryButton() is enough
    // to bring the link into use.
    m_history->hide();
    connect(m_history, &QPushButton::clicked, this, [this] {
        Q_EMIT salesHistoryRequested();
        accept();
    });
    body()->addWidget(m_history, 0, Qt::AlignLeft);

    // Sharing, once the service holds the document.
    m_shareRow = new QWidget(this);
    auto* share = new QHBoxLayout(m_shareRow);
    share->setContentsMargins(0, 0, 0, 0);
    share->addWidget(new QLabel(tx(QStringLiteral("shareBy"), QStringLiteral("Compartir por")) + QLatin1Char(':'), m_shareRow));
    m_email = new QLineEdit(m_sale.clientEmail, m_shareRow);
    m_email->setObjectName(QStringLiteral("afterSaleEmail"));
    m_email->setPlaceholderText(tx(QStringLiteral("email"), QStringLiteral("Correo")));
    share->addWidget(m_email, 1);
    m_sendEmail = new QPushButton(tx(QStringLiteral("sendByMail"), QStringLiteral("Enviar por correo")), m_shareRow);
    m_sendEmail->setObjectName(QStringLiteral("afterSaleSendEmail"));
    m_sendEmail->setAutoDefault(false);
    connect(m_sendEmail, &QPushButton::clicked, this, [this] {
        // The flag stops a second send while one is waiting, so emplace does not replace the task
        // of a send still in progress.
        if (m_sending || m_email->text().trimmed().isEmpty()) return;
        m_sendRun.emplace(runSendEmail());
    });
    share->addWidget(m_sendEmail);
    body()->addWidget(m_shareRow);
    // Both conditions are read once, here: a sale still queued has no service id, and the row
    // stays hidden for this dialog even if the document reaches the service later.
    m_shareRow->setVisible(!m_sale.serviceId.isEmpty() && static_cast<bool>(m_sale.sendEmail));

    m_whatsappRow = new QWidget(this);
    auto* whatsapp = new QHBoxLayout(m_whatsappRow);
    whatsapp->setContentsMargins(0, 0, 0, 0);
    whatsapp->addWidget(new QLabel(tx(QStringLiteral("whatsapp"), QStringLiteral("WhatsApp")) + QLatin1Char(':'), m_whatsappRow));
    m_whatsappPrefix = new QLineEdit(m_sale.whatsappPrefix, m_whatsappRow);
    m_whatsappPrefix->setObjectName(QStringLiteral("afterSaleWhatsappPrefix"));
    m_whatsappPrefix->setMaximumWidth(64);
    whatsapp->addWidget(m_whatsappPrefix);
    m_whatsappPhone = new QLineEdit(m_sale.whatsappPhone, m_whatsappRow);
    m_whatsappPhone->setObjectName(QStringLiteral("afterSaleWhatsappPhone"));
    m_whatsappPhone->setPlaceholderText(tx(QStringLiteral("phone"), QStringLiteral("Teléfono")));
    whatsapp->addWidget(m_whatsappPhone, 1);
    m_sendWhatsapp = new QPushButton(tx(QStringLiteral("sendWhatsapp"), QStringLiteral("Enviar por WhatsApp")), m_whatsappRow);
    m_sendWhatsapp->setObjectName(QStringLiteral("afterSaleSendWhatsapp"));
    m_sendWhatsapp->setAutoDefault(false);
    connect(m_sendWhatsapp, &QPushButton::clicked, this, [this] {
        if (m_sharingWhatsapp || m_whatsappPhone->text().trimmed().isEmpty()) return;
        m_whatsappRun.emplace(runSendWhatsapp());
    });
    whatsapp->addWidget(m_sendWhatsapp);
    body()->addWidget(m_whatsappRow);
    // All three callbacks are needed because runSendWhatsapp calls each of them without testing
    // it; a row shown with one unset would end in a call on an empty function.
    m_whatsappRow->setVisible(!m_sale.serviceId.isEmpty() && m_sale.portalLink && m_sale.whatsappMessage && m_sale.openUrl);
    m_shareStatus = new QLabel(this);
    m_shareStatus->setObjectName(QStringLiteral("afterSaleShareStatus"));
    m_shareStatus->setTextFormat(Qt::PlainText);
    m_shareStatus->setWordWrap(true);
    m_shareStatus->hide();
    body()->addWidget(m_shareStatus);

    m_print = addButton(tx(QStringLiteral("print"), QStringLiteral("Imprimir")));
    m_print->setObjectName(QStringLiteral("afterSalePrint"));
    connect(m_print, &QPushButton::clicked, this, [this] { Q_EMIT printRequested(m_sale.document); });
    m_newSale = addButton(tx(QStringLiteral("newSale"), QStringLiteral("Nueva venta")), true);
    m_newSale->setObjectName(QStringLiteral("afterSaleNewSale"));
    connect(m_newSale, &QPushButton::clicked, this, [this] {
        // Closing comes before the signal so that a listener can move the focus to the search box
        // without this dialog still being open over it.
        accept();
        Q_EMIT newSaleRequested();
    });
    m_newSale->setFocus();
}

void AfterSaleDialog::keyPressEvent(QKeyEvent* event) {
    // The sharing fields keep what is typed into them; anywhere else a key that types text is the
    // start of the next sale (a scanner's first digit, a name to search).
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString text = event->text();
    // Enter and Escape carry control characters or no printable text, so they fall through to the
    // base dialog and keep their usual meaning. Shift is not among the command modifiers: a
    // capital letter counts as typing, while Ctrl+P does not.
    const bool types = !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & commands);
    if (types) {
        // Key and modifiers are copied before the dialog closes, and the signal comes last, so the
        // receiver gets the whole keystroke once the search box can take it. Without this
        // hand-over the first character of a scan would be lost.
        const int key = event->key();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        event->accept();
        accept();
        Q_EMIT typedAhead(key, modifiers, text);
        return;
    }
    Dialog::keyPressEvent(event);
}

QCoro::Task<void> AfterSaleDialog::runSendEmail() {
    // The dialog can be closed and destroyed while the service answers. The guarded pointer turns
    // null then, and the check after the wait must come before any member is touched.
    QPointer<AfterSaleDialog> self(this);
    m_sending = true;
    m_sendEmail->setEnabled(false);
    QStringList emails;
    // Commas, semicolons and white space all separate addresses, and empty pieces are dropped: "a;
    // b,c" gives the three entries a, b and c. The field is read before the wait, so later edits
    // do not affect this send.
    for (const QString& part : m_email->text().split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
        emails << part;
    const SendResult result = co_await m_sale.sendEmail(m_sale.serviceId, emails);
    if (!self) co_return;
    m_sending = false;
    m_sendEmail->setEnabled(true);
    m_shareStatus->setText(result.kind == SendResult::Kind::Sent
                               ? tx(QStringLiteral("invoiceSendByEmailSuccessfully"), QStringLiteral("Se ha enviado con éxito"))
                               : result.message);
    m_shareStatus->show();
    // Emitted last, with the button usable again and the message on view, so the user can complete
    // the company's data and retry from the same dialog.
    if (result.kind == SendResult::Kind::CompanyEmailRequired) Q_EMIT companyEmailRequired();
}

QCoro::Task<void> AfterSaleDialog::runSendWhatsapp() {
    QPointer<AfterSaleDialog> self(this);
    m_sharingWhatsapp = true;
    m_sendWhatsapp->setEnabled(false);
    const QString link = co_await m_sale.portalLink();
    if (!self) co_return;
    m_sharingWhatsapp = false;
    m_sendWhatsapp->setEnabled(true);
    // An empty link is how the callback reports failure. The button is already enabled again at
    // this point, so the user can simply press it once more.
    if (link.isEmpty()) {
        m_shareStatus->setText(tx(QStringLiteral("whatsappLinkError"), QStringLiteral("No pudimos crear el enlace de la venta. Intenta de nuevo.")));
        m_shareStatus->show();
        co_return;
    }
    // Prefix and phone are read after the wait, unlike the e-mail addresses, so a number corrected
    // while the link was being created is the one used.
    m_sale.openUrl(whatsappShareUrl(m_whatsappPrefix->text(), m_whatsappPhone->text(), m_sale.whatsappMessage(link)));
}

}  // namespace tendra::sale
