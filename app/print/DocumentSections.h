#pragma once

// Sections shared by the documents printed besides the sale receipt (the refund receipt and the
// cash receipt of a cash movement): the company section and the credit line. The logo is the sale
// receipt's (`appendLogo`). Pure functions appending blocks.

#include "print/SaleReceipt.h"

#include "core/Decimal.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::print {

// The header alignment of the print settings (`align`: left, center or right).
Align headerAlign(const PrintSettings& settings);

// The company section of these documents, aligned by `align`, with a rule below, and a rule above
// in the `modern` template or when the company has a logo or the settings a custom image. Names:
// Spain the trade name of `localSettings` over the legal name; Colombia the company's `tradeName`
// over the legal name; else the legal name. Then the identification, Panama's DV, the address,
// phone, e-mail, website, Argentina's conditions, the regime (not in Argentina and the USA) and,
// in Colombia, one line per known fiscal responsibility.
void appendDocumentCompany(Blocks& out, const ReceiptContext& ctx);

// The credit line, centred, the last row: the partner's line for companies of the partner
// origin, else "Generado en Tendra POS - " and the product's web address.
void appendCreditLine(Blocks& out, const ReceiptContext& ctx);

// The company's identification as these documents print it: as the sale receipt does, except
// that a `FOREIGN_NIT` type is printed as stored.
QString documentIdentificationText(const nlohmann::json& record);

// The company's address as these documents print it: the parts of the sale receipt's country
// table, without Colombia's combined address.
QString documentAddressText(const nlohmann::json& address, const QString& country);

// An amount in the default money format: `symbol` before it, "." decimals, "," groups of three,
// and every decimal the amount has ("$1,500", "$1,500.5").
QString defaultMoneyText(const Decimal& amount, const QString& symbol);

// The company currency's symbol (`currency.symbol`).
QString companyCurrencySymbol(const nlohmann::json& company);

// The company's time zone (`timezone`); this machine's when it has none or an unknown one.
QTimeZone companyZone(const nlohmann::json& company);

}  // namespace tendra::print
