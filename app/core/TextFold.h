#pragma once

#include <QString>

namespace tendra {

// Accent-insensitive form used by every search: canonical decomposition (NFD), combining marks
// U+0300..U+036F removed, lower case. "Canción Ñandú" -> "cancion nandu".
QString foldText(const QString& text);

}  // namespace tendra
