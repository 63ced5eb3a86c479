// One electronic receipt per country, stamped by the stand-in's stamp rules, rendered to PDF;
// the page is turned into a picture and its codes are read back with a barcode reader.

#include "print/ReceiptRenderer.h"
#include "print/SaleReceipt.h"
#include "sandbox/Stamps.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::json;
using namespace tendra;
using namespace tendra::print;

namespace {

// The codes zbarimg finds on the first page of `pdf` (one per line, without their type).
QStringList decodePdf(const QString& pdf, const QString& dir) {
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), pdf, dir + QStringLiteral("/page")});
    if (!raster.waitForFinished(60000) || raster.exitCode() != 0) return {QStringLiteral("pdftoppm failed")};
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), dir + QStringLiteral("/page.png")});
    if (!reader.waitForFinished(60000)) return {QStringLiteral("zbarimg failed")};
    return QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The Argentine electronic document of the stand-in, stamped.
json argentineStampedDocument() {
    json doc = {{"id", "doc-ar"},
                {"items", {{{"id", "1"}, {"name", "Producto"}, {"price", 100}, {"quantity", 2}, {"tax", json::array()}}}},
                {"total", 200},
                {"datetime", "2026-03-14 15:07:09"},
                {"currency", {{"code", "ARS"}, {"symbol", "$"}}},
                {"numberTemplate", {{"id", "1"}, {"prefix", "0003"}, {"number", "42"}, {"subDocumentType", "INVOICE_B"}}}};
    sandbox::StampOptions options;
    options.now = QDateTime(QDate(2026, 3, 14), QTime(15, 7, 9));
    options.company = {{"identification", "30712345671"}};
    doc["stamp"] = sandbox::stampFor(QStringLiteral("argentina"), doc, options);
    return doc;
}

QImage decodeDataUrl(const QString& source) {
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (!source.startsWith(QLatin1String("data:")) || comma < 0) return {};
    return QImage::fromData(QByteArray::fromBase64(source.mid(comma + 1).toLatin1()));
}

struct Country {
    const char* key;
    const char* currency;
    const char* prefix;
    json numbering;  // list entry
    const char* expectedField;  // the stamp field the QR must carry
};

}  // namespace

TEST(ReceiptPdf, EachCountrysElectronicQrDecodesToItsAddress) {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        FAIL() << "zbarimg and pdftoppm are needed (scripts/install-deps installs them)";
    const Country countries[] = {
        {"colombia", "COP", "FE", {{"documentType", "invoice"}, {"isElectronic", true}}, nullptr},
        {"costaRica", "CRC", "001", {{"documentType", "invoice"}, {"isElectronic", true}}, "barCodeContent"},
        {"peru", "PEN", "B001", {{"documentType", "saleTicket"}, {"isElectronic", true}}, "barCodeContent"},
        {"panama", "USD", "001", {{"documentType", "invoice"}, {"isElectronic", true}}, "barCodeContent"},
        {"argentina", "ARS", "0003", {{"documentType", "invoice"}, {"isElectronic", true}, {"subDocumentType", "INVOICE_B"}}, "fiscalQrUrl"},
        {"republicaDominicana", "DOP", "E32", {{"documentType", "invoice"}, {"isElectronic", true}}, "url"},
        {"spain", "EUR", "T", {{"documentType", "saleTicket"}, {"isElectronic", true}}, "url"},
        {"mexico", "MXN", "A", {{"documentType", "invoice"}, {"isElectronic", true}}, "barCodeContent"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Country& c : countries) {
        SCOPED_TRACE(c.key);
        const QString country = QString::fromLatin1(c.key);
        json numbering = c.numbering;
        numbering["id"] = "1";
        json doc = {{"id", std::string("doc-") + c.key},
                    {"items", {{{"id", "1"}, {"name", "Producto"}, {"price", 100}, {"quantity", 2}, {"tax", json::array()}}}},
                    {"total", 200},
                    {"datetime", "2026-03-14 15:07:09"},
                    {"currency", {{"code", c.currency}, {"symbol", "$"}}},
                    {"client", {{"name", "Cliente"}, {"identification", "20123456789"}}},
                    {"numberTemplate", {{"id", "1"}, {"prefix", c.prefix}, {"number", "42"}}}};
        doc["numberTemplate"].update(c.numbering);
        if (country == QLatin1String("republicaDominicana")) doc["numberTemplate"]["fullNumber"] = "E320000000042";
        sandbox::StampOptions options;
        options.now = QDateTime(QDate(2026, 3, 14), QTime(15, 7, 9));
        options.company = {{"identification", "30712345671"}};
        const json stamp = sandbox::stampFor(country, doc, options);
        ASSERT_TRUE(stamp.is_object());
        doc["stamp"] = stamp;

        ReceiptContext ctx;
        ctx.country = country;
        ctx.company = {{"id", "1"}, {"name", "Empresa"}, {"settings", {{"electronicInvoicing", true}}}, {"decimalPrecision", 2},
                       {"currency", {{"code", c.currency}, {"symbol", "$"}}}};
        ctx.numerations = {numbering};
        const Blocks blocks = buildSaleReceipt(documentView(doc), ctx);
        const QString pdf = dir.filePath(country + QStringLiteral(".pdf"));
        ASSERT_TRUE(ReceiptRenderer(blocks, PaperLayout{}, decodeDataUrl).writePdf(pdf));
        const QStringList codes = decodePdf(pdf, dir.path());

        QString expected;
        if (c.expectedField) {
            expected = QString::fromStdString(stamp.value(c.expectedField, std::string()));
        } else {
            // Colombia: the address after "QRCode: " in the content.
            const QString content = QString::fromStdString(stamp.value("barCodeContent", std::string()));
            expected = content.mid(content.indexOf(QLatin1String("QRCode: ")) + 8);
        }
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_TRUE(codes.contains(expected)) << "expected " << expected.toStdString() << "\nfound " << codes.join(QLatin1Char('\n')).toStdString();
        if (country == QLatin1String("argentina")) {
            // The CODE128 barcode under the fiscal QR carries the authorization content.
            EXPECT_TRUE(codes.contains(QString::fromStdString(stamp.value("barCodeContent", std::string()))))
                << codes.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// The Argentine barcode's bars fall on whole device pixels, every module the same width, without
// the grey edges of a scaled picture, on both papers and at print and screen scales.
TEST(ReceiptPdf, ArgentineBarcodeBarsAreWholePixels) {
    const json doc = argentineStampedDocument();
    const QString content = QString::fromStdString(doc["stamp"].value("barCodeContent", std::string()));
    ASSERT_FALSE(content.isEmpty());
    ReceiptContext ctx;
    ctx.country = QStringLiteral("argentina");
    ctx.company = {{"id", "1"}, {"name", "Empresa"}, {"decimalPrecision", 2}, {"currency", {{"code", "ARS"}, {"symbol", "$"}}}};
    const Blocks blocks = buildSaleReceipt(documentView(doc), ctx);
    // The bars stand right above the content printed as text.
    const auto text = std::find_if(blocks.begin() + 1, blocks.end(), [&](const Block& b) { return b.text == content && b.kind == Block::Kind::Text; });
    ASSERT_NE(text, blocks.end()) << toText(blocks).toStdString();
    const Block bars = *(text - 1);
    for (const int paper : {80, 57}) {
        for (const double scale : {1.0, 300.0 / 96.0}) {
            SCOPED_TRACE(std::to_string(paper) + " mm at " + std::to_string(scale));
            const ReceiptRenderer renderer({bars}, PaperLayout{paper, 2, 2}, decodeDataUrl);
            const QImage image = renderer.toImage(scale);
            // The middle row of the bars: only black and white, and every run a multiple of the
            // narrowest one.
            const int y = image.height() / 2;
            std::vector<int> runs;
            int run = 0;
            QRgb previous = image.pixel(0, y);
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << "grey at " << x;
                if (p == previous) {
                    ++run;
                } else {
                    if (previous == qRgb(0, 0, 0)) runs.push_back(run);
                    run = 1;
                    previous = p;
                }
            }
            ASSERT_FALSE(runs.empty());
            const int module = *std::min_element(runs.begin(), runs.end());
            for (const int width : runs) EXPECT_EQ(width % module, 0) << width << " / " << module;
        }
    }
}
