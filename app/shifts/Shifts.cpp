#include "Shifts.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Store.h"
#include "core/services/ServiceClients.h"

#include <QLoggingCategory>

namespace tendra::shifts {
namespace {
Q_LOGGING_CATEGORY(lcShifts, "tendra.shifts")
using nlohmann::json;
}  // namespace

json ShiftsSlice::initialPayments() {
    json payments = json::object();
    for (const char* key : {"cash", "debit", "credit", "transfer", "sales", "inPayment", "outPayment", "refunds",
                            "creditSales", "tipsTotalCash", "tipsTotalDebit", "tipsTotalCredit", "tipsTotalTransfer"}) {
        payments[key] = 0;
    }
    payments["currencies"] = json::object();
    payments["customPaymentMethods"] = json::array();
    return {{"loading", false}, {"error", nullptr}, {"payments", payments}};
}

std::optional<bool> isOpen(const ShiftsSlice& shifts) {
    const json& status = shifts.currentShiftStatus;
    if (!status.is_object() || status.empty()) return std::nullopt;
    return status.value("status", json()) == "open";
}

json currentShiftId(const ShiftsSlice& shifts) {
    return shifts.currentShiftStatus.is_object() ? shifts.currentShiftStatus.value("id", json()) : json();
}

QCoro::Task<void> getShiftStatus(store::Context& ctx) {
    const json station = ctx.state.get<AppSlice>().station;
    if (!station.is_object()) co_return;
    json variables = json::object();
    variables["idStation"] = station.value("id", json());
    try {
        const json answer = co_await ctx.services.graphql.run(
            QStringLiteral("query($idStation: ID!) { getShiftStatus(idStation: $idStation) { id idLocal start status startingAmount } }"),
            variables);
        json status = answer.value("getShiftStatus", json());
        // A station that never had a shift has none open: that is a known status too.
        if (!status.is_object()) {
            status = json::object();
            status["status"] = "closed";
        }
        ctx.state.update<ShiftsSlice>([&status](ShiftsSlice& s) { s.currentShiftStatus = status; });
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcShifts) << "the shift status could not be read; the last one stays" << failure.error.status;
    }
}

QCoro::Task<json> openShift(store::Context& ctx, json idStation, QString startingAmount, json baseBank) {
    json variables = json::object();
    variables["shift"]["idStation"] = std::move(idStation);
    variables["shift"]["startingAmount"] = startingAmount.toStdString();
    variables["shift"]["baseBank"] = std::move(baseBank);
    const json answer = co_await ctx.services.graphql.run(
        QStringLiteral("mutation($shift: ShiftInput) { openShift(shift: $shift) { id idLocal idStation start status startingAmount baseBank } }"),
        variables);
    co_return json(answer.value("openShift", json()));
}

}  // namespace tendra::shifts
