#pragma once

#include <nlohmann/json.hpp>

#include <mutex>

namespace tendra::sandbox {

class Service;
class Storage;
struct Session;
namespace gql {
class Schema;
}

// Cash put into or taken out of a station's drawer outside a sale (`createPayment`, `allPayments`).
// A movement is booked against accounting categories of the company, belongs to the station's open
// shift (it counts there as `inPayment` or `outPayment`) and is numbered by a cash receipt
// numeration or, without one, by a sequence of the company and type.
//
// Idempotent on `localId`: a retry of a request whose answer was lost returns the movement created
// first; two calls that cross are serialised and create one.
class CashMovements {
public:
    CashMovements(Storage& storage, Service& service) : m_storage(storage), m_service(service) {}
    void registerGraphql(gql::Schema& schema);

    // `createPayment(payment: {idStation, type, date, control, numberTemplate, paymentMethod,
    // costCenter, client, observations, categories, localId})`: the stored movement.
    nlohmann::json create(const Session& session, const nlohmann::json& input);
    // `allPayments(idStation, batch {start, limit, sortDirection}, includeMetadata)`: the station's
    // movements, newest first unless `sortDirection` is "asc".
    nlohmann::json list(const Session& session, const nlohmann::json& arguments) const;

private:
    Storage& m_storage;
    Service& m_service;
    std::mutex m_mutex;
};

}  // namespace tendra::sandbox
