#pragma once

// The cash receipt (an `in` cash movement) or expense voucher (an `out` one): the paper form of a
// cash movement, printed from the cash movement detail.

#include "print/SaleReceipt.h"

#include "core/Decimal.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace tendra::print {

// The members of a cash movement record that the receipt prints.
struct CashMovementView {
    bool in = false;          // `type` "in": money put into the drawer
    QString number;           // as shown: see `cashMovementNumber`
    QString date;             // `date` as stored (YYYY-MM-DD)
    Decimal amount;
    QString clientName;       // empty when the movement names no client
    QStringList concepts;     // the names of its accounting accounts (`categories`)
    QString observations;
    QString bankAccountName;  // empty when it has no bank account
};

// The number of a cash movement: its numbering's prefix and number when it has a numbering, else
// its own prefix and number, joined without separator.
QString cashMovementNumber(const nlohmann::json& movement);

// Reads the record as the service returns it; anything unreadable takes its default.
CashMovementView cashMovementView(const nlohmann::json& movement);

// The whole receipt: logo, company, header (kind, number, creation date), summary (client,
// concepts with the amount, subtotal and total), footer (observations, bank account), credit line.
Blocks buildPaymentReceipt(const CashMovementView& movement, const ReceiptContext& ctx);

}  // namespace tendra::print
