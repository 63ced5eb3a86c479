#pragma once

#include <QString>

class QSettings;

namespace tendra::scheme {

inline constexpr char kScheme[] = "tendra-pos";

// The per-user registry keys that make Windows start `executable` for tendra-pos: addresses, written
// through `classes` (HKEY_CURRENT_USER\Software\Classes, or an INI file in tests). A leading
// "\\?\" is removed from the path.
void writeRegistry(QSettings& classes, const QString& applicationId, const QString& executable);

// The desktop entry that makes Linux desktops start `executable` for tendra-pos: addresses.
QString desktopEntry(const QString& executable);
// Quotes a path for an Exec line of a desktop entry.
QString quoteExecArgument(const QString& argument);

// Registers the scheme for the current user on this platform; errors are logged and ignored.
void registerForCurrentUser(const QString& applicationId, const QString& executable);

}  // namespace tendra::scheme
