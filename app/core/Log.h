#pragma once

#include <QString>

namespace tendra::log {

// Replaces every session token value in `text` by "***": values after `token` or
// `tendra-auth-token` in URL queries, headers or JSON members, and any value registered with
// `registerSecret`.
QString redact(const QString& text);

// Remembers a secret value so that it is redacted wherever it appears in a logged message.
void registerSecret(const QString& value);
void clearSecrets();

// Installs the diagnostic log: every Qt message goes, redacted, to `filePath` (appended; none when
// empty) and to standard error.
void install(const QString& filePath);
QString filePath();

}  // namespace tendra::log
