#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tendra::sandbox {

class Storage;
namespace gql {
class Schema;
}

// `sendInvoice`: e-mails a document of the caller's company. Nothing leaves the machine: each sent
// message is kept in an outbox that tests read.
class InvoiceMail {
public:
    struct Message {
        std::string companyId;
        std::string invoiceId;
        std::vector<std::string> emails;
    };
    // The error code of a company that has no e-mail or no identification to send from.
    static constexpr const char* kCompanyEmailRequired = "COMPANY_EMAIL_REQUIRED";

    explicit InvoiceMail(Storage& storage) : m_storage(storage) {}
    void registerGraphql(gql::Schema& schema);
    const std::vector<Message>& outbox() const { return m_outbox; }
    void reset() { m_outbox.clear(); }

private:
    Storage& m_storage;
    std::vector<Message> m_outbox;
};

}  // namespace tendra::sandbox
