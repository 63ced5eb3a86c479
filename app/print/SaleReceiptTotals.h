#pragma once

// The closing sections of the sale receipt: totals, exchange rate, self-invoice, electronic
// blocks, complement, custom phrase, image, Mexican stamp, last row, and the provisional ticket's
// own layout. Each appends its blocks (or nothing when its conditions do not hold).

#include "print/SaleReceipt.h"

namespace tendra::print {

void appendSaleTotals(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendExchangeRate(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendSelfInvoice(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendElectronicSection(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendComplement(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendCustomPhrase(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendCustomImage(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendMexicanStamp(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);
void appendLastRow(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);

// The provisional ticket (ctx.provisional): appends the whole receipt in its own order and
// returns true; false leaves `out` alone and the normal receipt is built.
bool appendProvisionalTicket(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);

}  // namespace tendra::print
