// The stand-in's HTTP and GraphQL front, as another process on the machine reaches it: a request
// built from the input (method, service, path and query, headers with or without credentials,
// body; or a GraphQL document) is sent over a real loopback connection, and the answer is awaited.
// The process must stay up and answer every request.
#include "sandbox/DemoData.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using nlohmann::json;

namespace {

tendra::sandbox::Sandbox* stand = nullptr;
QByteArray basic;
QByteArray apiKey;
QByteArray company;

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr const char* kServices[] = {"/api/v1",    "/graphql",       "/cache/production", "/contacts/api", "/__admin",
                                     "/pos",       "/config/api/v1", "/prod",             "/records/v1",   "/web"};

// Bytes a request target cannot hold are percent-encoded, so that the request reaches the
// sandbox instead of stopping in the HTTP parser.
QByteArray target(QByteArrayView raw) {
    QByteArray out;
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F && c != '#') {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(u, 16).rightJustified(2, '0');
        }
    }
    return out;
}

// Sends the request and waits for its whole answer (or the connection's end).
bool exchange(const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, stand->port());
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (socket.state() != QAbstractSocket::ConnectedState) return false;
    socket.write(request);
    QByteArray answer;
    qsizetype expected = -1;
    while (timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end >= 0 && expected < 0) {
            const QByteArray head = answer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at >= 0) expected = end + 4 + head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
        if (expected >= 0 && answer.size() >= expected) return true;
        if (socket.state() == QAbstractSocket::UnconnectedState) return !answer.isEmpty();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    tendra::sandbox::Options options;
    options.items = 20;
    stand = new tendra::sandbox::Sandbox(options);
    if (!stand->start()) std::abort();
    const auto& demo = tendra::sandbox::demoCompanies().front();
    basic = "Basic " + QByteArray::fromStdString(stand->createSession(demo.id, demo.admin.id).token);
    apiKey = stand->apiKey().toUtf8();
    company = QByteArray::fromStdString(demo.id);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const char* method = kMethods[mode % 5];
    const char* service = kServices[data[1] % std::size(kServices)];
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2));
    const qsizetype newline = rest.indexOf('\n');
    const QByteArrayView path = newline < 0 ? rest : rest.first(newline);
    QByteArray body = newline < 0 ? QByteArray() : rest.sliced(newline + 1).toByteArray();
    if ((mode & 0x40) && QByteArrayView(service) == "/graphql") {
        // The body is a GraphQL document, wrapped as the client sends it.
        method = "POST";
        body = QByteArray::fromStdString(json{{"query", QString::fromUtf8(body).toStdString()}}.dump());
    }

    QByteArray request = QByteArray(method) + ' ' + service + target(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (mode & 0x08) {
        request += "Authorization: " + basic + "\r\ntoken: " + basic + "\r\nx-api-key: " + apiKey + "\r\nidCompany: " + company + "\r\n";
    }
    if (mode & 0x10) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    if (!exchange(request)) {
        std::fprintf(stderr, "no answer from the sandbox\n");
        std::abort();
    }
    stand->faults().clearCalls();
    return 0;
}
