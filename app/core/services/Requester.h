#pragma once

#include "ServiceError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <coroutine>
#include <deque>
#include <cstdint>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace tendra {
class Clock;
class SettingsStore;
}  // namespace tendra

namespace tendra::services {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    QByteArray body;
    int timeoutMs = 30'000;
};

struct HttpResponse {
    int status = 0;
    HeaderList headers;
    QByteArray body;
    nlohmann::json data;  // the body parsed as JSON (null when empty or not JSON)
};

// Thrown by every remote call that fails; carries the one error type.
struct ServiceFailure : std::exception {
    ServiceError error;
    explicit ServiceFailure(ServiceError e) : error(std::move(e)) {}
    const char* what() const noexcept override { return "service failure"; }
};

// Settings key of the outage simulation (present with "1": every REST call fails at once).
inline const QString kBlockApiRequestKey = QStringLiteral("pos-block-api-request");

// The one HTTP requester of every REST client: requests leave from one queue in arrival order,
// at most two per 1000 ms slot. A slot opens when a request is released while the slot count is
// 0; when its 1000 ms end the count returns to 0 and the next waiting request is released; an
// answer within the slot also releases the next waiting request when the slot is not full.
// Every answer goes through the response monitor, which keeps `apiServiceStatus`.
class Requester : public QObject {
    Q_OBJECT
public:
    static constexpr int kPerSlot = 2;
    static constexpr std::int64_t kSlotMs = 1000;

    Requester(QNetworkAccessManager& network, Clock& clock, SettingsStore& settings, QObject* parent = nullptr);
    ~Requester() override;

    // Sends one request under the limit. Throws ServiceFailure for a failure status, no answer, or
    // the outage simulation (status 500, "AC down simulation " + URL, nothing sent).
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // The machine's network flag ("online" as the operating system reports it); a failure status
    // counts against the service only while online.
    void setOnline(bool online) { m_online = online; }
    bool online() const { return m_online; }
    bool simulationActive() const;
    int waiting() const { return static_cast<int>(m_queue.size()); }
    // Ends the requester's work (its owner goes): waiting calls fail at once, new ones too.
    void close();

private:
    struct Turn {
        Requester* requester;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    void release();
    void take();
    void monitor(int status, bool answered);

    QNetworkAccessManager& m_network;
    Clock& m_clock;
    SettingsStore& m_settings;
    bool m_online = true;
    bool m_closed = false;
    int m_slotCount = 0;
    std::optional<std::uint64_t> m_slotTimer;  // cancelled when the requester goes (reload)
    std::deque<std::coroutine_handle<>> m_queue;
};

inline constexpr const char* kClosedProperty = "tendraClosed";
// Stops a network manager's work: running replies are aborted (their callers resume with a
// network failure) and later calls fail at once without sending.
void closeNetwork(QNetworkAccessManager& network);

// Whether `value` may go into a request header: printable ASCII and spaces, at most 8 KiB. A line
// break would start a second header; control characters and bytes above 0x7E have no meaning there.
bool isValidHeaderValue(const QByteArray& value);

// Sends a request outside the limit (GraphQL) and converts failures the same way. A header value that is not valid fails the call with a
// Refused error before anything is sent.
QCoro::Task<HttpResponse> sendDirect(QNetworkAccessManager& network, HttpRequest request);

}  // namespace tendra::services
