#pragma once

// The refund receipt: the paper form of a Colombian credit note or income adjustment note, or of a
// Spanish rectificative invoice, printed from the refund detail. The refund record is read once
// into a typed view; the receipt is a column of sections in each country's order.

#include "print/SaleReceipt.h"

#include "core/Decimal.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace tendra::print {

// A sale document the refund credits.
struct RefundCreditedDocument {
    QString prefix;
    QString number;
    QString date;  // as stored
};

// The members of a refund record that the receipt prints.
struct RefundReceiptView {
    std::vector<ReceiptLine> lines;             // `items`, read as sale lines
    nlohmann::json client;                      // null when the refund names none
    std::vector<RefundCreditedDocument> invoices;
    ReceiptNumbering numbering;                 // `numberTemplate`: number, prefix, fullNumber, documentType, isElectronic
    bool hasStamp = false;                      // the authority's stamp came back
    nlohmann::json stamp;                       // cufe, date, legalStatus, barCodeContent, url, tbaiIdentifier ...
    QString barCodeContent;                     // the refund's own, else the stamp's
    QString dateTime;                           // ISO with offset, as the service writes it
    QString dueDate;
    QString note;
    QString cause;
    QString creditNoteOperationType;
    QString type;
    Decimal tip;                                // the amount of the first additional charge; 0 when none
};

// Reads the record as the service returns it; anything unreadable takes its default. A line's tax
// given by its id alone takes its name, percentage, type and status from `companyTaxes` (the
// company's tax list), so that its amount is counted; a tax without any status counts as active.
// A discount written as JSON text is read as its value.
RefundReceiptView refundReceiptView(const nlohmann::json& refund, const nlohmann::json& companyTaxes = nlohmann::json::array());

// Whether refunds of the country have a receipt (Colombia and Spain).
bool printsRefundReceipt(const QString& country);

// The whole receipt in the order of the company's country; nothing for other countries.
Blocks buildRefundReceipt(const RefundReceiptView& refund, const ReceiptContext& ctx);

}  // namespace tendra::print
