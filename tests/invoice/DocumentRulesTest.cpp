/*
 * Runs the invoice rules over a real state and local database: a ticket and its payments are
 * prepared into a document, the document is transformed into a request body, and validation either
 * accepts the document or refuses it. The fixture signs in a company of a chosen country with a
 * station, one numeration and one line of 1000. Tests adjust that state and then compare members
 * of the document and the body. The order matters: signing in rebuilds the company, user, station,
 * numeration and ticket lines, so changes to them must come afterwards, and edits to the company
 * count only once they are applied to the signed-in user. Bodies made through the fixture also
 * pass the sandbox's shape check.
 */
#include "invoice/DocumentRules.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sale/Ticket.h"
#include "sandbox/InvoiceInputShape.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::invoice;
using nlohmann::json;

namespace {

// Marker for the expected tables: a member holding this text must not exist in the document at
// all. An expected null is a different claim, namely that the member is present and null.
const char* const kAbsent = "<absent>";

const std::vector<std::string> kCountries = {"mexico", "colombia", "spain", "other", "usa", "argentina",
                                             "costaRica", "panama", "republicaDominicana", "peru"};

// Baseline company that the tests adjust after signing in. Several values are chosen for their
// effect: zero decimals lets the Mexican cents test show that precision is ignored there, the
// identification has 12 characters so a Mexican regime is not sent, tips start disabled, and the
// e-mail, phone, city and department are the fallbacks for a station that lacks its own.
json companyRecord(const std::string& country) {
    return {{"id", "1001"},
            {"applicationVersion", country},
            {"identification", "ADC180523KJ4"},
            {"decimalPrecision", 0},
            {"currency", {{"code", "XXX"}, {"symbol", "$"}, {"exchangeRate", 1}}},
            {"settings", {{"electronicInvoicing", false}}},
            {"localSettings", {{"tipEnabled", false}, {"tipAdditionalChargeId", "7"}}},
            {"invoicePreferences", {{"defaultTermsAndConditions", "Cambios en 30 días"}}},
            {"email", "contacto@empresa.test"},
            {"phone", "6045550000"},
            {"tradeName", "Empresa"},
            {"regimes", json::array()},
            {"address", {{"address", "Calle 10 # 5-20"}, {"city", "Medellín"}, {"department", "Antioquia"}}}};
}

// The next number 41 is what preparation predicts for the document, and the maximum of 1000 is
// what validation compares it with, so a document numbered 1001 is refused. The type and the
// electronic flag are parameters because the stamp and several country rules depend on them.
json numerationRecord(const std::string& type, bool electronic) {
    return {{"id", 11},       {"name", "Principal"}, {"documentType", type}, {"isElectronic", electronic},
            {"status", "active"}, {"autoincrement", true}, {"nextInvoiceNumber", 41}, {"maxInvoiceNumber", 1000},
            {"prefix", "POS"}};
}

// The price sits in a one-element list for price list 1, the list that the station uses, so the
// line takes this price without a discount. The unit matters only to the Argentine concept, where
// "service" turns the line into a service.
json product(const char* id, int price, const char* unit = "unit") {
    return {{"id", id},
            {"name", std::string("Item ") + id},
            {"type", "product"},
            {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}}},
            {"tax", json::array()},
            {"inventory", {{"unit", unit}}}};
}

// Payments at hand-over, in the order cash, debit, credit, transfer, so paid(0, 1000) is a debit
// card payment. The bank ids reappear as the account of the matching payment: a transfer is booked
// to 23. The seller carries an identification on purpose, since the document must keep only the id
// and name.
sale::HandOver paid(int cash, int debit = 0, int credit = 0, int transfer = 0) {
    sale::HandOver h;
    // The aggregate takes credit before debit, unlike this function's parameters. Swapping the two
    // would still compile, as they are all integers, and would silently turn debit cases into
    // credit ones.
    h.payments = {cash, credit, debit, transfer};
    h.banks.debit = 21;
    h.banks.credit = 22;
    h.banks.transfer = 23;
    h.idPaymentMethodLocal = 3;
    h.seller = {{"id", 5}, {"name", "Ana"}, {"identification", "123"}};
    return h;
}

// A signed-in company with a station, one numeration and a ticket of one line of 1000, over a real
// state and local database.
struct Rules : ::testing::Test {
    // Members are constructed in the order written and destroyed in reverse, and the later ones
    // are built from the earlier ones: the settings need the directory, the requester needs the
    // network, clock and settings, and the context needs nearly all of them. Keep this order when
    // adding a member.
    test::TempDir dir;
    VirtualClock clock;  // 2026-01-01 00:00 UTC: 2025-12-31 19:00 in Bogotá
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    services::ServiceClients clients{network, requester, settings, AppConfig()};
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    std::unique_ptr<store::Context> ctx;

    json company;
    json client = {{"id", "77"}, {"name", "Cliente"}, {"term", {{"days", 30}}}};

    // The slices are registered before any test updates them, and the database is opened before
    // the context is built around it. ASSERT_TRUE ends the setup if the database can't start, so
    // no test body runs on a half-built fixture.
    void SetUp() override {
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<sale::ActiveInvoice>();
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, clients, cache, db, {}, {}, {}, {}, {}, {}});
        // The zone puts the local day one behind UTC: midnight on 1 January is still 19:00 on 31
        // December. A rule that took its date from UTC would give 2026-01-01 and fail the date
        // checks.
        clock.setTimeZone(QTimeZone("America/Bogota"));
    }
    // The requester is closed before the network manager it was built on, and both before the
    // members are destroyed.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // The company of `country`; `electronic`: it invoices electronically.
    void signIn(const std::string& country, bool electronic = false) {
        // Starts again from the baseline, so company edits from an earlier loop pass do not leak
        // into the next. Ticket fields that selling does not touch, such as the tip, payment term
        // or economic activity, survive a new sign-in, which is why looping tests set them on each
        // pass.
        company = companyRecord(country);
        company["settings"]["electronicInvoicing"] = electronic;
        applyCompany();
        state.update<AppSlice>([](AppSlice& app) {
            // The missing phone and trade name are null while the e-mail is an empty string, so
            // both kinds of missing value are covered by the fallback to the company. The combined
            // address is the only source of a city and department here.
            app.station = {{"id", "2"},           {"name", "Caja 1"},       {"idWarehouse", 1},  {"idCostCenter", 4},
                           {"idPriceList", 1},    {"address", "Cra 7 # 12"}, {"phone", nullptr}, {"email", ""},
                           {"tradeName", nullptr}, {"combinedAddress", "Cali, Valle del Cauca"}};
        });
        // The ids in these three lists match the station's idWarehouse, idCostCenter and
        // idPriceList, so the document can resolve warehouse 1 and cost center 4.
        state.update<WarehousesSlice>([](auto& s) { s.data = json::array({{{"id", 1}, {"name", "Principal"}}}); });
        state.update<CostCentersSlice>([](auto& s) { s.data = json::array({{{"id", 4}, {"name", "Ventas"}}}); });
        state.update<PriceListsSlice>([](auto& s) {
            s.data = json::array({{{"id", 1}, {"name", "General"}, {"status", "active"}, {"main", true}}});
        });
        useNumeration(numerationRecord("invoice", false));
        // Selling comes last because the ticket context is computed from the state: the station,
        // company and price lists must already be in place when the line is added.
        sell({product("1", 1000)});
    }
    // Publishes the fixture's company to the signed-in user. Changing `company` alone has no
    // effect on the rules until this runs. It replaces the whole user, so permissions go back to
    // an empty object and a test that denies one must do so afterwards.
    void applyCompany() {
        state.update<AuthSlice>([&](AuthSlice& auth) {
            auth.user = {{"id", "1"}, {"role", "admin"}, {"permissions", json::object()}, {"company", company}};
        });
    }
    // Writes the same record to the list of numerations and to the ticket, so that the two agree
    // whichever of them a rule reads.
    void useNumeration(json numeration) {
        state.update<store::NumerationsSlice>([&](store::NumerationsSlice& s) { store::setNumerations(s, json::array({numeration})); });
        state.update<sale::ActiveInvoice>([&](sale::ActiveInvoice& t) { t.numeration = numeration; });
    }
    // Replaces the lines instead of adding to them: the lines, their originals and the lookup map
    // are cleared together so that none refers to a line of the previous sale. An empty list
    // leaves a ticket without lines, which the Argentine test uses. The fixture's client is
    // attached again each time, undoing any change made directly to the ticket's client.
    void sell(const std::vector<json>& items) {
        const sale::TicketContext tc = sale::ticketContext(state);
        state.update<sale::ActiveInvoice>([&](sale::ActiveInvoice& t) {
            t.items.clear();
            t.originalItems.clear();
            t.itemsMap.clear();
            for (const json& item : items) sale::addItem(t, tc, sale::lineFromJson(item));
            t.client = client;
        });
    }
    template <class F>
    void ticket(F&& change) {
        state.update<sale::ActiveInvoice>(std::forward<F>(change));
    }

    // Preparation yields either a refusal message or the document. A refusal is recorded as a
    // failure but does not stop the test, and the caller gets a JSON null, so a caller that would
    // go on to index the result should first check that it is an object.
    json prepare(const sale::HandOver& handOver) {
        auto result = prepareDocument(*ctx, handOver, false);
        if (auto* message = std::get_if<QString>(&result)) {
            ADD_FAILURE() << message->toStdString();
            return nullptr;
        }
        return std::get<json>(result);
    }
    // Each body built here goes through the shape check as well, so a test that inspects a single
    // member still fails when the rest of the body is malformed. The body is returned even then,
    // and its dump is in the failure text.
    json transform(const json& document) {
        json body = transformDocument(*ctx, document);
        if (auto refused = sandbox::checkInvoiceInput(body)) ADD_FAILURE() << "shape: " << refused->toStdString() << "\n" << body.dump(1);
        return body;
    }
};

// Checks only the members listed in `expected`; others in the document are ignored.
void expectFields(const json& document, const json& expected) {
    for (const auto& [key, value] : expected.items()) {
        if (value == kAbsent) {
            EXPECT_FALSE(document.contains(key)) << key << " is " << document.value(key, json()).dump();
        } else {
            // The fallback text stands for a missing member, so an expected null is met only by a
            // real null. With null as the fallback, a dropped member would pass unnoticed.
            EXPECT_EQ(document.value(key, json("<missing>")), value) << key;
        }
    }
}

}  // namespace

// ---- the fields each country sets ------------------------------------------------------------

TEST_F(Rules, CountryFields) {
    // The last two members have defaults so that most rows can leave them out. A plain payment
    // term of 1 leaves the client's 30 days in force, while a record with 15 days replaces them
    // and gives 2026-01-15.
    struct Case {
        const char* name;
        std::string country;
        bool companyElectronic;
        const char* numerationType;
        bool numerationElectronic;
        sale::HandOver handOver;
        json expected;
        int price = 1000;
        json ticketPaymentTerm = 1;
    };
    // The two stamp objects differ in one flag. Comparison is on the whole object, so an extra
    // member such as Mexico's version would make it fail; the Mexican invoice row spells out its
    // own stamp for that reason.
    const json stamped = {{"generateStamp", true}};
    const json queued = {{"generateStamp", false}};
    const char* today = "2025-12-31";
    const char* term = "2026-01-30";  // today plus the client's 30 days
    // Four members that many countries must leave out entirely. Rows add their own expectations on
    // top.
    const json dropped = {{"type", kAbsent}, {"operationType", kAbsent}, {"paymentTerm", kAbsent}, {"deliveryTerm", kAbsent}};
    // Members of the second object win. The Costa Rican row combines `dropped` with a type of
    // NATIONAL, so the type is expected to be present while the other three stay absent.
    auto with = [](json a, const json& b) {
        a.update(b);
        return a;
    };
    // The sale is 1000 unless a row says otherwise, so paid(1000) settles it and paid(500) or
    // paid(0) leaves credit. Due dates show how countries differ: Costa Rica uses the client's
    // term even when all is received, Mexico and Spain use it only when something is owed, and
    // Peru stays due today with nothing received. Colombia separates nothing received, due at the
    // term, from part received on an electronic invoice, due today. With nothing received its
    // electronic POS ticket reports the form CASH, but its ordinary invoice reports CREDIT.
    const Case cases[] = {
        // Colombia
        {"co electronic POS, nothing received", "colombia", true, "saleTicket", true, paid(0),
         {{"paymentMethod", "INSTRUMENT_NOT_DEFINED"}, {"paymentForm", "CASH"}, {"stamp", stamped}, {"dueDate", term},
          {"type", "NATIONAL"}, {"operationType", "STANDARD"}, {"paymentTerm", 1}, {"deliveryTerm", nullptr},
          {"idPaymentMethodLocal", 3}}},
        {"co ordinary invoice, nothing received", "colombia", true, "invoice", false, paid(0),
         {{"paymentMethod", nullptr}, {"paymentForm", "CREDIT"}, {"stamp", queued}, {"dueDate", term}}},
        {"co ticket payment term replaces the client's", "colombia", false, "invoice", false, paid(0),
         {{"dueDate", "2026-01-15"}}, 1000, {{"id", 2}, {"days", 15}}},
        {"co electronic invoice, part received", "colombia", true, "invoice", true, paid(500),
         {{"paymentMethod", "CASH"}, {"paymentForm", "CREDIT"}, {"stamp", stamped}, {"dueDate", today}}},
        {"co electronic invoice, debit", "colombia", true, "invoice", true, paid(0, 1000),
         {{"paymentMethod", "DEBIT_CARD"}, {"paymentForm", "CASH"}}},
        {"co credit card", "colombia", false, "invoice", false, paid(0, 0, 1000),
         {{"paymentMethod", "CREDIT_CARD"}, {"paymentForm", "CASH"}, {"stamp", queued}}},
        {"co transfer", "colombia", false, "saleTicket", false, paid(0, 0, 0, 1000),
         {{"paymentMethod", "DEBIT_TRANSFER"}, {"paymentForm", "CASH"}}},
        // Costa Rica
        {"cr received exactly the total", "costaRica", false, "invoice", false, paid(1000),
         with(dropped, {{"saleCondition", "01"}, {"paymentMethod", "cash"}, {"type", "NATIONAL"}, {"dueDate", term}})},
        {"cr received less", "costaRica", false, "invoice", false, paid(500), {{"saleCondition", "02"}}},
        {"cr card", "costaRica", false, "invoice", false, paid(0, 1000), {{"paymentMethod", "card"}, {"stamp", queued}}},
        {"cr transfer, electronic", "costaRica", true, "invoice", true, paid(0, 0, 0, 1000),
         {{"paymentMethod", "TRANSFER"}, {"stamp", stamped}}},
        // Mexico
        {"mx ticket by transfer", "mexico", false, "saleTicket", false, paid(0, 0, 0, 1000),
         with(dropped, {{"paymentMethod", "transfer"}, {"dueDate", today}, {"stamp", queued}, {"cfdiUse", kAbsent},
                        {"regime", nullptr}})},
        {"mx credit sale", "mexico", false, "saleTicket", false, paid(500), {{"dueDate", term}, {"paymentMethod", "cash"}}},
        {"mx invoice numeration", "mexico", false, "invoice", false, paid(1000),
         {{"stamp", {{"generateStamp", true}, {"version", "4.0"}}}, {"cfdiUse", "G03"}, {"regimeClient", "SIMPLIFIED_REGIME"}}},
        // Argentina
        {"ar transfer", "argentina", false, "invoice", false, paid(0, 0, 0, 1000),
         with(dropped, {{"saleCondition", "TRANSFER"}, {"paymentMethod", kAbsent}, {"dueDate", term}, {"saleConcept", kAbsent}})},
        {"ar debit", "argentina", false, "invoice", false, paid(0, 1000), {{"saleCondition", "DEBIT_CARD"}}},
        {"ar credit", "argentina", false, "invoice", false, paid(0, 0, 1000), {{"saleCondition", "CREDIT_CARD"}}},
        {"ar cash, electronic", "argentina", true, "invoice", true, paid(1000),
         {{"saleCondition", "CASH"}, {"saleConcept", "PRODUCTS"}, {"startDateService", nullptr}, {"stamp", stamped}}},
        // Peru
        {"pe debit is sent as CASH", "peru", false, "invoice", false, paid(0, 1000),
         {{"paymentMethod", "CASH"}, {"operationType", "INTERNAL_SALE"}, {"type", kAbsent}, {"paymentTerm", kAbsent},
          {"deliveryTerm", kAbsent}}},
        {"pe credit sale stays due today", "peru", true, "invoice", true, paid(0),
         {{"paymentMethod", "CASH"}, {"dueDate", today}, {"stamp", stamped}}},
        // Panama
        {"pa electronic, credit card", "panama", true, "invoice", true, paid(0, 0, 1000),
         {{"saleCondition", "CREDIT_CARD"}, {"stamp", stamped}, {"type", "INTERNAL_OPERATION"}, {"operationType", "SALE"},
          {"saleType", "ORDER"}, {"originApp", "POS"}, {"paymentTerm", kAbsent}}},
        {"pa electronic, debit card", "panama", true, "invoice", true, paid(0, 1000), {{"saleCondition", "DEBIT_CARD"}}},
        {"pa electronic, cash", "panama", true, "invoice", true, paid(1000), {{"saleCondition", "CASH"}}},
        {"pa electronic, nothing received", "panama", true, "invoice", true, paid(0), {{"saleCondition", "CREDIT"}}},
        {"pa not electronic", "panama", false, "invoice", false, paid(1000),
         with(dropped, {{"saleCondition", kAbsent}, {"stamp", queued}, {"dueDate", term}})},
        // Dominican Republic
        {"do free sale", "republicaDominicana", true, "invoice", true, paid(0),
         {{"paymentType", "FREE"}, {"incomeType", "01"}, {"stamp", stamped}}, 0},
        {"do credit", "republicaDominicana", true, "invoice", false, paid(500), {{"paymentType", "CREDIT"}, {"stamp", queued}}},
        {"do cash", "republicaDominicana", true, "invoice", true, paid(1000),
         with(dropped, {{"paymentType", "CASH"}, {"dueDate", term}, {"paymentMethod", "cash"}})},
        {"do without electronic invoicing", "republicaDominicana", false, "invoice", true, paid(1000),
         {{"paymentType", kAbsent}, {"incomeType", kAbsent}, {"stamp", queued}}},
        // Spain
        {"es electronic ticket", "spain", true, "saleTicket", true, paid(1000),
         {{"operationType", "GENERAL_REGIME_AND_OTHERS"}, {"stamp", stamped}, {"dueDate", today}, {"type", kAbsent}}},
        {"es credit sale", "spain", false, "invoice", false, paid(500),
         with(dropped, {{"dueDate", term}, {"stamp", queued}})},
        // International and USA
        {"other transfer is cash", "other", false, "invoice", false, paid(0, 0, 0, 1000),
         with(dropped, {{"paymentMethod", "cash"}, {"dueDate", term}, {"idPaymentMethodLocal", 3}})},
        {"usa", "usa", false, "invoice", false, paid(0, 0, 1000),
         with(dropped, {{"paymentMethod", "credit-card"}, {"idPaymentMethodLocal", kAbsent}, {"dueDate", term}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.country, c.companyElectronic);
        // This replaces the numeration that signing in chose, so it has to follow it; the same
        // holds for the sale below.
        useNumeration(numerationRecord(c.numerationType, c.numerationElectronic));
        sell({product("1", c.price)});
        // Set on every pass because signing in does not reset it; otherwise the 15-day term would
        // carry over to the rows after it.
        ticket([&](sale::ActiveInvoice& t) { t.paymentTerm = c.ticketPaymentTerm; });
        sale::HandOver handOver = c.handOver;
        // Given for every country, so the absence of cfdiUse on a Mexican sale ticket shows that
        // the rule drops it, not that the value was never supplied.
        handOver.cfdiUse = "G03";
        const json document = prepare(handOver);
        ASSERT_TRUE(document.is_object());
        EXPECT_EQ(document["total"], c.price);
        expectFields(document, c.expected);
        // Every country's request is accepted by the service's shape check.
        transform(document);
    }
}

// Follows one Colombian sale of 1000, paid with 600 in cash and 400 by transfer, through both
// stages. The document keeps what the till needs, while the body is narrower and uses other forms
// for several values.
TEST_F(Rules, CommonPreparation) {
    signIn("colombia");
    ticket([](sale::ActiveInvoice& t) { t.globalDiscount = {{"discountType", "global"}}; });
    sale::HandOver handOver = paid(600, 0, 0, 400);
    handOver.anotation = "Sin bolsa";
    handOver.externalPayment = {"pay-1", "nequiPush"};
    const json d = prepare(handOver);

    // Accepts a lower-case random UUID without braces: the third group must start with 4, the
    // version digit.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromStdString(d["id"].get<std::string>()))
                    .hasMatch());
    // With two means of payment the original method is the cash one. The missing tip is null but
    // the missing charges have no member at all, and the seller has lost the identification that
    // the hand-over carried.
    expectFields(d, {{"status", "open"},
                     {"date", "2025-12-31"},
                     {"timestamp", "2025-12-31 19:00:00"},
                     {"termsConditions", "Cambios en 30 días"},
                     {"anotation", "Sin bolsa"},
                     {"costCenter", 4},
                     {"warehouse", 1},
                     {"seller", {{"id", 5}, {"name", "Ana"}}},
                     {"externalPayment", {{"id", "pay-1"}, {"provider", "nequiPush"}}},
                     {"totalReceived", 1000},
                     {"cashReturned", 0},
                     {"originalPaymentMethod", "cash"},
                     {"currency", nullptr},
                     {"originApp", "POS"},
                     {"additionalCharges", kAbsent},
                     {"tip", nullptr},
                     {"globalDiscount", {{"discountType", "global"}}}});
    EXPECT_EQ(d["numberTemplate"]["id"], 11);
    EXPECT_EQ(d["numberTemplate"]["number"], 41) << "the predicted number";
    // Means with a zero amount produce no payment, so only cash and transfer are left, cash first.
    ASSERT_EQ(d["payments"].size(), 2u);
    EXPECT_EQ(d["payments"][1], (json{{"date", "2025-12-31"}, {"account", 23}, {"amount", 400}, {"paymentMethod", "transfer"},
                                      {"numberTemplate", nullptr}}));
    ASSERT_EQ(d["items"].size(), 1u);
    // The product's id is the text "1" on the ticket and the number 1 in the document.
    EXPECT_EQ(d["items"][0]["id"], 1);

    const json body = transform(d);
    // From here on the body is compared with the same document. The external payment's provider is
    // sent under another name, and the seller, client and numeration shrink to their ids, so the
    // predicted number 41 is not sent.
    EXPECT_EQ(body["externalPayment"], (json{{"id", "pay-1"}, {"provider", "wompi"}}));
    EXPECT_EQ(body["seller"], (json{{"id", 5}}));
    EXPECT_EQ(body["client"], "77");
    EXPECT_EQ(body["priceList"], 1);
    EXPECT_EQ(body["idStation"], "2");
    EXPECT_EQ(body["numberTemplate"], (json{{"id", 11}}));
    EXPECT_EQ(body["paymentForm"], "\"CASH\"") << "the payment form travels as JSON text";
    // Quantities travel as text with four decimals.
    EXPECT_EQ(body["items"][0]["quantity"], "1.0000");
    EXPECT_EQ(body["items"][0]["tax"], json::array());
    EXPECT_EQ(body["payments"][1]["account"], (json{{"id", 23}}));
    // The document's null currency becomes an object whose two members are null, whereas its null
    // tip is left out of the body altogether.
    EXPECT_EQ(body["currency"], (json{{"code", nullptr}, {"exchangeRate", nullptr}}));
    EXPECT_FALSE(body.contains("additionalCharges"));
    EXPECT_FALSE(body.contains("tip"));
    EXPECT_FALSE(body.contains("paymentType"));
}

// A foreign currency travels with its rate; the company's own currency is dropped.
TEST_F(Rules, Currency) {
    signIn("colombia");
    // The company's own currency code is XXX, so USD counts as foreign. Preparation keeps it, and
    // the transformation reduces it to code and rate and repeats it on each payment.
    ticket([](sale::ActiveInvoice& t) { t.currency = {{"code", "USD"}, {"exchangeRate", 4000}, {"symbol", "US$"}}; });
    json d = prepare(paid(1000));
    EXPECT_EQ(d["currency"]["code"], "USD");
    json body = transform(d);
    EXPECT_EQ(body["currency"], (json{{"code", "USD"}, {"exchangeRate", 4000}}));
    EXPECT_EQ(body["payments"][0]["currency"], (json{{"code", "USD"}, {"exchangeRate", 4000}}));

    // The same code as the company's, so there is nothing to convert and the document holds null.
    ticket([](sale::ActiveInvoice& t) { t.currency = {{"code", "XXX"}, {"exchangeRate", 1}}; });
    d = prepare(paid(1000));
    EXPECT_EQ(d["currency"], nullptr);
}

// The ticket's own record cannot replace what preparation set, even when a restored ticket carries
// such members.
TEST_F(Rules, TicketFieldsDoNotReplacePreparedOnes) {
    signIn("spain");
    // The ticket is read out as JSON, given members that collide with those of a document, and put
    // back as a restored ticket would be. If preparation let the ticket's members win, the
    // numeration would become 99 and the sale would be dated 2020.
    json restored = state.sliceJson("activeInvoice");
    restored.update({{"id", "ticket-id"}, {"numberTemplate", {{"id", 99}}}, {"timestamp", "2020-01-01 00:00:00"},
                     {"status", "closed"}, {"date", "2020-01-01"}});
    state.setSliceJson("activeInvoice", restored);
    const json d = prepare(paid(1000));
    EXPECT_NE(d["id"], "ticket-id");
    EXPECT_EQ(d["numberTemplate"]["id"], 11);
    EXPECT_EQ(d["timestamp"], "2025-12-31 19:00:00");
    EXPECT_EQ(d["status"], "open");
    EXPECT_EQ(d["date"], "2025-12-31");
}

// Covers an unknown version and an empty one. Both preparation and validation must stop with the
// same message, so a document that already exists is refused too.
TEST_F(Rules, UnknownCountryStopsTheSale) {
    for (const char* version : {"brasil", ""}) {
        SCOPED_TRACE(version);
        signIn(version);
        // Called directly because the fixture's helper would record the expected refusal as a test
        // failure.
        auto result = prepareDocument(*ctx, paid(1000), false);
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), unsupportedCountryMessage());
        EXPECT_FALSE(unsupportedCountryMessage().isEmpty());
        // The document has a client with an id, so a refusal for a missing client cannot be
        // mistaken for this one.
        EXPECT_EQ(validateDocument(*ctx, json{{"id", "x"}, {"client", {{"id", 1}}}}), unsupportedCountryMessage());
    }
}

// ---- tips ------------------------------------------------------------------------------------

TEST_F(Rules, Tip) {
    // Two results are checked separately: the charge, which is the tip owed, and the `tip` list,
    // which says how much of it each means of payment covered.
    struct Case {
        const char* name;
        bool enabled;
        sale::Tip tip;
        sale::HandOver handOver;
        json charges;  // expected additionalCharges (kAbsent: none)
        json tipPaid;  // expected `tip`
    };
    // Ten percent of the 1000 sale is 100. The charge carries that computed amount with a
    // percentage of 0.
    sale::Tip percent;
    percent.include = true;
    percent.percentage = Decimal(10);
    sale::Tip fixed;
    fixed.include = true;
    fixed.type = "VALUE";
    fixed.value = 150;
    const json metadata = {{"items", json::array()}, {"thirdParty", {{"thirdPartyName", ""}, {"identificationNumber", ""}}}};
    // The combined row receives 100 in cash, 500 by debit and 550 by credit, 1150 in all for the
    // sale plus a tip of 150. Cash covers 100 of the tip and credit the other 50, with no share
    // for debit. A single transfer of 90 covers only 90 although the charge stays at 150.
    // Disabling tips removes the charge but not the record of how the tip was paid.
    const Case cases[] = {
        {"percentage, cash", true, percent, paid(1100),
         json::array({{{"id", "7"}, {"percentage", 0}, {"amount", 100}, {"metadata", metadata}}}),
         json::array({{{"amount", 100}, {"paymentMethod", "cash"}}})},
        {"fixed, combined: cash then credit card", true, fixed, paid(100, 500, 550),
         json::array({{{"id", "7"}, {"percentage", 0}, {"amount", 150}, {"metadata", metadata}}}),
         json::array({{{"amount", 100}, {"paymentMethod", "cash"}}, {{"amount", 50}, {"paymentMethod", "credit-card"}}})},
        {"single means pays at most what it received", true, fixed, paid(0, 0, 0, 90),
         json::array({{{"id", "7"}, {"percentage", 0}, {"amount", 150}, {"metadata", metadata}}}),
         json::array({{{"amount", 90}, {"paymentMethod", "transfer"}}})},
        {"tips disabled in the settings", false, percent, paid(1100), kAbsent,
         json::array({{{"amount", 100}, {"paymentMethod", "cash"}}})},
        {"no tip on the ticket", true, sale::Tip{}, paid(1000), kAbsent, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn("colombia");
        // Edited after signing in, which would otherwise restore the disabled setting, and then
        // applied to the user.
        company["localSettings"]["tipEnabled"] = c.enabled;
        applyCompany();
        ticket([&](sale::ActiveInvoice& t) { t.tip = c.tip; });
        const json d = prepare(c.handOver);
        expectFields(d, {{"additionalCharges", c.charges}, {"tip", c.tipPaid}});
        const json body = transform(d);
        if (c.charges == kAbsent) {
            EXPECT_FALSE(body.contains("additionalCharges"));
        } else {
            // The metadata kept in the document is not sent; the body's charge holds only the id,
            // percentage and amount.
            EXPECT_EQ(body["additionalCharges"][0], (json{{"id", "7"}, {"percentage", 0}, {"amount", c.charges[0]["amount"]}}));
        }
        // A null tip in the document means no member in the body, not a null one.
        if (c.tipPaid.is_null()) {
            EXPECT_FALSE(body.contains("tip"));
        } else {
            EXPECT_EQ(body["tip"], c.tipPaid);
        }
    }
}

// ---- Colombia's station block ----------------------------------------------------------------

TEST_F(Rules, ColombiaStationBlock) {
    struct Case {
        json combinedAddress;
        json city, department;
    };
    // The combined address is split at commas and trimmed, and a trailing Colombia is ignored. In
    // the usual form the last part left is the department and the one before it the city, so "
    // Pasto ,  Nariño , Colombia" gives Pasto and Nariño. Bogotá is special because its own name
    // contains a comma: the city stays "Bogotá, D.C." and the department is written without the
    // comma. A lone "Tunja" is taken as the city with the company's department, and null takes
    // both from the company.
    const Case cases[] = {
        {"Cali, Valle del Cauca", "Cali", "Valle del Cauca"},
        {" Pasto ,  Nariño , Colombia", "Pasto", "Nariño"},
        {"Cra 7 # 12, Bogotá, D.C., Colombia", "Bogotá, D.C.", "Bogotá D.C."},
        {"Tunja", "Tunja", "Antioquia"},
        {nullptr, "Medellín", "Antioquia"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combinedAddress.dump());
        signIn("colombia");
        state.update<AppSlice>([&](AppSlice& app) { app.station["combinedAddress"] = c.combinedAddress; });
        const json d = prepare(paid(1000));
        // The whole block is compared, so station members such as idWarehouse must not appear in
        // it.
        EXPECT_EQ(d["station"], (json{{"id", "2"},
                                      {"name", "Caja 1"},
                                      {"address", "Cra 7 # 12"},
                                      {"city", c.city},
                                      {"phone", "6045550000"},
                                      {"email", "contacto@empresa.test"},
                                      {"tradeName", "Empresa"},
                                      {"department", c.department}}))
            << "missing station values come from the company";
        // The transformation passes the block on unchanged.
        EXPECT_EQ(transform(d)["station"], d["station"]);
    }
    // Elsewhere the request carries the station's own values.
    signIn("spain");
    const json body = transform(prepare(paid(1000)));
    EXPECT_EQ(body["station"]["address"], "Cra 7 # 12");
    // The combined address still names Cali, but outside Colombia it is not split, so the city
    // stays null.
    EXPECT_EQ(body["station"]["city"], nullptr);
}

// ---- Mexico ----------------------------------------------------------------------------------

TEST_F(Rules, MexicanInvoiceUsesMexicoCityTime) {
    signIn("mexico");
    // One hour separates the two zones, so the timestamp shows which was used: midnight UTC is
    // 19:00 in Cancún and 18:00 in Mexico City.
    clock.setTimeZone(QTimeZone("America/Cancun"));  // UTC-5 all year; Mexico City is UTC-6
    useNumeration(numerationRecord("invoice", false));
    json d = prepare(paid(1000));
    EXPECT_EQ(d["timestamp"], "2025-12-31 18:00:00");
    EXPECT_EQ(d["date"], "2025-12-31");

    // Only the numeration type changes, so the hour's difference comes from it alone.
    useNumeration(numerationRecord("saleTicket", false));
    d = prepare(paid(1000));
    EXPECT_EQ(d["timestamp"], "2025-12-31 19:00:00") << "tickets keep the company's time";
}

// Mexico's total is in cents whatever the company's precision (here 0 decimals): the document
// records what the payment dialog charged, 99.99, not 100.
TEST_F(Rules, MexicanTotalsKeepTheirCentsWithoutCompanyDecimals) {
    signIn("mexico");
    json item = product("1", 0);
    // The price is replaced by text because the helper takes whole numbers and a floating-point
    // 99.99 is not exact in binary.
    item["price"][0]["price"] = "99.99";
    sell({item});
    sale::HandOver handOver = paid(0);
    handOver.payments.cash = Decimal::fromText("99.99");
    const json d = prepare(handOver);
    // Amounts are compared as decimals, so it does not matter whether the JSON holds them as
    // numbers or as text.
    EXPECT_EQ(Decimal::fromJson(d["total"], Decimal()), Decimal::fromText("99.99"));
    ASSERT_EQ(d["payments"].size(), 1u);
    EXPECT_EQ(Decimal::fromJson(d["payments"][0]["amount"], Decimal()), Decimal::fromText("99.99"));
    // The fallback of -1 makes a missing value fail; a fallback of 0 would hide it behind the
    // expected result.
    EXPECT_EQ(Decimal::fromJson(d["cashReturned"], Decimal(-1)), Decimal(0));
}

// Walks up the order of preference for the regime: the company's first one, then its favourite,
// then the ticket's own choice. Each step leaves the earlier sources in place, so each check shows
// that the newer source wins.
TEST_F(Rules, MexicanRegimeAndInvoiceFields) {
    signIn("mexico");
    company["identification"] = "VECJ880326XX1";  // 13 characters: the regime is sent
    company["regimes"] = json::array({{{"id", "1"}, {"value", "GENERAL_REGIME_OF_MORAL_PEOPLE_LAW"}},
                                      {{"id", "2"}, {"value", "SIMPLIFIED_REGIME"}}});
    applyCompany();
    EXPECT_EQ(prepare(paid(1000))["regime"], "GENERAL_REGIME_OF_MORAL_PEOPLE_LAW") << "the first regime";

    company["localSettings"]["favoriteRegime"] = "SIMPLIFIED_REGIME";
    applyCompany();
    EXPECT_EQ(prepare(paid(1000))["regime"], "SIMPLIFIED_REGIME") << "the favourite regime";

    ticket([](sale::ActiveInvoice& t) { t.regime = {{"value", "BUSINESS_ACTIVITIES_REGIME"}}; });
    client["regime"] = "SALARIED_REGIME";
    // The ticket holds its own copy of the client, so the regime added to the fixture's client
    // must be put on the ticket again.
    ticket([&](sale::ActiveInvoice& t) { t.client = client; });
    sale::HandOver handOver = paid(1000);
    handOver.cfdiUse = "G01";
    json d = prepare(handOver);
    json body = transform(d);
    EXPECT_EQ(body["regime"], "BUSINESS_ACTIVITIES_REGIME") << "the ticket's choice";
    EXPECT_EQ(body["cfdiUse"], "G01");
    EXPECT_EQ(body["regimeClient"], "SALARIED_REGIME");
    EXPECT_EQ(body["stamp"], (json{{"generateStamp", true}, {"version", "4.0"}}));

    // A company identification other than 13 characters sends no regime.
    company["identification"] = "ADC180523KJ4";
    applyCompany();
    // The same document is transformed a second time without being prepared again. The regime
    // disappears because the transformation looks at the current company's identification, now 12
    // characters long.
    body = transform(d);
    EXPECT_FALSE(body.contains("regime"));

    useNumeration(numerationRecord("saleTicket", false));
    body = transform(prepare(handOver));
    // The hand-over still carries G01; the sale ticket numeration is what leaves it out, along
    // with the stamp's version.
    EXPECT_FALSE(body.contains("cfdiUse"));
    EXPECT_EQ(body["stamp"], (json{{"generateStamp", false}}));
}

// ---- Costa Rica's activity code --------------------------------------------------------------

TEST_F(Rules, CostaRicaActivityCode) {
    // The code has two forms: the document keeps it as given, while the body sends a number.
    struct Case {
        json activity;
        json inDocument, sent;
    };
    // "012345" keeps its leading zero in the document and is sent as 12345, and a code that is
    // already a number stays one. Text that is not a number becomes null as early as the document,
    // the same as having no activity.
    const Case cases[] = {
        {{{"code", "472002"}, {"value", "Abarrotes"}}, "472002", 472002},
        {{{"code", "012345"}}, "012345", 12345},
        {{{"code", 561004}}, 561004, 561004},
        {nullptr, nullptr, nullptr},
        {{{"code", "sin código"}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activity.dump());
        signIn("costaRica");
        ticket([&](sale::ActiveInvoice& t) { t.economicActivity = c.activity; });
        const json d = prepare(paid(1000));
        EXPECT_EQ(d["economicActivity"], c.inDocument);
        EXPECT_EQ(transform(d)["economicActivity"], c.sent);
    }
    signIn("colombia");
    ticket([](sale::ActiveInvoice& t) { t.economicActivity = {{"code", "4711"}}; });
    EXPECT_EQ(transform(prepare(paid(1000)))["economicActivity"], nullptr) << "only Costa Rica sends the activity";
}

// ---- Argentina's concept ---------------------------------------------------------------------

TEST_F(Rules, ArgentineSaleConcept) {
    struct Case {
        std::vector<json> items;
        json saleConcept, serviceDates;
    };
    // The concept depends on the units of the lines: only products, only services, or a mix.
    // Service dates appear as soon as one line is a service, and both are today. A ticket without
    // lines has neither concept nor dates, yet the members are present as null.
    const Case cases[] = {
        {{product("1", 100)}, "PRODUCTS", nullptr},
        {{product("1", 100, "service")}, "SERVICES", "2025-12-31"},
        {{product("1", 100, "service"), product("2", 100)}, "PRODUCTS_SERVICES", "2025-12-31"},
        {{}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saleConcept.dump());
        // The company invoices electronically but the numeration set by signing in does not. The
        // concept is still filled in, so it depends on the company's setting and not on the
        // numeration.
        signIn("argentina", true);
        sell(c.items);
        const json d = prepare(paid(1000));
        expectFields(d, {{"saleConcept", c.saleConcept}, {"startDateService", c.serviceDates}, {"endDateService", c.serviceDates}});
        const json body = transform(d);
        EXPECT_EQ(body["saleConcept"], c.saleConcept);
        // The sale condition carries the means of payment in Argentina, so the member is sent as
        // null.
        EXPECT_EQ(body["paymentMethod"], nullptr);
    }
}

// ---- the request body ------------------------------------------------------------------------

TEST_F(Rules, PaymentMethodLocalInPayments) {
    for (const std::string& country : kCountries) {
        SCOPED_TRACE(country);
        signIn(country);
        const json body = transform(prepare(paid(1000)));
        ASSERT_EQ(body["payments"].size(), 1u);
        // The hand-over supplies 3 everywhere. The United States is the exception: preparation
        // drops the value, and the payment carries null.
        EXPECT_EQ(body["payments"][0]["idPaymentMethodLocal"], country == "usa" ? json() : json(3));
    }
}

// Covers the two shapes a line's reference can have, a record or plain text, and a tax given as a
// single object instead of a list.
TEST_F(Rules, LineReferencesAndDiscounts) {
    json withRecord = product("1", 1000);
    withRecord["reference"] = {{"reference", "REF-1"}, {"type", "code"}};
    json withText = product("2", 500);
    withText["reference"] = "REF-2";
    json taxed = product("3", 100);
    taxed["tax"] = {{"id", 4}, {"name", "ITBIS"}, {"percentage", 18}, {"type", "ITBIS"}, {"status", "active"}};
    // These two countries treat a reference record differently; plain text is sent the same way by
    // both.
    for (const std::string& country : {std::string("republicaDominicana"), std::string("colombia")}) {
        SCOPED_TRACE(country);
        signIn(country);
        sell({withRecord, withText, taxed});
        const json d = prepare(paid(2000));
        const json items = transform(d)["items"];
        ASSERT_EQ(items.size(), 3u);
        // For the Dominican Republic only the code inside the record is sent, as JSON text and
        // therefore with its quotes: "REF-1". Colombia gets the JSON text of the whole record,
        // including its type.
        EXPECT_EQ(items[0]["reference"], country == "republicaDominicana" ? json("\"REF-1\"") : json(withRecord["reference"].dump()));
        EXPECT_EQ(items[1]["reference"], "\"REF-2\"");
        EXPECT_EQ(items[2]["reference"], nullptr);
        EXPECT_EQ(items[2]["tax"], (json::array({{{"id", 4}}}))) << "a single tax becomes a one-element list";
        EXPECT_EQ(items[0]["discount"], "0");

        // The earlier submission variant always sends the reference's JSON text and no
        // station payment method, tip or department.
        const json generic = genericTransformDocument(*ctx, d);
        EXPECT_FALSE(sandbox::checkInvoiceInput(generic).has_value());
        EXPECT_EQ(generic["items"][0]["reference"], withRecord["reference"].dump());
        EXPECT_FALSE(generic["payments"][0].contains("idPaymentMethodLocal"));
        EXPECT_FALSE(generic["station"].contains("department"));
    }
}

// A queued document keeps its queue members through the typed form.
TEST_F(Rules, QueuedDocumentRoundTrip) {
    signIn("argentina");
    json d = prepare(paid(1000));
    d.update({{"offlineStatus", "error"},
              {"statusInProcess", 1},
              {"error", "Sin conexión"},
              {"offlineInvoicing", true},
              {"provisionalTicket", {{"id", "pt-1"}}}});
    // Converting to the typed invoice and back must give an equal object. That catches a member
    // the type does not know, which would be lost, and also one that comes back as null where it
    // was absent.
    EXPECT_EQ(json(d.get<Invoice>()), d);
    EXPECT_EQ(transform(d)["provisionalTicket"], (json{{"id", "pt-1"}}));
}

// ---- validation ------------------------------------------------------------------------------

TEST_F(Rules, Validation) {
    // `setUp` changes the state that preparation reads, and `document` edits the finished
    // document. An empty message means that the row checks only the key.
    struct Case {
        const char* name;
        std::string country;
        bool companyElectronic = false;
        bool numerationElectronic = false;
        const char* numerationType = "invoice";
        std::function<void(Rules&)> setUp;       // before preparing
        std::function<void(json&)> document;     // after preparing
        const char* key;                          // empty: accepted
        const char* message = "";
    };
    // Rows with nothing to change use these no-ops, because calling an empty std::function throws.
    auto none = [](Rules&) {};
    auto same = [](json&) {};
    // The returned function captures the field and value by copy, since it runs in the loop long
    // after this call has ended.
    auto companyIs = [](const char* field, json value) {
        return [field, value](Rules& r) {
            r.company[field] = value;
            r.applyCompany();
        };
    };
    // Edits the prepared document, not the ticket, so preparation cannot overwrite or drop the
    // value before it is checked.
    auto clientIs = [](const char* field, json value) {
        return [field, value](json& d) { d["client"][field] = value; };
    };
    auto letter = [](const char* subDocumentType) {
        return [subDocumentType](json& d) { d["numberTemplate"]["subDocumentType"] = subDocumentType; };
    };
    auto both = [](std::function<void(json&)> a, std::function<void(json&)> b) {
        return [a, b](json& d) {
            a(d);
            b(d);
        };
    };
    // The prepared number is 41, so the row past the maximum sets 1001 against a limit of 1000.
    // For the United States and the international version an electronic numeration alone is
    // accepted; the refusal needs a stamp to be requested, which those rows switch on by hand.
    // Mexico refuses the electronic invoice as prepared. Peru requires a client with a RUC for an
    // electronic invoice but not for an electronic sale ticket. The Argentine rows combine the
    // company's condition, the client's condition and the document letter.
    const Case cases[] = {
        {"accepted", "colombia", false, false, "invoice", none, same, ""},
        {"predicted number past the maximum", "colombia", false, false, "invoice", none,
         [](json& d) { d["numberTemplate"]["number"] = 1001; }, "numerationMaxNumberReached", "Numeración sin consecutivos"},
        {"user may not view contacts", "spain", false, false, "invoice",
         [](Rules& r) {
             r.state.update<AuthSlice>([](AuthSlice& a) { a.user["permissions"] = {{"contacts", {{"view", "deny"}}}}; });
         },
         same, "userNotAllowed.contacts.view",
         "No tienes permiso para ver el detalle de contacto. Habla con tu administrador para que te habilite el permiso y así "
         "puedas usar el POS correctamente."},
        {"no client", "panama", false, false, "invoice", none, [](json& d) { d["client"] = nullptr; }, "invoiceWithoutClientError",
         "No se pudo asociar el contacto genérico, intenta facturar de nuevo por favor"},
        {"client without id", "peru", false, false, "invoice", none, [](json& d) { d["client"].erase("id"); },
         "invoiceWithoutClientError"},
        {"mexico electronic invoice", "mexico", true, true, "invoice", none, same, "electronigInvoiceNotAvailable",
         "Para emitir facturas en POS debes tener una numeración no electrónica"},
        {"mexico ordinary invoice", "mexico", true, false, "invoice", none, same, ""},
        {"usa electronic, to be stamped", "usa", true, true, "invoice", none,
         [](json& d) { d["stamp"]["generateStamp"] = true; }, "electronigInvoiceNotAvailable"},
        {"other electronic, to be stamped", "other", true, true, "invoice", none,
         [](json& d) { d["stamp"]["generateStamp"] = true; }, "electronigInvoiceNotAvailable"},
        {"other electronic, not stamped", "other", true, true, "invoice", none, same, ""},
        {"peru Nuevo RUS", "peru", true, true, "invoice", companyIs("regime", "Nuevo RUS"), same,
         "itIsNotPossibleToIssueElectronicSalesInvoicesWithYourCurrentRegime",
         "No es posible emitir facturas electrónicas de venta con tu régimen actual"},
        {"peru client without RUC", "peru", true, true, "invoice", none, clientIs("identificationObject", {{"type", "DNI"}}),
         "toIssueTheSalesInvoiceYourClientMustHaveAValidRUCIdentification",
         "Para emitir la factura de venta tu cliente debe tener una identificación RUC válida"},
        {"peru client with RUC", "peru", true, true, "invoice", none, clientIs("identificationObject", {{"type", "RUC"}}), ""},
        {"peru electronic sale ticket", "peru", true, true, "saleTicket", none, same, ""},
        {"ar A to a responsible client", "argentina", false, false, "invoice", companyIs("ivaCondition", "IVA_RESPONSABLE"),
         both(letter("INVOICE_A"), clientIs("ivaCondition", "UNIQUE_TRIBUTE_RESPONSABLE")), ""},
        {"ar A to a final consumer", "argentina", false, false, "invoice", companyIs("ivaCondition", "IVA_RESPONSABLE"),
         both(letter("INVOICE_A"), clientIs("ivaCondition", "FINAL_CONSUMER")), "fvArgError", "Revisá los datos de tu factura"},
        {"ar B to an exempt client", "argentina", false, false, "invoice", companyIs("ivaCondition", "IVA_RESPONSABLE"),
         both(letter("INVOICE_B"), clientIs("ivaCondition", "IVA_EXEMPT")), ""},
        {"ar B to a responsible client", "argentina", false, false, "invoice", companyIs("ivaCondition", "IVA_RESPONSABLE"),
         both(letter("INVOICE_B"), clientIs("ivaCondition", "IVA_RESPONSABLE")), "fvArgError"},
        // A combination the table does not list stops only an electronic document to be stamped.
        {"ar C from a responsible company, not electronic (not listed)", "argentina", false, false, "invoice",
         companyIs("ivaCondition", "IVA_RESPONSABLE"), both(letter("INVOICE_C"), clientIs("ivaCondition", "FINAL_CONSUMER")), ""},
        {"ar C from a responsible company, electronic (not listed)", "argentina", true, true, "invoice",
         companyIs("ivaCondition", "IVA_RESPONSABLE"), both(letter("INVOICE_C"), clientIs("ivaCondition", "FINAL_CONSUMER")),
         "fvArgError"},
        {"ar C from a monotributo company", "argentina", false, false, "invoice",
         companyIs("ivaCondition", "UNIQUE_TRIBUTE_RESPONSABLE"), both(letter("INVOICE_C"), clientIs("ivaCondition", "IVA_RESPONSABLE")),
         ""},
        {"ar C to a foreign client (not listed)", "argentina", false, false, "invoice", companyIs("ivaCondition", "IVA_EXEMPT"),
         both(letter("INVOICE_C"), clientIs("ivaCondition", "CLIENT_FROM_EXTERIOR")), "fvArgError"},
        {"ar B from an exempt company, electronic", "argentina", true, true, "invoice", companyIs("ivaCondition", "IVA_EXEMPT"),
         both(letter("INVOICE_B"), clientIs("ivaCondition", "FINAL_CONSUMER")), "fvArgError"},
        {"ar B from an exempt company, not electronic (not listed)", "argentina", false, false, "invoice",
         companyIs("ivaCondition", "IVA_EXEMPT"), both(letter("INVOICE_B"), clientIs("ivaCondition", "FINAL_CONSUMER")), ""},
        {"ar single-tax company without a letter, not electronic (not listed)", "argentina", false, false, "invoice",
         companyIs("ivaCondition", "UNIQUE_TRIBUTE_RESPONSABLE"), clientIs("ivaCondition", "FINAL_CONSUMER"), ""},
        {"ar company without VAT condition, not electronic (not listed)", "argentina", false, false, "invoice", none,
         both(letter("INVOICE_B"), clientIs("ivaCondition", "FINAL_CONSUMER")), ""},
        {"ar company without VAT condition, electronic (not listed)", "argentina", true, true, "invoice", none,
         both(letter("INVOICE_B"), clientIs("ivaCondition", "FINAL_CONSUMER")), "fvArgError"},
        {"costa rica has no country checks", "costaRica", true, true, "invoice", none, same, ""},
        {"dominican republic has no country checks", "republicaDominicana", true, true, "invoice", none, same, ""},
        {"spain has no country checks", "spain", true, true, "invoice", none, same, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.country, c.companyElectronic);
        useNumeration(numerationRecord(c.numerationType, c.numerationElectronic));
        // Runs after signing in and choosing the numeration, since both would undo its changes,
        // and before preparation, which reads them.
        c.setUp(*this);
        json d = prepare(paid(1000));
        c.document(d);
        // This check returns the key, message and possibly a toast, while `validateDocument`
        // returns the message alone. Both are called on each document so that they cannot drift
        // apart.
        const auto refusal = checkDocument(*ctx, d, DocumentSettings{});
        if (*c.key == '\0') {
            EXPECT_FALSE(refusal) << refusal->key.toStdString();
            EXPECT_FALSE(validateDocument(*ctx, d).has_value());
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->key.toStdString(), c.key);
        // Rows that repeat a refusal already checked in full leave the message out.
        if (*c.message) {
            EXPECT_EQ(refusal->message.toStdString(), c.message);
        }
        // The right side is the message just returned, so the two entry points must agree even in
        // rows without an expected text.
        EXPECT_EQ(validateDocument(*ctx, d), refusal->message);
    }
}

// The same kind of refusal has two toasts. Which title and help page are shown depends on whether
// the document is electronic, while the refusal's message stays the same.
TEST_F(Rules, ArgentineRefusalToasts) {
    DocumentSettings settings;
    settings.argentinaHelp.electronic = QStringLiteral("https://help.test/fe");
    settings.argentinaHelp.nonElectronic = QStringLiteral("https://help.test/fv");

    signIn("argentina");
    company["ivaCondition"] = "IVA_RESPONSABLE";
    applyCompany();
    json d = prepare(paid(1000));
    // Letter A from a registered company to a final consumer is refused even for a document that
    // is not electronic, which leads to the "not created" title and the non-electronic help page.
    d["numberTemplate"]["subDocumentType"] = "INVOICE_A";
    d["client"]["ivaCondition"] = "FINAL_CONSUMER";
    auto refusal = checkDocument(*ctx, d, settings);
    ASSERT_TRUE(refusal && refusal->toast);
    EXPECT_EQ(refusal->toast->title.toStdString(), "Tu factura no se creó por el tipo de documento");
    EXPECT_EQ(refusal->toast->text.toStdString(),
              "Revisá que el tipo de documento que tiene tu numeración corresponda con tu condición frente al IVA y la de tu cliente.");
    EXPECT_EQ(refusal->toast->more.toStdString(), "Más información haciendo clic");
    EXPECT_EQ(refusal->toast->linkText.toStdString(), "aquí");
    EXPECT_EQ(refusal->toast->link.toStdString(), "https://help.test/fv");

    // Signing in again restores the baseline company, so the condition must be set and applied
    // once more, and the electronic numeration chosen after that.
    signIn("argentina", true);
    company["ivaCondition"] = "UNIQUE_TRIBUTE_RESPONSABLE";
    applyCompany();
    useNumeration(numerationRecord("invoice", true));
    d = prepare(paid(1000));
    // A single-tax company with letter B, on an electronic document, gives the "not issued" title
    // and the other help page.
    d["numberTemplate"]["subDocumentType"] = "INVOICE_B";
    refusal = checkDocument(*ctx, d, settings);
    ASSERT_TRUE(refusal && refusal->toast);
    EXPECT_EQ(refusal->toast->title.toStdString(), "Tu factura no se emitió por el tipo de documento");
    EXPECT_EQ(refusal->toast->link.toStdString(), "https://help.test/fe");
    EXPECT_EQ(refusal->message.toStdString(), "Revisá los datos de tu factura");

    AppConfig config;
    // Only the electronic page is configured. The other must keep the default of a freshly built
    // `ArgentinaHelpPages`, which shows that each page falls back on its own.
    config.set(QStringLiteral("ARGENTINA_HELP_ELECTRONIC"), QStringLiteral("https://help.test/other"));
    EXPECT_EQ(documentSettings(config).argentinaHelp.electronic.toStdString(), "https://help.test/other");
    EXPECT_EQ(documentSettings(config).argentinaHelp.nonElectronic, ArgentinaHelpPages{}.nonElectronic);
}

// ---- the service's shape check ---------------------------------------------------------------

TEST(InvoiceInputShape, RefusesUnknownAndMissingMembers) {
    // Needs no fixture: a minimal invoice with an id, a client and one line goes through the
    // generic transformation to give a body that is complete in shape.
    Invoice document;
    document.id = "a";
    document.client = {{"id", 1}};
    document.items.push_back(sale::lineFromJson(product("1", 10)));
    const json body = json(genericTransform(document, {}));
    // The starting body must be accepted, or the messages below could come from a fault unrelated
    // to the change under test.
    ASSERT_FALSE(sandbox::checkInvoiceInput(body).has_value());

    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* message;
    };
    // Messages give the path of the member at fault, with the index for list elements, as in
    // items[0].cost. A text "10" for the total is refused as the wrong kind of value, so the check
    // does not convert text to numbers.
    const Case cases[] = {
        {"unknown member", [](json& b) { b["discountCode"] = "X"; }, "Unknown member discountCode"},
        {"unknown nested member", [](json& b) { b["items"][0]["cost"] = 1; }, "Unknown member items[0].cost"},
        {"missing member", [](json& b) { b.erase("payments"); }, "Missing member payments"},
        {"missing nested member", [](json& b) { b["items"][0].erase("quantity"); }, "Missing member items[0].quantity"},
        {"wrong kind", [](json& b) { b["total"] = "10"; }, "Wrong kind of value for total"},
        {"stamp without its flag", [](json& b) { b["stamp"] = json::object(); }, "Missing member stamp.generateStamp"},
        {"not an object", [](json& b) { b = json::array(); }, "invoice is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so a message can only come from that one change.
        json changed = body;
        c.change(changed);
        EXPECT_EQ(sandbox::checkInvoiceInput(changed), QString::fromUtf8(c.message));
    }
}
