#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tendra::sandbox {

class Storage;

// The demo data of the stand-in service: one company per country variant, with the reference
// records the point of sale reads (users, stations, numerations, taxes, price lists, banks, ...),
// a few fixed items and clients, and a deterministic generator of catalogue items and clients.
// Nothing here depends on the clock or on a random device: the same call gives the same records.

struct DemoUser {
    std::string id;        // user id within the company, e.g. "1"
    std::string idGlobal;  // global user id, e.g. "100101"
    std::string email;
    std::string name;      // full name
    std::string role;      // "admin" or "cashier"
};

struct DemoCompany {
    std::string id;       // company id as text, e.g. "1001"
    std::string country;  // applicationVersion: colombia, mexico, costaRica, peru, argentina, panama,
                          // republicaDominicana, spain, usa, other
    std::string name;     // company name
    DemoUser admin, cashier;
};

// Every demo company, in this fixed order of countries: colombia, mexico, costaRica, peru, argentina,
// panama, republicaDominicana, spain, usa, other. Pure: same result every call.
const std::vector<DemoCompany>& demoCompanies();
const DemoCompany* findDemoCompany(std::string_view id);

// Writes one company's reference records (everything but the generated catalogue) into `storage`.
void seedCompany(Storage& storage, const DemoCompany& company);
// Writes `items` generated items and `clients` generated clients (plus the fixed special items and the
// country's walk-in client, which seedCompany already wrote) — deterministic: same inputs, same records.
void seedCatalogue(Storage& storage, const DemoCompany& company, int items, int clients);
// Writes the open (not fully paid) sale documents of a named client (contact "2") where the demo
// has them: Colombia a paper invoice (FV), an electronic invoice with a tip of 5 (FEV) and an
// accepted electronic POS document (EPOS); Spain a simplified (FS) and an ordinary invoice (FO).
// Ids "9001", "9002", ...; each takes its numeration's first number. Needs seedCompany first.
void seedOpenDocuments(Storage& storage, const DemoCompany& company);
// Writes the configuration service's lists of a country (stored under the country):
// `creditNoteTypes` {key, name; Costa Rica also versions, onlyElectronicInvoicing},
// `saleConditions` {key, name}, `paymentMethodCodes` {key, name} and `economicActivities`
// {code, name}, for costaRica, peru and argentina.
void seedConfigurationLists(Storage& storage, const std::string& country);
// Pure generators used by seedCatalogue (index 0-based).
nlohmann::json generateItem(const DemoCompany& company, int index);
nlohmann::json generateClient(const DemoCompany& company, int index);

}  // namespace tendra::sandbox
