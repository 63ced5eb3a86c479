#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tendra {

// A value for `replaceAndParse`: plain text (HTML-escaped when filled in) unless the calling code
// built it as markup itself and says so with `markup`.
class TextValue {
public:
    TextValue(const QString& plain);  // NOLINT(google-explicit-constructor)
    TextValue(const char* plain);     // NOLINT(google-explicit-constructor)
    TextValue(int number);            // NOLINT(google-explicit-constructor)
    TextValue(qint64 number);         // NOLINT(google-explicit-constructor)
    static TextValue markup(const QString& html);
    const QString& html() const { return m_html; }

private:
    TextValue() = default;
    QString m_html;
};

// The text dictionaries: Spanish and English bases with country overlays, compiled in as
// resources under :/i18n/<name>.json. An overlay holds only the keys that differ from its base.
class Texts {
public:
    // The process-wide dictionaries used by every screen.
    static Texts& instance();

    // Which dictionary a user's `language` ("es_CO", "en", "pt_BR", ...) selects.
    static QString chooseDictionary(const QString& language);

    // Registers every dictionary found under `resourceDir` and activates the one for `language`.
    void init(const QString& language, const QString& resourceDir = QStringLiteral(":/i18n"));
    // Adds or replaces a dictionary directly (tests, hot reload of a file).
    void registerDictionary(const QString& name, QHash<QString, QString> entries);
    void setActive(const QString& name);
    QString active() const { return m_active; }
    // Names of every registered dictionary, loaded or not.
    QStringList dictionaries() const;
    // The keys one dictionary defines itself (without its base).
    QStringList keys(const QString& name) const;

    // The active dictionary's text for `key`, then its base's, then `fallback`.
    QString text(const QString& key, const QString& fallback = {}) const;
    bool contains(const QString& key) const;

private:
    const QHash<QString, QString>* dictionary(const QString& name) const;
    QHash<QString, QHash<QString, QString>> m_dictionaries;
    QHash<QString, QString> m_files;  // name -> resource path, loaded on first use
    QString m_active = QStringLiteral("es");
};

// Short form for screens: the active dictionary's text.
inline QString tx(const QString& key, const QString& fallback = {}) { return Texts::instance().text(key, fallback); }

// Fills each `placeholder` in `text` with the next value, left to right in one pass (a missing
// value leaves empty text; a filled value is never searched again). The result is rich text: the
// dictionary text is trusted, plain values are escaped.
QString replaceAndParse(const QString& text, const QList<TextValue>& values,
                        const QString& placeholder = QStringLiteral("{}"));

// The window title: the product name, a blank, and the text of `TendraPOS`.
QString windowTitle();

// First letter upper case, the rest as given.
QString capitalize(const QString& text);

}  // namespace tendra
