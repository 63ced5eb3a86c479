#pragma once

#include <QImage>
#include <QWidget>

namespace tendra {

// A QR code of `text` (error correction M), one pixel per module with a quiet zone of four
// modules; a null image when the text cannot be encoded.
QImage qrImage(const QByteArray& text);

// Shows a QR code scaled to its size, modules kept square and sharp.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget* parent = nullptr);
    void setText(const QByteArray& text);
    QByteArray text() const { return m_text; }
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return {220, 220}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray m_text;
    QImage m_image;
};

}  // namespace tendra
