#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QVBoxLayout;

namespace tendra {

class Clock;

struct ToastMessage {
    enum class Kind { Info, Success, Warning, Error };
    QString title;
    QString text;
    Kind kind = Kind::Info;
    // Closes itself after this many milliseconds; 0 keeps it until closed by hand.
    std::int64_t durationMs = 5000;
};

// Stack of toasts in the top-right corner of its parent, above every screen. Titles and texts
// are outside text and shown as plain text.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    ToastOverlay(Clock& clock, QWidget* parent);

    void showToast(const ToastMessage& message);
    int count() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reposition();
    Clock& m_clock;
    QVBoxLayout* m_layout;
};

}  // namespace tendra
