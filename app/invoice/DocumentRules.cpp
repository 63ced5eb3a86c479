/*
 * Gathers what the country document rules need from the application state and moves sale documents
 * between JSON and the typed `Invoice`. Preparing, checking and transforming first pick a strategy
 * from the company's country. `prepareDocument` fills one `PrepareInput` and returns the document
 * as JSON, `checkDocument` reads such JSON back and returns a refusal or nothing, and
 * `transformDocument` turns it into the request body. Without a strategy the first two refuse with
 * the same message, while the transform falls back to the generic form.
 */
#include "invoice/DocumentRules.h"

#include "core/AppConfig.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/Ids.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "sale/Checkout.h"
#include "sale/Ticket.h"
#include "store/Context.h"
#include "store/Numerations.h"

namespace tendra::invoice {

using nlohmann::json;

namespace {

// Returns a reference into `object`, or to one shared null when the key is missing or `object` is
// not an object. The reference must not outlive `object`, so a temporary may be passed only within
// a single expression.
const json& member(const json& object, const char* key) {
    static const json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

json idOf(const json& record) { return record.is_object() ? member(record, "id") : json(); }

// Null and the empty string count as absent; 0 and false count as present.
bool present(const json& value) {
    return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// Callers must test the pointer for null, which stands for a country without document rules.
const CountryStrategy* strategyOf(const Store& state) {
    return createStrategy(country(state.get<AuthSlice>()).toStdString());
}

TransformInput transformInput(const Store& state) {
    return {company(state.get<AuthSlice>()), selectedStation(state)};
}

}  // namespace

// `checkDocument` puts the same dictionary key in its `Refusal`, so the two must change together.
QString unsupportedCountryMessage() {
    return tx(QStringLiteral("invoiceCountryNotSupported"),
              QStringLiteral("No se puede vender: el país de tu empresa no está disponible en este POS. Habla con soporte."));
}

DocumentSettings documentSettings(const AppConfig& config, sale::PrecisionRules precision) {
    DocumentSettings s;
    s.precision = std::move(precision);
    // The field's own default is passed as the fallback, so a key that is not configured leaves
    // the declared page in place.
    s.argentinaHelp.electronic = config.value(QStringLiteral("ARGENTINA_HELP_ELECTRONIC"), s.argentinaHelp.electronic);
    s.argentinaHelp.nonElectronic = config.value(QStringLiteral("ARGENTINA_HELP_NON_ELECTRONIC"), s.argentinaHelp.nonElectronic);
    return s;
}

std::variant<json, QString> prepareDocument(store::Context& ctx, const sale::HandOver& handOver, bool isElectronicOffline) {
    return prepareDocument(ctx, handOver, isElectronicOffline, DocumentSettings{});
}

std::variant<json, QString> prepareDocument(store::Context& ctx, const sale::HandOver& handOver, bool /*isElectronicOffline*/,
                                            const DocumentSettings& settings) {
    const Store& state = ctx.state;
    const CountryStrategy* strategy = strategyOf(state);
    if (!strategy) return unsupportedCountryMessage();
    const AuthSlice& auth = state.get<AuthSlice>();
    const std::string countryName = country(auth).toStdString();

    PrepareInput in;
    in.id = ids::uuid().toStdString();
    in.utcNow = ctx.clock.now();
    in.now = ctx.clock.companyNow();
    in.company = company(auth);
    in.companyElectronic = electronicInvoicing(auth);
    in.station = selectedStation(state);
    in.costCenter = idOf(stationCostCenter(state));
    in.warehouse = idOf(stationWarehouse(state));
    in.decimal = decimalPrecision(auth);
    in.ticket = state.get<sale::ActiveInvoice>();
    const sale::TicketContext ticketContext = sale::ticketContext(state);
    const sale::PrecisionMode mode = sale::precisionMode(countryName, in.company, settings.precision);
    // Totals and payment decimals take the same `mode`, so both follow one precision choice.
    in.totals = sale::ticketTotals(in.ticket, ticketContext, mode);
    in.paymentDecimal = sale::paymentDecimals(countryName, mode, in.decimal);

    // Looked up in the list by id: the copies the ticket and the hand-over hold do not move on
    // when a queued document is accepted.
    in.numeration = store::ticketNumeration(state, in.ticket.numeration);
    // The ticket's numeration wins; the hand-over's is tried only when the first lookup finds
    // nothing. This must be settled before the next two lines, which derive the electronic flag
    // and the number from it.
    if (in.numeration.is_null() && handOver.numeration.is_object()) in.numeration = store::ticketNumeration(state, handOver.numeration);
    in.electronic = store::electronicInvoicing(state, in.numeration);
    in.numberTemplate = store::prepareNumeration(ctx.db, in.numeration);

    // A ticket in the company's own currency carries none.
    in.currency = in.ticket.currency;
    // With a company in COP, a ticket currency with code COP becomes null and one with code USD
    // stays. Two missing codes also compare equal, which gives null.
    if (in.currency.is_object() && member(in.currency, "code") == member(currency(auth), "code")) in.currency = nullptr;

    const json& cashReceipt = member(in.station, "idCashReceiptNumberTemplate");
    // A station value of 12 becomes {"id": 12}; when the country or the station has none, the
    // field keeps its default.
    if (store::isCashReceiptNumerationActive(country(auth)) && present(cashReceipt)) in.cashReceiptNumeration = {{"id", cashReceipt}};

    const json enabled = localSetting(auth, "tipEnabled");
    // Only a JSON true turns the tip on; a missing setting, a string or a number leaves it off.
    in.tipEnabled = enabled.is_boolean() && enabled.get<bool>();
    in.tipChargeId = localSetting(auth, "tipAdditionalChargeId");
    const QString terms = termsAndConditions(auth);
    in.termsConditions = terms.isEmpty() ? json() : json(terms.toStdString());
    in.handOver = handOver;

    return json(strategy->prepareInvoice(in));
}

std::optional<Refusal> checkDocument(store::Context& ctx, const json& document, const DocumentSettings& settings) {
    const Store& state = ctx.state;
    const CountryStrategy* strategy = strategyOf(state);
    if (!strategy) return Refusal{QStringLiteral("invoiceCountryNotSupported"), unsupportedCountryMessage(), std::nullopt};
    const AuthSlice& auth = state.get<AuthSlice>();
    ValidateInput in;
    in.company = company(auth);
    in.companyElectronic = electronicInvoicing(auth);
    in.canViewContacts = hasPermissionTo(auth, "view", "contacts");
    // The strategy is handed the document and this input but not the store, so the check that
    // needs the state runs here, on the raw JSON.
    in.predictedNumberError = store::checkPredictedNumber(state, document);
    in.helpPages = settings.argentinaHelp;
    return strategy->validateInvoice(document.get<Invoice>(), in);
}

std::optional<QString> validateDocument(store::Context& ctx, const json& document) {
    if (auto refused = checkDocument(ctx, document, DocumentSettings{})) return refused->message;
    return std::nullopt;
}

json transformDocument(store::Context& ctx, const json& document) {
    const CountryStrategy* strategy = strategyOf(ctx.state);
    const Invoice invoice = document.get<Invoice>();
    // There is no way to return a refusal here, so a document from an unsupported country still
    // gets a body in the generic form.
    if (!strategy) return json(genericTransform(invoice, transformInput(ctx.state)));
    return json(strategy->transform(invoice, transformInput(ctx.state)));
}

json genericTransformDocument(store::Context& ctx, const json& document) {
    return json(genericTransform(document.get<Invoice>(), transformInput(ctx.state)));
}

}  // namespace tendra::invoice
