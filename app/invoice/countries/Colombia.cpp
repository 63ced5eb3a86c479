// Colombia: DIAN codes for the means of payment, the payment form (cash or credit), the due date
// from the ticket's payment term, the station block with city and department, and stamping of
// electronic numerations. The ticket's terms travel with the document.

#include "invoice/countries/Countries.h"

#include <QString>
#include <QStringList>

namespace tendra::invoice::countries {

using nlohmann::json;

namespace {

// A text member, or null when it is missing or empty.
json textOrNull(const json& value) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value;
    return nullptr;
}

// The first value wins unless it is missing, empty or not a string, in which case the second goes
// through the same test. A station phone of "" with a company phone of "555" gives "555"; two
// unusable values give null.
json firstPresent(const json& a, const json& b) {
    json first = textOrNull(a);
    return first.is_null() ? textOrNull(b) : first;
}

class Colombia final : public CountryStrategy {
public:
    std::string_view country() const override { return "colombia"; }

    json paymentMethodCode(const std::optional<std::string>& means, const PrepareInput& in) const override {
        // Without a means of payment, an electronic sale ticket still carries an explicit code,
        // while any other document gets null. This test must come first, because the comparisons
        // below dereference `means`.
        if (!means) {
            const bool electronicPos = isElectronicNumeration(in.numeration) && documentType(in.numeration) == "saleTicket";
            return electronicPos ? json("INSTRUMENT_NOT_DEFINED") : json();
        }
        if (*means == "cash") return "CASH";
        if (*means == "debit-card") return "DEBIT_CARD";
        if (*means == "credit-card") return "CREDIT_CARD";
        if (*means == "transfer") return "DEBIT_TRANSFER";
        if (*means == "instrument-not-defined") return "INSTRUMENT_NOT_DEFINED";
        return CountryStrategy::paymentMethodCode(means, in);
    }

protected:
    void modifyPreparedInvoice(Invoice& d, const PrepareInput& in) const override {
        // Runs only when nothing was received. The client's term gives the due date first, then a
        // numeric `days` in the ticket's term replaces it, counted from the date in `in.now`.
        // Fractions are cut, so 15.9 days adds 15, and a count that does not fit an integer adds
        // 0, which means today.
        if (nothingReceived(d)) {
            d.dueDate = termDueDate(d, in);
            const json& days = member(in.ticket.paymentTerm, "days");
            if (const auto n = Decimal::fromJson(days)) {
                d.dueDate = in.now.date().addDays(n->truncate().toInt64().value_or(0)).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
            }
        }
        d.station = stationBlock(in);

        const std::string type = documentType(in.numeration);
        // The two branches draw the line for credit differently. With 40 received of 100, an
        // electronic invoice is "CREDIT" because part is still owed, but a non-electronic one is
        // "CASH" because something was received. Electronic tickets are "CASH" whatever was
        // received, and non-electronic documents of other types keep the payment form they had.
        if (in.electronic) {
            if (type == "saleTicket") d.paymentForm = "CASH";
            else d.paymentForm = receivedLessThanTotal(d) ? "CREDIT" : "CASH";
            d.stamp.generateStamp = isElectronicNumeration(in.numeration);
        } else if (type == "saleTicket" || type == "invoice") {
            d.paymentForm = nothingReceived(d) ? "CREDIT" : "CASH";
        }
    }

private:
    static json stationBlock(const PrepareInput& in) {
        const json& station = in.station;
        const json& company = in.company;
        const json& companyAddress = member(company, "address");
        json city, department;
        const json& combined = member(station, "combinedAddress");
        if (combined.is_string()) {
            const QString text = QString::fromStdString(combined.get<std::string>());
            // The capital's name holds a comma of its own.
            if (text.contains(QStringLiteral("Bogotá, D.C."))) {
                city = "Bogotá, D.C.";
                department = "Bogotá D.C.";
            } else {
                // "Medellín, Antioquia" gives the city and the department. `value()` returns an
                // empty string past the end of the list, so "Medellín" alone sets just the city
                // and leaves the department null.
                const QStringList parts = text.split(QLatin1Char(','));
                if (!parts.value(0).trimmed().isEmpty()) city = parts.value(0).trimmed().toStdString();
                if (!parts.value(1).trimmed().isEmpty()) department = parts.value(1).trimmed().toStdString();
            }
        }
        // City and department fall back to the company's address separately, so a block can pair
        // the station's city with the company's department.
        if (city.is_null()) city = textOrNull(member(companyAddress, "city"));
        if (department.is_null()) department = textOrNull(member(companyAddress, "department"));
        return {{"id", member(station, "id")},
                {"name", member(station, "name")},
                {"address", firstPresent(member(station, "address"), member(companyAddress, "address"))},
                {"city", city},
                {"phone", firstPresent(member(station, "phone"), member(company, "phone"))},
                {"email", firstPresent(member(station, "email"), member(company, "email"))},
                {"tradeName", firstPresent(member(station, "tradeName"), member(company, "tradeName"))},
                {"department", department}};
    }
};

}  // namespace

std::unique_ptr<CountryStrategy> colombia() { return std::make_unique<Colombia>(); }

}  // namespace tendra::invoice::countries
