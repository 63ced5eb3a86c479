/*
 * Stacks short messages in a column laid over the parent's top-right corner. Each message becomes
 * a frame in the layout, removed by its close button or by the clock, whichever comes first. The
 * layout is the only record of what is showing: its count decides when the overlay hides, and its
 * size hint sets the overlay's height after each change. An event filter on the parent, which must
 * not be null, keeps the overlay in place and on top.
 */
#include "Toast.h"

#include "core/Clock.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tendra {
namespace {

const char* kindName(ToastMessage::Kind kind) {
    switch (kind) {
    case ToastMessage::Kind::Success: return "success";
    case ToastMessage::Kind::Warning: return "warning";
    case ToastMessage::Kind::Error: return "error";
    // Leaves the switch for the return below, which also serves as the fallback. Having no default
    // lets the compiler warn about a kind not handled here.
    case ToastMessage::Kind::Info: break;
    }
    return "info";
}

}  // namespace

ToastOverlay::ToastOverlay(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock) {
    setObjectName(QStringLiteral("toastOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop);
    parent->installEventFilter(this);
    reposition();
    hide();
}

int ToastOverlay::count() const { return m_layout->count(); }

void ToastOverlay::showToast(const ToastMessage& message) {
    auto* toast = new QFrame(this);
    toast->setObjectName(QStringLiteral("toast"));
    toast->setProperty("kind", QString::fromLatin1(kindName(message.kind)));
    toast->setMinimumWidth(320);
    toast->setMaximumWidth(360);
    auto* layout = new QHBoxLayout(toast);
    auto* texts = new QVBoxLayout;
    if (!message.title.isEmpty()) {
        auto* title = new QLabel(message.title, toast);
        title->setObjectName(QStringLiteral("toastTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        texts->addWidget(title);
    }
    if (!message.text.isEmpty()) {
        auto* text = new QLabel(message.text, toast);
        text->setObjectName(QStringLiteral("toastText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        texts->addWidget(text);
    }
    layout->addLayout(texts, 1);
    auto* close = new QPushButton(QStringLiteral("×"), toast);
    close->setObjectName(QStringLiteral("toastClose"));
    close->setFlat(true);
    close->setFixedSize(24, 24);
    close->setCursor(Qt::PointingHandCursor);
    layout->addWidget(close, 0, Qt::AlignTop);

    // The button and the timer share this closure. If a toast of 5000 ms is closed by hand after
    // 2000, the frame is gone when the timer fires and the null guard ends the call. The guard is
    // tested before `this` is used, which also covers an overlay destroyed in the meantime, since
    // its frames go with it.
    QPointer<QFrame> guard(toast);
    auto dismiss = [this, guard] {
        if (!guard) return;
        guard->hide();
        // The click comes from a button inside this frame, so deleting it at once would destroy
        // the sender during its own signal.
        guard->deleteLater();
        // Taken out now rather than at deletion, so that the count below is already right.
        m_layout->removeWidget(guard);
        if (m_layout->count() == 0) hide();
        reposition();
    };
    connect(close, &QPushButton::clicked, this, dismiss);
    if (message.durationMs > 0) m_clock.schedule(message.durationMs, dismiss);

    m_layout->addWidget(toast);
    toast->show();
    show();
    raise();
    reposition();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    // A widget added to the parent later would lie above the overlay, hence the raise on
    // ChildAdded.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        reposition();
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::reposition() {
    QWidget* host = parentWidget();
    if (!host) return;
    adjustSize();
    const int width = 360;
    // With a host 1280 wide, x is 1280 - 360 - 16 = 904. The overlay is only as tall as its
    // toasts, so clicks below them reach the screen.
    move(host->width() - width - 16, 16);
    resize(width, sizeHint().height());
}

}  // namespace tendra
