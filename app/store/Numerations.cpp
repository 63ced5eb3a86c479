/*
 * Decides which numerations a sale, refund or receipt can use, whether one is blocked, and which
 * number a document gets. The slice holds the records by id text together with a list of ids that
 * gives their order; the selectors filter that list by status, type and country, and the station
 * selectors pick one record from what is left. The record in use is checked for blocks, and the
 * outcome feeds the picker groups and the sale view. Numbers are predicted from
 * `nextInvoiceNumber` and the local queue, and `updateNumerations` recalculates the queued ones
 * from a fresh list after an acceptance.
 */
#include "Numerations.h"

#include "Clients.h"
#include "LocalDatabase.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Decimal.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cmath>
#include <map>

namespace tendra::store {
namespace {

Q_LOGGING_CATEGORY(lcNumbering, "tendra.numbering")

using nlohmann::json;

// Gives empty text for anything but an object, so comparing the result with a literal simply fails
// instead of throwing.
QString text(const json& record, const char* key) { return record.is_object() ? textOf(record.value(key, json())) : QString(); }

// Only a JSON `true` counts; the text "true", the number 1 and a missing key all read as false.
bool flag(const json& record, const char* key) {
    if (!record.is_object()) return false;
    const json value = record.value(key, json());
    return value.is_boolean() && value.get<bool>();
}

// `subDocumentType` is a code or an object with `code`.
QString subType(const json& record) {
    const json value = record.value("subDocumentType", json());
    return value.is_object() ? textOf(value.value("code", json())) : textOf(value);
}

// Copies the kept records in their original order. Callers depend on that order when they take the
// first match or the first element.
template <class Pred>
json filtered(const json& list, Pred keep) {
    json out = json::array();
    for (const auto& record : list) {
        if (keep(record)) out.push_back(record);
    }
    return out;
}

// Starts from `activeNumerations`, so inactive records and those without `autoincrement` are
// already gone. The result follows the slice's order, not the order of `types`.
json ofTypes(const Store& state, std::initializer_list<const char*> types) {
    return filtered(activeNumerations(state), [&](const json& n) {
        const QString type = text(n, "documentType");
        for (const char* wanted : types) {
            if (type == QLatin1String(wanted)) return true;
        }
        return false;
    });
}

// The argentine IVA condition decides which invoice letters the company may issue.
bool argentinaAllows(const AuthSlice& auth, const json& n) {
    const QString condition = textOf(company(auth).value("ivaCondition", json()));
    const QString sub = subType(n);
    // These are exclusions, not lists of allowed letters: a record with some other subtype, or
    // with none, passes under each condition.
    if (condition == QLatin1String("IVA_RESPONSABLE")) return sub != QLatin1String("INVOICE_C");
    if (condition == QLatin1String("UNIQUE_TRIBUTE_RESPONSABLE") || condition == QLatin1String("IVA_EXEMPT")) {
        return sub != QLatin1String("INVOICE_A") && sub != QLatin1String("INVOICE_B");
    }
    // A missing or unknown condition restricts nothing.
    return true;
}

// Tries the id configured in the station's `field`, then the record marked default if
// `withDefault` is set, and last a sole candidate. A configured id that is absent from `list` does
// not end the search; it moves on to the next step.
json stationChoice(const Store& state, const char* field, const json& list, bool withDefault) {
    const json station = state.get<AppSlice>().station;
    if (!station.is_object()) return nullptr;
    if (const auto wanted = numberOf(station.value(field, json()))) {
        for (const auto& n : list) {
            if (numberOf(n.value("id", json())) == wanted) return n;
        }
    }
    if (withDefault) {
        for (const auto& n : list) {
            if (flag(n, "isDefault")) return n;
        }
    }
    // With one candidate there is nothing to choose, so it is taken even when the station names
    // another id. With two or more the result is null, because picking one would be a guess.
    return list.size() == 1 ? list[0] : json();
}

}  // namespace

// Replaces the whole slice; anything but an array leaves it empty. Records without an id are
// dropped.
void setNumerations(NumerationsSlice& slice, const json& list) {
    slice.entities = json::object();
    slice.ids = json::array();
    if (!list.is_array()) return;
    for (const auto& record : list) {
        const QString id = text(record, "id");
        if (id.isEmpty()) continue;
        const std::string key = id.toStdString();
        // A repeated id keeps its first position but ends up with the last record, so `ids` has no
        // duplicates and the order stays stable.
        if (!slice.entities.contains(key)) slice.ids.push_back(key);
        slice.entities[key] = record;
    }
}

// `ids` decides the order, since a JSON object sorts its keys: "10" would come before "9". An id
// without an entity is skipped.
json numerationList(const NumerationsSlice& slice) {
    json out = json::array();
    for (const auto& id : slice.ids) {
        if (id.is_string() && slice.entities.contains(id.get<std::string>())) out.push_back(slice.entities[id.get<std::string>()]);
    }
    return out;
}

namespace {
// The slice key of a numeration id: the key it is stored under when one matches, else its text.
std::string sliceKey(const NumerationsSlice& slice, const json& id) {
    // Lets the number 5 find the record stored under "5". Without this search, an id spelled
    // differently could add a second entry for the same numeration.
    for (const auto& key : slice.ids) {
        if (key.is_string() && sameNumerationId(json(key.get<std::string>()), id)) return key.get<std::string>();
    }
    return textOf(id).toStdString();
}
}  // namespace

// Replaces a stored record as a whole and leaves its position alone; a new one goes to the end.
// Use `updateNumeration` to change single fields.
void addNumeration(NumerationsSlice& slice, const json& record) {
    const json id = record.is_object() ? record.value("id", json()) : json();
    if (textOf(id).isEmpty()) return;
    const std::string key = sliceKey(slice, id);
    if (!slice.entities.contains(key)) slice.ids.push_back(key);
    slice.entities[key] = record;
}

// Merges `changes` over the stored record, so `nextInvoiceNumber` alone can be updated while the
// other fields stay. An unknown id starts from an empty record, and is therefore added only if
// `changes` brings the status "active".
void updateNumeration(NumerationsSlice& slice, const json& id, const json& changes) {
    if (textOf(id).isEmpty() || !changes.is_object()) return;
    const std::string key = sliceKey(slice, id);
    json record = slice.entities.contains(key) ? slice.entities[key] : json::object();
    for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
    if (!record.contains("id")) record["id"] = id;
    // Tested after the merge, so a change of status to anything but "active" takes the numeration
    // out of the slice, and a later change without a status cannot bring it back.
    if (text(record, "status") != QLatin1String("active")) {
        removeNumeration(slice, id);
        return;
    }
    addNumeration(slice, record);
}

// Clears both the entity and its entry in `ids`, which must stay in step. An unknown id changes
// nothing.
void removeNumeration(NumerationsSlice& slice, const json& id) {
    const std::string key = sliceKey(slice, id);
    slice.entities.erase(key);
    json ids = json::array();
    for (const auto& kept : slice.ids) {
        if (kept != key) ids.push_back(kept);
    }
    slice.ids = std::move(ids);
}

// The common base of the selectors for sales, refunds and receipts: both conditions must hold.
json activeNumerations(const Store& state) {
    return filtered(numerationList(state.get<NumerationsSlice>()),
                    [](const json& n) { return text(n, "status") == QLatin1String("active") && flag(n, "autoincrement"); });
}

json getInvoiceTicketNumerations(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString country = tendra::country(auth);
    return filtered(ofTypes(state, {"invoice", "saleTicket"}), [&](const json& n) {
        if (country == QLatin1String("argentina")) return argentinaAllows(auth, n);
        // Records that are not electronic fall through to `true` here; `getInvoiceNumerations`
        // narrows them later by subtype.
        if (country == QLatin1String("republicaDominicana") && flag(n, "isElectronic")) {
            const QString prefix = text(n, "prefix");
            return prefix == QLatin1String("E31") || prefix == QLatin1String("E32");
        }
        if (country == QLatin1String("costaRica")) return subType(n) != QLatin1String("EXPORT_INVOICE");
        return true;
    });
}

// Narrows the invoice and ticket list further for the company. The first rule that applies returns
// at once, so a company with TicketBAI gets its electronic numerations without the subtype filter
// below.
json getInvoiceNumerations(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString country = tendra::country(auth);
    const json& company = tendra::company(auth);
    const json base = getInvoiceTicketNumerations(state);
    auto saleTickets = [&] { return filtered(base, [](const json& n) { return text(n, "documentType") == QLatin1String("saleTicket"); }); };
    if (country == QLatin1String("mexico") && !electronicInvoicing(auth)) return saleTickets();
    if (country == QLatin1String("peru") && textOf(company.value("regime", json())) == QLatin1String("Nuevo RUS")) return saleTickets();
    if (ticketBaiEnabled(auth)) return filtered(base, [](const json& n) { return flag(n, "isElectronic"); });
    if (country == QLatin1String("republicaDominicana")) {
        return filtered(base, [](const json& n) {
            const QString code = subType(n);
            return code != QLatin1String("B15") && code != QLatin1String("B16") && code != QLatin1String("B14");
        });
    }
    return base;
}

json getCashReceiptNumerations(const Store& state) { return ofTypes(state, {"transactionIn"}); }
json getRefundNumerations(const Store& state) { return ofTypes(state, {"creditNote", "creditNoteSaleTicket"}); }
// Reads the full list instead of `activeNumerations`, so an active inventory numeration counts
// even without `autoincrement`.
json getInventoryAdjustmentNumerations(const Store& state) {
    return filtered(numerationList(state.get<NumerationsSlice>()), [](const json& n) {
        return text(n, "documentType") == QLatin1String("inventoryAdjustment") && text(n, "status") == QLatin1String("active");
    });
}

bool isCashReceiptNumerationActive(const QString& country) {
    static const QStringList countries = {QStringLiteral("colombia"), QStringLiteral("costaRica"), QStringLiteral("peru"),
                                          QStringLiteral("republicaDominicana"), QStringLiteral("argentina")};
    return countries.contains(country);
}

// Spain is the one country that numbers refunds here but not cash receipts.
bool isRefundNumerationActive(const QString& country) {
    return isCashReceiptNumerationActive(country) || country == QLatin1String("spain");
}

json getElectronicNumerations(const Store& state) {
    return filtered(activeNumerations(state), [](const json& n) { return flag(n, "isElectronic"); });
}

// Considers only the "invoice" type and ignores `isDefault`, so with several candidates the
// station has to name one.
json stationInvoiceNumberNumeration(const Store& state) {
    return stationChoice(state, "idInvoiceNumberTemplate", ofTypes(state, {"invoice"}), false);
}

// Looks for the station's own id, then the company's automation setting, and falls back to the
// first electronic numeration. The result is null only when there is no station object or no
// electronic numeration.
json stationFENumberTemplate(const Store& state) {
    const json station = state.get<AppSlice>().station;
    if (!station.is_object()) return nullptr;
    const json electronic = getElectronicNumerations(state);
    json wanted = station.value("idFENumberTemplate", json());
    // The company setting is read only when the station has no value at all. A station id that
    // matches nothing goes straight to the first electronic numeration.
    if (wanted.is_null()) {
        const json settings = company(state.get<AuthSlice>()).value("settings", json());
        wanted = settings.is_object() ? settings.value("automationElectronicInvoiceIdResolution", json()) : json();
    }
    if (const auto id = numberOf(wanted)) {
        for (const auto& n : electronic) {
            if (numberOf(n.value("id", json())) == id) return n;
        }
    }
    return electronic.empty() ? json() : electronic[0];
}

// Unlike receipts and refunds, a sale does not fall back on `isDefault`: several candidates with
// no match for the station's id leave it without a numeration.
json stationInvoiceNumeration(const Store& state) {
    return stationChoice(state, "idNumberTemplate", getInvoiceNumerations(state), false);
}
json stationCashReceiptNumeration(const Store& state) {
    return stationChoice(state, "idCashReceiptNumberTemplate", getCashReceiptNumerations(state), true);
}
json stationRefundNumeration(const Store& state) {
    return stationChoice(state, "idRefundNumberTemplate", getRefundNumerations(state), true);
}

// ---- reading numeration values ---------------------------------------------------------------

std::optional<long long> numerationNumber(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts 12.0 as 12 and refuses 12.5. The limit stays just under 2 to the power 53, up to
        // which a double holds every whole number exactly; beyond that a document number could be
        // rounded to its neighbour.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15) return static_cast<long long>(number);
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const long long whole = text.toLongLong(&ok);
    if (ok) return whole;
    // "500.0": a whole number written with a zero fraction.
    const int point = text.indexOf(QLatin1Char('.'));
    // At least one character must stand before the point, so ".0" is refused. For "500.0" the
    // point is at index 3, the tail holds only zeros and the left part gives 500, while "500.5"
    // stops in the loop.
    if (point <= 0) return std::nullopt;
    for (int i = point + 1; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('0')) return std::nullopt;
    }
    const long long integral = text.left(point).toLongLong(&ok);
    if (ok) return integral;
    return std::nullopt;
}

// Compares as numbers when both ids can be read as numbers, so 7 and "7" match; otherwise the
// texts must be equal. Two empty ids do not match, which keeps records without an id from being
// taken for one another.
bool sameNumerationId(const json& a, const json& b) {
    const auto x = numberOf(a);
    const auto y = numberOf(b);
    if (x && y) return *x == *y;
    const QString left = textOf(a);
    return !left.isEmpty() && left == textOf(b);
}

// Returns an invalid date for values that are not text or cannot be parsed, and
// `checkNumerationBlock` then treats the numeration as having no end date.
QDate calendarDate(const json& value, const QTimeZone& zone) {
    if (!value.is_string()) return {};
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.size() <= 10) return QDate::fromString(text, Qt::ISODate);
    // For example, 03:00 UTC in a zone five hours behind is 22:00 of the previous day, so the
    // previous day is returned. A time without an offset keeps the day as written.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time with an offset names an instant: its day is the company's day at that instant.
    if (moment.isValid() && moment.timeSpec() != Qt::LocalTime) return moment.toTimeZone(zone).date();
    return QDate::fromString(text.left(10), Qt::ISODate);
}

// ---- more selectors --------------------------------------------------------------------------

json getNumerationById(const Store& state, const json& id) {
    // Searches only active, autoincrementing records, so null can also mean that the numeration
    // exists but can no longer be used.
    for (const auto& n : activeNumerations(state)) {
        if (sameNumerationId(n.value("id", json()), id)) return n;
    }
    return nullptr;
}

// Applies the argentine letter rule, which `getSaleTicketNumerations` leaves out.
json getTicketNumerations(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const bool argentina = tendra::country(auth) == QLatin1String("argentina");
    return filtered(ofTypes(state, {"saleTicket"}), [&](const json& n) { return !argentina || argentinaAllows(auth, n); });
}

json getSaleTicketNumerations(const Store& state) { return ofTypes(state, {"saleTicket"}); }
json getRefundNumerationsNoElectronic(const Store& state) {
    return filtered(getRefundNumerations(state), [](const json& n) { return !flag(n, "isElectronic"); });
}
json getRefundNumerationsElectronic(const Store& state) {
    return filtered(getRefundNumerations(state), [](const json& n) { return flag(n, "isElectronic"); });
}
json getRefundNumerationsSaleTicket(const Store& state) { return ofTypes(state, {"creditNoteSaleTicket"}); }
json getRefundNumerationsAdjustNote(const Store& state) { return ofTypes(state, {"incomeAdjustmentNote", "adjustmentNote"}); }
json getAdjustmentNoteNumerations(const Store& state) { return ofTypes(state, {"adjustmentNote"}); }

bool isElectronicPOSDocumentAvailableSelector(const Store& state) {
    if (tendra::country(state.get<AuthSlice>()) != QLatin1String("colombia")) return false;
    for (const auto& n : getSaleTicketNumerations(state)) {
        if (flag(n, "isElectronic")) return true;
    }
    return false;
}

// Both sides must agree: the record has to be electronic and the company has to have electronic
// invoicing. A null numeration gives false.
bool electronicInvoicing(const Store& state, const json& numeration) {
    return flag(numeration, "isElectronic") && tendra::electronicInvoicing(state.get<AuthSlice>());
}

// A choice counts only if it has an id; without one the station's numeration is used.
json ticketNumeration(const Store& state, const json& chosen) {
    if (chosen.is_object() && !textOf(chosen.value("id", json())).isEmpty()) {
        // The ticket keeps a copy of the record it was given; the list's record is the current one
        // (its next number moves on with every accepted document).
        json current = getNumerationById(state, chosen["id"]);
        // A chosen numeration that has left the active list is still returned from the ticket's
        // copy, so the sale does not silently switch to another one.
        return current.is_null() ? chosen : current;
    }
    return stationInvoiceNumeration(state);
}

// ---- blocking --------------------------------------------------------------------------------

std::optional<NumerationBlock> checkNumerationBlock(const json& numeration, const BlockContext& context) {
    static const QStringList blocking = {QStringLiteral("colombia"), QStringLiteral("usa"), QStringLiteral("spain"),
                                         QStringLiteral("other")};
    // Countries outside the list are not blocked here, whatever the record's dates or numbers say.
    if (!numeration.is_object() || !blocking.contains(context.country)) return std::nullopt;
    const bool colombia = context.country == QLatin1String("colombia");
    const bool electronic = flag(numeration, "isElectronic");
    // The order of the checks decides which reason the user sees: connection problems come before
    // expiry, and expiry before an exhausted range.
    if (colombia && electronic && !context.isOnline && !context.isElectronicOffline) {
        return NumerationBlock{"NUMERATION_ELECTRONIC_OFFLINE", "numerationElectronicOffline"};
    }
    // Offline issuing gets past the previous check but not this one, so `isApiAvailable` has to be
    // true even while the machine is offline.
    if (colombia && electronic && !context.isApiAvailable) {
        return NumerationBlock{"NUMERATION_ELECTRONIC_INTERMITENCE_ERROR", "numerationElectronicIntermitenceError"};
    }
    // Usable through its last day; blocked from the next day on, counted in the company's days.
    const QDate endDate = calendarDate(numeration.value("endDate", json()), context.zone);
    if (endDate.isValid() && context.today.isValid() && context.today > endDate) {
        return NumerationBlock{"NUMERATION_EXPIRED", "numerationExpired"};
    }
    const auto max = numerationNumber(numeration.value("maxInvoiceNumber", json()));
    const auto next = numerationNumber(numeration.value("nextInvoiceNumber", json()));
    // The maximum itself can still be used: with a maximum of 100, a next number of 100 passes and
    // 101 is blocked. If either value is missing or unreadable there is no limit.
    if (max && next && *next > *max) return NumerationBlock{"NUMERATION_MAX_NUMBER_REACHED", "numerationMaxNumberReached"};
    return std::nullopt;
}

// `today` is taken as given, so the caller has to work it out in `zone`; the end date is read in
// that zone, and a different one could move the expiry by a day.
BlockContext blockContext(const Store& state, const QDate& today, const QTimeZone& zone, bool isOnline, bool isApiAvailable,
                          bool isElectronicOffline) {
    BlockContext context;
    context.country = tendra::country(state.get<AuthSlice>());
    context.today = today;
    context.zone = zone;
    context.isOnline = isOnline;
    context.isApiAvailable = isApiAvailable;
    context.isElectronicOffline = isElectronicOffline;
    return context;
}

QString blockMessage(const NumerationBlock& block) {
    // The picker and the field say "se quedó sin consecutivos"; the payment's refusal uses the
    // shorter text of `numerationMaxNumberReached`.
    if (block.name == "numerationMaxNumberReached") {
        return tx(QStringLiteral("numerationBlocked.numerationMaxNumberReached"),
                  QStringLiteral("La numeración se quedo sin consecutivos"));
    }
    // For the other blocks the name is itself the key of the text.
    return tx(QString::fromStdString(block.name));
}

bool isElectronicOfflineEnabled(const AuthSlice& auth, const QStringList& companies) {
    const bool listed = companies.contains(textOf(company(auth).value("id", json())));
    // Colombia qualifies by country and other companies only by being listed, but both also need
    // the company's own offline setting. The request for a provisional range relies on this same
    // test.
    return (tendra::country(auth) == QLatin1String("colombia") || listed) && isTicketOfflineEnabled(auth);
}

// Builds the picker's options. Blocked numerations stay in the list, marked as disabled with the
// name of the reason, so the user can see why one is unavailable.
json groupedNumerations(const Store& state, const BlockContext& context) {
    const bool mexico = context.country == QLatin1String("mexico");
    struct Group {
        const char* name;
        const char* fallback;
        json options = json::array();
    };
    Group first{mexico ? "tickets" : "noElectronicNumerations", mexico ? "Tickets" : "No electrónicas"};
    Group second{mexico ? "invoices" : "electronicNumerations", mexico ? "Facturas" : "Electrónicas"};
    // Each record is copied on purpose: the two display fields added below must not end up in the
    // slice.
    for (json n : getInvoiceNumerations(state)) {
        const auto block = checkNumerationBlock(n, context);
        n["isDisabled"] = block.has_value();
        n["disabledReason"] = block ? json(block->name) : json();
        // Mexico is split by document type, the other countries by whether the numeration is
        // electronic.
        const bool inFirst = mexico ? text(n, "documentType") == QLatin1String("saleTicket") : !flag(n, "isElectronic");
        (inFirst ? first : second).options.push_back(std::move(n));
    }
    json groups = json::array();
    // The order of the groups is fixed, and a group without options is left out so that no empty
    // heading appears.
    for (Group* group : {&first, &second}) {
        if (group->options.empty()) continue;
        json entry = json::object();
        entry["name"] = group->name;
        entry["label"] = tx(QLatin1String(group->name), QString::fromUtf8(group->fallback)).toStdString();
        entry["options"] = std::move(group->options);
        groups.push_back(std::move(entry));
    }
    return groups;
}

QString numerationHelpPage(const QString& country, const NumerationBlock& block, const json& numeration, const AppConfig* config) {
    struct Page {
        const char* setting;
        const char* fallback;
    };
    Page page{"NUMERATION_HELP_GENERAL", "https://ayuda.tendra.com/numeraciones"};
    if (country == QLatin1String("colombia")) {
        // Expiry is tested before the document type, so an expired sale ticket numeration leads to
        // the page on expiry and not to the one on tickets.
        if (block.key == "NUMERATION_EXPIRED") {
            page = {"NUMERATION_HELP_CO_EXPIRED", "https://ayuda.tendra.com/co/resoluciones-vencidas"};
        } else if (text(numeration, "documentType") == QLatin1String("saleTicket")) {
            page = {"NUMERATION_HELP_CO_POS", "https://ayuda.tendra.com/co/resoluciones-pos"};
        } else {
            page = {"NUMERATION_HELP_CO_INVOICING", "https://ayuda.tendra.com/co/resoluciones-facturacion"};
        }
    } else if (country == QLatin1String("republicaDominicana")) {
        page = {"NUMERATION_HELP_DO_NCF", "https://ayuda.tendra.com/do/numeracion-ncf"};
    }
    const QString fallback = QString::fromLatin1(page.fallback);
    // A configured address takes precedence over the built-in one; without a config the built-in
    // one is used.
    return config ? config->value(QString::fromLatin1(page.setting), fallback) : fallback;
}

// Gathers what the sale screen shows for its numeration: the current record, any block with its
// texts and help page, or the warning about provisional tickets. The block and the warning exclude
// each other.
SaleNumerationView saleNumerationView(const Store& state, const json& chosen, const BlockContext& context, const AppConfig* config) {
    SaleNumerationView view;
    view.numeration = ticketNumeration(state, chosen);
    // Without a numeration the view goes back with its default values, so callers must check
    // `numeration` and not take a missing block to mean that a sale is possible.
    if (!view.numeration.is_object()) return view;
    view.block = checkNumerationBlock(view.numeration, context);
    const bool electronic = flag(view.numeration, "isElectronic");
    if (view.block) {
        view.sellEnabled = false;
        view.fieldError = true;
        const QString message = blockMessage(*view.block);
        view.fieldTooltip = message.isEmpty()
                                ? tx(QStringLiteral("numerationBlocked.tooltip"), QStringLiteral("La numeración se quedo sin consecutivos."))
                                : message;
        view.popoverTitle = message.isEmpty()
                                ? tx(QStringLiteral("numerationBlocked.title"), QStringLiteral("Hay problemas con esta numeracion"))
                                : message;
        view.popoverText = tx(QStringLiteral("numerationBlocked.description"),
                              QStringLiteral("Elige otra numeración o solicita una nueva ante la DIAN para seguir facturando."));
        view.popoverButton = tx(QStringLiteral("numerationBlocked.howToRequest"), QStringLiteral("Cómo solicitar otra"));
        view.helpPage = numerationHelpPage(context.country, *view.block, view.numeration, config);
        // An electronic numeration with no connection or no API gets the offline text on the sell
        // button, while the field keeps the message of the block that was found.
        if (electronic && (!context.isOnline || !context.isApiAvailable)) {
            view.sellTooltip = tx(QStringLiteral("numerationElectronicOffline"),
                                  QStringLiteral("No puedes vender porque la numeración está en modo offline."));
        } else {
            view.sellTooltip = view.fieldTooltip;
        }
    } else if (context.country == QLatin1String("colombia") && electronic && !context.isOnline && context.isElectronicOffline) {
        view.provisionalTicketWarning = true;
        view.warningTitle = tx(QStringLiteral("provisionalTicketCreationWarning.title"));
        view.warningDescription = tx(QStringLiteral("provisionalTicketCreationWarning.description"));
    }
    return view;
}

// ---- predicted numbers -----------------------------------------------------------------------

namespace {
// Turns a missing or malformed template into null, so callers have a single case to test.
json templateOf(const json& document) {
    const json n = document.is_object() ? document.value("numberTemplate", json()) : json();
    return n.is_object() ? n : json();
}
}  // namespace

// Returns a copy of the numeration with the predicted `number` added. With a next number of 100
// and 3 queued documents it gives 103; if the queue already holds 105, it gives 106. A missing
// next number counts as 0, and so does a negative `queued`.
json predictNumber(const json& numeration, int queued, std::optional<long long> highestQueued) {
    if (!numeration.is_object()) return nullptr;
    json result = numeration;
    long long number = numerationNumber(numeration.value("nextInvoiceNumber", json())).value_or(0) + std::max(queued, 0);
    // Above every number the queue already holds: the numerations may not have moved on yet after
    // an acceptance (their reload failed), and the queue's own numbers are then the truth.
    if (highestQueued) number = std::max(number, *highestQueued + 1);
    result["number"] = number;
    return result;
}

// Only predicts and reserves nothing: two calls with no document queued in between give the same
// number.
json prepareNumeration(const LocalDatabase& db, const json& numeration) {
    if (!numeration.is_object()) return nullptr;
    // A new document comes after everything queued. A failed read counts nothing, so the
    // prediction is `nextInvoiceNumber` itself.
    const auto queued = db.invoicesCountForNumeration(numeration.value("id", json()));
    return predictNumber(numeration, queued.count, queued.highest);
}

// Returns a reason only when the document's number is above the maximum, for example 101 with a
// maximum of 100. Anything that cannot be checked, such as a missing number or an inactive
// numeration, counts as no objection.
std::optional<QString> checkPredictedNumber(const Store& state, const json& document) {
    const json n = templateOf(document);
    if (n.is_null()) return std::nullopt;
    const auto number = numerationNumber(n.value("number", json()));
    if (!number) return std::nullopt;
    const json current = getNumerationById(state, n.value("id", json()));
    if (current.is_null()) return std::nullopt;
    // The maximum comes from the current record, not from the document's copy, so a range extended
    // since the document was made is respected.
    const auto max = numerationNumber(current.value("maxInvoiceNumber", json()));
    if (max && *number > *max) return QStringLiteral("numerationMaxNumberReached");
    return std::nullopt;
}

// Walks the queue in order and numbers each numeration's documents consecutively from its own
// starting point. If the fresh next number is 11 and the accepted document took 12, the start is
// 13 and the queued documents get 13, 14 and so on. Returns the changes, or nothing when the write
// failed, so a caller can tell failure from an empty list.
std::optional<std::vector<std::pair<QString, long long>>> updateNumerations(LocalDatabase& db, const json& numerations,
                                                                           const QString& acceptedId, const json& accepted) {
    const json acceptedTemplate = templateOf(accepted);
    std::map<QString, long long> next;  // numeration id text -> number of its next queued document
    std::vector<std::pair<QString, long long>> changes;
    for (const auto& queued : db.invoicesQueueOrder()) {
        // Skipped documents use up no number. Counting the accepted one, which may still be in the
        // queue, would leave a gap before the next document.
        if (queued.id.isEmpty() || queued.numerationId.isEmpty() || queued.id == acceptedId) continue;
        auto it = next.find(queued.numerationId);
        // The start is worked out once, at the numeration's first document; the later ones only
        // count on from it.
        if (it == next.end()) {
            const json numerationId = queued.numerationId.toStdString();
            std::optional<long long> base;
            if (numerations.is_array()) {
                for (const json& fresh : numerations) {
                    if (sameNumerationId(fresh.value("id", json()), numerationId)) {
                        base = numerationNumber(fresh.value("nextInvoiceNumber", json()));
                        // Stops at the first match even if its next number is unreadable; `base`
                        // then stays empty and the oldest queued document supplies the start.
                        break;
                    }
                }
            }
            // A numeration the fresh list lacks continues from its oldest queued document.
            if (!base) base = numerationNumber(db.invoicesOldestNextNumber(numerationId)).value_or(0);
            // The service numbered the accepted document: nothing queued can get its number or below.
            if (!acceptedTemplate.is_null() && sameNumerationId(acceptedTemplate.value("id", json()), numerationId)) {
                // Matters when the reload failed and the list still has the old next number.
                // Taking the larger value also keeps a fresh list that is already further on.
                if (const auto taken = numerationNumber(acceptedTemplate.value("number", json()))) base = std::max(*base, *taken + 1);
            }
            it = next.emplace(queued.numerationId, *base).first;
        }
        // The count advances for each document, including one whose number is already right, so
        // the following one cannot receive the same number.
        const long long number = it->second++;
        // Only what moves is written: after a normal acceptance nothing does.
        if (queued.number != number) changes.emplace_back(queued.id, number);
    }
    if (const auto error = db.invoicesSetNumbers(changes)) {
        qCWarning(lcNumbering).noquote() << "renumbering the queue failed; it stays as it was:" << *error;
        return std::nullopt;
    }
    return changes;
}

// ---- Spain: sales of 400 or more -------------------------------------------------------------

bool needsOrdinaryNumeration(const QString& country, const Decimal& total, const json& chosen) {
    // A total equal to the threshold already counts. Other countries have no such rule here.
    if (country != QLatin1String("spain") || total < Decimal(kOrdinaryInvoiceThreshold)) return false;
    // No choice at all also needs the change, since nothing then shows that an invoice would be
    // issued.
    return !chosen.is_object() || text(chosen, "documentType") != QLatin1String("invoice");
}

// Requires the `isDefault` mark: even a sole invoice numeration is not taken without it, unlike in
// `stationChoice`.
json defaultInvoiceNumeration(const Store& state) {
    for (const auto& n : ofTypes(state, {"invoice"})) {
        if (flag(n, "isDefault")) return n;
    }
    return nullptr;
}

OrdinaryNumerationDialog ordinaryNumerationDialog(const Store& state) {
    OrdinaryNumerationDialog dialog;
    // The amount is filled in after the text is looked up, so a translated text needs the same
    // `{{price}}` placeholder.
    dialog.title = tx(QStringLiteral("numerationModal.amount.total"), QStringLiteral("La venta supera €{{price}}."))
                       .replace(QStringLiteral("{{price}}"), QString::number(kOrdinaryInvoiceThreshold));
    dialog.numeration = defaultInvoiceNumeration(state);
    // Without a default invoice numeration there is nothing to switch to, so the dialog explains
    // how to create one instead of offering the change.
    if (dialog.numeration.is_null()) {
        dialog.message = tx(QStringLiteral("regulation.message.help"));
        dialog.helpLink = tx(QStringLiteral("how.to.create.numeration"), QStringLiteral("cómo crear numeraciones"));
    } else {
        dialog.message = tx(QStringLiteral("regulation.message"));
    }
    return dialog;
}

// The sale goes on only with an identified client; a missing, empty or walk-in client gives false.
// The country is fixed because `needsOrdinaryNumeration` applies to Spain alone.
bool continuesAfterOrdinaryChange(const json& client) {
    if (!client.is_object() || client.empty()) return false;
    return !isWalkInClient(QStringLiteral("spain"), client);
}

}  // namespace tendra::store
