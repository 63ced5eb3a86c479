/*
 * Checks refunds from end to end by sending GraphQL and REST requests over HTTP to a sandbox
 * running in the test process, then comparing the answers with what its storage holds. One sandbox
 * serves the whole suite and is reset before each test, so balances, numbers and shifts start from
 * the same demo data. A typical test signs in, opens a shift where the company needs one, builds
 * an input with `refundBody` from `line`, `cash` and `credit`, and sends it through `created` or,
 * when a refusal is expected, `createRefund`. Some tests also edit stored records or inject faults
 * to reach states a client could not produce.
 */
#include "sandbox/DemoData.h"
#include "sandbox/InvoiceMail.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"

#include "support/SaleRequest.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using nlohmann::json;
using namespace tendra::sandbox;
using tendra::test::decimalOf;

namespace {

// An answer contains just the selected fields, so a field checked in a test has to be listed here
// first. The pieces are joined as they are, which is why they end in a space where another field
// follows.
const std::string kRefundFields =
    "id idLocal idStation idShift date dateTime number "
    "numberTemplate { id number prefix fullNumber documentType isElectronic } client { id name } "
    "items { id name price quantity discount tax { id percentage } unit total } "
    "invoices { id prefix number date dueDate amount total balance } "
    "refunds { date amount observations account { id name } } additionalCharges { id idCharge amount } "
    "subtotal total totalApplied balance currency { code exchangeRate } costCenter { id } warehouse { id } "
    "stamp { cufe legalStatus date barCodeContent warnings tbaiIdentifier url } barCodeContent emissionErrorMessage status";
// Built from `kRefundFields` when the program starts. Globals in one source file are initialized
// in order of definition, so this has to stay below it.
const std::string kCreateRefund = "mutation($refund: RefundInput!) { createRefund(refund: $refund) { " + kRefundFields + " } }";
// `$batch` and `$includeMetadata` are nullable and may be left out, as some calls below do.
const std::string kAllRefunds =
    "query($idStation: ID!, $batch: BatchInput, $includeMetadata: Boolean) { allRefunds(idStation: $idStation, batch: $batch, "
    "includeMetadata: $includeMetadata) { data { id idLocal idStation total } metadata { total from to limit hasNextPage } } }";
// The inside of a selection, without a field name around it, so that `clientDocuments` can put it
// under either of two queries.
const std::string kDocumentFields =
    "data { id number prefix date dueDate total totalPaid balance status "
    "numberTemplate { id number prefix fullNumber documentType isElectronic } costCenter { id } stamp { legalStatus } "
    "additionalCharges { idCharge amount } items { id name price quantity discount tax { id percentage } reference unit } "
    "client { id } } metadata { total }";
const std::string kOpenShift = "mutation($shift: ShiftInput!) { openShift(shift: $shift) { id idLocal } }";

// The Colombian café line: 26 000 before IVA at 5 %, 27 300 with it.
constexpr int kCoffee = 27300;

// A line as the client sends it.
json line(const char* item, const json& price, const json& quantity, const json& discount, std::initializer_list<const char*> taxes) {
    // Taxes go out as objects holding just an id; the rate is looked up by the server and comes
    // back as `percentage`.
    json tax = json::array();
    for (const char* id : taxes) tax.push_back({{"id", id}});
    return {{"id", item}, {"description", nullptr}, {"discount", discount}, {"reference", nullptr},
            {"price", price}, {"tax", tax}, {"quantity", quantity}};
}
// Item "2" with tax "2", the 5 % rate: 26 000 × 1.05 = 27 300, the value of `kCoffee` for a
// quantity of one.
json coffee(int quantity = 1) { return line("2", 26000, quantity, nullptr, {"2"}); }

// A `createRefund` input in the shape the client sends: client "2" at station 1.
json refundBody(const json& items, const json& invoices = json::array(), const json& money = json::array(),
                const json& numberTemplate = nullptr) {
    // `subtotal` is sent as 0 although the lines are worth more, and the tests still expect the
    // full total, so the server has to work it out from the lines. A null `numberTemplate` stays
    // null; anything else is wrapped as `{"id": ...}`.
    return {{"idStation", "1"},
            {"date", "2026-12-01"},
            {"client", "2"},
            {"items", items},
            {"numberTemplate", numberTemplate.is_null() ? json() : json{{"id", numberTemplate}}},
            {"invoices", invoices},
            {"refunds", money},
            {"additionalCharges", json::array()},
            {"subtotal", 0},
            {"currency", {{"code", nullptr}, {"exchangeRate", nullptr}}},
            {"priceList", 0},
            {"costCenter", "1"},
            {"warehouse", "1"},
            {"type", nullptr},
            {"cause", "Producto en mal estado"},
            {"note", nullptr},
            {"anotation", nullptr},
            {"observations", nullptr},
            {"simpleCause", nullptr},
            {"creditNoteOperationType", nullptr},
            {"saleCondition", nullptr},
            {"paymentMethod", nullptr},
            {"economicActivity", nullptr},
            {"saleConcept", nullptr},
            {"startDateService", nullptr},
            {"endDateService", nullptr},
            {"termsConditions", nullptr},
            {"dueDate", nullptr},
            {"stamp", {{"generateStamp", false}}}};
}
json cash(int amount, const char* account = "1") {
    // Account "1" is the one `colombia()` opens the shift with. Passing another account gives
    // money that did not leave that drawer.
    return {{"date", "2026-12-01"}, {"account", account}, {"amount", amount}, {"observations", nullptr}};
}
json credit(const char* document, int amount) { return {{"id", document}, {"amount", amount}}; }

// `status` is 0 when no HTTP answer arrived, which is how the dropped-connection test recognizes
// one.
struct Response {
    int status = 0;
    json body;
};

// One stand-in with the open demo documents, seeded again before each test and driven through
// HTTP as a client drives it.
class RefundsTest : public ::testing::Test {
protected:
    // Starting the server once for the suite spares each test that cost; the reset in `SetUp` is
    // what keeps the tests independent of each other.
    static void SetUpTestSuite() {
        Options options;
        options.items = 20;
        options.openDocuments = true;
        sandbox = new Sandbox(options);
        ASSERT_TRUE(sandbox->start());
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    void SetUp() override { sandbox->reset(); }

    // Throws on an unknown country, so a typo stops the test there instead of letting it carry on
    // with the wrong company.
    static const DemoCompany& company(const std::string& country) {
        for (const auto& c : demoCompanies()) {
            if (c.country == country) return c;
        }
        throw std::runtime_error("no demo company " + country);
    }
    // Creates the session directly in the sandbox, without a login request. `admin` picks between
    // the two demo users of the company, whose rights the permission tests change.
    static const Session& signIn(const std::string& country, bool admin = true) {
        const DemoCompany& c = company(country);
        return sandbox->createSession(c.id, admin ? c.admin.id : c.cashier.id);
    }
    // The Colombian administrator, with a shift open on station 1 (cash account "1").
    const Session& colombia() {
        const Session& session = signIn("colombia");
        // `baseBank` ties the shift to cash account "1". Refund money paid from that account is
        // what the shift later counts as having left the drawer.
        const json opened = graphql(session, kOpenShift, {{"shift", {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}}}});
        EXPECT_FALSE(opened.contains("errors")) << opened.dump();
        return session;
    }

    // Sends one request and waits for its end, which makes Qt's asynchronous network API usable in
    // a straight line of test code. Failures to connect are not reported here; they show as status
    // 0.
    Response send(const QByteArray& method, const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers,
                  const QByteArray& body = {}) {
        QNetworkRequest request(sandbox->baseUrl().resolved(QUrl(path)));
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = network.sendCustomRequest(request, method, body);
        EXPECT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        const QByteArray text = reply->readAll();
        // Without an HTTP status the attribute is an invalid variant, and `toInt` turns that into
        // 0. The last argument of `parse` switches exceptions off, so an empty or non-JSON body
        // yields a discarded value instead of ending the test.
        Response out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     json::parse(text.constBegin(), text.constEnd(), nullptr, false)};
        // Qt leaves a finished reply to its caller, so it has to be released here, after its
        // status and text have been read.
        reply->deleteLater();
        return out;
    }
    // GraphQL takes the session in a `token` header next to the API key, while the REST calls in
    // `post` use `Authorization`. Both put "Basic " before the same session token.
    QList<std::pair<QByteArray, QByteArray>> graphqlHeaders(const Session& session) const {
        return {{"x-api-key", sandbox->apiKey().toUtf8()}, {"token", "Basic " + QByteArray::fromStdString(session.token)}};
    }
    static QByteArray graphqlBody(const std::string& query, const json& variables) {
        return QByteArray::fromStdString(json{{"query", query}, {"variables", variables}}.dump());
    }
    // Expects 200 even for a refused operation, because GraphQL errors travel in the body. A
    // caller that expects success has to look for `errors` itself, and a request whose connection
    // should fail has to use `send`.
    json graphql(const Session& session, const std::string& query, const json& variables = json::object()) {
        const Response response = send("POST", QStringLiteral("/graphql"), graphqlHeaders(session), graphqlBody(query, variables));
        EXPECT_EQ(response.status, 200) << response.body.dump();
        return response.body;
    }
    Response post(const Session& session, const QString& path, const json& body) {
        return send("POST", QStringLiteral("/api/v1") + path, {{"Authorization", "Basic " + QByteArray::fromStdString(session.token)}},
                    QByteArray::fromStdString(body.dump()));
    }
    Response configuration(const QString& pathAndQuery) { return send("GET", QStringLiteral("/config/api/v1") + pathAndQuery, {}); }

    // Returns the complete answer, errors included, for tests that expect a refusal. `created`
    // below expects none and returns the refund itself.
    json createRefund(const Session& session, const json& refund) { return graphql(session, kCreateRefund, {{"refund", refund}}); }
    json created(const Session& session, const json& refund) {
        const json answer = createRefund(session, refund);
        EXPECT_FALSE(answer.contains("errors")) << answer.dump();
        return answer["data"]["createRefund"];
    }
    // The field name is pasted into the query text because GraphQL variables can't stand for field
    // names. The answer comes back under that same name.
    json clientDocuments(const Session& session, const json& idClient, const char* field = "getClientInvoicesById") {
        return graphql(session, std::string("query($idClient: ID!) { ") + field + "(idClient: $idClient) { " + kDocumentFields + " } }",
                       {{"idClient", idClient}});
    }
    json storedDocument(const std::string& country, const char* id) {
        // Reads the storage directly, so a test sees what was really saved and not what an answer
        // claims. A missing document gives null.
        return sandbox->storage().get("invoices", company(country).id, id).value_or(json());
    }
    int storedRefunds(const std::string& country) { return sandbox->storage().count("refunds", company(country).id); }

    static std::string errorTypeOf(const json& body) { return firstError(body).value("errorType", std::string()); }
    static std::string errorMessageOf(const json& body) { return firstError(body).value("message", std::string()); }
    // Gives an empty object when the body is no object or holds no errors, so the two helpers
    // above return an empty string for a success. `value` throws on anything but an object, hence
    // the checks before it.
    static json firstError(const json& body) {
        const json errors = body.is_object() ? body.value("errors", json::array()) : json::array();
        return errors.is_array() && !errors.empty() && errors[0].is_object() ? errors[0] : json::object();
    }

    static Sandbox* sandbox;
    // GoogleTest builds a new fixture object for each test, so unlike the sandbox this manager,
    // with its connections, is not shared between tests.
    QNetworkAccessManager network;
};

Sandbox* RefundsTest::sandbox = nullptr;

}  // namespace

// Money back, a credit, both, or nothing (an advance): what is used and what is left, and how the
// credited document's balance follows.
TEST_F(RefundsTest, EachMethodSettlesTheTotalAndLowersTheCreditedBalances) {
    struct Case {
        const char* name;
        json items, invoices, money;
        // In each case `applied` is the credits plus the money paid back, and `balance` is the
        // rest of `total`. For the partial one: 7 300 + 20 000 = 27 300.
        int total, applied, balance;  // the refund's
        const char* document;         // the credited document, or nullptr
        int credited;
    };
    const Case cases[] = {
        {"money back", json::array({coffee()}), json::array(), json::array({cash(kCoffee)}), kCoffee, kCoffee, 0, nullptr, 0},
        {"credit to a document", json::array({coffee()}), json::array({credit("9001", kCoffee)}), json::array(), kCoffee, kCoffee, 0,
         "9001", kCoffee},
        {"combined", json::array({coffee()}), json::array({credit("9001", 17300)}), json::array({cash(10000)}), kCoffee, kCoffee, 0,
         "9001", 17300},
        {"positive balance", json::array({coffee()}), json::array(), json::array(), kCoffee, 0, kCoffee, nullptr, 0},
        {"part paid back, the rest an advance", json::array({coffee()}), json::array(), json::array({cash(7300)}), kCoffee, 7300, 20000,
         nullptr, 0},
        // 10 % off: 23 400 before IVA, 24 570 with it.
        {"line discount", json::array({line("2", 26000, 1, "10", {"2"})}), json::array(), json::array(), 24570, 0, 24570, nullptr, 0},
        // Two coffees against the POS document, whose 29 043 pending it settles.
        {"credit settling a document", json::array({coffee(2)}), json::array({credit("9003", 29043)}), json::array(), 2 * kCoffee, 29043,
         2 * kCoffee - 29043, "9003", 29043},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `SetUp` runs once per test, not once per case, so the earlier case's credits have to be
        // cleared here. The shift is opened again by `colombia()` after the reset.
        sandbox->reset();
        const Session& session = colombia();
        // Taken before the refund, as the expected figures below are worked out from the
        // document's earlier state.
        const json before = c.document ? storedDocument("colombia", c.document) : json();
        const json refund = created(session, refundBody(c.items, c.invoices, c.money));
        ASSERT_TRUE(refund.is_object());
        EXPECT_EQ(refund["total"], c.total);
        EXPECT_EQ(refund["totalApplied"], c.applied);
        EXPECT_EQ(refund["balance"], c.balance);
        EXPECT_EQ(refund["status"], "open");
        EXPECT_EQ(refund["client"]["id"], "2");
        // The input carried no product name and only the id of the tax, so the name and the
        // percentage show that both were looked up.
        EXPECT_EQ(refund["items"][0]["name"], "Café de origen tostión media 500 g");
        EXPECT_EQ(refund["items"][0]["tax"][0]["percentage"], "5.00");
        EXPECT_EQ(refund["costCenter"]["id"], "1");
        // `date` is the day the client sent, while `dateTime` is set by the server when the refund
        // is created.
        EXPECT_EQ(refund["date"], "2026-12-01");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}-05:00$"))
                        .match(QString::fromStdString(refund["dateTime"].get<std::string>()))
                        .hasMatch())
            << refund["dateTime"] << " is the moment in the company's time zone";
        EXPECT_EQ(refund["refunds"].size(), c.money.size());
        // Only the account's id was sent; its name is filled in from the company's accounts.
        if (!c.money.empty()) EXPECT_EQ(refund["refunds"][0]["account"]["name"], "Caja general");
        if (!c.document) {
            EXPECT_TRUE(refund["invoices"].empty());
            continue;
        }
        // For "combined" this is 45 688 - 17 300 = 28 388, and the document stays open. For 9003
        // it is 29 043 - 29 043 = 0, which closes it.
        const int pending = before["balance"].get<int>() - c.credited;
        const json after = storedDocument("colombia", c.document);
        EXPECT_EQ(after["balance"], pending);
        EXPECT_EQ(after["totalPaid"], before["totalPaid"]) << "a credit is not a payment";
        EXPECT_EQ(after["status"], pending == 0 ? "closed" : "open");
        ASSERT_EQ(refund["invoices"].size(), 1u);
        // The comparison covers the whole entry, so a missing or extra field fails too. `balance`
        // is what remains after the credit, while `total` keeps the document's original amount.
        EXPECT_EQ(refund["invoices"][0],
                  (json{{"id", c.document}, {"prefix", before["numberTemplate"]["prefix"]}, {"number", 1}, {"date", before["date"]},
                        {"dueDate", before["dueDate"]}, {"amount", c.credited}, {"total", before["total"]}, {"balance", pending}}));
    }
}

// A refusal creates nothing: no refund, no number taken, no balance lowered.
TEST_F(RefundsTest, RefusedRefundsChangeNothing) {
    // `change` gets a refund that would be accepted and spoils one thing in it, so the expected
    // error can be traced to that change.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* errorType;
        const char* message;  // a part of it
    };
    // The amounts sit one unit past their limits: 45 689 against a balance of 45 688, and 20 000 +
    // 25 689 for the document named twice, where either credit alone would fit. Credits and money
    // together make 20 000 + 7 301 = 27 301 against a total of 27 300.
    const Case cases[] = {
        {"credit above the pending balance (45 688)", [](json& r) { r["invoices"] = json::array({credit("9001", 45689)}); },
         "AmountExceedsBalance", "supera su saldo pendiente (45688)"},
        {"the same document twice, above its balance together",
         [](json& r) { r["invoices"] = json::array({credit("9001", 20000), credit("9001", 25689)}); }, "AmountExceedsBalance",
         "supera su saldo pendiente"},
        {"credits and money above the total",
         [](json& r) {
             r["invoices"] = json::array({credit("9001", 20000)});
             r["refunds"] = json::array({cash(7301)});
         },
         "AmountExceedsTotal", "supera el total de la devolución (27300)"},
        {"another client's document", [](json& r) { r["client"] = "3"; r["invoices"] = json::array({credit("9001", 100)}); },
         "InvalidInput", "no es del cliente"},
        {"unknown document", [](json& r) { r["invoices"] = json::array({credit("777", 100)}); }, "NotFound", "777"},
        {"exchange rate of zero", [](json& r) { r["currency"] = {{"code", "USD"}, {"exchangeRate", 0}}; }, "InvalidInput",
         "La tasa de cambio debe ser mayor a 0"},
        {"account that is not the company's", [](json& r) { r["refunds"] = json::array({cash(100, "99")}); }, "InvalidInput",
         "cuenta bancaria 99"},
        {"inactive account", [](json& r) { r["refunds"] = json::array({cash(100, "5")}); }, "InvalidInput", "inactiva"},
        {"sale numbering", [](json& r) { r["numberTemplate"] = {{"id", "1"}}; }, "InvalidInput", "no es de devoluciones"},
        {"unknown client", [](json& r) { r["client"] = "999999"; }, "NotFound", "cliente"},
        {"no lines", [](json& r) { r["items"] = json::array(); }, "InvalidInput", "al menos un producto"},
        {"unknown tax", [](json& r) { r["items"][0]["tax"] = json::array({{{"id", "77"}}}); }, "InvalidInput", "impuesto 77"},
    };
    const Session& session = colombia();
    const std::string companyId = company("colombia").id;
    // Snapshots taken before the first case. They are compared once at the end, so a change left
    // by any refusal shows up there.
    const json numeration = *sandbox->storage().get("numerations", companyId, "13");
    const json document = storedDocument("colombia", "9001");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbering "13" is used so that a number taken by mistake would alter the stored
        // numbering record.
        json refund = refundBody(json::array({coffee()}), json::array(), json::array(), "13");
        c.change(refund);
        const json answer = createRefund(session, refund);
        EXPECT_EQ(errorTypeOf(answer), c.errorType) << answer.dump();
        EXPECT_NE(errorMessageOf(answer).find(c.message), std::string::npos) << errorMessageOf(answer);
        // The refused mutation answers null for its field next to the error, so a client can't
        // mistake it for a created refund.
        EXPECT_TRUE(answer["data"]["createRefund"].is_null());
    }
    EXPECT_EQ(storedRefunds("colombia"), 0);
    EXPECT_EQ(storedDocument("colombia", "9001"), document);
    EXPECT_EQ(*sandbox->storage().get("numerations", companyId, "13"), numeration);

    // Without the right to add refunds, or without the open shift the company's rules ask for.
    json cashier = *sandbox->storage().get("users", companyId, company("colombia").cashier.id);
    // Permissions are stored as a string of JSON inside the user record, so they are parsed,
    // changed and written back as a string.
    json permissions = json::parse(cashier["permissions"].get<std::string>());
    permissions["credit-notes"]["add"] = "deny";
    cashier["permissions"] = permissions.dump();
    sandbox->storage().put("users", companyId, company("colombia").cashier.id, cashier);
    EXPECT_EQ(errorTypeOf(createRefund(signIn("colombia", false), refundBody(json::array({coffee()})))), "Unauthorized");
    json elsewhere = refundBody(json::array({coffee()}));
    // The shift was opened on station 1 only. The same session is refused at station 3, so an open
    // shift elsewhere does not count.
    elsewhere["idStation"] = "3";
    EXPECT_EQ(errorTypeOf(createRefund(session, elsewhere)), "NoOpenShift");
    EXPECT_EQ(storedRefunds("colombia"), 0);
}

// A client that lost the answer sends the same refund again with its `localId`: it gets the refund
// created the first time, and the document is credited once.
TEST_F(RefundsTest, ARepeatedLocalIdAnswersTheFirstRefund) {
    const Session& session = colombia();
    // 20 000 credited and 7 300 in cash add up to the total of 27 300. Numbering "13" lets the
    // test see whether the repeated request takes a second number.
    json refund = refundBody(json::array({coffee()}), json::array({credit("9001", 20000)}), json::array({cash(7300)}), "13");
    refund["localId"] = "rf-lost";
    const int pending = storedDocument("colombia", "9001")["balance"].get<int>();

    // Done, then the connection drops without an answer (twice: the network layer retries once).
    send("POST", QStringLiteral("/__admin/faults"), {{"X-Admin-Key", sandbox->adminKey().toUtf8()}},
         QByteArray::fromStdString(json{{"target", "createRefund"}, {"kind", "commit-then-drop"}, {"times", 2}}.dump()));
    // Goes through `send`, because `graphql` would fail the test for a status other than 200.
    const Response dropped = send("POST", QStringLiteral("/graphql"), graphqlHeaders(session), graphqlBody(kCreateRefund, {{"refund", refund}}));
    EXPECT_EQ(dropped.status, 0) << "no answer arrived";
    // Clears whatever is left of the fault, so the requests that follow get their answers.
    sandbox->faults().clear();
    // One refund exists although no answer arrived, and a resend by the network layer, if it
    // happened, created no second one.
    ASSERT_EQ(storedRefunds("colombia"), 1);

    // The answer with the refund's id was lost, so the id is read from the list to compare with
    // the one the repeated request returns.
    const json first = graphql(session, kAllRefunds, {{"idStation", "1"}})["data"]["allRefunds"]["data"][0];
    const json again = created(session, refund);
    EXPECT_EQ(again["id"], first["id"]);
    // The first number of the numbering: the repeat took no new one.
    EXPECT_EQ(again["number"], 1);
    EXPECT_EQ(storedRefunds("colombia"), 1);
    EXPECT_EQ(storedDocument("colombia", "9001")["balance"], pending - 20000) << "credited once";

    // The same body under a new `localId` is a different refund, so it gets its own id and the
    // next number. The credit is dropped, which leaves 20 000 as an advance.
    refund["localId"] = "rf-next";
    refund["invoices"] = json::array();
    const json next = created(session, refund);
    EXPECT_NE(next["id"], first["id"]);
    EXPECT_EQ(next["number"], 2);
}

// The shift's refunds are what left the drawer: money paid back from the station's cash account.
TEST_F(RefundsTest, TheShiftCountsOnlyMoneyFromTheStationsCashAccount) {
    const Session& session = colombia();
    const json shift = graphql(session, "query { getShiftStatus(idStation: \"1\") { id idLocal } }")["data"]["getShiftStatus"];
    // Of these, 10 000 + 3 000 = 13 000 left the drawer. The 5 000 came from account "3", and
    // credits and advances move no cash.
    const json refunds[] = {
        refundBody(json::array({coffee()}), json::array(), json::array({cash(10000), cash(5000, "3")})),  // 10 000 in cash
        refundBody(json::array({coffee()}), json::array({credit("9002", kCoffee)})),                    // a credit
        refundBody(json::array({coffee()}), json::array({credit("9001", 24300)}), json::array({cash(3000)})),  // 3 000 in cash
        refundBody(json::array({coffee()})),                                                            // an advance
    };
    // A refund points to its shift by `idLocal`, not by the shift's `id`, which the payments query
    // below takes.
    for (const json& refund : refunds) EXPECT_EQ(created(session, refund)["idShift"], shift["idLocal"]);

    const std::string payments =
        "query($id: ID!) { getShiftPayments(id: $id, idStation: \"1\", type: \"refunds\", batch: {start: 0, limit: 30}, "
        "includeMetadata: true) { data { refunds cash } metadata { total } } }";
    const json page = graphql(session, payments, {{"id", shift["id"]}})["data"]["getShiftPayments"];
    // The sum covers just the money from the station's cash account, but the count below includes
    // all four refunds, even those that paid no cash.
    EXPECT_EQ(page["data"]["refunds"], 13000);
    EXPECT_EQ(page["data"]["cash"], 0);
    EXPECT_EQ(page["metadata"]["total"], 4);

    // The close checks its figures against the same count.
    json close = {{"idStation", "1"}, {"costCenter", "1"}, {"observations", nullptr}};
    // Nothing was sold in this shift, so the sales, payment and tip figures are zero and the
    // refunds figure alone decides whether the close is accepted.
    for (const char* figure : {"cash", "debit", "credit", "transfer", "inPayment", "outPayment", "creditSales", "tipsTotalCash",
                               "tipsTotalDebit", "tipsTotalCredit", "tipsTotalTransfer"}) {
        close[figure] = 0;
    }
    // The total of the four refunds, 4 × 27 300 = 109 200, is the figure a cashier might report by
    // mistake. The refused close leaves the shift open, which is why the corrected one below can
    // succeed.
    close["refunds"] = 4 * kCoffee;
    const std::string closeShift = "mutation($shift: CloseShiftInput!) { closeShift(shift: $shift) { status refunds } }";
    EXPECT_EQ(errorTypeOf(graphql(session, closeShift, {{"shift", close}})), "ShiftTotalsChanged") << "refund totals are not cash";
    close["refunds"] = 13000;
    EXPECT_EQ(graphql(session, closeShift, {{"shift", close}})["data"]["closeShift"], (json{{"status", "closed"}, {"refunds", 13000}}));
}

TEST_F(RefundsTest, AllRefundsPagesTheStationsRefundsNewestFirst) {
    const Session& session = colombia();
    // Quantities run from 1 to 5 and the refunds are numbered in the same order, so a total
    // identifies its refund: number 5 is worth 5 × 27 300 = 136 500.
    for (int i = 0; i < 5; ++i) created(session, refundBody(json::array({coffee(i + 1)})));
    // Station 3 needs a shift of its own before it can take a refund. That refund must not show up
    // in station 1's pages or in their total.
    graphql(session, kOpenShift, {{"shift", {{"idStation", "3"}, {"startingAmount", 0}, {"baseBank", "2"}}}});
    json other = refundBody(json::array({coffee()}));
    other["idStation"] = "3";
    created(session, other);

    auto page = [&](const json& batch) {
        return graphql(session, kAllRefunds, {{"idStation", "1"}, {"batch", batch}, {"includeMetadata", true}})["data"]["allRefunds"];
    };
    // Reduces a page to its local ids, so that order and length are checked in one comparison.
    auto idLocals = [](const json& rows) {
        std::vector<int> out;
        for (const json& row : rows) out.push_back(row["idLocal"].get<int>());
        return out;
    };
    json first = page({{"start", 0}, {"limit", 2}});
    EXPECT_EQ(idLocals(first["data"]), (std::vector<int>{5, 4}));
    EXPECT_EQ(first["data"][0]["total"], 5 * kCoffee);
    // `to` is the start plus the rows returned, one past the last row. The final page starts at 4,
    // has one row left and therefore ends at 5 with no next page, even though its limit is 2.
    EXPECT_EQ(first["metadata"], (json{{"total", 5}, {"from", 0}, {"to", 2}, {"limit", 2}, {"hasNextPage", true}}));
    json last = page({{"start", 4}, {"limit", 2}});
    EXPECT_EQ(idLocals(last["data"]), (std::vector<int>{1}));
    EXPECT_EQ(last["metadata"], (json{{"total", 5}, {"from", 4}, {"to", 5}, {"limit", 2}, {"hasNextPage", false}}));
    // Without `sortDirection` the newest comes first, as in the pages above; "asc" turns the order
    // around.
    EXPECT_EQ(idLocals(page({{"start", 0}, {"limit", 10}, {"sortDirection", "asc"}})["data"]), (std::vector<int>{1, 2, 3, 4, 5}));

    const std::string companyId = company("colombia").id;
    json cashier = *sandbox->storage().get("users", companyId, company("colombia").cashier.id);
    json permissions = json::parse(cashier["permissions"].get<std::string>());
    // Listing refunds has its own right, `index`, separate from the `add` right that creating one
    // needs.
    permissions["credit-notes"]["index"] = "deny";
    cashier["permissions"] = permissions.dump();
    sandbox->storage().put("users", companyId, company("colombia").cashier.id, cashier);
    EXPECT_EQ(errorTypeOf(graphql(signIn("colombia", false), kAllRefunds, {{"idStation", "1"}})), "Unauthorized");
}

// The documents a refund can be credited to: the client's, neither void nor paid, newest first,
// with what the wizard reads of them.
TEST_F(RefundsTest, ClientDocumentsAreTheOpenOnesOfThatClient) {
    const Session& session = colombia();
    const std::string companyId = company("colombia").id;
    const std::string createInvoice = "mutation($invoice: InvoiceInput!) { createInvoice(invoice: $invoice) { id balance } }";
    // Paid in full, so nothing is pending and it must not be listed, while `owed` keeps 6 000 of
    // its 10 000 open.
    json paid = tendra::test::saleBody("paid", "1", 10000, json::array({tendra::test::payment("cash", 10000, 1)}));
    paid["client"] = "2";
    json owed = tendra::test::saleBody("owed", "1", 10000, json::array({tendra::test::payment("cash", 4000, 1)}));
    owed["client"] = "2";
    // Keeps the default client of `saleBody`, so it is unpaid but belongs to somebody else.
    json otherClient = tendra::test::saleBody("other", "1", 10000, json::array());
    for (const json& sale : {paid, owed, otherClient}) EXPECT_FALSE(graphql(session, createInvoice, {{"invoice", sale}}).contains("errors"));
    // Voids a document that is otherwise open, so its status is the one reason for it to drop out
    // of the list.
    json voided = *sandbox->storage().get("invoices", companyId, "9001");
    voided["status"] = "void";
    sandbox->storage().put("invoices", companyId, "9001", voided);

    // Two query names serve the same list, and both have to give the same answer.
    for (const char* field : {"getClientInvoicesById", "getClientInvoices"}) {
        SCOPED_TRACE(field);
        const json answer = clientDocuments(session, "2", field)["data"][field];
        std::vector<std::string> ids;
        for (const json& document : answer["data"]) ids.push_back(document["id"]);
        // The new sale comes first and the demo documents follow. Missing are 9001 (void), "paid"
        // (settled) and "other" (another client's).
        EXPECT_EQ(ids, (std::vector<std::string>{"owed", "9003", "9002"}));
        EXPECT_EQ(answer["metadata"]["total"], 3);

        const json& invoice = answer["data"][2];  // the electronic invoice with a tip of 5
        EXPECT_EQ(invoice["numberTemplate"], (json{{"id", "3"}, {"number", 1}, {"prefix", "FEV"}, {"fullNumber", "FEV1"},
                                                   {"documentType", "invoice"}, {"isElectronic", true}}));
        EXPECT_EQ(invoice["number"], 1);
        EXPECT_EQ(invoice["prefix"], "FEV");
        // 4 juices at 4 400 + IVA 19 %, 2 lunches at 16 000 + INC 8 %, and the tip.
        EXPECT_EQ(invoice["total"], 20944 + 34560 + 5);
        // Adds the two as decimals, so the check does not depend on floating-point rounding, and
        // it holds however the 55 509 is split between paid and pending.
        EXPECT_EQ((decimalOf(invoice["totalPaid"]) + decimalOf(invoice["balance"])).toString(), "55509");
        EXPECT_EQ(invoice["status"], "open");
        EXPECT_EQ(invoice["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
        EXPECT_EQ(invoice["costCenter"]["id"], "1");
        EXPECT_EQ(invoice["additionalCharges"], (json::array({{{"idCharge", "1"}, {"amount", 5}}})));
        EXPECT_EQ(invoice["client"]["id"], "2");
        ASSERT_EQ(invoice["items"].size(), 2u);
        EXPECT_EQ(invoice["items"][0], (json{{"id", "7"}, {"name", "Jugo de naranja natural 300 ml"}, {"price", 4400}, {"quantity", 4},
                                            {"discount", 0}, {"tax", json::array({{{"id", "1"}, {"percentage", "19.00"}}})},
                                            {"reference", {{"reference", "JUG-NAR-300"}}}, {"unit", "unit"}}));

        // The POS document is a sale ticket by type and yet electronic and stamped, so its type
        // alone does not tell whether it is electronic.
        const json& pos = answer["data"][1];
        EXPECT_EQ(pos["numberTemplate"]["documentType"], "saleTicket");
        EXPECT_EQ(pos["numberTemplate"]["isElectronic"], true);
        EXPECT_EQ(pos["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    }
    // A sale without extra charges returns an empty list and not null, so a client can loop over
    // it directly.
    EXPECT_EQ(clientDocuments(session, "2")["data"]["getClientInvoicesById"]["data"][0]["additionalCharges"], json::array());
    // An unknown client is an error, which keeps it apart from a known client who owes nothing.
    EXPECT_EQ(errorTypeOf(clientDocuments(session, "999999")), "NotFound");
    EXPECT_EQ(clientDocuments(signIn("spain"), "2")["data"]["getClientInvoicesById"]["metadata"]["total"], 2);
}

// An electronic numbering gives the refund its number and a stamp; the authority may reject it, and
// a rejected refund can be stamped again from the main API.
TEST_F(RefundsTest, ElectronicRefundsAreNumberedAndStamped) {
    const Session& session = colombia();
    // Numbering "6" is the electronic one for credit notes. The same object is altered for the two
    // later refunds, which therefore keep asking for a stamp through `generateStamp`.
    json refund = refundBody(json::array({coffee()}), json::array({credit("9002", kCoffee)}), json::array(), "6");
    refund["stamp"] = {{"generateStamp", true}};
    const json note = created(session, refund);
    EXPECT_EQ(note["numberTemplate"], (json{{"id", "6"}, {"number", 1}, {"prefix", "NC"}, {"fullNumber", "NC1"},
                                            {"documentType", "creditNote"}, {"isElectronic", true}}));
    EXPECT_EQ(note["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    // 96 lowercase hexadecimal digits, that is, 48 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{96}$")).match(QString::fromStdString(note["stamp"]["cufe"].get<std::string>())).hasMatch());
    EXPECT_EQ(note["stamp"]["warnings"], json::array());
    // The code appears both on the refund and inside its stamp, and its text has to name the full
    // number, prefix included.
    EXPECT_EQ(note["barCodeContent"], note["stamp"]["barCodeContent"]);
    EXPECT_NE(note["barCodeContent"].get<std::string>().find("NumFac: NC1"), std::string::npos);
    EXPECT_TRUE(note["emissionErrorMessage"].is_null());
    // A stamp that was accepted is final; asking for another is refused rather than answered with
    // the existing one.
    EXPECT_EQ(post(session, QStringLiteral("/credit-notes/%1/stamp/").arg(QString::fromStdString(note["id"].get<std::string>())), json::object()).body["code"],
              "ALREADY_STAMPED");

    // The POS document is refunded with an income adjustment note, which the authority turns down.
    send("POST", QStringLiteral("/__admin/faults"), {{"X-Admin-Key", sandbox->adminKey().toUtf8()}},
         QByteArray::fromStdString(json{{"target", "stamp:creditNote"}, {"kind", "rejectStamp"}, {"message", "Regla 90: CUDE repetido"}}.dump()));
    refund["numberTemplate"] = {{"id", "12"}};
    refund["invoices"] = json::array({credit("9003", 1000)});
    // `created` expects no errors here: a rejected stamp does not undo the refund, which exists
    // and waits for another try.
    const json rejected = created(session, refund);
    EXPECT_EQ(rejected["numberTemplate"]["documentType"], "incomeAdjustmentNote");
    EXPECT_EQ(rejected["stamp"]["legalStatus"], "STAMPED_AND_REJECTED");
    EXPECT_EQ(rejected["stamp"]["warnings"], json::array({"Regla 90: CUDE repetido"}));
    EXPECT_EQ(rejected["emissionErrorMessage"], "Regla 90: CUDE repetido");
    // The fault no longer applies to this second attempt, so the stamp is accepted and the earlier
    // error message is cleared.
    const Response stamped = post(session, QStringLiteral("/credit-notes/%1/stamp/").arg(QString::fromStdString(rejected["id"].get<std::string>())), json::object());
    EXPECT_EQ(stamped.status, 200);
    EXPECT_EQ(stamped.body["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    EXPECT_TRUE(stamped.body["emissionErrorMessage"].is_null());

    // Asked without an electronic numbering: no stamp, and none can be asked for.
    refund["numberTemplate"] = {{"id", "13"}};
    refund["invoices"] = json::array();
    const json paper = created(session, refund);
    EXPECT_TRUE(paper["stamp"].is_null());
    EXPECT_EQ(paper["numberTemplate"]["fullNumber"], "NCM1");
    const Response refused = post(session, QStringLiteral("/credit-notes/%1/stamp/").arg(QString::fromStdString(paper["id"].get<std::string>())), json::object());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["code"], "NOT_ELECTRONIC");
    // An unknown refund gives 404, distinct from the 400 for one that exists but can't be stamped.
    EXPECT_EQ(post(session, QStringLiteral("/credit-notes/424242/stamp/"), json::object()).status, 404);
}

TEST_F(RefundsTest, SpainStampsWithTicketBaiOnlyWhereTheCompanyUsesIt) {
    const Session& session = signIn("spain");
    graphql(session, kOpenShift, {{"shift", {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}}}});
    // Spanish coffee: 6.18 € before IVA at 10 %.
    json refund = refundBody(json::array({line("2", 6.18, 1, nullptr, {"2"})}), json::array(), json::array(), "6");
    refund["stamp"] = {{"generateStamp", true}};
    const json madrid = created(session, refund);
    EXPECT_EQ(madrid["total"], 6.8);
    EXPECT_EQ(madrid["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    // The refund is stamped all the same; the TicketBAI fields stay empty as long as the company's
    // settings don't call for them.
    EXPECT_TRUE(madrid["stamp"]["tbaiIdentifier"].is_null());

    const std::string companyId = company("spain").id;
    // Company records are kept under the owner "_" instead of a company id. The record is read,
    // changed and stored whole, so its other fields survive.
    json record = *sandbox->storage().get("companies", "_", companyId);
    record["address"]["province"] = "Bizkaia";
    record["settings"]["electronicInvoicing"] = true;
    sandbox->storage().put("companies", "_", companyId, record);
    // The input has no `localId`, so sending it again creates a second refund with number 2. The
    // full number and the `nf` parameter of the stamp's address must agree on it.
    const json bilbao = created(session, refund);
    EXPECT_EQ(bilbao["numberTemplate"]["fullNumber"], "RE2");
    EXPECT_TRUE(QString::fromStdString(bilbao["stamp"]["tbaiIdentifier"].get<std::string>()).startsWith(QStringLiteral("TBAI-")));
    EXPECT_TRUE(QString::fromStdString(bilbao["stamp"]["url"].get<std::string>()).contains(QStringLiteral("nf=2")));
}

TEST_F(RefundsTest, CountriesWithoutRefundNumberingsNumberByTheCompanysCount) {
    const Session& session = signIn("usa");  // no shifts
    // No numbering is passed, so `refundBody` sends null for it. The price is 6.50 × 2 = 13.00
    // before tax.
    json refund = refundBody(json::array({line("2", 6.5, 2, nullptr, {"1"})}));
    refund["costCenter"] = nullptr;
    const json first = created(session, refund);
    const json second = created(session, refund);
    EXPECT_EQ(first["total"], 13.91) << "6.50 × 2 + 7 % sales tax";
    EXPECT_TRUE(first["idShift"].is_null());
    EXPECT_TRUE(first["costCenter"].is_null());
    // With no numbering there is no prefix, so the full number is the bare count.
    EXPECT_EQ(first["numberTemplate"]["fullNumber"], "1");
    EXPECT_EQ(second["number"], 2);
}

TEST_F(RefundsTest, EmailGoesToTheOutboxOrSaysWhyNot) {
    const Session& session = colombia();
    const std::string id = created(session, refundBody(json::array({coffee()})))["id"].get<std::string>();
    const QString path = QStringLiteral("/credit-notes/%1/email").arg(QString::fromStdString(id));

    const Response sent = post(session, path, {{"emails", json::array({"ana@example.test"})}});
    EXPECT_EQ(sent.status, 200);
    // ASSERT stops the test here if the outbox is empty, before the next line takes its first
    // message.
    ASSERT_EQ(sandbox->invoiceMail().outbox().size(), 1u);
    const InvoiceMail::Message& message = sandbox->invoiceMail().outbox()[0];
    EXPECT_EQ(message.kind, "creditNote");
    EXPECT_EQ(message.invoiceId, id);
    EXPECT_EQ(message.emails, std::vector<std::string>{"ana@example.test"});

    struct Case {
        const char* name;
        QString path;
        json body;
        int status;
        const char* code;
    };
    // The first two fail on the address list and the third on the refund's id, so each differs
    // from the accepted request in one respect.
    const Case cases[] = {
        {"address without a domain", path, {{"emails", json::array({"ana@example"})}}, 400, "INVALID_EMAIL"},
        {"no address", path, {{"emails", json::array()}}, 400, "INVALID_EMAIL"},
        {"unknown refund", QStringLiteral("/credit-notes/424242/email"), {{"emails", json::array({"ana@example.test"})}}, 404, "NOT_FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = post(session, c.path, c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body["code"], c.code);
    }
    json record = *sandbox->storage().get("companies", "_", company("colombia").id);
    // Without an address for the company there is no sender, so the request that worked at the
    // start is now refused.
    record["email"] = nullptr;
    sandbox->storage().put("companies", "_", company("colombia").id, record);
    const Response noSender = post(session, path, {{"emails", json::array({"ana@example.test"})}});
    EXPECT_EQ(noSender.status, 400);
    EXPECT_EQ(noSender.body["code"], InvoiceMail::kCompanyEmailRequired);
    EXPECT_EQ(sandbox->invoiceMail().outbox().size(), 1u) << "nothing else was sent";
}

TEST_F(RefundsTest, ConfigurationListsPerCountry) {
    struct Case {
        QString query;
        std::set<std::string> keys;
    };
    // Costa Rica's list depends on the invoicing version, with 4.4 adding "06" and "09" to the
    // codes of 4.3, and asking for electronic invoicing only leaves "05". Colombia has no such
    // types and gets an empty list with status 200, not an error.
    const Case cases[] = {
        {QStringLiteral("/credit-note-types?application_version=costaRica&electronicInvoicingVersion=4.3&onlyElectronicInvoicing=false"),
         {"01", "02", "04", "05", "99"}},
        {QStringLiteral("/credit-note-types?application_version=costaRica&electronicInvoicingVersion=4.4&onlyElectronicInvoicing=false"),
         {"01", "02", "04", "05", "06", "09", "99"}},
        {QStringLiteral("/credit-note-types?application_version=costaRica&electronicInvoicingVersion=4.4&onlyElectronicInvoicing=true"),
         {"05"}},
        {QStringLiteral("/credit-note-types?application_version=peru"), {"01", "02", "03", "04", "05", "06", "07", "09", "10"}},
        {QStringLiteral("/sale-conditions?application_version=costaRica"), {"01", "02", "03", "04", "05", "06", "99"}},
        {QStringLiteral("/sale-conditions?application_version=argentina"),
         {"CASH", "DEBIT_CARD", "CREDIT_CARD", "TRANSFER", "CURRENT_ACCOUNT", "CHECK", "OTHER"}},
        {QStringLiteral("/payment-methods?application_version=costaRica"), {"01", "02", "03", "04", "05", "06", "99"}},
        {QStringLiteral("/economic-activities?application_version=costaRica"), {"472002", "561004", "471101", "477301", "620101"}},
        {QStringLiteral("/credit-note-types?application_version=colombia"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Response response = configuration(c.query);
        ASSERT_EQ(response.status, 200);
        // A set compares the codes without regard to their order; the order is looked at
        // separately below, for the first economic activity.
        std::set<std::string> keys;
        for (const json& record : response.body) {
            // Some lists identify their records by `code` and others by `key`, so the test takes
            // whichever is there.
            keys.insert(record.contains("code") ? record["code"].get<std::string>() : record["key"].get<std::string>());
            EXPECT_FALSE(record["name"].get<std::string>().empty());
        }
        EXPECT_EQ(keys, c.keys);
    }
    const json activity = configuration(QStringLiteral("/economic-activities?application_version=costaRica")).body[0];
    EXPECT_EQ(activity["code"], "472002");
    EXPECT_EQ(activity["name"], "Venta al por menor de abarrotes en pulperías");
    // A version the server does not know is refused instead of falling back to one it does.
    EXPECT_EQ(configuration(QStringLiteral("/credit-note-types?application_version=costaRica&electronicInvoicingVersion=5")).status, 400);
}
