/*
 * Keeps the numbers of queued documents in step with the service, and issues offline tickets from
 * a numbered range held for the station. After an acceptance the numerations are reloaded first
 * and the fresh list is then passed on to renumber the queue. For offline tickets a range is
 * requested while the machine is online and stored as a counter, from which each later ticket
 * takes its prefix, device id and number. Requesting and issuing find that counter through the
 * same selector over `ProvisionalConsecutiveSlice`, so a range has to be stored before a ticket
 * can be issued.
 */
#include "Numbering.h"

#include "CompanyData.h"
#include "LocalDatabase.h"
#include "Numerations.h"
#include "ProvisionalConsecutive.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Ids.h"
#include "core/Store.h"
#include "core/services/ServiceClients.h"
#include "core/services/Requester.h"

#include <QLoggingCategory>

namespace tendra::store {
namespace {

Q_LOGGING_CATEGORY(lcProvisional, "tendra.provisional")

using nlohmann::json;

// Null when the state has no station object or the station has no id; the fetch tests for exactly
// that null before asking for a range.
json stationId(const Store& state) {
    const json& station = state.get<AppSlice>().station;
    return station.is_object() ? station.value("id", json()) : json();
}

json variablesFor(const json& idStation, const QString& idDevice) {
    json variables = json::object();
    variables["idStation"] = idStation;
    variables["idDevice"] = idDevice.toStdString();
    return variables;
}

// `answer` must be an object, which the caller has checked, because `value` throws on any other
// type. An absent `current` is stored as 0.
json counterFrom(const json& answer, const json& idStation, const QString& id, const QString& idDevice) {
    json record = json::object();
    record["id"] = id.toStdString();
    record["idCompany"] = answer.value("idCompany", json());
    // The range belongs to the station it was asked for, whatever the answer spells.
    record["idStation"] = idStation;
    // The device identity is the one this machine sent.
    record["idDevice"] = idDevice.toStdString();
    record["prefix"] = answer.value("prefix", json());
    record["current"] = answer.value("current", json(0));
    return record;
}

json ticketFor(const json& counter, long long number, const json& idStation, const QString& id, const QString& date) {
    json ticket = json::object();
    ticket["id"] = id.toStdString();
    ticket["idDevice"] = counter.value("idDevice", json());
    // An id that reads as a number is written as a JSON number, so text "12" becomes 12; any other
    // id keeps its form.
    const auto numeric = numberOf(idStation);
    ticket["idStation"] = numeric ? json(*numeric) : idStation;
    // Prefix "PT" and number 8 give "PT8".
    ticket["number"] = (textOf(counter.value("prefix", json())) + QString::number(number)).toStdString();
    ticket["date"] = date.toStdString();
    return ticket;
}

}  // namespace

// The id and the document are taken by value because the coroutine still needs them after the
// wait; `ctx` is a reference and must outlive it. An empty result means that no number moved or
// that writing the numbers failed.
QCoro::Task<std::vector<std::pair<QString, long long>>> numerationsAfterAcceptance(Context& ctx, QString acceptedId, json accepted) {
    co_await fetchNumerations(ctx, true);
    // Must be read after the wait, since before it the slice still holds the next numbers from
    // before the acceptance.
    const json numerations = numerationList(ctx.state.get<NumerationsSlice>());
    co_return updateNumerations(ctx.db, numerations, acceptedId, accepted).value_or(std::vector<std::pair<QString, long long>>{});
}

json provisionalConsecutiveSelectorByIdStation(const Store& state, const json& idStation) {
    const QString wanted = textOf(idStation);
    if (wanted.isEmpty()) return nullptr;
    for (const json& counter : state.get<ProvisionalConsecutiveSlice>().list) {
        if (sameNumerationId(counter.value("idStation", json()), idStation)) return counter;
    }
    return nullptr;
}

QCoro::Task<bool> fetchConsecutiveProvisionalTicket(Context& ctx, bool isOnline) {
    // Copied before the request, so the later check and the stored counter use the same station
    // even if the selected one changes during the wait.
    const json idStation = stationId(ctx.state);
    if (!isOnline || idStation.is_null()) co_return false;
    if (!isElectronicOfflineEnabled(ctx.state.get<AuthSlice>(), ctx.ticketOfflineCompanies)) co_return false;
    if (!provisionalConsecutiveSelectorByIdStation(ctx.state, idStation).is_null()) co_return false;
    // Made once per request and used for both the question and the stored counter, so later
    // tickets carry the device id the service was given with this range.
    const QString idDevice = ids::ulid(ctx.clock.nowMs());
    json answer;
    try {
        const json data = co_await ctx.services.graphql.run(
            QStringLiteral("query($idStation: ID!, $idDevice: String!) { fetchConsecutiveProvisionalTicket(idStation: $idStation, "
                           "idDevice: $idDevice) { idCompany idStation idDevice prefix current } }"),
            variablesFor(idStation, idDevice));
        // A reply without the field becomes null and ends in the "empty" branch below, not in an
        // exception.
        answer = data.is_object() ? data.value("fetchConsecutiveProvisionalTicket", json()) : json();
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcProvisional).noquote() << "the provisional range could not be obtained:" << failure.error.message;
        co_return false;
    }
    if (!answer.is_object()) {
        qCWarning(lcProvisional) << "the provisional range answer is empty";
        co_return false;
    }
    // Two requests may have crossed (the sale screen opened as the connection came back): the
    // first stored range stays.
    if (!provisionalConsecutiveSelectorByIdStation(ctx.state, idStation).is_null()) co_return false;
    co_return putProvisionalConsecutive(ctx.state, ctx.db, counterFrom(answer, idStation, ids::ulid(ctx.clock.nowMs()), idDevice));
}

std::optional<json> issueProvisionalTicket(Context& ctx, json invoice) {
    const json idStation = stationId(ctx.state);
    const json counter = provisionalConsecutiveSelectorByIdStation(ctx.state, idStation);
    if (counter.is_null() || textOf(counter.value("prefix", json())).isEmpty()) return std::nullopt;
    // Names the stored counter to draw from; the number itself is not taken from this in-memory
    // copy.
    const QString counterId = textOf(counter.value("id", json()));
    const QString ticketId = ids::ulid(ctx.clock.nowMs());
    const QString date = ctx.clock.now().toString(Qt::ISODateWithMs);
    // Both marks are set before the call, so the document handed to the queue already has them.
    invoice["offlineStatus"] = "pending";
    invoice["offlineInvoicing"] = true;
    // The ticket is built from the counter and number the database passes in, so its text matches
    // the number being consumed even when the slice is behind.
    const auto ticket = ctx.db.queueWithProvisionalTicket(invoice, counterId, [&](const json& stored, long long number) {
        return ticketFor(stored, number, idStation, ticketId, date);
    });
    // Runs before the result is checked, so the slice is read again from the database after a
    // failure as well as after a success.
    loadProvisionalConsecutive(ctx.state, ctx.db);
    if (!ticket) return std::nullopt;
    invoice["provisionalTicket"] = *ticket;
    invoice["statusInProcess"] = 1;
    return invoice;
}

}  // namespace tendra::store
