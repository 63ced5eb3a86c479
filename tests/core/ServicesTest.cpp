#include "core/AppConfig.h"
#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/ConnectionStatus.h"
#include "core/services/HandleError.h"
#include "core/services/QueryCache.h"
#include "core/services/ReferenceLists.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/LocalDatabase.h"
#include "store/TotalToCollect.h"
#include "ui/ConnectionChip.h"

#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrlQuery>

#include <set>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::services;
using nlohmann::json;
using tendra::sandbox::Fault;

namespace {

// A signed-in profile against an in-process stand-in service, on virtual time.
struct ServiceFixture : test::WithStandIn<30> {

    test::TempDir dir;
    VirtualClock clock;
    // Each test gets its own settings and secrets files in its own temporary directory, so tokens
    // and verdicts do not pass from one test to the next.
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    // Built from the three members above, so it has to be declared after them. Members are
    // destroyed in reverse order, which means the requester goes before the network, clock and
    // settings it was given.
    Requester requester{network, clock, settings};
    std::unique_ptr<ServiceClients> clients;

    void SetUp() override {
        const auto& company = sandbox::demoCompanies().front();
        const auto& session = stand->createSession(company.id, company.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        stand->faults().clear();
        stand->faults().clearCalls();
    }

    static int callsTo(const char* target) { return stand->faults().count(QString::fromLatin1(target)); }

    // Drives a task to its end on the real event loop (virtual time does not move).
    template <class T>
    static T finish(QCoro::Task<T>& task) {
        // The qualifier is needed: the plain name would find this member again and recurse.
        return test::finish(task);
    }
    static Fault statusFault(const char* target, int status, std::string message = {}) {
        Fault fault;
        fault.target = QString::fromLatin1(target);
        fault.status = status;
        fault.message = std::move(message);
        return fault;
    }
};

// Answers every request with the same status and body, whatever was asked: a service gone wrong.
class FixedAnswerServer {
public:
    FixedAnswerServer(int status, QByteArray body) {
        // No port is given, so the system picks a free one; url() reads it back from the server.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this, status, body] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    // The length is computed from the body, and the connection is closed after a
                    // single answer, so a later request has to open a new one.
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt closes the socket only after the pending bytes are written, which matters
                    // for the bodies of several hundred thousand bytes used below.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

private:
    QTcpServer server;
};

// Holds the persisted cache text in a public member, so a test can inspect it, replace it with
// hand-written JSON, or give it to a second cache to act out a restart. nullopt stands for nothing
// stored, and a write reports success every time.
struct MemoryCacheStorage : QueryCacheStorage {
    std::optional<std::string> value;
    std::optional<std::string> readQueryCache() override { return value; }
    bool writeQueryCache(const std::string& v) override {
        value = v;
        return true;
    }
    void removeQueryCache() override { value.reset(); }
};

}  // namespace

// The requester sends two calls at once and holds the third for 1000 ms of virtual time. At 999 ms
// the count is still two, and one more millisecond releases the third.
TEST_F(ServiceFixture, ThreeCallsAtOnceReleaseTwoThenTheThirdASlotLater) {
    std::vector<QCoro::Task<HttpResponse>> calls;
    // A QCoro task starts running when it is created, so all three calls are already under way or
    // queued before one is awaited.
    for (int i = 0; i < 3; ++i) calls.push_back(clients->main.get(QStringLiteral("/taxes")));
    test::waitFor([&] { return callsTo("GET /api/v1/taxes") >= 2; });
    // A condition that is never true turns waitFor into a pause. It gives a third call sent too
    // early the real time it needs to arrive and be counted.
    test::waitFor([] { return false; }, 150);
    EXPECT_EQ(callsTo("GET /api/v1/taxes"), 2);
    EXPECT_EQ(requester.waiting(), 1);
    clock.advance(999);
    test::waitFor([] { return false; }, 100);
    EXPECT_EQ(callsTo("GET /api/v1/taxes"), 2);
    clock.advance(1);
    EXPECT_TRUE(test::waitFor([&] { return callsTo("GET /api/v1/taxes") == 3; }));
    for (auto& call : calls) EXPECT_EQ(finish(call).status, 200);
}

// With the switch set, the client makes up the failure itself, status 500 included. The message
// ends with the full address that would have been called, query string and all.
TEST_F(ServiceFixture, OutageSimulationFailsAtOnceWithoutSending) {
    settings.setValue(kBlockApiRequestKey, QStringLiteral("1"));
    auto call = clients->main.get(QStringLiteral("/taxes"), QUrlQuery(QStringLiteral("limit=5")));
    try {
        finish(call);
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "the call should fail";
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.status, 500);
        EXPECT_EQ(failure.error.message, QStringLiteral("AC down simulation ") + stand->baseUrl().toString() +
                                             QStringLiteral("/api/v1/taxes?limit=5"));
    }
    EXPECT_EQ(stand->faults().calls().size(), 0u);
    // GraphQL still goes out, saying so.
    const HttpRequest graphql = clients->graphql.build(QStringLiteral("{ getUser { id } }"), json::object());
    EXPECT_TRUE(std::find(graphql.headers.begin(), graphql.headers.end(), std::pair<QByteArray, QByteArray>("blockApiCalls", "1")) !=
                graphql.headers.end());
}

TEST_F(ServiceFixture, ResponseMonitorKeepsTheServiceVerdict) {
    struct Case {
        const char* what;
        const char* path;
        bool online;
        std::optional<int> faultStatus;
        const char* before;
        const char* after;
    };
    // Each starting verdict differs from what an unwanted or missing write would leave. The 404
    // row starts at failure, so a wrongly stored success would show; the 429 row starts at
    // success, so a wrongly stored failure would.
    const Case cases[] = {
        {"200 is success", "/taxes", true, std::nullopt, "failure", "success"},
        {"404 leaves it", "/no-such-resource", true, std::nullopt, "failure", "failure"},
        {"503 while online is failure", "/taxes", true, 503, "success", "failure"},
        {"503 while offline leaves it", "/taxes", false, 503, "success", "success"},
        {"429 leaves it", "/taxes", true, 429, "success", "success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings.setValue(SettingsStore::kApiServiceStatus, QString::fromLatin1(c.before));
        requester.setOnline(c.online);
        if (c.faultStatus) stand->faults().add(statusFault("GET /api/v1", *c.faultStatus));
        auto call = clients->main.get(QString::fromLatin1(c.path));
        try {
            // Some rows end in a failure and some do not; the outcome is ignored because only the
            // verdict left in the settings is compared.
            finish(call);
        } catch (const ServiceFailure&) {
        }
        EXPECT_EQ(settings.valueOr(SettingsStore::kApiServiceStatus), QString::fromLatin1(c.after));
        // Opens new slots for the next row. finish() does not move virtual time, so without this
        // the third row's call would stay queued in the requester.
        clock.advance(1000);
    }
}

TEST_F(ServiceFixture, FailuresArriveAsOneErrorType) {
    stand->faults().add(statusFault("GET /api/v1/taxes", 400, "Falta el parámetro"));
    auto rejected = clients->main.get(QStringLiteral("/taxes"));
    // Only ServiceFailure is caught. Another exception type would leave the test body and make it
    // fail, so this also checks that callers need a single handler.
    try {
        finish(rejected);
        FAIL();
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.kind, ServiceError::Kind::Http);
        EXPECT_EQ(failure.error.status, 400);
        // The text given by the service reaches the caller unchanged, accent included.
        EXPECT_EQ(failure.error.message, QStringLiteral("Falta el parámetro"));
    }
    // The next client shares this requester, so its call counts against the same slots.
    clock.advance(1000);

    // Nothing listens on this port: no answer is a network failure without a message of its own.
    ServiceClient nowhere(requester, QStringLiteral("http://127.0.0.1:9/api"), {}, ServiceClient::Merge::Shallow);
    auto unreachable = nowhere.get(QStringLiteral("/x"));
    try {
        finish(unreachable);
        FAIL();
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.kind, ServiceError::Kind::Network);
        EXPECT_TRUE(failure.error.message.isEmpty());
    }

    auto graphql = clients->graphql.run(QStringLiteral("{ noSuchField }"));
    try {
        finish(graphql);
        FAIL();
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.kind, ServiceError::Kind::Graphql);
        // The list of errors from the answer is kept in the failure, so a caller can tell a
        // rejected query from other GraphQL errors.
        EXPECT_EQ(failure.error.errors[0]["errorType"], "ValidationError");
    }
}

TEST_F(ServiceFixture, ClientsSendTheirAuthorizationAndHeaders) {
    const QByteArray token = settings.valueOr(SettingsStore::kToken).toUtf8();
    const QByteArray second = settings.valueOr(SettingsStore::kAuthToken).toUtf8();
    // Header names are compared without regard to case, and the first match wins. A missing header
    // gives an empty value, which is why the check against "" below means that Authorization is
    // absent.
    auto header = [](const HttpRequest& request, const QByteArray& name) {
        for (const auto& [key, value] : request.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return QByteArray();
    };
    // build() returns the request without sending it, so most of this test needs neither slots nor
    // clock.
    const HttpRequest main = clients->main.build("GET", QStringLiteral("/items"), {}, {}, {});
    EXPECT_EQ(header(main, "Authorization"), "Basic " + token);
    EXPECT_EQ(header(main, "X-Data-Source"), "pos");
    // The same settings, which carry no Authorization, go to two clients to show how each combines
    // them with its own headers.
    CallSettings replace;
    replace.headers = HeaderList{{"Content-Type", "multipart/form-data"}};
    EXPECT_EQ(header(clients->main.build("POST", QStringLiteral("/items"), {}, {}, replace), "Authorization"), "")
        << "the main client's headers are replaced as a whole";
    EXPECT_EQ(header(clients->contacts.build("GET", QStringLiteral("/contacts"), {}, {}, replace), "Authorization"), "Basic " + token)
        << "the contacts client merges key by key";
    // The two tokens have separate uses: the session token goes out as Basic, and the second one
    // as Bearer for this client and the records client.
    EXPECT_EQ(header(clients->contactsBearer.build("GET", QStringLiteral("/x"), {}, {}, {}), "Authorization"), "Bearer " + second);
    EXPECT_EQ(header(clients->records.build("GET", QStringLiteral("/records/company"), {}, {}, {}), "Authorization"), "Bearer " + second);
    EXPECT_EQ(clients->configV2.baseUrl(), stand->baseUrl().toString() + QStringLiteral("/config/api/v2"));
    // Each segment is encoded by itself, so an id cannot add a path level, a query or a fragment:
    // / becomes %2F, ? becomes %3F, = becomes %3D and # becomes %23, while the dots stay.
    EXPECT_EQ(pathOf({QStringLiteral("contacts"), QStringLiteral("../42?x=1#f")}), QStringLiteral("/contacts/..%2F42%3Fx%3D1%23f"));

    const auto& company = sandbox::demoCompanies().front();
    // The caller is set on the client and then appears in its headers. The user is named by
    // idGlobal, not by the plain id used when the session was created.
    clients->graphql.setCaller(QString::fromStdString(company.admin.idGlobal), QString::fromStdString(company.id));
    const HttpRequest graphql = clients->graphql.build(QStringLiteral("{ getUser { id } }"), json::object());
    EXPECT_EQ(header(graphql, "token"), "Basic " + token);
    EXPECT_EQ(header(graphql, "x-api-key"), stand->apiKey().toUtf8());
    EXPECT_EQ(header(graphql, "iduser"), QByteArray::fromStdString(company.admin.idGlobal));
    auto user = clients->graphql.run(QStringLiteral("{ getUser { email } }"));
    EXPECT_EQ(finish(user)["getUser"]["email"], company.admin.email);

    // Unlike the GraphQL client, this one is given the user and company as headers on the call
    // itself.
    auto cached = clients->itemCache.get(QStringLiteral("/items"), QUrlQuery(QStringLiteral("page=0")),
                                         {{"idUser", QByteArray::fromStdString(company.admin.idGlobal)},
                                          {"idCompany", QByteArray::fromStdString(company.id)}});
    EXPECT_TRUE(finish(cached).data.is_array());
}

// Walks one status object through its inputs in order: no verdict, a stored verdict, the network
// flag, the outage switch and a removed verdict. Each step starts from the state the previous one
// left, so reordering them changes the expected results. The chip is built on the same status and
// has to follow it.
TEST(ConnectionStatus, IntermittentUntilTheFirstVerdictThenFollowsIt) {
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings(dir.file(QStringLiteral("s.sqlite")), std::make_unique<FileSecretStore>(dir.file(QStringLiteral("k.json"))));
    ConnectionStatus status(clock, settings);
    ConnectionChip chip(status);
    EXPECT_EQ(status.state(), ConnectionStatus::State::Intermittent);
    EXPECT_EQ(chip.text(), QStringLiteral("Con intermitencia"));

    settings.setValue(SettingsStore::kApiServiceStatus, QStringLiteral("success"));
    EXPECT_EQ(status.state(), ConnectionStatus::State::Online) << "a change of the verdict applies at once";
    EXPECT_EQ(chip.popoverTitle(), QStringLiteral("Punto de venta disponible ⚡"));
    status.setNetworkOnline(false);
    // Losing the network outweighs the stored success, which is still there and counts again once
    // the network is back.
    EXPECT_EQ(status.state(), ConnectionStatus::State::Offline);
    EXPECT_EQ(chip.text(), QStringLiteral("Vendiendo sin conexión"));
    status.setNetworkOnline(true);
    // The switch outweighs the verdict without overwriting it, so removing the switch brings
    // Online back with no new call to the service.
    settings.setValue(kBlockApiRequestKey, QStringLiteral("1"));
    EXPECT_EQ(status.state(), ConnectionStatus::State::Intermittent) << "the simulation makes the service unavailable";
    settings.remove(kBlockApiRequestKey);
    EXPECT_EQ(status.state(), ConnectionStatus::State::Online);
    settings.remove(SettingsStore::kApiServiceStatus);
    clock.advance(5000);
    EXPECT_EQ(status.state(), ConnectionStatus::State::Online) << "no stored verdict keeps the previous one";

    // A call that found no network: handleError's announcement reaches the status.
    QSignalSpy announced(&status, &ConnectionStatus::offlineAnnounced);
    ServiceError lost;
    lost.kind = ServiceError::Kind::Network;
    handleError(lost);
    ServiceError refused;
    refused.kind = ServiceError::Kind::Http;
    refused.status = 404;
    handleError(refused);
    // Two errors were handled but one announcement came: a 404 is an answer, so it does not mean
    // that the network is gone.
    EXPECT_EQ(announced.count(), 1);
}

TEST(QueryCache, FreshForADayKeepsOldDataOnFailureAndPersists) {
    VirtualClock clock(1'000'000);
    MemoryCacheStorage storage;
    QueryCache cache(clock, &storage);
    int calls = 0;
    bool fail = false;
    // The answer is the number of the fetch, so the data itself tells which call produced it. The
    // counter goes up before the throw, so failed attempts count as well.
    QueryCache::Fetcher fetcher = [&]() -> QCoro::Task<json> {
        ++calls;
        if (fail) throw ServiceFailure(ServiceError{});
        co_return json::array({calls});
    };
    auto first = cache.fetch("taxes", json::object(), fetcher);
    EXPECT_EQ(test::finish(first), json::array({1}));
    auto again = cache.fetch("taxes", json::object(), fetcher);
    EXPECT_EQ(test::finish(again), json::array({1}));
    EXPECT_EQ(calls, 1) << "fresh data is not fetched again";

    // Data whose age is exactly kStaleMs already counts as stale, so the next fetch calls the
    // fetcher again.
    clock.advance(QueryCache::kStaleMs);
    fail = true;
    auto failed = cache.fetch("taxes", json::object(), fetcher);
    EXPECT_EQ(test::finish(failed), json::array({1})) << "a failed refetch keeps the previous data";
    EXPECT_EQ(calls, 2);
    // The parameters are part of the key. The same name with a country is a separate entry with
    // nothing to fall back on, so the failure is thrown to the caller.
    auto other = cache.fetch("taxes", json{{"country", "peru"}}, fetcher);
    EXPECT_THROW(test::finish(other), ServiceFailure) << "no earlier data: the failure is the caller's";

    // A restart within a day restores it; one day and a millisecond later it is discarded.
    QueryCache restored(clock, &storage);
    ASSERT_TRUE(restored.restore());
    EXPECT_EQ(restored.data("taxes"), json::array({1}));
    clock.advance(QueryCache::kMaxAgeMs + 1);
    QueryCache expired(clock, &storage);
    EXPECT_FALSE(expired.restore());
    EXPECT_FALSE(storage.value.has_value()) << "a discarded copy is removed";

    storage.value = R"({"timestamp": 1, "buster": "another build", "clientState": {"queries": []}})";
    EXPECT_FALSE(QueryCache(clock, &storage).restore());
    storage.value = "not json";
    // Text that does not parse makes restore() return false instead of throwing.
    EXPECT_FALSE(QueryCache(clock, &storage).restore());
}

TEST(QueryCache, ServesOnlyItsOwnersListsAndKeepsStaleMarksOnDisk) {
    VirtualClock clock(1'000'000);
    MemoryCacheStorage storage;
    QueryCache cache(clock, &storage);
    int calls = 0;
    // The counter runs across all lists and owners, so each expected number says whether a fetch
    // took place: 1 and 2 are loaded for ana, 3 is the warehouses of luis and 4 the taxes of co-2.
    // A repeated number came from the cache.
    QueryCache::Fetcher fetcher = [&]() -> QCoro::Task<json> {
        ++calls;
        co_return json::array({calls});
    };
    auto load = [&](const char* name, QueryCache::Scope scope) {
        auto task = cache.fetch(name, json::object(), fetcher, scope);
        return test::finish(task);
    };
    cache.setOwner("co-1", "ana");
    EXPECT_EQ(load("taxes", QueryCache::Scope::Company), json::array({1}));
    EXPECT_EQ(load("warehouses", QueryCache::Scope::User), json::array({2}));

    // Another user of the same company: the company's lists are shared, the user's are not.
    cache.setOwner("co-1", "luis");
    EXPECT_EQ(load("taxes", QueryCache::Scope::Company), json::array({1}));
    EXPECT_EQ(load("warehouses", QueryCache::Scope::User), json::array({3}));
    cache.setOwner("co-1", "ana");
    // data() only reads, with no fetch. The 2 is still there, so loading the list for luis added
    // an entry and did not replace the one for ana.
    EXPECT_EQ(cache.data("warehouses"), json::array({2}));

    // A restart marks everything stale, and the restored copy still knows it.
    cache.invalidateAll();
    {
        QueryCache restored(clock, &storage);
        ASSERT_TRUE(restored.restore());
        // The owner has to be set again after restore(), because the restored lists are served
        // only to the owner they were saved for.
        restored.setOwner("co-1", "ana");
        EXPECT_EQ(restored.data("taxes"), json::array({1})) << "kept to show while refetching";
        EXPECT_TRUE(restored.isStale("taxes"));
    }

    // Another company: nothing of the first is served, and the persisted copy drops it too.
    cache.setOwner("co-2", "eva");
    EXPECT_EQ(cache.data("taxes"), std::nullopt);
    // The fetch for the new company rewrites the persisted copy, so the search below looks at text
    // written after the change of owner.
    EXPECT_EQ(load("taxes", QueryCache::Scope::Company), json::array({4}));
    ASSERT_TRUE(storage.value.has_value());
    EXPECT_EQ(storage.value->find("co-1"), std::string::npos);

    // A persisted list that does not say whose it is is never served.
    storage.value = R"({"timestamp": 1000000, "buster": "", "clientState": {"queries": [)"
                    R"({"queryKey": ["taxes", {}], "state": {"data": [99], "dataUpdatedAt": 1000000}}]}})";
    QueryCache unowned(clock, &storage);
    ASSERT_TRUE(unowned.restore());
    // The empty company matters here: a list without an owner must not match an owner whose id is
    // empty.
    for (const char* company : {"", "co-1"}) {
        unowned.setOwner(company, "ana");
        EXPECT_EQ(unowned.data("taxes"), std::nullopt) << company;
    }
}

TEST_F(ServiceFixture, AListLongerThanAPageIsReadToTheServicesTotal) {
    struct ResetAfter {
        ~ResetAfter() { stand->reset(); }
    } resetAfter;
    const std::string company = sandbox::demoCompanies().front().id;
    const int existing = stand->storage().count("taxes", company);
    // With 45 or more rows already there, the loop would add nothing and the exact totals below
    // would not hold.
    ASSERT_LT(existing, 45);
    // Starts at the current count so that the total is 45 however many taxes the demo data has.
    // The prefix builds the id as text: i = 12 gives "912".
    for (int i = existing; i < 45; ++i) {
        const std::string id = "9" + std::to_string(i);
        stand->storage().put("taxes", company, id, json{{"id", id}, {"name", "Tasa " + std::to_string(i)}, {"percentage", "1"}});
    }
    // The stand-in pages the list as the service does, asked or not.
    QUrlQuery metadata;
    metadata.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
    auto raw = clients->main.get(QStringLiteral("/taxes"), metadata);
    const HttpResponse page = finish(raw);
    // One page holds 30 of the 45 rows, so a full read needs a second page with the other 15.
    EXPECT_EQ(page.data["data"].size(), 30u);
    EXPECT_EQ(page.data["metadata"]["total"], 45);

    MemoryCacheStorage storage;
    QueryCache cache(clock, &storage);
    auto taxes = loadReferenceList(ReferenceList::Taxes, *clients, cache, clock);
    // Together with the raw call above, the two pages make more requests than the requester sends
    // at once, so this task is finished with the clock in hand.
    const json list = test::finishOn(clock, taxes);
    ASSERT_EQ(list.size(), 45u);
    // The size alone could hide a repeated row that took the place of a missing one; a set of ids
    // cannot.
    std::set<std::string> ids;
    for (const auto& tax : list) ids.insert(tax.value("id", std::string()));
    EXPECT_EQ(ids.size(), 45u) << "each row once";
}

TEST_F(ServiceFixture, ReferenceListsGoThroughTheQueryCache) {
    MemoryCacheStorage storage;
    QueryCache cache(clock, &storage);
    auto taxes = loadReferenceList(ReferenceList::Taxes, *clients, cache, clock);
    const json firstTaxes = finish(taxes);
    ASSERT_TRUE(firstTaxes.is_array());
    EXPECT_FALSE(firstTaxes.empty());
    // One second opens a new slot but is far from making the list stale, so a second request could
    // go out if the cache did not answer.
    clock.advance(1000);
    auto again = loadReferenceList(ReferenceList::Taxes, *clients, cache, clock);
    EXPECT_EQ(finish(again), firstTaxes);
    EXPECT_EQ(callsTo("GET /api/v1/taxes"), 1) << "the second load is served by the cache";

    // A GraphQL list is paged; the fetcher's pause after each page runs on the clock.
    auto warehouses = loadReferenceList(ReferenceList::Warehouses, *clients, cache, clock);
    for (int i = 0; i < 20 && callsTo("allWarehouses") < 1; ++i) test::waitFor([] { return false; }, 20);
    clock.advance(1000);
    const json list = finish(warehouses);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), stand->storage().list("warehouses", sandbox::demoCompanies().front().id).size());
    EXPECT_TRUE(storage.value.has_value()) << "the cache persisted what it holds";
}

TEST_F(ServiceFixture, ClientBalanceComesFromTheReportOnlyWhenItCanAndIsKept) {
    test::TempDir dbDir;
    store::LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(dbDir.file(QStringLiteral("posv2.sqlite"))));
    Store state;
    // The slice holds the stored amounts, so it is registered before the first balance is asked
    // for.
    state.registerSlice<store::TotalToCollectSlice>();
    const json withLimit = {{"id", "2"}, {"creditLimit", 12000000}};

    // The last argument says whether the program is online. This first call is the only one of the
    // three that may ask for the report, and it leaves the amount in the state for the offline
    // call.
    auto online = store::clientTotalToCollect(state, db, clients->web, withLimit, true);
    EXPECT_EQ(finish(online), 0) << "the demo client owes nothing yet";
    EXPECT_EQ(store::storedTotalToCollect(state, "2"), 0);
    EXPECT_EQ(callsTo("GET /web/api/v1/reports/balances-by-client"), 1);

    auto offline = store::clientTotalToCollect(state, db, clients->web, withLimit, false);
    EXPECT_EQ(finish(offline), 0) << "offline: the stored amount";
    // A client without a limit gives null, not 0, which keeps "not tracked" apart from "owes
    // nothing".
    auto noLimit = store::clientTotalToCollect(state, db, clients->web, {{"id", "3"}, {"creditLimit", nullptr}}, true);
    EXPECT_TRUE(finish(noLimit).is_null());
    EXPECT_EQ(callsTo("GET /web/api/v1/reports/balances-by-client"), 1) << "no request without a credit limit or offline";
}

TEST_F(ServiceFixture, AnswersOverTheJsonLimitsBecomeServiceErrors) {
    // The brackets balance, so the text is well-formed JSON and it is the depth of 200,000 levels
    // that gets it refused.
    const QByteArray deep = QByteArray(200'000, '[') + QByteArray(200'000, ']');
    // An unreadable body is reported the same way under a success and an error status, and the
    // status received is kept in the failure.
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        FixedAnswerServer server(status, deep);
        ServiceClient client(requester, server.url(), {}, ServiceClient::Merge::Shallow);
        auto call = client.get(QStringLiteral("/items"));
        try {
            finish(call);
            FAIL() << "the answer should be refused";
        } catch (const ServiceFailure& failure) {
            EXPECT_EQ(failure.error.kind, ServiceError::Kind::BadAnswer);
            EXPECT_EQ(failure.error.status, status);
        }
        clock.advance(1000);
    }
    FixedAnswerServer graphqlServer(200, "{\"data\":" + deep + "}");
    // This client takes the network directly and not the requester, so its call uses no slot and
    // needs no step of the clock.
    GraphqlClient graphql(network, settings, graphqlServer.url(), QStringLiteral("key"), "token");
    auto run = graphql.run(QStringLiteral("{ getUser { id } }"));
    try {
        finish(run);
        FAIL() << "the answer should be refused";
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.kind, ServiceError::Kind::BadAnswer);
    }
}

TEST_F(ServiceFixture, AHeaderValueWithALineBreakIsNeverSent) {
    // A token stored by an older version, before hand-offs were checked.
    settings.setValue(SettingsStore::kToken, QStringLiteral("abc\r\nidCompany: 1002"));
    ServiceClients unsafe(network, requester, settings, AppConfig(stand->clientSettings()));
    // Both calls start here, before either is awaited, so the empty call record at the end covers
    // the REST and the GraphQL client together.
    auto rest = unsafe.main.get(QStringLiteral("/taxes"));
    auto graphql = unsafe.graphql.run(QStringLiteral("{ getUser { id } }"));
    for (auto* task : {&rest}) {
        try {
            finish(*task);
            FAIL() << "the call should be refused";
        } catch (const ServiceFailure& failure) {
            // Refused is a kind of its own, so callers can tell a request that was held back from
            // one that found no network.
            EXPECT_EQ(failure.error.kind, ServiceError::Kind::Refused);
        }
    }
    try {
        finish(graphql);
        FAIL() << "the call should be refused";
    } catch (const ServiceFailure& failure) {
        EXPECT_EQ(failure.error.kind, ServiceError::Kind::Refused);
    }
    EXPECT_EQ(stand->faults().calls().size(), 0u) << "nothing reached the service";
    // Control characters, bytes outside ASCII and values over 8 KiB are refused; the third value
    // is one byte past that limit, at 8193. The accepted one has the punctuation found in Base64
    // and similar tokens.
    EXPECT_FALSE(isValidHeaderValue("a\x01b"));
    EXPECT_FALSE(isValidHeaderValue("caf\xc3\xa9"));
    EXPECT_FALSE(isValidHeaderValue(QByteArray(8 * 1024 + 1, 'a')));
    EXPECT_TRUE(isValidHeaderValue("Basic abc.DEF-123_~+/="));
}
