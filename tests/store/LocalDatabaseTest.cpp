/*
 * These tests pin down the contract of LocalDatabase, the SQLite-backed store for items, contacts,
 * invoices and smaller tables, and of the two state slices that mirror parts of it. Most run
 * against an in-memory database driven by a virtual clock, while the tests about key migration,
 * schema upgrade, file permissions and crash survival use a real file in a temporary directory.
 * Data goes in through the put calls, and the expectations read it back through the queries, so
 * key form, sort order and company filtering are checked together. Two result conventions are
 * mixed: some writes return a value that is true on success, others an optional error that is
 * empty on success. An EXPECT_FALSE around a write can therefore mean that it worked.
 */
#include "store/LocalDatabase.h"
#include "store/ProvisionalConsecutive.h"
#include "store/TotalToCollect.h"

#include "core/Clock.h"
#include "core/Sqlite.h"
#include "core/Store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;
using tendra::VirtualClock;
using tendra::store::LocalDatabase;
using tendra::store::loadTotalToCollect;
using tendra::store::putTotalToCollect;
using tendra::store::storedTotalToCollect;
using tendra::store::TotalToCollectSlice;
using tendra::store::ProvisionalConsecutiveSlice;
using tendra::store::putProvisionalConsecutive;
using tendra::store::updateProvisionalConsecutive;

namespace {

// Two companies share one database in many tests, so that a query which forgets its company filter
// returns a visible extra row.
const QString kCompany = QStringLiteral("c1");
const QString kOther = QStringLiteral("c2");

// The clock is declared before the database because members are built in declaration order and the
// database is constructed from the clock. The constructor uses EXPECT_TRUE since the ASSERT macros
// return from the function, which a constructor does not allow.
struct MemoryDb {
    VirtualClock clock;
    LocalDatabase db{clock};
    MemoryDb() { EXPECT_TRUE(db.startDB(QStringLiteral(":memory:"))); }
};

// Members in extra overwrite the defaults of the same name. The name embeds the dumped id, so text
// and number ids give different names: item("1") is called Item "1" with the quotes, item(2) is
// called Item 2.
json item(const json& id, json extra = json::object()) {
    json record = {{"id", id}, {"name", "Item " + id.dump()}, {"status", "active"}};
    record.update(extra);
    return record;
}

// The barcode sits second, behind a field with another key, so code that took the first custom
// field instead of matching the key would read "x".
json barcodeField(const json& value) {
    return {{"customFields", json::array({{{"id", 1}, {"key", "other"}, {"value", "x"}}, {{"id", 2}, {"key", "barcode"}, {"value", value}}})}};
}

// Keeps row order and the JSON type of each id, so comparing with an expected list also checks
// sorting and tells 2 from "2". A row without an id shows up as null.
json idsOf(const std::vector<json>& rows) {
    json out = json::array();
    for (const json& row : rows) out.push_back(row.value("id", json()));
    return out;
}

// A missing row becomes JSON null, which lets the case tables write nullptr for "nothing found".
json idOf(const std::optional<json>& row) { return row ? row->value("id", json()) : json(); }

// Only the permission bits are kept. A file that cannot be examined gives 0, which can never equal
// the 0600 that the caller expects.
mode_t fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

// Opens its own connection to the file, so the answer comes from what is on disk and not from
// LocalDatabase. It returns the first column of the first row as text, or an empty string without
// a row, and also serves for plain SELECT statements.
std::string pragma(const QString& path, const char* sqlText) {
    tendra::sql::Database raw;
    raw.open(path);
    auto statement = raw.prepare(sqlText);
    return statement.step() ? statement.text(0) : std::string();
}

}  // namespace

// ---- items -----------------------------------------------------------------------------------

TEST(LocalDatabaseItems, WriteAddsCompanyFavoriteAndBarcodeAndQueriesFilterByCompany) {
    MemoryDb m;
    // Favorites are set before any item exists: the flag has to be applied when item 2 is written
    // later.
    m.db.setFavorites(kCompany, {QStringLiteral("2")});
    // The third entry has no id. The batch still succeeds and leaves that entry out, which is why
    // the total below is 2. The barcode " ab 12\tc " is stored as "AB12C", with spaces and tab
    // removed and letters in upper case.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("1", barcodeField(" ab 12\tc ")), item(2), json{{"name", "no id"}}}));
    ASSERT_TRUE(m.db.itemsBulkPut(kOther, {item("9", barcodeField("777"))}));

    const auto first = m.db.itemsGet(QStringLiteral("1"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["company"], "c1");
    EXPECT_EQ((*first)["isFavorite"], false);
    EXPECT_EQ((*first)["barcode"], "AB12C");

    // A numeric id is stored under its text form, like every item key.
    const auto second = m.db.itemsGet(QStringLiteral("2"));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["id"], "2");
    EXPECT_EQ((*second)["isFavorite"], true);
    EXPECT_TRUE((*second)["barcode"].is_null());

    EXPECT_EQ(m.db.itemsTotal(kCompany), 2);
    EXPECT_EQ(idsOf(m.db.itemsGetAll(kCompany)), json({"1", "2"}));
    // The code 777 exists, but in the other company, so this lookup must come back empty.
    EXPECT_FALSE(m.db.itemsFindByBarcode(kCompany, QStringLiteral("777")));
    EXPECT_EQ(idOf(m.db.itemsFindByBarcode(kOther, QStringLiteral("777"))), "9");
    EXPECT_EQ(m.db.itemsTotal(kOther), 1);
}

TEST(LocalDatabaseItems, PutDropsNullMembersAndRejectsItemsWithoutId) {
    MemoryDb m;
    // Three members are null and must vanish from the stored item, whereas the empty price array
    // is a real value and must stay.
    json incoming = item("5", {{"description", nullptr}, {"reference", nullptr}, {"customFields", nullptr}, {"price", json::array()}});
    // The single put returns an optional error, so false means the item was stored. The bulk put
    // returns true for success instead.
    EXPECT_FALSE(m.db.itemsPut(kCompany, incoming));
    const auto stored = m.db.itemsGet(QStringLiteral("5"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("description"));
    EXPECT_FALSE(stored->contains("reference"));
    EXPECT_FALSE(stored->contains("customFields"));
    EXPECT_TRUE(stored->contains("price"));
    EXPECT_EQ((*stored)["company"], "c1");
    EXPECT_TRUE(stored->contains("barcode"));

    // A missing id and a null id are both reported as errors here, unlike in the bulk put, which
    // passes over such an entry.
    EXPECT_TRUE(m.db.itemsPut(kCompany, json{{"name", "no id"}}).has_value());
    EXPECT_TRUE(m.db.itemsPut(kCompany, json{{"id", nullptr}}).has_value());
}

TEST(LocalDatabaseItems, FindByBarcodePrefersNumericIdsThenFallsBackToReference) {
    MemoryDb m;
    // Four items answer to 777: v-1, 13 and 12 by barcode and 22 by reference. Item 12 is written
    // after 13 and holds its barcode as a number, so finding it shows that key order decides, not
    // write order, and that number and text barcodes compare alike.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {
                                                item("v-1", barcodeField("777")),
                                                item("13", barcodeField("777")),
                                                item("12", barcodeField(777)),
                                                item("v-2", barcodeField("555")),
                                                item("20", {{"reference", {{"reference", "ref-9"}}}}),
                                                item("21", {{"reference", "xy 1"}}),
                                                item("22", {{"reference", "777"}}),
                                            }));
    const struct {
        const char* scanned;
        json expected;
    } cases[] = {
        {"777", "12"},       // numeric ids only, first in key order; the barcode beats a reference
        {" 7 7\t7 ", "12"},  // white space removed
        {"ref-9", "20"},     // nested reference
        {"REF-9", "20"},
        {"xy1", "21"},  // reference compared in the same normalised form
        {"555", nullptr},  // its only holder has a non-numeric id and no reference
        {"", nullptr},
        {"nothing", nullptr},
    };
    // The scanned text is added to each failure message, because all cases share one expectation
    // line.
    for (const auto& c : cases) {
        EXPECT_EQ(idOf(m.db.itemsFindByBarcode(kCompany, QString::fromUtf8(c.scanned))), c.expected) << c.scanned;
    }
}

TEST(LocalDatabaseItems, CategoriesKitsUpdatesAndDeletions) {
    MemoryDb m;
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {
                                                item("1", {{"itemCategory", {{"id", 3}}}}),
                                                item("2", {{"itemCategory", {{"id", "4"}}}, {"type", "kit"}}),
                                                item("3", {{"itemCategory", nullptr}, {"type", "kit"}}),
                                            }));
    ASSERT_TRUE(m.db.itemsBulkPut(kOther, {item("4", {{"itemCategory", {{"id", 3}}}, {"type", "kit"}})}));
    // The categories are asked for as text but stored once as the number 3 and once as the text
    // "4"; both must match. Item 4 has category 3 too, but belongs to the other company.
    EXPECT_EQ(idsOf(m.db.itemsByCategory(kCompany, {QStringLiteral("3"), QStringLiteral("4")})), json({"1", "2"}));
    EXPECT_EQ(idsOf(m.db.itemsByCategory(kCompany, {})), json::array());
    // A null category does not keep item 3 out of the kit list.
    EXPECT_EQ(idsOf(m.db.itemsGetKitProducts(kCompany)), json({"2", "3"}));

    // Shallow merge; the key stays; new custom fields bring a new barcode.
    EXPECT_TRUE(m.db.itemsUpdate(QStringLiteral("1"), {{"id", "99"}, {"name", "Renamed"}, {"customFields", barcodeField("b 1")["customFields"]}}));
    const auto updated = m.db.itemsGet(QStringLiteral("1"));
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)["id"], "1");
    EXPECT_EQ((*updated)["name"], "Renamed");
    // The patch did not mention the category, so it has to survive the merge.
    EXPECT_EQ((*updated)["itemCategory"]["id"], 3);
    EXPECT_EQ(idOf(m.db.itemsFindByBarcode(kCompany, QStringLiteral("B1"))), "1");
    // Updating an unknown key reports false and does not create an item.
    EXPECT_FALSE(m.db.itemsUpdate(QStringLiteral("missing"), {{"name", "x"}}));

    EXPECT_TRUE(m.db.itemsRemove(QStringLiteral("1")));
    // Deleting a key that is not there does not make the bulk delete fail.
    EXPECT_TRUE(m.db.itemsBulkDelete({QStringLiteral("2"), QStringLiteral("missing")}));
    EXPECT_EQ(idsOf(m.db.itemsGetAll(kCompany)), json({"3"}));
    // Clearing takes no company, so the rows of both companies go, and the sum of the two totals
    // is 0.
    EXPECT_TRUE(m.db.itemsClear());
    EXPECT_EQ(m.db.itemsTotal(kCompany) + m.db.itemsTotal(kOther), 0);
}

TEST(LocalDatabaseItems, FavoritesMarkCachedItemsBothWaysAndFollowAToggledStar) {
    MemoryDb m;
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("1"), item("2"), item("3")}));
    // Rows come in key order, so the flags stand for items 1, 2 and 3 in that order.
    auto favoriteFlags = [&] {
        json out = json::array();
        for (const json& row : m.db.itemsGetAll(kCompany)) out.push_back(row["isFavorite"]);
        return out;
    };
    m.db.setFavorites(kCompany, {QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_EQ(favoriteFlags(), json({true, true, false}));
    // The new list replaces the earlier one: naming only item 3 must also take the mark off items
    // 1 and 2.
    m.db.setFavorites(kCompany, {QStringLiteral("3")});
    EXPECT_EQ(favoriteFlags(), json({false, false, true}));
    EXPECT_EQ(m.db.favorites(), QStringList{QStringLiteral("3")});

    // A star toggled on a tile is kept when the same item is written again later.
    EXPECT_TRUE(m.db.itemsUpdate(QStringLiteral("1"), {{"isFavorite", true}}));
    EXPECT_TRUE(m.db.itemsUpdate(QStringLiteral("3"), {{"isFavorite", false}}));
    // The rewritten items carry no isFavorite member, so their flags can only come from what the
    // database remembered of the two updates.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("1"), item("3")}));
    EXPECT_EQ(favoriteFlags(), json({true, false, false}));
}

TEST(LocalDatabaseItems, ChangeCounterMovesAtMostOncePerWindowInVirtualTime) {
    MemoryDb m;
    int changed = 0;
    std::vector<int> counters;
    // The two signals are counted apart: itemsChanged is expected once for each modifying call,
    // while the counter signal is held back to one per window.
    QObject::connect(&m.db, &LocalDatabase::itemsChanged, [&] { ++changed; });
    QObject::connect(&m.db, &LocalDatabase::itemsChangeCounterChanged, [&](int value) { counters.push_back(value); });

    // New keys are not modifications.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("1"), item("2")}));
    EXPECT_FALSE(m.db.itemsPut(kCompany, item("3")));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(m.db.itemsChangeCounter(), 0);

    // This write opens a window that lasts 2000 clock units, the sum of the four advances that
    // follow (500 + 1000 + 499 + 1). The changes at 500 and 1500 fall inside it, so the counter
    // still reads 1 at 1999 and becomes 2 at 2000.
    EXPECT_FALSE(m.db.itemsPut(kCompany, item("3")));  // first change: at once
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(m.db.itemsChangeCounter(), 1);

    m.clock.advance(500);
    EXPECT_TRUE(m.db.itemsUpdate(QStringLiteral("1"), {{"name", "x"}}));
    m.clock.advance(1000);
    // Item 9 is new and item 2 already exists. One existing key is enough to make the batch a
    // modification, and the whole batch raises itemsChanged once, from 2 to 3.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("9"), item("2")}));
    EXPECT_EQ(changed, 3);
    m.clock.advance(499);
    EXPECT_EQ(m.db.itemsChangeCounter(), 1);
    m.clock.advance(1);  // the window ends: the changes inside it count once
    EXPECT_EQ(m.db.itemsChangeCounter(), 2);
    m.clock.advance(10'000);  // nothing changed since
    EXPECT_EQ(m.db.itemsChangeCounter(), 2);

    // By now no window is open, so this change moves the counter at once, as the first one did.
    EXPECT_TRUE(m.db.itemsUpdate(QStringLiteral("2"), {{"name", "y"}}));
    EXPECT_EQ(m.db.itemsChangeCounter(), 3);
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3}));
}

TEST(LocalDatabaseItems, NumericKeysMoveToTextKeysAndTextTwinsWin) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("posv2.sqlite"));
    {
        VirtualClock clock;
        LocalDatabase db(clock);
        ASSERT_TRUE(db.startDB(path));
        ASSERT_TRUE(db.itemsBulkPut(kCompany, {item("43", {{"name", "text 43"}})}));
    }
    {
        // Rows as an older build left them: numeric keys.
        tendra::sql::Database raw;
        raw.open(path);
        auto insert = raw.prepare("INSERT INTO items (id, data, company) VALUES (?, ?, ?)");
        for (int id : {42, 43}) {
            // Binding the id as an integer is the point of the setup: SQLite keeps 43 and '43' as
            // different keys in this table, so the number can sit beside the text row written
            // above.
            insert.bind(1, id).bind(2, json{{"id", id}, {"name", "numeric " + std::to_string(id)}, {"company", "c1"}}.dump()).bind(3, "c1").run();
        }
    }
    VirtualClock clock;
    LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(path));
    // Opening the file does not convert anything: the text 43 and the numeric 42 and 43 make three
    // rows until updateIdsFormat is called.
    EXPECT_EQ(db.itemsTotal(kCompany), 3);
    ASSERT_TRUE(db.updateIdsFormat());

    const auto moved = db.itemsGet(QStringLiteral("42"));
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["id"], "42");
    EXPECT_EQ((*moved)["name"], "numeric 42");
    // Numeric 43 would collide with the text row on conversion. The text row is kept and the
    // numeric one dropped, which leaves two rows.
    EXPECT_EQ((*db.itemsGet(QStringLiteral("43")))["name"], "text 43");
    EXPECT_EQ(db.itemsTotal(kCompany), 2);
    EXPECT_EQ(pragma(path, "SELECT count(*) FROM items WHERE typeof(id) <> 'text'"), "0");
    ASSERT_TRUE(db.updateIdsFormat());  // nothing left to move
    EXPECT_EQ(db.itemsTotal(kCompany), 2);
}

// ---- contacts --------------------------------------------------------------------------------

TEST(LocalDatabaseContacts, GetClientByIdTriesTheNumericAndTextTwinWithinTheCompany) {
    MemoryDb m;
    ASSERT_TRUE(m.db.contactsBulkPut(kCompany, {{{"id", 42}, {"name", "A"}}, {{"id", "77"}, {"name", "B"}}, {{"id", "abc-1"}, {"name", "C"}}}));
    ASSERT_TRUE(m.db.contactsBulkPut(kOther, {{{"id", 5}, {"name", "D"}}}));
    // Without a company the search covers both companies, so "5" finds D. With one, a contact of
    // the other company counts as not found. Each id is tried as number and as text, and the null
    // id must simply find nothing.
    const struct {
        json id;
        std::optional<QString> company;
        json expectedName;
    } cases[] = {
        {"42", std::nullopt, "A"}, {42, kCompany, "A"},     {77, std::nullopt, "B"},  {"77", kCompany, "B"},
        {"abc-1", kCompany, "C"},  {42, kOther, nullptr},   {5, kOther, "D"},        {"5", std::nullopt, "D"},
        {"5", kCompany, nullptr},  {43, std::nullopt, nullptr}, {nullptr, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const json found = m.db.getClientById(c.id, c.company);
        // value() throws on anything but an object, so this line relies on getClientById returning
        // an empty object, not null, when nothing matches.
        EXPECT_EQ(found.value("name", json()), c.expectedName) << c.id.dump();
        if (c.expectedName.is_null()) {
            EXPECT_EQ(found, json::object());
        }
    }
    // 42 and "42" are different keys; the form asked for wins.
    ASSERT_TRUE(m.db.contactsPut(kCompany, {{"id", "42"}, {"name", "A text"}}));
    // The text "42" became a fourth contact beside 42, "77" and "abc-1"; it did not overwrite the
    // numeric one.
    EXPECT_EQ(m.db.contactsTotal(kCompany), 4);
    EXPECT_EQ(m.db.getClientById("42")["name"], "A text");
    EXPECT_EQ(m.db.getClientById(42)["name"], "A");
}

TEST(LocalDatabaseContacts, ListsCountsLookupsAndDeletions) {
    MemoryDb m;
    // Identification appears as plain text, as an object with a number, and not at all, so that
    // the lookups below meet each form. The entry without an id is skipped without failing the
    // batch.
    ASSERT_TRUE(m.db.contactsBulkPut(kCompany, {
                                                   {{"id", 1}, {"name", "Zoe"}, {"identification", "9"}},
                                                   {{"id", 2}, {"name", "Ana"}, {"identification", {{"type", "CC"}, {"number", "222222222222"}}}},
                                                   {{"id", "u-1"}, {"name", "Bob"}, {"offline", true}},
                                                   {{"id", 3}, {"name", "Consumidor final"}, {"identification", "222222222222"}},
                                                   {{"name", "without id"}},
                                               }));
    ASSERT_TRUE(m.db.contactsBulkPut(kOther, {{{"id", 4}, {"name", "Carl"}, {"offline", true}, {"offlineId", "tmp-1"}}}));

    // The order is by name: Ana, Bob, Consumidor final, Zoe.
    EXPECT_EQ(idsOf(m.db.contactsGetAll(kCompany)), json({2, "u-1", 3, 1}));
    EXPECT_EQ(m.db.contactsGetAll(kCompany).front()["company"], "c1");
    EXPECT_EQ(m.db.contactsTotal(kCompany), 4);
    // The offline count takes no company: it adds Bob from the first company and Carl from the
    // second.
    EXPECT_EQ(m.db.contactsTotalOffline(), 2);
    EXPECT_EQ(m.db.contactsGetAllOffline().size(), 2u);
    EXPECT_EQ(m.db.contactsGetByOfflineId(QStringLiteral("tmp-1"))["id"], 4);
    EXPECT_EQ(m.db.contactsGetByOfflineId(QStringLiteral("tmp-2")), json::object());

    // Name and identification must both fit, and the name is compared with its case, so
    // "consumidor final" finds nothing. Ana matches through the number inside her identification
    // object. Leaving out the identification finds Bob, who has none.
    const struct {
        QString company;
        QString name;
        std::optional<QString> identification;
        json expected;
    } lookups[] = {
        {kCompany, QStringLiteral("Consumidor final"), QStringLiteral("222222222222"), 3},
        {kCompany, QStringLiteral("Consumidor final"), QStringLiteral("1"), nullptr},
        {kCompany, QStringLiteral("consumidor final"), QStringLiteral("222222222222"), nullptr},
        {kCompany, QStringLiteral("Ana"), QStringLiteral("222222222222"), 2},
        {kCompany, QStringLiteral("Bob"), std::nullopt, "u-1"},
        {kOther, QStringLiteral("Bob"), std::nullopt, nullptr},
    };
    for (const auto& l : lookups) {
        EXPECT_EQ(idOf(m.db.contactsFindByNameAndIdentification(l.company, l.name, l.identification)), l.expected)
            << l.name.toStdString();
    }

    EXPECT_TRUE(m.db.contactsUpdate(2, {{"offline", true}}));
    EXPECT_EQ(m.db.contactsTotalOffline(), 3);
    // An update for an unknown contact reports false and adds nothing.
    EXPECT_FALSE(m.db.contactsUpdate(99, {{"offline", true}}));
    EXPECT_TRUE(m.db.contactsRemove("u-1"));
    EXPECT_TRUE(m.db.contactsBulkDelete({1, 3}));
    EXPECT_EQ(idsOf(m.db.contactsGetAll(kCompany)), json({2}));
    EXPECT_TRUE(m.db.contactsClear());
    EXPECT_EQ(m.db.contactsTotalOffline(), 0);
}

// ---- queue and the other stores --------------------------------------------------------------

TEST(LocalDatabaseInvoices, QueueDefaultsOrderAndFailuresReported) {
    MemoryDb m;
    ASSERT_TRUE(m.db.invoicesPut({{"id", "b"}, {"timestamp", 2000}, {"client", {{"id", 42}}}}));
    // The given statusInProcess of 0 must be stored as 1, whereas the given offlineStatus is kept.
    // Document b leaves both out and gets 1 and "pending".
    ASSERT_TRUE(m.db.invoicesPut({{"id", "a"}, {"timestamp", 1000}, {"offlineStatus", "error"}, {"statusInProcess", 0}, {"client", {{"id", "42"}}}}));
    ASSERT_TRUE(m.db.invoicesPut({{"id", "c"}, {"timestamp", 3000}, {"client", {{"id", 7}}}}));
    EXPECT_FALSE(m.db.invoicesPut({{"timestamp", 4000}}));

    const auto b = m.db.invoicesGetById(QStringLiteral("b"));
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["statusInProcess"], 1);
    EXPECT_EQ((*b)["offlineStatus"], "pending");
    const auto a = m.db.invoicesGetById(QStringLiteral("a"));
    EXPECT_EQ((*a)["offlineStatus"], "error");
    EXPECT_EQ((*a)["statusInProcess"], 1);

    // The order of arrival, whatever the documents' clocks said.
    EXPECT_EQ(idsOf(m.db.invoicesGetAll()), json({"b", "a", "c"}));
    // The first argument is how many documents to skip and the second how many to return at most:
    // from b, a, c, skipping one gives a, or a and c with the larger limit.
    EXPECT_EQ(idsOf(m.db.invoicesGet(1, 1)), json({"a"}));
    EXPECT_EQ(idsOf(m.db.invoicesGet(1, 10)), json({"a", "c"}));
    EXPECT_EQ(m.db.invoicesTotal(), 3);
    // The client id is stored as a number in b and as text in a; either form of the question must
    // find both. Here a comes before b, unlike in the arrival order above.
    EXPECT_EQ(idsOf(m.db.invoicesGetByClient(42)), json({"a", "b"}));
    EXPECT_EQ(idsOf(m.db.invoicesGetByClient("42")), json({"a", "b"}));

    // Updates and removals of invoices return an optional error, so false means done, while
    // invoicesPut returns true for success.
    EXPECT_FALSE(m.db.invoicesUpdate(QStringLiteral("b"), {{"offlineStatus", "syncing"}}));
    EXPECT_EQ((*m.db.invoicesGetById(QStringLiteral("b")))["offlineStatus"], "syncing");
    EXPECT_EQ((*m.db.invoicesGetById(QStringLiteral("b")))["timestamp"], 2000);
    EXPECT_TRUE(m.db.invoicesUpdate(QStringLiteral("zz"), {{"offlineStatus", "x"}}).has_value());
    // All or nothing: one missing document keeps every other change out.
    EXPECT_TRUE(m.db.invoicesUpdateMany({{QStringLiteral("a"), {{"number", 9}}}, {QStringLiteral("zz"), {{"number", 10}}}}).has_value());
    EXPECT_FALSE(m.db.invoicesGetById(QStringLiteral("a"))->contains("number"));

    EXPECT_TRUE(m.db.invoicesRemove(QStringLiteral("zz")).has_value());
    EXPECT_FALSE(m.db.invoicesRemove(QStringLiteral("a")));
    // Removing a queued invoice a second time is an error, whereas the second removeInvoiceFe call
    // below counts as success.
    EXPECT_TRUE(m.db.invoicesRemove(QStringLiteral("a")).has_value());
    EXPECT_EQ(m.db.invoicesTotal(), 2);

    ASSERT_TRUE(m.db.putInvoiceFe({{"id", "fe-2"}, {"timestamp", 20}, {"body", {{"x", 1}}}}));
    ASSERT_TRUE(m.db.putInvoiceFe({{"id", "fe-1"}, {"timestamp", 10}}));
    // Written as fe-2 then fe-1, read back with the earlier timestamp first (10 before 20).
    EXPECT_EQ(idsOf(m.db.getAllInvoicesFe()), json({"fe-1", "fe-2"}));
    EXPECT_EQ((*m.db.getByIdInvoiceFe(QStringLiteral("fe-2")))["body"]["x"], 1);
    EXPECT_FALSE(m.db.removeInvoiceFe(QStringLiteral("fe-1")));
    EXPECT_FALSE(m.db.removeInvoiceFe(QStringLiteral("fe-1")));
    EXPECT_FALSE(m.db.removeAllInvoicesFe());
    EXPECT_TRUE(m.db.getAllInvoicesFe().empty());
}

TEST(LocalDatabasePendingInvoices, MainSaleFirstThenNewestAndBulkPutReplacesAtomically) {
    MemoryDb m;
    auto entry = [](int id) { return json{{"id", id}, {"name", "P " + std::to_string(id)}, {"invoice", {{"items", json::array()}}}}; };
    ASSERT_TRUE(m.db.pendingInvoicesBulkPut({entry(0), entry(1)}));
    EXPECT_EQ(idsOf(m.db.pendingInvoicesGetAll()), json({0, 1}));
    // Written in list order (newest parked first): read back the same way.
    ASSERT_TRUE(m.db.pendingInvoicesBulkPut({entry(0), entry(2), entry(1)}));
    EXPECT_EQ(idsOf(m.db.pendingInvoicesGetAll()), json({0, 2, 1}));
    // A single put of a new entry lands directly behind entry 0, ahead of those parked before it.
    ASSERT_TRUE(m.db.pendingInvoicesPut(entry(3)));
    EXPECT_EQ(idsOf(m.db.pendingInvoicesGetAll()), json({0, 3, 2, 1}));

    // One entry without an id rejects the whole batch and the stored list stays as it was. The
    // item and contact batches skip such an entry instead.
    EXPECT_FALSE(m.db.pendingInvoicesBulkPut({entry(0), json{{"name", "no id"}}}));
    EXPECT_EQ(idsOf(m.db.pendingInvoicesGetAll()), json({0, 3, 2, 1}));

    EXPECT_TRUE(m.db.pendingInvoicesUpdate(2, {{"name", "Mesa 4"}}));
    EXPECT_EQ((*m.db.pendingInvoicesGet(2))["name"], "Mesa 4");
    EXPECT_TRUE(m.db.pendingInvoicesRemove(3));
    EXPECT_EQ(m.db.pendingInvoicesTotal(), 3);
    EXPECT_TRUE(m.db.pendingInvoicesClear());
    EXPECT_TRUE(m.db.pendingInvoicesGetAll().empty());
}

TEST(LocalDatabaseStores, PaymentMethodsAndProvisionalCounters) {
    MemoryDb m;
    ASSERT_TRUE(m.db.paymentMethodsBulkPut({{{"id", 1}, {"name", "Cash"}, {"status", "active"}}, {{"id", 2}, {"name", "Card"}}}));
    // The same id replaces the stored method, so only the name "Card 2" remains for it.
    ASSERT_TRUE(m.db.paymentMethodsPut({{"id", 2}, {"name", "Card 2"}}));
    EXPECT_EQ((*m.db.getPaymentMethod(2))["name"], "Card 2");
    // Payment methods are looked up by the exact key type: the text "2" does not find the number
    // 2, unlike the contact lookup.
    EXPECT_FALSE(m.db.getPaymentMethod("2"));
    EXPECT_TRUE(m.db.paymentMethodsBulkDelete({1}));
    EXPECT_EQ(idsOf(m.db.paymentMethodsGetAll()), json({2}));

    ASSERT_TRUE(m.db.provisionalConsecutivePut({{"id", "01HX0"}, {"prefix", "T"}, {"current", 4}, {"idStation", 7}, {"idDevice", "d"}}));
    ASSERT_TRUE(m.db.provisionalConsecutivePut({{"id", "01HX1"}, {"prefix", "U"}, {"current", 1}, {"idStation", "8"}}));
    EXPECT_TRUE(m.db.provisionalConsecutiveUpdate(QStringLiteral("01HX0"), {{"current", 5}}));
    EXPECT_FALSE(m.db.provisionalConsecutiveUpdate(QStringLiteral("missing"), {{"current", 5}}));
    // The station matches across types in both directions: "7" finds the stored number 7, and 8
    // finds the stored text "8".
    const auto station7 = m.db.provisionalConsecutiveSearch("7");
    ASSERT_EQ(station7.size(), 1u);
    EXPECT_EQ(station7.front()["current"], 5);
    EXPECT_EQ(idsOf(m.db.provisionalConsecutiveSearch(8)), json({"01HX1"}));
    EXPECT_EQ(m.db.provisionalConsecutiveGetAll().size(), 2u);
}

TEST(LocalDatabaseStores, CleanDbEmptiesEverythingButItemsAndContacts) {
    MemoryDb m;
    // Each store gets one entry first, because an empty result after cleanDB proves nothing for a
    // store that was empty before.
    ASSERT_TRUE(m.db.itemsBulkPut(kCompany, {item("1")}));
    ASSERT_TRUE(m.db.contactsPut(kCompany, {{"id", 1}, {"name", "A"}}));
    ASSERT_TRUE(m.db.invoicesPut({{"id", "a"}, {"timestamp", 1}}));
    ASSERT_TRUE(m.db.pendingInvoicesPut({{"id", 0}}));
    ASSERT_TRUE(m.db.putInvoiceFe({{"id", "fe"}}));
    ASSERT_TRUE(m.db.paymentMethodsPut({{"id", 1}}));
    ASSERT_TRUE(m.db.totalToCollectPut({{"id", 1}, {"totalToCollect", 10}}));
    ASSERT_TRUE(m.db.provisionalConsecutivePut({{"id", "01H"}}));
    ASSERT_TRUE(m.db.writeQueryCache("{}"));

    ASSERT_TRUE(m.db.cleanDB());
    EXPECT_EQ(m.db.invoicesTotal(), 0);
    EXPECT_EQ(m.db.pendingInvoicesTotal(), 0);
    EXPECT_TRUE(m.db.getAllInvoicesFe().empty());
    EXPECT_TRUE(m.db.paymentMethodsGetAll().empty());
    EXPECT_TRUE(m.db.totalToCollectGetAll().empty());
    EXPECT_TRUE(m.db.provisionalConsecutiveGetAll().empty());
    EXPECT_FALSE(m.db.readQueryCache());
    EXPECT_EQ(m.db.itemsTotal(kCompany), 1);
    EXPECT_EQ(m.db.contactsTotal(kCompany), 1);
}

TEST(LocalDatabaseStores, QueryCacheReadWriteRemove) {
    MemoryDb m;
    EXPECT_TRUE(m.db.keyValueExists());
    EXPECT_FALSE(m.db.readQueryCache());
    EXPECT_TRUE(m.db.writeQueryCache("v1"));
    // The second write replaces the first, and the read must return "v2" alone.
    EXPECT_TRUE(m.db.writeQueryCache("v2"));
    EXPECT_EQ(m.db.readQueryCache(), "v2");
    m.db.removeQueryCache();
    EXPECT_FALSE(m.db.readQueryCache());
}

TEST(LocalDatabaseStores, WithoutStartReadsAreEmptyAndWritesFail) {
    VirtualClock clock;
    // startDB is deliberately not called. Reads must then give their usual empty results, and the
    // writes must report failure in their own convention: false from some, a filled optional from
    // others.
    LocalDatabase db(clock);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.itemsTotal(kCompany), 0);
    EXPECT_TRUE(db.itemsGetAll(kCompany).empty());
    EXPECT_FALSE(db.itemsFindByBarcode(kCompany, QStringLiteral("1")));
    EXPECT_EQ(db.getClientById(1), json::object());
    EXPECT_FALSE(db.itemsBulkPut(kCompany, {item("1")}));
    EXPECT_TRUE(db.itemsPut(kCompany, item("1")).has_value());
    EXPECT_TRUE(db.contactsBulkPut(kCompany, {{{"id", 1}}}));  // loading goes on regardless
    EXPECT_FALSE(db.contactsPut(kCompany, {{"id", 1}}));
    EXPECT_FALSE(db.invoicesPut({{"id", "a"}}));
    EXPECT_TRUE(db.invoicesRemove(QStringLiteral("a")).has_value());
    EXPECT_TRUE(db.removeInvoiceFe(QStringLiteral("a")).has_value());
    EXPECT_FALSE(db.keyValueExists());
    EXPECT_FALSE(db.writeQueryCache("x"));
}

TEST(TotalToCollect, SliceMirrorsTheStoreWithOneBalancePerClient) {
    MemoryDb m;
    tendra::Store store;
    store.registerSlice<TotalToCollectSlice>();
    EXPECT_TRUE(putTotalToCollect(store, m.db, 42, "1500.50"));
    EXPECT_EQ(storedTotalToCollect(store, "42"), "1500.50");
    // The number 42 and the text "42" name the same client, so this overwrites the first balance.
    // The value keeps the type it was given: text before, a number now.
    EXPECT_TRUE(putTotalToCollect(store, m.db, "42", 2000));
    EXPECT_EQ(storedTotalToCollect(store, 42), 2000);
    EXPECT_TRUE(putTotalToCollect(store, m.db, 7, nullptr));
    EXPECT_TRUE(storedTotalToCollect(store, 7).is_null());
    EXPECT_TRUE(storedTotalToCollect(store, 8).is_null());
    // Clients 42 and 7 have a row each. The null balance of client 7 is stored too, although
    // reading it looks the same as reading client 8, who was never written.
    EXPECT_EQ(m.db.totalToCollectGetAll().size(), 2u);

    tendra::Store fresh;
    fresh.registerSlice<TotalToCollectSlice>();
    loadTotalToCollect(fresh, m.db);
    // Loading from the database must rebuild exactly the slice that the single writes built up, so
    // keys and value types have to agree on both paths.
    EXPECT_EQ(fresh.get<TotalToCollectSlice>(), store.get<TotalToCollectSlice>());
}

TEST(ProvisionalConsecutive, SliceFollowsEveryWrite) {
    MemoryDb m;
    tendra::Store store;
    store.registerSlice<ProvisionalConsecutiveSlice>();
    const json counter = {{"id", "01JFAKEULID0000000000000000"}, {"prefix", "PT"}, {"current", 1}, {"idStation", "2"}};
    EXPECT_TRUE(putProvisionalConsecutive(store, m.db, counter));
    ASSERT_EQ(store.get<ProvisionalConsecutiveSlice>().list.size(), 1u);
    EXPECT_TRUE(updateProvisionalConsecutive(store, m.db, QStringLiteral("01JFAKEULID0000000000000000"), {{"current", 2}}));
    EXPECT_EQ(store.get<ProvisionalConsecutiveSlice>().list[0]["current"], 2);
    // A failed write must leave the slice alone, otherwise it would show a counter that the
    // database does not hold.
    EXPECT_FALSE(updateProvisionalConsecutive(store, m.db, QStringLiteral("missing"), {{"current", 9}}));
    EXPECT_EQ(store.get<ProvisionalConsecutiveSlice>().list.size(), 1u);
}

// ---- the file ----------------------------------------------------------------------------------

TEST(LocalDatabaseFile, StartCreatesAPrivateWalFileAndReopeningKeepsData) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("posv2.sqlite"));
    // Only the main path is passed to startDB; the key-value file is expected next to it under
    // this name.
    const QString kvPath = dir.filePath(QStringLiteral("keyval.sqlite"));
    {
        VirtualClock clock;
        LocalDatabase db(clock);
        ASSERT_TRUE(db.startDB(path));
        EXPECT_TRUE(db.startDB(dir.filePath(QStringLiteral("other.sqlite"))));  // already open: nothing happens
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("other.sqlite"))));
        ASSERT_TRUE(db.itemsBulkPut(kCompany, {item("1")}));
        ASSERT_TRUE(db.invoicesPut({{"id", "a"}, {"timestamp", 1}}));
        ASSERT_TRUE(db.writeQueryCache("cache"));
        EXPECT_TRUE(db.keyValueExists());
        // The modes are checked while the database is open, because SQLite normally deletes the
        // -wal file when the last connection closes.
        for (const QString& file : {path, path + QStringLiteral("-wal"), kvPath}) {
            EXPECT_EQ(fileMode(file), 0600u) << file.toStdString();
        }
    }
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), "6");
    // WAL mode is recorded in the database file itself, so a fresh connection can still see it
    // after LocalDatabase has closed.
    EXPECT_EQ(pragma(path, "PRAGMA journal_mode"), "wal");

    VirtualClock clock;
    LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(path));
    EXPECT_EQ(db.itemsTotal(kCompany), 1);
    EXPECT_EQ(db.invoicesTotal(), 1);
    EXPECT_EQ(db.readQueryCache(), "cache");
}

TEST(LocalDatabaseFile, OlderSchemaIsUpgradedInPlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("posv2.sqlite"));
    {
        tendra::sql::Database raw;
        raw.open(path);
        // Builds a version 5 file that holds only an items table, with no columns for barcode or
        // category. Those values exist just inside the JSON text of the row.
        raw.exec("PRAGMA user_version = 5; CREATE TABLE items (id PRIMARY KEY NOT NULL, data TEXT NOT NULL, name, company);");
        raw.prepare("INSERT INTO items (id, data, name, company) VALUES ('7', ?, 'Old', 'c1')")
            .bind(1, json{{"id", "7"}, {"name", "Old"}, {"company", "c1"}, {"barcode", "ABC"}, {"itemCategory", {{"id", 3}}}}.dump())
            .run();
    }
    VirtualClock clock;
    LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(path));
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), "6");
    EXPECT_EQ(db.itemsTotal(kCompany), 1);
    // Finding the row by barcode and by category shows that the upgrade made both searchable from
    // the stored JSON.
    EXPECT_EQ(idOf(db.itemsFindByBarcode(kCompany, QStringLiteral("abc"))), "7");
    EXPECT_EQ(idsOf(db.itemsByCategory(kCompany, {QStringLiteral("3")})), json({"7"}));
    // The old file had no table for invoices, so this write works only if the upgrade created it.
    EXPECT_TRUE(db.invoicesPut({{"id", "a"}}));
}

namespace {

// Installed in a child process: kills it while the 2,500th item row is being written.
int killMidBatch(sqlite3* connection, const char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(
        connection,
        [](void*, int, const char*, const char* table, sqlite3_int64) {
            static int rows = 0;
            // Only rows of the items table count, so writes to other tables do not shift the
            // moment of the kill. SIGKILL cannot be caught: no destructor runs and no rollback is
            // issued. SQLite does not call update hooks for WITHOUT ROWID tables, so the test
            // depends on items being an ordinary table.
            if (std::string_view(table) == "items" && ++rows == 2500) std::raise(SIGKILL);
        },
        nullptr);
    return SQLITE_OK;
}

}  // namespace

TEST(LocalDatabaseFile, ProcessKilledDuringABatchWriteLeavesTheStoreWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("posv2.sqlite"));
    // Makes count items with consecutive ids from first, each with its own barcode: id 1000 gets
    // "7000".
    auto page = [](int first, int count) {
        std::vector<json> rows;
        for (int i = first; i < first + count; ++i) rows.push_back(item(std::to_string(i), barcodeField(std::to_string(i * 7))));
        return rows;
    };
    {
        VirtualClock clock;
        LocalDatabase db(clock);
        ASSERT_TRUE(db.startDB(path));
        ASSERT_TRUE(db.itemsBulkPut(kCompany, page(0, 100)));
    }

    // The block above has closed its database before the fork, since an SQLite connection must not
    // be carried into a child process.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Registered after the fork, so the hook exists only in the child and the parent can
        // reopen the file normally. The cast is needed because the SQLite function takes a pointer
        // to a function without parameters.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(killMidBatch));
        VirtualClock clock;
        LocalDatabase db(clock);
        // _exit ends the child without running the test framework's cleanup. The codes tell the
        // two unexpected endings apart: 2 for a failed start, 3 for a batch that was never
        // interrupted.
        if (!db.startDB(path, QStringLiteral(":memory:"))) _exit(2);
        db.itemsBulkPut(kCompany, page(1000, 5000));
        _exit(3);  // not reached: the hook kills the process first
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If the child exited by itself, the kill never happened and the checks below would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    VirtualClock clock;
    LocalDatabase db(clock);
    ASSERT_TRUE(db.startDB(path));
    const int total = db.itemsTotal(kCompany);
    // The interrupted batch must count entirely or not at all: the 100 rows from before, or those
    // plus 5000. Any total in between would mean that part of a batch was kept.
    EXPECT_TRUE(total == 100 || total == 5100) << total;
    EXPECT_EQ(pragma(path, "PRAGMA integrity_check"), "ok");
    // Ids 100 to 109 overlap neither 0 to 99 nor 1000 to 5999, so all ten are new rows under
    // either total. This also shows that the file still accepts writes.
    ASSERT_TRUE(db.itemsBulkPut(kCompany, page(100, 10)));
    EXPECT_EQ(db.itemsTotal(kCompany), total + 10);
}
