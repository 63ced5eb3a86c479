/*
 * Checks the arithmetic and wording of shifts without any service: JSON goes in, and amounts,
 * display lines, parsed input, cut-over answers and chart values come out. The cases about figures
 * start from closedShift(), whose round numbers let the expected totals be worked out by hand, and
 * a case that needs other numbers changes its own copy. The first case checks the raw amounts, and
 * the summary case checks the same amounts as formatted lines. Typed amounts, shift dates and axis
 * labels are plain inputs with no shift behind them.
 */
#include "core/Texts.h"
#include "shifts/ShiftFigures.h"
#include "shifts/ShiftStatistics.h"
#include "shifts/Shifts.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::shifts;
using nlohmann::json;

namespace {

// Dereferences the parse result unchecked, so it takes only literals that parse.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// A closed shift as the service returns it.
json closedShift() {
    // Amounts mix strings and numbers, and currencies is JSON packed inside a string, so the
    // reader has to accept each form. The custom method's 35 is kept apart from the 10 in
    // transfer; together they make the 45 shown as transfer.
    return {{"id", "7"},
            {"idLocal", 3},
            {"start", "2026-12-14T13:00:00.000Z"},
            {"end", "2026-12-14T22:30:00.000Z"},
            {"startingAmount", "100"},
            {"cash", 250},
            {"debit", 40},
            {"credit", 60},
            {"transfer", 10},
            {"refunds", 15},
            {"inPayment", 20},
            {"outPayment", 30},
            {"creditSales", 0},
            {"tipsTotalCash", 5},
            {"tipsTotalDebit", 2},
            {"tipsTotalCredit", 0},
            {"tipsTotalTransfer", 1},
            {"currencies", "{\"USD\":{\"total\":12.5,\"symbol\":\"US$\"}}"},
            {"customPaymentMethods", json::array({{{"idLocal", 6}, {"name", "Daviplata"}, {"totalSales", 35}}})},
            {"observations", ""}};
}

std::map<QString, QString> amounts(const std::vector<FigureLine>& lines) {
    std::map<QString, QString> out;
    // An indented line gets its label added to the key, as in "salesBy:Ventas por Daviplata", so
    // sub-lines sharing a key stay apart. If two lines still end up with the same key, the later
    // amount replaces the earlier one.
    for (const auto& line : lines) out[line.key + (line.indented ? QStringLiteral(":") + line.label : QString())] = line.amount;
    return out;
}

}  // namespace

TEST(ShiftFigures, ExpectedAndAvailableCashFollowTheShiftsMovements) {
    // Base 100, cash sales 250, cash in 20, cash out 30, refunds 15, cash tips 5.
    ShiftFigures f = figuresOfShift(closedShift());
    // 100 + 250 + 20 − 30 − 15 + 5 = 330. Card, transfer and custom sales are left out because
    // they are not cash.
    EXPECT_EQ(f.expectedCash(), dec("330"));
    EXPECT_EQ(f.availableCash(), dec("325")) << "the cash tips are not available to take out";
    EXPECT_EQ(f.totalSales(), dec("395")) << "cash + debit + credit + transfer + custom methods";
    EXPECT_EQ(f.transferShown(), dec("45"));
    // Tips are not part of the 395 in sales; they enter here, 5 in cash and 3 by the other means,
    // for a total of 478.
    EXPECT_EQ(f.totalMovements(), dec("100") + dec("395") + dec("20") + dec("5") + dec("3") - dec("15") - dec("30"));
    // At two decimals 329.99 stays a cent short, while 330.001 below rounds to 330.00 and matches.
    EXPECT_FALSE(countedCashMatches(dec("329.99"), f.expectedCash(), 2));
    EXPECT_TRUE(countedCashMatches(dec("330"), f.expectedCash(), 2));
    EXPECT_TRUE(countedCashMatches(dec("330.001"), f.expectedCash(), 2)) << "compared at the company's decimals";

    // The open shift reads the base from the status and the rest from the running totals.
    ShiftsSlice open;
    open.currentShiftStatus = {{"id", "7"}, {"status", "open"}, {"startingAmount", 100}};
    json totals = closedShift();
    // With the base gone from the totals, 325 can only be reached by taking the 100 from the
    // status.
    totals.erase("startingAmount");
    open.currentShiftPayments["payments"] = totals;
    EXPECT_EQ(availableCash(open), dec("325"));
}

TEST(ShiftFigures, SummaryLinesShowCustomMethodsTipsAndWhatLeavesTheDrawer) {
    // The expected labels are Spanish, so the language must be set before the lines are built.
    Texts::instance().init(QStringLiteral("es"));
    MoneyFormat money;
    // Zero decimals make rounding visible: the 12.5 in dollars is shown as US$13.
    money.decimals = 0;
    const auto lines = figureLines(figuresOfShift(closedShift()), FigureView::ClosedShift, money, QStringLiteral("colombia"));
    const auto shown = amounts(lines);
    // at() throws on an absent key, so a line that is not produced fails the test; lines expected
    // to be absent are checked with count() instead.
    EXPECT_EQ(shown.at(QStringLiteral("transferSales")), QStringLiteral("$45"));
    EXPECT_EQ(shown.at(QStringLiteral("salesBy:Ventas por Daviplata")), QStringLiteral("$35"));
    EXPECT_EQ(shown.at(QStringLiteral("otherTransfers:Otras transferencias")), QStringLiteral("$10"));
    EXPECT_EQ(shown.at(QStringLiteral("refundCash")), QStringLiteral("-$15"));
    EXPECT_EQ(shown.at(QStringLiteral("expenseCash")), QStringLiteral("-$30"));
    EXPECT_EQ(shown.at(QStringLiteral("shift.tipsCash")), QStringLiteral("$5"));
    EXPECT_EQ(shown.at(QStringLiteral("shift.tipsOther")), QStringLiteral("$3"));
    EXPECT_EQ(shown.at(QStringLiteral("currencyTotal")), QStringLiteral("US$13"));
    EXPECT_EQ(shown.at(QStringLiteral("cashInClosingShift")), QStringLiteral("$330"));

    // No tips, no custom methods, nothing taken out: no tip lines, no sub-lines, no minus sign.
    json plain = closedShift();
    // tipsTotalCredit is already 0 in the starting shift, so this leaves no tips of any kind.
    for (const char* key : {"tipsTotalCash", "tipsTotalDebit", "tipsTotalTransfer", "refunds", "outPayment"}) plain[key] = 0;
    plain["customPaymentMethods"] = json::array();
    plain["currencies"] = "{}";
    const auto plainLines = figureLines(figuresOfShift(plain), FigureView::CloseDialog, money, QStringLiteral("mexico"));
    const auto plainShown = amounts(plainLines);
    EXPECT_EQ(plainShown.count(QStringLiteral("shift.tipsCash")), 0u);
    EXPECT_EQ(plainShown.count(QStringLiteral("otherTransfers:Otras transferencias")), 0u);
    EXPECT_EQ(plainShown.at(QStringLiteral("refundCash")), QStringLiteral("$0"));
    EXPECT_EQ(plainShown.at(QStringLiteral("expenseCash")), QStringLiteral("$0"));
    // 100 + 250 + 20 = 370 now that nothing is taken out. The close dialog's view uses another key
    // for this line than the closed shift's view above.
    EXPECT_EQ(plainShown.at(QStringLiteral("cashExpectedInClosingShift")), QStringLiteral("$370"));
    EXPECT_TRUE(plainShown.count(QStringLiteral("totalOfMovements")));
}

TEST(ShiftFigures, TypedAmountsReadTheCompanysSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        // -1 sets no limit: seven decimals are too many at 6 but are read whole at -1.
        int decimals;
        const char* value;  // null: no value
        bool invalid;
        bool tooMany;
    };
    const Case cases[] = {
        {"0", ".", -1, "0", false, false},
        {"", ".", -1, nullptr, false, false},
        {"   ", ",", 6, nullptr, false, false},
        {"100,50", ",", 6, "100.5", false, false},
        {"100.50", ".", 6, "100.5", false, false},
        {"1.000", ",", 6, nullptr, true, false},  // a grouping mark is not read as the decimal point
        {"1,5", ".", 6, nullptr, true, false},
        {"-5", ".", -1, nullptr, true, false},
        {"abc", ".", -1, nullptr, true, false},
        {"1e3", ".", -1, nullptr, true, false},
        {"0,1234567", ",", 6, nullptr, false, true},
        {"0,1234567", ",", -1, "0.1234567", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TypedAmount read = readTypedAmount(QString::fromUtf8(c.text), QString::fromLatin1(c.separator), c.decimals);
        EXPECT_EQ(read.invalid, c.invalid);
        EXPECT_EQ(read.tooManyDecimals, c.tooMany);
        // Stops the test on a mismatch, since the dereference below needs a value. Blank text has
        // no value yet is neither invalid nor too long.
        ASSERT_EQ(read.value.has_value(), c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(*read.value, dec(c.value));
        }
    }
}

TEST(ShiftFigures, EarlierShiftsEndAtEachCountrysCutOver) {
    const QTimeZone bogota("America/Bogota");
    struct Case {
        const char* start;
        const char* country;
        bool earlier;
    };
    // Bogotá is at UTC−5, so 05:00:00Z is midnight there. The limit itself still counts as
    // earlier: Spain's shift at that second is earlier, and the one a second later is not.
    // Colombia is still earlier at the same hour on 30 May. An empty or unreadable start is not
    // earlier.
    const Case cases[] = {
        {"2023-04-20T05:00:00.000Z", "spain", true},    // the first moment of the day in Bogotá
        {"2023-04-20T05:00:01.000Z", "spain", false},
        {"2023-04-25T12:00:00.000Z", "colombia", true},
        {"2023-05-30T05:00:00.000Z", "colombia", true},
        {"2023-05-30T06:00:00.000Z", "colombia", false},
        {"2023-04-19T23:00:00-05:00", "peru", true},
        {"2023-04-19 23:30:00", "peru", true},  // without an offset: the company's clock time
        {"2023-04-20 00:00:01", "other", false},
        {"2023-05-01T12:00:00Z", "spain", false},
        {"2023-05-30T05:00:01Z", "mexico", false},
        {"", "colombia", false},
        {"2026-12-14T13:00:00.000Z", "mexico", false},
        {"not a date", "colombia", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.country);
        EXPECT_EQ(isEarlierShift(QString::fromLatin1(c.start), QString::fromLatin1(c.country), bogota), c.earlier);
    }
    // 22:07 UTC is 17:07 in Bogotá, and an empty format falls back to day/month/year.
    EXPECT_EQ(shiftMomentText(QStringLiteral("2026-12-14T22:07:00.000Z"), QString(), bogota), QStringLiteral("14/12/2026 5:07 pm"));
    EXPECT_EQ(shiftMomentText(QStringLiteral("2026-12-14T13:00:00Z"), QStringLiteral("mm/dd/yyyy"), QTimeZone::utc()),
              QStringLiteral("12/14/2026 1:00 pm"));
}

TEST(ShiftStatistics, IncomeExpenseAndTheChartsAxis) {
    json second = closedShift();
    second["idLocal"] = 4;
    // Makes the second income 265.005, which rounds up to 265.01 before it is added: 415 + 265.01
    // = 680.01 for the period.
    second["cash"] = "100.005";
    const ShiftStatistics stats = shiftStatistics({closedShift(), second}, 2);
    ASSERT_EQ(stats.bars.size(), 2u);
    EXPECT_EQ(stats.bars[0].idLocal, QStringLiteral("3"));
    EXPECT_EQ(stats.bars[0].income, dec("415")) << "sales of every means and the custom methods, plus cash in";
    EXPECT_EQ(stats.bars[0].expense, dec("45")) << "cash out and refunds";
    EXPECT_EQ(stats.bars[1].income, dec("265.01")) << "each shift rounded to the company's decimals";
    EXPECT_EQ(stats.periodIncome, dec("680.01"));
    // 680.01 less two expenses of 45 each.
    EXPECT_EQ(stats.difference(), dec("590.01"));
    EXPECT_EQ(stats.transfer, dec("90")) << "the transfer slice holds the custom methods";
    // Both shifts carry this method, yet its name is listed once.
    EXPECT_EQ(stats.customMethods, QStringList{QStringLiteral("Daviplata")});

    // Labels keep at most one decimal and drop it when it is zero: 3.25e9 gives 3.3G, but 2000000
    // gives 2M.
    const std::pair<double, const char*> axis[] = {{0, "0"},           {950, "950"},        {1500, "1.5k"}, {2000000, "2M"},
                                                   {3.25e9, "3.3G"},   {1e12, "1T"},        {4e15, "4P"},   {5e18, "5E"}};
    for (const auto& [value, text] : axis) EXPECT_EQ(shortAxisValue(value), QString::fromLatin1(text)) << value;
    // 14 December 2026 is a Monday, so getting the 7th shows that a week counts seven days back
    // instead of starting at the calendar week. The quarter likewise goes back three months, not
    // to 1 October.
    EXPECT_EQ(periodStart(StatisticsPeriod::Week, QDate(2026, 12, 14)), QDate(2026, 12, 7));
    EXPECT_EQ(periodStart(StatisticsPeriod::Quarter, QDate(2026, 12, 14)), QDate(2026, 9, 14));
}
