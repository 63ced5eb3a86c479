#include "Sharing.h"

#include "core/Texts.h"
#include "core/services/ServiceClients.h"
#include "store/CompanyData.h"
#include "store/Context.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace tendra::sale {
namespace {

using nlohmann::json;

QString digits(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out += c;
    return out;
}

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
    for (const auto& [name, prefix] : prefixes)
        if (name == country) return QString::fromLatin1(prefix);
    return QStringLiteral("+1");
}

QUrl whatsappShareUrl(const QString& prefix, const QString& number, const QString& message) {
    const QByteArray phone = QUrl::toPercentEncoding(digits(prefix) + digits(number));
    const QByteArray text = QUrl::toPercentEncoding(message);
    QUrl url(QStringLiteral("https://api.whatsapp.com/send"));
    url.setQuery(QStringLiteral("phone=%1&text=%2").arg(QString::fromLatin1(phone), QString::fromLatin1(text)),
                 QUrl::StrictMode);
    return url;
}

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
