/*
 * Loads the signed-in company from the service into the state slices: user and company, stations,
 * users, numerations and the reference lists. A typical load awaits a service call, writes the
 * result or a readable failure message into its slice, and clears the loading mark either way.
 * fetchUser has to succeed before the rest is useful, because setUser gives the GraphQL client its
 * caller, the reference-list cache its owner and the money format its source. Station changes pass
 * through updateStation, which also clears local data tied to the old settings. The two write
 * functions at the end send a record to the service, throw on failure and leave the state to their
 * caller.
 */
#include "CompanyData.h"

#include "CatalogueSlices.h"
#include "LocalDatabase.h"
#include "Numerations.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/SettingsStore.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/QueryCache.h"
#include "core/services/ReferenceLists.h"
#include "core/services/ServiceClients.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace tendra::store {
namespace {
Q_LOGGING_CATEGORY(lcCompany, "tendra.company")

using nlohmann::json;
using services::ReferenceList;
using services::ServiceFailure;

// The company members asked in a user query. They are kept in one place so that reading the user
// and writing it return the same company shape.
const QString kCompanyFields = QStringLiteral(
    "id name tradeName identification identificationObject nameObject kindOfPerson applicationVersion email phone "
    "website logo address regime regimes ivaCondition fiscalResponsabilities economicActivity economicActivities "
    "numberIibb conditionIibb activityStartDate sector employeesNumber profile origin currency multicurrency multitax "
    "decimalPrecision decimalSeparator timezone dateFormat registryDate invoicePreferences legalRepresentative "
    "mandateSignatureUrl isActiveNoIvaDay showNoIvaDaysOnItems seenTutorialWizard firstPOSInvoice firstInvoiceCreated "
    "monthIncome providers userNotifications settings localSettings");

// Used by both getUser and updateUser, so either answer can stand as the full user record. It does
// not ask for `consommation`, which is why setUser carries that member over.
QString userSelection() {
    return QStringLiteral(
               "id idGlobal name lastName email position role status language permissions seenWelcome "
               "seenNoIVADayNotification seenColombianNormChangeNotification company { %1 }")
        .arg(kCompanyFields);
}

// Shared by the station list and the station mutation. A member left out here is missing from both
// answers, and updateStation then keeps whatever value the selected station already had.
const QString kStationFields = QStringLiteral(
    "id idCompany idLocal name tradeName address combinedAddress email phone isActive idWarehouse idNumberTemplate "
    "idFENumberTemplate idInvoiceNumberTemplate idCashReceiptNumberTemplate idRefundNumberTemplate idPriceList "
    "idCostCenter seller idCash idDebit idCredit idTransfer baseBank closeBank pendingInvoicesEnabled "
    "pendingInvoicesPrefix users { id idCompany idUser idStation } channel");

// Runs a GraphQL operation, asking again after a back-end time-out at most `retries` times.
QCoro::Task<json> runRetrying(services::GraphqlClient& graphql, QString document, json variables, int retries = 2) {
    // With the default of 2 retries, attempts 0 and 1 may ask again and attempt 2 rethrows, so the
    // service sees three requests at most. There is no pause between them.
    for (int attempt = 0;; ++attempt) {
        try {
            co_return co_await graphql.run(document, variables);
        } catch (const ServiceFailure& failure) {
            // Any failure other than the time-out goes straight to the caller, since only the
            // time-out is worth the same question again.
            if (attempt >= retries || !isExitError(failure.error)) throw;
            qCInfo(lcCompany) << "the service timed out; asking again";
        }
    }
}

// Takes one named result out of a GraphQL answer. It gives null when the answer is not an object
// or lacks the field, so callers must check the type before iterating.
json dataOf(const json& answer, const char* field) {
    if (!answer.is_object()) return json();
    const json value = answer.value(field, json());
    // List queries answer {data: [...]}; plain ones the list itself.
    if (value.is_object() && value.contains("data")) return value["data"];
    return value;
}

// One REST count: the `metadata.total` of a list; null when it fails.
QCoro::Task<json> countOf(services::ServiceClient& client, QString path, QUrlQuery query) {
    // The total travels in the metadata, so a page of one record is enough: for 5000 contacts the
    // answer holds one contact and the number 5000.
    query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1"));
    try {
        const auto response = co_await client.get(path, query);
        if (response.data.is_object()) {
            const json metadata = response.data.value("metadata", json());
            if (metadata.is_object()) co_return metadata.value("total", json());
        }
        qCWarning(lcCompany) << "the count of" << path << "came without a total";
    } catch (const ServiceFailure& failure) {
        qCWarning(lcCompany) << "the count of" << path << "failed:" << failure.error.status;
    }
    // Reached after a failure and after an answer without metadata. Null means "unknown" and stays
    // distinct from a real count of 0.
    co_return json();
}

// Takes the line items without `id` out of the queued sale documents (companies of the repair
// list). The documents themselves stay: each is a sale the service has not recorded yet.
void repairQueue(Context& ctx) {
    // The company is read from the state, so setUser must have stored the new user first. Without
    // a company id nothing is touched.
    const QString companyId = textOf(company(ctx.state.get<AuthSlice>()).value("id", json()));
    if (companyId.isEmpty() || !ctx.repairCompanies.contains(companyId)) return;
    for (const auto& invoice : ctx.db.invoicesGetAll()) {
        const json items = invoice.value("items", json());
        if (!items.is_array()) continue;
        // Builds the list of items to keep. With three items of which one has a null or absent id,
        // two remain; an entry that is not an object is dropped as well.
        json kept = json::array();
        for (const auto& item : items) {
            if (item.is_object() && !item.value("id", json()).is_null()) kept.push_back(item);
        }
        // Equal sizes mean nothing was dropped, so an intact document is not written again.
        if (kept.size() == items.size()) continue;
        const QString id = textOf(invoice.value("id", json()));
        qCWarning(lcCompany) << "dropping" << items.size() - kept.size() << "line items without id from queued document" << id;
        // Only `items` is handed over as the change. A failed write is logged and the loop goes on
        // with the next document.
        if (auto error = ctx.db.invoicesUpdate(id, json{{"items", kept}})) qCWarning(lcCompany) << "could not repair it:" << *error;
    }
}

// Marks a slice as loading while its records and last error stay in place until the load ends.
template <class S>
void startLoading(Context& ctx) {
    ctx.state.update<S>([](S& s) { s.loading = true; });
}

// One reference list into its slice; a failure keeps the previous records and records the message.
template <class S>
QCoro::Task<void> loadList(Context& ctx, ReferenceList list, json params = json::object()) {
    startLoading<S>(ctx);
    try {
        const json data = co_await services::loadReferenceList(list, ctx.services, ctx.queryCache, ctx.clock, params);
        ctx.state.update<S>([&data](S& s) {
            // An answer that is not a list becomes an empty one, so readers of the slice can
            // always iterate. This differs from a failure, which leaves the old records alone.
            s.data = data.is_array() ? data : json::array();
            s.loading = false;
            s.error = nullptr;
        });
    } catch (const ServiceFailure& failure) {
        const QString message = failureMessage(ctx, failure.error);
        ctx.state.update<S>([&message](S& s) {
            s.loading = false;
            s.error = message.toStdString();
        });
    }
}

// Compares two ids that may differ in JSON type. When both read as numbers their values decide;
// otherwise their texts do, and the null check keeps an absent value apart from one whose text is
// the same.
bool differs(const json& before, const json& after) {
    const auto a = numberOf(before);
    const auto b = numberOf(after);
    if (a && b) return *a != *b;
    return textOf(before) != textOf(after) || before.is_null() != after.is_null();
}

// Null counts as false here, so a switch the service sends without a value is taken as off. Any
// other type, such as a number or text, is not false.
bool isFalse(const json& value) { return value.is_boolean() ? !value.get<bool>() : value.is_null(); }

}  // namespace

// The country goes along with the error so that the message can follow the company's country; it
// comes from the user currently in the state.
QString failureMessage(const Context& ctx, const services::ServiceError& error, const QString& defaultMessage) {
    services::HandleErrorOptions options;
    options.defaultMessage = defaultMessage;
    options.country = country(ctx.state.get<AuthSlice>());
    return services::handleError(error, options);
}

// Recognizes the back-end time-out by the type of the first reported error. Later errors in the
// list are not looked at.
bool isExitError(const services::ServiceError& error) {
    if (!error.errors.is_array() || error.errors.empty() || !error.errors[0].is_object()) return false;
    return error.errors[0].value("errorType", json()) == "Runtime.ExitError";
}

// Makes a user record the current one. The state is updated first because the money format, the
// GraphQL caller and the cache owner are all derived from the stored, normalized record.
void setUser(Context& ctx, json user) {
    user = normalizeUserRecord(std::move(user));
    const json previous = ctx.state.get<AuthSlice>().user;
    // Keeps the company's totals visible when the new record comes without them, as the GraphQL
    // user does. fetchUser replaces them once its counts are in.
    if (previous.is_object() && previous.contains("consommation") && !user.contains("consommation")) {
        user["consommation"] = previous["consommation"];
    }
    ctx.state.update<AuthSlice>([&user](AuthSlice& auth) { auth.user = user; });
    const AuthSlice& auth = ctx.state.get<AuthSlice>();
    setDefaultMoneyFormat(moneyFormatOf(auth));
    ctx.services.graphql.setCaller(textOf(auth.user.value("idGlobal", json())), textOf(company(auth).value("id", json())));
    // From here on the cached reference lists are this company's; another company's go.
    ctx.queryCache.setOwner(textOf(company(auth).value("id", json())).toStdString(),
                            textOf(auth.user.value("idGlobal", json())).toStdString());
}

// Fails only when the user or its company cannot be obtained, and then the state is left as it
// was. The counts that follow cannot turn the load into a failure: countOf catches service
// failures and answers null.
QCoro::Task<Outcome> fetchUser(Context& ctx) {
    json user;
    try {
        const json answer = co_await runRetrying(ctx.services.graphql, QStringLiteral("query { getUser { %1 } }").arg(userSelection()), json::object());
        user = answer.value("getUser", json());
    } catch (const ServiceFailure& failure) {
        co_return Outcome::failure(failureMessage(ctx, failure.error));
    }
    // A user without a company object is refused before setUser, since the caller id, the cache
    // owner and the country all depend on the company.
    if (!user.is_object() || !user.value("company", json()).is_object()) {
        co_return Outcome::failure(tx(QStringLiteral("initAppError"), QStringLiteral("Ups! El POS no se ha podido cargar")));
    }
    // The order matters: repairQueue looks up the company that setUser has just stored.
    setUser(ctx, user);
    repairQueue(ctx);

    // The company's totals; the three counts run at the same time.
    QUrlQuery clients;
    clients.addQueryItem(QStringLiteral("type"), QStringLiteral("client"));
    // A QCoro task runs as soon as it is called, up to its first wait, so the three requests are
    // under way before the first co_await below.
    auto items = countOf(ctx.services.main, QStringLiteral("/items"), QUrlQuery());
    auto contacts = countOf(ctx.services.main, QStringLiteral("/contacts"), clients);
    auto sales = countOf(ctx.services.main, QStringLiteral("/invoices"), QUrlQuery());
    json consommation = json::object();
    consommation["items"] = co_await items;
    consommation["clients"] = co_await contacts;
    consommation["sales"] = co_await sales;
    // The whole member is replaced, so a count that failed this time shows as null and not as the
    // earlier number.
    ctx.state.update<AuthSlice>([&consommation](AuthSlice& auth) { auth.user["consommation"] = consommation; });
    co_return Outcome{};
}

// Reloads the station list and then brings the selected station up to date from it. On failure the
// previous list stays and the message goes both to the slice and to the caller.
QCoro::Task<Outcome> fetchStations(Context& ctx) {
    startLoading<StationsSlice>(ctx);
    json list;
    try {
        const json answer =
            co_await runRetrying(ctx.services.graphql, QStringLiteral("query { allStations { data { %1 } } }").arg(kStationFields), json::object());
        list = dataOf(answer, "allStations");
    } catch (const ServiceFailure& failure) {
        const QString message = failureMessage(ctx, failure.error);
        ctx.state.update<StationsSlice>([&message](StationsSlice& s) {
            s.loading = false;
            s.error = message.toStdString();
        });
        co_return Outcome::failure(message);
    }
    // Only records are kept: an answer with missing or odd members must not break what reads it.
    json stations = json::array();
    if (list.is_array()) {
        for (const auto& station : list) {
            if (station.is_object()) stations.push_back(station);
        }
    }
    ctx.state.update<StationsSlice>([&stations](StationsSlice& s) {
        s.data = stations;
        s.loading = false;
        s.error = nullptr;
    });
    // A copy, because updateStation rewrites the slice's station while this loop is still running.
    const json selected = ctx.state.get<AppSlice>().station;
    for (const auto& station : stations) {
        if (sameStation(station, selected)) {
            // Merged through updateStation and not just stored, so a warehouse or parked-sales
            // change made elsewhere clears the local data here too.
            co_await updateStation(ctx, station);
            break;
        }
    }
    co_return Outcome{};
}

// Asks once, without the time-out retry used for the user and the stations. The records go into
// the slice as received, or as an empty list when the answer holds none.
QCoro::Task<Outcome> fetchUsers(Context& ctx) {
    startLoading<UsersSlice>(ctx);
    try {
        const json answer = co_await ctx.services.graphql.run(
            QStringLiteral("query { allUsers { data { id idGlobal name lastName email role status position language } } }"));
        json users = dataOf(answer, "allUsers");
        if (!users.is_array()) users = json::array();
        ctx.state.update<UsersSlice>([&users](UsersSlice& s) {
            s.data = users;
            s.loading = false;
            s.error = nullptr;
        });
        co_return Outcome{};
    } catch (const ServiceFailure& failure) {
        const QString message = failureMessage(ctx, failure.error);
        ctx.state.update<UsersSlice>([&message](UsersSlice& s) {
            s.loading = false;
            s.error = message.toStdString();
        });
        co_return Outcome::failure(message);
    }
}

QCoro::Task<void> fetchNumerations(Context& ctx, bool fresh) {
    // Only this list is asked again; the other lists keep their cached copies.
    if (fresh) ctx.queryCache.invalidate(services::cacheName(ReferenceList::Numerations));
    // Not done through loadList because the records must go in through setNumerations, and because
    // this slice's `loading` is a text. The slice is not marked as loading beforehand.
    try {
        const json list = co_await services::loadReferenceList(ReferenceList::Numerations, ctx.services, ctx.queryCache, ctx.clock);
        ctx.state.update<NumerationsSlice>([&list](NumerationsSlice& s) {
            setNumerations(s, list);
            s.loading = "idle";
            s.error = nullptr;
        });
    } catch (const ServiceFailure& failure) {
        const QString message = failureMessage(ctx, failure.error);
        ctx.state.update<NumerationsSlice>([&message](NumerationsSlice& s) {
            s.loading = "idle";
            s.error = message.toStdString();
        });
    }
}

QCoro::Task<void> fetchRegimes(Context& ctx) {
    json params = json::object();
    // The list depends on the country, so the user must be loaded before this is called.
    params["country"] = country(ctx.state.get<AuthSlice>()).toStdString();
    co_await loadList<RegimesSlice>(ctx, ReferenceList::Regimes, params);
}

QCoro::Task<void> fetchUnits(Context& ctx) {
    json params = json::object();
    params["country"] = country(ctx.state.get<AuthSlice>()).toStdString();
    co_await loadList<UnitsSlice>(ctx, ReferenceList::Units, params);
}

// Loads the reference lists the signed-in user may see. A list without permission is not requested
// and its slice is left as it was; one failing list records its own error and does not stop the
// others.
QCoro::Task<void> getCompanyValues(Context& ctx) {
    const AuthSlice& auth = ctx.state.get<AuthSlice>();
    const bool priceLists = hasPermissionTo(auth, "index", "price-lists") && hasPermissionTo(auth, "view", "price-lists");
    const bool banks = hasPermissionTo(auth, "index", "bank-accounts") && hasPermissionTo(auth, "view", "bank-accounts");
    // Currencies need both a company that works with several and the permission to list them.
    const bool currencies = multicurrency(auth) && hasPermissionTo(auth, "index", "currencies");
    const bool terms = hasPermissionTo(auth, "index", "terms");

    // Every list starts now; waiting on them one by one waits for all.
    std::vector<QCoro::Task<void>> loads;
    if (priceLists) loads.push_back(loadList<PriceListsSlice>(ctx, ReferenceList::PriceLists));
    if (banks) loads.push_back(loadList<BanksSlice>(ctx, ReferenceList::Banks));
    loads.push_back(loadList<CostCentersSlice>(ctx, ReferenceList::CostCenters));
    loads.push_back(fetchNumerations(ctx));
    loads.push_back(loadList<AccountingCategoriesSlice>(ctx, ReferenceList::Categories));
    loads.push_back(loadList<ContactAccountingCategoriesSlice>(ctx, ReferenceList::ContactAccountingCategories));
    loads.push_back(loadList<TaxesSlice>(ctx, ReferenceList::Taxes));
    if (currencies) loads.push_back(loadList<CurrenciesSlice>(ctx, ReferenceList::Currencies));
    loads.push_back(loadList<VariantAttributesSlice>(ctx, ReferenceList::Variants));
    loads.push_back(loadList<WarehousesSlice>(ctx, ReferenceList::Warehouses));
    loads.push_back(loadList<SellersSlice>(ctx, ReferenceList::Sellers));
    loads.push_back(loadList<CategoriesSlice>(ctx, ReferenceList::ItemCategories));
    loads.push_back(loadList<CustomFieldsSlice>(ctx, ReferenceList::CustomFields));
    if (terms) loads.push_back(loadList<PaymentTermsSlice>(ctx, ReferenceList::PaymentTerms));
    // The tasks are already running, so the total wait is about that of the slowest list and not
    // the sum of all.
    for (auto& load : loads) co_await load;
}

// Recomputes both flags from the local database, so it has to be called again after queued
// documents or offline contacts change.
void checkOffline(Context& ctx) {
    OfflineStatus status;
    status.invoices = ctx.db.invoicesTotal() > 0;
    status.contacts = ctx.db.contactsTotalOffline() > 0;
    ctx.state.update<AppSlice>([&status](AppSlice& app) { app.offlineStatus = status; });
}

// Sets the selected station in the state and in the saved settings together, so the two agree.
// Anything that is not an object means "no station" and removes the saved one.
void setStation(Context& ctx, const json& station) {
    const json value = station.is_object() ? station : json();
    ctx.state.update<AppSlice>([&value](AppSlice& app) { app.station = value; });
    if (value.is_null()) {
        ctx.settings.remove(SettingsStore::kStation);
    } else {
        ctx.settings.setValue(SettingsStore::kStation, QString::fromStdString(value.dump()));
    }
}

// Merges changed members into the selected station and clears the local data the change makes
// stale. With no station selected, the given members become the station.
QCoro::Task<void> updateStation(Context& ctx, json fields) {
    // Copied before the merge: the comparisons below need the old values, and setStation
    // overwrites them.
    const json before = ctx.state.get<AppSlice>().station;
    if (!fields.is_object()) co_return;
    json station = before.is_object() ? before : json::object();
    // The merge is one level deep: a nested object such as `seller` is replaced whole, and members
    // absent from `fields` keep their value.
    for (auto it = fields.begin(); it != fields.end(); ++it) station[it.key()] = it.value();
    setStation(ctx, station);

    const json beforeWarehouse = before.is_object() ? before.value("idWarehouse", json()) : json();
    // An update that does not mention the warehouse never clears the items. Where both ids read as
    // the same number, a different JSON type alone does not either.
    if (fields.contains("idWarehouse") && differs(beforeWarehouse, fields["idWarehouse"])) {
        qCInfo(lcCompany) << "the station's warehouse changed; its items are downloaded again";
        if (ctx.changeItemWarehouse) {
            ctx.changeItemWarehouse(textOf(fields["idWarehouse"]));
        } else {
            // Used when no handler is set: the local items belong to the old warehouse, so they
            // are emptied and the load progress goes back to 0.
            ctx.db.itemsClear();
            ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 0; });
        }
    }
    const json beforeParked = before.is_object() ? before.value("pendingInvoicesEnabled", json()) : json();
    // Parked sales are cleared only when the setting changes to off. From true to false clears
    // them, false to false does not; an unset value counts as null, so null to false clears them
    // too.
    if (fields.contains("pendingInvoicesEnabled") && fields["pendingInvoicesEnabled"] != beforeParked &&
        isFalse(fields["pendingInvoicesEnabled"])) {
        ctx.db.pendingInvoicesClear();
    }
}

// Merges members into the company in the state only, one level deep. The caller, cache owner and
// money format remain as setUser last set them.
void updateCompany(Context& ctx, const json& fields) {
    if (!fields.is_object()) return;
    ctx.state.update<AuthSlice>([&fields](AuthSlice& auth) {
        json& company = auth.user["company"];
        if (!company.is_object()) company = json::object();
        for (auto it = fields.begin(); it != fields.end(); ++it) company[it.key()] = it.value();
    });
}

// Sends the station in its write form and returns the station as the service answers it. The
// selected station is not changed here; a caller that wants that passes the result to
// updateStation.
QCoro::Task<json> writeStation(Context& ctx, json station) {
    json variables = json::object();
    variables["station"] = stationWriteForm(station);
    const json answer = co_await ctx.services.graphql.run(
        QStringLiteral("mutation($station: StationInput) { updateStation(station: $station) { %1 } }").arg(kStationFields), variables);
    const json result = answer.value("updateStation", json());
    // A null or odd answer is thrown as a ServiceFailure, so callers handle it in the same catch
    // as a failed request and never receive a record that is not an object.
    if (!result.is_object()) {
        services::ServiceError error;
        error.kind = services::ServiceError::Kind::BadAnswer;
        throw ServiceFailure(error);
    }
    co_return result;
}

// Works like writeStation but sends the user as given. The result has not been through
// normalizeUserRecord; setUser does that when the record is stored.
QCoro::Task<json> writeUser(Context& ctx, json user) {
    json variables = json::object();
    variables["user"] = std::move(user);
    const json answer = co_await ctx.services.graphql.run(
        QStringLiteral("mutation($user: UserInput) { updateUser(user: $user) { %1 } }").arg(userSelection()), variables);
    const json result = answer.value("updateUser", json());
    if (!result.is_object()) {
        services::ServiceError error;
        error.kind = services::ServiceError::Kind::BadAnswer;
        throw ServiceFailure(error);
    }
    co_return result;
}

}  // namespace tendra::store
