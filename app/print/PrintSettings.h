#pragma once

// The receipt settings of a company (`printSettings`), read from its `localSettings` record, and
// the record the print template screen writes back.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace tendra::print {

struct PrintSettings {
    QString templateName = QStringLiteral("classic");  // classic, simple or modern
    QString align = QStringLiteral("left");            // left, center or right
    bool description = false;
    bool unitPrice = false;
    bool logo = true;
    int format = 80;          // paper width in millimetres: 57 or 80
    double leftMargin = 2;    // millimetres
    double rightMargin = 2;
    QString customPhrase;
    QString imageOrQr;        // image source, or the JSON description of a just-picked image
    bool printItemFullLine = false;
    bool unitOfMeasure = false;
    bool totalLines = true;
    bool taxesIncludedInTotal = true;
    bool operator==(const PrintSettings&) const = default;
};

// The settings from a `localSettings` record (absent or unreadable keys take their defaults).
PrintSettings printSettingsFrom(const nlohmann::json& localSettings);
// The settings of a company record (its `localSettings`).
PrintSettings printSettingsOfCompany(const nlohmann::json& company);

// The paper width of a stored `printFormat`: the first run of digits ("80MM" is 80); 80 when it
// has none or names another width.
int paperWidthOf(const QString& stored);

// The custom phrase as stored: every run of straight quotes (' or ") becomes one apostrophe.
QString storedCustomPhrase(const QString& phrase);
// The custom phrase's field error ("200 de 200 carecteres"), empty while it is accepted (at most
// 199 characters).
QString customPhraseError(const QString& phrase);
inline constexpr int kCustomPhraseLimit = 200;

// The `localSettings` members the print template screen writes, merged into `current` (the
// company's record, whose other members are kept). `imageOrQr`: the value to store (null when
// empty).
nlohmann::json localSettingsRecord(const PrintSettings& settings, const nlohmann::json& current);

// The image source inside a stored `imageOrQr`: the `image` member of a JSON description, or the
// text itself.
QString imageSourceOf(const QString& imageOrQr);

}  // namespace tendra::print
