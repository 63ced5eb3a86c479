/*
 * Checks that the demo records fit together well enough for the point of sale to work with them.
 * One group of tests runs once per demo company: it seeds a store, reads the records back and
 * follows their references, such as stations to numerations and banks, kits to items and settings
 * to accounts. Another group checks the generated catalogue for repeatability and, at a larger
 * size, for unique keys. Small helpers turn ids into text first, because records may hold them as
 * strings or as numbers.
 */
#include "sandbox/DemoData.h"
#include "sandbox/Storage.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tendra::sandbox {
// Names parameterized tests by country instead of dumping the record's bytes.
void PrintTo(const DemoCompany& company, std::ostream* out) { *out << company.country; }
}  // namespace tendra::sandbox

namespace {

using nlohmann::json;
using tendra::sandbox::DemoCompany;
using tendra::sandbox::Storage;
using tendra::sandbox::demoCompanies;

// Integers and strings give the same key, so 12 and "12" match. Other values, null and fractions
// included, give an empty string, which callers treat as absent.
std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    return {};
}

// The first twelve digits are weighted 1, 3, 1, 3 and so on, and the last one lifts the sum to a
// multiple of ten. For 1234567890128 the sum is 26 + 3 × 22 = 92, so the check digit is 8.
bool isValidEan13(const std::string& code) {
    if (code.size() != 13) return false;
    int sum = 0;
    for (std::size_t i = 0; i < 13; ++i) {
        if (code[i] < '0' || code[i] > '9') return false;
        if (i < 12) sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    // The outer % 10 is for a sum that is already a multiple of ten, where 10 - 0 would give 10
    // instead of the digit 0.
    return (10 - sum % 10) % 10 == code[12] - '0';
}

std::string barcodeOf(const json& item) {
    // The barcode is one of the item's custom fields, not a property of its own. A missing list
    // and a list without a barcode both end in an empty string.
    for (const json& field : item.value("customFields", json::array())) {
        if (field.value("key", "") == "barcode") return textOf(field.value("value", json()));
    }
    return {};
}

std::string referenceOf(const json& item) {
    // The reference may be plain or an object holding it under the same key; both shapes give the
    // same text.
    const json reference = item.value("reference", json());
    return reference.is_object() ? textOf(reference.value("reference", json())) : textOf(reference);
}

bool hasNonAscii(const std::string& text) {
    // The unsigned type matters: where char is signed, the bytes of an accented UTF-8 letter are
    // negative and would never reach 0x80.
    for (unsigned char c : text) {
        if (c >= 0x80) return true;
    }
    return false;
}

std::map<std::string, json> byId(const std::vector<json>& records) {
    std::map<std::string, json> map;
    // emplace keeps the first record of a repeated id and silently drops later ones, so this map
    // cannot reveal duplicates. The catalogue test at the end looks for those with sets.
    for (const json& record : records) map.emplace(textOf(record.at("id")), record);
    return map;
}

bool isExpired(const json& numeration) {
    const json end = numeration.value("endDate", json());
    // Comparing as text orders dates correctly as long as they are written year first with padded
    // parts, like the cutoff. Because the cutoff is fixed, the result does not drift with the
    // clock. No end date means not expired.
    return end.is_string() && end.get<std::string>() < "2026-12-01";
}

bool isExhausted(const json& numeration) {
    const std::string max = textOf(numeration.value("maxInvoiceNumber", json()));
    // The next number may equal the maximum and still be used: with a maximum of 500, next 500 is
    // fine and 501 is exhausted. An absent maximum means no limit.
    return !max.empty() && numeration.at("nextInvoiceNumber").get<long long>() > std::stoll(max);
}

// What the point of sale looks for when it needs the country's walk-in client.
struct WalkIn {
    const char* country;
    const char* name;
    const char* identification;  // nullptr: looked up by name alone
};

// Rows must keep the order of demoCompanies(), because the first test compares the two by
// position. A new country needs its row at the same place.
const WalkIn kWalkIns[] = {
    {"colombia", "Consumidor final", "222222222222"},
    {"mexico", "Público en General", "XAXX010101000"},
    {"costaRica", "Cliente de contado", "100000000"},
    {"peru", "Cliente general", "00000000"},
    {"argentina", "Consumidor final", "1"},
    {"panama", "Consumidor final", nullptr},
    {"republicaDominicana", "Consumidor final", nullptr},
    {"spain", "Público en general", "X0101010Y"},
    {"usa", "POS", nullptr},
    {"other", "POS", nullptr},
};

TEST(DemoCompanies, OneCompanyPerCountryInTheFixedOrder) {
    const auto& companies = demoCompanies();
    ASSERT_EQ(companies.size(), std::size(kWalkIns));
    std::set<std::string> ids, globalUserIds;
    for (std::size_t i = 0; i < companies.size(); ++i) {
        const DemoCompany& company = companies[i];
        EXPECT_EQ(company.country, kWalkIns[i].country);
        EXPECT_FALSE(company.name.empty());
        EXPECT_TRUE(ids.insert(company.id).second) << company.id;
        // Compares addresses: the lookup must return the entry of the shared list itself, not a
        // copy.
        EXPECT_EQ(tendra::sandbox::findDemoCompany(company.id), &company);
        EXPECT_EQ(company.admin.role, "admin");
        EXPECT_EQ(company.cashier.role, "cashier");
        EXPECT_NE(company.admin.id, company.cashier.id);
        // Admins and cashiers go into one set, so a global id may not repeat across roles or
        // across companies.
        EXPECT_TRUE(globalUserIds.insert(company.admin.idGlobal).second);
        EXPECT_TRUE(globalUserIds.insert(company.cashier.idGlobal).second);
    }
    EXPECT_EQ(&demoCompanies(), &companies);
    EXPECT_EQ(tendra::sandbox::findDemoCompany("no-such-company"), nullptr);
}

// GoogleTest builds a new fixture for each test and company, so every body starts with its own
// Storage object, already seeded by SetUp.
class SeededCompany : public ::testing::TestWithParam<DemoCompany> {
protected:
    void SetUp() override { tendra::sandbox::seedCompany(storage, GetParam()); }
    std::vector<json> list(const char* collection) { return storage.list(collection, GetParam().id); }

    Storage storage;
};

TEST_P(SeededCompany, CompanyAndUsersWithTheirPermissions) {
    const DemoCompany& company = GetParam();
    // Companies are stored under the scope "_", while users and the collections read through
    // list() are stored under the company's id.
    const auto record = storage.get("companies", "_", company.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("applicationVersion"), company.country);
    EXPECT_EQ(record->at("name"), company.name);
    EXPECT_TRUE(record->at("decimalPrecision").is_number_integer());
    EXPECT_TRUE(record->at("currency").at("code").is_string());

    for (const auto* user : {&company.admin, &company.cashier}) {
        const auto stored = storage.get("users", company.id, user->id);
        ASSERT_TRUE(stored) << user->role;
        EXPECT_EQ(stored->at("idGlobal"), user->idGlobal);
        EXPECT_EQ(stored->at("email"), user->email);
        // The stored role of the cashier is "user", which differs from the "cashier" in the
        // DemoCompany entry.
        EXPECT_EQ(stored->at("role"), user == &company.admin ? "admin" : "user");
        // The service sends permissions as JSON text.
        ASSERT_TRUE(stored->at("permissions").is_string());
        const json permissions = json::parse(stored->at("permissions").get<std::string>());
        int denied = 0;
        for (const auto& [resource, actions] : permissions.items()) {
            for (const auto& [action, value] : actions.items()) {
                // Values are not all text, since the discount limit is a number. Comparing a
                // number with a string is just false, so no type check is needed.
                if (value == "deny") ++denied;
            }
        }
        if (user == &company.admin) {
            EXPECT_EQ(denied, 0);
        } else {
            EXPECT_EQ(permissions["invoices"]["void"], "deny");
            EXPECT_EQ(permissions["invoices"]["edit-items-prices"], "deny");
            EXPECT_EQ(permissions["contacts"]["view"], "allow");
            EXPECT_LT(permissions["invoices"]["max-discount-allow"].get<int>(), 100);
        }
    }
}

TEST_P(SeededCompany, WalkInClientAsThePointOfSaleLooksItUp) {
    const WalkIn* expected = nullptr;
    for (const WalkIn& walkIn : kWalkIns) {
        if (GetParam().country == walkIn.country) expected = &walkIn;
    }
    ASSERT_TRUE(expected);
    int found = 0;
    for (const json& client : list("contacts")) {
        if (client.at("name") != expected->name) continue;
        if (expected->identification && textOf(client.value("identification", json())) != expected->identification) continue;
        ++found;
        EXPECT_EQ(client.at("status"), "active");
        EXPECT_EQ(client.at("type"), json::array({"client"}));
        EXPECT_FALSE(textOf(client.at("id")).empty());
    }
    // Exactly one match is required: with none the lookup finds nobody, and with two it would be
    // ambiguous.
    EXPECT_EQ(found, 1);
}

TEST_P(SeededCompany, StationsPointAtUsableRecords) {
    const auto numerations = byId(list("numerations"));
    const auto warehouses = byId(list("warehouses"));
    const auto banks = byId(list("banks"));
    const auto priceLists = byId(list("priceLists"));
    const auto stations = list("stations");
    // A reference counts as usable when the record exists and is active. An unknown id gives false
    // instead of an exception, so the failure can name the station.
    auto active = [](const std::map<std::string, json>& records, const json& id) {
        auto found = records.find(textOf(id));
        return found != records.end() && found->second.value("status", "") == "active";
    };
    int inactive = 0, restricted = 0;
    for (const json& station : stations) {
        EXPECT_EQ(station.at("idCompany"), GetParam().id);
        // Inactive stations are counted but their references are not followed, so those may point
        // at unusable records without failing here.
        if (!station.at("isActive").get<bool>()) {
            ++inactive;
            continue;
        }
        for (const json& user : station.at("users")) {
            // Counts user entries, not stations. They name the user by idGlobal, not by the id
            // under which the users collection stores it.
            ++restricted;
            EXPECT_EQ(user.at("idUser"), GetParam().admin.idGlobal);
        }
        const std::string name = station.at("name");
        EXPECT_TRUE(active(warehouses, station.at("idWarehouse"))) << name;
        EXPECT_TRUE(active(priceLists, station.at("idPriceList"))) << name;
        for (const char* bank : {"idCash", "idDebit", "idCredit", "idTransfer", "baseBank", "closeBank"}) {
            EXPECT_TRUE(active(banks, station.at(bank))) << name << " " << bank;
        }
        // An assertion that stops the test, because at() on the next line would throw for an
        // unknown id.
        ASSERT_TRUE(active(numerations, station.at("idNumberTemplate"))) << name;
        const json& sale = numerations.at(textOf(station.at("idNumberTemplate")));
        EXPECT_FALSE(isExpired(sale) || isExhausted(sale)) << name;
        EXPECT_TRUE(sale.at("documentType") == "saleTicket" || sale.at("documentType") == "invoice") << name;
        const std::pair<const char*, const char*> kinds[] = {{"idCashReceiptNumberTemplate", "transactionIn"},
                                                             {"idRefundNumberTemplate", "creditNote"},
                                                             {"idInvoiceNumberTemplate", "invoice"}};
        for (const auto& [field, documentType] : kinds) {
            // These three may be null, meaning none is set. Otherwise the numeration must be
            // active and of the matching document type; expiry and remaining numbers are checked
            // for the sale numeration alone.
            if (station.at(field).is_null()) continue;
            ASSERT_TRUE(active(numerations, station.at(field))) << name << " " << field;
            EXPECT_EQ(numerations.at(textOf(station.at(field))).at("documentType"), documentType) << name;
        }
    }
    EXPECT_GE(inactive, 1);
    EXPECT_GE(restricted, 1);
    // Leaves out the inactive ones, so at least two stations must have gone through the reference
    // checks above.
    EXPECT_GE(stations.size() - static_cast<std::size_t>(inactive), 2U);
}

// Cash movements are booked against the chart: income and expense roots with children, the
// company's default accounts among the usable ones, and accounts that refuse movements.
TEST_P(SeededCompany, TheChartOffersAccountsForCashMovementsAndShiftsHaveAHistory) {
    const auto accounts = byId(list("accountingCategories"));
    std::set<std::string> rootTypes;
    int readOnly = 0, blocked = 0;
    for (const auto& [id, account] : accounts) {
        // A null parent marks a root. Any other parent must be in the same chart, or the account
        // would hang outside the tree.
        const json parent = account.at("idParent");
        if (parent.is_null()) rootTypes.insert(account.at("type").get<std::string>());
        else EXPECT_TRUE(accounts.count(textOf(parent))) << id;
        // Each comparison adds 0 or 1. readOnly is a boolean, whereas blocked is the text "yes" or
        // "no".
        readOnly += account.at("readOnly") == true;
        blocked += account.at("blocked") == "yes";
    }
    EXPECT_TRUE(rootTypes.count("income") && rootTypes.count("expense"));
    EXPECT_GE(readOnly, 1);
    EXPECT_GE(blocked, 1);
    const json settings = storage.get("companies", "_", GetParam().id)->at("localSettings");
    for (const auto& [key, type] : {std::pair{"idCategoryDefaultIncome", "income"}, std::pair{"idCategoryDefaultExpense", "expense"}}) {
        const json& account = accounts.at(textOf(settings.at(key)));
        EXPECT_EQ(account.at("type"), type);
        EXPECT_FALSE(account.at("readOnly").get<bool>());
        EXPECT_EQ(account.at("blocked"), "no");
    }

    const auto shifts = list("shifts");
    // A company without shifts must have no history at all, and the checks after this do not apply
    // to it.
    if (settings.at("shiftsEnabled") != true) {
        EXPECT_TRUE(shifts.empty());
        return;
    }
    ASSERT_GE(shifts.size(), 2u);
    for (const json& shift : shifts) {
        EXPECT_EQ(shift.at("status"), "closed");
        // Compares the times as text, which needs the same year-first layout on both sides. Equal
        // times fail too.
        EXPECT_LT(shift.at("start").get<std::string>(), shift.at("end").get<std::string>());
        EXPECT_TRUE(shift.at("cash").is_number());
        EXPECT_TRUE(shift.at("currencies").is_string());
    }
}

TEST_P(SeededCompany, NumerationsIncludeExpiredExhaustedAndNearlyExhaustedOnes) {
    int expired = 0, exhausted = 0, nearlyExhausted = 0;
    for (const json& numeration : list("numerations")) {
        for (const char* field : {"prefix", "nextInvoiceNumber", "maxInvoiceNumber", "endDate", "documentType",
                                  "isElectronic", "status", "autoincrement"}) {
            // Requires the key, not a value: null passes, for instance for a numeration without a
            // maximum. Inactive numerations are held to this as well, because they are skipped
            // later.
            EXPECT_TRUE(numeration.contains(field)) << numeration.at("name") << " " << field;
        }
        if (numeration.at("status") != "active") continue;
        expired += isExpired(numeration);
        exhausted += isExhausted(numeration);
        const std::string max = textOf(numeration.value("maxInvoiceNumber", json()));
        if (!max.empty() && !isExpired(numeration)) {
            // A difference of 0 still leaves one number, so 0 to 4 stands for one to five usable
            // ones: maximum 100 and next 97 give 3, with four numbers left. A negative difference
            // is exhausted and does not count.
            const long long left = std::stoll(max) - numeration.at("nextInvoiceNumber").get<long long>();
            nearlyExhausted += left >= 0 && left < 5;
        }
    }
    EXPECT_GE(expired, 1);
    EXPECT_GE(exhausted, 1);
    EXPECT_GE(nearlyExhausted, 1);
}

TEST_P(SeededCompany, FixedItemsAreFindableAndKitsReferToThem) {
    int barcodeFields = 0;
    for (const json& field : list("customFields")) barcodeFields += field.at("key") == "barcode";
    EXPECT_EQ(barcodeFields, 1);

    std::set<std::string> types;
    for (const json& item : list("items")) {
        types.insert(item.at("type").get<std::string>());
        const std::string barcode = barcodeOf(item);
        if (!barcode.empty()) {
            EXPECT_TRUE(isValidEan13(barcode)) << barcode;
            // The search must return this item alone, so two items of the company sharing a
            // barcode fail here.
            const auto found = storage.search("items", GetParam().id, QString::fromStdString(barcode), "barcode");
            ASSERT_EQ(found.size(), 1U) << barcode;
            EXPECT_EQ(found[0].at("id"), item.at("id"));
        }
        for (const json& part : item.value("subitems", json::array())) {
            // Kits point at their parts by id, so each part must exist as an item of the same
            // company; the variants below follow the same rule.
            EXPECT_TRUE(storage.get("items", GetParam().id, textOf(part.at("item").at("id")))) << item.at("name");
        }
        for (const json& variant : item.value("itemVariants", json::array())) {
            EXPECT_TRUE(storage.get("items", GetParam().id, textOf(variant.at("id")))) << item.at("name");
        }
    }
    for (const char* type : {"simple", "product", "service", "kit", "variantParent", "variant"}) {
        EXPECT_TRUE(types.count(type)) << type;
    }
}

// The lambda names each run after its country. GoogleTest needs these names to be unique and made
// of letters, digits or underscores, so a country code with a hyphen would not work.
INSTANTIATE_TEST_SUITE_P(EveryCountry, SeededCompany, ::testing::ValuesIn(demoCompanies()),
                         [](const ::testing::TestParamInfo<DemoCompany>& info) { return info.param.country; });

TEST(DemoCatalogue, SameInputsGiveTheSameRecords) {
    for (const DemoCompany* company : {&demoCompanies()[0], &demoCompanies()[7]}) {
        Storage first, second;
        tendra::sandbox::seedCatalogue(first, *company, 450, 60);
        tendra::sandbox::seedCatalogue(second, *company, 450, 60);
        EXPECT_EQ(first.list("items", company->id), second.list("items", company->id));
        EXPECT_EQ(first.list("contacts", company->id), second.list("contacts", company->id));
        // A record depends on the company and its index, not on how many are generated: number 123
        // out of 450 equals the one made by itself. Just the catalogue is seeded here, so list
        // position and index line up.
        EXPECT_EQ(first.list("items", company->id).at(123), tendra::sandbox::generateItem(*company, 123));
        EXPECT_EQ(first.list("contacts", company->id).at(42), tendra::sandbox::generateClient(*company, 42));
    }
    // Another company gets another catalogue.
    EXPECT_NE(tendra::sandbox::generateItem(demoCompanies()[0], 5).at("name"),
              tendra::sandbox::generateItem(demoCompanies()[1], 5).at("name"));
}

TEST(DemoCatalogue, SeedsInsideTheCallersTransaction) {
    Storage storage;
    const DemoCompany& company = demoCompanies()[2];
    // Opened before seeding, so both seeding functions have to work while a transaction is already
    // in progress.
    auto transaction = storage.transaction();
    tendra::sandbox::seedCompany(storage, company);
    tendra::sandbox::seedCatalogue(storage, company, 10, 5);
    transaction.commit();
    // Strictly more than 10, because the company's fixed items come on top of the ten generated
    // ones.
    EXPECT_GT(storage.count("items", company.id), 10);
}

// Every record of the catalogue is distinct where the point of sale keys on it, for every country.
TEST(DemoCatalogue, UniqueKeysValidBarcodesAndSpanishNames) {
    constexpr int kItems = 1200, kClients = 400;
    for (const DemoCompany& company : demoCompanies()) {
        SCOPED_TRACE(company.country);
        Storage storage;
        tendra::sandbox::seedCompany(storage, company);
        // Fixed and generated records share the store, so the sets below also catch a generated
        // key that collides with a fixed one.
        tendra::sandbox::seedCatalogue(storage, company, kItems, kClients);
        const auto items = storage.list("items", company.id);
        const auto contacts = storage.list("contacts", company.id);
        ASSERT_GE(items.size(), static_cast<std::size_t>(kItems));
        ASSERT_GE(contacts.size(), static_cast<std::size_t>(kClients));

        std::set<std::string> ids, references, barcodes;
        int accented = 0, kits = 0;
        const json precision = storage.get("companies", "_", company.id)->at("decimalPrecision");
        for (const json& item : items) {
            EXPECT_TRUE(ids.insert(textOf(item.at("id"))).second) << item.at("id");
            // An item without a reference gives an empty string, and a second one would count as a
            // duplicate, so at most one item may lack it.
            EXPECT_TRUE(references.insert(referenceOf(item)).second) << referenceOf(item);
            const std::string barcode = barcodeOf(item);
            // Barcodes are optional. Without this check, the second item lacking one would look
            // like a duplicate.
            if (!barcode.empty()) {
                EXPECT_TRUE(isValidEan13(barcode)) << barcode;
                EXPECT_TRUE(barcodes.insert(barcode).second) << barcode;
            }
            EXPECT_EQ(item.at("status"), "active");
            accented += hasNonAscii(item.at("name").get<std::string>());
            for (const json& price : item.at("price")) {
                ASSERT_TRUE(price.at("price").is_number());
                if (precision == 0) {
                    // Looks at the JSON type, not the value: 1500.0 would fail where 1500 passes.
                    EXPECT_TRUE(price.at("price").is_number_integer()) << price;
                }
            }
            if (item.at("type") == "kit") {
                ++kits;
                ASSERT_FALSE(item.at("subitems").empty());
                for (const json& part : item.at("subitems")) {
                    EXPECT_TRUE(storage.get("items", company.id, textOf(part.at("item").at("id"))));
                    EXPECT_GT(part.at("quantity").get<int>(), 0);
                }
            }
        }
        // The limits scale with the constants: 1200 items call for at least 6 kits and more than
        // 240 names with a non-ASCII letter, and 400 clients for more than 80 such names.
        EXPECT_GE(kits, kItems / 200);
        EXPECT_GT(accented, kItems / 5);

        std::set<std::string> clientIds, identifications;
        int accentedClients = 0;
        for (const json& client : contacts) {
            EXPECT_TRUE(clientIds.insert(textOf(client.at("id"))).second) << client.at("id");
            const std::string identification = textOf(client.value("identification", json()));
            // Clients may lack an identification, so empty ones stay out of the uniqueness check.
            if (!identification.empty()) {
                EXPECT_TRUE(identifications.insert(identification).second) << identification;
            }
            EXPECT_EQ(client.at("type"), json::array({"client"}));
            EXPECT_EQ(client.at("status"), "active");
            accentedClients += hasNonAscii(client.at("name").get<std::string>());
        }
        EXPECT_GT(accentedClients, kClients / 5);
    }
}

}  // namespace
