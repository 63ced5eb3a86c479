// The queue drill: the real submission code, local database and settings store on disk, against a
// separate `tendra-sandbox` process over HTTP, killed with SIGKILL while the queue drains.
//
//   tendra_queue_drill run --sandbox PATH [--sales 20] [--kills 50] [--seed N]
//     starts the stand-in, sells `sales` documents with the service unreachable, then starts the
//     draining station `kills` times and kills it at a random moment each time (some runs with the
//     answer of `createInvoice` dropped after the document was created, some with slow answers),
//     then lets one run finish. Checks: exactly `sales` documents on the stand-in, each id once,
//     the queue empty, no sale lost. Exit 0 when every check holds.
//   tendra_queue_drill station --data DIR --base URL --api-key KEY --token T --auth-token A
//                               (--sell N | --drain)
//     one station process: sells N documents (queued: the service is not asked), or sends the
//     queue until it is empty and prints "left=0".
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
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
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
                if (!outcome.ok) code = 4;
                std::printf("sold=%s\n", id.toUtf8().constData());
            }
            std::fflush(stdout);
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

int drill(const QStringList& args) {
    const QString sandboxPath = arg(args, QStringLiteral("--sandbox"));
    const int sales = arg(args, QStringLiteral("--sales"), QStringLiteral("20")).toInt();
    const int kills = arg(args, QStringLiteral("--kills"), QStringLiteral("50")).toInt();
    QRandomGenerator random(arg(args, QStringLiteral("--seed"), QStringLiteral("18")).toUInt());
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
    const long long firstNumber = nextNumber();

    // 1. Sales made while the service cannot be reached (a closed port).
    std::set<std::string> sold;
    {
        QProcess station;
        station.start(self, common + QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--sell"),
                                                 QString::number(sales)});
        station.waitForFinished(60000);
        for (const QByteArray& line : station.readAllStandardOutput().split('\n'))
            if (line.startsWith("sold=")) sold.insert(line.mid(5).toStdString());
        if (station.exitCode() != 0 || static_cast<int>(sold.size()) != sales) {
            std::printf("selling failed: exit %d, %zu sold\n", station.exitCode(), sold.size());
            return 12;
        }
    }

    // 2. The service is back; the draining station is killed at random moments.
    const QStringList drain = common + QStringList{QStringLiteral("--base"), base, QStringLiteral("--drain")};
    int dropped = 0;
    for (int k = 0; k < kills; ++k) {
        // A slow service, so that kills land while documents are being sent; every third run the
        // answer of a created document is lost first.
        if (k % 3 == 0) {
            admin.call("POST", QStringLiteral("/faults"), {{"target", "createInvoice"}, {"kind", "drop"}, {"times", 2}});
            ++dropped;
        }
        admin.call("POST", QStringLiteral("/faults"), {{"target", "createInvoice"}, {"kind", "delay"}, {"delayMs", 120}, {"times", 1000}});
        QProcess station;
        station.start(self, drain);
        station.waitForStarted(10000);
        QThread::msleep(static_cast<unsigned long>(random.bounded(50, 900)));
        ::kill(static_cast<pid_t>(station.processId()), SIGKILL);
        station.waitForFinished(10000);
        admin.call("DELETE", QStringLiteral("/faults"));
    }

    // 3. One run to the end.
    QProcess last;
    last.start(self, drain);
    last.waitForFinished(120000);
    const QByteArray out = last.readAllStandardOutput();

    // Checks, from the stand-in's own record of calls and its documents.
    std::map<std::string, int> created;
    const json calls = admin.call("GET", QStringLiteral("/calls"));
    int createCalls = 0;
    for (const json& call : calls) {
        for (const json& op : call.value("operations", json::array()))
            if (op == "createInvoice") ++createCalls;
    }
    std::set<long long> numbers;
    for (int start = 0;; start += 30) {
        json listed = request(service, "GET", QUrl(base + QStringLiteral("/api/v1/invoices?start=%1&limit=30").arg(start)), auth);
        if (listed.is_object() && listed.contains("data")) listed = listed["data"];
        if (!listed.is_array() || listed.empty()) break;
        for (const json& invoice : listed) {
            created[invoice.value("id", std::string())]++;
            numbers.insert(numberOf(invoice.value("numberTemplate", json()).value("number", json())).value_or(-1));
        }
    }
    // A document created twice under one id would have taken a second number: the numeration moves
    // by exactly one number per sale, and every document holds a number of its own.
    const long long taken = nextNumber() - firstNumber;

    int duplicates = 0;
    int lost = 0;
    for (const auto& [id, n] : created) duplicates += n > 1;
    duplicates += static_cast<int>(taken) - static_cast<int>(created.size());
    for (const std::string& id : sold) lost += !created.contains(id);
    const bool emptyQueue = out.contains("left=0");
    std::printf("sales %d, kills %d (with commit-then-drop %d), createInvoice calls %d\n", sales, kills, dropped, createCalls);
    std::printf("documents on the stand-in %zu, numbers taken %lld, distinct numbers %zu, documents created twice %d, sales lost %d, "
                "queue empty %s\n",
                created.size(), taken, numbers.size(), duplicates, lost, emptyQueue ? "yes" : "no");
    sandbox.kill();
    sandbox.waitForFinished(5000);
    const bool ok = static_cast<int>(created.size()) == sales && static_cast<int>(numbers.size()) == sales && taken == sales &&
                    duplicates == 0 && lost == 0 && emptyQueue;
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
