/*
 * Exercises the ticket operations by calling free functions on an ActiveInvoice together with a
 * TicketContext that carries the country, warehouse, tax-day and permission rules. Items begin as
 * catalogue JSON, become lines through lineFromJson, and enter the ticket through addItem; the
 * tests then edit, discount, refresh or remove those lines and read back quantities, warnings and
 * totals. A ticket keeps two lists, the entered lines (originalItems) and the sold lines (items),
 * which differ when a no-IVA day splits one entry in two. The last test carries a ticket through
 * the store, the snapshot writer and a restore.
 */
#include "sale/Ticket.h"

#include "core/Auth.h"
#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Snapshot.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using tendra::Decimal;
using namespace tendra::sale;

// The percentage is text, as "19.00", so the tests also cover parsing it. A price of 1000 gives
// 190 of tax.
const json kIva19 = {{"id", 1}, {"name", "IVA"}, {"percentage", "19.00"}, {"type", "IVA"}, {"status", "active"}};

// A catalogue item; `stock` is the station warehouse's quantity (none: no entry for it).
json product(const char* id, int price, std::optional<bool> negativeSale = std::nullopt,
             std::optional<int> stock = std::nullopt) {
    // List 2 costs half of list 1 by integer division: 1000 becomes 500, while an odd price such
    // as 5 would become 2. Tests that switch price lists rely on this ratio.
    json item = {{"id", id},
                 {"name", std::string("Item ") + id},
                 {"type", "product"},
                 {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}, {{"idPriceList", "2"}, {"price", price / 2}}}},
                 {"tax", {kIva19}}};
    json inventory = json::object();
    // Leaving the key out is a different case from storing false: StockLimits expects an absent
    // negativeSale to sell without limit.
    if (negativeSale) inventory["negativeSale"] = *negativeSale;
    inventory["warehouses"] = json::array();
    // Id 1 matches the context's warehouseId "1", though one is a number and the other text.
    // Without a stock argument the array still has an entry, for warehouse 9, so a lookup has to
    // match the id and cannot just take the first entry.
    if (stock) inventory["warehouses"].push_back({{"id", 1}, {"availableQuantity", *stock}, {"minQuantity", 0}});
    else inventory["warehouses"].push_back({{"id", 9}, {"availableQuantity", 0}});
    item["inventory"] = inventory;
    return item;
}

// The kit has no inventory of its own; each component's whole JSON, stock included, is embedded in
// its subitems. Its limit therefore has to be derived: a component with 5 in stock, used 2 per
// kit, allows 2 kits.
json kit(const char* id, std::vector<std::pair<json, int>> components) {
    json subitems = json::array();
    for (auto& [item, quantity] : components) subitems.push_back({{"item", item}, {"quantity", quantity}});
    return {{"id", id}, {"name", "Combo"}, {"type", "kit"}, {"price", {{{"idPriceList", "1"}, {"price", 100}}}},
            {"subitems", subitems}};
}

// Baseline rules that tests then override field by field, for example the country or noIvaDay. The
// warehouse and price list ids must agree with those product() writes, or stock and prices would
// not be found.
TicketContext context() {
    TicketContext ctx;
    ctx.country = "colombia";
    ctx.decimal = 0;
    ctx.warehouseId = "1";
    ctx.stationPriceList = {{"id", 1}, {"name", "General"}};
    return ctx;
}

// GoogleTest builds a new fixture for each test, so changes to ticket or ctx do not carry over
// from one test to another.
struct Ticket : ::testing::Test {
    ActiveInvoice ticket;
    TicketContext ctx = context();
    TicketResult add(const json& item) { return addItem(ticket, ctx, lineFromJson(item)); }
    // Renders the sold lines in ticket order as id, "x" and quantity, so one comparison checks
    // merging, order and amounts: "1x2", "1x1" means two lines of item 1, with two units and one
    // unit.
    std::vector<std::string> quantities() const {
        std::vector<std::string> out;
        for (const auto& l : ticket.items) out.push_back(l.id + "x" + l.quantity.toString());
        return out;
    }
};

TEST_F(Ticket, AddsJoinTheFirstUnmodifiedLine) {
    add(product("1", 1000));
    add(product("1", 1000));
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x2"});
    EXPECT_EQ(ticket.priceList["id"], 1) << "the first add sets the station's price list";
    EXPECT_EQ(ticket.items[0].price, 1000);

    // The first value is the price and the fourth the quantity. Quantity stays at 2 and the taxes
    // are passed back as they are, so the price change from 1000 to 900 is what marks the line.
    LineEdit edit{Decimal(900), Decimal(), std::nullopt, Decimal(2), ticket.items[0].taxes, ""};
    ASSERT_TRUE(editItem(ticket, ctx, 0, edit).applied);
    EXPECT_TRUE(ticket.items[0].priceModified);
    EXPECT_TRUE(ticket.items[0].modified);
    add(product("1", 1000));
    EXPECT_EQ(quantities(), (std::vector<std::string>{"1x2", "1x1"})) << "an add after a price edit starts a line";
    // Two lines now share the id. The unit must go to the second, since joining the first would
    // sell it at the edited price of 900.
    add(product("1", 1000));
    EXPECT_EQ(quantities(), (std::vector<std::string>{"1x2", "1x2"}));
    // With no no-IVA split in play, the sold lines and the entered lines must stay identical.
    EXPECT_EQ(ticket.items, ticket.originalItems);
}

TEST_F(Ticket, StockLimits) {
    // Five units in stock at two per kit: two kits use 4 and a third would need 6. With one kit
    // already on the ticket, 5 − 2 = 3 loose units still fit.
    json kitOfTwo = kit("50", {{product("5", 10, false, 5), 2}});
    struct Case {
        const char* name;
        std::vector<json> before;  // added first
        json item;                 // then added until refused
        int accepted;              // adds that go through (-1: unlimited, tried 10 times)
        // The title expected on the refusal, empty when the row expects none.
        const char* titleKey;
    };
    // The rows also pin which title is shown. A kit refused after some were accepted gets the
    // "newItemLimitWarningTitle.title" key, while one that does not fit even once gets the ".kit"
    // key: there one of 5 units is sold loose, leaving 4 for a kit that needs 5.
    const Case cases[] = {
        {"negativeSale missing sells without limit", {}, product("1", 10, std::nullopt, 0), -1, ""},
        {"negativeSale true", {}, product("1", 10, true, 0), -1, ""},
        {"negativeSale false with stock 2", {}, product("1", 10, false, 2), 2, "productIsOutOfStock"},
        // The station's warehouse holds none of it: refused at once, as the out-of-stock list would
        // block the sale anyway.
        {"negativeSale false and no entry for the station's warehouse", {}, product("1", 10, false), 0, "productIsOutOfStock"},
        {"negativeSale false and an entry without a quantity", {},
         json{{"id", "3"}, {"name", "Sal"}, {"type", "product"}, {"inventory", {{"negativeSale", false}, {"warehouses", {{{"id", 1}}}}}}}, 0,
         "productIsOutOfStock"},
        {"stock gone negative elsewhere", {}, product("1", 10, false, -3), 0, "productIsOutOfStock"},
        {"units inside kits count", {kitOfTwo}, product("5", 10, false, 5), 3, "productIsOutOfStock"},
        {"kit limited by its component", {}, kitOfTwo, 2, "newItemLimitWarningTitle.title"},
        {"kit whose component is gone", {product("5", 10, false, 5)}, kit("51", {{product("5", 10, false, 5), 5}}), 0,
         "itemLimitWarningTitle.kit"},
        {"kit whose components lack inventory", {},
         kit("52", {{{{"id", "7"}, {"name", "Pan"}, {"type", "product"}}, 3}}), -1, ""},
        {"service without stock", {}, json{{"id", "8"}, {"type", "service"}, {"inventory", {{"negativeSale", false}, {"warehouses", {{{"id", 1}, {"availableQuantity", 0}}}}}}}, 0, "itemLimitWarningTitle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ticket = ActiveInvoice{};
        for (const auto& item : c.before) ASSERT_TRUE(add(item).applied);
        // One try more than the expected number, so the refusal itself happens inside the loop: a
        // limit of 2 means 3 tries. If the extra add went through, the accepted count would come
        // out one too high and fail below.
        const int tries = c.accepted < 0 ? 10 : c.accepted + 1;
        int accepted = 0;
        std::optional<Notice> refusal;
        for (int i = 0; i < tries; ++i) {
            // A full copy, so that a refused add which had already touched the lines, tip or price
            // list would show up as a difference.
            const auto before = ticket;
            TicketResult r = add(c.item);
            if (!r.applied) {
                refusal = r.notice;
                EXPECT_EQ(ticket, before) << "a refused add changes nothing";
                break;
            }
            ++accepted;
        }
        EXPECT_EQ(accepted, c.accepted < 0 ? 10 : c.accepted);
        // For unlimited rows this compares two empty strings, which also checks that no refusal
        // happened.
        EXPECT_EQ(refusal ? refusal->titleKey.toStdString() : std::string(), c.titleKey);
    }
}

TEST_F(Ticket, KitMaximumAndLineWarnings) {
    const json bread = product("5", 10, false, 7);
    ASSERT_TRUE(add(kit("50", {{bread, 2}})).applied);
    ASSERT_TRUE(add(bread).applied);
    // 7 in stock, one bread sold on its own: (7 − 1) / 2 = 3 kits.
    const KitMaximum max = getKitMaximumQuantityByActiveWarehouse(ticket, ticket.items[0], "1", 0);
    ASSERT_TRUE(max.maximum);
    EXPECT_EQ(*max.maximum, 3);
    // The components carry quantities per warehouse but no availableQuantity directly under
    // inventory, which is the total this overload works from.
    EXPECT_EQ(getKitMaximumQuantity(ticket.items[0]), std::nullopt) << "no total quantity known: nothing limits";

    // Unlike an add, setting the quantity is not refused for lack of stock; the excess is recorded
    // in itemsOutOfStock. Four kits use 8 breads, and the loose one makes 9 against 7.
    setItemQuantity(ticket, ctx, 0, Decimal(4));
    EXPECT_EQ(ticket.itemsOutOfStock.size(), 2u) << "the kit over its maximum and the bread over its stock";
    EXPECT_EQ(lineWarnings(ticket, ctx, 0).at(0).titleKey, "thereIsAProductOfYourComboOutOfStock");
    EXPECT_EQ(lineWarnings(ticket, ctx, 1).at(0).titleKey, "invoice.underAvailableQuantity");
    // The exact boundary: 3 × 2 + 1 = 7 units against 7 in stock. Using up all the stock is
    // allowed, but the remaining 0 reaches the minimum and changes the warning.
    setItemQuantity(ticket, ctx, 0, Decimal(3));
    EXPECT_TRUE(ticket.itemsOutOfStock.empty());
    EXPECT_EQ(lineWarnings(ticket, ctx, 1).at(0).titleKey, "itemMinimumQuantityReached") << "7 − 7 units ≤ minimum 0";
}

// Whatever blocks the sale is marked on its line: the stock moved to another warehouse after the
// item was added.
TEST_F(Ticket, TheLineThatBlocksTheSaleIsMarked) {
    ASSERT_TRUE(add(product("1", 10, false, 3)).applied);
    // The new inventory has an entry for warehouse 9 alone, so the station's warehouse now has
    // nothing to cover the unit already on the ticket.
    updateAvailableQuantity(ticket, ctx, "1", lineFromJson(product("1", 10, false)).inventory);
    ASSERT_EQ(ticket.itemsOutOfStock.size(), 1u);
    const auto warnings = lineWarnings(ticket, ctx, 0);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0].titleKey, "invoice.outOfStock");
}

// A long quotient rounded up never lets one more kit through: 8.9999999 breads make 2 kits of 3.
TEST_F(Ticket, KitMaximumNeverAnnouncesAKitTooMany) {
    // 8.9999999 / 3 is 2.99999996…, which becomes 3.0000 when rounded to four decimals. Rounding
    // before taking the whole part would therefore announce a third kit.
    json bread = product("5", 10, false);
    // The quantity is set twice because the two maximum functions read different places: this
    // total feeds getKitMaximumQuantity, and the warehouse entry feeds the variant by warehouse.
    // Text avoids passing the value through a double.
    bread["inventory"]["availableQuantity"] = "8.9999999";
    bread["inventory"]["warehouses"] = {{{"id", 1}, {"availableQuantity", "8.9999999"}}};
    ASSERT_TRUE(add(kit("50", {{bread, 3}})).applied);
    const auto max = getKitMaximumQuantityByActiveWarehouse(ticket, ticket.items[0], "1", 0);
    ASSERT_TRUE(max.maximum);
    EXPECT_EQ(*max.maximum, 2);
    EXPECT_EQ(getKitMaximumQuantity(ticket.items[0]), Decimal(2));
    EXPECT_TRUE(increaseItem(ticket, ctx, 0).applied);
    EXPECT_FALSE(increaseItem(ticket, ctx, 0).applied) << "the third kit needs 9 breads";
}

// Sold lines that lead past the entered ones (a damaged saved ticket) neither crash an operation
// nor survive a restore.
TEST_F(Ticket, ADamagedTicketIsRepairedNotIndexedPastItsEnd) {
    add(product("1", 10));
    ActiveInvoice damaged = ticket;
    damaged.items.push_back(damaged.items[0]);
    damaged.items.push_back(damaged.items[0]);
    damaged.itemsMap = {{2, 0}};
    const ActiveInvoice before = damaged;
    increaseItem(damaged, ctx, 1);  // line 1 maps to entered line 1, which does not exist
    EXPECT_EQ(damaged.originalItems, before.originalItems);

    // Reading the JSON back is where the repair happens: both lists end up the same length and the
    // inconsistent map is dropped.
    const ActiveInvoice restored = json(before).get<ActiveInvoice>();
    EXPECT_EQ(restored.items.size(), restored.originalItems.size());
    EXPECT_TRUE(restored.itemsMap.empty());
}

TEST_F(Ticket, StockRefreshReachesEveryLineOfTheItem) {
    add(product("1", 10, false, 10));
    // Changing the price to 5 makes the next add start a second line, giving two lines with one id
    // for the refresh to reach.
    editItem(ticket, ctx, 0, {Decimal(5), Decimal(), std::nullopt, Decimal(1), {}, ""});
    add(product("1", 10, false, 10));
    ASSERT_EQ(ticket.items.size(), 2u);
    updateAvailableQuantity(ticket, ctx, "1", lineFromJson(product("1", 10, false, -2)).inventory);
    for (const auto& line : ticket.items) EXPECT_EQ(*line.inventory.warehouse("1")->availableQuantity, -2);
    // Two lines hold the item, yet the list has one entry: it is kept per item, not per line.
    ASSERT_EQ(ticket.itemsOutOfStock.size(), 1u) << "negative stock still flags the item";
    // Asks about the second line, so marking just the first line with that id would not pass.
    EXPECT_EQ(lineWarnings(ticket, ctx, 1).at(0).titleKey, "invoice.outOfStock");
}

TEST_F(Ticket, QuantityOperations) {
    add(product("1", 10));
    decreaseItem(ticket, ctx, 0);
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x1"}) << "decreaseItem never goes below 1";
    increaseItem(ticket, ctx, 0);
    increaseItem(ticket, ctx, 0);
    decreaseItem(ticket, ctx, 0);
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x2"});
    setItemQuantity(ticket, ctx, 0, Decimal(-1));
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x2"}) << "a negative quantity is ignored";
    // Fractions are accepted here as they are; the rounding to two decimals checked below belongs
    // to editItem.
    setItemQuantity(ticket, ctx, 0, Decimal::fromText("2.5"));
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x2.5"});
    // The line-edit panel stores two decimals: the line shows what it is charged for.
    editItem(ticket, ctx, 0, {Decimal(10), Decimal(), std::nullopt, Decimal::fromText("1.23456"), {}, ""});
    EXPECT_EQ(ticket.items[0].quantity.toFixed(2), "1.23");
    // toFixed(2) would print 1.23 for an unrounded 1.23456 too. Comparing with the quantity used
    // in the calculation shows that the stored value itself was rounded.
    EXPECT_EQ(calculateSingleItemValues(ticket.items[0], 2).quantity, ticket.items[0].quantity);
    editItem(ticket, ctx, 0, {Decimal(10), Decimal(), std::nullopt, Decimal::fromText("0.001"), {}, ""});
    EXPECT_EQ(ticket.items[0].quantity, 1) << "a quantity that rounds to 0 becomes 1";
    // Zero means something different here than in editItem: this call removes the line, whereas an
    // edit that rounds to 0 leaves one unit.
    setItemQuantity(ticket, ctx, 0, Decimal(0));
    EXPECT_TRUE(ticket.items.empty()) << "a line is never kept at 0";
}

TEST_F(Ticket, TipAndRemoval) {
    ctx.tipEnabled = true;
    ctx.tipSuggested = true;
    ctx.tipSuggestedValue = Decimal(15);
    add(product("1", 1000));
    EXPECT_TRUE(ticket.tip.firstCheck);
    EXPECT_TRUE(ticket.tip.include);
    const TicketTotals totals = ticketTotals(ticket, ctx, PrecisionMode::Full);
    // The tip is taken on the amount before tax: 15 % of 1000 is 150, while 15 % of 1190 would be
    // 178.5.
    EXPECT_EQ(totals.tip, 150) << "the tip charged is the 15 % suggested";
    EXPECT_EQ(totals.total, 1000 + 190 + 150);
    removeItem(ticket, ctx, 0);
    EXPECT_EQ(ticket.tip, Tip{}) << "removing the last line resets the tip";

    // A suggestion of 0 (the setting's default) puts no tip on the ticket by itself.
    ctx.tipSuggestedValue.reset();
    add(product("1", 1000));
    // firstCheck is set even though no tip was included, so it does not tell whether a tip is
    // charged; include does.
    EXPECT_TRUE(ticket.tip.firstCheck);
    EXPECT_FALSE(ticket.tip.include);
    EXPECT_EQ(ticketTotals(ticket, ctx, PrecisionMode::Full).total, 1000 + 190);
    // The tip the cashier adds without a suggested percentage is 10 %, charged as shown.
    ticket.tip.include = true;
    EXPECT_EQ(ticketTotals(ticket, ctx, PrecisionMode::Full).tip, 100);
}

TEST_F(Ticket, NoIvaDaySplitAndItsUndo) {
    ctx.noIvaDay = true;
    json shirt = product("1", 100);
    shirt["hasNoIvaDays"] = true;
    // The category brings the limit of three exempt units. The cap further down has no category
    // and is exempt without that limit.
    shirt["noIvaDaysCategory"] = "ropa";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(add(shirt).notice);
    TicketResult r = add(shirt);
    ASSERT_TRUE(r.notice) << "the fourth unit is charged with IVA";
    EXPECT_EQ(r.notice->titleKey, "noIVADayItemsLimitWarning");
    EXPECT_EQ(quantities(), (std::vector<std::string>{"1x3", "1x1"}));
    // The fifth unit joins the single entered line, which is then split again: 3 exempt and 2
    // taxed.
    add(shirt);
    ASSERT_EQ(quantities(), (std::vector<std::string>{"1x3", "1x2"}));
    EXPECT_TRUE(ticket.items[0].taxes[0].noIVA);
    EXPECT_FALSE(ticket.items[1].taxes[0].noIVA);
    EXPECT_EQ(ticket.originalItems.size(), 1u);
    EXPECT_EQ(enteredIndex(ticket, 1), 0);
    // 5 × 100 = 500, plus 19 % on the two taxed units, 2 × 19 = 38.
    EXPECT_EQ(ticketTotals(ticket, ctx, PrecisionMode::Full).total, 500 + 38);

    setClient(ticket, ctx, {{"id", "9"}, {"identificationObject", {{"type", "NIT"}}}});
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x5"}) << "a NIT client restores the entered line";
    EXPECT_FALSE(ticket.items[0].taxes[0].noIVA);
    // The split is worked out again from the entered line, so removing the client brings the
    // exemption back without adding anything anew.
    setClient(ticket, ctx, nullptr);
    EXPECT_EQ(quantities(), (std::vector<std::string>{"1x3", "1x2"}));

    removeItem(ticket, ctx, 1);
    EXPECT_EQ(quantities(), std::vector<std::string>{"1x3"}) << "removing the taxed copy takes its units off";

    // A company with an active 0 % IVA tax puts it on exempt lines.
    ctx.ivaZeroTax = taxFromJson({{"id", 4}, {"name", "IVA"}, {"percentage", "0"}, {"type", "IVA"}, {"status", "active"}});
    // The context was changed directly, not through a ticket operation, so the lines have to be
    // recomputed by hand to pick up the new tax.
    normalize(ticket, ctx);
    EXPECT_EQ(ticket.items[0].taxes.at(0).id, "4");
    json cap = product("2", 10);
    cap["hasNoIvaDays"] = true;
    add(cap);
    EXPECT_EQ(ticket.items[1].taxes.at(0).id, "4") << "no category: every unit is exempt";
}

TEST_F(Ticket, GlobalDiscountByPositionWithTheRight) {
    add(product("1", 100));
    // The edited price keeps the next add of item 1 on a line of its own. Positions 0 and 1 then
    // share an id, and a discount applied by id would hit the wrong line.
    editItem(ticket, ctx, 0, {Decimal(80), Decimal(), std::nullopt, Decimal(1), ticket.items[0].taxes, ""});
    add(product("1", 100));
    add(product("2", 100));
    ASSERT_EQ(ticket.items.size(), 3u);

    ctx.canEditDiscount = false;
    EXPECT_FALSE(applyGlobalDiscount(ticket, ctx, {1}, Decimal(10)));
    EXPECT_EQ(ticket.items[1].discount, 0);

    ctx.canEditDiscount = true;
    // The percentage is rounded to one decimal, so 12.46 is stored as 12.5.
    ASSERT_TRUE(applyGlobalDiscount(ticket, ctx, {1, 2}, Decimal::fromText("12.46")));
    EXPECT_EQ(ticket.items[0].discount, 0) << "the first line with the same item is not the chosen one";
    EXPECT_EQ(ticket.items[1].discount, Decimal::fromText("12.5"));
    EXPECT_EQ(ticket.items[2].discount, Decimal::fromText("12.5"));
    EXPECT_EQ(ticket.globalDiscount, (json{{"discountType", "global"}, {"totalItems", 2}}));

    // 99.995 would be 100.0 at one decimal, yet the result is 99. The second argument is the cap:
    // 50 against 30 gives 30.
    EXPECT_EQ(globalDiscountPercentage(Decimal::fromText("99.995"), 100), 99);
    EXPECT_EQ(globalDiscountPercentage(Decimal(50), 30), 30);
    EXPECT_FALSE(applyGlobalDiscount(ticket, ctx, {0}, Decimal(0)));
    ctx.country = "costaRica";
    EXPECT_FALSE(applyGlobalDiscount(ticket, ctx, {0}, Decimal(5))) << "Costa Rica needs the discount's nature";
    ASSERT_TRUE(applyGlobalDiscount(ticket, ctx, {0}, Decimal(5), "Promoción"));
    // Once a nature is given, the line's JSON holds an object with both values under "discount",
    // not a bare number.
    EXPECT_EQ(toJson(ticket.items[0])["discount"], (json{{"discount", 5}, {"nature", "Promoción"}}));
}

TEST_F(Ticket, PriceListsCurrencyAndClient) {
    add(product("1", 1000));
    setSettings(ticket, ctx, {{"priceList", {{"id", 2}, {"name", "Mayoristas"}}}});
    EXPECT_EQ(ticket.items[0].price, 500);
    setSettings(ticket, ctx, {{"currency", {{"code", "USD"}, {"symbol", "US$"}, {"exchangeRate", 3}}}});
    // The list 2 price of 500 divided by the rate of 3, kept to four decimals even though the
    // context's decimal is 0.
    EXPECT_EQ(ticket.items[0].price, Decimal::fromText("166.6667"));
    setSettings(ticket, ctx, {{"currency", nullptr}});
    // The client below names its price list by id alone. The full entry is looked up here, which
    // is how the ticket gets the name "General", so the lists must be in the context before
    // setClient runs.
    ctx.priceLists = json::array({{{"id", 1}, {"name", "General"}}, {{"id", 2}, {"name", "Mayoristas"}}});
    setClient(ticket, ctx, {{"id", "3"}, {"priceList", {{"id", 1}}}});
    EXPECT_EQ(ticket.priceList["name"], "General");
    EXPECT_EQ(ticket.items[0].price, 1000);
}

TEST_F(Ticket, ChangeFeedEvents) {
    add(product("1", 1000));
    add(product("1", 1000));
    setNumeration(ticket, {{"id", 4}, {"prefix", "A"}});
    setClient(ticket, ctx, {{"id", "3"}, {"name", "Ana"}});

    json renamed = product("1", 1200);
    renamed["name"] = "Nuevo";
    updateItemByEvent(ticket, ctx, lineFromJson(renamed));
    EXPECT_EQ(ticket.items[0].name, "Nuevo");
    EXPECT_EQ(ticket.items[0].price, 1200);
    EXPECT_EQ(ticket.items[0].quantity, 2) << "the cashier's quantity stays";
    updateClientByEvent(ticket, ctx, {{"id", "3"}, {"name", "Ana María"}});
    EXPECT_EQ(ticket.client["name"], "Ana María");
    // The event is for client 4 while the ticket has client 3, so it must be ignored.
    updateClientByEvent(ticket, ctx, {{"id", "4"}, {"name", "Otro"}});
    EXPECT_EQ(ticket.client["name"], "Ana María");
    updateNumerationByEvent(ticket, {{"id", 4}, {"prefix", "B"}});
    EXPECT_EQ(ticket.numeration["prefix"], "B");
    // The id arrives as text while the numeration stores the number 4; the comparison has to treat
    // them as equal.
    removeNumerationByEvent(ticket, "4");
    EXPECT_TRUE(ticket.numeration.is_null());
    removeClientByEvent(ticket, ctx, "3");
    EXPECT_TRUE(ticket.client.is_null());
    removeItemByEvent(ticket, ctx, "1");
    EXPECT_TRUE(ticket.items.empty());
}

TEST_F(Ticket, ClearKeepsThePaymentMethod) {
    add(product("1", 1000));
    setPaymentMethod(ticket, "cash");
    setIsPaymentMethodSelected(ticket, true);
    // Moves the operation type away from its default, so that clear has something to reset.
    setSettings(ticket, ctx, {{"operationType", "AIU_SERVICE"}});
    clear(ticket);
    EXPECT_TRUE(ticket.items.empty());
    EXPECT_EQ(ticket.operationType, "STANDARD");
    EXPECT_EQ(ticket.paymentMethodSelected, "cash");
    EXPECT_TRUE(ticket.isPaymentMethodSelected);
    EXPECT_EQ(ticket.globalDiscount, json::object());
}

TEST_F(Ticket, ReferenceLimitOnCostaRicanElectronicSales) {
    ctx.country = "costaRica";
    ctx.stationNumeration = {{"id", 1}, {"isElectronic", true}};
    json item = product("1", 10);
    // 21 characters, one more than the accepted case below. The reference is nested in an object
    // here and is a plain string there, so both shapes are covered.
    item["reference"] = {{"reference", "123456789012345678901"}};
    TicketResult r = add(item);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.notice->titleKey, "youMustEditThisItem");
    // The five accented letters take two bytes each in UTF-8, making 25 bytes. The limit must
    // count characters, or this reference would be refused.
    item["reference"] = "ÁÉÍÓÚ123456789012345";  // 20 characters
    EXPECT_TRUE(add(item).applied);
}

TEST_F(Ticket, SurvivesARestart) {
    // Declared before the settings that open files inside it, so it is destroyed after them.
    tendra::test::TempDir dir;
    tendra::SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                                   std::make_unique<tendra::FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    tendra::VirtualClock clock{0};
    tendra::Store store;
    store.registerSlice<tendra::AuthSlice>();
    store.registerSlice<ActiveInvoice>();
    store.update<tendra::AuthSlice>([](auto& a) { a.user = {{"company", {{"id", "1"}, {"applicationVersion", "colombia"}}}}; });
    ctx.noIvaDay = true;
    json shirt = product("1", 100);
    shirt["hasNoIvaDays"] = true;
    shirt["noIvaDaysCategory"] = "ropa";
    add(shirt);
    setItemQuantity(ticket, ctx, 0, Decimal(5));
    // Five units split into 3 exempt and 2 taxed, so position 1 is the taxed copy. The saved
    // ticket thus has a split, its mapping and a discount on one half to bring back.
    applyGlobalDiscount(ticket, ctx, {1}, Decimal(10));
    setTip(ticket, {true, true, "VALUE", std::nullopt, Decimal(50)});
    store.set(ticket);
    {
        tendra::SnapshotWriter writer(store, settings, clock, 300);
        writer.setEnabled(true);
        // A change made while the writer is enabled gives it something to save. The same value is
        // put into the expected ticket further down.
        store.update<ActiveInvoice>([](auto& t) { t.economicActivity = {{"code", "1"}}; });
        // The virtual clock stands still, so the snapshot is forced out here instead of waiting
        // for the writer's delay.
        writer.flush();
    }
    tendra::Store fresh;
    // The slices are registered before restoring, so that the snapshot has somewhere to go.
    fresh.registerSlice<tendra::AuthSlice>();
    fresh.registerSlice<ActiveInvoice>();
    tendra::snapshot::restore(fresh, settings.value(tendra::SettingsStore::kGlobalState), tendra::OfflineCapability{});
    ActiveInvoice expected = ticket;
    expected.economicActivity = {{"code", "1"}};
    EXPECT_EQ(fresh.get<ActiveInvoice>(), expected);

    // A stored ticket of another version is brought to the current shape.
    json stored = json(expected);
    stored["version"] = 0;
    stored["legacyField"] = true;
    // The stored tip had a value of 50, so finding a default Tip afterwards shows that the missing
    // key was filled in from the default ticket passed to repairSlice.
    stored.erase("tip");
    const json repaired = tendra::snapshot::repairSlice("activeInvoice", stored, json(ActiveInvoice{}));
    ActiveInvoice back;
    from_json(repaired, back);
    EXPECT_EQ(back.version, 1);
    EXPECT_EQ(back.tip, Tip{});
    EXPECT_EQ(back.items, expected.items);
    EXPECT_FALSE(repaired.contains("legacyField"));
}

}  // namespace
