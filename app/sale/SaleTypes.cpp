/*
 * Converts ticket lines, taxes, inventories, kit components and tips between JSON records and
 * typed structs. Reading is lenient: a missing or mistyped member turns into a default or an empty
 * optional instead of an exception. A line keeps the members it has no typed field for in a
 * shared, read-only record; writing starts from that record and lays the typed fields over it, so
 * unknown members survive a round trip. Some flags remember the form a value arrived in, such as a
 * numeric tax id or a tax list, so that it goes back out in the same form.
 */
#include "SaleTypes.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tendra::sale {

using json = nlohmann::json;

namespace {

// Returns a reference, to the found value or to one shared null, so lookups chain without checks
// and nothing is copied. The reference points into `record`, which must outlive it.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

std::optional<Decimal> decimalOf(const json& value) { return Decimal::fromJson(value); }

// Accepts JSON booleans only: the number 1 or the text "true" gives the fallback.
bool boolOf(const json& value, bool fallback = false) {
    if (value.is_boolean()) return value.get<bool>();
    return fallback;
}

// Keeps "not stated" apart from false, which a plain bool would merge.
std::optional<bool> optionalBool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return std::nullopt;
}

// With `numeric`, the text "12" becomes the number 12; an id that does not parse or does not fit
// 64 bits stays text, so no id is lost.
json idJson(const std::string& id, bool numeric) {
    if (numeric) {
        if (auto n = Decimal::parse(id); n && n->toInt64()) return *n->toInt64();
    }
    return id;
}

// Members of an item record that a line holds as typed fields and writes back itself.
constexpr std::array<const char*, 16> kTypedKeys = {
    "id",       "name",     "type",     "originalPrice", "price",    "priceLists",   "quantity",    "discount",
    "tax",      "priceModified", "modified", "description", "inventory", "subitems", "hasNoIvaDays", "noIvaDaysCategory"};

// Unknown quantities are left out rather than written as 0, so they read back as unknown. The
// `warehouses` array is written even when it is empty.
json inventoryJson(const Inventory& inv) {
    json out = json::object();
    if (inv.negativeSale) out["negativeSale"] = *inv.negativeSale;
    if (inv.availableQuantity) out["availableQuantity"] = inv.availableQuantity->toJson();
    if (!inv.unit.empty()) out["unit"] = inv.unit;
    json warehouses = json::array();
    for (const auto& w : inv.warehouses) {
        json entry = {{"id", idJson(w.id, true)}};
        if (w.availableQuantity) entry["availableQuantity"] = w.availableQuantity->toJson();
        if (w.minQuantity) entry["minQuantity"] = w.minQuantity->toJson();
        warehouses.push_back(std::move(entry));
    }
    out["warehouses"] = std::move(warehouses);
    return out;
}

}  // namespace

// Gives ids and labels one text form, whether the record holds 7 or "7". Null, booleans, arrays
// and objects give an empty string, which callers treat as absent.
std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float()) {
        if (auto d = Decimal::fromJson(value)) return d->toString();
    }
    return {};
}

// `ignoreDisabledTaxes` lifts only the status test: a tax without an id, or one marked noIVA, does
// not count even then.
bool countsFor(const Tax& tax, bool ignoreDisabledTaxes) {
    if (tax.id.empty() || tax.noIVA) return false;
    return ignoreDisabledTaxes || tax.status == "active";
}

// Uses the value's own scale as the number of decimals, so a percentage of scale 2 is printed with
// two decimals and none are rounded away.
std::string percentageText(const Tax& tax) { return tax.percentage.toFixed(tax.percentage.scale()); }

// Null when no warehouse has the id; with duplicates the first wins. The pointer goes into the
// `warehouses` vector, so changing that vector can invalidate it.
const WarehouseStock* Inventory::warehouse(std::string_view id) const {
    for (const auto& w : warehouses)
        if (w.id == id) return &w;
    return nullptr;
}

Tax taxFromJson(const json& record) {
    Tax tax;
    const json& id = member(record, "id");
    tax.id = textOf(id);
    // Remembered because the id itself is held as text; toJson needs it to write a number back as
    // a number.
    tax.numericId = id.is_number();
    tax.name = textOf(member(record, "name"));
    tax.percentage = Decimal::fromJson(member(record, "percentage"), Decimal());
    tax.type = textOf(member(record, "type"));
    tax.status = textOf(member(record, "status"));
    tax.rate = textOf(member(record, "rate"));
    tax.noIVA = boolOf(member(record, "noIVA"));
    return tax;
}

// The percentage goes out as text, not as a JSON number. Empty id, type and rate and a false noIVA
// are omitted, which taxFromJson reads back as the same values.
json toJson(const Tax& tax) {
    json out = json::object();
    if (!tax.id.empty()) out["id"] = idJson(tax.id, tax.numericId);
    out["name"] = tax.name;
    out["percentage"] = percentageText(tax);
    if (!tax.type.empty()) out["type"] = tax.type;
    out["status"] = tax.status;
    if (!tax.rate.empty()) out["rate"] = tax.rate;
    if (tax.noIVA) out["noIVA"] = true;
    return out;
}

// Takes an array of taxes or a single tax object. `isList` reports the form, not the count: an
// empty array still sets it to true. Array entries that are not objects are dropped.
std::vector<Tax> taxesFromJson(const json& value, bool* isList) {
    std::vector<Tax> taxes;
    if (isList) *isList = value.is_array();
    if (value.is_array()) {
        taxes.reserve(value.size());
        for (const auto& t : value)
            if (t.is_object()) taxes.push_back(taxFromJson(t));
    } else if (value.is_object()) {
        taxes.push_back(taxFromJson(value));
    }
    return taxes;
}

Inventory inventoryFromJson(const json& value) {
    Inventory inv;
    if (!value.is_object()) return inv;
    // Tells an empty inventory object from none at all; toJson writes the inventory of a line or
    // component only when this is set.
    inv.present = true;
    inv.negativeSale = optionalBool(member(value, "negativeSale"));
    inv.availableQuantity = decimalOf(member(value, "availableQuantity"));
    inv.unit = textOf(member(value, "unit"));
    const json& warehouses = member(value, "warehouses");
    if (warehouses.is_array()) {
        for (const auto& w : warehouses) {
            if (!w.is_object()) continue;
            inv.warehouses.push_back(
                {textOf(member(w, "id")), decimalOf(member(w, "availableQuantity")), decimalOf(member(w, "minQuantity"))});
        }
    }
    return inv;
}

// Each entry pairs an `item` object with a `quantity`. Entries without an item object are skipped,
// and a missing quantity counts as 1.
std::vector<KitComponent> subitemsFromJson(const json& value) {
    std::vector<KitComponent> out;
    if (!value.is_array()) return out;
    for (const auto& entry : value) {
        const json& item = member(entry, "item");
        if (!item.is_object()) continue;
        KitComponent c;
        c.id = textOf(member(item, "id"));
        c.name = textOf(member(item, "name"));
        c.type = textOf(member(item, "type"));
        if (c.type.empty()) c.type = "product";
        c.quantity = Decimal::fromJson(member(entry, "quantity"), Decimal(1));
        c.inventory = inventoryFromJson(member(item, "inventory"));
        out.push_back(std::move(c));
    }
    return out;
}

// Reads both a catalogue item and a line written by toJson; the form of `price` tells them apart.
TicketLine lineFromJson(const json& record) {
    TicketLine line;
    line.id = textOf(member(record, "id"));
    line.name = textOf(member(record, "name"));
    const json& reference = member(record, "reference");
    line.reference = reference.is_object() ? textOf(member(reference, "reference")) : textOf(reference);
    line.type = textOf(member(record, "type"));
    if (line.type.empty()) line.type = "product";

    auto readPrices = [&](const json& list) {
        if (!list.is_array()) return;
        for (const auto& p : list) {
            if (!p.is_object()) continue;
            line.priceLists.push_back({textOf(member(p, "idPriceList")), textOf(member(p, "name")),
                                       Decimal::fromJson(member(p, "price"), Decimal()), textOf(member(p, "type"))});
        }
    };
    const json& price = member(record, "price");
    // A list such as 100 and 80 gives a line price of 100 and keeps both entries. toJson then
    // writes `price` as a single value beside `priceLists`, so a saved line takes the other branch
    // and keeps its current price.
    if (price.is_array()) {
        // A catalogue item: its prices per list, the first being the main price.
        readPrices(price);
        line.price = line.priceLists.empty() ? Decimal() : line.priceLists.front().price;
    } else {
        readPrices(member(record, "priceLists"));
        line.price = Decimal::fromJson(price, Decimal());
    }
    // Must follow the price: a record without an original price takes the one just read.
    line.originalPrice = Decimal::fromJson(member(record, "originalPrice"), line.price);

    const auto quantity = decimalOf(member(record, "quantity"));
    // A line holds a positive quantity: missing, 0 or -2 become 1, while 0.5 stays.
    line.quantity = quantity && quantity->sign() > 0 ? *quantity : Decimal(1);
    const json& discount = member(record, "discount");
    // The object form sets `discountNature`, even to an empty text, and that makes toJson write an
    // object again.
    if (discount.is_object()) {
        line.discount = Decimal::fromJson(member(discount, "discount"), Decimal());
        line.discountNature = textOf(member(discount, "nature"));
    } else {
        line.discount = Decimal::fromJson(discount, Decimal());
    }
    line.taxes = taxesFromJson(member(record, "tax"), &line.taxIsList);
    line.priceModified = boolOf(member(record, "priceModified"));
    line.modified = boolOf(member(record, "modified"));
    line.description = textOf(member(record, "description"));
    line.inventory = inventoryFromJson(member(record, "inventory"));
    line.subitems = subitemsFromJson(member(record, "subitems"));
    line.hasNoIvaDays = boolOf(member(record, "hasNoIvaDays"));
    line.noIvaDaysCategory = textOf(member(record, "noIvaDaysCategory"));

    // `reference` is not among the typed keys, so it stays here and goes back out in its original
    // form. A new typed field belongs in `kTypedKeys` too; otherwise its old value would reappear
    // whenever toJson omits the field.
    json rest = record.is_object() ? record : json::object();
    for (const char* key : kTypedKeys) rest.erase(key);
    // Const and shared: copies of the line point to the same record, so it must be replaced, not
    // edited.
    line.record = std::make_shared<const json>(std::move(rest));
    return line;
}

json toJson(const TicketLine& line) {
    json out = line.record ? *line.record : json::object();
    // Only ids made of digits become numbers: "45" gives 45, "A45" stays text. The empty test is
    // needed because an empty id has no non-digit either.
    out["id"] = idJson(line.id, !line.id.empty() && line.id.find_first_not_of("0123456789") == std::string::npos);
    out["name"] = line.name;
    out["type"] = line.type;
    out["originalPrice"] = line.originalPrice.toJson();
    out["price"] = line.price.toJson();
    json prices = json::array();
    for (const auto& p : line.priceLists) {
        json entry = {{"idPriceList", p.idPriceList}, {"name", p.name}, {"price", p.price.toJson()}};
        if (!p.type.empty()) entry["type"] = p.type;
        prices.push_back(std::move(entry));
    }
    out["priceLists"] = std::move(prices);
    out["quantity"] = line.quantity.toJson();
    if (line.discountNature)
        out["discount"] = {{"discount", line.discount.toJson()}, {"nature", *line.discountNature}};
    else
        out["discount"] = line.discount.toJson();
    // One tax that came as an object goes out as an object, and one that came in an array stays in
    // an array. An empty list gives an empty array; no taxes and no list give no `tax` member.
    if (line.taxIsList || line.taxes.size() > 1) {
        json taxes = json::array();
        for (const auto& t : line.taxes) taxes.push_back(toJson(t));
        out["tax"] = std::move(taxes);
    } else if (!line.taxes.empty()) {
        out["tax"] = toJson(line.taxes.front());
    }
    out["priceModified"] = line.priceModified;
    out["modified"] = line.modified;
    if (!line.description.empty()) out["description"] = line.description;
    if (line.inventory.present) out["inventory"] = inventoryJson(line.inventory);
    if (!line.subitems.empty()) {
        json subitems = json::array();
        for (const auto& c : line.subitems) {
            json item = {{"id", idJson(c.id, true)}, {"name", c.name}, {"type", c.type}};
            if (c.inventory.present) item["inventory"] = inventoryJson(c.inventory);
            subitems.push_back({{"item", std::move(item)}, {"quantity", c.quantity.toJson()}});
        }
        out["subitems"] = std::move(subitems);
    }
    if (line.hasNoIvaDays) out["hasNoIvaDays"] = true;
    if (!line.noIvaDaysCategory.empty()) out["noIvaDaysCategory"] = line.noIvaDaysCategory;
    return out;
}

// Identical pointers spare the deep comparison of the records. A null record equals an empty one,
// since a line built without a record gets an empty object once it is written and read back.
bool TicketLine::operator==(const TicketLine& o) const {
    const bool sameRecord = record == o.record || (record && o.record && *record == *o.record) ||
                            ((!record || record->empty()) && (!o.record || o.record->empty()));
    // Fields are compared one by one, so a new one must be added here or lines differing only in
    // it compare equal.
    return sameRecord && id == o.id && name == o.name && reference == o.reference && type == o.type &&
           originalPrice == o.originalPrice && price == o.price && quantity == o.quantity &&
           discount == o.discount && discountNature == o.discountNature &&
           priceLists == o.priceLists && taxes == o.taxes && taxIsList == o.taxIsList &&
           priceModified == o.priceModified && modified == o.modified && description == o.description &&
           inventory == o.inventory && subitems == o.subitems && hasNoIvaDays == o.hasNoIvaDays &&
           noIvaDaysCategory == o.noIvaDaysCategory;
}

Tip tipFromJson(const json& value) {
    Tip tip;
    if (!value.is_object()) return tip;
    tip.firstCheck = boolOf(member(value, "firstCheck"));
    tip.include = boolOf(member(value, "include"));
    const std::string type = textOf(member(value, "type"));
    // Any other type leaves the struct's default in place.
    if (type == "VALUE" || type == "PERCENTAGE") tip.type = type;
    tip.percentage = decimalOf(member(value, "percentage"));
    tip.value = Decimal::fromJson(member(value, "value"), Decimal());
    return tip;
}

json toJson(const Tip& tip) {
    return {{"firstCheck", tip.firstCheck},
            {"include", tip.include},
            {"type", tip.type},
            {"percentage", tip.percentage ? tip.percentage->toJson() : json(nullptr)},
            {"value", tip.value.toJson()}};
}

}  // namespace tendra::sale
