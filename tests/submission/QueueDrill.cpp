// The queue drill: the real submission code, local database and settings store on disk, against a
// separate `tendra-sandbox` process over HTTP, killed with SIGKILL at chosen moments.
//
//   tendra_queue_drill run --sandbox PATH [--sales 20] [--kills 50]
//     starts the stand-in and sells `sales` documents with the service unreachable, killing the
//     selling station right after it reports a sale. Then the service is back and the draining
//     station is started `kills` times and killed when the stand-in shows it reached one of three
//     points: a `createInvoice` received and not yet done (the answer delayed), a document created
//     whose answer the stand-in holds, and the numerations read again after an acceptance. After
//     every kill each recorded sale is in the station's queue or on the stand-in. One last run
//     drains the queue. Checks: every recorded sale on the stand-in once, under a number of its
//     own, the numeration moved by exactly one number per sale while `createInvoice` was called
//     more often than there are sales, the queue empty, and every kill point reached ("not
//     proven" otherwise). Exit 0 when every check holds.
//   tendra_queue_drill station --data DIR --base URL --api-key KEY --token T --auth-token A
//                               (--sell N | --drain)
//     one station process: sells N documents (queued: the service is not asked), printing
//     "sold=ID" once each is recorded, or sends the queue until it is empty and prints "left=0".
#include "submission/InvoicesSlice.h"
#include "submission/Submission.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Sqlite.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"

#include "SubmissionSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>

using nlohmann::json;
using namespace tendra;

namespace {

QString arg(const QStringList& args, const QString& name, const QString& fallback = {}) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// ---- one station process --------------------------------------------------------------------

int station(const QStringList& args) {
    const QString data = arg(args, QStringLiteral("--data"));
    const QString base = arg(args, QStringLiteral("--base"));
    QDir().mkpath(data);
    SystemClock clock;
    SettingsStore settings(data + QStringLiteral("/settings.sqlite"),
                           std::make_unique<FileSecretStore>(data + QStringLiteral("/secrets.json")));
    settings.setValue(SettingsStore::kToken, arg(args, QStringLiteral("--token")));
    settings.setValue(SettingsStore::kAuthToken, arg(args, QStringLiteral("--auth-token")));
    QHash<QString, QString> config{{QStringLiteral("TENDRA_ENDPOINT"), base + QStringLiteral("/api/v1")},
                                   {QStringLiteral("CONTACTS_ENDPOINT"), base + QStringLiteral("/contacts/api")},
                                   {QStringLiteral("GraphQLAPIURL"), base + QStringLiteral("/graphql")},
                                   {QStringLiteral("GraphQLAPIKey"), arg(args, QStringLiteral("--api-key"))}};
    QNetworkAccessManager network;
    services::Requester requester(network, clock, settings);
    services::ServiceClients clients(network, requester, settings, AppConfig(config));
    services::QueryCache cache(clock, nullptr);
    store::LocalDatabase db(clock);
    if (!db.startDB(data + QStringLiteral("/posv2.sqlite"))) return 3;
    Store state;
    state.registerSlice<AppSlice>();
    registerCompanySlices(state);
    state.registerSlice<store::ClientsSlice>();
    state.registerSlice<store::NumerationsSlice>();
    state.registerSlice<store::ProvisionalConsecutiveSlice>();
    state.registerSlice<submission::InvoicesSlice>();
    store::Context ctx{state, settings, clock, clients, cache, db, {}, {}, {}, {}, {}, {}};
    test::SaleDocuments documents;
    submission::Submission submitter(ctx, documents.rules());

    int code = 0;
    auto body = [&]() -> QCoro::Task<> {
        if (args.contains(QStringLiteral("--sell"))) {
            const int sales = arg(args, QStringLiteral("--sell")).toInt();
            for (int i = 0; i < sales; ++i) {
                const QString id = ids::uuid();
                documents.next = documents.sale(id.toStdString(), clock.companyNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString(),
                                                "1", 1000 + i);
                sale::HandOver handOver;
                const auto outcome = co_await submitter.payInvoice(std::move(handOver), false);
                if (!outcome.ok) {
                    code = 4;
                    continue;
                }
                // Reported as soon as the sale is recorded: a kill right after this line must not lose it.
                std::printf("sold=%s\n", id.toUtf8().constData());
                std::fflush(stdout);
            }
            co_return;
        }
        const auto user = co_await store::fetchUser(ctx);
        if (!user.ok) {
            code = 5;
            co_return;
        }
        // Keep sending until the queue is empty (a failed run is tried again shortly).
        for (int round = 0; round < 200 && db.invoicesTotal() > 0; ++round) {
            const auto failure = co_await submitter.syncOffline();
            if (failure) co_await clock.sleep(100);
        }
        std::printf("left=%d\n", db.invoicesTotal());
        std::fflush(stdout);
    };
    auto run = body();
    QEventLoop loop;
    bool finished = false;
    auto wait = [&]() -> QCoro::Task<> {
        co_await run;
        finished = true;
        loop.quit();
    };
    auto waiter = wait();
    if (!finished) loop.exec();
    requester.close();
    services::closeNetwork(network);
    return code;
}

// ---- the drill ------------------------------------------------------------------------------

// A call to the stand-in, waited for: its admin interface (X-Admin-Key) or a service with the
// session's token.
json request(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
             const json& body = json()) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray text = reply->readAll();
    reply->deleteLater();
    return json::parse(text.toStdString(), nullptr, false);
}

struct Admin {
    Admin(QString b, QString k) : base(std::move(b)), key(std::move(k)) {}
    QNetworkAccessManager network;
    QString base;
    QString key;

    json call(const QByteArray& method, const QString& path, const json& body = json()) {
        return request(network, method, QUrl(base + path), {{"X-Admin-Key", key.toUtf8()}}, body);
    }
};

// The ids in a station's queue, read from its database file after the station was killed.
std::set<std::string> queuedIds(const QString& data) {
    std::set<std::string> ids;
    try {
        sql::Database db;
        db.open(data + QStringLiteral("/posv2.sqlite"));
        auto select = db.prepare("SELECT id FROM invoices");
        while (select.step()) ids.insert(select.text(0));
    } catch (const std::exception& e) {
        std::printf("the station's queue cannot be read: %s\n", e.what());
    }
    return ids;
}

void killNow(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(10000);
}

// How long the stand-in holds the call a kill is meant to land on.
constexpr int kHoldMs = 8000;

// Where a kill of the draining station is meant to land, and the fault that holds it there.
struct KillPoint {
    const char* name;
    json fault;
    int landed = 0;
};

int drill(const QStringList& args) {
    const QString sandboxPath = arg(args, QStringLiteral("--sandbox"));
    const int sales = arg(args, QStringLiteral("--sales"), QStringLiteral("20")).toInt();
    const int kills = arg(args, QStringLiteral("--kills"), QStringLiteral("50")).toInt();
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("station"));
    const QString self = QCoreApplication::applicationFilePath();

    // The stand-in on a free port (the system picks one, which is then handed over).
    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 9;
        port = probe.serverPort();
    }
    const QString apiKey = QStringLiteral("drill-api-key");
    const QString adminKey = QStringLiteral("drill-admin-key");
    QProcess sandbox;
    sandbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sandbox.start(sandboxPath, {QStringLiteral("--port"), QString::number(port), QStringLiteral("--items"), QStringLiteral("10"),
                                QStringLiteral("--api-key"), apiKey, QStringLiteral("--admin-key"), adminKey});
    if (!sandbox.waitForStarted(10000)) return 10;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    Admin admin(base + QStringLiteral("/__admin"), adminKey);
    json companies;
    for (int i = 0; i < 100 && !companies.is_array(); ++i) {
        QThread::msleep(100);
        companies = admin.call("GET", QStringLiteral("/companies"));
    }
    if (!companies.is_array()) return 11;
    json company;
    for (const json& c : companies)
        if (c.value("country", std::string()) == "colombia") company = c;
    const json session = admin.call("POST", QStringLiteral("/sessions"),
                                    {{"companyId", company["id"]}, {"userId", company["users"][0]["id"]}});
    const QStringList common{QStringLiteral("station"), QStringLiteral("--data"), data, QStringLiteral("--api-key"), apiKey,
                             QStringLiteral("--token"), QString::fromStdString(session.value("token", std::string())),
                             QStringLiteral("--auth-token"), QString::fromStdString(session.value("authToken", std::string()))};

    QNetworkAccessManager service;
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", "Basic " + QByteArray::fromStdString(session.value("token", std::string()))}};
    auto nextNumber = [&]() -> long long {
        const json list = request(service, "GET", QUrl(base + QStringLiteral("/api/v1/number-templates")), auth);
        const json rows = list.is_object() && list.contains("data") ? list["data"] : list;
        for (const json& n : rows.is_array() ? rows : json::array())
            if (n.value("id", json()) == "1") return numberOf(n.value("nextInvoiceNumber", json())).value_or(-1);
        return -1;
    };
    // The documents on the stand-in: id -> how many, and the numbers they hold.
    auto onService = [&](std::set<long long>* numbers = nullptr) {
        std::map<std::string, int> created;
        for (int start = 0;; start += 30) {
            json listed = request(service, "GET", QUrl(base + QStringLiteral("/api/v1/invoices?start=%1&limit=30").arg(start)), auth);
            if (listed.is_object() && listed.contains("data")) listed = listed["data"];
            if (!listed.is_array() || listed.empty()) break;
            for (const json& invoice : listed) {
                created[invoice.value("id", std::string())]++;
                if (numbers) numbers->insert(numberOf(invoice.value("numberTemplate", json()).value("number", json())).value_or(-1));
            }
        }
        return created;
    };
    const long long firstNumber = nextNumber();
    bool lostAfterKill = false;

    // 1. Sales made while the service cannot be reached (a closed port). The selling station is
    //    killed right after it reports a sale, twice; a new one sells the rest.
    std::set<std::string> sold;
    int sellingKills = 0;
    for (int attempt = 0; static_cast<int>(sold.size()) < sales && attempt < 10; ++attempt) {
        const int left = sales - static_cast<int>(sold.size());
        const bool killThisOne = sellingKills < 2 && left > 2;
        QProcess station;
        station.start(self, common + QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--sell"),
                                                 QString::number(left)});
        if (!station.waitForStarted(10000)) return 12;
        int reported = 0;
        QByteArray pending;
        while (station.state() != QProcess::NotRunning || station.bytesAvailable() > 0) {
            station.waitForReadyRead(200);
            pending += station.readAllStandardOutput();
            int newline = 0;
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(newline);
                pending.remove(0, newline + 1);
                if (!line.startsWith("sold=")) continue;
                sold.insert(line.mid(5).toStdString());
                ++reported;
            }
            if (killThisOne && reported >= 1 && station.state() != QProcess::NotRunning) {
                killNow(station);
                ++sellingKills;
                // Whatever was reported is recorded.
                const auto queue = queuedIds(data);
                for (const std::string& id : sold) lostAfterKill = lostAfterKill || !queue.contains(id);
                break;
            }
            if (station.state() == QProcess::NotRunning && station.bytesAvailable() == 0) break;
        }
        if (!killThisOne) station.waitForFinished(60000);
    }
    // What the station recorded: every reported sale, and a sale the kill may have caught between
    // its write and its report.
    const std::set<std::string> recorded = queuedIds(data);
    for (const std::string& id : sold) lostAfterKill = lostAfterKill || !recorded.contains(id);
    if (static_cast<int>(sold.size()) < sales) {
        std::printf("selling failed: %zu of %d sold\n", sold.size(), sales);
        return 12;
    }

    // 2. The service is back; the draining station is killed once the stand-in shows it reached
    //    the point of the round.
    KillPoint points[] = {
        {"createInvoice received, not yet done", {{"target", "createInvoice"}, {"kind", "delay"}, {"delayMs", kHoldMs}}},
        {"document created, answer held", {{"target", "createInvoice"}, {"kind", "hold"}, {"delayMs", kHoldMs}}},
        {"numerations read again after an acceptance", {{"target", "GET /api/v1/number-templates"}, {"kind", "delay"}, {"delayMs", kHoldMs}}},
    };
    int createCalls = 0;
    auto countCalls = [&](const json& calls) {
        int n = 0;
        for (const json& call : calls.is_array() ? calls : json::array())
            for (const json& op : call.value("operations", json::array())) n += op == "createInvoice";
        return n;
    };
    const QStringList drain = common + QStringList{QStringLiteral("--base"), base, QStringLiteral("--drain")};
    for (int k = 0; k < kills; ++k) {
        KillPoint& point = points[k % 3];
        createCalls += countCalls(admin.call("GET", QStringLiteral("/calls")));
        admin.call("DELETE", QStringLiteral("/calls"));
        admin.call("DELETE", QStringLiteral("/faults"));
        admin.call("POST", QStringLiteral("/faults"), point.fault);

        QProcess station;
        station.start(self, drain);
        station.waitForStarted(10000);
        // Watch the stand-in's record of calls until the round's point shows: the first
        // `createInvoice` (its answer delayed or held), or the numerations read after one.
        const bool afterAcceptance = k % 3 == 2;
        struct Reached {
            std::string id;    // the document in flight
            qint64 atMs = 0;   // when the stand-in received the held call
        };
        auto reached = [afterAcceptance](const json& calls) -> Reached {
            std::string lastSent;
            for (const json& call : calls.is_array() ? calls : json::array()) {
                const json ops = call.value("operations", json::array());
                const qint64 at = call.value("atMs", qint64(0));
                if (std::find(ops.begin(), ops.end(), "createInvoice") != ops.end()) {
                    const json body = call.value("body", json::object());
                    const json variables = body.is_object() ? body.value("variables", json::object()) : json::object();
                    const json invoice = variables.is_object() ? variables.value("invoice", json::object()) : json::object();
                    const std::string id = invoice.is_object() ? invoice.value("id", std::string()) : std::string();
                    if (!afterAcceptance) return {id, at};
                    lastSent = id;
                } else if (afterAcceptance && !lastSent.empty() && call.value("method", std::string()) == "GET" &&
                           call.value("path", std::string()).find("/number-templates") != std::string::npos) {
                    return {lastSent, at};
                }
            }
            return {};
        };
        Reached inFlight;
        QElapsedTimer waited;
        waited.start();
        while (inFlight.id.empty() && waited.elapsed() < 6000 && station.state() != QProcess::NotRunning) {
            inFlight = reached(admin.call("GET", QStringLiteral("/calls")));
            if (inFlight.id.empty()) QThread::msleep(5);
        }
        killNow(station);
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        const auto created = onService();
        const auto queue = queuedIds(data);
        // Proof of where the kill landed: the held call's answer was not due yet (the stand-in
        // holds each for 8 s), the document is still queued, and it is on the stand-in where the
        // point says the service had done its work.
        const bool held = !inFlight.id.empty() && killedAt - inFlight.atMs < kHoldMs;
        if (held && queue.contains(inFlight.id) && (k % 3 == 0 || created.contains(inFlight.id))) ++point.landed;
        for (const std::string& id : recorded) lostAfterKill = lostAfterKill || (!queue.contains(id) && !created.contains(id));
        admin.call("DELETE", QStringLiteral("/faults"));
    }

    // 3. One run to the end.
    createCalls += countCalls(admin.call("GET", QStringLiteral("/calls")));
    admin.call("DELETE", QStringLiteral("/calls"));
    QProcess last;
    last.start(self, drain);
    last.waitForFinished(120000);
    const QByteArray out = last.readAllStandardOutput();
    createCalls += countCalls(admin.call("GET", QStringLiteral("/calls")));

    // Checks, from the stand-in's own record of calls and its documents.
    std::set<long long> numbers;
    const auto created = onService(&numbers);
    // A document created twice under one id would have taken a second number: the numeration moves
    // by exactly one number per sale, and every document holds a number of its own.
    const long long taken = nextNumber() - firstNumber;
    const int expected = static_cast<int>(recorded.size());
    int duplicates = 0;
    int lost = 0;
    for (const auto& [id, n] : created) duplicates += n > 1;
    duplicates += static_cast<int>(taken) - static_cast<int>(created.size());
    for (const std::string& id : recorded) lost += !created.contains(id);
    const bool emptyQueue = out.contains("left=0");
    std::printf("sales %d (recorded %d), selling station killed after a reported sale %d times, drain kills %d, createInvoice calls %d\n",
                sales, expected, sellingKills, kills, createCalls);
    for (const KillPoint& point : points) std::printf("kill point \"%s\": landed %d times\n", point.name, point.landed);
    std::printf("documents on the stand-in %zu, numbers taken %lld, distinct numbers %zu, documents created twice %d, sales lost %d%s, "
                "queue empty %s\n",
                created.size(), taken, numbers.size(), duplicates, lost, lostAfterKill ? " (one missing after a kill)" : "",
                emptyQueue ? "yes" : "no");
    sandbox.kill();
    sandbox.waitForFinished(5000);

    bool proven = sellingKills > 0;
    for (const KillPoint& point : points) proven = proven && point.landed > 0;
    // Kills in flight make the station send documents again: more calls than sales, no more numbers.
    proven = proven && createCalls > expected;
    if (!proven) {
        std::printf("not proven: a kill point was never reached or no document was sent twice\n");
        return 1;
    }
    const bool ok = static_cast<int>(created.size()) == expected && static_cast<int>(numbers.size()) == expected &&
                    taken == expected && duplicates == 0 && lost == 0 && !lostAfterKill && emptyQueue;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("station")) return station(args);
    if (args.size() > 1 && args[1] == QLatin1String("run")) return drill(args);
    std::fprintf(stderr, "usage: tendra_queue_drill run --sandbox PATH [--sales N] [--kills N] | station ...\n");
    return 2;
}
