/*
 * Sends HTTP requests and turns each outcome into either a parsed 2xx response or a
 * ServiceFailure. Requester::send first checks the outage simulation, then awaits a Turn, which
 * limits how many requests leave per time slot, and then passes the request to sendDirect, which
 * also serves callers outside the limit. Each result updates the stored service status and may let
 * the next waiting call go. Closing works on two levels: Requester::close resumes the waiting
 * calls so that they fail, and closeNetwork aborts the running replies and marks the manager so
 * that later sends are refused.
 */
#include "Requester.h"
#include "core/Json.h"

#include <QPointer>

#include "core/Clock.h"
#include "core/SettingsStore.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace tendra::services {
namespace {
Q_LOGGING_CATEGORY(lcRequests, "tendra.services")

// Larger answers are refused: nothing the client asks for comes near this.
constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;

// Gives the service's own text, as in {"message": "No stock"}, and an empty string when the
// message is missing or is not a string.
QString ownMessage(const nlohmann::json& data) {
    if (data.is_object()) {
        const auto message = data.find("message");
        if (message != data.end() && message->is_string()) return QString::fromStdString(message->get<std::string>());
    }
    return {};
}

}  // namespace

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

bool isValidHeaderValue(const QByteArray& value) {
    constexpr qsizetype kMaxHeaderValueBytes = 8 * 1024;
    if (value.size() > kMaxHeaderValueBytes) return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned they fail the upper one. Tabs are refused and an empty value passes.
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void closeNetwork(QNetworkAccessManager& network) {
    // Set before the aborts, because a call resumed by one may try to send again at once and has
    // to find the manager closed.
    network.setProperty(kClosedProperty, true);
    // Aborting finishes each reply, which resumes the call that waits on it with a failure.
    // A resumed call deletes its reply, and may delete others: hold them by guarded pointers.
    QList<QPointer<QNetworkReply>> replies;
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>()) replies.append(reply);
    for (const auto& reply : replies) {
        if (reply && reply->isRunning()) reply->abort();
    }
}

QCoro::Task<HttpResponse> sendDirect(QNetworkAccessManager& network, HttpRequest request) {
    if (network.property(kClosedProperty).toBool()) {
        ServiceError error;
        error.kind = ServiceError::Kind::Network;
        error.url = request.url.toString(QUrl::RemoveQuery);
        throw ServiceFailure(error);
    }
    // All headers are checked before the request is built, so one bad value stops the call with
    // nothing sent.
    for (const auto& [name, value] : request.headers) {
        if (isValidHeaderValue(value)) continue;
        // Never logged: the value is usually a credential.
        qCWarning(lcRequests) << "request to" << request.url.toString(QUrl::RemoveQuery) << "not sent: header" << name
                              << "has a value a header cannot carry";
        ServiceError error;
        error.kind = ServiceError::Kind::Refused;
        error.url = request.url.toString(QUrl::RemoveQuery);
        throw ServiceFailure(error);
    }
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    // A content type given by the caller wins; a request without a body gets none.
    if (!request.body.isEmpty() && !qrequest.hasRawHeader("Content-Type")) {
        qrequest.setRawHeader("Content-Type", "application/json");
    }
    qrequest.setTransferTimeout(request.timeoutMs);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Deleted later: the call may resume from inside the reply's own signal (an abort).
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network.sendCustomRequest(qrequest, request.method, request.body));
    co_await reply.get();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ServiceError error;
    error.url = request.url.toString(QUrl::RemoveQuery);
    if (!status.isValid()) {
        // No answer: refused, unreachable, not found, closed or timed out before a response.
        error.kind = ServiceError::Kind::Network;
        qCDebug(lcRequests) << "no answer from" << error.url << reply->errorString();
        throw ServiceFailure(error);
    }
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    // Checked before readAll, so an oversized body is not copied into the response.
    if (reply->size() > kMaxAnswerBytes) {
        error.kind = ServiceError::Kind::BadAnswer;
        error.status = response.status;
        throw ServiceFailure(error);
    }
    response.body = reply->readAll();
    if (!response.body.isEmpty()) {
        JsonRefusal refusal = JsonRefusal::None;
        response.data = parseJson(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())),
                                  {}, &refusal);
        if (refusal != JsonRefusal::None) {
            // Over the size or depth limit: refused whatever its status, never handed on.
            qCWarning(lcRequests) << "answer from" << error.url << "refused:" << jsonRefusalText(refusal);
            error.kind = ServiceError::Kind::BadAnswer;
            error.status = response.status;
            throw ServiceFailure(error);
        }
        // Text that is not JSON, such as an HTML error page, leaves data null and is no failure by
        // itself; the status below still decides.
        if (response.data.is_discarded()) response.data = nullptr;
    }
    if (response.status < 200 || response.status > 299) {
        error.kind = ServiceError::Kind::Http;
        error.status = response.status;
        error.responseText = response.body;
        error.message = ownMessage(response.data);
        // GraphqlClient::run looks at these errors to tell a GraphQL failure from a plain HTTP
        // one.
        if (response.data.is_object() && response.data.contains("errors") && response.data["errors"].is_array()) {
            error.errors = response.data["errors"];
        }
        throw ServiceFailure(error);
    }
    co_return response;
}

Requester::Requester(QNetworkAccessManager& network, Clock& clock, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_network(network), m_clock(clock), m_settings(settings) {}

Requester::~Requester() {
    // The timer's callback captures this, so it must not fire once the object is gone.
    if (m_slotTimer) m_clock.cancel(*m_slotTimer);
}

void Requester::close() {
    // Set first: the calls resumed below test it in send() and throw, and a call arriving
    // meanwhile passes await_ready without queueing.
    m_closed = true;
    if (m_slotTimer) m_clock.cancel(*m_slotTimer);
    m_slotTimer.reset();
    // Waiting calls go on at once and fail without sending.
    while (!m_queue.empty()) {
        auto handle = m_queue.front();
        m_queue.pop_front();
        handle.resume();
    }
}

bool Requester::simulationActive() const { return m_settings.valueOr(kBlockApiRequestKey) == QLatin1String("1"); }

bool Requester::Turn::await_ready() {
    if (requester->m_closed) return true;
    // A newcomer waits behind a non-empty queue even when the slot has room, which keeps the
    // arrival order.
    if (!requester->m_queue.empty() || requester->m_slotCount >= kPerSlot) return false;
    requester->take();
    return true;
}

void Requester::Turn::await_suspend(std::coroutine_handle<> handle) { requester->m_queue.push_back(handle); }

void Requester::take() {
    // The first request of a slot starts its timer. With five calls at 0 ms, A and B leave and C,
    // D and E wait. At 1000 ms the count returns to 0 and C leaves, opening a new slot; D follows
    // on the next answer within that slot, or else when it ends.
    if (m_slotCount == 0) {
        m_slotTimer = m_clock.schedule(kSlotMs, [this] {
            // Cleared before release(), which may open the next slot through take() and store a
            // new timer id here.
            m_slotTimer.reset();
            m_slotCount = 0;
            release();
        });
    }
    ++m_slotCount;
}

void Requester::release() {
    if (m_closed) return;
    if (m_queue.empty() || m_slotCount >= kPerSlot) return;
    auto handle = m_queue.front();
    m_queue.pop_front();
    // Counted before the call resumes, since a resumed call does not pass await_ready again and
    // may itself reach release().
    take();
    handle.resume();
}

void Requester::monitor(int status, bool answered) {
    // A 4xx changes nothing, as it says little about an outage. An oversized answer with status
    // 200 still counts as success here, because the service did respond.
    if (answered && status >= 200 && status <= 299) {
        m_settings.setValue(SettingsStore::kApiServiceStatus, QStringLiteral("success"));
    } else if (answered && status >= 500 && m_online) {
        m_settings.setValue(SettingsStore::kApiServiceStatus, QStringLiteral("failure"));
    }
}

QCoro::Task<HttpResponse> Requester::send(HttpRequest request) {
    if (simulationActive()) {
        ServiceError error;
        error.kind = ServiceError::Kind::Simulated;
        error.status = 500;
        error.message = QStringLiteral("AC down simulation ") + request.url.toString();
        error.responseText = QByteArray::fromStdString(nlohmann::json{{"message", error.message.toStdString()}}.dump());
        error.url = request.url.toString(QUrl::RemoveQuery);
        throw ServiceFailure(error);
    }
    co_await Turn{this};
    // Tested after the wait, because close() may have been what ended it.
    if (m_closed) {
        ServiceError error;
        error.kind = ServiceError::Kind::Network;
        error.url = request.url.toString(QUrl::RemoveQuery);
        throw ServiceFailure(error);
    }
    try {
        HttpResponse response = co_await sendDirect(m_network, std::move(request));
        monitor(response.status, true);
        release();
        co_return response;
    } catch (const ServiceFailure& failure) {
        // Releasing on failure too lets the next call use the slot's free place instead of waiting
        // for the timer.
        monitor(failure.error.status, failure.error.kind != ServiceError::Kind::Network);
        release();
        throw;
    }
}

}  // namespace tendra::services
