/*
 * Maps the sale document and the request body to and from JSON, field by field, through the
 * `to_json` and `from_json` pairs that nlohmann finds by argument type. Both directions share
 * small helpers that treat a missing key, a null and a wrong type in a fixed way. `Invoice` must
 * survive a round trip, so keys without a typed field are kept in `extra` and written back.
 * `InvoiceInput` has no such store: reading it drops unknown keys. A new `Invoice` field has to be
 * added to its writer, its reader and `invoiceKeys` together.
 */
#include "invoice/InvoiceDocument.h"

namespace tendra::invoice {

using nlohmann::json;

namespace {

// Lets readers chain lookups without checks: a missing key, or a parent that is not an object,
// yields a shared null. The result points into `object`, so it is valid only while that value
// lives unchanged.
const json& member(const json& object, const char* key) {
    static const json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Strings are taken as they are, without JSON quotes; any other type, null included, goes through
// `sale::textOf`.
std::string text(const json& value) {
    return value.is_string() ? value.get<std::string>() : sale::textOf(value);
}

// A missing amount arrives here as null, since callers pass the result of `member`, and is handled
// by `Decimal::fromJson`.
Decimal amount(const json& value) { return Decimal::fromJson(value, Decimal()); }

// Keeps apart what `member` merges: a missing key gives an empty optional, while a key holding
// null gives an optional that contains null. `putOptional` relies on this to write back the same
// shape.
std::optional<json> optionalMember(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    return object.at(key);
}

// An empty optional erases the key instead of just skipping it, because `j` starts as a copy of
// `extra` and could already hold a value under that name.
void putOptional(json& j, const char* key, const std::optional<json>& value) {
    if (value) j[key] = *value;
    else j.erase(key);
}

json stampJson(const Stamp& stamp) {
    // The version is written only when set, so a default stamp becomes {"generateStamp": false}.
    json out = {{"generateStamp", stamp.generateStamp}};
    if (stamp.version) out["version"] = *stamp.version;
    return out;
}

Stamp stampFrom(const json& value) {
    Stamp stamp;
    // The comparison holds only for a JSON true; a missing flag, the number 1 or the string "true"
    // all read as false.
    stamp.generateStamp = member(value, "generateStamp") == true;
    if (const json& version = member(value, "version"); version.is_string()) stamp.version = version.get<std::string>();
    return stamp;
}

// The typed members of the document, which `extra` never holds.
const std::vector<const char*>& invoiceKeys() {
    // `from_json` strips these keys from `extra`. A typed field left out of the list would be held
    // twice, once in its field and once in `extra`, and the two could drift apart in memory.
    static const std::vector<const char*> keys = {
        "id", "status", "date", "dueDate", "timestamp", "termsConditions", "anotation", "numberTemplate",
        "costCenter", "warehouse", "seller", "externalPayment", "total", "subtotal", "totalReceived",
        "cashReturned", "payments", "originalPaymentMethod", "paymentMethod", "items", "client", "priceList",
        "currency", "additionalCharges", "tip", "originApp", "idPaymentMethodLocal", "stamp", "globalDiscount",
        "paymentMethodSelected", "operationType", "type", "paymentTerm", "deliveryTerm", "economicActivity",
        "regime", "saleCondition", "saleConcept", "startDateService", "endDateService", "paymentForm",
        "paymentType", "incomeType", "saleType", "cfdiUse", "regimeClient", "station"};
    return keys;
}

}  // namespace

void to_json(json& j, const Invoice& d) {
    // The extra members go in first so that the typed assignments below overwrite them on a name
    // clash. Anything but an object in `extra` is replaced by an empty object, as the keyed writes
    // need one.
    j = d.extra.is_object() ? d.extra : json::object();
    j["id"] = d.id;
    j["status"] = d.status;
    j["date"] = d.date;
    j["dueDate"] = d.dueDate;
    j["timestamp"] = d.timestamp;
    j["termsConditions"] = d.termsConditions;
    j["anotation"] = d.anotation;
    j["numberTemplate"] = d.numberTemplate;
    j["costCenter"] = d.costCenter;
    j["warehouse"] = d.warehouse;
    j["seller"] = d.seller;
    j["externalPayment"] = d.externalPayment;
    j["total"] = d.total.toJson();
    j["subtotal"] = d.subtotal.toJson();
    j["totalReceived"] = d.totalReceived.toJson();
    j["cashReturned"] = d.cashReturned.toJson();
    json payments = json::array();
    for (const auto& p : d.payments) {
        json entry = {{"date", p.date},
                      {"account", p.account},
                      {"amount", p.amount.toJson()},
                      {"paymentMethod", p.paymentMethod},
                      {"numberTemplate", p.numberTemplate}};
        // A payment without a currency omits the key, and the reader turns the missing key back
        // into null, so both forms mean the same. The request body differs: it writes the key even
        // when null.
        if (!p.currency.is_null()) entry["currency"] = p.currency;
        payments.push_back(std::move(entry));
    }
    j["payments"] = std::move(payments);
    // An empty value is written as null rather than left out; the reader accepts only a string, so
    // null comes back as empty.
    j["originalPaymentMethod"] = d.originalPaymentMethod ? json(*d.originalPaymentMethod) : json();
    putOptional(j, "paymentMethod", d.paymentMethod);
    json items = json::array();
    for (const auto& line : d.items) items.push_back(sale::toJson(line));
    j["items"] = std::move(items);
    j["client"] = d.client;
    j["priceList"] = d.priceList;
    j["currency"] = d.currency;
    if (d.additionalCharges) {
        json charges = json::array();
        for (const auto& c : *d.additionalCharges)
            charges.push_back({{"id", c.id}, {"percentage", c.percentage.toJson()}, {"amount", c.amount.toJson()},
                               {"metadata", c.metadata}});
        j["additionalCharges"] = std::move(charges);
    } else {
        // Unlike `tip` below, absent charges leave no key at all, and erasing also clears one that
        // came in through `extra`.
        j.erase("additionalCharges");
    }
    if (d.tip) {
        json tip = json::array();
        for (const auto& t : *d.tip) tip.push_back({{"amount", t.amount.toJson()}, {"paymentMethod", t.paymentMethod}});
        j["tip"] = std::move(tip);
    } else {
        // The key stays with a null value when there is no tip. An engaged but empty list is
        // written as [] instead, so the two remain distinct.
        j["tip"] = nullptr;
    }
    j["originApp"] = d.originApp;
    putOptional(j, "idPaymentMethodLocal", d.idPaymentMethodLocal);
    j["stamp"] = stampJson(d.stamp);
    putOptional(j, "globalDiscount", d.globalDiscount);
    putOptional(j, "paymentMethodSelected", d.paymentMethodSelected);
    putOptional(j, "operationType", d.operationType);
    putOptional(j, "type", d.type);
    putOptional(j, "paymentTerm", d.paymentTerm);
    putOptional(j, "deliveryTerm", d.deliveryTerm);
    putOptional(j, "economicActivity", d.economicActivity);
    putOptional(j, "regime", d.regime);
    putOptional(j, "saleCondition", d.saleCondition);
    putOptional(j, "saleConcept", d.saleConcept);
    putOptional(j, "startDateService", d.startDateService);
    putOptional(j, "endDateService", d.endDateService);
    putOptional(j, "paymentForm", d.paymentForm);
    putOptional(j, "paymentType", d.paymentType);
    putOptional(j, "incomeType", d.incomeType);
    putOptional(j, "saleType", d.saleType);
    putOptional(j, "cfdiUse", d.cfdiUse);
    putOptional(j, "regimeClient", d.regimeClient);
    putOptional(j, "station", d.station);
}

void from_json(const json& j, Invoice& d) {
    // Resetting first keeps values of a reused target from leaking into the new document. `j` must
    // therefore not be a part of `d`, such as its own `extra`, or it would be cleared before it is
    // read.
    d = Invoice{};
    if (!j.is_object()) return;
    d.id = text(member(j, "id"));
    // Anything but a string keeps the default status, "open"; `originApp` below keeps "POS" in the
    // same way.
    if (const json& status = member(j, "status"); status.is_string()) d.status = status.get<std::string>();
    d.date = text(member(j, "date"));
    d.dueDate = text(member(j, "dueDate"));
    d.timestamp = text(member(j, "timestamp"));
    d.termsConditions = member(j, "termsConditions");
    d.anotation = member(j, "anotation");
    d.numberTemplate = member(j, "numberTemplate");
    d.costCenter = member(j, "costCenter");
    d.warehouse = member(j, "warehouse");
    d.seller = member(j, "seller");
    d.externalPayment = member(j, "externalPayment");
    d.total = amount(member(j, "total"));
    d.subtotal = amount(member(j, "subtotal"));
    d.totalReceived = amount(member(j, "totalReceived"));
    d.cashReturned = amount(member(j, "cashReturned"));
    if (const json& payments = member(j, "payments"); payments.is_array()) {
        for (const json& p : payments) {
            // Entries that are not objects are dropped, so the list can end up shorter than the
            // JSON array.
            if (!p.is_object()) continue;
            sale::PaymentEntry entry;
            entry.date = text(member(p, "date"));
            const json& account = member(p, "account");
            // Accepts both shapes of the account and stores just the id: {"id": 7} and 7 both give
            // 7. An object without an id gives null. Writing then always uses the plain form.
            entry.account = account.is_object() ? member(account, "id") : account;
            entry.amount = amount(member(p, "amount"));
            entry.paymentMethod = text(member(p, "paymentMethod"));
            entry.numberTemplate = member(p, "numberTemplate");
            entry.currency = member(p, "currency");
            d.payments.push_back(std::move(entry));
        }
    }
    if (const json& original = member(j, "originalPaymentMethod"); original.is_string())
        d.originalPaymentMethod = original.get<std::string>();
    d.paymentMethod = optionalMember(j, "paymentMethod");
    // A missing or non-array value leaves the list empty, and the writer then puts out [].
    if (const json& items = member(j, "items"); items.is_array()) {
        for (const json& line : items) d.items.push_back(sale::lineFromJson(line));
    }
    d.client = member(j, "client");
    d.priceList = member(j, "priceList");
    d.currency = member(j, "currency");
    if (const json& charges = member(j, "additionalCharges"); charges.is_array()) {
        // Engaging the optional before the loop keeps an empty array as an empty list. Without it,
        // [] would read as absent and the key would vanish on the next write.
        d.additionalCharges.emplace();
        for (const json& c : charges) {
            AdditionalCharge charge;
            charge.id = member(c, "id");
            charge.percentage = amount(member(c, "percentage"));
            charge.amount = amount(member(c, "amount"));
            // The default metadata, with its empty item list and third party, stays unless the key
            // exists; an explicit null does replace it.
            if (c.is_object() && c.contains("metadata")) charge.metadata = c.at("metadata");
            d.additionalCharges->push_back(std::move(charge));
        }
    }
    if (const json& tip = member(j, "tip"); tip.is_array()) {
        // As with the charges, [] becomes an engaged empty list. Null or a missing key leaves the
        // optional empty, and both are written as null.
        d.tip.emplace();
        for (const json& t : tip) d.tip->push_back({amount(member(t, "amount")), text(member(t, "paymentMethod"))});
    }
    if (const json& origin = member(j, "originApp"); origin.is_string()) d.originApp = origin.get<std::string>();
    d.idPaymentMethodLocal = optionalMember(j, "idPaymentMethodLocal");
    // A missing stamp arrives as null and reads as `generateStamp` false with no version.
    d.stamp = stampFrom(member(j, "stamp"));
    d.globalDiscount = optionalMember(j, "globalDiscount");
    d.paymentMethodSelected = optionalMember(j, "paymentMethodSelected");
    d.operationType = optionalMember(j, "operationType");
    d.type = optionalMember(j, "type");
    d.paymentTerm = optionalMember(j, "paymentTerm");
    d.deliveryTerm = optionalMember(j, "deliveryTerm");
    d.economicActivity = optionalMember(j, "economicActivity");
    d.regime = optionalMember(j, "regime");
    d.saleCondition = optionalMember(j, "saleCondition");
    d.saleConcept = optionalMember(j, "saleConcept");
    d.startDateService = optionalMember(j, "startDateService");
    d.endDateService = optionalMember(j, "endDateService");
    d.paymentForm = optionalMember(j, "paymentForm");
    d.paymentType = optionalMember(j, "paymentType");
    d.incomeType = optionalMember(j, "incomeType");
    d.saleType = optionalMember(j, "saleType");
    d.cfdiUse = optionalMember(j, "cfdiUse");
    d.regimeClient = optionalMember(j, "regimeClient");
    d.station = optionalMember(j, "station");
    // Copies the whole object and then removes the typed keys, so {"id": "a1", "total": 5,
    // "offlineStatus": "x"} leaves {"offlineStatus": "x"}. The early return above guarantees an
    // object here, which erasing by key requires; erasing a key that is not there does nothing.
    d.extra = j;
    for (const char* key : invoiceKeys()) d.extra.erase(key);
}

// ---- request body ----------------------------------------------------------------------------

void to_json(json& j, const InvoiceInput& in) {
    // Starts from an empty object, so an optional can simply be skipped below, with no erase.
    // Plain JSON fields are written even when null; only the optional ones can be missing from the
    // body.
    j = json::object();
    j["id"] = in.id;
    j["idStation"] = in.idStation;
    j["date"] = in.date;
    j["dueDate"] = in.dueDate;
    j["timestamp"] = in.timestamp;
    j["status"] = in.status;
    j["termsConditions"] = in.termsConditions;
    j["anotation"] = in.anotation;
    j["total"] = in.total.toJson();
    j["subtotal"] = in.subtotal.toJson();
    j["totalReceived"] = in.totalReceived.toJson();
    j["cashReturned"] = in.cashReturned.toJson();
    j["type"] = in.type;
    j["deliveryTerm"] = in.deliveryTerm;
    j["operationType"] = in.operationType;
    j["saleCondition"] = in.saleCondition;
    j["saleConcept"] = in.saleConcept;
    j["startDateService"] = in.startDateService;
    j["endDateService"] = in.endDateService;
    j["paymentMethod"] = in.paymentMethod;
    j["incomeType"] = in.incomeType;
    j["saleType"] = in.saleType;
    j["originApp"] = in.originApp;
    if (in.regime) j["regime"] = *in.regime;
    json items = json::array();
    for (const auto& item : in.items) {
        json taxes = json::array();
        // Each tax id is wrapped in its own object: ids 3 and 5 become [{"id": 3}, {"id": 5}]. A
        // line without taxes sends an empty array.
        for (const auto& id : item.tax) taxes.push_back({{"id", id}});
        items.push_back({{"id", item.id},
                         {"description", item.description},
                         {"discount", item.discount},
                         {"reference", item.reference},
                         {"price", item.price.toJson()},
                         {"tax", std::move(taxes)},
                         {"quantity", item.quantity}});
    }
    j["items"] = std::move(items);
    json payments = json::array();
    for (const auto& p : in.payments) {
        json entry = {{"date", p.date},
                      {"amount", p.amount.toJson()},
                      {"account", p.account},
                      {"paymentMethod", p.paymentMethod},
                      {"numberTemplate", p.numberTemplate},
                      {"currency", p.currency}};
        // The local payment method belongs to each payment here, whereas the document holds a
        // single one at its top level.
        if (p.idPaymentMethodLocal) entry["idPaymentMethodLocal"] = *p.idPaymentMethodLocal;
        payments.push_back(std::move(entry));
    }
    j["payments"] = std::move(payments);
    j["numberTemplate"] = in.numberTemplate;
    j["client"] = in.client;
    j["costCenter"] = in.costCenter;
    j["warehouse"] = in.warehouse;
    j["priceList"] = in.priceList;
    j["seller"] = in.seller;
    j["currency"] = in.currency;
    j["externalPayment"] = in.externalPayment;
    j["stamp"] = stampJson(in.stamp);
    j["paymentForm"] = in.paymentForm;
    if (in.paymentType) j["paymentType"] = *in.paymentType;
    // Charges go out without the `metadata` that the document's own charges carry. An engaged
    // empty list is sent as [], an empty optional as no key.
    if (in.additionalCharges) {
        json charges = json::array();
        for (const auto& c : *in.additionalCharges)
            charges.push_back({{"id", c.id}, {"percentage", c.percentage.toJson()}, {"amount", c.amount.toJson()}});
        j["additionalCharges"] = std::move(charges);
    }
    j["provisionalTicket"] = in.provisionalTicket;
    j["station"] = in.station;
    // Holds ready JSON, so it is copied as it is; an optional containing null sends null, an empty
    // one sends no key.
    if (in.tip) j["tip"] = *in.tip;
    j["economicActivity"] = in.economicActivity;
    if (in.cfdiUse) j["cfdiUse"] = *in.cfdiUse;
    if (in.regimeClient) j["regimeClient"] = *in.regimeClient;
}

void from_json(const json& j, InvoiceInput& in) {
    in = InvoiceInput{};
    // Input that is not an object leaves the struct's defaults, such as price list 0. For an
    // object the plain fields are all assigned, so a missing key gives null and not the default.
    if (!j.is_object()) return;
    in.id = text(member(j, "id"));
    in.idStation = member(j, "idStation");
    in.date = member(j, "date");
    in.dueDate = member(j, "dueDate");
    in.timestamp = member(j, "timestamp");
    in.status = member(j, "status");
    in.termsConditions = member(j, "termsConditions");
    in.anotation = member(j, "anotation");
    in.total = amount(member(j, "total"));
    in.subtotal = amount(member(j, "subtotal"));
    in.totalReceived = amount(member(j, "totalReceived"));
    in.cashReturned = amount(member(j, "cashReturned"));
    in.type = member(j, "type");
    in.deliveryTerm = member(j, "deliveryTerm");
    in.operationType = member(j, "operationType");
    in.saleCondition = member(j, "saleCondition");
    in.saleConcept = member(j, "saleConcept");
    in.startDateService = member(j, "startDateService");
    in.endDateService = member(j, "endDateService");
    in.paymentMethod = member(j, "paymentMethod");
    in.incomeType = member(j, "incomeType");
    in.saleType = member(j, "saleType");
    in.originApp = member(j, "originApp");
    in.regime = optionalMember(j, "regime");
    // The conditional yields a temporary copy of the array, or an empty array for anything else,
    // and the range-for keeps it alive for the whole loop. References taken from `item` must not
    // be kept beyond it.
    for (const json& item : member(j, "items").is_array() ? member(j, "items") : json::array()) {
        // An entry that is not an object is not skipped as in the document's payments: its lookups
        // give null, and it still adds an item, so positions match the JSON array.
        InvoiceInputItem out;
        out.id = member(item, "id");
        out.description = member(item, "description");
        out.discount = member(item, "discount");
        out.reference = member(item, "reference");
        out.price = amount(member(item, "price"));
        // Undoes the wrapping done on writing: [{"id": 3}] becomes the plain id 3. An element that
        // is not an object has no id to find and adds null.
        if (const json& taxes = member(item, "tax"); taxes.is_array())
            for (const json& t : taxes) out.tax.push_back(member(t, "id"));
        out.quantity = text(member(item, "quantity"));
        in.items.push_back(std::move(out));
    }
    for (const json& p : member(j, "payments").is_array() ? member(j, "payments") : json::array()) {
        InvoiceInputPayment out;
        out.date = text(member(p, "date"));
        out.amount = amount(member(p, "amount"));
        // The account keeps its JSON shape here; it is not reduced to the id as when reading an
        // `Invoice`.
        out.account = member(p, "account");
        out.paymentMethod = text(member(p, "paymentMethod"));
        out.numberTemplate = member(p, "numberTemplate");
        out.currency = member(p, "currency");
        out.idPaymentMethodLocal = optionalMember(p, "idPaymentMethodLocal");
        in.payments.push_back(std::move(out));
    }
    in.numberTemplate = member(j, "numberTemplate");
    in.client = member(j, "client");
    in.costCenter = member(j, "costCenter");
    in.warehouse = member(j, "warehouse");
    in.priceList = member(j, "priceList");
    in.seller = member(j, "seller");
    in.currency = member(j, "currency");
    in.externalPayment = member(j, "externalPayment");
    in.stamp = stampFrom(member(j, "stamp"));
    in.paymentForm = member(j, "paymentForm");
    in.paymentType = optionalMember(j, "paymentType");
    if (const json& charges = member(j, "additionalCharges"); charges.is_array()) {
        // Engaged before the loop so that an empty array reads back as an empty list and is sent
        // again as [].
        in.additionalCharges.emplace();
        for (const json& c : charges)
            in.additionalCharges->push_back({member(c, "id"), amount(member(c, "percentage")), amount(member(c, "amount"))});
    }
    in.provisionalTicket = member(j, "provisionalTicket");
    in.station = member(j, "station");
    // Any JSON type is accepted, and a present null stays distinct from a missing key, matching
    // the way the writer decides whether to send it.
    in.tip = optionalMember(j, "tip");
    in.economicActivity = member(j, "economicActivity");
    in.cfdiUse = optionalMember(j, "cfdiUse");
    in.regimeClient = optionalMember(j, "regimeClient");
}

}  // namespace tendra::invoice
