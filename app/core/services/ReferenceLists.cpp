/*
 * Loads named lists of reference data through the query cache, each from its own remote address.
 * loadReferenceList gives the cache a name, the parameters, a scope and a fetcher. When run, the
 * fetcher reads the list page by page over REST, page by page over GraphQL, or with a single
 * configuration request. The page functions turn one answer into rows plus a total or a stop flag,
 * which fetch uses to read on or end. Whatever the route, the result is one flat JSON array, and a
 * failed request surfaces as a ServiceFailure.
 */
#include "ReferenceLists.h"

#include "Fetchers.h"
#include "QueryCache.h"
#include "ServiceClients.h"

#include <QUrlQuery>

namespace tendra::services {
namespace {

using nlohmann::json;

QUrlQuery queryOf(const json& params) {
    QUrlQuery query;
    // Iterating a JSON array or a plain value has no keys to name the items by, so anything but an
    // object yields an empty query.
    if (!params.is_object()) return query;
    for (auto it = params.begin(); it != params.end(); ++it) {
        // Strings go in raw because dump() would wrap them in quotes. Other values use their JSON
        // text: true becomes "true", 5 becomes "5" and [1,2] becomes "[1,2]".
        const QString value = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        query.addQueryItem(QString::fromStdString(it.key()), value);
    }
    return query;
}

// A REST answer that must be a list (or {data: [...]}); anything else is a bad answer.
json listOf(const HttpResponse& response) {
    if (response.data.is_array()) return response.data;
    if (response.data.is_object() && response.data.contains("data") && response.data["data"].is_array()) return response.data["data"];
    // An empty or non-JSON body also ends here, since its data is null. The status and raw text go
    // along because the status alone may be a plain 200.
    ServiceError error;
    error.kind = ServiceError::Kind::BadAnswer;
    error.status = response.status;
    error.responseText = response.body;
    throw ServiceFailure(error);
}

// Pages of a GraphQL list query: {field: {data, metadata {total}}}. Built outside any coroutine:
// g++ 12 mishandles lambdas that capture inside a coroutine body.
PageFn graphqlPages(GraphqlClient& graphql, const QString& field, const QString& selection) {
    // The two-argument arg() fills both places in one pass, so a percent sign inside the selection
    // is not taken for another placeholder.
    const QString document = QStringLiteral("query($batch: BatchInput) { %1(batch: $batch, includeMetadata: true) { data { %2 } metadata { total } } }")
                                 .arg(field, selection);
    // The captures live in the closure and not in the coroutine frame, so the PageFn must stay
    // alive until its task has finished. The client is held by reference and must outlive both.
    PageFn page = [&graphql, document, field](const FetchParams& params) -> QCoro::Task<Page> {
        // Built member by member: g++ 12 rejects initializer lists inside coroutine bodies here.
        json variables = json::object();
        variables["batch"]["start"] = params.start;
        variables["batch"]["limit"] = params.limit;
        const json data = co_await graphql.run(document, variables);
        // A field missing from the answer becomes an empty object and so an empty page. A field
        // that is present but null stays null, which is why is_object() is tested before value(),
        // as value() throws on anything but an object.
        const json list = data.value(field.toStdString(), json::object());
        Page out;
        if (list.is_object() && list.value("data", json()).is_array()) {
            for (const auto& row : list["data"]) out.rows.push_back(row);
        }
        if (list.is_object() && list.value("metadata", json()).is_object()) {
            const json total = list["metadata"].value("total", json());
            // A total that is absent or not an integer leaves out.total at its default.
            if (total.is_number_integer()) out.total = total.get<int>();
        }
        co_return out;
    };
    return page;
}

// Field and selection are taken by value so that the coroutine frame owns them while it is
// suspended; the client and the clock are references and must outlive the task.
QCoro::Task<json> graphqlList(GraphqlClient& graphql, Clock& clock, QString field, QString selection) {
    const std::vector<json> rows = co_await fetch(clock, graphqlPages(graphql, field, selection));
    co_return json(rows);
}

// Pages of a main REST list: `limit` and `start` with `metadata`, answered {metadata {total}, data}.
// A service that answers the bare list instead ends the list with a short page.
PageFn restPages(ServiceClient& client, const QString& path, const json& params) {
    PageFn page = [&client, path, params](const FetchParams& paging) -> QCoro::Task<Page> {
        // The list's own filters come first and the paging items are appended. addQueryItem does
        // not replace an existing key, so params must not hold metadata, limit or start
        // themselves.
        QUrlQuery query = queryOf(params);
        query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("limit"), QString::number(paging.limit));
        query.addQueryItem(QStringLiteral("start"), QString::number(paging.start));
        const HttpResponse response = co_await client.get(path, query);
        Page out;
        for (const auto& row : listOf(response)) out.rows.push_back(row);
        // listOf has also accepted bare arrays by now, and value() would throw on one, so the
        // metadata is only looked up in an object.
        const json metadata = response.data.is_object() ? response.data.value("metadata", json()) : json();
        const json total = metadata.is_object() ? metadata.value("total", json()) : json();
        // With a limit of 30 and no integer total, 12 rows set stop, while a full 30 leave it
        // unset and another page is asked for. An empty page counts as short too.
        if (total.is_number_integer()) out.total = total.get<int>();
        else out.stop = static_cast<int>(out.rows.size()) < paging.limit;
        co_return out;
    };
    return page;
}

// A main REST list read page by page until the service's total. A failed page fails the list at
// once (the query cache then keeps what it had), as a single request did.
QCoro::Task<json> restList(ServiceClient& client, Clock& clock, QString path, json params) {
    FetchOptions options;
    options.maxAttempts = 0;
    const std::vector<json> rows = co_await fetch(clock, restPages(client, path, params), options);
    co_return json(rows);
}

}  // namespace

// The name is part of what the cache is asked by, together with the params. Custom fields have one
// name for REST and another for GraphQL, so rows of different shapes do not share an entry.
std::string cacheName(ReferenceList list) {
    switch (list) {
    case ReferenceList::Categories: return "categories";
    case ReferenceList::AccountingCategories: return "accountingCategories";
    case ReferenceList::Currencies: return "currencies";
    case ReferenceList::CustomFields: return "customFields";
    case ReferenceList::CustomFieldsGraphql: return "customFieldsGraphql";
    case ReferenceList::Numerations: return "numerations";
    case ReferenceList::PaymentTerms: return "paymentTerms";
    case ReferenceList::ProductsKeys: return "productsKeys";
    case ReferenceList::Taxes: return "taxes";
    case ReferenceList::Units: return "units";
    case ReferenceList::Variants: return "variants";
    case ReferenceList::Warehouses: return "warehouses";
    case ReferenceList::PriceLists: return "priceLists";
    case ReferenceList::Banks: return "banks";
    case ReferenceList::CostCenters: return "costCenters";
    case ReferenceList::Sellers: return "sellers";
    case ReferenceList::ItemCategories: return "itemCategories";
    case ReferenceList::ContactAccountingCategories: return "contactAccountingCategories";
    case ReferenceList::Regimes: return "regimes";
    }
    return {};
}

namespace {
QueryCache::Fetcher referenceFetcher(ReferenceList list, ServiceClients& clients, Clock& clock, const json& params) {
    return [list, &clients, &clock, params]() -> QCoro::Task<json> {
        // Used by the single-request configuration lists only; restPages builds its own query from
        // params for each page.
        const QUrlQuery query = queryOf(params);
        switch (list) {
        case ReferenceList::Categories: co_return co_await restList(clients.main, clock, QStringLiteral("/categories"), params);
        case ReferenceList::AccountingCategories:
            co_return co_await restList(clients.main, clock, QStringLiteral("/categories/accounting/settings"), params);
        case ReferenceList::Currencies: co_return co_await restList(clients.main, clock, QStringLiteral("/currencies"), params);
        case ReferenceList::CustomFields: co_return co_await restList(clients.main, clock, QStringLiteral("/custom-fields"), params);
        case ReferenceList::CustomFieldsGraphql:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("allCustomFields"),
                                           QStringLiteral("id name key type status"));
        case ReferenceList::Numerations: co_return co_await restList(clients.main, clock, QStringLiteral("/number-templates"), params);
        case ReferenceList::PaymentTerms: co_return co_await restList(clients.main, clock, QStringLiteral("/terms"), params);
        // Configuration lists come whole in one answer: no paging items are sent and no total is
        // read, so listOf alone decides whether the answer is usable.
        case ReferenceList::ProductsKeys: co_return listOf(co_await clients.config.get(QStringLiteral("/products-keys"), query));
        case ReferenceList::Taxes: co_return co_await restList(clients.main, clock, QStringLiteral("/taxes"), params);
        case ReferenceList::Units: co_return listOf(co_await clients.configV2.get(QStringLiteral("/units"), query));
        case ReferenceList::Variants: co_return co_await restList(clients.main, clock, QStringLiteral("/variant-attributes"), params);
        case ReferenceList::Warehouses:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("allWarehouses"),
                                           QStringLiteral("id name isDefault status address"));
        case ReferenceList::PriceLists: co_return co_await restList(clients.main, clock, QStringLiteral("/price-lists"), params);
        case ReferenceList::Banks: co_return co_await restList(clients.main, clock, QStringLiteral("/bank-accounts"), params);
        case ReferenceList::CostCenters: co_return co_await restList(clients.main, clock, QStringLiteral("/cost-centers"), params);
        case ReferenceList::Sellers: co_return co_await restList(clients.main, clock, QStringLiteral("/sellers"), params);
        case ReferenceList::ItemCategories:
            co_return co_await restList(clients.main, clock, QStringLiteral("/item-categories"), params);
        case ReferenceList::ContactAccountingCategories:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("getContactAccountingCategories"),
                                           QStringLiteral("id name type status"));
        case ReferenceList::Regimes: co_return listOf(co_await clients.config.get(QStringLiteral("/regimes"), query));
        }
        co_return json::array();
    };
}

// Lists asked through the GraphQL API carry the user's id with the request, so their answer is
// the user's; the others are the company's.
QueryCache::Scope scopeOf(ReferenceList list) {
    // A list newly asked through GraphQL must be added here as well, or the default would keep one
    // user's answer for the whole company.
    switch (list) {
    case ReferenceList::CustomFieldsGraphql:
    case ReferenceList::Warehouses:
    case ReferenceList::ContactAccountingCategories: return QueryCache::Scope::User;
    default: return QueryCache::Scope::Company;
    }
}
}  // namespace

QCoro::Task<json> loadReferenceList(ReferenceList list, ServiceClients& clients, QueryCache& cache, Clock& clock, json params) {
    // The temporary name and the params in this frame both last until the awaited fetch ends, so
    // the cache may refer to them while it is suspended. The fetcher carries its own copy of
    // params.
    co_return co_await cache.fetch(cacheName(list), params, referenceFetcher(list, clients, clock, params), scopeOf(list));
}

}  // namespace tendra::services
