#pragma once

// The paper documents as data: a receipt is a list of typed blocks (headings, label and value
// lines, rows of columns in twelfths, rules, images, QR codes, spacers) built by pure functions
// and drawn by one renderer. Tests read a receipt through `toText`.

#include <QString>

#include <vector>

namespace tendra::print {

enum class Align { Left, Center, Right };

// Text sizes of a receipt, relative to the paper's base size (12 px on 80 mm, 10 px on 57 mm).
enum class TextSize {
    Normal,        // 1 em
    Cell,          // 0.9 em: cells of item tables
    SmallHeading,  // 1.3 em
    LargeHeading,  // 1.5 em
    Tiny,          // 8 px whatever the paper (the Dominican item table)
    Big,           // 20 px whatever the paper (the Argentine subtype letter)
};

// One cell of a row of columns. `text` may hold several lines separated by '\n'.
struct Cell {
    int span = 12;  // width in twelfths
    QString text;
    Align align = Align::Left;
    bool bold = false;
    bool noWrap = false;
};

struct Block {
    enum class Kind {
        Heading,     // `text`, bold by default
        Text,        // a paragraph: `text`
        LabelValue,  // `label` (semi-bold, first letter upper case, colon unless `colon` is false) and `value`;
                     // both bold with `bold`
        Columns,     // `cells`, spans adding up to at most 12
        Rule,        // a thin solid line
        DashedRule,  // a 2 px dashed line
        Image,       // `source` (data:, https: or a cached file), full width at `aspect` (height / width)
        QrCode,      // `text` encoded, `sizeMm` wide, aligned by `align`; with a `logo` in the middle
                     // (`logoPx` wide at the full size) on a white round clearing `logoClearingPx` wide
        Barcode,     // `text` as CODE128 bars `gapPx` high, each module `moduleWidthPx` wide (at least
                     // one device pixel), aligned by `align`, without human-readable text
        Spacer,      // `gapPx` of empty paper
    };
    Kind kind = Kind::Text;
    QString text;
    QString label;
    QString value;
    bool colon = true;
    std::vector<Cell> cells;
    Align align = Align::Left;
    bool bold = false;
    TextSize size = TextSize::Normal;
    QString source;
    double aspect = 0.3;   // 10 to 3
    double sizeMm = 30;
    double gapPx = 3.5;
    double moduleWidthPx = 0.75;
    QString logo;                 // a built-in picture (":/...") or a source the image resolver knows
    double logoPx = 0;
    double logoClearingPx = 0;
};

using Blocks = std::vector<Block>;

// Constructors for the common blocks.
Block heading(const QString& text, TextSize size = TextSize::SmallHeading, Align align = Align::Left);
Block text(const QString& text, Align align = Align::Left, bool bold = false, TextSize size = TextSize::Normal);
Block labelValue(const QString& label, const QString& value, Align align = Align::Left, bool colon = true);
Block columns(std::vector<Cell> cells, TextSize size = TextSize::Cell);
Block rule();
Block dashedRule();
Block image(const QString& source, Align align = Align::Center, double aspect = 0.3);
Block qrCode(const QString& content, double sizeMm = 30, Align align = Align::Center);
Block qrCodeWithLogo(const QString& content, double sizeMm, const QString& logo, double logoPx, double clearingPx,
                     Align align = Align::Center);
Block barcode(const QString& content, double heightPx = 25, double moduleWidthPx = 0.75, Align align = Align::Center);
Block spacer(double gapPx = 3.5);

// A plain-text dump, one line per block (a row of columns on one line, cells separated by " | "
// with their spans; multi-line cells joined by " / "), for tests and logs:
//   # Heading text          heading
//   Text                    paragraph
//   Label: value            label and value ("Label value" without colon)
//   [5]Name | [2]1 | ...    columns
//   ----  / - - -           rule / dashed rule
//   <image source>  <qr content>  <barcode content>  (blank line for a spacer is left out);
//   a QR code with a logo in the middle is marked "{logo}"
// Alignment and boldness are marked with a suffix only when they differ from the default:
// "{center}", "{right}", "{bold}".
QString toText(const Blocks& blocks);

}  // namespace tendra::print
