/*
 * Holds the payment rules of a sale as free functions over plain values, with no widgets and no
 * network. A PaymentForm is filled by pickMethod, checked by validate and the country checks,
 * turned by transform into a HandOver, and its amounts become payment entries in
 * calculatePayments. Beside that path, sellBlock, beforeDialog and submitDisabled tell the caller
 * whether selling is possible and what must be asked first, while documentName and submitText
 * choose the words. Most of the rules depend on the country string and on three members of the
 * numeration: documentType, prefix and isElectronic. JSON records are read leniently, so a missing
 * member or a record that is not an object usually counts as empty.
 */
#include "Checkout.h"

#include <QUrl>

#include <algorithm>
#include <array>

namespace tendra::sale {

using nlohmann::json;

namespace {

// Lets callers read a member without checking the record first: null, a non-object and a missing
// key all give an empty string, so "absent" and "empty" are the same to the rules below.
std::string textMember(const json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : textOf(*it);
}

// The id of a bank account record (or the value itself when it is already an id), else null.
json accountId(const json& account) {
    if (account.is_object()) {
        auto it = account.find("id");
        return it == account.end() ? json() : *it;
    }
    if (account.is_string() || account.is_number()) return account;
    return nullptr;
}

// Length in characters (code points) of UTF-8 text, and its first `count` characters.
std::u32string codePoints(const std::string& text) {
    // Counting goes through UCS-4 because the UTF-8 size would be too high: "ñ" takes two bytes
    // but is one character for the limit.
    const QList<uint> ucs4 = QString::fromStdString(text).toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::string firstCharacters(const std::string& text, int count) {
    const QString s = QString::fromStdString(text);
    const QList<uint> ucs4 = s.toUcs4();
    // Text within the limit comes back untouched. Cutting on code points rather than bytes keeps a
    // multi-byte character from being split into invalid UTF-8.
    if (ucs4.size() <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), count).toStdString();
}

const Message kNeedValue{QStringLiteral("youNeedToAddThePaymentValue"),
                         QStringLiteral("necesitas agregar el valor del pago")};
const Message kElectronicOverTotal{
    QStringLiteral("electronicPaymentsTotalMustBeLTETotal"),
    QStringLiteral("el total de los pagos electrónicos debe ser menor o igual al total de la factura")};

}  // namespace

// A name outside this list is not an error: pickMethod, validate and transform treat it as a
// custom method of the company, paid as a transfer. A new built-in method must be added here or it
// will be handled that way too.
bool isKnownMethod(std::string_view m) {
    static constexpr std::array kKnown{method::cash,     method::debit,     method::credit,
                                       method::transfer, method::combined,  method::nequiPush,
                                       method::bancolombiaQR, method::nequi};
    return std::find(kKnown.begin(), kKnown.end(), m) != kKnown.end();
}

bool isProviderMethod(std::string_view m) {
    return m == method::bancolombiaQR || m == method::nequiPush || m == method::nequi;
}

// Maps the Spanish display names to the internal ids by exact match, accents included. Another
// name passes through unchanged and so becomes a custom method in the functions below.
std::string translatedMethodName(std::string_view name) {
    if (name == "Efectivo") return std::string(method::cash);
    if (name == "Tarjeta débito") return std::string(method::debit);
    if (name == "Tarjeta crédito") return std::string(method::credit);
    if (name == "Transferencia") return std::string(method::transfer);
    if (name == "Combinado") return std::string(method::combined);
    return std::string(name);
}

// Fills in the whole total for methods that are normally paid in one amount. Cash, combined and
// the provider methods get none here, which leaves them to be entered or set later. Amounts from
// an earlier pick are not reset; clearMethod does that.
void pickMethod(PaymentForm& form, std::string_view m, const std::string& name, const Decimal& total) {
    form.method = std::string(m);
    form.paymentMethodSelected = name;
    if (m == method::debit) form.debit = total;
    else if (m == method::credit) form.credit = total;
    else if (m == method::transfer) form.transfer = total;
    else if (!isKnownMethod(m)) form.transfer = total;  // a custom method is paid as a transfer
}

// Amounts go back to unset rather than zero, because validate tells the two apart. The QR id goes
// as well, so a payment made with another method does not carry the old one. Banks, seller and
// note are kept.
void clearMethod(PaymentForm& form) {
    form.cash = form.debit = form.credit = form.transfer = std::nullopt;
    form.method.clear();
    form.paymentMethodSelected.reset();
    form.qrId.reset();
}

Decimal receivedAmount(const PaymentForm& form) {
    return form.cash.value_or(0) + form.debit.value_or(0) + form.credit.value_or(0) + form.transfer.value_or(0);
}

// The total without cash. Cash may exceed the document because change is given back, so this is
// the sum that validate holds against the total.
Decimal electronicAmount(const PaymentForm& form) {
    return form.debit.value_or(0) + form.credit.value_or(0) + form.transfer.value_or(0);
}

Decimal firstDenomination(std::string_view code) {
    if (code == "COP" || code == "CRC" || code == "CLP") return 1000;
    if (code == "DOP" || code == "MXN" || code == "ARS") return 20;
    if (code == "PEN") return 10;
    return 5;
}

// The one exception is Mexico in Full precision mode, where payments use 2 decimals whatever the
// configured number is.
int paymentDecimals(std::string_view country, PrecisionMode mode, int decimal) {
    if (country == "mexico" && mode == PrecisionMode::Full) return 2;
    return decimal;
}

// Offers the exact total and the next two multiples of the country's first denomination. For 12300
// COP the step is 1000 and n is 12, giving 12300, 13000 and 14000. Starting at n + 1 keeps an
// exact multiple from appearing twice: 12000 gives 12000, 13000 and 14000.
std::vector<Decimal> quickOptions(const Decimal& total, std::string_view currencyCode) {
    const Decimal d = firstDenomination(currencyCode);
    const Decimal n = total.divide(d, 8).floor(0);
    return {total, d * (n + 1), d * (n + 2)};
}

// The amount returned is not negative; the kind tells the direction. Against a total of 100,
// receiving 120 is a change of 20 and receiving 60 leaves 40 receivable. An exact payment is
// Receivable with 0, not Change.
Difference paymentDifference(const Decimal& total, const Decimal& received) {
    const Decimal difference = total - received;
    if (difference.isNegative()) return {Difference::Kind::Change, difference.abs()};
    return {Difference::Kind::Receivable, difference};
}

bool creditLimitApplies(std::string_view country) {
    return country == "colombia" || country == "panama" || country == "republicaDominicana" || country == "costaRica";
}

bool creditAllowed(const std::optional<Decimal>& creditLimit, const std::optional<Decimal>& balance,
                   const Decimal& total, const Decimal& received) {
    // An unknown limit or balance does not refuse the sale, and a sale paid in full adds no debt,
    // so both are let through before the sum is made.
    if (!creditLimit || !balance || received >= total) return true;
    const Decimal owed = total - received;
    // With a limit of 500 and a balance of 300, a sale of 250 with 100 received adds 150: 450
    // fits. With nothing received it would be 550 and is refused. Reaching the limit exactly is
    // allowed.
    return *creditLimit >= *balance + owed;
}

bool anotationTooLong(std::string_view country, bool electronic, const std::optional<std::string>& anotation) {
    // The length matters here just for electronic documents of this country; transform still cuts
    // the note for its other documents.
    if (country != "republicaDominicana" || !electronic || !anotation) return false;
    return codePoints(*anotation).size() > static_cast<std::size_t>(kDominicanAnotationLimit);
}

ValidationErrors validate(const PaymentForm& form, const ValidationContext& ctx) {
    ValidationErrors errors;
    const std::string& m = form.method;
    // Tests presence, not value: an amount typed as zero satisfies the requirement, an unset one
    // does not. The error is tied to the field so it can be shown beside it.
    auto require = [&](const char* field, const std::optional<Decimal>& amount) {
        if (!amount) errors.fields.emplace_back(field, kNeedValue);
    };
    if (m == method::cash) require("cash", form.cash);
    else if (m == method::debit) require("debit", form.debit);
    else if (m == method::credit) require("credit", form.credit);
    else if (m == method::transfer || isProviderMethod(m)) require("transfer", form.transfer);
    else if (m == method::combined) {
        // One amount of any kind is enough for a combined payment, so the error belongs to the
        // form and not to a single field.
        if (!form.cash && !form.debit && !form.credit && !form.transfer) errors.form = kNeedValue;
    } else if (!m.empty()) {
        // A custom method is a transfer of the whole total.
        require("transfer", form.transfer);
    } else {
        errors.form = kNeedValue;
    }

    const Decimal electronic = electronicAmount(form);
    if (electronic > ctx.total) {
        // In Full mode the total can carry more decimals than a payment can be typed with. With 2
        // decimals, a total of 99.996 and a card payment of 100.00 both round to 100.00, so the
        // payment passes although it is larger. In other modes the plain comparison decides.
        const bool equalAtPrecision = ctx.mode == PrecisionMode::Full && ctx.decimal > 0 &&
                                      electronic.round(ctx.decimal) == ctx.total.round(ctx.decimal);
        // Takes the place of a form error set above; the field errors stay.
        if (!equalAtPrecision) errors.form = kElectronicOverTotal;
    }
    return errors;
}

// Runs its checks in order and returns the first kind of problem: lines with too many taxes, then
// a missing client, then incomplete client data. An empty result means that creation may go on.
std::optional<Warning> validationPreviousCreation(const PreviousCreationInput& input) {
    if (input.country != "republicaDominicana") return std::nullopt;
    Warning warning;
    warning.title = {QStringLiteral("error"), QStringLiteral("Error")};
    for (const TicketLine& line : input.lines) {
        int count = 0;
        for (const Tax& tax : line.taxes)
            if (tax.type == "ITBIS" || tax.type == "EXENTO") ++count;
        // Two such taxes on one line are too many, whether of the same type or one of each. All
        // the lines are visited before returning, so the user sees every offending item at once.
        if (count > 1)
            warning.items << QStringLiteral("El item %1 solo puede tener un impuesto de tipo ITBIS o EXENTO asociado!")
                                 .arg(QString::fromStdString(line.name));
    }
    if (!warning.items.isEmpty()) {
        warning.text = {QStringLiteral("emissionError"),
                        QStringLiteral("La factura no se pudo emitir porque no cumple con las validaciones necesarias:!")};
        return warning;
    }
    // The client checks below concern the E31 prefix alone; other numerations are finished once
    // their lines have passed.
    if (textMember(input.numeration, "prefix") != "E31") return std::nullopt;
    if (!input.client.is_object()) {
        warning.text = {QStringLiteral("electronicInvoiceToFinalConsumer"),
                        QStringLiteral("No se puede realizar una factura electrónica a un consumidor final")};
        return warning;
    }
    const json& client = input.client;
    const json object = client.value("identificationObject", json());
    std::string number = textMember(client, "identification");
    std::string type;
    if (object.is_object()) {
        // The flat identification wins and the nested object fills the gap. The type has no flat
        // counterpart, so a client with a number but no nested type is still reported as
        // incomplete.
        if (number.empty()) number = textMember(object, "number");
        type = textMember(object, "type");
    }
    std::string name = textMember(client, "name");
    if (name.empty() && client.value("nameObject", json()).is_object())
        name = textMember(client["nameObject"], "firstName");
    if (!number.empty() && !type.empty() && !name.empty()) return std::nullopt;
    warning.title = {QStringLiteral("editAndCompleteClientData"), QStringLiteral("Edita y completa los datos de tu cliente")};
    warning.text = {QStringLiteral("editAndCompleteClientData.description"),
                    QStringLiteral("Para crearle una factura electrónica debe contar con el nombre o razón social y un RNC "
                                   "válido, {}")};
    const QString id = QString::fromStdString(textMember(client, "id"));
    // The link needs both the base address and the client's id; without either, the warning is
    // shown with no link.
    if (!input.clientEditUrlBase.empty() && !id.isEmpty()) {
        QString base = QString::fromStdString(input.clientEditUrlBase);
        if (!base.endsWith(u'/')) base += u'/';
        // Encoding keeps an id with reserved characters inside one path segment: "a/b" becomes
        // "a%2Fb".
        warning.link = base + QString::fromLatin1(QUrl::toPercentEncoding(id));
    }
    return warning;
}

// Turns the form into the values passed on for creating the document. Unset amounts become zero,
// and a seller or numeration that is not an object becomes null.
HandOver transform(const PaymentForm& form, std::string_view country, const json& idPaymentMethodLocal) {
    HandOver h;
    // Filled by position, with credit before debit; the bank accounts further down go debit before
    // credit. Changing the member order of either struct would swap accounts or amounts without a
    // compile error.
    h.payments = {form.cash.value_or(0), form.credit.value_or(0), form.debit.value_or(0), form.transfer.value_or(0)};
    h.seller = form.seller.is_object() ? form.seller : json();
    if (form.use.is_object()) {
        const std::string key = textMember(form.use, "key");
        if (!key.empty()) h.cfdiUse = key;
    }
    h.anotation = form.anotation;
    // Cuts the note to the country's limit as a last step, so one that reaches this point too long
    // is shortened instead of refused. It counts characters as anotationTooLong does.
    if (country == "republicaDominicana" && h.anotation)
        h.anotation = firstCharacters(*h.anotation, kDominicanAnotationLimit);
    h.banks = {accountId(form.cashBank), accountId(form.debitBank), accountId(form.creditBank),
               accountId(form.transferBank)};
    h.numeration = form.numeration.is_object() ? form.numeration : json();
    h.externalPayment.id = form.qrId;
    // A custom method goes out as a transfer, in line with pickMethod having put its amount there.
    // With no method chosen the provider stays unset.
    if (!form.method.empty())
        h.externalPayment.provider = isKnownMethod(form.method) ? form.method : std::string(method::transfer);
    h.idPaymentMethodLocal = idPaymentMethodLocal;
    return h;
}

// Unset optionals are written as null instead of being left out, so the object has the same keys
// whatever was filled in.
json toJson(const HandOver& h) {
    json j;
    j["payments"] = {{"cash", h.payments.cash.toJson()},
                     {"credit", h.payments.credit.toJson()},
                     {"debit", h.payments.debit.toJson()},
                     {"transfer", h.payments.transfer.toJson()}};
    j["seller"] = h.seller;
    j["cfdiUse"] = h.cfdiUse ? json(*h.cfdiUse) : json();
    j["anotation"] = h.anotation ? json(*h.anotation) : json();
    j["banks"] = {{"cash", h.banks.cash}, {"debit", h.banks.debit}, {"credit", h.banks.credit},
                  {"transfer", h.banks.transfer}};
    j["numeration"] = h.numeration;
    j["externalPayment"] = {{"id", h.externalPayment.id ? json(*h.externalPayment.id) : json()},
                            {"provider", h.externalPayment.provider ? json(*h.externalPayment.provider) : json()}};
    j["idPaymentMethodLocal"] = h.idPaymentMethodLocal;
    return j;
}

json idPaymentMethodLocalFor(const std::vector<json>& methods, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    // The first record with the exact name wins, so with duplicate names the order of the list
    // decides.
    for (const json& record : methods) {
        if (!record.is_object()) continue;
        if (textMember(record, "name") == *name) {
            auto it = record.find("idLocal");
            // The local id is preferred, and a null one counts as missing: the record's id is used
            // then, or null when it has neither.
            if (it != record.end() && !it->is_null()) return *it;
            auto id = record.find("id");
            return id == record.end() ? json() : *id;
        }
    }
    return nullptr;
}

PaymentsResult calculatePayments(const PaymentsInput& in) {
    struct Kind {
        const char* paymentMethod;
        Decimal amount;
        json account;
    };
    // Cash must stay first: the change is later taken from payments.front(). The order also
    // settles ties for the main method.
    const Kind kinds[] = {{"cash", in.payments.cash, json()},
                          {"credit-card", in.payments.credit, in.banks.credit},
                          {"debit-card", in.payments.debit, in.banks.debit},
                          {"transfer", in.payments.transfer, in.banks.transfer}};
    // Stays null unless the currency has an exchange rate, so entries without a rate carry no
    // currency at all.
    json currency;
    if (in.currency.is_object()) {
        auto rate = in.currency.find("exchangeRate");
        if (rate != in.currency.end() && !rate->is_null())
            currency = {{"code", in.currency.value("code", json())}, {"exchangeRate", *rate}};
    }

    PaymentsResult r;
    r.total = in.total;
    r.subtotal = in.subtotal;
    Decimal nonCash;
    Decimal largest;
    for (const Kind& kind : kinds) {
        // Rounding comes before adding, so the total received is the sum of the very amounts that
        // go into the entries.
        const Decimal amount = kind.amount.round(in.decimal);
        r.totalReceived += amount;
        const bool isCash = std::string_view(kind.paymentMethod) == "cash";
        if (!isCash) nonCash += amount;
        // The main method is the one with the largest amount as received, before change is
        // deducted. The comparison is strict, so on equal amounts the earlier kind stays: cash 50
        // and transfer 50 give cash.
        if (amount > largest) {
            largest = amount;
            r.originalPaymentMethod = kind.paymentMethod;
        }
        PaymentEntry entry;
        entry.date = in.date;
        entry.account = isCash ? json() : accountId(kind.account);
        entry.amount = amount;
        entry.paymentMethod = kind.paymentMethod;
        entry.numberTemplate = in.cashReceiptNumeration.is_object() ? in.cashReceiptNumeration : json();
        entry.currency = currency;
        r.payments.push_back(std::move(entry));
    }
    if (r.totalReceived > in.total) {
        // For a total of 100 with 80 in cash and 40 by debit card, 120 is received and 20
        // returned. The cash entry becomes 100 - 40 = 60, so the entries add up to the total
        // again.
        r.cashReturned = r.totalReceived - in.total;
        // The change stays in the drawer: the cash entry keeps only what pays the document.
        const Decimal cash = in.total.round(in.decimal) - nonCash;
        // Electronic payments above the total would make the cash part negative; it becomes zero
        // instead and the entry is then dropped.
        r.payments.front().amount = cash.isNegative() ? Decimal() : cash;
    }
    // Must follow the change step: with an all-card payment the cash entry is zero, and removing
    // it earlier would leave a card entry at the front to be overwritten.
    std::erase_if(r.payments, [](const PaymentEntry& e) { return e.amount.isZero(); });
    if (in.paymentMethodCode) r.paymentMethod = in.paymentMethodCode(r.originalPaymentMethod);
    return r;
}

// The account is wrapped as an object with an id, or null when there is none, as with cash.
json toJson(const PaymentEntry& e) {
    return {{"date", e.date},
            {"account", e.account.is_null() ? json() : json{{"id", e.account}}},
            {"amount", e.amount.toJson()},
            {"paymentMethod", e.paymentMethod},
            {"numberTemplate", e.numberTemplate},
            {"currency", e.currency}};
}

Message documentName(std::string_view country, const json& numeration) {
    const std::string type = textMember(numeration, "documentType");
    // Compares with the JSON boolean, so a text "true" or a number 1 does not make the numeration
    // electronic.
    const bool electronic = numeration.is_object() && numeration.value("isElectronic", json()) == true;
    if (type == "saleTicket") {
        if (country == "colombia")
            return {QStringLiteral("newInvoiceModal.title.documentoPOS"), QStringLiteral("documento POS")};
        if (country == "costaRica") return {QStringLiteral("newInvoiceModal.title.saleTicket"), QStringLiteral("Tiquete")};
        if (country == "peru") return {QStringLiteral("newInvoiceModal.title.saleTicket"), QStringLiteral("Boleta")};
        if (country == "spain") return {QStringLiteral("newInvoiceModal.title.saleTicket"), QStringLiteral("ticket")};
    }
    // Sale tickets of other countries arrive here too and get a key made from their type, with
    // "factura" as fallback text. A numeration without a type is named as an invoice.
    const QString key = QStringLiteral("invoiceModalTitle.") + QString::fromStdString(type.empty() ? "invoice" : type);
    if (electronic && (country == "panama" || country == "republicaDominicana"))
        return {key + QStringLiteral(".electronic"),
                country == "panama" ? QStringLiteral("Factura electrónica") : QStringLiteral("factura")};
    return {key, QStringLiteral("factura")};
}

// The order of the tests is the priority: a provisional sale keeps its own text whatever the
// country, and a Colombian provider payment is saved as a payment before emission is considered.
Message submitText(std::string_view country, const json& numeration, std::string_view m, bool provisional) {
    if (provisional) return {QStringLiteral("checkIn"), QStringLiteral("facturar")};
    const std::string type = textMember(numeration, "documentType");
    const bool electronic = numeration.is_object() && numeration.value("isElectronic", json()) == true;
    const Message emit{QStringLiteral("emit"), QStringLiteral("Emitir")};
    if (country == "colombia" && (m == method::bancolombiaQR || m == method::nequi || m == method::nequiPush))
        return {QStringLiteral("savePayment"), QStringLiteral("Guardar pago")};
    if (electronic) {
        if (country == "peru" || country == "panama" || country == "republicaDominicana" || country == "spain")
            return emit;
        if ((country == "costaRica" || country == "colombia") && (type == "saleTicket" || type == "invoice")) return emit;
    }
    // Mexican invoices are stamped whether or not the numeration is flagged electronic;
    // waitsForEmission makes the same exception, so the two should change together.
    if (country == "mexico" && type == "invoice") return {QStringLiteral("stamp"), QStringLiteral("Timbrar")};
    return {QStringLiteral("continue"), QStringLiteral("Continuar")};
}

bool waitsForEmission(std::string_view country, const json& numeration) {
    const bool electronic = numeration.is_object() && numeration.value("isElectronic", json()) == true;
    return electronic || (country == "mexico" && textMember(numeration, "documentType") == "invoice");
}

bool asksCfdiUse(std::string_view country, const json& numeration) {
    return country == "mexico" && textMember(numeration, "documentType") == "invoice";
}

const std::vector<json>& cfdiUses() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Each value repeats its code before the name, as in "G03 - Gastos en general",
    // and the separate key is what transform reads.
    static const std::vector<json> uses = [] {
        static const std::pair<const char*, const char*> table[] = {
            {"G01", "Adquisición de mercancías"},
            {"G02", "Devoluciones, descuentos o bonificaciones"},
            {"G03", "Gastos en general"},
            {"I01", "Construcciones"},
            {"I02", "Mobiliario y equipo de oficina por inversiones"},
            {"I03", "Equipo de transporte"},
            {"I04", "Equipo de cómputo y accesorios"},
            {"I05", "Dados, troqueles, moldes, matrices y herramental"},
            {"I06", "Comunicaciones telefónicas"},
            {"I07", "Comunicaciones satelitales"},
            {"I08", "Otra maquinaria y equipo"},
            {"D01", "Honorarios médicos, dentales y gastos hospitalarios"},
            {"D02", "Gastos médicos por incapacidad o discapacidad"},
            {"D03", "Gastos funerales"},
            {"D04", "Donativos"},
            {"D05", "Intereses reales efectivamente pagados por créditos hipotecarios (casa habitación)"},
            {"D06", "Aportaciones voluntarias al SAR"},
            {"D07", "Primas por seguros de gastos médicos"},
            {"D08", "Gastos de transportación escolar obligatoria"},
            {"D09", "Depósitos en cuentas para el ahorro, primas que tengan como base planes de pensiones"},
            {"D10", "Pagos por servicios educativos (colegiaturas)"},
            {"S01", "Sin efectos fiscales"},
        };
        std::vector<json> out;
        for (const auto& [key, name] : table) out.push_back({{"key", key}, {"value", std::string(key) + " - " + name}});
        return out;
    }();
    return uses;
}

bool submitDisabled(const SubmitState& s) {
    if (s.decimalsError || s.balanceLoading || s.submitting || s.anotationTooLong || s.cfdiUseMissing ||
        s.creditRefused)
        return true;
    // A client still being synchronised holds back electronic documents alone; other sales can go
    // on meanwhile.
    if (s.clientSyncing && s.electronic) return true;
    if (s.method.empty()) return true;
    if (isProviderMethod(s.method) && !s.transferPresent) return true;
    // Cash asks for an amount that was actually typed, so a value merely present in the form does
    // not enable the button.
    return s.method == method::cash && !s.cashTyped;
}

namespace {
bool electronicNumeration(const json& numeration) {
    return numeration.is_object() && numeration.value("isElectronic", json()) == true;
}
std::string clientIdentificationType(const json& client) {
    if (!client.is_object()) return {};
    const json object = client.value("identificationObject", json());
    return object.is_object() ? textMember(object, "type") : std::string();
}
std::string clientIdentification(const json& client) {
    std::string number = textMember(client, "identification");
    if (number.empty() && client.is_object() && client.value("identificationObject", json()).is_object())
        number = textMember(client["identificationObject"], "number");
    return number;
}
// True as soon as one tax has one of the types; a line with no taxes gives false.
bool lineHasTaxOf(const TicketLine& line, std::initializer_list<std::string_view> types) {
    for (const Tax& tax : line.taxes)
        for (std::string_view t : types)
            if (tax.type == t) return true;
    return false;
}
}  // namespace

// Gathers the reasons that stop a sale before payment. Checks do not return early: one can disable
// the sale while an earlier one supplies the tooltip.
SellBlock sellBlock(const SellCheckInput& in) {
    SellBlock block;
    // The first message stays, so the order of the checks below is also the priority of what the
    // user reads.
    auto blockWith = [&block](QString key, QString text) {
        block.disabled = true;
        if (!block.tooltip) block.tooltip = Message{std::move(key), std::move(text)};
    };
    const bool electronic = electronicNumeration(in.numeration);
    const std::string type = textMember(in.numeration, "documentType");
    const std::string prefix = textMember(in.numeration, "prefix");
    const std::string& c = in.country;
    static const std::array kOfflineCountries = {"colombia", "argentina", "peru", "costaRica", "panama",
                                                 "republicaDominicana", "mexico"};
    const bool offlineCountry = std::find(kOfflineCountries.begin(), kOfflineCountries.end(), c) != kOfflineCountries.end();
    // Sets the message without disabling, and since it comes first it is the one shown if a later
    // check does block the sale.
    if (electronic && (in.clientOffline || in.serviceUnavailable) && offlineCountry && !block.tooltip)
        block.tooltip = Message{QStringLiteral("numerationElectronicOffline"),
                                QStringLiteral("No puedes vender porque la numeración está en modo offline.")};
    if (!in.canIndexNumerations)
        blockWith(QStringLiteral("youShouldSelectANumeration"),
                  QStringLiteral("Debes seleccionar una numeración, solicita a un administrador el permiso para ver el listado."));
    // A line with neither tax type is caught here; a line with more than one is left to
    // validationPreviousCreation, which runs on the same two types.
    if (c == "republicaDominicana") {
        if (electronic && std::any_of(in.lines.begin(), in.lines.end(),
                                      [](const TicketLine& l) { return !lineHasTaxOf(l, {"ITBIS", "EXENTO"}); }))
            blockWith(QStringLiteral("noItbisWarning.summary"),
                      QStringLiteral("Parece que seleccionaste productos que no tienen impuestos ITBIS y debes validarlos "
                                     "para crear tu factura."));
        // Disables without a text of its own, so a tooltip appears just when another check gave
        // one. The Spanish invoice below works the same way.
        if (prefix == "E31" && !in.client.is_object()) block.disabled = true;
    }
    if (c == "spain" && type == "invoice" && !in.client.is_object()) block.disabled = true;
    // Looks at whether the line has taxes at all, not at their type, unlike the Dominican and
    // Spanish checks.
    if (c == "panama" && electronic &&
        std::any_of(in.lines.begin(), in.lines.end(), [](const TicketLine& l) { return l.taxes.empty(); }))
        blockWith(QStringLiteral("noItbmsWarning.summary"),
                  QStringLiteral("Parece que seleccionaste productos que no tienen impuestos ITBMS y debes validarlos para "
                                 "crear tu factura."));
    // Document and identification must match in both directions: a RUC client cannot take a sale
    // ticket and another client cannot take an invoice. Without a client, or with a regime
    // containing "RUS", neither rule applies.
    if (c == "peru" && electronic && in.companyRegime.find("RUS") == std::string::npos && in.client.is_object()) {
        const bool ruc = clientIdentificationType(in.client) == "RUC";
        if (type != "saleTicket" && !ruc)
            blockWith(QStringLiteral("identificationNotAvailable.new.summary"),
                      QStringLiteral("Debes elegir una numeración de boletas porque el cliente tiene un tipo de "
                                     "identificación diferente a 'RUC'."));
        if (type == "saleTicket" && ruc)
            blockWith(QStringLiteral("rucNotAvailable.new.summary"),
                      QStringLiteral("Para clientes con tipo de identificación 'RUC' debes elegir una numeración de "
                                     "facturas electrónicas."));
    }
    // Measured on the QString, so an accented letter counts once and not as its two UTF-8 bytes. A
    // reference of exactly 20 passes and one of 21 blocks the sale.
    if (c == "costaRica" && electronic &&
        std::any_of(in.lines.begin(), in.lines.end(),
                    [](const TicketLine& l) { return QString::fromStdString(l.reference).size() > 20; }))
        blockWith(QStringLiteral("itemsInSaleExceededReference"),
                  QStringLiteral("Alguno de tus productos en venta supera el máximo 20 caracteres para la referencia, "
                                 "editalo para continuar."));
    if (c == "spain" && in.ticketBai && electronic &&
        std::any_of(in.lines.begin(), in.lines.end(), [](const TicketLine& l) { return !lineHasTaxOf(l, {"IVA"}); }))
        blockWith(QStringLiteral("noIVAWarning.summary"),
                  QStringLiteral("Seleccionaste productos que no tienen impuesto IVA y este es necesario para crear tu factura."));
    if (in.numerationBlocked) block.disabled = true;
    return block;
}

// Returns the first dialog that applies, so one question is put at a time and the caller can check
// again after the answer. A default result comes back when no rule matches.
BeforeDialog beforeDialog(const SellCheckInput& in) {
    const std::string type = textMember(in.numeration, "documentType");
    // The limit itself does not trigger this: 250000 passes, and a larger total needs an
    // identification, taken from either place where the client record may hold it.
    if (in.country == "republicaDominicana" && in.total > Decimal(250000) && clientIdentification(in.client).empty() &&
        textMember(in.numeration, "prefix") == "E32")
        return {BeforeDialog::Kind::ClientIdentificationError, {}};
    // Here the limit is included, so a total of exactly 400 asks. The answered flag keeps the same
    // question from returning when the check is repeated.
    if (in.country == "spain" && in.total >= Decimal(400) && type != "invoice" && !in.ordinaryProposalAnswered)
        return {BeforeDialog::Kind::ChangeToOrdinaryNumeration, {}};
    if (in.country == "spain" && in.ticketBai && type == "invoice" && in.client.is_object()) {
        const json address = in.client.value("address", json());
        int present = 0;
        // Counts the filled parts: none is "empty", one or two are "incomplete" and three raise no
        // dialog. An address that is null or not an object counts as none, because textMember
        // gives empty text for it.
        for (const char* key : {"province", "city", "address"}) present += !textMember(address, key).empty();
        if (present == 0) return {BeforeDialog::Kind::UpdateSpainClient, "empty"};
        if (present < 3) return {BeforeDialog::Kind::UpdateSpainClient, "incomplete"};
    }
    return {};
}

bool provisionalTicketNotice(const SellCheckInput& in) {
    // Needs the client itself to be offline; an unavailable service, which sellBlock treats alike,
    // does not bring up this notice.
    return in.clientOffline && electronicNumeration(in.numeration) && in.electronicOfflineGroup;
}

}  // namespace tendra::sale
