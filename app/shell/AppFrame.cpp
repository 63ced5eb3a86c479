/*
 * Builds the window of the signed-in application from three layers: a header row, the router's
 * view, which takes the remaining height, and a toast overlay outside the layout. Widgets added
 * later go into the header on either side of a stretch. The account menu reports its choices as
 * signals, so sign-out and web pages are handled by whoever owns the frame. The menu's two heading
 * lines stay hidden until setAccountInfo gives them text.
 */
#include "AppFrame.h"

#include "core/Texts.h"
#include "ui/Router.h"
#include "ui/Toast.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tendra {

AppFrame::AppFrame(Clock& clock, Router& router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerLayout = new QHBoxLayout(header);
    m_headerLayout = headerLayout;
    headerLayout->setContentsMargins(16, 6, 16, 6);
    headerLayout->addStretch(1);
    m_account = new QToolButton(header);
    m_account->setObjectName(QStringLiteral("accountMenu"));
    m_account->setIcon(QIcon(QStringLiteral(":/icons/account.svg")));
    m_account->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_account);
    // The two headings are disabled actions: they show text in the menu but cannot be chosen.
    m_companyName = menu->addAction(QString());
    m_companyName->setEnabled(false);
    m_companyName->setVisible(false);
    m_email = menu->addAction(QString());
    m_email->setEnabled(false);
    m_email->setVisible(false);
    menu->addSeparator();
    QAction* profile = menu->addAction(tx(QStringLiteral("myProfile"), QStringLiteral("Mi perfil")));
    profile->setObjectName(QStringLiteral("profile"));
    connect(profile, &QAction::triggered, this, [this] { Q_EMIT webPageRequested(QStringLiteral("profile")); });
    QAction* security = menu->addAction(tx(QStringLiteral("accountSecurity"), QStringLiteral("Seguridad de la cuenta")));
    security->setObjectName(QStringLiteral("security"));
    connect(security, &QAction::triggered, this, [this] { Q_EMIT webPageRequested(QStringLiteral("security")); });
    menu->addSeparator();
    QAction* logout = menu->addAction(tx(QStringLiteral("logout"), QStringLiteral("Cerrar sesión")));
    logout->setObjectName(QStringLiteral("logout"));
    connect(logout, &QAction::triggered, this, &AppFrame::logoutRequested);
    m_account->setMenu(menu);
    headerLayout->addWidget(m_account);
    layout->addWidget(header);

    m_view = new RouterView(router, this);
    layout->addWidget(m_view, 1);
    // Created last and put in no layout, so it lies above the header and the view instead of
    // taking room beside them.
    m_toasts = new ToastOverlay(clock, this);
}

// Widgets beside the account menu appear left to right in the order they are added: with the
// stretch and the account button the count is 2, so the first goes to index 1 and the next to
// index 2. At the start it is the reverse, and the newest comes first.
void AppFrame::addHeaderWidget(QWidget* widget, bool atStart) {
    // At the start, or before the account menu (after the stretch).
    m_headerLayout->insertWidget(atStart ? 0 : m_headerLayout->count() - 1, widget);
}

void AppFrame::setAccountInfo(const QString& companyName, const QString& email) {
    // QAction texts are plain; an ampersand would otherwise mark a mnemonic.
    m_companyName->setText(QString(companyName).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_companyName->setVisible(!companyName.isEmpty());
    m_email->setText(QString(email).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_email->setVisible(!email.isEmpty());
}

}  // namespace tendra
