/*
 * Checks the refund rules by calling them directly on data built in memory, from the limits on
 * amounts to the JSON that refundInput produces. The first test reads the cash limit out of a
 * Store prepared by fillState; the others fill their forms, refunds and contexts by hand. Ticket
 * lines come from item, which goes through the JSON reader instead of setting fields. Amounts with
 * cents are written as text, so one-cent boundaries such as 79.99 against 80 never pass through
 * floating point. Several tests keep changing one object, so their steps depend on the order they
 * are written in.
 */
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "refunds/Refund.h"
#include "refunds/RefundRules.h"
#include "refunds/RefundService.h"
#include "shifts/Shifts.h"

#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::refunds;
using nlohmann::json;

namespace {

// Builds a line whose first price is list 1, General, at the given price; entries in priceLists
// are appended after it. A line made with price 100 and a list 2 entry of 80 can therefore be
// repriced by choosing list 2.
sale::TicketLine item(const char* id, const char* price, const char* unit = "unit",
                      json priceLists = json::array()) {
    json prices = json::array({{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}});
    for (const auto& entry : priceLists) prices.push_back(entry);
    return sale::lineFromJson({{"id", id},
                               {"name", std::string("Item ") + id},
                               {"price", prices},
                               {"tax", json::array({{{"id", 3}, {"name", "IVA"}, {"percentage", "19"}, {"status", "active"}}})},
                               {"inventory", {{"unit", unit}}}});
}

// A company with shifts in use and an open shift whose drawer holds 50 (base 50, nothing else);
// the station's cash account is 10, account 11 is a bank.
void fillState(Store& state, const char* country = "peru") {
    state.registerSlice<AppSlice>();
    registerCompanySlices(state);
    state.registerSlice<shifts::ShiftsSlice>();
    state.registerSlice<ActiveRefund>();
    // The company is nested in the signed-in user, so it reaches the store through AuthSlice
    // below. The country argument ends up in applicationVersion, and both shift flags are on.
    const json company = {{"id", 1},
                          {"applicationVersion", country},
                          {"decimalPrecision", 2},
                          {"currency", {{"code", "PEN"}, {"symbol", "S/"}}},
                          {"localSettings", {{"shiftsConfigured", true}, {"shiftsEnabled", true}}}};
    state.update<AuthSlice>([&](AuthSlice& a) { a.user = {{"id", 1}, {"company", company}}; });
    state.update<AppSlice>([](AppSlice& app) {
        // idCash has to match the id of the cash row in the banks below. The tests rely on 10
        // being the station's own drawer and 11 being another account.
        app.station = {{"id", 1}, {"idCash", 10}, {"idWarehouse", 1}, {"idCostCenter", nullptr}};
    });
    state.update<BanksSlice>([](BanksSlice& banks) {
        banks.data = json::array({{{"id", 10}, {"name", "Caja general"}, {"status", "active"}, {"type", "cash"}},
                                  {{"id", 11}, {"name", "Banco"}, {"status", "active"}, {"type", "bank"}}});
    });
    state.update<shifts::ShiftsSlice>([](shifts::ShiftsSlice& s) {
        // The starting amount is the only money recorded for the shift, which is why the first
        // test expects exactly 50 available.
        s.currentShiftStatus = {{"id", 7}, {"status", "open"}, {"startingAmount", 50}};
    });
}

// A null pointer gives an empty optional, so a case can leave a field unfilled, which is different
// from entering zero.
std::optional<Decimal> amount(const char* text) {
    if (!text) return std::nullopt;
    return Decimal::fromText(text);
}

}  // namespace

TEST(RefundAmounts, CashFromTheDrawerIsLimitedByTheOpenShift) {
    // The expected messages below are Spanish literals compared word for word, so the language is
    // set before any validation runs.
    Texts::instance().init(QStringLiteral("es"));
    Store state;
    fillState(state);
    const CashLimit limit = cashLimit(state);
    // Stops the test here if no limit applies, since the available amount and the cases below only
    // make sense with one.
    ASSERT_TRUE(limit.limited);
    EXPECT_EQ(limit.available, Decimal(50));
    const QString cashAccount = stationCashAccount(state);
    EXPECT_EQ(cashAccount, QStringLiteral("10"));

    // The balance of 100 is above both credits used with this invoice, 10 and 90, so the combined
    // cases are decided by the drawer or the refund total, not by the pending balance.
    const json invoice = {{"id", 5}, {"balance", 100}, {"totalPaid", 0}};
    const QString noCash = QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja");
    const QString aboveTotal = QStringLiteral("El monto debe ser menor o igual que el total de la devolución");
    const QString combinedAbove = QStringLiteral("El monto combinado debe ser menor o igual al total de la devolución");
    const QString aboveBalance = QStringLiteral("El monto a devolver excede el monto de la factura");
    // An empty expected string means no message. Both fields are compared in every case, so a
    // stray message on the other field fails as well.
    struct Case {
        const char* name;
        const char* method;
        const char* cash;
        const char* account;
        const char* credit;
        json document;
        QString cashError;
        QString creditError;
    };
    // The refund total is 120 and the drawer holds 50. Plain cash of 60 fails from account 10 but
    // passes from 11, while a combined refund is held to the drawer even from 11. Exactly 50
    // passes. In the combined case 40 + 90 = 130 exceeds 120, and the message appears on both
    // fields.
    const std::vector<Case> cases = {
        {"60 from the cash account", kCash, "60", "10", nullptr, nullptr, noCash, {}},
        {"60 from a bank account", kCash, "60", "11", nullptr, nullptr, {}, {}},
        {"50 from the cash account", kCash, "50", "10", nullptr, nullptr, {}, {}},
        {"combined 60 from a bank account", kCombined, "60", "11", "10", invoice, noCash, {}},
        {"above the refund total", kCash, "120.01", "11", nullptr, nullptr, aboveTotal, {}},
        {"combined above the total", kCombined, "40", "11", "90", invoice, combinedAbove, combinedAbove},
        {"credit above the pending balance", kInvoice, nullptr, "", "80", json{{"id", 6}, {"balance", "79.99"}}, {}, aboveBalance},
        {"credit equal to the pending balance", kInvoice, nullptr, "", "80", json{{"id", 6}, {"balance", "80"}}, {}, {}},
    };
    for (const Case& c : cases) {
        AmountsForm form;
        form.method = QString::fromLatin1(c.method);
        form.cashAmount = amount(c.cash);
        form.account = QString::fromLatin1(c.account);
        form.creditAmount = amount(c.credit);
        form.invoice = c.document;
        const AmountsErrors errors = validateAmounts(form, Decimal(120), limit, cashAccount);
        EXPECT_EQ(errors.cashAmount, c.cashError) << c.name;
        EXPECT_EQ(errors.creditAmount, c.creditError) << c.name;
    }
}

TEST(RefundAmounts, DocumentWizardCashMustEqualTheTotalAndCreditsStayWithinTheBalance) {
    Texts::instance().init(QStringLiteral("es"));
    const CashLimit none;
    DocumentAmountsForm cash;
    cash.method = QString::fromLatin1(kCash);
    cash.account = QStringLiteral("11");
    // One cent short is refused here, whereas validateAmounts in the test above accepts 50 against
    // a total of 120. Account 11 is not the station's 10, so only the comparison with the total is
    // at stake.
    cash.cashAmount = Decimal::fromText("99.99");
    EXPECT_FALSE(validateDocumentAmounts(cash, Decimal::fromText("100.00"), none, QStringLiteral("10")).ok());
    // "100" must match "100.00": the amounts are compared by value, not by their written decimals.
    cash.cashAmount = Decimal::fromText("100");
    EXPECT_TRUE(validateDocumentAmounts(cash, Decimal::fromText("100.00"), none, QStringLiteral("10")).ok());

    DocumentAmountsForm credit;
    credit.method = QString::fromLatin1(kCreditToSales);
    // No credit amount is entered in this form, so the refund total itself is measured against the
    // balance: 100 fits, 100.01 does not.
    credit.invoice = {{"id", 1}, {"balance", "100"}};
    EXPECT_TRUE(validateDocumentAmounts(credit, Decimal(100), none, {}).ok());
    EXPECT_FALSE(validateDocumentAmounts(credit, Decimal::fromText("100.01"), none, {}).ok());

    // The lines step stops at the same balance, and lets an equal total through.
    ActiveRefund refund;
    refund.isAllItemsPupaleted = true;
    refund.items.push_back(item("1", "100"));
    EXPECT_TRUE(linesBlock(refund, QString::fromLatin1(kCreditToSales), true, Decimal(100), credit.invoice).isEmpty());
    EXPECT_FALSE(linesBlock(refund, QString::fromLatin1(kCreditToSales), true, Decimal::fromText("100.01"), credit.invoice).isEmpty());
    // With the flag off the step is blocked even for a total of 1, far below the balance of 100,
    // so the flag blocks independently of the amount.
    refund.isAllItemsPupaleted = false;
    EXPECT_FALSE(linesBlock(refund, QString::fromLatin1(kCreditToSales), true, Decimal(1), credit.invoice).isEmpty());
}

TEST(RefundDetails, EverySpanishMethodNeedsADocument) {
    // The form is complete except for the invoice. Adding it to the same form must make it valid,
    // which proves the invoice was the only thing missing for that method.
    for (const char* method : {kRectificativeInSimplifiedInvoice, kRest, kErrorOrModification, kContest, kUncollectibleDebt,
                               kNoElectronicSimplifiedInvoice, kNoElectronicOrdinaryInvoice}) {
        DetailsForm form;
        form.country = QStringLiteral("spain");
        form.method = QString::fromLatin1(method);
        form.client = {{"id", 1}};
        form.numeration = {{"id", 2}};
        form.date = QDate(2026, 12, 14);
        form.simpleCause = QStringLiteral("Devolución");
        EXPECT_TRUE(validateDetails(form).fields.contains(QStringLiteral("invoice"))) << method;
        form.invoice = {{"id", 9}};
        EXPECT_TRUE(validateDetails(form).ok()) << method;
    }
}

TEST(RefundLines, PriceRuleAndLineOperations) {
    ActiveRefund refund;
    const json lists = json::array({{{"idPriceList", "2"}, {"name", "Mayorista"}, {"price", "80"}}});
    // Adding the same item twice gives one line with quantity 2, not two lines. The size is
    // asserted before indexing because a failed ASSERT ends the test.
    addItem(refund, item("1", "100", "unit", lists));
    addItem(refund, item("1", "100", "unit", lists));
    ASSERT_EQ(refund.items.size(), 1u);
    EXPECT_EQ(refund.items[0].quantity, Decimal(2));

    // A line from a document keeps the price charged whatever the list or currency.
    sale::TicketLine fromDocument = item("2", "100", "unit", lists);
    fromDocument.price = Decimal::fromText("95");
    fromDocument.quantity = 3;
    populateItem(refund, fromDocument);

    // Both settings act together on the first line: list 2 gives 80, and 80 / 4 = 20. Passing null
    // for both afterwards brings back the General price of 100.
    setSettings(refund, json{{"id", "2"}}, json{{"code", "USD"}, {"exchangeRate", "4"}});
    EXPECT_EQ(refund.items[0].price, Decimal(20));  // 80 in the list, at 4 a dollar
    EXPECT_EQ(refund.items[1].price, Decimal(95));
    setSettings(refund, nullptr, nullptr);
    EXPECT_EQ(refund.items[0].price, Decimal(100));

    decreaseItem(refund, 0);
    decreaseItem(refund, 0);
    EXPECT_EQ(refund.items[0].quantity, Decimal(1));  // never below 1

    // An item deleted elsewhere leaves with every line of it.
    sale::TicketLine edited = refund.items[0];
    // The copy in edited was taken before this add, so it still has quantity 1 when updateItem
    // puts it back. Three lines at the end, and one after the removal, mean that two separate
    // lines carried id 1; removal has to go by id and not stop at the first match.
    addItem(refund, item("1", "100"));
    updateItem(refund, 0, edited);
    addItem(refund, item("1", "100"));
    ASSERT_EQ(refund.items.size(), 3u);
    removeItemByEvent(refund, "1");
    ASSERT_EQ(refund.items.size(), 1u);
    EXPECT_EQ(refund.items[0].id, "2");
}

TEST(RefundInput, CountryAdjustmentsAndTheValuesSent) {
    RefundInputContext context;
    context.country = QStringLiteral("argentina");
    context.station = {{"id", 4}, {"idWarehouse", 1}, {"idCostCenter", nullptr}};
    context.electronicInvoicing = true;
    context.today = QDate(2026, 12, 14);
    context.refund.decimal = 2;
    context.refund.country = "argentina";
    context.mainCurrency = QStringLiteral("ARS");
    // The values in the loop below choose no numeration, so this station one is used, and only its
    // id is sent.
    context.stationRefundNumeration = {{"id", 30}, {"documentType", "creditNote"}};

    struct Case {
        const char* name;
        std::vector<const char*> units;
        json saleConcept;
        json start;
    };
    // One service among the lines is enough to require service dates, which take today's date from
    // the context. With products only, both dates are null.
    const std::vector<Case> cases = {
        {"services only", {"service", "service"}, "SERVICES", "2026-12-14"},
        {"services and products", {"service", "unit"}, "PRODUCTS_SERVICES", "2026-12-14"},
        {"products only", {"unit"}, "PRODUCTS", nullptr},
    };
    for (const Case& c : cases) {
        ActiveRefund refund;
        int id = 1;
        // The temporary string lives until the end of this statement, and item copies the text
        // into JSON, so the pointer is not kept.
        for (const char* unit : c.units) refund.items.push_back(item(std::to_string(id++).c_str(), "10", unit));
        RefundValues values;
        values.method = QString::fromLatin1(kCash);
        // The result is const, and reading a missing key of a const json is not allowed. The keys
        // must therefore be present even when their value is null.
        const json input = refundInput(refund, values, context);
        EXPECT_EQ(input["saleConcept"], c.saleConcept) << c.name;
        EXPECT_EQ(input["startDateService"], c.start) << c.name;
        EXPECT_EQ(input["endDateService"], c.start) << c.name;
        EXPECT_EQ(input["numberTemplate"], json({{"id", 30}})) << c.name;
        // The main currency is sent as no currency at all.
        EXPECT_EQ(input["currency"], json({{"code", nullptr}, {"exchangeRate", nullptr}})) << c.name;
    }

    // The date chosen is the date sent; money goes back with today's date.
    ActiveRefund refund;
    refund.items.push_back(item("1", "10"));
    refund.currency = {{"code", "USD"}, {"exchangeRate", "1000"}};
    RefundValues values;
    values.method = QString::fromLatin1(kCombined);
    values.date = QDate(2026, 12, 1);
    values.money = MoneyRefund{Decimal(5), QStringLiteral("10"), QString()};
    values.credit = DocumentCredit{json{{"id", 77}}, Decimal(3)};
    // Only the country changes in the context. The station numeration 30 is still set, so the null
    // numberTemplate below comes from the country and not from a lack of numbering.
    context.country = QStringLiteral("mexico");
    const json input = refundInput(refund, values, context);
    EXPECT_EQ(input["date"], "2026-12-01");
    EXPECT_EQ(input["refunds"][0]["date"], "2026-12-14");
    // The amount must be a JSON number: the text "3" would not compare equal to 3.
    EXPECT_EQ(input["invoices"], json::array({{{"id", 77}, {"amount", 3}}}));
    EXPECT_EQ(input["currency"]["code"], "USD");
    EXPECT_TRUE(input["numberTemplate"].is_null());  // no refund numberings in Mexico
    EXPECT_TRUE(input["saleConcept"].is_null());

    // Colombia stamps a refund in an electronic numbering of an electronic company.
    context.country = QStringLiteral("colombia");
    // Electronic invoicing has been on in the context since the start, so the two calls differ
    // only in the numeration, and isElectronic alone flips the stamp.
    values.numeration = {{"id", 31}, {"isElectronic", true}};
    EXPECT_EQ(refundInput(refund, values, context)["stamp"]["generateStamp"], true);
    values.numeration = {{"id", 32}, {"isElectronic", false}};
    EXPECT_EQ(refundInput(refund, values, context)["stamp"]["generateStamp"], false);
}

TEST(RefundInput, ATipGivenBackCarriesTheDocumentsCharge) {
    RefundInputContext context;
    context.country = QStringLiteral("colombia");
    context.today = QDate(2026, 12, 14);
    context.refund.decimal = 2;
    context.refund.country = "colombia";
    const json invoice = {{"id", 9}, {"additionalCharges", json::array({{{"idCharge", "c-1"}, {"amount", "5.00"}}})}};
    ActiveRefund refund;
    refund.items.push_back(item("1", "50"));
    // The tip travels in two parts: its amount sits in the refund, and the id of its charge goes
    // in the values. refundInput joins them into one additional charge.
    refund.tip = initialTip(invoice, json::object());
    RefundValues values;
    values.method = QString::fromLatin1(kCreditToSales);
    values.tipChargeId = documentTip(invoice)->idCharge;
    const json input = refundInput(refund, values, context);
    ASSERT_EQ(input["additionalCharges"].size(), 1u);
    EXPECT_EQ(input["additionalCharges"][0]["id"], "c-1");
    // Reading the amount back as a Decimal compares 5 with the document's "5.00" by value,
    // whatever decimals are sent.
    EXPECT_EQ(Decimal::fromJson(input["additionalCharges"][0]["amount"], Decimal()), Decimal(5));
}
