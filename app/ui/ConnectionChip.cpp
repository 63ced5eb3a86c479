/*
 * Shows the connection's state to the cashier, as a header button with a popover and as a notice
 * that can fill a screen. The button keeps no state of its own: the status object's signal, a
 * language change and the constructor all go through one method, which sets the label, the
 * popover's texts and the property the style sheet selects on. The status object is held by
 * reference, so it must outlive the button. The notice watches nothing; it only reports a click on
 * its button as a signal, and whoever shows it does the navigation.
 */
#include "ConnectionChip.h"

#include "core/Texts.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tendra {

using services::ConnectionStatus;

// Builds the popover before the first state is drawn, because show() writes into both labels.
ConnectionChip::ConnectionChip(ConnectionStatus& status, QWidget* parent) : QToolButton(parent), m_status(status) {
    setObjectName(QStringLiteral("connectionChip"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(this);
    auto* popover = new QWidget(menu);
    popover->setObjectName(QStringLiteral("connectionPopover"));
    auto* layout = new QVBoxLayout(popover);
    m_title = new QLabel(popover);
    m_title->setObjectName(QStringLiteral("connectionPopoverTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_text = new QLabel(popover);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(280);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    // A QMenu shows actions, not plain widgets, so the popover goes in wrapped in a QWidgetAction,
    // which takes ownership of it.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(popover);
    menu->addAction(action);
    setMenu(menu);
    connect(&status, &ConnectionStatus::stateChanged, this, &ConnectionChip::show);
    // The connection above only brings later changes; without this call the chip would stay blank
    // until the first one.
    show(status.state());
}

// The chip stores finished texts, not their keys, so a new language means looking them up again
// for the current state.
void ConnectionChip::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) show(m_status.state());
}

QString ConnectionChip::popoverTitle() const { return m_title->text(); }
QString ConnectionChip::popoverText() const { return m_text->text(); }

// This private overload hides QWidget::show() for callers holding a ConnectionChip; use
// setVisible(true) to make the chip visible.
void ConnectionChip::show(ConnectionStatus::State state) {
    // Must be set before the polish at the end, which is when the style sheet reads it.
    setProperty("state", ConnectionStatus::name(state));
    switch (state) {
    case ConnectionStatus::State::Offline:
        setText(tx(QStringLiteral("wifi_unavailable"), QStringLiteral("Vendiendo sin conexión")));
        m_title->setText(tx(QStringLiteral("wifi_disabled")));
        m_text->setText(tx(QStringLiteral("wifi_disabled_description")));
        break;
    case ConnectionStatus::State::Intermittent:
        setText(tx(QStringLiteral("api_failure"), QStringLiteral("Con intermitencia")));
        m_title->setText(tx(QStringLiteral("api_failured")));
        m_text->setText(tx(QStringLiteral("api_failure_description")));
        break;
    case ConnectionStatus::State::Online:
        setText(tx(QStringLiteral("wifi_available"), QStringLiteral("Disponible")));
        m_title->setText(tx(QStringLiteral("wifi_enabled")));
        m_text->setText(tx(QStringLiteral("wifi_enabled_description")));
        break;
    }
    // Re-apply the style sheet: it depends on the state property.
    style()->unpolish(this);
    style()->polish(this);
}

OfflineNotice::OfflineNotice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("offlineNotice"));
    auto* layout = new QVBoxLayout(this);
    // Equal stretches here and after the button keep the group centred vertically.
    layout->addStretch(1);
    auto* title = new QLabel(tx(QStringLiteral("connectionIssueTitle"), QStringLiteral("Trabajando sin internet")), this);
    title->setObjectName(QStringLiteral("offlineNoticeTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(tx(QStringLiteral("connectionIssueDescription")), this);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    auto* button = new QPushButton(tx(QStringLiteral("goToMenu")) + QLatin1Char(' ') + capitalize(tx(QStringLiteral("checkIn"))), this);
    button->setObjectName(QStringLiteral("offlineNoticeButton"));
    // Set before the button is first shown, so it needs no polish by hand as the chip does.
    button->setProperty("variant", QStringLiteral("primary"));
    connect(button, &QPushButton::clicked, this, &OfflineNotice::goToSale);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace tendra
