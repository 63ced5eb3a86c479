/*
 * Turns a shift's stored amounts into summary figures, display lines and dates. figuresOfShift and
 * figuresOfOpenShift pick the record to read and both fill a ShiftFigures through readTotals, so a
 * stored and an open shift share the same arithmetic. figureLines takes those figures and formats
 * them for one of three views. The date helpers go through shiftMoment, which settles the zone
 * before anything becomes text. Nothing here keeps state between calls or writes to the slice.
 */
#include "ShiftFigures.h"

#include "core/Json.h"

#include <algorithm>

namespace tendra::shifts {

using nlohmann::json;

namespace {
// A record that is not an object and a missing key both give the default Decimal, which is also
// the fallback for an unreadable value, so the sums built on this need no checks of their own.
Decimal amountOf(const json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? Decimal() : Decimal::fromJson(*it, Decimal());
}

// Accepts text or an integer; a fraction, null, boolean or nested value becomes an empty string.
QString textOf(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    return {};
}
}  // namespace

Decimal ShiftFigures::customTotal() const {
    Decimal sum;
    for (const auto& method : customMethods) sum += method.totalSales;
    return sum;
}

Decimal ShiftFigures::tipsOther() const { return tipsDebit + tipsCredit + tipsTransfer; }

// The creditSales field enters none of the sums here; the line keyed "creditSales" in figureLines
// shows `credit`, not that field.
Decimal ShiftFigures::totalSales() const { return cash + debit + credit + transfer + customTotal(); }

Decimal ShiftFigures::transferShown() const { return transfer + customTotal(); }

Decimal ShiftFigures::totalMovements() const {
    return base + totalSales() + inPayment + tipsCash + tipsOther() - refunds - outPayment;
}

// Card, transfer and custom sales stay out because they put no cash in the drawer, as do tips paid
// by other means. Base 100, cash sales 50, cash in 20, cash tips 5, cash out 30 and refunds 10
// give 135; availableCash gives 130 for the same shift.
Decimal ShiftFigures::expectedCash() const { return base + cash + inPayment + tipsCash - outPayment - refunds; }

Decimal ShiftFigures::availableCash() const { return base + cash + inPayment - outPayment - refunds; }

bool ShiftFigures::showsTips() const { return tipsCash > Decimal(0) || tipsOther() > Decimal(0); }

std::vector<CurrencyTotal> currencyTotals(const json& currencies) {
    json map = currencies;
    if (map.is_string()) map = parseJson(map.get<std::string>());
    std::vector<CurrencyTotal> out;
    if (!map.is_object()) return out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const json& entry = it.value();
        // An entry that is not an object is skipped on its own, so one bad currency does not lose
        // the others.
        if (!entry.is_object()) continue;
        out.push_back({QString::fromStdString(it.key()), textOf(entry.value("symbol", json())), amountOf(entry, "total")});
    }
    std::sort(out.begin(), out.end(), [](const CurrencyTotal& a, const CurrencyTotal& b) { return a.code < b.code; });
    return out;
}

void readTotals(ShiftFigures& f, const json& totals) {
    f.cash = amountOf(totals, "cash");
    f.debit = amountOf(totals, "debit");
    f.credit = amountOf(totals, "credit");
    f.transfer = amountOf(totals, "transfer");
    f.inPayment = amountOf(totals, "inPayment");
    f.outPayment = amountOf(totals, "outPayment");
    f.refunds = amountOf(totals, "refunds");
    f.creditSales = amountOf(totals, "creditSales");
    f.tipsCash = amountOf(totals, "tipsTotalCash");
    f.tipsDebit = amountOf(totals, "tipsTotalDebit");
    f.tipsCredit = amountOf(totals, "tipsTotalCredit");
    f.tipsTransfer = amountOf(totals, "tipsTotalTransfer");
    // Cleared before filling, so reading into figures already used replaces the methods instead of
    // adding to them.
    f.customMethods.clear();
    const json methods = totals.is_object() ? totals.value("customPaymentMethods", json()) : json();
    if (methods.is_array()) {
        for (const auto& method : methods) {
            if (!method.is_object()) continue;
            f.customMethods.push_back({method.value("idLocal", json()), textOf(method.value("name", json())),
                                       amountOf(method, "totalSales")});
        }
    }
    f.currencies = currencyTotals(totals.is_object() ? totals.value("currencies", json()) : json());
}

ShiftFigures figuresOfShift(const json& shift) {
    ShiftFigures figures;
    figures.base = amountOf(shift, "startingAmount");
    readTotals(figures, shift);
    return figures;
}

ShiftFigures figuresOfOpenShift(const ShiftsSlice& shifts) {
    ShiftFigures figures;
    figures.base = amountOf(shifts.currentShiftStatus, "startingAmount");
    // The running totals sit one level down, under "payments", beside the loading and error
    // fields; the base comes from the status, since readTotals does not set it.
    const json& payments = shifts.currentShiftPayments;
    readTotals(figures, payments.is_object() ? payments.value("payments", json()) : json());
    return figures;
}

Decimal availableCash(const ShiftsSlice& shifts) { return figuresOfOpenShift(shifts).availableCash(); }

}  // namespace tendra::shifts

#include "core/Texts.h"

namespace tendra::shifts {

namespace {
QString text(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

QString lowerFirst(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toLower();
    return s;
}

QString money(const Decimal& amount, const MoneyFormat& format) { return QString::fromStdString(formatMoney(amount, format)); }
}  // namespace

std::vector<FigureLine> figureLines(const ShiftFigures& f, FigureView view, const MoneyFormat& format, const QString& country) {
    std::vector<FigureLine> lines;
    // Returns a reference into `lines`, which the next push_back may invalidate, so a caller must
    // finish setting flags on a line before it adds another.
    const auto add = [&lines, &format](const char* key, QString label, const Decimal& amount) -> FigureLine& {
        FigureLine line;
        line.key = QString::fromLatin1(key);
        line.label = std::move(label);
        line.amount = money(amount, format);
        lines.push_back(line);
        return lines.back();
    };
    // The figure is passed in unsigned and gets its sign only here: a refund of 50 reads as the
    // formatted 50 with "-" in front, while zero has no sign and is not flagged negative.
    const auto takenOut = [&add, &format](const char* key, QString label, const Decimal& amount) {
        FigureLine& line = add(key, std::move(label), amount);
        line.negative = !amount.isZero();
        if (line.negative) line.amount = QStringLiteral("-") + money(amount, format);
    };

    FigureLine& total = add("totalOfSales",
                            text("total", "Total") + QLatin1Char(' ') + lowerFirst(text("of", "de")) + QLatin1Char(' ') +
                                lowerFirst(text("sales", "Ventas")),
                            f.totalSales());
    total.bold = true;
    if (view == FigureView::CurrentShift && (country == QLatin1String("colombia") || country == QLatin1String("costaRica"))) {
        total.help = text("HelpTooltipTotalSales",
                          "Corresponde a las ventas del turno, sin incluir propinas u otros movimientos de efectivo.");
    }
    add("base", text("base", "Base inicial"), f.base);
    add("cashSales", text("cashSales", "Ventas en efectivo"), f.cash);
    add("debitSales", text("debitSales", "Ventas por tarjeta de débito"), f.debit);
    add("creditSales", text("creditSales", "Ventas por tarjeta de crédito"), f.credit);
    // Shown with the custom methods included and then split below: with 200 in transfer and 300 in
    // one custom method this line reads 500, followed by an indented 300 and an indented 200.
    add("transferSales", text("transferSales", "Ventas por transferencias"), f.transferShown());
    if (!f.customMethods.empty()) {
        for (const CustomMethodTotal& method : f.customMethods) {
            FigureLine& line = add("salesBy", tx(QStringLiteral("salesBy"), QStringLiteral("Ventas por {}")).replace(QStringLiteral("{}"), method.name),
                                   method.totalSales);
            line.indented = true;
        }
        // The plain remainder appears only beside custom methods and above zero; without custom
        // methods the transfer line already says the same.
        if (f.transfer > Decimal(0)) add("otherTransfers", text("otherTransfers", "Otras transferencias"), f.transfer).indented = true;
    }
    takenOut("refundCash", text("refundCash", "Devolución de dinero"), f.refunds);
    add("invoiceCash", text("invoiceCash", "Ingresos en efectivo"), f.inPayment);
    if (f.showsTips()) {
        add("shift.tipsCash", text("shift.tipsCash", "Propinas en efectivo"), f.tipsCash);
        add("shift.tipsOther", text("shift.tipsOther", "Propinas en otros medios"), f.tipsOther());
    }
    takenOut("expenseCash", text("expenseCash", "Retiros de efectivo"), f.outPayment);
    if (view != FigureView::CloseDialog) {
        for (const CurrencyTotal& currency : f.currencies) {
            // Only the prefix changes for the currency, and only when it has a symbol; the rest of
            // the format stays as given.
            MoneyFormat own = format;
            if (!currency.symbol.isEmpty()) own.prefix = currency.symbol.toStdString();
            FigureLine line;
            line.key = QStringLiteral("currencyTotal");
            line.label = (view == FigureView::ClosedShift ? text("total", "Total").toLower()
                                                          : text("totalOfShiftMovements", "Total de movimientos del turno")) +
                         QLatin1Char(' ') + currency.code;
            line.amount = money(currency.total, own);
            lines.push_back(line);
        }
    }
    if (view == FigureView::CloseDialog) {
        add("totalOfMovements", text("totalOfMovements", "Total de movimientos"), f.totalMovements()).bold = true;
    } else {
        add("totalOfShiftMovements", text("totalOfShiftMovements", "Total de movimientos del turno"), f.totalMovements()).bold = true;
    }
    // A closed shift shows the same expectedCash figure under another key and label, without the
    // tooltip.
    if (view == FigureView::ClosedShift) {
        add("cashInClosingShift", text("cashInClosingShift", "Dinero en efectivo del cierre"), f.expectedCash()).bold = true;
    } else {
        FigureLine& expected = add("cashExpectedInClosingShift", text("cashExpectedInClosingShift", "Dinero esperado en caja"), f.expectedCash());
        expected.bold = true;
        expected.help = text("cashInClosingShift.description",
                             "Base inicial más las ventas e ingresos en efectivo, menos las devoluciones y retiros.");
    }
    return lines;
}

}  // namespace tendra::shifts

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace tendra::shifts {
QTimeZone companyTimeZone(const json& company) {
    const json zone = company.is_object() ? company.value("timezone", json()) : json();
    const QTimeZone named(QByteArray::fromStdString(zone.is_string() ? zone.get<std::string>() : std::string()));
    return named.isValid() ? named : QTimeZone::systemTimeZone();
}

QDateTime shiftMoment(const QString& moment, const QTimeZone& zone) {
    QString text = moment.trimmed();
    // "2023-04-19 23:30:00": the date and time as ISO reads them.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
    // ISO with milliseconds is tried first, then without; text neither can read gives an invalid
    // QDateTime, which the text functions turn into an empty string.
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid()) return {};
    // UTC stands in for an invalid zone, the same fallback isEarlierShift uses, so both sides of
    // its comparison share one zone.
    const QTimeZone target = zone.isValid() ? zone : QTimeZone::utc();
    // Without an offset the text is the company's clock time.
    if (at.timeSpec() == Qt::LocalTime) return QDateTime(at.date(), at.time(), target);
    // Same instant, other clock: 20:07 with "Z" becomes 15:07 in a zone five hours behind UTC, and
    // the day can change too.
    return at.toTimeZone(target);
}

namespace {

// Qt wants lower-case d and y but upper-case M for months (mm is minutes), so everything is
// upper-cased first and only days and years are lowered: "DD/MM/YYYY" becomes "dd/MM/yyyy".
QString qtPattern(QString format) {
    format = format.trimmed().toUpper();
    if (format.isEmpty()) format = QStringLiteral("DD/MM/YYYY");
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    return format;
}
}  // namespace

QString shiftDayText(const QString& moment, const QString& companyDateFormat, const QTimeZone& zone) {
    const QDateTime at = shiftMoment(moment, zone);
    return at.isValid() ? QLocale::c().toString(at.date(), qtPattern(companyDateFormat)) : QString();
}

QString shiftMomentText(const QString& moment, const QString& companyDateFormat, const QTimeZone& zone) {
    const QDateTime at = shiftMoment(moment, zone);
    if (!at.isValid()) return {};
    // The C locale keeps the text independent of the machine's language; `ap` makes h a 12-hour
    // clock, so 15:07 gives "3:07 pm" and 00:05 gives "12:05 am".
    return QLocale::c().toString(at.date(), qtPattern(companyDateFormat)) + QLatin1Char(' ') +
           QLocale::c().toString(at.time(), QStringLiteral("h:mm ap")).toLower();
}

}  // namespace tendra::shifts
