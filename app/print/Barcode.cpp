/*
 * Has libzint draw the content as a CODE128 picture, one pixel per module, and reads its top row
 * back as bars and spaces; a failure at any step gives an empty vector.
 */
#include "print/Barcode.h"

#include <zint.h>

#include <memory>

namespace tendra::print {

std::vector<bool> code128Modules(const QString& content) {
    if (content.isEmpty()) return {};
    for (const QChar c : content)
        if (c.unicode() > 127) return {};
    // The deleter releases the symbol together with its bitmap on every return below.
    const std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) return {};
    symbol->symbology = BARCODE_CODE128;
    symbol->show_hrt = 0;
    symbol->whitespace_width = 0;
    symbol->border_width = 0;
    // Half the default scale: one pixel per module, read back column by column.
    symbol->scale = 0.5f;
    symbol->height = 1;
    const QByteArray data = content.toLatin1();
    const int result = ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                                  static_cast<int>(data.size()), 0);
    // Results below ZINT_ERROR are warnings and are accepted. A bitmap width other than the module
    // count would break the one pixel per module reading.
    if (result >= ZINT_ERROR || !symbol->bitmap || symbol->bitmap_width != symbol->width || symbol->bitmap_height < 1) return {};
    std::vector<bool> modules(static_cast<size_t>(symbol->bitmap_width));
    // The bitmap is RGB, black bars on white.
    for (int x = 0; x < symbol->bitmap_width; ++x) modules[static_cast<size_t>(x)] = symbol->bitmap[x * 3] < 128;
    return modules;
}

}  // namespace tendra::print
