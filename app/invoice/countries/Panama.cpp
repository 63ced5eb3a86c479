// Panama: the due date from the client's term; electronic documents are always stamped, with their
// sale condition and the operation fields the tax authority asks for.

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class Panama final : public CountryStrategy {
public:
    std::string_view country() const override { return "panama"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        d.dueDate = termDueDate(d, in);
        dropTicketTerms(d);
        if (!in.electronic) return;
        if (d.originalPaymentMethod == "debit-card") d.saleCondition = "DEBIT_CARD";
        else if (d.originalPaymentMethod == "credit-card") d.saleCondition = "CREDIT_CARD";
        else d.saleCondition = nothingReceived(d) ? "CREDIT" : "CASH";
        d.stamp.generateStamp = true;
        d.type = "INTERNAL_OPERATION";
        d.operationType = "SALE";
        d.saleType = "ORDER";
        d.originApp = "POS";
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> panama() { return std::make_unique<Panama>(); }

}  // namespace tendra::invoice::countries
