/*
 * Turns the record of one shift into the list of blocks a receipt printer draws. buildShiftReport
 * reads the record through shifts::figuresOfShift, takes paper width, zone and money format from
 * the context made by shiftReportContext, and appends from top to bottom, so the order of the
 * calls is the order on paper. The small row helpers append to that same list and share a grid of
 * twelve columns. Nothing is kept between calls.
 */
#include "print/ShiftReport.h"

#include "print/ClosingSupport.h"
#include "print/DocumentSections.h"
#include "print/SaleReceipt.h"
#include "shifts/ShiftFigures.h"

namespace tendra::print {

using nlohmann::json;
using closing::str;
using closing::tr;

namespace {

// The report's text is about 10 px on either paper (cells are 0.9 of the paper's base size); the
// closing cash a little larger.
constexpr TextSize kRowSize = TextSize::Cell;
constexpr TextSize kClosingSize = TextSize::Normal;

// A label with its value: beside it on 80 mm paper, above it on 57 mm.
void labelled(Blocks& out, const QString& label, const QString& value, bool stacked, TextSize size, int labelSpan, bool bold) {
    // On 57 mm paper the pair becomes two blocks, one under the other. In both layouts `bold`
    // reaches the label and not the value.
    if (stacked) {
        out.push_back(text(label, Align::Left, bold, size));
        out.push_back(text(value, Align::Left, false, size));
        return;
    }
    // The two cells must add up to twelve, so labelSpan has to stay between 1 and 11: the 4 used
    // for the dates leaves 8 for the value.
    out.push_back(columns({Cell{labelSpan, label, Align::Left, bold}, Cell{12 - labelSpan, value, Align::Right}}, size));
}

// A figure: label on the left, amount on the right; `indent` for the lines under another.
void row(Blocks& out, const QString& label, const QString& amount, bool indent = false, bool bold = false) {
    if (indent) {
        // 1 + 7 + 4 = 12: the empty cell makes the indent, and the amount keeps the last four
        // columns it has in a plain row, so both kinds of figure line up.
        out.push_back(columns({Cell{1, QString()}, Cell{7, label}, Cell{4, amount, Align::Right}}, kRowSize));
        return;
    }
    out.push_back(columns({Cell{8, label, Align::Left, bold}, Cell{4, amount, Align::Right, bold}}, kRowSize));
}

QString moment(const json& shift, const char* key, const QTimeZone& zone) {
    return closing::dayAndTwelveHour(closing::parseMoment(str(shift, key), zone));
}

}  // namespace

ShiftReportContext shiftReportContext(const ReceiptContext& ctx) {
    ShiftReportContext report;
    report.paperWidthMm = ctx.settings.format;
    report.zone = companyZone(ctx.company);
    report.country = ctx.country;
    report.currencySymbol = companyCurrencySymbol(ctx.company);
    // Uses the symbol stored on the line above, so it has to come after it.
    report.money = receiptMoney(ctx, report.currencySymbol);
    return report;
}

// Only an exact 57 gives the narrow paper; another width, such as 58, is laid out as 80.
PaperLayout shiftReportPaper(int widthMm) { return PaperLayout{widthMm == 57 ? 57 : 80, 1.5, 1.5}; }

Blocks buildShiftReport(const json& shift, const ShiftReportContext& ctx) {
    Blocks out;
    const shifts::ShiftFigures f = shifts::figuresOfShift(shift);
    const bool stacked = ctx.paperWidthMm == 57;
    // An earlier shift prints its two dates on separate rows and leaves out the custom methods and
    // the tips further down.
    const bool earlier = shifts::isEarlierShift(str(shift, "start"), ctx.country, ctx.zone);
    const auto money = [&](const Decimal& amount) { return QString::fromStdString(formatMoney(amount, ctx.money)); };
    // Money taken out of the drawer reads "(-$15.00)"; nothing taken out reads "$0.00".
    const auto takenOut = [&](const Decimal& amount) {
        return amount.isZero() ? money(amount) : QStringLiteral("(-") + money(amount) + QLatin1Char(')');
    };

    out.push_back(heading(tr("closeNo", "Cierre No") + QLatin1Char(' ') + str(shift, "idLocal"), TextSize::LargeHeading, Align::Center));
    const QString start = moment(shift, "start", ctx.zone);
    const QString end = moment(shift, "end", ctx.zone);
    if (earlier) {
        labelled(out, tr("startDate", "Fecha de inicio"), start, stacked, kRowSize, 4, true);
        labelled(out, tr("closingDate", "Fecha de cierre"), end, stacked, kRowSize, 4, true);
    } else {
        labelled(out, tr("date", "Fecha"), start + QStringLiteral(" - ") + end, stacked, kRowSize, 2, true);
    }

    // Joined from three separate texts, the last two in lower case: the fallbacks give "Total de
    // ventas".
    const QString totalOfSales = tr("total", "Total") + QLatin1Char(' ') + tr("of", "de").toLower() + QLatin1Char(' ') + tr("sales", "Ventas").toLower();
    row(out, totalOfSales, money(f.totalSales()), false, true);

    const auto ruled = [&](const QString& label, const QString& amount) {
        row(out, label, amount);
        out.push_back(rule());
    };
    ruled(tr("base", "Base inicial"), money(f.base));
    ruled(tr("cashSales", "Ventas en efectivo"), money(f.cash));
    ruled(tr("debitSales", "Ventas por tarjeta de débito"), money(f.debit));
    ruled(tr("creditSales", "Ventas por tarjeta de crédito"), money(f.credit));
    // Transfers hold the company's own payment methods, each listed under them with the plain
    // transfers last.
    row(out, tr("transferSales", "Ventas por transferencias"), money(f.transferShown()));
    if (!earlier && !f.customMethods.empty()) {
        const QString salesBy = tr("salesBy", "Ventas por {}");
        for (const shifts::CustomMethodTotal& method : f.customMethods) {
            // A fresh copy for each method, so one name does not replace the slot for the next. A
            // translation without "{}" prints as it is, without the name.
            QString label = salesBy;
            const qsizetype slot = label.indexOf(QLatin1String("{}"));
            if (slot >= 0) label.replace(slot, 2, method.name);
            row(out, label, defaultMoneyText(method.totalSales, ctx.currencySymbol), true);
        }
        // What is left of the transfers gets its own line only when it is above zero.
        if (f.transfer > Decimal(0)) row(out, tr("otherTransfers", "Otras transferencias"), money(f.transfer), true);
    }
    out.push_back(rule());
    ruled(tr("refundCash", "Devolución de dinero"), takenOut(f.refunds));
    ruled(tr("invoiceCash", "Ingresos en efectivo"), money(f.inPayment));
    if (!earlier && f.showsTips()) {
        ruled(tr("shift.tipsCash", "Propinas en efectivo"), money(f.tipsCash));
        ruled(tr("shift.tipsOther", "Propinas en otros medios"), money(f.tipsOther()));
    }
    ruled(tr("expenseCash", "Retiros de efectivo"), takenOut(f.outPayment));
    row(out, tr("totalOfMovements", "Total de movimientos"), money(f.totalMovements()), false, true);

    out.push_back(spacer(6));
    labelled(out, tr("cashInClosingShift", "Dinero en efectivo del cierre"), money(f.expectedCash()), stacked, kClosingSize, 8, false);
    out.push_back(spacer(6));

    // Remarks made only of spaces count as empty and print as "-".
    const QString observations = str(shift, "observations").trimmed();
    Block remarks = labelValue(tr("observations", "Observaciones"), observations.isEmpty() ? QStringLiteral("-") : observations);
    remarks.size = kRowSize;
    out.push_back(remarks);
    return out;
}

}  // namespace tendra::print
