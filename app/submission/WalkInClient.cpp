/*
 * Builds the JSON request body for the client used when a sale names no buyer. Defaults shared by
 * all countries are written first, then one branch chosen by the country key adds to, replaces or
 * removes them, so the defaults must stay above the branches. The function keeps no state and
 * sends nothing itself.
 */
#include "WalkInClient.h"

namespace tendra::submission {

using nlohmann::json;

json walkInClientBody(const QString& country, const json& company, bool electronicInvoicing, const QString& placeholderEmail) {
    json body = json::object();
    body["type"] = json::array({"client"});
    body["ignoreRepeated"] = true;
    // json::value throws on anything but an object, so a company that is null or another type
    // counts as having no address. A null address leaves the key out.
    const json address = company.is_object() ? company.value("address", json()) : json();
    if (!address.is_null()) body["address"] = address;
    const std::string c = country.toStdString();
    if (c == "costaRica") {
        body["name"] = "Cliente de contado";
        body["identificationObject"] = {{"type", "CF"}, {"number", "100000000"}};
        // An empty e-mail leaves the key out instead of sending an empty string.
        if (!placeholderEmail.isEmpty()) body["email"] = placeholderEmail.toStdString();
    } else if (c == "peru") {
        body["name"] = "Cliente general";
        body["identification"] = {{"type", "DNI"}, {"number", "00000000"}};
        // Peru sends an explicit null, even when the company has an address; Colombia removes the
        // key altogether.
        body["address"] = nullptr;
    } else if (c == "colombia") {
        body["nameObject"] = {{"firstName", "Consumidor"}, {"lastName", "final"}};
        body["identificationObject"] = {{"type", "CC"}, {"number", "222222222222"}};
        body["kindOfPerson"] = "PERSON_ENTITY";
        body["regime"] = "SIMPLIFIED_REGIME";
        body["ignoreRepeated"] = false;
        body.erase("address");
    } else if (c == "mexico") {
        body["name"] = "Público en General";
        body["identification"] = "XAXX010101000";
        // The only field that electronicInvoicing changes.
        body["regime"] = electronicInvoicing ? "SIMPLIFIED_REGIME" : "NO_REGIME";
        body["regimeObject"] = json::array({"SIMPLIFIED_REGIME"});
        body["thirdType"] = "NATIONAL";
        // Replaces the company's address whole; none of its fields are merged in.
        body["address"] = {{"country", "MEX"}, {"zipCode", "12345"}};
    } else if (c == "argentina") {
        body["name"] = "Consumidor final";
        body["identification"] = {{"type", "DNI"}, {"number", "1"}};
        body["ivaCondition"] = "FINAL_CONSUMER";
    } else if (c == "republicaDominicana") {
        body["name"] = "Consumidor final";
    } else if (c == "panama") {
        body["name"] = "Consumidor final";
        body["thirdsType"] = "FINAL_CONSUMER";
        body["kindOfPerson"] = nullptr;
    } else if (c == "spain") {
        body["name"] = "Público en general";
        body["identification"] = "X0101010Y";
        body["identificationObject"] = {{"number", "X0101010Y"}, {"type", "NIF"}};
        body["address"] = {{"city", "Madrid"}, {"province", "Madrid"}, {"address", "Calle A 123"}};
    } else {
        // Keys match exactly, case included: "Peru" would land here and get the name "POS", the
        // company's address and no identification.
        body["name"] = "POS";
    }
    // The service takes a single type, as for any client sent from this machine.
    body["type"] = "client";
    return body;
}

}  // namespace tendra::submission
