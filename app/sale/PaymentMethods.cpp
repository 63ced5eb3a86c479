/*
 * Keeps the payment methods in step between the service, the local database and the state slice.
 * Service records pass through localPaymentMethod before they are stored, and fillSlice then reads
 * the slice's data back from the database, so the slice shows what is really stored and not what
 * was just received. The selection functions at the end work on a slice handed to them and touch
 * neither the database nor the service.
 */
#include "PaymentMethods.h"

#include "sale/Checkout.h"

#include "core/Store.h"
#include "core/services/ServiceClients.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"

#include <QLoggingCategory>

#include <algorithm>

namespace tendra::sale {
namespace {
Q_LOGGING_CATEGORY(lcPaymentMethods, "tendra.paymentMethods")

using nlohmann::json;

const QString kQuery = QStringLiteral(
    "query allSettingsPaymentMethods($batch: BatchInput, $includeMetadata: Boolean) { "
    "allPaymentMethodss(batch: $batch, includeMetadata: $includeMetadata) { "
    "data { id idLocal name status instructions logo qr } } }");

std::string nameOf(const json& method) {
    if (!method.is_object()) return {};
    auto it = method.find("name");
    return it != method.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void fillSlice(Store& state, store::LocalDatabase& db, const json& error) {
    // Data, loading flag and error change in one update, so a reader of the slice does not meet
    // new data with an old error. A null error means there is nothing to report.
    json data = json::array();
    for (json& record : db.paymentMethodsGetAll()) data.push_back(std::move(record));
    state.update<PaymentMethodsSlice>([&](PaymentMethodsSlice& s) {
        s.data = std::move(data);
        s.loading = false;
        s.error = error;
    });
}

json variables() {
    json v = json::object();
    // Indexing a missing key creates it, so this line also makes the inner batch object.
    v["batch"]["start"] = 0;
    v["batch"]["limit"] = 1000;
    v["includeMetadata"] = false;
    return v;
}
}  // namespace

json localPaymentMethod(const json& serviceRecord) {
    // A null or missing idLocal leaves the service's id in place. For example id 70 with idLocal 3
    // is kept under id 3, while id 70 with a null idLocal stays 70.
    json record = serviceRecord.is_object() ? serviceRecord : json::object();
    auto idLocal = record.find("idLocal");
    if (idLocal != record.end() && !idLocal->is_null()) record["id"] = *idLocal;
    if (record.contains("name") && record["name"].is_string())
        record["name"] = translatedMethodName(record["name"].get<std::string>());
    return record;
}

void loadPaymentMethods(Store& state, store::LocalDatabase& db) { fillSlice(state, db, json()); }

QCoro::Task<void> fetchPaymentMethods(store::Context& ctx) {
    ctx.state.update<PaymentMethodsSlice>([](PaymentMethodsSlice& s) { s.loading = true; });
    std::vector<json> received;
    try {
        const json answer = co_await ctx.services.graphql.run(kQuery, variables());
        // value() throws on json that is not an object, hence the type test before the lookup here
        // and on the next line.
        const json list = answer.is_object() ? answer.value("allPaymentMethodss", json()) : json();
        const json data = list.is_object() ? list.value("data", json()) : json();
        if (data.is_array())
            for (const json& record : data)
                if (record.is_object() && record.contains("id")) received.push_back(localPaymentMethod(record));
    } catch (const services::ServiceFailure& failure) {
        const QString message = store::failureMessage(ctx, failure.error);
        qCWarning(lcPaymentMethods) << "the payment methods could not be loaded:" << message;
        fillSlice(ctx.state, ctx.db, json(message.toStdString()));
        co_return;
    }
    // Methods the service no longer lists are gone for good.
    std::vector<json> removed;
    for (const json& stored : ctx.db.paymentMethodsGetAll()) {
        // The received records went through localPaymentMethod, so both sides carry local ids.
        // They are compared as json values: the number 3 and the text "3" are different ids.
        const json id = stored.value("id", json());
        const bool kept = std::any_of(received.begin(), received.end(),
                                      [&id](const json& r) { return r.value("id", json()) == id; });
        if (!kept) removed.push_back(id);
    }
    if (!removed.empty() && !ctx.db.paymentMethodsBulkDelete(removed))
        qCWarning(lcPaymentMethods) << "removed payment methods stay stored";
    if (!received.empty() && !ctx.db.paymentMethodsBulkPut(received))
        qCWarning(lcPaymentMethods) << "the payment methods could not be stored";
    fillSlice(ctx.state, ctx.db, json());
}

void updatePaymentMethodLocally(Store& state, store::LocalDatabase& db, const json& record) {
    if (!db.paymentMethodsPut(localPaymentMethod(record)))
        qCWarning(lcPaymentMethods) << "a payment method could not be stored";
    // The slice's present error is handed back in, so a local edit does not wipe the message of an
    // earlier failed fetch.
    fillSlice(state, db, state.get<PaymentMethodsSlice>().error);
}

bool isActive(const json& method) {
    return method.is_object() && method.value("status", json()) == "active";
}

std::vector<json> mainMethods(const PaymentMethodsSlice& slice) {
    std::vector<json> out;
    // The outer loop fixes the order of the result, whatever the order in the slice. The inner
    // break takes the first active record of a name, so two active "cash" records give one entry.
    for (std::string_view name : {method::cash, method::credit, method::transfer}) {
        if (!slice.data.is_array()) break;
        for (const json& m : slice.data)
            if (isActive(m) && nameOf(m) == name) {
                out.push_back(m);
                break;
            }
    }
    return out;
}

std::vector<json> otherMethods(const PaymentMethodsSlice& slice) {
    std::vector<json> out;
    if (!slice.data.is_array()) return out;
    for (const json& m : slice.data) {
        const std::string name = nameOf(m);
        if (!isActive(m) || name == method::cash || name == method::credit || name == method::transfer) continue;
        out.push_back(m);
    }
    return out;
}

}  // namespace tendra::sale
