/*
 * Looks up texts in dictionaries that are parsed only when first needed, and fills placeholders in
 * them. init records the file paths and chooses the active name; text then asks the active
 * dictionary and, for a country overlay, its base. Both lookups go through dictionary, which moves
 * a name from the path map to the parsed map, so a const lookup can change shared state.
 */
#include "Texts.h"
#include "Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcTexts, "tendra.texts")

QHash<QString, QString> parseDictionary(const QByteArray& bytes, const QString& name) {
    QHash<QString, QString> out;
    const auto document = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!document.is_object()) {
        qCWarning(lcTexts) << "dictionary" << name << "is not a JSON object";
        return out;
    }
    out.reserve(static_cast<qsizetype>(document.size()));
    for (auto it = document.begin(); it != document.end(); ++it) {
        // Members that are not strings are skipped, so a lookup for such a key goes on to the base
        // or the fallback.
        if (it->is_string()) {
            out.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
        }
    }
    return out;
}

// "es_CO" gives "es". A name without an underscore, or with one in first place, gives an empty
// text, which the lookup takes as having no base.
QString baseOf(const QString& name) {
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    return underscore > 0 ? name.left(underscore) : QString();
}
}  // namespace

TextValue::TextValue(const QString& plain) : m_html(plain.toHtmlEscaped()) {}
TextValue::TextValue(const char* plain) : TextValue(QString::fromUtf8(plain)) {}
TextValue::TextValue(int number) : m_html(QString::number(number)) {}
TextValue::TextValue(qint64 number) : m_html(QString::number(number)) {}

// Keeps the text unescaped, so the caller must already have escaped any plain text placed inside
// it.
TextValue TextValue::markup(const QString& html) {
    TextValue value;
    value.m_html = html;
    return value;
}

Texts& Texts::instance() {
    // The compiled dictionaries are registered on first use; start-up then picks the user's.
    static Texts texts = [] {
        Texts t;
        t.init(QStringLiteral("es"));
        return t;
    }();
    return texts;
}

// Country codes are matched exactly and in upper case. "es_AR" stays "es_AR", "en_AR" becomes "en"
// because AR is not in the English list, and both "pt_BR" and a three-part value such as "es_CO_x"
// become "es".
QString Texts::chooseDictionary(const QString& language) {
    const QString value = language.isEmpty() ? QStringLiteral("es") : language;
    const QStringList parts = value.split(QLatin1Char('_'));
    if (parts.size() > 2) return QStringLiteral("es");
    const QString lang = parts.value(0);
    const QString country = parts.size() == 2 ? parts.value(1) : QString();
    static const QStringList spanish = {QStringLiteral("AR"), QStringLiteral("CO"), QStringLiteral("CR"),
                                        QStringLiteral("DO"), QStringLiteral("MX"), QStringLiteral("PE"),
                                        QStringLiteral("PA"), QStringLiteral("ES"), QStringLiteral("US")};
    static const QStringList english = {QStringLiteral("CO"), QStringLiteral("PE"), QStringLiteral("US"),
                                        QStringLiteral("CR"), QStringLiteral("MX"), QStringLiteral("DO"),
                                        QStringLiteral("PA")};
    if (lang == QLatin1String("es")) {
        return spanish.contains(country) ? QStringLiteral("es_") + country : QStringLiteral("es");
    }
    if (lang == QLatin1String("en")) {
        return english.contains(country) ? QStringLiteral("en_") + country : QStringLiteral("en");
    }
    return QStringLiteral("es");
}

void Texts::init(const QString& language, const QString& resourceDir) {
    const QDir dir(resourceDir);
    for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString name = file.completeBaseName();
        // A dictionary already in memory wins over a file of the same name, so calling init again
        // neither reloads it nor replaces a registered one.
        if (!m_dictionaries.contains(name)) m_files.insert(name, file.absoluteFilePath());
    }
    setActive(chooseDictionary(language));
}

void Texts::registerDictionary(const QString& name, QHash<QString, QString> entries) {
    // A name must be in one map only: this stops a pending file from being listed a second time
    // beside the registered entries.
    m_files.remove(name);
    m_dictionaries.insert(name, std::move(entries));
}

// The name is not checked. With an unknown one, text finds nothing there and goes on to the base
// or the fallback.
void Texts::setActive(const QString& name) { m_active = name; }

QStringList Texts::dictionaries() const {
    QStringList names = m_dictionaries.keys() + m_files.keys();
    names.sort();
    return names;
}

QStringList Texts::keys(const QString& name) const {
    const auto* dict = dictionary(name);
    return dict ? dict->keys() : QStringList();
}

// Returns null for an unknown name. The pointer leads into m_dictionaries, whose values may move
// when another entry is inserted, so finish using it before asking for a different dictionary.
const QHash<QString, QString>* Texts::dictionary(const QString& name) const {
    auto it = m_dictionaries.constFind(name);
    if (it != m_dictionaries.constEnd()) return &*it;
    auto file = m_files.constFind(name);
    if (file == m_files.constEnd()) return nullptr;
    QFile source(*file);
    QHash<QString, QString> entries;
    if (source.open(QIODevice::ReadOnly)) {
        entries = parseDictionary(source.readAll(), name);
    } else {
        qCWarning(lcTexts) << "dictionary" << name << "cannot be read";
    }
    // An unreadable file is stored as an empty dictionary and its path is dropped, so the read is
    // not tried again and the warning is not repeated at each lookup.
    auto& self = const_cast<Texts&>(*this);
    self.m_files.remove(name);
    return &*self.m_dictionaries.insert(name, std::move(entries));
}

QString Texts::text(const QString& key, const QString& fallback) const {
    if (const auto* active = dictionary(m_active)) {
        if (auto it = active->constFind(key); it != active->constEnd()) return *it;
    }
    const QString base = baseOf(m_active);
    if (!base.isEmpty()) {
        if (const auto* dict = dictionary(base)) {
            if (auto it = dict->constFind(key); it != dict->constEnd()) return *it;
        }
    }
    return fallback;
}

bool Texts::contains(const QString& key) const {
    // The control character serves as a fallback that no ordinary text equals; getting it back
    // means that neither the active dictionary nor its base has the key.
    const QString marker = QStringLiteral("\x01");
    return text(key, marker) != marker;
}

QString replaceAndParse(const QString& text, const QList<TextValue>& values, const QString& placeholder) {
    // An empty placeholder would match at the same position each time without moving forward, and
    // the loop would not end.
    if (placeholder.isEmpty()) return text;
    QString out;
    // The 16 characters per value are only an estimate to save reallocations; longer values still
    // fit.
    out.reserve(text.size() + 16 * values.size());
    qsizetype from = 0;
    qsizetype next = 0;
    for (;;) {
        const qsizetype at = text.indexOf(placeholder, from);
        if (at < 0) break;
        out.append(QStringView(text).mid(from, at - from));
        // With "{} de {}" and the single value 3, the second placeholder finds no value and the
        // result is "3 de ". Surplus values are ignored.
        if (next < values.size()) out.append(values[next].html());
        ++next;
        from = at + placeholder.size();
    }
    out.append(QStringView(text).mid(from));
    return out;
}

QString windowTitle() { return QStringLiteral("Tendra ") + tx(QStringLiteral("TendraPOS"), QStringLiteral("POS")); }

QString capitalize(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

}  // namespace tendra
