#pragma once

#include "Context.h"

#include "core/services/ServiceError.h"

#include <nlohmann/json.hpp>

namespace tendra::store {

// The user message for a remote failure, in the company's country.
QString failureMessage(const Context& ctx, const services::ServiceError& error, const QString& defaultMessage = {});
// Whether a GraphQL failure is a back-end time-out worth asking again.
bool isExitError(const services::ServiceError& error);

// Loads the signed-in user with the company (`getUser`, asked again after a back-end time-out at
// most twice), stores it in `auth`, sets the amount format and the GraphQL caller, then adds the
// company's totals (`consommation`; their failure is only logged).
QCoro::Task<Outcome> fetchUser(Context& ctx);
// Loads the stations; a selected station found in the answer is refreshed through updateStation.
QCoro::Task<Outcome> fetchStations(Context& ctx);
// Loads the company's users (administrators only ask).
QCoro::Task<Outcome> fetchUsers(Context& ctx);
// Loads every reference list the sale needs at the same time; each list records its own failure.
QCoro::Task<void> getCompanyValues(Context& ctx);
// Loads the regimes and the units of the company's country.
QCoro::Task<void> fetchRegimes(Context& ctx);
QCoro::Task<void> fetchUnits(Context& ctx);
// Loads the numerations through the query cache (`fresh`: asks the service even when cached).
QCoro::Task<void> fetchNumerations(Context& ctx, bool fresh = false);

// Marks whether queued sale documents or contacts created offline wait on this machine.
void checkOffline(Context& ctx);

// Selects a station (null: none) and stores it under `station`.
void setStation(Context& ctx, const nlohmann::json& station);
// Merges fields into the selected station and stores it. A new warehouse empties the item cache
// and starts the new warehouse's download in the background (nothing waits for it); parked
// tickets switched off empty their store.
QCoro::Task<void> updateStation(Context& ctx, nlohmann::json fields);
// Merges fields into the company record, locally.
void updateCompany(Context& ctx, const nlohmann::json& fields);
// Stores a user record (as `getUser` answers it) in `auth`, keeping the client's `consommation`.
void setUser(Context& ctx, nlohmann::json user);

// Remote writes; they throw ServiceFailure.
// `updateStation` with the station's write form; returns the service's station.
QCoro::Task<nlohmann::json> writeStation(Context& ctx, nlohmann::json station);
// `updateUser`; returns the user record in `getUser` shape.
QCoro::Task<nlohmann::json> writeUser(Context& ctx, nlohmann::json user);

}  // namespace tendra::store
