/*
 * Fills the operator's texts from the configuration and holds the one shared copy that receipts
 * read. fromConfig returns a separate value; readers see it once setReceiptOperator has stored it.
 */
#include "print/ReceiptOperator.h"

#include "core/AppConfig.h"

namespace tendra::print {

namespace {
ReceiptOperator& current() {
    static ReceiptOperator values;
    return values;
}
}  // namespace

ReceiptOperator ReceiptOperator::fromConfig(const AppConfig& config) {
    ReceiptOperator v;
    const auto read = [&config](QString& field, const char* name) {
        // The field's present value goes in as the fallback, which is how the defaults in the
        // struct take part.
        field = config.value(QString::fromLatin1(name), field);
    };
    read(v.partnerOrigin, "RECEIPT_PARTNER_ORIGIN");
    read(v.partnerCreditLine, "RECEIPT_PARTNER_CREDIT_LINE");
    read(v.providerLegalName, "RECEIPT_PROVIDER_NAME");
    read(v.providerTaxNumber, "RECEIPT_PROVIDER_NIT");
    read(v.productWebAddress, "RECEIPT_PRODUCT_WEB");
    read(v.selfInvoicePortal, "RECEIPT_SELF_INVOICE_PORTAL");
    read(v.provisionalPortal, "RECEIPT_PROVISIONAL_PORTAL");
    read(v.panamaProviderLegend, "RECEIPT_PA_PROVIDER_LEGEND");
    read(v.panamaAuthorizationPrefix, "RECEIPT_PA_AUTHORIZATION_PREFIX");
    read(v.panamaLookup, "RECEIPT_PA_LOOKUP");
    return v;
}

QString ReceiptOperator::panamaCufeLookup() const {
    // Drops all trailing slashes, so that the join below has exactly one.
    QString base = panamaLookup;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/Consultas/FacturasPorCUFE");
}

const ReceiptOperator& receiptOperator() { return current(); }
// Assigns into the same object, so references handed out earlier see the new values.
void setReceiptOperator(const ReceiptOperator& values) { current() = values; }

}  // namespace tendra::print
