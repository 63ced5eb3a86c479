/*
 * Carries cash movements between the store and the service, and holds the form's rules, the
 * account list and the display texts. fetchPayments() notes the wanted page in the slice, runs the
 * query and stores rows or an error only if that page is still wanted. createPayment() turns a
 * form into the mutation's input under one local id, asks once more after a network failure, and
 * returns the service's record without putting it in the slice, so the list shows it only after
 * another reading. The account choices come from flattening the chart, ordering it as a tree and
 * filtering it. The form is validated from its values and a separately gathered cash limit, so the
 * rules do not read the store.
 */
#include "CashMovements.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/ServiceClients.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/Numerations.h"
#include "store/PagedSlice.h"

#include <QLoggingCategory>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace tendra::shifts {
namespace {

Q_LOGGING_CATEGORY(lcPayments, "tendra.payments")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

// The fields of a movement the screens, the receipt and the dialog read.
constexpr const char* kMovementFields =
    "id idLocal idStation idShift channel number prefix date amount type "
    "bankAccount { id name description initialBalance initialBalanceDate number status type } "
    "categories { id name type nature use price quantity observations } "
    "client { id name nameObject { firstName secondName lastName secondLastName } identification "
    "identificationObject { type number dv kindOfPerson } address { address city department } } "
    "costCenter { id code name description status } "
    "numberTemplate { id prefix number fullNumber documentType isElectronic } "
    "paymentMethod observations anotation status";

// Asks for the same fields as the list query, so a created movement has the shape of a listed one.
QString createDocument() {
    return QStringLiteral("mutation($payment: PaymentInput!) { createPayment(payment: $payment) { %1 } }")
        .arg(QString::fromLatin1(kMovementFields));
}

QString listDocument() {
    return QStringLiteral(
               "query($idStation: ID!, $batch: BatchInput, $includeMetadata: Boolean) { "
               "allPayments(idStation: $idStation, batch: $batch, includeMetadata: $includeMetadata) { "
               "data { %1 } metadata { total from to limit hasNextPage } } }")
        .arg(QString::fromLatin1(kMovementFields));
}

// Strings count only in these exact lower-case spellings: "yes" is true, while "Yes", null and a
// missing value are false. Any number but zero is true.
bool truthy(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value != 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        return text == "true" || text == "1" || text == "yes";
    }
    return false;
}

// Lets callers pass a nested record that may be missing; value() would throw on anything but an
// object.
QString textAt(const json& record, const char* key) {
    return record.is_object() ? textOf(record.value(key, json())) : QString();
}

// "YYYY-MM-DD hh:mm:ss" on a 12-hour clock without am/pm: 13:05 is "01:05:00", 00:30 "12:30:00".
QString controlText(const QDateTime& moment) {
    const QTime time = moment.time();
    int hour = time.hour() % 12;
    // Noon and midnight both leave 0 after the modulo and are written as 12, so 00:05 and 12:05
    // give the same text.
    if (hour == 0) hour = 12;
    return moment.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           QStringLiteral("%1:%2:%3")
               .arg(hour, 2, 10, QLatin1Char('0'))
               .arg(time.minute(), 2, 10, QLatin1Char('0'))
               .arg(time.second(), 2, 10, QLatin1Char('0'));
}

// The page stored here is what fetchPayments() compares when its answer arrives. Rows already in
// the slice are not touched, so they can stay in view during the reading.
void startReading(PaymentsSlice& slice, const json& page) {
    slice.loading = "loading";
    slice.error = nullptr;
    slice.page = page;
}

// Leaves rows and total from the last good reading in place.
void readFailed(PaymentsSlice& slice, const QString& message) {
    slice.loading = "idle";
    slice.error = message.toStdString();
}

// Rows, total and state change in one store update, so no observer sees new rows beside an old
// total.
void pageRead(PaymentsSlice& slice, const std::vector<json>& rows, int total) {
    receivePayments(slice, rows);
    setTotal(slice, total);
    slice.loading = "idle";
    slice.error = nullptr;
}

// The chart of accounts as nodes in list order, each with its parent's id; records holding their
// `children` are flattened, the children taking the record as parent unless they name one.
struct ChartNode {
    json record;
    std::string id;
    std::string parent;
};

void flattenChart(const json& records, const std::string& parent, std::vector<ChartNode>& out, int level) {
    // Anything but an array ends the descent, which covers records without children. The level
    // limit bounds the recursion on very deep nesting.
    if (!records.is_array() || level > 64) return;
    for (const json& record : records) {
        if (!record.is_object()) continue;
        ChartNode node;
        node.record = record;
        // The children become nodes of their own below, so the copy need not carry the whole
        // subtree.
        node.record.erase("children");
        node.id = store::paged::keyOf(record.value("id", json()));
        const json idParent = record.value("idParent", json());
        // A parent named by the record wins over the one it is nested in: a child inside "7" with
        // idParent "9" hangs under "9".
        node.parent = idParent.is_null() ? parent : store::paged::keyOf(idParent);
        out.push_back(node);
        flattenChart(record.value("children", json()), node.id, out, level + 1);
    }
}

// The chart in tree order (each category after its parent, siblings in list order) with depths.
std::vector<std::pair<const ChartNode*, int>> treeOrder(const std::vector<ChartNode>& nodes) {
    // The result holds pointers into `nodes`, so that vector must outlive it and must not grow
    // meanwhile.
    std::unordered_set<std::string> known;
    for (const auto& node : nodes) {
        if (!node.id.empty()) known.insert(node.id);
    }
    std::unordered_map<std::string, std::vector<const ChartNode*>> children;
    std::vector<const ChartNode*> roots;
    for (const auto& node : nodes) {
        // A record whose parent is not in the chart becomes a root instead of vanishing: if "9" is
        // not listed, a category naming "9" starts at depth 0. One that names itself is a root
        // too.
        if (node.parent.empty() || !known.count(node.parent) || node.parent == node.id) roots.push_back(&node);
        else children[node.parent].push_back(&node);
    }
    std::vector<std::pair<const ChartNode*, int>> ordered;
    std::unordered_set<const ChartNode*> seen;
    std::function<void(const ChartNode*, int)> visit = [&](const ChartNode* node, int depth) {
        // Two records can share an id and so lead to the same children; each node is placed at its
        // first visit only. This also ends any loop. Categories that only name each other as
        // parents are reached from no root and are left out.
        if (!seen.insert(node).second) return;
        ordered.emplace_back(node, depth);
        auto it = children.find(node->id);
        if (it == children.end()) return;
        for (const ChartNode* child : it->second) visit(child, depth + 1);
    };
    for (const ChartNode* root : roots) visit(root, 0);
    return ordered;
}

}  // namespace

// ---------- the slice ----------

void receivePayments(PaymentsSlice& slice, const std::vector<json>& movements) { store::paged::receive(slice, movements); }

void updatePayment(PaymentsSlice& slice, const json& id, const json& changes) { store::paged::update(slice, id, changes); }

void replacePayment(PaymentsSlice& slice, const json& id, const json& movement) {
    store::paged::replace(slice, id, movement);
}

// A negative total is stored as 0.
void setTotal(PaymentsSlice& slice, int total) { slice.total = std::max(total, 0); }

std::vector<json> paymentsList(const PaymentsSlice& slice) { return store::rowsOf(slice); }

// This one form serves both as the batch sent to the service and as the page kept in the slice, so
// the later comparison is by content.
json PaymentsPage::toJson() const {
    json page = json::object();
    page["start"] = start;
    page["limit"] = limit;
    page["sortDirection"] = sortDirection.toStdString();
    return page;
}

QCoro::Task<void> fetchPayments(store::Context& ctx, PaymentsPage page) {
    // Copied, because the slice may change during the wait. Without a station nothing is asked and
    // the payments slice stays as it was.
    const json station = ctx.state.get<AppSlice>().station;
    if (!station.is_object()) co_return;
    const json asked = page.toJson();
    ctx.state.update<PaymentsSlice>(std::bind(startReading, std::placeholders::_1, std::cref(asked)));
    json variables = json::object();
    variables["idStation"] = station.value("id", json());
    variables["batch"] = asked;
    variables["includeMetadata"] = true;
    json answer;
    // Optional rather than a plain string, so a failure whose message comes back empty still
    // counts as one.
    std::optional<QString> failure;
    try {
        answer = co_await ctx.services.graphql.run(listDocument(), variables);
    } catch (const services::ServiceFailure& error) {
        services::HandleErrorOptions options;
        options.defaultMessage = tx(QStringLiteral("paymentsLoadError"), QStringLiteral("Error cargando las operaciones de efectivo de la terminal"));
        options.country = country(ctx.state.get<AuthSlice>());
        failure = services::handleError(error.error, options);
    }
    // Another page was asked for meanwhile: its answer is the one to show.
    if (ctx.state.get<PaymentsSlice>().page != asked) co_return;
    // Comes after the page check, so a late error for an abandoned page is dropped as well: if
    // start 0 was asked and then start 30, the failure of the first does not mark the second as
    // failed.
    if (failure) {
        ctx.state.update<PaymentsSlice>(std::bind(readFailed, std::placeholders::_1, *failure));
        co_return;
    }
    const json list = answer.is_object() ? answer.value("allPayments", json()) : json();
    const std::vector<json> rows = store::rowsOfAnswer(list);
    // An answer that gives no total is stored as 0, even when it has rows.
    const int total = store::totalOfAnswer(list).value_or(0);
    ctx.state.update<PaymentsSlice>(std::bind(pageRead, std::placeholders::_1, std::cref(rows), total));
}

// ---------- creating a movement ----------

PaymentInputContext paymentInputContext(const Store& state, const Clock& clock) {
    // Gathers what the input needs from store and clock, so paymentInput() depends on its
    // arguments alone.
    PaymentInputContext context;
    context.country = country(state.get<AuthSlice>());
    context.station = selectedStation(state);
    context.companyNow = clock.companyNow();
    return context;
}

json paymentInput(const CashMovementForm& form, const PaymentInputContext& context) {
    // With no station this is an empty object, and the station's fields below are sent as null.
    // Unknown values are sent as explicit nulls, not left out.
    const json station = context.station.is_object() ? context.station : json::object();
    json input = json::object();
    input["idStation"] = station.value("id", json());
    input["type"] = form.type.toStdString();
    // Date and control text come from the same company moment, so they cannot fall on different
    // days around midnight.
    input["date"] = context.companyNow.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    input["control"] = controlText(context.companyNow).toStdString();
    // Only incoming movements take a receipt template, and only where the country uses that
    // numbering; the others send null.
    if (form.type == QLatin1String("in") && store::isCashReceiptNumerationActive(context.country)) {
        json numbering = json::object();
        numbering["id"] = station.value("idCashReceiptNumberTemplate", json());
        input["numberTemplate"] = numbering;
    } else {
        input["numberTemplate"] = nullptr;
    }
    input["paymentMethod"] = "cash";
    input["costCenter"] = station.value("idCostCenter", json());
    input["client"] = form.client.is_object() ? form.client.value("id", json()) : json();
    // Observations of spaces alone are sent as null. Other text goes as typed, with its outer
    // spaces.
    input["observations"] = form.observations.trimmed().isEmpty() ? json() : json(form.observations.toStdString());
    json category = json::object();
    category["id"] = form.account.isEmpty() ? json() : json(form.account.toStdString());
    category["price"] = form.amount ? form.amount->toJson() : json();
    category["quantity"] = 1;
    category["observations"] = nullptr;
    // A movement is booked as a single category with quantity 1, so the price is the whole amount:
    // 50 in the form is a price of 50 here.
    input["categories"] = json::array({category});
    input["localId"] = form.localId.toStdString();
    return input;
}

QCoro::Task<json> createPayment(store::Context& ctx, CashMovementForm form, QString origin) {
    // The id has to be fixed before the variables are built, since both requests send those same
    // variables.
    if (form.localId.isEmpty()) form.localId = ids::ulid(ctx.clock.nowMs());
    json variables = json::object();
    variables["payment"] = paymentInput(form, paymentInputContext(ctx.state, ctx.clock));
    json answer;
    // Two requests at most. A network failure on the first goes round again; a second one, or any
    // failure the service itself reports, is thrown to the caller.
    for (int attempt = 1;; ++attempt) {
        try {
            answer = co_await ctx.services.graphql.run(createDocument(), variables);
            break;
        } catch (const services::ServiceFailure& failure) {
            // Without an answer the service may hold the movement already: the second request
            // carries the same local id, so it is answered with that movement, never a second one.
            if (!failure.error.isNetwork() || attempt >= 2) throw;
            qCWarning(lcPayments) << "no answer to the cash movement" << form.localId << "- asking once more";
        }
    }
    const json movement = answer.is_object() ? answer.value("createPayment", json()) : json();
    // An answer without a movement is thrown as a service failure too, so callers have one error
    // path and never receive an empty record.
    if (!movement.is_object()) {
        services::ServiceError error;
        error.kind = services::ServiceError::Kind::BadAnswer;
        throw services::ServiceFailure(error);
    }
    // Client and observations are logged only as present or not, which keeps names and free text
    // out of the log.
    qCInfo(lcAnalytics).noquote().nospace() << "new-cash-movement-created type=" << form.type
                                  << " amount=" << QString::fromStdString(form.amount ? form.amount->toString() : std::string())
                                  << " client=" << (form.client.is_object() ? "true" : "false")
                                  << " observations=" << (form.observations.trimmed().isEmpty() ? "false" : "true")
                                  << " origin=\"" << origin << '"';
    co_return json(movement);
}

// ---------- the form's rules ----------

CashMovementLimits cashMovementLimits(const Store& state) {
    CashMovementLimits limits;
    const ShiftsSlice& shifts = state.get<ShiftsSlice>();
    // An unknown shift state counts as not open, and no limit applies then. The available cash is
    // read only when there is a limit.
    limits.limited = shiftsEnabled(state.get<AuthSlice>()) && isOpen(shifts).value_or(false);
    if (limits.limited) limits.availableCash = availableCash(shifts);
    return limits;
}

CashMovementErrors validateCashMovement(const CashMovementForm& form, const CashMovementLimits& limits) {
    CashMovementErrors errors;
    const QString required = tx(QStringLiteral("thisFieldIsRequired"), QStringLiteral("Este campo es obligatorio"));
    // Amount and account are checked independently, so both messages can appear at once.
    if (!form.amount) {
        errors.amount = required;
    } else if (*form.amount <= Decimal(0)) {
        errors.amount = tx(QStringLiteral("theValueOfPaymentsShouldBeGreaterThanZero"),
                           QStringLiteral("El valor de los pagos debe ser mayor que cero"));
    }
    if (form.account.trimmed().isEmpty()) errors.account = required;
    // Taking out everything is allowed: with 100 available, 100 passes and 100.01 does not.
    // Incoming amounts are not compared with the cash in the drawer.
    if (form.type == QLatin1String("out") && limits.limited && form.amount && *form.amount > limits.availableCash) {
        errors.amount = tx(QStringLiteral("noCashAvailable"), QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja"));
    }
    return errors;
}

TypedAmount readCashAmount(const QString& text, const QString& separator, int maxDecimals) {
    QString typed = text.trimmed();
    const bool negative = typed.startsWith(QLatin1Char('-'));
    // The sign is taken off before reading and put back after it. So "-5" becomes the amount -5,
    // and the cashier is told that it must be greater than zero, not that it cannot be read.
    if (negative) typed.remove(0, 1);
    TypedAmount amount = readTypedAmount(typed, separator, maxDecimals);
    if (!negative) return amount;
    // "-" alone, or a second sign, is no amount.
    if (typed.trimmed().isEmpty() || typed.startsWith(QLatin1Char('-'))) {
        // Started afresh, so nothing from reading the rest of the text remains beside the invalid
        // mark.
        amount = TypedAmount{};
        amount.invalid = true;
    } else if (amount.value) {
        amount.value = -*amount.value;
    }
    return amount;
}

// ---------- accounts ----------

QString AccountOption::label() const {
    // Roots and their direct children have no dashes; deeper levels get one less than their depth,
    // so depth 3 gives "--" before the name. The max() keeps depth 0 from asking for a negative
    // length.
    return QString(std::max(depth - 1, 0), QLatin1Char('-')) + name;
}

std::vector<AccountGroup> accountOptions(const json& categories) {
    std::vector<ChartNode> nodes;
    // `ordered` points into `nodes`, so both stay local and the groups receive copies of what they
    // need.
    flattenChart(categories, std::string(), nodes, 0);
    const auto ordered = treeOrder(nodes);
    std::vector<AccountGroup> groups;
    for (const auto& [root, rootDepth] : ordered) {
        if (rootDepth != 0) continue;
        const json rootType = root->record.value("type", json());
        AccountGroup group;
        group.name = textAt(root->record, "name");
        // Goes over the whole chart, because an account belongs to a group by having the root's
        // type, not by hanging under it. The root itself is offered too if it passes the filters.
        for (const auto& [node, depth] : ordered) {
            const json& record = node->record;
            if (record.value("type", json()) != rootType || node->id.empty()) continue;
            // Only the read-only or blocked account is left out. Its children are judged on their
            // own and keep their depth, so their dashes do not change.
            if (truthy(record.value("readOnly", json())) || textAt(record, "blocked") == QLatin1String("yes")) continue;
            AccountOption option;
            option.id = QString::fromStdString(node->id);
            option.name = textAt(record, "name");
            option.depth = depth;
            group.options.push_back(option);
        }
        // A root with nothing to choose is dropped, which keeps empty headings out of the list.
        if (!group.options.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

// Searches the unfiltered chart, so accounts that are read-only or blocked are still named. An
// unknown id gives an empty name.
QString accountName(const json& categories, const QString& id) {
    std::vector<ChartNode> nodes;
    flattenChart(categories, std::string(), nodes, 0);
    for (const ChartNode& node : nodes) {
        if (QString::fromStdString(node.id) == id) return textAt(node.record, "name");
    }
    return {};
}

QString defaultAccount(const AuthSlice& auth, const QString& type) {
    const bool incoming = type == QLatin1String("in");
    // The company's own setting comes first and the fixed ids below are used only without one.
    // Neither is checked against the chart here; setType() finds out whether the account is
    // offered.
    const QString id = textOf(localSetting(auth, incoming ? "idCategoryDefaultIncome" : "idCategoryDefaultExpense"));
    if (!id.isEmpty()) return id;
    return incoming ? QStringLiteral("5065") : QStringLiteral("5093");
}

// ---------- permissions ----------

bool canCreatePayment(const AuthSlice& auth, const QString& type) {
    // Both rights are needed. The type doubles as the name of the second one, so "in" asks for
    // "add" and "in" on payments.
    return hasPermissionTo(auth, "add", "payments") && hasPermissionTo(auth, type.toStdString(), "payments");
}

bool canListPayments(const AuthSlice& auth) {
    return hasPermissionTo(auth, "retrieve-in", "payments") || hasPermissionTo(auth, "index", "payment");
}

bool canViewPayment(const AuthSlice& auth) {
    // The right to list is enough to view. The function gets no movement, so either single right
    // holds for both types.
    return canListPayments(auth) || hasPermissionTo(auth, "viewin", "payments") || hasPermissionTo(auth, "viewout", "payments");
}

// ---------- display ----------

QString movementNumber(const json& movement) {
    if (!movement.is_object()) return {};
    const json numbering = movement.value("numberTemplate", json());
    // A template with any content wins over the movement's own fields, and the two sources are not
    // mixed: prefix "A" and number "12" in the template give "A12".
    if (numbering.is_object() && !numbering.empty()) return textAt(numbering, "prefix") + textAt(numbering, "number");
    return textAt(movement, "prefix") + textAt(movement, "number");
}

QString movementDate(const json& movement, const json& company) {
    const QString stored = textAt(movement, "date");
    // Only the first ten characters are read, so a time after the day is ignored. Text that holds
    // no valid day is shown as stored, in upper case.
    const QDate day = QDate::fromString(stored.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return stored.toUpper();
    // Brought to upper case first, so that any spelling of the setting matches the replacements
    // below. Qt wants y and d in lower case but M in upper case, as mm means minutes: DD/MM/YYYY
    // becomes dd/MM/yyyy.
    QString format = textAt(company, "dateFormat").toUpper();
    if (format.isEmpty()) format = QStringLiteral("DD/MM/YYYY");
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    format.replace(QLatin1Char('D'), QLatin1Char('d'));
    // The upper case matters for formats with MMM, where Qt writes a month name.
    return day.toString(format).toUpper();
}

// The full name wins; the parts are used only when it is empty.
QString clientName(const json& client) {
    if (!client.is_object()) return {};
    const QString name = textAt(client, "name");
    if (!name.isEmpty()) return name;
    const json parts = client.value("nameObject", json());
    QStringList words;
    for (const char* key : {"firstName", "secondName", "lastName", "secondLastName"}) {
        // Empty parts are skipped, so a missing second name does not leave a double space.
        const QString word = textAt(parts, key).trimmed();
        if (!word.isEmpty()) words << word;
    }
    return words.join(QLatin1Char(' '));
}

QString clientOptionText(const json& client) {
    const QString identification = store::identificationNumber(client);
    const QString name = clientName(client);
    // Both values go into one arg() call, which fills the marks in a single pass, so a name that
    // itself contains "%2" stays intact. A client with the number 123 reads as the name followed
    // by (123).
    return identification.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, identification);
}

}  // namespace tendra::shifts
