#pragma once

// CODE128 barcodes for receipts: digit runs in code set C, other printable ASCII in set B.

#include <QImage>
#include <QString>

#include <vector>

namespace tendra::print {

// The symbol values of `content` with start code and check value (stop excluded); empty when
// the content has a character outside printable ASCII or is empty.
std::vector<int> code128Values(const QString& content);

// The bars as module widths, alternating bar and space, starting with a bar (stop included).
std::vector<int> code128Modules(const QString& content);

// The barcode as a picture: `moduleWidth` pixels per module, `height` pixels high, with a quiet
// zone of ten modules on each side; a null image when the content cannot be encoded.
QImage code128Image(const QString& content, int moduleWidth = 2, int height = 50);

// The same picture as a data: address (PNG), for an image block of a receipt.
QString code128DataUrl(const QString& content, int moduleWidth = 2, int height = 50);

}  // namespace tendra::print
