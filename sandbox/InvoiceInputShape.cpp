/*
 * Checks the JSON of an invoice request against a static table of member names and permitted
 * kinds, and stops at the first mismatch. checkInvoiceInput makes sure the value is an object,
 * then check walks it side by side with the table from invoiceShape and calls itself for nested
 * objects and array elements, extending the path used in messages. The table is built on first use
 * and only read afterwards, so calls share no changing state.
 */
#include "sandbox/InvoiceInputShape.h"

#include <functional>
#include <map>
#include <string>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

// One bit for each JSON kind, so permitted kinds combine into a mask. Text is 2 | 1 = 3: it
// accepts a string or null and refuses a number, because 4 & 3 is 0.
enum Kind : unsigned {
    Null = 1,
    String = 2,
    Number = 4,
    Boolean = 8,
    Object = 16,
    Array = 32,
    Id = String | Number,
    Text = String | Null,
    Amount = Number,
    Any = Null | String | Number | Boolean | Object | Array,
};

struct Member;
using Shape = std::map<std::string, Member>;

// The tables below fill this by position: kinds, required, object, element. Reordering the fields
// would silently change their meaning.
struct Member {
    unsigned kinds = Any;
    // Concerns presence only: a required member whose kinds include Null may be sent as null but
    // not left out.
    bool required = true;
    // A null pointer, here or in element, leaves the nested content unchecked. Neither pointer
    // owns its shape, which must outlive the member.
    const Shape* object = nullptr;   // members of an object value
    const Shape* element = nullptr;  // members of each object element of an array value
};

unsigned kindOf(const json& value) {
    if (value.is_null()) return Null;
    if (value.is_string()) return String;
    if (value.is_number()) return Number;
    if (value.is_boolean()) return Boolean;
    if (value.is_object()) return Object;
    return Array;
}

// Returns the first error found, or nothing. An empty path means the top level, where names stand
// without a leading dot.
std::optional<QString> check(const json& value, const Shape& shape, const std::string& path) {
    if (!value.is_object()) return QStringLiteral("%1 must be an object").arg(QString::fromStdString(path));
    // Unknown names are looked for first, so at one level they are reported ahead of missing or
    // mistyped members.
    for (const auto& [key, _] : value.items()) {
        if (!shape.contains(key))
            return QStringLiteral("Unknown member %1").arg(QString::fromStdString(path.empty() ? key : path + "." + key));
    }
    // The map iterates in key order, not in the order of the table: an empty invoice object is
    // reported as missing "anotation", the first required name alphabetically.
    for (const auto& [key, member] : shape) {
        const std::string where = path.empty() ? key : path + "." + key;
        auto it = value.find(key);
        if (it == value.end()) {
            if (member.required) return QStringLiteral("Missing member %1").arg(QString::fromStdString(where));
            continue;
        }
        if (!(kindOf(*it) & member.kinds)) return QStringLiteral("Wrong kind of value for %1").arg(QString::fromStdString(where));
        // A null that the mask has let through has no members to check, hence the second test.
        if (member.object && it->is_object()) {
            if (auto error = check(*it, *member.object, where)) return error;
        }
        if (member.element && it->is_array()) {
            for (std::size_t i = 0; i < it->size(); ++i) {
                // Elements must be objects too: a bare number in the third place of "items" gives
                // "items[2] must be an object".
                if (auto error = check(it->at(i), *member.element, where + "[" + std::to_string(i) + "]")) return error;
            }
        }
    }
    return std::nullopt;
}

const Shape& invoiceShape() {
    // The shapes are static because others keep their addresses, and each is defined before the
    // shape that points to it.
    static const Shape idOnly = {{"id", {Id}}};
    static const Shape currency = {{"code", {Text}}, {"exchangeRate", {Number | String | Null}}};
    // A quantity has to be sent as a string, while a price has to be a number.
    static const Shape item = {{"id", {Id}},
                               {"description", {Text}},
                               {"discount", {Text}},
                               {"reference", {Text}},
                               {"price", {Amount}},
                               {"tax", {Array, true, nullptr, &idOnly}},
                               {"quantity", {String}}};
    // The account may be null but must be present; idPaymentMethodLocal may be either null or
    // absent.
    static const Shape payment = {{"date", {String}},
                                  {"amount", {Amount}},
                                  {"account", {Object | Null, true, &idOnly}},
                                  {"paymentMethod", {String}},
                                  {"numberTemplate", {Object | Null, true, &idOnly}},
                                  {"currency", {Object | Null, true, &currency}},
                                  {"idPaymentMethodLocal", {Id | Null, false}}};
    static const Shape stamp = {{"generateStamp", {Boolean}}, {"version", {String, false}}};
    static const Shape externalPayment = {{"id", {Id}}, {"provider", {Text}}};
    static const Shape charge = {{"id", {Id | Null}}, {"percentage", {Amount}}, {"amount", {Amount}}};
    static const Shape tip = {{"amount", {Amount}}, {"paymentMethod", {String}}};
    static const Shape station = {{"id", {Id | Null}},  {"name", {Text}},  {"address", {Text}},
                                  {"city", {Text}},     {"phone", {Text}}, {"email", {Text}},
                                  {"tradeName", {Text}}, {"department", {Text, false}}};
    // No nested shape is given for provisionalTicket, so any object passes there.
    static const Shape shape = {
        {"id", {String}},
        {"idStation", {Id | Null}},
        {"date", {String}},
        {"dueDate", {String}},
        {"timestamp", {String}},
        {"status", {Text}},
        {"termsConditions", {Text}},
        {"anotation", {Text}},
        {"total", {Amount}},
        {"subtotal", {Amount}},
        {"totalReceived", {Amount}},
        {"cashReturned", {Amount}},
        {"type", {Text}},
        {"deliveryTerm", {Any}},
        {"operationType", {Text}},
        {"saleCondition", {Text}},
        {"saleConcept", {Text}},
        {"startDateService", {Text}},
        {"endDateService", {Text}},
        {"paymentMethod", {Text}},
        {"incomeType", {Text}},
        {"saleType", {Text}},
        {"originApp", {Text}},
        {"regime", {String, false}},
        {"items", {Array, true, nullptr, &item}},
        {"payments", {Array, true, nullptr, &payment}},
        {"numberTemplate", {Object | Null, true, &idOnly}},
        {"client", {Id}},
        {"costCenter", {Id | Null}},
        {"warehouse", {Id | Null}},
        {"priceList", {Id}},
        {"seller", {Object | Null, true, &idOnly}},
        {"currency", {Object, true, &currency}},
        {"externalPayment", {Object | Null, true, &externalPayment}},
        {"stamp", {Object, true, &stamp}},
        {"paymentForm", {Text}},
        {"paymentType", {String, false}},
        {"additionalCharges", {Array, false, nullptr, &charge}},
        {"provisionalTicket", {Object | Null}},
        {"station", {Object | Null, true, &station}},
        {"tip", {Array, false, nullptr, &tip}},
        {"economicActivity", {Number | Null}},
        {"cfdiUse", {Text, false}},
        {"regimeClient", {Text, false}},
    };
    return shape;
}

}  // namespace

std::optional<QString> checkInvoiceInput(const json& invoice) {
    // Tested here because check would put an empty path into its message.
    if (!invoice.is_object()) return QStringLiteral("invoice is required");
    return check(invoice, invoiceShape(), std::string());
}

}  // namespace tendra::sandbox
