#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tendra {

// Base of every modal dialog: a heading, an optional close button, a body and a row of buttons.
class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(const QString& title, QWidget* parent = nullptr, bool closable = true);

    void setTitle(const QString& title);
    QString title() const;
    QVBoxLayout* body() const { return m_body; }
    // Adds a footer button; `primary` gives it the main style. Buttons are laid out right-aligned.
    QPushButton* addButton(const QString& text, bool primary = false);
    // Shows an error line above the buttons (plain text); empty hides it.
    void setError(const QString& message);
    QString error() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A dialog opens inside its window: never taller than it, centred over it.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_title;
    QVBoxLayout* m_body;
    QLabel* m_error;
    QHBoxLayout* m_footer;
    bool m_closable;
};

}  // namespace tendra
