#pragma once

#include "Http.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace tendra::sandbox {

class Faults;
class InvoiceMail;
class Service;
class Storage;
struct Session;
namespace gql {
class Schema;
}

// Refunds (credit notes and income adjustment notes) of the stations, and the client's open sale
// documents a refund can be credited to.
//
// GraphQL: createRefund, allRefunds, getClientInvoicesById and getClientInvoices. Main REST API:
// POST /credit-notes/{id}/stamp/ and POST /credit-notes/{id}/email.
//
// The service prices the lines itself (the company's taxes, the line discounts) and keeps the
// money straight: what a refund credits to sale documents lowers their balances and can never
// exceed them, credits and money paid back never exceed the refund's total, and what is left is
// the client's advance (`balance`). Creation is idempotent on `localId`: a retry of a request
// whose answer was lost returns the refund created first; two calls that cross are serialised.
class Refunds {
public:
    Refunds(Storage& storage, Service& service, InvoiceMail& mail, Faults& faults)
        : m_storage(storage), m_service(service), m_mail(mail), m_faults(faults) {}
    void registerGraphql(gql::Schema& schema);
    // Answers the credit note calls of the main REST API; nullopt for any other call.
    std::optional<Reply> rest(const Call& call);

    // `createRefund(refund: RefundInput)`: the stored refund.
    nlohmann::json create(const Session& session, const nlohmann::json& input);
    // `allRefunds(idStation, batch {start, limit, sortDirection}, includeMetadata)`: the station's
    // refunds, newest first unless `sortDirection` is "asc".
    nlohmann::json list(const Session& session, const nlohmann::json& arguments) const;
    // `getClientInvoicesById` / `getClientInvoices(idClient, batch, includeMetadata)`: the client's
    // sale documents that are neither void nor fully paid, newest first.
    nlohmann::json clientInvoices(const Session& session, const nlohmann::json& arguments) const;

private:
    // The stamp the tax authority gives `refund` (accepted, or rejected when a "stamp:creditNote"
    // fault says so).
    nlohmann::json stampOf(const nlohmann::json& company, const nlohmann::json& refund);
    void applyStamp(const nlohmann::json& company, nlohmann::json& refund);
    Reply stampStored(const Session& session, const std::string& id);
    Reply email(const Session& session, const std::string& id, const nlohmann::json& body);

    Storage& m_storage;
    Service& m_service;
    InvoiceMail& m_mail;
    Faults& m_faults;
    std::mutex m_mutex;
};

}  // namespace tendra::sandbox
