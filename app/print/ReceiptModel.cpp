/*
 * Builds receipt blocks and turns a finished list of them into plain text. Each constructor starts
 * from a default `Block`, sets its kind and fills only the fields that kind uses, so the rest keep
 * the defaults of the struct. Blocks are returned by value and no state is shared, which lets
 * callers adjust one before adding it to a list. `toText` then walks the list in order and picks
 * the fields to show by kind, so a new kind needs both a constructor and a case there.
 */
#include "print/ReceiptModel.h"

#include <QStringList>

namespace tendra::print {

// Always bold; `toText` counts on this and marks only a heading whose weight was changed
// afterwards.
Block heading(const QString& value, TextSize size, Align align) {
    Block b;
    b.kind = Block::Kind::Heading;
    b.text = value;
    b.size = size;
    b.align = align;
    b.bold = true;
    return b;
}

Block text(const QString& value, Align align, bool bold, TextSize size) {
    Block b;
    b.kind = Block::Kind::Text;
    b.text = value;
    b.align = align;
    b.bold = bold;
    b.size = size;
    return b;
}

// Only the first letter is raised: "total recibido" becomes "Total recibido" and "CUFE" stays the
// same. Weight and size are left at their defaults for the caller to set.
Block labelValue(const QString& label, const QString& value, Align align, bool colon) {
    Block b;
    b.kind = Block::Kind::LabelValue;
    // Labels start with a capital, whatever the dictionary gives.
    b.label = label.isEmpty() ? label : label.left(1).toUpper() + label.mid(1);
    b.value = value;
    b.align = align;
    b.colon = colon;
    return b;
}

Block columns(std::vector<Cell> cells, TextSize size) {
    Block b;
    b.kind = Block::Kind::Columns;
    // The vector is taken by value and moved in. The spans are not checked here, so keeping their
    // sum within 12 is up to the caller.
    b.cells = std::move(cells);
    b.size = size;
    return b;
}

Block rule() {
    Block b;
    b.kind = Block::Kind::Rule;
    return b;
}

Block dashedRule() {
    Block b;
    b.kind = Block::Kind::DashedRule;
    return b;
}

Block image(const QString& source, Align align, double aspect) {
    Block b;
    b.kind = Block::Kind::Image;
    b.source = source;
    b.align = align;
    b.aspect = aspect;
    return b;
}

Block qrCode(const QString& content, double sizeMm, Align align) {
    Block b;
    b.kind = Block::Kind::QrCode;
    b.text = content;
    b.sizeMm = sizeMm;
    b.align = align;
    return b;
}

Block qrCodeWithLogo(const QString& content, double sizeMm, const QString& logo, double logoPx, double clearingPx, Align align) {
    // Starts from the plain QR block, so the kind stays the same and only a non-empty `logo` tells
    // the two apart.
    Block b = qrCode(content, sizeMm, align);
    b.logo = logo;
    b.logoPx = logoPx;
    b.logoClearingPx = clearingPx;
    return b;
}

Block barcode(const QString& content, double heightPx, double moduleWidthPx, Align align) {
    Block b;
    b.kind = Block::Kind::Barcode;
    b.text = content;
    // The bar height shares `gapPx` with the spacer's gap, so the field must be read according to
    // the kind.
    b.gapPx = heightPx;
    b.moduleWidthPx = moduleWidthPx;
    b.align = align;
    return b;
}

Block spacer(double gapPx) {
    Block b;
    b.kind = Block::Kind::Spacer;
    b.gapPx = gapPx;
    return b;
}

namespace {

// Writes a suffix only for what differs from the given defaults: centred bold text gives
// "{center}{bold}", while a heading that is not bold gives "{plain}".
QString marks(Align align, bool bold, Align defaultAlign = Align::Left, bool defaultBold = false) {
    QString out;
    if (align != defaultAlign) out += align == Align::Center ? QStringLiteral("{center}") : align == Align::Right ? QStringLiteral("{right}") : QStringLiteral("{left}");
    if (bold != defaultBold) out += bold ? QStringLiteral("{bold}") : QStringLiteral("{plain}");
    return out;
}

// Takes a copy because `replace` edits in place.
QString oneLine(QString value) { return value.replace(QLatin1Char('\n'), QStringLiteral(" / ")); }

}  // namespace

QString toText(const Blocks& blocks) {
    QStringList lines;
    for (const Block& b : blocks) {
        switch (b.kind) {
        case Block::Kind::Heading:
            // Passes bold as the default for headings, so an ordinary one has no suffix. Sizes are
            // not part of the dump.
            lines << QStringLiteral("# ") + oneLine(b.text) + marks(b.align, b.bold, Align::Left, true);
            break;
        case Block::Kind::Text:
            lines << oneLine(b.text) + marks(b.align, b.bold);
            break;
        case Block::Kind::LabelValue:
            lines << b.label + (b.colon ? QStringLiteral(": ") : QStringLiteral(" ")) + oneLine(b.value) + marks(b.align, b.bold);
            break;
        case Block::Kind::Columns: {
            QStringList cells;
            // A cell of span 2 holding "1" aligned right becomes "[2]1{right}".
            for (const Cell& c : b.cells)
                cells << QStringLiteral("[%1]").arg(c.span) + oneLine(c.text) + marks(c.align, c.bold);
            lines << cells.join(QStringLiteral(" | "));
            break;
        }
        case Block::Kind::Rule: lines << QStringLiteral("----"); break;
        case Block::Kind::DashedRule: lines << QStringLiteral("- - -"); break;
        // Keeps the first 40 characters, so a picture embedded as data does not flood the dump.
        case Block::Kind::Image: lines << QStringLiteral("<image ") + b.source.left(40) + QLatin1Char('>'); break;
        case Block::Kind::QrCode:
            lines << QStringLiteral("<qr ") + b.text + QLatin1Char('>') + (b.logo.isEmpty() ? QString() : QStringLiteral("{logo}"));
            break;
        case Block::Kind::Barcode: lines << QStringLiteral("<barcode ") + b.text + QLatin1Char('>'); break;
        case Block::Kind::Spacer: break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tendra::print
