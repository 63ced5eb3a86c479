/*
 * Creates refunds (credit notes), lists them, finds the sale documents a client still owes on, and
 * stamps or emails a stored refund over REST. Creation checks the whole input first, then takes a
 * number, works out the new balances in memory, asks for a stamp if wanted, and finally writes the
 * documents and the refund and publishes the event. One mutex covers creation and later stamping,
 * so balance checks and writes do not interleave. GraphQL calls report problems by throwing
 * gql::Error, while the REST calls answer with a status and a code.
 */
#include "Refunds.h"

#include "Faults.h"
#include "InvoiceMail.h"
#include "Invoices.h"
#include "SaleAmounts.h"
#include "Service.h"
#include "Sessions.h"
#include "Shifts.h"
#include "Stamps.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include "core/Decimal.h"
#include "core/Json.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <any>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

const Session& sessionOf(const std::any& context) { return *std::any_cast<const Session*>(context); }

// The id a reference carries: the value itself, or its `id` when it is a record.
std::string referenceOf(const json& value) { return textOf(value.is_object() ? value.value("id", json()) : value); }

json member(const json& record, const char* key) { return record.is_object() ? record.value(key, json()) : json(); }

QTimeZone zoneOf(const json& company) {
    const QTimeZone zone(QByteArray::fromStdString(textOf(member(company, "timezone"))));
    // A missing or unknown time zone falls back to UTC, so dates can still be worked out for such
    // a company.
    return zone.isValid() ? zone : QTimeZone::utc();
}

QDateTime nowIn(const json& company) { return QDateTime::currentDateTimeUtc().toTimeZone(zoneOf(company)); }

int decimalsOf(const json& company) {
    const json precision = member(company, "decimalPrecision");
    // A missing or non-integer precision means whole amounts. Values outside 0 to 10 are pulled to
    // the nearest end, so 12 becomes 10 and -1 becomes 0.
    return precision.is_number_integer() ? std::clamp(precision.get<int>(), 0, 10) : 0;
}

// Spain: the company's documents go through the Basque TicketBAI service (electronic invoicing from
// the province of Bizkaia).
bool usesTicketBai(const json& company) {
    // The three conditions must hold together. The setting has to be the JSON boolean true; the
    // text "true" does not count.
    return textOf(member(company, "applicationVersion")) == "spain" &&
           member(member(company, "settings"), "electronicInvoicing") == true &&
           textOf(member(member(company, "address"), "province")) == "Bizkaia";
}

// A member the client sends as JSON text (a line's discount or reference): the value it holds;
// text that is not JSON stays as it is.
json fromJsonText(const json& value) {
    if (!value.is_string()) return value;
    const std::string& text = value.get_ref<const std::string&>();
    const json parsed = parseJson(text);
    // Text such as "10" or "{\"discount\": 5}" becomes the number or the object, while plain words
    // fail to parse and are returned unchanged.
    return parsed.is_discarded() ? value : parsed;
}

// A line's discount percentage: a number, numeric text, or a record whose `discount` holds it
// (Costa Rica's discount with its nature); 0 when there is none. nullopt when unreadable.
std::optional<Decimal> discountOf(const json& value) {
    if (value.is_null()) return Decimal();
    // A record is unwrapped by calling this again on its member, so {"discount": "10"} reads as 10
    // and a record without the member reads as 0.
    if (value.is_object()) return discountOf(value.value("discount", json()));
    return Decimal::fromJson(value);
}

bool acceptedStatus(const json& stamp) {
    // Only the start of the status is compared, so longer statuses that begin with this text count
    // as accepted too.
    return textOf(member(stamp, "legalStatus")).rfind("STAMPED_AND_ACCEPTED", 0) == 0;
}

std::string numberText(const json& document) {
    const json numbering = member(document, "numberTemplate");
    // Used to name a document in error messages. The full number is preferred, then prefix and
    // number joined, as "FV" and "12" give "FV12", and the id is the last resort.
    std::string full = textOf(member(numbering, "fullNumber"));
    if (full.empty()) full = textOf(member(numbering, "prefix")) + textOf(member(numbering, "number"));
    return full.empty() ? textOf(member(document, "id")) : full;
}

json money(const Decimal& value, int decimals) { return value.round(decimals).toJson(); }

long long idLocalOf(const json& record) {
    const json value = member(record, "idLocal");
    // Records without a whole-number idLocal count as 0, so list places them with the oldest.
    return value.is_number_integer() ? value.get<long long>() : 0;
}

// A line of a refund as the service keeps it: the item's catalogue name, unit and product key, the
// numbers as numbers, the discount and reference read from their JSON text and the company's tax
// records; with the line's priced form.
struct RefundLine {
    json stored;
    PricedLine priced;
};

// Throws at the first thing wrong with the line. The item is looked up before the numbers are
// checked because the later messages name the product. Nothing is written here, so a bad line
// leaves no trace.
RefundLine refundLineOf(const Storage& storage, const std::string& companyId, const json& line) {
    if (!line.is_object()) throw gql::Error("Cada producto de la devolución es un objeto", "InvalidInput");
    const std::string id = referenceOf(line.value("id", json()));
    const auto item = id.empty() ? std::nullopt : storage.get("items", companyId, id);
    if (!item) throw gql::Error("El producto " + id + " no existe", "NotFound");
    const std::string name = textOf(item->value("name", json()));
    if (textOf(item->value("status", json())) == "inactive") {
        throw gql::Error("El producto " + name + " está desactivado, actívalo de nuevo para poder devolverlo", "InvalidInput");
    }
    const auto price = Decimal::fromJson(line.value("price", json()));
    // A price of zero is accepted, as for a free item, but a quantity of zero is refused below.
    if (!price || price->isNegative()) {
        throw gql::Error("El precio de " + name + " debe ser un número mayor o igual a cero", "InvalidInput");
    }
    const auto quantity = Decimal::fromJson(line.value("quantity", json()));
    if (!quantity || quantity->sign() <= 0) throw gql::Error("La cantidad de " + name + " debe ser mayor a cero", "InvalidInput");
    const json discountValue = fromJsonText(line.value("discount", json()));
    const auto discount = discountOf(discountValue);
    // Both ends are allowed: 0 and 100 pass, while 100.5, a negative value or unreadable text is
    // refused.
    if (!discount || discount->isNegative() || *discount > Decimal(100)) {
        throw gql::Error("El descuento de " + name + " debe estar entre 0 y 100", "InvalidInput");
    }
    json taxes = json::array();
    RefundLine out;
    const json lineTaxes = line.value("tax", json::array());
    if (!lineTaxes.is_array()) throw gql::Error("Los impuestos de " + name + " son una lista", "InvalidInput");
    for (const json& entry : lineTaxes) {
        const std::string taxId = referenceOf(entry);
        const auto tax = taxId.empty() ? std::nullopt : storage.get("taxes", companyId, taxId);
        if (!tax) throw gql::Error("El impuesto " + taxId + " no existe", "InvalidInput");
        // The company's own tax record is used, not what the client sent beside the id. The same
        // record goes into the stored line and the priced one, so the totals match the taxes
        // shown.
        taxes.push_back(*tax);
        out.priced.taxes.push_back(*tax);
    }
    const json inventory = item->value("inventory", json());
    out.priced.price = *price;
    out.priced.quantity = *quantity;
    out.priced.discount = *discount;
    // The discount is stored in the form it arrived in once its JSON text is read, possibly a
    // record with more members, while the priced line carries only the percentage.
    out.stored = {{"id", id},
                  {"name", name},
                  {"description", line.value("description", json())},
                  {"reference", fromJsonText(line.value("reference", json()))},
                  {"price", price->toJson()},
                  {"quantity", quantity->toJson()},
                  {"discount", discountValue.is_null() ? json(0) : discountValue},
                  {"tax", taxes},
                  {"unit", member(inventory, "unit")},
                  {"productKey", item->value("productKey", json())}};
    return out;
}

// The numbering record a document or refund answers with: the stored numeration (without its
// next number) carrying the number the document took.
json numberingRecord(const Storage& storage, const std::string& companyId, const json& taken) {
    if (!taken.is_object()) return taken;
    json record = storage.get("numerations", companyId, referenceOf(taken)).value_or(json::object());
    record.erase("nextInvoiceNumber");
    // The values the document took win over the stored numeration, so a numeration edited later
    // does not change the number or prefix of an older document.
    for (const auto& [key, value] : taken.items()) record[key] = value;
    return record;
}

// A sale document line as the refund wizard reads it: the catalogue's name and unit, the numbers
// as numbers, the discount percentage and the tax records.
json presentedLine(const Storage& storage, const std::string& companyId, const json& line) {
    // Unlike refundLineOf, this refuses nothing. It reads lines that are already stored, and a
    // product or tax that has since been removed must not keep the document from being shown.
    if (!line.is_object()) return line;
    const std::string id = referenceOf(line.value("id", json()));
    const json item = storage.get("items", companyId, id).value_or(json::object());
    json taxes = json::array();
    const json lineTaxes = line.value("tax", json::array());
    // A tax that is not in a list is wrapped into a list of one, and null entries are skipped, so
    // one loop handles the different forms.
    for (const json& entry : lineTaxes.is_array() ? lineTaxes : json::array({lineTaxes})) {
        if (entry.is_null()) continue;
        const auto tax = storage.get("taxes", companyId, referenceOf(entry));
        // A tax no longer in the catalogue is shown as the line holds it.
        taxes.push_back(tax ? *tax : entry);
    }
    json name = item.value("name", json());
    // The catalogue name comes first, then the line's own name, then its description.
    if (name.is_null()) name = line.value("name", line.value("description", json()));
    json unit = member(item.value("inventory", json()), "unit");
    if (unit.is_null()) unit = line.value("unit", json());
    const json quantity = line.value("quantity", json());
    // Unreadable numbers fall back instead of failing: the price to 0, the quantity to 1 and the
    // discount to 0.
    return {{"id", id},
            {"name", name},
            {"description", line.value("description", json())},
            {"price", Decimal::fromJson(line.value("price", json()), Decimal()).toJson()},
            {"quantity", Decimal::fromJson(quantity, Decimal(1)).toJson()},
            {"discount", discountOf(fromJsonText(line.value("discount", json()))).value_or(Decimal()).toJson()},
            {"tax", taxes},
            {"reference", fromJsonText(line.value("reference", json()))},
            {"unit", unit},
            {"productKey", item.value("productKey", json())}};
}

}  // namespace

void Refunds::registerGraphql(gql::Schema& schema) {
    schema.mutation("createRefund", {"refund"}, [this](const gql::Field& field, const std::any& context) {
        return create(sessionOf(context), field.arguments.value("refund", json()));
    });
    schema.query("allRefunds", {"idStation", "batch", "includeMetadata"}, [this](const gql::Field& field, const std::any& context) {
        return list(sessionOf(context), field.arguments);
    });
    // Both query names are served by the same method and give the same answer.
    for (const char* name : {"getClientInvoicesById", "getClientInvoices"}) {
        schema.query(name, {"idClient", "batch", "includeMetadata"}, [this](const gql::Field& field, const std::any& context) {
            return clientInvoices(sessionOf(context), field.arguments);
        });
    }
}

// Builds one refund in a fixed order: retry lookup, checks, number, balances, stamp, writes,
// event. A check added later belongs before the number is taken, because a throw after that point
// leaves a gap in the numbering.
json Refunds::create(const Session& session, const json& input) {
    const std::string& companyId = session.companyId;
    if (!m_service.allowed(session, "credit-notes", "add")) {
        throw gql::Error("No tienes permisos para agregar devoluciones", "Unauthorized");
    }
    if (!input.is_object()) throw gql::Error("Los datos de la devolución son obligatorios", "InvalidInput");
    const json localIdValue = input.value("localId", json());
    if (!localIdValue.is_null() && !localIdValue.is_string()) throw gql::Error("localId debe ser un texto", "InvalidInput");
    const std::string localId = textOf(localIdValue);
    // The length is counted in bytes, so accented letters in UTF-8 use more than one of the 64.
    if (localId.size() > 64) throw gql::Error("localId es demasiado largo", "InvalidInput");

    // Held until the refund is stored. Without it, two requests with the same localId could both
    // miss the lookup, or two refunds could each see the same open balance and together credit
    // more than it.
    std::lock_guard lock(m_mutex);
    // A retry of a request whose answer was lost gets the refund created then.
    if (!localId.empty()) {
        if (const auto done = m_storage.get("refundKeys", companyId, localId)) {
            // The earlier refund is returned without comparing the rest of the input, so a client
            // needs a fresh localId for each new refund. If the key points to a refund that is no
            // longer stored, creation goes on.
            if (auto refund = m_storage.get("refunds", companyId, textOf(done->value("id", json())))) return *refund;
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
    // The missing shift matters only when the company has shifts switched on. Otherwise the refund
    // is accepted and its idShift stays null.
    if (!shift && settings.is_object() && settings.value("shiftsEnabled", json()) == true) {
        throw gql::Error("No hay un turno abierto en esta terminal", "NoOpenShift");
    }
    const int decimals = decimalsOf(company);
    const std::string country = textOf(company.value("applicationVersion", json()));

    json date = input.value("date", json());
    if (date.is_null()) {
        // The default date is today in the company's time zone, not in UTC. At 02:00 UTC on 10 May
        // it is still 21:00 on 9 May in Bogotá, so the refund is dated 9 May.
        date = nowIn(company).date().toString(Qt::ISODate).toStdString();
    } else if (!date.is_string() || date.get<std::string>().size() != 10 ||
               !QDate::fromString(QString::fromStdString(date.get<std::string>()), Qt::ISODate).isValid()) {
        throw gql::Error("La fecha de la devolución debe tener la forma AAAA-MM-DD", "InvalidInput");
    }

    const std::string clientId = referenceOf(input.value("client", json()));
    const auto client = clientId.empty() ? std::nullopt : m_storage.get("contacts", companyId, clientId);
    if (!client) throw gql::Error("El cliente de la devolución no existe", "NotFound");

    const json currency = input.value("currency", json());
    if (!currency.is_null() && !currency.is_object()) throw gql::Error("currency debe ser un objeto", "InvalidInput");
    if (currency.is_object()) {
        const json rate = currency.value("exchangeRate", json());
        if (!rate.is_null()) {
            const auto value = Decimal::fromJson(rate);
            if (!value || value->sign() <= 0) throw gql::Error("La tasa de cambio debe ser mayor a 0", "InvalidInput");
        }
        const std::string code = textOf(currency.value("code", json()));
        // The company's main currency passes without being in its list of currencies; another code
        // must be found there. An empty code is not checked.
        if (!code.empty() && code != textOf(member(company.value("currency", json()), "code"))) {
            const auto currencies = m_storage.list("currencies", companyId);
            if (std::none_of(currencies.begin(), currencies.end(), [&](const json& c) { return textOf(c.value("code", json())) == code; })) {
                throw gql::Error("La moneda " + code + " no está configurada en la empresa", "InvalidInput");
            }
        }
    }

    const json items = input.value("items", json());
    if (!items.is_array() || items.empty()) throw gql::Error("La devolución debe tener al menos un producto", "InvalidInput");
    json lines = json::array();
    std::vector<PricedLine> priced;
    // lines and priced grow together, so index i means the same product in both. The line totals
    // below are matched by that index.
    for (const json& item : items) {
        RefundLine line = refundLineOf(m_storage, companyId, item);
        lines.push_back(std::move(line.stored));
        priced.push_back(std::move(line.priced));
    }
    const SaleAmounts amounts = saleAmounts(country, decimals, priced);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i]["total"] = amounts.lineTotals[i].toJson();

    // The refunded tip and other charges add to the total.
    json charges = json::array();
    Decimal chargesTotal;
    const json chargesInput = input.value("additionalCharges", json());
    if (!chargesInput.is_null() && !chargesInput.is_array()) throw gql::Error("additionalCharges debe ser una lista", "InvalidInput");
    for (const json& charge : chargesInput.is_array() ? chargesInput : json::array()) {
        const auto amount = charge.is_object() ? Decimal::fromJson(charge.value("amount", json())) : std::nullopt;
        if (!amount || amount->isNegative()) {
            throw gql::Error("El valor de cada cargo adicional debe ser un número mayor o igual a cero", "InvalidInput");
        }
        // Charges are added as sent, with no tax or discount worked out on them here.
        chargesTotal += *amount;
        // The charge id is stored under both id and idCharge, the same two members that
        // clientInvoices gives the charges of a sale document.
        const json id = charge.value("id", json());
        charges.push_back({{"id", id}, {"idCharge", id}, {"amount", amount->toJson()}});
    }
    // For example, lines worth 100 with a tip of 10 and another charge of 5 make a total of 115.
    // This is the ceiling for credits and money paid back together.
    const Decimal total = (amounts.total + chargesTotal).round(decimals);

    json costCenter;
    // The cost centre and the warehouse are optional: without an id they stay null, but an id that
    // does not exist is refused. The whole record is kept, so the refund shows it as it was on the
    // day.
    if (const std::string id = referenceOf(input.value("costCenter", json())); !id.empty()) {
        const auto record = m_storage.get("costCenters", companyId, id);
        if (!record) throw gql::Error("El centro de costo " + id + " no existe", "InvalidInput");
        costCenter = *record;
    }
    json warehouse;
    if (const std::string id = referenceOf(input.value("warehouse", json())); !id.empty()) {
        const auto record = m_storage.get("warehouses", companyId, id);
        if (!record) throw gql::Error("La bodega " + id + " no existe", "InvalidInput");
        warehouse = *record;
    }

    const std::string numerationId = referenceOf(input.value("numberTemplate", json()));
    // Only checked here; the number itself is taken further down, once nothing in the input can be
    // refused any more.
    json numeration;
    if (!numerationId.empty()) {
        const auto stored = m_storage.get("numerations", companyId, numerationId);
        if (!stored || textOf(stored->value("status", json())) != "active") {
            throw gql::Error("La numeración no existe o no está activa", "NotFound");
        }
        const std::string type = textOf(stored->value("documentType", json()));
        if (type != "creditNote" && type != "incomeAdjustmentNote") {
            throw gql::Error("La numeración " + textOf(stored->value("name", json())) + " no es de devoluciones", "InvalidInput");
        }
        numeration = *stored;
    }

    // Credits to the client's sale documents, one per document (amounts for the same document add
    // up), each within what the document still owes.
    struct Credit {
        std::string id;
        Decimal amount;
        // Empty until the second loop has read the sale document. Its balance is then changed in
        // this copy, and it is stored at the end of create.
        json document;
    };
    std::vector<Credit> credits;
    Decimal credited;
    const json invoicesInput = input.value("invoices", json());
    if (!invoicesInput.is_null() && !invoicesInput.is_array()) throw gql::Error("invoices debe ser una lista", "InvalidInput");
    for (const json& entry : invoicesInput.is_array() ? invoicesInput : json::array()) {
        const std::string id = entry.is_object() ? referenceOf(entry.value("id", json())) : std::string();
        const auto amount = entry.is_object() ? Decimal::fromJson(entry.value("amount", json())) : std::nullopt;
        if (id.empty()) throw gql::Error("Cada factura a acreditar necesita su id", "InvalidInput");
        if (!amount || amount->sign() <= 0) throw gql::Error("El monto aplicado a cada factura debe ser mayor a cero", "InvalidInput");
        // Entries for the same document are merged before the balance check. With 60 owed, credits
        // of 30 and 40 would each pass alone, but together they make 70 and are refused.
        auto it = std::find_if(credits.begin(), credits.end(), [&](const Credit& c) { return c.id == id; });
        if (it == credits.end()) {
            credits.push_back({id, *amount, json()});
        } else {
            it->amount += *amount;
        }
        credited += *amount;
    }
    for (Credit& credit : credits) {
        const auto document = m_storage.get("invoices", companyId, credit.id);
        if (!document) throw gql::Error("La factura " + credit.id + " no existe", "NotFound");
        const std::string number = numberText(*document);
        if (referenceOf(document->value("client", json())) != clientId) {
            throw gql::Error("La factura " + number + " no es del cliente de la devolución", "InvalidInput");
        }
        if (textOf(document->value("status", json())) == "void") throw gql::Error("La factura " + number + " está anulada", "InvalidInput");
        // A missing or unreadable balance counts as 0, so such a document accepts no credit. A
        // credit equal to the balance is allowed and settles the document.
        const Decimal balance = Decimal::fromJson(document->value("balance", json()), Decimal());
        if (credit.amount > balance) {
            throw gql::Error("El monto a aplicar a la factura " + number + " (" + credit.amount.toString() +
                                 ") supera su saldo pendiente (" + balance.toString() + ")",
                             "AmountExceedsBalance");
        }
        credit.document = *document;
    }

    // Money paid back, each from an active bank account of the company.
    json moneyBack = json::array();
    Decimal paidBack;
    const json refundsInput = input.value("refunds", json());
    if (!refundsInput.is_null() && !refundsInput.is_array()) throw gql::Error("refunds debe ser una lista", "InvalidInput");
    for (const json& entry : refundsInput.is_array() ? refundsInput : json::array()) {
        if (!entry.is_object()) throw gql::Error("Cada devolución de dinero es un objeto", "InvalidInput");
        const auto amount = Decimal::fromJson(entry.value("amount", json()));
        if (!amount || amount->sign() <= 0) {
            throw gql::Error("El monto de cada devolución de dinero debe ser mayor a cero", "InvalidInput");
        }
        const std::string accountId = referenceOf(entry.value("account", json()));
        const auto account = accountId.empty() ? std::nullopt : m_storage.get("banks", companyId, accountId);
        if (!account) throw gql::Error("La cuenta bancaria " + accountId + " no existe", "InvalidInput");
        if (textOf(account->value("status", json())) != "active") {
            throw gql::Error("La cuenta bancaria " + textOf(account->value("name", json())) + " está inactiva", "InvalidInput");
        }
        // Unlike credits, entries for the same account are not merged; each stays a separate
        // movement in the refund.
        paidBack += *amount;
        const json entryDate = entry.value("date", json());
        const json observations = entry.value("observations", json());
        // An entry without its own date takes the refund's date. Observations that are not text
        // are stored as null.
        moneyBack.push_back({{"date", entryDate.is_string() ? entryDate : date},
                             {"account", *account},
                             {"amount", amount->toJson()},
                             {"observations", observations.is_string() ? observations : json()}});
    }

    const Decimal applied = credited + paidBack;
    // Applying less than the total is fine, and the rest stays as the refund's balance. On a total
    // of 100, credits of 60 with 30 paid back leave 10, while 60 with 50 makes 110 and is refused.
    if (applied > total) {
        throw gql::Error("Lo acreditado a facturas y lo devuelto en dinero (" + applied.toString() +
                             ") supera el total de la devolución (" + total.toString() + ")",
                         "AmountExceedsTotal");
    }

    // Numbered by the refund numeration (which moves on like a document's), else by the company's
    // own count of refunds.
    json numberTemplate;
    if (!numerationId.empty()) {
        // The descriptive members come from the numeration read earlier, and number, prefix and
        // full number from the one just taken. The next-number counter is dropped because it
        // belongs to the numeration, not to this refund.
        const json taken = m_service.takeInvoiceNumber(companyId, numerationId);
        numberTemplate = numeration;
        numberTemplate.erase("nextInvoiceNumber");
        numberTemplate["id"] = numerationId;
        for (const char* key : {"number", "prefix", "fullNumber"}) numberTemplate[key] = taken[key];
    } else {
        // This count is separate for each company. The record is marked as not electronic, so a
        // refund numbered this way is not stamped in create and is turned down by stampStored.
        const std::int64_t number = m_storage.nextSequence("refunds:" + companyId + ":number");
        numberTemplate = {{"id", nullptr},         {"prefix", ""},
                          {"number", number},      {"fullNumber", std::to_string(number)},
                          {"documentType", "creditNote"}, {"isElectronic", false}};
    }

    json invoices = json::array();
    for (Credit& credit : credits) {
        const Decimal balance = Decimal::fromJson(credit.document.value("balance", json()), Decimal()) - credit.amount;
        credit.document["balance"] = balance.toJson();
        // A document owing 100 that is credited 30 keeps 70 and its status; credited 100 it
        // reaches 0 and becomes closed. Only the copy in memory changes at this point.
        if (balance.sign() <= 0) credit.document["status"] = "closed";
        const json numbering = credit.document.value("numberTemplate", json());
        // A short summary of the document goes into the refund, with the balance left after this
        // credit. It does not follow later changes to the document.
        invoices.push_back({{"id", credit.id},
                            {"prefix", member(numbering, "prefix")},
                            {"number", member(numbering, "number")},
                            {"date", credit.document.value("date", json())},
                            {"dueDate", credit.document.value("dueDate", json())},
                            {"amount", credit.amount.toJson()},
                            {"total", credit.document.value("total", json())},
                            {"balance", balance.toJson()}});
    }

    // The id comes from one sequence shared by the companies, so it is unique across them. idLocal
    // below counts within the company, and list sorts by it.
    const std::string id = std::to_string(m_storage.nextSequence("refunds"));
    json refund = {{"id", id},
                   {"idLocal", m_storage.nextSequence("refunds:" + companyId)},
                   {"idStation", stationId},
                   {"idShift", shift ? shift->value("idLocal", json()) : json()},
                   {"channel", "pos_" + companyId},
                   {"date", date},
                   {"dateTime", nowIn(company).toString(Qt::ISODateWithMs).toStdString()},
                   {"client", *client},
                   {"items", lines},
                   {"numberTemplate", numberTemplate},
                   {"number", numberTemplate["number"]},
                   {"invoices", invoices},
                   {"refunds", moneyBack},
                   {"additionalCharges", charges},
                   {"subtotal", money(amounts.discSubtotal, decimals)},
                   {"total", total.toJson()},
                   {"totalApplied", applied.toJson()},
                   {"balance", (total - applied).toJson()},
                   {"currency", currency},
                   {"priceList", input.value("priceList", json())},
                   {"costCenter", costCenter},
                   {"warehouse", warehouse},
                   {"stamp", nullptr},
                   {"barCodeContent", nullptr},
                   {"emissionErrorMessage", nullptr},
                   {"monthIncome", nullptr},
                   {"status", "open"},
                   {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
    // These members are copied as the client sent them, without checks. One that was not sent is
    // stored as null, so the key is present in the record either way.
    for (const char* key : {"dueDate", "type", "cause", "note", "anotation", "observations", "simpleCause",
                            "creditNoteOperationType", "saleCondition", "paymentMethod", "economicActivity", "saleConcept",
                            "startDateService", "endDateService", "termsConditions"}) {
        refund[key] = input.value(key, json());
    }
    if (!localId.empty()) refund["localId"] = localId;
    const json stampRequest = input.value("stamp", json());
    // The client has to ask for the stamp and the numbering has to be electronic. The refund is
    // already complete here because the stamp is built from it.
    if (member(stampRequest, "generateStamp") == true && numberTemplate.value("isElectronic", false) == true) {
        applyStamp(company, refund);
    }

    // The writes come last, after the steps that can refuse the refund. The retry key follows the
    // refund so that it points to a record that exists, and the event goes out once the refund can
    // be read back.
    for (const Credit& credit : credits) m_storage.put("invoices", companyId, credit.id, credit.document);
    m_storage.put("refunds", companyId, id, refund);
    if (!localId.empty()) m_storage.put("refundKeys", companyId, localId, {{"id", id}});
    m_service.publish("onCreateRefund", companyId, refund);
    return refund;
}

// Builds the stamp in layers: the general electronic stamp, then the country's own values over it,
// then the legal status. It only reads the refund; applyStamp puts the result into it.
json Refunds::stampOf(const json& company, const json& refund) {
    json stamp = electronicStamp(company, refund.value("numberTemplate", json()), refund);
    const std::string country = textOf(company.value("applicationVersion", json()));
    // Spain's identifier and QR address come from TicketBAI; elsewhere in Spain there are none.
    if (country != "spain" || usesTicketBai(company)) {
        StampOptions options;
        options.now = nowIn(company);
        options.company = company;
        const json local = stampFor(QString::fromStdString(country), refund, options);
        // Members with the same name are replaced by the country's values, and the others from the
        // general stamp stay.
        if (local.is_object()) stamp.update(local);
    }
    // Set after the merge, so a status or warnings that came with the country's values do not
    // survive. Acceptance is the default answer.
    stamp["legalStatus"] = "STAMPED_AND_ACCEPTED";
    stamp["warnings"] = json::array();
    // A fault set up under this name makes the authority turn the document down. Its message
    // becomes the only warning, with a standard text when it has none.
    if (const auto fault = m_faults.take(QStringLiteral("stamp:creditNote"), false)) {
        stamp["legalStatus"] = "STAMPED_AND_REJECTED";
        stamp["warnings"] = json::array({fault->message.empty() ? std::string("Documento rechazado por la autoridad tributaria")
                                                                : fault->message});
    }
    return stamp;
}

// A rejected stamp is recorded, not thrown. The refund keeps its number and is still stored, and
// stampStored can ask for the stamp again later.
void Refunds::applyStamp(const json& company, json& refund) {
    const json stamp = stampOf(company, refund);
    refund["stamp"] = stamp;
    refund["barCodeContent"] = stamp.value("barCodeContent", json());
    if (acceptedStatus(stamp)) {
        // Clears the message an earlier rejection may have left, so a refund accepted on a second
        // try shows no error.
        refund["emissionErrorMessage"] = nullptr;
    } else {
        QStringList warnings;
        for (const json& warning : stamp["warnings"]) warnings << QString::fromStdString(textOf(warning));
        // Two warnings "A" and "B" are stored as the single text "A; B".
        refund["emissionErrorMessage"] = warnings.join(QStringLiteral("; ")).toStdString();
    }
}

json Refunds::list(const Session& session, const json& arguments) const {
    if (!m_service.allowed(session, "credit-notes", "index")) {
        throw gql::Error("No tienes permiso para ver las devoluciones", "Unauthorized");
    }
    const json idStation = arguments.value("idStation", json());
    m_service.stationOf(session, idStation);
    std::vector<json> refunds;
    for (auto& refund : m_storage.list("refunds", session.companyId)) {
        // The storage listing covers the whole company, so the refunds of other stations are left
        // out here, before sorting and paging.
        if (stationIdOf(refund) == textOf(idStation)) refunds.push_back(std::move(refund));
    }
    const json batch = arguments.value("batch", json());
    const bool ascending = batch.is_object() && batch.value("sortDirection", json()) == "asc";
    // Newest first unless the batch asks for "asc". The stable sort keeps refunds with equal
    // idLocal in the order storage gave them, so pages do not shift between calls.
    std::stable_sort(refunds.begin(), refunds.end(), [ascending](const json& a, const json& b) {
        return ascending ? idLocalOf(a) < idLocalOf(b) : idLocalOf(a) > idLocalOf(b);
    });
    return pageOf(refunds, batch);
}

// Answers the documents that create would accept a credit for: the client's own, not void and with
// a balance above zero. If one of those conditions changes there, it has to change here as well.
json Refunds::clientInvoices(const Session& session, const json& arguments) const {
    const std::string& companyId = session.companyId;
    const std::string clientId = referenceOf(arguments.value("idClient", json()));
    if (clientId.empty()) throw gql::Error("idClient es obligatorio", "InvalidInput");
    if (!m_storage.get("contacts", companyId, clientId)) throw gql::Error("El cliente no existe", "NotFound");

    struct Row {
        std::string date;
        std::size_t order;
        json document;
    };
    std::vector<Row> rows;
    std::size_t order = 0;
    for (auto& document : m_storage.list("invoices", companyId)) {
        // Counted before the filters, so it is the document's place in the storage listing and can
        // decide between documents of the same date.
        ++order;
        if (referenceOf(document.value("client", json())) != clientId) continue;
        if (textOf(document.value("status", json())) == "void") continue;
        if (Decimal::fromJson(document.value("balance", json()), Decimal()).sign() <= 0) continue;
        // Braced initialisers are evaluated from left to right, so the date is read before the
        // document is moved away.
        rows.push_back({textOf(document.value("date", json())), order, std::move(document)});
    }
    // Newest first: by date, then the later created.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Dates are compared as text, which follows the calendar for the year-month-day form.
        return a.date != b.date ? a.date > b.date : a.order > b.order;
    });

    std::vector<json> documents;
    for (Row& row : rows) {
        json document = std::move(row.document);
        const json numbering = numberingRecord(m_storage, companyId, document.value("numberTemplate", json()));
        // The number and prefix are also set at the top level of the document, taken from the
        // merged numbering so that the two places agree.
        document["numberTemplate"] = numbering;
        document["number"] = member(numbering, "number");
        document["prefix"] = member(numbering, "prefix");
        const std::string costCenterId = referenceOf(document.value("costCenter", json()));
        // No cost centre gives null. One that has since been removed still gives a record, holding
        // only its id.
        document["costCenter"] = costCenterId.empty()
                                     ? json()
                                     : m_storage.get("costCenters", companyId, costCenterId).value_or(json{{"id", costCenterId}});
        json charges = json::array();
        const json stored = document.value("additionalCharges", json());
        for (const json& charge : stored.is_array() ? stored : json::array()) {
            if (!charge.is_object()) continue;
            json entry = charge;
            // An idCharge that is already there is kept; otherwise the charge's id is used, as
            // create does for refunds.
            if (member(entry, "idCharge").is_null()) entry["idCharge"] = entry.value("id", json());
            charges.push_back(std::move(entry));
        }
        document["additionalCharges"] = charges;
        json lines = json::array();
        const json items = document.value("items", json());
        for (const json& line : items.is_array() ? items : json::array()) lines.push_back(presentedLine(m_storage, companyId, line));
        document["items"] = lines;
        documents.push_back(std::move(document));
    }
    return pageOf(documents, arguments.value("batch", json()));
}

// ---- REST ----------------------------------------------------------------------------------------

namespace {

// REST refusals go back as an ordinary reply with a message for the user and a code for the client
// program, where the GraphQL side would throw.
Reply refused(int status, const std::string& message, const std::string& code) {
    return Reply{status, json{{"message", message}, {"code", code}}};
}

}  // namespace

std::optional<Reply> Refunds::rest(const Call& call) {
    // nullopt means the call is not one of these routes, which differs from a refusal. Calls
    // without a session fall in the same group.
    if (call.service != QLatin1String("api") || !call.session || call.method != QLatin1String("POST")) return std::nullopt;
    const QStringList segments = call.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path needs exactly three parts, such as credit-notes/15/stamp, where 15 is the refund's
    // id. Empty parts are skipped, so a leading or trailing slash does not matter.
    if (segments.size() != 3 || segments[0] != QLatin1String("credit-notes")) return std::nullopt;
    const std::string id = segments[1].toStdString();
    if (segments[2] == QLatin1String("stamp")) return stampStored(*call.session, id);
    if (segments[2] == QLatin1String("email")) return email(*call.session, id, call.json);
    return std::nullopt;
}

Reply Refunds::stampStored(const Session& session, const std::string& id) {
    if (!m_service.allowed(session, "credit-notes", "add")) {
        return refused(403, "No tienes permisos para emitir devoluciones", "FORBIDDEN");
    }
    // The same lock as in create. It keeps two requests from both finding the refund without an
    // accepted stamp and stamping it twice.
    std::lock_guard lock(m_mutex);
    auto refund = m_storage.get("refunds", session.companyId, id);
    if (!refund) return refused(404, "La devolución no existe", "NOT_FOUND");
    // A refund whose numbering lacks the flag is refused as well, since a missing member reads as
    // null and null is not true.
    if (member(refund->value("numberTemplate", json()), "isElectronic") != true) {
        return refused(400, "La devolución no tiene una numeración electrónica", "NOT_ELECTRONIC");
    }
    // A stamp the authority turned down may be asked for again; an accepted one is final.
    if (acceptedStatus(refund->value("stamp", json()))) return refused(400, "La devolución ya fue emitida", "ALREADY_STAMPED");
    const json company = m_storage.get("companies", "_", session.companyId).value_or(json::object());
    applyStamp(company, *refund);
    // Saved whether the stamp was accepted or rejected, and the reply is 200 in both cases. The
    // caller has to look at the stamp's legalStatus or at emissionErrorMessage. The credited sale
    // documents are not touched again.
    m_storage.put("refunds", session.companyId, id, *refund);
    return Reply::ok(*refund);
}

Reply Refunds::email(const Session& session, const std::string& id, const json& body) {
    if (!m_service.allowed(session, "credit-notes", "view")) {
        return refused(403, "No tienes permiso para ver detalles de las devoluciones", "FORBIDDEN");
    }
    // Only the refund's existence is checked here; the mail step is given its id and not the
    // record.
    if (!m_storage.get("refunds", session.companyId, id)) return refused(404, "La devolución no existe", "NOT_FOUND");
    std::vector<std::string> addresses;
    try {
        // Addresses are checked before anything is sent, so a bad list gives INVALID_EMAIL and no
        // mail goes out.
        addresses = InvoiceMail::addressesOf(member(body, "emails"));
    } catch (const gql::Error& error) {
        return refused(400, error.message, "INVALID_EMAIL");
    }
    try {
        m_mail.send({session.companyId, id, addresses, "creditNote"});
    } catch (const gql::Error& error) {
        // The code in this reply comes from the error itself, so a client can tell a sending
        // problem from a bad address.
        return refused(400, error.message, textOf(member(error.errorInfo, "code")));
    }
    return Reply::ok({{"id", id}, {"emails", addresses}, {"message", "La devolución se envió por correo"}});
}

}  // namespace tendra::sandbox
