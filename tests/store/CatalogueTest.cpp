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
#include "sandbox/Storage.h"
#include "store/Catalogue.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::store;
using nlohmann::json;

namespace {

const sandbox::DemoCompany& companyOf(const std::string& country) { return test::demoCompany(country); }

// The catalogue cache of a signed-in company against an in-process stand-in, on virtual time.
struct CatalogueFixture : test::WithStandIn<60> {

    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // settings and the database that keep their files in it.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    // Built from the three members above, which is why it must stay below them: members are
    // initialized in order of declaration.
    services::Requester requester{network, clock, settings};
    // The pointers stay empty until signIn, since what they hold needs a chosen country, its
    // session and registered slices.
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    LocalDatabase db{clock};
    Store state;
    std::unique_ptr<Context> ctx;
    // Both caches are built on the context above and declared after it, so they are destroyed
    // before it.
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<ClientCache> clientCache;
    std::string companyId;
    QString company;

    void SetUp() override { stand->reset(); }
    // Runs while the fixture's members are still alive; the requester is closed before the network
    // it was given.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // Builds the world in order of dependency: session tokens, service clients, database, slices,
    // context, user, station, custom fields, and the two caches last. A test that calls it twice
    // would register the slices again.
    void signIn(const std::string& country) {
        const auto& demo = companyOf(country);
        companyId = demo.id;
        company = QString::fromStdString(companyId);
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // Slices are registered before the context is handed out, because the updates below and
        // the caches reach them by type.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<ItemsSlice>();
        state.registerSlice<ClientsSlice>();
        // The last three members start empty; a test that wants to hear of a replaced ticket
        // client assigns replaceTicketClient after signing in.
        ctx = std::make_unique<Context>(Context{state, settings, clock, *clients, cache, db, {}, {}, {}});
        auto user = fetchUser(*ctx);
        ASSERT_TRUE(finish(user).ok);
        // The station is put into the state by hand. Station 1 works with warehouse 1, which
        // activeQuery and the stock test count on.
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto fields = services::loadReferenceList(services::ReferenceList::CustomFields, *clients, cache, clock);
        const json customFields = finish(fields);
        state.update<CustomFieldsSlice>([&customFields](CustomFieldsSlice& s) { s.data = customFields; });
        catalogue = std::make_unique<Catalogue>(*ctx);
        clientCache = std::make_unique<ClientCache>(*ctx);
        // Signing in makes requests of its own; clearing them lets a test count from zero.
        stand->faults().clearCalls();
    }

    // Returns whether the condition came true within the budget, so callers assert on it. The
    // default of 3,600,000 ms is one virtual hour, ample for a download that pauses for a minute.
    bool drive(const std::function<bool()>& done, std::int64_t virtualMs = 3'600'000) {
        return test::drive(clock, done, virtualMs, 250);
    }
    // Takes the task by non-const reference, so a temporary cannot be passed and the tests keep
    // each task in a named variable while it runs.
    template <class T>
    T finish(QCoro::Task<T>& task) {
        return test::finishOn(clock, task);
    }
    // As a non-template it is preferred for Task<void>, leaving the template above to tasks that
    // return a value.
    void finish(QCoro::Task<void>& task) { test::finishOn(clock, task); }

    // Describes on the service's side what a full download for warehouse 1 should bring. The tests
    // compare its count with the local total, so it has to change together with what the catalogue
    // asks for.
    static sandbox::Storage::ItemQuery activeQuery() {
        sandbox::Storage::ItemQuery query;
        query.status = "active";
        query.types = {"simple", "product", "service", "kit", "variant"};
        query.warehouse = "1";
        return query;
    }
    int serviceItems() const { return stand->storage().countItems(companyId, activeQuery()); }
    // The target is written as method and path, as in a fault's target; the count covers the calls
    // since the last clearCalls.
    static int calls(const char* target) { return stand->faults().count(QString::fromLatin1(target)); }
    // Keeps the order in which the slice shows its rows, which is what the ordering test compares.
    // A row without a name gives an empty string instead of throwing.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& row : rowsOf(state.get<ItemsSlice>())) names.push_back(row.value("name", std::string()));
        return names;
    }
};

}  // namespace

TEST_F(CatalogueFixture, TheDownloadIsPacedAndRetriedAndEveryPageIsSearchableAtOnce) {
    signIn("colombia");
    const int total = serviceItems();
    // A page holds 25 items, so 51 items take (51 + 24) / 25 = 3 requests, and the two failed ones
    // raise the least number of calls expected below to 5.
    ASSERT_GT(total, 50) << "at least three pages";

    // Queued before the download starts, so the first two requests fail and the third is the first
    // to bring a page.
    sandbox::Fault fault;
    fault.target = QStringLiteral("GET /cache/production/items");
    fault.status = 503;
    fault.times = 2;
    stand->faults().add(fault);

    const std::int64_t start = clock.nowMs();
    // The times are relative to the start of the download, since the virtual clock has already
    // moved while signing in.
    std::vector<std::pair<std::int64_t, int>> pages;  // virtual time of each stored page, percent
    // Changes that leave the percentage as it was are skipped. An equal neighbour would break the
    // strict growth checked below, and the last entry then marks the moment the final percentage
    // first appeared.
    QObject::connect(&state, &Store::sliceChanged, [&](const QString& name) {
        if (name != QLatin1String("items")) return;
        const int percent = state.get<ItemsSlice>().loadingPercent;
        if (pages.empty() || pages.back().second != percent) pages.emplace_back(clock.nowMs() - start, percent);
    });
    auto load = catalogue->fetchItems(QString());
    finish(load);

    EXPECT_EQ(state.get<ItemsSlice>().loadingPercent, 100);
    EXPECT_EQ(db.itemsTotal(company), total);
    EXPECT_TRUE(state.get<ItemsSlice>().error.is_null());
    // Two failures (retried after 4 and 9 s), then pages; after the second successful request
    // the download waits a minute.
    EXPECT_GE(calls("GET /cache/production/items"), 2 + (total + 24) / 25);
    // Also guards the pages.back() below, which an empty list would make undefined.
    ASSERT_GE(pages.size(), 3u);
    // The bound is 73,000 ms: both retry delays plus the minute's pause. It is a lower bound, as
    // later pages may add pauses of their own.
    EXPECT_GE(pages.back().first, 60'000 + 4'000 + 9'000) << "paced: a minute after the second request";
    for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_GT(pages[i].second, pages[i - 1].second) << "progress per page";

    // No index is loaded here: storing the pages must by itself have made them searchable. The
    // reference belongs to one item, hence exactly one hit.
    Catalogue::Filter filter;
    filter.text = QStringLiteral("REF-000001");
    auto search = catalogue->filter(filter);
    finish(search);
    EXPECT_EQ(state.get<ItemsSlice>().ids.size(), 1u);
}

TEST_F(CatalogueFixture, TheRemoteSearchHelpsOnlyWhileTheCatalogueIsLoading) {
    signIn("peru");
    // Taken from the service's storage, as nothing has been downloaded yet and the local database
    // cannot supply a name.
    const json stored = stand->storage().items(companyId, activeQuery(), 0, 1).at(0);
    const std::string name = stored.value("name", std::string());

    // The percentage alone is set to make the catalogue look half loaded. Since no page was
    // stored, whatever the search shows has to come from the service.
    state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 40; });
    Catalogue::Filter filter;
    filter.text = QString::fromStdString(name);
    auto partial = catalogue->filter(filter);
    finish(partial);
    EXPECT_GE(calls("GET /api/v1/items"), 1);
    EXPECT_FALSE(state.get<ItemsSlice>().searching);
    ASSERT_FALSE(state.get<ItemsSlice>().ids.empty()) << "the service's matches are shown";
    EXPECT_TRUE(db.itemsGet(QString::fromStdString(stored["id"].get<std::string>())).has_value()) << "and stored";

    // The first search has recorded item requests, which would spoil the zero expected below.
    stand->faults().clearCalls();
    state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 100; });
    // A text without matches is the harder case: at 100 percent even an empty local result must
    // not lead to a request.
    filter.text = QStringLiteral("no such product anywhere");
    auto full = catalogue->filter(filter);
    finish(full);
    EXPECT_EQ(calls("GET /api/v1/items"), 0) << "a full catalogue is only searched here";
    EXPECT_TRUE(state.get<ItemsSlice>().ids.empty());
}

TEST_F(CatalogueFixture, TheServiceAnsweredSearchIsOrderedAsTheLocalOne) {
    signIn("colombia");
    // The service answers in its own order: here the avocado, created first, before the water.
    const json model = stand->storage().items(companyId, activeQuery(), 0, 1).at(0);
    // Ids rise in the order of the list, so the avocado gets 900001 and the two waters 900002 and
    // 900003.
    int next = 900001;
    for (const char* name : {"Aguacate quetzal", "Agua mineral quetzal", "Agua con gas quetzal"}) {
        // Copying an existing active item keeps the type, status and stock that let it through the
        // service's filters; only the id and the name differ.
        json item = model;
        item["id"] = std::to_string(next++);
        item["name"] = name;
        stand->storage().put("items", companyId, item["id"].get<std::string>(), item);
    }
    state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 10; });  // nothing stored yet
    Catalogue::Filter filter;
    filter.text = QStringLiteral("quetzal");
    auto search = catalogue->filter(filter);
    finish(search);
    ASSERT_GE(calls("GET /api/v1/items"), 1);
    // After the shared "Agua", a space (0x20) sorts before the c of "Aguacate", and "con" before
    // "mineral". The expected ids are thus 900003, 900002, 900001, the reverse of their creation.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Agua con gas quetzal", "Agua mineral quetzal", "Aguacate quetzal"}))
        << "as the local search orders names";
}

TEST_F(CatalogueFixture, ScannedCodesFindTheirItemLocallyOrOnTheServiceWhileLoading) {
    signIn("colombia");
    auto load = catalogue->fetchItems(QString());
    finish(load);
    json withBarcode;
    // The type checks pass over items whose barcode is missing or null, so reading the code as a
    // string afterwards cannot throw.
    for (const auto& item : db.itemsGetAll(company)) {
        if (item.value("barcode", json()).is_string() && item.value("id", json()).is_string()) {
            withBarcode = item;
            break;
        }
    }
    ASSERT_FALSE(withBarcode.is_null());
    const std::string code = withBarcode["barcode"];
    // A twin with the same code and a non-numeric id (an item created here) is not the one found.
    json twin = withBarcode;
    // The twin is stored through the catalogue, so the lookup really has two candidates with one
    // barcode and must choose by the id.
    twin["id"] = "local-" + code;
    ASSERT_TRUE(catalogue->put(twin));

    // Imitates untidy input: a code 7701234567890 would be looked up as " 7701 234567890 ", with
    // letters, if it had some, in lower case. The lookup must ignore both spaces and case.
    QString typed = QStringLiteral(" ") + QString::fromStdString(code).toLower();
    typed.insert(5, QLatin1Char(' '));
    auto scan = catalogue->findBarcode(typed + QStringLiteral(" "));
    const auto found = finish(scan);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)["id"], withBarcode["id"]);

    // An unknown code: the service is asked by the barcode field only while loading.
    stand->faults().clearCalls();
    auto unknown = catalogue->findBarcode(QStringLiteral("0000000000000"));
    // The download above ended at 100 percent, so a miss is final and the next line expects no
    // request.
    EXPECT_FALSE(finish(unknown).has_value());
    EXPECT_EQ(calls("GET /api/v1/items"), 0);

    // An item on the service but not here, while loading: found through the barcode field and stored.
    const json missing = stand->storage().items(companyId, activeQuery(), 0, 200).back();
    // The last item of the listing may carry no barcode; the remote lookup is then left out.
    const std::string missingCode = missing.value("barcode", std::string());
    if (!missingCode.empty()) {
        // Removed here but not on the service, so the local lookup fails and only a remote one can
        // succeed.
        ASSERT_TRUE(catalogue->removeItem(QString::fromStdString(missing["id"].get<std::string>())));
        // Any value below 100 counts as loading; without this step the service would not be asked.
        state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 99; });
        auto remote = catalogue->findBarcode(QString::fromStdString(missingCode));
        const auto fetched = finish(remote);
        ASSERT_TRUE(fetched.has_value());
        EXPECT_EQ((*fetched)["id"], missing["id"]);
        EXPECT_TRUE(db.itemsGet(QString::fromStdString(missing["id"].get<std::string>())).has_value());
    }
}

// Pages of the manual item synchronization asked so far.
int syncPages() {
    int pages = 0;
    // Text and barcode searches use the same path, so the query parameter is what tells the pages
    // of a synchronization from them.
    for (const auto& call : CatalogueFixture::stand->faults().calls()) {
        if (call.path.endsWith(QStringLiteral("/api/v1/items")) && call.query.contains(QStringLiteral("currentWarehouseOnly"))) ++pages;
    }
    return pages;
}

TEST_F(CatalogueFixture, AManualSyncStopsAtEqualCountsAndOtherwiseRemovesWhatTheServiceDropped) {
    signIn("mexico");
    auto load = catalogue->fetchItems(QString());
    finish(load);
    const auto local = db.itemsGetAll(company);
    // With a single page, reading one page and reading them all could not be told apart.
    ASSERT_GT(local.size(), 30u) << "more than one page";

    // Equal counts: one page is read, the cache is taken as complete, nothing is removed, even
    // when the sets differ.
    const std::string dropped = local.front()["id"];
    // One item goes and another comes, so the service's total stays the same while the sets differ
    // by one item on each side.
    ASSERT_TRUE(stand->storage().remove("items", companyId, dropped));
    json created = local.back();
    created["id"] = "990001";
    created["name"] = "Producto nuevo del servicio";
    stand->storage().put("items", companyId, "990001", created);
    // Moved away from 100 so that finding 100 afterwards proves the synchronization set it.
    state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 97; });
    stand->faults().clearCalls();
    auto equal = catalogue->syncItems(QString());
    finish(equal);
    EXPECT_EQ(syncPages(), 1);
    EXPECT_TRUE(db.itemsGet(QString::fromStdString(dropped)).has_value());
    EXPECT_EQ(state.get<ItemsSlice>().loadingPercent, 100);

    // One fewer on the service: every page is read and the dropped item goes.
    ASSERT_TRUE(stand->storage().remove("items", companyId, "990001"));
    // The page read by the first synchronization must not count towards the second. The service
    // now holds one item fewer than local.size().
    stand->faults().clearCalls();
    auto fewer = catalogue->syncItems(QString());
    finish(fewer);
    EXPECT_GT(syncPages(), 1);
    EXPECT_FALSE(db.itemsGet(QString::fromStdString(dropped)).has_value());
    EXPECT_EQ(db.itemsTotal(company), static_cast<int>(local.size()) - 1);
    // Dropping one item must leave the others searchable. The last item is never the dropped one,
    // which was the first of more than 30.
    Catalogue::Filter filter;
    filter.text = QString::fromStdString(local.back().value("name", std::string()));
    EXPECT_FALSE(catalogue->searchLocal(filter).empty());

    // A failing service ends the synchronization quietly; one requested while a download runs
    // starts nothing.
    sandbox::Fault fault;
    fault.target = QStringLiteral("GET /api/v1/items");
    fault.status = 500;
    fault.times = 6;
    stand->faults().add(fault);
    auto failing = catalogue->syncItems(QString());
    finish(failing);
    // The unchanged total shows that a failed read is not mistaken for a service without items,
    // which would have emptied the cache.
    EXPECT_EQ(db.itemsTotal(company), static_cast<int>(local.size()) - 1);
    // Starts the download without handing back a task to finish, so its end is awaited through
    // downloading().
    catalogue->startDownload();
    EXPECT_TRUE(catalogue->downloading());
    stand->faults().clearCalls();
    EXPECT_FALSE(catalogue->startSync());
    ASSERT_TRUE(drive([&] { return !catalogue->downloading(); }));
    // Checked only after the download has ended, so a synchronization merely postponed until then
    // would be noticed too.
    EXPECT_EQ(syncPages(), 0);
}

TEST_F(CatalogueFixture, AWarehouseChangeCancelsTheRunningDownloadSoPagesNeverMix) {
    signIn("colombia");
    // Items only the north warehouse holds, enough for several pages.
    {
        // The 80 rows are committed together, and the inner block closes the transaction before
        // the catalogue starts its download.
        auto tx = stand->storage().transaction();
        for (int i = 0; i < 80; ++i) {
            const std::string id = std::to_string(880000 + i);
            json item = {{"id", id}, {"name", "Solo norte " + std::to_string(i)}, {"status", "active"}, {"type", "simple"},
                         {"inventory", {{"warehouses", {{{"id", "2"}, {"availableQuantity", 3}}}}}}};
            stand->storage().put("items", companyId, id, item);
        }
        tx.commit();
    }
    // Left at 100 on purpose: the warehouse change has to bring it back to 0.
    state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 100; });
    catalogue->startDownload(QStringLiteral("2"));
    // Stops at the first stored page. The 80 northern items alone need four pages of 25, so the
    // download is still under way, as the next line makes sure.
    ASSERT_TRUE(drive([&] { return db.itemsTotal(company) > 0; }));
    ASSERT_TRUE(catalogue->downloading());

    catalogue->changeWarehouse(QStringLiteral("1"));
    // Time is not driven between the change and this check, so the old warehouse's rows must go
    // within the call itself.
    EXPECT_EQ(db.itemsTotal(company), 0);
    EXPECT_EQ(state.get<ItemsSlice>().loadingPercent, 0) << "a frozen progress starts again";
    ASSERT_TRUE(drive([&] { return !catalogue->downloading(); }));
    EXPECT_EQ(state.get<ItemsSlice>().loadingPercent, 100);
    // serviceItems counts for warehouse 1, so leftovers of warehouse 2 would make the totals
    // differ.
    EXPECT_EQ(db.itemsTotal(company), serviceItems());
    for (const auto& item : db.itemsGetAll(company)) {
        // rfind with position 0 looks only at the start of the name, and returns 0 exactly when
        // the name begins with the prefix.
        EXPECT_NE(item.value("name", std::string()).rfind("Solo norte", 0), 0u) << item.value("name", std::string());
    }
}

TEST_F(CatalogueFixture, TheIndexReadApartAnswersLikeTheOneReadHereAndKeepsWhatChangedMeanwhile) {
    signIn("colombia");
    auto load = catalogue->fetchItems(QString());
    finish(load);
    // Favourites lead the results, so they are loaded before either index is read and take part in
    // the comparison.
    auto favorites = catalogue->fetchFavorites();
    finish(favorites);
    const json category = db.itemsGetAll(company).front().value("itemCategory", json());
    // More rows than one slice of the database's listing: inactive ones, equal names, upper and
    // lower case, accents and a reference-only match.
    std::vector<json> more;
    for (int i = 0; i < 300; ++i) {
        // Rows i and i + 150 get the same name, prefix included, because 150 is divisible by 3: 1
        // and 151 are both "item 1", 0 and 150 both "Item 0". Every fifth row is inactive, leaving
        // 240 active ones.
        json item = {{"id", std::to_string(700000 + i)}, {"name", (i % 3 ? "item " : "Item ") + std::to_string(i % 150)},
                     {"status", i % 5 == 0 ? "inactive" : "active"}, {"reference", {{"reference", "ÑANDÚ-" + std::to_string(i)}}}};
        more.push_back(item);
    }
    // Written straight to the database, past the catalogue's index, which is why loadIndex is
    // called again below.
    ASSERT_TRUE(db.itemsBulkPut(company, more));

    // A second catalogue on the same context reads the same database but keeps an index of its
    // own.
    Catalogue apart(*ctx);
    apart.loadIndexInBackground();
    // Nothing drives the event loop until the index is awaited further down, so the first round of
    // searches is answered without it.
    ASSERT_FALSE(apart.indexReady());
    catalogue->loadIndex();
    struct Case {
        const char* text;
        bool byCategory;
        int start;
        int limit;
    };
    // The windows that start after zero check paging, and the last one, up to 400, asks for more
    // than the 240 active rows added above.
    const Case cases[] = {{"", false, 0, 30},       {"", false, 30, 60},     {"a", false, 0, 30},     {"caf", false, 0, 10},
                          {"e  a", false, 5, 25},     {"", true, 0, 30},       {"zzzz", false, 0, 30},  {"", false, 200, 260},
                          {"item 1", false, 100, 130}, {"nandu-2", false, 0, 40}, {"item", false, 150, 400}};
    auto ids = [](const std::vector<json>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.value("id", std::string()));
        return out;
    };
    for (const Case& c : cases) {
        Catalogue::Filter filter;
        filter.text = QString::fromUtf8(c.text);
        if (c.byCategory && category.is_object()) filter.categories << QString::fromStdString(category.value("id", std::string()));
        filter.start = c.start;
        filter.limit = c.limit;
        // The order of ids is compared too; the freshly loaded index serves as the reference
        // instead of fixed lists, so the demo data may change.
        EXPECT_EQ(ids(apart.searchLocal(filter)), ids(catalogue->searchLocal(filter))) << "from the database: " << c.text;
    }

    // Written while the index is read: the read index takes it too.
    ASSERT_TRUE(apart.put({{"id", "990077"}, {"name", "Zanahoria morada"}, {"status", "active"}}));
    // This row was stored before the background read began, so the finished index must drop it and
    // not bring it back.
    ASSERT_TRUE(apart.removeItem(QString::fromStdString(db.itemsGetAll(company).front()["id"].get<std::string>())));
    ASSERT_TRUE(drive([&] { return apart.indexReady(); }));
    // Both changes went through the other catalogue, so this one has to read the database again to
    // know them.
    catalogue->loadIndex();
    for (const Case& c : cases) {
        Catalogue::Filter filter;
        filter.text = QString::fromUtf8(c.text);
        filter.start = c.start;
        filter.limit = c.limit;
        EXPECT_EQ(ids(apart.searchLocal(filter)), ids(catalogue->searchLocal(filter))) << "from the index: " << c.text;
    }
    Catalogue::Filter carrot;
    carrot.text = QStringLiteral("zanahoria");
    // Exactly one: the new row may reach the index by the read as well as by the put, and must not
    // show twice.
    EXPECT_EQ(apart.searchLocal(carrot).size(), 1u);
}

// One country's walk-in client and the request expected to look for it. An empty identification
// means there is none to compare, and the checks on it are skipped.
struct WalkInCase {
    const char* country;
    const char* name;
    const char* identification;
    const char* askedKey;    // a parameter the service query must carry
    const char* askedValue;
};

struct WalkInClientTest : CatalogueFixture, ::testing::WithParamInterface<WalkInCase> {};

TEST_P(WalkInClientTest, IsTheExactRecordOfTheCountry) {
    const WalkInCase& c = GetParam();
    signIn(c.country);
    // Look-alikes that the service's name search also returns: never taken.
    stand->storage().put("contacts", companyId, "77001",
                         {{"id", "77001"}, {"name", std::string(c.name) + " SAS"}, {"identification", c.identification},
                          {"status", "active"}, {"type", {"client"}}});
    // The first look-alike has the right number under a longer name, this one the right name with
    // a wrong number, so neither field alone is enough to choose.
    stand->storage().put("contacts", companyId, "77002",
                         {{"id", "77002"}, {"name", c.name}, {"identification", "999"}, {"status", "active"}, {"type", {"client"}}});
    auto fetch = clientCache->fetchPOSClient();
    finish(fetch);
    bool asked = false;
    for (const auto& call : stand->faults().calls()) {
        // The first contacts request decides, whatever it asked, as the break below ends the loop.
        // Its value is compared fully decoded, since spaces and accents travel percent-encoded.
        if (!call.path.endsWith(QStringLiteral("/contacts"))) continue;
        asked = QUrlQuery(call.query).queryItemValue(QString::fromLatin1(c.askedKey), QUrl::FullyDecoded) == QString::fromUtf8(c.askedValue);
        break;
    }
    EXPECT_TRUE(asked) << "the service is asked with " << c.askedKey << "=" << c.askedValue;
    auto walkIn = clientCache->getPOSClient();
    const auto client = finish(walkIn);
    ASSERT_TRUE(client.has_value());
    // Names are compared without regard to case, so the service may capitalize the record
    // differently.
    EXPECT_EQ(QString::fromStdString(client->value("name", std::string())).toLower(), QString::fromUtf8(c.name).toLower());
    // Without an identification nothing sets 77002 apart from the real record, so it is ruled out
    // only where a number is expected.
    if (*c.identification) {
        EXPECT_EQ(identificationNumber(*client), QString::fromUtf8(c.identification));
        EXPECT_NE(client->value("id", json()), "77002");
    }
    EXPECT_NE(client->value("id", json()), "77001");
    EXPECT_TRUE(clientCache->localPOSClient().has_value()) << "stored for the next lookups";
}

// The parameter asked is not always the field compared: Mexico is asked by postal code, and Spain
// by an identification although its case expects none. The country becomes the test's name, so it
// has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Countries, WalkInClientTest,
                         ::testing::Values(WalkInCase{"colombia", "Consumidor final", "222222222222", "name", "Consumidor final"},
                                           WalkInCase{"argentina", "Consumidor final", "1", "identification", "1"},
                                           WalkInCase{"peru", "Cliente general", "00000000", "identification", "00000000"},
                                           WalkInCase{"costaRica", "Cliente de contado", "100000000", "name", "Cliente de contado"},
                                           WalkInCase{"mexico", "Público en General", "XAXX010101000", "address[zipCode]", "12345"},
                                           WalkInCase{"spain", "Público en general", "", "identification", "X0101010Y"},
                                           WalkInCase{"other", "POS", "", "name", "POS"}),
                         [](const auto& info) { return std::string(info.param.country); });

TEST_F(CatalogueFixture, AClientCreatedOfflineIsSentOnceAndReplacedEverywhere) {
    signIn("costaRica");
    QString ticketFrom;
    json ticketClient;
    // Stands for the open ticket: it records which temporary id is replaced and by which record.
    ctx->replaceTicketClient = [&](const QString& temporaryId, const json& accepted) {
        ticketFrom = temporaryId;
        ticketClient = accepted;
    };
    // Created while the service is unreachable: usable at once, then queued on a document.
    sandbox::Fault refused;
    refused.target = QStringLiteral("POST /api/v1/contacts");
    refused.status = 502;
    stand->faults().add(refused);
    // Returns at once with a temporary id while the send goes on by itself, which is why the test
    // then waits for sending() to end.
    const json saved = clientCache->saveClient({{"name", "Ana Quesada"},
                                                {"identification", "303330333"},
                                                {"identificationObject", {{"type", "CF"}, {"number", "303330333"}}},
                                                {"email", nullptr},
                                                {"type", {"client"}}});
    const QString temporaryId = textOf(saved["id"]);
    ASSERT_FALSE(temporaryId.isEmpty());
    ASSERT_TRUE(drive([&] { return !clientCache->sending(); }));
    EXPECT_EQ(db.contactsTotalOffline(), 1) << "a refused send keeps the client here";
    EXPECT_TRUE(state.get<AppSlice>().offlineStatus.contacts);
    // The queued document holds its own copy of the client, so the replacement has to rewrite it
    // there as well.
    ASSERT_TRUE(db.invoicesPut({{"id", "q-1"}, {"status", "pending"}, {"client", saved}, {"items", json::array()}}));

    // The network is back: two sends asked at the same moment create the client once.
    stand->faults().clearCalls();
    // Both tasks are started before either is finished, so the second meets the first one still in
    // flight and must not post again.
    auto first = clientCache->syncOffline();
    auto second = clientCache->syncOffline();
    EXPECT_FALSE(finish(first).has_value());
    EXPECT_FALSE(finish(second).has_value());
    EXPECT_EQ(calls("POST /api/v1/contacts"), 1);

    EXPECT_EQ(db.contactsTotalOffline(), 0);
    EXPECT_FALSE(state.get<AppSlice>().offlineStatus.contacts);
    EXPECT_TRUE(db.getClientById(json(temporaryId.toStdString())).empty()) << "the temporary record is gone";
    const json queued = *db.invoicesGetById(QStringLiteral("q-1"));
    const json accepted = queued["client"];
    EXPECT_NE(textOf(accepted["id"]), temporaryId);
    // The accepted record keeps the temporary id as offlineId, so a lookup by the old id still
    // leads to the client, as the last check shows.
    EXPECT_EQ(accepted["offlineId"], temporaryId.toStdString());
    EXPECT_EQ(ticketFrom, temporaryId);
    EXPECT_EQ(ticketClient["id"], accepted["id"]);
    EXPECT_FALSE(db.contactsGetByOfflineId(temporaryId).empty());
}

TEST_F(CatalogueFixture, AManualClientSyncKeepsClientsNotSentYet) {
    signIn("spain");
    auto load = clientCache->fetchClients();
    finish(load);
    const int before = db.contactsTotal(company);
    ASSERT_GT(before, 2);
    sandbox::Fault refused;
    refused.target = QStringLiteral("POST /api/v1/contacts");
    refused.status = 503;
    // Enough refusals to last through the whole test, so the new client is still unsent when the
    // synchronization runs.
    refused.times = 100;
    stand->faults().add(refused);
    const json offline = clientCache->saveClient({{"name", "Cliente nuevo"}, {"identification", "X1234567L"}});
    ASSERT_TRUE(drive([&] { return !clientCache->sending(); }));
    const auto all = db.contactsGetAll(company);
    json gone;
    for (const auto& client : all) {
        // The offline member marks clients created here; the one to drop must be a client the
        // service also has.
        if (!client.contains("offline")) {
            gone = client;
            break;
        }
    }
    ASSERT_TRUE(stand->storage().remove("contacts", companyId, textOf(gone["id"]).toStdString()));

    auto sync = clientCache->syncClients();
    finish(sync);
    EXPECT_TRUE(db.getClientById(gone["id"]).empty()) << "dropped on the service, dropped here";
    EXPECT_FALSE(db.getClientById(offline["id"]).empty()) << "not on the service yet, kept";
    // One client was added offline and one dropped by the synchronization: 10 clients would become
    // 11 and then 10 again.
    EXPECT_EQ(db.contactsTotal(company), before);
}

TEST_F(CatalogueFixture, AStockChangeReachesTheItemAndTheKitsThatHoldIt) {
    signIn("colombia");
    const json flour = {{"id", "501"}, {"name", "Harina"}, {"status", "active"}, {"type", "simple"},
                        {"inventory", {{"warehouses", {{{"id", "1"}, {"availableQuantity", 10}}, {{"id", "2"}, {"availableQuantity", 4}}}}}},
                        {"description", nullptr}};
    // The kit embeds a copy of the flour's inventory, which a stock change has to refresh along
    // with the item itself.
    const json kit = {{"id", "502"}, {"name", "Kit repostería"}, {"status", "active"}, {"type", "kit"},
                      {"subitems", {{{"item", {{"id", "501"}, {"inventory", flour["inventory"]}}}, {"quantity", 2}}}}};
    ASSERT_TRUE(catalogue->put(flour));
    ASSERT_TRUE(catalogue->put(kit));
    EXPECT_FALSE(db.itemsGet(QStringLiteral("501"))->contains("description")) << "null members are not stored";

    // The 7 is the new quantity and not a difference: 10 becomes 7.
    catalogue->changeItemInventory(QStringLiteral("501"), 7);
    const json stored = *db.itemsGet(QStringLiteral("501"));
    EXPECT_EQ(stored["inventory"]["warehouses"][0]["availableQuantity"], 7) << "the station's warehouse";
    EXPECT_EQ(stored["inventory"]["warehouses"][1]["availableQuantity"], 4) << "other warehouses unchanged";
    // The whole inventory is compared, so the kit's copy must match in the untouched warehouse
    // too.
    EXPECT_EQ(db.itemsGet(QStringLiteral("502"))->at("subitems")[0]["item"]["inventory"], stored["inventory"]);

    // Clients: local search by folded name or identification, then the service while loading.
    auto local = clientCache->filter(QStringLiteral("harina"));
    finish(local);
    stand->faults().clearCalls();
    // No clients were downloaded in this test, so at 50 percent the match has to be fetched from
    // the service.
    state.update<ClientsSlice>([](ClientsSlice& s) { s.loadingPercent = 50; });
    const json remote = stand->storage().list("contacts", companyId).back();
    auto search = clientCache->filter(QString::fromStdString(remote.value("name", std::string())));
    finish(search);
    EXPECT_GE(calls("GET /api/v1/contacts"), 1);
    EXPECT_FALSE(state.get<ClientsSlice>().ids.empty());
    EXPECT_FALSE(db.getClientById(remote["id"]).empty()) << "found on the service and stored";
}
