// Mexico: the fiscal regime of the document, CFDI 4.0 stamping of documents made with an "invoice"
// numeration (use, the client's regime, Mexico City time), and the refusal of electronic tickets.

#include "invoice/countries/Countries.h"

#include <QTimeZone>

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

class Mexico final : public CountryStrategy {
public:
    std::string_view country() const override { return "mexico"; }

    json paymentMethodCode(const std::optional<std::string>& means, const PrepareInput& in) const override {
        if (means == "transfer") return "transfer";
        return CountryStrategy::paymentMethodCode(means, in);
    }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        // A regime already on the document is kept; the company's favourite is looked up only when
        // it is unset or null. `member` returns null for absent records, so the nested lookup
        // needs no checks of its own.
        if (!d.regime || d.regime->is_null()) d.regime = sale::favouriteRegime(member(in.company, "regimes"), member(member(in.company, "localSettings"), "favoriteRegime"));
        dropTicketTerms(d);
        // A document paid in full keeps whatever due date it had.
        if (receivedLessThanTotal(d)) d.dueDate = termDueDate(d, in);

        // The numeration's document type alone opens this block; `in.electronic` is not consulted.
        if (documentType(in.numeration) == "invoice") {
            d.cfdiUse = in.handOver.cfdiUse ? json(*in.handOver.cfdiUse) : json();
            // A regime that is missing, empty or not text becomes "SIMPLIFIED_REGIME", so the
            // field is filled even for a client without one.
            const json& clientRegime = member(d.client, "regime");
            d.regimeClient = clientRegime.is_string() && !clientRegime.get_ref<const std::string&>().empty()
                                 ? clientRegime
                                 : json("SIMPLIFIED_REGIME");
            // Invoices carry the tax authority's local time, whatever the company's zone.
            const QDateTime mexicoCity = in.utcNow.toTimeZone(QTimeZone("America/Mexico_City"));
            // The conversion keeps the instant and changes the wall clock: at an offset of UTC-6,
            // 18:30 UTC is written as 12:30. The text itself carries no offset.
            d.timestamp = mexicoCity.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
            d.stamp = {true, "4.0"};
        }
    }

    std::optional<Refusal> modifyValidateInvoice(const Invoice& d, const ValidateInput& in) const override {
        if (electronicToStamp(d, in))
            return refusal("electronigInvoiceNotAvailable", "Para emitir facturas en POS debes tener una numeración no electrónica");
        return std::nullopt;
    }

    bool transformWithCompany() const override { return true; }

    void modifyTransform(InvoiceInput& r, const Invoice& d, const TransformInput&) const override {
        // Other document types leave the request as it was built. For invoices, values never set
        // on the document are sent as null, and a missing stamp version becomes "4.0".
        if (documentType(d.numberTemplate) != "invoice") return;
        r.cfdiUse = d.cfdiUse.value_or(json());
        r.regimeClient = d.regimeClient.value_or(json());
        r.stamp.version = d.stamp.version.value_or("4.0");
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> mexico() { return std::make_unique<Mexico>(); }

}  // namespace tendra::invoice::countries
