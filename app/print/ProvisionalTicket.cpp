// The provisional ticket: handed out when the document could not be issued at once. It prints the
// header and lines of the receipt, the provisional number, the totals, an advice and the QR code
// of the portal where the client fetches the final document once it is issued.

#include "print/SaleReceiptTotals.h"

#include "print/ClosingSupport.h"
#include "print/ReceiptOperator.h"

#include <QUrl>

namespace tendra::print {

using nlohmann::json;
using namespace closing;

namespace {

// Only the exact strings "center" and "right" are recognised; an empty or unknown setting falls
// through to left.
Align alignOf(const PrintSettings& settings) {
    if (settings.align == QLatin1String("center")) return Align::Center;
    if (settings.align == QLatin1String("right")) return Align::Right;
    return Align::Left;
}

// One path segment, percent-encoded whole ("/" and "@" included).
QString segment(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

// The path is company id, station id, provisional ticket id, company email and kind, in that
// order. Each part goes through `segment`, so a "/" inside an id becomes "%2F" and the "@" of the
// email "%40", and neither can shift the parts after it.
QString closing::provisionalPortalAddress(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // Works on a copy, since `chop` edits in place. The loop drops repeated slashes too, so the
    // join below adds exactly one.
    QString base = receiptOperator().provisionalPortal;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QString type = t.numbering.documentType;
    // A missing document type counts as an invoice; any other type than "invoice" leads to the
    // "docPOS" path.
    const QString kind = type.isEmpty() || type == QLatin1String("invoice") ? QStringLiteral("invoice") : QStringLiteral("docPOS");
    return base + QLatin1Char('/') + segment(str(ctx.company, "id")) + QLatin1Char('/') + segment(str(ctx.currentStation, "id")) +
           QLatin1Char('/') + segment(doc.provisionalTicketId) + QLatin1Char('/') + segment(str(ctx.company, "email")) +
           QLatin1Char('/') + kind;
}

// Returns false before touching `out` when the context is not provisional, and true once the whole
// ticket has been appended, so the result tells the caller whether this ticket was printed.
bool appendProvisionalTicket(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    if (!ctx.provisional) return false;
    appendLogo(out, ctx);
    appendCompany(out, doc, t, ctx);
    appendItems(out, doc, t, ctx);

    // Provisional client.
    const Align align = alignOf(ctx.settings);
    out.push_back(rule());
    out.push_back(heading(tr("document", "Documento") + QLatin1Char(' ') + doc.provisionalTicketNumber, TextSize::SmallHeading, align));
    out.push_back(text(firstUpperRestLower(tr("noFiscalValue", "Sin valor fiscal")), align, true));
    if (doc.client.is_object()) {
        const json& name = member(doc.client, "name");
        // The name is either one string or an object of parts; with neither, the client line
        // prints with an empty name.
        QString clientName = name.is_string() ? QString::fromStdString(name.get<std::string>()) : QString();
        if (name.is_object()) {
            QStringList parts{str(name, "firstName"), str(name, "secondName"), str(name, "lastName")};
            // Empty parts go before the join, so "Ana", "", "Ruiz" gives "Ana Ruiz" with a single
            // space.
            parts.removeAll(QString());
            clientName = parts.join(QLatin1Char(' '));
        }
        out.push_back(text(tr("client", "Cliente") + QStringLiteral(": ") + clientName, align));
        // The identification prefers the full client record, while the name above is read from the
        // document's own client.
        const QString identification = identificationText(ctx.fullClient.is_object() ? ctx.fullClient : doc.client);
        if (!identification.isEmpty()) out.push_back(text(identification, align));
    }

    // Provisional totals: the document currency's symbol with "." decimals and "," groups, else
    // the default money format.
    MoneyFormat fmt = defaultMoneyFormat();
    if (!doc.currencySymbol.isEmpty()) {
        fmt.prefix = doc.currencySymbol.toStdString();
        fmt.decimalSeparator = ".";
        fmt.thousandSeparator = ",";
        // The decimals of the terms apply only together with a document symbol; otherwise the
        // default format keeps its own count.
        fmt.decimals = t.decimals;
    }
    const PayableTotals payable = payableTotals(doc, t, ctx);
    // Sums the payments as recorded, without capping them at the amount to pay.
    Decimal paid;
    for (const ReceiptPayment& p : doc.payments) paid += p.amount;
    Block total = labelValue(tr("total", "Total"), money(payable.toPay, fmt), Align::Right);
    // `labelValue` takes neither weight nor size, so both are set here, before `push_back` copies
    // the block.
    total.bold = true;
    total.size = TextSize::LargeHeading;
    out.push_back(total);
    Block received = labelValue(tr("totalReceived", "Total recibido"), money(paid, fmt), Align::Right);
    received.bold = true;
    received.size = TextSize::LargeHeading;
    out.push_back(received);

    // Advice and the portal's QR code.
    out.push_back(spacer(15));
    const bool posDocument = is(ctx, "colombia") && t.electronicPOS;
    out.push_back(text(posDocument ? tr("provisionalAdvicePosDocument",
                                        "Este es un documento provisional, recibirás el documento POS electrónico en tu correo o "
                                        "puedes descargarla escaneando el código QR.")
                                   : tr("provisionalAdvice",
                                        "Este es un documento provisional, recibirás la factura electrónica en tu correo o puedes "
                                        "descargarla escaneando el código QR."),
                       Align::Center));
    out.push_back(qrCode(provisionalPortalAddress(doc, t, ctx), pxToMm(156)));
    return true;
}

}  // namespace tendra::print
