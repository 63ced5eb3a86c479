#pragma once

#include <QString>

namespace tendra {

// Orders dotted numeric versions ("v" prefix allowed, missing parts count as 0): <0, 0 or >0.
// A pre-release ("1.2.0-beta.1") sorts before its release; build metadata ("+...") is ignored.
// A text that is not a version sorts before every version.
int compareVersions(const QString& a, const QString& b);
bool isVersion(const QString& text);

}  // namespace tendra
