// Costa Rica: card and transfer codes, the sale condition (cash "01" or credit "02"), the economic
// activity, national sales, and stamping of electronic numerations.

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class CostaRica final : public CountryStrategy {
public:
    std::string_view country() const override { return "costaRica"; }

    json paymentMethodCode(const std::optional<std::string>& means, const PrepareInput& in) const override {
        if (means == "debit-card" || means == "credit-card") return "card";
        if (means == "transfer") return "TRANSFER";
        return CountryStrategy::paymentMethodCode(means, in);
    }

    // The activity code as the service takes it: a number. The document keeps the code's text, so a
    // code with leading zeros shows all its digits; null when there is no code or it is not numeric.
    static json numericActivity(const json& code) {
        const auto value = Decimal::fromJson(code);
        if (!value) return nullptr;
        const auto whole = value->toInt64();
        return whole ? json(*whole) : json();
    }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        const json& code = member(in.ticket.economicActivity, "code");
        d.economicActivity = numericActivity(code).is_null() ? json() : code;
        d.saleCondition = d.totalReceived >= d.total ? "01" : "02";
        d.type = "NATIONAL";
        d.dueDate = termDueDate(d, in);
        d.operationType.reset();
        d.paymentTerm.reset();
        d.deliveryTerm.reset();
        if (in.electronic) d.stamp.generateStamp = isElectronicNumeration(in.numeration);
    }

    void modifyTransform(InvoiceInput& r, const Invoice& d, const TransformInput&) const override {
        const json activity = d.economicActivity.value_or(json());
        r.economicActivity = numericActivity(activity.is_object() ? member(activity, "code") : activity);
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> costaRica() { return std::make_unique<CostaRica>(); }

}  // namespace tendra::invoice::countries
