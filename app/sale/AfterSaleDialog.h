#pragma once

// The dialog after a sale: total and change, a new sale (Enter), printing and sharing. It never
// holds up the next sale: a key that types (a scan, a search) closes it and goes to the next
// ticket's search box.

#include "core/Decimal.h"
#include "sale/Sharing.h"
#include "ui/Dialog.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tendra::sale {

struct AfterSale {
    Decimal total;
    Decimal change;
    std::function<QString(const Decimal&)> money;
    nlohmann::json document;
    // The document's id on the service; empty while it waits in the queue, and then it is not
    // offered for sharing (there is nothing the service could send yet).
    QString serviceId;
    QString clientEmail;
    // E-mails the document (`sendInvoice`); unset: no sharing by e-mail.
    std::function<QCoro::Task<SendResult>(QString id, QStringList emails)> sendEmail;
    // WhatsApp: the dialling prefix and the client's number to start from, the document's portal
    // address (empty on failure), the message for an address, and the browser. Any unset: no
    // sharing by WhatsApp.
    QString whatsappPrefix;
    QString whatsappPhone;
    std::function<QCoro::Task<QString>()> portalLink;
    std::function<QString(const QString& link)> whatsappMessage;
    std::function<void(const QUrl&)> openUrl;
};

class AfterSaleDialog : public Dialog {
    Q_OBJECT
public:
    explicit AfterSaleDialog(AfterSale sale, QWidget* parent = nullptr);

    QPushButton* newSaleButton() const { return m_newSale; }
    QPushButton* printButton() const { return m_print; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* changeLabel() const { return m_change; }
    const nlohmann::json& document() const { return m_sale.document; }
    QWidget* shareRow() const { return m_shareRow; }
    QLineEdit* emailField() const { return m_email; }
    QPushButton* emailButton() const { return m_sendEmail; }
    QLabel* shareStatus() const { return m_shareStatus; }
    QWidget* whatsappRow() const { return m_whatsappRow; }
    QLineEdit* whatsappPrefixField() const { return m_whatsappPrefix; }
    QLineEdit* whatsappPhoneField() const { return m_whatsappPhone; }
    QPushButton* whatsappButton() const { return m_sendWhatsapp; }
    QPushButton* salesHistoryButton() const { return m_history; }

Q_SIGNALS:
    // "Nueva venta": the dialog closes and the search box takes the focus.
    void newSaleRequested();
    // "Imprimir": the document goes to the printer (print type `invoice`).
    void printRequested(const nlohmann::json& document);
    void salesHistoryRequested();
    // Sending failed because the company has no e-mail or identification.
    void companyEmailRequired();
    // A key that types text reached the dialog outside its fields: the dialog has closed, and the
    // key belongs to the next sale's search (`text` as typed, with its key and modifiers).
    void typedAhead(int key, Qt::KeyboardModifiers modifiers, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<void> runSendEmail();
    QCoro::Task<void> runSendWhatsapp();

    AfterSale m_sale;
    QWidget* m_shareRow = nullptr;
    QLineEdit* m_email = nullptr;
    QPushButton* m_sendEmail = nullptr;
    QLabel* m_shareStatus = nullptr;
    bool m_sending = false;
    std::optional<QCoro::Task<void>> m_sendRun;
    QWidget* m_whatsappRow = nullptr;
    QLineEdit* m_whatsappPrefix = nullptr;
    QLineEdit* m_whatsappPhone = nullptr;
    QPushButton* m_sendWhatsapp = nullptr;
    bool m_sharingWhatsapp = false;
    std::optional<QCoro::Task<void>> m_whatsappRun;
    QLabel* m_total;
    QLabel* m_change;
    QPushButton* m_newSale;
    QPushButton* m_print;
    QPushButton* m_history = nullptr;
};

}  // namespace tendra::sale
