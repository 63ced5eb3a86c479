#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tendra::sandbox {

class Storage;
namespace gql {
class Schema;
}

// `sendInvoice`: e-mails a document of the caller's company (credit notes are sent through `send`
// as well). Nothing leaves the machine: each sent message is kept in an outbox that tests read.
class InvoiceMail {
public:
    struct Message {
        std::string companyId;
        std::string invoiceId;  // the document's id
        std::vector<std::string> emails;
        std::string kind = "invoice";  // "invoice" or "creditNote"
    };
    // The error code of a company that has no e-mail or no identification to send from.
    static constexpr const char* kCompanyEmailRequired = "COMPANY_EMAIL_REQUIRED";

    explicit InvoiceMail(Storage& storage) : m_storage(storage) {}
    void registerGraphql(gql::Schema& schema);

    // The addresses of a request: one to ten, each one "@", a dotted domain and no blanks; throws
    // gql::Error (ValidationError) naming the first one that is not.
    static std::vector<std::string> addressesOf(const nlohmann::json& emails);
    // Puts a message into the outbox when its company can send: a company without e-mail or
    // identification is refused with a ValidationError whose `errorInfo.code` is
    // kCompanyEmailRequired, and nothing is sent.
    void send(Message message);
    const std::vector<Message>& outbox() const { return m_outbox; }
    void reset() { m_outbox.clear(); }

private:
    Storage& m_storage;
    std::vector<Message> m_outbox;
};

}  // namespace tendra::sandbox
