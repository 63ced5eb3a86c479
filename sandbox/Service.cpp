/*
 * Answers REST and GraphQL requests from JSON records kept in `m_storage`, which files each record
 * under a collection, a scope and an id. The scope is usually the company id, but "_" for
 * companies and print images, and the country for country tables. GraphQL reaches the code through
 * the resolvers set up by `registerGraphql`, which find the caller's session in the context; REST
 * calls enter at `rest`, which hands them to one handler per service. A handler returns nullopt
 * when it has no route for the call. Writers check first, then change a copy of the stored record
 * and put it back, so the order of checks and puts matters.
 */
#include "Service.h"

#include <QUuid>

#include "Realtime.h"
#include "Sessions.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Decimal.h"
#include "core/Json.h"
#include "core/TextFold.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <QStringList>

#include <algorithm>
#include <any>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

// The context must hold exactly a `const Session*`: `any_cast` throws `bad_any_cast` for another
// type, even a plain `Session*`. The reference points at the caller's session and lives no longer
// than it.
const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// Rows of one page of a REST list, the default and the most a request gets.
constexpr int kListPageRows = 30;

// REST list answer: the rows, or {metadata: {total}, data} when metadata was asked.
json restList(const Call& call, const std::vector<json>& rows, int total) {
    // Only the exact text "true" asks for the wrapped form; any other value, or none, gives the
    // bare array.
    if (call.param(QStringLiteral("metadata")) == QLatin1String("true")) {
        return {{"metadata", {{"total", total}}}, {"data", rows}};
    }
    return rows;
}

// GraphQL list answer: {data, metadata: {total}} paged by `batch` {start, limit}.
// The arguments of a paged list: `batch` {start, limit} and `includeMetadata`.
std::vector<std::string> pageArguments() { return {"batch", "includeMetadata"}; }

// Cuts the page in memory from the full list. With 10 records, start 8 and limit 5, indexes 8 and
// 9 are returned and the total is still 10. A `batch` that is missing or not an object gives the
// whole list.
json graphqlPage(const std::vector<json>& all, const json& arguments) {
    const json batch = arguments.value("batch", json::object());
    // A negative start is raised to 0, because the loop uses it as a vector index.
    const int start = std::max(0, batch.is_object() ? batch.value("start", 0) : 0);
    // A negative limit means no limit, while 0 gives no rows and still reports the total.
    const int limit = batch.is_object() ? batch.value("limit", -1) : -1;
    json rows = json::array();
    for (int i = start; i < static_cast<int>(all.size()) && (limit < 0 || i < start + limit); ++i) rows.push_back(all[i]);
    return {{"data", rows}, {"metadata", {{"total", all.size()}}}};
}

// "product, service" gives "product" and "service" without the blank; empty text gives an empty
// vector, so the caller's loop over it adds no filter.
std::vector<std::string> splitList(const QString& text) {
    std::vector<std::string> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.push_back(part.trimmed().toStdString());
    return out;
}

// UTC with a fixed form and milliseconds, so two of these texts sort in the order of their times.
std::string nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

// REST resources that are plain company lists: path → collection.
const std::map<std::string, std::string>& listResources() {
    // Keys are whole paths with the leading slash. `mainApi` looks them up twice: by the full path
    // for a list, and by "/" plus the first segment for one record. Note that "/categories" reads
    // `accountingCategories`, while "/item-categories" reads `categories`.
    static const std::map<std::string, std::string> resources = {
        {"/categories", "accountingCategories"},
        {"/categories/accounting/settings", "accountingCategories"},
        {"/currencies", "currencies"},
        {"/custom-fields", "customFields"},
        {"/number-templates", "numerations"},
        {"/terms", "paymentTerms"},
        {"/taxes", "taxes"},
        {"/variant-attributes", "variants"},
        {"/warehouses", "warehouses"},
        {"/price-lists", "priceLists"},
        {"/item-categories", "categories"},
        {"/sellers", "sellers"},
        {"/bank-accounts", "banks"},
        {"/cost-centers", "costCenters"},
        {"/payment-methods", "paymentMethods"},
        {"/invoices", "invoices"},
    };
    return resources;
}

// GraphQL list queries that are plain company lists: field → collection.
const std::map<std::string, std::string>& listQueries() {
    // `registerGraphql` walks this table once and makes one query per entry, so an entry here is
    // all that a plain company list needs. As in the REST table, `allCategories` and
    // `allItemCategories` read different collections.
    static const std::map<std::string, std::string> queries = {
        {"allWarehouses", "warehouses"},   {"allCustomFields", "customFields"}, {"allPriceLists", "priceLists"},
        {"allBanks", "banks"},             {"allCostCenters", "costCenters"},   {"allNumberTemplates", "numerations"},
        {"allCategories", "accountingCategories"}, {"allItemCategories", "categories"}, {"allTaxes", "taxes"},
        {"allCurrencies", "currencies"},   {"allSellers", "sellers"},           {"allPaymentTerms", "paymentTerms"},
        {"allVariants", "variants"},       {"allPaymentMethods", "paymentMethods"},
        {"allPaymentMethodss", "paymentMethods"},
        {"getContactAccountingCategories", "contactAccountingCategories"},
    };
    return queries;
}

// The station fields a client may write; everything else of the record stays as stored.
const std::vector<std::string>& stationFields() {
    // `status`, `users` and `updatedAt` are left out because `updateStation` works them out
    // itself, and `id` because it is the key the record is stored under.
    static const std::vector<std::string> fields = {
        "name", "idNumberTemplate", "idFENumberTemplate", "idInvoiceNumberTemplate", "idCashReceiptNumberTemplate",
        "idRefundNumberTemplate", "idWarehouse", "idPriceList", "idCostCenter", "seller", "idCash", "idDebit",
        "idCredit", "idTransfer", "baseBank", "closeBank", "pendingInvoicesEnabled", "pendingInvoicesPrefix",
        "isActive", "address", "combinedAddress", "phone", "email", "tradeName"};
    return fields;
}

// Copies `patch` into `target`: objects on both sides are merged key by key, anything else
// replaces; keys `patch` does not name stay as they are.
void mergeInto(json& target, const json& patch) {
    // A target that is null, as a key just created by `operator[]` is, becomes an object here, so
    // callers may pass a missing setting. Merging {"a":{"x":5}} into {"a":{"x":1,"y":2}} gives
    // {"a":{"x":5,"y":2}}.
    if (!target.is_object()) target = json::object();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        auto existing = target.find(it.key());
        // Recursion needs an object on both sides. An array therefore replaces the old array as a
        // whole, and a null in the patch is stored as null and does not remove the key.
        if (it.value().is_object() && existing != target.end() && existing->is_object()) {
            mergeInto(*existing, it.value());
        } else {
            target[it.key()] = it.value();
        }
    }
}

// The user flags a client may set about itself.
const std::vector<std::string>& userFlags() {
    // `updateUser` goes through this list twice, once to check the values and once to copy them,
    // so a new flag added here gets both steps.
    static const std::vector<std::string> flags = {"seenWelcome", "seenNoIVADayNotification",
                                                   "seenColombianNormChangeNotification"};
    return flags;
}

}  // namespace

// A boolean `isActive` decides alone, and `status` counts only when there is none. With
// {"isActive": false, "status": "active"} the station is inactive. The argument must be an object,
// since `value` throws on other kinds of JSON.
bool isActiveStation(const json& station) {
    const json active = station.value("isActive", json());
    if (active.is_boolean()) return active.get<bool>();
    return textOf(station.value("status", json())) == "active";
}

// Does nothing when no realtime channel is set, so callers need not test for one.
void Service::publish(const std::string& field, const std::string& companyId, const json& record) {
    if (m_realtime) m_realtime->publish(field, companyId, record);
}

// Joins the user's record with its company's in the returned copy only. Code that saves a user
// must start from the stored record, not from this result, or the whole company would be written
// into the user.
json Service::user(const Session& session) const {
    json user = m_storage.get("users", session.companyId, session.userId).value_or(json::object());
    user["company"] = m_storage.get("companies", "_", session.companyId).value_or(json::object());
    return user;
}

// Reads the user's record on each call, so a changed role or permission counts from the next
// request. An administrator passes at once; for others, permissions that do not form an object
// refuse everything.
bool Service::allowed(const Session& session, const std::string& resource, const std::string& action) const {
    const json record = m_storage.get("users", session.companyId, session.userId).value_or(json::object());
    if (record.value("role", std::string()) == "admin") return true;
    const json permissions = record.value("permissions", json());
    // Permissions may be stored as an object or as JSON text; both end up as the same object
    // before the lookup.
    const json parsed = permissions.is_string() ? parseJson(permissions.get<std::string>()) : permissions;
    if (!parsed.is_object()) return false;
    const json actions = parsed.value(resource, json());
    // A resource or action that is not listed is allowed. With {"items": {"edit": "deny"}},
    // editing items is refused, but adding items or editing contacts passes.
    if (!actions.is_object() || !actions.contains(action)) return true;
    const json value = actions[action];
    return !value.is_string() || value.get<std::string>() == "allow";
}

// The resolvers capture `this`, so the service must outlive the schema. They report refusals by
// throwing `gql::Error` with a message and a type.
void Service::registerGraphql(gql::Schema& schema) {
    schema.query("getUser", {}, [this](const gql::Field&, const std::any& context) { return user(sessionOf(context)); });

    schema.query("allUsers", pageArguments(), [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        // The role comes from the stored record, not from the session.
        const json me = m_storage.get("users", session.companyId, session.userId).value_or(json::object());
        if (me.value("role", std::string()) != "admin") {
            throw gql::Error("Only administrators can list the users of the company", "Unauthorized");
        }
        std::vector<json> users = m_storage.list("users", session.companyId);
        // `users` is a local copy, so the permissions are dropped from the answer and stay in
        // storage.
        for (auto& user : users) user.erase("permissions");
        return graphqlPage(users, field.arguments);
    });

    schema.query("allStations", pageArguments(), [this](const gql::Field& field, const std::any& context) {
        return graphqlPage(m_storage.list("stations", sessionOf(context).companyId), field.arguments);
    });

    schema.query("getStation", {"id"}, [this](const gql::Field& field, const std::any& context) {
        // Clients may send the id as a number or as text; `textOf` turns it into the text used as
        // the storage key.
        const std::string id = textOf(field.arguments.value("id", json()));
        auto station = m_storage.get("stations", sessionOf(context).companyId, id);
        if (!station) throw gql::Error("Station not found", "NotFound");
        return *station;
    });

    // Copies the allowed fields onto the stored record, derives `status`, rebuilds the user links
    // when asked, stamps the time and puts the record back. All refusals come before the put, so a
    // failed call leaves the station as it was.
    schema.mutation("updateStation", {"station"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        if (!allowed(session, "pos-station", "edit")) {
            throw gql::Error("No tienes permiso para editar terminales", "Unauthorized");
        }
        const json input = field.arguments.value("station", json());
        if (!input.is_object()) throw gql::Error("station is required", "Lambda:IllegalArgument");
        const std::string id = textOf(input.value("id", json()));
        auto stored = m_storage.get("stations", session.companyId, id);
        // An empty id is refused here with the same error as an unknown one, before `*stored` is
        // read.
        if (id.empty() || !stored) throw gql::Error("Station not found", "NotFound");
        json station = *stored;
        // A key that is present is copied even when its value is null, so a client can clear a
        // field; an absent key keeps the stored value.
        for (const auto& key : stationFields()) {
            if (input.contains(key)) station[key] = input[key];
        }
        // `status` says the same as `isActive`; clients read either.
        if (const json active = station.value("isActive", json()); active.is_boolean()) {
            // Worked out from the merged station, so it also brings `status` into line when the
            // request did not name `isActive`.
            station["status"] = active.get<bool>() ? "active" : "inactive";
        }
        // The list replaces all the station's user links: an empty array removes them, and leaving
        // `userIds` out keeps them.
        if (input.contains("userIds") && input["userIds"].is_array()) {
            json users = json::array();
            for (const auto& userId : input["userIds"]) {
                // The link's id joins user and station: user 7 at station 3 gets "7-3".
                users.push_back({{"id", textOf(userId) + "-" + id}, {"idCompany", session.companyId},
                                 {"idUser", textOf(userId)}, {"idStation", id}});
            }
            station["users"] = users;
        }
        station["updatedAt"] = nowIso();
        m_storage.put("stations", session.companyId, id, station);
        return station;
    });

    schema.mutation("updateUser", {"user"}, [this](const gql::Field& field, const std::any& context) {
        return updateUser(sessionOf(context), field.arguments.value("user", json()));
    });

    schema.mutation("updateLastSyncDatetime", {}, [this](const gql::Field&, const std::any& context) {
        const Session& session = sessionOf(context);
        // Takes the bare user record and not `user()`, so the company is not saved inside it. If
        // there is no record yet, the put creates one holding just this field.
        json user = m_storage.get("users", session.companyId, session.userId).value_or(json::object());
        user["lastSyncDatetime"] = nowIso();
        m_storage.put("users", session.companyId, session.userId, user);
        return json{{"lastSyncDatetime", user["lastSyncDatetime"]}};
    });

    // A favourite is a record in `favorites`; there is no stored flag, so every row listed is true
    // by being there.
    schema.query("getFavoriteItems", pageArguments(), [this](const gql::Field& field, const std::any& context) {
        std::vector<json> rows;
        for (const auto& favorite : m_storage.list("favorites", sessionOf(context).companyId)) {
            // `favorite` is const, and `operator[]` on a const object requires the key to exist.
            // `updateFavoriteItem` keeps this rule by always writing `id`.
            rows.push_back({{"id", favorite["id"]}, {"isFavorite", true}});
        }
        return graphqlPage(rows, field.arguments);
    });

    schema.mutation("updateFavoriteItem", {"item"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = sessionOf(context);
        const json item = field.arguments.value("item", json());
        const std::string id = textOf(item.is_object() ? item.value("id", json()) : json());
        if (id.empty()) throw gql::Error("item.id is required", "Lambda:IllegalArgument");
        // The item must exist in the caller's company for unmarking too, not only for marking.
        if (!m_storage.get("items", session.companyId, id)) throw gql::Error("Item not found", "NotFound");
        // A missing `isFavorite` counts as false and so removes the mark.
        const bool favorite = item.value("isFavorite", false);
        if (favorite) {
            // Marking twice writes the same record under the same key, so no duplicate favourite
            // appears.
            m_storage.put("favorites", session.companyId, id, {{"id", id}});
        } else {
            m_storage.remove("favorites", session.companyId, id);
        }
        return json{{"id", id}, {"isFavorite", favorite}};
    });

    // Country tables: the caller's company decides the country.
    for (const auto& [name, collection] : {std::pair{"allRegimes", "regimes"}, std::pair{"allUnits", "units"}}) {
        // The capture makes the lambda's own `std::string`, because the resolver runs long after
        // the loop variables are gone.
        schema.query(name, pageArguments(), [this, collection = std::string(collection)](const gql::Field& field, const std::any& context) {
            // The company's `applicationVersion` holds the country name, which is the scope these
            // tables are stored under. It is read on each call, so the query takes no country
            // argument.
            const std::string country = m_storage.get("companies", "_", sessionOf(context).companyId)
                                            .value_or(json::object())
                                            .value("applicationVersion", std::string());
            return graphqlPage(m_storage.list(collection, country), field.arguments);
        });
    }

    // Although a query, the first call for a station and device writes a record; later calls
    // return that same one.
    schema.query("fetchConsecutiveProvisionalTicket", {"idStation", "idDevice"}, [this](const gql::Field& field, const std::any& context) {
        return provisionalRange(sessionOf(context), field.arguments.value("idStation", json()),
                                field.arguments.value("idDevice", json()));
    });

    for (const auto& [name, collection] : listQueries()) {
        // Each resolver gets its own copy of the collection name instead of a reference to the
        // loop's binding.
        schema.query(name, pageArguments(), [this, collection = collection](const gql::Field& field, const std::any& context) {
            return graphqlPage(m_storage.list(collection, sessionOf(context).companyId), field.arguments);
        });
    }
}

namespace {
// A whole number from a number or numeric text; nullopt for empty text and anything else.
std::optional<long long> wholeNumber(const json& value) {
    // 12, "12" and " 12 " all give 12. Text such as "12a", text too large for a `long long`, and a
    // fraction such as 1.5 give nullopt, which lets callers choose their own default.
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
    if (!value.is_string()) return std::nullopt;
    bool ok = false;
    const long long number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(number) : std::nullopt;
}
}  // namespace

// Takes the next number of a numeration and moves its counter on. The checks for existence,
// status, end date and maximum all come before the put, so a refused call uses up no number. A
// null `today` means the current date where the company is.
json Service::takeInvoiceNumber(const std::string& companyId, const json& numerationId, QDate today) {
    const json company = m_storage.get("companies", "_", companyId).value_or(json::object());
    if (!today.isValid()) {
        // The end date is a local date: at 03:00 UTC a company five hours behind is still on the
        // day before, and may still use a numeration that ends that day. A missing or unknown zone
        // falls back to UTC.
        const QTimeZone zone(QByteArray::fromStdString(company.value("timezone", std::string())));
        today = QDateTime::currentDateTimeUtc().toTimeZone(zone.isValid() ? zone : QTimeZone::utc()).date();
    }
    const std::string id = textOf(numerationId);
    auto stored = id.empty() ? std::nullopt : m_storage.get("numerations", companyId, id);
    // The lookup is made within the company, so another company's numeration is reported like one
    // that does not exist. The test of `stored` must come first, as the second half reads through
    // it.
    if (!stored || stored->value("status", std::string()) != "active") {
        throw gql::Error("La numeración no existe o no está activa", "NotFound");
    }
    json numeration = *stored;
    const json endDate = numeration.value("endDate", json());
    if (endDate.is_string()) {
        // Only the first ten characters, year to day, are read, so a time after them makes no
        // difference. The last day itself is still valid because the comparison is strict, and
        // text that is not a date sets no end.
        const QDate last = QDate::fromString(QString::fromStdString(endDate.get<std::string>()).left(10), Qt::ISODate);
        if (last.isValid() && today > last) {
            throw gql::Error("Numeración vencida 📅", "NumerationError", json{{"code", "NUMERATION_EXPIRED"}});
        }
    }
    const json nextValue = numeration.value("nextInvoiceNumber", json());
    // A counter that is missing or is not a whole number starts at 1.
    const long long number = wholeNumber(nextValue).value_or(1);
    // The maximum can itself be issued: with a maximum of 100, number 100 is given out and 101 is
    // stored, and the next call is refused. Without a readable maximum there is no upper end.
    if (const auto max = wholeNumber(numeration.value("maxInvoiceNumber", json())); max && number > *max) {
        throw gql::Error("La numeración se quedo sin consecutivos", "NumerationError",
                         json{{"code", "NUMERATION_MAX_NUMBER_REACHED"}});
    }
    // The next number keeps the form it is stored in (number or text).
    numeration["nextInvoiceNumber"] = nextValue.is_string() ? json(std::to_string(number + 1)) : json(number + 1);
    // The counter is saved before the answer is built, so the number counts as taken even if the
    // caller fails later and never uses it.
    m_storage.put("numerations", companyId, id, numeration);

    const std::string prefix = textOf(numeration.value("prefix", json()));
    const std::string country = company.value("applicationVersion", std::string());
    std::string digits = std::to_string(number);
    std::string fullNumber = prefix + digits;
    // These countries print at least eight digits. Number 42 with prefix "B001" becomes
    // "B001-00000042" in Peru and "B00100000042" in the Dominican Republic, and stays "B00142"
    // elsewhere.
    if (country == "peru" || country == "argentina" || country == "republicaDominicana") {
        // The size test is needed because 8 minus a larger unsigned size would wrap to a huge
        // count. Numbers of nine digits or more are left at full length.
        if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
        // The hyphen is left out when there is no prefix, so the text does not start with one.
        fullNumber = country == "republicaDominicana" || prefix.empty() ? prefix + digits : prefix + "-" + digits;
    }
    // `number` stays the plain integer; the zeros appear only in `fullNumber`.
    return json{{"number", number}, {"prefix", prefix}, {"fullNumber", fullNumber}};
}

// Gives a device its own range of provisional ticket numbers at a station, creating it on the
// first request. Repeating the call with the same station and device returns the stored range with
// the same prefix.
json Service::provisionalRange(const Session& session, const json& idStation, const json& idDevice) {
    const json station = stationOf(session, idStation);
    const std::string device = textOf(idDevice);
    if (device.empty()) throw gql::Error("idDevice is required", "Lambda:IllegalArgument");
    const std::string stationId = textOf(station.value("id", json()));
    // Built from the stored station's id and not from the argument. The same pair of station and
    // device must lead to the same key, or the device would get a second range.
    const std::string key = stationId + ":" + device;
    // Must come before `nextSequence`, so that a repeated request does not use up a device number.
    if (auto stored = m_storage.get("provisionalRanges", session.companyId, key)) return *stored;
    // Each device of a station numbers under its own prefix, so two machines never issue one number.
    const std::int64_t deviceNumber = m_storage.nextSequence("provisionalRange:" + session.companyId + ":" + stationId);
    // When the sequence gives 2 for station 3, the prefix is "TP3-2-". The sequence is counted per
    // company and station, so the station id in the prefix keeps two stations apart.
    const json range = {{"idCompany", session.companyId},
                        {"idStation", station.value("id", json())},
                        {"idDevice", device},
                        {"prefix", "TP" + stationId + "-" + std::to_string(deviceNumber) + "-"},
                        {"current", 0}};
    m_storage.put("provisionalRanges", session.companyId, key, range);
    return range;
}

// Throws when there is no such station, so callers can use the result without testing it. The
// lookup is limited to the session's company, and an empty id is refused without a lookup.
json Service::stationOf(const Session& session, const json& idStation) const {
    const std::string id = textOf(idStation);
    auto station = id.empty() ? std::nullopt : m_storage.get("stations", session.companyId, id);
    if (!station) throw gql::Error("La terminal no existe", "NotFound");
    return *station;
}

// Works in two phases: check the flags, the settings and the print permissions, then write the
// user record and the company's settings. Either part may be missing from the input, and its
// record is then left untouched.
json Service::updateUser(const Session& session, const json& input) {
    if (!input.is_object()) throw gql::Error("Los datos del usuario son obligatorios", "InvalidInput");
    // Everything is checked before anything is written, so a refused request changes nothing.
    for (const auto& flag : userFlags()) {
        // The value must be a JSON boolean; the text "true" is refused.
        if (input.contains(flag) && !input[flag].is_boolean()) {
            throw gql::Error(flag + " debe ser verdadero o falso", "InvalidInput");
        }
    }
    const json company = input.value("company", json());
    // A null `company` is treated as absent, and so is a null `localSettings` below; other kinds
    // that are not objects are refused.
    if (!company.is_null() && !company.is_object()) throw gql::Error("company debe ser un objeto", "InvalidInput");
    const json localSettings = company.is_object() ? company.value("localSettings", json()) : json();
    if (!localSettings.is_null() && !localSettings.is_object()) {
        throw gql::Error("company.localSettings debe ser un objeto", "InvalidInput");
    }

    // A working copy, because `storePrintImage` rewrites `imageOrQr` in it while `input` is const.
    // When no settings were sent it stays null, and both settings blocks are skipped.
    json settingsToStore = localSettings;
    if (settingsToStore.is_object()) {
        // The print template belongs to the company: only a user allowed to edit it changes it.
        static const char* printKeys[] = {"printTemplate", "printAlignment", "ticketItemsDescription", "ticketUnitPrice",
                                          "ticketCompanyLogo", "printFormat", "printLeftMargin", "printRightMargin",
                                          "customPhrase", "imageOrQr", "printItemFullLine", "printUnitOfMeasure",
                                          "printTotalLines", "taxesIncludedInTotal"};
        bool printTemplate = false;
        // The presence of a key is enough, even if its value equals the stored one, so a client
        // without the permission must leave these keys out altogether.
        for (const char* key : printKeys) printTemplate = printTemplate || settingsToStore.contains(key);
        // Both permissions are needed, and they are looked up only when a print setting was sent.
        // Other local settings pass without them.
        if (printTemplate && !(allowed(session, "company", "edit") && allowed(session, "company", "edit-invoice-template"))) {
            throw gql::Error("no tienes permisos suficientes para editar la información de impresión de tu compañía", "Forbidden");
        }
        // `QString::size` counts UTF-16 units, so an emoji usually takes two. A phrase of 199
        // units is accepted and one of 200 is refused.
        if (settingsToStore.contains("customPhrase") && settingsToStore["customPhrase"].is_string() &&
            QString::fromStdString(settingsToStore["customPhrase"].get<std::string>()).size() >= 200) {
            throw gql::Error("customPhrase debe tener menos de 200 caracteres", "InvalidInput");
        }
        // Kept as the last check because it can write: an earlier refusal then leaves no stored
        // image behind, and a refusal from here still comes before the user and company are
        // written.
        storePrintImage(session, settingsToStore);
    }

    // The plain record is read, not `user()`, which would put the company inside what is saved.
    json record = m_storage.get("users", session.companyId, session.userId).value_or(json::object());
    bool flagged = false;
    for (const auto& flag : userFlags()) {
        if (!input.contains(flag)) continue;
        record[flag] = input[flag];
        flagged = true;
    }
    // Without this test, a request that carries only settings would rewrite the user record, or
    // create an empty one.
    if (flagged) m_storage.put("users", session.companyId, session.userId, record);
    if (settingsToStore.is_object()) {
        json stored = m_storage.get("companies", "_", session.companyId).value_or(json::object());
        // `operator[]` makes a null `localSettings` when the company has none, and `mergeInto`
        // turns it into an object. Settings the client did not send keep their values.
        mergeInto(stored["localSettings"], settingsToStore);
        m_storage.put("companies", "_", session.companyId, stored);
    }
    // Reads both records again, so the client gets the merged settings and the image address
    // instead of what it sent.
    return user(session);
}

// Turns an uploaded picture into a stored record and replaces it in `localSettings` with the
// address of that record. The setting arrives as JSON text such as {"image":
// "data:image/png;base64,..."}. Anything thrown here comes before the put.
void Service::storePrintImage(const Session& session, json& localSettings) {
    auto it = localSettings.find("imageOrQr");
    // A missing value, or a null that clears the picture, is left for the merge to handle.
    if (it == localSettings.end() || !it->is_string()) return;
    const std::string text = it->get<std::string>();
    if (text.empty() || text.front() != '{') return;  // an address already stored stays as it is
    const json description = parseJson(text);
    if (!description.is_object() || !description.value("image", json()).is_string()) {
        throw gql::Error("imageOrQr no es una imagen", "InvalidInput");
    }
    const QString address = QString::fromStdString(description["image"].get<std::string>());
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                      QStringLiteral("image/bmp"), QStringLiteral("image/webp")};
    // The comma parts the description from the data. In "data:image/png;base64,AAAA" it is at
    // index 21, `head` is "data:image/png;base64" and `type` becomes "image/png".
    const int comma = address.indexOf(QLatin1Char(','));
    // With no comma, or one in first place, `head` stays empty and the check for "data:" refuses
    // the text.
    const QString head = comma > 0 ? address.left(comma) : QString();
    const QString type = head.section(QLatin1Char(':'), 1).section(QLatin1Char(';'), 0, 0);
    if (!head.startsWith(QLatin1String("data:")) || !head.endsWith(QLatin1String(";base64")) || !types.contains(type)) {
        throw gql::Error("imageOrQr no es una imagen", "InvalidInput");
    }
    // By default `fromBase64` skips characters outside its alphabet instead of failing, so
    // unreadable data shows up as an empty result, which the size check refuses.
    const QByteArray bytes = QByteArray::fromBase64(address.mid(comma + 1).toLatin1());
    constexpr qsizetype kMaxImage = 2 * 1024 * 1024;
    // The limit applies to the decoded bytes, and exactly 2 MiB still passes; the base64 text that
    // carries them is about a third longer.
    if (bytes.isEmpty() || bytes.size() > kMaxImage) throw gql::Error("La imagen supera el tamaño permitido", "InvalidInput");
    // `Id128` gives 32 hexadecimal digits without braces or hyphens, so the id fits in a URL path
    // as it is.
    const std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    // Stored under "_" and not under the company, because `image` is given only the id; the
    // company is kept inside the record.
    m_storage.put("printImages", "_", id,
                  json{{"company", session.companyId}, {"type", type.toStdString()}, {"data", bytes.toBase64().toStdString()}});
    *it = (m_imageBase + QStringLiteral("/images/") + QString::fromStdString(id)).toStdString();
}

// The pair is the decoded bytes first and the media type second. Undoes the encoding made by
// `storePrintImage`; nullopt means that no image has this id.
std::optional<std::pair<QByteArray, QByteArray>> Service::image(const std::string& id) const {
    const auto stored = m_storage.get("printImages", "_", id);
    if (!stored) return std::nullopt;
    return std::pair{QByteArray::fromBase64(QByteArray::fromStdString(stored->value("data", std::string()))),
                     QByteArray::fromStdString(stored->value("type", std::string("application/octet-stream")))};
}

// Both configuration names lead to the same handler. Nullopt, here or from a handler, tells the
// caller that nothing matched, which differs from a 404 reply about a missing record.
std::optional<Reply> Service::rest(const Call& call) {
    if (call.service == QLatin1String("api")) return mainApi(call);
    if (call.service == QLatin1String("cache")) return itemCache(call);
    if (call.service == QLatin1String("config") || call.service == QLatin1String("config2")) return configApi(call);
    if (call.service == QLatin1String("web")) return webApp(call);
    if (call.service == QLatin1String("external")) return externalClients(call);
    return std::nullopt;
}

// Gives an invoice a hash for sharing. The ids are checked from the outside in: their types, the
// session's company, the invoice, then its client; a hash is made only when all agree.
std::optional<Reply> Service::externalClients(const Call& call) {
    if (call.method != QLatin1String("POST") || call.path != QLatin1String("/api/v1/generate-invoice-hash")) return std::nullopt;
    const json& body = call.json;
    for (const char* key : {"idClient", "idInvoice", "idCompany"}) {
        // A body that is not an object fails on the first key, so the error names `idClient`. The
        // ids must be JSON integers: both "5" and 5.0 are refused.
        if (!body.is_object() || !body.value(key, json()).is_number_integer()) {
            return Reply::error(400, std::string(key) + " must be an integer");
        }
    }
    const std::string company = call.session->companyId;
    // Session and storage keys are text, so the integer 7 is compared as "7".
    if (std::to_string(body["idCompany"].get<long long>()) != company) return Reply::error(403, "The company is not the session's");
    const std::string invoiceId = std::to_string(body["idInvoice"].get<long long>());
    const auto invoice = m_storage.get("invoices", company, invoiceId);
    if (!invoice) return Reply::error(404, "La factura no existe");
    if (textOf(invoice->value("client", json::object()).value("id", json())) != std::to_string(body["idClient"].get<long long>())) {
        return Reply::error(400, "The document does not belong to that client");
    }
    // One hash per document, kept: sharing twice gives the same address.
    if (auto known = m_storage.get("invoiceHashes", company, invoiceId)) return Reply::ok(*known);
    // The stored record is the answer itself, so the first call and later ones return the same
    // JSON.
    const json answer = {{"hash", QUuid::createUuid().toString(QUuid::Id128).toStdString()}};
    m_storage.put("invoiceHashes", company, invoiceId, answer);
    return Reply::ok(answer);
}

// Routes by the first path segment, then by method and number of segments. Items and contacts have
// their own handlers; the remaining GET paths go through the `listResources` table. A combination
// without a branch falls through to nullopt. The call must carry a session, which is read without
// a test.
std::optional<Reply> Service::mainApi(const Call& call) {
    const Session& session = *call.session;
    const QStringList segments = call.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // `value(0)` gives an empty string for the path "/", where indexing would be out of range.
    const QString first = segments.value(0);
    const bool get = call.method == QLatin1String("GET");

    if (first == QLatin1String("items")) {
        if (get && segments.size() == 1) return listItems(call, false);
        if (get && segments.size() == 2) {
            auto item = m_storage.get("items", session.companyId, segments[1].toStdString());
            if (!item) return Reply::error(404, "El producto no existe");
            return Reply::ok(*item);
        }
        if (call.method == QLatin1String("PUT") && segments.size() == 2) return updateItem(call, segments[1].toStdString());
    }
    if (first == QLatin1String("contacts")) {
        if (get && segments.size() == 1) return listContacts(call);
        if (get && segments.size() == 2) {
            auto contact = m_storage.get("contacts", session.companyId, segments[1].toStdString());
            if (!contact) return Reply::error(404, "El contacto no existe");
            return Reply::ok(*contact);
        }
        // The empty id tells `saveContact` to create a contact.
        if (call.method == QLatin1String("POST") && segments.size() == 1) return saveContact(call, {});
        if (call.method == QLatin1String("PUT") && segments.size() == 2) return saveContact(call, segments[1].toStdString());
    }
    if (get) {
        const std::string path = call.path.toStdString();
        const auto& resources = listResources();
        // The whole path is tried first, which is how the three-segment
        // "/categories/accounting/settings" is found.
        if (auto it = resources.find(path); it != resources.end()) return listCollection(call, it->second);
        // One record of a list resource: /warehouses/3.
        if (segments.size() == 2) {
            if (auto it = resources.find("/" + first.toStdString()); it != resources.end()) {
                auto record = m_storage.get(it->second, session.companyId, segments[1].toStdString());
                if (!record) return Reply::error(404, "El recurso no existe");
                return Reply::ok(*record);
            }
        }
    }
    return std::nullopt;
}

// Serves the same item records as `mainApi`, but read-only and with the list paged by page number.
std::optional<Reply> Service::itemCache(const Call& call) {
    if (call.method != QLatin1String("GET")) return std::nullopt;
    // The cache service is told the user and company by header; both must be the session's.
    const Session& session = *call.session;
    const QString company = call.header("idcompany");
    // A missing header is refused in the same way as one that names another company.
    if (company.isEmpty() || company.toStdString() != session.companyId) {
        return Reply::error(403, "idCompany does not match the session");
    }
    const QStringList segments = call.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.value(0) != QLatin1String("items")) return std::nullopt;
    // `true` selects paging by page number and a bare array as the answer.
    if (segments.size() == 1) return listItems(call, true);
    if (segments.size() == 2) {
        auto item = m_storage.get("items", session.companyId, segments[1].toStdString());
        if (!item) return Reply::error(404, "Item not found");
        return Reply::ok(*item);
    }
    return std::nullopt;
}

// Needs no session when a country is given in the request, since these tables belong to countries
// and not to companies.
std::optional<Reply> Service::configApi(const Call& call) {
    if (call.method != QLatin1String("GET")) return std::nullopt;
    // The configuration service answers by country: the `country` or `application_version`
    // parameter, else the caller's.
    std::string country = call.param(QStringLiteral("country")).toStdString();
    if (country.empty()) country = call.param(QStringLiteral("application_version")).toStdString();
    // The session pointer may be null here, so it is tested before the company is looked up.
    if (country.empty() && call.session) {
        country = m_storage.get("companies", "_", call.session->companyId).value_or(json::object()).value("applicationVersion", std::string());
    }
    if (country.empty()) return Reply::error(400, "country is required");
    if (call.path == QLatin1String("/products-keys")) return Reply::ok(m_storage.list("productKeys", country));
    if (call.path == QLatin1String("/units")) return Reply::ok(m_storage.list("units", country));
    if (call.path == QLatin1String("/regimes")) return Reply::ok(m_storage.list("regimes", country));
    if (call.path == QLatin1String("/sale-conditions")) return Reply::ok(m_storage.list("saleConditions", country));
    // This path reads the `paymentMethodCodes` of a country, whereas the same path in `mainApi`
    // lists the company's own `paymentMethods`.
    if (call.path == QLatin1String("/payment-methods")) return Reply::ok(m_storage.list("paymentMethodCodes", country));
    if (call.path == QLatin1String("/economic-activities")) return Reply::ok(m_storage.list("economicActivities", country));
    if (call.path == QLatin1String("/credit-note-types")) {
        // Costa Rica's types depend on the version of its electronic invoicing; some exist only
        // for electronic invoicing.
        const QString version = call.param(QStringLiteral("electronicInvoicingVersion"));
        const bool onlyElectronic = call.param(QStringLiteral("onlyElectronicInvoicing")) == QLatin1String("true");
        // An empty version means no filter by version, so only a value that was given is checked.
        if (!version.isEmpty() && version != QLatin1String("4.3") && version != QLatin1String("4.4")) {
            return Reply::error(400, "electronicInvoicingVersion debe ser 4.3 o 4.4");
        }
        json types = json::array();
        for (const auto& type : m_storage.list("creditNoteTypes", country)) {
            const json versions = type.value("versions", json());
            // A type without a `versions` array suits every version. One with ["4.4"] is skipped
            // when 4.3 is asked for and kept when no version is. The comparison is between texts,
            // so the entries must be stored as text.
            if (!version.isEmpty() && versions.is_array() &&
                std::find(versions.begin(), versions.end(), json(version.toStdString())) == versions.end()) {
                continue;
            }
            // A type without the flag counts as not exclusive to electronic invoicing and is left
            // out when only those are wanted.
            if (onlyElectronic && type.value("onlyElectronicInvoicing", false) != true) continue;
            types.push_back(type);
        }
        return Reply::ok(types);
    }
    return std::nullopt;
}

std::optional<Reply> Service::webApp(const Call& call) {
    if (call.method == QLatin1String("GET") && call.path == QLatin1String("/api/v1/reports/balances-by-client")) {
        if (call.param(QStringLiteral("balance_type")) != QLatin1String("totalToCollect")) {
            return Reply::error(400, "balance_type must be totalToCollect");
        }
        const std::string clientId = call.param(QStringLiteral("client_id")).toStdString();
        // Looking up the contact first makes an unknown client a 404, while a known client without
        // invoices gets a sum of zero.
        auto client = m_storage.get("contacts", call.session->companyId, clientId);
        if (!client) return Reply::error(404, "El contacto no existe");
        // Amount owed: the client's open invoices' balances.
        Decimal sum;
        for (const auto& invoice : m_storage.list("invoices", call.session->companyId)) {
            // Both sides are compared as text, because an invoice may hold the client's id as a
            // number and the parameter is text.
            if (textOf(invoice.value("client", json::object()).value("id", json())) != clientId) continue;
            // An invoice without a `balance` adds zero.
            sum += Decimal::fromJson(invoice.value("balance", json(0)), Decimal());
        }
        return Reply::ok({{"totalToCollect", sum.toJson()}});
    }
    return std::nullopt;
}

// One set of filters serves two services that page differently: the main one by `start` and
// `limit`, with an optional total, and the cache one by page number.
Reply Service::listItems(const Call& call, bool cacheService) {
    const Session& session = *call.session;
    Storage::ItemQuery query;
    // "simple" is the service's kind for plain items: products and services.
    for (const std::string& type : splitList(call.param(QStringLiteral("type")))) {
        query.types.push_back(type);
        // "simple" is kept and the two kinds are added, so `type=simple` searches for "simple",
        // "product" and "service".
        if (type == "simple") {
            query.types.push_back("product");
            query.types.push_back("service");
        }
    }
    query.status = call.param(QStringLiteral("status")).toStdString();
    query.warehouse = call.param(QStringLiteral("idWarehouse")).toStdString();
    query.name = call.param(QStringLiteral("name"));
    query.reference = call.param(QStringLiteral("reference"));
    if (call.hasParam(QStringLiteral("customField_id"))) {
        // Only the barcode custom field is indexed; other fields match nothing.
        const std::string fieldId = call.param(QStringLiteral("customField_id")).toStdString();
        bool isBarcode = false;
        for (const auto& field : m_storage.list("customFields", session.companyId)) {
            // The parameter is a field id that the company chose, so the field's `key` must be
            // looked up to learn whether it is the barcode.
            if (textOf(field.value("id", json())) == fieldId && field.value("key", std::string()) == "barcode") isBarcode = true;
        }
        // Goes through `restList` so that a caller who asked for metadata still gets the wrapped
        // form, with a total of 0.
        if (!isBarcode) return Reply::ok(restList(call, {}, 0));
        QString code = call.param(QStringLiteral("customField_value")).toUpper();
        // Upper case and no white space: "ab 12" is searched as "AB12".
        code.remove(QRegularExpression(QStringLiteral("\\s")));
        query.barcode = code.toStdString();
        // A barcode search without a code ends here with no rows instead of going on to the query.
        if (query.barcode.empty()) return Reply::ok(restList(call, {}, 0));
    }
    if (cacheService) {
        // The cache service pages by page number, 25 rows a page.
        const int page = std::max(0, call.intParam(QStringLiteral("page"), 0));
        // Pages count from 0, so page 2 starts at row 50; a negative page is read as 0.
        return Reply::ok(m_storage.items(session.companyId, query, page * 25, 25));
    }
    const int start = std::max(0, call.intParam(QStringLiteral("start"), 0));
    // A limit of 100 becomes 30 and one of -5 becomes 0.
    const int limit = std::clamp(call.intParam(QStringLiteral("limit"), 30), 0, 30);
    const int total = m_storage.countItems(session.companyId, query);
    // A limit of 0 skips the row query, yet the total is still counted, so a client can ask for
    // the count alone.
    const std::vector<json> rows = limit == 0 ? std::vector<json>() : m_storage.items(session.companyId, query, start, limit);
    return Reply::ok(restList(call, rows, total));
}

// Storage narrows the contacts by name; status, type and identification are then tested here one
// by one. Paging must come last, since the total is the number of contacts that pass all filters.
Reply Service::listContacts(const Call& call) {
    const Session& session = *call.session;
    // The name is folded before the search, whereas the identification is only trimmed and put in
    // lower case, as is the stored number it is compared with.
    const QString name = foldText(call.param(QStringLiteral("name")).trimmed());
    const QString identification = call.param(QStringLiteral("identification")).trimmed().toLower();
    const std::string status = call.param(QStringLiteral("status")).toStdString();
    const std::string type = call.param(QStringLiteral("type")).toStdString();
    const int start = std::max(0, call.intParam(QStringLiteral("start"), 0));
    const int limit = std::clamp(call.intParam(QStringLiteral("limit"), 30), 0, 30);

    std::vector<json> matches;
    const std::vector<json> candidates = name.isEmpty() ? m_storage.list("contacts", session.companyId)
                                                        : m_storage.search("contacts", session.companyId, name, "name");
    for (const auto& contact : candidates) {
        if (!status.empty() && contact.value("status", std::string()) != status) continue;
        if (!type.empty()) {
            const json types = contact.value("type", json());
            // `type` may be an array or a single text, and both are understood. `saveContact`
            // turns a single text into an array.
            const bool hasType = types.is_array() ? std::find(types.begin(), types.end(), json(type)) != types.end()
                                                  : textOf(types) == type;
            if (!hasType) continue;
        }
        if (!identification.isEmpty()) {
            const json id = contact.value("identification", json());
            const QString number = QString::fromStdString(id.is_object() ? textOf(id.value("number", json())) : textOf(id));
            // Part of the number is enough: "123" finds "9012345". The duplicate check in
            // `saveContact` compares whole numbers instead.
            if (!number.trimmed().toLower().contains(identification)) continue;
        }
        matches.push_back(contact);
    }
    const int total = static_cast<int>(matches.size());
    std::vector<json> page;
    // A start past the end gives an empty page, and the total still tells how many contacts
    // matched.
    for (int i = start; i < total && i < start + limit; ++i) page.push_back(matches[i]);
    return Reply::ok(restList(call, page, total));
}

// Updates part of an item: only the fields in the body change. All checks run before the copy is
// altered and stored.
Reply Service::updateItem(const Call& call, const std::string& id) {
    const Session& session = *call.session;
    if (!allowed(session, "items", "edit")) return Reply::error(403, "no tienes permisos para editar productos");
    if (!call.json.is_object()) return Reply::error(400, "El cuerpo de la solicitud debe ser un objeto JSON");
    auto item = m_storage.get("items", session.companyId, id);
    if (!item) return Reply::error(404, "El producto no existe");
    // The name is checked only when it is sent, so an update of the price alone passes.
    if (call.json.contains("name") && textOf(call.json["name"]).empty()) return Reply::error(400, "El nombre del producto es obligatorio");
    if (call.json.contains("productKey")) {
        // Costa Rica's product codes are the 13 digits of the goods and services catalogue.
        const json company = m_storage.get("companies", "_", session.companyId).value_or(json::object());
        const std::string key = textOf(call.json["productKey"]);
        // Only for Costa Rica: "1234567890123" passes, while a code of 12 digits or one with a
        // letter is refused. Elsewhere the code is stored as sent.
        if (company.value("applicationVersion", std::string()) == "costaRica" &&
            (key.size() != 13 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
            return Reply::error(400, "El código del producto debe tener 13 dígitos");
        }
    }
    // The body's fields replace the item's; the id stays.
    for (const auto& [key, value] : call.json.items()) {
        // Fields are replaced whole, without the deep merge of `mergeInto`, so a nested object
        // must be sent complete. An `id` in the body is ignored, because it could differ from the
        // storage key.
        if (key != "id") (*item)[key] = value;
    }
    m_storage.put("items", session.companyId, id, *item);
    return Reply::ok(*item);
}

// Creates a contact when `id` is empty and otherwise replaces that contact. The record is built
// from the body alone, so fields missing from an edit are not carried over from the stored
// contact, unlike in `updateItem`.
Reply Service::saveContact(const Call& call, const std::string& id) {
    const Session& session = *call.session;
    const bool creating = id.empty();
    if (!allowed(session, "contacts", creating ? "add" : "edit")) {
        return Reply::error(403, creating ? "No tienes permiso para crear contactos" : "No tienes permiso para editar contactos");
    }
    if (!call.json.is_object()) return Reply::error(400, "El cuerpo de la solicitud debe ser un objeto JSON");
    json contact = call.json;
    const json name = contact.value("name", json());
    // A missing name reads as null and is refused like an empty one, on edits too, since the body
    // becomes the whole record.
    if ((name.is_string() && name.get<std::string>().empty()) || name.is_null()) {
        return Reply::error(400, "El nombre del contacto es obligatorio");
    }
    if (!creating && !m_storage.get("contacts", session.companyId, id)) return Reply::error(404, "El contacto no existe");

    // Duplicate identification unless the caller asks to accept it.
    const json identification = contact.value("identificationObject", json::object()).value("number", contact.value("identification", json()));
    const std::string number = textOf(identification.is_object() ? identification.value("number", json()) : identification);
    if (!number.empty() && !contact.value("ignoreRepeated", false)) {
        // The search only narrows the candidates; the exact comparison below decides.
        for (const auto& other : m_storage.search("contacts", session.companyId, QString::fromStdString(number), "reference")) {
            const json otherId = other.value("identification", json());
            const std::string otherNumber = textOf(otherId.is_object() ? otherId.value("number", json()) : otherId);
            // On an edit the contact finds itself, so its own id is left out. When creating, `id`
            // is empty and a match with any contact that has an id counts as a duplicate.
            if (otherNumber == number && textOf(other.value("id", json())) != id) {
                return Reply::error(400, "Ya existe un contacto con la identificación " + number);
            }
        }
    }
    // This is an instruction for the request and not a property of the contact, so it must not be
    // stored.
    contact.erase("ignoreRepeated");
    if (creating) {
        // One sequence for every company, so that ids of created records never collide.
        const std::int64_t next = 50000 + m_storage.nextSequence("contacts");
        // The id is stored as text: a sequence value of 7 gives "50007". An id sent in the body is
        // overwritten.
        contact["id"] = std::to_string(next);
    } else {
        // The id from the path wins over one in the body, so the record and its key stay the same.
        contact["id"] = id;
    }
    if (!contact.contains("status")) contact["status"] = "active";
    // "client" becomes ["client"], so saved contacts hold a single type in the same form as
    // several.
    if (contact.contains("type") && contact["type"].is_string()) contact["type"] = json::array({contact["type"]});
    if (contact.contains("thirdsType")) contact["thirdType"] = contact["thirdsType"];
    // Stored before the notice is published, so a client that reacts by fetching the contact finds
    // the new data.
    m_storage.put("contacts", session.companyId, textOf(contact["id"]), contact);
    // The notice carries only the id; listeners fetch the record themselves.
    publish(creating ? "onCreateClientNotify" : "onUpdateClientNotify", session.companyId, {{"id", contact["id"]}});
    Reply reply = Reply::ok(contact);
    reply.status = creating ? 201 : 200;
    return reply;
}

// Pages one of the plain company collections for `mainApi`. Unlike `graphqlPage`, it leaves the
// paging to storage, so the total needs a count of its own.
Reply Service::listCollection(const Call& call, const std::string& collection) {
    const std::string company = call.session->companyId;
    const int total = m_storage.count(collection, company);
    // Paged as the service pages every list: 30 rows unless fewer are asked for, never more.
    const int start = std::max(0, call.intParam(QStringLiteral("start"), 0));
    const int limit = std::clamp(call.intParam(QStringLiteral("limit"), kListPageRows), 0, kListPageRows);
    // As in `listItems`, a limit of 0 reads no rows and leaves only the total to report.
    const std::vector<json> rows = limit == 0 ? std::vector<json>() : m_storage.list(collection, company, start, limit);
    return Reply::ok(restList(call, rows, total));
}

}  // namespace tendra::sandbox
