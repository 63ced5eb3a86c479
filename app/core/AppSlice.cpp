/*
 * Joins a search mode and a random number into one string, and strips the number off again.
 */
#include "AppSlice.h"

#include <QRandomGenerator>

namespace tendra {

void setSearchProductType(AppSlice& app, const QString& type) {
    const double fraction = 1.0 + QRandomGenerator::global()->generateDouble() * 99.0;
    app.searchProductType = (type + QString::number(fraction, 'f', 6)).toStdString();
}

QString searchProductMode(const AppSlice& app) {
    // "text42.500000" gives "text"; a mode itself ending in a digit or dot would be cut.
    QString mode = QString::fromStdString(app.searchProductType);
    while (!mode.isEmpty() && (mode.back().isDigit() || mode.back() == QLatin1Char('.'))) mode.chop(1);
    return mode;
}

}  // namespace tendra
