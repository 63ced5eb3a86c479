/*
 * Turns a filled item form into a GraphQL mutation and carries the service's answer back into the
 * local item store. createItem runs in a fixed order: refuse when offline or when submitError
 * objects, take the rules from the state, convert the form, await the service, store the item
 * locally, then word the success message. Refusals come back as a CreateOutcome with ok left false
 * and a title to show. The local write comes only after the service has returned an item with an
 * id, and its failure is logged without undoing the success.
 */
#include "ItemService.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "store/Catalogue.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"

#include <QLoggingCategory>

namespace tendra::items {
namespace {

Q_LOGGING_CATEGORY(lcItems, "tendra.items")
using nlohmann::json;

// The item as the local store and the sale read it.
const QString kCreateItem = QStringLiteral(
    "mutation($item: ItemInput!) { createItem(item: $item) { "
    "id name description reference status type "
    "price { idPriceList name price type } "
    "tax { id name percentage type status description } "
    "inventory { unit availableQuantity unitCost initialQuantity negativeSale "
    "warehouses { id name availableQuantity minQuantity maxQuantity negativeSale initialQuantity isDefault status } } "
    "itemCategory { id name image } "
    "customFields { id name key value type status } "
    "images { id name url } "
    "subitems { item { id name type inventory { unit availableQuantity negativeSale warehouses { id availableQuantity minQuantity negativeSale } } } quantity } "
    "kitWarehouse { id name } "
    "productKey tariffHeading taxCondition { value description } predial brand model } }");

// Looks at the first error only. The code may arrive as a number or as text, so 1820 and "1820"
// both come out as "1820" and match kBarcodeInUseCode; any other shape gives an empty string,
// which sends createItem to the general error message.
QString errorCode(const services::ServiceError& error) {
    if (!error.errors.is_array() || error.errors.empty() || !error.errors[0].is_object()) return {};
    const json info = error.errors[0].value("errorInfo", json());
    // json::value throws on anything but an object, and errorInfo may be absent or null, hence the
    // check.
    const json code = info.is_object() ? info.value("code", json()) : json();
    if (code.is_number_integer()) return QString::number(code.get<long long>());
    return code.is_string() ? QString::fromStdString(code.get<std::string>()) : QString();
}

QString createItemError() {
    return tx(QStringLiteral("createItemError"), QStringLiteral("Hubo un error en la creación del producto"));
}

}  // namespace

// The result holds its own values, so it is a snapshot: later changes in the store do not reach a
// context already taken.
ItemFormContext itemFormContext(const Store& state) {
    const AuthSlice& auth = state.get<AuthSlice>();
    ItemFormContext ctx;
    ctx.country = country(auth);
    ctx.electronic = electronicInvoicing(auth);
    ctx.decimals = decimalPrecision(auth);
    ctx.customFields = state.get<CustomFieldsSlice>().data;
    const json station = state.get<AppSlice>().station;
    ctx.stationWarehouse = station.is_object() ? textOf(station.value("idWarehouse", json())) : QString();
    return ctx;
}

// Lowercase because the word lands in the middle of the success sentence. "simple", "product" and
// unknown types share the last text.
QString itemKindText(const QString& type) {
    if (type == QLatin1String("kit")) return tx(QStringLiteral("kit"), QStringLiteral("Combo")).toLower();
    if (type == QLatin1String("service")) return tx(QStringLiteral("service"), QStringLiteral("Servicio")).toLower();
    return tx(QStringLiteral("product"), QStringLiteral("producto")).toLower();
}

// The form is taken by value and lives in the coroutine, but items is a reference and is used
// again after the await, so the caller must keep it alive until the task ends.
QCoro::Task<CreateOutcome> createItem(ItemContext& items, ItemForm form) {
    store::Context& ctx = items.ctx;
    CreateOutcome outcome;
    if (ctx.state.get<AppSlice>().networkStatus == "offline") {
        outcome.offline = true;
        outcome.title = tx(QStringLiteral("offileCreatingProductBlocked"), QStringLiteral("Necesitás tener conexión para crear productos."));
        co_return outcome;
    }
    if (const auto refused = submitError(form)) {
        outcome.title = tx(refused->first);
        outcome.text = tx(refused->second);
        co_return outcome;
    }
    // One snapshot serves the conversion before the await and the error text and station test
    // after it, so a station change while the service answers does not mix two sets of rules.
    const ItemFormContext rules = itemFormContext(ctx.state);
    json variables = json::object();
    variables["item"] = transformItem(form, rules);
    json item;
    try {
        const json answer = co_await ctx.services.graphql.run(kCreateItem, variables);
        item = answer.value("createItem", json());
    } catch (const services::ServiceFailure& failure) {
        // This refusal gets its own title, text and a longer toast. Other failures fill only the
        // title, through handleError, with createItemError as the default.
        if (errorCode(failure.error) == QLatin1String(kBarcodeInUseCode)) {
            outcome.title = tx(QStringLiteral("barcodeInUse"), QStringLiteral("Código de barras en uso"));
            outcome.text = tx(QStringLiteral("barcodeInUse.message"),
                              QStringLiteral("Asegúrate de incluir un código que no esté asociado a otro ítem."));
            outcome.durationMs = 4000;
        } else {
            services::HandleErrorOptions options;
            options.defaultMessage = createItemError();
            options.country = rules.country;
            outcome.title = services::handleError(failure.error, options);
        }
        co_return outcome;
    }
    if (!item.is_object() || textOf(item.value("id", json())).isEmpty()) {
        qCWarning(lcItems) << "the service answered the item creation without an item";
        outcome.title = createItemError();
        co_return outcome;
    }

    // An item of another station is still a successful create; it is just not stored here. With
    // station warehouse "3", a product listed only in warehouse "5" is skipped, while one without
    // warehouses is kept.
    if (isItemFromStation(item, rules.stationWarehouse)) {
        if (items.catalogue) {
            // Through the catalogue, so its search index and the rows shown follow the store.
            if (items.catalogue->put(item)) {
                items.catalogue->refresh();
            } else {
                qCWarning(lcItems) << "the created item could not be stored locally";
            }
        } else if (const auto failed = ctx.db.itemsPut(textOf(company(ctx.state.get<AuthSlice>()).value("id", json())), item)) {
            qCWarning(lcItems) << "the created item could not be stored locally:" << *failed;
        }
    }
    outcome.ok = true;
    outcome.item = item;
    outcome.title = tx(QStringLiteral("itemCreatedSuccessfully"), QStringLiteral("Directo al blanco"));
    QString text = tx(QStringLiteral("itemCreatedSuccessfullyMessage"), QStringLiteral("El {} {} ya está disponible en tu cuenta."));
    // Filled left to right; a name holding "{}" is never filled again.
    qsizetype from = 0;
    for (const QString& value : {itemKindText(textOf(item.value("type", json()))), textOf(item.value("name", json()))}) {
        const qsizetype at = text.indexOf(QLatin1String("{}"), from);
        // A translation with fewer placeholders simply leaves out the remaining values.
        if (at < 0) break;
        text.replace(at, 2, value);
        // With the default text and "producto", the first "{}" is at 3, the search resumes at 3 +
        // 8 = 11, and the second is found at 12.
        from = at + value.size();
    }
    outcome.text = text;
    co_return outcome;
}

}  // namespace tendra::items
