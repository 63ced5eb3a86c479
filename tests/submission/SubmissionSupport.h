/*
 * Builds sale documents as JSON and supplies the three hooks that Submission calls while paying
 * and sending. A test builds a document with one of the two sale builders and stores it in the
 * shared member; the prepare hook hands it out, validate checks that it has a client, and
 * transform turns it into the request body. Validate and transform work only on the document
 * passed to them, so documents read back from the queue go through them as well.
 */
#pragma once

// A small document builder standing in for the country document rules: a paid sale becomes the
// document the test prepared, the request body carries the common members.

#include "submission/Submission.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tendra::test {

struct SaleDocuments {
    nlohmann::json next;  // what the next payment prepares

    // A non-electronic sale of one line on the station's POS numeration.
    nlohmann::json sale(const std::string& id, const std::string& timestamp, const std::string& clientId, double total = 1000) const {
        nlohmann::json doc = base(id, timestamp, total);
        doc["client"] = {{"id", clientId}, {"name", "Cliente"}};
        doc["numberTemplate"] = {{"id", "1"}, {"isElectronic", false}, {"prefix", "POS"}};
        doc["stamp"] = {{"generateStamp", false}};
        return doc;
    }
    // An electronic sale to the walk-in client on the electronic invoice numeration.
    nlohmann::json electronic(const std::string& id, const std::string& timestamp, double total = 1000) const {
        nlohmann::json doc = base(id, timestamp, total);
        doc["client"] = {{"id", "1"}, {"name", "Consumidor final"}};
        doc["numberTemplate"] = {{"id", "3"}, {"isElectronic", true}, {"prefix", "FEV"}};
        doc["stamp"] = {{"generateStamp", true}};
        return doc;
    }

    // The prepare hook captures this object by pointer, so the object must stay alive and in place
    // for as long as the returned rules are in use.
    submission::DocumentRules rules() {
        submission::DocumentRules rules;
        // Reads the member at call time and returns a copy: a test sets it before each payment,
        // and a payment made without setting it again reuses the same document and id.
        rules.prepare = [this](store::Context&, const sale::HandOver&, bool) -> std::variant<nlohmann::json, QString> {
            return next;
        };
        rules.validate = [](store::Context&, const nlohmann::json& doc) -> std::optional<QString> {
            // A missing client reads as null and is refused, but an empty object passes.
            if (!doc.value("client", nlohmann::json()).is_object()) return QStringLiteral("La factura no tiene cliente");
            return std::nullopt;
        };
        // The request body in the service's full shape (the stand-in refuses any other), filled
        // from the document the test prepared.
        rules.transform = [](store::Context&, const nlohmann::json& doc) {
            using nlohmann::json;
            json body = json::object();
            // Members absent from the document are written as null, so the key is still present in
            // the body.
            for (const char* key : {"id", "timestamp", "status", "total", "subtotal", "paymentMethod"})
                body[key] = doc.value(key, json());
            // The first ten characters are the date: "2026-01-01 10:00:00" gives "2026-01-01". The
            // fallback covers a missing timestamp only; a null one throws.
            const std::string day = doc.value("timestamp", std::string("2026-01-01")).substr(0, 10);
            body["idStation"] = doc.value("idStation", json("1"));
            body["date"] = day;
            body["dueDate"] = day;
            // The amount received equals the total, which is why the change is zero.
            body["totalReceived"] = doc.value("total", json(0));
            body["cashReturned"] = 0;
            for (const char* key : {"termsConditions", "anotation", "type", "deliveryTerm", "operationType", "saleCondition",
                                    "saleConcept", "startDateService", "endDateService", "incomeType", "saleType",
                                    "paymentForm", "costCenter", "warehouse", "seller", "externalPayment", "station",
                                    "economicActivity"})
                body[key] = json();
            body["originApp"] = "POS";
            if (!body["paymentMethod"].is_string()) body["paymentMethod"] = json();
            json items = json::array();
            // Line names are not carried over, and a line without an id is kept with a null id.
            for (const auto& line : doc.value("items", json::array()))
                items.push_back({{"id", line.value("id", json())},
                                 {"description", json()},
                                 {"discount", json()},
                                 {"reference", json()},
                                 {"price", line.value("price", json(0))},
                                 {"tax", json::array()},
                                 {"quantity", line.value("quantity", json("1.0000"))}});
            body["items"] = items;
            json payments = json::array();
            for (const auto& p : doc.value("payments", json::array()))
                payments.push_back({{"date", day},
                                    {"amount", p.value("amount", json(0))},
                                    {"account", json()},
                                    {"paymentMethod", p.value("paymentMethod", json("cash"))},
                                    {"numberTemplate", json()},
                                    {"currency", json()}});
            body["payments"] = payments;
            // The client shrinks to its bare id, {"id": "1", "name": "Cliente"} becoming "1",
            // while the numeration stays an object holding its id. The document is const here, so
            // both keys must exist before they are indexed.
            body["client"] = doc["client"].value("id", json());
            body["numberTemplate"] = {{"id", doc["numberTemplate"].value("id", json())}};
            body["priceList"] = 0;
            body["currency"] = {{"code", json()}, {"exchangeRate", json()}};
            // Taken from the document's stamp member, not from isElectronic; without a stamp it is
            // false.
            body["stamp"] = {{"generateStamp", doc.value("stamp", json::object()).value("generateStamp", false)}};
            body["provisionalTicket"] = doc.value("provisionalTicket", json());
            return body;
        };
        return rules;
    }

private:
    // Sets neither paymentMethod nor idStation at the top level, so transform sends null and "1"
    // for them.
    static nlohmann::json base(const std::string& id, const std::string& timestamp, double total) {
        nlohmann::json doc = nlohmann::json::object();
        doc["id"] = id;
        doc["status"] = "open";
        doc["timestamp"] = timestamp;
        doc["total"] = total;
        doc["subtotal"] = total;
        // A single line of quantity one priced at the total keeps line, subtotal, total and
        // payment in agreement: 1234 appears in all four.
        doc["items"] = nlohmann::json::array({{{"id", "1"}, {"price", total}, {"quantity", "1.0000"}, {"name", "Producto"}}});
        doc["payments"] = nlohmann::json::array({{{"paymentMethod", "cash"}, {"amount", total}, {"account", nullptr}}});
        return doc;
    }
};

}  // namespace tendra::test
