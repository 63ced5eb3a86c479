/*
 * Encodes bytes with libqrencode into a small one-bit image and paints it enlarged by a whole
 * factor; the image is rebuilt when the text is set, not at each paint.
 */
#include "QrCode.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace tendra {

QImage qrImage(const QByteArray& text) {
    if (text.isEmpty()) return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    constexpr int kQuiet = 4;
    const int width = code->width;
    // The quiet zone is on both sides: a code of 21 modules gives an image of 29 pixels.
    QImage image(width + 2 * kQuiet, width + 2 * kQuiet, QImage::Format_Mono);
    image.fill(0);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Only the lowest bit of each byte tells dark from light; the others carry encoder details.
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1) image.setPixel(x + kQuiet, y + kQuiet, 1);
    return image;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) { setMinimumSize(160, 160); }

void QrCodeView::setText(const QByteArray& text) {
    m_text = text;
    m_image = qrImage(text);
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    const int side = std::min(width(), height());
    // Whole-number scaling keeps modules equal: a side of 220 and an image of 29 give 7, drawn 203
    // wide, 8 from the edge.
    const int scale = std::max(1, side / m_image.width());
    const int drawn = scale * m_image.width();
    painter.drawImage(QRect((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn), m_image);
}

}  // namespace tendra
