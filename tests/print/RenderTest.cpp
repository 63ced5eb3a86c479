#include "ReceiptFixture.h"

#include "print/ImageCache.h"
#include "print/ReceiptRenderer.h"

#include "sandbox/Storage.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <gtest/gtest.h>

namespace tendra::print {
namespace {

using namespace print::test;

// The text of a PDF through poppler's pdftotext (layout kept), and its page size line.
QString pdfText(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfPageSize(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(20000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Page size:"))) return line.simplified();
    return {};
}

TEST(ReceiptRender, EachPaperWidthPrintsToPdf) {
    tendra::test::TempDir dir;
    for (int width : {57, 80}) {
        ReceiptContext ctx = context("colombia", "es_CO");
        ctx.settings.format = width;
        const ReceiptRenderer renderer(buildSaleReceipt(documentView(document()), ctx), PaperLayout{width, 2, 2});
        const QString path = dir.file(QStringLiteral("r%1.pdf").arg(width));
        ASSERT_TRUE(renderer.writePdf(path));
        const QString text = pdfText(path);
        EXPECT_TRUE(text.contains(QStringLiteral("Tienda Legal S.A.S."))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Ana Ruiz")));
        EXPECT_TRUE(text.contains(QStringLiteral("Café")));
        EXPECT_TRUE(text.contains(QStringLiteral("Total")));
        // The page is the paper's width (points) and as tall as the receipt, far less than 250 mm.
        const QString size = pdfPageSize(path);
        const double widthPt = size.section(QLatin1Char(' '), 2, 2).toDouble();
        const double heightPt = size.section(QLatin1Char(' '), 4, 4).toDouble();
        EXPECT_NEAR(widthPt, width / 25.4 * 72, 1.0) << size.toStdString();
        EXPECT_NEAR(heightPt, renderer.heightMm() / 25.4 * 72, 2.0) << size.toStdString();
        EXPECT_LT(heightPt, 250 / 25.4 * 72);
    }
}

TEST(ReceiptRender, NarrowPaperWrapsLongTextIntoMoreHeight) {
    // A long phrase of words: the narrow paper (10 px text) takes more lines than the wide one
    // (12 px text).
    const Blocks blocks = {text(QStringLiteral("Los cambios se aceptan dentro de los treinta días siguientes ").repeated(6))};
    const ReceiptRenderer wide(blocks, PaperLayout{80, 2, 2});
    const ReceiptRenderer narrow(blocks, PaperLayout{57, 2, 2});
    EXPECT_GT(narrow.heightPx() / 10.0, wide.heightPx() / 12.0);
    const QImage image = narrow.toImage();
    EXPECT_EQ(image.width(), qCeil(57 * kPxPerMm));
}

TEST(ReceiptImages, OnlyAllowedSourcesWithinTheCap) {
    ImageCache cache(nullptr, {QStringLiteral("http://127.0.0.1:4000")}, {});
    EXPECT_TRUE(cache.allowed(QStringLiteral("http://127.0.0.1:4000/images/1")));
    EXPECT_FALSE(cache.allowed(QStringLiteral("http://127.0.0.1:4001/images/1")));
    EXPECT_FALSE(cache.allowed(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(cache.allowed(QStringLiteral("https://elsewhere.example/a.png")));

    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const QString address = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    EXPECT_EQ(cache.image(address).size(), QSize(4, 4));
    EXPECT_TRUE(decodeDataAddress(address, png.size() - 1).isNull());
    EXPECT_TRUE(decodeDataAddress(QStringLiteral("data:text/html;base64,PGgxPg==")).isNull());
    EXPECT_TRUE(cache.image(QStringLiteral("/etc/hostname")).isNull());
}

// Pictures served by the stand-in, as the print settings store them.
struct ReceiptImagesFromTheStandIn : tendra::test::WithStandIn<0> {
    QString serve(const std::string& id, const QImage& picture, const char* format, const char* type) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        stand->storage().put("printImages", "_", id, json{{"company", "1001"}, {"type", type}, {"data", bytes.toBase64().toStdString()}});
        return stand->baseUrl().toString() + QStringLiteral("/images/") + QString::fromStdString(id);
    }
};

// Mend: the cache's reply is never deleted while it emits its own signal. A picture over the cap
// from an allowed address is aborted from the reply's progress signal, which finishes it there
// and then; whoever else listens to the reply still hears it finish, and the reply goes once the
// signal has returned. A small picture takes the ordinary path the same way.
TEST_F(ReceiptImagesFromTheStandIn, RepliesOutliveTheirOwnSignalsAndOversizedPicturesAreRefused) {
    stand->reset();
    QImage large(1100, 1100, QImage::Format_RGB32);  // about 3.6 MB as a bitmap
    large.fill(Qt::darkGreen);
    const QString big = serve("big", large, "BMP", "image/bmp");
    QImage logo(8, 8, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    const QString small = serve("small", logo, "PNG", "image/png");

    QNetworkAccessManager network;
    ImageCache cache(&network, {stand->baseUrl().toString()}, {});
    for (const QString& source : {big, small}) {
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(cache.allowed(source));
        bool done = false;
        auto body = [&]() -> QCoro::Task<> {
            co_await cache.fetch(source);
            done = true;
        };
        auto run = body();
        const QList<QNetworkReply*> replies = network.findChildren<QNetworkReply*>();
        ASSERT_EQ(replies.size(), 1);
        bool heard = false;
        bool destroyed = false;
        QObject::connect(replies.front(), &QNetworkReply::finished, [&heard] { heard = true; });
        QObject::connect(replies.front(), &QObject::destroyed, [&destroyed] { destroyed = true; });
        ASSERT_TRUE(tendra::test::waitFor([&] { return done; }, 20000));
        EXPECT_TRUE(heard) << "the reply was deleted while it emitted finished";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(destroyed) << "the reply is deleted once its signal returned";
    }
    EXPECT_TRUE(cache.image(big).isNull()) << "over the 2 MB cap";
    EXPECT_EQ(cache.image(small).size(), QSize(8, 8));
}

}  // namespace
}  // namespace tendra::print
