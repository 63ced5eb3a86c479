/*
 * Holds the rules of a refund being put together: its lines, client, price list, currency,
 * numeration and tip, plus its JSON form and thin calls that keep the paged list of refunds.
 * Everything works on an ActiveRefund passed by reference, so the functions keep no state of their
 * own. Line prices are stored, not worked out on reading, so a change of list, currency or client
 * has to re-price the lines before the totals are taken. A line with priceModified set is left out
 * of that. The ByEvent functions bring an outside change to a record into the open refund and
 * leave unrelated ones alone.
 */
#include "Refund.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "store/CatalogueSlices.h"
#include "store/PagedSlice.h"

#include <algorithm>

using nlohmann::json;

namespace tendra::refunds {
namespace {

// Gives a shared null for a non-object or a missing key, so lookups can be chained without checks.
// The result is a reference into `record`, which must outlive it.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

std::string idText(const json& value) { return textOf(value).toStdString(); }

// The cast to int keeps the comparison signed, so -1 is refused instead of wrapping to a huge
// index.
bool validIndex(const ActiveRefund& r, int index) { return index >= 0 && index < static_cast<int>(r.items.size()); }

// Has to follow each change of price list or currency; lines with priceModified keep their price
// because applyLinePrice returns early for them.
void repriceAll(ActiveRefund& r) {
    for (auto& line : r.items) applyLinePrice(line, r);
}

json linesJson(const std::vector<sale::TicketLine>& lines) {
    json out = json::array();
    for (const auto& line : lines) out.push_back(sale::toJson(line));
    return out;
}

// Anything but an array gives no lines, and entries that are not objects are skipped, so one bad
// entry does not lose the rest.
std::vector<sale::TicketLine> linesFrom(const json& list) {
    std::vector<sale::TicketLine> lines;
    if (!list.is_array()) return lines;
    for (const auto& record : list) {
        if (record.is_object()) lines.push_back(sale::lineFromJson(record));
    }
    return lines;
}

// A line's item after an event or a pick: the item's first price is its original price.
sale::TicketLine freshLine(const sale::TicketLine& item) {
    sale::TicketLine line = item;
    // An item without price lists falls back on its own price.
    line.originalPrice = line.priceLists.empty() ? line.price : line.priceLists.front().price;
    line.priceModified = false;
    line.modified = false;
    return line;
}

}  // namespace

void to_json(json& j, const ActiveRefund& r) {
    j = json::object();
    j["version"] = r.version;
    j["items"] = linesJson(r.items);
    j["itemsDiscarded"] = linesJson(r.itemsDiscarded);
    j["inactiveItems"] = r.inactiveItems;
    j["client"] = r.client;
    j["priceList"] = r.priceList;
    j["currency"] = r.currency;
    j["numeration"] = r.numeration;
    j["tip"] = sale::toJson(r.tip);
    j["isSelectingItems"] = r.isSelectingItems;
    j["isAllItemsPupaleted"] = r.isAllItemsPupaleted;
}

void from_json(const json& j, ActiveRefund& r) {
    // The reset comes first, so input that is not an object leaves a default refund rather than a
    // mix with the old one.
    r = ActiveRefund();
    if (!j.is_object()) return;
    r.items = linesFrom(member(j, "items"));
    r.itemsDiscarded = linesFrom(member(j, "itemsDiscarded"));
    for (const auto& id : member(j, "inactiveItems")) {
        if (id.is_string()) r.inactiveItems.push_back(id.get<std::string>());
    }
    r.client = member(j, "client");
    r.priceList = member(j, "priceList");
    r.currency = member(j, "currency");
    r.numeration = member(j, "numeration");
    r.tip = sale::tipFromJson(member(j, "tip"));
    // A missing or non-boolean value counts as true here, while isAllItemsPupaleted below is true
    // only for a literal true.
    r.isSelectingItems = member(j, "isSelectingItems").is_boolean() ? member(j, "isSelectingItems").get<bool>() : true;
    r.isAllItemsPupaleted = member(j, "isAllItemsPupaleted") == true;
}

RefundContext refundContext(const Store& state) {
    RefundContext ctx;
    const AuthSlice& auth = state.get<AuthSlice>();
    ctx.country = country(auth).toStdString();
    ctx.decimal = decimalPrecision(auth);
    ctx.mode = sale::precisionMode(ctx.country, company(auth));
    // Without the slice the context's priceLists keeps its default, and setClient then finds a
    // list only if that default is an array holding it.
    if (state.has<PriceListsSlice>()) ctx.priceLists = activeRecords(state.get<PriceListsSlice>().data);
    return ctx;
}

// Derives the price from the refund's list and exchange rate. No list, or one with an empty id, is
// passed on as nullopt.
void applyLinePrice(sale::TicketLine& line, const ActiveRefund& refund) {
    if (line.priceModified) return;
    std::optional<std::string> listId;
    if (refund.priceList.is_object()) {
        const std::string id = idText(member(refund.priceList, "id"));
        if (!id.empty()) listId = id;
    }
    const bool hasCurrency = refund.currency.is_object();
    line.price = sale::updateItemPrice(line, listId, Decimal::fromJson(member(refund.currency, "exchangeRate")), hasCurrency);
}

void addItem(ActiveRefund& r, const sale::TicketLine& item) {
    // Only an untouched line takes the extra unit. A line that was edited, or came through
    // populateItem, keeps its own terms, so the same item then gets a second line.
    auto joined = std::find_if(r.items.begin(), r.items.end(),
                               [&](const sale::TicketLine& l) { return l.id == item.id && !l.modified && !l.priceModified; });
    if (joined != r.items.end()) {
        joined->quantity += 1;
        return;
    }
    sale::TicketLine line = freshLine(item);
    line.quantity = 1;
    line.discount = Decimal();
    applyLinePrice(line, r);
    r.items.push_back(std::move(line));
}

void populateItem(ActiveRefund& r, sale::TicketLine line) {
    // The document's price is what was charged: it is never re-priced by a list or a currency.
    line.priceModified = true;
    if (line.quantity <= Decimal()) line.quantity = 1;
    r.items.push_back(std::move(line));
}

void increaseItem(ActiveRefund& r, int index) {
    if (!validIndex(r, index) || isInactive(r, r.items[index].id)) return;
    r.items[index].quantity += 1;
}

void decreaseItem(ActiveRefund& r, int index) {
    if (!validIndex(r, index) || isInactive(r, r.items[index].id)) return;
    auto& line = r.items[index];
    // The quantity never drops below 1 here: 2 becomes 1, but 1.5 stays 1.5 because 0.5 would be
    // too low. Taking a line out is removeItem's job.
    if (line.quantity - 1 >= Decimal(1)) line.quantity -= 1;
}

// Unlike the quantity steps, this also works on an inactive line, so such a line can still be
// taken out.
void removeItem(ActiveRefund& r, int index) {
    if (!validIndex(r, index)) return;
    r.items.erase(r.items.begin() + index);
}

void updateItem(ActiveRefund& r, int index, sale::TicketLine line) {
    if (!validIndex(r, index)) return;
    const auto& before = r.items[index];
    line.modified = true;
    // Once set, the flag stays: editing 100 to 90 sets it, and a later edit back to 100 keeps it.
    // `before` refers to the stored line, so it must be read before the assignment below.
    line.priceModified = before.priceModified || line.price != before.price;
    if (line.quantity <= Decimal()) line.quantity = 1;
    r.items[index] = std::move(line);
}

void setItemInactive(ActiveRefund& r, std::string_view itemId, bool inactive) {
    auto it = std::find(r.inactiveItems.begin(), r.inactiveItems.end(), itemId);
    if (inactive && it == r.inactiveItems.end()) r.inactiveItems.emplace_back(itemId);
    if (!inactive && it != r.inactiveItems.end()) r.inactiveItems.erase(it);
}

bool isInactive(const ActiveRefund& r, std::string_view itemId) {
    return std::find(r.inactiveItems.begin(), r.inactiveItems.end(), itemId) != r.inactiveItems.end();
}

// Looks from the lines, since inactiveItems may still hold the id of an item whose line was
// removed.
bool hasInactiveLines(const ActiveRefund& r) {
    return std::any_of(r.items.begin(), r.items.end(), [&](const sale::TicketLine& l) { return isInactive(r, l.id); });
}

void setClient(ActiveRefund& r, const RefundContext& ctx, const json& client) {
    r.client = client.is_object() ? client : json();
    // The previous client's list is dropped first, so a client without a known list leaves the
    // refund with none.
    r.priceList = json();
    const json& list = member(client, "priceList");
    // The client's list may be an object, with its id under idPriceList or else id, or the bare id
    // itself. The full record is then taken from the context's lists.
    std::string id = list.is_object() ? idText(member(list, "idPriceList")) : idText(list);
    if (id.empty() && list.is_object()) id = idText(member(list, "id"));
    if (!id.empty() && ctx.priceLists.is_array()) {
        for (const auto& p : ctx.priceLists) {
            if (idText(member(p, "id")) == id) r.priceList = p;
        }
    }
    repriceAll(r);
}

void setSettings(ActiveRefund& r, const json& priceList, const json& currency) {
    r.priceList = priceList.is_object() ? priceList : json();
    r.currency = currency.is_object() ? currency : json();
    repriceAll(r);
}

void setNumeration(ActiveRefund& r, const json& numeration) { r.numeration = numeration.is_object() ? numeration : json(); }

void setTip(ActiveRefund& r, const sale::Tip& tip) { r.tip = tip; }

void clear(ActiveRefund& r) { r = ActiveRefund(); }

// Refreshes each line of the item but keeps its quantity and discount, and its taxes too if the
// line was edited. Price comes last, as it depends on the fresh item's data.
void updateItemByEvent(ActiveRefund& r, const sale::TicketLine& item) {
    for (auto& line : r.items) {
        if (line.id != item.id || line.priceModified) continue;
        sale::TicketLine fresh = freshLine(item);
        fresh.quantity = line.quantity;
        fresh.discount = line.discount;
        fresh.discountNature = line.discountNature;
        fresh.taxes = line.modified ? line.taxes : fresh.taxes;
        fresh.modified = line.modified;
        applyLinePrice(fresh, r);
        line = std::move(fresh);
    }
}

void removeItemByEvent(ActiveRefund& r, std::string_view id) {
    std::erase_if(r.items, [&](const sale::TicketLine& l) { return l.id == id; });
    std::erase_if(r.itemsDiscarded, [&](const sale::TicketLine& l) { return l.id == id; });
}

void updateClientByEvent(ActiveRefund& r, const RefundContext& ctx, const json& client) {
    if (!r.client.is_object() || idText(member(r.client, "id")) != idText(member(client, "id"))) return;
    // Goes through setClient, so the client's list replaces one chosen with setSettings and the
    // lines are re-priced.
    setClient(r, ctx, client);
}

// Clears only the client; the price list and line prices stay as they were.
void removeClientByEvent(ActiveRefund& r, std::string_view id) {
    if (r.client.is_object() && idText(member(r.client, "id")) == id) r.client = json();
}

void updateNumerationByEvent(ActiveRefund& r, const json& numeration) {
    if (r.numeration.is_object() && idText(member(r.numeration, "id")) == idText(member(numeration, "id"))) {
        r.numeration = numeration;
    }
}

void removeNumerationByEvent(ActiveRefund& r, std::string_view id) {
    if (r.numeration.is_object() && idText(member(r.numeration, "id")) == id) r.numeration = json();
}

// Currency and price list are already inside each line's price, so only the lines, tip and
// precision are passed. Discarded items do not count.
sale::TicketTotals refundTotals(const ActiveRefund& r, const RefundContext& ctx) {
    sale::TotalsOptions options;
    options.decimal = ctx.decimal;
    options.country = ctx.country;
    options.mode = ctx.mode;
    options.tip = r.tip;
    return sale::calculateItemsValues(r.items, options);
}

// Sums over lines because one item can stand on several: 2 on one and 3 on another give 5.
Decimal itemQuantity(const ActiveRefund& r, std::string_view itemId) {
    Decimal sum;
    for (const auto& line : r.items) {
        if (line.id == itemId) sum += line.quantity;
    }
    return sum;
}

// A VALUE tip is returned as it is. Otherwise the percentage applies to price times quantity,
// before discounts and taxes: two units at 50 with 10 percent give 100 * 10 / 100 = 10.
Decimal refundTip(const ActiveRefund& r, const RefundContext& ctx) {
    if (!r.tip.include) return Decimal();
    if (r.tip.type == "VALUE") return r.tip.value;
    Decimal subtotal;
    for (const auto& line : r.items) subtotal += line.price * line.quantity;
    return (subtotal * sale::tipPercentage(r.tip)).divide(Decimal(100), ctx.decimal);
}

// ---- the page of refunds

void receiveRefunds(RefundsSlice& slice, const std::vector<json>& refunds) { store::paged::receive(slice, refunds); }

void updateRefund(RefundsSlice& slice, const json& id, const json& changes) { store::paged::update(slice, id, changes); }

void replaceRefund(RefundsSlice& slice, const json& id, const json& refund) { store::paged::replace(slice, id, refund); }

// A negative total is stored as 0.
void setTotal(RefundsSlice& slice, int total) { slice.total = std::max(total, 0); }

std::vector<json> refundsList(const RefundsSlice& slice) { return store::rowsOf(slice); }

}  // namespace tendra::refunds
