/*
 * Decides whether an operation may start at the selected station. The plan is built from the store
 * alone and splits its findings into fields that can be filled in and items only the user can
 * answer. The coroutine then acts on it: it settles an unknown shift status first, because the
 * plan reads that status, saves the filled fields next, and opens the settings dialog last with
 * whatever is left.
 */
#include "StationCheck.h"

#include "Shifts.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Decimal.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/Requester.h"
#include "store/CompanyData.h"
#include "store/Numerations.h"

namespace tendra::shifts {
namespace {

using nlohmann::json;

// Accepts an amount as a number or as decimal text. A missing means, text that doesn't parse and
// zero all count as no amount: {"debit": "0.00"} gives false, {"debit": 12.5} gives true.
bool hasAmount(const json& values, const char* means) {
    if (!values.is_object()) return false;
    const json amount = values.value(means, json());
    if (amount.is_number()) return amount.get<double>() != 0;
    if (amount.is_string()) {
        const auto parsed = Decimal::parse(amount.get<std::string>());
        return parsed && !parsed->isZero();
    }
    return false;
}

// Sets `field` to the resolved record's id when it differs from the station's; asks `item` when
// nothing resolves.
void numerationRule(StationCheckPlan& plan, const json& station, const json& resolved, const char* field, const char* item) {
    if (resolved.is_null()) {
        plan.asked << QString::fromLatin1(item);
        return;
    }
    // Both ids go through numberOf because plain json comparison treats the text "7" and the
    // number 7 as different.
    const json id = resolved.value("id", json());
    if (numberOf(id) != numberOf(station.value(field, json()))) plan.fields[field] = id;
}

void warehouseRule(StationCheckPlan& plan, const Store& state, const json& station) {
    numerationRule(plan, station, stationWarehouse(state), "idWarehouse", "warehouse");
}

// Asks for one item at most, in the order the user has to solve them: configuration, an open
// shift, then the base bank. Shifts that are configured but turned off ask for nothing.
void shiftRule(StationCheckPlan& plan, const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    if (!shiftsConfigured(auth)) {
        plan.asked << QStringLiteral("configureShift");
        return;
    }
    if (!shiftsEnabled(auth)) return;
    // An unknown status also differs from true and so counts as not open; checkStationValues rules
    // that case out before planning.
    if (isOpen(state.get<ShiftsSlice>()) != true) {
        plan.asked << QStringLiteral("openShift");
    } else if (stationBaseBank(state).is_null()) {
        plan.asked << QStringLiteral("baseBank");
    }
}

// A bank matters only for a means that carries an amount: debit 10 with credit 0 can ask for
// debitBank but not for creditBank.
void bankRules(StationCheckPlan& plan, const Store& state, const json& payments) {
    if (hasAmount(payments, "debit") && stationDebitBank(state).is_null()) plan.asked << QStringLiteral("debitBank");
    if (hasAmount(payments, "credit") && stationCreditBank(state).is_null()) plan.asked << QStringLiteral("creditBank");
    if (hasAmount(payments, "transfer") && stationTransferBank(state).is_null()) plan.asked << QStringLiteral("transferBank");
}

}  // namespace

StationCheckPlan planStationCheck(const Store& state, const QString& type, const json& values) {
    StationCheckPlan plan;
    const json station = selectedStation(state);
    // json::value throws on anything but an object, so a missing station is replaced by an empty
    // one.
    const json stationRecord = station.is_object() ? station : json::object();
    const QString country = tendra::country(state.get<AuthSlice>());
    if (type == QLatin1String("invoice")) {
        shiftRule(plan, state);
        numerationRule(plan, stationRecord, store::stationInvoiceNumeration(state), "idNumberTemplate", "invoiceNumeration");
        if (store::isCashReceiptNumerationActive(country)) {
            numerationRule(plan, stationRecord, store::stationCashReceiptNumeration(state), "idCashReceiptNumberTemplate",
                           "cashReceiptNumeration");
        }
        bankRules(plan, state, values);
        warehouseRule(plan, state, stationRecord);
    } else if (type == QLatin1String("payment")) {
        shiftRule(plan, state);
        const bool incoming = values.is_object() && values.value("type", json()) == "in";
        if (incoming && store::isCashReceiptNumerationActive(country)) {
            numerationRule(plan, stationRecord, store::stationCashReceiptNumeration(state), "idCashReceiptNumberTemplate",
                           "cashReceiptNumeration");
        }
    } else if (type == QLatin1String("refund")) {
        shiftRule(plan, state);
        if (store::isRefundNumerationActive(country)) {
            numerationRule(plan, stationRecord, store::stationRefundNumeration(state), "idRefundNumberTemplate", "refundNumeration");
        }
        warehouseRule(plan, state, stationRecord);
    } else if (type == QLatin1String("closeShift")) {
        if (stationCloseBank(state).is_null()) plan.asked << QStringLiteral("closeBank");
    } else if (type == QLatin1String("edit-invoice")) {
        // Here the amounts sit one level down, under "payments", while an invoice passes them
        // directly. Null payments make bankRules ask for nothing.
        bankRules(plan, state, values.is_object() ? values.value("payments", json()) : json());
    }
    return plan;
}

// The type and values are taken by copy because the coroutine uses them after suspending, when a
// caller's temporaries could be gone. The context is a reference and must outlive the run.
QCoro::Task<bool> checkStationValues(store::Context& ctx, QString type, json values) {
    // Whether a shift is open must be known: an unknown status is read again, and when it stays
    // unknown the operation stops instead of offering to open a shift that may be open already.
    const AuthSlice& auth = ctx.state.get<AuthSlice>();
    const bool shiftChecked = type == QLatin1String("invoice") || type == QLatin1String("payment") || type == QLatin1String("refund");
    if (shiftChecked && shiftsConfigured(auth) && shiftsEnabled(auth) && !isOpen(ctx.state.get<ShiftsSlice>())) {
        co_await getShiftStatus(ctx);
        if (!isOpen(ctx.state.get<ShiftsSlice>())) {
            throw store::OperationFailed(tx(QStringLiteral("shiftStatusUnknown"),
                                            QStringLiteral("No pudimos saber si hay un turno abierto en esta terminal. Revisa tu "
                                                           "conexión e inténtalo de nuevo.")));
        }
    }
    const StationCheckPlan plan = planStationCheck(ctx.state, type, values);
    if (!plan.fields.empty()) {
        // The changes are laid over a copy of the whole station record, so the write carries its
        // other fields too.
        json station = ctx.state.get<AppSlice>().station;
        for (auto it = plan.fields.begin(); it != plan.fields.end(); ++it) station[it.key()] = it.value();
        json written;
        try {
            written = co_await store::writeStation(ctx, station);
        } catch (const services::ServiceFailure& failure) {
            throw store::OperationFailed(store::failureMessage(ctx, failure.error));
        }
        co_await store::updateStation(ctx, written);
    }
    // Filled fields are already saved at this point, even when the answer is false because
    // something still has to be asked.
    if (plan.asked.isEmpty()) co_return true;
    if (ctx.openStationSettings) ctx.openStationSettings(plan.asked);
    co_return false;
}

}  // namespace tendra::shifts
