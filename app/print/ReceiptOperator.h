#pragma once

// Texts and addresses of the service's operator that the sale receipt prints: credit lines, the
// technology provider's legend, portal addresses, Panama's provider legend and look-up address.
// Deployment settings (AppConfig) with the operator's values as defaults.

#include <QString>

namespace tendra {
class AppConfig;
}

namespace tendra::print {

struct ReceiptOperator {
    // Companies whose `origin` is this value print the partner's credit line (empty: no partner).
    QString partnerOrigin;                                                            // RECEIPT_PARTNER_ORIGIN
    QString partnerCreditLine;                                                        // RECEIPT_PARTNER_CREDIT_LINE
    QString providerLegalName = QStringLiteral("Tendra Tecnología S.A.S.");          // RECEIPT_PROVIDER_NAME
    QString providerTaxNumber = QStringLiteral("901.456.789-1");                      // RECEIPT_PROVIDER_NIT
    QString productWebAddress = QStringLiteral("www.tendra.com");                     // RECEIPT_PRODUCT_WEB
    QString selfInvoicePortal = QStringLiteral("tendra.com/autofactura");             // RECEIPT_SELF_INVOICE_PORTAL
    QString provisionalPortal = QStringLiteral("https://tickets.tendra.com");         // RECEIPT_PROVISIONAL_PORTAL
    QString panamaProviderLegend = QStringLiteral(
        "Proveedor autorizado calificado: Tendra Panamá S.A., RUC 155712345-2-2021 DV 45, "
        "Resolución No. 201-3456 de 12/05/2022");                                   // RECEIPT_PA_PROVIDER_LEGEND
    QString panamaAuthorizationPrefix = QStringLiteral("TND");                        // RECEIPT_PA_AUTHORIZATION_PREFIX
    QString panamaLookup = QStringLiteral("https://dgi-fep.mef.gob.pa");              // RECEIPT_PA_LOOKUP
    // The product's logo in the middle of the refund receipt's QR codes (an image asset).
    QString productLogo = QStringLiteral(":/icons/tendra-pos.svg");

    static ReceiptOperator fromConfig(const AppConfig& config);
    // The address where Panama's tax authority looks a document up by its CUFE.
    QString panamaCufeLookup() const;
};

// The values every receipt uses: set once at start-up from the configuration (defaults until then).
const ReceiptOperator& receiptOperator();
void setReceiptOperator(const ReceiptOperator& values);

}  // namespace tendra::print
