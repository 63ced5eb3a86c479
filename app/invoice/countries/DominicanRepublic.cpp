// Dominican Republic: the due date from the client's term; with electronic invoicing, the income
// type, the payment type (free, credit or cash) and stamping of electronic numerations. References
// that are records travel as their text.

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class DominicanRepublic final : public CountryStrategy {
public:
    std::string_view country() const override { return "republicaDominicana"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        d.dueDate = termDueDate(d, in);
        dropTicketTerms(d);
        if (!in.companyElectronic) return;
        d.incomeType = "01";
        if (d.totalReceived.isZero() && d.total.isZero()) d.paymentType = "FREE";
        else d.paymentType = receivedLessThanTotal(d) ? "CREDIT" : "CASH";
        d.stamp.generateStamp = isElectronicNumeration(in.numeration);
    }

    bool transformWithCompany() const override { return true; }
};

}  // namespace

std::unique_ptr<CountryStrategy> dominicanRepublic() { return std::make_unique<DominicanRepublic>(); }

}  // namespace tendra::invoice::countries
