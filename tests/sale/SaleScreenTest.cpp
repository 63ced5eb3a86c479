/*
 * Drives the sale screen as a cashier would, by typing codes, clicking buttons and editing panels,
 * then checks the ticket, the texts shown and the toasts. The fixture tests share one signed-in
 * company with two stored items: a code typed in the search box goes through the search view to
 * the screen, which adds a line to the ActiveInvoice slice, and the widgets show that slice. Tests
 * update other slices to change network, permissions or country and then look at the same screen.
 * Debounce and toast delays run on a virtual clock, while searches are awaited. The plain tests
 * call the sale functions directly, without a window.
 */
#include "sale/SaleScreen.h"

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
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "shell/ItemSearchView.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "ui/Toast.h"

#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The context is built from references to the fixture's own objects, so it must not outlive them.
// Only six values are given; any further field of the aggregate keeps its default, which is why
// the missing-initializer warning is silenced around this function.
store::Context contextOf(Store& state, SettingsStore& settings, Clock& clock, services::ServiceClients& clients,
                         services::QueryCache& cache, store::LocalDatabase& db) {
    return store::Context{state, settings, clock, clients, cache, db};
}
#pragma GCC diagnostic pop

// Builds a stored item record with a single price on list 1, IVA at 19 % and its barcode as a
// custom field, which is where a scan finds it. Leave out the stock and the record has no
// inventory at all, which is not the same as a stock of zero: Café is built that way and can be
// added repeatedly.
json item(const char* id, const char* name, int price, const char* barcode, std::optional<int> stock = std::nullopt) {
    // The extra level of braces around price, tax and customFields makes each one a JSON array
    // holding one object. With one level fewer the library would build a plain object, and the
    // record would no longer have the shape of a list.
    json record = {{"id", id},
                   {"name", name},
                   {"status", "active"},
                   {"type", "product"},
                   {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}}},
                   {"tax", {{{"id", 1}, {"name", "IVA"}, {"percentage", "19.00"}, {"type", "IVA"}, {"status", "active"}}}},
                   {"customFields", {{{"id", 1}, {"key", "barcode"}, {"value", barcode}}}}};
    // Selling below zero is switched off here, so the quantity given is a hard limit in warehouse
    // 1, the warehouse of the fixture's station.
    if (stock)
        record["inventory"] = {{"negativeSale", false}, {"warehouses", {{{"id", 1}, {"availableQuantity", *stock}}}}};
    return record;
}

// The sale screen of a signed-in Colombian company (no decimals) with a small catalogue stored
// locally, its search view and toasts, in a shown window.
struct SaleScreenFixture : ::testing::Test {
    // Members are built from top to bottom and destroyed in reverse, and many take earlier ones in
    // their constructor: the requester needs network, clock and settings, the clients need the
    // requester, and ctx needs nearly all of them. Keep this order when adding a member. The
    // settings, secrets and database files go into the temporary directory, so one test leaves
    // nothing for the next.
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
    // The window comes after the state, database and catalogue, so it and its child widgets are
    // destroyed while those still exist. The raw pointers below do not own anything: the toasts
    // and the screen are created with the window as parent, and Qt deletes them with it.
    QWidget window;
    ToastOverlay* toasts = nullptr;
    sale::SaleScreen* screen = nullptr;
    ItemSearchView* search = nullptr;

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // database that did not open. The database must be open before the items are stored
        // further down.
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // Slices are registered before the first update or read of them and before the screen is
        // built on the state. A test that needs another slice has to have it registered here too.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<sale::ActiveInvoice>();
        // Company 77 is also the key the items are stored under below, so the two must match. A
        // decimalPrecision of 0 is why the expected totals are whole amounts, and the two allowed
        // permissions let the tests edit prices and discounts until one of them denies it.
        state.update<AuthSlice>([](AuthSlice& a) {
            a.user = {{"id", "1"},
                      {"permissions", {{"invoices", {{"edit-discount", "allow"}, {"edit-items-prices", "allow"}}}}},
                      {"company", {{"id", "77"}, {"applicationVersion", "colombia"}, {"decimalPrecision", 0},
                                   {"currency", {{"symbol", "$"}}}}}};
        });
        // The fixture starts offline. The numeration test relies on this for its electronic
        // numeration, and the tests that need another status set it themselves. The station fixes
        // warehouse 1 and price list 1, the ones used in the item records.
        state.update<AppSlice>([](AppSlice& a) {
            a.networkStatus = "offline";
            a.station = {{"id", 1}, {"idWarehouse", 1}, {"idPriceList", 1}};
        });
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });
        // The items are stored before the catalogue loads its index, so that the index includes
        // them. Café has no stock record, while Pan has exactly one unit, which makes a second Pan
        // the simplest way to reach an out-of-stock refusal.
        ASSERT_TRUE(db.itemsBulkPut(QStringLiteral("77"), {item("1", "Café", 1000, "7701"), item("2", "Pan", 500, "7702", 1)}));
        catalogue = std::make_unique<store::Catalogue>(ctx);
        catalogue->loadIndex();

        window.resize(1100, 800);
        toasts = new ToastOverlay(clock, &window);
        screen = new sale::SaleScreen(state, &db, clock, toasts, {}, &window);
        search = new ItemSearchView(state, *catalogue, clock, *toasts);
        screen->setCatalogue(search, search->searchBox());
        // This connection is the only link between choosing an item in the search view and the
        // ticket. Without it a scan would find the item and no line would appear.
        QObject::connect(search, &ItemSearchView::itemChosen, screen, &sale::SaleScreen::addItem);
        screen->resize(window.size());
        window.show();
        // Scans are the default way in, so the box is put in barcode mode. The keyboard test
        // switches it to text.
        state.update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("barcode")); });
    }
    // The requester and the network are closed while the clients, state and widgets still exist,
    // since the members are destroyed only after TearDown returns.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // Returns the slice in the store and not a copy, so each call sees the current ticket. Copy it
    // into a variable to compare a before and an after.
    const sale::ActiveInvoice& ticket() const { return state.get<sale::ActiveInvoice>(); }
    // Types the code, presses Return and waits up to two seconds for an outcome, because the item
    // search does not have to finish within the key press. Either a changed ticket or a toast ends
    // the wait, so a refused scan does not use up the full time. A toast counted from an earlier
    // scan also ends it at once, so a later scan in the same test should not depend on this wait.
    void scan(const char* code) {
        // Plain auto drops the reference, so this is a copy. With a reference both sides of the
        // comparison below would be the same object and no change would ever be noticed.
        const auto before = ticket();
        QTest::keyClicks(search->searchBox(), QString::fromLatin1(code));
        QTest::keyClick(search->searchBox(), Qt::Key_Return);
        test::waitFor([&] { return !(ticket() == before) || toasts->count() > 0; }, 2000);
    }
    // Finds a button by object name at any depth, and the n-th one when several lines have a
    // button of the same name. It returns null when there are too few, so a test whose button may
    // be absent should assert on the result before clicking.
    QPushButton* button(QWidget* in, const char* name, int at = 0) {
        const auto found = in->findChildren<QPushButton*>(QString::fromLatin1(name));
        return at < found.size() ? found[at] : nullptr;
    }
    QString sellText() const { return screen->ticketPanel()->sellButton()->text(); }
};

TEST_F(SaleScreenFixture, ACashierScansEditsDiscountsAndClears) {
    EXPECT_EQ(screen->ticketPanel()->title()->text(), QStringLiteral("Factura de venta"));
    EXPECT_FALSE(screen->ticketPanel()->sellButton()->isEnabled()) << "an empty ticket cannot be sold";

    scan("7701");
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_TRUE(search->searchBox()->text().isEmpty()) << "the box is cleared for the next scan";
    // The total includes tax: 1000 plus 19 % is 1190.
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,190"));
    EXPECT_TRUE(screen->ticketPanel()->sellButton()->isEnabled());

    // Change the quantity with the plus button.
    button(screen, "increase")->click();
    EXPECT_EQ(ticket().items[0].quantity, 2);
    EXPECT_EQ(sellText(), QStringLiteral("Vender $2,380"));

    // Edit the line: a new price.
    button(screen, "lineName")->click();
    auto* panel = window.findChild<QWidget*>(QStringLiteral("lineEditPanel"));
    ASSERT_TRUE(panel);
    auto* price = panel->findChild<QLineEdit*>(QStringLiteral("editPrice"));
    price->setText(QStringLiteral("800"));
    button(panel, "editSave")->click();
    EXPECT_EQ(ticket().items[0].price, 800);
    EXPECT_TRUE(ticket().items[0].priceModified);
    // Two units at the new price make 1600, and 19 % IVA brings that to 1904. The edit changes the
    // price of the line and leaves its quantity of 2 alone.
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,904"));

    // A global discount on the chosen line.
    scan("7702");
    ASSERT_EQ(ticket().items.size(), 2u);
    button(screen, "globalDiscountButton")->click();
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("globalDiscountDialog"));
    ASSERT_TRUE(dialog);
    auto* apply = button(dialog, "applyDiscount");
    // Apply stays disabled until a line is checked and a percentage is typed. Row 1 of the list is
    // Pan, the second line of the ticket, so Café must keep a discount of 0.
    EXPECT_FALSE(apply->isEnabled());
    dialog->findChild<QListWidget*>(QStringLiteral("discountLines"))->item(1)->setCheckState(Qt::Checked);
    dialog->findChild<QLineEdit*>(QStringLiteral("discountPercent"))->setText(QStringLiteral("10"));
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_EQ(ticket().items[0].discount, 0);
    EXPECT_EQ(ticket().items[1].discount, 10);
    // 1600 + 450 before tax, IVA 19 % of each.
    EXPECT_EQ(sellText(), QStringLiteral("Vender $2,440"));
    auto* summary = screen->ticketPanel()->summary();
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->findChild<QLabel*>(QStringLiteral("summaryDiscount"))->text(), QStringLiteral("-$50"));

    // Without the right to discount, the dialog does not open and nothing changes.
    state.update<AuthSlice>([](AuthSlice& a) { a.user["permissions"]["invoices"]["edit-discount"] = "deny"; });
    // Objects given to deleteLater are deleted when control returns to the event loop, which the
    // test body does not do by itself. Flushing those deletions here clears away the dialog used
    // above before the search for open ones. Since one may still exist without being shown, the
    // loop checks visibility and not absence.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto before = ticket();
    button(screen, "globalDiscountButton")->click();
    for (auto* open : window.findChildren<QDialog*>(QStringLiteral("globalDiscountDialog")))
        EXPECT_FALSE(open->isVisible()) << "no discount dialog opens";
    EXPECT_EQ(ticket(), before);

    // Clear after confirming.
    button(screen, "clearTicket")->click();
    auto* confirm = window.findChild<QDialog*>(QStringLiteral("clearTicketDialog"));
    ASSERT_TRUE(confirm);
    button(confirm, "confirmClear")->click();
    EXPECT_TRUE(ticket().items.empty());
    EXPECT_FALSE(screen->ticketPanel()->sellButton()->isEnabled());
    EXPECT_FALSE(summary->isVisible());
}

// A refused price must change nothing: the line keeps 1000 and stays unmarked as modified, and the
// panel stays open with an error. The inputs cover an empty text, spaces, letters, two decimal
// commas and a negative amount.
TEST_F(SaleScreenFixture, ABlankOrMistypedPriceIsRefused) {
    scan("7701");
    for (const char* typed : {"", "  ", "abc", "12,5,0", "-100"}) {
        button(screen, "lineName")->click();
        auto* panel = window.findChild<QWidget*>(QStringLiteral("lineEditPanel"));
        ASSERT_TRUE(panel);
        panel->findChild<QLineEdit*>(QStringLiteral("editPrice"))->setText(QString::fromLatin1(typed));
        button(panel, "editSave")->click();
        EXPECT_EQ(ticket().items[0].price, 1000) << "'" << typed << "'";
        EXPECT_FALSE(ticket().items[0].priceModified) << "'" << typed << "'";
        auto* error = panel->findChild<QLabel*>(QStringLiteral("editError"));
        EXPECT_FALSE(error->isHidden()) << "'" << typed << "'";
        EXPECT_EQ(error->text(), QStringLiteral("Escribe el precio con números, por ejemplo 1500 o 1500,50"));
        EXPECT_TRUE(panel->isVisible()) << "the panel stays open to correct it";
        panel->close();
        // Deletes the closed panel before the next round. findChild returns the first match by
        // name, so a panel still awaiting deletion could be found in place of the newly opened
        // one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A quantity that is not a number does not remove the line either.
    button(screen, "lineName")->click();
    auto* panel = window.findChild<QWidget*>(QStringLiteral("lineEditPanel"));
    ASSERT_TRUE(panel);
    panel->findChild<QLineEdit*>(QStringLiteral("editQuantity"))->setText(QStringLiteral("dos"));
    button(panel, "editSave")->click();
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_EQ(ticket().items[0].quantity, 1);
    // The same panel is used again after the refusal, which shows that a failed save can be
    // corrected in place. The comma is read as the decimal separator, so 1500,5 becomes 1500.5 and
    // is kept exactly, although the company shows amounts without decimals.
    panel->findChild<QLineEdit*>(QStringLiteral("editQuantity"))->setText(QStringLiteral("2"));
    panel->findChild<QLineEdit*>(QStringLiteral("editPrice"))->setText(QStringLiteral("1500,5"));
    button(panel, "editSave")->click();
    EXPECT_EQ(ticket().items[0].price, Decimal::parse("1500.5").value());
    EXPECT_EQ(ticket().items[0].quantity, 2);
    EXPECT_TRUE(ticket().items[0].priceModified);
}

// Follows one picker through the states a numeration can be in. The ticket has no numeration of
// its own during the test, so the station's template decides which one applies, and changing the
// station or the network status is enough to change the field and its notice.
TEST_F(SaleScreenFixture, TheNumerationPickerOffersOnlyUsableNumerationsAndSaysWhyNot) {
    // The end date is taken from the company's date on the virtual clock, not from the machine's
    // date. Fixing the zone to UTC makes yesterday the same day wherever the test runs.
    clock.setTimeZone(QTimeZone::utc());
    const QString yesterday = clock.companyNow().date().addDays(-1).toString(Qt::ISODate);
    const json pos = {{"id", "1"}, {"name", "POS"}, {"documentType", "saleTicket"}, {"status", "active"},
                      {"autoincrement", true}, {"nextInvoiceNumber", 10}, {"maxInvoiceNumber", 100}};
    const json expired = {{"id", "2"}, {"name", "Vencida"}, {"documentType", "saleTicket"}, {"status", "active"},
                          {"autoincrement", true}, {"endDate", yesterday.toStdString()}};
    const json electronic = {{"id", "3"}, {"name", "FE"}, {"documentType", "invoice"}, {"isElectronic", true},
                             {"status", "active"}, {"autoincrement", true}};
    state.update<store::NumerationsSlice>([&](store::NumerationsSlice& s) {
        store::setNumerations(s, json::array({pos, expired, electronic}));
    });
    state.update<AppSlice>([](AppSlice& a) { a.station["idNumberTemplate"] = "1"; });
    scan("7701");

    sale::TicketPanel* panel = screen->ticketPanel();
    QComboBox* picker = panel->numerationOption();
    ASSERT_FALSE(picker->isHidden());
    // The text and enabled state of one row of the picker, read in advance so the checks below can
    // go by position.
    struct Entry {
        QString text;
        bool enabled;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < picker->count(); ++i) {
        const auto* model = picker->model();
        // A combo box has no direct call to ask whether a row is enabled, so the flag is read from
        // its model. Headings and blocked numerations are both rows without this flag.
        entries.push_back({picker->itemText(i), (model->flags(model->index(i, 0)) & Qt::ItemIsEnabled) != 0});
    }
    const QString expiredReason = store::blockMessage({"NUMERATION_EXPIRED", "numerationExpired"});
    const QString offlineReason = store::blockMessage({"NUMERATION_ELECTRONIC_OFFLINE", "numerationElectronicOffline"});
    // The rows are a heading, POS, Vencida, a second heading and FE. The checks go by these
    // positions, so another numeration in the setup would shift them.
    ASSERT_EQ(entries.size(), 5u) << "two groups with their headings";
    EXPECT_FALSE(entries[0].enabled) << "a heading is not a numeration";
    EXPECT_EQ(entries[1].text, QStringLiteral("POS"));
    EXPECT_TRUE(entries[1].enabled);
    EXPECT_EQ(entries[2].text, QStringLiteral("Vencida — ") + expiredReason);
    EXPECT_FALSE(entries[2].enabled);
    EXPECT_FALSE(entries[3].enabled);
    EXPECT_EQ(entries[4].text, QStringLiteral("FE — ") + offlineReason) << "electronic while offline, without offline issuing";
    EXPECT_FALSE(entries[4].enabled);
    EXPECT_EQ(picker->currentText(), QStringLiteral("POS"));
    EXPECT_TRUE(panel->numerationNotice()->isHidden());

    // However it is reached, a blocked numeration is not taken.
    Q_EMIT picker->activated(2);
    EXPECT_TRUE(ticket().numeration.is_null());
    EXPECT_EQ(picker->currentText(), QStringLiteral("POS"));

    // The station's numeration expires: the field is in error, the notice says why and where to ask.
    std::vector<QUrl> opened;
    // The hook records the address in a local list, so the click on the help button does not open
    // a browser. The list is captured by reference and lives only as long as the test body.
    sale::NumerationHooks hooks;
    hooks.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
    screen->setNumerationHooks(hooks);
    state.update<AppSlice>([](AppSlice& a) { a.station["idNumberTemplate"] = "2"; });
    EXPECT_EQ(picker->property("tone").toString(), QStringLiteral("error"));
    EXPECT_EQ(picker->toolTip(), expiredReason);
    QWidget* notice = panel->numerationNotice();
    ASSERT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("numerationNoticeTitle"))->text(), expiredReason);
    auto* help = notice->findChild<QPushButton*>(QStringLiteral("numerationHelp"));
    ASSERT_FALSE(help->isHidden());
    help->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://ayuda.tendra.com/co/resoluciones-vencidas")));

    // Offline with offline electronic issuing: an electronic sale becomes a provisional ticket.
    state.update<AuthSlice>([](AuthSlice& a) { a.user["company"]["localSettings"] = {{"enabledTicketOffline", true}}; });
    state.update<AppSlice>([](AppSlice& a) { a.station["idNumberTemplate"] = "3"; });
    EXPECT_TRUE(picker->property("tone").toString().isEmpty());
    ASSERT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("numerationNoticeTitle"))->text(),
              tx(QStringLiteral("provisionalTicketCreationWarning.title")));
    EXPECT_TRUE(help->isHidden());

    // Back online: nothing to say. Online with the service marked unavailable: blocked again.
    state.update<AppSlice>([](AppSlice& a) { a.networkStatus = "online"; });
    EXPECT_TRUE(notice->isHidden());
    // Offline issuing is still enabled at this point, so that setting lifts the block only for the
    // offline status and not for the intermittent one.
    state.update<AppSlice>([](AppSlice& a) { a.networkStatus = "intermittent"; });
    ASSERT_FALSE(notice->isHidden());
    EXPECT_EQ(picker->toolTip(),
              store::blockMessage({"NUMERATION_ELECTRONIC_INTERMITENCE_ERROR", "numerationElectronicIntermitenceError"}));
}

// The first scan takes the only unit of Pan and the second is refused with a toast. The refusal
// must leave the line at quantity 1 and not add a second line.
TEST_F(SaleScreenFixture, TwoScansOfTheLastUnitMakeOneLine) {
    scan("7702");
    scan("7702");
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_EQ(ticket().items[0].quantity, 1);
    EXPECT_EQ(toasts->count(), 1) << "the second scan says the product is out of stock";

    // The stock changes in the cache: the line follows it and the sell button stops.
    json bread = *db.itemsGet(QStringLiteral("2"));
    bread["inventory"]["warehouses"][0]["availableQuantity"] = 0;
    ASSERT_TRUE(catalogue->put(bread));
    // loadingPercent is already 100, so flipping searching is what makes the slice differ from its
    // earlier value. The update is how the ticket learns that the stored stock has changed.
    state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; s.searching = !s.searching; });
    EXPECT_EQ(ticket().itemsOutOfStock.size(), 1u);
    EXPECT_FALSE(screen->ticketPanel()->sellButton()->isEnabled());
    // The toast waits on the virtual clock, so advancing it by 500 ms is enough and no real time
    // passes. The count goes from 1 to 2 because the toast of the refused scan is still there.
    clock.advance(500);
    EXPECT_EQ(toasts->count(), 2) << "the out-of-stock toast follows the list after 500 ms";
}

}  // namespace

namespace {

// Checks the wording of refusals using the sale functions alone. Each combo takes two breads and
// four are in stock, so two combos use them all. A third combo is refused with the maximum of 4 /
// 2 = 2, and a single bread is refused as sold out, because the breads inside the combos count
// against the same stock.
TEST(SaleToasts, RefusalsReadAsTheCashierSeesThem) {
    sale::TicketContext ctx;
    ctx.warehouseId = "1";
    const json bread = {{"id", "5"}, {"name", "Pan"}, {"type", "product"},
                        {"inventory", {{"negativeSale", false}, {"warehouses", {{{"id", 1}, {"availableQuantity", 4}}}}}}};
    const json combo = {{"id", "50"}, {"name", "Desayuno"}, {"type", "kit"}, {"subitems", {{{"item", bread}, {"quantity", 2}}}}};
    sale::ActiveInvoice ticket;
    ASSERT_TRUE(sale::addItem(ticket, ctx, sale::lineFromJson(combo)).applied);
    ASSERT_TRUE(sale::addItem(ticket, ctx, sale::lineFromJson(combo)).applied);
    // An item to add to the full ticket and the toast expected for it. A refused add leaves the
    // ticket as it was, so the cases can share one ticket and come in either order.
    struct Case {
        json item;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {combo, "Puedes vender máximo 2 combos",
         "Tu combo Desayuno tiene productos con esa cantidad disponible y la “venta en negativo” desactivada."},
        {bread, "El producto se agotó",
         "Revisa si tienes compras por registrar o edita el producto y actívale la opción de “Venta en negativo”"},
    };
    for (const auto& c : cases) {
        const auto result = sale::addItem(ticket, ctx, sale::lineFromJson(c.item));
        ASSERT_FALSE(result.applied);
        const ToastMessage toast = sale::toastOf(*result.notice);
        EXPECT_EQ(toast.title, QString::fromUtf8(c.title));
        EXPECT_EQ(toast.text, QString::fromUtf8(c.text));
    }
    // Raising the quantity of the existing line meets the same limit of 2 but has its own wording,
    // different from that of adding the combo again.
    const auto increase = sale::increaseItem(ticket, ctx, 0);
    ASSERT_FALSE(increase.applied);
    EXPECT_EQ(sale::toastOf(*increase.notice).title, QStringLiteral("¡Puedes vender máximo 2 combos! ✋"));
    EXPECT_EQ(sale::toastOf(*increase.notice).text,
              QStringLiteral("Ten en cuenta que tu Combo “Desayuno” contiene productos con ese número de unidades disponibles."));
}

// The title depends on the country and the numeration together: the same plain sale ticket has one
// title in Colombia, another in Peru, a third in Spain and Mexico and a fourth in the United
// States. A null numeration stands for a ticket that has none. The comparison is on the text key
// and not on the translated title.
TEST(SaleTitles, FollowTheNumeration) {
    const json electronicInvoice = {{"documentType", "invoice"}, {"isElectronic", true}};
    const json posTicket = {{"documentType", "saleTicket"}, {"isElectronic", false}};
    const json epos = {{"documentType", "saleTicket"}, {"isElectronic", true}, {"prefix", "EPOS"}};
    const struct {
        const char* country;
        json numeration;
        const char* key;
    } cases[] = {
        {"colombia", nullptr, "invoiceOfSale"},          {"colombia", electronicInvoice, "electronicSellInvoice"},
        {"colombia", posTicket, "posDocument"},          {"peru", posTicket, "saleTicket"},
        {"peru", json{{"documentType", "saleTicket"}, {"isElectronic", true}}, "electronicTicket"},
        {"spain", posTicket, "saleTicket.new"},          {"spain", json{{"documentType", "invoice"}}, "ordinaryInvoice"},
        {"mexico", posTicket, "saleTicket.new"},         {"mexico", json{{"documentType", "invoice"}}, "invoiceOfSale.new"},
        {"colombia", epos, "electronicPOSDocument"},     {"usa", posTicket, "invoiceOfSale"},
    };
    for (const auto& c : cases) EXPECT_EQ(sale::ticketTitle(c.country, c.numeration).first, QString::fromLatin1(c.key)) << c.country;
}

}  // namespace

namespace {

// The tip in the summary and the tip in the total must be the same amount. Turning tips on does
// not charge one: after the scan the total is still 1190, and the tip joins it once the cashier
// presses the button.
TEST_F(SaleScreenFixture, TheTipShownIsTheTipCharged) {
    state.update<AuthSlice>([](AuthSlice& a) {
        a.user["company"]["localSettings"] = {{"tipEnabled", true}, {"tipSuggested", false}};
    });
    scan("7701");
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_TRUE(ticket().tip.firstCheck);
    EXPECT_FALSE(ticket().tip.include);
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,190"));
    // No suggested percentage: the tip added is 10 %, in the summary and in the total alike.
    button(screen, "addTip")->click();
    auto* tip = screen->ticketPanel()->summary()->findChild<QLabel*>(QStringLiteral("summaryTip"));
    ASSERT_TRUE(tip);
    // The tip is 10 % of the 1000 before tax, so 100, and 1190 + 100 gives 1290. Taken on the
    // amount with tax it would have been 119.
    EXPECT_EQ(tip->text(), QStringLiteral("$100"));
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,290"));

    QSignalSpy sell(screen, &sale::SaleScreen::sellRequested);
    screen->ticketPanel()->sellButton()->click();
    EXPECT_EQ(sell.count(), 1);
}

}  // namespace

namespace {

// Prices are divided by the exchange rate of the chosen currency: 1000 / 10 is 100, and 119 with
// IVA. Going back to the company's currency must give exactly 1000 again.
TEST_F(SaleScreenFixture, AnotherCurrencyRepricesTheTicket) {
    state.update<AuthSlice>([](AuthSlice& a) {
        a.user["company"]["multicurrency"] = true;
        a.user["company"]["currency"]["code"] = "COP";
    });
    state.update<CurrenciesSlice>([](CurrenciesSlice& s) {
        s.data = json::array({{{"code", "USD"}, {"symbol", "US$"}, {"exchangeRate", 10}, {"status", "active"}}});
    });
    scan("7701");
    auto* option = screen->findChild<QComboBox*>(QStringLiteral("currencyOption"));
    ASSERT_TRUE(option);
    // The two entries are the company's own currency, at index 0, and the one active currency from
    // the slice.
    ASSERT_EQ(option->count(), 2);
    option->setCurrentIndex(1);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test
    // emits it after moving the index. The other picker tests do the same.
    Q_EMIT option->activated(1);
    EXPECT_EQ(ticket().items[0].price, 100);
    EXPECT_EQ(sellText(), QStringLiteral("Vender US$119"));
    Q_EMIT option->activated(0);
    EXPECT_EQ(ticket().items[0].price, 1000);
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,190"));
}

}  // namespace

namespace {

// The model counts its computations, and the test compares with the count at the start because
// building the screen may already have caused some. A new warehouse does recompute, since the
// stock limits depend on it, and its numeric id arrives in the context as text.
TEST_F(SaleScreenFixture, TotalsAreComputedOncePerTicketChange) {
    const int before = screen->model().recomputations();
    scan("7701");
    EXPECT_EQ(screen->model().recomputations(), before + 1) << "one add, one computation shared by every widget";
    state.update<AppSlice>([](AppSlice& a) { a.networkStatus = "online"; });
    EXPECT_EQ(screen->model().recomputations(), before + 1) << "a change the ticket does not read computes nothing";
    state.update<AppSlice>([](AppSlice& a) { a.station["idWarehouse"] = 2; });
    EXPECT_EQ(screen->model().recomputations(), before + 2);
    EXPECT_EQ(screen->model().context().warehouseId, "2");
}

}  // namespace

namespace {

// The row passed to the screen lacks subitems, so the components on the line can only come from
// the stored record with the same id. Without them the stock of the breads could not limit the
// kit.
TEST_F(SaleScreenFixture, AKitTakesItsComponentsFromTheItemStore) {
    // The stored kit holds two breads per kit; the list row the cashier taps has no components.
    json kit = {{"id", "60"}, {"name", "Desayuno"}, {"status", "active"}, {"type", "kit"},
                {"price", {{{"idPriceList", "1"}, {"price", 2000}}}},
                {"subitems", {{{"item", *db.itemsGet(QStringLiteral("2"))}, {"quantity", 2}}}}};
    json stored = *db.itemsGet(QStringLiteral("2"));
    stored["inventory"]["warehouses"][0]["availableQuantity"] = 3;
    // Storing bread again under the same id replaces it, with a stock of 3 instead of 1, so that
    // one kit of two breads fits and a second does not. The kit carries its own copy of the
    // component, so that copy is replaced as well before the kit is stored.
    ASSERT_TRUE(db.itemsBulkPut(QStringLiteral("77"), {stored}));
    kit["subitems"][0]["item"] = stored;
    ASSERT_TRUE(db.itemsBulkPut(QStringLiteral("77"), {kit}));
    json row = kit;
    row.erase("subitems");
    screen->addItem(row);
    ASSERT_EQ(ticket().items.size(), 1u);
    ASSERT_EQ(ticket().items[0].subitems.size(), 1u);
    screen->addItem(row);
    EXPECT_EQ(ticket().items[0].quantity, 1) << "a second kit needs 4 breads of the 3 in stock";
    EXPECT_EQ(toasts->count(), 1);
}

}  // namespace

// A cashier without a scanner: types a name, picks a row with the arrows, adds it with Enter; a
// scanner that types a code into the text box still adds the item by its barcode.
TEST_F(SaleScreenFixture, TheTextBoxAddsWithTheKeyboard) {
    state.update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("text")); });
    ASSERT_FALSE(search->barcodeMode());
    QLineEdit* box = search->searchBox();

    // Enter before the search pause ends still answers the text as typed.
    QTest::keyClicks(box, QStringLiteral("caf"));
    QTest::keyClick(box, Qt::Key_Return);
    test::waitFor([&] { return !ticket().items.empty(); }, 2000);
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_EQ(ticket().items[0].name, "Café");
    EXPECT_EQ(box->selectedText(), QStringLiteral("caf")) << "the next keys replace the text";

    // Both items listed (Café, Pan): the arrows pick the second row and Enter adds it, even when
    // the list is rebuilt in between (a page of the download arriving).
    box->clear();
    // Clearing the box starts a new debounce, and the list shows both items only after it has
    // passed and the search has finished. Hence the clock is moved first and the row count awaited
    // after.
    clock.advance(ItemSearchView::kDebounceMs);
    test::waitFor([&] { return search->list()->count() == 2; }, 2000);
    // There are only two rows, so the third Down has nowhere to go and stays on row 1. Up then
    // goes to row 0 and the last Down returns to row 1, which shows that the selection stops at
    // the end of the list and does not wrap around.
    for (const auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}) QTest::keyClick(box, key);
    EXPECT_EQ(search->list()->currentRow(), 1);
    // A widget has focus only while its window is active, and some test platforms never activate
    // one. The second condition keeps the check from failing there.
    EXPECT_TRUE(box->hasFocus() || !window.isActiveWindow()) << "the focus stays in the box";
    state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 99; });
    EXPECT_EQ(search->list()->currentRow(), 1) << "a rebuilt list keeps the highlighted row";
    QTest::keyClick(box, Qt::Key_Return);
    test::waitFor([&] { return ticket().items.size() == 2; }, 2000);
    ASSERT_EQ(ticket().items.size(), 2u);
    EXPECT_EQ(ticket().items[1].name, "Pan");

    // A code typed into the text box.
    box->clear();
    QTest::keyClicks(box, QStringLiteral("7701"));
    QTest::keyClick(box, Qt::Key_Return);
    test::waitFor([&] { return ticket().items[0].quantity == 2; }, 2000);
    EXPECT_EQ(ticket().items[0].quantity, 2);
    EXPECT_TRUE(box->text().isEmpty()) << "a found code leaves the box empty for the next scan";
}

// The default activity is worked out from the company when it is needed, so the effective one is
// read through the model's context. The ticket's own field is checked only after the cashier has
// picked an activity. The option is one widget that is shown or hidden as the country changes, so
// the same pointer serves for both countries.
TEST_F(SaleScreenFixture, CostaRicaPicksTheEconomicActivityOfTheSale) {
    const json activities = json::array({{{"id", "1"}, {"code", "472002"}, {"value", "Abarrotes"}, {"main", true}},
                                         {{"id", "2"}, {"code", "561004"}, {"value", "Comidas"}, {"main", false}}});
    state.update<AuthSlice>([&](AuthSlice& a) {
        a.user["company"]["applicationVersion"] = "costaRica";
        a.user["company"]["economicActivities"] = activities;
    });
    auto* option = screen->findChild<QComboBox*>(QStringLiteral("economicActivityOption"));
    ASSERT_NE(option, nullptr);
    scan("7701");
    ASSERT_FALSE(option->isHidden());
    EXPECT_EQ(option->currentText(), QStringLiteral("472002 - Abarrotes")) << "the main activity by default";
    EXPECT_EQ(sale::effectiveEconomicActivity(ticket(), screen->model().context())["code"], "472002");
    option->setCurrentIndex(1);
    Q_EMIT option->activated(1);
    EXPECT_EQ(ticket().economicActivity["code"], "561004");

    // Elsewhere there is no such option.
    state.update<AuthSlice>([](AuthSlice& a) { a.user["company"]["applicationVersion"] = "colombia"; });
    scan("7701");
    EXPECT_TRUE(option->isHidden());
}

// The station points at numeration 1, an invoice. A company in the Nuevo RUS regime cannot use it
// and gets the first sale ticket numeration, 2 and not 3, while the general regime keeps the
// station's choice. The station holds its id as a number and the numerations as text, and the two
// still have to match.
TEST(SaleContext, PeruvianRusCompaniesSellOnSaleTickets) {
    Store state;
    state.registerSlice<AppSlice>();
    registerCompanySlices(state);
    state.registerSlice<store::NumerationsSlice>();
    auto numeration = [](const char* id, const char* type) {
        return json{{"id", id}, {"name", id}, {"documentType", type}, {"status", "active"}, {"autoincrement", true}};
    };
    state.update<store::NumerationsSlice>([&](store::NumerationsSlice& s) {
        store::setNumerations(s, json::array({numeration("1", "invoice"), numeration("2", "saleTicket"), numeration("3", "saleTicket")}));
    });
    state.update<AppSlice>([](AppSlice& a) { a.station = {{"id", 1}, {"idNumberTemplate", 1}}; });
    struct Case {
        const char* regime;
        const char* expected;  // the numeration a ticket without its own uses
    };
    for (const Case& c : {Case{"Nuevo RUS", "2"}, Case{"Régimen General", "1"}}) {
        state.update<AuthSlice>([&](AuthSlice& a) {
            a.user = {{"id", "1"}, {"company", {{"id", "9"}, {"applicationVersion", "peru"}, {"regime", c.regime}}}};
        });
        const sale::TicketContext ctx = sale::ticketContext(state);
        EXPECT_EQ(sale::effectiveNumeration(sale::ActiveInvoice{}, ctx).value("id", json()), c.expected) << c.regime;
    }
}

// Goes through the header controls on one open ticket: the settings panel, the pre-invoice button
// and the numeration option. The numeration is an electronic invoice, because the export type and
// the delivery term are set on that kind of document here.
TEST_F(SaleScreenFixture, TheHeaderSetsTheSaleAndPrintsTheOpenTicket) {
    state.update<store::NumerationsSlice>([](store::NumerationsSlice& s) {
        store::setNumerations(s, json::array({{{"id", "5"}, {"name", "FE"}, {"documentType", "invoice"}, {"isElectronic", true},
                                               {"status", "active"}, {"autoincrement", true}}}));
    });
    state.update<PaymentTermsSlice>([](PaymentTermsSlice& s) {
        s.data = json::array({{{"id", "2"}, {"name", "8 días"}, {"days", 8}, {"status", "active"}},
                              {{"id", "6"}, {"name", "90 días"}, {"days", 90}, {"status", "inactive"}}});
    });
    int printed = 0;
    screen->setPreInvoicePrinter([&] { ++printed; });
    state.update<AppSlice>([](AppSlice& a) { a.station = {{"id", 1}, {"idWarehouse", 1}, {"idPriceList", 1}, {"idNumberTemplate", 5}}; });
    scan("7701");

    // The sale settings: an electronic invoice exported under CIF on an 8-day term.
    QPushButton* settingsButton = button(screen, "saleSettingsButton");
    ASSERT_NE(settingsButton, nullptr);
    ASSERT_FALSE(settingsButton->isHidden());
    settingsButton->click();
    auto* panel = window.findChild<QWidget*>(QStringLiteral("invoiceSettings"));
    ASSERT_NE(panel, nullptr);
    auto* kind = panel->findChild<QComboBox*>(QStringLiteral("invoiceType"));
    auto* delivery = panel->findChild<QComboBox*>(QStringLiteral("deliveryTerm"));
    auto* term = panel->findChild<QComboBox*>(QStringLiteral("paymentTerm"));
    ASSERT_TRUE(kind && delivery && term);
    EXPECT_TRUE(delivery->isHidden()) << "a national invoice has no delivery term";
    EXPECT_EQ(term->count(), 2) << "no term, then the active terms only";
    // Unlike activated, the change of index is signalled for calls from code too, so choosing the
    // export type is enough to reveal the delivery term. The delivery term is therefore set after
    // the type.
    kind->setCurrentIndex(kind->findData(QStringLiteral("EXPORT")));
    EXPECT_FALSE(delivery->isHidden());
    delivery->setCurrentIndex(delivery->findData(QStringLiteral("CIF")));
    // Index 0 is the empty choice and index 1 the 8-day term. The inactive 90-day term is not
    // offered.
    term->setCurrentIndex(1);
    // The panel opened with its first field taking the keys; Enter there saves.
    QWidget* focused = panel->focusWidget();
    ASSERT_TRUE(focused && panel->isAncestorOf(focused));
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(ticket().type, "EXPORT");
    EXPECT_EQ(ticket().deliveryTerm, "CIF");
    EXPECT_EQ(ticket().paymentTerm.value("days", 0), 8) << "the term is kept as its record, days included";
    EXPECT_EQ(ticket().items.size(), 1u) << "settings leave the lines alone";

    // The pre-invoice prints only for stations that keep several sales open.
    QPushButton* preInvoice = button(screen, "printPreInvoice");
    ASSERT_NE(preInvoice, nullptr);
    EXPECT_TRUE(preInvoice->isHidden());
    // The button was hidden although the ticket already had a line, so it is this station setting
    // that brings it out.
    state.update<AppSlice>([](AppSlice& a) { a.station["pendingInvoicesEnabled"] = true; });
    scan("7701");
    ASSERT_FALSE(preInvoice->isHidden());
    preInvoice->click();
    EXPECT_EQ(printed, 1);

    // Without the right to list numerations the option gives way to the reason.
    auto* locked = screen->findChild<QLabel*>(QStringLiteral("numerationPermission"));
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->isHidden());
    state.update<AuthSlice>([](AuthSlice& a) { a.user["permissions"]["number-templates"] = {{"index", "deny"}}; });
    scan("7701");
    EXPECT_FALSE(locked->isHidden());
    EXPECT_TRUE(screen->findChild<QComboBox*>(QStringLiteral("numerationOption"))->isHidden());
}

// The regime is taken from the ticket if it has one, else from the company's favourite, else from
// the first in the list. The favourite may be stored as an id, a value or a whole record. A
// company without regimes, or outside Mexico, gets null even when the ticket has a choice.
TEST(SaleContext, MexicanSalesTakeTheChosenOrFavouriteRegime) {
    const json regimes = json::array({{{"id", "1"}, {"value", "GENERAL"}, {"label", "General"}},
                                      {{"id", "2"}, {"value", "RESICO"}, {"label", "Simplificado de Confianza"}}});
    struct Case {
        const char* name;
        const char* country;
        json regimes;
        json favourite;
        json chosen;  // the ticket's regime
        json expected;
    };
    const Case cases[] = {
        {"the ticket's choice wins", "mexico", regimes, "1", "RESICO", "RESICO"},
        {"favourite by id", "mexico", regimes, "2", nullptr, "RESICO"},
        {"favourite by value", "mexico", regimes, "RESICO", nullptr, "RESICO"},
        {"favourite as a record", "mexico", regimes, json{{"value", "RESICO"}}, nullptr, "RESICO"},
        {"no favourite: the first", "mexico", regimes, "", nullptr, "GENERAL"},
        {"no regimes", "mexico", json::array(), "1", "RESICO", nullptr},
        {"outside Mexico", "colombia", regimes, "1", "RESICO", nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets a new store, so no company data from the case before can affect the
        // result.
        Store state;
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.update<AuthSlice>([&](AuthSlice& a) {
            a.user = {{"id", "1"},
                      {"company", {{"id", "9"}, {"applicationVersion", c.country}, {"regimes", c.regimes},
                                   {"localSettings", {{"favoriteRegime", c.favourite}}}}}};
        });
        sale::ActiveInvoice ticket;
        ticket.regime = c.chosen;
        EXPECT_EQ(sale::regimeSelector(ticket, sale::ticketContext(state)), c.expected) << c.name;
    }
}

// One ticket is checked against four companies. Its line carries IGIC and no IVA, so whether the
// warning appears depends on the company alone. The first case meets all three conditions, and
// each of the others breaks one: electronic invoicing, the province or the country.
TEST(SaleContext, TicketBaiCompaniesAreWarnedOfLinesWithoutIva) {
    struct Case {
        const char* name;
        const char* country;
        bool electronicInvoicing;
        const char* province;
        bool ticketBai;
    };
    const Case cases[] = {
        {"Bizkaia, electronic", "spain", true, "Bizkaia", true},
        {"Bizkaia, not electronic", "spain", false, "Bizkaia", false},
        {"another province", "spain", true, "Madrid", false},
        {"another country", "colombia", true, "Bizkaia", false},
    };
    sale::ActiveInvoice ticket;
    ticket.numeration = {{"id", "1"}, {"documentType", "invoice"}, {"isElectronic", true}};
    sale::TicketLine line;
    line.id = "1";
    line.quantity = 1;
    line.taxes.push_back(sale::taxFromJson({{"id", 3}, {"name", "IGIC"}, {"percentage", "7"}, {"type", "IGIC"}, {"status", "active"}}));
    ticket.items = {line};
    // The original lines are kept equal to the current ones, so the ticket looks like one whose
    // lines have not been altered since they were added.
    ticket.originalItems = ticket.items;
    for (const Case& c : cases) {
        Store state;
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.update<AuthSlice>([&](AuthSlice& a) {
            a.user = {{"id", "1"},
                      {"company", {{"id", "9"}, {"applicationVersion", c.country},
                                   {"settings", {{"electronicInvoicing", c.electronicInvoicing}}},
                                   {"address", {{"province", c.province}}}}}};
        });
        EXPECT_EQ(ticketBaiEnabled(state.get<AuthSlice>()), c.ticketBai) << c.name;
        const auto warnings = sale::lineWarnings(ticket, sale::ticketContext(state), 0);
        const bool warned = std::any_of(warnings.begin(), warnings.end(),
                                        [](const sale::Notice& n) { return n.titleKey == QLatin1String("noIvaWarning.items"); });
        EXPECT_EQ(warned, c.ticketBai) << c.name;
    }
}

// The code belongs to the item and not only to the ticket line, so the panel first asks the saver
// to store it and applies the edit only on success. A refusal keeps the whole edit back, the
// quantity included.
TEST_F(SaleScreenFixture, CostaRicanLinesTakeANewProductCodeOnceTheItemHasIt) {
    state.update<AuthSlice>([](AuthSlice& a) { a.user["company"]["applicationVersion"] = "costaRica"; });
    std::vector<std::pair<QString, QString>> asked;
    std::optional<QString> failure = QStringLiteral("no tienes permisos para editar productos");
    // Answers at once, within the call. The failure is captured by reference, so clearing it later
    // turns the same saver from refusing to accepting.
    screen->setProductKeySaver([&](const QString& id, const QString& key, std::function<void(std::optional<QString>)> done) {
        asked.emplace_back(id, key);
        done(failure);
    });
    scan("7701");
    screen->ticketPanel()->editLine(0);
    auto* panel = window.findChild<QWidget*>(QStringLiteral("lineEditPanel"));
    ASSERT_NE(panel, nullptr);
    auto* key = panel->findChild<QLineEdit*>(QStringLiteral("editProductKey"));
    ASSERT_NE(key, nullptr);
    key->setText(QStringLiteral("4220000000100"));
    panel->findChild<QLineEdit*>(QStringLiteral("editQuantity"))->setText(QStringLiteral("3"));
    button(panel, "editSave")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(QStringLiteral("1"), QStringLiteral("4220000000100")));
    EXPECT_FALSE(panel->findChild<QLabel*>(QStringLiteral("editError"))->isHidden()) << "the refusal is shown";
    EXPECT_EQ(ticket().items[0].quantity, 1) << "nothing of the edit is kept while the code is refused";

    failure.reset();
    // The panel still holds the typed code and the quantity of 3, so saving again needs no
    // retyping. The saver is asked a second time, because the first attempt stored nothing.
    button(panel, "editSave")->click();
    EXPECT_EQ(ticket().items[0].quantity, 3);
    ASSERT_TRUE(ticket().items[0].record);
    EXPECT_EQ(ticket().items[0].record->value("productKey", std::string()), "4220000000100");
    EXPECT_EQ(asked.size(), 2u);

    // An unchanged code is not saved again.
    screen->ticketPanel()->editLine(0);
    panel = window.findChild<QWidget*>(QStringLiteral("lineEditPanel"));
    button(panel, "editSave")->click();
    EXPECT_EQ(asked.size(), 2u);
}

// The screen is built before the language is chosen, so its labels must be set again when the
// language changes. The dictionary registered here has just the two texts that are checked.
TEST_F(SaleScreenFixture, TextsFollowTheLanguageKnownAfterTheScreenIsBuilt) {
    const QString before = Texts::instance().active();
    Texts::instance().registerDictionary(QStringLiteral("xx"), {{QStringLiteral("discount"), QStringLiteral("Rabatt")},
                                                                {QStringLiteral("newItem"), QStringLiteral("Neu")}});
    Texts::instance().setActive(QStringLiteral("xx"));
    QEvent change(QEvent::LanguageChange);
    // Only the window is sent the event. Qt passes a language change on from a widget to its
    // children, and that is how the buttons deep in the screen receive it.
    QCoreApplication::sendEvent(&window, &change);
    EXPECT_EQ(button(screen, "globalDiscountButton")->text(), QStringLiteral("Rabatt"));
    EXPECT_EQ(button(screen, "newItemButton")->text(), QStringLiteral("Neu"));
    // The active language is shared by the whole process, so it is restored for the tests that run
    // afterwards. The checks above use EXPECT, which does not leave the function on a mismatch, so
    // this line is still reached.
    Texts::instance().setActive(before);
}
