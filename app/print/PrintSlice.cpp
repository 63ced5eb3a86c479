/*
 * Holds the rules for what may be stored as printable documents and as the kind to print. Both
 * loading and updating check names against fixed lists, so unknown slots and kinds are not stored.
 */
#include "print/PrintSlice.h"

namespace tendra::print {

using nlohmann::json;

void to_json(json& j, const PrintSlice& s) {
    j = json{{"version", s.version},
             {"type", s.type ? json(*s.type) : json(nullptr)},
             {"invoice", s.invoice},
             {"shift", s.shift},
             {"refund", s.refund},
             {"payment", s.payment}};
}

// Keeps a field's present value when its key is missing or has the wrong type, so damaged saved
// data costs only that field.
void from_json(const json& j, PrintSlice& s) {
    if (!j.is_object()) return;
    if (auto it = j.find("version"); it != j.end() && it->is_number_integer()) s.version = it->get<int>();
    if (auto it = j.find("type"); it != j.end() && it->is_string() && isPrintKind(it->get<std::string>())) s.type = it->get<std::string>();
    for (auto [key, slot] : {std::pair{"invoice", &s.invoice}, std::pair{"shift", &s.shift}, std::pair{"refund", &s.refund},
                             std::pair{"payment", &s.payment}}) {
        if (auto it = j.find(key); it != j.end() && (it->is_object() || it->is_null())) *slot = *it;
    }
}

bool isPrintKind(std::string_view kind) {
    return kind == "preInvoice" || kind == "invoice" || kind == "provisionalInvoice" || kind == "shift" || kind == "refund" ||
           kind == "payment";
}

namespace {

std::string originalIdOf(const json& document) {
    if (!document.is_object()) return {};
    auto it = document.find("originalInvoiceId");
    if (it == document.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Numbers become text so that 42 and "42" count as the same invoice.
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

}  // namespace

// Returns whether the value was stored. The kind is left alone; setType() handles it.
bool setPrint(PrintSlice& s, std::string_view slot, const json& value, std::string_view from) {
    json* target = nullptr;
    if (slot == "invoice") target = &s.invoice;
    else if (slot == "shift") target = &s.shift;
    else if (slot == "refund") target = &s.refund;
    else if (slot == "payment") target = &s.payment;
    if (!target) return false;
    if (slot == "invoice" && from == "syncOffline") {
        // A background send never replaces the document the cashier is looking at with another.
        const std::string shown = originalIdOf(s.invoice);
        // Without the empty test, two documents lacking an id would match. With 42 shown, "42"
        // replaces it and "43" is refused.
        if (shown.empty() || shown != originalIdOf(value)) return false;
    }
    *target = value;
    return true;
}

void setType(PrintSlice& s, std::optional<std::string> kind) {
    // An unknown kind clears the type, unlike loading, which keeps the old one.
    if (kind && !isPrintKind(*kind)) kind.reset();
    s.type = std::move(kind);
}

}  // namespace tendra::print
