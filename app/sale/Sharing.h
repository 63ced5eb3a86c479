#pragma once

// Sharing a sale document after the sale: by e-mail through the service, or by WhatsApp through
// its click-to-chat address opened in the browser.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string_view>

namespace tendra::store {
struct Context;
}

namespace tendra::sale {

// The country's dialling prefix ("+57"); "+1" for any other.
QString diallingPrefix(std::string_view country);

// The WhatsApp address for a phone (prefix and number; everything but digits is dropped) and a
// message. The host is fixed and every value is percent-encoded, so nothing in the number or the
// message can change where the address leads.
QUrl whatsappShareUrl(const QString& prefix, const QString& number, const QString& message);

struct SendResult {
    enum class Kind { Sent, CompanyEmailRequired, Failed } kind = Kind::Failed;
    QString message;  // the user message of a failure
};
// E-mails a document the service holds (`sendInvoice`). A company without an e-mail or
// identification gets CompanyEmailRequired with "Primero necesitas configurar el correo
// electrónico de tu negocio. Luego reintenta".
QCoro::Task<SendResult> sendInvoice(store::Context& ctx, QString invoiceId, QStringList emails);

}  // namespace tendra::sale
