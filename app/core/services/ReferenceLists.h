#pragma once

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tendra {
class Clock;
}

namespace tendra::services {

class QueryCache;
struct ServiceClients;

// The reference lists kept in the shared query cache, by cache name.
enum class ReferenceList {
    Categories,            // main REST /categories
    AccountingCategories,  // main REST /categories/accounting/settings
    Currencies,            // main REST /currencies
    CustomFields,          // main REST /custom-fields
    CustomFieldsGraphql,   // GraphQL allCustomFields, paged
    Numerations,           // main REST /number-templates
    PaymentTerms,          // main REST /terms
    ProductsKeys,          // configuration /products-keys
    Taxes,                 // main REST /taxes
    Units,                 // configuration (second version) /units
    Variants,              // main REST /variant-attributes
    Warehouses,            // GraphQL allWarehouses, paged
    PriceLists,            // main REST /price-lists
    Banks,                 // main REST /bank-accounts
    CostCenters,           // main REST /cost-centers
    Sellers,               // main REST /sellers
    ItemCategories,        // main REST /item-categories
    ContactAccountingCategories,  // GraphQL getContactAccountingCategories, paged
    Regimes,               // configuration /regimes of the country
};

std::string cacheName(ReferenceList list);

// Loads one reference list through the query cache (fresh for a day; the previous data is kept
// when a refetch fails). `params` are the list's query parameters (filters, the country). Lists of
// the main REST API and of the GraphQL API are read page by page until the service's total; the
// GraphQL ones are kept for the user, the others for the company.
QCoro::Task<nlohmann::json> loadReferenceList(ReferenceList list, ServiceClients& clients, QueryCache& cache, Clock& clock,
                                              nlohmann::json params = nlohmann::json::object());

}  // namespace tendra::services
