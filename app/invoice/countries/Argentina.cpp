// Argentina: the sale condition instead of a payment method, the due date from the client's term,
// the concept (products, services or both) of electronic documents, and the document letter
// checked against the VAT conditions of the company and the client.

#include "invoice/countries/Countries.h"

#include "core/Texts.h"

#include <algorithm>
#include <set>

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

std::string textMember(const json& object, const char* key) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

class Argentina final : public CountryStrategy {
public:
    std::string_view country() const override { return "argentina"; }

    json paymentMethodCode(const std::optional<std::string>& means, const PrepareInput& in) const override {
        if (means == "debit-card" || means == "credit-card" || means == "transfer") return *means;
        return CountryStrategy::paymentMethodCode(means, in);
    }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        const json code = d.paymentMethod.value_or(json());
        if (code == "debit-card") d.saleCondition = "DEBIT_CARD";
        else if (code == "credit-card") d.saleCondition = "CREDIT_CARD";
        else if (code == "transfer") d.saleCondition = "TRANSFER";
        else d.saleCondition = "CASH";
        d.dueDate = termDueDate(d, in);
        d.paymentMethod.reset();
        dropTicketTerms(d);

        if (in.companyElectronic) {
            const bool services = std::any_of(d.items.begin(), d.items.end(), [](const auto& l) { return l.inventory.unit == "service"; });
            const bool others = std::any_of(d.items.begin(), d.items.end(), [](const auto& l) { return l.inventory.unit != "service"; });
            if (d.items.empty()) d.saleConcept = nullptr;
            else if (services && others) d.saleConcept = "PRODUCTS_SERVICES";
            else if (services) d.saleConcept = "SERVICES";
            else d.saleConcept = "PRODUCTS";
            const json today = d.date;
            d.startDateService = services ? today : json();
            d.endDateService = services ? today : json();
            d.stamp.generateStamp = isElectronicNumeration(in.numeration);
        }
    }

    // The document letter against the VAT conditions. The table's rows hold for every document;
    // any other combination is refused only for an electronic document to be stamped (the tax
    // authority would not issue it), with the toast that says so. A document that is not stamped
    // (a single-tax or exempt company's own letters, a company without a VAT condition) is sold.
    std::optional<Refusal> modifyValidateInvoice(const Invoice& d, const ValidateInput& in) const override {
        static const std::set<std::string> conditions = {"IVA_RESPONSABLE", "UNIQUE_TRIBUTE_RESPONSABLE", "FINAL_CONSUMER",
                                                         "IVA_EXEMPT"};
        const std::string company = textMember(in.company, "ivaCondition");
        const std::string letter = textMember(d.numberTemplate, "subDocumentType");
        const std::string client = textMember(d.client, "ivaCondition");
        const bool electronic = electronicToStamp(d, in);
        const bool responsible = company == "IVA_RESPONSABLE";
        const bool singleTaxOrExempt = company == "UNIQUE_TRIBUTE_RESPONSABLE" || company == "IVA_EXEMPT";

        if (responsible && letter == "INVOICE_A") {
            if (client == "IVA_RESPONSABLE" || client == "UNIQUE_TRIBUTE_RESPONSABLE") return std::nullopt;
            return refused(false, electronic, in);
        }
        if (responsible && letter == "INVOICE_B") {
            if (client == "FINAL_CONSUMER" || client == "IVA_EXEMPT") return std::nullopt;
            return refused(false, electronic, in);
        }
        if (singleTaxOrExempt && letter == "INVOICE_C") {
            if (conditions.contains(client)) return std::nullopt;
            return refused(false, electronic, in);
        }
        if (electronic) return refused(true, true, in);
        return std::nullopt;
    }

private:
    // `issued`: the electronic document the tax authority would not issue (its own toast).
    static Refusal refused(bool issued, bool electronic, const ValidateInput& in) {
        RefusalToast toast;
        if (issued) {
            toast.title = tx(QStringLiteral("feArgValidateErrorTitle"), QStringLiteral("Tu factura no se emitió por el tipo de documento"));
            toast.text = tx(QStringLiteral("feArgValidateError"), QString::fromUtf8(kText));
            toast.more = tx(QStringLiteral("feArgValidateErrorMore"), QStringLiteral("Más información haciendo clic"));
        } else {
            toast.title = tx(QStringLiteral("fvArgValidateErrorTitle"), QStringLiteral("Tu factura no se creó por el tipo de documento"));
            toast.text = tx(QStringLiteral("fvArgValidateError"), QString::fromUtf8(kText));
            toast.more = tx(QStringLiteral("fvArgValidateErrorMore"), QStringLiteral("Más información haciendo clic"));
        }
        toast.linkText = tx(QStringLiteral("here"), QStringLiteral("aquí"));
        toast.link = electronic ? in.helpPages.electronic : in.helpPages.nonElectronic;
        Refusal r = refusal("fvArgError", "Revisá los datos de tu factura");
        r.toast = std::move(toast);
        return r;
    }
    static constexpr const char* kText =
        "Revisá que el tipo de documento que tiene tu numeración corresponda con tu condición frente al IVA y la de tu cliente.";
};

}  // namespace

std::unique_ptr<CountryStrategy> argentina() { return std::make_unique<Argentina>(); }

}  // namespace tendra::invoice::countries
