#include "print/SaleReceiptTotals.h"

#include "core/Texts.h"

namespace tendra::print {
namespace {

Block amountRow(const QString& label, const QString& amount, bool bold = false) {
    return columns({Cell{7, label, Align::Left, bold}, Cell{5, amount, Align::Right, bold}}, TextSize::Normal);
}

}  // namespace

void appendSaleTotals(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx) {
    if (doc.lines.empty()) return;
    const MoneyFormat& money = terms.totalsMoney;
    const sale::TicketTotals& t = terms.totals;
    out.push_back(rule());
    out.push_back(amountRow(tx(QStringLiteral("subtotal"), QStringLiteral("Subtotal")),
                            QString::fromStdString(formatMoney(t.subtotal, money))));
    if (t.discount.sign() > 0)
        out.push_back(amountRow(tx(QStringLiteral("discount"), QStringLiteral("Descuento")),
                                QStringLiteral("-") + QString::fromStdString(formatMoney(t.discount, money))));
    for (const sale::TaxValue& tax : t.taxes)
        out.push_back(amountRow(QString::fromStdString(tax.name), QString::fromStdString(formatMoney(tax.value, money))));
    if (terms.tip.sign() > 0)
        out.push_back(amountRow(tx(QStringLiteral("tip"), QStringLiteral("Propina")), QString::fromStdString(formatMoney(terms.tip, money))));
    const Decimal total = doc.total.value_or(t.total);
    out.push_back(amountRow(tx(QStringLiteral("total"), QStringLiteral("Total")), QString::fromStdString(formatMoney(total, money)), true));
    if (doc.totalReceived)
        out.push_back(amountRow(tx(QStringLiteral("totalReceived"), QStringLiteral("Total recibido")),
                                QString::fromStdString(formatMoney(*doc.totalReceived, money))));
    if (doc.cashReturned)
        out.push_back(amountRow(tx(QStringLiteral("cashReturned"), QStringLiteral("Cambio")),
                                QString::fromStdString(formatMoney(*doc.cashReturned, money))));
    Q_UNUSED(ctx);
}

void appendExchangeRate(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}
void appendSelfInvoice(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}
void appendElectronicSection(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}
void appendComplement(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}

void appendCustomPhrase(Blocks& out, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext& ctx) {
    if (ctx.settings.customPhrase.trimmed().isEmpty()) return;
    out.push_back(text(ctx.settings.customPhrase, Align::Center));
}

void appendCustomImage(Blocks& out, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext& ctx) {
    const QString source = imageSourceOf(ctx.settings.imageOrQr);
    if (source.isEmpty()) return;
    out.push_back(image(source, Align::Center, 1.0));
}

void appendMexicanStamp(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}
void appendLastRow(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) {}

bool appendProvisionalTicket(Blocks&, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext&) { return false; }

}  // namespace tendra::print
