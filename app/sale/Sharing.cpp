/*
 * Builds what is needed to hand a finished sale to a customer: a click-to-chat address, a portal
 * link, the message text that carries the link, and the e-mail request. The two coroutines talk to
 * the services and turn a service failure into a plain result, an empty string or a SendResult,
 * instead of letting it reach the caller. The other functions do no input or output. Text from
 * outside is reduced or checked before it enters an address: phone numbers to digits, messages by
 * percent-encoding, the portal hash by a pattern.
 */
#include "Sharing.h"

#include "core/Texts.h"
#include "core/services/ServiceClients.h"
#include "store/CompanyData.h"
#include "store/Context.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace tendra::sale {
namespace {

using nlohmann::json;

// Compares with '0' to '9' instead of using isDigit, so digits of other scripts are dropped as
// well: "+57 (300) 12" becomes "5730012".
QString digits(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out += c;
    return out;
}

// One entry with the code is enough. Errors that are no list, entries that are no object and a
// missing `errorInfo` count as no match, so an unexpected answer ends as an ordinary failure.
bool companyEmailRequired(const services::ServiceError& error) {
    if (!error.errors.is_array()) return false;
    for (const json& e : error.errors) {
        if (!e.is_object()) continue;
        const json info = e.value("errorInfo", json());
        if (info.is_object() && info.value("code", json()) == "COMPANY_EMAIL_REQUIRED") return true;
    }
    return false;
}

json sendVariables(const QString& id, const QStringList& emails) {
    json list = json::array();
    for (const QString& e : emails) list.push_back(e.trimmed().toStdString());
    json variables = json::object();
    variables["id"] = id.toStdString();
    variables["emails"] = list;
    return variables;
}

}  // namespace

QString diallingPrefix(std::string_view country) {
    static const std::pair<std::string_view, const char*> prefixes[] = {
        {"colombia", "+57"}, {"peru", "+51"},       {"chile", "+56"},
        {"spain", "+34"},    {"mexico", "+52"},     {"costaRica", "+506"},
        {"republicaDominicana", "+1"}, {"panama", "+507"}, {"argentina", "+54"},
        {"usa", "+1"},       {"other", "+1"}};
    // The names are compared exactly, capitals included: "costaRica" gives "+506", while
    // "costarica" falls through to "+1".
    for (const auto& [name, prefix] : prefixes)
        if (name == country) return QString::fromLatin1(prefix);
    return QStringLiteral("+1");
}

QUrl whatsappShareUrl(const QString& prefix, const QString& number, const QString& message) {
    const QByteArray phone = QUrl::toPercentEncoding(digits(prefix) + digits(number));
    const QByteArray text = QUrl::toPercentEncoding(message);
    QUrl url(QStringLiteral("https://api.whatsapp.com/send"));
    // Both values go into one arg call because the encoded text is full of percent signs: with two
    // chained calls, the "%20" of an encoded space could be taken for a place marker. Strict mode
    // takes the query as already encoded.
    url.setQuery(QStringLiteral("phone=%1&text=%2").arg(QString::fromLatin1(phone), QString::fromLatin1(text)),
                 QUrl::StrictMode);
    return url;
}

QCoro::Task<QString> invoicePortalLink(store::Context& ctx, QUrl portalBase, qint64 idClient, qint64 idInvoice,
                                       qint64 idCompany) {
    if (!portalBase.isValid() || (portalBase.scheme() != QLatin1String("https") && portalBase.scheme() != QLatin1String("http")))
        co_return QString();
    json body = json::object();
    body["idClient"] = idClient;
    body["idInvoice"] = idInvoice;
    body["idCompany"] = idCompany;
    try {
        const services::HttpResponse answer = co_await ctx.services.externalClients.post(QStringLiteral("/api/v1/generate-invoice-hash"), body);
        const json& data = answer.data;
        // A missing hash, or one that is not a string, becomes empty text, which the pattern below
        // refuses because it asks for at least one character.
        const QString hash = data.is_object() && data.value("hash", json()).is_string()
                                 ? QString::fromStdString(data["hash"].get<std::string>())
                                 : QString();
        // The hash becomes one path segment: anything but letters, digits, '-' and '_' is refused.
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
        if (!safe.match(hash).hasMatch()) co_return QString();
        QString base = portalBase.toString();
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        co_return base + QStringLiteral("invoice/") + hash;
    } catch (const services::ServiceFailure&) {
        co_return QString();
    }
}

QString whatsappInvoiceMessage(const QString& companyTemplate, const WhatsappValues& values) {
    // A template of nothing but spaces counts as none. The test uses a trimmed copy; a real
    // template keeps its own spaces and line breaks.
    QString message = companyTemplate.trimmed().isEmpty()
                          ? tx(QStringLiteral("whatsappInvoiceMessage"),
                               QStringLiteral("Hola {{client}}, {{company}} te comparte tu {{document}} por {{total}}. Puedes verla aquí: {{link}}"))
                          : companyTemplate;
    // One pass, so a value holding "{{link}}" is never filled again.
    static const QRegularExpression holder(QStringLiteral("\\{\\{(client|company|document|total|link)\\}\\}"));
    QString out;
    qsizetype last = 0;
    // Copies the text between two holders, then the value, and moves `last` past the holder. The
    // values go to `out` and never back into `message`, which is what keeps them from being
    // searched.
    for (auto it = holder.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += message.mid(last, m.capturedStart() - last);
        const QString key = m.captured(1);
        out += key == QLatin1String("client")    ? values.client
               : key == QLatin1String("company") ? values.company
               : key == QLatin1String("document") ? values.document
               : key == QLatin1String("total")   ? values.total
                                                  : values.link;
        last = m.capturedEnd();
    }
    out += message.mid(last);
    return out;
}

// Failure comes back as a kind and a message, not as an exception. Sent is set only after the
// mutation has returned without throwing, so the default of Failed holds until then.
QCoro::Task<SendResult> sendInvoice(store::Context& ctx, QString invoiceId, QStringList emails) {
    SendResult result;
    try {
        co_await ctx.services.graphql.run(
            QStringLiteral("mutation sendInvoice($id: ID!, $emails: [String!]!) { sendInvoice(id: $id, emails: $emails) { id } }"),
            sendVariables(invoiceId, emails));
        result.kind = SendResult::Kind::Sent;
    } catch (const services::ServiceFailure& failure) {
        if (companyEmailRequired(failure.error)) {
            result.kind = SendResult::Kind::CompanyEmailRequired;
            result.message = tx(QStringLiteral("youNeedToConfigYourCompanyEmail"),
                                QStringLiteral("Primero necesitas configurar el correo electrónico de tu negocio. Luego reintenta"));
        } else {
            result.kind = SendResult::Kind::Failed;
            result.message = store::failureMessage(
                ctx, failure.error,
                tx(QStringLiteral("invoiceSendByEmailError"), QStringLiteral("ocurrió un error al intentar enviar la venta por correo")));
        }
    }
    co_return result;
}

}  // namespace tendra::sale
