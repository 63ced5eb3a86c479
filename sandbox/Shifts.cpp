/*
 * Opens, closes and reports the cashier shifts of a station. GraphQL resolvers hand the session
 * and arguments to methods that check them, read records from storage and answer JSON. Figures
 * follow one path: the records naming the shift are picked out, each is added to a set of totals
 * with the company's ledger as reference, and the result becomes JSON. An open shift has its
 * figures worked out afresh on reading, while closing stores them once they match what the client
 * sent. Opening and closing share a mutex, because each looks for an open shift and then writes.
 */
#include "Shifts.h"

#include "Service.h"
#include "Sessions.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Decimal.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <any>
#include <map>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

// The context must hold exactly a `const Session*`: any other type makes `any_cast` throw
// `std::bad_any_cast`, and the pointer is dereferenced without a check, so it must not be null.
const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// UTC with milliseconds and a closing Z, a form `momentOf` reads back when `history` filters by
// the start of a shift.
std::string nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

// A whole number from a number or numeric text; nullopt for anything else.
std::optional<long long> wholeNumberOf(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
    if (!value.is_string()) return std::nullopt;
    bool ok = false;
    // Text is trimmed and must then be a whole number in full: " 12 " gives 12, while "12.5" and
    // "12a" give nullopt. JSON numbers with a fraction part never get this far, being neither
    // integers nor strings.
    const long long number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(number) : std::nullopt;
}

Decimal amountOf(const json& value) { return Decimal::fromJson(value, Decimal()); }

// The rows [start, end) a `batch` {start, limit} asks of `size` rows.
struct Bounds {
    // `start` stays as the client asked, even beyond the last row, so code that indexes rows must
    // clamp it first. `end` never exceeds the number of rows.
    long long start = 0, end = 0, limit = 0;
};
Bounds boundsOf(std::size_t size, const json& batch) {
    const long long total = static_cast<long long>(size);
    Bounds b;
    std::optional<long long> limit;
    if (batch.is_object()) {
        b.start = std::max(0LL, wholeNumberOf(batch.value("start", json())).value_or(0));
        limit = wholeNumberOf(batch.value("limit", json()));
        // A negative limit counts as no limit, which means all the rows from `start` on. Zero is
        // kept and gives an empty page.
        if (limit && *limit < 0) limit.reset();
    }
    // For 5 rows, {start: 3, limit: 10} gives first 3, end 5 and limit 10. With {start: 8} and no
    // limit, first and end are both 5, so the page is empty and the limit is reported as 0, while
    // `start` remains 8.
    const long long first = std::min(b.start, total);
    b.end = limit ? std::min(total, first + *limit) : total;
    b.end = std::max(b.end, first);
    b.limit = limit ? *limit : b.end - first;
    return b;
}

json metadataOf(std::size_t size, const Bounds& b) {
    const long long total = static_cast<long long>(size);
    // Rows are counted from the clamped start, so a page beyond the end has 0 rows rather than a
    // negative number. With 5 rows and start 8, `from` and `to` are both 8 and `hasNextPage` is
    // false; with start 0 and limit 2, `to` is 2 and `hasNextPage` is true.
    const long long rows = b.end - std::min(b.start, total);
    const long long to = b.start + rows;
    return {{"total", total}, {"from", b.start}, {"to", to}, {"limit", b.limit}, {"hasNextPage", to < total}};
}

// ---- totals ------------------------------------------------------------------------------------

struct CustomMethodTotal {
    json idLocal;
    json name;
    Decimal total;
};
struct CurrencyTotal {
    std::string code;
    json symbol;
    Decimal total;
};

// What a shift adds up: sales per means of payment (tips taken out), sales left on credit, the tips
// per means, cash movements, refunds, the company's own payment methods and foreign currencies.
struct Totals {
    // `sales` is the sum of the documents without their tips, however they were paid. It is not
    // among `closeFigures`, so `dataOf` adds it by hand, and it is neither stored on the shift nor
    // asked for when closing.
    Decimal cash, debit, credit, transfer, sales, creditSales, refunds, inPayment, outPayment;
    Decimal tipsCash, tipsDebit, tipsCredit, tipsTransfer;
    std::vector<CustomMethodTotal> custom;
    std::vector<CurrencyTotal> currencies;
};

// The figures a close sends and the service checks, by name.
const std::vector<std::pair<const char*, Decimal Totals::*>>& closeFigures() {
    // Pointers to members let `storeTotals`, `dataOf` and `close` walk the same list. An entry
    // added here is at once stored on shifts, answered by `getShiftPayments` and required from
    // each client that closes a shift, so both sides have to know it.
    static const std::vector<std::pair<const char*, Decimal Totals::*>> figures = {
        {"cash", &Totals::cash},
        {"debit", &Totals::debit},
        {"credit", &Totals::credit},
        {"transfer", &Totals::transfer},
        {"refunds", &Totals::refunds},
        {"inPayment", &Totals::inPayment},
        {"outPayment", &Totals::outPayment},
        {"creditSales", &Totals::creditSales},
        {"tipsTotalCash", &Totals::tipsCash},
        {"tipsTotalDebit", &Totals::tipsDebit},
        {"tipsTotalCredit", &Totals::tipsCredit},
        {"tipsTotalTransfer", &Totals::tipsTransfer},
    };
    return figures;
}

// `currencies` as the client reads it: the JSON text of code → {total, symbol}.
std::string currenciesText(const Totals& totals) {
    json map = json::object();
    for (const auto& c : totals.currencies) map[c.code] = {{"total", c.total.toJson()}, {"symbol", c.symbol}};
    return map.dump();
}

json customMethodsOf(const Totals& totals) {
    json list = json::array();
    for (const auto& m : totals.custom) list.push_back({{"idLocal", m.idLocal}, {"name", m.name}, {"totalSales", m.total.toJson()}});
    return list;
}

// The figures kept on a shift record.
void storeTotals(json& shift, const Totals& totals) {
    for (const auto& [name, member] : closeFigures()) shift[name] = (totals.*member).toJson();
    shift["customPaymentMethods"] = customMethodsOf(totals);
    shift["currencies"] = currenciesText(totals);
}

// The running totals `getShiftPayments` answers.
json dataOf(const Totals& totals) {
    json data = json::object();
    for (const auto& [name, member] : closeFigures()) data[name] = (totals.*member).toJson();
    data["sales"] = totals.sales.toJson();
    data["customPaymentMethods"] = customMethodsOf(totals);
    data["currencies"] = currenciesText(totals);
    return data;
}

// What a company's records are read against: its main currency, the symbols of its currencies,
// its own payment methods (by `idLocal`) and each station's cash account (by station id).
struct Ledger {
    std::string mainCurrency;
    std::map<std::string, json> symbols;
    std::map<std::string, json> customMethods;
    std::map<std::string, std::string> cashAccounts;
};

bool isBuiltInMethod(const std::string& name) {
    static const char* const names[] = {"Efectivo", "Tarjeta débito", "Tarjeta crédito", "Transferencia", "Combinado",
                                        "cash",     "debit",          "credit",          "transfer",      "combined"};
    // The comparison is exact, accents and capitals included. A method found here stays out of the
    // ledger's own methods, so a payment that refers to it is counted under plain transfer and not
    // in `customPaymentMethods`.
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

Ledger ledgerOf(const Storage& storage, const std::string& companyId) {
    Ledger ledger;
    const json company = storage.get("companies", "_", companyId).value_or(json::object());
    const json currency = company.value("currency", json());
    // The company's currency may be an object with a `code` or the bare code; both end up as text
    // that `addDocument` can compare with a document's currency.
    ledger.mainCurrency = currency.is_object() ? textOf(currency.value("code", json())) : textOf(currency);
    for (const auto& record : storage.list("currencies", companyId)) {
        ledger.symbols[textOf(record.value("code", json()))] = record.value("symbol", json());
    }
    for (const auto& method : storage.list("paymentMethods", companyId)) {
        if (isBuiltInMethod(textOf(method.value("name", json())))) continue;
        std::string key = textOf(method.value("idLocal", json()));
        // Payments name a method by its `idLocal`, so that is the key; a method without one is
        // filed under its `id` instead.
        if (key.empty()) key = textOf(method.value("id", json()));
        ledger.customMethods[key] = method;
    }
    for (const auto& station : storage.list("stations", companyId)) {
        // `idCash` may be the account itself, as {"id": "7"}, or just its id, "7". Both give "7",
        // the text that refund entries are compared with. A station without a cash account gets an
        // entry that `addRecord` treats as having no drawer when it is empty.
        const json cash = station.value("idCash", json());
        ledger.cashAccounts[textOf(station.value("id", json()))] = textOf(cash.is_object() ? cash.value("id", json()) : cash);
    }
    return ledger;
}

enum class Means { Cash, Debit, Credit, Transfer };

// The client's names of the means of payment; anything else is paid like a transfer.
Means meansOf(const std::string& method) {
    if (method == "cash") return Means::Cash;
    if (method == "debit-card") return Means::Debit;
    if (method == "credit-card") return Means::Credit;
    return Means::Transfer;
}

// Returned by reference so that the caller adds to the figure in place. Transfer leaves the switch
// for the final return, which gives the function a result on every path.
Decimal& bucket(Totals& totals, Means means) {
    switch (means) {
        case Means::Cash: return totals.cash;
        case Means::Debit: return totals.debit;
        case Means::Credit: return totals.credit;
        case Means::Transfer: break;
    }
    return totals.transfer;
}

Decimal& tipBucket(Totals& totals, Means means) {
    switch (means) {
        case Means::Cash: return totals.tipsCash;
        case Means::Debit: return totals.tipsDebit;
        case Means::Credit: return totals.tipsCredit;
        case Means::Transfer: break;
    }
    return totals.tipsTransfer;
}

// A sale document: each payment counts under its means (a transfer made with one of the company's
// own methods, named by `idPaymentMethodLocal`, under that method); the tip, which the document's
// total and payments include, is taken out of the payments of the means it was paid with and
// counted apart; what the payments leave unpaid is a sale on credit.
void addDocument(Totals& totals, const Ledger& ledger, const json& document) {
    struct Part {
        Means means;
        // Points into the ledger's map, which is constant here and outlives the call, so no copy
        // of the method is needed.
        const json* custom;  // the company's method, or null
        Decimal amount;
    };
    // Payments are gathered first and added to the totals only after the tips have been taken out.
    // Take a total of 110 with a cash tip of 10, paid with 60 in cash and 30 by credit card:
    // `tipsCash` gets 10, `cash` 50, `credit` 30, `sales` 100 and `creditSales` 20. The three
    // parts of the sale, 50, 30 and 20, again make 100.
    std::vector<Part> parts;
    const Decimal total = amountOf(document.value("total", json()));
    Decimal paid;
    const json payments = document.value("payments", json());
    if (payments.is_array()) {
        for (const json& payment : payments) {
            if (!payment.is_object()) continue;
            const Decimal amount = amountOf(payment.value("amount", json()));
            if (amount.sign() <= 0) continue;
            // `paid` takes the full amount, tip included, because it is later compared with a
            // total that includes the tip as well.
            paid += amount;
            const Means means = meansOf(textOf(payment.value("paymentMethod", json())));
            const json* custom = nullptr;
            // Since `meansOf` turns every name it doesn't know into a transfer, such payments are
            // looked up too. A cash or card payment stays in its own bucket even if it carries an
            // `idPaymentMethodLocal`.
            if (means == Means::Transfer) {
                const auto it = ledger.customMethods.find(textOf(payment.value("idPaymentMethodLocal", json())));
                if (it != ledger.customMethods.end()) custom = &it->second;
            }
            parts.push_back({means, custom, amount});
        }
    }
    Decimal tips;
    const json tip = document.value("tip", json());
    if (tip.is_array()) {
        for (const json& entry : tip) {
            if (!entry.is_object()) continue;
            const Decimal amount = amountOf(entry.value("amount", json()));
            if (amount.sign() <= 0) continue;
            const Means means = meansOf(textOf(entry.value("paymentMethod", json())));
            tipBucket(totals, means) += amount;
            tips += amount;
            // The tip is drawn from the payments of the same means in their order, none going
            // below zero. A cash tip of 8 against cash payments of 5 and 20 leaves 0 and 17. Only
            // the means is compared, so a transfer tip may come out of a payment made with one of
            // the company's own methods. If no payment matches, the tip is still counted as a tip
            // and no payment is reduced.
            Decimal remaining = amount;
            for (Part& part : parts) {
                if (part.means != means || remaining.sign() <= 0) continue;
                const Decimal taken = std::min(part.amount, remaining);
                part.amount -= taken;
                remaining -= taken;
            }
        }
    }
    // By now the amounts are free of tips, which is why this can't be merged into the loop that
    // reads the payments.
    for (const Part& part : parts) {
        if (!part.custom) {
            bucket(totals, part.means) += part.amount;
            continue;
        }
        const json idLocal = part.custom->contains("idLocal") ? part.custom->at("idLocal") : part.custom->value("id", json());
        auto it = std::find_if(totals.custom.begin(), totals.custom.end(),
                               [&](const CustomMethodTotal& m) { return textOf(m.idLocal) == textOf(idLocal); });
        // An entry is made the first time a method is paid with, so the list holds just the
        // methods in use, in order of appearance.
        if (it == totals.custom.end()) {
            totals.custom.push_back({idLocal, part.custom->value("name", json()), Decimal()});
            it = std::prev(totals.custom.end());
        }
        it->total += part.amount;
    }
    const Decimal sale = total - tips;
    totals.sales += sale;
    // Both sides include the tip, so the difference is the unpaid part of the document. A total of
    // 110 with 90 paid adds 20; a document paid in full or overpaid adds nothing.
    if (total > paid) totals.creditSales += total - paid;

    const json currency = document.value("currency", json());
    const std::string code = currency.is_object() ? textOf(currency.value("code", json())) : std::string();
    // This is a breakdown on top of the other figures: the same `sale` has already gone into
    // `totals.sales`, and the amount is added as the document states it, without conversion. A
    // currency that isn't an object with a `code` is taken as the main one and gets no entry.
    if (!code.empty() && code != ledger.mainCurrency) {
        auto it = std::find_if(totals.currencies.begin(), totals.currencies.end(), [&](const CurrencyTotal& c) { return c.code == code; });
        if (it == totals.currencies.end()) {
            const auto symbol = ledger.symbols.find(code);
            // A currency missing from the company's list shows its code in place of a symbol.
            totals.currencies.push_back({code, symbol != ledger.symbols.end() ? symbol->second : json(code), Decimal()});
            it = std::prev(totals.currencies.end());
        }
        it->total += sale;
    }
}

// The kinds of records `getShiftPayments` reads, by `type`, and where they are kept.
std::optional<std::string> collectionOf(const std::string& type) {
    // The names returned here must agree with those `addRecord` tells apart, because it handles
    // any name other than the first two as refunds.
    if (type == "invoices") return "invoices";
    if (type == "cash-management") return "cashMovements";
    if (type == "refunds") return "refunds";
    return std::nullopt;
}

void addRecord(Totals& totals, const Ledger& ledger, const std::string& collection, const json& record) {
    if (collection == "invoices") {
        addDocument(totals, ledger, record);
    } else if (collection == "cashMovements") {
        // Movements of another type than "in" or "out" change no figure.
        const std::string type = textOf(record.value("type", json()));
        if (type == "in") totals.inPayment += amountOf(record.value("amount", json()));
        if (type == "out") totals.outPayment += amountOf(record.value("amount", json()));
    } else {
        // What leaves the drawer: the money paid back from the station's cash account. Credits
        // to sale documents, positive balances and money from other accounts stay out.
        const auto cash = ledger.cashAccounts.find(stationIdOf(record));
        // With "7" as the station's cash account, a refund with entries of 30 from account "7" and
        // 20 from account "9" adds 30. When the station is unknown or has no cash account, the
        // refund adds nothing.
        const json moneyBack = record.value("refunds", json());
        if (cash == ledger.cashAccounts.end() || cash->second.empty() || !moneyBack.is_array()) return;
        for (const json& entry : moneyBack) {
            if (!entry.is_object()) continue;
            const json account = entry.value("account", json());
            if (textOf(account.is_object() ? account.value("id", json()) : account) != cash->second) continue;
            totals.refunds += amountOf(entry.value("amount", json()));
        }
    }
}

// The records of a collection that belong to the shift (its `idLocal` as `idShift`, its station),
// voided ones left out, in the order they were created.
std::vector<json> recordsOf(const Storage& storage, const std::string& companyId, const std::string& collection,
                            const json& shift) {
    // `idLocal` is numbered per company, not per station, and records carry that number rather
    // than the shift's `id`. Both sides of each comparison go through `textOf`.
    const std::string idLocal = textOf(shift.value("idLocal", json()));
    const std::string station = textOf(shift.value("idStation", json()));
    std::vector<json> records;
    for (auto& record : storage.list(collection, companyId)) {
        if (textOf(record.value("idShift", json())) != idLocal || stationIdOf(record) != station) continue;
        if (textOf(record.value("status", json())) == "void") continue;
        records.push_back(std::move(record));
    }
    return records;
}

Totals totalsOf(const Storage& storage, const std::string& companyId, const json& shift) {
    // The ledger is built once and serves all three collections. Nothing is cached between calls:
    // each one lists the company's records again, so the totals reflect what is stored at that
    // moment.
    const Ledger ledger = ledgerOf(storage, companyId);
    Totals totals;
    for (const char* collection : {"invoices", "cashMovements", "refunds"}) {
        for (const auto& record : recordsOf(storage, companyId, collection, shift)) addRecord(totals, ledger, collection, record);
    }
    return totals;
}

// The station's shifts, open and closed.
std::vector<json> shiftsOfStation(const Storage& storage, const std::string& companyId, const std::string& stationId) {
    std::vector<json> shifts;
    for (auto& shift : storage.list("shifts", companyId)) {
        if (textOf(shift.value("idStation", json())) == stationId) shifts.push_back(std::move(shift));
    }
    return shifts;
}

// A shift without a readable number counts as 0 and so ranks as the oldest.
long long idLocalOf(const json& shift) { return wholeNumberOf(shift.value("idLocal", json())).value_or(0); }

// An ISO moment of a report filter; a date alone is the start of that day, or its end for the end
// of a period. Texts without an offset are UTC.
std::optional<QDateTime> momentOf(const json& value, bool endOfDay) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    // Ten characters are taken as a date alone. As the end of a period it becomes 23:59:59.999, so
    // that a shift started during that last day still falls within it.
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid()) return std::nullopt;
        return endOfDay ? QDateTime(date, QTime(23, 59, 59, 999), QTimeZone::utc()) : QDateTime(date, QTime(0, 0), QTimeZone::utc());
    }
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid()) moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid()) return std::nullopt;
    // Qt marks a text without an offset as local time. Setting the zone keeps the clock reading
    // and changes only what it refers to, so 08:00 becomes 08:00 UTC whatever zone the machine
    // runs in.
    if (moment.timeSpec() == Qt::LocalTime) moment.setTimeZone(QTimeZone::utc());
    return moment;
}

}  // namespace

// A plain `idStation` wins; the `id` inside a `station` object is used only when that is empty.
// Anything that is not an object gives an empty id.
std::string stationIdOf(const json& record) {
    if (!record.is_object()) return {};
    std::string id = textOf(record.value("idStation", json()));
    if (id.empty()) {
        const json station = record.value("station", json());
        if (station.is_object()) id = textOf(station.value("id", json()));
    }
    return id;
}

// Returns the first open shift it meets; `open` keeps it to one per station. It takes no lock
// itself, so a caller that goes on to write must already hold `m_mutex`, as `open` and `close` do.
std::optional<json> openShiftOf(const Storage& storage, const std::string& companyId, const std::string& stationId) {
    for (auto& shift : shiftsOfStation(storage, companyId, stationId)) {
        if (shift.value("status", json()) == "open") return std::move(shift);
    }
    return std::nullopt;
}

json pageOf(const std::vector<json>& all, const json& batch) {
    const Bounds bounds = boundsOf(all.size(), batch);
    json rows = json::array();
    // The index starts from the clamped value, since `bounds.start` may lie beyond the last row. A
    // page past the end comes back with an empty `data` array and its metadata.
    for (long long i = std::min<long long>(bounds.start, static_cast<long long>(all.size())); i < bounds.end; ++i) rows.push_back(all[i]);
    return {{"data", rows}, {"metadata", metadataOf(all.size(), bounds)}};
}

// The resolvers capture `this`, so this object must live as long as the schema can call them. An
// argument left out reaches the methods as a null value, which they have to handle themselves.
void Shifts::registerGraphql(gql::Schema& schema) {
    schema.query("getShiftStatus", {"idStation"}, [this](const gql::Field& field, const std::any& context) {
        return status(sessionOf(context), field.arguments.value("idStation", json()));
    });
    schema.query("getShift", {"id"}, [this](const gql::Field& field, const std::any& context) {
        return shift(sessionOf(context), field.arguments.value("id", json()));
    });
    schema.query("getShiftPayments", {"id", "idStation", "type", "batch", "includeMetadata"},
                 [this](const gql::Field& field, const std::any& context) { return payments(sessionOf(context), field.arguments); });
    schema.query("allShifts", {"idStation", "batch", "includeMetadata"}, [this](const gql::Field& field, const std::any& context) {
        return history(sessionOf(context), field.arguments, false);
    });
    schema.query("shiftsReport", {"idStation", "batch", "includeMetadata", "filter"},
                 [this](const gql::Field& field, const std::any& context) { return history(sessionOf(context), field.arguments, true); });
    schema.mutation("openShift", {"shift"}, [this](const gql::Field& field, const std::any& context) {
        return open(sessionOf(context), field.arguments.value("shift", json()));
    });
    schema.mutation("closeShift", {"shift"}, [this](const gql::Field& field, const std::any& context) {
        return close(sessionOf(context), field.arguments.value("shift", json()));
    });
}

json Shifts::status(const Session& session, const json& idStation) const {
    // The result is dropped on purpose: the call is there to throw NotFound when the station is
    // not one of the caller's company.
    m_service.stationOf(session, idStation);
    std::optional<json> latest;
    for (auto& shift : shiftsOfStation(m_storage, session.companyId, textOf(idStation))) {
        if (shift.value("status", json()) == "open") {
            latest = std::move(shift);
            break;
        }
        // Without an open shift the closed one with the highest `idLocal` is the latest. A station
        // that has never had a shift answers null.
        if (!latest || idLocalOf(shift) > idLocalOf(*latest)) latest = std::move(shift);
    }
    if (!latest) return json();
    json status = json::object();
    for (const char* key : {"id", "idLocal", "start", "status", "startingAmount"}) status[key] = latest->value(key, json());
    return status;
}

json Shifts::open(const Session& session, const json& input) {
    if (!m_service.allowed(session, "pos-cashier", "open")) throw gql::Error("No tienes permiso para abrir turnos", "Unauthorized");
    if (!input.is_object()) throw gql::Error("Los datos del turno son obligatorios", "InvalidInput");
    const json idStation = input.value("idStation", json());
    const json station = m_service.stationOf(session, idStation);
    const std::string stationId = textOf(idStation);
    if (!isActiveStation(station)) throw gql::Error("La terminal está inactiva", "InvalidInput");
    // Two devices opening the same station at once: the check and the write are one step.
    std::lock_guard lock(m_mutex);
    if (openShiftOf(m_storage, session.companyId, stationId)) {
        throw gql::Error("Ya hay un turno abierto en esta terminal", "ShiftAlreadyOpen");
    }
    // The amount is stored as given (number or numeric text); it only has to be a decimal ≥ 0.
    const json startingAmount = input.value("startingAmount", json());
    const auto amount = Decimal::fromJson(startingAmount);
    if (!amount || *amount < Decimal(0)) {
        throw gql::Error("La base inicial debe ser un número mayor o igual a cero", "InvalidInput");
    }
    const std::string bankId = textOf(input.value("baseBank", json()));
    // An empty `baseBank` skips the lookup and ends in the same error as an unknown or inactive
    // account, so the account is mandatory even when the starting amount is zero.
    const auto bank = bankId.empty() ? std::nullopt : m_storage.get("banks", session.companyId, bankId);
    if (!bank || textOf(bank->value("status", json())) != "active") {
        throw gql::Error("La cuenta de la base inicial debe ser una cuenta bancaria activa", "InvalidInput");
    }

    // Numbers are drawn only after every check has passed, so a refused opening uses none up. This
    // sequence belongs to the company and is shared by its stations, so the shifts of one station
    // may skip numbers.
    const std::int64_t idLocal = m_storage.nextSequence("shifts:" + session.companyId);
    // One sequence for every company, so that shift ids never collide.
    const std::string id = std::to_string(m_storage.nextSequence("shifts"));
    json shift = {{"id", id},
                  {"idLocal", idLocal},
                  {"idCompany", session.companyId},
                  {"idStation", stationId},
                  {"channel", "pos_" + session.companyId},
                  {"start", nowIso()},
                  {"end", nullptr},
                  {"status", "open"},
                  {"startingAmount", startingAmount},
                  {"baseBank", bankId}};
    // Empty totals give a new shift the same figure fields as a closed one. They stay as they are
    // in storage until `close` overwrites them; `shift` works out the current ones when asked.
    storeTotals(shift, Totals{});
    shift["observations"] = nullptr;
    shift["costCenter"] = nullptr;
    // Stored before it is published, so a subscriber that reacts by reading the shift finds it.
    m_storage.put("shifts", session.companyId, id, shift);
    m_service.publish("onOpenShift", session.companyId, shift);
    return shift;
}

json Shifts::close(const Session& session, const json& input) {
    if (!m_service.allowed(session, "pos-cashier", "close")) throw gql::Error("No tienes permiso para cerrar turnos", "Unauthorized");
    if (!input.is_object()) throw gql::Error("Los datos del turno son obligatorios", "InvalidInput");
    const json idStation = input.value("idStation", json());
    m_service.stationOf(session, idStation);
    const std::string stationId = textOf(idStation);
    const std::string localId = textOf(input.value("localId", json()));
    if (localId.size() > 64) throw gql::Error("localId es demasiado largo", "InvalidInput");

    std::lock_guard lock(m_mutex);
    // A retry of a close whose answer was lost gets that close.
    if (!localId.empty()) {
        // This has to come before the search for an open shift. By the time of a retry the shift
        // is already closed, so the search would fail or, worse, find a newer shift and close that
        // one. The station must match too, so an identifier used at one station doesn't answer for
        // another. The figures sent with the retry are not looked at.
        if (const auto done = m_storage.get("shiftCloses", session.companyId, localId);
            done && textOf(done->value("idStation", json())) == stationId) {
            if (auto closed = m_storage.get("shifts", session.companyId, textOf(done->value("shift", json())))) return *closed;
        }
    }
    auto shift = openShiftOf(m_storage, session.companyId, stationId);
    if (!shift) throw gql::Error("No hay un turno abierto en esta terminal", "NoOpenShift");

    // The figures the cashier saw must be the service's own: anything created since (a sale on
    // another device, a cash movement) would otherwise be closed unseen.
    std::vector<std::pair<Decimal, Decimal Totals::*>> sent;
    for (const auto& [name, member] : closeFigures()) {
        // Every figure is required, even one that is zero, and all are parsed before the totals
        // are worked out, so an incomplete request fails as InvalidInput and not as a change of
        // totals.
        const auto value = Decimal::fromJson(input.value(name, json()));
        if (!value) throw gql::Error(std::string("El valor ") + name + " del turno es obligatorio y debe ser un número", "InvalidInput");
        sent.emplace_back(*value, member);
    }
    const Totals totals = totalsOf(m_storage, session.companyId, *shift);
    for (const auto& [value, member] : sent) {
        if (value != totals.*member) {
            throw gql::Error("Los valores del turno cambiaron: vuelve a cargarlos antes de cerrar", "ShiftTotalsChanged");
        }
    }

    json closed = *shift;
    // What is stored are the service's own totals, which also bring the custom methods and
    // currencies that the client doesn't send as figures.
    storeTotals(closed, totals);
    closed["end"] = nowIso();
    closed["status"] = "closed";
    const json observations = input.value("observations", json());
    closed["observations"] = observations.is_string() ? observations : json();
    closed["costCenter"] = input.value("costCenter", json());
    if (!localId.empty()) closed["localId"] = localId;
    const std::string id = textOf(closed.value("id", json()));
    m_storage.put("shifts", session.companyId, id, closed);
    // Links the client's identifier to the shift for the lookup at the start of this method.
    // Without a `localId` nothing is kept, and a second close is answered with NoOpenShift.
    if (!localId.empty()) m_storage.put("shiftCloses", session.companyId, localId, {{"shift", id}, {"idStation", stationId}});
    m_service.publish("onCloseShift", session.companyId, closed);
    return closed;
}

json Shifts::shift(const Session& session, const json& id) const {
    const std::string key = textOf(id);
    auto shift = key.empty() ? std::nullopt : m_storage.get("shifts", session.companyId, key);
    if (!shift) throw gql::Error("El turno no existe", "NotFound");
    // The fresh totals go into the copy being returned and are not written back. A closed shift
    // keeps the figures stored when it was closed, even if its records change later.
    if (shift->value("status", json()) == "open") storeTotals(*shift, totalsOf(m_storage, session.companyId, *shift));
    return *shift;
}

json Shifts::payments(const Session& session, const json& arguments) const {
    const json idStation = arguments.value("idStation", json());
    m_service.stationOf(session, idStation);
    const std::string id = textOf(arguments.value("id", json()));
    const auto shift = id.empty() ? std::nullopt : m_storage.get("shifts", session.companyId, id);
    // A shift of the same company but another station is reported as not found, just like an
    // unknown id.
    if (!shift || textOf(shift->value("idStation", json())) != textOf(idStation)) {
        throw gql::Error("El turno no existe en esta terminal", "NotFound");
    }
    const std::string type = textOf(arguments.value("type", json()));
    const auto collection = collectionOf(type);
    if (!collection) throw gql::Error("type debe ser invoices, cash-management o refunds", "InvalidInput");

    const std::vector<json> records = recordsOf(m_storage, session.companyId, *collection, *shift);
    const Bounds bounds = boundsOf(records.size(), arguments.value("batch", json()));
    // Cash movements are added from their own `type` and `amount` alone, so the reads that build
    // the ledger can be spared.
    const Ledger ledger = *collection == "cashMovements" ? Ledger{} : ledgerOf(m_storage, session.companyId);
    Totals totals;
    // Only the requested page is added up, so a client gets the whole by summing its pages. With
    // 250 invoices and a limit of 100, it asks from 0, 100 and 200; the last answer has `to` 250
    // and `hasNextPage` false.
    for (long long i = std::min<long long>(bounds.start, static_cast<long long>(records.size())); i < bounds.end; ++i) {
        addRecord(totals, ledger, *collection, records[i]);
    }
    return {{"data", dataOf(totals)}, {"metadata", metadataOf(records.size(), bounds)}};
}

json Shifts::history(const Session& session, const json& arguments, bool report) const {
    if (!m_service.allowed(session, "pos-cashier", "index")) {
        throw gql::Error("No tienes permiso para ver los cierres de turno anteriores", "Unauthorized");
    }
    const json idStation = arguments.value("idStation", json());
    m_service.stationOf(session, idStation);

    std::optional<QDateTime> from, to;
    if (report) {
        const json filter = arguments.value("filter", json());
        if (!filter.is_null() && !filter.is_object()) throw gql::Error("filter debe ser un objeto", "InvalidInput");
        // Each turn fills one end of the period through its pointer. An end that is missing or
        // null stays unset and leaves the period open on that side.
        for (auto [key, bound, endOfDay] : {std::tuple{"startDate", &from, false}, std::tuple{"endDate", &to, true}}) {
            const json value = filter.is_object() ? filter.value(key, json()) : json();
            if (value.is_null()) continue;
            *bound = momentOf(value, endOfDay);
            if (!*bound) throw gql::Error(std::string(key) + " debe ser una fecha ISO", "InvalidInput");
        }
    }
    std::vector<json> closed;
    for (auto& shift : shiftsOfStation(m_storage, session.companyId, textOf(idStation))) {
        if (shift.value("status", json()) != "closed") continue;
        if (from || to) {
            // The moment a shift started decides, with both ends included, so one that began
            // within the period counts even if it was closed after it. Once a filter is set, a
            // shift whose start can't be read is left out.
            const auto start = momentOf(shift.value("start", json()), false);
            if (!start || (from && *start < *from) || (to && *start > *to)) continue;
        }
        closed.push_back(std::move(shift));
    }
    const json batch = arguments.value("batch", json());
    // Newest first unless the direction is exactly "asc". Sorting happens before the page is cut,
    // so pages follow one another in a single order.
    const bool ascending = batch.is_object() && batch.value("sortDirection", json()) == "asc";
    std::stable_sort(closed.begin(), closed.end(), [ascending](const json& a, const json& b) {
        return ascending ? idLocalOf(a) < idLocalOf(b) : idLocalOf(a) > idLocalOf(b);
    });
    return pageOf(closed, batch);
}

}  // namespace tendra::sandbox
