#pragma once

#include "core/services/ServiceError.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::services {

struct HandleErrorOptions {
    QString defaultMessage;  // given when no reading of the error yields a text
    QString country;         // the company's country ("republicaDominicana", ...)
    nlohmann::json extraInfo;  // may hold {"invoice": {...}}, the document a createInvoice failure was about
};

// Turns any remote failure into the one message shown to the user. The readings, first non-empty
// text wins:
//   1. GraphQL `errors`: the first error's `message`; for "Lambda:IllegalArgument" an intermittence
//      text chosen by the operation (first element of `path`).
//   2. REST answer: the body's JSON `message`, else the error's own message.
//   3. Network failure: announces "offline" and gives the check-your-connection text.
//   4. Time-out: the try-again text.
//   5. Too many requests (status 429 ...): the rate-limit text.
//   6. For the Dominican Republic, the duplicate invoice number text becomes its explanation.
// Otherwise `defaultMessage`. A message that is not empty and not routine goes to the diagnostic
// log. Answers of an unexpected shape never throw.
QString handleError(const ServiceError& error, const HandleErrorOptions& options = {});

// The message a form shows as its form-level error: the same as handleError's.
QString formError(const ServiceError& error, const QString& defaultMessage, const QString& country);

// Whether a message is routine (not written to the diagnostic log).
bool isRoutineMessage(const QString& message);

// The application's internal message bus for the network status announcement.
class ConnectionAnnouncer : public QObject {
    Q_OBJECT
public:
    static ConnectionAnnouncer& instance();

Q_SIGNALS:
    // "offline" when a remote call found no network.
    void networkStatusAnnounced(const QString& status);

private:
    ConnectionAnnouncer() = default;
};

}  // namespace tendra::services
