// The international version (`other`) and the USA: the due date from the client's term, no ticket
// terms, and no electronic tickets. The USA sends no station payment method.

#include "invoice/countries/Countries.h"

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class International : public CountryStrategy {
public:
    std::string_view country() const override { return "other"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        d.dueDate = termDueDate(d, in);
        dropTicketTerms(d);
    }

    std::optional<Refusal> modifyValidateInvoice(const Invoice& d, const ValidateInput& in) const override {
        if (electronicToStamp(d, in))
            return refusal("electronigInvoiceNotAvailable", "Para emitir facturas en POS debes tener una numeración no electrónica");
        return std::nullopt;
    }
};

class Usa final : public International {
public:
    std::string_view country() const override { return "usa"; }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        International::modifyPreparedInvoice(d, in);
        d.idPaymentMethodLocal.reset();
    }

    void modifyTransform(InvoiceInput& r, const Invoice&, const TransformInput&) const override {
        for (auto& payment : r.payments) payment.idPaymentMethodLocal = nullptr;
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> international() { return std::make_unique<International>(); }
std::unique_ptr<CountryStrategy> usa() { return std::make_unique<Usa>(); }

}  // namespace tendra::invoice::countries
