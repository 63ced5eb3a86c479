#pragma once

#include <QString>

namespace tendra::paths {

// The user's data directory for this program (created with user-only permissions). The
// environment variable TENDRA_DATA_DIR, or `setDataDir`, overrides it (tests, demo profiles).
QString dataDir();
void setDataDir(const QString& dir);

// Ensures that `dir` exists and is readable only by the user.
bool ensurePrivateDir(const QString& dir);

}  // namespace tendra::paths
