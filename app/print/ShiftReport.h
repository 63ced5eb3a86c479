#pragma once

// The report of a closed shift, printed from the shift history: its number, dates, the figures of
// the shift (sales per means, base, refunds, cash in and out, tips, totals), the cash at closing
// and the cashier's remarks.

#include "print/ReceiptModel.h"
#include "print/ReceiptRenderer.h"

#include "core/MoneyFormat.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <nlohmann/json.hpp>

namespace tendra::print {

struct ReceiptContext;

struct ShiftReportContext {
    int paperWidthMm = 80;     // 57 stacks the date and closing-cash labels above their values
    QTimeZone zone;            // the company's: moments print on its clock
    QString country;           // the company's country ("colombia", "other", ...)
    MoneyFormat money;         // the receipts' format: company decimals and separator, currency symbol
    QString currencySymbol;    // the company currency's, for the custom methods' default format
};

// The report's context from the receipt context (paper width, company zone, money format).
ShiftReportContext shiftReportContext(const ReceiptContext& ctx);

// The report of a shift record as the service returns it.
Blocks buildShiftReport(const nlohmann::json& shift, const ShiftReportContext& ctx);

// The report's paper: the given width with a small inner margin of its own (the print settings'
// margins are the sale receipts').
PaperLayout shiftReportPaper(int widthMm);

}  // namespace tendra::print
