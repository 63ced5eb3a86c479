#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/ReferenceLists.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/DemoData.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Service.h"
#include "sandbox/Storage.h"
#include "sandbox/graphql/GraphQL.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numbering.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::store;
using nlohmann::json;

namespace {

// A signed-in demo company against the in-process stand-in, with a real local database file.
struct NumberingFixture : test::WithStandIn<20> {

    // Members are destroyed in reverse order, so the directory declared first outlives the
    // settings and the database whose files lie in it.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    std::unique_ptr<LocalDatabase> db;
    std::unique_ptr<Store> state;
    // Built from the state, the database, the clients and the cache, so it is declared after them
    // and is destroyed before them.
    std::unique_ptr<Context> ctx;
    std::string companyId;

    void SetUp() override { stand->reset(); }
    // The requester works on the network object, so it is closed before the network is.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // Both tokens must be in the settings before fetchUser runs, and `clients` must exist before
    // start(), which dereferences it. A failed ASSERT here returns from this helper only, and the
    // test body goes on.
    void signIn(const std::string& country) {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        start();
        auto user = fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state->update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        // Forgets the requests made while signing in, so that a test counts its own only.
        stand->faults().clearCalls();
    }

    // Opens the database and the state as a start of the program does (again after a restart).
    void start() {
        // The old context was built from the state and the database that the next lines replace,
        // so it goes first.
        ctx.reset();
        state = std::make_unique<Store>();
        // The assignment destroys the previous database object before startDB opens the same file
        // again below.
        db = std::make_unique<LocalDatabase>(clock);
        ASSERT_TRUE(db->startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // The slices are registered before loadProvisionalConsecutive, which fills one of them
        // from the database.
        state->registerSlice<AppSlice>();
        registerCompanySlices(*state);
        state->registerSlice<NumerationsSlice>();
        state->registerSlice<ProvisionalConsecutiveSlice>();
        loadProvisionalConsecutive(*state, *db);
        ctx = std::make_unique<Context>(Context{*state, settings, clock, *clients, cache, *db, {}, {}, {}, {}, {}, {}});
    }

    // Copies the signed-in user and the station out before start() destroys the state, then puts
    // them back without asking the service. The provisional range is left out on purpose: it has
    // to come back from the file.
    void restart() {
        const json auth = json(state->get<AuthSlice>());
        const json station = state->get<AppSlice>().station;
        start();
        state->update<AuthSlice>([&auth](AuthSlice& a) { a = auth.get<AuthSlice>(); });
        state->update<AppSlice>([&station](AppSlice& app) { app.station = station; });
    }

    // With `fresh` false a cached list may answer without a request. The outcome is not checked
    // here, so a failed load shows up in the expectations that follow.
    void loadNumerations(bool fresh = false) {
        auto load = fetchNumerations(*ctx, fresh);
        test::finishOn(clock, load);
    }

    // Counts GET requests by the end of their path since the record was last cleared; each match
    // adds 1, as a bool converts to 0 or 1.
    static int restCalls(const char* suffix) {
        int n = 0;
        for (const auto& call : stand->faults().calls()) n += call.method == QLatin1String("GET") && call.path.endsWith(QLatin1String(suffix));
        return n;
    }

    json slicedNumeration(const char* id) const { return getNumerationById(*state, id); }

    // A document made now and written to the queue with its predicted number.
    json queueDocument(const char* id, const char* numerationId, const char* timestamp) {
        json document = {{"id", id}, {"timestamp", timestamp}};
        // The number is predicted before this document is in the queue, so only earlier documents
        // count: with next number 1 and "a" already queued, "b" gets 2.
        document["numberTemplate"] = prepareNumeration(*db, slicedNumeration(numerationId));
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(db->invoicesPut(document));
        return document;
    }

    // Maps document id to predicted number. A row without a number gives -1, so it fails a
    // comparison instead of throwing.
    std::map<std::string, long long> queuedNumbers() const {
        std::map<std::string, long long> out;
        for (const json& row : db->invoicesGetAll()) out[row.value("id", std::string())] = row.value("numberTemplate", json::object()).value("number", -1LL);
        return out;
    }

    // What the service's acceptance gives a document, as `createInvoice` will answer it.
    json accept(const json& document) {
        const json numbers = stand->service().takeInvoiceNumber(companyId, document["numberTemplate"]["id"]);
        json answer = {{"id", document["id"]}, {"numberTemplate", numbers}};
        // The numbers object has become the whole template, so the numeration's id is put in
        // again.
        answer["numberTemplate"]["id"] = document["numberTemplate"]["id"];
        return answer;
    }
};

// Returns the id of the first numeration with this name, or an empty string when the company has
// none.
std::string idByName(sandbox::Storage& storage, const std::string& company, const std::string& name) {
    for (const json& n : storage.list("numerations", company)) {
        if (n.value("name", std::string()) == name) return n["id"].get<std::string>();
    }
    return {};
}

}  // namespace

// Calls the service without signing in and hands it the date, so expiry does not depend on the day
// the test runs.
TEST_F(NumberingFixture, TheStandInNumbersAcceptedDocumentsAndRefusesExpiredOrExhaustedNumerations) {
    const std::string colombia = test::demoCompany("colombia").id;
    auto& service = stand->service();
    // Turns the outcome into text: the error's message, or "accepted". An accepted call really
    // takes a number, so the order of the checks matters.
    auto refusal = [&](const std::string& company, const char* id, QDate today) -> std::string {
        try {
            service.takeInvoiceNumber(company, id, today);
        } catch (const sandbox::gql::Error& error) {
            return error.message;
        }
        return "accepted";
    };
    const QDate today(2026, 12, 14);
    const json first = service.takeInvoiceNumber(colombia, "1", today);
    EXPECT_EQ(first["number"], 1);
    EXPECT_EQ(first["fullNumber"], "POS1");
    // The id is a number here and text above; both reach the same numeration, which goes from 1 to
    // 2.
    EXPECT_EQ(service.takeInvoiceNumber(colombia, 1, today)["number"], 2) << "the numeration moved on";
    EXPECT_EQ(stand->storage().get("numerations", colombia, "1")->at("nextInvoiceNumber"), 3);

    EXPECT_EQ(refusal(colombia, "8", today), "Numeración vencida 📅");
    EXPECT_EQ(refusal(colombia, "9", today), "La numeración se quedo sin consecutivos");
    // The last day counts as valid: 31 December 2028 is accepted, and the next day is refused.
    EXPECT_EQ(refusal(colombia, "1", QDate(2028, 12, 31)), "accepted") << "usable on its last day";
    EXPECT_EQ(refusal(colombia, "1", QDate(2029, 1, 1)), "Numeración vencida 📅");

    const std::string nearlyExhausted = idByName(stand->storage(), colombia, "Talonario casi agotado");
    ASSERT_FALSE(nearlyExhausted.empty());
    // The maximum itself is still given out: 498, 499 and 500 are accepted, and the request after
    // them is refused.
    for (long long expected : {498, 499, 500}) {
        EXPECT_EQ(service.takeInvoiceNumber(colombia, nearlyExhausted, today)["number"], expected);
    }
    EXPECT_EQ(refusal(colombia, nearlyExhausted.c_str(), today), "La numeración se quedo sin consecutivos");

    // Peru puts a dash before eight digits; the Dominican number joins its eight digits to the
    // prefix directly.
    EXPECT_EQ(service.takeInvoiceNumber(test::demoCompany("peru").id, "1", today)["fullNumber"], "B001-00000001");
    EXPECT_EQ(service.takeInvoiceNumber(test::demoCompany("republicaDominicana").id, "1", today)["fullNumber"], "B0200000001");
}

TEST_F(NumberingFixture, EachAcceptanceReloadsTheNumerationsAndRenumbersTheQueue) {
    signIn("colombia");
    loadNumerations();
    // Gives the cache a second list, so that the count of tax requests below can show whether the
    // reload of the numerations touched it.
    auto taxes = services::loadReferenceList(services::ReferenceList::Taxes, *clients, cache, clock);
    test::finishOn(clock, taxes);
    stand->faults().clearCalls();
    ASSERT_EQ(numerationNumber(slicedNumeration("1")["nextInvoiceNumber"]), 1);

    // "a" and "b" share a timestamp and still get different numbers, because each is queued before
    // the next is predicted.
    const json a = queueDocument("a", "1", "2026-01-01 09:00:00");
    queueDocument("b", "1", "2026-01-01 09:00:00");
    queueDocument("c", "1", "2026-01-01 09:05:00");
    EXPECT_EQ(queuedNumbers(), (std::map<std::string, long long>{{"a", 1}, {"b", 2}, {"c", 3}}));

    loadNumerations();
    EXPECT_EQ(restCalls("/number-templates"), 0) << "a cached list younger than a day is used";

    // The first document is accepted; meanwhile another station took the next two numbers.
    const json acceptedA = accept(a);
    EXPECT_EQ(acceptedA["numberTemplate"]["number"], 1);
    stand->service().takeInvoiceNumber(companyId, "1");
    stand->service().takeInvoiceNumber(companyId, "1");
    // "a" is still queued at this point and is named by its id, so it takes no place in the new
    // sequence: with 1 to 3 used up, "b" starts at 4.
    auto after = numerationsAfterAcceptance(*ctx, QStringLiteral("a"), acceptedA);
    test::finishOn(clock, after);
    ASSERT_TRUE(db->invoicesRemove(QStringLiteral("a")) == std::nullopt);
    EXPECT_EQ(restCalls("/number-templates"), 1) << "read again, ignoring the cached copy";
    EXPECT_EQ(restCalls("/taxes"), 0) << "the other lists keep their cached copies";
    EXPECT_EQ(numerationNumber(slicedNumeration("1")["nextInvoiceNumber"]), 4);
    EXPECT_EQ(queuedNumbers(), (std::map<std::string, long long>{{"b", 4}, {"c", 5}}));

    // A new sale now is predicted after the queue.
    EXPECT_EQ(prepareNumeration(*db, slicedNumeration("1"))["number"], 6);
}

TEST_F(NumberingFixture, ProvisionalNumbersComeFromOneRangePerStationAndContinueAcrossARestart) {
    signIn("colombia");
    // Precondition of the whole test: without offline issuing no range would be fetched.
    ASSERT_TRUE(isElectronicOfflineEnabled(state->get<AuthSlice>(), {}));

    auto offline = fetchConsecutiveProvisionalTicket(*ctx, false);
    EXPECT_FALSE(test::finishOn(clock, offline));
    EXPECT_EQ(stand->faults().count(QStringLiteral("fetchConsecutiveProvisionalTicket")), 0) << "nothing is asked offline";

    auto fetch = fetchConsecutiveProvisionalTicket(*ctx, true);
    ASSERT_TRUE(test::finishOn(clock, fetch));
    const json range = provisionalConsecutiveSelectorByIdStation(*state, 1);
    ASSERT_TRUE(range.is_object());
    EXPECT_EQ(range["prefix"], "TP1-1-");
    // The counter holds the last number issued, so 0 means that the first ticket is number 1.
    EXPECT_EQ(range["current"], 0);
    EXPECT_EQ(range["id"].get<std::string>().size(), 26u) << "a ULID";
    EXPECT_EQ(range["idDevice"].get<std::string>().size(), 26u);
    EXPECT_NE(range["id"], range["idDevice"]);

    auto again = fetchConsecutiveProvisionalTicket(*ctx, true);
    // False means that nothing was fetched: the station has its range already.
    EXPECT_FALSE(test::finishOn(clock, again));
    EXPECT_EQ(stand->faults().count(QStringLiteral("fetchConsecutiveProvisionalTicket")), 1) << "asked once per station";

    const json electronic = {{"id", "e1"}, {"timestamp", "2026-01-01 10:00:00"}, {"numberTemplate", {{"id", "3"}, {"isElectronic", true}}}};
    const auto first = issueProvisionalTicket(*ctx, electronic);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["provisionalTicket"]["number"], "TP1-1-1");
    EXPECT_EQ((*first)["provisionalTicket"]["idStation"], 1);
    EXPECT_EQ((*first)["provisionalTicket"]["idDevice"], range["idDevice"]);
    EXPECT_EQ((*first)["offlineInvoicing"], true);
    // Same content under a new id, which makes it a second document in the queue.
    json second = electronic;
    second["id"] = "e2";
    EXPECT_EQ((*issueProvisionalTicket(*ctx, second))["provisionalTicket"]["number"], "TP1-1-2");
    EXPECT_EQ(provisionalConsecutiveSelectorByIdStation(*state, "1")["current"], 2) << "the slice follows the store";

    // No range is fetched after this, so the third ticket can follow number 2 only if the counter
    // was stored.
    restart();
    json third = electronic;
    third["id"] = "e3";
    EXPECT_EQ((*issueProvisionalTicket(*ctx, third))["provisionalTicket"]["number"], "TP1-1-3");
    const auto queue = db->invoicesGetAll();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[2]["offlineStatus"], "pending");

    // Another machine of the same station gets its own prefix.
    const auto& demo = test::demoCompany("colombia");
    const auto& session = stand->createSession(demo.id, demo.admin.id);
    EXPECT_EQ(stand->service().provisionalRange(session, "1", "another-device")["prefix"], "TP1-2-");
    // A station the company does not have is refused with an error and gets no range.
    EXPECT_THROW(stand->service().provisionalRange(session, "999", "another-device"), sandbox::gql::Error);
}

TEST_F(NumberingFixture, NoProvisionalRangeWhereOfflineIssuingIsOff) {
    signIn("spain");
    // The connection is reported as present, so it is the company that rules the range out.
    auto fetch = fetchConsecutiveProvisionalTicket(*ctx, true);
    EXPECT_FALSE(test::finishOn(clock, fetch));
    EXPECT_EQ(stand->faults().count(QStringLiteral("fetchConsecutiveProvisionalTicket")), 0);
    EXPECT_FALSE(issueProvisionalTicket(*ctx, {{"id", "e1"}}));
    EXPECT_EQ(db->invoicesTotal(), 0) << "nothing queued without a range";
}
