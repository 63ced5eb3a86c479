/*
 * Turns a list of receipt blocks into a drawing in two passes. The constructor runs layout(),
 * which measures each block and stores its top and height; drawOn() then walks the same blocks at
 * those stored positions. Both passes must choose fonts, widths and the label-wrapping rule alike,
 * or the text no longer fits the room kept for it. The print, PDF and picture methods prepare a
 * painter scaled to their device and share drawOn(). Lengths are CSS pixels, except in the
 * barcode, which is drawn in device pixels.
 */
#include "print/ReceiptRenderer.h"

#include "print/Barcode.h"

#include "ui/QrCode.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QPainterPath>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPen>
#include <QTransform>
#include <QtMath>

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tendra::print {
namespace {

constexpr double kGapPx = 3.5;     // a quarter of the 14 px root text
constexpr double kCellGapPx = 2.0; // the small gap after an item row
// Text wraps between words; only a word longer than its line (a long code) breaks anywhere.
QTextOption wrapping(Qt::Alignment align) {
    QTextOption option(align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Takes its wrapping from the same helper as textHeight, so that lines break on paper where they
// broke when measured.
void drawWrapped(QPainter& painter, const QRectF& area, Qt::Alignment align, const QString& text) {
    painter.drawText(area, text, wrapping(align | Qt::AlignTop));
}

Qt::Alignment qtAlign(Align a) {
    switch (a) {
    case Align::Center: return Qt::AlignHCenter;
    case Align::Right: return Qt::AlignRight;
    case Align::Left: break;
    }
    return Qt::AlignLeft;
}

// Tiny and Big are fixed, the other sizes follow the paper's base. With base 12, Cell gives 10.8,
// which fontOf rounds to 11; with base 10 it gives 9.
double sizePx(TextSize size, double base) {
    switch (size) {
    case TextSize::Normal: return base;
    case TextSize::Cell: return base * 0.9;
    case TextSize::SmallHeading: return base * 1.3;
    case TextSize::LargeHeading: return base * 1.5;
    case TextSize::Tiny: return 8;
    case TextSize::Big: return 20;
    }
    return base;
}

QFont fontOf(double px, QFont::Weight weight) {
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // Qt refuses a pixel size of zero or less, hence the floor of 1.
    f.setPixelSize(std::max(1, qRound(px)));
    f.setWeight(weight);
    return f;
}

// Height of `text` wrapped at `width` as `drawWrapped` draws it.
double textHeight(const QFont& font, double width, const QString& text) {
    // Empty text still takes the height of one line, so the block keeps its row.
    if (text.isEmpty()) return QFontMetricsF(font).height();
    QString laid = text;
    // QTextLayout does not break a line at '\n', but does at the Unicode line separator. Without
    // the exchange an item name with its unit on a second line would be measured too low.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    layout.setTextOption(wrapping(Qt::AlignLeft));
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// CODE128 bars in device pixels: each module a whole number of them (the block's module width,
// at least one, fewer when the bars and their quiet zones would not fit), without smoothing, so
// that no bar blurs into its neighbour on paper, in a PDF or on screen.
void drawBarcode(QPainter& painter, const Block& b, const QRectF& area) {
    const std::vector<bool> modules = code128Modules(b.text);
    if (modules.empty()) return;
    const QTransform device = painter.worldTransform();
    // The area is mapped to device pixels here because the transform is reset before the bars are
    // drawn. The arithmetic relies on a painter that is scaled and moved but not rotated, since
    // m11 is read as the horizontal scale.
    const QRectF target = device.mapRect(area);
    const int count = static_cast<int>(modules.size());
    const int available = static_cast<int>(std::floor(target.width()));
    // The small addition keeps a product such as 1.9999999 from being floored to 1. At 300 dpi the
    // scale is 3.125, so a 2 px module becomes 6.25 and is drawn 6 device pixels wide.
    int module = std::max(1, static_cast<int>(std::floor(b.moduleWidthPx * device.m11() + 1e-6)));
    if ((count + 2 * kBarcodeQuietModules) * module > available)
        module = std::max(1, available / (count + 2 * kBarcodeQuietModules));
    const int barsWidth = count * module;
    int x = qRound(target.left());
    // Centred bars get equal blank space on both sides; bars at the left or right edge have their
    // quiet zone set aside explicitly.
    if (b.align == Align::Center) x += (available - barsWidth) / 2;
    else if (b.align == Align::Right) x += available - barsWidth - kBarcodeQuietModules * module;
    else x += kBarcodeQuietModules * module;
    const int y = qRound(target.top());
    const int height = std::max(1, qRound(target.height()));
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // Neighbouring equal modules are painted as one rectangle, so no seam can show inside a wide
    // bar: modules 1 1 0 1 give a bar two modules wide at 0 and a single one at 3.
    for (int i = 0; i < count;) {
        int run = 1;
        while (i + run < count && modules[static_cast<size_t>(i + run)] == modules[static_cast<size_t>(i)]) ++run;
        if (modules[static_cast<size_t>(i)]) painter.fillRect(QRect(x + i * module, y, run * module, height), Qt::black);
        i += run;
    }
    painter.restore();
}

// A built-in picture (a resource of the program, ":/..."), drawn `sidePx` device pixels wide;
// vector pictures are rasterised at that size, so they stay sharp on paper.
QImage builtInPicture(const QString& source, int sidePx) {
    QImageReader reader(source);
    // Must be set before read(), which does the scaling. The result is a square; a side of zero
    // keeps the picture's own size.
    if (sidePx > 0) reader.setScaledSize(QSize(sidePx, sidePx));
    return reader.read();
}

}  // namespace

double PaperLayout::widthPx() const { return widthMm * kPxPerMm; }

// layout() needs all three members, so it runs in the body, after they are initialised. It calls
// the image resolver once per image block and drawing calls it again, so the resolver should give
// the same answer for a source each time.
ReceiptRenderer::ReceiptRenderer(Blocks blocks, PaperLayout paper, ImageResolver images)
    : m_blocks(std::move(blocks)), m_paper(paper), m_images(std::move(images)) {
    layout();
}

QSizeF ReceiptRenderer::pageSizeMm() const {
    // At least a square of paper, so that an empty receipt still gives a page.
    return {double(m_paper.widthMm), std::max(heightMm(), double(m_paper.widthMm) / 4)};
}

// Fills m_tops and m_heights with one entry per block, in the order of m_blocks; drawOn() indexes
// all three together.
void ReceiptRenderer::layout() {
    m_tops.clear();
    m_heights.clear();
    const double base = m_paper.basePx();
    const double left = m_paper.leftMarginMm * kPxPerMm;
    // The printable width: 80 mm paper with 2 mm margins leaves 76 mm, about 287 px. The floor of
    // 10 keeps margins wider than the paper from giving a negative width.
    const double width = std::max(10.0, m_paper.widthPx() - left - m_paper.rightMarginMm * kPxPerMm);
    double y = kGapPx;
    for (const Block& b : m_blocks) {
        double h = 0;
        double gap = kGapPx;
        switch (b.kind) {
        case Block::Kind::Heading:
        case Block::Kind::Text:
            h = textHeight(fontOf(sizePx(b.size, base), b.bold || b.kind == Block::Kind::Heading ? QFont::Bold : QFont::Normal), width, b.text);
            break;
        case Block::Kind::LabelValue: {
            const QFont labelFont = fontOf(sizePx(b.size, base), b.bold ? QFont::Bold : QFont::DemiBold);
            const QFont valueFont = fontOf(sizePx(b.size, base), b.bold ? QFont::Bold : QFont::Normal);
            const QString label = b.label + (b.colon ? QStringLiteral(": ") : QStringLiteral(" "));
            const double lw = QFontMetricsF(labelFont).horizontalAdvance(label);
            // A label wider than 60 % of the line (about 172 of 287 px) gets lines of its own with
            // the value below. Otherwise the value wraps in the space to the right of the label,
            // and the taller of the two sets the height.
            if (lw > width * 0.6)
                h = textHeight(labelFont, width, label) + textHeight(valueFont, width, b.value);
            else
                h = std::max(QFontMetricsF(labelFont).height(), textHeight(valueFont, width - lw, b.value));
            break;
        }
        case Block::Kind::Columns: {
            for (const Cell& c : b.cells) {
                const QFont f = fontOf(sizePx(b.size, base), c.bold ? QFont::Bold : QFont::Normal);
                // The tallest cell sets the height of the row. Spans are twelfths of the width, so
                // a span of 3 on 287 px is about 72 px.
                h = std::max(h, textHeight(f, width * c.span / 12.0, c.text));
            }
            gap = kCellGapPx;
            break;
        }
        case Block::Kind::Rule: h = 1; break;
        case Block::Kind::DashedRule: h = 2; break;
        case Block::Kind::Image: {
            const QImage img = m_images ? m_images(b.source) : QImage();
            // The height comes from the block's aspect and not from the picture, which drawOn()
            // fits into that box. A picture that cannot be resolved takes neither height nor gap,
            // so the receipt closes up around it.
            h = img.isNull() ? 0 : width * b.aspect;
            if (h == 0) gap = 0;
            break;
        }
        // The code is square, so its height is also its side; on narrow paper the printable width
        // caps it.
        case Block::Kind::QrCode: h = b.text.isEmpty() ? 0 : std::min(width, b.sizeMm * kPxPerMm); break;
        case Block::Kind::Barcode:
            // For a barcode gapPx is the height of the bars, and for a spacer the height of the
            // blank. Text that cannot be encoded takes no room at all.
            h = code128Modules(b.text).empty() ? 0 : b.gapPx;
            if (h == 0) gap = 0;
            break;
        case Block::Kind::Spacer: h = b.gapPx; gap = 0; break;
        }
        m_tops.push_back(y);
        m_heights.push_back(h);
        y += h + gap;
    }
    // y already holds the gap after the last block; two more leave a margin at the foot. With no
    // blocks the height is 3.5 + 7 = 10.5 px.
    m_height = y + kGapPx * 2;
}

void ReceiptRenderer::paint(QPainter& painter) const { drawOn(painter, 1.0); }

// deviceScale does not scale the drawing, which is the painter's transform's work; it sets how
// finely a built-in logo is rasterised.
void ReceiptRenderer::drawOn(QPainter& painter, double deviceScale) const {
    const double base = m_paper.basePx();
    const double left = m_paper.leftMarginMm * kPxPerMm;
    const double width = std::max(10.0, m_paper.widthPx() - left - m_paper.rightMarginMm * kPxPerMm);
    painter.save();
    painter.setPen(Qt::black);
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        const Block& b = m_blocks[i];
        const double top = m_tops[i];
        const double h = m_heights[i];
        // The spare pixel of height leaves slack for rounding, so that the last line still fits
        // its rectangle.
        const QRectF area(left, top, width, h + 1);
        switch (b.kind) {
        case Block::Kind::Heading:
        case Block::Kind::Text:
            painter.setFont(fontOf(sizePx(b.size, base), b.bold || b.kind == Block::Kind::Heading ? QFont::Bold : QFont::Normal));
            drawWrapped(painter, area, qtAlign(b.align), b.text);
            break;
        case Block::Kind::LabelValue: {
            const QFont labelFont = fontOf(sizePx(b.size, base), b.bold ? QFont::Bold : QFont::DemiBold);
            const QFont valueFont = fontOf(sizePx(b.size, base), b.bold ? QFont::Bold : QFont::Normal);
            const QString label = b.label + (b.colon ? QStringLiteral(": ") : QStringLiteral(" "));
            const double lw = QFontMetricsF(labelFont).horizontalAdvance(label);
            // The same test as in layout(); a change to one needs the other, as h was measured for
            // this arrangement.
            if (lw > width * 0.6) {
                painter.setFont(labelFont);
                const double lh = textHeight(labelFont, width, label);
                drawWrapped(painter, QRectF(left, top, width, lh), qtAlign(b.align), label);
                painter.setFont(valueFont);
                drawWrapped(painter, QRectF(left, top + lh, width, h - lh + 1), qtAlign(b.align), b.value);
                break;
            }
            const double vw = QFontMetricsF(valueFont).horizontalAdvance(b.value);
            double x = left;
            // Alignment applies when label and value fit on one line together: with width 287,
            // label 80 and value 60, a centred pair starts 73.5 px in. A longer value starts at
            // the left and wraps beside its label.
            if (lw + vw < width) {
                if (b.align == Align::Center) x = left + (width - lw - vw) / 2;
                else if (b.align == Align::Right) x = left + width - lw - vw;
            }
            painter.setFont(labelFont);
            painter.drawText(QRectF(x, top, lw + 1, h + 1), Qt::AlignLeft | Qt::TextDontClip, label);
            painter.setFont(valueFont);
            drawWrapped(painter, QRectF(x + lw, top, left + width - x - lw, h + 1), Qt::AlignLeft, b.value);
            break;
        }
        case Block::Kind::Columns: {
            // Running start of the cell in twelfths: spans 1, 5, 2, 4 start at 0, 1, 6 and 8.
            int offset = 0;
            for (const Cell& c : b.cells) {
                painter.setFont(fontOf(sizePx(b.size, base), c.bold ? QFont::Bold : QFont::Normal));
                const QRectF cell(left + width * offset / 12.0, top, width * c.span / 12.0, h + 1);
                if (c.noWrap) painter.drawText(cell, int(qtAlign(c.align)) | Qt::TextDontClip, c.text);
                else drawWrapped(painter, cell, qtAlign(c.align), c.text);
                offset += c.span;
            }
            break;
        }
        case Block::Kind::Rule:
            painter.setPen(QPen(Qt::black, 0.75));
            painter.drawLine(QPointF(left, top + 0.5), QPointF(left + width, top + 0.5));
            // Back to the plain pen, since the text of later blocks is drawn with whatever pen is
            // set.
            painter.setPen(Qt::black);
            break;
        case Block::Kind::DashedRule: {
            QPen pen(Qt::black, 2);
            pen.setStyle(Qt::DashLine);
            painter.setPen(pen);
            painter.drawLine(QPointF(left, top + 1), QPointF(left + width, top + 1));
            painter.setPen(Qt::black);
            break;
        }
        case Block::Kind::Image: {
            if (h <= 0 || !m_images) break;
            const QImage img = m_images(b.source);
            if (img.isNull()) break;
            // Fits the picture inside the box without distorting it, so one of a shape other than
            // b.aspect leaves part of the box blank.
            QSizeF size = QSizeF(img.size()).scaled(QSizeF(width, h), Qt::KeepAspectRatio);
            double x = left;
            if (b.align == Align::Center) x = left + (width - size.width()) / 2;
            else if (b.align == Align::Right) x = left + width - size.width();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(QPointF(x, top), size), img);
            break;
        }
        case Block::Kind::QrCode: {
            if (h <= 0) break;
            const QImage qr = qrImage(b.text.toUtf8());
            if (qr.isNull()) break;
            double x = left;
            if (b.align == Align::Center) x = left + (width - h) / 2;
            else if (b.align == Align::Right) x = left + width - h;
            // Smoothing would grey the edges between the modules when the small picture is
            // enlarged.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(QRectF(x, top, h, h), qr);
            if (!b.logo.isEmpty() && b.logoPx > 0) {
                // The logo's size is its share of the code itself: the picture holds a quiet zone of
                // four modules on each side, and the code may be drawn narrower than asked for. A
                // larger logo hides more modules than error correction M restores.
                const double codeShare = qr.width() > 8 ? double(qr.width() - 8) / qr.width() : 1.0;
                // Two reductions multiplied. For a code picture 41 px wide, codeShare is 33 / 41 =
                // 0.80, so a 40 px logo is drawn about 32.2 px wide with a clearing of 1.6 px. If
                // the paper halves the code, both halve again.
                const double shrink = std::min(1.0, h / (b.sizeMm * kPxPerMm)) * codeShare;
                const double side = b.logoPx * shrink;
                const double clearing = b.logoClearingPx * shrink;
                // A built-in logo is rasterised at its final device size, 32.2 px at scale 3.125
                // giving 101; other sources go through the resolver as they are.
                const QImage logo = b.logo.startsWith(QLatin1String(":/"))
                                        ? builtInPicture(b.logo, qCeil(side * deviceScale))
                                        : (m_images ? m_images(b.logo) : QImage());
                // Leaves before the white disc is painted, so without a logo the code stays whole.
                if (logo.isNull()) break;
                const QPointF centre(x + h / 2, top + h / 2);
                painter.save();
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::white);
                painter.drawEllipse(centre, side / 2 + clearing, side / 2 + clearing);
                QPainterPath round;
                round.addEllipse(centre, side / 2, side / 2);
                // The round clip ends with the restore() below; without that pair it would cut off
                // the blocks that follow.
                painter.setClipPath(round);
                painter.drawImage(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), logo);
                painter.restore();
            }
            break;
        }
        case Block::Kind::Barcode:
            if (h > 0) drawBarcode(painter, b, QRectF(left, top, width, h));
            break;
        case Block::Kind::Spacer: break;
        }
    }
    painter.restore();
}

bool ReceiptRenderer::print(QPagedPaintDevice& device) const {
    const QSizeF page = pageSizeMm();
    // The page has to be set before the painter begins, because begin() opens the first page.
    device.setPageLayout(QPageLayout(QPageSize(page, QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // 96 CSS pixels make an inch, so a 300 dpi device gets a scale of 3.125.
    const double scale = device.logicalDpiX() / 96.0;
    painter.scale(scale, scale);
    drawOn(painter, scale);
    return painter.end();
}

bool ReceiptRenderer::print(QPrinter& printer) const {
    // Puts the origin at the corner of the paper and not of the printer's printable area; the
    // receipt brings its own margins.
    printer.setFullPage(true);
    // The cast picks the other overload; without it this method would call itself without end.
    return print(static_cast<QPagedPaintDevice&>(printer));
}

bool ReceiptRenderer::writePdf(const QString& path) const {
    QPdfWriter writer(path);
    // Must precede print(), which takes its scale from the writer's resolution.
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Tendra POS"));
    return print(writer);
}

QImage ReceiptRenderer::toImage(double scale) const {
    // Rounded up so that no part of a pixel is lost: 80 mm at scale 2 is 604.7 px and becomes 605.
    // The height is the content's own, without the least height that pageSizeMm() applies.
    QImage img(QSize(qCeil(m_paper.widthPx() * scale), qCeil(m_height * scale)), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.scale(scale, scale);
    drawOn(painter, scale);
    return img;
}

}  // namespace tendra::print
