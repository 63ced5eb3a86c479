// Peru: every document is paid "CASH" and due today, internal sales, stamping of electronic
// numerations, and the checks on electronic invoices (the company's regime, the client's RUC).

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class Peru final : public CountryStrategy {
public:
    std::string_view country() const override { return "peru"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        d.operationType = "INTERNAL_SALE";
        // Replaces whatever payment method was chosen for the sale, so code running after this
        // hook sees "CASH" for every document.
        d.paymentMethod = "CASH";
        d.type.reset();
        d.paymentTerm.reset();
        d.deliveryTerm.reset();
        if (in.electronic) d.stamp.generateStamp = isElectronicNumeration(in.numeration);
    }

    std::optional<Refusal> modifyValidateInvoice(const Invoice& d, const ValidateInput& in) const override {
        // Both conditions must hold for the checks below to run: an electronic sale ticket passes
        // here without a look at the regime or the client.
        if (!electronicToStamp(d, in) || documentType(d.numberTemplate) != "invoice") return std::nullopt;
        // The company's regime is tested before the client's identification, so when both fail the
        // seller sees the regime message.
        if (member(in.company, "regime") == "Nuevo RUS")
            return refusal("itIsNotPossibleToIssueElectronicSalesInvoicesWithYourCurrentRegime",
                           "No es posible emitir facturas electrónicas de venta con tu régimen actual");
        // A client without an identification record yields null here, which differs from "RUC", so
        // it is refused like one with another type of identification.
        if (member(member(d.client, "identificationObject"), "type") != "RUC")
            return refusal("toIssueTheSalesInvoiceYourClientMustHaveAValidRUCIdentification",
                           "Para emitir la factura de venta tu cliente debe tener una identificación RUC válida");
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> peru() { return std::make_unique<Peru>(); }

}  // namespace tendra::invoice::countries
