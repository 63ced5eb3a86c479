/*
 * Gives taxes their letters, by id or by Dominican percentage, and tells how a Dominican sale was
 * paid. Both kinds of letter are numbered by letterSequence, and no state is kept between calls.
 */
#include "print/ReceiptRules.h"

#include "core/Texts.h"

#include <algorithm>

namespace tendra::print {

QString letterSequence(long long position) {
    QString out;
    while (position > 0) {
        // There is no zero digit, hence the minus one on each round: 28 gives B and leaves 1,
        // which gives A, so "AB". Zero or less gives an empty text.
        const long long rest = (position - 1) % 26;
        out.prepend(QChar(static_cast<char16_t>(u'A' + rest)));
        position = (position - 1) / 26;
    }
    return out;
}

QString taxLetterFor(const QString& taxId, const QString& country) {
    bool ok = false;
    const long long id = taxId.trimmed().toLongLong(&ok);
    if (!ok || id <= 0) return {};
    if (id == 14 && country != QLatin1String("argentina")) return QStringLiteral("NI");
    return letterSequence(id);
}

QHash<QString, QString> dominicanItbisLetters(const std::vector<Decimal>& percentages) {
    // Letters must be looked up by this same stripped text.
    const auto key = [](const Decimal& p) { return QString::fromStdString(p.stripped().toString()); };
    QHash<QString, QString> letters{{QStringLiteral("18"), QStringLiteral("A")},
                                    {QStringLiteral("16"), QStringLiteral("B")},
                                    {QStringLiteral("0"), QStringLiteral("C")}};
    std::vector<Decimal> others;
    for (const Decimal& p : percentages) {
        if (letters.contains(key(p))) continue;
        if (std::find(others.begin(), others.end(), p) == others.end()) others.push_back(p);
    }
    std::sort(others.begin(), others.end());
    long long position = 4;  // D
    for (const Decimal& p : others) {
        // With 8, 10 and 13 present, 8 takes D, 10 skips to F and 13 takes G.
        if (position == 5) ++position;  // E stands for exempt
        letters.insert(key(p), letterSequence(position++));
    }
    return letters;
}

DominicanPaymentType dominicanPaymentType(const Decimal& total, const std::vector<Decimal>& payments,
                                          const std::optional<Decimal>& totalReceived, bool everyLineFree) {
    if (everyLineFree) return DominicanPaymentType::Free;
    Decimal paid;
    for (const Decimal& amount : payments) paid += amount;
    // Payments of 60 with 100 received count as 100, so a total of 100 is cash.
    if (totalReceived && *totalReceived > paid) paid = *totalReceived;
    return paid >= total ? DominicanPaymentType::Cash : DominicanPaymentType::Credit;
}

QString dominicanPaymentTypeText(DominicanPaymentType type) {
    switch (type) {
    case DominicanPaymentType::Free: return tx(QStringLiteral("free"), QStringLiteral("Gratis"));
    case DominicanPaymentType::Cash: return tx(QStringLiteral("paymentForm.Cash"), QStringLiteral("Contado"));
    case DominicanPaymentType::Credit: break;
    }
    return tx(QStringLiteral("credit"), QStringLiteral("Crédito"));
}

}  // namespace tendra::print
