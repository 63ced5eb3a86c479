#pragma once

// Draws a receipt's blocks with QPainter at the paper width onto any paint device: the screen
// preview, a printer or a PDF writer. Lengths are CSS pixels (96 per inch); the caller's painter
// is scaled to the device.

#include "print/ReceiptModel.h"

#include <QImage>
#include <QSizeF>

#include <functional>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace tendra::print {

// Turns an image source of a block into a picture; a null image leaves the place empty.
using ImageResolver = std::function<QImage(const QString& source)>;

struct PaperLayout {
    int widthMm = 80;          // 57 or 80
    double leftMarginMm = 2;
    double rightMarginMm = 2;
    // The base text size: 12 px on 80 mm paper, 10 px on 57 mm.
    double basePx() const { return widthMm == 57 ? 10.0 : 12.0; }
    double widthPx() const;
};

inline constexpr double kPxPerMm = 96.0 / 25.4;

class ReceiptRenderer {
public:
    ReceiptRenderer(Blocks blocks, PaperLayout paper, ImageResolver images = {});

    // Height of the laid-out receipt in CSS pixels and millimetres.
    double heightPx() const { return m_height; }
    double heightMm() const { return m_height / kPxPerMm; }
    // The page that fits: paper width by the content's height.
    QSizeF pageSizeMm() const;

    // Draws at (0, 0) in CSS pixels; scale the painter to the device first.
    void paint(QPainter& painter) const;

    // One page sized to the content, margins zero, onto a PDF writer or a printer.
    bool print(QPagedPaintDevice& device) const;
    bool print(QPrinter& printer) const;
    bool writePdf(const QString& path) const;
    const Blocks& blocks() const { return m_blocks; }
    const PaperLayout& paper() const { return m_paper; }

    // The receipt as a picture, `scale` device pixels per CSS pixel.
    QImage toImage(double scale = 1.0) const;

private:
    void layout();
    void drawOn(QPainter& painter, double deviceScale) const;

    Blocks m_blocks;
    PaperLayout m_paper;
    ImageResolver m_images;
    std::vector<double> m_tops;
    std::vector<double> m_heights;
    double m_height = 0;
};

}  // namespace tendra::print
