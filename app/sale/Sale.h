#pragma once

// The ticket's operations over the state and the ticket's derived values, computed once per
// change and shared by every widget of the sale screen.

#include "sale/Ticket.h"

#include "core/MoneyFormat.h"

#include <QObject>

#include <functional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace tendra {
class Store;
namespace store {
class LocalDatabase;
}

namespace sale {

// Applies ticket operations to the `activeInvoice` slice, each as one update against the ticket
// the previous one left, and reports their messages.
class Sale : public QObject {
    Q_OBJECT
public:
    // `db` completes kits with their components as stored; null skips that step.
    Sale(Store& state, store::LocalDatabase* db, QObject* parent = nullptr);

    Store& state() const { return m_state; }
    TicketContext context() const { return ticketContext(m_state); }

    // Runs `op(ActiveInvoice&, const TicketContext&)` returning a TicketResult, bool or nothing.
    template <class F>
    TicketResult apply(F&& op) {
        TicketResult result;
        const TicketContext ctx = context();
        updateTicket([&](ActiveInvoice& ticket) {
            using R = decltype(op(ticket, ctx));
            if constexpr (std::is_same_v<R, TicketResult>) result = op(ticket, ctx);
            else if constexpr (std::is_same_v<R, bool>) result.applied = op(ticket, ctx);
            else op(ticket, ctx);
        });
        if (result.notice) Q_EMIT notice(*result.notice);
        return result;
    }

    // Adds one unit of a catalogue item (a kit takes its components from the local item store).
    TicketResult addItemRecord(const nlohmann::json& item);
    // The line of a catalogue item, as an add makes it.
    TicketLine lineOf(const nlohmann::json& item) const;
    // Reads the stock of every item on the ticket (and of kit components) from the local item
    // store and refreshes the lines whose stock changed, in one update.
    void refreshStock();

Q_SIGNALS:
    void notice(const tendra::sale::Notice& notice);

private:
    void updateTicket(const std::function<void(ActiveInvoice&)>& fn);

    Store& m_state;
    store::LocalDatabase* m_db;
};

// Gives the open ticket the accepted record of a client it names by its temporary id.
void replaceTicketClient(Store& state, const QString& temporaryId, const nlohmann::json& client);

// The rounded-mode rules from their settings: company ids, and "country:keyword" plan entries,
// each a comma-separated list.
PrecisionRules precisionRulesFrom(const QString& companyIds, const QString& planKeywords);

// The ticket with its totals, context, precision mode and amount format, recomputed once when the
// ticket or the company changes.
class TicketModel : public QObject {
    Q_OBJECT
public:
    explicit TicketModel(Store& state, PrecisionRules rules = {}, QObject* parent = nullptr);

    const ActiveInvoice& ticket() const;
    const TicketContext& context() const { return m_context; }
    const TicketTotals& totals() const { return m_totals; }
    PrecisionMode mode() const { return m_mode; }
    const MoneyFormat& format() const { return m_format; }
    QString money(const Decimal& amount) const;
    int recomputations() const { return m_recomputations; }

Q_SIGNALS:
    void changed();

private:
    void recompute();

    Store& m_state;
    PrecisionRules m_rules;
    TicketContext m_context;
    TicketTotals m_totals;
    PrecisionMode m_mode = PrecisionMode::Full;
    MoneyFormat m_format;
    int m_recomputations = 0;
};

}  // namespace sale
}  // namespace tendra
