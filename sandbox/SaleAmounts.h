#pragma once

#include "core/Decimal.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tendra::sandbox {

// One sale or refund line as the service prices it.
struct PricedLine {
    Decimal price;                      // unit price before taxes
    Decimal quantity;                   // 0 counts as 1
    Decimal discount;                   // percent
    std::vector<nlohmann::json> taxes;  // the company's tax records: id, percentage, type, status
};

struct SaleAmounts {
    Decimal subtotal;      // Σ price × quantity
    Decimal discount;      // what the line discounts take off
    Decimal discSubtotal;  // the subtotal after discounts
    Decimal taxes;
    Decimal total;         // discSubtotal + taxes
    std::vector<Decimal> lineTotals;
};

// The amounts of `lines` computed the way the point of sale computes a ticket, so that the service
// and the client agree to the cent on what a document or refund is worth: in colombia, spain,
// mexico, argentina, panama, chile and other every step is exact and only the results are rounded
// to `decimals`; in costaRica, peru, republicaDominicana and usa every step is rounded. Only active
// taxes count; an IVA on a line that also carries IEPS is taken on the subtotal plus the IEPS.
// Every result is rounded to `decimals` (Mexico's exact total to 2 decimals, tax by tax).
SaleAmounts saleAmounts(const std::string& country, int decimals, const std::vector<PricedLine>& lines);

}  // namespace tendra::sandbox
