#pragma once

// The item form's values and the pure functions over them: the checks while typing and the
// conversion of the form into the record the service takes. No I/O here.

#include "core/Decimal.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace tendra::items {

// What the rules read of the company and the station.
struct ItemFormContext {
    QString country;           // the company's applicationVersion ("colombia", "costaRica", ...)
    bool electronic = false;   // the company invoices electronically
    int decimals = 0;          // the company's decimal precision
    // The company's custom fields (records `id`, `name`, `key`, `type`, `status`, `settings`).
    nlohmann::json customFields = nlohmann::json::array();
    QString stationWarehouse;  // the station's warehouse id
};

// One warehouse entry of the form.
struct WarehouseEntry {
    nlohmann::json warehouse;  // record with `id`
    std::optional<Decimal> initialQuantity, minQuantity, maxQuantity;
};

// One price list entry of the form: either a chosen list (`priceList`, record with `id`, `type`,
// `percentage`) or an entry carried from an item (`idPriceList`), and its entered price.
struct PriceListEntry {
    nlohmann::json priceList;
    nlohmann::json idPriceList;
    std::optional<Decimal> price;
};

// One kit component.
struct KitComponent {
    nlohmann::json item;  // record with `id`
    Decimal quantity;
};

// The values of the item form. Records stay JSON where they come from the service as they are
// (taxes, unit, category, references); amounts are Decimals.
struct ItemForm {
    nlohmann::json id;  // null when creating
    QString name;
    std::optional<Decimal> salePrice;  // the price in the main price list
    std::optional<Decimal> price;      // required by the form
    QString type;                      // "simple", "product", "service" or "kit"
    bool hasVariants = false;
    nlohmann::json variantAttributes;
    nlohmann::json itemVariants;  // list; each with `inventory`, `status`, `variantAttributes`, ...
    nlohmann::json tax = nlohmann::json::array();  // tax records; id -1 is "no tax"
    QString reference;
    nlohmann::json referenceType;  // Costa Rica: record with `code`
    nlohmann::json productKey;     // record with `key`
    nlohmann::json category;       // item category, record with `id`
    nlohmann::json accountingAccount;  // record with `id`
    QString tariffHeading, brand, model, description;
    nlohmann::json imageSrc;
    nlohmann::json unit;  // record with `key`
    std::optional<Decimal> unitCost;
    std::optional<bool> negativeSale;
    std::optional<Decimal> initialQuantity;
    std::vector<WarehouseEntry> warehouses;
    std::vector<PriceListEntry> priceLists;
    std::vector<KitComponent> items;
    nlohmann::json kitWarehouse;  // record with `id`
    nlohmann::json accounting;    // `inventory` and `inventoryPurchase` accounts
    // "cf" + the custom field's id → the value as the field holds it (text, true/false, an option
    // record with `value`, a date text).
    std::map<QString, nlohmann::json> customFields;
    nlohmann::json predial, idPharmaceuticalForm, drugRegistration;
};

// The form's default type for a country: "product" in the Dominican Republic, else "simple".
QString defaultItemType(const QString& country);
// The item types the create dialog offers for a country (kits are created from the items screen).
std::vector<QString> itemTypeChoices(const QString& country);

// Whether a custom field must be filled in: active, not a boolean, and marked required.
bool customFieldRequired(const nlohmann::json& field);

// The checks while typing: field name → message, empty when the form is valid. Field names are
// the form's (`name`, `price`, `salePrice`, `type`, `unit`, `unitCost`, `kitWarehouse`,
// `reference`, `productKey`, `tariffHeading`, `cf<id>`, `itemVariants.<n>`).
std::map<QString, QString> validateItemForm(const ItemForm& form, const ItemFormContext& ctx);

// The length message: "<field> debe tener máximo|mínimo <n> caracteres".
QString lengthMessage(const QString& field, int length, bool maximum);

// The checks on submit (variants without configuration, a kit without components): the key of
// the title and of the text, or nothing.
std::optional<std::pair<QString, QString>> submitError(const ItemForm& form);

// A custom field's value converted by its type ("int", "decimal", "boolean", "date",
// "optionsList", "text"); null when it has none to send.
nlohmann::json customFieldValue(const QString& type, const nlohmann::json& value);

// The record sent to the service: the form converted field by field, then `itemTransformer`.
nlohmann::json transformItem(const ItemForm& form, const ItemFormContext& ctx);

// The last step before sending: drops null members and, on create (no `id`), sends `price`,
// `reference`, `accounting`, `variantAttributes` and `itemVariants` as JSON text.
nlohmann::json itemTransformer(nlohmann::json record);

// Whether an item belongs in this station's local item store: its type is "simple", "kit",
// "variant" or "product", and it is a kit sold from the station's warehouse, or it has the
// station's warehouse among its warehouses, or it has none.
bool isItemFromStation(const nlohmann::json& item, const QString& stationWarehouse);

}  // namespace tendra::items
