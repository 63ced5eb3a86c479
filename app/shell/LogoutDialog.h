#pragma once

#include "ui/Dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tendra {

// Asked before signing out while sales or contacts wait to be sent: first a warning, then a
// confirmation code (1000-9999, new each time) that the cashier types to sign out anyway.
class LogoutDialog : public Dialog {
    Q_OBJECT
public:
    // `code` is drawn by the caller (see drawConfirmationCode) so tests can fix it.
    LogoutDialog(int code, QWidget* parent = nullptr);

    static int drawConfirmationCode();
    int code() const { return m_code; }

Q_SIGNALS:
    // "Sincronizar ventas": go to the documents list and send the queue.
    void syncRequested();
    // The right code was confirmed.
    void logoutConfirmed();

private:
    void showConfirmation();
    void validate();

    int m_code;
    bool m_touched = false;
    QStackedWidget* m_views;
    QLineEdit* m_field;
    QLabel* m_fieldError;
    QPushButton* m_confirm;
};

}  // namespace tendra
