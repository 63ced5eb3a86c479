#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tendra {
class AppConfig;
struct AuthSlice;
class Decimal;
class Store;
}

namespace tendra::store {

class LocalDatabase;

// The company's numerations (number templates), keyed by id.
struct NumerationsSlice {
    static constexpr std::string_view kName = "numerations";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();  // id (as text) → record
    nlohmann::json ids = nlohmann::json::array();         // in the service's order
    std::string loading = "loading";                      // "loading" until the first load ends, then "idle"
    nlohmann::json error;
    bool operator==(const NumerationsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NumerationsSlice, version, entities, ids, loading, error)

// Replaces the list (records without an id are skipped).
void setNumerations(NumerationsSlice& slice, const nlohmann::json& list);
// The records in list order.
nlohmann::json numerationList(const NumerationsSlice& slice);
// Change feed. A numeration created on the service is added (replaced when known); an update is
// merged into the stored one (added when unknown) and removes it once its `status` is no longer
// "active"; a deletion removes it. Ids match as numbers or as text.
void addNumeration(NumerationsSlice& slice, const nlohmann::json& record);
void updateNumeration(NumerationsSlice& slice, const nlohmann::json& id, const nlohmann::json& changes);
void removeNumeration(NumerationsSlice& slice, const nlohmann::json& id);

// Usable numerations: `status` "active" and `autoincrement` true.
nlohmann::json activeNumerations(const Store& state);
// Sale numerations of type "invoice" or "saleTicket" with the country filters.
nlohmann::json getInvoiceTicketNumerations(const Store& state);
// The numerations a ticket may use.
nlohmann::json getInvoiceNumerations(const Store& state);
nlohmann::json getCashReceiptNumerations(const Store& state);
nlohmann::json getRefundNumerations(const Store& state);
nlohmann::json getInventoryAdjustmentNumerations(const Store& state);

// Whether cash receipts and refunds have numerations of their own in the company's country.
bool isCashReceiptNumerationActive(const QString& country);
bool isRefundNumerationActive(const QString& country);

// The station's sale numeration among the ticket numerations: the one whose id equals
// `idNumberTemplate` (as numbers), else the only one, else null.
nlohmann::json stationInvoiceNumeration(const Store& state);
// Cash receipt and refund numerations: the matching one, else the default, else the only one.
nlohmann::json stationCashReceiptNumeration(const Store& state);
nlohmann::json stationRefundNumeration(const Store& state);
// The station's invoice numeration (`idInvoiceNumberTemplate`) among the active invoice ones:
// the matching one, else the only one, else null.
nlohmann::json stationInvoiceNumberNumeration(const Store& state);
// The electronic numeration a sale becomes an electronic invoice with: the company's automation
// numeration when the station names none, else the station's electronic numeration, else the first
// electronic one.
nlohmann::json stationFENumberTemplate(const Store& state);
nlohmann::json getElectronicNumerations(const Store& state);

// ---- reading numeration values ---------------------------------------------------------------

// `nextInvoiceNumber`, `maxInvoiceNumber`, `number` read as whole numbers: numbers and numeric text
// ("500", " 500 ", "500.0") alike; empty text, null or anything else gives nothing.
std::optional<long long> numerationNumber(const nlohmann::json& value);
// Whether two ids name the same numeration: equal as numbers, or equal as text.
bool sameNumerationId(const nlohmann::json& a, const nlohmann::json& b);
// The calendar day a date value names, in the company's time zone: a plain "YYYY-MM-DD" (or the
// date part of a local date-time text) as written; a time with an offset or "Z" converted to `zone`.
QDate calendarDate(const nlohmann::json& value, const QTimeZone& zone);

// ---- more selectors --------------------------------------------------------------------------

// The numeration with this id while it is active; null otherwise.
nlohmann::json getNumerationById(const Store& state, const nlohmann::json& id);
// Active sale tickets with the argentine letter rules.
nlohmann::json getTicketNumerations(const Store& state);
nlohmann::json getSaleTicketNumerations(const Store& state);
nlohmann::json getRefundNumerationsNoElectronic(const Store& state);
nlohmann::json getRefundNumerationsElectronic(const Store& state);
nlohmann::json getRefundNumerationsSaleTicket(const Store& state);
nlohmann::json getRefundNumerationsAdjustNote(const Store& state);
nlohmann::json getAdjustmentNoteNumerations(const Store& state);
// Colombia: an active electronic POS numeration (electronic "saleTicket") exists.
bool isElectronicPOSDocumentAvailableSelector(const Store& state);
// A ticket is electronic when its numeration is and the company invoices electronically.
bool electronicInvoicing(const Store& state, const nlohmann::json& numeration);

// The numeration a ticket uses: its own when the cashier chose one (an object with an id), else the
// station's sale numeration.
nlohmann::json ticketNumeration(const Store& state, const nlohmann::json& chosen);

// ---- blocking --------------------------------------------------------------------------------

// Why a numeration may not be used: `key` (NUMERATION_EXPIRED, ...) and `name`, the dictionary key
// of its message.
struct NumerationBlock {
    std::string key;
    std::string name;
    bool operator==(const NumerationBlock&) const = default;
};

// What the check needs besides the numeration.
struct BlockContext {
    QString country;
    QDate today;                  // in the company's time zone
    QTimeZone zone = QTimeZone::utc();  // the company's, for an `endDate` given as a time
    bool isOnline = true;         // the machine has a network
    bool isApiAvailable = true;   // the service is not marked unavailable
    bool isElectronicOffline = false;  // offline electronic issuing is enabled
};

// Only Colombia, the USA, Spain and the international version block; in this order: electronic
// while offline (Colombia, without offline electronic issuing), electronic while the service is
// unavailable (Colombia), expired (the day after `endDate` has come), out of numbers
// (`nextInvoiceNumber` above a set `maxInvoiceNumber`). Nothing for other countries.
std::optional<NumerationBlock> checkNumerationBlock(const nlohmann::json& numeration, const BlockContext& context);
// The block context of the running application: country, today and the company's time zone.
BlockContext blockContext(const Store& state, const QDate& today, const QTimeZone& zone, bool isOnline, bool isApiAvailable,
                          bool isElectronicOffline);
// The text shown for a block (the numeration field's tooltip, the picker's disabled reason).
QString blockMessage(const NumerationBlock& block);

// Offline electronic issuing: the company is Colombian or listed in `companies`, and its local
// setting `enabledTicketOffline` is on.
bool isElectronicOfflineEnabled(const AuthSlice& auth, const QStringList& companies);

// The ticket's numeration picker: the numerations a ticket may use, in groups (Mexico: `tickets`
// and `invoices`; elsewhere `noElectronicNumerations` and `electronicNumerations`), each
// {name, label, options}; an option is the numeration plus `isDisabled` and `disabledReason` (the
// block's name, or null). Empty groups are left out.
nlohmann::json groupedNumerations(const Store& state, const BlockContext& context);

// What the sale screen shows about the ticket's numeration.
struct SaleNumerationView {
    nlohmann::json numeration;            // the ticket's numeration (null when none)
    std::optional<NumerationBlock> block;
    bool sellEnabled = true;
    QString sellTooltip;                  // the disabled sell button's tooltip; empty when none
    bool fieldError = false;              // the numeration field is marked in error
    QString fieldTooltip;                 // the field's tooltip while in error
    // The settings panel's popover on a blocked numeration.
    QString popoverTitle, popoverText, popoverButton, helpPage;
    // Offline Colombian ticket, electronic numeration, offline issuing on: a provisional ticket
    // will be made; the notice's title and description.
    bool provisionalTicketWarning = false;
    QString warningTitle, warningDescription;
};
SaleNumerationView saleNumerationView(const Store& state, const nlohmann::json& chosen, const BlockContext& context,
                                      const AppConfig* config = nullptr);
// The help page opened from the popover, by country and case (a setting with a default address).
QString numerationHelpPage(const QString& country, const NumerationBlock& block, const nlohmann::json& numeration,
                           const AppConfig* config = nullptr);

// ---- predicted numbers -----------------------------------------------------------------------

// The numeration with `number` predicted for a new document: `nextInvoiceNumber` (0 when absent)
// plus the queued documents of the same numeration, and never at or below a number the queue
// already holds. A new document comes after every queued one, whatever its time. Null without a
// numeration.
nlohmann::json prepareNumeration(const LocalDatabase& db, const nlohmann::json& numeration);
// The same from the queue's count and highest number for the numeration.
nlohmann::json predictNumber(const nlohmann::json& numeration, int queued, std::optional<long long> highestQueued);

// Payment-time check: the document's predicted number passes the maximum of its (active)
// numeration. Applies to every country and whether or not the numeration is blocked. Gives the
// dictionary key of the message (`numerationMaxNumberReached`) or nothing.
std::optional<QString> checkPredictedNumber(const Store& state, const nlohmann::json& document);

// Renumbers the offline queue after an accepted document: each numeration's documents, in queue
// order, get consecutive numbers from the numeration's `nextInvoiceNumber` as just loaded
// (`numerations`), never below the accepted document's number plus one; a numeration missing from
// the list starts from its oldest queued document's stored value. The accepted document is left
// out by the id it was queued under (`acceptedId`; the service may answer with an id of its own);
// `accepted` is the service's answer (may be null). Only the documents whose number moves are
// written, in one transaction. The numbers written, or nothing when the write failed (logged; the
// queue stays as it was).
std::optional<std::vector<std::pair<QString, long long>>> updateNumerations(LocalDatabase& db, const nlohmann::json& numerations,
                                                                           const QString& acceptedId = {},
                                                                           const nlohmann::json& accepted = nullptr);

// ---- Spain: sales of 400 or more -------------------------------------------------------------

inline constexpr int kOrdinaryInvoiceThreshold = 400;
// Whether pressing sell opens the dialog `changeToOrdinaryNumeration`: Spain, a total of 400 or
// more, and the ticket's chosen numeration is missing or not of type "invoice" (the station's is not
// considered).
bool needsOrdinaryNumeration(const QString& country, const Decimal& total, const nlohmann::json& chosen);
// The active default numeration of type "invoice"; null when none.
nlohmann::json defaultInvoiceNumeration(const Store& state);
// The dialog `changeToOrdinaryNumeration`: its title with the threshold, its message (with the
// link text to the help on creating numerations when the company has no default invoice
// numeration), and the numeration "Cambiar numeración" puts on the ticket (null: no such button).
struct OrdinaryNumerationDialog {
    QString title;
    QString message;
    QString helpLink;  // empty when the plain message is shown
    nlohmann::json numeration;
};
OrdinaryNumerationDialog ordinaryNumerationDialog(const Store& state);
// After "Cambiar numeración": whether checkout follows (a client other than the walk-in "X0101010Y"
// is on the ticket) or the dialog just closes so that one can be chosen.
bool continuesAfterOrdinaryChange(const nlohmann::json& client);

}  // namespace tendra::store
