#pragma once

#include "store/Context.h"

#include "core/Decimal.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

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

// An amount typed by the cashier in the company's decimal separator (either "." or "," is read as
// the decimal point when it is the company's; the other one is refused, so "1.000" never becomes
// one when the separator is ","). `maxDecimals` < 0 accepts any number of decimals.
struct TypedAmount {
    std::optional<Decimal> value;  // empty when nothing was typed or the text is not an amount
    bool invalid = false;          // typed, but not a non-negative amount
    bool tooManyDecimals = false;  // an amount with more decimals than allowed
};
TypedAmount readTypedAmount(const QString& text, const QString& separator, int maxDecimals);

// The decimals a typed shift amount may have: 6 when the company's decimal handling is active
// (it has a `decimalPrecision`), any number otherwise (-1).
int typedAmountDecimals(const Store& state);

// Whether the counted cash matches the expected cash, both rounded to the company's decimals.
bool countedCashMatches(const Decimal& counted, const Decimal& expected, int decimals);

// Whether a shift opened at `start` (the service's moment text) is closed with the earlier
// dialog and printed with the earlier report: opened no later than the first moment of 2023-04-20
// (countries "other", "usa", "spain", "peru", "republicaDominicana") or of 2023-05-30 (elsewhere),
// in the company's zone.
bool isEarlierShift(const QString& start, const QString& country, const QTimeZone& zone);

// The station's close bank as the close reads it: missing when the station names none, when the
// service answers not found (404) or the account is inactive; any other failure counts as present
// (the close is not held up by an unrelated failure).
enum class CloseBank { Present, Missing };
QCoro::Task<CloseBank> readCloseBank(store::Context& ctx);

struct CloseRequest {
    Decimal counted;                 // the cash the cashier counted
    nlohmann::json closeBank;        // the close bank chosen when the station's is missing; null otherwise
    QString observations;
    QString localId;                 // the close's local id: a retry after a lost answer sends the same
};
struct CloseOutcome {
    bool ok = false;
    QString error;                   // the message to show when not ok
    nlohmann::json shift;            // the closed shift
};
// Closes the open shift: reads the running totals again (a sale made meanwhile is counted), checks
// the counted cash against the expected cash from them, writes the chosen close bank on the
// station (a failure stops the close), sends `closeShift` with those totals and reads the status
// again. A lost answer is retried once with the same local id, which the service answers with
// the shift it closed.
QCoro::Task<CloseOutcome> closeShift(store::Context& ctx, CloseRequest request);

// One page of the station's closed shifts, newest first (`allShifts`). Throws OperationFailed.
struct ShiftPage {
    std::vector<nlohmann::json> shifts;
    int total = 0;
};
QCoro::Task<ShiftPage> fetchShifts(store::Context& ctx, int start, int limit);
// The station's closed shifts opened between `from` and `to` (`shiftsReport`), oldest first.
// Throws OperationFailed.
QCoro::Task<std::vector<nlohmann::json>> fetchShiftsReport(store::Context& ctx, QDateTime from, QDateTime to);

// Opens a shift on a station with its base (as typed) and the base bank's id; returns the shift.
// Throws ServiceFailure.
QCoro::Task<nlohmann::json> openShift(store::Context& ctx, nlohmann::json idStation, QString startingAmount,
                                      nlohmann::json baseBank);

}  // namespace tendra::shifts
