/*
 * Turns the refund being edited in the store into a service request, sends it, and reads back what
 * the refund screens need: pages of refunds, a client's documents, code lists and items. Creation
 * runs from saveRefund, which checks the station first, to createRefund, which stores the
 * numbering, takes a snapshot of ActiveRefund, builds the body with refundInput and sends it. Both
 * the mutation and the list ask for the same refund fields, so a created refund has the shape of a
 * listed one. State lives in the store slices ActiveRefund, RefundsSlice and AuthSlice. Code that
 * resumes after a co_await may find them changed, which is why fetchRefunds compares pages before
 * it writes.
 */
#include "RefundService.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/TextFold.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/QueryCache.h"
#include "core/services/ServiceClients.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "shifts/StationCheck.h"

#include <QLoggingCategory>
#include <QUrlQuery>

#include <functional>

namespace tendra::refunds {
namespace {

Q_LOGGING_CATEGORY(lcRefunds, "tendra.refunds")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

// Reads a key without throwing: a record that is not an object and a key that is absent both give
// JSON null, so calls can be nested, as in member(member(refund, "stamp"), "legalStatus"). The
// result is a reference into the record, or to the static null, so the record must outlive it.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

// The fields of a refund the screens, the receipt and the wizards read.
constexpr const char* kRefundFields =
    "id idLocal idShift idStation date dateTime dueDate status type cause note anotation observations simpleCause "
    "creditNoteOperationType saleCondition paymentMethod economicActivity saleConcept startDateService endDateService "
    "barCodeContent balance subtotal total totalApplied monthIncome emissionErrorMessage priceList "
    "client { id name nameObject { firstName secondName lastName secondLastName } identification "
    "identificationObject { type number dv kindOfPerson } address { address city department } email } "
    "items { id name description price quantity discount reference unit total "
    "tax { id name percentage type status rate } } "
    "numberTemplate { id prefix number fullNumber documentType isElectronic } "
    "invoices { id prefix number date dueDate amount total balance } "
    "refunds { id date amount observations account { id name type } } "
    "additionalCharges { id idCharge name amount } "
    "stamp { cufe legalStatus date barCodeContent warnings url tbaiIdentifier } "
    "currency { code symbol exchangeRate } "
    "warehouse { id name } costCenter { id code name }";

// The fields of a client's sale document a refund reads.
constexpr const char* kInvoiceFields =
    "id number prefix date dueDate createdAt total totalPaid balance status costCenter { id } "
    "numberTemplate { id prefix number fullNumber documentType isElectronic } "
    "stamp { cufe legalStatus date } additionalCharges { id idCharge name amount percentage } "
    "items { id name description price quantity discount reference unit tax { id name percentage type status rate } } "
    "client { id name identification }";

QString createDocument() {
    return QStringLiteral("mutation($refund: RefundInput!) { createRefund(refund: $refund) { %1 } }")
        .arg(QString::fromLatin1(kRefundFields));
}

QString listDocument() {
    return QStringLiteral(
               "query($idStation: ID!, $batch: BatchInput, $includeMetadata: Boolean) { "
               "allRefunds(idStation: $idStation, batch: $batch, includeMetadata: $includeMetadata) { "
               "data { %1 } metadata { total from to limit hasNextPage } } }")
        .arg(QString::fromLatin1(kRefundFields));
}

QString clientInvoicesDocument() {
    return QStringLiteral(
               "query($idClient: ID!, $batch: BatchInput) { "
               "getClientInvoicesById(idClient: $idClient, batch: $batch, includeMetadata: true) { "
               "data { %1 } metadata { total } } }")
        .arg(QString::fromLatin1(kInvoiceFields));
}

// Blank text, including text of spaces alone, becomes null. Other text goes out as typed, since
// the trim is used for the test and not for the value.
json textOrNull(const QString& text) { return text.trimmed().isEmpty() ? json() : json(text.toStdString()); }

// Keeps the id in its own JSON type, number or string, and turns one without text into null.
json idOrNull(const json& value) { return textOf(value).isEmpty() ? json() : value; }

// The countries whose refunds carry a refund numbering.
bool sendsNumbering(const QString& country) {
    // For a country outside this list refundInput sends a null numberTemplate, even when a
    // numbering was chosen.
    static const QStringList countries = {QStringLiteral("colombia"), QStringLiteral("costaRica"),
                                          QStringLiteral("peru"), QStringLiteral("republicaDominicana"),
                                          QStringLiteral("argentina"), QStringLiteral("spain")};
    return countries.contains(country);
}

// A line's discount as JSON text: Costa Rica's discount with its nature is a record; none is null.
json discountText(const sale::TicketLine& line) {
    // A zero discount is sent as null, not as "0". The plain form is the decimal's text, while the
    // form with a nature is a JSON object dumped to a string, so the field is text in both cases.
    if (line.discount.isZero()) return json();
    if (line.discountNature) {
        json record = json::object();
        record["discount"] = line.discount.toJson();
        record["nature"] = *line.discountNature;
        return record.dump();
    }
    return line.discount.toString();
}

json referenceText(const sale::TicketLine& line) {
    // The reference travels as JSON text. The catalogue record's own value goes first because it
    // may be an object, which dump() keeps whole. A plain reference ABC is dumped as a JSON
    // string, so its quotes are part of the text sent.
    if (line.record) {
        const json& reference = member(*line.record, "reference");
        if (!reference.is_null()) return reference.dump();
    }
    return line.reference.empty() ? json() : json(json(line.reference).dump());
}

json lineInput(const sale::TicketLine& line) {
    json item = json::object();
    item["id"] = line.id;
    item["description"] = line.description.empty() ? json() : json(line.description);
    item["discount"] = discountText(line);
    item["reference"] = referenceText(line);
    item["price"] = line.price.toJson();
    json taxes = json::array();
    // Taxes are sent by id alone, so one without an id is left out. numericId restores the id's
    // JSON type: the text 3 goes out as the number 3 when it is set, and as the string "3" when it
    // is not.
    for (const auto& tax : line.taxes) {
        if (tax.id.empty()) continue;
        taxes.push_back({{"id", tax.numericId ? json::parse(tax.id, nullptr, false) : json(tax.id)}});
    }
    item["tax"] = std::move(taxes);
    item["quantity"] = line.quantity.toJson();
    return item;
}

// The line's inventory unit wins. Otherwise the record's unit is read, which may be a plain string
// or an object with a key. An empty result means the unit is unknown, and saleConceptOf then
// counts the line as a product.
QString unitOf(const sale::TicketLine& line) {
    if (!line.inventory.unit.empty()) return QString::fromStdString(line.inventory.unit);
    if (line.record) {
        const json& unit = member(*line.record, "unit");
        if (unit.is_string()) return QString::fromStdString(unit.get<std::string>());
        if (unit.is_object()) return textOf(member(unit, "key"));
    }
    return {};
}

// Built outside the coroutines: g++ 12 mishandles braced lists in coroutine bodies.
services::HeaderList itemCacheHeaders(const AuthSlice& auth) {
    return {{"idUser", textOf(auth.user.value("idGlobal", json())).toUtf8()},
            {"idCompany", textOf(company(auth).value("id", json())).toUtf8()}};
}

QString itemPath(const QString& id) { return services::pathOf({QStringLiteral("items"), id}); }

QString creditNotePath(const QString& id, const QString& action) {
    return services::pathOf({QStringLiteral("credit-notes"), id, action});
}

// The open documents a refund may credit: a client rarely owes on more than a few, and the newest
// come first.
json clientInvoicesBatch() { return json{{"start", 0}, {"limit", 100}}; }

// Whether a REST failure names the company's missing e-mail or identification.
bool companyEmailRequired(const services::ServiceError& error) {
    // Parsed with exceptions off, because an error body may be empty or not JSON at all. Such a
    // body yields a discarded value, is_object() is false and the failure counts as an ordinary
    // one.
    const json body = json::parse(error.responseText.toStdString(), nullptr, false);
    return body.is_object() && body.value("code", json()) == "COMPANY_EMAIL_REQUIRED";
}

json emailBody(const QString& email) {
    json body = json::object();
    // The endpoint's body takes a list of addresses, here with one entry, trimmed of the spaces
    // around it.
    body["emails"] = json::array({email.trimmed().toStdString()});
    return body;
}

// The page kept in the slice serves as the token of the latest read: startReading stores it and
// the answer is compared with it by value. Two reads of an identical page therefore both count as
// current.
bool isCurrentPage(const RefundsSlice& slice, const json& asked) { return slice.page == asked; }

void readFailed(RefundsSlice& slice, const QString& message) {
    slice.loading = "idle";
    slice.error = message.toStdString();
}

// Rows, total and the idle state are set in one update, and the error of an earlier read is
// cleared with them.
void pageRead(RefundsSlice& slice, const std::vector<json>& rows, int total) {
    receiveRefunds(slice, rows);
    setTotal(slice, total);
    slice.loading = "idle";
    slice.error = nullptr;
}

void keepMonthIncome(AuthSlice& auth, const json& monthIncome) {
    // Writing through operator[] would create a missing company entry, so the income is kept just
    // when the user already holds a company object.
    if (auth.user.is_object() && auth.user.contains("company") && auth.user["company"].is_object()) {
        auth.user["company"]["monthIncome"] = monthIncome;
    }
}

void startReading(RefundsSlice& slice, const json& page) {
    slice.loading = "loading";
    slice.error = nullptr;
    // The page is recorded before the request leaves, so that a later read replaces it and the
    // older answer can be recognised as outdated.
    slice.page = page;
}

}  // namespace

bool isSpanishMethod(const QString& method) {
    static const QStringList methods = {QString::fromLatin1(kRectificativeInSimplifiedInvoice), QString::fromLatin1(kRest),
                                        QString::fromLatin1(kErrorOrModification),              QString::fromLatin1(kContest),
                                        QString::fromLatin1(kUncollectibleDebt),                QString::fromLatin1(kNoElectronicSimplifiedInvoice),
                                        QString::fromLatin1(kNoElectronicOrdinaryInvoice)};
    return methods.contains(method);
}

// Colombia's credit to sales and the Spanish methods share this group: both refund against a
// chosen document.
bool isDocumentMethod(const QString& method) {
    return method == QLatin1String(kCreditToSales) || isSpanishMethod(method);
}

bool usesDocumentWizard(const QString& country) {
    return country == QLatin1String("colombia") || country == QLatin1String("spain");
}

RefundInputContext refundInputContext(const Store& state, const Clock& clock) {
    RefundInputContext context;
    const AuthSlice& auth = state.get<AuthSlice>();
    context.country = country(auth);
    context.station = selectedStation(state);
    // The numberings slice may not be registered in the store. The context then keeps no station
    // numbering, and refundInput falls back to null unless the form or the refund has one.
    if (state.has<store::NumerationsSlice>()) context.stationRefundNumeration = store::stationRefundNumeration(state);
    context.electronicInvoicing = electronicInvoicing(auth);
    // Today is the company's calendar day, not the device's, so a till set to another time zone
    // does not shift the refund's dates.
    context.today = clock.companyNow().date();
    context.refund = refundContext(state);
    context.company = company(auth);
    context.mainCurrency = textOf(member(currency(auth), "code"));
    return context;
}

// Counts the lines whose unit is "service". With three lines, three services give SERVICES, one or
// two give PRODUCTS_SERVICES and none gives PRODUCTS. An empty list is PRODUCTS too, since the
// first test needs at least one service.
QString saleConceptOf(const std::vector<sale::TicketLine>& lines) {
    int services = 0;
    for (const auto& line : lines) {
        if (unitOf(line) == QLatin1String("service")) ++services;
    }
    if (services > 0 && services == static_cast<int>(lines.size())) return QStringLiteral("SERVICES");
    if (services > 0) return QStringLiteral("PRODUCTS_SERVICES");
    return QStringLiteral("PRODUCTS");
}

json refundInput(const ActiveRefund& refund, const RefundValues& values, const RefundInputContext& context) {
    const QString today = context.today.toString(QStringLiteral("yyyy-MM-dd"));
    // An unset or invalid date falls back to the company's today, so the request does not carry an
    // empty date.
    const QString date = values.date.isValid() ? values.date.toString(QStringLiteral("yyyy-MM-dd")) : today;
    const sale::TicketTotals totals = refundTotals(refund, context.refund);

    json input = json::object();
    input["idStation"] = member(context.station, "id");
    input["date"] = date.toStdString();
    input["client"] = idOrNull(member(refund.client, "id"));
    json items = json::array();
    for (const auto& line : refund.items) items.push_back(lineInput(line));
    input["items"] = std::move(items);

    // The numbering is looked for in three places, in this order: the form's values, the refund in
    // the store, the station's default. The one found here also decides further down whether a
    // Colombian refund is stamped.
    json numeration = values.numeration.is_object() ? values.numeration : refund.numeration;
    if (!numeration.is_object()) numeration = context.stationRefundNumeration;
    input["numberTemplate"] = sendsNumbering(context.country) && numeration.is_object()
                                  ? json{{"id", member(numeration, "id")}}
                                  : json();

    json invoices = json::array();
    // At most one document is credited and at most one money movement is made. When either is
    // absent its list goes out empty, not null.
    if (values.credit) {
        invoices.push_back({{"id", member(values.credit->invoice, "id")}, {"amount", values.credit->amount.toJson()}});
    }
    input["invoices"] = std::move(invoices);
    json money = json::array();
    if (values.money) {
        // The money movement is dated today even when the refund itself carries another date,
        // because the cash or bank account moves now.
        money.push_back({{"date", today.toStdString()},
                         {"account", values.money->account.toStdString()},
                         {"amount", values.money->amount.toJson()},
                         {"observations", textOrNull(values.money->observations)}});
    }
    input["refunds"] = std::move(money);
    json charges = json::array();
    // The tip needs both the flag on the refund and the id of the charge to book it under. Without
    // the id no charge is sent.
    if (refund.tip.include && !values.tipChargeId.isEmpty()) {
        charges.push_back({{"id", values.tipChargeId.toStdString()}, {"amount", refundTip(refund, context.refund).toJson()}});
    }
    input["additionalCharges"] = std::move(charges);
    input["subtotal"] = totals.discSubtotal.toJson();

    const QString code = textOf(member(refund.currency, "code"));
    // Currency is sent just when it differs from the company's main one. With COP as main
    // currency, a refund in USD sends its code and rate, while one in COP, or one without a
    // currency, sends both as null.
    if (refund.currency.is_object() && !code.isEmpty() && code != context.mainCurrency) {
        input["currency"] = {{"code", code.toStdString()}, {"exchangeRate", member(refund.currency, "exchangeRate")}};
    } else {
        input["currency"] = {{"code", nullptr}, {"exchangeRate", nullptr}};
    }
    const json listId = member(refund.priceList, "id");
    // No price list is expressed as the number 0, unlike the cost centre and warehouse below,
    // which become null.
    input["priceList"] = textOf(listId).isEmpty() ? json(0) : listId;
    input["costCenter"] = idOrNull(member(context.station, "idCostCenter"));
    input["warehouse"] = idOrNull(member(context.station, "idWarehouse"));

    input["type"] = textOrNull(values.type);
    input["cause"] = textOrNull(values.cause);
    input["note"] = textOrNull(values.note);
    input["anotation"] = textOrNull(values.anotation);
    input["observations"] = textOrNull(values.observations);
    input["simpleCause"] = textOrNull(values.simpleCause);
    input["creditNoteOperationType"] = textOrNull(values.creditNoteOperationType);
    input["saleCondition"] = textOrNull(values.saleCondition);
    input["paymentMethod"] = textOrNull(values.paymentMethod);
    input["economicActivity"] = textOrNull(values.economicActivity);
    // These keys are present in the body for every country, as null. The Argentine branch below
    // overwrites three of them, so it has to come after this loop.
    for (const char* key : {"saleConcept", "startDateService", "endDateService", "termsConditions", "dueDate"}) {
        input[key] = nullptr;
    }

    bool stamp = values.generateStamp;
    // A Colombian company that invoices electronically gets the stamp whenever the numbering is
    // electronic, whatever the form asked for. The comparison with true also fails for a missing
    // or null flag, which leaves the form's choice in place.
    if (context.country == QLatin1String("colombia") && context.electronicInvoicing &&
        member(numeration, "isElectronic") == true) {
        stamp = true;
    }
    if (context.country == QLatin1String("argentina") && context.electronicInvoicing) {
        const QString saleConcept = saleConceptOf(refund.items);
        input["saleConcept"] = saleConcept.toStdString();
        // A refund with at least one service line needs a service period, and today is used as
        // both its start and its end. For products alone the two dates stay null.
        if (saleConcept != QLatin1String("PRODUCTS")) {
            input["startDateService"] = today.toStdString();
            input["endDateService"] = today.toStdString();
        }
    }
    input["stamp"] = {{"generateStamp", stamp}};
    if (!values.localId.isEmpty()) input["localId"] = values.localId.toStdString();
    return input;
}

// The order of the tests matters: any balance left over makes it positiveBalance, whatever else
// was done with the rest. With a zero balance, no money paid out means cashToInvoice, money
// without a credited document means refund, and both together mean combined.
QString returnTypeOf(const json& refund) {
    const Decimal balance = Decimal::fromJson(member(refund, "balance"), Decimal());
    const json& money = member(refund, "refunds");
    const json& credited = member(refund, "invoices");
    if (!balance.isZero()) return QStringLiteral("positiveBalance");
    if (!money.is_array() || money.empty()) return QStringLiteral("cashToInvoice");
    if (!credited.is_array() || credited.empty()) return QStringLiteral("refund");
    return QStringLiteral("combined");
}

// The values are a copy owned by the coroutine, so they stay alive across the request and can
// receive a local id here. Failures are thrown, not returned; saveRefund turns them into messages.
QCoro::Task<json> createRefund(store::Context& ctx, RefundValues values) {
    // An id given by the caller is kept, so a caller that repeats a refund with the same id still
    // names the same refund.
    if (values.localId.isEmpty()) values.localId = ids::ulid(ctx.clock.nowMs());
    if (values.numeration.is_object()) {
        // The chosen numbering goes into the store before the refund is copied out below, so the
        // snapshot and the store agree on it. The copy then stays fixed while the request runs,
        // whatever the store does.
        ctx.state.update<ActiveRefund>(std::bind(setNumeration, std::placeholders::_1, std::cref(values.numeration)));
    }
    const ActiveRefund refund = ctx.state.get<ActiveRefund>();
    if (refund.currency.is_object()) {
        const auto rate = Decimal::fromJson(member(refund.currency, "exchangeRate"));
        // A rate of 0 or below stops the refund before anything is sent. A rate that is absent or
        // cannot be read passes this check.
        if (rate && *rate <= Decimal(0)) {
            throw store::OperationFailed(tx(QStringLiteral("exchangeRateMustBeGreaterThanZero"),
                                            QStringLiteral("La tasa de cambio debe ser mayor a 0")));
        }
    }
    json variables = json::object();
    // Built once, outside the loop, so both attempts send the same body, local id included.
    variables["refund"] = refundInput(refund, values, refundInputContext(ctx.state, ctx.clock));
    json answer;
    // Two attempts at most. A network failure on the first one leads to the second; a network
    // failure on the second, or a failure the service did answer, is logged and rethrown at once.
    for (int attempt = 1;; ++attempt) {
        try {
            answer = co_await ctx.services.graphql.run(createDocument(), variables);
            break;
        } catch (const services::ServiceFailure& failure) {
            // Without an answer the service may hold the refund already: the second request carries
            // the same local id, so it is answered with that refund, never a second one.
            if (!failure.error.isNetwork() || attempt >= 2) {
                qCInfo(lcAnalytics).noquote() << "pos-refund-created error=true";
                throw;
            }
            qCWarning(lcRefunds) << "no answer to the refund" << values.localId << "- asking once more";
        }
    }
    const json created = answer.is_object() ? answer.value("createRefund", json()) : json();
    // An answer without a refund object is raised as a failure too, so a caller that gets a value
    // back knows that it holds a record.
    if (!created.is_object()) {
        services::ServiceError error;
        error.kind = services::ServiceError::Kind::BadAnswer;
        throw services::ServiceFailure(error);
    }
    // The credited documents changed their balance: their cached details are read again.
    if (member(created, "invoices").is_array() && !member(created, "invoices").empty()) {
        ctx.queryCache.invalidate("invoice");
    }
    const json& monthIncome = member(created, "monthIncome");
    // The service returns the month's income after this refund. It is copied into the signed-in
    // user's company so that state stays current without another read; a null leaves the old
    // figure alone.
    if (!monthIncome.is_null()) {
        ctx.state.update<AuthSlice>(std::bind(keepMonthIncome, std::placeholders::_1, std::cref(monthIncome)));
    }
    // The type is worked out from what the service answered, not from the form. The method is not
    // part of the request body and is used just for this log entry.
    qCInfo(lcAnalytics).noquote().nospace() << "new-return-created type=" << returnTypeOf(created)
                                            << " method=" << values.method;
    co_return json(created);
}

QCoro::Task<SaveOutcome> saveRefund(store::Context& ctx, RefundValues values) {
    SaveOutcome outcome;
    const QString fallback = tx(QStringLiteral("createRefundError"), QStringLiteral("Error a la hora de crear la devolución"));
    bool go = false;
    // The station check comes before any request to create the refund. A plain refusal and a
    // thrown OperationFailed both leave go false and end as Stopped; the thrown one also brings
    // its message.
    try {
        go = co_await shifts::checkStationValues(ctx, QStringLiteral("refund"));
    } catch (const store::OperationFailed& failure) {
        outcome.message = failure.message;
    }
    if (!go) {
        outcome.kind = SaveOutcome::Kind::Stopped;
        co_return outcome;
    }
    try {
        outcome.refund = co_await createRefund(ctx, std::move(values));
        outcome.kind = SaveOutcome::Kind::Created;
    } catch (const services::ServiceFailure& failure) {
        services::HandleErrorOptions options;
        options.defaultMessage = fallback;
        options.country = country(ctx.state.get<AuthSlice>());
        outcome.message = services::handleError(failure.error, options);
    } catch (const store::OperationFailed& failure) {
        outcome.message = failure.message;
    } catch (const std::exception&) {
        outcome.message = fallback;
    }
    // A failed outcome must have something to show, so an empty message from the handlers above is
    // replaced by the general text.
    if (outcome.kind == SaveOutcome::Kind::Failed && outcome.message.isEmpty()) outcome.message = fallback;
    co_return outcome;
}

// The same JSON is sent as the batch of the query and kept in the slice to identify the read, so a
// new field here takes part in both.
json RefundsPage::toJson() const {
    json page = json::object();
    page["start"] = start;
    page["limit"] = limit;
    page["sortDirection"] = sortDirection.toStdString();
    return page;
}

QCoro::Task<void> fetchRefunds(store::Context& ctx, RefundsPage page) {
    const json station = ctx.state.get<AppSlice>().station;
    // Without a selected station the function returns before it touches the slice, so the loading
    // state is not left hanging.
    if (!station.is_object()) co_return;
    const json asked = page.toJson();
    ctx.state.update<RefundsSlice>(std::bind(startReading, std::placeholders::_1, std::cref(asked)));
    json variables = json::object();
    variables["idStation"] = station.value("id", json());
    variables["batch"] = asked;
    variables["includeMetadata"] = true;
    json answer;
    // The failure is held back instead of written in the handler, so that the page check below
    // covers failed and successful reads alike. Otherwise the late error of an abandoned page
    // would cover the rows of the current one.
    std::optional<QString> failure;
    try {
        answer = co_await ctx.services.graphql.run(listDocument(), variables);
    } catch (const services::ServiceFailure& error) {
        services::HandleErrorOptions options;
        options.defaultMessage = tx(QStringLiteral("refundsLoadError"), QStringLiteral("Error cargando las devoluciones de la terminal"));
        options.country = country(ctx.state.get<AuthSlice>());
        failure = services::handleError(error.error, options);
    }
    // Another page was asked for meanwhile: its answer is the one to show.
    if (!isCurrentPage(ctx.state.get<RefundsSlice>(), asked)) co_return;
    if (failure) {
        ctx.state.update<RefundsSlice>(std::bind(readFailed, std::placeholders::_1, *failure));
        co_return;
    }
    const json list = answer.is_object() ? answer.value("allRefunds", json()) : json();
    const std::vector<json> rows = store::rowsOfAnswer(list);
    // An answer without metadata counts as a total of 0, even if it carries rows.
    const int total = store::totalOfAnswer(list).value_or(0);
    ctx.state.update<RefundsSlice>(std::bind(pageRead, std::placeholders::_1, std::cref(rows), total));
}

// Asks for one batch of the client's documents and filters it here, so fewer than the batch limit
// may come back although the client has more. A failed request is not caught and reaches the
// caller.
QCoro::Task<std::vector<json>> getClientInvoices(store::Context& ctx, QString clientId, bool acceptedOnly) {
    json variables = json::object();
    variables["idClient"] = clientId.toStdString();
    variables["batch"] = clientInvoicesBatch();
    const json answer = co_await ctx.services.graphql.run(clientInvoicesDocument(), variables);
    const json list = answer.is_object() ? answer.value("getClientInvoicesById", json()) : json();
    const QString stationCostCenter = textOf(member(selectedStation(ctx.state), "idCostCenter"));
    std::vector<json> documents;
    for (const json& invoice : store::rowsOfAnswer(list)) {
        const json& costCenter = member(invoice, "costCenter");
        // The cost centre may come as an object with an id or as the bare id. A document without
        // one is kept for any station; with one, it must match. For a station of centre 3, a
        // document of centre 5 is dropped.
        const QString center = costCenter.is_object() ? textOf(member(costCenter, "id")) : textOf(costCenter);
        if (!center.isEmpty() && center != stationCostCenter) continue;
        // The legal status matters just for electronic numberings. Documents on paper numberings
        // have no stamp to wait for and pass even with acceptedOnly.
        if (acceptedOnly && member(member(invoice, "numberTemplate"), "isElectronic") == true) {
            const QString status = textOf(member(member(invoice, "stamp"), "legalStatus"));
            if (status != QLatin1String("STAMPED_AND_ACCEPTED") &&
                status != QLatin1String("STAMPED_AND_ACCEPTED_WITH_OBSERVATIONS")) {
                continue;
            }
        }
        documents.push_back(invoice);
    }
    co_return documents;
}

// A list that cannot be read gives an empty result and a log entry instead of an exception, so a
// caller cannot tell a failed read from a list with no entries.
QCoro::Task<std::vector<json>> fetchCodeList(store::Context& ctx, QString path) {
    const QString countryName = country(ctx.state.get<AuthSlice>());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("application_version"), countryName);
    // Costa Rica's credit note types take two more query parameters; the other lists and countries
    // are asked for by country name alone.
    if (path == QLatin1String("/credit-note-types") && countryName == QLatin1String("costaRica")) {
        query.addQueryItem(QStringLiteral("electronicInvoicingVersion"), QStringLiteral("4.3"));
        query.addQueryItem(QStringLiteral("onlyElectronicInvoicing"), QStringLiteral("false"));
    }
    std::vector<json> entries;
    try {
        const auto response = co_await ctx.services.config.get(path, query);
        for (const json& entry : store::rowsOfAnswer(response.data)) entries.push_back(entry);
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcRefunds) << "the list" << path << "could not be read" << failure.error.status;
    }
    co_return entries;
}

// The lists name their identifier differently, so the first of these keys with text wins. An entry
// with both key and code is identified by its key. An entry with none of them gives an empty
// string.
QString codeListKey(const json& entry) {
    for (const char* key : {"key", "code", "value", "id"}) {
        const QString text = textOf(member(entry, key));
        if (!text.isEmpty()) return text;
    }
    return {};
}

// The name falls back to the value and then to the identifier, so an entry with some key still
// shows a text. With withCode, code 01 and name Anulación give "01 - Anulación"; an entry without
// a code shows its name alone.
QString codeListText(const json& entry, bool withCode) {
    QString name = textOf(member(entry, "name"));
    if (name.isEmpty()) name = textOf(member(entry, "value"));
    if (name.isEmpty()) name = codeListKey(entry);
    if (!withCode) return name;
    const QString code = textOf(member(entry, "code"));
    return code.isEmpty() ? name : code + QStringLiteral(" - ") + name;
}

// Both sides are folded before they are compared, and a match anywhere in the name, code or
// identifier is enough. Blank search text returns the whole list, in its order.
std::vector<json> filterCodeList(const std::vector<json>& list, const QString& text) {
    const QString wanted = foldText(text.trimmed());
    if (wanted.isEmpty()) return list;
    std::vector<json> out;
    for (const json& entry : list) {
        const QString name = foldText(codeListText(entry));
        // Code and identifier are joined with a space so that a search does not match across the
        // end of one and the start of the other.
        const QString code = foldText(textOf(member(entry, "code")) + QLatin1Char(' ') + codeListKey(entry));
        if (name.contains(wanted) || code.contains(wanted)) out.push_back(entry);
    }
    return out;
}

// The catalogue item, when there is one, supplies the base of the line, and the document then
// overrides what was agreed in the sale: price, quantity, discount, taxes and description. A price
// raised from 100 to 120 since the sale is thus refunded at 100.
sale::TicketLine documentLine(const json& documentItem, const json& item) {
    sale::TicketLine line = sale::lineFromJson(item.is_object() ? item : documentItem);
    const sale::TicketLine fromDocument = sale::lineFromJson(documentItem);
    line.price = Decimal::fromJson(member(documentItem, "price"), fromDocument.price);
    line.originalPrice = line.price;
    line.quantity = Decimal::fromJson(member(documentItem, "quantity"), Decimal(1));
    line.discount = fromDocument.discount;
    line.discountNature = fromDocument.discountNature;
    // An empty tax list on the document still replaces the catalogue's, because the sale was made
    // without taxes. The item's own taxes stay just when the document has no tax field of either
    // shape.
    if (member(documentItem, "tax").is_array() || member(documentItem, "tax").is_object()) line.taxes = fromDocument.taxes;
    if (!fromDocument.description.empty()) line.description = fromDocument.description;
    line.priceModified = true;
    return line;
}

// Items missing from the local database still give a line, built from the document alone, and
// their ids go to missing when the caller passes it. Entries that are not objects are skipped, so
// the result can be shorter than the document's list.
std::vector<sale::TicketLine> documentLines(store::Context& ctx, const json& invoice, QStringList* missing) {
    std::vector<sale::TicketLine> lines;
    const json& items = member(invoice, "items");
    if (!items.is_array()) return lines;
    for (const json& documentItem : items) {
        if (!documentItem.is_object()) continue;
        const QString id = textOf(member(documentItem, "id"));
        const auto stored = id.isEmpty() ? std::nullopt : ctx.db.itemsGet(id);
        if (!stored && missing && !id.isEmpty()) missing->push_back(id);
        lines.push_back(documentLine(documentItem, stored ? *stored : json()));
    }
    return lines;
}

// Returns nullopt both for a failed request and for an answer without an id, so one unreadable
// item does not stop the whole refund.
QCoro::Task<std::optional<json>> fetchItem(store::Context& ctx, QString id) {
    const services::HeaderList headers = itemCacheHeaders(ctx.state.get<AuthSlice>());
    try {
        const auto response = co_await ctx.services.itemCache.get(itemPath(id), QUrlQuery(), headers);
        if (response.data.is_object() && response.data.contains("id")) co_return json(response.data);
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcRefunds) << "an item of the refunded document could not be read" << failure.error.status;
    }
    co_return std::nullopt;
}

// The slash is added after the path is built and belongs to this endpoint. Failures go to the
// caller, and the answer is returned as it comes, to be judged separately.
QCoro::Task<json> stampRefund(store::Context& ctx, QString id) {
    const QString path = creditNotePath(id, QStringLiteral("stamp")) + QLatin1Char('/');
    const auto response = co_await ctx.services.main.post(path, json::object());
    co_return json(response.data);
}

// Matches on parts of the status, so STAMPED_AND_ACCEPTED_WITH_OBSERVATIONS counts as accepted. A
// status that also contains REJECTED does not, and neither does a refund without a stamp, whose
// status reads as empty.
bool stampAccepted(const json& refund) {
    const QString status = textOf(member(member(refund, "stamp"), "legalStatus"));
    return status.contains(QLatin1String("ACCEPTED")) && !status.contains(QLatin1String("REJECTED"));
}

QCoro::Task<EmailOutcome> sendRefundEmail(store::Context& ctx, QString id, QString email) {
    EmailOutcome outcome;
    const json body = emailBody(email);
    try {
        co_await ctx.services.main.post(creditNotePath(id, QStringLiteral("email")), body);
        outcome.ok = true;
    } catch (const services::ServiceFailure& failure) {
        // A missing company e-mail is told apart from other failures because the user can fix it
        // in the settings: it sets its own flag and message, and the general error handling is
        // skipped.
        outcome.companyMissing = companyEmailRequired(failure.error);
        services::HandleErrorOptions options;
        options.defaultMessage = tx(QStringLiteral("invoiceSendByEmailError"), QStringLiteral("Error al tratar de enviar la venta por correo"));
        outcome.message = outcome.companyMissing
                              ? tx(QStringLiteral("youNeedToConfigYourCompanyEmail"),
                                   QStringLiteral("Primero necesitas configurar el correo electrónico de tu negocio. Luego reintenta"))
                              : services::handleError(failure.error, options);
    }
    co_return outcome;
}

}  // namespace tendra::refunds
