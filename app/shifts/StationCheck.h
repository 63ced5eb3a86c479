#pragma once

#include "store/Context.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace tendra {
class Store;
}

namespace tendra::shifts {

// What the station check found before an operation: station fields it can set by itself (an id
// that resolves to the only candidate) and the items the user must answer in the station
// settings dialog ("openShift", "baseBank", "configureShift", "invoiceNumeration",
// "cashReceiptNumeration", "refundNumeration", "debitBank", "creditBank", "transferBank",
// "warehouse", "closeBank").
struct StationCheckPlan {
    nlohmann::json fields = nlohmann::json::object();
    QStringList asked;
};

// The check for an operation `type` ("invoice", "payment", "refund", "closeShift",
// "edit-invoice"; any other passes) with its `values` (payment amounts by means, the movement's
// `type`, the edited document's `payments`).
StationCheckPlan planStationCheck(const Store& state, const QString& type, const nlohmann::json& values);

// Runs the check: writes the fields it could set to the service (the answer replaces the selected
// station; a failure throws OperationFailed with the user message), then opens the station settings
// dialog with what must be asked. True when the operation may go on.
QCoro::Task<bool> checkStationValues(store::Context& ctx, QString type, nlohmann::json values = nlohmann::json::object());

}  // namespace tendra::shifts
