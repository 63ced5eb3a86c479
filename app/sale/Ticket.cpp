/*
 * Keeps the ticket of a sale as two lists: `originalItems`, the lines as entered, and `items`, the
 * lines as sold, which are derived from the first. Operations that take an index mean a position
 * in the sold lines; they find the entered line through `itemsMap`, change that one and then call
 * normalize, which splits the lines for a no-IVA day and refreshes the out-of-stock list. A change
 * to the entered lines without normalize leaves the sold lines, the warnings and the totals
 * behind. The company, station and permission rules come in through a TicketContext read from the
 * store. The ticket is also written to and read from JSON here, and reading repairs lists that do
 * not agree.
 */
#include "Ticket.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "store/Numerations.h"

#include <algorithm>
#include <map>

namespace tendra::sale {

using json = nlohmann::json;

namespace {

// Returns a shared null for a missing key or a record that is no object, so calls can be nested
// without checks. The result refers into `record` and must not outlive it.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

bool validIndex(const ActiveInvoice& t, int index) { return index >= 0 && index < static_cast<int>(t.items.size()); }

std::optional<std::string> priceListId(const ActiveInvoice& t) {
    if (!t.priceList.is_object()) return std::nullopt;
    const std::string id = textOf(member(t.priceList, "id"));
    if (id.empty()) return std::nullopt;
    return id;
}

// The price depends on the line, the ticket's price list and its exchange rate, so it has to be
// worked out again whenever one of them changes. A price list without a readable id is passed on
// as no list.
void priceLine(TicketLine& line, const ActiveInvoice& t) {
    const bool hasCurrency = t.currency.is_object();
    line.price = updateItemPrice(line, priceListId(t), Decimal::fromJson(member(t.currency, "exchangeRate")), hasCurrency);
}

// Works on the entered lines only; the sold lines keep their old prices until normalize copies
// them again.
void repriceAll(ActiveInvoice& t) {
    for (auto& line : t.originalItems) priceLine(line, t);
}

bool isNitClient(const json& client) {
    return textOf(member(member(client, "identificationObject"), "type")) == "NIT";
}

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx. "ñ" takes
// two bytes and counts as one.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

Notice notice(Notice::Kind kind, const char* titleKey, const char* title, const char* textKey, const char* text,
              QStringList values = {}, int durationMs = 0) {
    return {kind, QString::fromUtf8(titleKey), QString::fromUtf8(title), QString::fromUtf8(textKey),
            QString::fromUtf8(text), std::move(values), durationMs};
}

QString number(const Decimal& value) { return QString::fromStdString(value.toString()); }

// Units of a component inside the kit lines, leaving out the kit line at `skipIndex`.
Decimal unitsInKitsExcept(const ActiveInvoice& t, std::string_view itemId, int skipIndex) {
    Decimal units;
    for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
        if (i == skipIndex) continue;
        const auto& line = t.items[i];
        if (!line.isKit()) continue;
        // Two kits with three units of the component each take six units. A component listed twice
        // in one kit is added twice.
        for (const auto& c : line.subitems)
            if (c.id == itemId) units += line.quantity * c.quantity;
    }
    return units;
}

// Adds up every line of the item, since a split or an edited line can put the same item on the
// ticket more than once. Kit lines are left out because their stock is taken through their
// components.
Decimal ownUnits(const ActiveInvoice& t, std::string_view itemId) {
    Decimal units;
    for (const auto& line : t.items)
        if (line.id == itemId && !line.isKit()) units += line.quantity;
    return units;
}

// The units of an item a sale may take from the station's warehouse; nothing when its stock is
// not counted (negative sales allowed, or no warehouse list at all). A warehouse list without the
// station's warehouse, or an entry without a quantity, holds none. The add check, the out-of-stock
// list and the line's mark all read this one rule, so an item refused nowhere never blocks a sale
// unmarked.
std::optional<Decimal> countedStock(const Inventory& inventory, std::string_view warehouseId) {
    if (inventory.allowsNegativeSale() || inventory.warehouses.empty()) return std::nullopt;
    const WarehouseStock* w = inventory.warehouse(warehouseId);
    return w && w->availableQuantity ? *w->availableQuantity : Decimal();
}

// How many whole times `per` fits in `available` (never below what really fits: no rounding of a
// long quotient lets one more kit through).
Decimal wholeTimes(const Decimal& available, const Decimal& per) {
    // The quotient is cut to six decimals before it is floored, so it may be off; the two loops
    // move it until `times` fits and one more does not. With 5 available and 2 per kit the result
    // is 2; with -1 available it is -1. `per` must be above zero, or the second loop would not
    // end, which is why the callers skip components with no positive quantity.
    Decimal times = available.divide(per, 6).floor(0);
    while (times * per > available) times -= 1;
    while ((times + 1) * per <= available) times += 1;
    return times;
}

// Whether `needed` more units of an item with this stock go below zero in the warehouse.
bool exceedsStock(const ActiveInvoice& t, const TicketContext& ctx, std::string_view id, const Inventory& inventory,
                  const Decimal& needed) {
    const auto available = countedStock(inventory, ctx.warehouseId);
    if (!available) return false;
    // What is on the ticket already counts, sold alone or inside kits; the -1 matches no line, so
    // no kit is left out. With 5 in stock, 2 sold alone and one kit holding 2, one more unit
    // leaves exactly 0 and passes, while two more are refused.
    return *available - (ownUnits(t, id) + needed + unitsInKitsExcept(t, id, -1)) < 0;
}

// Chooses the message for a refused unit by item type: product, kit, or anything else.
// `lineQuantity` matters only for a kit that is being increased: one more was just refused, so the
// present quantity is given as the maximum.
Notice stockNotice(const ActiveInvoice& t, const TicketContext& ctx, const TicketLine& item, bool increasing,
                   const Decimal& lineQuantity) {
    if (item.type == "product") {
        Notice n = notice(Notice::Kind::Error, "productIsOutOfStock", "El producto se agotó",
                          "productIsOutOfStock.description",
                          "Revisa si tienes compras por registrar o edita el producto y actívale la opción de", {}, 2000);
        n.textSuffixKey = QStringLiteral("negativeSaleOption");
        n.textSuffix = QStringLiteral("“Venta en negativo”");
        return n;
    }
    if (item.isKit()) {
        const QString name = QString::fromStdString(item.name);
        if (increasing) {
            const QString kits = lineQuantity == 1 ? QStringLiteral("combo") : QStringLiteral("combos");
            return notice(Notice::Kind::Warning, "itemLimitWarningTitle.kitAvailable", "¡Puedes vender máximo {}! ✋",
                          "itemLimitWarningSubtitle.kitAvailable",
                          "Ten en cuenta que tu Combo “{}” contiene productos con ese número de unidades disponibles.",
                          {number(lineQuantity) + QLatin1Char(' ') + kits, name});
        }
        // The kits this add would join are left out: the maximum counts every kit of the sale.
        int kitIndex = -1;
        for (int i = 0; i < static_cast<int>(t.items.size()) && kitIndex < 0; ++i)
            if (t.items[i].id == item.id && !t.items[i].modified) kitIndex = i;
        // With 6 units in stock, 2 per kit and a line of 3 kits on the ticket, a fourth kit is
        // refused. Leaving out that line gives a maximum of 3, the number the cashier can really
        // sell; counting it would give 0.
        const KitMaximum max = getKitMaximumQuantityByActiveWarehouse(t, item, ctx.warehouseId, kitIndex);
        // No maximum at all, which happens when no component could be measured, is treated as 0
        // and leads to the first of the two messages.
        const Decimal maximum = max.maximum.value_or(Decimal());
        if (maximum <= 0) {
            return notice(Notice::Kind::Warning, "itemLimitWarningTitle.kit", "Revisa los productos del combo 🔍",
                          "itemLimitWarningSubtitle.kit",
                          "El Combo “{}” no se puede vender porque tiene productos sin unidades disponibles.", {name});
        }
        return notice(Notice::Kind::Warning, "newItemLimitWarningTitle.title", "Puedes vender máximo {} {}",
                      "newItemLimitWarningTitle.description",
                      "Tu combo {} tiene productos con esa cantidad disponible y la “venta en negativo” desactivada.",
                      {number(maximum), maximum == 1 ? QStringLiteral("combo") : QStringLiteral("combos"), name});
    }
    return notice(Notice::Kind::Warning, "itemLimitWarningTitle", "Ya vendiste todas las unidades. 🏁",
                  "itemLimitWarningSubtitle",
                  "Revisa si tienes una compra pendiente por registrar o edita este producto y activa la opción de "
                  "ventas en negativo");
}

std::optional<Notice> referenceNotice(const ActiveInvoice& t, const TicketContext& ctx, const TicketLine& item) {
    if (ctx.country != "costaRica" || !isElectronic(effectiveNumeration(t, ctx))) return std::nullopt;
    // Characters are counted, not bytes, so a reference of 20 accented letters still passes.
    if (characterCount(item.reference) <= 20) return std::nullopt;
    return notice(Notice::Kind::Warning, "youMustEditThisItem", "Debes editar este ítem",
                  "referenceMaximumCharactersForEInvoice",
                  "La referencia puede tener máximo 20 caracteres para elegirlo en un documento electrónico.");
}

// Exempts a line in one of two ways. With a zero IVA tax at hand, the first IVA of the line is
// replaced by it and further IVA taxes are dropped, so the line never carries two; other taxes
// stay. Without one, the IVA taxes stay but are flagged, and countsFor leaves flagged taxes out of
// the amounts.
void markExempt(TicketLine& line, const TicketContext& ctx) {
    if (ctx.ivaZeroTax) {
        std::vector<Tax> taxes;
        bool replaced = false;
        for (const auto& tax : line.taxes) {
            if (tax.type != "IVA") {
                taxes.push_back(tax);
            } else if (!replaced) {
                taxes.push_back(*ctx.ivaZeroTax);
                replaced = true;
            }
        }
        line.taxes = std::move(taxes);
        return;
    }
    for (auto& tax : line.taxes)
        if (tax.type == "IVA") tax.noIVA = true;
}

// Clears the flags only. It cannot bring back an IVA tax that markExempt has replaced, so it must
// be given a line that still has its own taxes.
void markTaxed(TicketLine& line) {
    for (auto& tax : line.taxes) tax.noIVA = false;
}

// The split needs a no-IVA day and a client not identified by NIT. A ticket without a client
// qualifies, so setting or removing the client can switch the split on or off.
bool splitApplies(const ActiveInvoice& t, const TicketContext& ctx) { return ctx.noIvaDay && !isNitClient(t.client); }

// Rebuilds the sold lines from the entered ones each time, never from the previous sold lines, so
// running it twice gives the same result. An entered line keeps its position in the sold list;
// only the taxed remainder of a split line goes to the end.
void split(ActiveInvoice& t, const TicketContext& ctx) {
    t.itemsMap.clear();
    if (!splitApplies(t, ctx)) {
        t.items = t.originalItems;
        return;
    }
    constexpr int kExemptUnits = 3;
    std::map<std::string, Decimal> counted;
    std::vector<TicketLine> items;
    std::vector<std::pair<TicketLine, int>> appended;
    for (int i = 0; i < static_cast<int>(t.originalItems.size()); ++i) {
        TicketLine line = t.originalItems[i];
        if (!line.hasNoIvaDays) {
            items.push_back(std::move(line));
            continue;
        }
        // An item with no category has no limit to count against: the whole line is exempt
        // whatever its quantity.
        if (line.noIvaDaysCategory.empty()) {
            markExempt(line, ctx);
            items.push_back(std::move(line));
            continue;
        }
        // Units are counted per category across the whole ticket, in the order of entry, so
        // different items of one category share the same three exempt units.
        Decimal& count = counted[line.noIvaDaysCategory];
        // Take lines of 2 and 4 units in one category. The first is exempt in full and leaves 1;
        // the second becomes 1 exempt and 3 taxed. The count is then 6, and the lower bound of
        // zero keeps the next line from getting a negative allowance.
        const Decimal left = std::max(Decimal(kExemptUnits) - count, Decimal());
        const Decimal exempt = std::min(line.quantity, left);
        count += line.quantity;
        if (exempt > 0) {
            const Decimal rest = line.quantity - exempt;
            if (rest > 0) {
                // The taxed copy has to be taken before markExempt runs on `line`, because that
                // call may replace the IVA tax for good.
                TicketLine taxed = line;
                taxed.quantity = rest;
                markTaxed(taxed);
                appended.emplace_back(std::move(taxed), i);
            }
            line.quantity = exempt;
            markExempt(line, ctx);
        } else {
            markTaxed(line);
        }
        items.push_back(std::move(line));
    }
    for (auto& [line, source] : appended) {
        // The key is read before the push, so it is the position the line is about to take. With
        // two entered lines and a remainder from the second, the map receives 2 → 1.
        t.itemsMap.emplace_back(static_cast<int>(items.size()), source);
        items.push_back(std::move(line));
    }
    t.items = std::move(items);
}

// Lists the items that keep the ticket from being sold, once per id even when a split puts an item
// on two lines. It reads the sold lines, so those must be current.
void refreshOutOfStock(ActiveInvoice& t, const TicketContext& ctx) {
    std::vector<OutOfStockItem> list;
    auto add = [&](const TicketLine& line) {
        for (const auto& o : list)
            if (o.id == line.id) return;
        list.push_back({line.id, line.name});
    };
    for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
        const auto& line = t.items[i];
        if (line.isKit()) {
            // The kit's own position is passed so that its units are not counted as used by
            // others; the maximum can then be compared with the full quantity of the line.
            const KitMaximum max = getKitMaximumQuantityByActiveWarehouse(t, line, ctx.warehouseId, i, line.quantity);
            // The maximum also covers components that may be sold below zero, so exceeding it is
            // not enough: at least one component with negative sales off has to be short.
            if (max.maximum && line.quantity > *max.maximum && max.outOfStockCount > 0) add(line);
            continue;
        }
        if (line.type != "product") continue;
        const auto available = countedStock(line.inventory, ctx.warehouseId);
        // Compares the stock with the units of the whole ticket, kits included, so two lines that
        // each fit alone are still listed when together they do not.
        if (available && *available < itemQuantity(t, line.id)) add(line);
    }
    t.itemsOutOfStock = std::move(list);
}

// The line of `items` at `index` and its entered line changed the same way.
template <class F>
void changeBoth(ActiveInvoice& t, int index, F fn) {
    // A damaged stored ticket may map a line past its entered lines: nothing is changed then.
    const int entered = enteredIndex(t, index);
    if (entered < 0 || entered >= static_cast<int>(t.originalItems.size())) return;
    // Only the entered line is passed to `fn`. The sold line takes the change when the caller runs
    // normalize, which must therefore follow.
    fn(t.originalItems[entered]);
}

}  // namespace

// ---- the slice as JSON

void to_json(json& j, const ActiveInvoice& t) {
    auto lines = [](const std::vector<TicketLine>& list) {
        json out = json::array();
        for (const auto& l : list) out.push_back(toJson(l));
        return out;
    };
    json map = json::object();
    // JSON object keys are text, so the sold position is written as a string and parsed again on
    // reading.
    for (const auto& [from, to] : t.itemsMap) map[std::to_string(from)] = to;
    json outOfStock = json::array();
    for (const auto& o : t.itemsOutOfStock) outOfStock.push_back({{"id", o.id}, {"name", o.name}});
    j = json::object();
    j["items"] = lines(t.items);
    j["originalItems"] = lines(t.originalItems);
    j["itemsMap"] = std::move(map);
    j["client"] = t.client;
    j["priceList"] = t.priceList;
    j["currency"] = t.currency;
    j["numeration"] = t.numeration;
    j["economicActivity"] = t.economicActivity;
    j["operationType"] = t.operationType;
    j["type"] = t.type;
    j["paymentTerm"] = t.paymentTerm;
    j["deliveryTerm"] = t.deliveryTerm;
    j["tip"] = toJson(t.tip);
    j["itemsOutOfStock"] = std::move(outOfStock);
    // Written as null when nothing is selected, while `id`, `globalDiscount`, `regime` and
    // `mainSale` are left out altogether when they are unset.
    j["paymentMethodSelected"] = t.paymentMethodSelected ? json(*t.paymentMethodSelected) : json(nullptr);
    j["isPaymentMethodSelected"] = t.isPaymentMethodSelected;
    j["version"] = t.version;
    if (!t.id.empty()) j["id"] = t.id;
    if (!t.globalDiscount.is_null()) j["globalDiscount"] = t.globalDiscount;
    if (!t.regime.is_null()) j["regime"] = t.regime;
    if (t.mainSale) j["mainSale"] = *t.mainSale;
}

// Most members missing from the JSON leave the ticket's value as it was, so the result depends on
// the ticket passed in. The selected payment method is the exception: it is reset when absent or
// not a string.
void from_json(const json& j, ActiveInvoice& t) {
    if (!j.is_object()) return;
    auto lines = [&](const char* key, std::vector<TicketLine>& out) {
        const json& list = member(j, key);
        if (!list.is_array()) return;
        out.clear();
        for (const auto& record : list)
            if (record.is_object()) out.push_back(lineFromJson(record));
    };
    lines("items", t.items);
    lines("originalItems", t.originalItems);
    const json& map = member(j, "itemsMap");
    if (map.is_object()) {
        t.itemsMap.clear();
        for (const auto& [key, value] : map.items()) {
            if (!value.is_number_integer()) continue;
            // std::stoi throws on a key that is no number or is out of range; such an entry is
            // skipped and the rest of the map is still read.
            try {
                t.itemsMap.emplace_back(std::stoi(key), value.get<int>());
            } catch (const std::exception&) {
            }
        }
    }
    auto record = [&](const char* key, json& out) {
        if (j.contains(key)) out = j[key];
    };
    record("client", t.client);
    record("priceList", t.priceList);
    record("currency", t.currency);
    record("numeration", t.numeration);
    record("economicActivity", t.economicActivity);
    record("paymentTerm", t.paymentTerm);
    record("deliveryTerm", t.deliveryTerm);
    record("globalDiscount", t.globalDiscount);
    record("regime", t.regime);
    if (j.contains("operationType")) t.operationType = textOf(j["operationType"]);
    if (j.contains("type")) t.type = textOf(j["type"]);
    if (j.contains("tip")) t.tip = tipFromJson(j["tip"]);
    const json& outOfStock = member(j, "itemsOutOfStock");
    if (outOfStock.is_array()) {
        t.itemsOutOfStock.clear();
        for (const auto& o : outOfStock)
            t.itemsOutOfStock.push_back({textOf(member(o, "id")), textOf(member(o, "name"))});
    }
    const json& method = member(j, "paymentMethodSelected");
    t.paymentMethodSelected = method.is_string() ? std::optional<std::string>(method.get<std::string>()) : std::nullopt;
    // The type is tested before the value is converted, since converting a member of another type
    // would throw and lose the whole ticket.
    if (member(j, "isPaymentMethodSelected").is_boolean()) t.isPaymentMethodSelected = j["isPaymentMethodSelected"];
    if (member(j, "mainSale").is_boolean()) t.mainSale = j["mainSale"].get<bool>();
    if (member(j, "version").is_number_integer()) t.version = j["version"];
    if (member(j, "id").is_string()) t.id = j["id"].get<std::string>();

    // A stored ticket whose lists disagree (an older or damaged snapshot) is taken from the
    // entered lines; the sold lines are rebuilt from them by the next operation.
    if (t.originalItems.empty() && !t.items.empty()) t.originalItems = t.items;
    // Entries that point outside either list are dropped first, so the check below sees only
    // usable ones.
    for (auto it = t.itemsMap.begin(); it != t.itemsMap.end();) {
        const bool valid = it->first >= 0 && it->first < static_cast<int>(t.items.size()) && it->second >= 0 &&
                           it->second < static_cast<int>(t.originalItems.size());
        it = valid ? std::next(it) : t.itemsMap.erase(it);
    }
    // Every sold line must lead to an entered line (mapped, or at its own position); otherwise the
    // sold lines are rebuilt from the entered ones.
    bool consistent = !(t.itemsMap.empty() && t.items.size() != t.originalItems.size());
    // With 2 entered and 3 sold lines, a map of 2 → 0 explains the third line and the lists are
    // kept. Without that entry the third line leads nowhere, and the sold lines are replaced by
    // the entered ones.
    for (int i = 0; consistent && i < static_cast<int>(t.items.size()); ++i) {
        const bool mapped = std::any_of(t.itemsMap.begin(), t.itemsMap.end(), [i](const auto& m) { return m.first == i; });
        if (!mapped && i >= static_cast<int>(t.originalItems.size())) consistent = false;
    }
    if (!consistent) {
        t.items = t.originalItems;
        t.itemsMap.clear();
    }
}

// ---- context

TicketContext ticketContext(const Store& state) {
    // Gathers everything the ticket rules need from the store, so the operations themselves never
    // read it. The price list, numeration and tax slices are optional and their fields keep their
    // defaults when absent; the auth slice is read without a check.
    TicketContext ctx;
    const AuthSlice& auth = state.get<AuthSlice>();
    ctx.country = country(auth).toStdString();
    ctx.decimal = decimalPrecision(auth);
    ctx.warehouseId = textOf(member(selectedStation(state), "idWarehouse"));
    ctx.stationPriceList = stationPriceList(state);
    if (state.has<PriceListsSlice>()) ctx.priceLists = activeRecords(state.get<PriceListsSlice>().data);
    if (state.has<store::NumerationsSlice>()) {
        ctx.stationNumeration = store::stationInvoiceNumeration(state);
        // Peru: a company in a RUS regime sells only on sale tickets, whatever the station holds.
        const std::string regime = textOf(member(company(auth), "regime"));
        if (ctx.country == "peru" && regime.find("RUS") != std::string::npos &&
            member(ctx.stationNumeration, "documentType") != "saleTicket") {
            // Set to null first, so a company without any sale ticket numeration ends with none
            // rather than with a document type it may not use. Otherwise the first sale ticket
            // found is taken; a station that already holds one keeps it.
            ctx.stationNumeration = nullptr;
            for (const auto& n : store::getInvoiceNumerations(state)) {
                if (member(n, "documentType") == "saleTicket") {
                    ctx.stationNumeration = n;
                    break;
                }
            }
        }
    }
    if (ctx.country == "costaRica") {
        const json& activities = member(company(auth), "economicActivities");
        if (activities.is_array()) ctx.economicActivities = activities;
        ctx.mainEconomicActivity = mainEconomicActivity(company(auth));
    }
    ctx.ticketBai = ticketBaiEnabled(auth);
    if (ctx.country == "mexico") {
        ctx.regimes = member(company(auth), "regimes");
        ctx.favoriteRegime = member(member(company(auth), "localSettings"), "favoriteRegime");
    }
    const json enabled = localSetting(auth, "tipEnabled");
    ctx.tipEnabled = enabled.is_boolean() && enabled.get<bool>();
    const json suggested = localSetting(auth, "tipSuggested");
    ctx.tipSuggested = suggested.is_boolean() && suggested.get<bool>();
    // A suggested percentage of 0 is no suggestion (the company settings default to 0).
    ctx.tipSuggestedValue = Decimal::fromJson(localSetting(auth, "tipSuggestedValue"));
    // 0 (the setting's default) is no suggested percentage: the tip the cashier adds is the usual 10 %.
    if (ctx.tipSuggestedValue && ctx.tipSuggestedValue->sign() <= 0) ctx.tipSuggestedValue.reset();
    const json& companyRecord = company(auth);
    // Both members must be exactly true; a missing one, a 1 or a "true" leaves the day off.
    ctx.noIvaDay = member(companyRecord, "isActiveNoIvaDay") == true && member(companyRecord, "showNoIvaDaysOnItems") == true;
    if (ctx.noIvaDay && state.has<TaxesSlice>()) {
        for (const auto& record : state.get<TaxesSlice>().data) {
            if (!record.is_object() || !isActiveRecord(record)) continue;
            Tax tax = taxFromJson(record);
            // The first active IVA tax at 0 is the one markExempt puts on exempt lines. It needs
            // an id because countsFor passes over taxes without one.
            if (tax.type == "IVA" && tax.percentage.isZero() && !tax.id.empty()) {
                // A record can pass isActiveRecord and still have no status text, while countsFor
                // asks for an active tax, so the status is filled in.
                if (tax.status.empty()) tax.status = "active";
                ctx.ivaZeroTax = tax;
                break;
            }
        }
    }
    ctx.canEditPrice = hasPermissionTo(auth, "edit-items-prices", "invoices");
    ctx.canEditDiscount = hasPermissionTo(auth, "edit-discount", "invoices");
    // Without a readable limit the cap is 100 percent, which leaves ordinary discounts as they
    // are.
    ctx.maxDiscount = Decimal::fromJson(permissionValue(auth, "max-discount-allow", "invoices"), Decimal(100));
    return ctx;
}

// ---- derived values

int enteredIndex(const ActiveInvoice& t, int index) {
    // Only split remainders are in the map; any other sold line sits at the position of its
    // entered line. The result is not checked against the entered list, so callers test the range.
    for (const auto& [from, to] : t.itemsMap)
        if (from == index) return to;
    return index;
}

Decimal itemsCount(const ActiveInvoice& t) {
    Decimal count;
    for (const auto& line : t.items) count += line.quantity;
    return count;
}

Decimal unitsInKits(const ActiveInvoice& t, std::string_view itemId) { return unitsInKitsExcept(t, itemId, -1); }

Decimal itemQuantity(const ActiveInvoice& t, std::string_view itemId) {
    return ownUnits(t, itemId) + unitsInKits(t, itemId);
}

// The numeration chosen on the ticket wins over the station's. The reference points into `t` or
// `ctx`, so both must outlive its use.
const json& effectiveNumeration(const ActiveInvoice& t, const TicketContext& ctx) {
    return t.numeration.is_object() ? t.numeration : ctx.stationNumeration;
}

// Returns a regime's value, not its record. A favourite stored as a record gives its own value;
// one stored as text is looked up by value or id and, when nothing matches, returned as it is.
// With no favourite, the first regime is used, and with no regimes the result is null.
json favouriteRegime(const json& regimes, const json& favourite) {
    if (!regimes.is_array() || regimes.empty()) return nullptr;
    auto valueOf = [](const json& regime) { return regime.is_object() ? member(regime, "value") : regime; };
    if (favourite.is_object()) return valueOf(favourite);
    if (favourite.is_string() && !favourite.get_ref<const std::string&>().empty()) {
        for (const json& regime : regimes)
            if (member(regime, "value") == favourite || member(regime, "id") == favourite) return member(regime, "value");
        return favourite;
    }
    return valueOf(regimes.front());
}

json regimeSelector(const ActiveInvoice& t, const TicketContext& ctx) {
    if (ctx.country != "mexico" || !ctx.regimes.is_array() || ctx.regimes.empty()) return nullptr;
    // An empty string counts as no choice, like null, so the ticket falls back to the company's
    // favourite.
    if (!t.regime.is_null() && !(t.regime.is_string() && t.regime.get_ref<const std::string&>().empty())) return t.regime;
    return favouriteRegime(ctx.regimes, ctx.favoriteRegime);
}

// The fallback to the main activity applies to Costa Rica only; elsewhere the ticket's value is
// returned even when it is null.
const json& effectiveEconomicActivity(const ActiveInvoice& t, const TicketContext& ctx) {
    if (ctx.country != "costaRica") return t.economicActivity;
    return t.economicActivity.is_object() ? t.economicActivity : ctx.mainEconomicActivity;
}

json mainEconomicActivity(const json& companyRecord) {
    const json& activities = member(companyRecord, "economicActivities");
    if (!activities.is_array()) return nullptr;
    for (const auto& a : activities)
        if (a.is_object() && a.value("main", json()) == true) return a;
    return nullptr;
}

// Accepts a boolean or a number other than 0. Text such as "1" and a missing flag both mean not
// electronic.
bool isElectronic(const json& numeration) {
    const json& flag = member(numeration, "isElectronic");
    return flag.is_boolean() ? flag.get<bool>() : (flag.is_number() && flag != 0);
}

// ---- stock

bool itemReachedMinQuantity(const ActiveInvoice& t, const TicketContext& ctx, const TicketLine& item,
                            const Decimal& needed) {
    // A kit has no stock check of its own: each component is tested for its units per kit times
    // the kits needed, so 3 kits with 2 units each ask for 6. The first component that falls short
    // decides.
    if (!item.isKit()) return exceedsStock(t, ctx, item.id, item.inventory, needed);
    for (const auto& c : item.subitems)
        if (exceedsStock(t, ctx, c.id, c.inventory, c.quantity * needed)) return true;
    return false;
}

// Works out how many kits each component still allows and keeps the smallest number. With 10
// available, 2 used elsewhere and 3 per kit, a component allows 2. Components that are no product,
// have no warehouse list or have no positive quantity are skipped; when none remains the maximum
// stays unset, which means no limit. It can be negative when the ticket already takes more than
// there is.
KitMaximum getKitMaximumQuantityByActiveWarehouse(const ActiveInvoice& t, const TicketLine& kit,
                                                 std::string_view warehouseId, int kitIndex, const Decimal& required) {
    KitMaximum result;
    for (const auto& c : kit.subitems) {
        if (c.type != "product" || c.inventory.warehouses.empty() || c.quantity <= 0) continue;
        const WarehouseStock* w = c.inventory.warehouse(warehouseId);
        const Decimal available = w && w->availableQuantity ? *w->availableQuantity : Decimal();
        const Decimal used = ownUnits(t, c.id) + unitsInKitsExcept(t, c.id, kitIndex);
        const Decimal maximum = wholeTimes(available - used, c.quantity);
        if (!result.maximum || maximum < *result.maximum) result.maximum = maximum;
        // Counts the components that cannot supply `required` kits. Only those with negative sales
        // off are counted, although the maximum above takes in the others too.
        if (available - used - required * c.quantity < 0 && !c.inventory.allowsNegativeSale()) ++result.outOfStockCount;
    }
    return result;
}

// Unlike the warehouse version, this reads the overall quantity of each component and ignores what
// the ticket already takes. Components open to negative sales or without a quantity set no limit.
std::optional<Decimal> getKitMaximumQuantity(const TicketLine& kit) {
    std::optional<Decimal> result;
    for (const auto& c : kit.subitems) {
        if (c.inventory.allowsNegativeSale() || !c.inventory.availableQuantity || c.quantity <= 0) continue;
        const Decimal maximum = wholeTimes(*c.inventory.availableQuantity, c.quantity);
        if (!result || maximum < *result) result = maximum;
    }
    return result;
}

// ---- operations

void normalize(ActiveInvoice& t, const TicketContext& ctx) {
    // The split goes first because the out-of-stock list is read from the sold lines it builds.
    split(t, ctx);
    refreshOutOfStock(t, ctx);
}

// Both refusals come before the first change, so a refused item leaves the ticket as it was. After
// them the item joins a line or starts one, the tip is decided once, and normalize brings the sold
// lines up to date.
TicketResult addItem(ActiveInvoice& t, const TicketContext& ctx, const TicketLine& item) {
    TicketResult result;
    if (auto refused = referenceNotice(t, ctx, item)) return {false, refused};
    if (itemReachedMinQuantity(t, ctx, item, 1)) return {false, stockNotice(t, ctx, item, false, 0)};

    // The station's price list is adopted by the first item added to a ticket without one. Lines
    // already there are priced again, so all of them follow the same list.
    if (!t.priceList.is_object() && ctx.stationPriceList.is_object()) {
        t.priceList = ctx.stationPriceList;
        repriceAll(t);
    }
    const std::size_t enteredBefore = t.originalItems.size();
    // An edited line is never joined: it keeps its own price, discount or taxes, and the same item
    // added again starts a fresh line.
    auto joined = std::find_if(t.originalItems.begin(), t.originalItems.end(),
                               [&](const TicketLine& l) { return l.id == item.id && !l.modified; });
    if (joined != t.originalItems.end()) {
        joined->quantity += 1;
    } else {
        TicketLine line = item;
        line.originalPrice = line.priceLists.empty() ? Decimal() : line.priceLists.front().price;
        line.quantity = 1;
        line.priceModified = false;
        line.modified = false;
        priceLine(line, t);
        t.originalItems.push_back(std::move(line));
    }

    // `firstCheck` makes this happen once per ticket, so a tip the cashier takes off does not
    // return with the next item.
    if (!t.tip.firstCheck && ctx.tipEnabled) {
        t.tip.firstCheck = true;
        t.tip.type = "PERCENTAGE";
        // Only a suggested percentage puts a tip on the ticket by itself: a suggestion of 0 is no tip.
        t.tip.include = ctx.tipSuggested && ctx.tipSuggestedValue.has_value();
        t.tip.percentage = ctx.tipSuggestedValue;
    }

    const std::size_t soldBefore = t.items.size();
    normalize(t, ctx);
    // More sold lines while the entered lines stayed the same means this unit opened a taxed
    // remainder. With 3 exempt units on one line, the fourth turns one sold line into two and
    // gives the notice; the fifth only enlarges the remainder and gives none.
    if (splitApplies(t, ctx) && t.items.size() > soldBefore && t.originalItems.size() == enteredBefore) {
        result.notice = notice(Notice::Kind::Warning, "noIVADayItemsLimitWarning",
                               "Ya este cliente adquirió las 3 unidades de esta categoría que se encuentran exentas y "
                               "en la próxima se le cobrará el IVA",
                               "", "");
    }
    return result;
}

TicketResult increaseItem(ActiveInvoice& t, const TicketContext& ctx, int index) {
    if (!validIndex(t, index)) return {false, {}};
    const TicketLine& line = t.items[index];
    if (itemReachedMinQuantity(t, ctx, line, 1)) return {false, stockNotice(t, ctx, line, true, line.quantity)};
    // On a split line the entered quantity grows, and the split decides where the unit shows:
    // raising the exempt part of 3 + 1 gives 3 + 2, so the taxed line is the one that grows.
    changeBoth(t, index, [](TicketLine& l) { l.quantity += 1; });
    normalize(t, ctx);
    return {};
}

void decreaseItem(ActiveInvoice& t, const TicketContext& ctx, int index) {
    if (!validIndex(t, index) || t.items[index].quantity <= 1) return;
    // The step shrinks so that the sold line stops at 1: a quantity of 1.5 goes down by 0.5, not
    // by 1.
    const Decimal step = std::min(Decimal(1), t.items[index].quantity - 1);
    changeBoth(t, index, [&](TicketLine& l) {
        if (l.quantity - step > 0) l.quantity -= step;
    });
    normalize(t, ctx);
}

void setItemQuantity(ActiveInvoice& t, const TicketContext& ctx, int index, const Decimal& quantity) {
    if (!validIndex(t, index) || quantity.isNegative()) return;
    if (quantity.isZero()) {
        removeItem(t, ctx, index);
        return;
    }
    // The sold line may be only part of the entered one, so the difference is carried over rather
    // than the quantity. With 5 entered and sold as 3 + 2, setting the second part to 4 adds 2,
    // which gives 7 entered and 3 + 4 sold.
    const Decimal difference = quantity - t.items[index].quantity;
    changeBoth(t, index, [&](TicketLine& l) {
        const Decimal next = l.quantity + difference;
        l.quantity = next > 0 ? next : quantity;
    });
    normalize(t, ctx);
}

void removeItem(ActiveInvoice& t, const TicketContext& ctx, int index) {
    if (!validIndex(t, index)) return;
    const TicketLine removed = t.items[index];
    const int entered = enteredIndex(t, index);
    if (entered < static_cast<int>(t.originalItems.size())) {
        TicketLine& source = t.originalItems[entered];
        // Removing one part of a split line takes only its units. With 5 entered as 3 + 2,
        // removing the taxed 2 leaves 3; removing the exempt 3 leaves 2, which the next split
        // makes exempt again.
        if (source.quantity <= removed.quantity) t.originalItems.erase(t.originalItems.begin() + entered);
        else source.quantity -= removed.quantity;
    }
    // An emptied ticket loses its tip, `firstCheck` included, so the next item gets the company's
    // suggestion anew.
    if (t.originalItems.empty()) t.tip = Tip{};
    normalize(t, ctx);
}

// Brings the edit within its limits, checks the stock for added units, and only then changes the
// entered line. The sold line as it stood is the base for every comparison, so `initial` is a
// copy.
TicketResult editItem(ActiveInvoice& t, const TicketContext& ctx, int index, LineEdit edit) {
    if (!validIndex(t, index)) return {false, {}};
    const TicketLine initial = t.items[index];
    if (edit.price.isNegative()) edit.price = 0;
    if (edit.discount.isNegative()) edit.discount = 0;
    edit.discount = edit.discount.round(2);
    // What the line shows is what it is charged for: two decimals.
    edit.quantity = edit.quantity.sign() <= 0 ? Decimal(1) : edit.quantity.round(4).round(2);
    // A small quantity such as 0.004 rounds to zero; like a quantity of zero or less, it becomes
    // 1.
    if (edit.quantity.isZero()) edit.quantity = Decimal(1);
    edit.quantity = Decimal::fromText(edit.quantity.toFixed(2));
    // Without the permission the line's own value is put back, so it does not count as a change
    // below. The cap comes last and therefore also applies to a discount kept from the line: 20
    // percent under a limit of 10 becomes 10.
    if (!ctx.canEditPrice) edit.price = initial.price;
    if (!ctx.canEditDiscount) edit.discount = initial.discount;
    if (edit.discount > ctx.maxDiscount) edit.discount = ctx.maxDiscount;

    // The units of the line are already counted as used, so only the increase is checked: going
    // from 2 to 5 asks for 3 more.
    const Decimal needed = edit.quantity - initial.quantity;
    if (needed > 0 && itemReachedMinQuantity(t, ctx, initial, needed))
        return {false, stockNotice(t, ctx, initial, false, 0)};

    // Taxes are compared by sorted id, so a different order is no change. Taxes with an empty id
    // or "-1" are left out.
    auto taxIds = [](const std::vector<Tax>& taxes) {
        std::vector<std::string> ids;
        for (const auto& tax : taxes)
            if (!tax.id.empty() && tax.id != "-1") ids.push_back(tax.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    std::erase_if(edit.taxes, [](const Tax& tax) { return tax.id == "-1"; });
    const bool priceChanged = edit.price != initial.price;
    // A modified line is no longer joined by addItem or touched by catalogue events. A new
    // quantity or description does not make a line modified.
    const bool modified = priceChanged || edit.discount != initial.discount || taxIds(edit.taxes) != taxIds(initial.taxes);
    const json& rate = member(t.currency, "exchangeRate");
    Decimal originalPrice = edit.price;
    if (t.currency.is_object()) {
        const Decimal r = Decimal::fromJson(rate, Decimal(1));
        // Brings the entered price back to the main currency: a price of 2 at a rate of 4000 is
        // stored as 8000. A rate that is zero or cannot be read counts as 1.
        originalPrice = (edit.price * (r.isZero() ? Decimal(1) : r)).round(ctx.decimal);
    }
    std::optional<Notice> warning;
    // Only a taxed remainder has an entered index other than its own, so the advice appears when
    // such a line is about to lose its IVA, with no taxes left or a single one at 0.
    if (splitApplies(t, ctx) && initial.hasNoIvaDays && !initial.noIvaDaysCategory.empty() &&
        enteredIndex(t, index) != index) {
        const bool untaxed = edit.taxes.empty() || (edit.taxes.size() == 1 && edit.taxes.front().percentage.isZero());
        if (untaxed) {
            warning = notice(Notice::Kind::Warning, "noIVADayItemsLimitWarningInEdit1",
                             "Te recomendamos cobrar este producto con IVA, porque ya seleccionaste las",
                             "noIVADayItemsLimitWarningInEdit2", "3 unidades exentas");
        }
    }

    changeBoth(t, index, [&](TicketLine& l) {
        l.price = edit.price;
        l.originalPrice = originalPrice;
        l.discount = edit.discount;
        l.discountNature = edit.discountNature;
        const Decimal next = l.quantity + (edit.quantity - initial.quantity);
        l.quantity = next > 0 ? Decimal::fromText(next.toFixed(2)) : edit.quantity;
        l.taxes = edit.taxes;
        l.taxIsList = true;
        l.description = edit.description;
        if (edit.productKey) {
            // The record is shared between copies of the line and must not change, so a copy
            // receives the new key and replaces it on this line only.
            auto record = std::make_shared<json>(l.record ? *l.record : json::object());
            (*record)["productKey"] = *edit.productKey;
            l.record = std::move(record);
        }
        // The flags are only ever raised here: typing the old price again does not turn the line
        // back into an unmodified one.
        l.priceModified = l.priceModified || priceChanged;
        l.modified = l.modified || modified;
    });
    normalize(t, ctx);
    return {true, warning};
}

void updateAvailableQuantity(ActiveInvoice& t, const TicketContext& ctx, std::string_view itemId,
                             const Inventory& inventory) {
    if (t.items.empty()) return;
    // Edited lines are updated too, since stock does not depend on the price. An item inside a kit
    // carries its own copy of the inventory, so components are searched as well.
    for (auto& line : t.originalItems) {
        if (line.id == itemId) line.inventory = inventory;
        for (auto& c : line.subitems)
            if (c.id == itemId) c.inventory = inventory;
    }
    normalize(t, ctx);
}

void setClient(ActiveInvoice& t, const TicketContext& ctx, const json& client) {
    t.client = client.is_object() ? client : json();
    const json& list = member(client, "priceList");
    if (list.is_object() || list.is_number() || list.is_string()) {
        // The client may hold a price list as a record or as a bare id; in a record `idPriceList`
        // is preferred to `id`.
        std::string id = list.is_object() ? textOf(member(list, "idPriceList")) : textOf(list);
        if (id.empty() && list.is_object()) id = textOf(member(list, "id"));
        if (!id.empty()) {
            // A list unknown to the context is kept as a record with only its id, so the choice is
            // not lost. A client without a price list leaves the ticket's list in place.
            json record = {{"id", id}};
            if (ctx.priceLists.is_array()) {
                for (const auto& p : ctx.priceLists)
                    if (textOf(member(p, "id")) == id) record = p;
            }
            t.priceList = record;
        }
    }
    repriceAll(t);
    normalize(t, ctx);
}

void setNumeration(ActiveInvoice& t, const json& numeration) { t.numeration = numeration.is_object() ? numeration : json(); }

void setSettings(ActiveInvoice& t, const TicketContext& ctx, const json& values) {
    if (!values.is_object()) return;
    for (const char* key : {"priceList", "currency", "numeration", "economicActivity", "paymentTerm", "deliveryTerm"})
        if (values.contains(key)) {
            json& field = std::string_view(key) == "priceList"          ? t.priceList
                          : std::string_view(key) == "currency"         ? t.currency
                          : std::string_view(key) == "numeration"       ? t.numeration
                          : std::string_view(key) == "economicActivity" ? t.economicActivity
                          : std::string_view(key) == "paymentTerm"      ? t.paymentTerm
                                                                        : t.deliveryTerm;
            // Only keys that are present are copied, so a partial update leaves the rest alone,
            // while a key present with null clears its field.
            field = values[key];
        }
    if (values.contains("operationType")) t.operationType = textOf(values["operationType"]);
    if (values.contains("type")) t.type = textOf(values["type"]);
    if (values.contains("regime")) t.regime = values["regime"];
    repriceAll(t);
    normalize(t, ctx);
}

// Replaces the whole tip, `firstCheck` included: with tips enabled, passing it as false lets the
// next addItem apply the suggestion again.
void setTip(ActiveInvoice& t, const Tip& tip) { t.tip = tip; }
void setPaymentMethod(ActiveInvoice& t, std::optional<std::string> method) { t.paymentMethodSelected = std::move(method); }
void setIsPaymentMethodSelected(ActiveInvoice& t, bool selected) { t.isPaymentMethodSelected = selected; }

// Starts a new ticket that keeps the payment choice, the regime and `mainSale`. The global
// discount becomes an empty object instead of null, so to_json still writes it.
void clear(ActiveInvoice& t) {
    ActiveInvoice next;
    next.paymentMethodSelected = t.paymentMethodSelected;
    next.isPaymentMethodSelected = t.isPaymentMethodSelected;
    next.regime = t.regime;
    next.mainSale = t.mainSale;
    next.globalDiscount = json::object();
    t = std::move(next);
}

// An entry of 150 becomes 99 and 12.34 becomes 12.3. The permitted maximum then caps the value,
// and a negative one gives 0, which applyGlobalDiscount refuses.
Decimal globalDiscountPercentage(const Decimal& entered, const Decimal& maxDiscount) {
    Decimal value = entered > Decimal::fromText("99.99") ? Decimal(99) : entered;
    value = value.round(1);
    if (value > maxDiscount) value = maxDiscount.round(1);
    return value.isNegative() ? Decimal() : value;
}

bool applyGlobalDiscount(ActiveInvoice& t, const TicketContext& ctx, const std::vector<int>& positions,
                         const Decimal& percentage, const std::optional<std::string>& nature) {
    if (!ctx.canEditDiscount || positions.empty()) return false;
    const Decimal value = globalDiscountPercentage(percentage, ctx.maxDiscount);
    if (value.isZero()) return false;
    if (ctx.country == "costaRica" && (!nature || nature->empty())) return false;
    int touched = 0;
    for (int position : positions) {
        if (!validIndex(t, position)) continue;
        // The discount replaces the line's own instead of adding to it, and the line is not marked
        // modified, so later adds still join it. normalize waits until the loop is over because it
        // rebuilds the list that the positions refer to.
        changeBoth(t, position, [&](TicketLine& l) {
            l.discount = value;
            if (ctx.country == "costaRica") l.discountNature = nature;
        });
        ++touched;
    }
    if (touched == 0) return false;
    t.globalDiscount = {{"discountType", "global"}, {"totalItems", touched}};
    normalize(t, ctx);
    return true;
}

void updateItemByEvent(ActiveInvoice& t, const TicketContext& ctx, const TicketLine& item) {
    auto it = std::find_if(t.originalItems.begin(), t.originalItems.end(),
                           [&](const TicketLine& l) { return l.id == item.id && !l.modified; });
    if (it == t.originalItems.end()) return;
    // The line is taken anew from the changed item; only what belongs to the sale is carried over:
    // quantity, discount with its nature, and a description unless it was empty.
    TicketLine line = item;
    line.quantity = it->quantity;
    line.discount = it->discount;
    line.discountNature = it->discountNature;
    line.description = it->description.empty() ? item.description : it->description;
    line.originalPrice = line.priceLists.empty() ? Decimal() : line.priceLists.front().price;
    line.priceModified = false;
    line.modified = false;
    priceLine(line, t);
    *it = std::move(line);
    normalize(t, ctx);
}

void removeItemByEvent(ActiveInvoice& t, const TicketContext& ctx, std::string_view id) {
    // An edited line stays on the ticket even though its item is gone from the catalogue.
    auto it = std::find_if(t.originalItems.begin(), t.originalItems.end(),
                           [&](const TicketLine& l) { return l.id == id && !l.modified; });
    if (it == t.originalItems.end()) return;
    t.originalItems.erase(it);
    if (t.originalItems.empty()) t.tip = Tip{};
    normalize(t, ctx);
}

void updateClientByEvent(ActiveInvoice& t, const TicketContext& ctx, const json& client) {
    // Ids are compared as text, so a 5 in one record matches a "5" in the other.
    if (!t.client.is_object() || textOf(member(t.client, "id")) != textOf(member(client, "id"))) return;
    setClient(t, ctx, client);
}

void removeClientByEvent(ActiveInvoice& t, const TicketContext& ctx, std::string_view id) {
    if (!t.client.is_object() || textOf(member(t.client, "id")) != id) return;
    t.client = json();
    // Needed because losing a client identified by NIT can switch the split on. The price list
    // that came with the client stays on the ticket.
    normalize(t, ctx);
}

void updateNumerationByEvent(ActiveInvoice& t, const json& numeration) {
    if (t.numeration.is_object() && textOf(member(t.numeration, "id")) == textOf(member(numeration, "id")))
        t.numeration = numeration;
}

void removeNumerationByEvent(ActiveInvoice& t, std::string_view id) {
    if (t.numeration.is_object() && textOf(member(t.numeration, "id")) == id) t.numeration = json();
}

// ---- line warnings

std::vector<Notice> lineWarnings(const ActiveInvoice& t, const TicketContext& ctx, int index) {
    std::vector<Notice> out;
    if (!validIndex(t, index)) return out;
    const TicketLine& line = t.items[index];
    // Units of the whole ticket, kits included, so every line of the same item gives the same
    // stock warning.
    const Decimal units = itemQuantity(t, line.id);
    if (line.isKit()) {
        const KitMaximum max = getKitMaximumQuantityByActiveWarehouse(t, line, ctx.warehouseId, index, line.quantity);
        if (max.maximum && line.quantity > *max.maximum) {
            // The message about one product is used when exactly one component is short. Several,
            // or none because the components allow negative sales, give the general one.
            out.push_back(max.outOfStockCount == 1
                              ? notice(Notice::Kind::Warning, "thereIsAProductOfYourComboOutOfStock",
                                       "Hay un producto de tu combo que está agotado.", "", "")
                              : notice(Notice::Kind::Warning, "itemQuantityIsGreaterThanAvailable",
                                       "La cantidad vendida supera la disponible en el inventario", "", ""));
        }
    } else {
        if (const WarehouseStock* w = line.inventory.warehouse(ctx.warehouseId); w && w->availableQuantity) {
            const Decimal available = std::max(*w->availableQuantity, Decimal());
            const Decimal minimum = std::max(w->minQuantity.value_or(Decimal()), Decimal());
            // With 10 available and a minimum of 2, the warning starts at 8 units. Above 10 it is
            // silent, since the stock is then exceeded and not merely low.
            if (available >= units && available - units <= minimum) {
                out.push_back(notice(Notice::Kind::Warning, "itemMinimumQuantityReached",
                                     "Este producto llegó a su cantidad mínima, recuerda abastecerte", "", ""));
            }
        }
        // The line that blocks the sale (it is in the out-of-stock list) says why.
        const bool blocking = std::any_of(t.itemsOutOfStock.begin(), t.itemsOutOfStock.end(),
                                          [&](const OutOfStockItem& o) { return o.id == line.id; });
        const Decimal available = std::max(countedStock(line.inventory, ctx.warehouseId).value_or(Decimal()), Decimal());
        if (blocking) {
            if (available.isZero())
                out.push_back(notice(Notice::Kind::Error, "invoice.outOfStock",
                                     "Agotado y con “venta en negativo” desactivada", "", ""));
            else
                out.push_back(notice(Notice::Kind::Error, "invoice.underAvailableQuantity",
                                     "Solo {} disponibles y con “venta en negativo” desactivada", "", "",
                                     {QString::fromStdString(available.toString())}));
        }
    }
    const bool electronic = isElectronic(effectiveNumeration(t, ctx));
    // Looks at the tax type alone, so a tax that does not count in the amounts still satisfies the
    // country checks below.
    auto hasType = [&](std::initializer_list<std::string_view> types) {
        return std::any_of(line.taxes.begin(), line.taxes.end(), [&](const Tax& tax) {
            return std::find(types.begin(), types.end(), tax.type) != types.end();
        });
    };
    if (electronic && ctx.country == "republicaDominicana" && !hasType({"ITBIS", "EXENTO"}))
        out.push_back(notice(Notice::Kind::Warning, "noItbisWarning.items",
                             "Incluye el impuesto ITBIS de este producto para facturarlo", "", ""));
    if (electronic && ctx.country == "spain" && ctx.ticketBai && !hasType({"IVA"}))
        out.push_back(notice(Notice::Kind::Warning, "noIvaWarning.items",
                             "Necesitas incluirle el impuesto IVA que corresponda para facturarlo.", "", ""));
    if (electronic && ctx.country == "panama" && line.taxes.empty())
        out.push_back(notice(Notice::Kind::Warning, "noITBMS", "Incluye el impuesto ITBMS para facturar este ítem.", "", ""));
    return out;
}

// Reads the sold lines, so the exempt and taxed parts of a split are each charged their own way,
// and normalize must have run after the last change. The global discount is not passed because it
// already sits in the lines.
TicketTotals ticketTotals(const ActiveInvoice& t, const TicketContext& ctx, PrecisionMode mode) {
    TotalsOptions o;
    o.decimal = ctx.decimal;
    o.country = ctx.country;
    o.mode = mode;
    o.tip = t.tip;
    return calculateItemsValues(t.items, o);
}

}  // namespace tendra::sale
