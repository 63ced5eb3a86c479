/*
 * Drives the sandbox service over real HTTP through Qt and checks how it opens, totals, lists and
 * closes cash shifts, plus the cash movements, user settings and reference lists around them. One
 * Sandbox serves the suite and is reset before each test, while sessions, some seed edits and bulk
 * sales go straight to the object. Requests run from `start` to `finish`, and the GraphQL helpers
 * build on that pair. Closing depends on order: `closingFigures` first pages through the shift's
 * totals, and `closeShift` is then accepted only while those figures still match the service's.
 */
#include "sandbox/DemoData.h"
#include "sandbox/Invoices.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"

#include "support/SaleRequest.h"
#include "support/TestSupport.h"

#include "core/Decimal.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

using nlohmann::json;
using namespace tendra::sandbox;

namespace {

// Opening, closing and `getShift` share this one selection, so a closed shift can be compared as a
// whole object with the same shift read back later.
const std::string kShiftFields =
    "id idLocal idCompany idStation channel start end status startingAmount baseBank cash debit credit transfer "
    "customPaymentMethods { idLocal name totalSales } refunds inPayment outPayment creditSales tipsTotalCash "
    "tipsTotalDebit tipsTotalCredit tipsTotalTransfer currencies observations costCenter";
const std::string kOpenShift = "mutation($shift: ShiftInput!) { openShift(shift: $shift) { " + kShiftFields + " } }";
const std::string kCloseShift = "mutation($shift: CloseShiftInput!) { closeShift(shift: $shift) { " + kShiftFields + " } }";
// Asks for five fields only, so a status is comparable with an opened shift key by key and not as
// a whole.
const std::string kShiftStatus =
    "query($idStation: ID!) { getShiftStatus(idStation: $idStation) { id idLocal start status startingAmount } }";
// `$batch` is nullable, which lets one query serve both a paged read and a read of the whole
// shift.
const std::string kShiftPayments =
    "query($id: ID!, $idStation: ID!, $type: String!, $batch: BatchInput, $includeMetadata: Boolean) { "
    "getShiftPayments(id: $id, idStation: $idStation, type: $type, batch: $batch, includeMetadata: $includeMetadata) { "
    "data { cash debit credit transfer sales creditSales currencies tipsTotalCash tipsTotalDebit tipsTotalCredit "
    "tipsTotalTransfer customPaymentMethods { idLocal name totalSales } inPayment outPayment refunds } "
    "metadata { total from to limit hasNextPage } } }";
// Used for `updateUser` and `getUser` alike, because a test expects the two answers to be equal as
// whole objects.
const std::string kUserFields =
    "id idCompany role email permissions seenWelcome seenNoIVADayNotification company { id name localSettings }";

// The amounts of the running totals, added page by page.
const char* const kFigures[] = {"cash",          "debit",          "credit",          "transfer",
                                "sales",         "creditSales",    "tipsTotalCash",   "tipsTotalDebit",
                                "tipsTotalCredit", "tipsTotalTransfer", "inPayment",  "outPayment", "refunds"};

using tendra::test::decimalOf;
using tendra::test::movementBody;
using tendra::test::payment;
using tendra::test::saleBody;


// One stand-in per suite, seeded again before each test, driven through HTTP as a client drives it.
class ShiftsTest : public ::testing::Test {
protected:
    // Runs once, before any fixture object exists, so it can touch only static members. The
    // service has to be started here because `start` builds its addresses from `baseUrl()`.
    static void SetUpTestSuite() {
        Options options;
        options.items = 20;
        sandbox = new Sandbox(options);
        ASSERT_TRUE(sandbox->start());
    }
    static void TearDownTestSuite() {
        // The suite owns the service through a raw pointer; it is deleted after the last test and
        // cleared so that no stale address stays behind.
        delete sandbox;
        sandbox = nullptr;
    }
    // Brings back the seeded data, so tests may rely on fixed local numbers such as 1, 2 and 4 for
    // station 1's history, whatever an earlier test stored.
    void SetUp() override { sandbox->reset(); }

    // Returns a reference into the demo list, not a copy, so callers depend on that list outliving
    // the call. An unknown country throws, which stops the test at once instead of letting it run
    // on with a wrong company.
    static const DemoCompany& company(const std::string& country) {
        for (const auto& c : demoCompanies()) {
            if (c.country == country) return c;
        }
        throw std::runtime_error("no demo company " + country);
    }
    // Creates the session directly on the service object, so no sign-in request is involved. Tests
    // hold the returned reference while they sign in other users, so a session must keep its
    // address when more are added.
    static const Session& signIn(const std::string& country, bool admin = true) {
        const DemoCompany& c = company(country);
        return sandbox->createSession(c.id, admin ? c.admin.id : c.cashier.id);
    }

    // Starts a call; `finish` waits for its answer.
    QNetworkReply* start(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        // Paths begin with a slash, so resolving keeps the scheme, host and port of the base
        // address and replaces its path.
        QNetworkRequest request(sandbox->baseUrl().resolved(QUrl(path)));
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        request.setRawHeader("Content-Type", "application/json");
        // The body decides the method: none gives a GET, anything else a POST. A POST with an
        // empty body therefore cannot be sent through this helper.
        return body.isEmpty() ? network.get(request) : network.post(request, body);
    }
    // The decoded answer of a call; fails the test when no answer or a non-JSON one arrives.
    json finish(QNetworkReply* reply) {
        EXPECT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        const QByteArray text = reply->readAll();
        // GraphQL refusals also arrive with status 200 and carry their reason in `errors`, so this
        // check holds for refused mutations too. Calls that answer with another status, such as
        // the 201 of the admin interface, must not go through here.
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
            << reply->url().path().toStdString() << " " << text.toStdString();
        // `finish` takes over the reply: Qt deletes it once control is back in the event loop, so
        // the caller must not touch it afterwards.
        reply->deleteLater();
        // With exceptions switched off, unreadable text gives a discarded value instead of a
        // throw. That value is not an object, and `firstError` then reports no error for it.
        return json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    }
    // Blocks until the answer is there. A test that needs two requests under way at once calls
    // `start` twice and `finish` afterwards.
    json send(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        return finish(start(path, headers, body));
    }
    // GraphQL calls carry the API key and put the session's token in a `token` header, whereas
    // `rest` sends the same "Basic " value as `Authorization` and no API key.
    QList<std::pair<QByteArray, QByteArray>> graphqlHeaders(const Session& session) const {
        return {{"x-api-key", sandbox->apiKey().toUtf8()}, {"token", "Basic " + QByteArray::fromStdString(session.token)}};
    }
    // Values travel as JSON variables and are never pasted into the query text, so quotes and
    // accents need no escaping. A null variable is sent as an explicit null and is not dropped.
    static QByteArray graphqlBody(const std::string& query, const json& variables) {
        return QByteArray::fromStdString(json{{"query", query}, {"variables", variables}}.dump());
    }
    // Passes no body and so always makes a GET. The reference lists come back as bare arrays,
    // without the `data` envelope of GraphQL.
    json rest(const Session& session, const QString& path) {
        return send(QStringLiteral("/api/v1") + path, {{"Authorization", "Basic " + QByteArray::fromStdString(session.token)}});
    }
    json graphql(const Session& session, const std::string& query, const json& variables = json::object()) {
        return send(QStringLiteral("/graphql"), graphqlHeaders(session), graphqlBody(query, variables));
    }
    // A call whose answer the stand-in drops: waits until the connection ends; true when an
    // answer arrived all the same.
    bool graphqlAnswered(const Session& session, const std::string& query, const json& variables) {
        // Bypasses `finish`, which would record a failure for the missing status that this helper
        // is meant to observe.
        QNetworkReply* reply = start(QStringLiteral("/graphql"), graphqlHeaders(session), graphqlBody(query, variables));
        EXPECT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        // Qt sets the status attribute only when an HTTP response was received, so a dropped
        // connection leaves it invalid even though the reply counts as finished.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        reply->deleteLater();
        return answered;
    }
    // Adds faults through the admin interface, as a test driver outside the process does.
    void addFault(const json& fault) {
        QNetworkReply* reply = start(QStringLiteral("/__admin/faults"), {{"X-Admin-Key", sandbox->adminKey().toUtf8()}},
                                     QByteArray::fromStdString(fault.dump()));
        // ASSERT macros return from the function they stand in and so need a void one. That is why
        // this helper can use them while those returning json use EXPECT. A failure here leaves
        // `addFault` but not the calling test.
        ASSERT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201) << reply->readAll().toStdString();
        reply->deleteLater();
    }

    json openShift(const Session& session, const json& shift) { return graphql(session, kOpenShift, {{"shift", shift}}); }
    json closeShift(const Session& session, const json& shift) { return graphql(session, kCloseShift, {{"shift", shift}}); }
    // Closes the station's shift with the figures the client sends: its running totals.
    json closeStation(const Session& session, const json& idStation) { return closeShift(session, closingFigures(session, idStation)); }
    json shiftStatus(const Session& session, const json& idStation) {
        return graphql(session, kShiftStatus, {{"idStation", idStation}});
    }
    // Without a batch the whole shift comes back as a single page whose limit equals its row
    // count: five sales answer from 0, to 5, limit 5.
    json shiftPayments(const Session& session, const json& id, const json& idStation, const std::string& type,
                       const json& batch = nullptr) {
        return graphql(session, kShiftPayments,
                       {{"id", id}, {"idStation", idStation}, {"type", type}, {"batch", batch}, {"includeMetadata", true}});
    }

    // The running totals of the station's open shift as the client adds them up: every page of a
    // type, each page starting where the last one ended, until `to` reaches the total.
    json runningTotals(const Session& session, const json& idStation, const std::string& type, int pageRows) {
        // The id comes from the station's status, which also reports a shift already closed. After
        // a close this therefore still adds up the last shift's figures, and the refusal is left
        // to `closeShift`.
        const json id = shiftStatus(session, idStation)["data"]["getShiftStatus"]["id"];
        json sum = {{"currencies", json::object()}, {"customPaymentMethods", json::array()}, {"rows", 0}};
        // Each figure starts at zero because the loop adds to it without checking whether it
        // exists.
        for (const char* figure : kFigures) sum[figure] = 0;
        int from = 0;
        // Caps the loop at 1000 pages, so an answer whose `to` stopped advancing ends the test
        // instead of hanging it.
        for (int guard = 0; guard < 1000; ++guard) {
            const json page = shiftPayments(session, id, idStation, type, {{"start", from}, {"limit", pageRows}})["data"]["getShiftPayments"];
            // An error answer has no page object; the loop then ends with what has been added so
            // far, which is all zeros when it is the first page.
            if (!page.is_object()) break;
            const json& data = page["data"];
            // Adds as decimals so that fractions such as 10.5 or 0.01 stay exact over many pages;
            // binary floating point could drift away from the service's own total.
            for (const char* figure : kFigures) sum[figure] = (decimalOf(sum[figure]) + decimalOf(data[figure])).toJson();
            // `currencies` is JSON written inside a JSON string, so it has to be parsed a second
            // time.
            const json currencies = json::parse(data["currencies"].get<std::string>());
            for (const auto& [code, entry] : currencies.items()) {
                json& total = sum["currencies"][code];
                // Indexing a new currency code inserts a null entry, which counts as zero here.
                // The old total has to be read before the next statement, because `total` refers
                // to the very entry being replaced.
                const tendra::Decimal before = total.is_object() ? decimalOf(total["total"]) : tendra::Decimal();
                total = {{"total", (before + decimalOf(entry["total"])).toJson()}, {"symbol", entry["symbol"]}};
            }
            for (const json& method : data["customPaymentMethods"]) {
                // The same method can appear on several pages; entries are matched by `idLocal`,
                // since the pages carry partial sums of one method.
                auto it = std::find_if(sum["customPaymentMethods"].begin(), sum["customPaymentMethods"].end(),
                                       [&](const json& m) { return m["idLocal"] == method["idLocal"]; });
                if (it == sum["customPaymentMethods"].end()) {
                    // First sight of a method: the whole entry is taken, which brings its name
                    // along with the first partial sum.
                    sum["customPaymentMethods"].push_back(method);
                } else {
                    (*it)["totalSales"] = (decimalOf((*it)["totalSales"]) + decimalOf(method["totalSales"])).toJson();
                }
            }
            const json& metadata = page["metadata"];
            // Counts rows by the range the service says it covered, not by the size asked for.
            // With 523 documents and pages of 97, that is five times 97 plus a last 38.
            sum["rows"] = sum["rows"].get<int>() + (metadata["to"].get<int>() - metadata["from"].get<int>());
            // `to` reaching the total is the normal end and also covers an empty shift, where both
            // are 0. The test on `from` ends the loop when a page starts past the last row.
            if (metadata["to"] >= metadata["total"] || metadata["from"] >= metadata["total"]) break;
            // Continues from the reported end, not from `from + pageRows`, so a page shorter than
            // requested leaves no gap.
            from = metadata["to"].get<int>();
        }
        return sum;
    }
    // The `closeShift` input the client builds from its running totals.
    json closingFigures(const Session& session, const json& idStation) {
        // Three reads are needed because each type fills its own figures: sales and tips come from
        // invoices, cash in and out from movements, and refunds from refunds. The page sizes do
        // not affect the sums.
        const json invoices = runningTotals(session, idStation, "invoices", 500);
        const json movements = runningTotals(session, idStation, "cash-management", 30);
        const json refunds = runningTotals(session, idStation, "refunds", 30);
        json shift = {{"idStation", idStation}, {"costCenter", "1"}, {"observations", nullptr}};
        // Only these figures are sent. The total of sales, the currencies and the custom payment
        // methods are left out, and the service supplies its own custom methods when it closes the
        // shift.
        for (const char* figure : {"cash", "debit", "credit", "transfer", "creditSales", "tipsTotalCash", "tipsTotalDebit",
                                   "tipsTotalCredit", "tipsTotalTransfer"}) {
            shift[figure] = invoices[figure];
        }
        shift["inPayment"] = movements["inPayment"];
        shift["outPayment"] = movements["outPayment"];
        shift["refunds"] = refunds["refunds"];
        return shift;
    }

    // The first error's type and message; empty when the answer has none.
    static std::string errorTypeOf(const json& body) { return firstError(body).value("errorType", std::string()); }
    static std::string errorMessageOf(const json& body) { return firstError(body).value("message", std::string()); }
    // Gives an empty object when the answer is no object, has no `errors`, or holds a list that is
    // empty or starts with something else. Callers can then read a field with a default and get an
    // empty text.
    static json firstError(const json& body) {
        // `value` throws on anything but an object, so the kind of the body has to be checked
        // first.
        const json errors = body.is_object() ? body.value("errors", json::array()) : json::array();
        return errors.is_array() && !errors.empty() && errors[0].is_object() ? errors[0] : json::object();
    }

    // Static because the suite's setup and teardown are static and every test's fixture object
    // uses the same service.
    static Sandbox* sandbox;
    // Belongs to a single test, so connections kept open by one test are not carried into the
    // next.
    QNetworkAccessManager network;
};

Sandbox* ShiftsTest::sandbox = nullptr;

}  // namespace

// Follows one station through open, refused second open, close and reopen. The count taken at the
// start is the base for the expected local numbers, so these do not depend on how many shifts the
// seed holds.
TEST_F(ShiftsTest, OneShiftIsOpenPerStationAndItsStatusFollowsIt) {
    const Session& admin = signIn("colombia");
    const std::string companyId = company("colombia").id;

    // Station 1 has a history of closed shifts; station 2 never had one.
    const int seeded = sandbox->storage().count("shifts", companyId);
    json history = shiftStatus(admin, "1");
    EXPECT_FALSE(history.contains("errors")) << history.dump();
    EXPECT_EQ(history["data"]["getShiftStatus"]["status"], "closed");
    // A station without any shift answers null and not an error, which is how a client tells it
    // from one whose last shift is closed.
    EXPECT_TRUE(shiftStatus(admin, "2")["data"]["getShiftStatus"].is_null());

    json opened = openShift(admin, {{"idStation", "1"}, {"startingAmount", "150000.50"}, {"baseBank", "1"}})["data"]["openShift"];
    ASSERT_TRUE(opened.is_object());
    EXPECT_EQ(opened["status"], "open");
    // Local numbers continue the company's count: with n seeded shifts the next one is n + 1.
    EXPECT_EQ(opened["idLocal"], seeded + 1);
    EXPECT_EQ(opened["idCompany"], companyId);
    EXPECT_EQ(opened["idStation"], "1");
    EXPECT_EQ(opened["channel"], "pos_" + companyId);
    EXPECT_EQ(opened["startingAmount"], "150000.50") << "the amount is kept as written";
    EXPECT_EQ(opened["baseBank"], "1");
    EXPECT_TRUE(opened["end"].is_null());
    const QDateTime start = QDateTime::fromString(QString::fromStdString(opened["start"].get<std::string>()), Qt::ISODateWithMs);
    // The start time comes from the service's clock. Allowing a minute either way absorbs a slow
    // run while still catching a wrong time zone.
    EXPECT_LE(std::abs(start.secsTo(QDateTime::currentDateTimeUtc())), 60);
    for (const char* total : {"cash", "debit", "credit", "transfer", "refunds", "inPayment", "outPayment", "creditSales",
                              "tipsTotalCash", "tipsTotalDebit", "tipsTotalCredit", "tipsTotalTransfer"}) {
        // Every total begins as the number 0 and not null, so a client can add to it without a
        // special case.
        EXPECT_EQ(opened[total], 0) << total;
    }
    EXPECT_EQ(opened["customPaymentMethods"], json::array());
    EXPECT_EQ(opened["currencies"], "{}");
    EXPECT_TRUE(opened["observations"].is_null());

    json reported = shiftStatus(admin, "1")["data"]["getShiftStatus"];
    // The status query must show the shift just opened, including the amount as the text that was
    // sent.
    for (const char* key : {"id", "idLocal", "start", "status", "startingAmount"}) EXPECT_EQ(reported[key], opened[key]) << key;

    // Uses another amount and another bank, so the refusal can only depend on the station being
    // occupied and not on the two requests being alike.
    json second = openShift(admin, {{"idStation", "1"}, {"startingAmount", 5}, {"baseBank", "2"}});
    EXPECT_EQ(errorTypeOf(second), "ShiftAlreadyOpen");
    EXPECT_EQ(errorMessageOf(second), "Ya hay un turno abierto en esta terminal");
    EXPECT_TRUE(second["data"]["openShift"].is_null());
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"], reported) << "the refused shift changed nothing";

    // Local numbers run per company, ids are unique across companies.
    json express = openShift(admin, {{"idStation", "3"}, {"startingAmount", 0}, {"baseBank", "2"}})["data"]["openShift"];
    // The same station id in another company is a different station, so the shift open on
    // Colombia's station 1 does not block this one.
    json elsewhere =
        openShift(signIn("mexico"), {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}})["data"]["openShift"];
    // The refused attempt used up no number: the next accepted shift gets n + 2, directly after
    // the first.
    EXPECT_EQ(express["idLocal"], seeded + 2);
    // Counted after the shift was stored, so the count includes the shift itself and equals its
    // local number.
    EXPECT_EQ(elsewhere["idLocal"], sandbox->storage().count("shifts", company("mexico").id));
    EXPECT_EQ((std::set<json>{opened["id"], express["id"], elsewhere["id"]}).size(), 3u);
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"]["id"], opened["id"]);

    // Closing ends the shift; the station reports it until the next one opens.
    json closed = closeStation(admin, "1")["data"]["closeShift"];
    EXPECT_EQ(closed["id"], opened["id"]);
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_TRUE(closed["end"].is_string());
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"]["status"], "closed");
    // A second close finds nothing open. `closingFigures` still yields figures from the closed
    // shift, so the request is complete and fails for the right reason.
    EXPECT_EQ(errorTypeOf(closeStation(admin, "1")), "NoOpenShift");
    json reopened = openShift(admin, {{"idStation", "1"}, {"startingAmount", "0"}, {"baseBank", "1"}})["data"]["openShift"];
    // Stations 1 and 3 share the company's sequence, hence n + 3; the shift opened in Mexico does
    // not count towards it.
    EXPECT_EQ(reopened["idLocal"], seeded + 3);
    json current = shiftStatus(admin, "1")["data"]["getShiftStatus"];
    EXPECT_EQ(current["id"], reopened["id"]);
    EXPECT_EQ(current["status"], "open");
}

// Walks through refused and accepted inputs. The refused ones all come first and must leave the
// shift count unchanged; the accepted ones each open and close station 1.
TEST_F(ShiftsTest, OpenShiftAcceptsAnyAmountFromZeroAndRefusesWhatItMustNot) {
    Storage& storage = sandbox->storage();
    const std::string colombiaId = company("colombia").id;
    const std::string mexicoId = company("mexico").id;
    const Session& admin = signIn("colombia");
    const Session& cashier = signIn("colombia", false);
    // Taken before any attempt, so the later comparison shows whether a refusal left a record
    // behind.
    const int seeded = storage.count("shifts", colombiaId);

    // Records only the other company has.
    storage.put("stations", mexicoId, "90", {{"id", "90"}, {"name", "Caja ajena"}, {"isActive", true}, {"status", "active"}});
    storage.put("banks", mexicoId, "90", {{"id", "90"}, {"name", "Banco ajeno"}, {"status", "active"}});
    // The cashier loses the right to open shifts.
    json cashierRecord = *storage.get("users", colombiaId, cashier.userId);
    // Permissions are stored as JSON text within the user record, so they are parsed, changed and
    // written back as text.
    json permissions = json::parse(cashierRecord["permissions"].get<std::string>());
    permissions["pos-cashier"]["open"] = "deny";
    cashierRecord["permissions"] = permissions.dump();
    // The session already exists when the record changes, so the expected refusal shows that
    // rights are looked up in storage at each request and not fixed at sign-in.
    storage.put("users", colombiaId, cashier.userId, cashierRecord);
    // A station switched off by a client is closed to shifts and lists as inactive.
    json switchedOff = graphql(admin, "mutation($s: StationInput!) { updateStation(station: $s) { id } }",
                                     {{"s", {{"id", "3"}, {"isActive", false}}}});
    ASSERT_FALSE(switchedOff.contains("errors")) << switchedOff.dump();
    json stations = graphql(admin, "{ allStations { data { id isActive status } } }")["data"]["allStations"]["data"];
    // Compares the complete row: a client sends only `isActive`, and the listing has to show the
    // matching `status` as well.
    EXPECT_NE(std::find(stations.begin(), stations.end(), json{{"id", "3"}, {"isActive", false}, {"status", "inactive"}}),
              stations.end());

    // Each case departs from this valid input in one key, so its error can be traced to that key
    // alone.
    const json valid = {{"idStation", "1"}, {"startingAmount", 100}, {"baseBank", "1"}};
    auto with = [&](const char* key, const json& value) {
        json input = valid;
        input[key] = value;
        return input;
    };
    auto without = [&](const char* key) {
        json input = valid;
        input.erase(key);
        return input;
    };
    // The session is held by pointer because the cases mix users, and the expected error is kept
    // per case because the kinds differ.
    struct Refused {
        const char* what;
        const Session* session;
        json input;
        const char* errorType;
    };
    // A missing station gives NotFound, an inactive one InvalidInput, and a bank that is missing,
    // inactive or foreign gives InvalidInput in all three cases. Id 90 exists only in Mexico, and
    // from Colombia it gets the same error as an id that exists nowhere.
    const Refused refused[] = {
        {"cashier without the right", &cashier, valid, "Unauthorized"},
        {"unknown station", &admin, with("idStation", "999"), "NotFound"},
        {"station of another company", &admin, with("idStation", "90"), "NotFound"},
        {"seeded inactive station", &admin, with("idStation", "4"), "InvalidInput"},
        {"station switched off", &admin, with("idStation", "3"), "InvalidInput"},
        {"no amount", &admin, without("startingAmount"), "InvalidInput"},
        {"null amount", &admin, with("startingAmount", nullptr), "InvalidInput"},
        {"empty amount", &admin, with("startingAmount", ""), "InvalidInput"},
        {"negative amount", &admin, with("startingAmount", -1), "InvalidInput"},
        {"negative amount as text", &admin, with("startingAmount", "-0.01"), "InvalidInput"},
        {"amount that is no number", &admin, with("startingAmount", "cien"), "InvalidInput"},
        {"no bank", &admin, without("baseBank"), "InvalidInput"},
        {"unknown bank", &admin, with("baseBank", "999"), "InvalidInput"},
        {"inactive bank", &admin, with("baseBank", "5"), "InvalidInput"},
        {"bank of another company", &admin, with("baseBank", "90"), "InvalidInput"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        json body = openShift(*c.session, c.input);
        EXPECT_EQ(errorTypeOf(body), c.errorType) << body.dump();
        EXPECT_FALSE(errorMessageOf(body).empty());
        // A refusal carries a null result beside its error, so a client that looks only at the
        // data sees no shift.
        EXPECT_TRUE(body["data"]["openShift"].is_null());
    }
    EXPECT_EQ(storage.count("shifts", colombiaId), seeded) << "no refused shift was stored";
    EXPECT_EQ(errorTypeOf(shiftStatus(admin, "90")), "NotFound");

    struct Accepted {
        const char* what;
        const Session* session;
        json input;
    };
    // All these cases use station 1, so each must be closed again at the end of its round;
    // otherwise the next would fail with ShiftAlreadyOpen.
    const Accepted accepted[] = {
        {"zero", &admin, with("startingAmount", 0)},
        {"zero as text", &admin, with("startingAmount", "0")},
        {"decimal number", &admin, with("startingAmount", 12.5)},
        {"decimal text", &admin, with("startingAmount", "1000.25")},
        {"numeric station and bank ids", &admin, json{{"idStation", 1}, {"startingAmount", 1}, {"baseBank", 2}}},
        {"cashier of a company that keeps the right", &signIn("mexico", false), valid},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.what);
        json body = openShift(*c.session, c.input);
        ASSERT_FALSE(body.contains("errors")) << body.dump();
        // The amount comes back in the form it was sent: 12.5 stays a number and "1000.25" stays
        // text.
        EXPECT_EQ(body["data"]["openShift"]["startingAmount"], c.input["startingAmount"]);
        // Ids may be sent as numbers but are answered as text, so the station id 1 comes back as
        // "1".
        EXPECT_EQ(body["data"]["openShift"]["idStation"], "1");
        EXPECT_EQ(shiftStatus(*c.session, "1")["data"]["getShiftStatus"]["status"], "open");
        EXPECT_EQ(closeStation(*c.session, "1")["data"]["closeShift"]["status"], "closed");
    }
}

// Sends protected fields together with permitted ones and expects the protected ones to be
// ignored, not refused. Snapshots taken first show what must stay the same.
TEST_F(ShiftsTest, UpdateUserChangesOnlyItsFlagsAndMergesLocalSettings) {
    Storage& storage = sandbox->storage();
    const std::string colombiaId = company("colombia").id;
    const std::string mexicoId = company("mexico").id;
    const Session& cashier = signIn("colombia", false);
    // Company records are kept under the key "_" and not under a company id, unlike users and
    // shifts.
    json seeded = *storage.get("companies", "_", colombiaId);
    json otherCompany = *storage.get("companies", "_", mexicoId);
    json seededUser = *storage.get("users", colombiaId, cashier.userId);
    const std::string mutation = "mutation($user: UserInput!) { updateUser(user: $user) { " + kUserFields + " } }";

    json first = graphql(
        cashier, mutation,
        {{"user",
          {{"seenWelcome", false},
           {"role", "admin"},
           {"permissions", "{}"},
           {"id", "1"},
           {"idCompany", mexicoId},
           {"email", "otro@example.test"},
           {"company",
            {{"id", mexicoId}, {"name", "Otra empresa"}, {"localSettings", {{"printerName", "58MM"}, {"scale", {{"port", "COM1"}, {"baud", 9600}}}}}}}}}});
    ASSERT_FALSE(first.contains("errors")) << first.dump();
    // Sends one nested value only. Whatever the first call stored beside it must survive, which a
    // plain replacement of `scale` or of the whole settings would lose.
    json second = graphql(cashier, mutation, {{"user", {{"company", {{"localSettings", {{"scale", {{"baud", 19200}}}}}}}}}});
    ASSERT_FALSE(second.contains("errors")) << second.dump();

    json answer = second["data"]["updateUser"];
    EXPECT_EQ(answer, graphql(cashier, "{ getUser { " + kUserFields + " } }")["data"]["getUser"]) << "the answer is getUser's";
    EXPECT_EQ(answer["id"], cashier.userId);
    EXPECT_EQ(answer["idCompany"], colombiaId);
    // The first call asked for "admin", an empty set of permissions, another id and another
    // company; none of these may take effect.
    EXPECT_EQ(answer["role"], "user");
    EXPECT_EQ(answer["email"], seededUser["email"]);
    EXPECT_EQ(answer["permissions"], seededUser["permissions"]);
    EXPECT_EQ(answer["seenWelcome"], false);
    // Neither update mentions this flag, so it still holds its seeded value, while `seenWelcome`
    // has changed.
    EXPECT_EQ(answer["seenNoIVADayNotification"], true);
    EXPECT_EQ(answer["company"]["id"], colombiaId);
    EXPECT_EQ(answer["company"]["name"], seeded["name"]);

    json settings = answer["company"]["localSettings"];
    EXPECT_EQ(settings["printerName"], "58MM");
    // The port comes from the first call and the baud rate from the second: COM1 with 9600 becomes
    // COM1 with 19200.
    EXPECT_EQ(settings["scale"], (json{{"port", "COM1"}, {"baud", 19200}})) << "nested objects merge";
    const json& seededSettings = seeded["localSettings"];
    // Each seeded setting apart from the one overwritten must still be there after two partial
    // updates.
    for (auto it = seededSettings.begin(); it != seededSettings.end(); ++it) {
        if (it.key() != "printerName") {
            EXPECT_EQ(settings[it.key()], it.value()) << it.key();
        }
    }
    // The first call named this company's id and tried to rename it, so its record is compared as
    // a whole to show that nothing reached it.
    EXPECT_EQ(*storage.get("companies", "_", mexicoId), otherCompany);

    // A refused update writes nothing.
    const json refused[] = {
        {{"seenWelcome", "sí"}, {"company", {{"localSettings", {{"printFormat", "80MM"}}}}}},
        {{"company", "Otra empresa"}},
        {{"company", {{"localSettings", json::array({"printFormat"})}}}},
    };
    // The first input pairs a bad flag with a valid print format. The comparison after the loop
    // shows that the valid half was not stored either, so checking has to finish before writing
    // starts.
    for (const json& input : refused) {
        SCOPED_TRACE(input.dump());
        EXPECT_EQ(errorTypeOf(graphql(cashier, mutation, {{"user", input}})), "InvalidInput");
    }
    EXPECT_EQ(graphql(cashier, "{ getUser { " + kUserFields + " } }")["data"]["getUser"], answer);
}

// Covers two rules for settings: a cashier may not change the print template, and an uploaded
// picture is exchanged for an address that serves the same bytes.
TEST_F(ShiftsTest, UpdateUserStoresThePrintImageAndChecksThePrintRight) {
    const std::string mutation = "mutation($user: UserInput!) { updateUser(user: $user) { company { localSettings } } }";
    // These bytes are uploaded and later compared with what the returned address delivers.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    // Builds the setting as a client sends it: a JSON object with a data URL, a name and a type,
    // turned into text, because `imageOrQr` is a string and not an object.
    const auto picked = [&](const QByteArray& type, const QByteArray& bytes) {
        return json{{"image", ("data:" + type + ";base64," + bytes.toBase64()).toStdString()}, {"name", "logo.png"}, {"type", type.toStdString()}}.dump();
    };
    // The cashier may not change the print template.
    const json refused = graphql(signIn("colombia", false), mutation, {{"user", {{"company", {{"localSettings", {{"printTemplate", "modern"}}}}}}}});
    // The missing right to change this setting answers Forbidden, while the shift operations use
    // Unauthorized for a missing right.
    EXPECT_EQ(errorTypeOf(refused), "Forbidden");

    const Session& admin = signIn("colombia");
    // Covers a type that is no image, a large body and an object without an image. The large one
    // is 3 145 728 bytes, which base64 turns into 4 194 304 characters.
    for (const std::string& bad : {picked("text/html", "<b>x</b>"), picked("image/png", QByteArray(3 * 1024 * 1024, 'a')), std::string("{\"name\":1}")}) {
        EXPECT_EQ(errorTypeOf(graphql(admin, mutation, {{"user", {{"company", {{"localSettings", {{"imageOrQr", bad}}}}}}}})), "InvalidInput");
    }
    const json saved = graphql(admin, mutation, {{"user", {{"company", {{"localSettings", {{"imageOrQr", picked("image/png", png)}}}}}}}});
    ASSERT_FALSE(saved.contains("errors")) << saved.dump();
    // The answer holds an address in place of the data URL that was sent, so clients receive a
    // short setting whatever the size of the picture.
    const QString address = QString::fromStdString(saved["data"]["updateUser"]["company"]["localSettings"]["imageOrQr"].get<std::string>());
    ASSERT_TRUE(address.startsWith(sandbox->baseUrl().toString() + QStringLiteral("/images/"))) << address.toStdString();
    // Fetched without an API key or a token, so the address must work by itself. `finish` is not
    // used because it would parse the picture as JSON.
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(address)));
    ASSERT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
    EXPECT_EQ(reply->readAll(), png);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/png"));
    reply->deleteLater();
}

// Checks only the shape of the lists that clients load at start, for three of the demo companies,
// so the seed can grow without changes here.
TEST_F(ShiftsTest, ReferenceListsAnswerForEveryKindOfCompany) {
    const char* const restLists[] = {"/number-templates", "/sellers", "/price-lists", "/bank-accounts", "/cost-centers",
                                     "/item-categories", "/categories", "/categories/accounting/settings", "/terms",
                                     "/taxes", "/currencies", "/variant-attributes", "/custom-fields"};
    const char* const graphqlLists[] = {"allWarehouses", "allRegimes", "allUnits", "getContactAccountingCategories"};
    // An empty list fails as well: `all_of` is true for no rows, so without the explicit check a
    // missing seed would pass unnoticed. A row whose id is absent or null fails too.
    auto everyRowHasAnId = [](const json& rows) {
        return rows.is_array() && !rows.empty() &&
               std::all_of(rows.begin(), rows.end(), [](const json& row) { return row.is_object() && !row.value("id", json()).is_null(); });
    };
    for (const char* country : {"colombia", "costaRica", "spain"}) {
        SCOPED_TRACE(country);
        const Session& session = signIn(country);
        for (const char* path : restLists) {
            EXPECT_TRUE(everyRowHasAnId(rest(session, QString::fromLatin1(path)))) << path;
        }
        json numerations = rest(session, QStringLiteral("/number-templates"));
        // Asks for at least one active numeration of this kind and leaves open how many others
        // there are.
        EXPECT_TRUE(std::any_of(numerations.begin(), numerations.end(), [](const json& numeration) {
            return numeration.value("documentType", json()) == "inventoryAdjustment" && numeration.value("status", json()) == "active";
        }));
        for (const char* name : graphqlLists) {
            json page = graphql(session, std::string("{ ") + name + " { data { id type } metadata { total } } }")["data"][name];
            EXPECT_TRUE(everyRowHasAnId(page["data"])) << name;
            // No batch is passed, so the total must equal the rows delivered: the whole list fits
            // in one answer.
            EXPECT_EQ(page["metadata"]["total"], page["data"].size()) << name;
        }
        // A set drops repeats, so the test requires both kinds to occur and no third one, whatever
        // the number of categories.
        std::set<std::string> types;
        // The list is copied into a variable that lives as long as the loop. Looping directly over
        // the indexed result would leave a reference into a temporary that is already gone.
        for (json categories = graphql(session, "{ getContactAccountingCategories { data { type } } }")
                                         ["data"]["getContactAccountingCategories"]["data"];
             const json& category : categories) {
            types.insert(category.value("type", std::string()));
        }
        EXPECT_EQ(types, (std::set<std::string>{"receivable", "payable"}));
    }
}

// Builds a shift from a few chosen sales and movements and compares every figure with a sum worked
// out by hand. One sale on another station has to stay out.
TEST_F(ShiftsTest, TheShiftAddsUpItsOwnSalesTipsAndCashMovements) {
    const Session& admin = signIn("colombia");
    json shift = openShift(admin, {{"idStation", "1"}, {"startingAmount", 100000}, {"baseBank", "1"}})["data"]["openShift"];
    ASSERT_TRUE(shift.is_object());

    // A fresh shift: nothing to add, and a page that ends where it starts.
    for (const char* type : {"invoices", "cash-management", "refunds"}) {
        // With a batch given, the answer repeats the limit asked for, 30, even when there are no
        // rows.
        json empty = shiftPayments(admin, shift["id"], "1", type, {{"start", 0}, {"limit", 30}})["data"]["getShiftPayments"];
        for (const char* figure : kFigures) EXPECT_EQ(empty["data"][figure], 0) << type << " " << figure;
        EXPECT_EQ(empty["data"]["currencies"], "{}");
        EXPECT_EQ(empty["metadata"], (json{{"total", 0}, {"from", 0}, {"to", 0}, {"limit", 30}, {"hasNextPage", false}}));
    }

    const std::string createInvoice = "mutation($invoice: InvoiceInput!) { createInvoice(invoice: $invoice) { id idShift } }";
    const json usd = {{"code", "USD"}, {"exchangeRate", 4100}};
    const json sales[] = {
        // 55 000 in cash, 5 000 of it the tip.
        saleBody("s1", "1", 55000, json::array({payment("cash", 55000, 1)}), json::array({{{"amount", 5000}, {"paymentMethod", "cash"}}})),
        // Combined: debit and credit card, with a 2 000 tip paid by credit card.
        saleBody("s2", "1", 52000, {payment("debit-card", 30000, 5), payment("credit-card", 22000, 5)},
                 json::array({{{"amount", 2000}, {"paymentMethod", "credit-card"}}})),
        // The company's own method (Daviplata, idLocal 6) travels as a transfer.
        saleBody("s3", "1", 12000, json::array({payment("transfer", 12000, 6)})),
        // A plain transfer in dollars.
        saleBody("s4", "1", 8000, json::array({payment("transfer", 8000, 4)}), nullptr, usd),
        // Half on credit.
        saleBody("s5", "1", 40000, json::array({payment("cash", 10000, 1)})),
        // Another station, without a shift.
        saleBody("s6", "3", 99000, json::array({payment("cash", 99000, 1)})),
    };
    for (const json& sale : sales) {
        json answer = graphql(admin, createInvoice, {{"invoice", sale}});
        ASSERT_FALSE(answer.contains("errors")) << answer.dump();
        // Station 3 has no shift open, yet its sale is accepted and carries a null `idShift`. A
        // sale on station 1 carries the shift's local number and not its id.
        EXPECT_EQ(answer["data"]["createInvoice"]["idShift"], sale["idStation"] == "1" ? shift["idLocal"] : json())
            << sale["id"];
    }
    const std::string createPayment = "mutation($payment: PaymentInput!) { createPayment(payment: $payment) { id idShift amount } }";
    // `type` is a `const char*`, so it is turned into a string before comparing; comparing the
    // pointers would not compare the text.
    for (const auto& [type, price] : {std::pair{"in", 20000}, std::pair{"out", 15000}, std::pair{"out", 500}}) {
        json answer = graphql(admin, createPayment, {{"payment", movementBody("1", type, price, type == std::string("in") ? "5065" : "5093")}});
        ASSERT_FALSE(answer.contains("errors")) << answer.dump();
        EXPECT_EQ(answer["data"]["createPayment"]["idShift"], shift["idLocal"]);
    }

    json invoices = shiftPayments(admin, shift["id"], "1", "invoices")["data"]["getShiftPayments"];
    // Tips are taken out of the method that paid them. Cash is 55 000 − 5 000 + 10 000 = 60 000,
    // and credit card is 22 000 − 2 000 = 20 000. Sales are 50 000 + 50 000 + 12 000 + 8 000 + 40
    // 000 = 160 000, of which 30 000 is unpaid credit.
    const json expected = {{"cash", 60000},  {"debit", 30000},        {"credit", 20000},      {"transfer", 8000},
                           {"sales", 160000}, {"creditSales", 30000}, {"tipsTotalCash", 5000}, {"tipsTotalDebit", 0},
                           {"tipsTotalCredit", 2000}, {"tipsTotalTransfer", 0}, {"inPayment", 0}, {"outPayment", 0},
                           {"refunds", 0}};
    for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(invoices["data"][it.key()], it.value()) << it.key();
    // A payment by the company's own method is listed here and left out of `transfer`, which
    // therefore shows 8 000 and not 20 000.
    EXPECT_EQ(invoices["data"]["customPaymentMethods"], json::array({{{"idLocal", 6}, {"name", "Daviplata"}, {"totalSales", 12000}}}));
    // The dollar sale counts in `transfer` and again in this breakdown by currency. Its 8 000 is
    // reported unconverted; the rate of 4100 is not applied to it.
    EXPECT_EQ(json::parse(invoices["data"]["currencies"].get<std::string>()), (json{{"USD", {{"total", 8000}, {"symbol", "US$"}}}}));
    // Six sales were made but only five belong to this shift.
    EXPECT_EQ(invoices["metadata"], (json{{"total", 5}, {"from", 0}, {"to", 5}, {"limit", 5}, {"hasNextPage", false}}));

    json movements = shiftPayments(admin, shift["id"], "1", "cash-management")["data"]["getShiftPayments"]["data"];
    EXPECT_EQ(movements["inPayment"], 20000);
    // Two withdrawals add up: 15 000 + 500 = 15 500.
    EXPECT_EQ(movements["outPayment"], 15500);
    // Movements have figures of their own and do not count as cash sales, so adding the answers of
    // the three types counts nothing twice.
    EXPECT_EQ(movements["cash"], 0);

    // The shift is read only with its own station and company.
    const json foreignShift = openShift(signIn("mexico"), {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}})["data"]["openShift"]["id"];
    // A shift of the right company asked for through the wrong station is answered as if it did
    // not exist, just like another company's shift on the next line.
    EXPECT_EQ(errorTypeOf(shiftPayments(admin, shift["id"], "3", "invoices")), "NotFound");
    EXPECT_EQ(errorTypeOf(shiftPayments(admin, foreignShift, "1", "invoices")), "NotFound");
    EXPECT_EQ(errorTypeOf(shiftPayments(admin, shift["id"], "1", "sales")), "InvalidInput");
}

// Creates enough sales to need more than one page, then compares three results: the answer without
// a batch, the pages added together, and sums computed from the same rules.
TEST_F(ShiftsTest, PagesOfMoreThanFiveHundredDocumentsAddUpToTheWhole) {
    const Session& admin = signIn("colombia");
    const std::string companyId = company("colombia").id;
    json shift = openShift(admin, {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}})["data"]["openShift"];
    // Just above 500, so the larger page size leaves a second, short page of 23.
    constexpr int kDocuments = 523;
    for (int i = 0; i < kDocuments; ++i) {
        // Each document has its own amount, so skipping one and reading another twice would show
        // in the sums even though the row count still matched.
        const int total = 1000 + i;
        json payments = json::array();
        json tip;
        json currency = {{"code", nullptr}, {"exchangeRate", nullptr}};
        // The order of the branches matters for numbers that fit two rules: document 77 is
        // divisible by 11 and by 7 and is paid by transfer. The check further down has to follow
        // the same order.
        if (i % 11 == 0) {
            payments.push_back(payment("transfer", total, 6));
        } else if (i % 7 == 0) {
            payments.push_back(payment("debit-card", total, 2));
        } else {
            // Leaves 100 unpaid on every third document that reaches this branch: number 3 has a
            // total of 1003, is paid with 903 and leaves 100 on credit.
            payments.push_back(payment("cash", total - (i % 3 == 0 ? 100 : 0), 1));
        }
        // The tip uses the method of the document's own payment, so it is taken out of a figure
        // that has an amount. The half unit makes sure fractions are added as well.
        if (i % 5 == 0) tip = json::array({{{"amount", 10.5}, {"paymentMethod", payments[0]["paymentMethod"]}}});
        if (i % 13 == 0) currency = {{"code", "EUR"}, {"exchangeRate", 4450}};
        // Stored through the service object, which spares 523 requests; only the reading side is
        // tested over HTTP here.
        sandbox->invoices().create(companyId, saleBody("bulk-" + std::to_string(i), "1", total, payments, tip, currency));
    }

    const json whole = shiftPayments(admin, shift["id"], "1", "invoices")["data"]["getShiftPayments"];
    EXPECT_EQ(whole["metadata"]["total"], kDocuments);
    const json first = shiftPayments(admin, shift["id"], "1", "invoices", {{"start", 0}, {"limit", 500}})["data"]["getShiftPayments"];
    EXPECT_EQ(first["metadata"], (json{{"total", kDocuments}, {"from", 0}, {"to", 500}, {"limit", 500}, {"hasNextPage", true}}));

    // 500 gives two pages and 97 gives six, the last with 38 rows, so both must lead to the same
    // sums.
    for (int pageRows : {500, 97}) {
        SCOPED_TRACE(pageRows);
        const json sum = runningTotals(admin, "1", "invoices", pageRows);
        EXPECT_EQ(sum["rows"], kDocuments) << "every document is read once";
        // Both sides are compared as decimals, so the way an amount is written in JSON plays no
        // part.
        for (const char* figure : kFigures) EXPECT_EQ(decimalOf(sum[figure]), decimalOf(whole["data"][figure])) << figure;
        EXPECT_EQ(sum["currencies"], json::parse(whole["data"]["currencies"].get<std::string>()));
        // All transfers here use one custom method, so the partial sums from the pages must have
        // merged into one entry.
        ASSERT_EQ(sum["customPaymentMethods"].size(), 1u);
        EXPECT_EQ(decimalOf(sum["customPaymentMethods"][0]["totalSales"]),
                  decimalOf(whole["data"]["customPaymentMethods"][0]["totalSales"]));
    }
    // Totals, worked out apart: the documents' totals without their tips, and the credit left.
    tendra::Decimal sales, tips, credit;
    // Repeats the rules of the creation loop and has to change with it. Sales come to 659 503, the
    // 105 tips to 1 102.5 and the credit to 137 times 100.
    for (int i = 0; i < kDocuments; ++i) {
        sales += 1000 + i;
        if (i % 5 == 0) tips += tendra::Decimal::fromText("10.5");
        if (i % 11 != 0 && i % 7 != 0 && i % 3 == 0) credit += 100;
    }
    EXPECT_EQ(decimalOf(whole["data"]["sales"]), sales - tips);
    EXPECT_EQ(decimalOf(whole["data"]["creditSales"]), credit);
    // No document is paid by credit card, so `tipsTotalCredit` takes no part in this sum.
    EXPECT_EQ(decimalOf(whole["data"]["tipsTotalCash"]) + decimalOf(whole["data"]["tipsTotalDebit"]) +
                  decimalOf(whole["data"]["tipsTotalTransfer"]),
              tips);
    // Each sale without its tip is either paid or on credit. Document 15 has 1015 with a tip of
    // 10.5: 904.5 in cash and 100 on credit make 1004.5. `transfer` is absent because every
    // transfer went to the custom method.
    EXPECT_EQ(decimalOf(whole["data"]["cash"]) + decimalOf(whole["data"]["debit"]) +
                  decimalOf(whole["data"]["customPaymentMethods"][0]["totalSales"]) + decimalOf(whole["data"]["creditSales"]),
              sales - tips);
}

// Plays a cashier whose figures are first altered, then outdated, then correct. Each refused close
// must leave the shift open for the next attempt.
TEST_F(ShiftsTest, ClosingKeepsTheServicesTotalsAndRefusesFiguresThatChanged) {
    const Session& admin = signIn("colombia");
    const std::string createInvoice = "mutation($invoice: InvoiceInput!) { createInvoice(invoice: $invoice) { id } }";
    const std::string createPayment = "mutation($payment: PaymentInput!) { createPayment(payment: $payment) { id } }";
    json shift = openShift(admin, {{"idStation", "1"}, {"startingAmount", 50000}, {"baseBank", "1"}})["data"]["openShift"];
    graphql(admin, createInvoice, {{"invoice", saleBody("c1", "1", 25000.5, json::array({payment("cash", 25000.5, 1)}))}});
    graphql(admin, createInvoice, {{"invoice", saleBody("c2", "1", 18000, json::array({payment("transfer", 18000, 6)}))}});
    graphql(admin, createPayment, {{"payment", movementBody("1", "in", 7000, "5065")}});
    // Read once and kept, so that the later sale makes these figures outdated. Cash is 25000.5;
    // the 18 000 transfer belongs to a custom method and leaves `transfer` at 0.
    const json seen = closingFigures(admin, "1");
    EXPECT_EQ(seen["cash"], 25000.5);
    EXPECT_EQ(seen["inPayment"], 7000);

    // Figures the service does not have are refused, and nothing closes.
    auto with = [&](const char* key, const json& value) {
        json input = seen;
        input[key] = value;
        return input;
    };
    // A figure that is left out is an input error, while one that is present but different means
    // the totals changed. The client needs this distinction, because only the second is cured by
    // loading the totals again.
    json missing = seen;
    missing.erase("tipsTotalCash");
    EXPECT_EQ(errorTypeOf(closeShift(admin, missing)), "InvalidInput");
    // Differences of 0.01 in either direction count, as a number or as text. 18 000 as `transfer`
    // is refused too, since that sale is reported under the custom method.
    for (const json& changed : {with("cash", 25000.49), with("cash", "25000.51"), with("outPayment", 1), with("transfer", 18000)}) {
        json refused = closeShift(admin, changed);
        EXPECT_EQ(errorTypeOf(refused), "ShiftTotalsChanged") << changed.dump();
        EXPECT_EQ(errorMessageOf(refused), "Los valores del turno cambiaron: vuelve a cargarlos antes de cerrar");
    }
    // The same figures as decimal text are the same figures; "25000.50" is 25000.5.
    json asText = with("cash", "25000.50");
    // A sale made on another device after the cashier read the totals.
    graphql(signIn("colombia", false), createInvoice, {{"invoice", saleBody("c3", "1", 3000, json::array({payment("cash", 3000, 1)}))}});
    // The text form matched until the third sale; cash is now 28000.5, so this refusal comes from
    // the new sale and not from the format.
    EXPECT_EQ(errorTypeOf(closeShift(admin, asText)), "ShiftTotalsChanged");
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"]["status"], "open");

    // Loading the totals again picks up the new sale: 25000.5 + 3000 = 28000.5.
    json current = closingFigures(admin, "1");
    current["cash"] = decimalOf(current["cash"]).toString();  // sent as text, compared as a decimal
    current["observations"] = "Cuadre con billetes de 50";
    // This id names the close itself, so that a repeated request can be told from a new one.
    current["localId"] = "close-1";
    json closed = closeShift(admin, current);
    ASSERT_FALSE(closed.contains("errors")) << closed.dump();
    // From here on `closed` is the shift alone, without the GraphQL envelope, so it can be
    // compared with later answers.
    closed = closed["data"]["closeShift"];
    EXPECT_EQ(closed["id"], shift["id"]);
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_TRUE(closed["end"].is_string());
    // The cash was sent as text but is stored as a number, because the closed shift keeps the
    // service's own total.
    EXPECT_EQ(closed["cash"], 28000.5);
    EXPECT_EQ(closed["transfer"], 0);
    // The client sent no custom methods, so this total can only come from the service's own sums.
    EXPECT_EQ(closed["customPaymentMethods"], json::array({{{"idLocal", 6}, {"name", "Daviplata"}, {"totalSales", 18000}}}));
    EXPECT_EQ(closed["inPayment"], 7000);
    EXPECT_EQ(closed["startingAmount"], 50000);
    EXPECT_EQ(closed["observations"], "Cuadre con billetes de 50");
    EXPECT_EQ(closed["costCenter"], "1");
    // What is read back later must equal the answer to the close in every selected field, so the
    // answer reflects what was stored.
    EXPECT_EQ(graphql(admin, "query($id: ID!) { getShift(id: $id) { " + kShiftFields + " } }", {{"id", shift["id"]}})["data"]["getShift"],
              closed);

    // A retry of that close gets it again; any other close finds no open shift.
    EXPECT_EQ(closeShift(admin, current)["data"]["closeShift"], closed);
    // Same figures under a new id: this is no repeat, and the shift is already closed, so it is
    // refused.
    current["localId"] = "close-2";
    EXPECT_EQ(errorTypeOf(closeShift(admin, current)), "NoOpenShift");
}

// Has the service carry out a request and then drop the connection, leaving the client without
// knowledge of the result. Sending the same `localId` again must return the first result and do
// nothing new.
TEST_F(ShiftsTest, ARetriedMovementOrCloseWhoseAnswerWasLostIsDoneOnce) {
    const Session& admin = signIn("colombia");
    const std::string createPayment = "mutation($payment: PaymentInput!) { createPayment(payment: $payment) { id idLocal amount } }";
    const std::string allPayments =
        "query($idStation: ID!) { allPayments(idStation: $idStation, includeMetadata: true) { data { id } metadata { total } } }";
    openShift(admin, {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}});
    json movement = movementBody("1", "in", 1500, "5065");
    movement["localId"] = "mov-1";

    // Twice: the network layer sends a request once more when its connection closes unanswered.
    addFault({{"target", "createPayment"}, {"kind", "commit-then-drop"}, {"times", 2}});
    EXPECT_FALSE(graphqlAnswered(admin, createPayment, {{"payment", movement}}));
    // Removes faults that were not used up; one left over would drop the retry below, whose answer
    // is needed.
    sandbox->faults().clear();
    json listed = graphql(admin, allPayments, {{"idStation", "1"}})["data"]["allPayments"];
    ASSERT_EQ(listed["metadata"]["total"], 1) << "the movement was made before the answer was lost";
    json retried = graphql(admin, createPayment, {{"payment", movement}})["data"]["createPayment"];
    // The retry returns the movement already stored, recognised by its `localId`, and the total
    // that follows stays at 1.
    EXPECT_EQ(retried["id"], listed["data"][0]["id"]);
    EXPECT_EQ(graphql(admin, allPayments, {{"idStation", "1"}})["data"]["allPayments"]["metadata"]["total"], 1);
    // The content is identical and only the id differs, yet a second movement is made. Equal
    // amounts alone must never be taken for a repeat, since a cashier may well book the same sum
    // twice.
    movement["localId"] = "mov-2";
    EXPECT_NE(graphql(admin, createPayment, {{"payment", movement}})["data"]["createPayment"]["id"], retried["id"]);

    // The figures are read before the close is lost and sent unchanged in the retry.
    json close = closingFigures(admin, "1");
    close["localId"] = "close-lost";
    addFault({{"target", "closeShift"}, {"kind", "commit-then-drop"}, {"times", 2}});
    EXPECT_FALSE(graphqlAnswered(admin, kCloseShift, {{"shift", close}}));
    sandbox->faults().clear();
    // Even without an answer a client can learn the outcome, because the station's status already
    // shows the shift as closed.
    json status = shiftStatus(admin, "1")["data"]["getShiftStatus"];
    EXPECT_EQ(status["status"], "closed");
    json closed = closeShift(admin, close);
    ASSERT_FALSE(closed.contains("errors")) << closed.dump();
    EXPECT_EQ(closed["data"]["closeShift"]["id"], status["id"]);
    // Both movements of 1500 are in the closed shift; the lost first attempt and its retry count
    // once.
    EXPECT_EQ(closed["data"]["closeShift"]["inPayment"], 3000);
}

// Starts two opens for one station before waiting for either. The check and the storing of a shift
// have to act as one step, or both requests could find the station free.
TEST_F(ShiftsTest, TwoDevicesOpeningOneStationAtOnceGetOneShift) {
    // Both requests are on the wire before either is answered.
    const Session& first = signIn("colombia");
    const Session& second = signIn("colombia", false);
    const json shift = {{"idStation", "3"}, {"startingAmount", 0}, {"baseBank", "2"}};
    // Both calls to `start` must come before the first `finish`; waiting in between would turn
    // this into two opens one after the other.
    QNetworkReply* a = start(QStringLiteral("/graphql"), graphqlHeaders(first), graphqlBody(kOpenShift, {{"shift", shift}}));
    QNetworkReply* b = start(QStringLiteral("/graphql"), graphqlHeaders(second), graphqlBody(kOpenShift, {{"shift", shift}}));
    const json answers[] = {finish(a), finish(b)};
    int opened = 0;
    // Either device may win, so the loop counts successes and requires the specific refusal from
    // the other.
    for (const json& answer : answers) {
        if (answer["data"]["openShift"].is_object()) {
            ++opened;
        } else {
            EXPECT_EQ(errorTypeOf(answer), "ShiftAlreadyOpen");
        }
    }
    EXPECT_EQ(opened, 1);
    // Looks into storage as well, because two shifts could have been stored even if only one
    // answer reported success.
    int open = 0;
    for (const json& stored : sandbox->storage().list("shifts", company("colombia").id)) {
        // The comparison adds 1 for a match and 0 otherwise. Closed shifts from the station's
        // seeded history are not counted.
        open += stored["idStation"] == "3" && stored["status"] == "open";
    }
    EXPECT_EQ(open, 1);
}

// Checks order, paging and date filters against fixed local numbers: the seed gives station 1 the
// closed shifts 1, 2 and 4, and station 3 the shifts 3 and 5.
TEST_F(ShiftsTest, ClosedShiftsListNewestFirstAndTheReportKeepsItsPeriod) {
    const Session& admin = signIn("colombia");
    const std::string allShifts =
        "query($idStation: ID!, $batch: BatchInput) { allShifts(idStation: $idStation, batch: $batch, includeMetadata: true) { "
        "data { idLocal status start } metadata { total from to limit hasNextPage } } }";
    const std::string report =
        "query($idStation: ID!, $batch: BatchInput, $filter: ShiftsReportFilter) { shiftsReport(idStation: $idStation, "
        "batch: $batch, includeMetadata: true, filter: $filter) { data { idLocal cash } metadata { total } } }";
    // Keeps the order of the rows, so comparing the result checks sorting and selection at the
    // same time.
    auto idLocals = [](const json& page) {
        std::vector<int> ids;
        for (const json& shift : page["data"]) ids.push_back(shift["idLocal"].get<int>());
        return ids;
    };
    // Station 1 closes a shift of its own after the demo history.
    openShift(admin, {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}});
    // Read while the shift is still open, since the next open on this station replaces it in the
    // status.
    const int latest = shiftStatus(admin, "1")["data"]["getShiftStatus"]["idLocal"].get<int>();
    ASSERT_FALSE(closeStation(admin, "1").contains("errors"));
    openShift(admin, {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}});  // open: not in the history

    json newest = graphql(admin, allShifts, {{"idStation", "1"}, {"batch", {{"start", 0}, {"limit", 2}}}})["data"]["allShifts"];
    EXPECT_EQ(idLocals(newest), (std::vector<int>{latest, 4}));
    // The total is 4 although the station now has five shifts, because the open one is not
    // counted.
    EXPECT_EQ(newest["metadata"], (json{{"total", 4}, {"from", 0}, {"to", 2}, {"limit", 2}, {"hasNextPage", true}}));
    json rest = graphql(admin, allShifts, {{"idStation", "1"}, {"batch", {{"start", 2}, {"limit", 2}}}})["data"]["allShifts"];
    // The second page starts at row 2 and goes on with the older shifts; together the two pages
    // give latest, 4, 2 and 1 without overlap.
    EXPECT_EQ(idLocals(rest), (std::vector<int>{2, 1}));
    EXPECT_EQ(rest["metadata"]["hasNextPage"], false);
    json oldest = graphql(admin, allShifts, {{"idStation", "1"}, {"batch", {{"start", 0}, {"limit", 20}, {"sortDirection", "asc"}}}});
    EXPECT_EQ(idLocals(oldest["data"]["allShifts"]), (std::vector<int>{1, 2, 4, latest}));
    EXPECT_EQ(idLocals(graphql(admin, allShifts, {{"idStation", "3"}})["data"]["allShifts"]), (std::vector<int>{5, 3}));

    // The expected numbers are listed newest first, which is the order the report uses when no
    // direction is given.
    struct Period {
        const char* startDate;
        const char* endDate;
        std::vector<int> idLocals;
    };
    // The last row begins at 08:06 with an offset of −05:00, which is 13:06 UTC, a minute after
    // the end that still included shift 4. Ignoring the offset would start the period at 08:06 and
    // bring that shift in.
    const Period periods[] = {
        {"2026-11-24T00:00:00.000Z", "2026-11-24T23:59:59.999Z", {2}},
        {"2026-11-23T13:00:00.000Z", "2026-11-25T13:05:00.000Z", {4, 2, 1}},  // both ends belong to the period
        {"2026-11-24", "2026-11-25", {4, 2}},                                    // whole days
        {"2026-11-25T08:06:00-05:00", "2026-11-30T00:00:00Z", {}},               // offsets count
    };
    for (const Period& period : periods) {
        SCOPED_TRACE(period.startDate);
        json page = graphql(admin, report, {{"idStation", "1"}, {"batch", {{"start", 0}, {"limit", 10000}}},
                                            {"filter", {{"startDate", period.startDate}, {"endDate", period.endDate}}}});
        EXPECT_EQ(idLocals(page["data"]["shiftsReport"]), period.idLocals) << page.dump();
    }
    // A date that cannot be read is refused; treating it as no filter would quietly return the
    // entire history.
    EXPECT_EQ(errorTypeOf(graphql(admin, report, {{"idStation", "1"}, {"filter", {{"startDate", "ayer"}}}})), "InvalidInput");

    // The history needs the right to list shifts.
    const std::string companyId = company("colombia").id;
    const Session& cashier = signIn("colombia", false);
    json record = *sandbox->storage().get("users", companyId, cashier.userId);
    json permissions = json::parse(record["permissions"].get<std::string>());
    // Only the right to list is withdrawn, after the session was created, and both the list and
    // the report must respect it.
    permissions["pos-cashier"]["index"] = "deny";
    record["permissions"] = permissions.dump();
    sandbox->storage().put("users", companyId, cashier.userId, record);
    EXPECT_EQ(errorTypeOf(graphql(cashier, allShifts, {{"idStation", "1"}})), "Unauthorized");
    EXPECT_EQ(errorTypeOf(graphql(cashier, report, {{"idStation", "1"}})), "Unauthorized");
}

// Follows cash movements from booking to listing: when a shift is needed, how the amount and
// numbers arise, and which inputs are refused without leaving a trace.
TEST_F(ShiftsTest, CashMovementsAreNumberedBookedAndChecked) {
    const std::string companyId = company("colombia").id;
    const Session& admin = signIn("colombia");
    const Session& cashier = signIn("colombia", false);
    Storage& storage = sandbox->storage();
    const std::string createPayment =
        "mutation($payment: PaymentInput!) { createPayment(payment: $payment) { id idLocal idStation idShift channel number "
        "prefix date amount type status paymentMethod observations bankAccount { id name status } categories { id name price "
        "quantity } client { id } costCenter { id code } numberTemplate { id prefix number fullNumber } } }";
    auto create = [&](const Session& session, const json& movement) { return graphql(session, createPayment, {{"payment", movement}}); };

    // A company that does not use shifts moves cash without one.
    json loose = create(signIn("mexico"), movementBody("1", "out", 300, "5093"));
    ASSERT_FALSE(loose.contains("errors")) << loose.dump();
    // Station 1 of this company has no shift open, and the movement is stored with a null
    // `idShift` instead of being refused.
    EXPECT_TRUE(loose["data"]["createPayment"]["idShift"].is_null());
    // One that uses them needs the station's shift open.
    EXPECT_EQ(errorTypeOf(create(admin, movementBody("1", "in", 1000, "5065"))), "NoOpenShift");
    json shift = openShift(admin, {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}})["data"]["openShift"];

    // Starts from a plain movement and adds a numeration, a client, a note and a second line, so
    // one request exercises all the optional parts.
    json receipt = movementBody("1", "in", 12000, "5065");
    receipt["numberTemplate"] = {{"id", "5"}};
    receipt["client"] = "1";
    receipt["observations"] = "Reintegro de cambio";
    // Price as text and a quantity above one: the amount must be 12000 × 1 + 250.25 × 2 = 12500.5.
    receipt["categories"].push_back({{"id", "5060"}, {"price", "250.25"}, {"quantity", 2}, {"observations", nullptr}});
    json in = create(cashier, receipt);
    ASSERT_FALSE(in.contains("errors")) << in.dump();
    in = in["data"]["createPayment"];
    EXPECT_EQ(in["type"], "in");
    EXPECT_EQ(in["amount"], 12500.5);
    EXPECT_EQ(in["idStation"], "1");
    EXPECT_EQ(in["idShift"], shift["idLocal"]);
    EXPECT_EQ(in["channel"], "pos_" + companyId);
    EXPECT_EQ(in["status"], "open");
    EXPECT_EQ(in["date"], "2026-12-01");
    EXPECT_EQ(in["observations"], "Reintegro de cambio");
    // The full number joins prefix and number without a separator: RC and 1 give RC1.
    EXPECT_EQ(in["numberTemplate"], (json{{"id", "5"}, {"prefix", "RC"}, {"number", 1}, {"fullNumber", "RC1"}}));
    EXPECT_EQ(in["number"], 1);
    EXPECT_EQ(in["prefix"], "RC");
    // Using number 1 moves the stored counter to 2, so the next receipt with this numeration
    // cannot repeat it.
    EXPECT_EQ((*storage.get("numerations", companyId, "5"))["nextInvoiceNumber"], 2) << "the receipt numeration moved on";
    EXPECT_EQ(in["bankAccount"], (json{{"id", "1"}, {"name", "Caja general"}, {"status", "active"}}));
    // Names are filled in from the categories, since only ids were sent, and the price sent as the
    // text "250.25" comes back as a number.
    EXPECT_EQ(in["categories"], json::parse(R"([{"id": "5065", "name": "Otros ingresos", "price": 12000, "quantity": 1},
                                               {"id": "5060", "name": "Ventas", "price": 250.25, "quantity": 2}])"));
    EXPECT_EQ(in["client"], (json{{"id", "1"}}));
    EXPECT_EQ(in["costCenter"], (json{{"id", "1"}, {"code", "CC-01"}}));

    // Without a numeration each type counts on its own.
    std::vector<json> numbers;
    for (const char* type : {"out", "out", "in"}) {
        numbers.push_back(create(admin, movementBody("1", type, 100, type == std::string("in") ? "5065" : "5093"))["data"]["createPayment"]["number"]);
    }
    // The "in" movement gets 1 although a receipt came in before it: that one took its number from
    // the numeration and left the plain count untouched.
    EXPECT_EQ(numbers, (std::vector<json>{1, 2, 1}));

    json refusedReceipt = receipt;
    refusedReceipt["numberTemplate"] = {{"id", "1"}};  // a sale numeration
    json withPrice = movementBody("1", "in", 0, "5065");
    // The second line has quantity 2, so the amount would be 12000 − 40000 = −28000.
    json negativeLine = receipt;
    negativeLine["categories"][1]["price"] = -20000;
    json unknownClient = receipt;
    unknownClient["client"] = "99999";
    json noCategories = movementBody("1", "in", 100, "5065");
    noCategories["categories"] = json::array();
    struct Refused {
        const char* what;
        const Session* session;
        json movement;
        const char* errorType;
    };
    // The last case uses the cashier who booked the receipt above: the role may take cash in but
    // not out. Clients and stations that do not exist give NotFound, while bad categories and
    // numerations give InvalidInput.
    const Refused refused[] = {
        {"another type", &admin, movementBody("1", "transfer", 100, "5065"), "InvalidInput"},
        {"unknown category", &admin, movementBody("1", "in", 100, "9999"), "InvalidInput"},
        {"read-only category", &admin, movementBody("1", "in", 100, "4"), "InvalidInput"},
        {"blocked category", &admin, movementBody("1", "in", 100, "5066"), "InvalidInput"},
        {"no categories", &admin, noCategories, "InvalidInput"},
        {"zero", &admin, withPrice, "InvalidInput"},
        {"a negative line", &admin, negativeLine, "InvalidInput"},
        {"price that is no number", &admin, movementBody("1", "in", "cien", "5065"), "InvalidInput"},
        {"unknown client", &admin, unknownClient, "NotFound"},
        {"numeration that is not a receipt's", &admin, refusedReceipt, "InvalidInput"},
        {"unknown station", &admin, movementBody("999", "in", 100, "5065"), "NotFound"},
        {"cashier taking cash out", &cashier, movementBody("1", "out", 100, "5093"), "Unauthorized"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        json body = create(*c.session, c.movement);
        EXPECT_EQ(errorTypeOf(body), c.errorType) << body.dump();
        EXPECT_FALSE(errorMessageOf(body).empty());
    }
    // Sends the zero movement once more to check the exact text shown to the user; it is refused
    // again, so the counts below do not change.
    EXPECT_EQ(errorMessageOf(create(admin, withPrice)), "El valor de los pagos debe ser mayor que cero");
    // Four are stored: the receipt and the three plain movements. The one made in Mexico belongs
    // to that company's own records.
    EXPECT_EQ(storage.count("cashMovements", companyId), 4) << "no refused movement was stored";
    // Several refused movements named this same numeration, so a number taken before all checks
    // had passed would show here as a gap.
    EXPECT_EQ((*storage.get("numerations", companyId, "5"))["nextInvoiceNumber"], 2) << "no number was taken";

    // The station's movements, newest first, paged.
    const std::string allPayments =
        "query($idStation: ID!, $batch: BatchInput) { allPayments(idStation: $idStation, batch: $batch, includeMetadata: true) { "
        "data { idLocal type } metadata { total from to limit hasNextPage } } }";
    json page = graphql(admin, allPayments, {{"idStation", "1"}, {"batch", {{"start", 0}, {"limit", 3}}}})["data"]["allPayments"];
    std::vector<int> order;
    for (const json& m : page["data"]) order.push_back(m["idLocal"].get<int>());
    // Of four movements, the first page of three holds 4, 3 and 2 and leaves the oldest for the
    // next page.
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(page["metadata"], (json{{"total", 4}, {"from", 0}, {"to", 3}, {"limit", 3}, {"hasNextPage", true}}));
    // Turning the direction round with a limit of one must give the very first movement, which
    // shows that sorting comes before the page is cut.
    json oldest = graphql(admin, allPayments, {{"idStation", "1"}, {"batch", {{"start", 0}, {"limit", 1}, {"sortDirection", "asc"}}}});
    EXPECT_EQ(oldest["data"]["allPayments"]["data"][0]["idLocal"], 1);
    // A station without movements answers an empty list with a total of 0 and not an error.
    EXPECT_EQ(graphql(admin, allPayments, {{"idStation", "3"}})["data"]["allPayments"]["metadata"]["total"], 0);
}
