#pragma once

// "Enviar correo electrónico": e-mails a refund to one address. The address takes the focus,
// Enter sends when it is a valid address, Escape closes (not while sending).

#include "ui/Dialog.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tendra {
struct ToastMessage;
}
namespace tendra::store {
struct Context;
}

namespace tendra::refunds {

// Whether `text` is one e-mail address: a local part and a domain of at least two labels with an
// alphabetic top label, in plain ASCII, with no blanks, separators or control characters (so a
// list of addresses, or a line break, never passes as one).
bool isValidEmailAddress(const QString& text);

struct RefundEmailHooks {
    std::function<void(const ToastMessage&)> toast;
    // The service refused because the company lacks its e-mail or identification.
    std::function<void()> openCompanyEmail;
};

class RefundEmailDialog : public Dialog {
    Q_OBJECT
public:
    // `refund` is the refund record (its `id` is sent; its client's e-mail is offered at first).
    RefundEmailDialog(store::Context& ctx, nlohmann::json refund, RefundEmailHooks hooks, QWidget* parent = nullptr);
    ~RefundEmailDialog() override;

    void send();
    bool sending() const { return m_sending; }
    QLineEdit* emailField() const { return m_email; }
    QPushButton* sendButton() const { return m_send; }
    // The message under the address (empty when none).
    QString fieldError() const;

Q_SIGNALS:
    void sent();

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void validate();
    QCoro::Task<void> runSend(QString id, QString email);

    store::Context& m_ctx;
    nlohmann::json m_refund;
    RefundEmailHooks m_hooks;
    QLineEdit* m_email = nullptr;
    QLabel* m_emailError = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_send = nullptr;
    bool m_sending = false;
    bool m_tried = false;
    std::optional<QCoro::Task<void>> m_run;
};

}  // namespace tendra::refunds
