/*
 * Encodes text as CODE128 in stages that feed each other: text becomes symbol values, values
 * become bar and space widths, widths become a picture, and the picture becomes a data address.
 * The encoder walks the text once, remembers the current code set and changes to set C where digit
 * pairs save symbols. The check value joins the symbol values, while the stop pattern is added
 * only with the widths. Content that cannot be encoded is refused in the first stage, and the
 * later stages pass that on as their own empty result.
 */
#include "print/Code128.h"

#include <QBuffer>
#include <QPainter>

#include <array>

namespace tendra::print {

namespace {

// Bar and space widths of each symbol value (0-105) and of the stop pattern.
constexpr std::array<const char*, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// The meaning of 99 depends on the active set: in set B it switches to set C, in set C it is the
// digit pair 99.
constexpr int kStartB = 104, kStartC = 105, kCodeB = 100, kCodeC = 99, kStop = 106;

// QChar::isDigit also accepts digits of other scripts, so the bound at 128 keeps the run to 0-9.
// At the end of the content the run is 0.
int digitRun(const QString& s, qsizetype from) {
    int n = 0;
    while (from + n < s.size() && s.at(from + n).isDigit() && s.at(from + n).unicode() < 128) ++n;
    return n;
}

}  // namespace

std::vector<int> code128Values(const QString& content) {
    if (content.isEmpty()) return {};
    for (const QChar c : content)
        if (c.unicode() < 32 || c.unicode() > 126) return {};
    std::vector<int> values;
    bool setC = false;
    qsizetype i = 0;
    // Set C pays off for a run of at least four digits (or the whole content when it is digits).
    const auto wantsC = [&](qsizetype at) {
        const int run = digitRun(content, at);
        // A short run counts only when it is even and the whole content: "12" starts in set C,
        // "123" stays in set B.
        return run >= 4 || (run >= 2 && run % 2 == 0 && at + run == content.size() && at == 0);
    };
    if (wantsC(0)) {
        values.push_back(kStartC);
        setC = true;
    } else {
        values.push_back(kStartB);
    }
    while (i < content.size()) {
        if (setC) {
            if (digitRun(content, i) >= 2) {
                values.push_back((content.at(i).unicode() - '0') * 10 + (content.at(i + 1).unicode() - '0'));
                i += 2;
                continue;
            }
            // Fewer than two digits are left, so the same character is taken again in set B:
            // "12345" gives 105, 12, 34, 100, 21 before the check value.
            values.push_back(kCodeB);
            setC = false;
            continue;
        }
        const int run = digitRun(content, i);
        if (run >= 4) {
            // An odd run keeps its first digit in set B.
            if (run % 2 == 1) {
                values.push_back(content.at(i).unicode() - 32);
                ++i;
            }
            // What remains of the run is even and goes out in whole pairs: "A12345" gives 104, 33,
            // 17, 99, 23, 45 before the check value.
            values.push_back(kCodeC);
            setC = true;
            continue;
        }
        values.push_back(content.at(i).unicode() - 32);
        ++i;
    }
    // The start code counts once and each later value is multiplied by its position: "1234" gives
    // 105 + 12*1 + 34*2 = 185, and 185 % 103 = 82.
    long long check = values.front();
    for (size_t k = 1; k < values.size(); ++k) check += static_cast<long long>(values[k]) * static_cast<long long>(k);
    values.push_back(static_cast<int>(check % 103));
    return values;
}

std::vector<int> code128Modules(const QString& content) {
    std::vector<int> widths;
    const std::vector<int> values = code128Values(content);
    // Returning here keeps refused content from becoming a lone stop pattern.
    if (values.empty()) return widths;
    for (const int v : values)
        for (const char* p = kPatterns[static_cast<size_t>(v)]; *p; ++p) widths.push_back(*p - '0');
    for (const char* p = kPatterns[kStop]; *p; ++p) widths.push_back(*p - '0');
    return widths;
}

QImage code128Image(const QString& content, int moduleWidth, int height) {
    const std::vector<int> widths = code128Modules(content);
    if (widths.empty() || moduleWidth <= 0 || height <= 0) return {};
    // Ten blank modules on each side. "1234" has four symbols of 11 modules and a stop of 13, so
    // 77 modules with the margins, 154 pixels at the default width.
    int modules = 20;
    for (const int w : widths) modules += w;
    QImage image(modules * moduleWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    int x = 10 * moduleWidth;
    bool bar = true;
    for (const int w : widths) {
        if (bar) painter.fillRect(x, 0, w * moduleWidth, height, Qt::black);
        x += w * moduleWidth;
        bar = !bar;
    }
    return image;
}

QString code128DataUrl(const QString& content, int moduleWidth, int height) {
    const QImage image = code128Image(content, moduleWidth, height);
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

}  // namespace tendra::print
