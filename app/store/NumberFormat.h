#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::store {

// How sale and refund documents show their numbers. A sale document's number, prefix and full
// number are those of its `numberTemplate`; a refund (`refund` true) carries its own. Labels come
// from the active dictionary.

// Digits of a Dominican document number: 10 for an electronic one (e-NCF: "E", two digits of
// type and ten of sequence), known by the numeration's `isElectronic` flag or its "E" and
// two-digit prefix; 8 for the others (NCF).
int dominicanNumberDigits(bool isElectronic, const QString& prefix);

// The number zero-padded for the country: Peru, Argentina and the Dominican Republic to 8 digits
// (Dominican electronic numbers to 10), Costa Rica to 10 when the document's numeration has a
// `stamp`; otherwise as it is. A longer number is never cut.
QString getFormattedNumber(const nlohmann::json& invoice, const nlohmann::json& number, const QString& country);

// Document lists, detail titles (Mexico, Spain), refund pickers, void dialog. `type` (Spain): "REST"
// for an ordinary invoice, anything else simplified; empty: by the numeration's document type.
QString getNumber(const nlohmann::json& invoice, const QString& country, bool refund = false, const QString& type = {});
// Document detail.
QString getNumberAndPrefix(const nlohmann::json& invoice, const QString& country, bool refund = false);
// The documents list in Colombia: short labels.
QString getNumberAndPrefixSimplified(const nlohmann::json& invoice, const QString& country, bool refund = false);

}  // namespace tendra::store
