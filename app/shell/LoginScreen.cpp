/*
 * Builds a centred card whose two buttons hand an address to the host to open, one for signing in
 * and one for registering. Both addresses come from a single configuration value, read once while
 * the card is built. No credentials are entered here and no result comes back to this class: after
 * a click its work is done.
 */
#include "LoginScreen.h"

#include "core/AppConfig.h"
#include "core/HostBridge.h"
#include "core/Texts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra {
namespace {

// Word wrap lets long translations grow downwards inside the card's fixed width instead of being
// cut.
QLabel* label(const QString& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// Keeps a reference to the host inside the button handlers, so the host must outlive the screen.
// The configuration is needed only during construction.
LoginScreen::LoginScreen(HostBridge& host, const AppConfig& config, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loginScreen"));
    auto* outer = new QVBoxLayout(this);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("loginCard"));
    // Lets a plain QWidget paint the background that a style sheet gives it.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(520);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(14);
    layout->setContentsMargins(40, 36, 40, 36);

    auto* icon = new QLabel(card);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/tendra-pos.svg")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(label(tx(QStringLiteral("loginViewTitle"), QStringLiteral("Tendra POS")), "loginTitle", card));
    layout->addWidget(label(tx(QStringLiteral("loginViewSubtitle")), "loginSubtitle", card));
    layout->addWidget(label(tx(QStringLiteral("loginViewDescription")), "loginDescription", card));

    // The web version's address ends in "/"; its sign-in for the desktop is "desktop" below it.
    const QString webVersion = config.value(QStringLiteral("TENDRA_POS"));
    auto* enter = new QPushButton(tx(QStringLiteral("loginViewEntryButton"), QStringLiteral("Ingresar al POS")), card);
    enter->setObjectName(QStringLiteral("loginEnter"));
    enter->setProperty("variant", QStringLiteral("primary"));
    enter->setMinimumHeight(48);
    enter->setDefault(true);
    // The address is captured by value because the local string is gone by the time of a click.
    // The suffix is appended without a separator, so the configured value has to bring its own
    // final slash.
    connect(enter, &QPushButton::clicked, this, [&host, webVersion] {
        host.invoke(QStringLiteral("open_url"), {{"url", (webVersion + QStringLiteral("desktop")).toStdString()}});
    });
    layout->addWidget(enter);
    layout->addWidget(label(tx(QStringLiteral("loginViewTip")), "loginTip", card));

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    QLabel* question = label(tx(QStringLiteral("loginViewQuestion")), "loginQuestion", card);
    // Undoes the wrapping set by the helper: between the two stretches the label could be squeezed
    // and broken over several lines.
    question->setWordWrap(false);
    footer->addWidget(question);
    auto* signUp = new QPushButton(tx(QStringLiteral("loginViewLinkRegister"), QStringLiteral("Regístrate gratis")), card);
    signUp->setObjectName(QStringLiteral("loginRegister"));
    signUp->setFlat(true);
    signUp->setCursor(Qt::PointingHandCursor);
    // Opens the configured address as it is, without the sign-in suffix.
    connect(signUp, &QPushButton::clicked, this,
            [&host, webVersion] { host.invoke(QStringLiteral("open_url"), {{"url", webVersion.toStdString()}}); });
    footer->addWidget(signUp);
    footer->addStretch(1);
    layout->addLayout(footer);

    // Equal stretches above and below keep the card in the vertical middle at any window height.
    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // With the focus here the keyboard can press the sign-in button at once, without a click
    // first.
    enter->setFocus();
}

}  // namespace tendra
