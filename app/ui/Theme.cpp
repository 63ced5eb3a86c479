/*
 * Keeps the design values in one table and writes them into the style sheet by plain text
 * replacement. The sheet is read from the resources and expanded on each call, while code that
 * paints by hand can ask for a single colour from the same table.
 */
#include "Theme.h"

#include <QFile>

#include <algorithm>

namespace tendra::theme {

const QHash<QString, QString>& tokens() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QHash<QString, QString> values = {
        {QStringLiteral("primary"), QStringLiteral("#00b19d")},
        {QStringLiteral("primaryDark"), QStringLiteral("#008c7c")},
        {QStringLiteral("primaryLight"), QStringLiteral("#e0f6f3")},
        {QStringLiteral("danger"), QStringLiteral("#e85e42")},
        {QStringLiteral("dangerLight"), QStringLiteral("#fdecea")},
        {QStringLiteral("warning"), QStringLiteral("#f7b23b")},
        {QStringLiteral("warningLight"), QStringLiteral("#fff6e5")},
        {QStringLiteral("success"), QStringLiteral("#3fb25c")},
        {QStringLiteral("successLight"), QStringLiteral("#e8f7ec")},
        {QStringLiteral("info"), QStringLiteral("#4a90e2")},
        {QStringLiteral("infoLight"), QStringLiteral("#eaf2fc")},
        {QStringLiteral("text"), QStringLiteral("#2b3440")},
        {QStringLiteral("textMuted"), QStringLiteral("#707d8c")},
        {QStringLiteral("border"), QStringLiteral("#d9dee4")},
        {QStringLiteral("surface"), QStringLiteral("#ffffff")},
        {QStringLiteral("background"), QStringLiteral("#f4f5fb")},
        {QStringLiteral("overlay"), QStringLiteral("rgba(20, 28, 38, 120)")},
        {QStringLiteral("radius"), QStringLiteral("6px")},
        {QStringLiteral("radiusLarge"), QStringLiteral("10px")},
        {QStringLiteral("fontSize"), QStringLiteral("14px")},
        {QStringLiteral("fontSizeLarge"), QStringLiteral("18px")},
        {QStringLiteral("fontSizeTitle"), QStringLiteral("22px")},
        {QStringLiteral("controlHeight"), QStringLiteral("40px")},
        {QStringLiteral("spacing"), QStringLiteral("8px")},
    };
    return values;
}

// An unknown name yields an empty string and therefore an invalid QColor, as does a token that is
// a size, such as "radius".
QColor color(const QString& token) { return QColor(tokens().value(token)); }

QString expand(const QString& qss, const QHash<QString, QString>& values) {
    QStringList names = values.keys();
    // If "radius" went before "radiusLarge", "@radiusLarge" would turn into "6pxLarge". Names of
    // equal length can come in either order, as neither can be the start of the other.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = qss;
    // Each pass also scans values already inserted, so a value must not contain an @name itself.
    // An @name missing from the table is left in the text.
    for (const QString& name : names) out.replace(QLatin1Char('@') + name, values.value(name));
    return out;
}

QString styleSheet() {
    QFile file(QStringLiteral(":/style/theme.qss"));
    // Without the resource the result is an empty sheet, not an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return expand(QString::fromUtf8(file.readAll()), tokens());
}

}  // namespace tendra::theme
