/*
 * Pins the text that handleError picks for a ServiceError, together with the warning it logs and
 * the offline signal it sends. Small builders make GraphQL and HTTP errors, and a table feeds them
 * through handleError and formError; further tests cover the active dictionary, isRoutineMessage
 * and logging. Some of this is process-wide state: the Texts singleton, the ConnectionAnnouncer
 * and Qt's message handler. A test that replaces the dictionary or the handler puts the former one
 * back before its checks, so a failing check cannot leave it changed for later tests.
 */
#include "core/Texts.h"
#include "core/services/HandleError.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

using namespace tendra::services;
using nlohmann::json;

namespace {

// Expected for a Lambda error on createInvoice when the document asks for a stamp; kNoElectronic
// is the counterpart for a document that does not, or for no document.
const QString kElectronic = QStringLiteral(
    "La emisión de ventas tiene intermitencia y trabajamos para solucionarla. Por favor, inténtalo de nuevo en unos "
    "minutos.");
const QString kNoElectronic = QStringLiteral(
    "Estamos resolviendo una intermitencia temporal. Por favor, intenta sincronizar esta venta en unos minutos.");
const QString kOpenShift = QStringLiteral(
    "La apertura de turno tiene intermitencia y trabajamos para solucionarla. Por favor, inténtalo de nuevo en unos "
    "minutos.");
const QString kCloseShift = QStringLiteral(
    "Identificamos una falla que impide cerrar turnos y trabajamos para solucionarla lo antes posible. Por favor, "
    "inténtalo de nuevo en unos minutos.");
const QString kGeneric = QStringLiteral(
    "Funcionalidad con intermitencias. Estamos trabajando para solucionarlo lo antes posible. Por favor, inténtalo de "
    "nuevo en unos minutos.");
const QString kNetwork = QStringLiteral("Verifica tu conexión e intenta de nuevo");
const QString kRuntime = QStringLiteral("Por favor, intente de nuevo");
const QString kRateLimit =
    QStringLiteral("Has realizado demasiadas solicitudes. Por favor, espera un momento e inténtalo de nuevo.");
// The service's raw text. It is expected unchanged for Colombia, while the Dominican Republic gets
// a longer text that says what to do.
const QString kDuplicateNumber = QStringLiteral("Ya existe una factura con el número ingresado");

// GraphQL errors can arrive in a response with status 200, so the kind and the errors list mark
// the failure here, not the status.
ServiceError graphql(json errors) {
    ServiceError e;
    e.kind = ServiceError::Kind::Graphql;
    e.status = 200;
    e.errors = std::move(errors);
    return e;
}

// body is what the service sent and ownMessage the text of the error itself. Cases leave one or
// both empty to show which source handleError turns to next.
ServiceError http(int status, QByteArray body, QString ownMessage = {}) {
    ServiceError e;
    e.kind = ServiceError::Kind::Http;
    e.status = status;
    e.responseText = std::move(body);
    e.message = std::move(ownMessage);
    return e;
}

// The operation is the first element of path, the one the Lambda texts depend on. No case expects
// the message "raw", so showing it to the user would fail the test.
json lambdaOn(const char* operation) {
    return json::array({{{"errorType", "Lambda:IllegalArgument"}, {"message", "raw"}, {"path", {operation, "x"}}}});
}

// Each doubled pair of braces makes one JSON object, giving invoice, then stamp, then
// generateStamp. With single braces nlohmann would read a name and its value as an array of two.
json invoiceStamped(json generateStamp) { return {{"invoice", {{"stamp", {{"generateStamp", generateStamp}}}}}}; }

// Global because a Qt message handler is a plain function and cannot carry state of its own. A
// test has to clear it before use.
std::vector<QString> servicesWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Filters by level and category, so that warnings from Qt or other parts of the program do not
    // change the count.
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("tendra.services")) {
        servicesWarnings.push_back(message);
    }
}

}  // namespace

TEST(HandleError, ReadingsInOrder) {
    const QString fallback = QStringLiteral("No se pudo guardar");
    const QString invoiceNumberError = tendra::tx(
        QStringLiteral("invoiceNumberError"),
        QStringLiteral("Ya existe una factura con el número ingresado. Edita la numeración actual o elige otra para "
                       "continuar."));
    struct Case {
        const char* name;
        ServiceError error;
        QString country;
        // Null stands for a call without a document, which createInvoice must treat like a stamp
        // that was not asked for.
        json extraInfo;
        QString expected;
        bool announcesOffline = false;
    };
    ServiceError network;
    network.kind = ServiceError::Kind::Network;
    // The rows also fix which source wins. A Lambda error type outranks the message beside it. For
    // HTTP, the error's own message serves when the body gives no text, and the default when
    // neither does; a bare 429 gets its own text although a default is given. The Dominican row
    // ends the service's text with a full stop, so recognising it must not depend on the exact
    // ending.
    const std::vector<Case> cases = {
        {"GraphQL: the first error's own message",
         graphql(json::array({{{"errorType", "Validation"}, {"message", "Cliente no encontrado"}},
                              {{"message", "second"}}})),
         {}, nullptr, QStringLiteral("Cliente no encontrado")},
        {"Lambda on openShift", graphql(lambdaOn("openShift")), {}, nullptr, kOpenShift},
        {"Lambda on closeShift", graphql(lambdaOn("closeShift")), {}, nullptr, kCloseShift},
        {"Lambda on createInvoice asking a stamp", graphql(lambdaOn("createInvoice")), {}, invoiceStamped(true),
         kElectronic},
        {"Lambda on createInvoice, stamp not asked", graphql(lambdaOn("createInvoice")), {}, invoiceStamped(false),
         kNoElectronic},
        {"Lambda on createInvoice without a document", graphql(lambdaOn("createInvoice")), {}, nullptr, kNoElectronic},
        {"Lambda on another operation", graphql(lambdaOn("updateItem")), {}, nullptr, kGeneric},
        {"Lambda with a path that is not a list",
         graphql(json::array({{{"errorType", "Lambda:IllegalArgument"}, {"path", "openShift"}}})), {}, nullptr,
         kGeneric},
        {"GraphQL time-out without a message",
         graphql(json::array({{{"errorType", "Runtime.ExitError"}, {"message", ""}}})), {}, nullptr, kRuntime},
        {"GraphQL errors that are not objects fall through to the default", graphql(json::array({1, "x"})), {},
         nullptr, fallback},
        {"GraphQL message that is not text falls through", graphql(json::array({{{"message", 5}}})), {}, nullptr,
         fallback},
        {"REST: the body's message", http(422, R"({"message":"El cliente ya existe","code":1})"), {}, nullptr,
         QStringLiteral("El cliente ya existe")},
        {"REST: a body message that is not text gives the own message",
         http(400, R"({"message":{"code":3}})", QStringLiteral("Request failed with status code 400")), {}, nullptr,
         QStringLiteral("Request failed with status code 400")},
        {"REST: a body that is not JSON and no own message", http(502, "<html>Bad Gateway</html>"), {}, nullptr,
         fallback},
        {"REST: an own time-out message is kept (the own message comes first)",
         http(504, {}, QStringLiteral("Execution timed out.")), {}, nullptr, QStringLiteral("Execution timed out.")},
        {"network failure", network, {}, nullptr, kNetwork, true},
        {"bare 429", http(429, {}), {}, nullptr, kRateLimit},
        {"bare 500", http(500, {}), {}, nullptr, fallback},
        {"duplicate invoice number, Dominican Republic",
         http(400, R"({"message":"Ya existe una factura con el número ingresado."})"),
         QStringLiteral("republicaDominicana"), nullptr, invoiceNumberError},
        {"duplicate invoice number elsewhere", http(400, R"({"message":"Ya existe una factura con el número ingresado"})"),
         QStringLiteral("colombia"), nullptr, kDuplicateNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each row starts at zero, so a signal from one row is not counted in the
        // next.
        QSignalSpy announced(&ConnectionAnnouncer::instance(), &ConnectionAnnouncer::networkStatusAnnounced);
        EXPECT_EQ(handleError(c.error, {fallback, c.country, c.extraInfo}), c.expected);
        // Checked before the formError line, whose calls may announce again. It is an ASSERT
        // because at(0) below needs a recorded signal.
        ASSERT_EQ(announced.count(), c.announcesOffline ? 1 : 0);
        if (c.announcesOffline) {
            EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("offline"));
        }
        // formError is given no extra info, so handleError gets none here either: for the row with
        // a stamp both sides are expected to be kNoElectronic, not that row's kElectronic.
        EXPECT_EQ(formError(c.error, fallback, c.country), handleError(c.error, {fallback, c.country, {}}));
    }
    EXPECT_EQ(handleError(http(500, {})), QString()) << "the default message is empty by default";
}

// The dictionary entry starts in lower case, so the capital in the result must come from
// handleError: "revisa la conexión" becomes "Revisa la conexión".
TEST(HandleError, NetworkTextIsCapitalised) {
    auto& texts = tendra::Texts::instance();
    const QString previous = texts.active();
    texts.registerDictionary(QStringLiteral("zz_test"), {{QStringLiteral("networkErrorMessage"),
                                                          QStringLiteral("revisa la conexión")}});
    texts.setActive(QStringLiteral("zz_test"));
    // Left as constructed: the expected text depends on a default ServiceError being read as a
    // network failure.
    ServiceError network;
    const QString message = handleError(network);
    texts.setActive(previous);
    EXPECT_EQ(message, QStringLiteral("Revisa la conexión"));
}

// The match depends on case and exact wording: "Network Error" is routine and "network error" is
// not. Rewording a text shown to users can therefore change whether it gets logged.
TEST(HandleError, RoutineMessages) {
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("Network Error"), true},
        {QStringLiteral("Request failed: Forbidden"), true},
        {QStringLiteral("Too Many requests, slow down"), true},
        {QStringLiteral("Request failed with status code 404"), true},
        {QStringLiteral("Subscription not found"), true},
        {QStringLiteral("Revisa tu conexión a internet"), true},
        {QStringLiteral("Verifica tu conexión e intente de nuevo"), true},
        {QStringLiteral("Error: Cannot add version when database is open"), true},
        {QStringLiteral("Se debe habilitar la funcionalidad de multimoneda para usar USD"), true},
        {QStringLiteral("La imagen supera el tamaño máximo permitido"), true},
        {kGeneric, true},
        {kNetwork, false},  // "intenta", not the routine "intente"
        {kOpenShift, false},
        {QStringLiteral("El cliente ya existe"), false},
        {QStringLiteral("network error"), false},
    };
    for (const auto& [message, routine] : cases) EXPECT_EQ(isRoutineMessage(message), routine) << message.toStdString();
}

TEST(HandleError, LogsOnlyMessagesThatAreNotRoutineAndNeverTheBody) {
    servicesWarnings.clear();
    // While installed, captureWarnings takes the place of the normal output and passes nothing on,
    // so other Qt messages in this span are dropped.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    // The token sits in the same body as the message, so a log line that quoted the body instead
    // of the extracted text would contain it.
    handleError(http(400, R"({"message":"El cliente ya existe","token":"s3cr3t"})"));
    handleError(http(404, {}, QStringLiteral("Request failed with status code 404")));
    handleError(http(500, {}));  // no message, no default
    qInstallMessageHandler(previous);
    // One warning out of three calls: the 404 text is routine and the bare 500 yields an empty
    // message. It is an ASSERT because the next lines index the first entry.
    ASSERT_EQ(servicesWarnings.size(), 1u);
    EXPECT_TRUE(servicesWarnings[0].contains(QStringLiteral("El cliente ya existe")));
    EXPECT_FALSE(servicesWarnings[0].contains(QStringLiteral("s3cr3t")));
}
