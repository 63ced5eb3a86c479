/*
 * Answers questions about the signed-in user and company straight from the JSON record in
 * AuthSlice, so a changed record shows at the next call. Lookups chain through member(), which
 * gives a shared null for anything absent, and a broken path therefore ends as empty text, false
 * or a default rather than an exception. textOf, numberOf and truthy turn the value found into a
 * C++ one. normalizeUserRecord has to run before the permission queries, because they accept
 * permissions only as an object, not as JSON text.
 */
#include "Auth.h"
#include "Json.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcAuth, "tendra.auth")

using nlohmann::json;

// A single static null lets member() return a reference even when nothing was found.
const json& nullJson() {
    static const json value;
    return value;
}

// The result can point into `object`, so it is valid only while that object lives unchanged; don't
// pass a temporary and keep the reference.
const json& member(const json& object, const char* key) {
    if (!object.is_object()) return nullJson();
    auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// Text is true only when it is exactly "true": "1" and "True" are false, although the number 1 is
// true. Null, arrays and objects are false.
bool truthy(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return value.get<std::string>() == "true";
    return false;
}

// Fallbacks for localSetting. The types differ on purpose of use: category ids are text, the
// switches are booleans and the tip value is a number, so callers must convert what they get.
const json& localSettingDefaults() {
    static const json defaults = {
        {"idCategoryDefaultIncome", "5065"},
        {"idCategoryDefaultExpense", "5093"},
        {"shiftsEnabled", false},
        {"shiftsConfigured", false},
        {"multicurrencyEnabled", false},
        {"automationFEEnabled", false},
        {"showReminder5UVT", false},
        {"showWompiIntegrationAvailable", false},
        {"showNumerationBlockNotification", false},
        {"seenTutorialWizardPOS", false},
        {"enabledTicketOffline", false},
        {"favoriteRegime", ""},
        {"tipEnabled", false},
        {"tipSuggested", false},
        {"tipSuggestedValue", 0},
        {"tipAccount", nullptr},
        {"tipAccountPurchases", nullptr},
        {"tipAdditionalChargeId", nullptr},
    };
    return defaults;
}
}  // namespace

void to_json(json& j, const AuthSlice& slice) {
    j = slice.user.is_object() ? slice.user : json::object();
    // Written after the user record is copied, so it replaces any `version` the record itself
    // carries.
    j["version"] = slice.version;
}

// The reverse of to_json: `version` is taken out of the copy so that it doesn't become part of the
// user record. Input that isn't an object leaves the slice as it was, and a version that isn't an
// integer is dropped while the slice keeps its current one.
void from_json(const json& j, AuthSlice& slice) {
    if (!j.is_object()) return;
    json user = j;
    if (auto it = user.find("version"); it != user.end()) {
        if (it->is_number_integer()) slice.version = it->get<int>();
        user.erase(it);
    }
    slice.user = std::move(user);
}

// Only text is parsed, so permissions that are already an object, or null, pass through and a
// second call changes nothing. Valid JSON of another kind, such as "[]", also becomes null.
json normalizeUserRecord(json user) {
    if (!user.is_object()) return json::object();
    auto it = user.find("permissions");
    if (it != user.end() && it->is_string()) {
        json parsed = parseJson(it->get<std::string>());
        if (parsed.is_discarded() || !parsed.is_object()) {
            qCWarning(lcAuth) << "the user's permissions are not readable; nothing is allowed";
            parsed = nullptr;
        }
        *it = std::move(parsed);
    }
    return user;
}

// The default empty object counts as no user; either a non-null id or a company object is enough.
bool hasUser(const AuthSlice& auth) {
    return auth.user.is_object() && (!member(auth.user, "id").is_null() || member(auth.user, "company").is_object());
}

const json& company(const AuthSlice& auth) {
    static const json none = json::object();
    const json& record = member(auth.user, "company");
    return record.is_object() ? record : none;
}

namespace {
// The whole number a double holds, when it holds one that fits a long long (outside that range
// the conversion is undefined).
std::optional<long long> wholeNumber(double d) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The upper limit is excluded because 2^63 is one more than the largest long long, while -2^63
    // itself fits. 12.0 gives 12; 12.5 gives nothing.
    if (!std::isfinite(d) || d < -kLimit || d >= kLimit || d != std::trunc(d)) return std::nullopt;
    return static_cast<long long>(d);
}
}  // namespace

QString textOf(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // Unsigned first: is_number_integer() holds for unsigned numbers too.
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole float prints like an integer, so 12.0 and 12 give the same text and compare
        // equal as ids. Other floats get 17 significant digits, enough to read the same double
        // back.
        if (const auto whole = wholeNumber(d)) return QString::number(*whole);
        return QString::number(d, 'g', 17);
    }
    return {};
}

std::optional<long long> numberOf(const json& value) {
    if (value.is_number_unsigned()) {
        const unsigned long long n = value.get<unsigned long long>();
        // A larger value can't be held in a long long, so it gives no number instead of a negative
        // one.
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(n);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) return wholeNumber(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        // The whole trimmed text must be an integer in range: " 42 " gives 42, while "4.5", "12a"
        // and empty text give nothing.
        const long long n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

QString country(const AuthSlice& auth) { return textOf(member(company(auth), "applicationVersion")); }

int decimalPrecision(const AuthSlice& auth) {
    const auto n = numberOf(member(company(auth), "decimalPrecision"));
    // Clamped while still a long long, so a huge value can't be cut by the cast to int: 12 gives
    // 10, -1 gives 0, and a missing or unreadable value gives 0.
    return n ? static_cast<int>(std::clamp<long long>(*n, 0, 10)) : 0;
}

QString decimalSeparator(const AuthSlice& auth) {
    const QString separator = textOf(member(company(auth), "decimalSeparator"));
    return separator.isEmpty() ? QStringLiteral(".") : separator;
}

const json& currency(const AuthSlice& auth) { return member(company(auth), "currency"); }
bool multicurrency(const AuthSlice& auth) { return truthy(member(company(auth), "multicurrency")); }
bool multitax(const AuthSlice& auth) { return truthy(member(company(auth), "multitax")); }

bool electronicInvoicing(const AuthSlice& auth) {
    return truthy(member(member(company(auth), "settings"), "electronicInvoicing"));
}

// All three conditions must hold, and the country and province are compared exactly, including
// upper and lower case.
bool ticketBaiEnabled(const AuthSlice& auth) {
    return country(auth) == QLatin1String("spain") && electronicInvoicing(auth) &&
           textOf(member(member(company(auth), "address"), "province")) == QLatin1String("Bizkaia");
}

bool barcodeEnabled(const AuthSlice& auth) {
    return textOf(member(member(company(auth), "settings"), "barcode")) == QLatin1String("active");
}

json localSetting(const AuthSlice& auth, const std::string& key) {
    const json& settings = member(company(auth), "localSettings");
    if (settings.is_object()) {
        auto it = settings.find(key);
        // A stored null counts as absent and falls through to the default, but a stored false, 0
        // or empty text is a real choice and is kept.
        if (it != settings.end() && !it->is_null()) return *it;
    }
    const json& defaults = localSettingDefaults();
    auto it = defaults.find(key);
    return it == defaults.end() ? json() : *it;
}

bool shiftsEnabled(const AuthSlice& auth) { return truthy(localSetting(auth, "shiftsEnabled")); }
bool shiftsConfigured(const AuthSlice& auth) { return truthy(localSetting(auth, "shiftsConfigured")); }

bool isActiveNoIvaDay(const AuthSlice& auth) {
    return truthy(member(company(auth), "isActiveNoIvaDay")) && truthy(member(company(auth), "showNoIvaDaysOnItems"));
}

bool isTicketOfflineEnabled(const AuthSlice& auth) { return truthy(localSetting(auth, "enabledTicketOffline")); }

// Accepts the providers as an object or as JSON text, and gives an empty object for anything else,
// including text that can't be parsed. Text is parsed again on each call, so keep the result when
// several lookups are needed.
json externalProviders(const AuthSlice& auth) {
    const json& providers = member(company(auth), "providers");
    if (providers.is_object()) return providers;
    if (!providers.is_string()) return json::object();
    json parsed = parseJson(providers.get<std::string>());
    return parsed.is_object() ? parsed : json::object();
}

QString externalProviderState(const AuthSlice& auth, const std::string& provider) {
    // Kept in a local because the iterator below points into it; find() and end() must also come
    // from the same object.
    const json providers = externalProviders(auth);
    auto it = providers.find(provider);
    return it == providers.end() ? QString() : textOf(member(*it, "state"));
}

bool isExternalPaymentsActive(const AuthSlice& auth) {
    if (country(auth) != QLatin1String("colombia")) return false;
    const json providers = externalProviders(auth);
    for (const auto& [name, record] : providers.items()) {
        if (textOf(member(record, "state")) == QLatin1String("active")) return true;
    }
    return false;
}

// A missing regime is empty text, which matches neither exemption, so a Colombian company without
// one counts as responsible.
bool isTaxesResponsable(const AuthSlice& auth) {
    if (country(auth) != QLatin1String("colombia")) return false;
    const QString regime = textOf(member(company(auth), "regime"));
    return regime != QLatin1String("No responsable de IVA") && regime != QLatin1String("No responsable de INC");
}

QString termsAndConditions(const AuthSlice& auth) {
    return textOf(member(member(company(auth), "invoicePreferences"), "defaultTermsAndConditions"));
}

QString anotation(const AuthSlice& auth) {
    return textOf(member(member(company(auth), "invoicePreferences"), "defaultAnotation"));
}

// The action comes first in the arguments, but the record nests by resource first:
// "max-discount-allow" on "invoices" is read from permissions["invoices"]["max-discount-allow"].
// Null is returned at whichever level the path breaks off.
json permissionValue(const AuthSlice& auth, std::string_view action, std::string_view resource) {
    const json& permissions = member(auth.user, "permissions");
    if (!permissions.is_object()) return nullptr;
    auto actions = permissions.find(std::string(resource));
    if (actions == permissions.end() || !actions->is_object()) return nullptr;
    auto value = actions->find(std::string(action));
    return value == actions->end() ? json() : *value;
}

bool hasPermissionTo(const AuthSlice& auth, std::string_view action, std::string_view resource) {
    // Checked separately because permissionValue also gives null when there is no permissions
    // object, and the null test below would read that as allowed.
    if (!member(auth.user, "permissions").is_object()) return false;
    const json value = permissionValue(auth, action, resource);
    // A null value allows; a boolean true doesn't, since only the text "allow" is accepted.
    return value.is_null() || (value.is_string() && value.get<std::string>() == "allow");
}

bool isAdmin(const AuthSlice& auth) { return textOf(member(auth.user, "role")) == QLatin1String("admin"); }

// The tests run from the widest exemption to the narrowest, and the list is searched only when
// both a global id and a non-empty list exist. Ids are compared as text, so the number 7 matches
// "7".
bool canUseStation(const AuthSlice& auth, const json& station) {
    if (isAdmin(auth)) return true;
    const QString idGlobal = textOf(member(auth.user, "idGlobal"));
    if (idGlobal.isEmpty()) return true;
    const json& users = member(station, "users");
    if (!users.is_array() || users.empty()) return true;
    for (const auto& user : users) {
        if (textOf(member(user, "idUser")) == idGlobal) return true;
    }
    return false;
}

QString languageSelector(const AuthSlice& auth) {
    const QString language = textOf(member(auth.user, "language"));
    return language.isEmpty() ? QStringLiteral("es") : language;
}

// The marks are fixed here whatever the company's decimal separator is; screenMoneyFormat starts
// from this format and replaces them.
MoneyFormat moneyFormatOf(const AuthSlice& auth) {
    MoneyFormat format;
    format.prefix = textOf(member(currency(auth), "symbol")).toStdString();
    format.decimalSeparator = ".";
    format.thousandSeparator = ",";
    format.decimals = decimalPrecision(auth);
    return format;
}

MoneyFormat screenMoneyFormat(const AuthSlice& auth) {
    MoneyFormat format = moneyFormatOf(auth);
    const QString separator = decimalSeparator(auth);
    format.decimalSeparator = separator.isEmpty() ? std::string(".") : separator.toStdString();
    // Keeps the two marks different: a decimal "," gives 1.234,50 and a decimal "." gives
    // 1,234.50.
    format.thousandSeparator = format.decimalSeparator == "," ? "." : ",";
    return format;
}

}  // namespace tendra
