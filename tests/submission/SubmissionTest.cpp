#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"
#include "submission/InvoicesSlice.h"
#include "submission/Submission.h"
#include "sale/Ticket.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"
#include "SubmissionSupport.h"

#include <QNetworkAccessManager>

#include <algorithm>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tendra;
using namespace tendra::submission;
using nlohmann::json;

namespace {

struct SubmissionTest : test::WithStandIn<20> {
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    std::unique_ptr<store::LocalDatabase> db;
    std::unique_ptr<Store> state;
    std::unique_ptr<store::Context> ctx;
    std::unique_ptr<store::ClientCache> clientCache;
    std::unique_ptr<Submission> submission;
    test::SaleDocuments documents;
    SubmissionSettings submissionSettings;
    std::vector<std::pair<json, QString>> printed;
    std::string companyId;

    void SetUp() override { stand->reset(); }
    void TearDown() override {
        submission.reset();
        clientCache.reset();
        requester.close();
        services::closeNetwork(network);
    }

    void signIn(const std::string& country) {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        start();
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        auto numerations = store::fetchNumerations(*ctx);
        test::finishOn(clock, numerations);
        const json station = *stand->storage().get("stations", companyId, "1");
        state->update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        stand->faults().clearCalls();
    }

    // Opens the database and the state as a start of the program does.
    void start() {
        submission.reset();
        ctx.reset();
        state = std::make_unique<Store>();
        db = std::make_unique<store::LocalDatabase>(clock);
        ASSERT_TRUE(db->startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state->registerSlice<AppSlice>();
        registerCompanySlices(*state);
        state->registerSlice<store::ClientsSlice>();
        state->registerSlice<store::NumerationsSlice>();
        state->registerSlice<store::ProvisionalConsecutiveSlice>();
        state->registerSlice<InvoicesSlice>();
        state->registerSlice<sale::ActiveInvoice>();
        store::loadProvisionalConsecutive(*state, *db);
        ctx = std::make_unique<store::Context>(store::Context{*state, settings, clock, *clients, cache, *db, {}, {}, {}, {}, {}, {}});
        build();
    }

    void build(DocumentRules rules = {}) {
        submission.reset();
        if (!rules.prepare) rules = documents.rules();
        submission = std::make_unique<Submission>(*ctx, std::move(rules), submissionSettings, clientCache.get());
        submission->print = [this](const json& document, const QString& id) { printed.emplace_back(document, id); };
    }

    sale::SubmitOutcome pay(const json& document, bool isElectronicOffline = false) {
        documents.next = document;
        auto task = submission->payInvoice(sale::HandOver{}, isElectronicOffline);
        return test::finishOn(clock, task);
    }

    // The open ticket the next payment comes from.
    void onTicket(const std::string& id) {
        state->update<sale::ActiveInvoice>([&id](sale::ActiveInvoice& t) { t.id = id; });
    }

    std::optional<QString> runQueue(bool force = false) {
        auto task = submission->syncOffline(false, force);
        return test::finishOn(clock, task);
    }

    // The documents sent to createInvoice, in the order the stand-in received them.
    static std::vector<json> sentDocuments() {
        std::vector<json> out;
        for (const auto& call : stand->faults().calls()) {
            for (const auto& op : call.operations)
                if (op == "createInvoice") out.push_back(call.body["variables"]["invoice"]);
        }
        return out;
    }
    static std::vector<std::string> sentIds() {
        std::vector<std::string> ids;
        for (const json& d : sentDocuments()) ids.push_back(d.value("id", std::string()));
        return ids;
    }
    int createdOnService() const { return stand->storage().count("invoices", companyId); }
    std::string queuedStatus(const std::string& id) const {
        auto row = db->invoicesGetById(QString::fromStdString(id));
        return row ? row->value("offlineStatus", std::string()) : std::string("(gone)");
    }
};

// Three sales made offline go oldest first; a refused one is set aside with its error and the
// ones after it still go.
TEST_F(SubmissionTest, ARefusedSaleIsSetAsideAndTheOthersGo) {
    signIn("colombia");
    // Nothing moves until the loop turns: the three sales are queued as if the service were away.
    ASSERT_TRUE(pay(documents.sale("a", "2026-01-01 10:00:00", "1")).ok);
    ASSERT_TRUE(pay(documents.sale("b", "2026-01-01 10:01:00", "999999")).ok);  // a client the service does not know
    ASSERT_TRUE(pay(documents.sale("c", "2026-01-01 10:02:00", "1")).ok);
    EXPECT_TRUE(state->get<AppSlice>().offlineStatus.invoices);
    EXPECT_EQ(state->get<InvoicesSlice>().offlineTotal, 3);
    EXPECT_EQ(printed.size(), 3u);

    ASSERT_TRUE(test::drive(clock, [&] { return !submission->running() && sentIds().size() >= 3; }));
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queuedStatus("a"), "(gone)");
    EXPECT_EQ(queuedStatus("b"), "error");
    EXPECT_EQ(db->invoicesGetById("b")->value("error", std::string()), "El cliente de la factura no existe");
    EXPECT_FALSE(db->invoicesGetById("b")->value("offlineInvoicing", true));
    EXPECT_EQ(queuedStatus("c"), "(gone)");
    EXPECT_EQ(createdOnService(), 2);
    EXPECT_TRUE(state->get<AppSlice>().offlineStatus.invoices) << "the refused sale still waits";
    EXPECT_FALSE(state->get<AppSlice>().syncingInvoice);
    // The accepted documents took the queued ones' places in the list, with the service's number.
    const auto& list = state->get<InvoicesSlice>();
    EXPECT_EQ(list.offlineTotal, 1);
    const auto accepted = std::find_if(list.entries.begin(), list.entries.end(), [](const json& e) { return e["id"] == "a"; });
    ASSERT_NE(accepted, list.entries.end());
    EXPECT_FALSE(accepted->contains("offlineStatus"));
    EXPECT_EQ((*accepted)["numberTemplate"]["prefix"], "POS");

    // The next run tries the refused one again; it never holds the others.
    const auto failure = runQueue();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "El cliente de la factura no existe");
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"a", "b", "c", "b"}));
}

// Without the network nothing can go: the run stops at the first document and the others wait
// "pending" for the next run, which sends them all (the first one once on the service).
TEST_F(SubmissionTest, ANetworkFailureStopsTheRun) {
    signIn("colombia");
    for (const char* id : {"n1", "n2", "n3"}) ASSERT_TRUE(db->invoicesPut(documents.sale(id, "2026-01-01 10:00:00", "1")));
    // Created, then the connection closes without an answer (the network layer sends once more).
    stand->faults().add(sandbox::Fault{QStringLiteral("createInvoice"), sandbox::Fault::Kind::Drop, 2});
    ASSERT_TRUE(runQueue());
    EXPECT_EQ(queuedStatus("n1"), "error");
    EXPECT_TRUE(db->invoicesGetById("n1")->value("offlineInvoicing", false));
    EXPECT_EQ(queuedStatus("n2"), "pending");
    EXPECT_EQ(queuedStatus("n3"), "pending");
    for (const auto& id : sentIds()) EXPECT_EQ(id, "n1");

    EXPECT_FALSE(runQueue());
    EXPECT_EQ(db->invoicesTotal(), 0);
    EXPECT_EQ(createdOnService(), 3);
}

// A queued row that cannot be read stays where it is, logged; the documents after it go.
TEST_F(SubmissionTest, AnUnreadableQueuedRowIsSkippedNotABlock) {
    signIn("colombia");
    ASSERT_TRUE(db->invoicesPut(documents.sale("r1", "2026-01-01 10:00:00", "1")));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file(QStringLiteral("posv2.sqlite")).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "INSERT INTO invoices (id, data) VALUES ('torn', '{\"id\": \"torn\", ')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(db->invoicesPut(documents.sale("r2", "2026-01-01 10:01:00", "1")));
    EXPECT_FALSE(runQueue());
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(db->invoicesTotal(), 1) << "the torn row is kept for whoever can repair it";
}

// A failure the run did not foresee ends it without holding the worker: a document whose request
// cannot be built is set aside, and an error after an acceptance (here the printing hook) still
// lets the next run go.
TEST_F(SubmissionTest, AnExceptionInARunNeverHoldsTheWorker) {
    signIn("colombia");
    DocumentRules rules = documents.rules();
    rules.transform = [inner = rules.transform](store::Context& c, const json& doc) {
        if (doc.value("id", std::string()) == "boom") throw std::runtime_error("the request cannot be built");
        return inner(c, doc);
    };
    build(rules);
    ASSERT_TRUE(db->invoicesPut(documents.sale("boom", "2026-01-01 10:00:00", "1")));
    ASSERT_TRUE(db->invoicesPut(documents.sale("fine", "2026-01-01 10:01:00", "1")));
    submission->printFromQueue = [](const json&, const QString&) { throw std::runtime_error("the printer went away"); };
    EXPECT_TRUE(runQueue());
    EXPECT_FALSE(submission->running());
    EXPECT_FALSE(state->get<AppSlice>().syncingInvoice);
    EXPECT_EQ(queuedStatus("boom"), "error");

    submission->printFromQueue = nullptr;
    EXPECT_TRUE(runQueue()) << "boom is still refused";
    EXPECT_EQ(queuedStatus("fine"), "(gone)");
    EXPECT_EQ(createdOnService(), 1);
}

// A client the service refuses stays offline with its reason; the other clients and every
// document that does not need it still go.
TEST_F(SubmissionTest, ARefusedOfflineClientDoesNotHoldTheQueue) {
    signIn("colombia");
    clientCache = std::make_unique<store::ClientCache>(*ctx);
    build();
    const QString company = QString::fromStdString(companyId);
    // Offline clients go in name order: the refused one first.
    db->contactsPut(company, json{{"id", "tmp-bad"}, {"name", "Ana Rechazada"}, {"offline", true}, {"status", "active"}});
    db->contactsPut(company, json{{"id", "tmp-good"}, {"name", "Beatriz"}, {"offline", true}, {"status", "active"}});
    sandbox::Fault refused{QStringLiteral("POST /api/v1/contacts"), sandbox::Fault::Kind::Status, 1};
    refused.status = 400;
    refused.message = "Datos del contacto inválidos";
    stand->faults().add(refused);
    ASSERT_TRUE(db->invoicesPut(documents.sale("c1", "2026-01-01 10:00:00", "tmp-bad")));
    ASSERT_TRUE(db->invoicesPut(documents.sale("c2", "2026-01-01 10:01:00", "tmp-good")));
    ASSERT_TRUE(db->invoicesPut(documents.sale("c3", "2026-01-01 10:02:00", "1")));

    ASSERT_TRUE(runQueue());
    EXPECT_FALSE(clientCache->lastFailureWasNetwork());
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"c2", "c3"}));
    EXPECT_EQ(queuedStatus("c1"), "error");
    EXPECT_EQ(db->contactsTotalOffline(), 1) << "the refused client waits to be edited";
}

// A sale without a client gets the walk-in client, created on the service with the regime of a
// company that invoices electronically (the company record carries that under `settings`).
TEST_F(SubmissionTest, TheMexicanWalkInClientIsCreatedWithTheCompanysRegime) {
    signIn("mexico");
    json sale = documents.sale("w1", "2026-01-01 10:00:00", "1");
    sale.erase("client");
    const auto outcome = pay(sale);
    ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
    json body;
    for (const auto& call : stand->faults().calls())
        if (call.method == QLatin1String("POST") && call.path.endsWith(QLatin1String("/contacts"))) body = call.body;
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.value("regime", std::string()), "SIMPLIFIED_REGIME");
    EXPECT_FALSE(textOf(outcome.document["client"].value("id", json())).isEmpty());
}

// Repairing the queue at start takes out the lines without id; the sale itself stays and goes.
TEST_F(SubmissionTest, TheStartUpRepairNeverRemovesASale) {
    signIn("colombia");
    json broken = documents.sale("fix", "2026-01-01 10:00:00", "1");
    broken["items"].push_back({{"name", "línea sin producto"}, {"price", 0}});
    ASSERT_TRUE(db->invoicesPut(broken));
    ctx->repairCompanies = {QString::fromStdString(companyId)};
    auto user = store::fetchUser(*ctx);
    ASSERT_TRUE(test::finishOn(clock, user).ok);
    const auto repaired = db->invoicesGetById(QStringLiteral("fix"));
    ASSERT_TRUE(repaired);
    EXPECT_EQ((*repaired)["items"].size(), 1u);
    EXPECT_FALSE(runQueue());
    EXPECT_EQ(createdOnService(), 1);
}

// A client created offline travels under the id the service gave it; without it, the document
// shows the client error.
TEST_F(SubmissionTest, OfflineClientIsSentUnderItsAcceptedId) {
    signIn("colombia");
    stand->storage().put("contacts", companyId, "777", json{{"id", "777"}, {"name", "Ana"}, {"status", "active"}});
    db->contactsPut(QString::fromStdString(companyId), json{{"id", "777"}, {"name", "Ana"}, {"offlineId", "tmp-ana"}});
    ASSERT_TRUE(db->invoicesPut(documents.sale("x", "2026-01-01 10:00:00", "tmp-ana")));
    ASSERT_TRUE(db->invoicesPut(documents.sale("y", "2026-01-01 10:01:00", "tmp-unknown")));

    const auto failure = runQueue();
    ASSERT_EQ(sentDocuments().size(), 1u);
    EXPECT_EQ(sentDocuments()[0]["client"], "777");
    EXPECT_EQ(queuedStatus("x"), "(gone)");
    EXPECT_EQ(queuedStatus("y"), "error");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith(QStringLiteral("Error en la sincronización del cliente")));
}

// An electronic sale whose answer was lost is paid again from the same ticket: the second attempt
// resubmits the first under its first id and time, and the service keeps one document. Another
// ticket with the same lines is another sale, under its own id and number.
TEST_F(SubmissionTest, ARetriedElectronicTicketGoesUnderItsFirstIdAnotherTicketUnderItsOwn) {
    signIn("colombia");
    onTicket("ticket-A");
    // Created, then the answer is lost (the network layer sends once more on a closed connection).
    stand->faults().add(sandbox::Fault{QStringLiteral("createInvoice"), sandbox::Fault::Kind::Drop, 2});
    const auto first = pay(documents.electronic("e1", "2026-01-01 10:00:00"));
    EXPECT_FALSE(first.ok);
    EXPECT_FALSE(first.createProvisionalTicket);
    EXPECT_EQ(db->invoicesTotal(), 0);           // nothing queued
    EXPECT_EQ(db->getAllInvoicesFe().size(), 1u);  // the retry copy waits

    // Another customer buys the same things on another ticket.
    onTicket("ticket-B");
    const auto other = pay(documents.electronic("e2", "2026-01-01 10:03:00"));
    ASSERT_TRUE(other.ok) << other.message.toStdString();
    EXPECT_EQ(other.document["id"], "e2");
    EXPECT_EQ(createdOnService(), 2);
    EXPECT_EQ(db->getAllInvoicesFe().size(), 1u) << "the first ticket's copy is still its own";

    // The first ticket is paid again.
    onTicket("ticket-A");
    const auto second = pay(documents.electronic("e3", "2026-01-01 10:05:00"));
    ASSERT_TRUE(second.ok) << second.message.toStdString();
    const auto sent = sentDocuments();
    EXPECT_EQ(sent.back()["id"], "e1");
    EXPECT_EQ(sent.back()["timestamp"], "2026-01-01 10:00:00");
    EXPECT_FALSE(sent.back().contains("ticketId")) << "the tie to the ticket never travels";
    EXPECT_EQ(second.document["id"], "e1");
    EXPECT_EQ(createdOnService(), 2);
    EXPECT_TRUE(db->getAllInvoicesFe().empty());
    EXPECT_EQ(second.document["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    EXPECT_NE(second.document["numberTemplate"]["number"], other.document["numberTemplate"]["number"]);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1].second, "e3");

    // A ticket paid for the first time gets an id of its own.
    onTicket("");
    ASSERT_TRUE(pay(documents.electronic("e4", "2026-01-01 10:07:00", 2000)).ok);
    EXPECT_FALSE(state->get<sale::ActiveInvoice>().id.empty());
}

// "3048" is asked again once, one second later; a second "3048" is the answer.
TEST_F(SubmissionTest, Code3048IsTriedExactlyTwiceOneSecondApart) {
    signIn("colombia");
    for (int times : {1, 2}) {
        SCOPED_TRACE(times);
        stand->faults().clear();
        stand->faults().clearCalls();
        sandbox::Fault fault{QStringLiteral("createInvoice"), sandbox::Fault::Kind::GraphqlError, times};
        fault.message = "Servicio ocupado";
        fault.errorInfo = {{"code", "3048"}};
        stand->faults().add(fault);
        documents.next = documents.electronic("r" + std::to_string(times), "2026-01-01 10:00:00", 1000 + times);
        auto task = submission->payInvoice(sale::HandOver{}, false);
        ASSERT_TRUE(test::waitFor([&] { return stand->faults().count("createInvoice") == 1; }, 5000));
        test::waitFor([] { return false; }, 100);  // the refusal reaches the client, which waits
        clock.advance(Submission::kRetryDelayMs - 1);
        test::waitFor([] { return false; }, 100);
        EXPECT_EQ(stand->faults().count("createInvoice"), 1);
        const auto outcome = test::finishOn(clock, task);
        EXPECT_EQ(stand->faults().count("createInvoice"), 2);
        EXPECT_EQ(outcome.ok, times == 1);
        if (times == 2) {
            EXPECT_EQ(outcome.message, "Servicio ocupado");
        }
    }
}

// Offline electronic issuing: a network failure queues the document under the station's next
// provisional number, taken in the same write.
TEST_F(SubmissionTest, ProvisionalTicketsTakeTheNextNumbers) {
    signIn("colombia");
    const json station = state->get<AppSlice>().station;
    ASSERT_TRUE(store::putProvisionalConsecutive(*state, *db,
                                                 json{{"id", "01PROV"}, {"idStation", station["id"]}, {"idDevice", "dev"},
                                                      {"prefix", "PT"}, {"current", 9}}));
    // A connection refused before the answer: nothing reaches the service.
    submission.reset();
    ctx.reset();
    clients = std::make_unique<services::ServiceClients>(network, requester, settings,
                                                         AppConfig([&] {
                                                             auto s = stand->clientSettings();
                                                             s[QStringLiteral("GraphQLAPIURL")] = QStringLiteral("http://127.0.0.1:9/graphql");
                                                             return s;
                                                         }()));
    ctx = std::make_unique<store::Context>(store::Context{*state, settings, clock, *clients, cache, *db, {}, {}, {}, {}, {}, {}});
    build();
    std::vector<std::string> numbers;
    for (int i = 0; i < 2; ++i) {
        const auto outcome = pay(documents.electronic("p" + std::to_string(i), "2026-01-01 10:0" + std::to_string(i) + ":00", 500 + i), true);
        EXPECT_FALSE(outcome.ok);
        ASSERT_TRUE(outcome.createProvisionalTicket);
        numbers.push_back(outcome.document["provisionalTicket"].value("number", std::string()));
        EXPECT_EQ(queuedStatus("p" + std::to_string(i)), "pending");
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"PT10", "PT11"}));
    EXPECT_EQ(db->provisionalConsecutiveGetAll().at(0)["current"], 11);
    EXPECT_TRUE(state->get<AppSlice>().offlineStatus.invoices);
    EXPECT_EQ(printed.size(), 2u);
}

// After a restart: a document left "syncing" and the flags restored as set do not hold the queue.
TEST_F(SubmissionTest, DocumentLeftSyncingIsSentByTheNextRun) {
    signIn("colombia");
    json left = documents.sale("s", "2026-01-01 10:00:00", "1");
    left["offlineStatus"] = "syncing";
    ASSERT_TRUE(db->invoicesPut(left));
    state->update<AppSlice>([](AppSlice& app) {
        app.syncingInvoice = true;
        app.offlineStatus.invoices = true;
    });
    state->update<store::ClientsSlice>([](store::ClientsSlice& s) { s.synchronizingClient = true; });

    EXPECT_FALSE(runQueue());
    EXPECT_EQ(sentIds(), std::vector<std::string>{"s"});
    EXPECT_EQ(db->invoicesTotal(), 0);
    EXPECT_FALSE(state->get<AppSlice>().offlineStatus.invoices);
    EXPECT_FALSE(state->get<AppSlice>().syncingInvoice);
}

// The cashier's retry from a document in "error" sends the whole queue, oldest first.
// Oldest is first queued: a sale made after the clock moved back still goes after the others.
TEST_F(SubmissionTest, ForcedRunFromAnErrorSendsTheWholeQueueOldestFirst) {
    signIn("colombia");
    ASSERT_TRUE(db->invoicesPut(documents.sale("f1", "2026-01-01 10:01:00", "1")));
    json failed = documents.sale("f2", "2026-01-01 10:02:00", "1");
    failed["offlineStatus"] = "error";
    failed["error"] = "Sin conexión";
    ASSERT_TRUE(db->invoicesPut(failed));
    ASSERT_TRUE(db->invoicesPut(documents.sale("f3", "2026-01-01 09:03:00", "1")));  // the clock went back an hour
    EXPECT_FALSE(runQueue(true));
    EXPECT_EQ(sentIds(), (std::vector<std::string>{"f1", "f2", "f3"}));
    EXPECT_EQ(createdOnService(), 3);
}

// Triggers that cross never send a document twice.
TEST_F(SubmissionTest, TriggersAtOnceSendEachDocumentOnce) {
    signIn("colombia");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->invoicesPut(documents.sale("t" + std::to_string(i), "2026-01-01 10:0" + std::to_string(i) + ":00", "1")));
    // A slow service keeps the first run busy while the others arrive.
    sandbox::Fault slow{QStringLiteral("createInvoice"), sandbox::Fault::Kind::Delay, 2};
    slow.delayMs = 200;
    stand->faults().add(slow);
    auto a = submission->syncOffline();
    auto b = submission->syncOffline(false, true);
    submission->requestSync();
    auto c = submission->syncOffline(true);
    EXPECT_FALSE(test::finishOn(clock, a));
    EXPECT_FALSE(test::finishOn(clock, b));
    EXPECT_FALSE(test::finishOn(clock, c));
    ASSERT_TRUE(test::drive(clock, [&] { return !submission->running(); }));
    auto ids = sentIds();
    EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
    EXPECT_EQ(createdOnService(), 5);
}

// Work after acceptance (numerations, the user) that fails leaves the document accepted, sent once.
TEST_F(SubmissionTest, FailuresAfterAcceptanceDoNotUndoIt) {
    signIn("colombia");
    ASSERT_EQ(createdOnService(), 0);  // the next document is the company's first: the user is reloaded
    stand->faults().add(sandbox::Fault{QStringLiteral("GET /api/v1/number-templates"), sandbox::Fault::Kind::Status, 5});
    sandbox::Fault user{QStringLiteral("getUser"), sandbox::Fault::Kind::GraphqlError, 5};
    user.message = "down";
    stand->faults().add(user);
    ASSERT_TRUE(db->invoicesPut(documents.sale("m", "2026-01-01 10:00:00", "1")));
    EXPECT_FALSE(runQueue());
    EXPECT_EQ(sentIds(), std::vector<std::string>{"m"});
    EXPECT_EQ(db->invoicesTotal(), 0);
    EXPECT_GE(stand->faults().count("getUser"), 1);
    // monthIncome of the answer is kept on the company.
    const json income = company(state->get<AuthSlice>()).value("monthIncome", json());
    ASSERT_TRUE(income.is_object());
    EXPECT_EQ(income.value("invoices", 0), 1);
}

// A sale whose queue write fails is not done: no print, the dialog keeps the ticket.
TEST_F(SubmissionTest, FailedQueueWriteStopsTheSale) {
    signIn("colombia");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file(QStringLiteral("posv2.sqlite")).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto outcome = pay(documents.sale("w", "2026-01-01 10:00:00", "1"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(db->invoicesTotal(), 0);
    EXPECT_FALSE(state->get<AppSlice>().offlineStatus.invoices);
}

// The earlier submission (a configured company) sends only the copy of its own sale and removes
// only that one.
TEST_F(SubmissionTest, EarlierVariantKeepsOtherSalesRetryCopies) {
    submissionSettings.earlierVariantCompanies = {QString::fromStdString(test::demoCompany("colombia").id)};
    signIn("colombia");
    json other = {{"id", "other-sale"}, {"total", 99}};
    ASSERT_TRUE(db->putInvoiceFe(other));
    ASSERT_TRUE(db->invoicesPut(documents.electronic("own", "2026-01-01 10:00:00", 1234)));
    EXPECT_FALSE(runQueue());
    ASSERT_EQ(sentDocuments().size(), 1u);
    EXPECT_EQ(sentDocuments()[0]["id"], "own");
    EXPECT_EQ(sentDocuments()[0]["total"], 1234);
    const auto copies = db->getAllInvoicesFe();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]["id"], "other-sale");
}

// While not online, `getUser` is asked every 5 s; the first answer brings the status back and
// sends the queue.
TEST_F(SubmissionTest, ProbeBringsTheStatusBackAndSendsTheQueue) {
    signIn("colombia");
    ASSERT_TRUE(db->invoicesPut(documents.sale("q", "2026-01-01 10:00:00", "1")));
    sandbox::Fault down{QStringLiteral("getUser"), sandbox::Fault::Kind::Status, 2};
    stand->faults().add(down);
    submission->reportNetworkStatus(QStringLiteral("offline"));
    EXPECT_TRUE(submission->probing());
    EXPECT_EQ(state->get<AppSlice>().networkStatus, "offline");
    ASSERT_TRUE(test::drive(clock, [&] { return db->invoicesTotal() == 0; }, 60'000));
    EXPECT_GE(stand->faults().count("getUser"), 3);  // two refused probes, the answered one
    EXPECT_FALSE(submission->probing());
    EXPECT_EQ(state->get<AppSlice>().networkStatus, "online");
    EXPECT_EQ(sentIds(), std::vector<std::string>{"q"});
}

}  // namespace
