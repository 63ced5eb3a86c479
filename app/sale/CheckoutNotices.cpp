/*
 * Builds two notices that end with the cashier choosing what comes next. Each constructor lays out
 * labels and buttons once, and the choices leave as signals, so neither dialog changes the sale
 * itself. Buttons that end a dialog call accept() before they emit, while the help and print
 * buttons just emit and leave it open. Which buttons exist or show follows from the constructor's
 * arguments.
 */
#include "CheckoutNotices.h"

#include "core/Texts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra::sale {

namespace {
// Plain text keeps markup characters in a message from being read as rich text, which a QLabel
// would otherwise detect and render.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
}  // namespace

OrdinaryNumerationDialog::OrdinaryNumerationDialog(const QString& title, const QString& message, const QString& helpLink,
                                                   const nlohmann::json& numeration, QWidget* parent)
    : Dialog(title, parent) {
    setObjectName(QStringLiteral("changeToOrdinaryNumeration"));
    if (helpLink.isEmpty()) {
        body()->addWidget(plainLabel(message, this));
    } else {
        // The message holds "{{link}}": the help page's link takes its place.
        const qsizetype at = message.indexOf(QStringLiteral("{{link}}"));
        // Splits around the marker: for "Ver {{link}} ahora" at is 4, so the first label gets "Ver
        // " and the last one, from 4 + 8, gets " ahora". Without a marker indexOf gives -1, the
        // whole message goes above the link and no second label is made.
        body()->addWidget(plainLabel(at < 0 ? message : message.left(at), this));
        auto* link = new QPushButton(helpLink, this);
        link->setObjectName(QStringLiteral("ordinaryNumerationHelp"));
        link->setFlat(true);
        link->setAutoDefault(false);
        connect(link, &QPushButton::clicked, this, &OrdinaryNumerationDialog::helpRequested);
        body()->addWidget(link, 0, Qt::AlignLeft);
        if (at >= 0) body()->addWidget(plainLabel(message.mid(at + 8), this));
    }
    m_continue = addButton(tx(QStringLiteral("continue.sale"), QStringLiteral("Continuar venta")), numeration.is_null());
    m_continue->setObjectName(QStringLiteral("continueSale"));
    connect(m_continue, &QPushButton::clicked, this, [this] {
        accept();
        Q_EMIT continueRequested();
    });
    if (numeration.is_object()) {
        m_change = addButton(tx(QStringLiteral("change.numeration"), QStringLiteral("Cambiar numeración")), true);
        m_change->setObjectName(QStringLiteral("changeNumeration"));
        // Captures a copy of the record, since the constructor's reference may be gone by the time
        // the button is clicked.
        connect(m_change, &QPushButton::clicked, this, [this, numeration] {
            accept();
            Q_EMIT changeRequested(numeration);
        });
        m_change->setFocus();
    } else {
        m_continue->setFocus();
    }
}

ProvisionalTicketDialog::ProvisionalTicketDialog(const QString& message, bool canPrint, QWidget* parent)
    : Dialog(tx(QStringLiteral("provisionalTicketSaved.title"), QStringLiteral("Guardamos un ticket provisional")), parent) {
    setObjectName(QStringLiteral("provisionalTicketSaved"));
    if (!message.isEmpty()) {
        QLabel* reason = plainLabel(message, this);
        reason->setObjectName(QStringLiteral("provisionalTicketReason"));
        body()->addWidget(reason);
    }
    body()->addWidget(plainLabel(
        tx(QStringLiteral("provisionalTicketCreationWarning.description"),
           QStringLiteral("Se volverá factura electrónica cuando tengas conexión y tu cliente la recibirá automáticamente en su correo. "))
            .trimmed(),
        this));
    m_print = addButton(tx(QStringLiteral("print"), QStringLiteral("Imprimir")));
    m_print->setObjectName(QStringLiteral("provisionalTicketPrint"));
    // The button is made either way and just hidden when printing is not available, so
    // printButton() does not return null.
    m_print->setVisible(canPrint);
    connect(m_print, &QPushButton::clicked, this, &ProvisionalTicketDialog::printRequested);
    m_newSale = addButton(tx(QStringLiteral("newSale"), QStringLiteral("Nueva venta")), true);
    m_newSale->setObjectName(QStringLiteral("provisionalTicketNewSale"));
    connect(m_newSale, &QPushButton::clicked, this, [this] {
        accept();
        Q_EMIT newSaleRequested();
    });
    m_newSale->setFocus();
}

}  // namespace tendra::sale
