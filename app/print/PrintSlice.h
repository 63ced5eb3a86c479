#pragma once

// The `print` state slice: the document to print for each kind, and the kind shown last. Pure
// updates; the print request itself is PrintPipeline.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tendra::print {

struct PrintSlice {
    static constexpr std::string_view kName = "print";
    int version = 1;
    // null, "preInvoice", "invoice", "provisionalInvoice", "shift", "refund" or "payment".
    std::optional<std::string> type;
    nlohmann::json invoice;
    nlohmann::json shift;
    nlohmann::json refund;
    nlohmann::json payment;
    bool operator==(const PrintSlice&) const = default;
};
void to_json(nlohmann::json& j, const PrintSlice& slice);
void from_json(const nlohmann::json& j, PrintSlice& slice);

// Whether `kind` names a print kind.
bool isPrintKind(std::string_view kind);

// Stores `value` in the slot named by `slot` (invoice, shift, refund or payment). With `from`
// "syncOffline" (a queued document was just sent in the background) the invoice slot is replaced
// only when it holds the same `originalInvoiceId` as `value`. Returns whether the slot changed.
bool setPrint(PrintSlice& slice, std::string_view slot, const nlohmann::json& value, std::string_view from = {});
// Sets the kind only.
void setType(PrintSlice& slice, std::optional<std::string> kind);

}  // namespace tendra::print
