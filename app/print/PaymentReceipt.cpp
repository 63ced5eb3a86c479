/*
 * Turns the JSON record of a cash movement into the blocks of its printed receipt. One step
 * flattens the record into plain values and the next lays them out with the company data of the
 * context, so the layout never touches the movement's JSON. No state is kept between the two: the
 * view carries all that the layout needs from the movement.
 */
#include "print/PaymentReceipt.h"

#include "print/ClosingSupport.h"
#include "print/DocumentSections.h"

namespace tendra::print {

using nlohmann::json;
using closing::member;
using closing::str;
using closing::tr;

namespace {

// A client's name: text, or a record of first, second and last names.
QString nameOf(const json& client) {
    const json& name = member(client, "name");
    if (!name.is_object()) return str(client, "name");
    QStringList parts{str(name, "firstName"), str(name, "secondName"), str(name, "lastName")};
    // Empty parts go before the join, so a missing name leaves no double space: "Ana", "" and
    // "Ruiz" give "Ana Ruiz".
    parts.removeAll(QString());
    return parts.join(QLatin1Char(' '));
}

// A "DD/MM/YYYY" style format as Qt's.
QString qtPattern(QString format) {
    // Capitals first, so that "dd/mm/yyyy" and "DD/MM/YYYY" end alike as "dd/MM/yyyy". MM stays in
    // capitals because Qt reads "mm" as minutes.
    format = format.toUpper();
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    return format;
}

}  // namespace

QString cashMovementNumber(const json& movement) {
    const json& numbering = member(movement, "numberTemplate");
    // Prefix and number come from the same record, never one from each. An empty numbering object
    // counts as none, and the movement's own members are used.
    const json& source = numbering.is_object() && !numbering.empty() ? numbering : movement;
    return str(source, "prefix") + str(source, "number");
}

CashMovementView cashMovementView(const json& movement) {
    CashMovementView view;
    if (!movement.is_object()) return view;
    // Any type other than "in", a missing one included, prints as an expense voucher.
    view.in = str(movement, "type") == QLatin1String("in");
    view.number = cashMovementNumber(movement);
    view.date = str(movement, "date");
    view.amount = Decimal::fromJson(member(movement, "amount"), Decimal());
    const json& client = member(movement, "client");
    if (client.is_object()) view.clientName = nameOf(client);
    const json& categories = member(movement, "categories");
    // Anything but an array is walked as an empty list, which leaves the view without concepts.
    for (const json& category : categories.is_array() ? categories : json::array())
        if (category.is_object()) view.concepts << str(category, "name");
    view.observations = str(movement, "observations");
    view.bankAccountName = str(member(movement, "bankAccount"), "name");
    return view;
}

Blocks buildPaymentReceipt(const CashMovementView& movement, const ReceiptContext& ctx) {
    Blocks out;
    appendLogo(out, ctx);
    appendDocumentCompany(out, ctx);

    // Header: what the paper is, its number and its date.
    out.push_back(spacer(10));
    out.push_back(text(movement.in ? tr("cashReceipt", "Recibo de caja") : tr("graduationProof", "Comprobante de egreso"), Align::Center, true));
    out.push_back(text((movement.in ? QStringLiteral("Nº RC ") : QStringLiteral("Nº AF ")) + movement.number, Align::Center, true));
    // An unreadable date leaves the day blank, but the label is still printed.
    const QDateTime date = closing::parseMoment(movement.date, companyZone(ctx.company));
    const QString day = date.isValid() ? date.date().toString(qtPattern(tr("dateFormat", "DD/MM/YYYY"))) : QString();
    out.push_back(labelValue(tr("creationDate", "Fecha de creación"), day, Align::Center));
    out.push_back(spacer(10));
    out.push_back(rule());
    out.push_back(spacer(10));

    // Summary: the client, each account with the amount, subtotal and total.
    const QString amount = defaultMoneyText(movement.amount, companyCurrencySymbol(ctx.company));
    if (!movement.clientName.isEmpty()) out.push_back(text(movement.clientName, Align::Center, true));
    const QString conceptLabel = tr("concept", "Concepto") + QLatin1Char(':');
    // With no concepts, one blank entry keeps the loop running once; without it the row holding
    // the amount would vanish.
    const QStringList concepts = movement.concepts.isEmpty() ? QStringList{QString()} : movement.concepts;
    for (qsizetype i = 0; i < concepts.size(); ++i) {
        // The amount stands beside the first concept only, as it belongs to the whole movement:
        // with three concepts, rows two and three have an empty right cell.
        out.push_back(columns({Cell{3, conceptLabel, Align::Left, true}, Cell{5, concepts[i]},
                               Cell{4, i == 0 ? amount : QString(), Align::Right}},
                              TextSize::Normal));
    }
    out.push_back(spacer(10));
    out.push_back(rule());
    out.push_back(spacer(10));
    // Subtotal and total show the same text, since the view holds a single amount.
    out.push_back(labelValue(tr("subtotal", "Subtotal"), amount, Align::Right));
    out.push_back(labelValue(tr("total", "Total"), amount, Align::Right));
    out.push_back(spacer(10));

    // Footer.
    if (!movement.observations.isEmpty()) out.push_back(labelValue(tr("observations", "Observaciones"), movement.observations));
    if (!movement.bankAccountName.isEmpty()) out.push_back(labelValue(tr("bankAccount", "Cuenta bancaria"), movement.bankAccountName));
    out.push_back(spacer(20));
    appendCreditLine(out, ctx);
    return out;
}

}  // namespace tendra::print
