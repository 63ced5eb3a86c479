/*
 * Builds the plain-text labels and the two-column rows of a shift's summary, with addFigureRow
 * making both cells through plainLabel so that label and amount get the same text handling.
 */
#include "ShiftWidgets.h"

#include <QGridLayout>
#include <QLabel>

namespace tendra::shifts {

QLabel* plainLabel(const QString& value, QWidget* parent, const char* role) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A null role leaves the property unset.
    if (role) label->setProperty("role", QString::fromLatin1(role));
    return label;
}

void addFigureRow(QGridLayout* grid, QWidget* owner, int row, const QString& key, const QString& label, const QString& amount,
                  bool bold, bool negative, bool indented, const QString& help) {
    auto* left = plainLabel((indented ? QStringLiteral("    ") : QString()) + label, owner, bold ? "strong" : nullptr);
    // Negative wins over bold for the amount's role, while the label follows bold alone.
    auto* right = plainLabel(amount, owner, negative ? "negative" : bold ? "strong" : nullptr);
    right->setWordWrap(false);
    right->setObjectName(key);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!help.isEmpty()) left->setToolTip(help);
    grid->addWidget(left, row, 0);
    grid->addWidget(right, row, 1);
}

}  // namespace tendra::shifts
