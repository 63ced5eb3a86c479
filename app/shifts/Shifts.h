#pragma once

#include "store/Context.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tendra::shifts {

// The station's shift as the service last reported it, and the running totals of the open shift.
struct ShiftsSlice {
    static constexpr std::string_view kName = "shifts";
    int version = 1;
    nlohmann::json currentShiftStatus = nlohmann::json::object();
    nlohmann::json currentShiftPayments = initialPayments();
    bool operator==(const ShiftsSlice&) const = default;

    static nlohmann::json initialPayments();
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ShiftsSlice, version, currentShiftStatus, currentShiftPayments)

// True when the status is open, false for any other status, nullopt while none is known.
std::optional<bool> isOpen(const ShiftsSlice& shifts);
nlohmann::json currentShiftId(const ShiftsSlice& shifts);

// Reads the selected station's shift status into the slice; a failure leaves the previous status.
QCoro::Task<void> getShiftStatus(store::Context& ctx);

// Computes the running totals of the current shift (three paged reads of `getShiftPayments`:
// sale documents, cash movements and refunds, run together) into `currentShiftPayments`. While it
// runs `loading` is true; a failure keeps the previous totals and sets `error` to the message.
// Without an open shift id it does nothing. Returns whether the totals were read.
QCoro::Task<bool> getShiftPayments(store::Context& ctx);

// Opens a shift on a station with its base (as typed) and the base bank's id; returns the shift.
// Throws ServiceFailure.
QCoro::Task<nlohmann::json> openShift(store::Context& ctx, nlohmann::json idStation, QString startingAmount,
                                      nlohmann::json baseBank);

}  // namespace tendra::shifts
