/*
 * Reduces a ServiceError to a single text for the user. handleError asks readMessage, which tries
 * the GraphQL entry, the answer body, the error's own text and then the kind of failure; an empty
 * string from a helper means that nothing was found and moves the search on. handleError then
 * swaps one invoice text by country, falls back to the caller's default and lets isRoutineMessage
 * decide whether the result is logged. ConnectionAnnouncer is a process-wide object whose signal
 * tells listeners that the network is missing.
 */
#include "HandleError.h"
#include "core/Json.h"

#include "core/Texts.h"

#include <QLoggingCategory>
#include <QStringList>

#include <cmath>

namespace tendra::services {
namespace {

Q_LOGGING_CATEGORY(lcServices, "tendra.services")

const QString kDominicanRepublic = QStringLiteral("republicaDominicana");
// Kept without a final period because handleError trims the message and removes one period before
// it compares.
const QString kDuplicateInvoiceNumber = QStringLiteral("Ya existe una factura con el número ingresado");

// graphqlMessage and isRoutineMessage both take the text from here, so what the user is shown for
// an unlisted operation is exactly what is kept out of the log.
QString genericLambdaText() {
    return tx(QStringLiteral("lambdaError.generic"),
              QStringLiteral("Funcionalidad con intermitencias. Estamos trabajando para solucionarlo lo antes posible. "
                             "Por favor, inténtalo de nuevo en unos minutos."));
}

// Reading a number or null as std::string would throw in nlohmann, so anything but text becomes an
// empty string, which the callers treat as no message.
QString jsonString(const nlohmann::json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A member of an object, or null when `value` is not an object or lacks it.
const nlohmann::json& member(const nlohmann::json& value, const char* key) {
    // A reference is returned, so the "absent" value has to outlive the call. It also lets lookups
    // be nested: with no "invoice", the search for "stamp" runs on this null and gives null again.
    static const nlohmann::json null;
    if (!value.is_object()) return null;
    auto it = value.find(key);
    return it == value.end() ? null : *it;
}

// Whether a value counts as set: true, a non-zero number, a non-empty text, any object or list.
bool truthy(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
    if (value.is_number_float()) {
        // NaN differs from 0.0, so it needs its own test to count as not set.
        const double number = value.get<double>();
        return number != 0.0 && !std::isnan(number);
    }
    if (value.is_string()) return !value.get<std::string>().empty();
    // Null ends here and counts as not set, while an empty {} or [] counts as set.
    return value.is_object() || value.is_array();
}

// The first GraphQL error, when the list holds one as an object.
const nlohmann::json* firstGraphqlError(const ServiceError& error) {
    // The emptiness test must come before front(), which is undefined on an empty list. The
    // returned pointer points into `error` and is valid only as long as that is.
    if (!error.errors.is_array() || error.errors.empty() || !error.errors.front().is_object()) return nullptr;
    return &error.errors.front();
}

// 1. GraphQL error list.
QString graphqlMessage(const nlohmann::json& first, const nlohmann::json& extraInfo) {
    // Errors of other types speak for themselves. Their message may be missing; the empty result
    // then sends readMessage on to the answer body.
    if (jsonString(member(first, "errorType")) != QLatin1String("Lambda:IllegalArgument")) {
        return jsonString(member(first, "message"));
    }
    const nlohmann::json& path = member(first, "path");
    // A missing path, or a first element that is not text, leaves the operation empty and so ends
    // at the generic text.
    const QString operation = path.is_array() && !path.empty() ? jsonString(path.front()) : QString();
    if (operation == QLatin1String("createInvoice")) {
        // With path ["createInvoice"] and extraInfo {"invoice": {"stamp": {"generateStamp":
        // true}}} the electronic invoicing text is chosen; if any of these levels is missing,
        // truthy sees null and the other text is given.
        const nlohmann::json& stamp = member(member(extraInfo, "invoice"), "stamp");
        if (truthy(member(stamp, "generateStamp"))) {
            return tx(QStringLiteral("lambdaError.electronicInvoicing"),
                      QStringLiteral("La emisión de ventas tiene intermitencia y trabajamos para solucionarla. "
                                     "Por favor, inténtalo de nuevo en unos minutos."));
        }
        return tx(QStringLiteral("lambdaError.noElectronicInvoicing"),
                  QStringLiteral("Estamos resolviendo una intermitencia temporal. Por favor, intenta sincronizar "
                                 "esta venta en unos minutos."));
    }
    if (operation == QLatin1String("openShift")) {
        return tx(QStringLiteral("lambdaError.openShift"),
                  QStringLiteral("La apertura de turno tiene intermitencia y trabajamos para solucionarla. "
                                 "Por favor, inténtalo de nuevo en unos minutos."));
    }
    if (operation == QLatin1String("closeShift")) {
        return tx(QStringLiteral("lambdaError.closeShift"),
                  QStringLiteral("Identificamos una falla que impide cerrar turnos y trabajamos para solucionarla "
                                 "lo antes posible. Por favor, inténtalo de nuevo en unos minutos."));
    }
    return genericLambdaText();
}

// 2. REST answer: the body's JSON `message`.
QString bodyMessage(const QByteArray& responseText) {
    // The result is also empty when the body is not a JSON object or its `message` is not text, so
    // readMessage can go on to the error's own text.
    if (responseText.isEmpty()) return {};
    const auto body = parseJson(std::string_view(responseText.constData(), static_cast<std::size_t>(responseText.size())));
    return jsonString(member(body, "message"));
}

bool isNetworkFailure(const ServiceError& error) {
    return error.isNetwork() || error.message == QLatin1String("Network Error") ||
           error.message.contains(QLatin1String("Failed to fetch"));
}

// `first` is null when the error carries no usable GraphQL entry. An entry of type
// Runtime.ExitError counts as a time-out whatever the message says.
bool isTimeout(const ServiceError& error, const nlohmann::json* first) {
    const QString& message = error.message;
    return message.contains(QLatin1String("TIMEOUT"), Qt::CaseInsensitive) ||
           message.contains(QLatin1String("TIMED OUT"), Qt::CaseInsensitive) ||
           message.contains(QLatin1String("Execution timed out.")) ||
           (first && jsonString(member(*first, "errorType")) == QLatin1String("Runtime.ExitError"));
}

bool isTooManyRequests(const ServiceError& error) {
    // The status is enough by itself, so a 429 without any text is recognized too.
    if (error.status == 429) return true;
    // "Too Many request" also covers "Too many requests" when compared without case.
    static const QStringList markers = {QStringLiteral("Too Many request"), QStringLiteral("rate limit"),
                                        QStringLiteral("throttl")};
    for (const QString& marker : markers) {
        if (error.message.contains(marker, Qt::CaseInsensitive)) return true;
    }
    return false;
}

// The order sets the priority, from the most specific source to the least. With no GraphQL entry,
// a body {"message": "X"} and an own text "Request failed with status code 404", the result is X.
QString readMessage(const ServiceError& error, const HandleErrorOptions& options) {
    const nlohmann::json* first = firstGraphqlError(error);
    if (first) {
        if (QString message = graphqlMessage(*first, options.extraInfo); !message.isEmpty()) return message;
    }
    if (QString message = bodyMessage(error.responseText); !message.isEmpty()) return message;
    if (!error.message.isEmpty()) return error.message;
    if (isNetworkFailure(error)) {
        // Working out the text has an effect outside this function here: the announcement goes out
        // on each call that gets this far, not once per outage.
        Q_EMIT ConnectionAnnouncer::instance().networkStatusAnnounced(QStringLiteral("offline"));
        return capitalize(tx(QStringLiteral("networkErrorMessage"), QStringLiteral("Verifica tu conexión e intenta de nuevo")));
    }
    if (isTimeout(error, first)) {
        return tx(QStringLiteral("runtimeErrorMessage"), QStringLiteral("Por favor, intente de nuevo"));
    }
    if (isTooManyRequests(error)) {
        return tx(QStringLiteral("rateLimitErrorMessage"),
                  QStringLiteral("Has realizado demasiadas solicitudes. Por favor, espera un momento e inténtalo de "
                                 "nuevo."));
    }
    // Left empty on purpose of the caller: handleError puts its default message in place of an
    // empty result.
    return {};
}

}  // namespace

ConnectionAnnouncer& ConnectionAnnouncer::instance() {
    // Never destroyed: announcements may come from work that finishes while the process exits.
    static ConnectionAnnouncer* announcer = new ConnectionAnnouncer;
    return *announcer;
}

// Looks for the listed texts anywhere in the message, with case respected. "Request failed with
// status code 404" is routine, and the same sentence with 500 is not.
bool isRoutineMessage(const QString& message) {
    static const QStringList routine = {
        QStringLiteral("Network Error"),
        QStringLiteral("Forbidden"),
        QStringLiteral("Too Many request"),
        QStringLiteral("Request failed with status code 404"),
        QStringLiteral("Subscription not found"),
        QStringLiteral("Revisa tu conexión a internet"),
        QStringLiteral("Verifica tu conexión e intente de nuevo"),
        QStringLiteral("Cannot add version when database is open"),
        QStringLiteral("Se debe habilitar la funcionalidad de multimoneda"),
        QStringLiteral("La imagen supera el tamaño máximo permitido"),
    };
    for (const QString& text : routine) {
        if (message.contains(text)) return true;
    }
    return message.contains(genericLambdaText());
}

// The country's replacement comes before the default, so a default message is never replaced, but
// it is logged like any other text. When both are empty, the result is empty and nothing is
// logged.
QString handleError(const ServiceError& error, const HandleErrorOptions& options) {
    QString message = readMessage(error, options);

    // 6. The service's duplicate invoice number text, explained for the Dominican Republic.
    QString bare = message.trimmed();
    // `bare` serves only the comparison; a message that does not match keeps its spaces and
    // period. Trimming comes first so that a period followed by a space is found as well.
    if (bare.endsWith(QLatin1Char('.'))) bare.chop(1);
    if (options.country == kDominicanRepublic && bare == kDuplicateInvoiceNumber) {
        message = tx(QStringLiteral("invoiceNumberError"),
                     QStringLiteral("Ya existe una factura con el número ingresado. Edita la numeración actual o "
                                    "elige otra para continuar."));
    }

    if (message.isEmpty()) message = options.defaultMessage;
    if (!message.isEmpty() && !isRoutineMessage(message)) {
        // Only the message and where the call went: request and answer bodies stay out of the log.
        QString line = QStringLiteral("remote call failed: ") + message;
        // The number is filled into its own small literal, so a "%1" inside the service's message
        // cannot take it. Message "X", status 500 and url U give "remote call failed: X (status
        // 500) U".
        if (error.status != 0) line += QStringLiteral(" (status %1)").arg(error.status);
        if (!error.url.isEmpty()) line += QStringLiteral(" ") + error.url;
        qCWarning(lcServices).noquote() << line;
    }
    return message;
}

// No extraInfo is passed, so a createInvoice failure of type Lambda:IllegalArgument gets the text
// for a sale without electronic invoicing here.
QString formError(const ServiceError& error, const QString& defaultMessage, const QString& country) {
    return handleError(error, HandleErrorOptions{defaultMessage, country, {}});
}

}  // namespace tendra::services
