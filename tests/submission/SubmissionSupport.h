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

    submission::DocumentRules rules() {
        submission::DocumentRules rules;
        rules.prepare = [this](store::Context&, const sale::HandOver&, bool) -> std::variant<nlohmann::json, QString> {
            return next;
        };
        rules.validate = [](store::Context&, const nlohmann::json& doc) -> std::optional<QString> {
            if (!doc.value("client", nlohmann::json()).is_object()) return QStringLiteral("La factura no tiene cliente");
            return std::nullopt;
        };
        rules.transform = [](store::Context&, const nlohmann::json& doc) {
            nlohmann::json body = nlohmann::json::object();
            for (const char* key : {"id", "idStation", "timestamp", "status", "total", "subtotal", "payments", "stamp",
                                    "provisionalTicket", "paymentMethod"})
                body[key] = doc.value(key, nlohmann::json());
            nlohmann::json items = nlohmann::json::array();
            for (const auto& line : doc.value("items", nlohmann::json::array()))
                items.push_back({{"id", line.value("id", nlohmann::json())}, {"price", line.value("price", nlohmann::json())},
                                 {"quantity", line.value("quantity", nlohmann::json())}});
            body["items"] = items;
            body["client"] = doc["client"].value("id", nlohmann::json());
            body["numberTemplate"] = {{"id", doc["numberTemplate"].value("id", nlohmann::json())}};
            return body;
        };
        return rules;
    }

private:
    static nlohmann::json base(const std::string& id, const std::string& timestamp, double total) {
        nlohmann::json doc = nlohmann::json::object();
        doc["id"] = id;
        doc["status"] = "open";
        doc["timestamp"] = timestamp;
        doc["total"] = total;
        doc["subtotal"] = total;
        doc["items"] = nlohmann::json::array({{{"id", "1"}, {"price", total}, {"quantity", "1.0000"}, {"name", "Producto"}}});
        doc["payments"] = nlohmann::json::array({{{"paymentMethod", "cash"}, {"amount", total}, {"account", nullptr}}});
        return doc;
    }
};

}  // namespace tendra::test
