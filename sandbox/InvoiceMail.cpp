/*
 * Accepts requests to mail an invoice and records them in an in-memory outbox. The sendInvoice
 * mutation checks the id, then the addresses, then that the invoice belongs to the caller's
 * company, and hands the message to send, which makes its own check of the company before storing
 * it. A refusal at any step throws, so the outbox keeps only accepted messages.
 */
#include "InvoiceMail.h"

#include "Sessions.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include <any>

namespace tendra::sandbox {
namespace {

using nlohmann::json;

// The context must hold exactly a const Session*; any other type makes any_cast throw.
const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// An address with one "@", something on both sides, a dot in the domain and no blanks.
bool plausibleAddress(const std::string& address) {
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || address.find('@', at + 1) != std::string::npos) return false;
    const std::string domain = address.substr(at + 1);
    // The search for a dot comes first because it also rejects an empty domain, on which front()
    // and back() would be undefined.
    if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.') return false;
    // Commas and semicolons are refused as well, so one string cannot carry several addresses.
    return address.find_first_of(" \t\r\n,;<>") == std::string::npos && address.size() <= 254;
}

}  // namespace

std::vector<std::string> InvoiceMail::addressesOf(const json& emails) {
    if (!emails.is_array() || emails.empty() || emails.size() > 10)
        throw gql::Error("emails must list one to ten addresses", "ValidationError");
    std::vector<std::string> addresses;
    // Order and duplicates are kept, and one bad address refuses the whole list.
    for (const json& e : emails) {
        const std::string address = textOf(e);
        if (!plausibleAddress(address)) throw gql::Error("Correo inválido: " + address, "ValidationError");
        addresses.push_back(address);
    }
    return addresses;
}

void InvoiceMail::send(Message message) {
    // An unknown company becomes an empty object and goes through the same test as one with blank
    // data.
    const json company = m_storage.get("companies", "_", message.companyId).value_or(json::object());
    if (textOf(company.value("email", json())).empty() || textOf(company.value("identification", json())).empty())
        throw gql::Error("La empresa no tiene correo electrónico o identificación", "ValidationError",
                         json{{"code", kCompanyEmailRequired}});
    m_outbox.push_back(std::move(message));
}

void InvoiceMail::registerGraphql(gql::Schema& schema) {
    schema.mutation("sendInvoice", {"id", "emails"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        const std::string id = textOf(field.arguments.value("id", json()));
        const json emails = field.arguments.value("emails", json());
        if (id.empty()) throw gql::Error("id is required", "ValidationError");
        std::vector<std::string> addresses = addressesOf(emails);
        if (!m_storage.get("invoices", session.companyId, id)) throw gql::Error("Invoice not found", "NotFound");
        send({session.companyId, id, std::move(addresses)});
        return json{{"id", id}, {"emails", emails}};
    });
}

}  // namespace tendra::sandbox
