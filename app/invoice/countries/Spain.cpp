// Spain: the due date from the client's term on credit sales; with electronic invoicing, the
// operation type and stamping of electronic tickets.

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class Spain final : public CountryStrategy {
public:
    std::string_view country() const override { return "spain"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        dropTicketTerms(d);
        if (receivedLessThanTotal(d)) d.dueDate = termDueDate(d, in);
        if (!in.companyElectronic) return;
        d.operationType = "GENERAL_REGIME_AND_OTHERS";
        d.stamp.generateStamp = in.electronic && isElectronicNumeration(in.numeration);
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> spain() { return std::make_unique<Spain>(); }

}  // namespace tendra::invoice::countries
