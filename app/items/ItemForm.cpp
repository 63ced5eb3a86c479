/*
 * Checks an item form and turns it into the JSON record for the service, and also decides whether
 * an existing item belongs to a station's warehouse. `validateItemForm` gives messages by field
 * and `submitError` covers two problems of the form as a whole; `transformItem` calls neither, so
 * a caller has to run them before building the record. Inside the record null stands for "no
 * value", and `itemTransformer`, the last step, removes such members and turns some structures
 * into text on create. The functions keep no state between calls and leave the form unchanged.
 */
#include "ItemForm.h"

#include "core/Auth.h"
#include "core/Texts.h"

#include <QDate>
#include <QDateTime>

namespace tendra::items {
namespace {

using nlohmann::json;

// Zero and false are values, not blanks, so a quantity of 0 passes a required check. Null, text
// made of spaces, {} and [] are blank.
bool isBlank(const json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    if (value.is_object() || value.is_array()) return value.empty();
    return false;
}

// Takes either a whole record or a bare id: 7 and {"id": 7, "name": "A"} both give {"id": 7}. A
// blank id gives null rather than a record holding an empty id, which lets callers test the result
// for "nothing chosen".
json idRecord(const json& record) {
    const json id = record.is_object() ? record.value("id", json()) : record;
    if (isBlank(id)) return json();
    return json{{"id", id}};
}

// Keeps an unset number apart from zero: unset becomes null and is later dropped, while 0 is sent.
json decimalOrNull(const std::optional<Decimal>& value) { return value ? value->toJson() : json(); }

json textOrNull(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? json() : json(trimmed.toStdString());
}

// Drops null members of an object (one level).
json withoutNulls(json record) {
    if (!record.is_object()) return record;
    // `erase` returns the iterator to the next member, so the loop advances by itself only when
    // nothing was erased. Nulls inside nested objects stay.
    for (auto it = record.begin(); it != record.end();) {
        if (it->is_null()) {
            it = record.erase(it);
        } else {
            ++it;
        }
    }
    return record;
}

// Reads flags that may arrive as booleans, integers or text, so true, 1 and " Yes " all count as
// true. Null, records and unlisted words count as false.
bool truthy(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
    }
    return false;
}

// A tax the Mexican form offers for a tax condition instead of a real tax.
bool isCustomTax(const json& tax) {
    // Any one of the three marks is enough. Absent members read as null, which equals neither true
    // nor "CUSTOM".
    return tax.is_object() && (tax.value("customTax", json()) == true || tax.value("isCustom", json()) == true ||
                               tax.value("type", json()) == "CUSTOM");
}

QString fieldLabel(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

QString requiredMessage() { return capitalize(tx(QStringLiteral("thisFieldIsRequired"), QStringLiteral("Este campo es obligatorio"))); }

// Accepts the warehouse as a record or a bare id. `negativeSale` comes from the item, so every
// warehouse of one item gets the same value, and unset quantities are left out instead of being
// sent as null.
json warehouseRecord(const WarehouseEntry& entry, const json& negativeSale) {
    json out = json::object();
    out["id"] = entry.warehouse.is_object() ? entry.warehouse.value("id", json()) : entry.warehouse;
    out["initialQuantity"] = decimalOrNull(entry.initialQuantity);
    out["minQuantity"] = decimalOrNull(entry.minQuantity);
    out["maxQuantity"] = decimalOrNull(entry.maxQuantity);
    out["negativeSale"] = negativeSale;
    return withoutNulls(out);
}

}  // namespace

// The result has to be one of `itemTypeChoices` for the same country; in both branches it is the
// first choice there.
QString defaultItemType(const QString& country) {
    return country == QLatin1String("republicaDominicana") ? QStringLiteral("product") : QStringLiteral("simple");
}

std::vector<QString> itemTypeChoices(const QString& country) {
    if (country == QLatin1String("republicaDominicana")) return {QStringLiteral("product"), QStringLiteral("service")};
    return {QStringLiteral("simple"), QStringLiteral("product"), QStringLiteral("service")};
}

// A field without a status counts as active. Booleans are never required, since an unticked box is
// already an answer.
bool customFieldRequired(const json& field) {
    if (!field.is_object()) return false;
    if (field.value("status", std::string("active")) != "active") return false;
    if (field.value("type", std::string()) == "boolean") return false;
    const json settings = field.value("settings", json());
    return settings.is_object() && truthy(settings.value("isRequired", json()));
}

QString lengthMessage(const QString& field, int length, bool maximum) {
    const QString text = maximum ? tx(QStringLiteral("maxCharactersExceeded"), QStringLiteral("{} debe tener máximo {} caracteres"))
                                 : tx(QStringLiteral("minCharactersRequired"), QStringLiteral("{} debe tener mínimo {} caracteres"));
    // Plain text: the values go in one after the other, never searched again.
    QString out;
    const QStringList values{field, QString::number(length)};
    int next = 0;
    for (int i = 0; i < text.size(); ++i) {
        // Each "{}" takes the next value and the extra `++i` skips its closing brace. "Nombre" and
        // 80 give "Nombre debe tener máximo 80 caracteres". As only the template is scanned, a
        // field name that itself contains "{}" is copied as it is.
        if (text.mid(i, 2) == QLatin1String("{}")) {
            out += values.value(next++);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns one message for each failing field, keyed by field name, and an empty map when the form
// passes. General rules run first, then those of the country, then the custom fields.
std::map<QString, QString> validateItemForm(const ItemForm& form, const ItemFormContext& ctx) {
    std::map<QString, QString> errors;
    const QString required = requiredMessage();
    if (form.name.trimmed().isEmpty()) errors[QStringLiteral("name")] = required;
    // Prices are tested for being set, not for their amount, so a price of 0 passes.
    if (!form.price) errors[QStringLiteral("price")] = required;
    if (!form.salePrice) errors[QStringLiteral("salePrice")] = required;
    if (form.type.isEmpty()) errors[QStringLiteral("type")] = required;

    if (form.type == QLatin1String("kit") && isBlank(idRecord(form.kitWarehouse))) errors[QStringLiteral("kitWarehouse")] = required;
    if (form.type == QLatin1String("product")) {
        // The unit may be a bare key or a record holding one; a record with a blank key counts as
        // no unit.
        if (isBlank(form.unit) || (form.unit.is_object() && isBlank(form.unit.value("key", json())))) {
            errors[QStringLiteral("unit")] = required;
        }
        if (!form.unitCost) errors[QStringLiteral("unitCost")] = required;
    }
    // Each variant needs its own starting quantity, and 0 is accepted. The index becomes part of
    // the key, so a gap in the second variant is reported under "itemVariants.1".
    if (form.hasVariants && form.itemVariants.is_array()) {
        for (std::size_t i = 0; i < form.itemVariants.size(); ++i) {
            const json& variant = form.itemVariants[i];
            const json inventory = variant.is_object() ? variant.value("inventory", json()) : json();
            if (!inventory.is_object() || isBlank(inventory.value("singleWarehouseInitialQuantity", json()))) {
                errors[QStringLiteral("itemVariants.%1").arg(i)] = required;
            }
        }
    }

    const QString reference = form.reference.trimmed();
    // A message already set for the field stays, so a length error cannot replace an earlier one.
    // Exactly `max` characters is still allowed.
    auto tooLong = [&](const QString& field, const QString& value, int max, const char* labelKey, const char* label) {
        if (value.size() > max && !errors.contains(field)) errors[field] = lengthMessage(fieldLabel(labelKey, label), max, true);
    };
    // Computed once for two countries with different rules: Costa Rica requires the key only with
    // electronic invoicing, Mexico in every case.
    const bool noProductKey = isBlank(form.productKey) || (form.productKey.is_object() && isBlank(form.productKey.value("key", json())));
    if (ctx.country == QLatin1String("costaRica")) {
        tooLong(QStringLiteral("reference"), reference, 20, "itemForm.reference", "Referencia");
        if (ctx.electronic && noProductKey) errors[QStringLiteral("productKey")] = required;
    } else if (ctx.country == QLatin1String("colombia")) {
        // The heading is optional but must have exactly 10 characters when given. The last
        // argument picks the wording: 8 characters give the "minimum 10" message, 12 give the
        // "maximum 10" one.
        const QString heading = form.tariffHeading.trimmed();
        if (!heading.isEmpty() && heading.size() != 10) {
            errors[QStringLiteral("tariffHeading")] =
                lengthMessage(fieldLabel("itemForm.tariffHeading", "Partida arancelaria"), 10, heading.size() > 10);
        }
    } else if (ctx.country == QLatin1String("mexico")) {
        if (noProductKey) errors[QStringLiteral("productKey")] = required;
    } else if (ctx.country == QLatin1String("republicaDominicana")) {
        tooLong(QStringLiteral("reference"), reference, 35, "itemForm.reference", "Referencia");
        tooLong(QStringLiteral("name"), form.name.trimmed(), 80, "itemForm.name", "Nombre");
    } else if (ctx.country == QLatin1String("peru")) {
        tooLong(QStringLiteral("reference"), reference, 100, "itemForm.reference", "Referencia");
    }

    if (ctx.customFields.is_array()) {
        for (const json& field : ctx.customFields) {
            if (!customFieldRequired(field)) continue;
            // The form stores custom values under "cf" plus the field's id, so id 12 is found
            // under "cf12". `transformItem` builds the same key, and the two have to change
            // together.
            const QString key = QStringLiteral("cf") + textOf(field.value("id", json()));
            const auto it = form.customFields.find(key);
            if (it == form.customFields.end() || isBlank(it->second)) errors[key] = required;
        }
    }
    return errors;
}

// Returns the text keys of a title and a message, not translated text, or nothing when the form
// can be submitted. Variants are checked before kit contents, so only the first problem is
// reported.
std::optional<std::pair<QString, QString>> submitError(const ItemForm& form) {
    if (form.hasVariants && (!form.itemVariants.is_array() || form.itemVariants.empty())) {
        return std::make_pair(QStringLiteral("createItemSubmitError1"), QStringLiteral("createItemSubmitError1Message"));
    }
    if (form.type == QLatin1String("kit")) {
        bool any = false;
        // Rows without a chosen item do not count, so a kit made up of empty rows is refused like
        // one with no rows.
        for (const KitComponent& component : form.items) any = any || !isBlank(idRecord(component.item));
        if (!any) return std::make_pair(QStringLiteral("createItemSubmitError2"), QStringLiteral("createItemSubmitError2Message"));
    }
    return std::nullopt;
}

// Null means the field has no value, and `transformItem` then leaves it out. Booleans are handled
// before the null test because they always yield true or false.
json customFieldValue(const QString& type, const json& value) {
    if (type == QLatin1String("boolean")) return truthy(value);
    if (value.is_null()) return json();
    if (type == QLatin1String("int") || type == QLatin1String("decimal")) {
        // Text is trimmed before parsing, and text that is not a number gives null. An "int" field
        // loses its fraction without rounding: "12.7" becomes 12.
        const std::optional<Decimal> number =
            value.is_string() ? Decimal::parse(QString::fromStdString(value.get<std::string>()).trimmed().toStdString())
                              : Decimal::fromJson(value);
        if (!number) return json();
        return type == QLatin1String("int") ? number->truncate(0).toJson() : number->toJson();
    }
    if (type == QLatin1String("date")) {
        if (!value.is_string()) return json();
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        // The first ten characters are enough for an ISO date, with or without a time after it.
        // The full text is parsed only when they do not form a valid date.
        QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        if (!date.isValid()) date = QDateTime::fromString(text, Qt::ISODate).date();
        return date.isValid() ? json(date.toString(Qt::ISODate).toStdString()) : json();
    }
    if (type == QLatin1String("optionsList")) {
        const json option = value.is_object() ? value.value("value", json()) : value;
        return isBlank(option) ? json() : option;
    }
    // Text and any other kind: blank is no value.
    return isBlank(value) ? json() : value;
}

// Builds the record for both create and update, told apart by whether the form has an id. Members
// set to null here are removed at the end, so null means "do not send", while an empty array is
// sent.
json transformItem(const ItemForm& form, const ItemFormContext& ctx) {
    json record = json::object();
    const bool creating = form.id.is_null();
    const bool kit = form.type == QLatin1String("kit");
    const bool variantParent = form.hasVariants;
    if (!creating) record["id"] = form.id;
    record["name"] = form.name.trimmed().toStdString();
    record["image"] = isBlank(form.imageSrc) ? json() : form.imageSrc;
    // Kit is tested first, so a kit stays "kit" even with variants switched on; any other item
    // with variants becomes "variantParent", whatever type was chosen.
    record["type"] = kit ? std::string("kit") : variantParent ? std::string("variantParent") : form.type.toStdString();

    // Taxes: the "no tax" entry (-1) is not a tax.
    std::vector<json> taxes;
    if (form.tax.is_array()) {
        for (const json& tax : form.tax) {
            const json id = tax.is_object() ? tax.value("id", json()) : tax;
            if (isBlank(id) || textOf(id) == QLatin1String("-1")) continue;
            taxes.push_back(tax);
        }
    }
    json taxIds = json::array();
    for (const json& tax : taxes) taxIds.push_back(idRecord(tax));
    json taxCondition;
    if (ctx.country == QLatin1String("mexico") && !taxes.empty()) {
        // Only the first tax is examined. If it is a condition, its id becomes the condition's
        // value and any other taxes in the list are dropped; otherwise all the real taxes are sent
        // together with condition "02".
        if (isCustomTax(taxes.front())) {
            // A tax condition chosen as a tax: the condition is sent, the list stays empty.
            taxCondition = json{{"value", taxes.front().value("id", json())}};
            taxIds = json::array();
        } else {
            taxCondition = json{{"value", "02"}};
        }
    }
    // With no taxes and no condition, a new item leaves the member out, but an update sends [] so
    // that the request states the empty list explicitly. With a condition, the list is sent even
    // when empty.
    if (taxIds.empty() && taxCondition.is_null()) {
        record["tax"] = creating ? json() : json::array();
    } else {
        record["tax"] = taxIds;
    }

    const QString reference = form.reference.trimmed();
    if (!reference.isEmpty()) {
        // Costa Rica sends the reference as a record with its type, and the type is left out when
        // none was chosen. Elsewhere it is plain text. An empty reference adds no member at all.
        if (ctx.country == QLatin1String("costaRica")) {
            const json code = form.referenceType.is_object() ? form.referenceType.value("code", json()) : form.referenceType;
            record["reference"] = withoutNulls(json{{"reference", reference.toStdString()}, {"type", code}});
        } else {
            record["reference"] = reference.toStdString();
        }
    }
    record["productKey"] = form.productKey.is_object() ? form.productKey.value("key", json()) : form.productKey;
    if (isBlank(record["productKey"])) record["productKey"] = json();
    record["itemCategory"] = idRecord(form.category);
    record["tariffHeading"] = textOrNull(form.tariffHeading);
    record["brand"] = textOrNull(form.brand);
    record["model"] = textOrNull(form.model);
    record["description"] = textOrNull(form.description);

    // Custom fields with a value, converted by their type.
    json customFields = json::array();
    if (ctx.customFields.is_array()) {
        for (const json& field : ctx.customFields) {
            if (!field.is_object()) continue;
            const QString type = textOf(field.value("type", json()));
            const auto it = form.customFields.find(QStringLiteral("cf") + textOf(field.value("id", json())));
            const bool present = it != form.customFields.end();
            // An unticked box is a value (false) even when the form never touched it.
            const bool activeBoolean = type == QLatin1String("boolean") && field.value("status", std::string("active")) == "active";
            // An active boolean goes on with false when the form has no entry for it. Other fields
            // need an entry, and an inactive field that has one is still sent.
            if (!present && !activeBoolean) continue;
            const json value = customFieldValue(type, present ? it->second : json(false));
            if (value.is_null()) continue;
            customFields.push_back(
                json{{"id", field.value("id", json())}, {"name", field.value("name", json())}, {"type", type.toStdString()}, {"value", value}});
        }
    }
    record["customFields"] = customFields.empty() ? json() : customFields;

    // Stock only for products.
    if (form.type == QLatin1String("product") || form.type == QLatin1String("simple")) {
        json inventory = json::object();
        inventory["unit"] = form.unit.is_object() ? form.unit.value("key", json()) : form.unit;
        inventory["unitCost"] = decimalOrNull(form.unitCost);
        const json negativeSale = form.negativeSale.value_or(false);
        inventory["negativeSale"] = negativeSale;
        // Warehouse entries take precedence over the single starting quantity, so the two are
        // never sent together. A variant parent gets no starting quantity here because its
        // variants carry their own stock.
        if (!form.warehouses.empty()) {
            json warehouses = json::array();
            for (const WarehouseEntry& entry : form.warehouses) warehouses.push_back(warehouseRecord(entry, negativeSale));
            inventory["warehouses"] = warehouses;
        } else if (!variantParent && form.initialQuantity) {
            inventory["initialQuantity"] = form.initialQuantity->toJson();
        }
        inventory = withoutNulls(inventory);
        // A unit or a unit cost alone does not keep the inventory: without a quantity or
        // warehouses it becomes null and is dropped, except for a variant parent.
        const bool kept = variantParent || inventory.contains("initialQuantity") || inventory.contains("warehouses");
        record["inventory"] = kept ? inventory : json();
    }

    // Prices: the main one, the entries carried from the item, then the chosen lists.
    json prices = json::array();
    // The main price comes first and is the entry without an `idPriceList`.
    prices.push_back(json{{"price", decimalOrNull(form.salePrice)}});
    for (const PriceListEntry& entry : form.priceLists) {
        // Entries with a blank id, or with id 1, are not added by this loop.
        if (isBlank(entry.idPriceList) || textOf(entry.idPriceList) == QLatin1String("1")) continue;
        prices.push_back(json{{"idPriceList", entry.idPriceList}, {"price", decimalOrNull(entry.price)}});
    }
    for (const PriceListEntry& entry : form.priceLists) {
        const json id = entry.priceList.is_object() ? entry.priceList.value("id", json()) : json();
        if (isBlank(id)) continue;
        json price = decimalOrNull(entry.price);
        // A percentage list ignores the entry's own price and takes its discount from the sale
        // price: 10 percent on 250 gives (100 - 10) * 250 / 100 = 225. `ctx.decimals` is passed to
        // the division, and an unset sale price is replaced by the default `Decimal`.
        if (entry.priceList.value("type", json()) == "percentage") {
            const Decimal percentage = Decimal::fromJson(entry.priceList.value("percentage", json()), Decimal());
            const Decimal sale = form.salePrice.value_or(Decimal());
            price = ((Decimal(100) - percentage) * sale).divide(Decimal(100), ctx.decimals).toJson();
        }
        prices.push_back(json{{"idPriceList", id}, {"price", price}});
    }
    record["price"] = prices;

    // In the record, `category` is the accounting account; the form's own category was sent above
    // as `itemCategory`.
    record["category"] = idRecord(form.accountingAccount);
    record["kitWarehouse"] = kit ? idRecord(form.kitWarehouse) : json();
    record["accounting"] = isBlank(form.accounting) ? json() : form.accounting;
    if (kit) {
        json subitems = json::array();
        for (const KitComponent& component : form.items) {
            // Skips rows without an item, by the same test that `submitError` uses to decide
            // whether the kit has contents.
            const json item = idRecord(component.item);
            if (item.is_null()) continue;
            subitems.push_back(json{{"item", item}, {"quantity", component.quantity.toJson()}});
        }
        record["subitems"] = subitems;
    }
    if (variantParent) {
        record["variantAttributes"] = form.variantAttributes;
        json variants = json::array();
        if (form.itemVariants.is_array()) {
            // Each variant is copied, because members are rewritten and erased below and the form
            // must stay intact.
            for (json variant : form.itemVariants) {
                if (!variant.is_object()) continue;
                json inventory = variant.value("inventory", json::object());
                const json list = inventory.is_object() ? inventory.value("warehouses", json::array()) : json::array();
                // With at most one warehouse, the list is rebuilt from the form's single-warehouse
                // fields, replacing an existing entry. Warehouse {"id": 3, "minQuantity": 1} with
                // quantity 5 gives one entry with id 3, initial quantity 5, minimum 1 and the
                // item's `negativeSale`. With two or more warehouses the inventory is left alone.
                if (inventory.is_object() && (!list.is_array() || list.size() <= 1)) {
                    const json single = inventory.value("singleWarehouse", json());
                    inventory["warehouses"] = json::array({withoutNulls(json{
                        {"id", single.is_object() ? single.value("id", json()) : single},
                        {"initialQuantity", inventory.value("singleWarehouseInitialQuantity", json())},
                        {"maxQuantity", single.is_object() ? single.value("maxQuantity", json()) : json()},
                        {"minQuantity", single.is_object() ? single.value("minQuantity", json()) : json()},
                        {"negativeSale", form.negativeSale.value_or(false)}})});
                    // These two members are erased only after the list was built from them;
                    // erasing them earlier would leave the entry without its warehouse and
                    // quantity.
                    inventory.erase("singleWarehouse");
                    inventory.erase("singleWarehouseInitialQuantity");
                    variant["inventory"] = inventory;
                }
                // Variants of a new item go without ids, even if the form carried some; on an
                // update the ids stay.
                if (creating) variant.erase("id");
                variants.push_back(variant);
            }
        }
        record["itemVariants"] = variants;
    }
    record["taxCondition"] = taxCondition;
    record["predial"] = isBlank(form.predial) ? json() : form.predial;
    record["idPharmaceuticalForm"] = isBlank(form.idPharmaceuticalForm) ? json() : form.idPharmaceuticalForm;
    record["drugRegistration"] = isBlank(form.drugRegistration) ? json() : form.drugRegistration;
    // The unit is repeated at the top level, outside the stock block, so it is still sent when the
    // inventory was dropped.
    record["unit"] = form.unit.is_object() ? form.unit.value("key", json()) : form.unit;
    if (isBlank(record["unit"])) record["unit"] = json();
    return itemTransformer(std::move(record));
}

json itemTransformer(json record) {
    // Nulls go first because the presence of "id" is what marks an update: a record with a null id
    // loses it here and is treated as a create.
    record = withoutNulls(std::move(record));
    if (!record.is_object() || record.contains("id")) return record;
    // On create the service takes these structures as JSON text.
    for (const char* key : {"price", "reference", "accounting", "variantAttributes", "itemVariants"}) {
        // Replaces the value with its serialized form, so the array [{"price": 10}] becomes a
        // string with that text. Members dropped as null are not found and stay absent.
        if (auto it = record.find(key); it != record.end()) *it = it->dump();
    }
    return record;
}

// Compares ids as text, so a numeric warehouse id can match the station's string. Items of a type
// not listed here, services among them, never belong to a station.
bool isItemFromStation(const json& item, const QString& stationWarehouse) {
    if (!item.is_object()) return false;
    const QString type = textOf(item.value("type", json()));
    if (type != QLatin1String("simple") && type != QLatin1String("kit") && type != QLatin1String("variant") &&
        type != QLatin1String("product")) {
        return false;
    }
    if (type == QLatin1String("kit")) {
        const json warehouse = item.value("kitWarehouse", json());
        // A kit with a warehouse of its own is decided by that warehouse alone. A kit without one
        // goes on to the inventory check below, like the other types.
        if (warehouse.is_object() && !isBlank(warehouse.value("id", json()))) {
            return textOf(warehouse.value("id", json())) == stationWarehouse;
        }
    }
    const json inventory = item.value("inventory", json());
    const json warehouses = inventory.is_object() ? inventory.value("warehouses", json()) : json();
    // An item tied to no warehouse belongs to every station; one that lists warehouses needs at
    // least one match.
    if (!warehouses.is_array() || warehouses.empty()) return true;
    for (const json& warehouse : warehouses) {
        if (warehouse.is_object() && textOf(warehouse.value("id", json())) == stationWarehouse) return true;
    }
    return false;
}

}  // namespace tendra::items
