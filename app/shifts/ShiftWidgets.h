#pragma once

// Small pieces the shift dialogs and screens share.

#include <QString>

class QGridLayout;
class QLabel;
class QWidget;

namespace tendra::shifts {

// A label of plain text (outside text never becomes markup), wrapping, with an optional style role.
QLabel* plainLabel(const QString& value, QWidget* parent, const char* role = nullptr);

// One figure of a shift's summary on `row` of a two-column grid: the label left, the amount right
// (named `key`, never wrapped); bold lines and amounts taken out of the drawer get their style.
void addFigureRow(QGridLayout* grid, QWidget* owner, int row, const QString& key, const QString& label, const QString& amount,
                  bool bold = false, bool negative = false, bool indented = false, const QString& help = {});

}  // namespace tendra::shifts
