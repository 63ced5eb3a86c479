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

// A public address of a document on the customer portal: the external-clients service gives the
// document's hash (`/api/v1/generate-invoice-hash` with the client, document and company ids as
// integers) and the address is the portal's base followed by "invoice/" and the hash. Empty when
// the service refuses or cannot be reached.
QCoro::Task<QString> invoicePortalLink(store::Context& ctx, QUrl portalBase, qint64 idClient, qint64 idInvoice,
                                       qint64 idCompany);

// The WhatsApp message of a shared document: the company's template (its own, else the
// dictionary's `whatsappInvoiceMessage`) with {{client}}, {{company}}, {{document}}, {{total}} and
// {{link}} filled in; other place holders stay as written.
struct WhatsappValues {
    QString client, company, document, total, link;
};
QString whatsappInvoiceMessage(const QString& companyTemplate, const WhatsappValues& values);

struct SendResult {
    enum class Kind { Sent, CompanyEmailRequired, Failed } kind = Kind::Failed;
    QString message;  // the user message of a failure
};
// E-mails a document the service holds (`sendInvoice`). A company without an e-mail or
// identification gets CompanyEmailRequired with "Primero necesitas configurar el correo
// electrónico de tu negocio. Luego reintenta".
QCoro::Task<SendResult> sendInvoice(store::Context& ctx, QString invoiceId, QStringList emails);

}  // namespace tendra::sale
