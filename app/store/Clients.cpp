/*
 * Keeps a local copy of the signed-in company's clients, searches it for the screen and sends
 * clients created here to the service. Download pages go to the local database first; refresh()
 * then repeats the current search and puts the matches in ClientsSlice, so the screen follows the
 * database. Created or changed clients are stored with an offline mark, and a single sender works
 * through them, swaps each temporary record for the accepted one and corrects the documents that
 * name it. The walk-in client comes from a per-country description shared by lookup, download and
 * recognition.
 */
#include "Clients.h"

#include "LocalDatabase.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Ids.h"
#include "core/Store.h"
#include "core/TextFold.h"
#include "core/services/Fetchers.h"
#include "core/services/HandleError.h"
#include "core/services/ServiceClients.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <set>
#include <QUrlQuery>

#include <unordered_set>

namespace tendra::store {
namespace {
Q_LOGGING_CATEGORY(lcClients, "tendra.clients")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;
using services::FetchParams;
using services::Page;
using services::PageFn;

// Ids are compared as text, so a numeric id and its string form give the same key. A record that
// is not an object takes the same path as one without an id.
std::string keyOf(const json& record) { return textOf(record.is_object() ? record.value("id", json()) : json()).toStdString(); }

// Spain's walk-in client carries this placeholder tax number.
constexpr const char* kSpanishWalkInIdentification = "X0101010Y";

// Accepts both shapes of a name. An object with firstName "Ana" and lastName "Ruiz" gives "Ana
// Ruiz": absent parts are skipped, so no double space appears. A plain value is returned as its
// text.
QString nameOf(const json& client) {
    const json name = client.is_object() ? client.value("name", json()) : json();
    if (name.is_object()) {
        QStringList parts;
        for (const char* key : {"firstName", "secondName", "lastName"}) {
            const QString part = textOf(name.value(key, json()));
            if (!part.isEmpty()) parts << part;
        }
        return parts.join(QLatin1Char(' '));
    }
    return textOf(name);
}

// Only a real boolean true counts; a missing flag, a number or the string "true" means the client
// is not waiting to be sent.
bool isOffline(const json& client) {
    const json flag = client.is_object() ? client.value("offline", json()) : json();
    return flag.is_boolean() && flag.get<bool>();
}


// The body a client is sent with: the fields the service takes, none of them null.
json sendBody(const json& client, const QString& country) {
    // This is an allow list: local members such as id, offline and status are not in it and so
    // never reach the body. sendOne adds the id itself when it updates.
    static const char* const fields[] = {
        "name", "nameObject", "accounting", "address", "email", "fax", "identification", "identificationObject",
        "kindOfPerson", "mobile", "phonePrimary", "phoneSecondary", "regime", "regimeObject", "observations",
        "priceList", "seller", "ignoreRepeated", "statementAttached", "term", "type", "fiscalResponsabilities",
        "ivaCondition", "thirdType", "creditLimit"};
    json body = json::object();
    for (const char* field : fields) {
        const json value = client.value(field, json());
        if (value.is_null()) continue;
        body[field] = value;
    }
    // Of the accounting object only these two accounts are sent, and only when set. If neither is,
    // an empty object goes out, because the member itself was present.
    if (body.contains("accounting") && body["accounting"].is_object()) {
        json accounting = json::object();
        for (const char* key : {"accountReceivable", "debtToPay"}) {
            if (body["accounting"].contains(key) && !body["accounting"][key].is_null()) accounting[key] = body["accounting"][key];
        }
        body["accounting"] = accounting;
    }
    if (!body.contains("ignoreRepeated")) body["ignoreRepeated"] = false;
    // The list form is reduced to its first entry, so a type of [a, b] is sent as a. An empty
    // list, or a null first entry, removes the member, which keeps the rule that no null is sent.
    if (body.contains("type") && body["type"].is_array()) {
        body["type"] = body["type"].empty() ? json() : body["type"][0];
        if (body["type"].is_null()) body.erase("type");
    }
    // For Panama the value travels under thirdsType, the same name invoiceClients reads when it
    // filters that country's clients.
    if (country == QLatin1String("panama") && body.contains("thirdType")) {
        body["thirdsType"] = body["thirdType"];
        body.erase("thirdType");
    }
    return body;
}

// Builds the page reader that services::fetch drives. Each call asks for one page of active
// contacts and hands it to onPage before returning it, so a page is already stored when the
// fetcher sees it. The context is captured by reference and must outlive the returned function.
PageFn contactPages(Context& ctx, std::function<void(const std::vector<json>&, std::optional<int>)> onPage) {
    return [&ctx, onPage](const FetchParams& params) -> QCoro::Task<Page> {
        QUrlQuery query;
        // The metadata holds the total that totalOfAnswer reads and the progress is computed from.
        query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
        query.addQueryItem(QStringLiteral("limit"), QString::number(params.limit));
        query.addQueryItem(QStringLiteral("start"), QString::number(params.start));
        const auto response = co_await ctx.services.main.get(QStringLiteral("/contacts"), query);
        Page page;
        page.rows = rowsOfAnswer(response.data);
        page.total = totalOfAnswer(response.data);
        onPage(page.rows, page.total);
        co_return page;
    };
}

QString contactPath(const QString& id) { return services::pathOf({QStringLiteral("contacts"), id}); }

}  // namespace

// Describes a country's walk-in client twice: name, second spelling and identification serve to
// match records, serviceQuery serves to ask the service. Branches that return early need a query
// that differs from the common one at the end; the others fall through to it. Costa Rica, for
// instance, ends with name "Cliente de contado" and identification 100000000, Panama with the name
// alone.
WalkInClient walkInClient(const QString& country, const QString& mexicanName) {
    WalkInClient walkIn;
    // Call this only after walkIn has been assigned: the assignments below replace the whole
    // struct, so parameters added earlier would be lost.
    auto ask = [&walkIn](const char* key, const QString& value) { walkIn.serviceQuery.emplace_back(QString::fromLatin1(key), value); };
    if (country == QLatin1String("costaRica")) {
        walkIn = {QStringLiteral("Cliente de contado"), QStringLiteral("100000000"), {}, {}};
    } else if (country == QLatin1String("peru")) {
        walkIn = {QStringLiteral("Cliente general"), QStringLiteral("00000000"), QStringLiteral("Cliente General"), {}};
    } else if (country == QLatin1String("colombia")) {
        // The service writes the name with a small f; the cache is looked up both ways.
        walkIn = {QStringLiteral("Consumidor Final"), QStringLiteral("222222222222"), QStringLiteral("Consumidor final"), {}};
        ask("name", QStringLiteral("Consumidor final"));
        ask("identification", walkIn.identification);
        return walkIn;
    } else if (country == QLatin1String("mexico")) {
        // A name given by the caller changes only the name that records are matched with; the
        // query below keeps the fixed name.
        walkIn = {mexicanName.isEmpty() ? QStringLiteral("Público en General") : mexicanName, QStringLiteral("XAXX010101000"), {}, {}};
        ask("name", QStringLiteral("Público en General"));
        ask("identification", walkIn.identification);
        ask("regime", QStringLiteral("SIMPLIFIED_REGIME"));
        ask("regimeObject[]", QStringLiteral("SIMPLIFIED_REGIME"));
        ask("address[country]", QStringLiteral("MEX"));
        ask("address[zipCode]", QStringLiteral("12345"));
        return walkIn;
    } else if (country == QLatin1String("argentina")) {
        walkIn = {QStringLiteral("Consumidor final"), QStringLiteral("1"), {}, {}};
    } else if (country == QLatin1String("republicaDominicana") || country == QLatin1String("panama")) {
        walkIn = {QStringLiteral("Consumidor final"), {}, {}, {}};
    } else if (country == QLatin1String("spain")) {
        // Found locally by its name alone; the service is asked with its identification too.
        walkIn = {QStringLiteral("Público en general"), {}, {}, {}};
        ask("name", walkIn.name);
        ask("identification", QString::fromLatin1(kSpanishWalkInIdentification));
        return walkIn;
    } else {
        // Other countries use the name "POS" and no identification.
        walkIn = {QStringLiteral("POS"), {}, {}, {}};
    }
    // The common query: the name, plus the identification where the country has one. An empty
    // identification parameter is never added.
    ask("name", walkIn.name);
    if (!walkIn.identification.isEmpty()) ask("identification", walkIn.identification);
    return walkIn;
}

// The number inside identificationObject wins. Only when it is absent or empty is the
// identification member used, either as an object with a number or as a plain value. The result is
// trimmed so that comparisons with fixed numbers and service rows do not fail on outer spaces.
QString identificationNumber(const json& client) {
    if (!client.is_object()) return {};
    const json object = client.value("identificationObject", json());
    if (object.is_object()) {
        const QString number = textOf(object.value("number", json()));
        if (!number.isEmpty()) return number.trimmed();
    }
    const json identification = client.value("identification", json());
    if (identification.is_object()) return textOf(identification.value("number", json())).trimmed();
    return textOf(identification).trimmed();
}

// Spain is decided by the number alone. Elsewhere the name must match one of the two spellings,
// ignoring case, and the number must be equal.
bool isWalkInClient(const QString& country, const json& client) {
    if (!client.is_object() || client.empty()) return false;
    const QString identification = identificationNumber(client);
    if (country == QLatin1String("spain")) return identification == QLatin1String(kSpanishWalkInIdentification);
    const WalkInClient walkIn = walkInClient(country);
    const QString name = nameOf(client).trimmed();
    const auto sameName = [&name](const QString& candidate) {
        // The empty check matters for clients without a name: most countries have no second
        // spelling, and an empty candidate would otherwise match them.
        return !candidate.isEmpty() && name.compare(candidate, Qt::CaseInsensitive) == 0;
    };
    if (!sameName(walkIn.name) && !sameName(walkIn.secondName)) return false;
    // A missing type is accepted, but a stated type other than CC means another client that
    // happens to share the name.
    if (country == QLatin1String("colombia")) {
        const json object = client.value("identificationObject", json());
        const QString type = object.is_object() ? textOf(object.value("type", json())) : QString();
        if (!type.isEmpty() && type != QLatin1String("CC")) return false;
    }
    // Where the country defines no number, the client must have none either: in Panama a
    // "Consumidor final" that carries a number is an ordinary client.
    return identification == walkIn.identification;
}

// Narrows the list to the clients a document of this numeration may be issued to. Each country
// rule returns its own filtered copy; when no rule applies, including a numeration that is not an
// object outside Panama, the list comes back whole and in its order.
std::vector<json> invoiceClients(const Store& state, const json& numeration, const std::vector<json>& clients) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString country = tendra::country(auth);
    const QString condition = textOf(company(auth).value("ivaCondition", json()));
    const json sub = numeration.is_object() ? numeration.value("subDocumentType", json()) : json();
    // The subtype may arrive as an object with a code or as the bare code.
    const QString subType = sub.is_object() ? textOf(sub.value("code", json())) : textOf(sub);
    auto keep = [&](const std::function<bool(const json&)>& pred) {
        std::vector<json> out;
        for (const auto& client : clients) {
            if (pred(client)) out.push_back(client);
        }
        return out;
    };
    // A client without an ivaCondition matches none of the values, so it is left out as soon as
    // one of the Argentine rules applies.
    auto ivaIn = [](const json& client, std::initializer_list<const char*> values) {
        const QString value = textOf(client.value("ivaCondition", json()));
        for (const char* v : values) {
            if (value == QLatin1String(v)) return true;
        }
        return false;
    };
    // The rule depends on both sides: the company's own condition and the invoice letter. A pair
    // not listed here, such as an IVA_EXEMPT company with INVOICE_A, falls through to the
    // unfiltered list.
    if (country == QLatin1String("argentina")) {
        if (condition == QLatin1String("IVA_RESPONSABLE") && subType == QLatin1String("INVOICE_A")) {
            return keep([&](const json& c) { return ivaIn(c, {"IVA_RESPONSABLE", "UNIQUE_TRIBUTE_RESPONSABLE"}); });
        }
        if (condition == QLatin1String("IVA_RESPONSABLE") && subType == QLatin1String("INVOICE_B")) {
            return keep([&](const json& c) { return ivaIn(c, {"FINAL_CONSUMER", "IVA_EXEMPT"}); });
        }
        if ((condition == QLatin1String("UNIQUE_TRIBUTE_RESPONSABLE") || condition == QLatin1String("IVA_EXEMPT")) &&
            subType == QLatin1String("INVOICE_C")) {
            return keep([&](const json& c) {
                return ivaIn(c, {"FINAL_CONSUMER", "IVA_RESPONSABLE", "UNIQUE_TRIBUTE_RESPONSABLE", "IVA_EXEMPT"});
            });
        }
    }
    // With prefix E31 the walk-in client is not offered; other prefixes leave the list as it is.
    if (country == QLatin1String("republicaDominicana") && numeration.is_object() && numeration.value("prefix", json()) == "E31") {
        return keep([](const json& c) { return nameOf(c) != QLatin1String("Consumidor final"); });
    }
    if (country == QLatin1String("spain") && numeration.is_object() && numeration.value("documentType", json()) == "invoice") {
        return keep([](const json& c) { return nameOf(c) != QStringLiteral("Público en general"); });
    }
    if (country == QLatin1String("panama")) {
        // Clients without a thirdsType stay, since only the exact value GOVERNMENT is excluded.
        return keep([](const json& c) { return c.value("thirdsType", json()) != "GOVERNMENT"; });
    }
    return clients;
}

ClientCache::ClientCache(Context& ctx, QObject* parent) : QObject(parent), m_ctx(ctx) {}

QString ClientCache::company() const { return textOf(tendra::company(m_ctx.state.get<AuthSlice>()).value("id", json())); }

// Counts what the database holds now, so call it after the page was written: 300 stored clients of
// 1200 give 25. A frozen run leaves the shown percentage untouched.
void ClientCache::updateProgress(long long serviceTotal, bool frozen) {
    if (frozen) return;
    const int percent = progressPercent(m_ctx.db.contactsTotal(company()), serviceTotal);
    m_ctx.state.update<ClientsSlice>([percent](ClientsSlice& s) { s.loadingPercent = percent; });
}

// Failures are not caught here; both callers catch ServiceFailure and carry on without the client.
QCoro::Task<std::vector<json>> ClientCache::askService(WalkInClient walkIn) {
    QUrlQuery query;
    for (const auto& [key, value] : walkIn.serviceQuery) query.addQueryItem(key, value);
    const auto response = co_await m_ctx.services.main.get(QStringLiteral("/contacts"), query);
    co_return rowsOfAnswer(response.data);
}

// Looks in the cache first and asks the service only on a miss. A client found remotely is
// returned but not stored, unlike in fetchPOSClient. A failed request gives the same empty result
// as no match.
QCoro::Task<std::optional<json>> ClientCache::getPOSClient(QString name) {
    if (auto local = localPOSClient(name)) co_return local;
    const WalkInClient walkIn = walkInClient(country(m_ctx.state.get<AuthSlice>()), name);
    try {
        const std::vector<json> rows = co_await askService(walkIn);
        // Only the exact walk-in record: a search by name may also return "Consumidor final SAS".
        for (const auto& row : rows) {
            const bool sameName = nameOf(row).compare(walkIn.name, Qt::CaseInsensitive) == 0;
            // Without a defined identification the name alone decides. That is also the case for
            // Spain, whose number is only part of the query.
            const bool sameId = walkIn.identification.isEmpty() || identificationNumber(row) == walkIn.identification;
            if (sameName && sameId) co_return json(row);
        }
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcClients) << "the walk-in client could not be asked for" << failure.error.status;
    }
    co_return std::nullopt;
}

std::optional<json> ClientCache::localPOSClient(const QString& name) const {
    const WalkInClient walkIn = walkInClient(country(m_ctx.state.get<AuthSlice>()), name);
    // No value, rather than an empty string, tells the database lookup that this country has no
    // identification to match.
    const std::optional<QString> identification =
        walkIn.identification.isEmpty() ? std::nullopt : std::optional<QString>(walkIn.identification);
    // The main spelling is tried before the second one, and a record without an id is passed over
    // because nothing could refer to it.
    for (const QString& candidate : {walkIn.name, walkIn.secondName}) {
        if (candidate.isEmpty()) continue;
        auto found = m_ctx.db.contactsFindByNameAndIdentification(company(), candidate, identification);
        if (found && found->is_object() && !found->value("id", json()).is_null()) return found;
    }
    return std::nullopt;
}

// Brings the walk-in client into the cache ahead of the full list; delayedFetchClients calls it
// first for that reason. Only the first exact match is stored.
QCoro::Task<void> ClientCache::fetchPOSClient() {
    try {
        const WalkInClient walkIn = walkInClient(country(m_ctx.state.get<AuthSlice>()));
        const std::vector<json> rows = co_await askService(walkIn);
        for (const auto& row : rows) {
            const bool sameName = nameOf(row).compare(walkIn.name, Qt::CaseInsensitive) == 0;
            const bool sameId = walkIn.identification.isEmpty() || identificationNumber(row) == walkIn.identification;
            if (sameName && sameId) {
                m_ctx.db.contactsPut(company(), row);
                refresh();
                break;
            }
        }
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcClients) << "the walk-in client could not be downloaded" << failure.error.status;
    }
}

// Returns the step run for each downloaded page: note the ids if asked, store the rows, then
// update progress and screen. With collectIds set, received must point to a list that lives until
// the download ends.
std::function<void(const std::vector<json>&, std::optional<int>)> ClientCache::pageWriter(bool collectIds,
                                                                                          std::vector<std::string>* received) {
    // Decided once, when the download starts: if the catalogue of clients was already complete, a
    // repeated download does not move the percentage.
    const bool frozen = m_ctx.state.get<ClientsSlice>().loadingPercent >= 100;
    // Shared between the calls because a page may come without a total; the last one seen is then
    // used again.
    auto total = std::make_shared<long long>(0);
    return [this, total, frozen, collectIds, received](const std::vector<json>& rows, std::optional<int> t) {
        if (t) *total = *t;
        if (collectIds) {
            for (const auto& row : rows) received->push_back(keyOf(row));
        }
        if (!rows.empty()) m_ctx.db.contactsBulkPut(company(), rows);
        updateProgress(*total, frozen);
        refresh();
    };
}

// The one way to page through the clients, used by the plain load and by the synchronization. At
// most ten fetches a minute are requested of the fetcher.
QCoro::Task<std::vector<json>> ClientCache::download(bool collectIds, std::vector<std::string>* received) {
    services::FetchOptions options;
    options.maxFetchPerMin = 10;
    options.country = country(m_ctx.state.get<AuthSlice>());
    co_return co_await services::fetch(m_ctx.clock, contactPages(m_ctx, pageWriter(collectIds, received)), options);
}

// Adds and overwrites but deletes nothing; removal is left to syncClients. When it fails midway
// the pages already stored remain, loading returns to idle and the error text goes to the slice.
QCoro::Task<void> ClientCache::fetchClients() {
    m_ctx.state.update<ClientsSlice>([](ClientsSlice& s) {
        s.loading = "pending";
        s.error = nullptr;
    });
    try {
        co_await download(false, nullptr);
        m_ctx.state.update<ClientsSlice>([](ClientsSlice& s) { s.loading = "idle"; });
    } catch (const services::FetchGaveUp& failure) {
        const std::string message = failure.message.toStdString();
        m_ctx.state.update<ClientsSlice>([&message](ClientsSlice& s) {
            s.loading = "idle";
            s.error = message;
        });
    } catch (const services::ServiceFailure& failure) {
        const std::string message = services::handleError(failure.error).toStdString();
        m_ctx.state.update<ClientsSlice>([&message](ClientsSlice& s) {
            s.loading = "idle";
            s.error = message;
        });
    }
}

QCoro::Task<void> ClientCache::delayedFetchClients(QString lastSyncDatetime) {
    Q_UNUSED(lastSyncDatetime);  // accepted; the load is always a full one
    co_await fetchPOSClient();
    co_await fetchClients();
}

// Downloads the whole list, then deletes cached clients that were not in it. As only active
// contacts are asked for, a client deactivated on the service also leaves the cache.
QCoro::Task<void> ClientCache::syncClients() {
    std::vector<std::string> received;
    try {
        co_await download(true, &received);
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcClients) << "the client synchronization stopped:" << failure.error.status;
        // Leaving here is essential: after a partial download the clients of the unread pages
        // would look as if they were gone.
        co_return;
    }
    const std::unordered_set<std::string> listed(received.begin(), received.end());
    std::vector<json> gone;
    for (const auto& client : m_ctx.db.contactsGetAll(company())) {
        const std::string id = keyOf(client);
        // Clients created here are not on the service yet: they stay until it accepts them.
        if (listed.contains(id) || isOffline(client) || QString::fromStdString(id) == m_sendingId) continue;
        // The stored id value itself is kept, not its text form, because the deletion takes the
        // ids as JSON.
        gone.push_back(client.value("id", json()));
    }
    if (!gone.empty()) {
        qCInfo(lcClients) << gone.size() << "clients the service no longer lists are removed";
        m_ctx.db.contactsBulkDelete(gone);
    }
    refresh();
}

// Rebuilds the in-memory search index when it was never read, when the contacts version moved or
// when the company changed; otherwise it returns at once. Searches call it first, so code that
// writes contacts does not have to update the index.
void ClientCache::settleIndex() const {
    const QString companyId = company();
    if (m_indexRead && m_indexVersion == m_ctx.db.contactsVersion() && m_indexCompany == companyId) return;
    m_index.clear();
    m_ctx.db.contactsForEachSearchRow(companyId, [this](const ContactSearchRow& row) {
        json record = json::object();
        // Wrapped in a small record so that nameOf can join the parts of an object name just as it
        // does for full clients.
        record["name"] = row.name;
        SearchEntry entry;
        entry.id = row.id;
        entry.name = foldText(nameOf(record).trimmed()).toStdString();
        const json& identification = row.identification;
        entry.identification =
            (identification.is_object() ? textOf(identification.value("number", json())) : textOf(identification)).trimmed().toLower().toStdString();
        entry.active = row.status == "active";
        m_index.push_back(std::move(entry));
    });
    m_indexVersion = m_ctx.db.contactsVersion();
    m_indexCompany = companyId;
    m_indexRead = true;
}

// Matches on the small index and reads the full record only for hits. Inactive clients are
// skipped, and an index entry whose record cannot be read does not use up the limit. The order is
// that of the index.
std::vector<json> ClientCache::searchLocal(const QString& text, int limit) const {
    settleIndex();
    const std::string folded = foldText(text).toStdString();
    const std::string trimmed = text.trimmed().toLower().toStdString();
    std::vector<json> out;
    for (const SearchEntry& entry : m_index) {
        if (static_cast<int>(out.size()) >= limit) break;
        if (!entry.active) continue;
        const bool byName = entry.name.find(folded) != std::string::npos;
        // The trimmed text is checked because an empty string is found in every identification, so
        // a search for blanks would match them all.
        const bool byIdentification = !trimmed.empty() && entry.identification.find(trimmed) != std::string::npos;
        if (!(byName || byIdentification || text.isEmpty())) continue;
        const json client = m_ctx.db.getClientById(entry.id, company());
        if (client.is_object() && !client.empty()) out.push_back(client);
    }
    return out;
}

// Shows local matches at once and asks the service only when there are none, a text was typed and
// the percentage is not 100.
QCoro::Task<void> ClientCache::filter(QString text, int limit) {
    // Numbers the searches so that a slow remote answer can tell whether a newer one has started.
    const int run = ++m_filterRun;
    json filters = json::object();
    filters["text"] = text.toStdString();
    filters["limit"] = limit;
    std::vector<json> rows = searchLocal(text, limit);
    m_ctx.state.update<ClientsSlice>([&](ClientsSlice& s) {
        setRows(s, rows);
        s.filters = filters;
    });
    if (!rows.empty() || text.isEmpty() || m_ctx.state.get<ClientsSlice>().loadingPercent == 100) co_return;
    std::vector<json> found;
    try {
        // The name is tried first, the identification only if that found nothing: typing a tax
        // number usually costs two requests.
        static const char* const kSearchBy[] = {"name", "identification"};
        for (const char* by : kSearchBy) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
            query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
            query.addQueryItem(QString::fromLatin1(by), text);
            const auto response = co_await m_ctx.services.main.get(QStringLiteral("/contacts"), query);
            found = rowsOfAnswer(response.data);
            if (!found.empty()) break;
        }
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcClients) << "the remote client search failed" << failure.error.status;
        found.clear();
    }
    // The rows are cached even if the user has typed on, since they are valid clients; only
    // showing them depends on the search still being the latest.
    if (!found.empty()) m_ctx.db.contactsBulkPut(company(), found);
    if (run != m_filterRun) co_return;
    m_ctx.state.update<ClientsSlice>([&](ClientsSlice& s) { setRows(s, found); });
}

// Repeats the last search with the filters kept in the slice, locally only. It does not raise
// m_filterRun, so a remote search in progress may still show its result.
void ClientCache::refresh() {
    const json filters = m_ctx.state.get<ClientsSlice>().filters;
    const QString text = QString::fromStdString(filters.value("text", std::string()));
    const int limit = filters.value("limit", 30);
    const std::vector<json> rows = searchLocal(text, limit);
    m_ctx.state.update<ClientsSlice>([&rows](ClientsSlice& s) { setRows(s, rows); });
}

// Stores a new client before any request, so it can be used without a connection. The returned
// record carries the id it was stored under, which is temporary until the service accepts the
// client. Anything but an object is rejected with null.
json ClientCache::saveClient(json client) {
    if (!client.is_object()) return json();
    if (client.value("id", json()).is_null() || textOf(client["id"]).isEmpty()) client["id"] = ids::uuid().toStdString();
    client["offline"] = true;
    // The local search skips clients that are not active, so one stored without a status would not
    // be found.
    if (!client.contains("status")) client["status"] = "active";
    m_ctx.db.contactsPut(company(), client);
    // Set before sending starts, because the sender recomputes this mark at its end.
    m_ctx.state.update<AppSlice>([](AppSlice& app) { app.offlineStatus.contacts = true; });
    refresh();
    // Sending runs on; its outcome reaches the slices and the offline mark.
    auto run = syncOffline();
    Q_UNUSED(run);
    return client;
}

json ClientCache::replaceOfflineClient(const QString& id, const json& changes, bool update) {
    json stored = m_ctx.db.getClientById(json(id.toStdString()), company());
    if (!stored.is_object() || stored.empty()) return json();
    // The merge is shallow: a changed address object replaces the stored one completely, and
    // members not in changes stay.
    for (auto it = changes.begin(); it != changes.end(); ++it) stored[it.key()] = it.value();
    // The sender picks up only clients stored as offline, so this mark is what queues the change.
    stored["offline"] = true;
    m_ctx.db.contactsPut(company(), stored);
    refresh();
    SendOptions options;
    options.update = update;
    auto run = syncOffline(options);
    Q_UNUSED(run);
    return stored;
}

// Ensures that one sender runs at a time. A caller arriving meanwhile starts no second run, which
// could post the same client twice, but waits for the current one and gets its result.
QCoro::Task<std::optional<QString>> ClientCache::syncOffline(SendOptions options) {
    if (m_running) {
        // The running worker looks again before it ends; wait for it.
        m_again = true;
        co_await qCoro(this, &ClientCache::sendRunFinished);
        co_return m_lastError;
    }
    co_return co_await runSender(options);
}

// Sends one client and returns the service's record for it. Failures are thrown to runSender,
// which decides whether the rest can still go.
QCoro::Task<json> ClientCache::sendOne(json client, SendOptions options) {
    const QString country = tendra::country(m_ctx.state.get<AuthSlice>());
    const bool online = m_ctx.state.get<AppSlice>().networkStatus != "offline";
    const QString number = identificationNumber(client);
    // For a client needed by an invoice, an existing contact with the same number is returned
    // instead of creating a second one. runSender treats it like a newly accepted client.
    if (options.fromInvoice && online && !number.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("identification"), number);
        const auto response = co_await m_ctx.services.main.get(QStringLiteral("/contacts"), query);
        for (const auto& row : rowsOfAnswer(response.data)) {
            // Only the same number: a search may match on a part of it.
            if (identificationNumber(row) == number) co_return json(row);
        }
    }
    json body = sendBody(client, country);
    services::HttpResponse response;
    if (options.update) {
        body["id"] = client["id"];
        response = co_await m_ctx.services.main.put(contactPath(textOf(client["id"])), body);
    } else {
        response = co_await m_ctx.services.main.post(QStringLiteral("/contacts"), body);
    }
    qCInfo(lcAnalytics).noquote() << "client-created";
    if (!options.update) qCInfo(lcAnalytics).noquote() << "pos-contact-created";
    // An answer without an id counts as a failure: the caller is about to replace the local record
    // with it and point documents at that id.
    if (!response.data.is_object() || response.data.value("id", json()).is_null()) {
        services::ServiceError error;
        error.kind = services::ServiceError::Kind::BadAnswer;
        error.status = response.status;
        throw services::ServiceFailure(error);
    }
    co_return json(response.data);
}

// Sends the waiting clients one after the other. A network failure ends the run, while a refusal
// only sets that client aside. The result is the network message if there was one, otherwise the
// first refusal, or nothing.
QCoro::Task<std::optional<QString>> ClientCache::runSender(SendOptions options) {
    m_running = true;
    m_lastError.reset();
    m_ctx.state.update<ClientsSlice>([](ClientsSlice& s) { s.synchronizingClient = true; });
    std::optional<QString> failure;
    bool network = false;
    std::set<QString> refused;  // refused in this run: not asked again before the next run
    do {
        // Cleared before the list is read, so a client saved during a request is not missed:
        // saving it sets the flag again and another pass reads the list afresh.
        m_again = false;
        for (const auto& client : m_ctx.db.contactsGetAllOffline()) {
            // Clients of another company stay queued until that company is signed in.
            if (textOf(client.value("company", json())) != company()) continue;
            const QString temporaryId = textOf(client.value("id", json()));
            if (refused.contains(temporaryId)) continue;
            m_sendingId = temporaryId;
            try {
                json accepted = co_await sendOne(client, options);
                // The accepted record remembers its temporary id, so it can still be traced to the
                // client created here.
                accepted["offlineId"] = temporaryId.toStdString();
                accepted.erase("offline");
                // Removal comes before storing. After an update the answer may carry the same id,
                // and the reverse order would then delete the record just stored.
                m_ctx.db.contactsRemove(client["id"]);
                m_ctx.db.contactsPut(company(), accepted);
                updateClient(temporaryId, accepted);
            } catch (const services::ServiceFailure& error) {
                services::HandleErrorOptions handle;
                handle.country = country(m_ctx.state.get<AuthSlice>());
                const QString message = services::handleError(error.error, handle);
                qCWarning(lcClients) << "a client created here could not be sent:" << message;
                if (error.error.isNetwork()) {
                    // Nothing else can go either: the next run tries again, in order.
                    failure = message;
                    network = true;
                    m_again = false;
                    break;
                }
                // Refused for its content: it stays offline with the reason and the others go.
                if (!failure) failure = message;
                refused.insert(temporaryId);
                qCInfo(lcAnalytics).noquote() << "pos-contact-created error=" << message;
                Q_EMIT clientRefused(client, message);
            }
        }
        // No request is pending between passes, so syncClients no longer has to spare an id.
        m_sendingId.clear();
    } while (m_again && !network);
    const bool left = m_ctx.db.contactsTotalOffline() > 0;
    m_ctx.state.update<AppSlice>([left](AppSlice& app) { app.offlineStatus.contacts = left; });
    m_ctx.state.update<ClientsSlice>([](ClientsSlice& s) { s.synchronizingClient = false; });
    refresh();
    // The result is set and m_running cleared before the signal, because waiting callers read
    // m_lastError when they resume and may start a new run at once.
    m_lastError = failure;
    m_lastNetwork = network;
    m_running = false;
    Q_EMIT sendRunFinished();
    co_return failure;
}

// Replaces the temporary client in the stored documents that refer to it and in the open ticket.
// One document that cannot be updated is logged and does not stop the others.
void ClientCache::updateClient(const QString& temporaryId, const json& client) {
    for (const auto& invoice : m_ctx.db.invoicesGetByClient(json(temporaryId.toStdString()))) {
        json changes = json::object();
        changes["client"] = client;
        if (auto error = m_ctx.db.invoicesUpdate(textOf(invoice.value("id", json())), changes)) {
            qCWarning(lcClients) << "a queued document kept the temporary client:" << *error;
        }
    }
    // The hook is optional, so it is called only when one was set.
    if (m_ctx.replaceTicketClient) m_ctx.replaceTicketClient(temporaryId, client);
}

}  // namespace tendra::store
