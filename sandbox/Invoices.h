#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tendra::sandbox {

class Service;
class Storage;
namespace gql {
class Schema;
}

// The fake stamp of an electronic document: legal status, authority codes and QR data. Kept in one
// function so that each country's own stamp can be written here.
nlohmann::json electronicStamp(const nlohmann::json& company, const nlohmann::json& numeration, const nlohmann::json& invoice);

// `createInvoice`: creates one sale document of the caller's company.
//
// Idempotent on the document `id`: a repeated id (a client that lost the answer, or two calls that
// cross) returns the document created first and never creates a second one. The number comes from
// the numeration (`nextInvoiceNumber` moves on), `firstInvoice` tells the company's first document,
// `monthIncome` adds the document to the month's income, and a document with `stamp.generateStamp`
// gets a stamp. Faults for `createInvoice` apply per call (sandbox/Faults.h).
class Invoices {
public:
    // A shape check of the request; the message of the refusal, nothing when it is acceptable.
    using InputCheck = std::function<std::optional<std::string>(const nlohmann::json& company, const nlohmann::json& input)>;

    Invoices(Storage& storage, Service& service) : m_storage(storage), m_service(service) {}
    void registerGraphql(gql::Schema& schema);
    void setInputCheck(InputCheck check) { m_check = std::move(check); }

    nlohmann::json create(const std::string& companyId, const nlohmann::json& input);

private:
    Storage& m_storage;
    Service& m_service;
    InputCheck m_check;
    std::mutex m_mutex;
};

}  // namespace tendra::sandbox
