#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::services {

// Any failure of a remote call, as every operation receives it.
//
// One definition of a network failure holds everywhere: no answer arrived — connection refused,
// host unreachable or not found, the connection closed or timed out before a response, TLS or
// proxy failures. Such an error has kind Network and no message of its own. An answer with a
// status outside 200..299 is kind Http: its status, its body as text, and as own message the body's
// JSON `message` when there is one. GraphQL failures carry the `errors` list of the answer.
struct ServiceError {
    enum class Kind {
        Network,    // no answer
        Http,       // an answer with a failure status
        Graphql,    // an answer with an `errors` list
        BadAnswer,  // an answer that is not the expected JSON shape
        Simulated,  // the outage simulation refused the call without sending it
        Refused,    // not sent: a header value a request cannot carry (a line break, a control character)
    };
    Kind kind = Kind::Network;
    int status = 0;               // HTTP status when an answer arrived
    QString message;              // the error's own message; empty when it has none
    QByteArray responseText;      // the answer's body, when one arrived
    nlohmann::json errors;        // GraphQL `errors` list (null otherwise)
    QString url;                  // the address called (tokens are never part of it)

    bool isNetwork() const { return kind == Kind::Network; }
};

}  // namespace tendra::services
