/*
 * Creates items from end to end, through createItem directly and through the dialog, against a
 * service running in the same process. A test calls signIn first, since that builds the clients,
 * the context, the catalogue and the item context the rest depends on. It then compares three
 * places: what the service holds, what the local database holds, and what the user is told.
 * Asynchronous work is carried to its end by finishOn or drive on a virtual clock.
 */
#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/QueryCache.h"
#include "core/services/ReferenceLists.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "items/ItemService.h"
#include "items/NewItemDialog.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/Catalogue.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::items;
using nlohmann::json;

namespace {

// A signed-in demo company at station 1 (warehouse 1) against the in-process stand-in, with the
// real local database and catalogue cache.
struct ItemCreateFixture : test::WithStandIn<30> {
    // Declared first so that it is destroyed last: the settings, secrets and database files live
    // in this directory. The order of the other members matters in the same way, as later ones are
    // built on earlier ones.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    std::unique_ptr<store::Context> ctx;
    std::unique_ptr<store::Catalogue> catalogue;
    // Holds a plain pointer to the catalogue, so it must stay declared after it and be destroyed
    // before it.
    std::unique_ptr<ItemContext> items;
    std::string companyId;

    static void SetUpTestSuite() {
        test::WithStandIn<30>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    void SetUp() override { stand->reset(); }
    void TearDown() override {
        // Ends the network work while the members it relies on still exist.
        requester.close();
        services::closeNetwork(network);
    }

    // Brings up a signed-in station in dependency order: session, clients, database, state slices,
    // context, then the data creation needs. It returns void because the ASSERT macros require
    // that.
    void signIn(const std::string& country = "colombia") {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // The slices have to be registered before the updates below can fill them.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        // Station 1 works from warehouse 1, which decides whether a created item is also kept
        // locally.
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto fields = services::loadReferenceList(services::ReferenceList::CustomFields, *clients, cache, clock);
        const json customFields = test::finishOn(clock, fields);
        state.update<CustomFieldsSlice>([&customFields](CustomFieldsSlice& s) { s.data = customFields; });
        const json taxes = stand->storage().list("taxes", companyId);
        state.update<TaxesSlice>([&taxes](TaxesSlice& s) { s.data = taxes; });
        catalogue = std::make_unique<store::Catalogue>(*ctx);
        items = std::make_unique<ItemContext>(ItemContext{*ctx, catalogue.get()});
        // Signing in makes requests of its own. Clearing the log lets the tests count just the
        // calls they cause.
        stand->faults().clearCalls();
    }

    // Runs the whole creation on the virtual clock, so that a test can treat it as a plain call.
    CreateOutcome create(const ItemForm& form) {
        auto task = createItem(*items, form);
        return test::finishOn(clock, task);
    }

    // A simple item priced at 2500 with 5 units in the given warehouse. An empty barcode leaves
    // cf1 unset instead of storing an empty text.
    static ItemForm formWith(const QString& name, const QString& barcode, const char* warehouse) {
        ItemForm form;
        form.name = name;
        form.salePrice = Decimal(2500);
        form.price = form.salePrice;
        form.type = QStringLiteral("simple");
        if (!barcode.isEmpty()) form.customFields[QStringLiteral("cf1")] = barcode.toStdString();
        form.warehouses.push_back({json{{"id", warehouse}}, Decimal(5), std::nullopt, std::nullopt});
        return form;
    }

    // The barcode of an item the service already holds.
    std::string takenBarcode() const {
        // Takes the first barcode found in the demo data and gives an empty text when there is
        // none, which the caller has to check.
        for (const json& item : stand->storage().list("items", companyId)) {
            for (const json& field : item.value("customFields", json::array())) {
                if (field.value("key", json()) == "barcode") return field.value("value", std::string());
            }
        }
        return {};
    }
    // These two counts are compared before and after a creation to see which side has gained an
    // item.
    int serviceItems() const { return stand->storage().count("items", companyId); }
    int localItems() const { return db.itemsTotal(QString::fromStdString(companyId)); }
};

}  // namespace

TEST_F(ItemCreateFixture, ACreatedItemIsStoredHereAndFoundByItsBarcode) {
    signIn();
    // Typed in lower case with blanks around and inside. The lookups below use other spellings,
    // "Ga-2026 XYZ" and "GA-2026XYZ", and must reach the same item.
    const CreateOutcome outcome = create(formWith(QStringLiteral("Galletas de avena"), QStringLiteral(" ga-2026 xyz "), "1"));
    ASSERT_TRUE(outcome.ok) << outcome.title.toStdString();
    EXPECT_EQ(outcome.title, QStringLiteral("Directo al blanco"));
    EXPECT_EQ(outcome.text, QStringLiteral("El producto Galletas de avena ya está disponible en tu cuenta."));
    // Read as text, since the local store looks items up by a text id.
    const QString id = textOf(outcome.item.value("id", json()));
    ASSERT_FALSE(id.isEmpty());

    // In the local store under its id as text, with the stock the service gave it.
    const auto stored = db.itemsGet(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("id", json()), id.toStdString());
    // The 5 units given as initial quantity come back as available quantity.
    EXPECT_EQ(stored->at("inventory").at("warehouses").at(0).value("availableQuantity", json()), 5);
    EXPECT_EQ(stored->at("price").at(0).value("price", json()), 2500);

    // The scanner finds it here, and the service finds it by its barcode too.
    auto local = catalogue->findBarcode(QStringLiteral("Ga-2026 XYZ"));
    const auto found = test::finishOn(clock, local);
    ASSERT_TRUE(found);
    EXPECT_EQ(textOf(found->value("id", json())), id);
    // The first argument is the id of the custom field, the same 1 as in the form's cf1.
    auto remote = catalogue->itemByCustomField(QStringLiteral("1"), QStringLiteral("GA-2026XYZ"));
    const auto listed = test::finishOn(clock, remote);
    ASSERT_TRUE(listed);
    EXPECT_EQ(textOf(listed->value("id", json())), id);
    // And the catalogue shown lists it at once.
    bool shown = false;
    for (const json& row : store::rowsOf(state.get<store::ItemsSlice>())) shown = shown || textOf(row.value("id", json())) == id;
    EXPECT_TRUE(shown);
}

TEST_F(ItemCreateFixture, RefusalsWriteNothingHere) {
    signIn();
    // Baselines for the end of the test, where neither side may have grown after three refused
    // attempts.
    const int service = serviceItems();
    const int local = localItems();

    // A barcode another item carries (typed in lower case with blanks).
    const std::string taken = takenBarcode();
    ASSERT_FALSE(taken.empty());
    // The changed case and the leading blank must not make the code pass as a new one.
    CreateOutcome outcome = create(formWith(QStringLiteral("Copia"), QStringLiteral(" ") + QString::fromStdString(taken).toLower(), "1"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.title, QStringLiteral("Código de barras en uso"));
    EXPECT_EQ(outcome.text, QStringLiteral("Asegúrate de incluir un código que no esté asociado a otro ítem."));
    EXPECT_EQ(outcome.durationMs, 4000);

    // Another refusal shows the service's own message.
    outcome = create(formWith(QStringLiteral("   "), {}, "1"));
    // createItem itself lets a blank name through to the service, whose message becomes the title.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.title, QStringLiteral("El nombre del producto es obligatorio"));

    // Offline nothing is even asked.
    state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "offline"; });
    outcome = create(formWith(QStringLiteral("Sin red"), {}, "1"));
    EXPECT_TRUE(outcome.offline);
    EXPECT_EQ(outcome.title, QStringLiteral("Necesitás tener conexión para crear productos."));
    // Two calls for three attempts: the taken barcode and the blank name reached the service, the
    // offline one did not.
    EXPECT_EQ(stand->faults().count(QStringLiteral("createItem")), 2);

    EXPECT_EQ(serviceItems(), service);
    EXPECT_EQ(localItems(), local);
}

TEST_F(ItemCreateFixture, AnItemOfAnotherWarehouseIsCreatedButNotCachedHere) {
    signIn();
    const int service = serviceItems();
    // The station sells from warehouse 1, so stock in warehouse 2 makes this an item of another
    // station.
    const CreateOutcome outcome = create(formWith(QStringLiteral("Solo en la sucursal"), {}, "2"));
    ASSERT_TRUE(outcome.ok) << outcome.title.toStdString();
    // Shows that the item does exist at the service, so its absence from the local store below is
    // not a failed creation.
    EXPECT_EQ(serviceItems(), service + 1);
    EXPECT_FALSE(db.itemsGet(textOf(outcome.item.value("id", json()))));
}

TEST_F(ItemCreateFixture, TheDialogCreatesWithTheKeyboard) {
    signIn();
    QWidget window;
    window.resize(1024, 768);
    // The window must be visible, or the dialog's fields could not take the keyboard focus checked
    // below.
    window.show();
    std::vector<json> created;
    std::vector<QString> toasts;
    NewItemDialog* dialog = openNewItemDialog(
        *items, &window, [&](const json& item) { created.push_back(item); },
        [&](const ToastMessage& m) { toasts.push_back(m.title); });
    ASSERT_TRUE(dialog);
    // Turns null when the dialog is deleted, so the end of the test can watch it close without
    // touching a dead object.
    QPointer<NewItemDialog> alive(dialog);
    auto* name = qobject_cast<QLineEdit*>(dialog->field(QStringLiteral("name")));
    auto* price = qobject_cast<QLineEdit*>(dialog->field(QStringLiteral("salePrice")));
    ASSERT_TRUE(name && price);
    // Focus arrives through the event loop, so it is waited for instead of checked at once.
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == name; }, 2000)) << "the name takes the keys";

    // Enter with the price missing shows why under the field and sends nothing.
    QTest::keyClicks(name, QStringLiteral("Mate verde"));
    // Enter submits from any of the two fields used here; this time validation stops it before a
    // request is made.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog->fieldError(QStringLiteral("salePrice")), QStringLiteral("Este campo es obligatorio"));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createItem")), 0);
    EXPECT_EQ(QApplication::focusWidget(), price) << "the field to correct takes the keys";

    // While typing, a price that is not a number is pointed out.
    QTest::keyClicks(price, QStringLiteral("3x"));
    // The message appears without pressing Enter, so it comes from the check made while typing.
    EXPECT_EQ(dialog->fieldError(QStringLiteral("salePrice")), QStringLiteral("Ingresa un número válido"));
    price->clear();
    // The comma is the decimal separator: "3500,50" must reach the service as 3500.5. The valid
    // number also clears the earlier message.
    QTest::keyClicks(price, QStringLiteral("3500,50"));
    EXPECT_TRUE(dialog->fieldError(QStringLiteral("salePrice")).isEmpty());
    QTest::keyClick(price, Qt::Key_Return);
    ASSERT_TRUE(test::drive(clock, [&] { return !created.empty(); }, 60'000, 250));
    EXPECT_EQ(created[0].value("name", std::string()), "Mate verde");
    EXPECT_EQ(created[0].at("price").at(0).value("price", json()), 3500.5);
    // Exactly one message: the failed first attempt shows its error under the field and raises no
    // toast.
    EXPECT_EQ(toasts, std::vector<QString>{QStringLiteral("Directo al blanco")});
    EXPECT_TRUE(db.itemsGet(textOf(created[0].value("id", json()))));
    EXPECT_TRUE(created[0].value("inventory", json()).is_null()) << "no quantity typed: no stock to count, so it sells at once";
    EXPECT_TRUE(test::waitFor([&] { return alive.isNull(); }, 2000)) << "the dialog closes after creating";
}

TEST_F(ItemCreateFixture, EscapeCancelsAndOfflineNoDialogOpens) {
    signIn();
    QWidget window;
    window.show();
    std::vector<QString> toasts;
    // Collects the toasts of both openings, so the last check also proves that cancelling with
    // Escape showed none.
    auto toast = [&](const ToastMessage& m) { toasts.push_back(m.title); };
    NewItemDialog* dialog = openNewItemDialog(*items, &window, {}, toast);
    ASSERT_TRUE(dialog);
    QPointer<NewItemDialog> alive(dialog);
    QTest::keyClicks(dialog->field(QStringLiteral("name")), QStringLiteral("Cancelado"));
    QTest::keyClick(dialog->field(QStringLiteral("name")), Qt::Key_Escape);
    EXPECT_TRUE(test::waitFor([&] { return alive.isNull(); }, 2000));
    // The typed name is discarded without a request.
    EXPECT_EQ(stand->faults().count(QStringLiteral("createItem")), 0);

    state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "offline"; });
    // Offline the function gives no dialog and explains why through the toast.
    EXPECT_FALSE(openNewItemDialog(*items, &window, {}, toast));
    EXPECT_EQ(toasts, std::vector<QString>{QStringLiteral("Necesitás tener conexión para crear productos.")});
}

TEST_F(ItemCreateFixture, AWindowClosedDuringACreateLeavesTheItemStored) {
    signIn();
    // Owned by a pointer so that the test can destroy the window in the middle of the creation.
    auto window = std::make_unique<QWidget>();
    window->show();
    NewItemDialog* dialog = openNewItemDialog(*items, window.get(), {}, {});
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->field(QStringLiteral("name")), QStringLiteral("Pan de bono"));
    QTest::keyClicks(dialog->field(QStringLiteral("salePrice")), QStringLiteral("1200"));
    dialog->save();
    // Makes sure the request is under way; otherwise destroying the window would prove nothing.
    ASSERT_TRUE(dialog->submitting());
    window.reset();  // the dialog goes with its window while the service answers
    // Counted after the window is gone and before the clock moves on, so the extra item can only
    // come from the creation finishing without its dialog. It can finish because the context,
    // catalogue and database belong to the fixture, not to the window.
    const int local = localItems();
    ASSERT_TRUE(test::drive(clock, [&] { return localItems() == local + 1; }, 60'000, 250));
}
