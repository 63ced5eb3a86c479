#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace tendra::sandbox {

class Service;
class Storage;
struct Session;
namespace gql {
class Schema;
}

// `createItem`: creates one catalogue item of the caller's company.
//
// The input is the record the client's item form sends; on create `price`, `reference`,
// `accounting`, `variantAttributes` and `itemVariants` arrive as JSON text. The name and the main
// price are required; taxes, custom fields, warehouses, the category and price lists must be the
// company's; a barcode (the custom field with key "barcode") that another item of the company
// already carries is refused with error code 1820. The item gets a new id, status "active", the
// full records of what it refers to and its stock per warehouse, and is stored where the REST
// item listing, the item cache service and barcode searches find it.
class Items {
public:
    Items(Storage& storage, Service& service) : m_storage(storage), m_service(service) {}
    void registerGraphql(gql::Schema& schema);

    nlohmann::json create(const Session& session, const nlohmann::json& input);

private:
    Storage& m_storage;
    Service& m_service;
    std::mutex m_mutex;  // one barcode check and write at a time
};

}  // namespace tendra::sandbox
