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
    if (!params.is_object()) return query;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const QString value = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        query.addQueryItem(QString::fromStdString(it.key()), value);
    }
    return query;
}

// A REST answer that must be a list (or {data: [...]}); anything else is a bad answer.
json listOf(const HttpResponse& response) {
    if (response.data.is_array()) return response.data;
    if (response.data.is_object() && response.data.contains("data") && response.data["data"].is_array()) return response.data["data"];
    ServiceError error;
    error.kind = ServiceError::Kind::BadAnswer;
    error.status = response.status;
    error.responseText = response.body;
    throw ServiceFailure(error);
}

// Pages of a GraphQL list query: {field: {data, metadata {total}}}. Built outside any coroutine:
// g++ 12 mishandles lambdas that capture inside a coroutine body.
PageFn graphqlPages(GraphqlClient& graphql, const QString& field, const QString& selection) {
    const QString document = QStringLiteral("query($batch: BatchInput) { %1(batch: $batch, includeMetadata: true) { data { %2 } metadata { total } } }")
                                 .arg(field, selection);
    PageFn page = [&graphql, document, field](const FetchParams& params) -> QCoro::Task<Page> {
        // Built member by member: g++ 12 rejects initializer lists inside coroutine bodies here.
        json variables = json::object();
        variables["batch"]["start"] = params.start;
        variables["batch"]["limit"] = params.limit;
        const json data = co_await graphql.run(document, variables);
        const json list = data.value(field.toStdString(), json::object());
        Page out;
        if (list.is_object() && list.value("data", json()).is_array()) {
            for (const auto& row : list["data"]) out.rows.push_back(row);
        }
        if (list.is_object() && list.value("metadata", json()).is_object()) {
            const json total = list["metadata"].value("total", json());
            if (total.is_number_integer()) out.total = total.get<int>();
        }
        co_return out;
    };
    return page;
}

QCoro::Task<json> graphqlList(GraphqlClient& graphql, Clock& clock, QString field, QString selection) {
    const std::vector<json> rows = co_await fetch(clock, graphqlPages(graphql, field, selection));
    co_return json(rows);
}

}  // namespace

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
        const QUrlQuery query = queryOf(params);
        switch (list) {
        case ReferenceList::Categories: co_return listOf(co_await clients.main.get(QStringLiteral("/categories"), query));
        case ReferenceList::AccountingCategories:
            co_return listOf(co_await clients.main.get(QStringLiteral("/categories/accounting/settings"), query));
        case ReferenceList::Currencies: co_return listOf(co_await clients.main.get(QStringLiteral("/currencies"), query));
        case ReferenceList::CustomFields: co_return listOf(co_await clients.main.get(QStringLiteral("/custom-fields"), query));
        case ReferenceList::CustomFieldsGraphql:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("allCustomFields"),
                                           QStringLiteral("id name key type status"));
        case ReferenceList::Numerations: co_return listOf(co_await clients.main.get(QStringLiteral("/number-templates"), query));
        case ReferenceList::PaymentTerms: co_return listOf(co_await clients.main.get(QStringLiteral("/terms"), query));
        case ReferenceList::ProductsKeys: co_return listOf(co_await clients.config.get(QStringLiteral("/products-keys"), query));
        case ReferenceList::Taxes: co_return listOf(co_await clients.main.get(QStringLiteral("/taxes"), query));
        case ReferenceList::Units: co_return listOf(co_await clients.configV2.get(QStringLiteral("/units"), query));
        case ReferenceList::Variants: co_return listOf(co_await clients.main.get(QStringLiteral("/variant-attributes"), query));
        case ReferenceList::Warehouses:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("allWarehouses"),
                                           QStringLiteral("id name isDefault status address"));
        case ReferenceList::PriceLists: co_return listOf(co_await clients.main.get(QStringLiteral("/price-lists"), query));
        case ReferenceList::Banks: co_return listOf(co_await clients.main.get(QStringLiteral("/bank-accounts"), query));
        case ReferenceList::CostCenters: co_return listOf(co_await clients.main.get(QStringLiteral("/cost-centers"), query));
        case ReferenceList::Sellers: co_return listOf(co_await clients.main.get(QStringLiteral("/sellers"), query));
        case ReferenceList::ItemCategories: co_return listOf(co_await clients.main.get(QStringLiteral("/item-categories"), query));
        case ReferenceList::ContactAccountingCategories:
            co_return co_await graphqlList(clients.graphql, clock, QStringLiteral("getContactAccountingCategories"),
                                           QStringLiteral("id name type status"));
        case ReferenceList::Regimes: co_return listOf(co_await clients.config.get(QStringLiteral("/regimes"), query));
        }
        co_return json::array();
    };
}
}  // namespace

QCoro::Task<json> loadReferenceList(ReferenceList list, ServiceClients& clients, QueryCache& cache, Clock& clock, json params) {
    co_return co_await cache.fetch(cacheName(list), params, referenceFetcher(list, clients, clock, params));
}

}  // namespace tendra::services
