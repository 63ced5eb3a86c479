#pragma once

// The country document rules over the application state: the sale document prepared at payment,
// its checks, and the `createInvoice` request body. JSON at this edge, as the offline queue keeps
// documents as JSON.

#include "invoice/CountryStrategy.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <variant>

namespace tendra {
class AppConfig;
}
namespace tendra::sale {
struct HandOver;
}
namespace tendra::store {
struct Context;
}

namespace tendra::invoice {

// Deployment settings the rules read (defaults when not configured).
struct DocumentSettings {
    sale::PrecisionRules precision;
    ArgentinaHelpPages argentinaHelp;
};
// The settings from the application's configuration (`ARGENTINA_HELP_ELECTRONIC`,
// `ARGENTINA_HELP_NON_ELECTRONIC`); the precision rules are the sale screen's.
DocumentSettings documentSettings(const AppConfig& config, sale::PrecisionRules precision = {});

// Prepares the document for the open ticket and the payment; the refusal's user-facing message otherwise.
std::variant<nlohmann::json, QString> prepareDocument(store::Context& ctx, const sale::HandOver& handOver, bool isElectronicOffline);
// The country's checks on a prepared document (after its client was resolved); the message of the first failure.
std::optional<QString> validateDocument(store::Context& ctx, const nlohmann::json& document);
// The `createInvoice` request body (`InvoiceInput`) for a prepared or queued document.
nlohmann::json transformDocument(store::Context& ctx, const nlohmann::json& document);

// The same with deployment settings; `checkDocument` also gives the toast shown before the refusal
// (Argentina) and the message's dictionary key.
std::variant<nlohmann::json, QString> prepareDocument(store::Context& ctx, const sale::HandOver& handOver, bool isElectronicOffline,
                                                      const DocumentSettings& settings);
std::optional<Refusal> checkDocument(store::Context& ctx, const nlohmann::json& document, const DocumentSettings& settings);

// The request body of the earlier submission variant.
nlohmann::json genericTransformDocument(store::Context& ctx, const nlohmann::json& document);

// The message when the company's country (`applicationVersion`) has no document rules.
QString unsupportedCountryMessage();

}  // namespace tendra::invoice
