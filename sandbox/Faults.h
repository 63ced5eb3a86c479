#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tendra::sandbox {

// A failure to produce on the next calls of an operation. `target` is a GraphQL field name
// ("getUser"), a REST method and path prefix ("GET /api/v1/items"), or, for a stamp the tax
// authority rejects, "stamp:" and the kind of document ("stamp:creditNote").
struct Fault {
    enum class Kind {
        Status,        // answer with `status` and {"message": message} without doing the work
        GraphqlError,  // the field fails with `errorType`, `message`, `errorInfo`
        Delay,         // wait `delayMs`, then answer normally
        RateLimit,     // 429 Too Many Requests
        Drop,          // do the work (commit), then close the connection without an answer;
                       // "drop" or "commit-then-drop" in the admin JSON
        Hold,          // do the work (commit), then wait `delayMs` before answering
        RejectStamp,   // the tax authority turns the next electronic stamps down: legalStatus
                       // "STAMPED_AND_REJECTED" with `message` as the warning; target
                       // "stamp:creditNote" (refunds); "rejectStamp" in the admin JSON
    };
    QString target;
    Kind kind = Kind::Status;
    int times = 1;
    int status = 500;
    std::string message;
    std::string errorType;
    nlohmann::json errorInfo;
    int delayMs = 0;

    static std::optional<Fault> fromJson(const nlohmann::json& value, std::string* error);
};

// A request as received, for tests that assert what the client sent and how often.
struct RecordedCall {
    std::int64_t atMs = 0;
    QString service;
    QString method;
    QString path;        // full path, without the query
    QString query;       // encoded query
    std::vector<std::string> operations;  // GraphQL top-level fields
    nlohmann::json headers = nlohmann::json::object();  // without authorization values
    nlohmann::json body;
    nlohmann::json toJson() const;
};

class Faults {
public:
    void add(Fault fault);
    void clear();
    // The fault to apply to a call of `target`, counting it; REST targets match by prefix.
    std::optional<Fault> take(const QString& target, bool prefix);

    void record(RecordedCall call);
    std::vector<RecordedCall> calls() const;
    // How many recorded calls named `operation` (GraphQL) or started with `restTarget`.
    int count(const QString& operationOrTarget) const;
    void clearCalls();

private:
    mutable std::mutex m_mutex;
    std::deque<Fault> m_faults;
    std::vector<RecordedCall> m_calls;
};

}  // namespace tendra::sandbox
