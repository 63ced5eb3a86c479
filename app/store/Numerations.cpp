#include "Numerations.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Station.h"
#include "core/Store.h"

namespace tendra::store {
namespace {

using nlohmann::json;

QString text(const json& record, const char* key) { return record.is_object() ? textOf(record.value(key, json())) : QString(); }

bool flag(const json& record, const char* key) {
    if (!record.is_object()) return false;
    const json value = record.value(key, json());
    return value.is_boolean() && value.get<bool>();
}

// `subDocumentType` is a code or an object with `code`.
QString subType(const json& record) {
    const json value = record.value("subDocumentType", json());
    return value.is_object() ? textOf(value.value("code", json())) : textOf(value);
}

template <class Pred>
json filtered(const json& list, Pred keep) {
    json out = json::array();
    for (const auto& record : list) {
        if (keep(record)) out.push_back(record);
    }
    return out;
}

json ofTypes(const Store& state, std::initializer_list<const char*> types) {
    return filtered(activeNumerations(state), [&](const json& n) {
        const QString type = text(n, "documentType");
        for (const char* wanted : types) {
            if (type == QLatin1String(wanted)) return true;
        }
        return false;
    });
}

// The argentine IVA condition decides which invoice letters the company may issue.
bool argentinaAllows(const AuthSlice& auth, const json& n) {
    const QString condition = textOf(company(auth).value("ivaCondition", json()));
    const QString sub = subType(n);
    if (condition == QLatin1String("IVA_RESPONSABLE")) return sub != QLatin1String("INVOICE_C");
    if (condition == QLatin1String("UNIQUE_TRIBUTE_RESPONSABLE") || condition == QLatin1String("IVA_EXEMPT")) {
        return sub != QLatin1String("INVOICE_A") && sub != QLatin1String("INVOICE_B");
    }
    return true;
}

json stationChoice(const Store& state, const char* field, const json& list, bool withDefault) {
    const json station = state.get<AppSlice>().station;
    if (!station.is_object()) return nullptr;
    if (const auto wanted = numberOf(station.value(field, json()))) {
        for (const auto& n : list) {
            if (numberOf(n.value("id", json())) == wanted) return n;
        }
    }
    if (withDefault) {
        for (const auto& n : list) {
            if (flag(n, "isDefault")) return n;
        }
    }
    return list.size() == 1 ? list[0] : json();
}

}  // namespace

void setNumerations(NumerationsSlice& slice, const json& list) {
    slice.entities = json::object();
    slice.ids = json::array();
    if (!list.is_array()) return;
    for (const auto& record : list) {
        const QString id = text(record, "id");
        if (id.isEmpty()) continue;
        const std::string key = id.toStdString();
        if (!slice.entities.contains(key)) slice.ids.push_back(key);
        slice.entities[key] = record;
    }
}

json numerationList(const NumerationsSlice& slice) {
    json out = json::array();
    for (const auto& id : slice.ids) {
        if (id.is_string() && slice.entities.contains(id.get<std::string>())) out.push_back(slice.entities[id.get<std::string>()]);
    }
    return out;
}

json activeNumerations(const Store& state) {
    return filtered(numerationList(state.get<NumerationsSlice>()),
                    [](const json& n) { return text(n, "status") == QLatin1String("active") && flag(n, "autoincrement"); });
}

json getInvoiceTicketNumerations(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString country = tendra::country(auth);
    return filtered(ofTypes(state, {"invoice", "saleTicket"}), [&](const json& n) {
        if (country == QLatin1String("argentina")) return argentinaAllows(auth, n);
        if (country == QLatin1String("republicaDominicana") && flag(n, "isElectronic")) {
            const QString prefix = text(n, "prefix");
            return prefix == QLatin1String("E31") || prefix == QLatin1String("E32");
        }
        if (country == QLatin1String("costaRica")) return subType(n) != QLatin1String("EXPORT_INVOICE");
        return true;
    });
}

json getInvoiceNumerations(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    const QString country = tendra::country(auth);
    const json& company = tendra::company(auth);
    const json base = getInvoiceTicketNumerations(state);
    auto saleTickets = [&] { return filtered(base, [](const json& n) { return text(n, "documentType") == QLatin1String("saleTicket"); }); };
    if (country == QLatin1String("mexico") && !electronicInvoicing(auth)) return saleTickets();
    if (country == QLatin1String("peru") && textOf(company.value("regime", json())) == QLatin1String("Nuevo RUS")) return saleTickets();
    if (country == QLatin1String("spain") && electronicInvoicing(auth)) {
        const json address = company.value("address", json());
        if (address.is_object() && textOf(address.value("province", json())) == QLatin1String("Bizkaia")) {
            return filtered(base, [](const json& n) { return flag(n, "isElectronic"); });
        }
    }
    if (country == QLatin1String("republicaDominicana")) {
        return filtered(base, [](const json& n) {
            const QString code = subType(n);
            return code != QLatin1String("B15") && code != QLatin1String("B16") && code != QLatin1String("B14");
        });
    }
    return base;
}

json getCashReceiptNumerations(const Store& state) { return ofTypes(state, {"transactionIn"}); }
json getRefundNumerations(const Store& state) { return ofTypes(state, {"creditNote", "creditNoteSaleTicket"}); }
json getInventoryAdjustmentNumerations(const Store& state) {
    return filtered(numerationList(state.get<NumerationsSlice>()), [](const json& n) {
        return text(n, "documentType") == QLatin1String("inventoryAdjustment") && text(n, "status") == QLatin1String("active");
    });
}

bool isCashReceiptNumerationActive(const QString& country) {
    static const QStringList countries = {QStringLiteral("colombia"), QStringLiteral("costaRica"), QStringLiteral("peru"),
                                          QStringLiteral("republicaDominicana"), QStringLiteral("argentina")};
    return countries.contains(country);
}

bool isRefundNumerationActive(const QString& country) {
    return isCashReceiptNumerationActive(country) || country == QLatin1String("spain");
}

json getElectronicNumerations(const Store& state) {
    return filtered(activeNumerations(state), [](const json& n) { return flag(n, "isElectronic"); });
}

json stationInvoiceNumberNumeration(const Store& state) {
    return stationChoice(state, "idInvoiceNumberTemplate", ofTypes(state, {"invoice"}), false);
}

json stationFENumberTemplate(const Store& state) {
    const json station = state.get<AppSlice>().station;
    if (!station.is_object()) return nullptr;
    const json electronic = getElectronicNumerations(state);
    json wanted = station.value("idFENumberTemplate", json());
    if (wanted.is_null()) {
        const json settings = company(state.get<AuthSlice>()).value("settings", json());
        wanted = settings.is_object() ? settings.value("automationElectronicInvoiceIdResolution", json()) : json();
    }
    if (const auto id = numberOf(wanted)) {
        for (const auto& n : electronic) {
            if (numberOf(n.value("id", json())) == id) return n;
        }
    }
    return electronic.empty() ? json() : electronic[0];
}

json stationInvoiceNumeration(const Store& state) {
    return stationChoice(state, "idNumberTemplate", getInvoiceNumerations(state), false);
}
json stationCashReceiptNumeration(const Store& state) {
    return stationChoice(state, "idCashReceiptNumberTemplate", getCashReceiptNumerations(state), true);
}
json stationRefundNumeration(const Store& state) {
    return stationChoice(state, "idRefundNumberTemplate", getRefundNumerations(state), true);
}

}  // namespace tendra::store
