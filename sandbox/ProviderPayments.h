#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tendra::sandbox {

class Storage;
namespace gql {
class Schema;
}

// Payments through the external providers (QR and push): `createProviderPayment` opens a payment
// in state "PENDING" with a QR `code`; `getProviderPayment` reads it. How a payment ends is set by
// tests (the provider's own side): approved after a number of reads, declined, or failed.
class ProviderPayments {
public:
    struct Outcome {
        std::string state = "APPROVED";  // "APPROVED", "DECLINED" or "ERROR"
        int afterReads = 1;              // the read that first shows the final state
    };

    explicit ProviderPayments(Storage& storage) : m_storage(storage) {}

    void registerGraphql(gql::Schema& schema);
    // The outcome of the payments created from now on.
    void setOutcome(Outcome outcome) { m_outcome = std::move(outcome); }
    // Ends an open payment now with `state` (a late answer from the provider).
    void settle(const std::string& id, const std::string& state);
    // The payment as stored (null when unknown).
    nlohmann::json payment(const std::string& id) const;
    int created() const { return static_cast<int>(m_payments.size()); }
    void reset();

private:
    struct Payment {
        std::string companyId;
        nlohmann::json record;
        Outcome outcome;
        int reads = 0;
    };

    Storage& m_storage;
    Outcome m_outcome;
    std::map<std::string, Payment> m_payments;
    int m_next = 1;
};

}  // namespace tendra::sandbox
