/*
 * Turns a finished sale into an invoice document, checks it and builds the request body, with one
 * strategy object per country. prepareInvoice fills the document from the ticket, the totals and
 * the payments; validateInvoice returns the first refusal; transform maps the document to the body
 * through commonTransform. Each of these ends with a virtual step in which a country changes or
 * adds to the common result, so that step sees the common work already done. genericTransform
 * shares commonTransform but skips the country step. createStrategy hands out the shared
 * strategies, which keep no data between calls here: everything comes in as arguments.
 */
#include "invoice/CountryStrategy.h"

#include "invoice/countries/Countries.h"

#include "core/Texts.h"

#include <algorithm>
#include <array>

namespace tendra::invoice {

using nlohmann::json;

namespace {

// Returns a reference, either into the object or to one shared null, so the object must outlive
// the result. Because a non-object also yields null, calls can be nested: member(member(client,
// "term"), "days") is null when the client has no term.
const json& member(const json& object, const char* key) {
    static const json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Only null and the empty string count as absent; 0, false and an empty object are present.
bool present(const json& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return true;
}

json orNull(const std::optional<json>& value) { return value ? *value : json(); }

// The id of a record, or the value itself when it is not a record.
json idOf(const json& value) { return value.is_object() ? member(value, "id") : value; }

// How the tip was paid: a combined payment covers it in the order cash, credit card, debit card,
// transfer; a single means pays at most what it received.
std::vector<TipPayment> tipPayments(const sale::HandOver::Payments& received, const Decimal& tip, int decimal,
                                    const std::optional<std::string>& chosenMethod) {
    // The array order is the order in which means are used up. Amounts are rounded first, so one
    // that rounds to zero does not count as used.
    const std::array<std::pair<const char*, Decimal>, 4> means = {{{"cash", received.cash.round(decimal)},
                                                                   {"credit-card", received.credit.round(decimal)},
                                                                   {"debit-card", received.debit.round(decimal)},
                                                                   {"transfer", received.transfer.round(decimal)}}};
    const auto used = std::count_if(means.begin(), means.end(), [](const auto& m) { return m.second.sign() > 0; });
    std::vector<TipPayment> out;
    if (used > 1) {
        Decimal remaining = tip;
        // With cash 5, credit 20 and a tip of 8, cash gives 5 and credit-card the remaining 3. A
        // zero tip leaves the list empty, and any part of the tip beyond what was received is not
        // listed.
        for (const auto& [name, amount] : means) {
            if (amount.sign() <= 0 || remaining.sign() <= 0) continue;
            const Decimal part = std::min(amount, remaining);
            out.push_back({part, name});
            remaining -= part;
        }
        return out;
    }
    for (const auto& [name, amount] : means) {
        // One means only: a tip of 10 against 6 received in cash is recorded as 6.
        if (amount.sign() > 0) return {{std::min(tip, amount), name}};
    }
    // Nothing received: the chosen means, a custom one counting as transfer.
    std::string name = "transfer";
    const std::string chosen = chosenMethod.value_or("cash");
    if (chosen == sale::method::cash) name = "cash";
    else if (chosen == sale::method::debit) name = "debit-card";
    else if (chosen == sale::method::credit) name = "credit-card";
    // Nothing was received, so a positive tip is capped at zero; the entry still names the means.
    return {{std::min(tip, Decimal()), name}};
}

json sellerOf(const json& seller) {
    if (!seller.is_object()) return nullptr;
    return {{"id", member(seller, "id")}, {"name", member(seller, "name")}};
}

}  // namespace

// ---- preparation -----------------------------------------------------------------------------

json CountryStrategy::paymentMethodCode(const std::optional<std::string>& means, const PrepareInput&) const {
    // No means at all and "transfer" both end up as cash here; a country that needs other codes
    // overrides this method.
    if (means == "debit-card" || means == "credit-card") return *means;
    return "cash";
}

// Runs in a fixed order: own fields, payments, ticket fields, tip, then the country's step. Later
// assignments win, so moving a block can change which value ends up in the document.
Invoice CountryStrategy::prepareInvoice(const PrepareInput& in) const {
    const sale::ActiveInvoice& ticket = in.ticket;
    const int decimal = in.decimal;
    // Taken from the company's local time, and used for the date, the due date and the payments
    // alike so that they agree around midnight.
    const std::string today = in.now.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();

    Invoice d;
    d.id = in.id;
    d.status = "open";
    d.date = today;
    d.dueDate = today;
    d.timestamp = in.now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    d.termsConditions = in.termsConditions;
    d.numberTemplate = in.numberTemplate;
    d.costCenter = in.costCenter;
    d.warehouse = in.warehouse;
    const auto& external = in.handOver.externalPayment;
    d.externalPayment = external.id ? json{{"id", *external.id}, {"provider", external.provider ? json(*external.provider) : json()}}
                                    : json();
    d.anotation = in.handOver.anotation ? json(*in.handOver.anotation) : json();
    d.seller = sellerOf(in.handOver.seller);

    sale::PaymentsInput payments;
    payments.payments = in.handOver.payments;
    payments.banks = in.handOver.banks;
    // Totals and payments use paymentDecimal, while the tip below uses decimal; the two may
    // differ, so they must not be swapped.
    payments.total = in.totals.total.round(in.paymentDecimal);
    payments.subtotal = in.totals.subtotal.round(in.paymentDecimal);
    payments.date = today;
    payments.decimal = in.paymentDecimal;
    payments.cashReceiptNumeration = in.cashReceiptNumeration;
    payments.currency = in.currency;
    // Calls the virtual method, so the country's override chooses the code. The lambda holds
    // references to this object and the input, and must not be kept beyond this call.
    payments.paymentMethodCode = [this, &in](const std::optional<std::string>& means) { return paymentMethodCode(means, in); };
    sale::PaymentsResult paid = sale::calculatePayments(payments);
    d.total = paid.total;
    d.subtotal = paid.subtotal;
    d.totalReceived = paid.totalReceived;
    d.cashReturned = paid.cashReturned;
    d.payments = std::move(paid.payments);
    d.originalPaymentMethod = paid.originalPaymentMethod;
    d.paymentMethod = paid.paymentMethod;

    // The ticket's own fields. Those the preparation set (id, numberTemplate, timestamp, status,
    // date) are not among them, whatever the ticket record holds.
    d.client = ticket.client;
    d.priceList = ticket.priceList;
    // A null discount is not copied, so the document keeps its initial value; the regime below is
    // treated the same way.
    if (!ticket.globalDiscount.is_null()) d.globalDiscount = ticket.globalDiscount;
    d.paymentMethodSelected = ticket.paymentMethodSelected ? json(*ticket.paymentMethodSelected) : json();
    d.operationType = ticket.operationType;
    d.type = ticket.type;
    d.paymentTerm = ticket.paymentTerm;
    d.deliveryTerm = ticket.deliveryTerm;
    d.economicActivity = ticket.economicActivity;
    if (!ticket.regime.is_null()) d.regime = ticket.regime;
    // Replaces extra as a whole, so further members have to be added after this point.
    d.extra = {{"numeration", ticket.numeration}, {"isPaymentMethodSelected", ticket.isPaymentMethodSelected}};
    if (ticket.mainSale) d.extra["mainSale"] = *ticket.mainSale;

    if (ticket.tip.include) {
        // A VALUE tip is an amount; any other type is a percentage of the raw subtotal. With a raw
        // subtotal of 200 and 10 percent, 200 * 10 / 100 gives 20.
        const Decimal tip = ticket.tip.type == "VALUE"
                                ? ticket.tip.value.round(decimal)
                                : (in.totals.rawSubtotal * sale::tipPercentage(ticket.tip)).divide(100, decimal);
        // The setting decides only whether the tip also becomes an additional charge, a flat
        // amount with percentage 0. The split by means is recorded either way.
        if (in.tipEnabled) {
            AdditionalCharge charge;
            charge.id = in.tipChargeId;
            charge.percentage = 0;
            charge.amount = tip;
            d.additionalCharges = std::vector<AdditionalCharge>{charge};
        }
        d.tip = tipPayments(in.handOver.payments, tip, decimal, ticket.paymentMethodSelected);
    }
    d.currency = in.currency;
    d.originApp = "POS";
    d.items = ticket.items;
    d.idPaymentMethodLocal = in.handOver.idPaymentMethodLocal;

    // Must stay last: the country's step may overwrite or clear anything set above, and relies on
    // the document being filled.
    modifyPreparedInvoice(d, in);
    return d;
}

// Has an effect only after the ticket fields have been copied, as in modifyPreparedInvoice; the
// request body then carries null for all four.
void CountryStrategy::dropTicketTerms(Invoice& d) {
    d.type.reset();
    d.operationType.reset();
    d.paymentTerm.reset();
    d.deliveryTerm.reset();
}

// Needs the client already set in the document. Fractions are cut off, so 30.9 days counts as 30,
// and a number too large for 64 bits counts as 0, which gives today.
std::string CountryStrategy::termDueDate(const Invoice& d, const PrepareInput& in) {
    const json& days = member(member(d.client, "term"), "days");
    const long long n = Decimal::fromJson(days, Decimal()).truncate().toInt64().value_or(0);
    return in.now.date().addDays(n).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string CountryStrategy::documentType(const json& numeration) {
    const json& type = member(numeration, "documentType");
    return type.is_string() ? type.get<std::string>() : std::string();
}

// Only the JSON value true counts; a missing member, 1 or the text "true" does not.
bool CountryStrategy::isElectronicNumeration(const json& numeration) {
    return member(numeration, "isElectronic") == true;
}

bool CountryStrategy::electronicToStamp(const Invoice& d, const ValidateInput& in) {
    return d.stamp.generateStamp && in.companyElectronic && isElectronicNumeration(d.numberTemplate);
}

// The same key identifies the refusal and looks up its text. The Spanish text has accents and must
// be read as UTF-8. The toast stays empty, for the caller to fill if needed.
Refusal CountryStrategy::refusal(const char* key, const char* spanish) {
    const QString k = QString::fromLatin1(key);
    return {k, tx(k, QString::fromUtf8(spanish)), std::nullopt};
}

// ---- validation ------------------------------------------------------------------------------

std::optional<Refusal> CountryStrategy::validateInvoice(const Invoice& d, const ValidateInput& in) const {
    // The order decides which message the user sees when several checks fail. The country's checks
    // run last and can rely on a client record with an id.
    if (in.predictedNumberError) return refusal("numerationMaxNumberReached", "Numeración sin consecutivos");
    if (!in.canViewContacts)
        return refusal("userNotAllowed.contacts.view",
                       "No tienes permiso para ver el detalle de contacto. Habla con tu administrador para que te "
                       "habilite el permiso y así puedas usar el POS correctamente.");
    // The client must be a record here; a bare id is refused, although the request body would
    // accept one.
    if (!d.client.is_object() || !present(member(d.client, "id")))
        return refusal("invoiceWithoutClientError", "No se pudo asociar el contacto genérico, intenta facturar de nuevo por favor");
    return modifyValidateInvoice(d, in);
}

// ---- the request body ------------------------------------------------------------------------

namespace {

// The defaults are those transform uses, apart from withCompany, which it takes from the country.
// genericTransform switches the other three off.
struct CommonOptions {
    bool withCompany = false;        // apply the company rules (Mexican regime, Dominican references)
    bool paymentMethodLocal = true;  // payments carry `idPaymentMethodLocal`
    bool tip = true;
    bool department = true;
};

InvoiceInput commonTransform(const Invoice& d, const TransformInput& in, const CommonOptions& options) {
    const std::string companyCountry = member(in.company, "applicationVersion").is_string()
                                           ? member(in.company, "applicationVersion").get<std::string>()
                                           : std::string();
    InvoiceInput r;
    r.id = d.id;
    r.idStation = member(in.station, "id");
    r.date = d.date;
    r.dueDate = d.dueDate;
    r.timestamp = d.timestamp;
    r.status = d.status;
    r.termsConditions = d.termsConditions;
    r.anotation = d.anotation;
    r.total = d.total;
    r.subtotal = d.subtotal;
    r.totalReceived = d.totalReceived;
    r.cashReturned = d.cashReturned;
    r.type = orNull(d.type);
    r.deliveryTerm = orNull(d.deliveryTerm);
    r.operationType = orNull(d.operationType);
    r.saleCondition = orNull(d.saleCondition);
    r.saleConcept = orNull(d.saleConcept);
    r.startDateService = orNull(d.startDateService);
    r.endDateService = orNull(d.endDateService);
    r.paymentMethod = orNull(d.paymentMethod);
    r.incomeType = orNull(d.incomeType);
    r.saleType = orNull(d.saleType);
    r.originApp = d.originApp;

    if (d.regime) {
        json regime = d.regime->is_object() ? member(*d.regime, "value") : *d.regime;
        const json& identification = member(in.company, "identification");
        // For a Mexican company the regime is sent only if its identification has exactly 13
        // characters; with 12 it is left out. Counting is done on a QString because a letter such
        // as Ñ takes two bytes in UTF-8 and would make the length wrong.
        const bool mexicanWithoutRfc = options.withCompany && companyCountry == "mexico" &&
                                       !(identification.is_string() && QString::fromStdString(identification.get<std::string>()).size() == 13);
        if (present(regime) && !mexicanWithoutRfc) r.regime = regime;
    }

    const bool dominicanReferences = options.withCompany && companyCountry == "republicaDominicana";
    for (const auto& line : d.items) {
        const json record = sale::toJson(line);
        InvoiceInputItem item;
        item.id = member(record, "id");
        item.description = member(record, "description");
        const json& discount = member(record, "discount");
        // Sent as JSON text, with a real null kept as null rather than turned into the text
        // "null".
        item.discount = discount.is_null() ? json() : json(discount.dump());
        const json& reference = member(record, "reference");
        if (reference.is_null()) item.reference = nullptr;
        else if (dominicanReferences && reference.is_object()) item.reference = member(reference, "reference").dump();
        else item.reference = reference.dump();
        item.price = line.price;
        for (const auto& tax : line.taxes) {
            if (tax.id.empty()) continue;
            // std::stoll throws when the text does not start with a number or does not fit, so
            // numericId may be set only for ids that are whole numbers.
            item.tax.push_back(tax.numericId ? json(std::stoll(tax.id)) : json(tax.id));
        }
        // Four decimals whatever the company's precision: 1.5 goes out as 1.5000.
        item.quantity = line.quantity.toFixed(4);
        r.items.push_back(std::move(item));
    }

    for (const auto& p : d.payments) {
        InvoiceInputPayment out;
        out.date = p.date;
        out.amount = p.amount;
        out.account = p.account.is_null() ? json() : json{{"id", p.account}};
        out.paymentMethod = p.paymentMethod;
        out.numberTemplate = p.numberTemplate;
        const json& rate = member(p.currency, "exchangeRate");
        // Without an exchange rate a payment's currency is null, whereas the document's currency
        // further down becomes an object with null members.
        out.currency = rate.is_null() ? json() : json{{"code", member(p.currency, "code")}, {"exchangeRate", rate}};
        if (options.paymentMethodLocal) out.idPaymentMethodLocal = orNull(d.idPaymentMethodLocal);
        r.payments.push_back(std::move(out));
    }

    // Only the id goes out, so later steps that need the document type must read it from the
    // document, not from the body.
    r.numberTemplate = d.numberTemplate.is_object() ? json{{"id", member(d.numberTemplate, "id")}} : json();
    r.client = idOf(d.client);
    r.costCenter = idOf(d.costCenter);
    r.warehouse = idOf(d.warehouse);
    const json priceListId = idOf(d.priceList);
    // A missing or empty price list is sent as 0, not null.
    r.priceList = present(priceListId) ? priceListId : json(0);
    r.seller = d.seller.is_object() ? json{{"id", member(d.seller, "id")}} : json();
    const json& rate = member(d.currency, "exchangeRate");
    r.currency = rate.is_null() ? json{{"code", nullptr}, {"exchangeRate", nullptr}}
                                : json{{"code", member(d.currency, "code")}, {"exchangeRate", rate}};
    if (d.externalPayment.is_object() && present(member(d.externalPayment, "id"))) {
        json provider = member(d.externalPayment, "provider");
        // Two provider values are sent under one common name; others pass unchanged.
        if (provider == "nequiPush" || provider == "bancolombiaQR") provider = "wompi";
        r.externalPayment = {{"id", member(d.externalPayment, "id")}, {"provider", provider}};
    }
    r.stamp.generateStamp = d.stamp.generateStamp;
    r.paymentForm = d.paymentForm && !d.paymentForm->is_null() ? json(d.paymentForm->dump()) : json();
    if (d.paymentType && present(*d.paymentType)) r.paymentType = *d.paymentType;
    if (d.additionalCharges) {
        std::vector<InvoiceInputCharge> charges;
        for (const auto& c : *d.additionalCharges)
            if (c.amount.sign() > 0) charges.push_back({c.id, c.percentage, c.amount});
        // When no charge is above zero the field stays unset instead of carrying an empty list.
        if (!charges.empty()) r.additionalCharges = std::move(charges);
    }
    r.provisionalTicket = member(d.extra, "provisionalTicket");

    // The station block: the document's own (Colombia), else the station's values.
    const json source = d.station && d.station->is_object() ? *d.station : in.station;
    json station = json::object();
    // Each listed key is always written, with null where the source lacks it, so the block keeps
    // the same shape.
    for (const char* key : {"id", "name", "address", "city", "phone", "email", "tradeName", "department"}) {
        if (!options.department && std::string_view(key) == "department") continue;
        station[key] = member(source, key);
    }
    // Any object gives a block, even an empty one; a null station gives null.
    r.station = present(member(source, "id")) || source.is_object() ? station : json();

    // The first entry stands for the whole list: if it names no means, no tip is sent.
    if (options.tip && d.tip && !d.tip->empty() && !d.tip->front().paymentMethod.empty()) {
        json tip = json::array();
        for (const auto& t : *d.tip) tip.push_back({{"amount", t.amount.toJson()}, {"paymentMethod", t.paymentMethod}});
        r.tip = std::move(tip);
    }
    // Null even when the document has an economic activity; modifyTransform runs later and can set
    // it.
    r.economicActivity = nullptr;
    return r;
}

}  // namespace

InvoiceInput CountryStrategy::transform(const Invoice& d, const TransformInput& in) const {
    CommonOptions options;
    options.withCompany = transformWithCompany();
    InvoiceInput r = commonTransform(d, in, options);
    modifyTransform(r, d, in);
    return r;
}

// withCompany stays false, so the regime is sent whatever the length of the company's
// identification.
InvoiceInput genericTransform(const Invoice& d, const TransformInput& in) {
    CommonOptions options;
    options.paymentMethodLocal = false;
    options.tip = false;
    options.department = false;
    InvoiceInput r = commonTransform(d, in, options);
    const bool mexicanInvoice = member(d.extra, "country") == "mexico" && member(d.numberTemplate, "documentType") == "invoice";
    if (mexicanInvoice) {
        r.cfdiUse = orNull(d.cfdiUse);
        r.regimeClient = orNull(d.regimeClient);
        // Version 4.0 is used when the document names none; other invoices leave the version
        // untouched.
        r.stamp.version = d.stamp.version.value_or("4.0");
    }
    return r;
}

// ---- registry --------------------------------------------------------------------------------

const CountryStrategy* createStrategy(std::string_view country) {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // pointer but must not delete it. A new country has to be added to this list to be found.
    static const std::unique_ptr<CountryStrategy> strategies[] = {
        countries::mexico(),    countries::colombia(), countries::spain(),     countries::international(),
        countries::usa(),       countries::argentina(), countries::costaRica(), countries::panama(),
        countries::dominicanRepublic(), countries::peru()};
    for (const auto& s : strategies)
        if (s->country() == country) return s.get();
    // The match is exact, including case, and callers must handle null.
    return nullptr;
}

}  // namespace tendra::invoice
