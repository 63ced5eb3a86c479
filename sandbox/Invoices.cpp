/*
 * Turns an invoice request into a stored document, with its number, totals, month income, shift
 * and optional stamp. Invoices::create first looks for a document with the same id, then runs the
 * refusals, and only after them takes a number and updates the company. The document starts as a
 * copy of the request and is overwritten field by field before it is stored. One mutex covers the
 * sequence from lookup to write, so calls on the same object run one after another.
 */
#include "Invoices.h"

#include "Service.h"
#include "Sessions.h"
#include "Shifts.h"
#include "Stamps.h"
#include "Storage.h"
#include "graphql/GraphQL.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

#include <any>
#include <cmath>

namespace tendra::sandbox {
namespace {

using nlohmann::json;

// Reads a number or a numeric string: "12.5" gives 12.5. Text that does not parse, such as "12,5",
// and other kinds count as 0 instead of failing.
double amount(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

// Keeps six decimals, which removes binary noise from sums: 0.1 + 0.2 becomes 0.3.
double rounded(double v) { return std::round(v * 1'000'000.0) / 1'000'000.0; }

}  // namespace

// Everything but the date derives from a hash of company id, document id and full number, so the
// same three values give the same codes.
json electronicStamp(const json& company, const json& numeration, const json& invoice) {
    const std::string seed = textOf(company.value("id", json())) + "/" + textOf(invoice.value("id", json())) + "/" +
                             textOf(numeration.value("fullNumber", json()));
    // SHA-384 gives 48 bytes, hence 96 hex digits: enough for the longest code below, while the
    // shorter ones are prefixes of it.
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(seed), QCryptographicHash::Sha384).toHex().toStdString();
    json stamp = json::object();
    stamp["legalStatus"] = "STAMPED_AND_ACCEPTED";
    stamp["cufe"] = digest.substr(0, 96);
    // Groups the first 32 digits as 8-4-4-4-12; each offset is the sum of the lengths before it
    // (0, 8, 12, 16, 20).
    stamp["uuid"] = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" + digest.substr(16, 4) +
                    "-" + digest.substr(20, 12);
    stamp["cae"] = digest.substr(0, 14);
    stamp["securityCode"] = digest.substr(0, 6);
    stamp["barCodeContent"] = "https://sandbox.invalid/document?cufe=" + digest.substr(0, 96);
    stamp["date"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return stamp;
}

// Creates the document or returns the one already stored under this id. Refusals are thrown as
// gql::Error.
json Invoices::create(const std::string& companyId, const json& input) {
    if (!input.is_object()) throw gql::Error("invoice is required", "ValidationError");
    const std::string id = textOf(input.value("id", json()));
    if (id.empty() || id.size() > 64) throw gql::Error("invoice.id is required", "Lambda:IllegalArgument");

    // One creation per id, even when two calls cross.
    std::lock_guard lock(m_mutex);
    // This comes before the checks, so a repeated call gets the stored document back even if its
    // other members differ, and neither the number nor the income moves again.
    if (auto existing = m_storage.get("invoices", companyId, id)) return *existing;

    json company = m_storage.get("companies", "_", companyId).value_or(json::object());
    // Without a check set through setInputCheck, the request goes straight on to the tests below.
    if (m_check) {
        if (auto refusal = m_check(company, input)) throw gql::Error(*refusal, "Lambda:IllegalArgument");
    }
    const json client = input.value("client", json());
    // The client may be an object with an id or the bare id.
    const std::string clientId = textOf(client.is_object() ? client.value("id", json()) : client);
    if (clientId.empty() || !m_storage.get("contacts", companyId, clientId)) {
        throw gql::Error("El cliente de la factura no existe", "NotFound");
    }
    const json items = input.value("items", json());
    if (!items.is_array() || items.empty()) throw gql::Error("La factura no tiene productos", "ValidationError");

    json numeration = json();
    const json templateRef = input.value("numberTemplate", json());
    const json numerationId = templateRef.is_object() ? templateRef.value("id", json()) : json();
    // The number is taken after the refusals above, so a request they reject does not use one up.
    // Without a template id, numeration stays null.
    if (!textOf(numerationId).empty()) {
        numeration = m_service.takeInvoiceNumber(companyId, numerationId);
        numeration["id"] = numerationId;
        const auto stored = m_storage.get("numerations", companyId, textOf(numerationId)).value_or(json::object());
        numeration["formattedNumber"] = numeration["fullNumber"];
        numeration["isElectronic"] = stored.value("isElectronic", false);
        numeration["resolution"] = stored.value("resolution", json());
    }

    const double total = amount(input.value("total", json()));
    double paid = 0;
    for (const json& payment : input.value("payments", json::array())) {
        if (payment.is_object()) paid += amount(payment.value("amount", json()));
    }
    // Must be counted before the new document is stored, or it would never be zero.
    const bool first = m_storage.count("invoices", companyId) == 0;

    // The month's income: reset when the month changed.
    const QString month = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
    json income = company.value("monthIncome", json::object());
    // Months are compared in UTC, so the change of month follows UTC and not the company's
    // timezone.
    if (!income.is_object() || income.value("month", std::string()) != month.toStdString()) {
        income = {{"month", month.toStdString()}, {"income", 0}, {"invoices", 0}};
    }
    // With 100.5 already counted and a total of 20.25, the month's income becomes 120.75.
    income["income"] = rounded(amount(income.value("income", json())) + total);
    income["invoices"] = income.value("invoices", 0) + 1;
    company["monthIncome"] = income;
    m_storage.put("companies", "_", companyId, company);

    // Members of the request that are not overwritten below reach the stored document unchanged.
    json created = input;
    created["id"] = id;
    // The service names the company's charge a document carries `idCharge`.
    if (auto charges = created.find("additionalCharges"); charges != created.end() && charges->is_array()) {
        for (json& charge : *charges) {
            // An idCharge that was sent is kept; otherwise the charge's own id is copied.
            if (charge.is_object() && !charge.contains("idCharge")) charge["idCharge"] = charge.value("id", json());
        }
    }
    created["status"] = "open";
    created["numberTemplate"] = numeration;
    // Replaces the client reference by the full contact record, as it is at this moment.
    created["client"] = m_storage.get("contacts", companyId, clientId).value_or(json{{"id", clientId}});
    created["total"] = total;
    // The paid amount is capped at the total and the balance never falls below zero. For a total
    // of 100, payments of 60 and 50 give 100 paid and 0 due; a single payment of 30 gives 30 and
    // 70.
    created["totalPaid"] = rounded(std::min(paid, total));
    created["balance"] = rounded(std::max(0.0, total - paid));
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    created["createdAt"] = now.toStdString();
    created["datetime"] = input.value("timestamp", json(now.toStdString()));
    created["firstInvoice"] = first;
    created["monthIncome"] = income;
    created["provisionalTicket"] = input.value("provisionalTicket", json());
    created["retentions"] = json::array();
    // The document belongs to the open shift of its station (none: no shift).
    const auto shift = openShiftOf(m_storage, companyId, stationIdOf(input));
    created["idShift"] = shift ? shift->value("idLocal", json()) : json();
    const json stampRequest = input.value("stamp", json());
    const bool stamped = stampRequest.is_object() && stampRequest.value("generateStamp", false) == true;
    if (stamped) {
        // The common stamp, then what each country's tax authority adds (codes, QR contents,
        // dates, authorization data) for the receipt to print.
        json stamp = electronicStamp(company, numeration, input);
        StampOptions options;
        const QTimeZone zone(QByteArray::fromStdString(textOf(company.value("timezone", json()))));
        // Uses the company's timezone when it is a valid one, else the local time of the machine.
        options.now = zone.isValid() ? QDateTime::currentDateTimeUtc().toTimeZone(zone) : QDateTime::currentDateTime();
        options.company = company;
        // Receives the document built so far, so the number, client, totals and shift must be set
        // before this call.
        const json local = stampFor(QString::fromStdString(textOf(company.value("applicationVersion", json()))), created, options);
        // Members of the local stamp replace common ones of the same name.
        if (local.is_object()) stamp.update(local);
        created["stamp"] = stamp;
    } else {
        // Without this, the stamp request copied from the input would stay in the document as if
        // it were a stamp.
        created["stamp"] = json();
    }
    m_storage.put("invoices", companyId, id, created);
    return created;
}

void Invoices::registerGraphql(gql::Schema& schema) {
    schema.mutation("createInvoice", {"invoice"}, [this](const gql::Field& field, const std::any& context) {
        const Session& session = *std::any_cast<const Session*>(context);
        // A missing argument arrives as null, which create refuses.
        return create(session.companyId, field.arguments.value("invoice", json()));
    });
}

}  // namespace tendra::sandbox
