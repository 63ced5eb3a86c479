/*
 * Lays a widget over the whole parent, paints it as a dimmed backdrop and keeps the actual panel
 * as a child at its right edge. Opening fits it to the parent, raises it and picks where the
 * keyboard goes; closing hides it and signals, so the same panel can be opened again. Keys and
 * clicks that the panel's contents leave unhandled end up in the backdrop's handlers.
 */
#include "SidePanel.h"

#include "Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra {

// The parent must not be null: its resizes are followed through an event filter, as a child is not
// resized with its parent.
SidePanel::SidePanel(const QString& title, QWidget* parent, int width) : QWidget(parent), m_width(width) {
    setObjectName(QStringLiteral("sidePanelBackdrop"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("sidePanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    auto* root = new QVBoxLayout(m_panel);
    root->setContentsMargins(20, 16, 20, 16);
    auto* header = new QHBoxLayout;
    m_title = new QLabel(title, m_panel);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    m_title->setTextFormat(Qt::PlainText);
    header->addWidget(m_title, 1);
    auto* closeButton = new QPushButton(QStringLiteral("×"), m_panel);
    closeButton->setObjectName(QStringLiteral("sidePanelClose"));
    closeButton->setFlat(true);
    closeButton->setFixedSize(32, 32);
    connect(closeButton, &QPushButton::clicked, this, &SidePanel::close);
    header->addWidget(closeButton);
    root->addLayout(header);
    m_body = new QVBoxLayout;
    root->addLayout(m_body, 1);
    parent->installEventFilter(this);
    hide();
}

void SidePanel::setTitle(const QString& title) { m_title->setText(title); }

QString SidePanel::title() const { return m_title->text(); }

void SidePanel::open() {
    layoutPanel();
    show();
    // Siblings created after the panel would otherwise be stacked above it.
    raise();
    // The first field of the panel takes the keys, so a form is filled without the mouse; a panel
    // without fields takes them itself (Escape closes it).
    for (QWidget* w = m_panel->nextInFocusChain(); w && w != m_panel; w = w->nextInFocusChain()) {
        // The focus chain runs in a ring through the whole window, so the search ends where it
        // leaves the panel.
        if (!m_panel->isAncestorOf(w)) break;
        // Buttons are skipped, or the close button in the header, created before the body, would
        // take the focus ahead of the first field.
        if (w->isVisibleTo(m_panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QAbstractButton*>(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void SidePanel::close() {
    // Keeps closed() to one signal per closing; a panel that is not visible emits nothing.
    if (!isVisible()) return;
    hide();
    Q_EMIT closed();
}

bool SidePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) layoutPanel();
    // The event is only observed: the base returns false, so the parent still handles its own
    // resize.
    return QWidget::eventFilter(watched, event);
}

void SidePanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Enter in a field (fields pass it on) presses the panel's primary button, as in a dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Only the first visible, enabled primary button is clicked; without one the key goes on
        // to the base handler.
        for (QPushButton* button : m_panel->findChildren<QPushButton*>()) {
            if (button->property("role") == QStringLiteral("primary") && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void SidePanel::mousePressEvent(QMouseEvent* event) {
    // The check is needed because clicks on passive parts of the panel, such as labels, bubble up
    // to here too.
    if (!m_panel->geometry().contains(event->position().toPoint())) close();
}

void SidePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(20, 28, 38, 110));
}

void SidePanel::layoutPanel() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    // In a parent 1000 wide, a panel of 440 starts at 560; in one 300 wide it shrinks to 300 and
    // covers the backdrop.
    const int width = std::min(m_width, this->width());
    m_panel->setGeometry(this->width() - width, 0, width, height());
}

}  // namespace tendra
