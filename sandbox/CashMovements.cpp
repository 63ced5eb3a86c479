/*
 * Serves two GraphQL operations on a station's cash movements: one checks a request, numbers it
 * and stores the result, the other reads stored movements back, sorted and paged. Creation keeps a
 * fixed order under one mutex: look up the retry key, run the checks, take numbers from the
 * storage sequences or a numeration, write, then publish. The helpers in the unnamed namespace
 * refuse by throwing gql::Error, so a request they turn down uses up no number and leaves no
 * record. The company and the permissions come from the session, not from the request.
 */
#include "CashMovements.h"

#include "Service.h"
#include "Sessions.h"
#include "Shifts.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Decimal.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <any>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

// The context must hold exactly a `const Session*`: any_cast throws std::bad_any_cast for another
// type, a plain `Session*` included. The pointer is dereferenced unchecked, so it may not be null.
const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// The id a reference carries: the value itself, or its `id` when it is a record.
std::string referenceOf(const json& value) { return textOf(value.is_object() ? value.value("id", json()) : value); }

const char* const kAmountRefusal = "El valor de los pagos debe ser mayor que cero";

// The accounting categories of a movement with the amount they add up to. Every category must
// exist and take movements (not read-only, not blocked); each line is price × quantity.
std::pair<json, Decimal> categoriesOf(const Storage& storage, const std::string& companyId, const json& lines) {
    if (!lines.is_array() || lines.empty()) {
        throw gql::Error("El movimiento necesita al menos una categoría contable", "InvalidInput");
    }
    json categories = json::array();
    Decimal amount;
    for (const json& line : lines) {
        if (!line.is_object()) throw gql::Error("Cada categoría del movimiento es un objeto", "InvalidInput");
        const std::string id = referenceOf(line.value("id", json()));
        // A line without an id skips the look-up and ends in the same refusal as an unknown
        // category.
        const auto category = id.empty() ? std::nullopt : storage.get("accountingCategories", companyId, id);
        if (!category) throw gql::Error("La categoría contable " + id + " no existe", "InvalidInput");
        // A missing flag reads as JSON null, which equals neither true nor "yes", so a category
        // without these members takes movements.
        if (category->value("readOnly", json()) == true) {
            throw gql::Error("La categoría contable " + id + " no admite movimientos", "InvalidInput");
        }
        if (category->value("blocked", json()) == "yes") {
            throw gql::Error("La categoría contable " + id + " está bloqueada", "InvalidInput");
        }
        const auto price = Decimal::fromJson(line.value("price", json()));
        const json quantityValue = line.value("quantity", json());
        // A missing or null quantity counts as 1; one that is present but not a number becomes
        // nullopt and is refused below. A line with price 5000 and no quantity adds 5000.
        const auto quantity = quantityValue.is_null() ? std::optional<Decimal>(Decimal(1)) : Decimal::fromJson(quantityValue);
        if (!price || !quantity) throw gql::Error("El precio y la cantidad de cada categoría son números", "InvalidInput");
        // A price of zero passes here while the quantity must be above zero; the check on the sum
        // after the loop then refuses a movement worth nothing. Lines of 0 × 1 and 2000 × 3 give
        // 6000 and pass, 0 × 1 alone does not.
        if (price->isNegative() || quantity->sign() <= 0) throw gql::Error(kAmountRefusal, "InvalidInput");
        amount += *price * *quantity;
        // The stored category is copied whole and extended with the line's figures, so the
        // movement keeps the category as it stood when it was booked.
        json entry = *category;
        entry["price"] = price->toJson();
        entry["quantity"] = quantity->toJson();
        entry["observations"] = line.value("observations", json());
        categories.push_back(std::move(entry));
    }
    if (amount.sign() <= 0) throw gql::Error(kAmountRefusal, "InvalidInput");
    return {categories, amount};
}

// The account the drawer's cash is kept in: the station's cash bank, else its base bank; the first
// of them that is an active account of the company.
json cashBankOf(const Storage& storage, const std::string& companyId, const json& station) {
    for (const char* key : {"idCash", "baseBank"}) {
        const std::string id = referenceOf(station.value(key, json()));
        if (id.empty()) continue;
        const auto bank = storage.get("banks", companyId, id);
        // A missing or inactive account is passed over, not refused, so that the next key still
        // gets its turn.
        if (bank && textOf(bank->value("status", json())) == "active") return *bank;
    }
    throw gql::Error("La terminal no tiene una cuenta de efectivo activa", "InvalidInput");
}

std::string todayIn(const json& company) {
    // An unknown or missing time zone falls back to UTC. The zone decides the day: at 03:00 UTC a
    // company five hours behind is still on the day before.
    const QTimeZone zone(QByteArray::fromStdString(textOf(company.value("timezone", json()))));
    return QDateTime::currentDateTimeUtc().toTimeZone(zone.isValid() ? zone : QTimeZone::utc()).date().toString(Qt::ISODate).toStdString();
}

// Sort key of the list; a record without a whole-number `idLocal` counts as 0.
long long idLocalOf(const json& record) {
    const json value = record.value("idLocal", json());
    return value.is_number_integer() ? value.get<long long>() : 0;
}

}  // namespace

// Both handlers capture `this`, so this object has to outlive the schema it is registered in.
void CashMovements::registerGraphql(gql::Schema& schema) {
    schema.mutation("createPayment", {"payment"}, [this](const gql::Field& field, const std::any& context) {
        return create(sessionOf(context), field.arguments.value("payment", json()));
    });
    schema.query("allPayments", {"idStation", "batch", "includeMetadata"}, [this](const gql::Field& field, const std::any& context) {
        return list(sessionOf(context), field.arguments);
    });
}

json CashMovements::create(const Session& session, const json& input) {
    const std::string& companyId = session.companyId;
    const char* const refused = "No tienes permisos para la operación deseada";
    if (!m_service.allowed(session, "payments", "add")) throw gql::Error(refused, "Unauthorized");
    if (!input.is_object()) throw gql::Error("Los datos del movimiento son obligatorios", "InvalidInput");
    const std::string type = textOf(input.value("type", json()));
    // The type doubles as the name of the second permission, so it is checked before it is used as
    // one. A user may hold `in` without `out`, as the demo cashier does.
    if (type != "in" && type != "out") throw gql::Error("El tipo del movimiento debe ser in u out", "InvalidInput");
    if (!m_service.allowed(session, "payments", type)) throw gql::Error(refused, "Unauthorized");
    const std::string localId = textOf(input.value("localId", json()));
    // The limit counts bytes of UTF-8, not characters.
    if (localId.size() > 64) throw gql::Error("localId es demasiado largo", "InvalidInput");

    // Held until the return, so that no other creation can run between the look-up of the key and
    // its writing; a second call with the same `localId` waits here and then finds the first one's
    // key.
    std::lock_guard lock(m_mutex);
    // A retry of a request whose answer was lost gets the movement created then.
    if (!localId.empty()) {
        // The key record holds just the movement's id. When that movement cannot be found, the
        // code goes on, creates a new one and writes the key again.
        if (const auto done = m_storage.get("cashMovementKeys", companyId, localId)) {
            if (auto movement = m_storage.get("cashMovements", companyId, textOf(done->value("id", json())))) return *movement;
        }
    }

    // Everything is checked before a number is taken or anything is written.
    const json idStation = input.value("idStation", json());
    const json station = m_service.stationOf(session, idStation);
    const std::string stationId = textOf(idStation);
    if (!isActiveStation(station)) throw gql::Error("La terminal está inactiva", "InvalidInput");
    const json company = m_storage.get("companies", "_", companyId).value_or(json::object());
    const json settings = company.value("localSettings", json::object());
    const auto shift = openShiftOf(m_storage, companyId, stationId);
    // Without an open shift the movement is still booked, with a null `idShift`, unless the
    // company has shifts switched on.
    if (!shift && settings.is_object() && settings.value("shiftsEnabled", json()) == true) {
        throw gql::Error("No hay un turno abierto en esta terminal", "NoOpenShift");
    }
    auto [categories, amount] = categoriesOf(m_storage, companyId, input.value("categories", json()));

    json client;
    if (const std::string clientId = referenceOf(input.value("client", json())); !clientId.empty()) {
        auto contact = m_storage.get("contacts", companyId, clientId);
        if (!contact) throw gql::Error("El cliente del movimiento no existe", "NotFound");
        client = *contact;
    }
    json costCenter;
    if (const std::string costCenterId = referenceOf(input.value("costCenter", json())); !costCenterId.empty()) {
        auto record = m_storage.get("costCenters", companyId, costCenterId);
        if (!record) throw gql::Error("El centro de costo no existe", "InvalidInput");
        costCenter = *record;
    }
    const json bankAccount = cashBankOf(m_storage, companyId, station);
    const std::string numerationId = referenceOf(input.value("numberTemplate", json()));
    if (!numerationId.empty()) {
        const auto numeration = m_storage.get("numerations", companyId, numerationId);
        // rfind from position 0 is a test of the prefix: "transactionIn" passes, "creditNote" does
        // not.
        if (numeration && textOf(numeration->value("documentType", json())).rfind("transaction", 0) != 0) {
            throw gql::Error("La numeración no es de recibos de caja", "InvalidInput");
        }
    }

    // Numbered by the cash receipt numeration (which moves on like a document's), else by the
    // company's own count of movements of the type.
    json numberTemplate;
    json number;
    std::string prefix;
    if (!numerationId.empty()) {
        // The number is taken first and the record read again afterwards. The movement's copy
        // drops the running counter and carries the number it was given instead.
        const json taken = m_service.takeInvoiceNumber(companyId, numerationId);
        numberTemplate = m_storage.get("numerations", companyId, numerationId).value_or(json::object());
        numberTemplate.erase("nextInvoiceNumber");
        numberTemplate["id"] = numerationId;
        numberTemplate["number"] = taken["number"];
        numberTemplate["prefix"] = taken["prefix"];
        numberTemplate["fullNumber"] = taken["fullNumber"];
        number = taken["number"];
        prefix = textOf(taken["prefix"]);
    } else {
        // The type is part of the sequence name, so cash in and cash out are counted apart.
        number = m_storage.nextSequence("cashMovements:" + companyId + ":" + type);
    }

    const json date = input.value("date", json());
    const json paymentMethod = input.value("paymentMethod", json());
    const json observations = input.value("observations", json());
    // Two more counters besides the number: `id` runs over all companies, `idLocal` within one
    // company, and the list sorts by the latter.
    const std::string id = std::to_string(m_storage.nextSequence("cashMovements"));
    const json movement = {{"id", id},
                           {"idLocal", m_storage.nextSequence("cashMovements:" + companyId)},
                           {"idStation", stationId},
                           {"idShift", shift ? shift->value("idLocal", json()) : json()},
                           {"channel", "pos_" + companyId},
                           {"number", number},
                           {"prefix", prefix},
                           {"date", date.is_string() ? date : json(todayIn(company))},
                           {"control", input.value("control", json())},
                           {"amount", amount.toJson()},
                           {"type", type},
                           {"bankAccount", bankAccount},
                           {"categories", categories},
                           {"client", client},
                           {"costCenter", costCenter},
                           {"numberTemplate", numberTemplate},
                           {"paymentMethod", paymentMethod.is_string() ? paymentMethod : json("cash")},
                           {"observations", observations.is_string() ? observations : json()},
                           {"anotation", nullptr},
                           {"status", "open"},
                           {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
    // The movement is put before its key, so the key does not name a record that has yet to be
    // written. An empty `localId` gets no key, and its request is not recognised when repeated.
    m_storage.put("cashMovements", companyId, id, movement);
    if (!localId.empty()) m_storage.put("cashMovementKeys", companyId, localId, {{"id", id}});
    m_service.publish("onCreatePayment", companyId, movement);
    return movement;
}

json CashMovements::list(const Session& session, const json& arguments) const {
    // Either permission is enough; the refusal needs both to be missing.
    if (!m_service.allowed(session, "payments", "retrieve-in") && !m_service.allowed(session, "payment", "index")) {
        throw gql::Error("No tienes permisos suficientes para ver detalles de los pagos", "Unauthorized");
    }
    const json idStation = arguments.value("idStation", json());
    m_service.stationOf(session, idStation);
    std::vector<json> movements;
    for (auto& movement : m_storage.list("cashMovements", session.companyId)) {
        if (stationIdOf(movement) == textOf(idStation)) movements.push_back(std::move(movement));
    }
    const json batch = arguments.value("batch", json());
    const bool ascending = batch.is_object() && batch.value("sortDirection", json()) == "asc";
    // A sort direction other than "asc", or none, gives descending order. The sort is stable, so
    // records with equal `idLocal` stay in storage order, and it runs before the page is cut.
    std::stable_sort(movements.begin(), movements.end(), [ascending](const json& a, const json& b) {
        return ascending ? idLocalOf(a) < idLocalOf(b) : idLocalOf(a) > idLocalOf(b);
    });
    return pageOf(movements, batch);
}

}  // namespace tendra::sandbox
