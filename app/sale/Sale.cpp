#include "Sale.h"

#include "core/Auth.h"
#include "core/Store.h"
#include "store/LocalDatabase.h"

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
    const TicketLine line = lineOf(item);
    return apply([&](ActiveInvoice& ticket, const TicketContext& ctx) { return addItem(ticket, ctx, line); });
}

TicketModel::TicketModel(Store& state, PrecisionRules rules, QObject* parent)
    : QObject(parent), m_state(state), m_rules(std::move(rules)) {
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
    m_context = ticketContext(m_state);
    m_mode = precisionMode(m_context.country, company(auth), m_rules);
    m_totals = ticketTotals(ticket(), m_context, m_mode);
    m_format = screenMoneyFormat(auth, ticket().currency);
    Q_EMIT changed();
}

}  // namespace tendra::sale
