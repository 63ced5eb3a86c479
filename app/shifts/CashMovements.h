#pragma once

// Cash movements: money put into the drawer (`in`, a cash receipt) or taken out of it (`out`, an
// expense voucher) outside a sale. The `payments` slice holds the page of the station's movements
// last read; the rules here (form checks, the amount as typed, the accounting account choices, the
// permissions, the record sent to the service) are pure, and the two operations read and create
// movements through the GraphQL API.

#include "core/Decimal.h"
#include "shifts/Shifts.h"
#include "store/Context.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra {
class Clock;
class Store;
struct AuthSlice;
}  // namespace tendra

namespace tendra::shifts {

// The station's movements of the page last read, keyed by `id` (as text) and ordered by id from
// the highest down, with the state of the read and the station's number of movements on the
// service.
struct PaymentsSlice {
    static constexpr std::string_view kName = "payments";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();  // id → movement
    nlohmann::json ids = nlohmann::json::array();         // highest id first
    std::string loading = "idle";                         // "idle" or "loading"
    nlohmann::json error;                                 // the last read's failure message, or null
    int total = 0;
    nlohmann::json page;  // the page last asked for ({start, limit, sortDirection}), null before any
    bool operator==(const PaymentsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PaymentsSlice, version, entities, ids, loading, error, total, page)

// Replaces every movement of the slice by `movements` (records without an id are left out).
void receivePayments(PaymentsSlice& slice, const std::vector<nlohmann::json>& movements);
// Merges `changes` into the movement with `id`; nothing when the slice does not hold it.
void updatePayment(PaymentsSlice& slice, const nlohmann::json& id, const nlohmann::json& changes);
// Puts `movement` (under its own id) in the place of the movement with `id`; nothing when the
// slice does not hold it.
void replacePayment(PaymentsSlice& slice, const nlohmann::json& id, const nlohmann::json& movement);
void setTotal(PaymentsSlice& slice, int total);
// The movements in the slice's order.
std::vector<nlohmann::json> paymentsList(const PaymentsSlice& slice);

// A page of the station's movements as the service is asked for it.
struct PaymentsPage {
    int start = 0;
    int limit = 20;
    QString sortDirection = QStringLiteral("desc");
    nlohmann::json toJson() const;
};

// Reads a page of the selected station's movements (`allPayments` with `includeMetadata`) into
// the slice: the movements and `metadata.total` (0 when absent). A failure keeps the movements
// and stores the user-facing message in `error`. An answer for a page that is no longer the one
// last asked for is dropped, so quick page changes never show an older page.
QCoro::Task<void> fetchPayments(store::Context& ctx, PaymentsPage page = {});

// Where a movement was started, as the analytics events report it.
inline constexpr const char* kOriginCashManagement = "from cash management";
inline constexpr const char* kOriginShiftClosing = "from shift closing";

// The movement as the cashier fills it in.
struct CashMovementForm {
    QString type = QStringLiteral("out");  // "in" or "out"
    std::optional<Decimal> amount;
    QString account;                      // the accounting category's id; empty when none
    nlohmann::json client;                // the chosen client record, null when none
    QString observations;
    // The idempotency key of this movement on the service: the same key for a repeated attempt of
    // the same movement, a new one for another movement. Empty: createPayment makes one.
    QString localId;
    bool operator==(const CashMovementForm&) const = default;
};

// What the record sent to the service needs besides the form.
struct PaymentInputContext {
    QString country;
    nlohmann::json station;  // the selected station record
    QDateTime companyNow;    // now, in the company's time zone
};
PaymentInputContext paymentInputContext(const Store& state, const Clock& clock);

// The `payment` input of `createPayment`: station, type, date and `control` (in the company's
// zone), the cash receipt numbering for `in` where the country numbers them, `paymentMethod`
// "cash", the station's cost center, the client's id, the remarks, one category entry with the
// amount, and the `localId`.
nlohmann::json paymentInput(const CashMovementForm& form, const PaymentInputContext& context);

// Creates the movement on the service and returns its record. When no answer arrives (a network
// failure: the service may have committed it) the request is sent once more with the same
// `localId`, which the service takes as the same movement. Reports `new-cash-movement-created`.
// Throws services::ServiceFailure when it fails.
QCoro::Task<nlohmann::json> createPayment(store::Context& ctx, CashMovementForm form,
                                          QString origin = QString::fromLatin1(kOriginCashManagement));

// The limit an `out` movement checks against: the open shift's available cash, when the company
// uses shifts and the shift is open.
struct CashMovementLimits {
    bool limited = false;
    Decimal availableCash;
};
CashMovementLimits cashMovementLimits(const Store& state);

// The messages of the form's checks, per field; empty when the field is right.
struct CashMovementErrors {
    QString amount;
    QString account;
    bool ok() const { return amount.isEmpty() && account.isEmpty(); }
};
// The checks in order: amount required, amount above zero, account required, and an `out`
// movement above the available cash (an amount equal to it is accepted). A later message on the
// amount replaces an earlier one.
CashMovementErrors validateCashMovement(const CashMovementForm& form, const CashMovementLimits& limits);

// The amount as typed, read as the shift dialogs read amounts (`readTypedAmount`: the company's
// decimal separator, the other mark refused, at most `maxDecimals` decimals, any when < 0), except
// that a leading minus is read: the form then says the amount must be above zero.
TypedAmount readCashAmount(const QString& text, const QString& separator, int maxDecimals);

// The accounting accounts a movement may be booked to, grouped by the roots of the chart.
struct AccountOption {
    QString id;
    QString name;
    int depth = 0;  // 0 for a root
    // The name after a run of dashes one shorter than the depth.
    QString label() const;
};
struct AccountGroup {
    QString name;  // the root's name
    std::vector<AccountOption> options;
};
// `categories` is the chart as the service lists it: flat records linked by `idParent`, or
// records holding their `children`. Under each root, every category of the root's `type` that is
// neither read-only nor blocked, in tree order.
std::vector<AccountGroup> accountOptions(const nlohmann::json& categories);
// The name of an account of the chart by id; empty when the chart does not hold it.
QString accountName(const nlohmann::json& categories, const QString& id);
// The company's default account for a type: `idCategoryDefaultIncome` for `in`,
// `idCategoryDefaultExpense` for `out`.
QString defaultAccount(const AuthSlice& auth, const QString& type);

// Permissions: creating a movement of a type; seeing the list; seeing a movement's detail.
bool canCreatePayment(const AuthSlice& auth, const QString& type);
bool canListPayments(const AuthSlice& auth);
bool canViewPayment(const AuthSlice& auth);

// The number shown for a movement: its numbering's prefix and number when it has a numbering,
// else its own prefix and number.
QString movementNumber(const nlohmann::json& movement);
// The movement's `date` in the company's date format ("DD/MM/YYYY" when it has none), upper-cased.
QString movementDate(const nlohmann::json& movement, const nlohmann::json& company);
// The client's name as a movement or the client picker shows it.
QString clientName(const nlohmann::json& client);
// The picker's text of a client: its name and its identification in brackets.
QString clientOptionText(const nlohmann::json& client);

}  // namespace tendra::shifts
