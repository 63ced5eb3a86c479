/*
 * Checks sale arithmetic from a line's JSON up to the formatted money text. Small builders turn
 * short arguments into tax records, lines and options, and many tests run a table of named cases
 * through one calculation with exact decimal comparisons. The country is the main lever: the
 * options derive the precision mode from it, and the mode decides whether amounts are rounded at
 * each step or kept exact until the result. The last test takes a line through JSON text and back.
 */
#include "sale/Totals.h"

#include "core/Auth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tendra {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Decimal's own
// namespace.
void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace tendra

namespace {

using tendra::Decimal;
using nlohmann::json;
using namespace tendra::sale;

// Expected amounts come from text because a double cannot hold a value such as 59.985 exactly.
Decimal D(const char* text) { return Decimal::fromText(text); }

json tax(const char* id, const char* name, const char* percentage, const char* type = "IVA",
         const char* status = "active") {
    return {{"id", id}, {"name", name}, {"percentage", percentage}, {"type", type}, {"status", status}};
}
const json kIva19 = tax("1", "IVA", "19.00");
const json kIva16 = tax("2", "IVA", "16.00");
const json kIeps8 = tax("3", "IEPS", "8.00", "IEPS");

// Goes through lineFromJson, so tests that build lines here also exercise the JSON reading. Price
// and quantity may be numbers or text; text such as "1.005" avoids a double.
TicketLine line(json price, json quantity, json discount = 0, json taxes = json::array()) {
    json record = {{"id", "10"}, {"name", "Café"}, {"price", std::move(price)}, {"tax", std::move(taxes)}};
    // A null quantity leaves the key out, while a null price stays in the record as null. The
    // missing-quantity case relies on both: 0 × 1 + 5 × 1 = 5.
    if (!quantity.is_null()) record["quantity"] = std::move(quantity);
    record["discount"] = std::move(discount);
    return lineFromJson(record);
}

TotalsOptions options(int decimal, const char* country, Tip tip = {}) {
    TotalsOptions o;
    o.decimal = decimal;
    o.country = country;
    // With an empty company and the default rules the country alone decides, so naming a country
    // in a case also picks its rounding: peru is Rounded, colombia is Full.
    o.mode = precisionMode(country, json::object());
    o.tip = tip;
    return o;
}

TEST(Totals, TicketAmountsAtTheirRoundingPoints) {
    struct Case {
        const char* name;
        std::vector<TicketLine> lines;
        TotalsOptions options;
        // Sum before the final rounding. In full precision it can differ from subtotal, as 59.985
        // and 59.99 do.
        const char* rawSubtotal;
        const char* subtotal;
        const char* discount;
        const char* discSubtotal;
        const char* total;
    };
    // Cases that share their lines differ just in country, so the gap is the mode: 1.5 becomes 2
    // per line and 4 in total when rounded, against 1.5 + 1.5 = 3. The IEPS case adds 100 + 8 +
    // 17.28.
    const Case cases[] = {
        // Rounded mode: 180 × 3 after 10 %, IVA 102.6 rounded up.
        {"rounded worked example", {line(200, 3, 10, {kIva19})}, options(0, "peru"), "600", "600", "60", "540", "643"},
        // Full precision keeps 59.985 and rounds only the result.
        {"full precision exact subtotal", {line(19.995, 3)}, options(2, "colombia"), "59.985", "59.99", "0", "59.99",
         "59.99"},
        // Rounded mode, 0 decimals: each 1.5 and every running sum rounds half up.
        {"rounded running sums", {line(3, 0.5), line(3, 0.5)}, options(0, "costaRica"), "4", "4", "0", "4", "4"},
        {"full running sums", {line(3, 0.5), line(3, 0.5)}, options(0, "colombia"), "3", "3", "0", "3", "3"},
        // Half-way at two decimals: the price rounds to 1.01 first in rounded mode.
        {"rounded half-way at 2", {line("1.005", 2)}, options(2, "usa"), "2.02", "2.02", "0", "2.02", "2.02"},
        {"full half-way at 2", {line("1.005", 2)}, options(2, "spain"), "2.01", "2.01", "0", "2.01", "2.01"},
        {"missing quantity counts 1, missing price 0", {line(json(), json()), line(5, json())}, options(0, "colombia"),
         "5", "5", "0", "5", "5"},
        {"empty ticket", {}, options(2, "colombia"), "0", "0", "0", "0", "0"},
        // Mexico, full precision: IEPS 8 on 100, IVA 16 on 108.
        {"IEPS with IVA", {line(100, 1, 0, {kIeps8, kIva16})}, options(2, "mexico"), "100", "100", "0", "100",
         "125.28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TicketTotals t = calculateItemsValues(c.lines, c.options);
        EXPECT_EQ(t.rawSubtotal, D(c.rawSubtotal));
        EXPECT_EQ(t.subtotal, D(c.subtotal));
        EXPECT_EQ(t.discount, D(c.discount));
        EXPECT_EQ(t.discSubtotal, D(c.discSubtotal));
        EXPECT_EQ(t.total, D(c.total));
    }
}

TEST(Totals, LineValuesInEachMode) {
    const TicketLine l = line(200, 3, 10, {kIva19});
    // Discount comes first, then tax: 600 - 60 = 540, and 19 % of that is 102.6, rounded to 103
    // before it joins the total.
    const LineValues r = calculateSingleItemValues(l, 0);
    EXPECT_EQ(r.subtotal, 600);
    EXPECT_EQ(r.discSubtotal, 540);
    EXPECT_EQ(r.discountValue, 60);
    EXPECT_EQ(r.taxValue, 103);
    EXPECT_EQ(r.total, 643);
    EXPECT_EQ(r.taxes, "IVA (19.00%)");

    const LineValues f = calculateSingleItemValuesWithoutDecimals(l, 0, false, "colombia");
    EXPECT_EQ(f.taxValue, D("102.6"));
    EXPECT_EQ(f.total, D("642.6"));

    // Display rounds on return; its IEPS is taken before the discount.
    const TicketLine m = line(100, "1.255", 10, {kIeps8, kIva16});
    const LineValues shown = calculateSingleItemValuesWithDecimals(m, 2, false, "mexico");
    // The rounded quantity does not feed the subtotal, which is 100 × 1.255 = 125.5 and not 100 ×
    // 1.26 = 126. IEPS is 8 % of that 125.5.
    EXPECT_EQ(shown.quantity, D("1.26"));
    EXPECT_EQ(shown.subtotal, D("125.5"));
    EXPECT_EQ(shown.iepsValue, D("10.04"));
    EXPECT_EQ(shown.discSubtotal, D("112.95"));
    const LineValues exact = calculateSingleItemValuesWithoutDecimals(m, 2, false, "mexico");
    // Here IEPS is 8 % of the discounted 112.95 and stays unrounded, so the two functions are not
    // interchangeable for the same line.
    EXPECT_EQ(exact.iepsValue, D("9.036"));
    // Mexico: the line's total takes its subtotal after discount in cents.
    EXPECT_EQ(exact.total, D("112.95") + exact.taxValue);
}

TEST(Totals, WhichTaxesCount) {
    struct Case {
        const char* name;
        json taxes;
        // True makes inactive taxes count: what is ignored is the disabled state, not the tax.
        bool ignoreDisabled;
        const char* taxValue;
        size_t entries;
    };
    json noIva = kIva19;
    noIva["noIVA"] = true;
    json noId = kIva19;
    noId.erase("id");
    const Case cases[] = {
        {"active", {kIva19}, false, "19", 1},
        {"inactive", {tax("1", "IVA", "19", "IVA", "inactive")}, false, "0", 0},
        {"inactive with disabled taxes ignored", {tax("1", "IVA", "19", "IVA", "inactive")}, true, "19", 1},
        {"no id", {noId}, false, "0", 0},
        {"no-IVA day", {noIva}, false, "0", 0},
        {"same id twice adds up into one entry", {kIva19, kIva19}, false, "38", 1},
        {"one tax record instead of a list", kIva19, false, "19", 1},
    };
    // The line takes the flag as an argument and the ticket through its options, and both must
    // agree. The same id twice gives 19 + 19 = 38 in one entry, and a total of 138.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TicketLine l = line(100, 1, 0, c.taxes);
        const LineValues v = calculateSingleItemValues(l, 2, c.ignoreDisabled);
        EXPECT_EQ(v.taxValue, D(c.taxValue));
        EXPECT_EQ(v.taxesArray.size(), c.entries);
        TotalsOptions o = options(2, "peru");
        o.ignoreDisabledTaxes = c.ignoreDisabled;
        const TicketTotals t = calculateItemsValues({l}, o);
        EXPECT_EQ(t.taxes.size(), c.entries);
        EXPECT_EQ(t.total, D("100") + D(c.taxValue));
    }
}

TEST(Totals, TaxesGroupedByIdWithSubtotalsAndTypes) {
    json excluded = tax("4", "IVA", "0.00");
    excluded["rate"] = "EXCLUDED";
    // Bases by tax id are 100 + 50 × 2 = 200 for id 1, 30 for id 4, and 20 under an empty id for
    // the line without taxes. IVA adds 38 to these 250, hence 288.
    const std::vector<TicketLine> lines = {line(100, 1, 0, {kIva19}), line(50, 2, 0, {kIva19}),
                                           line(30, 1, 0, {excluded}), line(20, 1)};
    const TicketTotals t = calculateItemsValues(lines, options(2, "colombia"));
    ASSERT_EQ(t.taxes.size(), 2u);
    EXPECT_EQ(t.taxes[0].value, 38);
    EXPECT_EQ(t.taxes[0].name, "IVA (19.00%)");
    EXPECT_EQ(t.taxes[1].name, "IVA (0.00%) - Excluido");
    EXPECT_EQ(t.taxes[1].rate, "Excluido");
    const std::vector<SubtotalByTax> byTax = {{"1", 200}, {"4", 30}, {"", 20}};
    EXPECT_EQ(t.subTotalByTax, byTax);
    // Both taxes have type IVA, so there is one entry by type although there are two by id.
    const std::vector<TaxByType> byType = {{"IVA", "IVA", 38}};
    EXPECT_EQ(t.taxesByType, byType);
    EXPECT_EQ(t.total, 288);
    // Adds up quantities, not lines: 1 + 2 + 1 + 1.
    EXPECT_EQ(t.itemsCount, 5);

    // Outside Colombia the rate text stays empty.
    EXPECT_EQ(calculateItemsValues(lines, options(2, "peru")).taxes[1].rate, "");
}

TEST(Totals, Tips) {
    Tip percentage;
    percentage.include = true;
    percentage.percentage = 10;
    Tip missing = percentage;
    // An empty percentage is not 0: it is expected to charge the same 10 % as above.
    missing.percentage.reset();
    Tip value;
    value.include = true;
    value.type = "VALUE";
    value.value = Decimal::fromText("150.456");
    Tip notIncluded = percentage;
    notIncluded.include = false;

    struct Case {
        const char* name;
        Tip tip;
        const char* tipValue;
        const char* total;
    };
    // Subtotal 1000, 10 % off, IVA 19 % on 900: 1071 before the tip.
    const Case cases[] = {
        {"percentage of the subtotal before discount", percentage, "100", "1171"},
        {"missing percentage charges 10", missing, "100", "1171"},
        {"value", value, "150.46", "1221.46"},
        {"not included", notIncluded, "0", "1071"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TicketTotals t = calculateItemsValues({line(1000, 1, 10, {kIva19})}, options(2, "colombia", c.tip));
        EXPECT_EQ(t.tip, D(c.tipValue));
        EXPECT_EQ(t.total, D(c.total));
        EXPECT_EQ(t.totalWhitoutTips, 1071);
    }
}

TEST(Totals, DominicanTaxedAndExemptSubtotals) {
    const json itbis = tax("5", "ITBIS", "18", "ITBIS");
    const json exempt = tax("6", "Exento", "0", "EXENTO");
    // Its percentage is above zero, yet a case below expects its line on the exempt side, so the
    // split cannot rest on the percentage alone.
    const json propina = tax("7", "Propina", "10", "PROPINA");
    struct Case {
        const char* name;
        std::vector<TicketLine> lines;
        const char* taxed;
        const char* exempt;
    };
    // Sharing out the ticket's whole discount would fail the second case: 60 off 200 is 30 %,
    // leaving 70 and 70 instead of 90 and 50.
    const Case cases[] = {
        // Each line after its own discount: 10 % off both lines, taxed 90 and exempt 45.
        {"mixed", {line(100, 1, 10, {itbis}), line(50, 1, 10, {exempt})}, "90", "45"},
        // The exempt line's larger discount stays on the exempt part.
        {"discounts differ", {line(100, 1, 10, {itbis}), line(100, 1, 50, {exempt})}, "90", "50"},
        {"only 0 % and tips", {line(100, 1, 0, {exempt}), line(50, 1, 0, {propina})}, "0", "150"},
        {"no taxes", {line(80, 1)}, "0", "80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TicketTotals t = calculateItemsValues(c.lines, options(2, "republicaDominicana"));
        EXPECT_EQ(t.taxedSubtotal, D(c.taxed));
        EXPECT_EQ(t.exemptSubtotal, D(c.exempt));
    }
    EXPECT_EQ(calculateItemsValues({line(100, 1, 0, {itbis})}, options(2, "colombia")).taxedSubtotal, 0);
}

TEST(Totals, MexicoTotalAddsPartsInCents) {
    // 1.004 with three 10 % taxes: 1.00 + 3 × 0.10 in Mexico, 1.3052 rounded elsewhere.
    const TicketLine l = line("1.004", 1, 0, {tax("1", "A", "10"), tax("2", "B", "10"), tax("3", "C", "10")});
    // Both countries use full precision, so the cent between them comes from how Mexico adds, not
    // from the mode. Each tax is 0.1004, and rounding the parts first loses the 0.0052 that lifts
    // the other total to 1.31.
    EXPECT_EQ(calculateItemsValues({l}, options(2, "mexico")).total, D("1.30"));
    EXPECT_EQ(calculateItemsValues({l}, options(2, "colombia")).total, D("1.31"));
}

TEST(Totals, PrecisionModeByCountryAndRules) {
    for (const char* c : {"costaRica", "peru", "republicaDominicana", "usa"})
        EXPECT_EQ(precisionMode(c, json::object()), PrecisionMode::Rounded) << c;
    for (const char* c : {"other", "spain", "chile", "argentina", "colombia", "mexico", "panama"})
        EXPECT_EQ(precisionMode(c, json::object()), PrecisionMode::Full) << c;
    PrecisionRules rules;
    // Ids are text in the rules but must also match a company whose id is the number 77.
    rules.companyIds = {"77"};
    // Tied to a country and matched against part of the plan name, so pyme-2024 is Rounded in
    // mexico and stays Full in colombia.
    rules.planKeywords = {"mexico:pyme"};
    EXPECT_EQ(precisionMode("colombia", {{"id", 77}}, rules), PrecisionMode::Rounded);
    EXPECT_EQ(precisionMode("colombia", {{"id", 78}}, rules), PrecisionMode::Full);
    EXPECT_EQ(precisionMode("mexico", {{"plan", "pyme-2024"}}, rules), PrecisionMode::Rounded);
    EXPECT_EQ(precisionMode("colombia", {{"plan", "pyme-2024"}}, rules), PrecisionMode::Full);
}

TEST(Totals, UpdateItemPrice) {
    // The cases share this line and reset priceModified alone, so they depend on updateItemPrice
    // leaving the stored prices as they are.
    TicketLine l = lineFromJson({{"id", "1"},
                                 {"name", "x"},
                                 {"price", {{{"idPriceList", "1"}, {"price", 100}}, {{"idPriceList", "2"}, {"price", 80}}}}});
    struct Case {
        const char* name;
        bool priceModified;
        std::optional<std::string> list;
        std::optional<Decimal> rate;
        bool currency;
        const char* price;
    };
    // The list is applied first, then the currency: 80 / 3 = 26.6667. A price set by hand skips
    // the list but not the conversion, 100 / 4 = 25.
    const Case cases[] = {
        {"main price", false, std::nullopt, std::nullopt, false, "100"},
        {"price list", false, "2", std::nullopt, false, "80"},
        {"unknown list keeps the main price", false, "9", std::nullopt, false, "100"},
        {"price set by hand ignores the list", true, "2", std::nullopt, false, "100"},
        {"currency divides and rounds to 4", false, "2", Decimal(3), true, "26.6667"},
        {"exchange rate 0 counts 1", false, std::nullopt, Decimal(0), true, "100"},
        {"priced by hand still converted", true, "2", Decimal(4), true, "25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        l.priceModified = c.priceModified;
        EXPECT_EQ(updateItemPrice(l, c.list, c.rate, c.currency), D(c.price));
    }
}

TEST(Totals, FormatCurrencyMoneyPerCountry) {
    const Decimal amount = Decimal::fromText("-1234567.5");
    const std::pair<const char*, const char*> cases[] = {
        {"colombia", "-$1.234.567,5"},  {"republicaDominicana", "-$1,234,567.5"}, {"mexico", "-$1,234,567.5"},
        {"peru", "-S/ 1,234,567.5"},    {"costaRica", "-₡1.234.567,5"},          {"usa", "-$1,234,567.5"},
        {"spain", "-€1.234.567,5"},     {"panama", "-$1,234,567.5"},              {"argentina", "-$1.234.567,5"},
        {"chile", "-$1,234,567.5"},
    };
    for (const auto& [country, text] : cases) EXPECT_EQ(formatCurrencyMoney(amount, country), text) << country;
    // Without a digit count the text keeps up to six decimals, rounding the seventh.
    EXPECT_EQ(formatCurrencyMoney(Decimal::fromText("0.1234567"), "colombia"), "$0,123457");
    EXPECT_EQ(formatCurrencyMoney(Decimal::fromText("2.005"), "usa", 2), "$2.01");
    // Here 2 is an upper limit and not a width: a whole amount gets no decimals, unlike the screen
    // format below, which pads.
    EXPECT_EQ(formatCurrencyMoney(1000, "spain", 2), "€1.000");
}

TEST(Totals, ScreenFormat) {
    tendra::AuthSlice auth;
    auth.user = {{"company", {{"decimalPrecision", 2}, {"decimalSeparator", ","}, {"currency", {{"symbol", "$"}}}}}};
    const Decimal amount = Decimal::fromText("1234.5");
    EXPECT_EQ(tendra::formatMoney(amount, screenMoneyFormat(auth, nullptr)), "$1.234,50");
    // A currency passed in replaces the symbol, while separators and precision remain the
    // company's.
    EXPECT_EQ(tendra::formatMoney(amount, screenMoneyFormat(auth, {{"symbol", "US$"}})), "US$1.234,50");
    // With neither separator nor currency set, the text has no symbol and a comma between
    // thousands; 1234.5 rounds half up to 1235.
    auth.user = {{"company", {{"decimalPrecision", 0}}}};
    EXPECT_EQ(tendra::formatMoney(amount, screenMoneyFormat(auth, nullptr)), "1,235");
}

TEST(SaleTypes, LineSurvivesItsJson) {
    json item = {{"id", "12"},
                 {"name", "Combo"},
                 {"type", "kit"},
                 {"reference", {{"reference", "REF-1"}}},
                 {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", "1500.50"}}}},
                 {"tax", {kIva19}},
                 {"inventory", {{"negativeSale", false}, {"warehouses", {{{"id", 1}, {"availableQuantity", 4}}}}}},
                 {"subitems", {{{"item", {{"id", 3}, {"name", "Pan"}, {"inventory", {{"negativeSale", false}}}}},
                                {"quantity", 2}}}},
                 {"productKey", "P-1"},
                 {"images", {{{"url", "https://x/1.png"}}}}};
    TicketLine l = lineFromJson(item);
    EXPECT_EQ(l.reference, "REF-1");
    EXPECT_EQ(l.price, D("1500.5"));
    EXPECT_EQ(l.originalPrice, D("1500.5"));
    EXPECT_EQ(l.subitems.at(0).quantity, 2);
    // The warehouse id is a number in the JSON but is looked up as text.
    EXPECT_EQ(l.inventory.warehouse("1")->availableQuantity, Decimal(4));
    l.quantity = D("2.50");
    l.discount = 5;
    l.discountNature = "Cliente frecuente";
    // productKey must come out under its own name. The discount, a plain number in the line
    // builder above, is written as an object so that its nature travels with it.
    const json stored = toJson(l);
    EXPECT_EQ(stored["productKey"], "P-1");
    EXPECT_EQ(stored["discount"]["nature"], "Cliente frecuente");
    // Passing through dump and parse checks what survives as text, not just what the json object
    // holds in memory.
    EXPECT_EQ(lineFromJson(json::parse(stored.dump())), l);
}

}  // namespace
