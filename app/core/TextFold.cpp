/*
 * Folds text for searching by splitting accented letters and dropping the accents.
 */
#include "TextFold.h"

namespace tendra {

QString foldText(const QString& text) {
    // Fast path: plain ASCII needs only lower-casing.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return text.toLower();

    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const char16_t u = c.unicode();
        // After decomposition "ñ" is "n" followed by U+0303, so skipping the mark leaves the plain
        // letter.
        if (u >= 0x0300 && u <= 0x036F) continue;
        out.append(c);
    }
    return out.toLower();
}

}  // namespace tendra
