/*
 * Simulates payments through external providers, keeping them in memory and serving them over one
 * GraphQL mutation and one query. Creating a payment checks the provider, company, terminal and
 * amount, then stores a PENDING record with a copy of the outcome configured at that moment.
 * Reading a payment counts the read and moves the record to its final state once enough reads have
 * happened, so a polling client sees it finish. Storage is only read here, for the company and its
 * station.
 */
#include "ProviderPayments.h"

#include "Sessions.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Json.h"

#include <any>
#include <set>

namespace tendra::sandbox {
namespace {

using nlohmann::json;

const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// Whether the company has at least one external provider switched on.
bool providersActive(const json& company) {
    // The providers may be stored as an object or as JSON text, so text is parsed first. Whatever
    // is still not an object then counts as having no provider.
    json providers = company.value("providers", json());
    if (providers.is_string()) providers = parseJson(providers.get<std::string>());
    if (!providers.is_object()) return false;
    for (const auto& [name, record] : providers.items())
        if (record.is_object() && record.value("state", json()) == "active") return true;
    return false;
}

}  // namespace

void ProviderPayments::reset() {
    // Numbering restarts too, so the next payment is pp-1 again and ids handed out before a reset
    // must not be kept.
    m_payments.clear();
    m_outcome = {};
    m_next = 1;
}

void ProviderPayments::settle(const std::string& id, const std::string& state) {
    auto it = m_payments.find(id);
    if (it == m_payments.end()) return;
    // The read count stays as it is. The query only moves payments that are still PENDING, so a
    // final state set here is not replaced by the configured outcome.
    it->second.record["state"] = state;
}

json ProviderPayments::payment(const std::string& id) const {
    auto it = m_payments.find(id);
    return it == m_payments.end() ? json() : it->second.record;
}

void ProviderPayments::registerGraphql(gql::Schema& schema) {
    static const std::set<std::string> kProviders = {"nequi", "nequiPush", "bancolombiaQR"};

    schema.mutation("createProviderPayment", {"payment"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        const json input = field.arguments.value("payment", json());
        if (!input.is_object()) throw gql::Error("payment is required", "ValidationError");
        const std::string provider = textOf(input.value("provider", json()));
        if (!kProviders.contains(provider)) throw gql::Error("Unknown provider", "ValidationError");
        const json company = m_storage.get("companies", "_", session.companyId).value_or(json::object());
        if (!providersActive(company)) throw gql::Error("The company has no active payment provider", "ValidationError");
        const std::string terminal = textOf(input.value("terminal_id", json()));
        if (terminal.empty() || !m_storage.get("stations", session.companyId, terminal))
            throw gql::Error("Unknown terminal", "ValidationError");
        const json amount = input.value("amount", json());
        // Amounts travel in hundredths, as a whole number above zero.
        if (!amount.is_number_integer() || amount.get<long long>() <= 0)
            throw gql::Error("amount must be a whole number of cents above zero", "ValidationError");

        // Taken after the checks, so a refused request uses up no number.
        const std::string id = "pp-" + std::to_string(m_next++);
        Payment payment;
        payment.companyId = session.companyId;
        // Copied into the payment, so a later setOutcome leaves payments that are already open
        // unchanged.
        payment.outcome = m_outcome;
        payment.record = {{"id", id},
                          {"provider", provider},
                          {"state", "PENDING"},
                          {"amount", amount},
                          {"terminal_id", terminal},
                          {"customer_email", input.value("customer_email", json())},
                          {"payment_method", input.value("payment_method", json())},
                          {"code", provider + ":" + id + ":" + std::to_string(amount.get<long long>())}};
        m_payments[id] = payment;
        return payment.record;
    });

    schema.query("getProviderPayment", {"payment"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        const json input = field.arguments.value("payment", json());
        const std::string id = input.is_object() ? textOf(input.value("id", json())) : std::string();
        auto it = m_payments.find(id);
        // Another company's payment is as unknown as a missing one.
        if (it == m_payments.end() || it->second.companyId != session.companyId)
            throw gql::Error("Payment not found", "NotFound");
        Payment& payment = it->second;
        if (input.is_object() && input.contains("provider") && textOf(input["provider"]) != textOf(payment.record["provider"]))
            throw gql::Error("Payment not found", "NotFound");
        // The read is counted before the comparison. With afterReads 1 the first read already
        // answers the final state; with 3, reads one and two still answer PENDING and the third
        // does not.
        ++payment.reads;
        if (payment.record["state"] == "PENDING" && payment.reads >= payment.outcome.afterReads)
            payment.record["state"] = payment.outcome.state;
        return payment.record;
    });
}

}  // namespace tendra::sandbox
