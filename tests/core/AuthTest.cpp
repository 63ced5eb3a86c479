/*
 * Checks the functions that read the signed-in user, the company, the station and the device
 * options out of loosely typed JSON records. The tests are mostly tables: each row builds a
 * record, passes it to a helper and compares the answer, with SCOPED_TRACE naming the row that
 * failed. Recurring themes are ids and numbers that arrive as text or as numbers, and the answer
 * given when a member is absent, null or unreadable. The slice tests also write state out and load
 * it into a second Store, so that nothing held in memory can hide a lost value.
 */
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/DeviceSettings.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Snapshot.h"
#include "core/Station.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {
// Runs the raw record through normalizeUserRecord before storing it, so the tests see the user in
// its normalized shape and not exactly as they wrote it.
AuthSlice authWith(json user) {
    AuthSlice auth;
    auth.user = normalizeUserRecord(std::move(user));
    return auth;
}
}  // namespace

TEST(Permissions, AbsentEntriesAllowAndAUserWithoutPermissionsIsAllowedNothing) {
    // The three invoice entries cover a refusal, a grant and a value that is neither. The contacts
    // entry is an empty object, which separates a known resource without the action from a
    // resource that is missing altogether.
    const json permissions = {{"invoices", {{"void", "deny"}, {"index", "allow"}, {"max-discount-allow", 10}}},
                              {"contacts", json::object()}};
    struct Case {
        const char* name;
        json user;
        const char* action;
        const char* resource;
        bool allowed;
    };
    // Two defaults pull in opposite directions. Once permissions can be read, an action or
    // resource they do not mention is allowed; when the permissions themselves are missing, null
    // or unparsable, everything asked here is refused. dump() gives the permissions as JSON text,
    // and one row passes them as an object to show that both forms work.
    const Case cases[] = {
        {"an allowed entry", {{"permissions", permissions.dump()}}, "index", "invoices", true},
        {"a denied entry", {{"permissions", permissions.dump()}}, "void", "invoices", false},
        {"an absent action", {{"permissions", permissions.dump()}}, "edit", "contacts", true},
        {"an absent resource", {{"permissions", permissions.dump()}}, "open", "pos-cashier", true},
        {"a value that is not allow", {{"permissions", permissions.dump()}}, "max-discount-allow", "invoices", false},
        {"permissions already parsed", {{"permissions", permissions}}, "void", "invoices", false},
        {"no permissions member", json::object(), "index", "invoices", false},
        {"unreadable permissions text", {{"permissions", "{not json"}}, "index", "invoices", false},
        {"null permissions", {{"permissions", nullptr}}, "open", "pos-cashier", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasPermissionTo(authWith(c.user), c.action, c.resource), c.allowed);
    }
    // The entry that hasPermissionTo refuses above, because 10 is not "allow", is still readable
    // as a plain value. Limits of this kind have to be fetched with permissionValue.
    EXPECT_EQ(permissionValue(authWith({{"permissions", permissions.dump()}}), "max-discount-allow", "invoices"), 10);
}

TEST(Permissions, StationUseFollowsTheStationsUserList) {
    // One id is text and the other a number on purpose: the user's "78" below must match the
    // numeric 78.
    const json listed = {{"users", {{{"idUser", "77"}}, {{"idUser", 78}}}}};
    struct Case {
        const char* name;
        json user;
        json station;
        bool allowed;
    };
    // The administrator has id 1, which is not on the list, so the role alone lets that row pass.
    // An empty list restricts nobody, and a user without a global id is let through even though
    // the list has entries.
    const Case cases[] = {
        {"an administrator", {{"role", "admin"}, {"idGlobal", "1"}}, listed, true},
        {"a user on the list", {{"role", "user"}, {"idGlobal", "77"}}, listed, true},
        {"a numeric id on the list", {{"role", "user"}, {"idGlobal", "78"}}, listed, true},
        {"a user off the list", {{"role", "user"}, {"idGlobal", "79"}}, listed, false},
        {"a station without a list", {{"role", "user"}, {"idGlobal", "79"}}, {{"users", json::array()}}, true},
        {"a user without a global id", {{"role", "user"}}, listed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canUseStation(authWith(c.user), c.station), c.allowed);
    }
}

TEST(CompanyValues, DefaultsAndDerivedValuesReadTheCompanyRecord) {
    // A slice with no user or company record, as before sign-in. The helpers must still answer,
    // each with its default.
    const AuthSlice none;
    EXPECT_EQ(decimalPrecision(none), 0);
    EXPECT_EQ(decimalSeparator(none), QStringLiteral("."));
    EXPECT_FALSE(shiftsEnabled(none));
    EXPECT_EQ(localSetting(none, "idCategoryDefaultIncome"), "5065");
    EXPECT_EQ(languageSelector(none), QStringLiteral("es"));

    // The record mixes the forms the helpers have to cope with: decimalPrecision is a number held
    // as text, providers is a JSON object held as text, and settings and localSettings are real
    // objects.
    const AuthSlice auth = authWith({{"language", "es_CO"},
                                     {"company",
                                      {{"id", 1001},
                                       {"applicationVersion", "colombia"},
                                       {"decimalPrecision", "2"},
                                       {"regime", "No responsable de IVA"},
                                       {"currency", {{"symbol", "$"}}},
                                       {"isActiveNoIvaDay", true},
                                       {"showNoIvaDaysOnItems", false},
                                       {"providers", R"({"nequi":{"state":"active"}})"},
                                       {"settings", {{"barcode", "active"}}},
                                       {"localSettings", {{"shiftsEnabled", true}}}}}});
    EXPECT_EQ(decimalPrecision(auth), 2) << "read as a number";
    EXPECT_TRUE(shiftsEnabled(auth));
    EXPECT_FALSE(shiftsConfigured(auth)) << "an absent setting takes its default";
    EXPECT_TRUE(barcodeEnabled(auth));
    EXPECT_FALSE(isActiveNoIvaDay(auth)) << "both flags are needed";
    // The regime text "No responsable de IVA" is what makes this false.
    EXPECT_FALSE(isTaxesResponsable(auth));
    EXPECT_TRUE(isExternalPaymentsActive(auth));
    EXPECT_EQ(externalProviderState(auth, "nequi"), QStringLiteral("active"));
    EXPECT_EQ(moneyFormatOf(auth).prefix, "$");
    EXPECT_EQ(moneyFormatOf(auth).decimals, 2);
}

TEST(AuthSlice, IsStoredFlatSoTheSnapshotSeesTheCompany) {
    Store store;
    store.registerSlice<AuthSlice>();
    store.set(authWith({{"id", "5"}, {"company", {{"id", 1008}, {"applicationVersion", "spain"}}}}));
    const json state = store.toJson();
    // The company sits directly under "auth", not under a "user" member. OfflineCapability reads
    // this same JSON, so moving the company would change its answer.
    EXPECT_EQ(state["auth"]["company"]["applicationVersion"], "spain");
    EXPECT_EQ(state["auth"]["version"], 1);
    EXPECT_TRUE(OfflineCapability{}.allows(state));

    Store restored;
    restored.registerSlice<AuthSlice>();
    // Loading into a fresh Store shows that the JSON form carries all that the slice's equality
    // compares.
    restored.setSliceJson("auth", state["auth"]);
    EXPECT_EQ(restored.get<AuthSlice>(), store.get<AuthSlice>());
}

TEST(StationValues, ResolveAmongActiveRecordsAndWriteTheServiceForm) {
    // Two active records, 1 and 3, around an inactive 2. With two active there is no single
    // obvious choice, which is what the fallback rows depend on.
    const json banks = json::array({{{"id", "1"}, {"status", "active"}},
                                    {{"id", 2}, {"status", "inactive"}},
                                    {{"id", "3"}, {"status", "active"}}});
    struct Case {
        const char* name;
        json station;
        json list;
        json expected;  // id or null
    };
    // The id in the station's field is compared as a number, so 3 finds "3", and the record comes
    // back with its id in the list's own form. Without a usable match, a lone active record is
    // taken. With banks, "2" points to an inactive record and two others are active, so the result
    // is null.
    const Case cases[] = {
        {"matched as numbers", {{"idDebit", 3}}, banks, "3"},
        {"an inactive match falls back to nothing with two active", {{"idDebit", "2"}}, banks, nullptr},
        {"no field with one active record takes it", json::object(), json::array({{{"id", 9}, {"status", "active"}}}), 9},
        {"no field with two active records", json::object(), banks, nullptr},
        {"no list", {{"idDebit", "1"}}, nullptr, nullptr},
        {"no station", nullptr, banks, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json found = resolveByNumber(c.station, "idDebit", c.list);
        // The null check comes first because indexing a const null json by key throws instead of
        // giving null.
        EXPECT_EQ(found.is_null() ? json() : found["id"], c.expected);
    }

    // The user list is reduced to its ids under userIds, and the entry whose idUser is null is
    // dropped, leaving just "7".
    const json form = stationWriteForm({{"id", ""},
                                        {"name", "Caja"},
                                        {"idDebit", ""},
                                        {"idWarehouse", 2},
                                        {"users", {{{"idUser", "7"}}, {{"idUser", nullptr}}}},
                                        {"isActive", true},
                                        {"channel", "pos_1"}});
    EXPECT_FALSE(form.contains("id")) << "an empty id is left out";
    EXPECT_TRUE(form["idDebit"].is_null()) << "empty ids go as null";
    EXPECT_EQ(form["idWarehouse"], 2);
    EXPECT_EQ(form["userIds"], json::array({"7"}));
    EXPECT_FALSE(form.contains("channel"));
    EXPECT_FALSE(form.contains("users"));
}

TEST(DeviceSettings, AbsentOrUnreadableOptionsMeanThePriceListAloneAndASwitchIsWrittenBack) {
    test::TempDir dir;
    SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
    Store state;
    state.registerSlice<DeviceSettingsSlice>();
    // The first pass stores nothing and so covers the absent setting. "[1]" is valid JSON but not
    // an object, and must fall back to the defaults just as broken text does.
    for (const char* stored : {"", "not json", "[1]"}) {
        SCOPED_TRACE(stored);
        if (*stored) settings.setValue(SettingsStore::kSettings, QString::fromLatin1(stored));
        loadDeviceSettings(state, settings);
        EXPECT_EQ(state.get<DeviceSettingsSlice>().values, json({{"priceList", true}}));
    }
    setDeviceSetting(state, settings, "seller", true);
    setDeviceSetting(state, settings, "priceList", false);
    // A second Store holds none of the values set above, so what it shows can only have come
    // through the settings file. It also proves that a stored false for priceList wins over the
    // default true.
    Store reread;
    reread.registerSlice<DeviceSettingsSlice>();
    loadDeviceSettings(reread, settings);
    EXPECT_EQ(reread.get<DeviceSettingsSlice>().values, json({{"priceList", false}, {"seller", true}}));
}

// Ids arrive as text or numbers; a number that is no whole long long is not an id (found by
// fuzzing the service answers: converting 6.7e19 to long long was undefined).
TEST(RecordValues, IdsOutsideTheIntegerRangeAreNotConverted) {
    struct Case {
        json value;
        QString text;
        std::optional<long long> number;
    };
    // The first value is too large even for an unsigned 64-bit integer, so the parser yields a
    // double and the text loses digits. 18446744073709551615 still fits unsigned and keeps its
    // exact text, but exceeds long long and gives no number. A double is accepted when it is whole
    // and in range, such as 3.0, while 1.5 is not.
    const Case cases[] = {
        {json::parse("66666666000000000000"), QStringLiteral("6.6666666e+19"), std::nullopt},
        {1e300, QStringLiteral("1.0000000000000001e+300"), std::nullopt},
        {-1e19, QStringLiteral("-1e+19"), std::nullopt},
        {json::parse("18446744073709551615"), QStringLiteral("18446744073709551615"), std::nullopt},
        {3.0, QStringLiteral("3"), 3},
        {-4096.0, QStringLiteral("-4096"), -4096},
        {1.5, QStringLiteral("1.5"), std::nullopt},
        {"42", QStringLiteral("42"), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(textOf(c.value), c.text);
        EXPECT_EQ(numberOf(c.value), c.number);
    }
}
