/*
 * Holds the decision rules of the refund wizards: which methods, numberings and codes are offered,
 * what blocks a step, and how a finished refund is worded. The functions keep no state; they work
 * on JSON records, forms and the store passed in. The item wizard checks its amounts with
 * validateAmounts(), while the document wizard uses validateDetails(), linesBlock() and
 * validateDocumentAmounts(). Validators return errors by field, and an empty result lets the user
 * go on. Record fields are read through member(), so an absent field reads as null and does not
 * throw.
 */
#include "RefundRules.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "shifts/CashMovements.h"
#include "shifts/ShiftFigures.h"
#include "store/Numerations.h"

namespace tendra::refunds {
namespace {

using nlohmann::json;

// Returns a shared null for a missing key or a record that is not an object, which lets calls be
// nested: member(member(x, "stamp"), "date") is null when there is no stamp. Otherwise the result
// refers into the record, so it must not outlive it.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

QString text(const json& record, const char* key) { return textOf(member(record, key)); }

QString required() { return tx(QStringLiteral("thisFieldIsRequired"), QStringLiteral("Este campo es obligatorio")); }

QString aboveTotal() {
    return tx(QStringLiteral("theAmountCannotBeGreaterThanRefundTotal"),
              QStringLiteral("El monto debe ser menor o igual que el total de la devolución"));
}

QString noCash() {
    return tx(QStringLiteral("noCashAvailable"), QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja"));
}

QString combinedAboveTotal() {
    return tx(QStringLiteral("theCombinedAmountCannotBeGreaterThanRefundTotal"),
              QStringLiteral("El monto combinado debe ser menor o igual al total de la devolución"));
}

// A balance that cannot be read falls back to a default Decimal, and the credit checks then
// compare against that.
Decimal balanceOf(const json& invoice) { return Decimal::fromJson(member(invoice, "balance"), Decimal()); }

QString documentType(const json& invoice) { return text(member(invoice, "numberTemplate"), "documentType"); }

}  // namespace

// Each entry pairs a method with the text key and Spanish fallback of its title, then those of its
// description. The credit method here is kInvoice, where the document wizard offers
// kCreditToSales; validateAmounts() knows only the former.
std::vector<MethodChoice> itemWizardMethods() {
    return {
        {kCash, "refundCash", "Devolución de dinero", "refundRefundCashMethodDescription",
         "Se descontará el efectivo de la cuenta que elijas"},
        {kInvoice, "creditToInvoice", "Crédito a factura", "refundCreditToInvoiceMethodDescription",
         "Disminuirá el valor por pagar en la factura de tu cliente"},
        {kCombined, "combined", "Combinado", "refundCombinedMethodDescription",
         "Podrás utilizar devolución de dinero y crédito a factura"},
        {kPositiveBalance, "positiveBalance", "Saldo a favor", "refundPositiveBalanceMethodDescription",
         "Quedará como anticipo para una nueva factura"},
    };
}

// `electronic` changes only the description key of the sales credit. The methods, their order and
// the fallback texts stay the same.
std::vector<MethodChoice> documentWizardMethods(bool electronic) {
    return {
        {kCash, "refundCash", "Devolución de dinero", "newRefundRefundCashMethodDescription",
         "Devuelve a tu cliente el total o parte del dinero de sus pagos."},
        {kCreditToSales, "creditToSales", "Crédito a ventas",
         electronic ? "newRefundCreditToSaleshMethodDescriptionFE" : "newRefundCreditToSaleshMethodDescription",
         "Disminuye el valor por cobrar de una factura o documento POS electrónico."},
        {kCombined, "combined", "Combinado", "newRefundCombinedMethodDescription",
         "Devuelve dinero a tu cliente y a la vez aplica crédito a una de sus ventas."},
        {kPositiveBalance, "positiveBalance", "Saldo a favor", "newrefundPositiveBalanceMethodDescription",
         "Registra la devolución de productos y deja el valor como anticipo de tu cliente."},
    };
}

// Covers the methods of both wizards and the Spanish ones, so one lookup serves any refund. A
// method without an entry comes back as its raw code; a new method needs a row here to get a
// readable label.
QString methodLabel(const QString& method) {
    struct Label {
        const char* method;
        const char* key;
        const char* text;
    };
    static const Label labels[] = {
        {kCash, "refundCash", "Devolución de dinero"},
        {kInvoice, "creditToInvoice", "Crédito a factura"},
        {kCreditToSales, "creditToSales", "Crédito a ventas"},
        {kCombined, "combined", "Combinado"},
        {kPositiveBalance, "positiveBalance", "Saldo a favor"},
        {kRectificativeInSimplifiedInvoice, "rectificativeInSimplifiedInvoice", "Factura rectificativa en factura simplificada"},
        {kRest, "rest", "Resto"},
        {kErrorOrModification, "errorOrModificationOfTaxableAmount", "Error o modificación de base imponible"},
        {kContest, "contest", "Concurso"},
        {kUncollectibleDebt, "uncollectibleDebt", "Deuda incobrable"},
        {kNoElectronicSimplifiedInvoice, "noElectronicSimplifiedInvoice", "Factura simplificada no electrónica"},
        {kNoElectronicOrdinaryInvoice, "noElectronicOrdinaryInvoice", "Factura no electrónica"},
    };
    for (const auto& label : labels) {
        if (method == QLatin1String(label.method)) return tx(QString::fromLatin1(label.key), QString::fromUtf8(label.text));
    }
    return method;
}

CashLimit cashLimit(const Store& state) {
    const shifts::CashMovementLimits limits = shifts::cashMovementLimits(state);
    return {limits.limited, limits.availableCash};
}

QString stationCashAccount(const Store& state) { return textOf(member(stationCashBank(state), "id")); }

// Each field reports the first rule it breaks: missing, then above the total, then above the
// drawer's cash or the document's balance. Equal amounts pass. A method that is neither cash,
// invoice credit nor combined gets no errors. Unlike validateDocumentAmounts(), cash below the
// total is accepted here.
AmountsErrors validateAmounts(const AmountsForm& form, const Decimal& total, const CashLimit& limit, const QString& cashAccount) {
    AmountsErrors errors;
    const bool money = form.method == QLatin1String(kCash) || form.method == QLatin1String(kCombined);
    const bool credit = form.method == QLatin1String(kInvoice) || form.method == QLatin1String(kCombined);
    const bool combined = form.method == QLatin1String(kCombined);
    if (money) {
        if (!form.cashAmount) {
            errors.cashAmount = required();
        } else if (*form.cashAmount > total) {
            errors.cashAmount = aboveTotal();
        } else if (limit.limited && (combined || form.account == cashAccount) && *form.cashAmount > limit.available) {
            // Only what leaves the drawer is limited; a combined refund is limited whatever the account.
            errors.cashAmount = noCash();
        }
        if (form.account.isEmpty()) errors.account = required();
    }
    if (credit) {
        if (!form.creditAmount) {
            errors.creditAmount = required();
        } else if (*form.creditAmount > total) {
            errors.creditAmount = aboveTotal();
        } else if (form.invoice.is_object() && *form.creditAmount > balanceOf(form.invoice)) {
            // A credit never takes a document below nothing owed.
            errors.creditAmount = tx(QStringLiteral("refundAmountExceedsInvoiceAmount"),
                                     QStringLiteral("El monto a devolver excede el monto de la factura"));
        }
        if (!form.invoice.is_object()) errors.invoice = required();
    }
    // Runs last because it overwrites both messages: for a total of 100, cash 60 and credit 50
    // each pass alone, but their sum of 110 marks both fields.
    if (combined && form.cashAmount && form.creditAmount && *form.cashAmount + *form.creditAmount > total) {
        errors.cashAmount = combinedAboveTotal();
        errors.creditAmount = combinedAboveTotal();
    }
    return errors;
}

// ---- document-driven wizard

bool isElectronicDocument(const json& invoice) { return member(member(invoice, "numberTemplate"), "isElectronic") == true; }

// A "saleTicket" that is not electronic does not count as a POS document, so outside Spain it gets
// the non-electronic credit note numberings.
bool isPosDocument(const json& invoice) {
    return isElectronicDocument(invoice) && documentType(invoice) == QLatin1String("saleTicket");
}

// Only these two statuses count as accepted. A stamp with another status is still a stamp for
// validateDetails(), which asks only whether the object has content.
bool stampAcceptedDocument(const json& invoice) {
    const QString status = text(member(invoice, "stamp"), "legalStatus");
    return status == QLatin1String("STAMPED_AND_ACCEPTED") || status == QLatin1String("STAMPED_AND_ACCEPTED_WITH_OBSERVATIONS");
}

// Spain takes the electronic or non-electronic list whole; elsewhere the lists are filtered by
// document type. When nothing matches the filter, the result is an empty array, which
// defaultNumeration() turns into null.
json documentNumerations(const Store& state, const json& invoice) {
    const QString countryName = country(state.get<AuthSlice>());
    if (countryName == QLatin1String("spain")) {
        return isElectronicDocument(invoice) ? store::getRefundNumerationsElectronic(state)
                                             : store::getRefundNumerationsNoElectronic(state);
    }
    // Must be tested before the electronic case: a POS document is electronic too and would
    // otherwise be offered credit notes.
    if (isPosDocument(invoice)) {
        // Only income adjustment notes refund a POS document (an "adjustmentNote" numbering adjusts sales).
        json list = json::array();
        for (const auto& n : store::getRefundNumerationsAdjustNote(state)) {
            if (text(n, "documentType") == QLatin1String("incomeAdjustmentNote")) list.push_back(n);
        }
        return list;
    }
    if (isElectronicDocument(invoice)) {
        json list = json::array();
        for (const auto& n : store::getRefundNumerationsElectronic(state)) {
            if (text(n, "documentType") == QLatin1String("creditNote")) list.push_back(n);
        }
        return list;
    }
    json list = json::array();
    for (const auto& n : store::getRefundNumerationsNoElectronic(state)) {
        if (text(n, "documentType") == QLatin1String("creditNote")) list.push_back(n);
    }
    return list;
}

// Picks the first numbering marked as default. Failing that, it takes the first one if the caller
// allows it or if it is the only one; otherwise it returns null and the choice stays open. With
// two unmarked numberings and the flag false the result is null, with one it is that one.
json defaultNumeration(const json& numerations, bool firstWhenNoDefault) {
    if (!numerations.is_array() || numerations.empty()) return json();
    for (const auto& n : numerations) {
        // Comparing with true accepts only a JSON boolean; a 1 or the text "true" does not mark a
        // default.
        if (member(n, "isDefault") == true) return n;
    }
    return firstWhenNoDefault || numerations.size() == 1 ? numerations.front() : json();
}

// The POS case comes first for the same reason as in documentNumerations(). It also requires
// Colombia, so an electronic sale ticket in Spain gets the electronic message.
QString noNumerationsMessage(const Store& state, const json& invoice) {
    if (country(state.get<AuthSlice>()) == QLatin1String("colombia") && isPosDocument(invoice)) {
        return tx(QStringLiteral("noResultsSaleTicket"), QStringLiteral("No tienes ninguna numeración de nota de ajuste"));
    }
    if (isElectronicDocument(invoice)) {
        return tx(QStringLiteral("noResultsElectronic"), QStringLiteral("No tienes ninguna numeración de nota crédito electrónica"));
    }
    return tx(QStringLiteral("noResultsNoElectronic"), QStringLiteral("No tienes ninguna numeración de nota crédito"));
}

// A closed document never qualifies, whatever the country. An open sale ticket that is not
// electronic qualifies in Spain but not in Colombia, and no document qualifies in any other
// country.
bool qualifiesForRefund(const QString& country, const json& invoice) {
    if (text(invoice, "status") == QLatin1String("closed")) return false;
    const QString type = documentType(invoice);
    const bool kind = type == QLatin1String("invoice") || type == QLatin1String("saleTicket");
    if (country == QLatin1String("colombia")) return kind && isElectronicDocument(invoice);
    if (country == QLatin1String("spain")) return kind;
    return false;
}

// The fallback survives only for a document that is not electronic. An electronic one has its
// method set by its type, replacing whatever the caller passed.
QString spanishMethodForDocument(const json& invoice, const QString& fallback) {
    if (!isElectronicDocument(invoice)) return fallback;
    return documentType(invoice) == QLatin1String("saleTicket") ? QString::fromLatin1(kRectificativeInSimplifiedInvoice)
                                                                 : QString::fromLatin1(kRest);
}

// For Spain this gives four results, from electronic or not and simplified or not; `plain` is used
// only for the non-electronic pair. Every other country starts with the credit to sales, whatever
// the document.
QString defaultMethodForDocument(const QString& country, const json& invoice) {
    if (country == QLatin1String("spain")) {
        const bool simplified = documentType(invoice) == QLatin1String("saleTicket");
        const QString plain = QString::fromLatin1(simplified ? kNoElectronicSimplifiedInvoice : kNoElectronicOrdinaryInvoice);
        return spanishMethodForDocument(invoice, plain);
    }
    return QString::fromLatin1(kCreditToSales);
}

// Each entry is the code, its text key and the Spanish fallback. The key repeats the code after
// its prefix, so the two must change together.
std::vector<CodeChoice> colombianCreditNoteTypes() {
    return {
        {"PARTIALL_DEVOLUTION", "creditNoteType.PARTIALL_DEVOLUTION",
         "Devolución parcial de los bienes y/o no aceptación parcial del servicio"},
        {"VOID_ELECTRONIC_INVOICE", "creditNoteType.VOID_ELECTRONIC_INVOICE", "Anulación de factura electrónica"},
        {"REDUCTION_DISCOUNT_PARTIAL_TOTAL", "creditNoteType.REDUCTION_DISCOUNT_PARTIAL_TOTAL", "Rebaja o descuento parcial o total"},
        {"PRICE_ADJUSTMENT", "creditNoteType.PRICE_ADJUSTMENT", "Ajuste de precio"},
        {"COMMERCIAL_DISCOUNT_FOR_EARLY_PAYMENT", "creditNoteType.COMMERCIAL_DISCOUNT_FOR_EARLY_PAYMENT",
         "Descuento comercial por pronto pago"},
        {"COMMERCIAL_DISCOUNT_FOR_SALES_VOLUME", "creditNoteType.COMMERCIAL_DISCOUNT_FOR_SALES_VOLUME",
         "Descuento comercial por volumen de ventas"},
    };
}

// Some codes also appear in the credit note list but with other wording: VOID_ELECTRONIC_INVOICE
// speaks here of an equivalent document. A code must therefore be shown with the text of its own
// list.
std::vector<CodeChoice> colombianAdjustmentNoteTypes() {
    return {
        {"PARTIALL_DEVOLUTION", "adjustmentNoteType.PARTIALL_DEVOLUTION",
         "Devolución de parte de los bienes y/o no aceptación parcial del servicio"},
        {"VOID_ELECTRONIC_INVOICE", "adjustmentNoteType.VOID_ELECTRONIC_INVOICE", "Anulación de documento equivalente electrónico"},
        {"TOTAL_REDUCTION_OR_DISCOUNT", "adjustmentNoteType.TOTAL_REDUCTION_OR_DISCOUNT", "Rebaja o descuento parcial o total"},
        {"PRICE_ADJUSTMENT", "adjustmentNoteType.PRICE_ADJUSTMENT", "Ajuste de precio"},
        {"OTHER", "adjustmentNoteType.OTHER", "Otros"},
    };
}

// A simplified invoice has a single possible operation; an ordinary one offers four, with REST
// first.
std::vector<CodeChoice> spanishOperationTypes(bool simplified) {
    if (simplified) {
        return {{"RECTIFICATIVE_IN_SIMPLIFIED_INVOICE", "rectificativeInSimplifiedInvoice",
                 "Factura rectificativa en factura simplificada"}};
    }
    return {
        {"REST", "rest", "Resto"},
        {"UNCOLLECTIBLE_DEBT", "uncollectibleDebt", "Deuda incobrable"},
        {"CONTEST", "contest", "Concurso"},
        {"ERROR_OR_MODIFICATION_OF_TAXABLE_AMOUNT", "errorOrModificationOfTaxableAmount", "Error o modificación de base imponible"},
    };
}

CodeChoice spanishRectificativeType() { return {"DIFFERENCE", "rectificativeInvoiceType.DIFFERENCE", "Diferencias"}; }

// Collects every missing field, in form order, as field names and not messages. The extra fields
// depend on the method and on whether the chosen document has a stamp.
DetailsErrors validateDetails(const DetailsForm& form) {
    DetailsErrors errors;
    if (!form.client.is_object()) errors.fields.push_back(QStringLiteral("client"));
    if (!form.numeration.is_object()) errors.fields.push_back(QStringLiteral("numeration"));
    if (!form.date.isValid()) errors.fields.push_back(QStringLiteral("date"));
    const bool spanish = isSpanishMethod(form.method);
    // Every Spanish method rectifies one document, whether electronic or not.
    const bool needsDocument = form.method == QLatin1String(kCreditToSales) || spanish;
    if (needsDocument && !form.invoice.is_object()) errors.fields.push_back(QStringLiteral("invoice"));
    // An empty stamp object counts as no stamp. Without an invoice member() gives null, so
    // `stamped` is false and the fields that depend on a stamp are not demanded before a document
    // is chosen.
    const bool stamped = member(form.invoice, "stamp").is_object() && !member(form.invoice, "stamp").empty();
    if (form.method == QLatin1String(kCreditToSales) && stamped && form.type.trimmed().isEmpty()) {
        errors.fields.push_back(QStringLiteral("type"));
    }
    if (spanish) {
        // The cause is required of every Spanish method; the operation type and description only
        // when the document is stamped. Blanks alone do not fill any of them.
        if (form.simpleCause.trimmed().isEmpty()) errors.fields.push_back(QStringLiteral("simpleCause"));
        if (stamped && form.operationType.trimmed().isEmpty()) errors.fields.push_back(QStringLiteral("operationType"));
        if (stamped && form.operationDescription.trimmed().isEmpty()) errors.fields.push_back(QStringLiteral("operationDescription"));
    }
    return errors;
}

// A shorter test than validateDetails(): it skips the type, cause and operation fields, so
// validateDetails() can still report some when this is true. Methods that are not document methods
// are never complete here.
bool detailsComplete(const DetailsForm& form) {
    if (!isDocumentMethod(form.method)) return false;
    return form.client.is_object() && form.invoice.is_object() && form.numeration.is_object() && form.date.isValid();
}

// Returns the first reason that stops the lines step, or an empty string when the user may go on.
// Only one reason shows at a time, so the order of the checks decides which message is seen.
QString linesBlock(const ActiveRefund& refund, const QString& method, bool fromDocument, const Decimal& total, const json& invoice) {
    // The flag starts false in ActiveRefund, so a refund built from a document stays blocked here
    // until its lines have been filled in and the flag is set.
    if ((isDocumentMethod(method) || fromDocument) && !refund.isAllItemsPupaleted) {
        return tx(QStringLiteral("allItemsMustBeSearched"), QStringLiteral("Todos los items deben estar buscados en Tendra"));
    }
    // A total equal to the balance passes: with 80 still owed, 80 is accepted and 100 is blocked.
    // Without a chosen document this check is skipped.
    if (isDocumentMethod(method) && invoice.is_object() && total > balanceOf(invoice)) {
        return tx(QStringLiteral("refundTotalExceedsBalance"),
                  QStringLiteral("El total a devolver debe ser menor o igual al valor pendiente por cobrar."));
    }
    if (hasInactiveLines(refund)) {
        return tx(QStringLiteral("cannotContinueWithInactiveItems"), QStringLiteral("No puedes continuar con items inactivos"));
    }
    if (refund.items.empty()) {
        return tx(QStringLiteral("mustChooseAtLeastOneItem"), QStringLiteral("Debes elegir al menos un item"));
    }
    return {};
}

// Cash and document methods return early with their own rules, and the combined method uses the
// last block. Any other method, such as the positive balance, gets no errors.
AmountsErrors validateDocumentAmounts(const DocumentAmountsForm& form, const Decimal& total, const CashLimit& limit,
                                      const QString& cashAccount) {
    AmountsErrors errors;
    // Cash must match the total exactly: for a total of 100, both 99 and 101 are refused. The
    // drawer limit is tested only for an exact amount paid from the station's cash account.
    if (form.method == QLatin1String(kCash)) {
        if (!form.cashAmount) {
            errors.cashAmount = required();
        } else if (*form.cashAmount != total) {
            errors.cashAmount = tx(QStringLiteral("refundErrorTotalAmount"),
                                   QStringLiteral("El monto asociado a las ventas debe ser igual al monto total de la nota de crédito"));
        } else if (limit.limited && form.account == cashAccount && *form.cashAmount > limit.available) {
            errors.cashAmount = noCash();
        }
        if (form.account.isEmpty()) errors.account = required();
        return errors;
    }
    // No credit amount is asked for with these methods; the whole total is credited, so it is the
    // total that is held against the balance.
    if (isDocumentMethod(form.method)) {
        if (form.invoice.is_object() && total > balanceOf(form.invoice)) {
            errors.creditAmount = tx(QStringLiteral("refundAmountExceedsBalance"), QStringLiteral("El monto a devolver excede el saldo de la factura"));
        }
        return errors;
    }
    if (form.method == QLatin1String(kCombined)) {
        if (!form.cashAmount) {
            // The account is not compared here: a combined refund is held to the drawer's cash
            // even when another account is chosen.
            errors.cashAmount = required();
        } else if (limit.limited && *form.cashAmount > limit.available) {
            errors.cashAmount = noCash();
        }
        if (form.account.isEmpty()) errors.account = required();
        if (!form.invoice.is_object()) errors.invoice = required();
        if (!form.creditAmount) {
            errors.creditAmount = required();
        } else if (form.invoice.is_object() && *form.creditAmount > balanceOf(form.invoice)) {
            errors.creditAmount = tx(QStringLiteral("refundAmountExceedsInvoiceAmount"),
                                     QStringLiteral("El monto a devolver excede el monto de la factura"));
        }
        // Set after the required check, so this message replaces that one on the invoice field
        // when both apply.
        if (form.tipIncluded && !form.documentHasTip) {
            errors.invoice = tx(QStringLiteral("tipError"), QStringLiteral("No puedes agregar propina si el documento no tiene propina"));
        }
        // Comes last so that the message about the sum replaces any earlier one on the two
        // amounts.
        if (form.cashAmount && form.creditAmount && *form.cashAmount + *form.creditAmount > total) {
            errors.cashAmount = combinedAboveTotal();
            errors.creditAmount = combinedAboveTotal();
        }
    }
    return errors;
}

// Only the first additional charge is read as the tip. A charge whose amount is zero still gives a
// tip, which initialTip() treats differently from having none.
std::optional<DocumentTip> documentTip(const json& invoice) {
    const json& charges = member(invoice, "additionalCharges");
    // front() needs a non-empty array, so the emptiness test has to precede it.
    if (!charges.is_array() || charges.empty() || !charges.front().is_object()) return std::nullopt;
    const json& charge = charges.front();
    DocumentTip tip;
    tip.idCharge = text(charge, "idCharge");
    if (tip.idCharge.isEmpty()) tip.idCharge = text(charge, "id");
    tip.amount = Decimal::fromJson(member(charge, "amount"), Decimal());
    return tip;
}

// A document without a tip leaves the default Tip. A charge of 5000 becomes a fixed VALUE of 5000;
// a charge without a positive amount becomes a PERCENTAGE.
sale::Tip initialTip(const json& invoice, const json& company) {
    sale::Tip tip;
    const auto fromDocument = documentTip(invoice);
    if (!fromDocument) return tip;
    tip.include = true;
    if (fromDocument->amount > Decimal(0)) {
        tip.type = "VALUE";
        tip.value = fromDocument->amount;
    } else {
        tip.type = "PERCENTAGE";
        // Without a fallback argument an unreadable setting gives no value, so it can be told
        // apart from a number. A suggestion of 8 is used as 8; a missing, zero or negative one
        // becomes 10.
        const auto suggested = Decimal::fromJson(member(member(company, "localSettings"), "tipSuggestedValue"));
        tip.percentage = suggested && *suggested > Decimal(0) ? *suggested : Decimal(10);
    }
    return tip;
}

// ---- texts

QString refundNumber(const json& refund) {
    const json& numbering = member(refund, "numberTemplate");
    QString number = text(numbering, "fullNumber");
    // Without a full number it is joined from its parts with no separator: prefix "NC" and number
    // "15" read "NC15".
    if (number.isEmpty()) number = text(numbering, "prefix") + text(numbering, "number");
    return tx(QStringLiteral("number"), QStringLiteral("Número")) + QLatin1Char(' ') + number;
}

// In Colombia the title follows the numbering's document type, and an unknown type falls through
// to the generic title. Spain has one title for every refund.
QString refundTitle(const QString& country, const json& refund) {
    const QString type = text(member(refund, "numberTemplate"), "documentType");
    if (country == QLatin1String("colombia")) {
        if (type == QLatin1String("creditNote")) return tx(QStringLiteral("refund.creditNote"), QStringLiteral("Nota crédito"));
        if (type == QLatin1String("incomeAdjustmentNote")) return tx(QStringLiteral("refund.adjustmentNote"), QStringLiteral("Nota de ajuste"));
    }
    if (country == QLatin1String("spain")) return tx(QStringLiteral("refund.rectificativeInvoice"), QStringLiteral("Factura rectificativa"));
    return tx(QStringLiteral("refund"), QStringLiteral("Devolución"));
}

QString refundDateTime(const json& refund, const json& company) {
    return shifts::shiftMomentText(text(refund, "dateTime"), text(company, "dateFormat"), shifts::companyTimeZone(company));
}

bool isElectronicRefund(const json& refund) { return member(member(refund, "numberTemplate"), "isElectronic") == true; }

// Asks for a code or a date inside the stamp, which is stricter than the test in
// validateDetails(): a stamp holding only a legal status counts there but not here.
bool hasStamp(const json& refund) {
    const json& stamp = member(refund, "stamp");
    return stamp.is_object() && (!text(stamp, "cufe").isEmpty() || !text(stamp, "date").isEmpty());
}

// The wording follows the numbering used. Anything but an income adjustment note, a null numbering
// included, gets the credit note message.
QString createdMessage(const json& numeration) {
    if (text(numeration, "documentType") == QLatin1String("incomeAdjustmentNote")) {
        return tx(QStringLiteral("refundCreatedMessage.adjustNote"), QStringLiteral("Tu nota de ajuste se registró con éxito."));
    }
    return tx(QStringLiteral("refundCreatedMessage.creditNote"), QStringLiteral("Tu nota de crédito se registró con éxito."));
}

bool canCreateRefund(const AuthSlice& auth) { return hasPermissionTo(auth, "add", "credit-notes"); }

// Listing needs both permissions, while creating needs only "add", so a user may be able to create
// refunds without being able to list them.
bool canListRefunds(const AuthSlice& auth) {
    return hasPermissionTo(auth, "view", "credit-notes") && hasPermissionTo(auth, "index", "credit-notes");
}

}  // namespace tendra::refunds
