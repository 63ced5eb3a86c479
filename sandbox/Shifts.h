#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tendra::sandbox {

class Service;
class Storage;
struct Session;
namespace gql {
class Schema;
}

// The station a sale document, refund or cash movement belongs to: its `idStation`, else the id
// of its `station` block; empty when it names none.
std::string stationIdOf(const nlohmann::json& record);

// The open shift of a station of the company; nullopt when none is open.
std::optional<nlohmann::json> openShiftOf(const Storage& storage, const std::string& companyId, const std::string& stationId);

// One page of a list as the shift and cash operations answer it: {data, metadata {total, from, to,
// limit, hasNextPage}} with the rows [start, start + limit) of `all`; `to` is exclusive (the next
// page starts there). `batch` is {start, limit}; without a limit the page runs to the end.
nlohmann::json pageOf(const std::vector<nlohmann::json>& all, const nlohmann::json& batch);

// The cash register sessions of the stations (`shifts`), with the figures the service keeps for
// them: a shift's totals are always computed here, from the sale documents, cash movements and
// refunds that carry its `idLocal` as `idShift`, never taken from a client.
//
// GraphQL: getShiftStatus, openShift, closeShift, getShift, getShiftPayments, allShifts and
// shiftsReport. Opening and closing are serialised, so one station never has two open shifts and a
// close is done once.
class Shifts {
public:
    Shifts(Storage& storage, Service& service) : m_storage(storage), m_service(service) {}
    void registerGraphql(gql::Schema& schema);

    // {id, idLocal, start, status, startingAmount} of the station's open shift, else of its latest
    // one; null when it never had one.
    nlohmann::json status(const Session& session, const nlohmann::json& idStation) const;
    // `openShift(shift: {idStation, startingAmount, baseBank})`.
    nlohmann::json open(const Session& session, const nlohmann::json& input);
    // `closeShift(shift: {idStation, <figures>, costCenter, observations, localId})`.
    nlohmann::json close(const Session& session, const nlohmann::json& input);
    // `getShift(id)`: a shift of the company; an open one carries its running totals.
    nlohmann::json shift(const Session& session, const nlohmann::json& id) const;
    // `getShiftPayments(id, idStation, type, batch, includeMetadata)`: the totals of one page of the
    // shift's records of `type` ("invoices", "cash-management", "refunds").
    nlohmann::json payments(const Session& session, const nlohmann::json& arguments) const;
    // `allShifts` (report false) and `shiftsReport` (report true, with `filter {startDate, endDate}`):
    // the station's closed shifts, paged.
    nlohmann::json history(const Session& session, const nlohmann::json& arguments, bool report) const;

private:
    Storage& m_storage;
    Service& m_service;
    std::mutex m_mutex;  // opening and closing
};

}  // namespace tendra::sandbox
