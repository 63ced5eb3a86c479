#pragma once

// Typed values of the sale: taxes, price entries, stock and ticket lines. A catalogue item record
// becomes a TicketLine once, when the line is made; the arithmetic and the ticket operations read
// only these typed fields. JSON is written again only at the edges (snapshot, local database,
// documents sent to the service).

#include "core/Decimal.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra::sale {

// A tax as items and lines carry it.
struct Tax {
    std::string id;          // empty when the record has none
    bool numericId = false;  // written back as a JSON number
    std::string name;
    Decimal percentage;      // keeps the scale it was written with ("19.00" shows as 19.00)
    std::string type;        // "IVA", "IEPS", "ITBIS", "EXENTO", "PROPINA", "INC", ...
    std::string status;      // "active" or not
    std::string rate;        // Colombia: "EXCLUDED", "EXEMPT" or empty
    bool noIVA = false;      // exempt on a no-IVA day
    bool operator==(const Tax&) const = default;
};

// Whether a tax takes part in the amounts: it has an id, is active (unless disabled taxes are
// ignored by the caller) and is not exempted by a no-IVA day.
bool countsFor(const Tax& tax, bool ignoreDisabledTaxes);
// The percentage as written: "19.00", "8".
std::string percentageText(const Tax& tax);

// One price of an item in a price list.
struct PriceEntry {
    std::string idPriceList;
    std::string name;
    Decimal price;
    std::string type;
    bool operator==(const PriceEntry&) const = default;
};

struct WarehouseStock {
    std::string id;
    std::optional<Decimal> availableQuantity;
    std::optional<Decimal> minQuantity;
    bool operator==(const WarehouseStock&) const = default;
};

// The stock part of an item record.
struct Inventory {
    bool present = false;                 // the record had an inventory object
    std::optional<bool> negativeSale;     // missing: negative sales allowed
    std::optional<Decimal> availableQuantity;
    std::string unit;
    std::vector<WarehouseStock> warehouses;
    bool operator==(const Inventory&) const = default;

    bool allowsNegativeSale() const { return negativeSale.value_or(true); }
    const WarehouseStock* warehouse(std::string_view id) const;
};

// A component of a kit: the component item's stock and the units of it per kit.
struct KitComponent {
    std::string id;
    std::string name;
    std::string type;  // "product" when missing
    Decimal quantity;
    Inventory inventory;
    bool operator==(const KitComponent&) const = default;
};

// A line of the ticket: the item as it was when added, with the sale's own values.
struct TicketLine {
    std::string id;
    std::string name;
    std::string reference;      // the reference text (nested `reference.reference` when it is a record)
    std::string type = "product";
    Decimal originalPrice;      // before tax, in the company's main currency
    Decimal price;              // before tax, in the ticket's currency
    Decimal quantity = 1;
    Decimal discount;           // percent
    std::optional<std::string> discountNature;  // Costa Rica: the discount is a record with its nature
    std::vector<PriceEntry> priceLists;
    std::vector<Tax> taxes;
    bool taxIsList = true;      // the record carried a list (not one tax object, not nothing)
    bool priceModified = false;
    bool modified = false;
    std::string description;
    Inventory inventory;
    std::vector<KitComponent> subitems;
    bool hasNoIvaDays = false;
    std::string noIvaDaysCategory;
    // Every other member of the item record, unchanged, for the documents and receipts. Shared and
    // never modified, so copying a line is cheap.
    std::shared_ptr<const nlohmann::json> record;

    bool isKit() const { return type == "kit"; }
    bool operator==(const TicketLine& other) const;
};

// The line for a catalogue item or a stored line: typed fields read once; anything unreadable
// takes its default. Lines of a ticket restored from the snapshot come through here as well.
TicketLine lineFromJson(const nlohmann::json& record);
nlohmann::json toJson(const TicketLine& line);

Tax taxFromJson(const nlohmann::json& record);
nlohmann::json toJson(const Tax& tax);
// A tax member: a list of taxes, one tax record, or nothing.
std::vector<Tax> taxesFromJson(const nlohmann::json& value, bool* isList = nullptr);
Inventory inventoryFromJson(const nlohmann::json& value);
std::vector<KitComponent> subitemsFromJson(const nlohmann::json& value);

// Text of a scalar: strings as they are, integers in decimal, other numbers by their shortest
// text, anything else empty.
std::string textOf(const nlohmann::json& value);

// The tip of a sale.
struct Tip {
    bool firstCheck = false;   // the company's suggested tip was already applied to this ticket
    bool include = false;
    std::string type = "PERCENTAGE";  // or "VALUE"
    std::optional<Decimal> percentage;
    Decimal value;
    bool operator==(const Tip&) const = default;
};
Tip tipFromJson(const nlohmann::json& value);
nlohmann::json toJson(const Tip& tip);

}  // namespace tendra::sale
