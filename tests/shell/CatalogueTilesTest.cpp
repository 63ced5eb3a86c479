// The sale screen's catalogue list as the cashier sees it: stock, tags and prices on the tiles,
// the category choice, the new item button and the pictures, over the real local database and the
// stand-in's demo companies.

#include "shell/ItemSearchView.h"
#include "shell/ItemTile.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "print/ImageCache.h"
#include "sandbox/Storage.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"
#include "ui/Toast.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The braces fill the context by position, so the six values must stay in the order in which its
// members are declared. Members after them keep their defaults, which is why the
// missing-initializer warning is silenced around this function alone.
store::Context contextOf(Store& state, SettingsStore& settings, Clock& clock, services::ServiceClients& clients,
                         services::QueryCache& cache, store::LocalDatabase& db) {
    return store::Context{state, settings, clock, clients, cache, db};
}
#pragma GCC diagnostic pop

// A catalogue item priced 4400 in category `category`; `inventory` as given (null: none).
json item(const std::string& id, const std::string& name, json inventory = nullptr, json category = nullptr) {
    // The price is a list holding one object, hence the extra pair of braces. Its price list id is
    // the text "1", while the station in SetUp carries the number 1.
    json record = {{"id", id},
                   {"name", name},
                   {"reference", "REF-" + id},
                   {"status", "active"},
                   {"type", "product"},
                   {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", 4400}}}}};
    // A null leaves the key out altogether instead of storing a null under it, so "Sin inventario"
    // has no inventory at all.
    if (!inventory.is_null()) record["inventory"] = std::move(inventory);
    if (!category.is_null()) record["itemCategory"] = {{"id", category}, {"name", "x"}};
    return record;
}

// Stock of the station's warehouse "1" (and another warehouse with plenty).
json stock(json available, json negativeSale = nullptr) {
    // Ids come both as numbers and as text: warehouse 1 is a number here and "1" on the station.
    // The 90 in the other warehouse exposes a wrong pick or a sum, since stock(5) would then show
    // 90 or 95 instead of 5.
    json inventory = {{"warehouses", {{{"id", 1}, {"availableQuantity", std::move(available)}}, {{"id", "2"}, {"availableQuantity", 90}}}}};
    // Leaving negativeSale out differs from passing false: with a quantity of 0 the tile is
    // expected to show "Inv 0" in the first case and "Agotado" in the second.
    if (!negativeSale.is_null()) inventory["negativeSale"] = std::move(negativeSale);
    return inventory;
}

// Encodes a small red square in memory, so the picture test has real PNG data to serve and decode
// without a file on disk.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The catalogue view of a demo company signed in at a station of warehouse 1, with the items given
// stored in the local database.
struct CatalogueTiles : test::WithStandIn<0> {
    // Members are built in the order declared and destroyed in reverse. The directory comes first
    // because the settings file lives in it, and the context comes after everything it is built
    // from.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    AppConfig config;
    services::ServiceClients clients{network, requester, settings, config};
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    store::Context ctx = contextOf(state, settings, clock, clients, cache, db);
    std::unique_ptr<store::Catalogue> catalogue;
    // Declared after the state and the catalogue, so it is destroyed before them, along with any
    // child widgets it still owns.
    QWidget window;
    ToastOverlay* toasts = nullptr;
    // Null until open() creates it; TearDown deletes it.
    ItemSearchView* view = nullptr;
    // Set by signIn() and used by open() as the company to store the items under, so signIn() has
    // to run first.
    std::string companyId;

    void SetUp() override {
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.update<AppSlice>([](AppSlice& a) { a.station = {{"id", 1}, {"idWarehouse", "1"}, {"idPriceList", 1}}; });
        // open() puts the items straight into the database and no download runs, so the loading
        // progress is set to its end by hand.
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });
        toasts = new ToastOverlay(clock, &window);
    }
    // The view goes first, while the catalogue, state and network it was built on still exist;
    // then the requester is closed before the network under it. Deleting a null view is harmless,
    // which covers a test that stopped before open().
    void TearDown() override {
        delete view;
        requester.close();
        services::closeNetwork(network);
    }

    // Signs in the demo company of `country` (its company record and categories as the service
    // keeps them), `changes` applied to the company record.
    void signIn(const std::string& country, const std::function<void(json&)>& changes = {}) {
        // May be called again while the list is open: the tests use that to change the country or
        // the company's flags under tiles already shown. The items stay stored under the company
        // that was signed in when open() ran.
        companyId = test::demoCompany(country).id;
        json company = *stand->storage().get("companies", "_", companyId);
        if (changes) changes(company);
        state.update<AuthSlice>([&](AuthSlice& a) { a.user = {{"id", "1"}, {"company", company}}; });
        json categories = json::array();
        for (const json& c : stand->storage().list("categories", companyId)) categories.push_back(c);
        state.update<CategoriesSlice>([&](CategoriesSlice& s) { s.data = categories; });
    }
    // The items are stored before the catalogue loads its index and the view is built on it. A
    // failed ASSERT returns from this function only, not from the test that called it, so the
    // caller would go on with whatever was set up by then.
    void open(const std::vector<json>& items) {
        ASSERT_TRUE(db.itemsBulkPut(QString::fromStdString(companyId), items));
        catalogue = std::make_unique<store::Catalogue>(ctx);
        catalogue->loadIndex();
        view = new ItemSearchView(state, *catalogue, clock, *toasts, &window);
        window.resize(900, 700);
        view->resize(window.size());
        window.show();
        window.activateWindow();
        // Qt reports a focus widget only for an active window, and the category test checks where
        // the focus goes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        browse();
    }
    // An empty filter lists everything. The run finishes later, so this waits for it before the
    // caller looks at the tiles.
    void browse() {
        auto run = catalogue->filter(store::Catalogue::Filter{});
        ASSERT_TRUE(test::waitFor([&] { return run.isReady(); }));
    }
    // Finds the row by the item id kept in its user data. Rows can be rebuilt when the list
    // changes, so look the tile up again after a change rather than keeping the pointer.
    ItemTile* tile(const QString& id) const {
        for (int i = 0; i < view->list()->count(); ++i) {
            if (view->list()->item(i)->data(Qt::UserRole).toString() == id)
                return qobject_cast<ItemTile*>(view->list()->itemWidget(view->list()->item(i)));
        }
        return nullptr;
    }
    QString label(const QString& id, const char* name) const {
        const ItemTile* t = tile(id);
        // A missing tile gets its own text because an empty result means the label is absent or
        // blank. Without it, the cases expecting "" would also pass for an item that is not
        // listed.
        if (!t) return QStringLiteral("<no tile>");
        const auto* found = t->findChild<QLabel*>(QLatin1String(name));
        return found ? found->text() : QString();
    }
    QStringList shownIds() const {
        QStringList ids;
        for (int i = 0; i < view->list()->count(); ++i) ids << view->list()->item(i)->data(Qt::UserRole).toString();
        return ids;
    }
    // Counts in the order in which signIn() copied the categories, and throws when `at` is past
    // the end.
    json categoryId(int at) const { return state.get<CategoriesSlice>().data.at(at).at("id"); }
};

TEST_F(CatalogueTiles, StockShowsTheStationsQuantityOrOutOfStock) {
    signIn("colombia");
    struct Case {
        const char* id;
        json record;
        const char* shown;  // "" when the tile shows no stock
    };
    // Kits and services show "Inv 0" with the same stock that makes a product "Agotado", while a
    // record without a type is treated like a product.
    json kit = item("9", "Combo", stock(0, false));
    kit["type"] = "kit";
    json service = item("10", "Domicilio", stock(0, false));
    service["type"] = "service";
    json untyped = item("11", "Sin tipo", stock(0, false));
    untyped.erase("type");
    // Zero or less reads "Agotado" only when negativeSale is false. The text "1250.50" is read as
    // a number and shown the Colombian way as 1.250,5, without the trailing zero. No label is
    // expected when the station's warehouse is not listed or its quantity is null.
    const std::vector<Case> cases = {
        {"1", item("1", "Cinco", stock(5, false)), "Inv 5"},
        {"2", item("2", "Cero sin venta en negativo", stock(0, false)), "Agotado"},
        {"3", item("3", "Negativo sin venta en negativo", stock(-2, false)), "Agotado"},
        {"4", item("4", "Cero con venta en negativo", stock(0, true)), "Inv 0"},
        {"5", item("5", "Cero, venta en negativo por defecto", stock(0)), "Inv 0"},
        {"6", item("6", "Fracción y miles", stock("1250.50", false)), "Inv 1.250,5"},
        {"7", item("7", "Sin inventario"), ""},
        {"8", item("8", "Otra bodega", json{{"negativeSale", false}, {"warehouses", {{{"id", 2}, {"availableQuantity", 0}}}}}), ""},
        {"9", kit, "Inv 0"},
        {"10", service, "Inv 0"},
        {"11", untyped, "Agotado"},
        {"12", item("12", "Cantidad desconocida", stock(nullptr, false)), ""},
    };
    std::vector<json> items;
    for (const auto& c : cases) items.push_back(c.record);
    open(items);
    for (const auto& c : cases) {
        EXPECT_EQ(label(QString::fromLatin1(c.id), "itemStock"), QString::fromUtf8(c.shown)) << c.record.dump();
    }
}

TEST_F(CatalogueTiles, TheNoIvaDayTagNeedsTheDayActiveAndShown) {
    struct Case {
        bool active, shownOnItems, itemHasDays, tagged;
    };
    // One case meets all three conditions and each of the others turns exactly one off, so a
    // condition that is ignored fails its own row.
    const std::vector<Case> cases = {
        {true, true, true, true},
        {true, true, false, false},
        {false, true, true, false},
        {true, false, true, false},
    };
    json taggedItem = item("1", "Camiseta");
    taggedItem["hasNoIvaDays"] = true;
    signIn("colombia");
    open({taggedItem, item("2", "Pan")});
    for (const auto& c : cases) {
        // Signing in again replaces the company record in the state. The tiles have to follow that
        // change alone, as the list is not browsed again.
        signIn("colombia", [&](json& company) {
            company["isActiveNoIvaDay"] = c.active;
            company["showNoIvaDaysOnItems"] = c.shownOnItems;
        });
        const QString id = c.itemHasDays ? QStringLiteral("1") : QStringLiteral("2");
        const ItemTile* t = tile(id);
        ASSERT_NE(t, nullptr);
        const auto* tag = t->findChild<QLabel*>(QStringLiteral("itemNoIvaDayTag"));
        // The label must not exist at all when the tag does not apply; a hidden one would fail
        // here.
        EXPECT_EQ(tag != nullptr, c.tagged) << c.active << c.shownOnItems << c.itemHasDays;
        if (tag) {
            EXPECT_EQ(tag->text(), QStringLiteral("Día sin IVA"));
        }
    }
}

TEST_F(CatalogueTiles, PricesUseTheTicketsFormatOfTheCountry) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"colombia", QStringLiteral("$4.400")},
        {"mexico", QStringLiteral("$4,400.00")},
        {"spain", QStringLiteral("€4.400,00")},
    };
    signIn("colombia");
    open({item("1", "Café")});
    for (const auto& [country, price] : cases) {
        // Only the signed-in company changes; the item and its 4400 stay. Mexico and Spain show
        // two decimals and Colombia none, and Mexico swaps the separators.
        signIn(country);
        EXPECT_EQ(label(QStringLiteral("1"), "itemPrice"), price) << country;
    }
}

TEST_F(CatalogueTiles, TheCategoryChoiceNarrowsBrowsingAndSearching) {
    signIn("colombia");
    ASSERT_GE(state.get<CategoriesSlice>().data.size(), 2u);
    const json drinks = categoryId(0);
    const json bakery = categoryId(1);
    open({item("1", "Café molido", nullptr, drinks), item("2", "Café en grano", nullptr, drinks),
          item("3", "Pan de café", nullptr, bakery), item("4", "Sin categoría")});
    QComboBox* box = view->categoryBox();
    // The extra entry is "Todas" at index 0, which stands for no category.
    ASSERT_EQ(box->count(), static_cast<int>(state.get<CategoriesSlice>().data.size()) + 1);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Todas"));
    EXPECT_EQ(shownIds().size(), 4);

    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the signal is sent by hand.
    const auto choose = [&](const json& id) {
        const int at = id.is_null() ? 0 : box->findData(textOf(id));
        ASSERT_GE(at, 0);
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
    };
    // The focus starts on the list, so finding it in the search box afterwards proves that the
    // choice moved it.
    view->list()->setFocus();
    choose(drinks);
    // Item 2 comes first although it was stored second: "Café en grano" sorts before "Café
    // molido".
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == view->searchBox(); }, 2000))
        << "the keys go back to the search box";

    // A search within the category: the bakery's café is not listed.
    QTest::keyClicks(view->searchBox(), QStringLiteral("cafe"));
    // Typing only starts the debounce delay, and that runs on the virtual clock, so the search
    // waits until the clock is moved. The text is typed without its accent and still has to match
    // "Café".
    clock.advance(ItemSearchView::kDebounceMs);
    test::waitFor([&] { return state.get<store::ItemsSlice>().filters.value("text", std::string()) == "cafe"; }, 2000);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));

    choose(bakery);
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("3")}) << "the text stays, the category changes";

    choose(nullptr);
    // Three of the four: "Sin categoría" does not contain the search text, which is still in
    // force.
    EXPECT_EQ(shownIds().size(), 3) << "every café again";

    // The chosen category is deleted elsewhere: the list does not stay narrowed behind "Todas".
    choose(bakery);
    ASSERT_EQ(shownIds().size(), 1);
    state.update<CategoriesSlice>([&](CategoriesSlice& s) {
        json kept = json::array();
        for (const json& c : s.data)
            if (c.at("id") != bakery) kept.push_back(c);
        s.data = kept;
    });
    // The box falls back to "Todas" and the filter with it. The text "cafe" remains, so three
    // items are listed again, not four.
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(shownIds().size(), 3);
}

TEST_F(CatalogueTiles, NewItemNeedsAConnection) {
    signIn("colombia");
    open({item("1", "Café")});
    QSignalSpy asked(view, &ItemSearchView::newItemRequested);
    QPushButton* button = view->newItemButton();
    EXPECT_EQ(button->text(), QStringLiteral("Nuevo producto"));
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);

    state.update<AppSlice>([](AppSlice& a) { a.networkStatus = "offline"; });
    const QString blocked = QStringLiteral("Necesitás tener conexión para crear productos.");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), blocked);
    // Going offline shows nothing by itself; the notice waits for an attempt.
    EXPECT_FALSE(view->notice()->isVisible());
    // A disabled button emits no click, so the view has to catch the press in some other way to
    // explain the refusal.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(view->notice()->isVisible()) << "a click on the disabled button says why";
    EXPECT_EQ(view->notice()->text(), blocked);
    QTest::keyClicks(view->searchBox(), QStringLiteral("c"));
    EXPECT_FALSE(view->notice()->isVisible()) << "typing moves on";
    // This path does not go through the button, so disabling the button is not enough and the
    // request has to check the connection itself.
    view->requestNewItem();  // the shortcut
    EXPECT_EQ(asked.count(), 1) << "nothing is asked offline";
    EXPECT_EQ(view->notice()->text(), blocked);

    state.update<AppSlice>([](AppSlice& a) { a.networkStatus = "online"; });
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_FALSE(view->notice()->isVisible()) << "the refusal goes with the outage";
    view->requestNewItem();
    EXPECT_EQ(asked.count(), 2);
}

TEST_F(CatalogueTiles, TilesShowTheLastPictureOnceFetched) {
    // A picture the stand-in serves, as the service's image addresses are.
    const std::string imageId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    stand->storage().put("printImages", "_", imageId,
                         json{{"company", "1001"}, {"type", "image/png"}, {"data", pngBytes().toBase64().toStdString()}});
    const QString address = stand->baseUrl().toString() + QStringLiteral("/images/") + QString::fromStdString(imageId);
    print::ImageCache images(&network, {stand->baseUrl().toString()}, QString());

    signIn("colombia");
    json pictured = item("1", "Café");
    pictured["images"] = {{{"id", 1}, {"url", "https://elsewhere.test/old.png"}}, {{"id", 2}, {"url", address.toStdString()}}};
    // "Agua" sorts before "Café", so its failed download comes ahead of the good one and must not
    // hold it up.
    json missing = item("2", "Agua");  // listed, and so fetched, first
    missing["images"] = {{{"id", 3}, {"url", (stand->baseUrl().toString() + QStringLiteral("/images/none")).toStdString()}}};
    open({pictured, missing, item("3", "Sin foto")});
    ASSERT_NE(tile(QStringLiteral("1")), nullptr);
    EXPECT_FALSE(tile(QStringLiteral("1"))->hasThumbnail()) << "no picture source yet";

    // The first function returns the picture already at hand, the second starts a download.
    // Setting them has to bring pictures to tiles that are already listed.
    view->setImageSource([&images](const QString& source) { return images.image(source); },
                         [&images](QString source) { return images.fetch(std::move(source)); });
    // The tile is looked up on every pass and checked for null, as its row may be replaced during
    // the wait.
    ASSERT_TRUE(test::waitFor([&] { return tile(QStringLiteral("1")) && tile(QStringLiteral("1"))->hasThumbnail(); }, 5000));
    EXPECT_FALSE(tile(QStringLiteral("2"))->hasThumbnail()) << "a picture the service does not have leaves the placeholder";
    EXPECT_FALSE(tile(QStringLiteral("3"))->hasThumbnail());

    // Rebuilt rows take the picture at hand, without a second download.
    browse();
    // Checked at once, with no wait for a download, so the picture has to be there as soon as the
    // row is rebuilt.
    EXPECT_TRUE(tile(QStringLiteral("1"))->hasThumbnail());
}

}  // namespace
