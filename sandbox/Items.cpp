/*
 * Builds a catalogue item from a createItem request and stores it. Items::create checks the
 * permission, then fills a new object section by section, replacing references to price lists,
 * taxes, warehouses, categories and other items with data from the company's own records. Any
 * failed check throws before the first write, so a refused request stores nothing. Only the last
 * part, the barcode search, the new id and the write, runs under the mutex.
 */
#include "Items.h"

#include "Service.h"
#include "Sessions.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Decimal.h"
#include "core/Json.h"

#include <QString>

#include <any>
#include <cctype>

namespace tendra::sandbox {
namespace {

using nlohmann::json;

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// Being noreturn, it ends the request wherever it is called, so the code after a failed lookup can
// use the optional without another test. A code, when given, travels in the error's extra data.
[[noreturn]] void refuse(const std::string& message, const char* code = nullptr) {
    throw gql::Error(message, "ItemValidationError", code ? json{{"code", code}} : json());
}

// A member sent as JSON text on create, read back; a structure sent as it is stays as it is.
json structure(const json& value, const char* field) {
    if (!value.is_string()) return value;
    JsonLimits limits;
    limits.maxBytes = 256 * 1024;
    limits.maxDepth = 32;
    const json parsed = parseJson(value.get<std::string>(), limits);
    if (parsed.is_discarded()) refuse(std::string("El campo ") + field + " no es un JSON válido");
    return parsed;
}

// The scanned form of a barcode: upper case, no white space.
std::string normalizedBarcode(const std::string& code) {
    std::string out;
    for (char c : code) {
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// Null gives no amount, which lets the caller tell a missing price from a price of zero.
std::optional<Decimal> amount(const json& value) {
    if (value.is_null()) return std::nullopt;
    return Decimal::fromJson(value);
}

}  // namespace

json Items::create(const Session& session, const json& input) {
    const std::string& company = session.companyId;
    // Comes before any look at the input, so a caller without permission learns nothing about its
    // validity.
    if (!m_service.allowed(session, "items", "add")) {
        throw gql::Error("No tienes permiso para crear productos", "Unauthorized");
    }
    if (!input.is_object()) refuse("El producto es obligatorio");
    // Starts empty, unlike a copy of the input: members not handled below are dropped.
    json item = json::object();

    const std::string name = trimmed(textOf(input.value("name", json())));
    if (name.empty()) refuse("El nombre del producto es obligatorio");
    // The length is counted in UTF-8 bytes, so an accented letter takes two of the 400.
    if (name.size() > 400) refuse("El nombre del producto es demasiado largo");
    item["name"] = name;

    std::string type = textOf(input.value("type", json("simple")));
    // An empty type is treated like a missing one.
    if (type.empty()) type = "simple";
    if (type != "simple" && type != "product" && type != "service" && type != "kit" && type != "variantParent") {
        refuse("El tipo de producto no es válido");
    }
    item["type"] = type;

    // Prices: the first entry is the main list's.
    const json prices = structure(input.value("price", json()), "price");
    // The first entry has to be an object, because the loop reads its list id directly.
    if (!prices.is_array() || prices.empty() || !prices[0].is_object()) refuse("El precio del producto es obligatorio");
    json priceOut = json::array();
    for (std::size_t i = 0; i < prices.size(); ++i) {
        const json& entry = prices[i];
        const auto value = entry.is_object() ? amount(entry.value("price", json())) : std::nullopt;
        // Zero is a valid price; a missing, unreadable or negative one is refused. The message
        // depends on whether it is the first entry or a later one.
        if (!value || value->isNegative()) {
            refuse(i == 0 ? "El precio del producto es obligatorio" : "El precio de la lista de precios no es válido");
        }
        // An entry without a list id falls back to list "1", through the default here for the
        // first entry and through the lookup below for later ones.
        const std::string listId = i == 0 ? textOf(entry.value("idPriceList", json("1"))) : textOf(entry.value("idPriceList", json()));
        const auto list = m_storage.get("priceLists", company, listId.empty() ? "1" : listId);
        if (!list) refuse("La lista de precios " + listId + " no existe");
        // Id, name and type come from the stored list; only the price is taken from the request.
        priceOut.push_back(json{{"idPriceList", list->value("id", json())},
                                {"name", list->value("name", json())},
                                {"type", list->value("type", json())},
                                {"price", value->toJson()}});
    }
    item["price"] = priceOut;

    // Taxes: the company's records.
    json taxes = json::array();
    const json taxInput = input.value("tax", json());
    if (taxInput.is_array()) {
        for (const json& entry : taxInput) {
            // A tax may be given as an object with an id or as the bare id. The whole stored
            // record goes into the item.
            const std::string id = textOf(entry.is_object() ? entry.value("id", json()) : entry);
            const auto tax = m_storage.get("taxes", company, id);
            if (!tax) refuse("El impuesto " + id + " no existe");
            taxes.push_back(*tax);
        }
    }
    item["tax"] = taxes;
    if (const json condition = input.value("taxCondition", json()); condition.is_object()) item["taxCondition"] = condition;

    if (input.contains("reference")) {
        const json reference = structure(input["reference"], "reference");
        // After parsing, only a string or an object is kept; another kind, such as a number, is
        // left out without a refusal.
        if (reference.is_string() || reference.is_object()) item["reference"] = reference;
    }

    // Custom fields: the company's definitions, with the values sent.
    json customFields = json::array();
    std::string barcode;
    if (const json fields = input.value("customFields", json()); fields.is_array()) {
        for (const json& entry : fields) {
            const std::string id = textOf(entry.is_object() ? entry.value("id", json()) : json());
            const auto definition = m_storage.get("customFields", company, id);
            if (!definition) refuse("El campo adicional " + id + " no existe");
            // Copies the definition before adding the value, so the company's own record is not
            // changed.
            json field = *definition;
            field["value"] = entry.value("value", json());
            // The normalized code is used for the duplicate search at the end, while the field
            // keeps the value as it was sent. If several fields have this key, the last one
            // decides.
            if (field.value("key", std::string()) == "barcode") barcode = normalizedBarcode(textOf(field["value"]));
            customFields.push_back(field);
        }
    }
    item["customFields"] = customFields;

    if (const json category = input.value("itemCategory", json()); category.is_object()) {
        const auto stored = m_storage.get("categories", company, textOf(category.value("id", json())));
        if (!stored) refuse("La categoría no existe");
        // Stores a short copy of the category, not the record itself.
        item["itemCategory"] = {{"id", stored->value("id", json())}, {"name", stored->value("name", json())}, {"image", stored->value("image", json())}};
    }

    // Stock per warehouse; the total is their sum.
    if (const json inventory = input.value("inventory", json()); inventory.is_object()) {
        // This flag also serves as the default for warehouses that do not send their own.
        const bool negativeSale = inventory.value("negativeSale", false) == true;
        json out = {{"unit", inventory.value("unit", json())},
                    {"unitCost", inventory.value("unitCost", json(0))},
                    {"negativeSale", negativeSale}};
        Decimal total;
        json warehouses = json::array();
        if (const json list = inventory.value("warehouses", json()); list.is_array()) {
            for (const json& entry : list) {
                const std::string id = textOf(entry.is_object() ? entry.value("id", json()) : json());
                const auto warehouse = m_storage.get("warehouses", company, id);
                if (!warehouse) refuse("La bodega " + id + " no existe");
                // The fallback is a default Decimal. Quantities of 5 and 2.5 in two warehouses
                // make a total of 7.5.
                const Decimal quantity = Decimal::fromJson(entry.value("initialQuantity", json(0)), Decimal());
                total += quantity;
                // On creation nothing has been sold yet, so the available quantity starts equal to
                // the initial one.
                warehouses.push_back({{"id", warehouse->value("id", json())},
                                      {"name", warehouse->value("name", json())},
                                      {"availableQuantity", quantity.toJson()},
                                      {"initialQuantity", quantity.toJson()},
                                      {"minQuantity", entry.value("minQuantity", json())},
                                      {"maxQuantity", entry.value("maxQuantity", json())},
                                      {"negativeSale", entry.value("negativeSale", json(negativeSale))},
                                      {"isDefault", warehouse->value("isDefault", false)},
                                      {"status", "active"}});
            }
        } else {
            // Without a warehouse list, the quantity of the inventory itself is the total and the
            // list stays empty.
            total = Decimal::fromJson(inventory.value("initialQuantity", json(0)), Decimal());
        }
        out["warehouses"] = warehouses;
        out["initialQuantity"] = total.toJson();
        out["availableQuantity"] = total.toJson();
        item["inventory"] = out;
    } else {
        // An item without stock data has an explicit null here, so the member is present in both
        // cases.
        item["inventory"] = nullptr;
    }

    // A kit needs an existing warehouse and at least one part that the company already has as an
    // item.
    if (type == "kit") {
        const json warehouse = input.value("kitWarehouse", json());
        const auto stored = m_storage.get("warehouses", company, textOf(warehouse.is_object() ? warehouse.value("id", json()) : json()));
        if (!stored) refuse("La bodega del combo es obligatoria");
        item["kitWarehouse"] = {{"id", stored->value("id", json())}, {"name", stored->value("name", json())}};
        json subitems = json::array();
        for (const json& entry : input.value("subitems", json::array())) {
            const json ref = entry.is_object() ? entry.value("item", json()) : json();
            const auto part = m_storage.get("items", company, textOf(ref.is_object() ? ref.value("id", json()) : json()));
            if (!part) refuse("Un producto del combo no existe");
            // Name, type and inventory of the part are copied as they are now; later changes to
            // the part do not reach this copy. A missing quantity counts as one.
            subitems.push_back({{"item", {{"id", part->value("id", json())}, {"name", part->value("name", json())},
                                          {"type", part->value("type", json())}, {"inventory", part->value("inventory", json())}}},
                                {"quantity", entry.value("quantity", json(1))}});
        }
        if (subitems.empty()) refuse("El combo necesita al menos un producto");
        item["subitems"] = subitems;
    }
    if (type == "variantParent") {
        // Both members may arrive as JSON text or as structures, and default to empty arrays.
        item["variantAttributes"] = structure(input.value("variantAttributes", json::array()), "variantAttributes");
        item["itemVariants"] = structure(input.value("itemVariants", json::array()), "itemVariants");
    }
    if (input.contains("accounting")) item["accounting"] = structure(input["accounting"], "accounting");
    // These are copied as sent, without checks; null counts as not sent.
    for (const char* key : {"productKey", "tariffHeading", "brand", "model", "description", "predial", "idPharmaceuticalForm",
                            "drugRegistration", "category"}) {
        if (auto it = input.find(key); it != input.end() && !it->is_null()) item[key] = *it;
    }
    item["images"] = json::array();
    item["status"] = "active";

    // The barcode check and the write go together, so two creations cannot share a code.
    std::lock_guard lock(m_mutex);
    // Items without a barcode skip the search, so any number of them can exist.
    if (!barcode.empty()) {
        Storage::ItemQuery query;
        query.barcode = barcode;
        // The search is limited to the caller's company: two companies may use the same code.
        if (m_storage.countItems(company, query) > 0) {
            refuse("El código de barras " + barcode + " ya está asociado a otro ítem", "1820");
        }
    }
    // One sequence for every company, above the demo catalogue's ids.
    item["id"] = std::to_string(500000 + m_storage.nextSequence("items"));
    m_storage.put("items", company, item["id"].get<std::string>(), item);
    return item;
}

void Items::registerGraphql(gql::Schema& schema) {
    schema.mutation("createItem", {"item"}, [this](const gql::Field& field, const std::any& context) {
        // The context has to hold a const Session*, or the cast throws. The whole session is
        // passed on because create needs it for the permission check.
        const Session& session = *std::any_cast<const Session*>(context);
        return create(session, field.arguments.value("item", json()));
    });
}

}  // namespace tendra::sandbox
