/*
 * Posts a company and user as a form and picks the hand-off address out of the returned HTML; a
 * network error or a page without such a link gives nullopt.
 */
#include "DemoSignIn.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QUrlQuery>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace tendra {

QString handoffAddressIn(const QString& page) {
    // Only the first double-quoted link counts, captured up to its closing quote.
    static const QRegularExpression link(QStringLiteral("href=\"(tendra-pos://[^\"]+)\""));
    const auto match = link.match(page);
    if (!match.hasMatch()) return {};
    // The page escapes the address as HTML.
    return QTextDocumentFragment::fromHtml(match.captured(1)).toPlainText();
}

// The manager is held by reference across the wait, so it must outlive the task.
QCoro::Task<std::optional<QString>> demoSignIn(QNetworkAccessManager& network, QUrl webVersion, QString companyId,
                                               QString userId) {
    // Resolving replaces whatever follows the last slash: /web/ gives /web/desktop, but /web gives
    // /desktop.
    QNetworkRequest request(webVersion.resolved(QUrl(QStringLiteral("desktop"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // A transfer stalled for 15 seconds is aborted, so the wait below ends with an error.
    request.setTransferTimeout(15'000);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("company"), companyId);
    form.addQueryItem(QStringLiteral("user"), userId);
    std::unique_ptr<QNetworkReply> reply(network.post(request, form.toString(QUrl::FullyEncoded).toUtf8()));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError) co_return std::nullopt;
    const QString address = handoffAddressIn(QString::fromUtf8(reply->readAll()));
    if (address.isEmpty()) co_return std::nullopt;
    co_return address;
}

}  // namespace tendra
