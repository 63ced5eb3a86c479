#pragma once

// CODE128 barcodes for receipts, encoded by libzint. The renderer draws the bars itself so that
// every module covers a whole number of device pixels: scaled pictures of bars blur and stop
// scanning.

#include <QString>

#include <vector>

namespace tendra::print {

// The modules of `content` as CODE128, left to right, true for a bar, without the quiet zones;
// empty when the content is empty or cannot be encoded (characters outside ASCII).
std::vector<bool> code128Modules(const QString& content);

// The quiet zone, in modules, left blank on each side of the bars.
inline constexpr int kBarcodeQuietModules = 10;

}  // namespace tendra::print
