#pragma once

#include "MoneyFormat.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tendra {

// The signed-in user as `getUser` returns it (permissions parsed), with its `company` and the
// `consommation` totals the client adds. Stored flat: the slice's JSON is the user record plus
// `version`, so the snapshot's `auth.company` is the company record.
struct AuthSlice {
    static constexpr std::string_view kName = "auth";
    int version = 1;
    nlohmann::json user = nlohmann::json::object();
    bool operator==(const AuthSlice&) const = default;
};
void to_json(nlohmann::json& j, const AuthSlice& slice);
void from_json(const nlohmann::json& j, AuthSlice& slice);

// The record as the client keeps it: `permissions` parsed from its JSON text (an unreadable text
// becomes null, which allows nothing).
nlohmann::json normalizeUserRecord(nlohmann::json user);

// Whether a user record is present (loaded or restored).
bool hasUser(const AuthSlice& auth);
// The company record; an empty object when there is none.
const nlohmann::json& company(const AuthSlice& auth);

// Text of an id or other scalar: strings as they are, integers in decimal, anything else empty.
QString textOf(const nlohmann::json& value);
// An id read as a number (text or number); nullopt when it is neither.
std::optional<long long> numberOf(const nlohmann::json& value);

// Derived company values.
QString country(const AuthSlice& auth);
int decimalPrecision(const AuthSlice& auth);
QString decimalSeparator(const AuthSlice& auth);
const nlohmann::json& currency(const AuthSlice& auth);
bool multicurrency(const AuthSlice& auth);
bool multitax(const AuthSlice& auth);
bool electronicInvoicing(const AuthSlice& auth);
// Spain: the company's documents go through the Basque TicketBAI service (a company that invoices
// electronically from the province of Bizkaia).
bool ticketBaiEnabled(const AuthSlice& auth);
bool barcodeEnabled(const AuthSlice& auth);
// The company's point-of-sale setting, or its default when the company does not hold it.
nlohmann::json localSetting(const AuthSlice& auth, const std::string& key);
bool shiftsEnabled(const AuthSlice& auth);
bool shiftsConfigured(const AuthSlice& auth);
bool isActiveNoIvaDay(const AuthSlice& auth);
bool isTicketOfflineEnabled(const AuthSlice& auth);
// The parsed `providers` text: provider name → record with `state`.
nlohmann::json externalProviders(const AuthSlice& auth);
QString externalProviderState(const AuthSlice& auth, const std::string& provider);
bool isExternalPaymentsActive(const AuthSlice& auth);
bool isTaxesResponsable(const AuthSlice& auth);
QString termsAndConditions(const AuthSlice& auth);
QString anotation(const AuthSlice& auth);

// Permission queries. A user record without a permissions object allows nothing; an absent entry
// allows; otherwise the value must be "allow".
bool hasPermissionTo(const AuthSlice& auth, std::string_view action, std::string_view resource);
// The stored value at resource and action (null when absent): `max-discount-allow` on `invoices`.
nlohmann::json permissionValue(const AuthSlice& auth, std::string_view action, std::string_view resource);
bool isAdmin(const AuthSlice& auth);
// Whether the user may work at `station`: administrators, users without a global id, stations
// without a user list, and users on the list.
bool canUseStation(const AuthSlice& auth, const nlohmann::json& station);
// The user's language code, "es" when absent.
QString languageSelector(const AuthSlice& auth);

// The amount format of the company: its currency symbol, "." and "," in groups of three.
MoneyFormat moneyFormatOf(const AuthSlice& auth);
// The format amounts are shown in on screen: the company currency's symbol, the company's decimal
// separator ("." when none) and the other mark between thousands, the company's decimals.
MoneyFormat screenMoneyFormat(const AuthSlice& auth);

}  // namespace tendra
