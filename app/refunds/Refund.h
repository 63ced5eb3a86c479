#pragma once

// The refund being built in a wizard (state slice `activeRefund`) and its pure operations, and the
// page of the station's refunds last read (state slice `refunds`). Lines are sale lines: the same
// arithmetic totals a refund and a ticket.

#include "sale/SaleTypes.h"
#include "sale/Totals.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra {
class Store;
}

namespace tendra::refunds {

struct ActiveRefund {
    static constexpr std::string_view kName = "activeRefund";
    int version = 1;
    std::vector<sale::TicketLine> items;
    std::vector<sale::TicketLine> itemsDiscarded;
    // Ids of the lines whose item the service reports deactivated: such a line cannot be refunded.
    std::vector<std::string> inactiveItems;
    nlohmann::json client;      // null when none chosen
    nlohmann::json priceList;   // null when none
    nlohmann::json currency;    // null: the company's main currency
    nlohmann::json numeration;  // the refund numbering chosen, null when none
    sale::Tip tip;
    bool isSelectingItems = true;
    bool isAllItemsPupaleted = false;
    bool operator==(const ActiveRefund&) const = default;
};
void to_json(nlohmann::json& j, const ActiveRefund& refund);
void from_json(const nlohmann::json& j, ActiveRefund& refund);

// What the operations read from the rest of the state.
struct RefundContext {
    std::string country;
    int decimal = 0;
    sale::PrecisionMode mode = sale::PrecisionMode::Full;
    nlohmann::json priceLists;  // the active price lists (a client's list is looked up here)
};
RefundContext refundContext(const Store& state);

// The line price rule: a line whose price was set by hand (or taken from a document) keeps it;
// any other line takes its first price, or its price in the refund's price list when it has one
// there, divided by the currency's exchange rate (1 when absent) and kept to 4 decimals.
void applyLinePrice(sale::TicketLine& line, const ActiveRefund& refund);

// Line operations. `addItem`: a new line with quantity 1, or +1 on the line of the same item that
// was not edited by hand. `populateItem`: a line taken from a sale document, with its quantity,
// price, discount and taxes (counted as edited by hand: never re-priced).
void addItem(ActiveRefund& refund, const sale::TicketLine& item);
void populateItem(ActiveRefund& refund, sale::TicketLine line);
void increaseItem(ActiveRefund& refund, int index);
// Never below 1.
void decreaseItem(ActiveRefund& refund, int index);
void removeItem(ActiveRefund& refund, int index);
// Replaces the line at `index` (the line editor's result); marks it `modified`, and
// `priceModified` when its price differs.
void updateItem(ActiveRefund& refund, int index, sale::TicketLine line);
// Marks the lines of an item inactive (the service reports it deactivated), or active again.
void setItemInactive(ActiveRefund& refund, std::string_view itemId, bool inactive);
bool isInactive(const ActiveRefund& refund, std::string_view itemId);
bool hasInactiveLines(const ActiveRefund& refund);

// Sets the client and its price list (the client's `priceList` when it is one of the active
// lists; none otherwise), then re-prices the lines.
void setClient(ActiveRefund& refund, const RefundContext& ctx, const nlohmann::json& client);
// Sets the price list and the currency, then re-prices the lines.
void setSettings(ActiveRefund& refund, const nlohmann::json& priceList, const nlohmann::json& currency);
void setNumeration(ActiveRefund& refund, const nlohmann::json& numeration);
void setTip(ActiveRefund& refund, const sale::Tip& tip);
void clear(ActiveRefund& refund);

// The change feed: an item changed in the catalogue (lines of that item not edited by hand take
// its new prices), removed (its lines go), a client or numbering changed or removed (replaced or
// cleared when it is the refund's).
void updateItemByEvent(ActiveRefund& refund, const sale::TicketLine& item);
void removeItemByEvent(ActiveRefund& refund, std::string_view id);
void updateClientByEvent(ActiveRefund& refund, const RefundContext& ctx, const nlohmann::json& client);
void removeClientByEvent(ActiveRefund& refund, std::string_view id);
void updateNumerationByEvent(ActiveRefund& refund, const nlohmann::json& numeration);
void removeNumerationByEvent(ActiveRefund& refund, std::string_view id);

// The refund's amounts: subtotal, discount, discounted subtotal, taxes, the tip when included,
// total (with the tip) and the count of units.
sale::TicketTotals refundTotals(const ActiveRefund& refund, const RefundContext& ctx);
// Units of an item across the lines.
Decimal itemQuantity(const ActiveRefund& refund, std::string_view itemId);
// The tip charged: its value, or the subtotal before discounts × percentage (10 when unset) / 100
// rounded to the company's decimals; 0 when not included.
Decimal refundTip(const ActiveRefund& refund, const RefundContext& ctx);

// ---- the page of refunds ------------------------------------------------------------------------

struct RefundsSlice {
    static constexpr std::string_view kName = "refunds";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();  // id → refund
    nlohmann::json ids = nlohmann::json::array();         // highest id first
    std::string loading = "idle";
    nlohmann::json error;
    int total = 0;
    nlohmann::json page;  // the page last asked for, null before any
    bool operator==(const RefundsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RefundsSlice, version, entities, ids, loading, error, total, page)

void receiveRefunds(RefundsSlice& slice, const std::vector<nlohmann::json>& refunds);
void updateRefund(RefundsSlice& slice, const nlohmann::json& id, const nlohmann::json& changes);
void replaceRefund(RefundsSlice& slice, const nlohmann::json& id, const nlohmann::json& refund);
void setTotal(RefundsSlice& slice, int total);
std::vector<nlohmann::json> refundsList(const RefundsSlice& slice);

}  // namespace tendra::refunds
