/*
 * Keeps signed-in sessions in memory, each reachable by two random tokens. One map holds the
 * session under its first token and the other leads from the second token to the first, so a
 * lookup by the second passes through both. Tokens are cut out of authorization headers here too.
 */
#include "Sessions.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace tendra::sandbox {
namespace {

std::string randomToken() {
    // Eight 32-bit words make 32 random bytes, which become 43 characters once the base64 padding
    // is left off.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace

const Session& Sessions::create(const std::string& companyId, const std::string& userId) {
    Session session{randomToken(), randomToken(), companyId, userId};
    m_tokenByAuthToken[session.authToken] = session.token;
    // Map nodes stay put, so the returned reference holds until `clear`.
    return m_byToken[session.token] = session;
}

const Session* Sessions::byToken(const std::string& token) const {
    if (token.empty()) return nullptr;
    auto it = m_byToken.find(token);
    return it == m_byToken.end() ? nullptr : &it->second;
}

const Session* Sessions::byAuthToken(const std::string& authToken) const {
    if (authToken.empty()) return nullptr;
    auto it = m_tokenByAuthToken.find(authToken);
    return it == m_tokenByAuthToken.end() ? nullptr : byToken(it->second);
}

void Sessions::clear() {
    m_byToken.clear();
    m_tokenByAuthToken.clear();
}

std::string credential(const QString& headerValue, const char* scheme) {
    const QString value = headerValue.trimmed();
    const QString prefix = QString::fromLatin1(scheme) + QLatin1Char(' ');
    if (!value.startsWith(prefix, Qt::CaseInsensitive)) return {};
    return value.mid(prefix.size()).trimmed().toStdString();
}

}  // namespace tendra::sandbox
