/*
 * Asks what to do with pending invoices before a logout, in two stacked views: a warning, then a
 * confirmation that requires typing a four-digit code. The sync button in either view emits one
 * signal and closes the dialog, while skipping the sync leads to the second view. There each edit
 * is compared with the code, and the logout signal is emitted only on a match. The dialog neither
 * syncs nor logs out itself; whoever opens it connects to the signals.
 */
#include "LogoutDialog.h"

#include "core/Texts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tendra {
namespace {

QLabel* plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// bounded(9000) yields 0 to 8999, so the code runs from 1000 to 9999. It has four digits with no
// leading zero, which the field's length limit and the text comparison rely on.
int LogoutDialog::drawConfirmationCode() { return 1000 + static_cast<int>(QRandomGenerator::global()->bounded(9000)); }

// The caller supplies the code, which must have at most four digits or it could never be typed
// into the field.
LogoutDialog::LogoutDialog(int code, QWidget* parent)
    : Dialog(tx(QStringLiteral("youHavePendingInvoices")), parent, /*closable=*/false), m_code(code) {
    setObjectName(QStringLiteral("logoutConfirm"));
    m_views = new QStackedWidget(this);
    body()->addWidget(m_views);

    // First view: the warning.
    auto* warning = new QWidget(m_views);
    auto* warningLayout = new QVBoxLayout(warning);
    warningLayout->addWidget(plain(tx(QStringLiteral("youHavePendingInvoices.description")), warning));
    auto* buttons = new QHBoxLayout;
    auto* skip = new QPushButton(tx(QStringLiteral("closeWithoutSyncing")), warning);
    skip->setObjectName(QStringLiteral("closeWithoutSyncing"));
    auto* sync = new QPushButton(tx(QStringLiteral("syncInvoices")), warning);
    sync->setObjectName(QStringLiteral("syncInvoices"));
    sync->setProperty("variant", QStringLiteral("primary"));
    buttons->addStretch(1);
    buttons->addWidget(skip);
    buttons->addWidget(sync);
    warningLayout->addLayout(buttons);
    // The order of insertion matters: this view gets index 0 and is shown first, and the
    // confirmation gets index 1, which showConfirmation() selects by number.
    m_views->addWidget(warning);

    // Second view: the confirmation code.
    auto* confirm = new QWidget(m_views);
    auto* confirmLayout = new QVBoxLayout(confirm);
    auto* description = new QLabel(confirm);
    description->setObjectName(QStringLiteral("confirmLogoutDescription"));
    description->setTextFormat(Qt::RichText);
    description->setWordWrap(true);
    // The code is our own number; the dictionary text carries the emphasis around it.
    description->setText(replaceAndParse(tx(QStringLiteral("confirmLogout.description")), {code}, QStringLiteral("{{code}}")));
    confirmLayout->addWidget(description);
    m_field = new QLineEdit(confirm);
    m_field->setObjectName(QStringLiteral("confirmationCode"));
    m_field->setPlaceholderText(tx(QStringLiteral("confirmationCode"), QStringLiteral("Código de confirmación")));
    m_field->setMaxLength(4);
    // The pattern accepts zero to four digits, so partial input and an emptied field stay valid
    // while the user types.
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), m_field));
    confirmLayout->addWidget(m_field);
    m_fieldError = plain(tx(QStringLiteral("confirmationCodeError")), confirm);
    m_fieldError->setObjectName(QStringLiteral("confirmationCodeError"));
    // Hidden at the start so that the untouched, empty field is not reported as an error.
    m_fieldError->hide();
    confirmLayout->addWidget(m_fieldError);
    auto* confirmButtons = new QHBoxLayout;
    auto* syncAgain = new QPushButton(tx(QStringLiteral("syncInvoices")), confirm);
    syncAgain->setObjectName(QStringLiteral("syncInvoicesConfirm"));
    m_confirm = new QPushButton(tx(QStringLiteral("confirmLogout")), confirm);
    m_confirm->setObjectName(QStringLiteral("confirmLogoutButton"));
    m_confirm->setProperty("variant", QStringLiteral("primary"));
    m_confirm->setEnabled(false);
    confirmButtons->addStretch(1);
    confirmButtons->addWidget(syncAgain);
    confirmButtons->addWidget(m_confirm);
    confirmLayout->addLayout(confirmButtons);
    m_views->addWidget(confirm);

    // Shared by the sync buttons of both views. The signal goes out before accept(), so directly
    // connected slots run while the dialog is still open.
    auto requestSync = [this] {
        Q_EMIT syncRequested();
        accept();
    };
    connect(sync, &QPushButton::clicked, this, requestSync);
    connect(syncAgain, &QPushButton::clicked, this, requestSync);
    connect(skip, &QPushButton::clicked, this, &LogoutDialog::showConfirmation);
    // textEdited fires for the user's own edits and not for setText(), so text set by code neither
    // marks the field as touched nor updates the button.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_touched = true;
        validate();
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Compares again at the click, because the button's state reflects the last user edit and
        // not necessarily the current text.
        if (m_field->text() != QString::number(m_code)) return;
        Q_EMIT logoutConfirmed();
        accept();
    });
}

// Also replaces the title, which until now named the pending invoices. No control leads back to
// the warning, but syncing is still offered in this view.
void LogoutDialog::showConfirmation() {
    setTitle(tx(QStringLiteral("confirmLogout")));
    m_views->setCurrentIndex(1);
    m_field->setFocus();
}

// Compares as text, so the match must be exact. With code 4821, typing "48" shows the error and
// keeps the button disabled; the full "4821" hides the one and enables the other, and deleting a
// digit reverses both.
void LogoutDialog::validate() {
    const bool right = m_field->text() == QString::number(m_code);
    m_confirm->setEnabled(right);
    m_fieldError->setVisible(m_touched && !right);
}

}  // namespace tendra
