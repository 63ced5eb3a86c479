#pragma once

// The ticket: the sale being built on the sale screen, state slice `activeInvoice`, and its pure
// update operations. Every operation is a synchronous change of the slice; the screen applies it
// through `Store::update`, so operations apply one after another and each stock check reads the
// ticket as the previous operation left it.

#include "sale/SaleTypes.h"
#include "sale/Totals.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tendra {
class Store;
}

namespace tendra::sale {

// An item that cannot be sold for lack of stock (the sell button is disabled while any is listed).
struct OutOfStockItem {
    std::string id;
    std::string name;
    bool operator==(const OutOfStockItem&) const = default;
};

struct ActiveInvoice {
    static constexpr std::string_view kName = "activeInvoice";
    int version = 1;
    // The ticket's own id, given when it is first paid; a new ticket (after a sale) has none yet.
    // A retry of a failed electronic sale is recognised by it.
    std::string id;
    std::vector<TicketLine> items;          // the lines as they are sold and totalled
    std::vector<TicketLine> originalItems;  // the lines as entered (differ only on a no-IVA day)
    std::vector<std::pair<int, int>> itemsMap;  // position in items → position in originalItems
    nlohmann::json client;                  // null: the country's walk-in client
    nlohmann::json priceList;
    nlohmann::json currency;
    nlohmann::json numeration;
    nlohmann::json economicActivity;
    std::string operationType = "STANDARD";
    std::string type = "NATIONAL";
    nlohmann::json paymentTerm = 1;
    nlohmann::json deliveryTerm;
    Tip tip;
    std::vector<OutOfStockItem> itemsOutOfStock;
    std::optional<std::string> paymentMethodSelected;
    bool isPaymentMethodSelected = false;
    // Present only once set.
    nlohmann::json globalDiscount;  // {discountType: "global", totalItems}
    nlohmann::json regime;
    std::optional<bool> mainSale;
    bool operator==(const ActiveInvoice&) const = default;
};
void to_json(nlohmann::json& j, const ActiveInvoice& ticket);
void from_json(const nlohmann::json& j, ActiveInvoice& ticket);

// What the operations read from the rest of the state, resolved once per operation.
struct TicketContext {
    std::string country;
    int decimal = 0;
    std::string warehouseId;              // the station's warehouse
    nlohmann::json stationPriceList;      // the station's price list record, or null
    nlohmann::json priceLists;            // the active price lists
    nlohmann::json stationNumeration;     // the station's invoice numeration, or null
    bool tipEnabled = false;
    bool tipSuggested = false;
    std::optional<Decimal> tipSuggestedValue;
    bool noIvaDay = false;                // Colombia: an active no-IVA day shown on items
    std::optional<Tax> ivaZeroTax;        // the company's active IVA 0 % tax
    bool canEditPrice = true;
    bool canEditDiscount = true;
    Decimal maxDiscount = 100;
    nlohmann::json economicActivities;    // Costa Rica: the company's activities (records)
    nlohmann::json mainEconomicActivity;  // Costa Rica: the activity marked `main`, or null
    bool ticketBai = false;               // Spain: documents go through the TicketBAI service
    nlohmann::json regimes;               // Mexico: the company's fiscal regimes (records with `value`)
    nlohmann::json favoriteRegime;        // Mexico: the company's favourite regime setting
    bool operator==(const TicketContext&) const = default;
};
TicketContext ticketContext(const Store& state);

// A message for the cashier: a toast or warning built from dictionary keys with their Spanish
// texts, "{}" filled with `values` in order.
struct Notice {
    enum class Kind { Error, Warning } kind = Kind::Warning;
    QString titleKey;
    QString title;
    QString textKey;
    QString text;
    QStringList values;
    int durationMs = 0;  // 0: the toast's own default
    // A quoted option name that follows the text (its own dictionary entry).
    QString textSuffixKey;
    QString textSuffix;
    bool operator==(const Notice&) const = default;
};

// The outcome of an operation: applied or refused, and what to tell the cashier.
struct TicketResult {
    bool applied = true;
    std::optional<Notice> notice;
};

// Lines and entered lines.
int enteredIndex(const ActiveInvoice& ticket, int index);
Decimal itemsCount(const ActiveInvoice& ticket);
// Units of an item on the ticket: its own lines plus its units inside kit lines.
Decimal itemQuantity(const ActiveInvoice& ticket, std::string_view itemId);
Decimal unitsInKits(const ActiveInvoice& ticket, std::string_view itemId);
// The numeration a sale uses: the ticket's, else the station's.
const nlohmann::json& effectiveNumeration(const ActiveInvoice& ticket, const TicketContext& ctx);
// Costa Rica: the ticket's economic activity, else the company's main one (null elsewhere).
const nlohmann::json& effectiveEconomicActivity(const ActiveInvoice& ticket, const TicketContext& ctx);
// The company's economic activity marked `main` (a record of `economicActivities`), or null.
nlohmann::json mainEconomicActivity(const nlohmann::json& company);
bool isElectronic(const nlohmann::json& numeration);
// Mexico: the company's favourite regime value (its setting, matched against its regimes by value
// or id), else the value of its first regime; null without regimes.
nlohmann::json favouriteRegime(const nlohmann::json& regimes, const nlohmann::json& favourite);
// Mexico: the regime this sale is issued under: the ticket's, else the company's favourite; null
// elsewhere or without regimes.
nlohmann::json regimeSelector(const ActiveInvoice& ticket, const TicketContext& ctx);

// Stock check: whether `needed` more units (kits for a kit line) would go below what the station's
// warehouse has, for an item that forbids negative sales.
bool itemReachedMinQuantity(const ActiveInvoice& ticket, const TicketContext& ctx, const TicketLine& item,
                            const Decimal& needed = 1);
struct KitMaximum {
    std::optional<Decimal> maximum;  // none: nothing limits the kit
    int outOfStockCount = 0;
};
// The kit's largest sellable quantity in a warehouse given the units its components already use
// on the ticket outside the kit's own line (`kitIndex`, -1 for a kit not on the ticket yet).
KitMaximum getKitMaximumQuantityByActiveWarehouse(const ActiveInvoice& ticket, const TicketLine& kit,
                                                 std::string_view warehouseId, int kitIndex = -1,
                                                 const Decimal& required = 0);
// Over the components that forbid negative sales, with their total available quantity.
std::optional<Decimal> getKitMaximumQuantity(const TicketLine& kit);

// Operations. `item` is a catalogue item already converted (kits completed with their components).
TicketResult addItem(ActiveInvoice& ticket, const TicketContext& ctx, const TicketLine& item);
TicketResult increaseItem(ActiveInvoice& ticket, const TicketContext& ctx, int index);
void decreaseItem(ActiveInvoice& ticket, const TicketContext& ctx, int index);
// Negative quantities are ignored; 0 removes the line (a line is never kept at 0).
void setItemQuantity(ActiveInvoice& ticket, const TicketContext& ctx, int index, const Decimal& quantity);
void removeItem(ActiveInvoice& ticket, const TicketContext& ctx, int index);

// The values of the line-edit panel.
struct LineEdit {
    Decimal price;
    Decimal discount;
    std::optional<std::string> discountNature;
    Decimal quantity = 1;
    std::vector<Tax> taxes;
    std::string description;
    // Costa Rica: the line's product code, when the cashier changed it (already saved to the item).
    std::optional<std::string> productKey;
};
TicketResult editItem(ActiveInvoice& ticket, const TicketContext& ctx, int index, LineEdit edit);

// Refreshes the stock of every line of an item (and the kits that hold it).
void updateAvailableQuantity(ActiveInvoice& ticket, const TicketContext& ctx, std::string_view itemId,
                             const Inventory& inventory);

void setClient(ActiveInvoice& ticket, const TicketContext& ctx, const nlohmann::json& client);
void setNumeration(ActiveInvoice& ticket, const nlohmann::json& numeration);
// Merges settings (priceList, currency, numeration, economicActivity, operationType, type,
// paymentTerm, deliveryTerm) and re-prices every line.
void setSettings(ActiveInvoice& ticket, const TicketContext& ctx, const nlohmann::json& values);
void setTip(ActiveInvoice& ticket, const Tip& tip);
void setPaymentMethod(ActiveInvoice& ticket, std::optional<std::string> method);
void setIsPaymentMethodSelected(ActiveInvoice& ticket, bool selected);
void clear(ActiveInvoice& ticket);

// The global discount: a percentage written on the lines at the given positions. Needs the
// `edit-discount` right; refused (nothing changes) without it, with no line, or at 0.
bool applyGlobalDiscount(ActiveInvoice& ticket, const TicketContext& ctx, const std::vector<int>& positions,
                         const Decimal& percentage, const std::optional<std::string>& nature = std::nullopt);
// The percentage the dialog accepts: above 99.99 it becomes 99, then one decimal, at most the
// user's limit.
Decimal globalDiscountPercentage(const Decimal& entered, const Decimal& maxDiscount);

// The change feed.
void updateItemByEvent(ActiveInvoice& ticket, const TicketContext& ctx, const TicketLine& item);
void removeItemByEvent(ActiveInvoice& ticket, const TicketContext& ctx, std::string_view id);
void updateClientByEvent(ActiveInvoice& ticket, const TicketContext& ctx, const nlohmann::json& client);
void removeClientByEvent(ActiveInvoice& ticket, const TicketContext& ctx, std::string_view id);
void updateNumerationByEvent(ActiveInvoice& ticket, const nlohmann::json& numeration);
void removeNumerationByEvent(ActiveInvoice& ticket, std::string_view id);

// Rebuilds the sold lines from the entered ones (the no-IVA day split) and the out-of-stock list.
void normalize(ActiveInvoice& ticket, const TicketContext& ctx);

// Warnings under a line (dictionary key, Spanish text, values).
std::vector<Notice> lineWarnings(const ActiveInvoice& ticket, const TicketContext& ctx, int index);

// The totals of the ticket for the company's decimals, country and mode.
TicketTotals ticketTotals(const ActiveInvoice& ticket, const TicketContext& ctx, PrecisionMode mode);

}  // namespace tendra::sale
