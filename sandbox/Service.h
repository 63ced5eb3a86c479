#pragma once

#include "Http.h"

#include <QDate>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tendra::sandbox {

class Realtime;
class Storage;
struct Session;
namespace gql {
class Schema;
}

// Whether a station may be used: its `isActive` flag, or its `status` when the flag is missing.
bool isActiveStation(const nlohmann::json& station);

// The business side of the stand-in: REST resources and GraphQL resolvers over the storage, with
// the rules the real service applies (company from the session, permissions, numbering,
// duplicates, paging).
class Service {
public:
    Service(Storage& storage, Realtime* realtime) : m_storage(storage), m_realtime(realtime) {}

    void registerGraphql(gql::Schema& schema);
    // The address pictures stored by `updateUser` are served under (the server's own base).
    void setImageBase(QString base) { m_imageBase = std::move(base); }
    // A stored picture by its id: its bytes and media type; nullopt when none.
    std::optional<std::pair<QByteArray, QByteArray>> image(const std::string& id) const;
    // Answers a REST call of an authorized session; nullopt when no resource matches.
    std::optional<Reply> rest(const Call& call);

    // The user record with its company, as `getUser` returns it.
    nlohmann::json user(const Session& session) const;
    // Whether the session's user may `action` on `resource` (absent entries allow; an
    // administrator may everything).
    bool allowed(const Session& session, const std::string& resource, const std::string& action) const;

    // Numbers a document the service accepts: the numeration's `nextInvoiceNumber` is given and
    // moves on by one. Refuses (gql::Error) a numeration that is missing or not active, expired
    // (`today`, in the company's time zone, after its `endDate`) or exhausted (the number above
    // `maxInvoiceNumber`). `today` defaults to the company's current date. Returns {number, prefix,
    // fullNumber}.
    nlohmann::json takeInvoiceNumber(const std::string& companyId, const nlohmann::json& numerationId, QDate today = {});
    // The provisional range of a station and device (`fetchConsecutiveProvisionalTicket`): the same
    // range when the device asks again, a new prefix for a new device.
    nlohmann::json provisionalRange(const Session& session, const nlohmann::json& idStation, const nlohmann::json& idDevice);

    // The station of the caller's company named by `idStation`; throws gql::Error NotFound.
    nlohmann::json stationOf(const Session& session, const nlohmann::json& idStation) const;
    // Delivers a real-time event to the company's subscribers (nothing without a real-time channel).
    void publish(const std::string& field, const std::string& companyId, const nlohmann::json& record);

private:
    // Replaces a just-picked picture's description in `localSettings.imageOrQr` by the address
    // the picture is served at; throws gql::Error for anything that is not an accepted picture.
    void storePrintImage(const Session& session, nlohmann::json& localSettings);
    QString m_imageBase;
    std::optional<Reply> mainApi(const Call& call);
    std::optional<Reply> itemCache(const Call& call);
    std::optional<Reply> configApi(const Call& call);
    std::optional<Reply> webApp(const Call& call);
    std::optional<Reply> externalClients(const Call& call);

    Reply listItems(const Call& call, bool cacheService);
    Reply listContacts(const Call& call);
    Reply saveContact(const Call& call, const std::string& id);
    Reply updateItem(const Call& call, const std::string& id);
    Reply listCollection(const Call& call, const std::string& collection);

    nlohmann::json updateUser(const Session& session, const nlohmann::json& input);

    Storage& m_storage;
    Realtime* m_realtime;
};

}  // namespace tendra::sandbox
