#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace tendra {

// Signs in to the embedded stand-in service as a browser does on its web sign-in page (form
// post, then the hand-off page) and returns the tendra-pos: address the page opens.
QCoro::Task<std::optional<QString>> demoSignIn(QNetworkAccessManager& network, QUrl webVersion, QString companyId,
                                               QString userId);

// The tendra-pos: address in a hand-off page, or empty text.
QString handoffAddressIn(const QString& page);

}  // namespace tendra
