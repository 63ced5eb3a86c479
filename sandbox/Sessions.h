#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>

namespace tendra::sandbox {

// A signed-in user of a company. `token` is the session token (Basic authorization and the
// GraphQL `token` header); `authToken` the second token (Bearer authorization).
struct Session {
    std::string token;
    std::string authToken;
    std::string companyId;
    std::string userId;
};

class Sessions {
public:
    // New random tokens for the user of the company.
    const Session& create(const std::string& companyId, const std::string& userId);
    const Session* byToken(const std::string& token) const;
    const Session* byAuthToken(const std::string& authToken) const;
    void clear();

private:
    std::map<std::string, Session> m_byToken;
    std::map<std::string, std::string> m_tokenByAuthToken;
};

// Reads "Basic <token>" / "Bearer <token>" (scheme compared without case); empty when the
// scheme differs.
std::string credential(const QString& headerValue, const char* scheme);

}  // namespace tendra::sandbox
