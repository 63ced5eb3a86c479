/*
 * Applies changes to the open ticket in the state store and derives from it the values the screen
 * shows. Sale turns catalogue records into lines and passes ticket operations through apply, which
 * ends in updateTicket and so in an update of the ActiveInvoice slice. TicketModel listens to the
 * store, recomputes totals, mode and format when a slice it depends on changes, and then emits
 * changed. Data thus runs one way: operation, slice, model, widgets.
 */
#include "Sale.h"

#include "core/Auth.h"
#include "core/Store.h"
#include "store/LocalDatabase.h"

#include <algorithm>

namespace tendra::sale {

using json = nlohmann::json;

Sale::Sale(Store& state, store::LocalDatabase* db, QObject* parent) : QObject(parent), m_state(state), m_db(db) {}

void Sale::updateTicket(const std::function<void(ActiveInvoice&)>& fn) { m_state.update<ActiveInvoice>(fn); }

TicketLine Sale::lineOf(const json& item) const {
    TicketLine line = lineFromJson(item);
    if (line.isKit() && m_db) {
        // The catalogue list may lack a kit's components; the stored record has them, with the
        // stock the cache keeps current.
        if (auto stored = m_db->itemsGet(QString::fromStdString(line.id))) {
            auto components = subitemsFromJson((*stored)["subitems"]);
            if (!components.empty()) line.subitems = std::move(components);
        }
    }
    return line;
}

TicketResult Sale::addItemRecord(const json& item) {
    // The line is built, with its possible database read, before the update of the ticket starts.
    const TicketLine line = lineOf(item);
    return apply([&](ActiveInvoice& ticket, const TicketContext& ctx) { return addItem(ticket, ctx, line); });
}

void Sale::refreshStock() {
    if (!m_db) return;
    const ActiveInvoice& ticket = m_state.get<ActiveInvoice>();
    std::vector<std::string> ids;
    // An id found on several lines or in several kits is noted once and so read from the database
    // once.
    auto note = [&](const std::string& id) {
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (const auto& line : ticket.originalItems) {
        note(line.id);
        for (const auto& c : line.subitems) note(c.id);
    }
    std::vector<std::pair<std::string, Inventory>> changes;
    for (const auto& id : ids) {
        const auto stored = m_db->itemsGet(QString::fromStdString(id));
        if (!stored || !stored->is_object() || !stored->contains("inventory")) continue;
        Inventory inventory = inventoryFromJson((*stored)["inventory"]);
        // Stock counts as changed when a line or a kit component with this id holds another
        // inventory. Unchanged stock leads to no update, which spares TicketModel a recomputation
        // and its listeners a rebuild.
        const bool differs = std::any_of(ticket.originalItems.begin(), ticket.originalItems.end(), [&](const TicketLine& l) {
            if (l.id == id && !(l.inventory == inventory)) return true;
            return std::any_of(l.subitems.begin(), l.subitems.end(),
                               [&](const KitComponent& c) { return c.id == id && !(c.inventory == inventory); });
        });
        if (differs) changes.emplace_back(id, std::move(inventory));
    }
    if (changes.empty()) return;
    apply([&](ActiveInvoice& t, const TicketContext& ctx) {
        for (const auto& [id, inventory] : changes) updateAvailableQuantity(t, ctx, id, inventory);
    });
}

void replaceTicketClient(Store& state, const QString& temporaryId, const json& client) {
    const ActiveInvoice& ticket = state.get<ActiveInvoice>();
    // Ids are compared as text, so one stored as a number still matches. A ticket that has another
    // client by now, or none, is left alone.
    if (!ticket.client.is_object() || textOf(ticket.client.value("id", json())) != temporaryId.toStdString()) return;
    const TicketContext ctx = ticketContext(state);
    state.update<ActiveInvoice>([&](ActiveInvoice& t) { setClient(t, ctx, client); });
}

PrecisionRules precisionRulesFrom(const QString& companyIds, const QString& planKeywords) {
    PrecisionRules rules;
    // Empty parts are skipped and blanks trimmed: "7, 12,," gives 7 and 12.
    for (const QString& id : companyIds.split(QLatin1Char(','), Qt::SkipEmptyParts)) rules.companyIds.push_back(id.trimmed().toStdString());
    for (const QString& entry : planKeywords.split(QLatin1Char(','), Qt::SkipEmptyParts))
        rules.planKeywords.push_back(entry.trimmed().toStdString());
    return rules;
}

TicketModel::TicketModel(Store& state, PrecisionRules rules, QObject* parent)
    : QObject(parent), m_state(state), m_rules(std::move(rules)) {
    // Runs before the connection, so the derived values are valid as soon as the constructor
    // returns. Nobody can be connected to changed yet, so a widget has to fill itself once on its
    // own.
    recompute();
    connect(&m_state, &Store::sliceChanged, this, [this](const QString& name) {
        static const QStringList watched = {QString::fromUtf8(ActiveInvoice::kName.data()), QStringLiteral("auth"),
                                            QStringLiteral("app"), QStringLiteral("numerations")};
        if (watched.contains(name)) recompute();
    });
}

const ActiveInvoice& TicketModel::ticket() const { return m_state.get<ActiveInvoice>(); }

QString TicketModel::money(const Decimal& amount) const { return QString::fromStdString(formatMoney(amount, m_format)); }

void TicketModel::recompute() {
    ++m_recomputations;
    const AuthSlice& auth = m_state.get<AuthSlice>();
    // The order matters: the mode needs the context's country, and the totals need both context
    // and mode. The signal comes last, when the values agree with each other.
    m_context = ticketContext(m_state);
    m_mode = precisionMode(m_context.country, company(auth), m_rules);
    m_totals = ticketTotals(ticket(), m_context, m_mode);
    m_format = screenMoneyFormat(auth, ticket().currency);
    Q_EMIT changed();
}

}  // namespace tendra::sale
