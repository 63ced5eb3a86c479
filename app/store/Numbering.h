#pragma once

#include "Context.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace tendra::store {

// After the service accepted a document: the numerations are read from the service again
// (ignoring the cached copy) so that `nextInvoiceNumber` moves on, and the offline queue is
// renumbered from them (`updateNumerations`), leaving out the accepted document (`acceptedId`, the
// id it was sent under). The numbers that moved, by queued id.
QCoro::Task<std::vector<std::pair<QString, long long>>> numerationsAfterAcceptance(Context& ctx, QString acceptedId,
                                                                                  nlohmann::json accepted);

// The station's provisional consecutive, or null.
nlohmann::json provisionalConsecutiveSelectorByIdStation(const Store& state, const nlohmann::json& idStation);

// Asks the service for the station's provisional range when offline electronic issuing is enabled,
// the machine is online and no range is stored for the station: `fetchConsecutiveProvisionalTicket`
// with the station id and a new device ULID; the answer is stored under a new ULID. A failure is
// logged (the next opening of the sale screen or the next reconnection asks again). Returns whether
// a range was stored.
QCoro::Task<bool> fetchConsecutiveProvisionalTicket(Context& ctx, bool isOnline);

// Queues an electronic document that could not reach the service under the station's next
// provisional number (prefix followed by `current` + 1, no leading zeros), "pending" with
// `offlineInvoicing` true, and consumes that number, in one durable step. The queued document, or
// nothing when the station has no range with a prefix or the write failed (nothing is then kept).
std::optional<nlohmann::json> issueProvisionalTicket(Context& ctx, nlohmann::json invoice);

}  // namespace tendra::store
