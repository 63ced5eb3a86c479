#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"

#include "support/TestSupport.h"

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

const std::string kOpenShift =
    "mutation($shift: ShiftInput!) { openShift(shift: $shift) { id idLocal idCompany idStation channel start end status "
    "startingAmount baseBank cash debit credit transfer refunds inPayment outPayment creditSales tipsTotal tipsCash "
    "customPaymentMethods } }";
const std::string kCloseShift = "mutation($shift: CloseShiftInput!) { closeShift(shift: $shift) { id status end } }";
const std::string kShiftStatus =
    "query($idStation: ID!) { getShiftStatus(idStation: $idStation) { id idLocal start status startingAmount } }";
const std::string kUserFields =
    "id idCompany role email permissions seenWelcome seenNoIVADayNotification company { id name localSettings }";

// One stand-in per suite, seeded again before each test, driven through HTTP as a client drives it.
class ShiftsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Options options;
        options.items = 20;
        sandbox = new Sandbox(options);
        ASSERT_TRUE(sandbox->start());
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    void SetUp() override { sandbox->reset(); }

    static const DemoCompany& company(const std::string& country) {
        for (const auto& c : demoCompanies()) {
            if (c.country == country) return c;
        }
        throw std::runtime_error("no demo company " + country);
    }
    static const Session& signIn(const std::string& country, bool admin = true) {
        const DemoCompany& c = company(country);
        return sandbox->createSession(c.id, admin ? c.admin.id : c.cashier.id);
    }

    // The decoded answer of a call; fails the test when no answer or a non-JSON one arrives.
    json send(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        QNetworkRequest request(sandbox->baseUrl().resolved(QUrl(path)));
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = body.isEmpty() ? network.get(request) : network.post(request, body);
        EXPECT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
        const QByteArray text = reply->readAll();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << path.toStdString() << " " << text.toStdString();
        reply->deleteLater();
        return json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    }
    json rest(const Session& session, const QString& path) {
        return send(QStringLiteral("/api/v1") + path, {{"Authorization", "Basic " + QByteArray::fromStdString(session.token)}});
    }
    json graphql(const Session& session, const std::string& query, const json& variables = json::object()) {
        return send(QStringLiteral("/graphql"),
                    {{"x-api-key", sandbox->apiKey().toUtf8()}, {"token", "Basic " + QByteArray::fromStdString(session.token)}},
                    QByteArray::fromStdString(json{{"query", query}, {"variables", variables}}.dump()));
    }

    json openShift(const Session& session, const json& shift) { return graphql(session, kOpenShift, {{"shift", shift}}); }
    json closeShift(const Session& session, const json& idStation) {
        return graphql(session, kCloseShift, {{"shift", {{"idStation", idStation}}}});
    }
    json shiftStatus(const Session& session, const json& idStation) {
        return graphql(session, kShiftStatus, {{"idStation", idStation}});
    }

    // The first error's type and message; empty when the answer has none.
    static std::string errorTypeOf(const json& body) { return firstError(body).value("errorType", std::string()); }
    static std::string errorMessageOf(const json& body) { return firstError(body).value("message", std::string()); }
    static json firstError(const json& body) {
        const json errors = body.is_object() ? body.value("errors", json::array()) : json::array();
        return errors.is_array() && !errors.empty() && errors[0].is_object() ? errors[0] : json::object();
    }

    static Sandbox* sandbox;
    QNetworkAccessManager network;
};

Sandbox* ShiftsTest::sandbox = nullptr;

}  // namespace

TEST_F(ShiftsTest, OneShiftIsOpenPerStationAndItsStatusFollowsIt) {
    const Session& admin = signIn("colombia");
    const std::string companyId = company("colombia").id;

    json none = shiftStatus(admin, "1");
    EXPECT_FALSE(none.contains("errors")) << none.dump();
    EXPECT_TRUE(none["data"]["getShiftStatus"].is_null());

    json opened = openShift(admin, {{"idStation", "1"}, {"startingAmount", "150000.50"}, {"baseBank", "1"}})["data"]["openShift"];
    ASSERT_TRUE(opened.is_object());
    EXPECT_EQ(opened["status"], "open");
    EXPECT_EQ(opened["idLocal"], 1);
    EXPECT_EQ(opened["idCompany"], companyId);
    EXPECT_EQ(opened["idStation"], "1");
    EXPECT_EQ(opened["channel"], "pos_" + companyId);
    EXPECT_EQ(opened["startingAmount"], "150000.50") << "the amount is kept as written";
    EXPECT_EQ(opened["baseBank"], "1");
    EXPECT_TRUE(opened["end"].is_null());
    const QDateTime start = QDateTime::fromString(QString::fromStdString(opened["start"].get<std::string>()), Qt::ISODateWithMs);
    EXPECT_LE(std::abs(start.secsTo(QDateTime::currentDateTimeUtc())), 60);
    for (const char* total : {"cash", "debit", "credit", "transfer", "refunds", "inPayment", "outPayment", "creditSales",
                              "tipsTotal", "tipsCash"}) {
        EXPECT_EQ(opened[total], 0) << total;
    }
    EXPECT_EQ(opened["customPaymentMethods"], json::array());

    json reported = shiftStatus(admin, "1")["data"]["getShiftStatus"];
    for (const char* key : {"id", "idLocal", "start", "status", "startingAmount"}) EXPECT_EQ(reported[key], opened[key]) << key;

    json second = openShift(admin, {{"idStation", "1"}, {"startingAmount", 5}, {"baseBank", "2"}});
    EXPECT_EQ(errorTypeOf(second), "ShiftAlreadyOpen");
    EXPECT_EQ(errorMessageOf(second), "Ya hay un turno abierto en esta terminal");
    EXPECT_TRUE(second["data"]["openShift"].is_null());
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"], reported) << "the refused shift changed nothing";

    // Local numbers run per company, ids are unique across companies.
    json express = openShift(admin, {{"idStation", "3"}, {"startingAmount", 0}, {"baseBank", "2"}})["data"]["openShift"];
    json elsewhere =
        openShift(signIn("mexico"), {{"idStation", "1"}, {"startingAmount", 0}, {"baseBank", "1"}})["data"]["openShift"];
    EXPECT_EQ(express["idLocal"], 2);
    EXPECT_EQ(elsewhere["idLocal"], 1);
    EXPECT_EQ((std::set<json>{opened["id"], express["id"], elsewhere["id"]}).size(), 3u);
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"]["id"], opened["id"]);

    // Closing ends the shift; the station reports it until the next one opens.
    json closed = closeShift(admin, "1")["data"]["closeShift"];
    EXPECT_EQ(closed["id"], opened["id"]);
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_TRUE(closed["end"].is_string());
    EXPECT_EQ(shiftStatus(admin, "1")["data"]["getShiftStatus"]["status"], "closed");
    EXPECT_EQ(errorTypeOf(closeShift(admin, "1")), "NoOpenShift");
    json reopened = openShift(admin, {{"idStation", "1"}, {"startingAmount", "0"}, {"baseBank", "1"}})["data"]["openShift"];
    EXPECT_EQ(reopened["idLocal"], 3);
    json current = shiftStatus(admin, "1")["data"]["getShiftStatus"];
    EXPECT_EQ(current["id"], reopened["id"]);
    EXPECT_EQ(current["status"], "open");
}

TEST_F(ShiftsTest, OpenShiftAcceptsAnyAmountFromZeroAndRefusesWhatItMustNot) {
    Storage& storage = sandbox->storage();
    const std::string colombiaId = company("colombia").id;
    const std::string mexicoId = company("mexico").id;
    const Session& admin = signIn("colombia");
    const Session& cashier = signIn("colombia", false);

    // Records only the other company has.
    storage.put("stations", mexicoId, "90", {{"id", "90"}, {"name", "Caja ajena"}, {"isActive", true}, {"status", "active"}});
    storage.put("banks", mexicoId, "90", {{"id", "90"}, {"name", "Banco ajeno"}, {"status", "active"}});
    // The cashier loses the right to open shifts.
    json cashierRecord = *storage.get("users", colombiaId, cashier.userId);
    json permissions = json::parse(cashierRecord["permissions"].get<std::string>());
    permissions["pos-cashier"]["open"] = "deny";
    cashierRecord["permissions"] = permissions.dump();
    storage.put("users", colombiaId, cashier.userId, cashierRecord);
    // A station switched off by a client is closed to shifts and lists as inactive.
    json switchedOff = graphql(admin, "mutation($s: StationInput!) { updateStation(station: $s) { id } }",
                                     {{"s", {{"id", "3"}, {"isActive", false}}}});
    ASSERT_FALSE(switchedOff.contains("errors")) << switchedOff.dump();
    json stations = graphql(admin, "{ allStations { data { id isActive status } } }")["data"]["allStations"]["data"];
    EXPECT_NE(std::find(stations.begin(), stations.end(), json{{"id", "3"}, {"isActive", false}, {"status", "inactive"}}),
              stations.end());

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
    struct Refused {
        const char* what;
        const Session* session;
        json input;
        const char* errorType;
    };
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
        EXPECT_TRUE(body["data"]["openShift"].is_null());
    }
    EXPECT_EQ(storage.count("shifts", colombiaId), 0) << "no refused shift was stored";
    EXPECT_EQ(errorTypeOf(shiftStatus(admin, "90")), "NotFound");

    struct Accepted {
        const char* what;
        const Session* session;
        json input;
    };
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
        EXPECT_EQ(body["data"]["openShift"]["startingAmount"], c.input["startingAmount"]);
        EXPECT_EQ(body["data"]["openShift"]["idStation"], "1");
        EXPECT_EQ(shiftStatus(*c.session, "1")["data"]["getShiftStatus"]["status"], "open");
        EXPECT_EQ(closeShift(*c.session, "1")["data"]["closeShift"]["status"], "closed");
    }
}

TEST_F(ShiftsTest, UpdateUserChangesOnlyItsFlagsAndMergesLocalSettings) {
    Storage& storage = sandbox->storage();
    const std::string colombiaId = company("colombia").id;
    const std::string mexicoId = company("mexico").id;
    const Session& cashier = signIn("colombia", false);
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
    json second = graphql(cashier, mutation, {{"user", {{"company", {{"localSettings", {{"scale", {{"baud", 19200}}}}}}}}}});
    ASSERT_FALSE(second.contains("errors")) << second.dump();

    json answer = second["data"]["updateUser"];
    EXPECT_EQ(answer, graphql(cashier, "{ getUser { " + kUserFields + " } }")["data"]["getUser"]) << "the answer is getUser's";
    EXPECT_EQ(answer["id"], cashier.userId);
    EXPECT_EQ(answer["idCompany"], colombiaId);
    EXPECT_EQ(answer["role"], "user");
    EXPECT_EQ(answer["email"], seededUser["email"]);
    EXPECT_EQ(answer["permissions"], seededUser["permissions"]);
    EXPECT_EQ(answer["seenWelcome"], false);
    EXPECT_EQ(answer["seenNoIVADayNotification"], true);
    EXPECT_EQ(answer["company"]["id"], colombiaId);
    EXPECT_EQ(answer["company"]["name"], seeded["name"]);

    json settings = answer["company"]["localSettings"];
    EXPECT_EQ(settings["printerName"], "58MM");
    EXPECT_EQ(settings["scale"], (json{{"port", "COM1"}, {"baud", 19200}})) << "nested objects merge";
    const json& seededSettings = seeded["localSettings"];
    for (auto it = seededSettings.begin(); it != seededSettings.end(); ++it) {
        if (it.key() != "printerName") {
            EXPECT_EQ(settings[it.key()], it.value()) << it.key();
        }
    }
    EXPECT_EQ(*storage.get("companies", "_", mexicoId), otherCompany);

    // A refused update writes nothing.
    const json refused[] = {
        {{"seenWelcome", "sí"}, {"company", {{"localSettings", {{"printFormat", "80MM"}}}}}},
        {{"company", "Otra empresa"}},
        {{"company", {{"localSettings", json::array({"printFormat"})}}}},
    };
    for (const json& input : refused) {
        SCOPED_TRACE(input.dump());
        EXPECT_EQ(errorTypeOf(graphql(cashier, mutation, {{"user", input}})), "InvalidInput");
    }
    EXPECT_EQ(graphql(cashier, "{ getUser { " + kUserFields + " } }")["data"]["getUser"], answer);
}

TEST_F(ShiftsTest, UpdateUserStoresThePrintImageAndChecksThePrintRight) {
    const std::string mutation = "mutation($user: UserInput!) { updateUser(user: $user) { company { localSettings } } }";
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    const auto picked = [&](const QByteArray& type, const QByteArray& bytes) {
        return json{{"image", ("data:" + type + ";base64," + bytes.toBase64()).toStdString()}, {"name", "logo.png"}, {"type", type.toStdString()}}.dump();
    };
    // The cashier may not change the print template.
    const json refused = graphql(signIn("colombia", false), mutation, {{"user", {{"company", {{"localSettings", {{"printTemplate", "modern"}}}}}}}});
    EXPECT_EQ(errorTypeOf(refused), "Forbidden");

    const Session& admin = signIn("colombia");
    for (const std::string& bad : {picked("text/html", "<b>x</b>"), picked("image/png", QByteArray(3 * 1024 * 1024, 'a')), std::string("{\"name\":1}")}) {
        EXPECT_EQ(errorTypeOf(graphql(admin, mutation, {{"user", {{"company", {{"localSettings", {{"imageOrQr", bad}}}}}}}})), "InvalidInput");
    }
    const json saved = graphql(admin, mutation, {{"user", {{"company", {{"localSettings", {{"imageOrQr", picked("image/png", png)}}}}}}}});
    ASSERT_FALSE(saved.contains("errors")) << saved.dump();
    const QString address = QString::fromStdString(saved["data"]["updateUser"]["company"]["localSettings"]["imageOrQr"].get<std::string>());
    ASSERT_TRUE(address.startsWith(sandbox->baseUrl().toString() + QStringLiteral("/images/"))) << address.toStdString();
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(address)));
    ASSERT_TRUE(tendra::test::waitFor([&] { return reply->isFinished(); }, 10'000));
    EXPECT_EQ(reply->readAll(), png);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/png"));
    reply->deleteLater();
}

TEST_F(ShiftsTest, ReferenceListsAnswerForEveryKindOfCompany) {
    const char* const restLists[] = {"/number-templates", "/sellers", "/price-lists", "/bank-accounts", "/cost-centers",
                                     "/item-categories", "/categories", "/categories/accounting/settings", "/terms",
                                     "/taxes", "/currencies", "/variant-attributes", "/custom-fields"};
    const char* const graphqlLists[] = {"allWarehouses", "allRegimes", "allUnits", "getContactAccountingCategories"};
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
        EXPECT_TRUE(std::any_of(numerations.begin(), numerations.end(), [](const json& numeration) {
            return numeration.value("documentType", json()) == "inventoryAdjustment" && numeration.value("status", json()) == "active";
        }));
        for (const char* name : graphqlLists) {
            json page = graphql(session, std::string("{ ") + name + " { data { id type } metadata { total } } }")["data"][name];
            EXPECT_TRUE(everyRowHasAnId(page["data"])) << name;
            EXPECT_EQ(page["metadata"]["total"], page["data"].size()) << name;
        }
        std::set<std::string> types;
        for (json categories = graphql(session, "{ getContactAccountingCategories { data { type } } }")
                                         ["data"]["getContactAccountingCategories"]["data"];
             const json& category : categories) {
            types.insert(category.value("type", std::string()));
        }
        EXPECT_EQ(types, (std::set<std::string>{"receivable", "payable"}));
    }
}
