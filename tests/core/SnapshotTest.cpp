/*
 * Checks the round trip between a store's slices and the JSON text kept under
 * SettingsStore::kGlobalState. The first three tests work on hand-made JSON without a store:
 * repairing one slice, reading one slice past the company check, and building the JSON to write.
 * The others drive a Store, a SettingsStore and a SnapshotWriter together: an update marks a
 * change, the writer saves it once its interval passes or flush() is called, and snapshot::restore
 * brings the text back. In each of them the slices are registered before any update or restore.
 */
#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Snapshot.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace tendra;

namespace fixture {

// kName is the member under which a slice sits in the snapshot JSON, so these three names must
// match the "auth", "app" and "items" keys used in the tests.
struct AuthSlice {
    static constexpr std::string_view kName = "auth";
    int version = 1;
    json company = json::object();
    std::string userName;
    bool operator==(const AuthSlice&) const = default;
};
// With this macro, members absent from the JSON take the value of a default-constructed slice. A
// member that is present with the wrong type still throws, which the wrong-type test further down
// relies on.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AuthSlice, version, company, userName)

struct AppSlice {
    static constexpr std::string_view kName = "app";
    int version = 1;
    json initApp = json::object();
    std::string route = "/";
    bool operator==(const AppSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AppSlice, version, initApp, route)

struct ItemsSlice {
    static constexpr std::string_view kName = "items";
    // The items JSON in the tests carries version 2 to agree with this default; repairSlice
    // reshapes a slice whose version differs.
    int version = 2;
    std::vector<std::string> ids;
    json entities = json::object();
    json filters = json::object();
    int loadingPercent = 0;
    // Comparing all members lets a test check a whole slice against a default one in a single
    // step.
    bool operator==(const ItemsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ItemsSlice, version, ids, entities, filters, loadingPercent)

void registerAll(Store& store) {
    store.registerSlice<AuthSlice>();
    store.registerSlice<AppSlice>();
    store.registerSlice<ItemsSlice>();
}

// Holds both values that can admit a company offline: the id "77" and the country variant
// "colombia".
json colombianAuth() { return {{"version", 1}, {"company", {{"id", "77"}, {"applicationVersion", "colombia"}}}}; }

}  // namespace fixture

TEST(SnapshotRepair, VersionDecidesWhetherTheStoredShapeIsKept) {
    // newField has no counterpart in ItemsSlice: repairSlice works on plain JSON, and these
    // defaults alone define the wanted shape.
    const json defaults = {{"version", 2}, {"ids", json::array()}, {"loadingPercent", 0}, {"newField", "x"}};
    struct Case {
        const char* what;
        std::string name;
        json stored;
        json expected;
    };
    // In these lists {"a"} is a one-element array, because a braced list becomes an object only
    // when every element is a pair led by a string. In the first case ids survives since the
    // defaults also have it, oldField goes, the two missing members are added and version 1
    // becomes 2. With equal versions nothing is added either, so loadingPercent stays absent.
    const Case cases[] = {
        {"older version: add missing, drop unknown, set version", "items",
         {{"version", 1}, {"ids", {"a"}}, {"oldField", true}},
         {{"version", 2}, {"ids", {"a"}}, {"loadingPercent", 0}, {"newField", "x"}}},
        {"no version counts as different", "items", {{"ids", {"b"}}, {"oldField", 1}},
         {{"version", 2}, {"ids", {"b"}}, {"loadingPercent", 0}, {"newField", "x"}}},
        {"same version: taken as stored", "items", {{"version", 2}, {"ids", {"c"}}, {"oldField", 1}},
         {{"version", 2}, {"ids", {"c"}}, {"oldField", 1}}},
        {"auth is taken as stored whatever its version", "auth", {{"version", 0}, {"odd", 1}},
         {{"version", 0}, {"odd", 1}}},
        {"a stored member that is not an object becomes the default", "items", json("garbage"), defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(snapshot::repairSlice(c.name, c.stored, defaults), c.expected);
    }
}

// The company is looked up in the snapshot's own "auth" member even when another slice is asked
// for. A match on either the country or the company id is enough to restore; with neither, the
// caller's defaults come back.
TEST(SnapshotRead, OnlyOfflineCapableCompaniesRestore) {
    // The two routes differ, so each result shows whether the stored slice or the default was
    // used.
    const json defaults = {{"version", 1}, {"route", "/"}};
    json stored = {{"auth", fixture::colombianAuth()}, {"app", {{"version", 1}, {"route", "/shifts"}}}};
    const json expectedRestored = {{"version", 1}, {"route", "/shifts"}};

    OfflineCapability everyCountry;
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults, everyCountry), expectedRestored);

    // "colombia" is not in the country list and the id list is empty, so nothing admits company
    // 77.
    OfflineCapability onlyPeru{{QStringLiteral("peru")}, {}};
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults, onlyPeru), defaults);

    OfflineCapability peruOrCompany77{{QStringLiteral("peru")}, {QStringLiteral("77")}};
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults, peruOrCompany77), expectedRestored);

    // From the deployment settings: absent countries mean every variant; the lists are trimmed.
    EXPECT_EQ(OfflineCapability::fromSettings({}, {}).countries, OfflineCapability::allCountries());
    // An empty id list admits no company by itself; unlike absent countries, it does not stand for
    // all of them.
    EXPECT_TRUE(OfflineCapability::fromSettings({}, {}).companyIds.isEmpty());
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults, OfflineCapability::fromSettings(QStringLiteral("peru"), {})), defaults);
    // Untrimmed, the second entry would be " colombia" and would not match. Company 77 is not
    // among 5 and 6, so the country alone decides here.
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults,
                                          OfflineCapability::fromSettings(QStringLiteral("peru, colombia"), QStringLiteral(" 5 ,6"))),
              expectedRestored);
    EXPECT_EQ(OfflineCapability::fromSettings({}, QStringLiteral(" 5 ,6")).companyIds, (QStringList{QStringLiteral("5"), QStringLiteral("6")}));

    // Numeric company ids match the configured text ids.
    stored["auth"]["company"]["id"] = 77;
    // The country still does not match, so only the number 77 compared as the text "77" can give
    // this result.
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", stored, defaults, peruOrCompany77), expectedRestored);

    // No company recorded, no snapshot, or a missing member: defaults.
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", json{{"app", stored["app"]}}, defaults, everyCountry), defaults);
    EXPECT_EQ(snapshot::sliceFromSnapshot("app", json(), defaults, everyCountry), defaults);
    // The defaults passed in are returned unchanged, even though their shape is that of the app
    // slice and not of items.
    EXPECT_EQ(snapshot::sliceFromSnapshot("items", stored, defaults, everyCountry), defaults);
}

// Up to 120 ids the items slice is written as it is. From 121 on, ids, entities and filters are
// all taken from the previously stored items, so the three still belong together, while the
// remaining fields stay current.
TEST(SnapshotWrite, DropsInitAppAndKeepsStoredItemRowsAbove120Ids) {
    // Gives the ids "0" to "n-1" as text, so n is exactly the length of the list.
    auto idsOf = [](int n) {
        json ids = json::array();
        for (int i = 0; i < n; ++i) ids.push_back(std::to_string(i));
        return ids;
    };
    // Every field except version differs from the current state below, which makes the source of
    // each written field visible.
    const json storedItems = {{"version", 2}, {"ids", {"s1"}}, {"entities", {{"s1", {{"name", "stored"}}}}},
                              {"filters", {{"search", "old"}}}, {"loadingPercent", 10}};
    json state = {{"app", {{"version", 1}, {"initApp", {{"status", "loading"}}}, {"route", "/"}}},
                  {"items", {{"version", 2}, {"ids", idsOf(120)}, {"entities", {{"0", {{"name", "n"}}}}},
                             {"filters", {{"search", "new"}}}, {"loadingPercent", 55}}}};

    json written = snapshot::build(state, storedItems);
    EXPECT_FALSE(written["app"].contains("initApp"));
    EXPECT_EQ(written["app"]["route"], "/");
    EXPECT_EQ(written["items"], state["items"]) << "120 ids are still written as they are";

    // One id over the limit is enough. The entities object still has a single entry, so it is the
    // number of ids that counts.
    state["items"]["ids"] = idsOf(121);
    written = snapshot::build(state, storedItems);
    EXPECT_EQ(written["items"]["ids"], storedItems["ids"]);
    EXPECT_EQ(written["items"]["entities"], storedItems["entities"]);
    EXPECT_EQ(written["items"]["filters"], storedItems["filters"]);
    EXPECT_EQ(written["items"]["loadingPercent"], 55) << "other fields come from the current state";

    written = snapshot::build(state, json());
    EXPECT_TRUE(written["items"]["ids"].empty()) << "nothing stored before: the long list is still not written";
}

namespace {
// Members are built in this order and destroyed in reverse: the directory must exist before the
// settings open files in it and must outlive them. GoogleTest makes a new fixture for each test,
// so no stored state carries over.
struct StoreFixture : ::testing::Test {
    test::TempDir dir;
    VirtualClock clock{0};
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    Store store;
    StoreFixture() { fixture::registerAll(store); }
    // Reads back what was really saved, not what the store holds. The "null" fallback is valid
    // JSON, whereas parsing an empty text would throw.
    json stored() const {
        return json::parse(settings.valueOr(SettingsStore::kGlobalState, QStringLiteral("null")).toStdString());
    }
};
}  // namespace

TEST_F(StoreFixture, UpdatesNotifyOnlyTheirSliceAndOnlyWhenTheValueChanges) {
    QSignalSpy spy(&store, &Store::sliceChanged);
    int seen = 0;
    QObject context;
    store.observe<fixture::ItemsSlice>(&context, [&](const fixture::ItemsSlice& items) { seen = items.loadingPercent; });
    store.update<fixture::ItemsSlice>([](auto& s) { s.loadingPercent = 40; });
    store.update<fixture::ItemsSlice>([](auto& s) { s.loadingPercent = 40; });
    store.update<fixture::AppSlice>([](auto& s) { s.route = "/shifts"; });
    // Three updates give two signals, because the second one sets 40 again. The check is an ASSERT
    // since at(0) and at(1) below need both entries to exist.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("items"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("app"));
    EXPECT_EQ(seen, 40);
    store.resetAll();
    EXPECT_EQ(store.get<fixture::AppSlice>().route, "/");
}

TEST_F(StoreFixture, WriterCoalescesChangesAndFlushesOnDemand) {
    SnapshotWriter writer(store, settings, clock, 300);
    store.update<fixture::AppSlice>([](auto& s) { s.route = "/before"; });
    EXPECT_EQ(writer.writes(), 0) << "nothing is written while the writer is off";

    writer.setEnabled(true);
    // Twenty steps of 10 bring the clock to 200, still short of the 300 interval, so no write is
    // due yet.
    for (int i = 1; i <= 20; ++i) {
        store.update<fixture::ItemsSlice>([i](auto& s) { s.loadingPercent = i; });
        clock.advance(10);
    }
    EXPECT_EQ(writer.writes(), 0);
    // The clock reaches 500, which is more than 300 after both the first change at 0 and the last
    // at 190.
    clock.advance(300);
    EXPECT_EQ(writer.writes(), 1) << "twenty changes within the interval make one write";
    // The write takes the state as it is at that moment, so only the last of the twenty values is
    // saved.
    EXPECT_EQ(stored()["items"]["loadingPercent"], 20);

    store.update<fixture::AuthSlice>([](auto& s) { s.company = fixture::colombianAuth()["company"]; });
    // The clock does not move after this change; flush() writes it without waiting for the
    // interval.
    writer.flush();
    EXPECT_EQ(writer.writes(), 2);
    writer.flush();
    EXPECT_EQ(writer.writes(), 2) << "a flush with nothing pending writes nothing";
    EXPECT_FALSE(stored()["app"].contains("initApp"));
}

TEST_F(StoreFixture, WrittenSnapshotRestoresIntoAFreshStore) {
    SnapshotWriter writer(store, settings, clock, 300);
    writer.setEnabled(true);
    // The company has to be saved along with the rest: without one in the snapshot, the restore
    // below would give defaults.
    store.update<fixture::AuthSlice>([](auto& s) {
        s.company = fixture::colombianAuth()["company"];
        s.userName = "Ana";
    });
    store.update<fixture::AppSlice>([](auto& s) {
        s.route = "/shifts";
        s.initApp = {{"status", "ready"}};
    });
    // This test never advances the clock, so the flush is what makes the write happen.
    writer.flush();

    // A second store starts from defaults, so the values found in it can only have come from the
    // settings.
    Store fresh;
    fixture::registerAll(fresh);
    snapshot::restore(fresh, settings.value(SettingsStore::kGlobalState), OfflineCapability{});
    EXPECT_EQ(fresh.get<fixture::AuthSlice>().userName, "Ana");
    EXPECT_EQ(fresh.get<fixture::AppSlice>().route, "/shifts");
    EXPECT_EQ(fresh.get<fixture::AppSlice>().initApp, json::object()) << "initApp is never restored";

    Store fromGarbage;
    fixture::registerAll(fromGarbage);
    // Text that does not parse must not let an exception out of restore; the slices simply keep
    // their defaults.
    snapshot::restore(fromGarbage, QStringLiteral("{not json"), OfflineCapability{});
    EXPECT_EQ(fromGarbage.get<fixture::AppSlice>().route, "/");
}

TEST_F(StoreFixture, StoredValueOfTheWrongTypeFallsBackToTheDefault) {
    // The auth member gets past the company check and version 2 equals the default, so the text in
    // loadingPercent is what makes the slice fall back.
    const json snapshotValue = {{"auth", fixture::colombianAuth()},
                                {"items", {{"version", 2}, {"loadingPercent", "not a number"}}}};
    snapshot::restore(store, QString::fromStdString(snapshotValue.dump()), OfflineCapability{});
    EXPECT_EQ(store.get<fixture::ItemsSlice>(), fixture::ItemsSlice{});
}

TEST_F(StoreFixture, DeeplyNestedStoredStateFallsBackToDefaultsAndIsWrittenOver) {
    // 200 KB of nested arrays: reading it must neither crash nor keep any of it.
    const QString deep = QStringLiteral("{\"app\":{\"route\":\"/x\",\"initApp\":") + QString(100'000, QLatin1Char('[')) +
                         QString(100'000, QLatin1Char(']')) + QStringLiteral("}}");
    settings.setValue(SettingsStore::kGlobalState, deep);
    snapshot::restore(store, settings.value(SettingsStore::kGlobalState), OfflineCapability{});
    EXPECT_EQ(store.get<fixture::AppSlice>().route, "/");

    // The writer starts after the restore, and the route change gives it something to write over
    // the nested text.
    SnapshotWriter writer(store, settings, clock, 300);
    writer.setEnabled(true);
    store.update<fixture::AppSlice>([](auto& s) { s.route = "/shifts"; });
    writer.flush();
    EXPECT_EQ(stored()["app"]["route"], "/shifts") << "the unreadable snapshot is replaced";
}
