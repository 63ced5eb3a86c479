/*
 * Talks to the service about shifts: it reads the station's shift status and running totals into
 * ShiftsSlice, opens and closes shifts, and fetches lists of past ones. getShiftStatus has to come
 * before getShiftPayments, which takes the shift id from the stored status, and closeShift reads
 * the totals again before it compares the counted cash and sends them. On a service failure the
 * two readers leave the last good values in the slice, the list functions throw OperationFailed,
 * and closeShift reports through its CloseOutcome. The amount and date checks in between change no
 * state.
 */
#include "Shifts.h"

#include "ShiftFigures.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/ServiceClients.h"
#include "store/CompanyData.h"

#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <map>

namespace tendra::shifts {
namespace {
Q_LOGGING_CATEGORY(lcShifts, "tendra.shifts")
using nlohmann::json;

// Each read of the running totals: its kind and page size.
constexpr int kInvoicePage = 500;
constexpr int kOtherPage = 30;
// Tries of one read when the service's function exits early (Runtime.ExitError).
constexpr int kExitErrorTries = 3;

const QString kShiftPaymentsQuery = QStringLiteral(
    "query($id: ID!, $idStation: ID!, $type: String!, $batch: BatchInput, $includeMetadata: Boolean) {"
    " getShiftPayments(id: $id, idStation: $idStation, type: $type, batch: $batch, includeMetadata: $includeMetadata) {"
    " data { cash debit credit transfer sales creditSales currencies tipsTotalCash tipsTotalDebit tipsTotalCredit"
    " tipsTotalTransfer inPayment outPayment refunds customPaymentMethods { idLocal name totalSales } }"
    " metadata { total from to limit hasNextPage } } }");

// Every read sums all of these, whatever its kind; paymentsOf then decides which read supplies
// which amount, so a field answered by two kinds is not added twice.
const char* const kSummedAmounts[] = {"cash",          "debit",          "credit",          "transfer",
                                      "sales",         "creditSales",    "tipsTotalCash",   "tipsTotalDebit",
                                      "tipsTotalCredit", "tipsTotalTransfer", "inPayment",  "outPayment",
                                      "refunds"};

// The running sums of one read, kept apart until the read ends: a read started over begins again
// from zero, so no page is ever counted twice.
struct RunningSums {
    std::map<std::string, Decimal> amounts;
    std::map<std::string, std::pair<Decimal, json>> currencies;  // code → total, symbol
    // A list rather than a map: it keeps the order in which methods first appear, and ids are
    // matched with sameId instead of by exact JSON value.
    std::vector<std::pair<json, std::pair<json, Decimal>>> methods;  // idLocal → name, total
};

bool sameId(const json& a, const json& b) {
    const auto na = numberOf(a);
    const auto nb = numberOf(b);
    if (na && nb) return *na == *nb;
    return textOf(a) == textOf(b);
}

// Adds one page to the sums of the current attempt. The plain amounts are added unrounded, while
// each currency's total is rounded to `decimals` at every page.
void addPage(RunningSums& sums, const json& data, int decimals) {
    for (const char* key : kSummedAmounts) {
        sums.amounts[key] += Decimal::fromJson(data.value(key, json()), Decimal());
    }
    for (const CurrencyTotal& currency : currencyTotals(data.value("currencies", json()))) {
        auto& entry = sums.currencies[currency.code.toStdString()];
        entry.first = (entry.first + currency.total).round(decimals);
        // The first non-empty symbol stays; later pages fill it in only while it is missing.
        if (entry.second.is_null() || textOf(entry.second).isEmpty()) entry.second = currency.symbol.toStdString();
    }
    const json methods = data.value("customPaymentMethods", json());
    if (!methods.is_array()) return;
    for (const json& method : methods) {
        if (!method.is_object()) continue;
        const json id = method.value("idLocal", json());
        const Decimal total = Decimal::fromJson(method.value("totalSales", json()), Decimal());
        // A method can turn up on several pages: 100 on the first and 40 on the second end as one
        // entry of 140, under the name the first page gave.
        auto it = std::find_if(sums.methods.begin(), sums.methods.end(), [&id](const auto& m) { return sameId(m.first, id); });
        if (it == sums.methods.end()) {
            sums.methods.push_back({id, {method.value("name", json()), total}});
        } else {
            it->second.second += total;
        }
    }
}

// One matching entry is enough, even among other errors. Failures of another kind, such as HTTP
// ones, do not count, so readShiftPayments passes them on at once.
bool isExitError(const services::ServiceError& error) {
    if (error.kind != services::ServiceError::Kind::Graphql || !error.errors.is_array()) return false;
    for (const json& e : error.errors) {
        if (e.is_object() && e.value("errorType", json()) == "Runtime.ExitError") return true;
    }
    return false;
}

json readVariables(const json& shiftId, const json& stationId, const char* type, int start, int limit) {
    json variables = json::object();
    variables["id"] = shiftId;
    variables["idStation"] = stationId;
    variables["type"] = type;
    variables["batch"]["start"] = start;
    variables["batch"]["limit"] = limit;
    variables["includeMetadata"] = true;
    return variables;
}

// One paged read of one kind, from the first page; started over on Runtime.ExitError (three tries
// in all). Throws ServiceFailure for any other failure or the last exit error.
QCoro::Task<RunningSums> readShiftPayments(store::Context& ctx, json shiftId, json stationId, const char* type, int limit,
                                           int decimals) {
    for (int attempt = 1;; ++attempt) {
        RunningSums sums;
        int start = 0;
        try {
            for (;;) {
                const json answer = co_await ctx.services.graphql.run(kShiftPaymentsQuery,
                                                                      readVariables(shiftId, stationId, type, start, limit));
                const json page = answer.value("getShiftPayments", json());
                // An answer without a page, data or metadata ends the read with the sums so far;
                // it does not count as a failure.
                if (!page.is_object()) break;
                const json data = page.value("data", json());
                const json metadata = page.value("metadata", json());
                if (!data.is_object() || !metadata.is_object()) break;
                addPage(sums, data, decimals);
                // With a total of 1200 and pages of 500, `to` goes 500, 1000, 1200 and the third
                // page ends the read. A missing total counts as 0 and a missing `from` or `to` as
                // the total, and either one ends the read after this page.
                const long long total = numberOf(metadata.value("total", json())).value_or(0);
                const long long from = numberOf(metadata.value("from", json())).value_or(total);
                const long long to = numberOf(metadata.value("to", json())).value_or(total);
                // `to` is exclusive: the next page starts there. A page that does not move on ends
                // the read rather than asking for it forever.
                if (to >= total || from >= total || to <= start) break;
                start = static_cast<int>(to);
            }
            co_return sums;
        } catch (const services::ServiceFailure& failure) {
            if (!isExitError(failure.error) || attempt >= kExitErrorTries) throw;
            qCInfo(lcShifts) << "the shift's" << type << "totals are read again after an early exit, try" << attempt + 1;
        }
    }
}

// Merges the three reads into the shape the slice stores, starting from initialPayments so that
// its keys are present. Sales, tips, currencies and custom methods come from the invoices read
// alone, cash in and out from the movements, refunds from the refunds read.
json paymentsOf(const RunningSums& invoices, const RunningSums& movements, const RunningSums& refunds) {
    json payments = ShiftsSlice::initialPayments()["payments"];
    const auto amount = [](const RunningSums& sums, const char* key) {
        const auto it = sums.amounts.find(key);
        return it == sums.amounts.end() ? json(0) : it->second.toJson();
    };
    for (const char* key : {"cash", "credit", "debit", "transfer", "sales", "creditSales", "tipsTotalCash", "tipsTotalDebit",
                            "tipsTotalCredit", "tipsTotalTransfer"}) {
        payments[key] = amount(invoices, key);
    }
    payments["inPayment"] = amount(movements, "inPayment");
    payments["outPayment"] = amount(movements, "outPayment");
    payments["refunds"] = amount(refunds, "refunds");
    json currencies = json::object();
    for (const auto& [code, entry] : invoices.currencies) {
        currencies[code]["total"] = entry.first.toJson();
        currencies[code]["symbol"] = entry.second;
    }
    payments["currencies"] = currencies;
    json methods = json::array();
    for (const auto& [id, entry] : invoices.methods) {
        json method = json::object();
        method["idLocal"] = id;
        method["name"] = entry.first;
        method["totalSales"] = entry.second.toJson();
        methods.push_back(method);
    }
    payments["customPaymentMethods"] = methods;
    return payments;
}

// The latest running-totals read of each state: an older read that ends later is not kept.
QHash<const Store*, quint64>& paymentReads() {
    static QHash<const Store*, quint64> reads;
    return reads;
}

}  // namespace

json ShiftsSlice::initialPayments() {
    json payments = json::object();
    for (const char* key : {"cash", "debit", "credit", "transfer", "sales", "inPayment", "outPayment", "refunds",
                            "creditSales", "tipsTotalCash", "tipsTotalDebit", "tipsTotalCredit", "tipsTotalTransfer"}) {
        payments[key] = 0;
    }
    payments["currencies"] = json::object();
    payments["customPaymentMethods"] = json::array();
    // Each inner pair begins with a text, so nlohmann::json builds an object from the braces
    // rather than an array of pairs.
    return {{"loading", false}, {"error", nullptr}, {"payments", payments}};
}

// Three answers: no value until a status has been read, then true or false. A caller must not take
// the missing value for closed.
std::optional<bool> isOpen(const ShiftsSlice& shifts) {
    const json& status = shifts.currentShiftStatus;
    if (!status.is_object() || status.empty()) return std::nullopt;
    return status.value("status", json()) == "open";
}

// Null when no status was read, and also for a station that never had a shift, since
// getShiftStatus then stores a status without an id.
json currentShiftId(const ShiftsSlice& shifts) {
    return shifts.currentShiftStatus.is_object() ? shifts.currentShiftStatus.value("id", json()) : json();
}

// Replaces the stored status as a whole on success. A service failure is logged and not thrown, so
// the caller goes on with the last status, and the return does not tell it so.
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

// Returns true when all three reads succeed; false also when there is no shift id or station, in
// which case nothing is asked and the slice is not touched.
QCoro::Task<bool> getShiftPayments(store::Context& ctx) {
    const ShiftsSlice& shifts = ctx.state.get<ShiftsSlice>();
    // Id, station and decimals are copied out before the first suspension, so the three reads work
    // on the same shift even if the state changes meanwhile.
    const json shiftId = currentShiftId(shifts);
    const json station = ctx.state.get<AppSlice>().station;
    if (shiftId.is_null() || !station.is_object()) co_return false;
    const json stationId = station.value("id", json());
    const int decimals = decimalPrecision(ctx.state.get<AuthSlice>());
    // Each call takes a number per store. If read 4 is still under way when read 5 begins, 4 finds
    // the counter at 5 when it ends and leaves the slice to read 5, `loading` included.
    const quint64 read = ++paymentReads()[&ctx.state];
    ctx.state.update<ShiftsSlice>([](ShiftsSlice& s) { s.currentShiftPayments["loading"] = true; });

    // The three reads run together; each reads its pages one after another.
    auto invoicesRead = readShiftPayments(ctx, shiftId, stationId, "invoices", kInvoicePage, decimals);
    // A QCoro task starts when its coroutine is called, so the requests overlap and the awaits
    // below only collect the results.
    auto movementsRead = readShiftPayments(ctx, shiftId, stationId, "cash-management", kOtherPage, decimals);
    auto refundsRead = readShiftPayments(ctx, shiftId, stationId, "refunds", kOtherPage, decimals);
    // Only the first failure is kept for the message, but each task is still awaited, so none is
    // left running with ctx after a failure.
    std::optional<services::ServiceError> failure;
    RunningSums invoices, movements, refunds;
    try {
        invoices = co_await invoicesRead;
    } catch (const services::ServiceFailure& f) {
        failure = f.error;
    }
    try {
        movements = co_await movementsRead;
    } catch (const services::ServiceFailure& f) {
        if (!failure) failure = f.error;
    }
    try {
        refunds = co_await refundsRead;
    } catch (const services::ServiceFailure& f) {
        if (!failure) failure = f.error;
    }
    if (paymentReads().value(&ctx.state) != read) co_return !failure;
    if (failure) {
        const QString message = store::failureMessage(ctx, *failure);
        qCWarning(lcShifts) << "the shift's running totals could not be read:" << message;
        ctx.state.update<ShiftsSlice>([&message](ShiftsSlice& s) {
            s.currentShiftPayments["loading"] = false;
            s.currentShiftPayments["error"] = message.toStdString();
        });
        co_return false;
    }
    const json payments = paymentsOf(invoices, movements, refunds);
    ctx.state.update<ShiftsSlice>([&payments](ShiftsSlice& s) {
        s.currentShiftPayments["loading"] = false;
        s.currentShiftPayments["error"] = nullptr;
        s.currentShiftPayments["payments"] = payments;
    });
    co_return true;
}

// Turns typed text into an amount without guessing. Empty text returns with no value and no flag
// set, so a caller can tell nothing typed from typed wrongly.
TypedAmount readTypedAmount(const QString& text, const QString& separator, int maxDecimals) {
    TypedAmount out;
    QString t = text.trimmed();
    if (t.isEmpty()) return out;
    const QChar point = separator == QLatin1String(",") ? QLatin1Char(',') : QLatin1Char('.');
    const QChar other = point == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    // The opposite separator is refused rather than read as grouping: with "," as separator,
    // "1.500" is invalid, neither 1500 nor 1.5. Exponents and a leading plus are refused here too,
    // whatever the parser would make of them.
    if (t.contains(other) || t.contains(QLatin1Char('e'), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('+'))) {
        out.invalid = true;
        return out;
    }
    t.replace(point, QLatin1Char('.'));
    const auto value = Decimal::parse(t.toStdString());
    if (!value || value->isNegative()) {
        out.invalid = true;
        return out;
    }
    // A negative maxDecimals switches this check off. With a limit of 6, a typed 0.1234567 has
    // seven decimals and is refused with its own flag.
    if (maxDecimals >= 0 && value->stripped().scale() > maxDecimals) {
        out.tooManyDecimals = true;
        return out;
    }
    out.value = value;
    return out;
}

// The limit is 6 whatever precision the company sets, and none (-1) when it sets no precision. It
// bounds typing only; countedCashMatches does its own rounding.
int typedAmountDecimals(const Store& state) {
    const json precision = company(state.get<AuthSlice>()).is_object()
                               ? company(state.get<AuthSlice>()).value("decimalPrecision", json())
                               : json();
    return precision.is_null() ? -1 : 6;
}

// Both sides are rounded before comparing, so differences below the precision do not block: with 0
// decimals a counted 1500.4 matches an expected 1500, while 1500.6 becomes 1501 and does not.
bool countedCashMatches(const Decimal& counted, const Decimal& expected, int decimals) {
    return counted.round(decimals) == expected.round(decimals);
}

// Tells whether a shift began at or before a cut-over midnight, which depends on the country and
// is read on the clock of `zone`. Exactly midnight still counts as earlier, one second later does
// not, and neither does an unreadable start.
bool isEarlierShift(const QString& start, const QString& country, const QTimeZone& zone) {
    const QDateTime opened = shiftMoment(start, zone);
    if (!opened.isValid()) return false;
    static const QStringList earlyCountries = {QStringLiteral("other"), QStringLiteral("usa"), QStringLiteral("spain"),
                                               QStringLiteral("peru"), QStringLiteral("republicaDominicana")};
    const QDate cutOver = earlyCountries.contains(country) ? QDate(2023, 4, 20) : QDate(2023, 5, 30);
    const QDateTime firstMoment(cutOver, QTime(0, 0), zone.isValid() ? zone : QTimeZone::utc());
    return opened <= firstMoment;
}

namespace {
QString bankAccountPath(const QString& id) { return services::pathOf({QStringLiteral("bank-accounts"), id}); }
}  // namespace

// Answers Missing only on firm evidence: no bank on the station, a bank marked inactive, or a 404.
// Other service failures count as Present, and so does an answer without a status.
QCoro::Task<CloseBank> readCloseBank(store::Context& ctx) {
    const json station = ctx.state.get<AppSlice>().station;
    const QString closeBank = station.is_object() ? textOf(station.value("closeBank", json())) : QString();
    if (closeBank.isEmpty()) co_return CloseBank::Missing;
    try {
        const services::HttpResponse answer =
            co_await ctx.services.main.get(bankAccountPath(closeBank));
        const json status = answer.data.is_object() ? answer.data.value("status", json()) : json();
        co_return status == "inactive" ? CloseBank::Missing : CloseBank::Present;
    } catch (const services::ServiceFailure& failure) {
        if (failure.error.kind == services::ServiceError::Kind::Http && failure.error.status == 404) co_return CloseBank::Missing;
        qCInfo(lcShifts) << "the close bank could not be read; it counts as present";
        co_return CloseBank::Present;
    }
}

namespace {
const QString kCloseShiftMutation = QStringLiteral(
    "mutation($shift: CloseShiftInput!) { closeShift(shift: $shift) { id idLocal idStation start end status startingAmount"
    " cash debit credit transfer refunds inPayment outPayment creditSales tipsTotalCash tipsTotalDebit tipsTotalCredit"
    " tipsTotalTransfer currencies observations customPaymentMethods { idLocal name totalSales } } }");

// Needs a station object and the totals getShiftPayments stored; closeShift calls it only after
// that read returned true. The totals sent are the sums read from the service, and the counted
// cash is not among them.
json closeInput(const Store& state, const CloseRequest& request) {
    const json station = state.get<AppSlice>().station;
    const json& payments = state.get<ShiftsSlice>().currentShiftPayments;
    const json totals = payments.is_object() ? payments.value("payments", json::object()) : json::object();
    json shift = json::object();
    shift["idStation"] = station.value("id", json());
    for (const char* key : {"cash", "debit", "credit", "transfer", "refunds", "inPayment", "outPayment", "creditSales",
                            "tipsTotalCash", "tipsTotalDebit", "tipsTotalCredit", "tipsTotalTransfer"}) {
        shift[key] = totals.value(key, json(0));
    }
    shift["costCenter"] = station.value("idCostCenter", json());
    shift["observations"] = request.observations.toStdString();
    shift["localId"] = request.localId.toStdString();
    return shift;
}

QString closeFailure(store::Context& ctx, const services::ServiceError& error) {
    return store::failureMessage(ctx, error, tx(QStringLiteral("closeShiftError"), QStringLiteral("No pudimos cerrar el turno. Inténtalo de nuevo")));
}
}  // namespace

// The order matters: totals, cash check, station, then the close itself, so a close refused for
// its cash has written nothing to the service. The request comes by value because a coroutine may
// outlive the caller's argument.
QCoro::Task<CloseOutcome> closeShift(store::Context& ctx, CloseRequest request) {
    CloseOutcome outcome;
    if (request.localId.isEmpty()) request.localId = ids::ulid(ctx.clock.nowMs());
    // The totals as they are now: a sale made while the dialog was open counts.
    if (!co_await getShiftPayments(ctx)) {
        const json error = ctx.state.get<ShiftsSlice>().currentShiftPayments.value("error", json());
        outcome.error = tx(QStringLiteral("thereWasAnErrorLoadingShiftValues"), QStringLiteral("Hubo un error cargando los valores del turno.")) +
                        QLatin1Char(' ') + textOf(error);
        co_return outcome;
    }
    const ShiftFigures figures = figuresOfOpenShift(ctx.state.get<ShiftsSlice>());
    if (!countedCashMatches(request.counted, figures.expectedCash(), decimalPrecision(ctx.state.get<AuthSlice>()))) {
        outcome.error = tx(QStringLiteral("expectedCashShouldBeEqualToTotal"),
                           QStringLiteral("El valor real en caja debe coincidir con el dinero esperado, puedes realizar un ingreso o "
                                          "retiro de efectivo mientras validas y dejar la observación."));
        co_return outcome;
    }
    // The chosen close bank goes on the station first: a shift closed into no bank would leave
    // the drawer's cash unbooked.
    if (!request.closeBank.is_null()) {
        json station = ctx.state.get<AppSlice>().station;
        station["closeBank"] = request.closeBank;
        try {
            // updateStation gets what writeStation returned, not the local copy, and runs only
            // when the write succeeded. On a service failure from either, the close is not sent.
            const json written = co_await store::writeStation(ctx, station);
            co_await store::updateStation(ctx, written);
        } catch (const services::ServiceFailure& failure) {
            outcome.error = store::failureMessage(ctx, failure.error,
                                                  tx(QStringLiteral("updateRequiredSettingsError"), QStringLiteral("Error al guardar los valores")));
            co_return outcome;
        }
    }
    json variables = json::object();
    // Built once, after the station update and outside the loop, so both tries carry the same
    // totals and local id.
    variables["shift"] = closeInput(ctx.state, request);
    for (int attempt = 1;; ++attempt) {
        try {
            const json answer = co_await ctx.services.graphql.run(kCloseShiftMutation, variables);
            outcome.shift = answer.value("closeShift", json());
            break;
        } catch (const services::ServiceFailure& failure) {
            // No answer: the service may have closed it; the same local id asks again safely.
            if (failure.error.isNetwork() && attempt == 1) continue;
            outcome.error = closeFailure(ctx, failure.error);
            qCInfo(lcShifts) << "pos-shift-closed failed";
            co_return outcome;
        }
    }
    // Runs after the close so that isOpen sees the new status. Since getShiftStatus swallows
    // service failures, a failed read here does not turn a closed shift into a failed outcome.
    co_await getShiftStatus(ctx);
    qCInfo(lcShifts) << "shift-closed";
    qCInfo(lcShifts) << "pos-shift-closed";
    outcome.ok = true;
    co_return outcome;
}

namespace {
// Shared by fetchShifts and fetchShiftsReport, so rows from either can be given to figuresOfShift,
// which finds its amounts under these names.
const QString kShiftFields = QStringLiteral(
    "id idLocal idStation channel start end status startingAmount cash debit credit transfer refunds inPayment outPayment"
    " creditSales tipsTotalCash tipsTotalDebit tipsTotalCredit tipsTotalTransfer currencies observations"
    " customPaymentMethods { idLocal name totalSales }");

// The state must hold a station object here: `value` on any other JSON type throws.
json shiftListVariables(const Store& state, int start, int limit, const char* direction) {
    json variables = json::object();
    variables["idStation"] = state.get<AppSlice>().station.value("id", json());
    variables["batch"]["start"] = start;
    variables["batch"]["limit"] = limit;
    variables["batch"]["sortDirection"] = direction;
    variables["includeMetadata"] = true;
    return variables;
}

std::vector<json> rowsOf(const json& page) {
    std::vector<json> rows;
    const json data = page.is_object() ? page.value("data", json()) : json();
    if (data.is_array()) {
        for (const json& row : data) rows.push_back(row);
    }
    return rows;
}
}  // namespace

// `start` is a row offset, so with a limit of 20 the second page begins at 20. Service failures
// leave as OperationFailed carrying the text of failureMessage.
QCoro::Task<ShiftPage> fetchShifts(store::Context& ctx, int start, int limit) {
    const QString query = QStringLiteral(
                              "query($idStation: ID!, $batch: BatchInput, $includeMetadata: Boolean) {"
                              " allShifts(idStation: $idStation, batch: $batch, includeMetadata: $includeMetadata) {"
                              " data { %1 } metadata { total from to limit hasNextPage } } }")
                              .arg(kShiftFields);
    ShiftPage page;
    try {
        const json answer = co_await ctx.services.graphql.run(query, shiftListVariables(ctx.state, start, limit, "desc"));
        const json list = answer.value("allShifts", json());
        page.shifts = rowsOf(list);
        const json metadata = list.is_object() ? list.value("metadata", json()) : json();
        // When the service gives no total, the rows received are counted instead.
        page.total = static_cast<int>(numberOf(metadata.is_object() ? metadata.value("total", json()) : json())
                                          .value_or(static_cast<long long>(page.shifts.size())));
    } catch (const services::ServiceFailure& failure) {
        throw store::OperationFailed(store::failureMessage(ctx, failure.error));
    }
    co_return page;
}

QCoro::Task<std::vector<json>> fetchShiftsReport(store::Context& ctx, QDateTime from, QDateTime to) {
    const QString query = QStringLiteral(
                              "query($idStation: ID!, $batch: BatchInput, $includeMetadata: Boolean, $filter: ShiftsFilter) {"
                              " shiftsReport(idStation: $idStation, batch: $batch, includeMetadata: $includeMetadata, filter: $filter) {"
                              " data { %1 } metadata { total from to limit hasNextPage } } }")
                              .arg(kShiftFields);
    // One request takes the whole period, up to 10000 rows; no further page is asked for. It asks
    // newest first, which the reverse below relies on.
    json variables = shiftListVariables(ctx.state, 0, 10000, "desc");
    // Both ends are sent as UTC text: midnight in a zone five hours behind UTC goes out as 05:00
    // with a "Z".
    variables["filter"]["startDate"] = from.toUTC().toString(Qt::ISODateWithMs).toStdString();
    variables["filter"]["endDate"] = to.toUTC().toString(Qt::ISODateWithMs).toStdString();
    std::vector<json> rows;
    try {
        const json answer = co_await ctx.services.graphql.run(query, variables);
        rows = rowsOf(answer.value("shiftsReport", json()));
    } catch (const services::ServiceFailure& failure) {
        throw store::OperationFailed(store::failureMessage(ctx, failure.error));
    }
    // Newest first from the service; shown oldest first.
    std::reverse(rows.begin(), rows.end());
    co_return rows;
}

// Only sends the request: the slice is not updated, so the caller has to run getShiftStatus
// afterwards, and a ServiceFailure goes through to it uncaught.
QCoro::Task<json> openShift(store::Context& ctx, json idStation, QString startingAmount, json baseBank) {
    json variables = json::object();
    variables["shift"]["idStation"] = std::move(idStation);
    // The amount travels as text, so no binary fraction can alter its digits on the way.
    variables["shift"]["startingAmount"] = startingAmount.toStdString();
    variables["shift"]["baseBank"] = std::move(baseBank);
    const json answer = co_await ctx.services.graphql.run(
        QStringLiteral("mutation($shift: ShiftInput) { openShift(shift: $shift) { id idLocal idStation start status startingAmount baseBank } }"),
        variables);
    co_return json(answer.value("openShift", json()));
}

}  // namespace tendra::shifts
