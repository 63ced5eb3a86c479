#pragma once

// Rules of the sale receipt shared by its sections: the letters that tie lines to their taxes and
// the Dominican payment type.

#include "core/Decimal.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace tendra::print {

// The letter of a tax by its id in Colombia, Spain and Argentina: 1 is A, 2 is B ... 26 is Z; id
// 14 is NI outside Argentina. Ids past 26 continue as two letters (27 AA, 28 AB ...) so no tax
// is left without a letter or given a sign that is not a letter. Empty for a missing or
// non-numeric id.
QString taxLetterFor(const QString& taxId, const QString& country);

// Letters as a spreadsheet numbers its columns: 1 A ... 26 Z, 27 AA ...
QString letterSequence(long long position);

// Dominican ITBIS letters by percentage (the key is the percentage's plain text: "18", "0",
// "10.5"): 18 % A, 16 % B, 0 % C; the other percentages present, in ascending order, take the
// letters from D on, skipping E, which marks exempt lines.
QHash<QString, QString> dominicanItbisLetters(const std::vector<Decimal>& percentages);

enum class DominicanPaymentType { Free, Cash, Credit };
// The Dominican payment type: free when every line has a 100 % discount; cash ("Contado") when the
// amount paid covers the total, the amount paid being the larger of the payments' sum and the
// total received (a sale paid in two methods, or with change, is still a cash sale); credit
// otherwise.
DominicanPaymentType dominicanPaymentType(const Decimal& total, const std::vector<Decimal>& payments,
                                          const std::optional<Decimal>& totalReceived, bool everyLineFree);
// Its text: "Gratis", "Contado" or "Crédito".
QString dominicanPaymentTypeText(DominicanPaymentType type);

}  // namespace tendra::print
