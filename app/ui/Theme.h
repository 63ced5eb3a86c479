#pragma once

#include <QColor>
#include <QHash>
#include <QString>

namespace tendra::theme {

// Design tokens: the one place colours, sizes and radii are decided. The style sheet refers to
// them as @name.
const QHash<QString, QString>& tokens();
QColor color(const QString& token);

// The application style sheet (resource :/style/theme.qss) with every @token replaced.
QString styleSheet();
// Substitutes @tokens in `qss` (longest names first, so @primaryDark is not read as @primary).
QString expand(const QString& qss, const QHash<QString, QString>& values);

}  // namespace tendra::theme
