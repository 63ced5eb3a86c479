#include "Dialog.h"

#include <QPointer>
#include <QTimer>

#include <QApplication>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tendra {

Dialog::Dialog(const QString& title, QWidget* parent, bool closable) : QDialog(parent), m_closable(closable) {
    setObjectName(QStringLiteral("dialog"));
    setModal(true);
    setWindowTitle(title);
    setMinimumWidth(420);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    if (closable) {
        auto* close = new QPushButton(QStringLiteral("×"), this);
        close->setObjectName(QStringLiteral("dialogClose"));
        close->setFlat(true);
        close->setFixedSize(32, 32);
        close->setCursor(Qt::PointingHandCursor);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        header->addWidget(close, 0, Qt::AlignTop);
    }
    root->addLayout(header);

    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    root->addLayout(m_body, 1);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("dialogError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    root->addWidget(m_error);

    m_footer = new QHBoxLayout;
    m_footer->addStretch(1);
    root->addLayout(m_footer);
}

void Dialog::setTitle(const QString& title) {
    m_title->setText(title);
    setWindowTitle(title);
}

QString Dialog::title() const { return m_title->text(); }

QPushButton* Dialog::addButton(const QString& text, bool primary) {
    auto* button = new QPushButton(text, this);
    button->setProperty("variant", primary ? QStringLiteral("primary") : QStringLiteral("secondary"));
    button->setMinimumHeight(40);
    button->setAutoDefault(primary);
    button->setDefault(primary);
    m_footer->addWidget(button);
    return button;
}

void Dialog::setError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

QString Dialog::error() const { return m_error->text(); }

void Dialog::keyPressEvent(QKeyEvent* event) {
    // A dialog without a close button is not dismissed with Escape either.
    if (event->key() == Qt::Key_Escape && !m_closable) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog takes the keys as it opens: the cashier types into it at once.
    activateWindow();
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || owner == this) return;
    const QRect area = owner->geometry();
    const int room = std::max(minimumSizeHint().height(), area.height() - 48);
    if (height() > room) resize(width(), room);
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void Dialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // The dialog underneath (one this one was opened over) takes the keys back; without one, the
    // window it was opened over does, so its shortcuts work at once (a window manager would do
    // the same, but not every desktop has one).
    QPointer<QWidget> owner(parentWidget() ? parentWidget()->window() : nullptr);
    QTimer::singleShot(0, qApp, [owner] {
        if (QWidget* below = QApplication::activeModalWidget(); below && below->isVisible()) below->activateWindow();
        else if (owner && owner->isVisible() && !QApplication::activeWindow()) owner->activateWindow();
    });
}

}  // namespace tendra
