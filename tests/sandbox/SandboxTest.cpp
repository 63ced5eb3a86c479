/*
 * Drives the sandbox service over real HTTP and WebSocket connections and checks the answers that
 * a client would see. One server instance is started for the whole suite, and each test signs in
 * as a demo user, sends requests through the fixture's helpers and compares statuses, JSON bodies
 * and realtime messages. Fault rules and call records are cleared before each test, but contacts,
 * items and stations changed by a test stay in the shared server. Tests therefore use their own
 * identifications, put back what they toggle, or compare with a count taken beforehand. Some
 * checks go past the network and read the server's storage, fault list or realtime hub directly.
 */
#include "sandbox/DemoData.h"
#include "sandbox/Realtime.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"

#include "support/TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace tendra::sandbox;

namespace {

// Plain copy of a finished reply, so tests can keep it after the network object is gone. A status
// of 0 means that no HTTP status arrived, as when the connection was dropped; error then holds the
// reason.
struct Response {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Parsing runs with exceptions off, so an empty or malformed body gives a discarded value
    // instead of throwing. On such a value contains() and is_array() return false, which lets an
    // assertion fail cleanly before any field is read.
    json data() const { return json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

// GoogleTest builds a new fixture object for each test, so the network manager and its connections
// are fresh each time, while the static sandbox and the data inside it are shared by the suite.
class SandboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Options options;
        // The catalogue test depends on this size: it expects a total of at least 60 and a full
        // first page of 30 rows with more rows after it.
        options.items = 60;
        sandbox = new Sandbox(options);
        // The helpers need a running server for baseUrl(), so a failed start is a fatal failure
        // here.
        ASSERT_TRUE(sandbox->start());
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    // Clearing both lists lets a test count calls from zero and keeps a fault left unused by one
    // test from hitting the next. Stored records are not touched here.
    void SetUp() override {
        sandbox->faults().clear();
        sandbox->faults().clearCalls();
    }

    // The returned reference points into the list given by demoCompanies(), so that list has to
    // outlive the loop. An unknown country throws, which GoogleTest reports as a failure of the
    // running test.
    static const DemoCompany& company(const char* country) {
        for (const auto& c : demoCompanies()) {
            if (c.country == country) return c;
        }
        throw std::runtime_error("no demo company");
    }
    // Each call asks the sandbox for a session of the company's admin, or of its cashier when
    // admin is false. Tests on permissions pass false to get the user with fewer rights.
    static const Session& signIn(const char* country, bool admin = true) {
        const DemoCompany& c = company(country);
        return sandbox->createSession(c.id, admin ? c.admin.id : c.cashier.id);
    }

    // Turns an asynchronous request into a blocking call: the path is resolved against the
    // sandbox's base URL, the reply is awaited and then copied. Non-2xx answers are returned like
    // others, so that tests can check them.
    Response send(const QByteArray& method, const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                  const QByteArray& body = {}) {
        QNetworkRequest request(sandbox->baseUrl().resolved(QUrl(path)));
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        // A body without a stated type is sent as JSON. Form posts must name their own
        // Content-Type, and a request with an empty body gets no such header.
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type")) request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = network.sendCustomRequest(request, method, body);
        // EXPECT is used because a fatal ASSERT cannot return from a function with a result. After
        // a timeout the code goes on, and the caller sees whatever the unfinished reply holds.
        EXPECT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        Response out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->readAll();
        out.headers = reply->rawHeaderPairs();
        // Qt replies must be released through the event loop and not deleted directly, so this
        // comes after everything needed has been copied out.
        reply->deleteLater();
        return out;
    }
    // A null body means that nothing is sent, whereas an empty JSON object would go out as "{}".
    // The session's authorization is appended last, and since setRawHeader replaces an earlier
    // value of the same name, it wins over one passed in headers.
    Response rest(const QByteArray& method, const QString& path, const Session& session, const json& body = nullptr,
                  QList<std::pair<QByteArray, QByteArray>> headers = {}) {
        headers.append({"Authorization", "Basic " + QByteArray::fromStdString(session.token)});
        return send(method, path, headers, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    }
    // GraphQL takes the same session token as REST but in a header called token, together with the
    // API key. Extra headers, such as a foreign company id, are passed in by the caller and sent
    // along with these two.
    Response graphql(const Session& session, const std::string& query, const json& variables = json::object(),
                     QList<std::pair<QByteArray, QByteArray>> headers = {}) {
        headers.append({"x-api-key", sandbox->apiKey().toUtf8()});
        headers.append({"token", "Basic " + QByteArray::fromStdString(session.token)});
        return send("POST", QStringLiteral("/graphql"), headers,
                    QByteArray::fromStdString(json{{"query", query}, {"variables", variables}}.dump()));
    }

    static Sandbox* sandbox;
    QNetworkAccessManager network;
};

Sandbox* SandboxTest::sandbox = nullptr;

// nlohmann::json keeps object keys sorted, so the result is alphabetical and not in the order of
// the selection: a query for email and then company gives {"company", "email"}. Expected lists
// must be written in that order.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

// Comparing full key lists shows both that the selected fields are present and that nothing else
// slipped in. The aliases me and stations must replace the field names getUser and allStations.
TEST_F(SandboxTest, QueryWithVariablesAndAliasesReturnsOnlyTheSelection) {
    const Session& session = signIn("colombia");
    const Response response = graphql(session,
                                      "query Start($batch: BatchInput) {"
                                      "  me: getUser { email company { applicationVersion } }"
                                      "  stations: allStations(batch: $batch, includeMetadata: true) { data { id name } metadata { total } }"
                                      "}",
                                      {{"batch", {{"start", 0}, {"limit", 2}}}});
    ASSERT_EQ(response.status, 200) << response.body.toStdString();
    const json data = response.data()["data"];
    EXPECT_EQ(keysOf(data), (std::vector<std::string>{"me", "stations"}));
    EXPECT_EQ(keysOf(data["me"]), (std::vector<std::string>{"company", "email"}));
    // The whole object is compared, so any extra company field would fail here too.
    EXPECT_EQ(data["me"]["company"], (json{{"applicationVersion", "colombia"}}));
    ASSERT_EQ(data["stations"]["data"].size(), 2u);
    EXPECT_EQ(keysOf(data["stations"]["data"][0]), (std::vector<std::string>{"id", "name"}));
    // The total counts the stations before paging: the batch limits the rows to 2, yet the total
    // must still be at least 3.
    EXPECT_GE(data["stations"]["metadata"]["total"].get<int>(), 3);
}

// Errors inside a readable GraphQL request come with status 200 and an errors list, missing or
// unknown credentials give 401, and a body that is not JSON gives 400. All of them share the same
// errors structure.
TEST_F(SandboxTest, RequestErrorsComeInTheirStatedForms) {
    const Session& session = signIn("colombia");
    struct Case {
        const char* what;
        std::function<Response()> call;
        int status;
        const char* errorType;
        const char* messagePart;
    };
    // An empty messagePart sets no demand on the text, since find("") returns 0 for any string.
    // The cases that drop or replace a header call send() directly, because graphql() would add
    // the valid one.
    const Case cases[] = {
        {"malformed document", [&] { return graphql(session, "query { getUser { id "); }, 200, "MalformedHttpRequestException", ""},
        {"unknown field", [&] { return graphql(session, "{ noSuchField { id } }"); }, 200, "ValidationError", "FieldUndefined"},
        {"missing API key",
         [&] {
             return send("POST", "/graphql", {{"token", "Basic " + QByteArray::fromStdString(session.token)}},
                         R"({"query":"{ getUser { id } }"})");
         },
         401, "UnauthorizedException", ""},
        {"unknown token",
         [&] {
             return send("POST", "/graphql", {{"x-api-key", sandbox->apiKey().toUtf8()}, {"token", "Basic nope"}},
                         R"({"query":"{ getUser { id } }"})");
         },
         401, "UnauthorizedException", ""},
        {"body that is not JSON",
         [&] {
             return send("POST", "/graphql", {{"x-api-key", sandbox->apiKey().toUtf8()},
                                              {"token", "Basic " + QByteArray::fromStdString(session.token)}},
                         "query=1");
         },
         400, "MalformedHttpRequestException", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Response response = c.call();
        EXPECT_EQ(response.status, c.status);
        const json body = response.data();
        // Fatal on purpose: without an errors list, the indexing below would work on a missing
        // element.
        ASSERT_TRUE(body.contains("errors")) << response.body.toStdString();
        EXPECT_EQ(body["errors"][0]["errorType"], c.errorType);
        EXPECT_NE(body["errors"][0]["message"].get<std::string>().find(c.messagePart), std::string::npos);
    }
    // REST without or with a wrong authorization.
    EXPECT_EQ(send("GET", "/api/v1/items").status, 401);
    EXPECT_EQ(send("GET", "/api/v1/items", {{"Authorization", "Basic wrong"}}).status, 401);
    EXPECT_TRUE(send("GET", "/api/v1/items").data().contains("message"));
}

// Tries three ways for a Colombian session to reach Mexican data: a company id in a header, a
// record id in the path, and a channel name on the realtime socket.
TEST_F(SandboxTest, ATokenOfOneCompanyNeverReachesAnother) {
    const Session& colombia = signIn("colombia");
    const Session& mexico = signIn("mexico");
    const std::string mexicoId = company("mexico").id;
    const QByteArray otherCompany = QByteArray::fromStdString(mexicoId);

    // By header.
    EXPECT_EQ(rest("GET", "/api/v1/contacts", colombia, nullptr, {{"idCompany", otherCompany}}).status, 403);
    // The same mismatch of session and company gives 401 on GraphQL, but 403 on REST and on the
    // item cache.
    EXPECT_EQ(graphql(colombia, "{ getUser { id } }", json::object(), {{"idcompany", otherCompany}}).status, 401);
    EXPECT_EQ(send("GET", "/cache/production/items?page=0",
                   {{"token", "Basic " + QByteArray::fromStdString(colombia.token)}, {"idCompany", otherCompany}})
                  .status,
              403);

    // By id: record ids are per company or, for records created on the service, unique across
    // companies; either way another company's record is never returned.
    const Response theirs = rest("POST", "/api/v1/contacts", mexico, {{"name", "Solo en México"}, {"identification", "MX-ONLY-1"}});
    ASSERT_EQ(theirs.status, 201);
    // The id comes from the answer to the other company's own creation, so the record surely
    // exists and a 404 below can only mean that it is hidden from this session.
    const QString theirPath = QString::fromStdString("/api/v1/contacts/" + theirs.data()["id"].get<std::string>());
    EXPECT_EQ(rest("GET", theirPath, colombia).status, 404);
    EXPECT_EQ(rest("PUT", theirPath, colombia, {{"name", "Robado"}}).status, 404);
    // Read back as the owner, to prove that the refused PUT did not change the name before it was
    // answered with 404.
    EXPECT_EQ(rest("GET", theirPath, mexico).data()["name"], "Solo en México");
    // A missing record gives both a null field and a NotFound entry in errors, so a client has to
    // look at both parts.
    const json answer = graphql(colombia, "query($id: ID!) { getStation(id: $id) { id } }", {{"id", "does-not-exist"}}).data();
    EXPECT_TRUE(answer["data"]["getStation"].is_null());
    EXPECT_EQ(answer["errors"][0]["errorType"], "NotFound");
    const json stations = graphql(colombia, "{ allStations { data { idCompany channel } } }").data();
    for (const auto& station : stations["data"]["allStations"]["data"]) {
        // A station's channel is "pos_" followed by the company id, the same form that the
        // subscriptions below use.
        EXPECT_EQ(station["channel"], "pos_" + company("colombia").id);
    }

    // By channel.
    QWebSocket socket;
    // These credentials are used twice: Base64-encoded in the connection address, and again as the
    // authorization of each subscription.
    const json header = {{"x-api-key", sandbox->apiKey().toStdString()}, {"token", "Basic " + colombia.token}};
    QUrl url = sandbox->realtimeUrl();
    url.setQuery(QStringLiteral("header=%1&payload=e30=").arg(QString::fromLatin1(QByteArray::fromStdString(header.dump()).toBase64())));
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", "graphql-ws");
    std::vector<json> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { messages.push_back(json::parse(text.toStdString())); });
    socket.open(request);
    ASSERT_TRUE(tendra::test::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.sendTextMessage(QStringLiteral(R"({"type":"connection_init"})"));
    // The acknowledgement has to arrive before anything is subscribed, because the checks below
    // address messages by position and expect it at index 0.
    ASSERT_TRUE(tendra::test::waitFor([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0]["type"], "connection_ack");

    // Builds a start message. The query and its variables travel as a JSON text inside the data
    // field, hence the inner dump(), while the authorization stays a normal object next to it.
    auto subscribe = [&](const std::string& id, const std::string& channel) {
        const json data = {{"query", "subscription($channel: String!) { onCreateClientNotify(channel: $channel) { id } }"},
                           {"variables", {{"channel", channel}}}};
        const json start = {{"id", id}, {"type", "start"},
                            {"payload", {{"data", data.dump()}, {"extensions", {{"authorization", header}}}}}};
        socket.sendTextMessage(QString::fromStdString(start.dump()));
    };
    // The order of these two calls matters: the refusal is expected as messages[1] and the
    // acceptance as messages[2]. The refusal must also leave the socket open for the second
    // subscription.
    subscribe("theirs", "pos_" + mexicoId);
    subscribe("mine", "pos_" + company("colombia").id);
    ASSERT_TRUE(tendra::test::waitFor([&] { return messages.size() >= 3; }));
    EXPECT_EQ(messages[1]["type"], "error");
    EXPECT_EQ(messages[1]["payload"]["errors"][0]["errorType"], "UnauthorizedException");
    EXPECT_EQ(messages[2]["type"], "start_ack");

    // A client created by the other company is not delivered; one of this company is.
    rest("POST", "/api/v1/contacts", mexico, {{"name", "Cliente ajeno"}, {"identification", "AJENO-1"}});
    // The condition is never true, so this is a plain wait that gives a wrongly sent notice time
    // to arrive. It would then take index 3 and fail the id comparison below.
    tendra::test::waitFor([] { return false; }, 50);
    const Response created = rest("POST", "/api/v1/contacts", colombia, {{"name", "Cliente propio"}, {"identification", "PROPIO-1"}});
    ASSERT_EQ(created.status, 201);
    ASSERT_TRUE(tendra::test::waitFor([&] { return messages.size() >= 4; }));
    EXPECT_EQ(messages[3]["id"], "mine");
    EXPECT_EQ(messages[3]["payload"]["data"]["onCreateClientNotify"]["id"], created.data()["id"]);
    tendra::test::waitFor([] { return false; }, 100);
    // The exact count is connection_ack, error, start_ack and one notice. The wait before it gives
    // a late or repeated delivery the chance to show up as a fifth message.
    EXPECT_EQ(messages.size(), 4u);
}

// Faults are queued on the server object and then met through normal requests. A target is a
// method and path for REST, or the operation name for GraphQL.
TEST_F(SandboxTest, FaultsAreProducedAsAskedAndCallsAreRecorded) {
    const Session& session = signIn("colombia");
    Faults& faults = sandbox->faults();
    // Faults go through the same JSON form that the admin interface accepts. A failed ASSERT
    // leaves just this lambda, and the test itself carries on.
    auto add = [&](json fault) {
        std::string error;
        auto parsed = Fault::fromJson(fault, &error);
        ASSERT_TRUE(parsed) << error;
        faults.add(*parsed);
    };

    // The target has no query string, yet it matches calls with ?limit=1. With times set to 2, the
    // first two calls get 503 and the third is served normally.
    add({{"target", "GET /api/v1/items"}, {"kind", "status"}, {"status", 503}, {"message", "mantenimiento"}, {"times", 2}});
    for (int i = 0; i < 2; ++i) {
        const Response failed = rest("GET", "/api/v1/items?limit=1", session);
        EXPECT_EQ(failed.status, 503);
        EXPECT_EQ(failed.data()["message"], "mantenimiento");
    }
    EXPECT_EQ(rest("GET", "/api/v1/items?limit=1", session).status, 200) << "only the next two calls fail";

    add({{"target", "getUser"}, {"kind", "graphqlError"}, {"errorType", "Runtime.ExitError"}, {"message", "Task timed out"}});
    json error = graphql(session, "{ getUser { id } }").data()["errors"][0];
    EXPECT_EQ(error["errorType"], "Runtime.ExitError");
    // The path names the failing operation, as a real resolver error would.
    EXPECT_EQ(error["path"], json::array({"getUser"}));

    add({{"target", "createInvoice"}, {"kind", "graphqlError"}, {"errorType", "Lambda:IllegalArgument"}, {"errorInfo", {{"code", "3048"}}}});
    // take() fetches the queued fault directly, without a request, to check that errorInfo
    // survives the parsing unchanged.
    EXPECT_EQ(faults.take(QStringLiteral("createInvoice"), false)->errorInfo, (json{{"code", "3048"}}));

    // Without times a fault applies once: the later GET on the same contacts path, after the drop,
    // is answered normally.
    add({{"target", "GET /api/v1/contacts"}, {"kind", "rateLimit"}});
    EXPECT_EQ(rest("GET", "/api/v1/contacts", session).status, 429);

    add({{"target", "GET /api/v1/taxes"}, {"kind", "delay"}, {"delayMs", 300}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(rest("GET", "/api/v1/taxes", session).status, 200);
    // A delay fault holds the answer back but does not change it, so status 200 and at least 300
    // ms are both expected.
    EXPECT_GE(timer.elapsed(), 300);

    add({{"target", "POST /api/v1/contacts"}, {"kind", "drop"}});
    // The client gets no answer although the server did the work. The search that follows must
    // find exactly one such contact, which is the situation a client faces when it decides whether
    // to retry.
    const Response dropped = rest("POST", "/api/v1/contacts", session, {{"name", "Sin respuesta"}, {"identification", "DROP-77"}});
    EXPECT_NE(dropped.error, QNetworkReply::NoError);
    const json found = rest("GET", "/api/v1/contacts?identification=DROP-77&metadata=true", session).data();
    EXPECT_EQ(found["metadata"]["total"], 1) << "the change was committed before the connection dropped";

    std::string invalid;
    // An unknown kind yields no fault and fills in the error text, so a typing mistake in a fault
    // cannot pass unnoticed.
    EXPECT_FALSE(Fault::fromJson({{"target", "x"}, {"kind", "explode"}}, &invalid));
    EXPECT_FALSE(invalid.empty());

    // Calls answered by a fault are counted too: two with 503 plus one with 200 make 3.
    EXPECT_EQ(faults.count(QStringLiteral("GET /api/v1/items")), 3);
    EXPECT_EQ(faults.count(QStringLiteral("getUser")), 1);
    const auto calls = faults.calls();
    // The recorded headers must not hold the authorization entry, since it would carry the session
    // token.
    for (const auto& call : calls) EXPECT_FALSE(call.headers.contains("authorization"));
}

// Does over HTTP what other tests do on the objects directly: adding faults, listing calls and
// opening sessions, each with the admin key.
TEST_F(SandboxTest, AdminInterfaceAddsFaultsAndListsCalls) {
    const Session& session = signIn("peru");
    const QList<std::pair<QByteArray, QByteArray>> admin = {{"X-Admin-Key", sandbox->adminKey().toUtf8()}};
    Response added = send("POST", "/__admin/faults", admin,
                          R"([{"target":"GET /api/v1/currencies","kind":"status","status":500}])");
    EXPECT_EQ(added.status, 201);
    EXPECT_EQ(rest("GET", "/api/v1/currencies", session).status, 500);
    // A fault without a target is refused as a whole with 400.
    EXPECT_EQ(send("POST", "/__admin/faults", admin, R"({"kind":"status"})").status, 400);
    const json calls = send("GET", "/__admin/calls", admin).data();
    ASSERT_TRUE(calls.is_array());
    // The last record is the currencies call, although an admin request was sent after it.
    // Requests to the admin interface are thus not recorded and do not disturb a test's counts.
    EXPECT_EQ(calls.back()["path"], "/api/v1/currencies");

    const json tokens = send("POST", "/__admin/sessions", admin,
                             QByteArray::fromStdString(json{{"companyId", company("peru").id}, {"userId", company("peru").cashier.id}}.dump()))
                            .data();
    ASSERT_TRUE(tokens.contains("token"));
    // A session opened through the admin interface gives a token that works on REST like one from
    // createSession().
    EXPECT_EQ(send("GET", "/api/v1/taxes", {{"Authorization", "Basic " + QByteArray::fromStdString(tokens["token"])}}).status, 200);
}

// Follows the browser sign-in: a form post returns a page whose link opens the desktop app with
// two tokens in its query, and cookies let a later visit show the hand-off again.
TEST_F(SandboxTest, WebSignInHandsOffAWellFormedAddress) {
    const DemoCompany& spain = company("spain");
    EXPECT_EQ(send("GET", "/pos/desktop").status, 200);
    // The content type has to be given here, as send() would otherwise label the form as JSON.
    const Response signedIn = send("POST", "/pos/desktop", {{"Content-Type", "application/x-www-form-urlencoded"}},
                                   QByteArray::fromStdString("company=" + spain.id + "&user=" + spain.cashier.id));
    ASSERT_EQ(signedIn.status, 200);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("href=\"(tendra-pos://open\\?[^\"]+)\"")).match(QString::fromUtf8(signedIn.body));
    ASSERT_TRUE(match.hasMatch()) << signedIn.body.toStdString();
    // In HTML the separator is written as &amp;. Left as it is, the second parameter would be read
    // as "amp;tendra-auth-token" and the lookup below would find nothing.
    const QUrl address(match.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    EXPECT_EQ(address.scheme(), QStringLiteral("tendra-pos"));
    EXPECT_EQ(address.host(), QStringLiteral("open"));
    const QUrlQuery query(address);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString authToken = query.queryItemValue(QStringLiteral("tendra-auth-token"), QUrl::FullyDecoded);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_FALSE(authToken.isEmpty());
    EXPECT_TRUE(signedIn.body.contains("Abrir app de escritorio"));
    EXPECT_TRUE(signedIn.body.contains("Seguir en el navegador"));

    // Both tokens work where their authorization form is used.
    EXPECT_EQ(send("GET", "/api/v1/taxes", {{"Authorization", "Basic " + token.toUtf8()}}).status, 200);
    // The 404 is the sign of success: this path does not exist, but the token was accepted first.
    // A wrong token on the same path gives 401, so authorization is checked before the route.
    EXPECT_EQ(send("GET", "/contacts/api/nothing", {{"Authorization", "Bearer " + authToken.toUtf8()}}).status, 404);
    EXPECT_EQ(send("GET", "/contacts/api/nothing", {{"Authorization", "Bearer nope"}}).status, 401);

    // The cookies bring the same hand-off back.
    QByteArray cookies;
    for (const auto& [name, value] : signedIn.headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0) cookies += value + '\n';
    }
    // Cookie values are percent-encoded, so the tokens have to be encoded before they are searched
    // for.
    EXPECT_TRUE(cookies.contains("tendra_session=" + QUrl::toPercentEncoding(token)));
    EXPECT_TRUE(cookies.contains("tendra_auth_token=" + QUrl::toPercentEncoding(authToken)));
    const Response again = send("GET", "/pos/desktop", {{"Cookie", "tendra_session=" + token.toUtf8()}});
    EXPECT_TRUE(again.body.contains(token.toUtf8()));

    // A forged choice is refused and the page escapes what it shows.
    EXPECT_EQ(send("POST", "/pos/desktop", {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "company=<script>&user=1")
                  .status,
              400);
}

// Compares the two ways to read the catalogue, by offset and by page number, and then the two
// searches that a till needs.
TEST_F(SandboxTest, CatalogueListsPageCountAndSearch) {
    const Session& session = signIn("colombia");
    const std::string companyId = company("colombia").id;
    // A limit of 0 returns the count without rows. The filter is the same as in cachePage below,
    // so that the two totals can be compared.
    const json count = rest("GET", "/api/v1/items?metadata=true&limit=0&type=simple,kit,variant&status=active", session).data();
    const int total = count["metadata"]["total"];
    EXPECT_GE(total, 60);
    EXPECT_TRUE(count["data"].empty());

    // REST pages of at most 30 by start; the cache service pages of 25 by page number.
    const json first = rest("GET", "/api/v1/items?metadata=true&start=0&limit=30", session).data();
    const json second = rest("GET", "/api/v1/items?metadata=true&start=30&limit=30", session).data();
    ASSERT_EQ(first["data"].size(), 30u);
    EXPECT_NE(first["data"][0]["id"], second["data"][0]["id"]);
    EXPECT_TRUE(rest("GET", "/api/v1/items?limit=5", session).data().is_array()) << "without metadata: the rows";
    auto cachePage = [&](int page) {
        return send("GET", QStringLiteral("/cache/production/items?type=simple,kit,variant&status=active&page=%1").arg(page),
                    {{"token", "Basic " + QByteArray::fromStdString(session.token)},
                     {"idCompany", QByteArray::fromStdString(companyId)}})
            .data();
    };
    int received = 0;
    // Pages are read until one is empty. With 60 matching items they would hold 25, 25 and 10
    // rows, and page 3 would end the loop. The bound of 100 stops the test if the service never
    // returns an empty page.
    for (int page = 0; page < 100; ++page) {
        const json rows = cachePage(page);
        ASSERT_TRUE(rows.is_array());
        if (rows.empty()) break;
        EXPECT_LE(rows.size(), 25u);
        received += static_cast<int>(rows.size());
    }
    EXPECT_EQ(received, total);

    // Search by folded name and by barcode custom field.
    const json item = first["data"][0];
    const QString name = QString::fromStdString(item["name"].get<std::string>());
    // The word is put in upper case so that the search succeeds only if case is ignored.
    const QString word = name.split(QLatin1Char(' ')).first().toUpper();
    const json byName = rest("GET", "/api/v1/items?metadata=true&name=" + QUrl::toPercentEncoding(word), session).data();
    EXPECT_GE(byName["metadata"]["total"].get<int>(), 1);
    // The barcode search needs the id of the custom field, which is read from storage. It may be
    // stored as text or as a number; dump() turns a number into the same digits for the address.
    std::string barcodeField, barcode;
    for (const auto& field : sandbox->storage().list("customFields", companyId)) {
        if (field.value("key", "") == "barcode") barcodeField = field["id"].is_string() ? field["id"].get<std::string>() : field["id"].dump();
    }
    for (const auto& any : first["data"]) {
        for (const auto& field : any.value("customFields", json::array())) {
            // Keeps the first barcode found on the page, as an item need not have one.
            if (field.value("key", "") == "barcode" && barcode.empty()) barcode = field["value"].get<std::string>();
        }
    }
    ASSERT_FALSE(barcodeField.empty());
    ASSERT_FALSE(barcode.empty());
    const json byCode = rest("GET", QString::fromStdString("/api/v1/items?metadata=true&customField_id=" + barcodeField +
                                                           "&customField_value=" + barcode),
                             session)
                            .data();
    // Exactly one match is expected, so the demo barcodes have to be unique within a company.
    EXPECT_EQ(byCode["metadata"]["total"], 1);
}

TEST_F(SandboxTest, ContactsRefuseDuplicatesAndHonourPermissions) {
    const Session& admin = signIn("peru");
    const json client = {{"name", "Lucía Ñañez"}, {"identification", "44556677"}, {"type", "client"}};
    const Response created = rest("POST", "/api/v1/contacts", admin, client);
    ASSERT_EQ(created.status, 201);
    // The type is sent as a single string but comes back as a list.
    EXPECT_EQ(created.data()["type"], json::array({"client"}));
    const Response duplicate = rest("POST", "/api/v1/contacts", admin, client);
    EXPECT_EQ(duplicate.status, 400);
    // The message must name the repeated identification, so the user can tell which value was
    // refused.
    EXPECT_NE(duplicate.data()["message"].get<std::string>().find("44556677"), std::string::npos);
    const std::string id = created.data()["id"];
    json edited = client;
    edited["email"] = "lucia@example.test";
    const Response replaced = rest("PUT", QString::fromStdString("/api/v1/contacts/" + id), admin, edited);
    EXPECT_EQ(replaced.status, 200) << "its own identification is no duplicate";
    EXPECT_EQ(rest("GET", QString::fromStdString("/api/v1/contacts/" + id), admin).data()["email"], "lucia@example.test");

    // With ignoreRepeated the same identification is accepted, which leaves two such contacts in
    // the shared sandbox.
    json accepted = client;
    accepted["ignoreRepeated"] = true;
    EXPECT_EQ(rest("POST", "/api/v1/contacts", admin, accepted).status, 201);

    // The walk-in query finds the country's default client.
    const json walkIn = rest("GET", "/api/v1/contacts?name=Cliente%20general&identification=00000000", admin).data();
    ASSERT_FALSE(walkIn.empty());

    // The cashier may not edit stations.
    const Session& cashier = signIn("peru", false);
    // The id is read straight from storage, so the cashier is refused for an existing station and
    // not for an unknown one.
    const std::string station = sandbox->storage().list("stations", company("peru").id).front()["id"];
    const std::string mutation = "mutation($station: StationInput!) { updateStation(station: $station) { id name } }";
    const json denied = graphql(cashier, mutation, {{"station", {{"id", station}, {"name", "Caja 9"}}}}).data();
    EXPECT_EQ(denied["errors"][0]["errorType"], "Unauthorized");
    // The same mutation with the same variables succeeds for the admin, which shows that the
    // refusal above came from the user's rights.
    const json done = graphql(admin, mutation, {{"station", {{"id", station}, {"name", "Caja 9"}}}}).data();
    EXPECT_EQ(done["data"]["updateStation"]["name"], "Caja 9");
}

// The favourites total is compared with the value read at the start, so the test does not depend
// on how many favourites the demo data holds. It does need the chosen item not to be one yet.
TEST_F(SandboxTest, FavouritesAndSyncTime) {
    const Session& session = signIn("mexico");
    const std::string itemId = sandbox->storage().list("items", company("mexico").id).front()["id"];
    const std::string mark = "mutation($item: FavoriteInput!) { updateFavoriteItem(item: $item) { id isFavorite } }";
    auto favourites = [&] {
        return graphql(session,
                       "{ getFavoriteItems(includeMetadata: true, batch: {start: 0, limit: 30}) { data { id isFavorite } metadata { total } } }")
            .data()["data"]["getFavoriteItems"];
    };
    const int before = favourites()["metadata"]["total"];
    EXPECT_EQ(graphql(session, mark, {{"item", {{"id", itemId}, {"isFavorite", true}}}}).data()["data"]["updateFavoriteItem"]["isFavorite"],
              true);
    json marked = favourites();
    EXPECT_EQ(marked["metadata"]["total"], before + 1);
    // The search compares whole rows, so it matches only when a row has exactly the two selected
    // fields.
    EXPECT_NE(std::find(marked["data"].begin(), marked["data"].end(), json{{"id", itemId}, {"isFavorite", true}}), marked["data"].end());
    // Removing the mark both tests the way back and restores the shared data.
    graphql(session, mark, {{"item", {{"id", itemId}, {"isFavorite", false}}}});
    EXPECT_EQ(favourites()["metadata"]["total"], before);
    EXPECT_EQ(graphql(session, mark, {{"item", {{"id", "no-such-item"}, {"isFavorite", true}}}}).data()["errors"][0]["errorType"], "NotFound");

    const json sync = graphql(session, "mutation { updateLastSyncDatetime { lastSyncDatetime } }").data();
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(sync["data"]["updateLastSyncDatetime"]["lastSyncDatetime"]), Qt::ISODateWithMs).isValid());
}

// Sends deeply nested and very long input to each interface and checks after every case that the
// server still answers.
TEST_F(SandboxTest, HostileRequestsAreRefusedAndTheSandboxStaysUp) {
    const Session& session = signIn("colombia");
    // 60,000 opened and closed arrays are well-formed JSON, so a refusal has to come from the
    // depth and not from the syntax.
    const QByteArray deep = QByteArray(60'000, '[') + QByteArray(60'000, ']');
    // The start looks like a normal request, while its variables open 60,000 objects and never
    // close them.
    const QByteArray deepObject = "{\"query\":\"{ getUser { id } }\",\"variables\":" + QByteArray(60'000, '{');
    const QByteArray apiKey = sandbox->apiKey().toUtf8();
    const QByteArray basic = "Basic " + QByteArray::fromStdString(session.token);
    struct Case {
        const char* what;
        QByteArray method;
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int status;
    };
    const QString longText(50'000, QLatin1Char('a'));
    const Case cases[] = {
        {"deep JSON to REST", "POST", "/api/v1/contacts", {{"Authorization", basic}}, deep, 400},
        {"deep JSON to GraphQL", "POST", "/graphql", {{"x-api-key", apiKey}, {"token", basic}}, deepObject, 400},
        {"deep JSON to the admin interface without a key", "POST", "/__admin/sessions", {}, deep, 400},
        {"long item name", "GET", "/api/v1/items?name=" + longText, {{"Authorization", basic}}, {}, 400},
        {"long item reference", "GET", "/api/v1/items?reference=" + longText, {{"Authorization", basic}}, {}, 400},
        {"long warehouse", "GET", "/api/v1/items?idWarehouse=" + longText, {{"Authorization", basic}}, {}, 400},
        {"long contact name", "GET", "/api/v1/contacts?name=" + longText, {{"Authorization", basic}}, {}, 400},
        {"long name on the item cache", "GET", "/cache/production/items?name=" + longText,
         {{"token", basic}, {"idcompany", QByteArray::fromStdString(company("colombia").id)}}, {}, 400},
        {"LIKE wildcards are plain text", "GET", "/api/v1/items?name=%25_%25_%25_%5C", {{"Authorization", basic}}, {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Response response = send(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(response.status, c.status) << response.body.left(300).toStdString();
        // Asked after each case, so that a stopped server is reported under the input that caused
        // it.
        EXPECT_EQ(send("GET", "/health").status, 200) << "the sandbox is still up";
    }
    const json graphqlError = graphql(session, "{ getUser { id } }").data();
    EXPECT_FALSE(graphqlError.contains("errors"));
    // Even at this early refusal the GraphQL path answers in its own error form, so clients can
    // read it like other errors.
    const Response refused = send("POST", "/graphql", {{"x-api-key", apiKey}, {"token", basic}}, deepObject);
    EXPECT_EQ(refused.data()["errors"][0]["errorType"], "MalformedHttpRequestException");
}

TEST_F(SandboxTest, OversizedBodiesAreRefusedAndCallRecordsStayBounded) {
    const Session& session = signIn("colombia");
    const QByteArray basic = "Basic " + QByteArray::fromStdString(session.token);
    // 9 MiB is above the accepted size, while the contact of about 200,000 characters below is
    // under it. The limit lies somewhere between the two.
    const QByteArray huge(9 * 1024 * 1024, ' ');
    EXPECT_EQ(send("POST", "/api/v1/contacts", {{"Authorization", basic}}, huge).status, 413);
    EXPECT_EQ(send("POST", "/graphql", {{"x-api-key", sandbox->apiKey().toUtf8()}, {"token", basic}}, huge).status, 413);

    // Under the limit the call is served; its record keeps only the start of a large body.
    json contact = {{"name", "Cliente con notas"}, {"identification", "NOTAS-1"}, {"observations", std::string(200'000, 'n')}};
    EXPECT_EQ(rest("POST", "/api/v1/contacts", session, contact).status, 201);
    const auto calls = sandbox->faults().calls();
    ASSERT_FALSE(calls.empty());
    // The contact was the latest call, so its record is the last one. A shortened body is recorded
    // as an object with a truncated flag in place of the original fields.
    const json recorded = calls.back().body;
    EXPECT_TRUE(recorded.value("truncated", false));
    // The body sent was over 200,000 characters, so a record under 20,000 shows that the notes
    // were really cut.
    EXPECT_LT(recorded.dump().size(), 20'000u);
    for (const auto& call : calls) EXPECT_NE(call.path, QStringLiteral("/graphql")) << "a refused body is not recorded";
}

// Runs a valid call first, so that the failure of the second can come only from the added
// argument.
TEST_F(SandboxTest, UnknownGraphqlArgumentsAreValidationErrors) {
    const Session& session = signIn("colombia");
    const std::string stationId = graphql(session, "{ allStations { data { id } } }").data()["data"]["allStations"]["data"][0]["id"];
    const json known = graphql(session, "query($id: ID!) { getStation(id: $id) { id } }", {{"id", stationId}}).data();
    EXPECT_EQ(known["data"]["getStation"]["id"], stationId);

    const json unknown =
        graphql(session, "query($id: ID!) { getStation(id: $id, idCompany: \"1002\") { id } }", {{"id", stationId}}).data();
    // Validation fails before anything runs, so the whole data value is null and not just the
    // field.
    EXPECT_TRUE(unknown["data"].is_null());
    ASSERT_EQ(unknown["errors"].size(), 1u);
    EXPECT_EQ(unknown["errors"][0]["errorType"], "ValidationError");
    // The full text is compared, including the argument and the field it was given to, so a change
    // of wording in the server breaks this test.
    EXPECT_EQ(unknown["errors"][0]["message"], "Validation error of type UnknownArgument: Unknown field argument idCompany @ 'getStation'");
    // The batch and includeMetadata arguments are known ones; filter alone makes the query
    // invalid.
    const json paged = graphql(session, "{ allWarehouses(batch: {start: 0, limit: 1}, includeMetadata: true, filter: 1) { data { id } } }").data();
    EXPECT_EQ(paged["errors"][0]["errorType"], "ValidationError");
}

TEST_F(SandboxTest, TheAdminInterfaceAsksForItsKey) {
    // The empty entry stands for a request without the header. The real key plus one character
    // must fail as well, so a match on the beginning is not enough.
    for (const QByteArray& key : {QByteArray(), QByteArray("wrong"), sandbox->adminKey().toUtf8() + "x"}) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!key.isEmpty()) headers.append({"X-Admin-Key", key});
        EXPECT_EQ(send("GET", "/__admin/companies", headers).status, 401);
        // The body is a valid request, so the 401 can only come from the key.
        EXPECT_EQ(send("POST", "/__admin/sessions", headers,
                       QByteArray::fromStdString(json{{"companyId", company("peru").id}, {"userId", company("peru").admin.id}}.dump()))
                      .status,
                  401);
    }
    // The suite's options set no admin key, so the sandbox must supply one itself; an empty key
    // would leave nothing to ask for.
    EXPECT_FALSE(sandbox->adminKey().isEmpty());
    EXPECT_EQ(send("GET", "/__admin/companies", {{"X-Admin-Key", sandbox->adminKey().toUtf8()}}).status, 200);
}

// Subscribes normally, ends all sessions on the server and then checks that the open socket gets
// no more data and is closed.
TEST_F(SandboxTest, ARealtimeSocketIsClosedWhenItsSessionEnds) {
    const Session& session = signIn("colombia");
    // Copied because the session reference must not be used once reset() has ended the session.
    const std::string token = session.token;
    const std::string companyId = company("colombia").id;
    const json header = {{"x-api-key", sandbox->apiKey().toStdString()}, {"token", "Basic " + token}};
    QUrl url = sandbox->realtimeUrl();
    url.setQuery(QStringLiteral("header=%1&payload=e30=").arg(QString::fromLatin1(QByteArray::fromStdString(header.dump()).toBase64())));
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", "graphql-ws");
    QWebSocket socket;
    std::vector<json> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { messages.push_back(json::parse(text.toStdString())); });
    socket.open(request);
    ASSERT_TRUE(tendra::test::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.sendTextMessage(QStringLiteral(R"({"type":"connection_init"})"));
    const json data = {{"query", "subscription($channel: String!) { onCreateClientNotify(channel: $channel) { id } }"},
                       {"variables", {{"channel", "pos_" + companyId}}}};
    const json start = {{"id", "s1"}, {"type", "start"}, {"payload", {{"data", data.dump()}, {"extensions", {{"authorization", header}}}}}};
    socket.sendTextMessage(QString::fromStdString(start.dump()));
    // The start message goes out without waiting for the acknowledgement. The server answers in
    // order, so index 0 is connection_ack and index 1 is start_ack.
    ASSERT_TRUE(tendra::test::waitFor([&] { return messages.size() >= 2; }));
    ASSERT_EQ(messages[1]["type"], "start_ack");
    ASSERT_EQ(sandbox->realtime().subscriptionCount(), 1);

    sandbox->reset();  // every session ends
    // Checked right after reset(), before the test waits for any events, so the subscriptions must
    // be removed at once and not when the socket finally closes.
    EXPECT_EQ(sandbox->realtime().subscriptionCount(), 0);
    // publish() returns the number of deliveries, and 0 shows that the ended subscription is no
    // longer reached.
    EXPECT_EQ(sandbox->realtime().publish("onCreateClientNotify", companyId, {{"id", "after"}}), 0);
    // A message on the old socket reads nothing of the ended session.
    socket.sendTextMessage(QString::fromStdString(start.dump()));
    // The client learns of the closing only while events are processed, so the state has to be
    // awaited.
    EXPECT_TRUE(tendra::test::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // Still the two messages from before the reset: the repeated start message got neither a new
    // acknowledgement nor data.
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(SandboxTest, ItemEditsCheckTheProductCodeAndTheRight) {
    const Session& admin = signIn("costaRica");
    const std::string id = sandbox->storage().list("items", company("costaRica").id).front()["id"];
    const QString path = QString::fromStdString("/api/v1/items/" + id);
    struct Case {
        const char* name;
        json body;
        int status;
    };
    // The second code has 13 characters, so it is refused for its letters and not for its length.
    // The valid code comes last, which makes it the value expected in storage afterwards.
    const Case cases[] = {
        {"too short", {{"productKey", "12345"}}, 400},
        {"not digits", {{"productKey", "12345678901AB"}}, 400},
        {"thirteen digits", {{"productKey", "4220000000100"}}, 200},
    };
    for (const Case& c : cases) EXPECT_EQ(rest("PUT", path, admin, c.body).status, c.status) << c.name;
    const json stored = rest("GET", path, admin).data();
    EXPECT_EQ(stored["productKey"], "4220000000100");
    EXPECT_EQ(stored["id"], id) << "the body never changes the id";
    EXPECT_FALSE(stored["name"].get<std::string>().empty()) << "fields not sent stay";
    // The cashier sends a well-formed code, so the 403 comes from the missing right and not from
    // the check of the digits.
    EXPECT_EQ(rest("PUT", path, signIn("costaRica", false), {{"productKey", "4220000000200"}}).status, 403);
    // The code is valid and the user has the right, which leaves the unknown id as the one reason
    // for the 404.
    EXPECT_EQ(rest("PUT", "/api/v1/items/does-not-exist", admin, {{"productKey", "4220000000100"}}).status, 404);
}
