#include "sale/SaleScreen.h"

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
#include "shell/ItemSearchView.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "ui/Toast.h"

#include "support/TestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
store::Context contextOf(Store& state, SettingsStore& settings, Clock& clock, services::ServiceClients& clients,
                         services::QueryCache& cache, store::LocalDatabase& db) {
    return store::Context{state, settings, clock, clients, cache, db};
}
#pragma GCC diagnostic pop

json item(const char* id, const char* name, int price, const char* barcode, std::optional<int> stock = std::nullopt) {
    json record = {{"id", id},
                   {"name", name},
                   {"status", "active"},
                   {"type", "product"},
                   {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}}},
                   {"tax", {{{"id", 1}, {"name", "IVA"}, {"percentage", "19.00"}, {"type", "IVA"}, {"status", "active"}}}},
                   {"customFields", {{{"id", 1}, {"key", "barcode"}, {"value", barcode}}}}};
    if (stock)
        record["inventory"] = {{"negativeSale", false}, {"warehouses", {{{"id", 1}, {"availableQuantity", *stock}}}}};
    return record;
}

// The sale screen of a signed-in Colombian company (no decimals) with a small catalogue stored
// locally, its search view and toasts, in a shown window.
struct SaleScreenFixture : ::testing::Test {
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
    QWidget window;
    ToastOverlay* toasts = nullptr;
    sale::SaleScreen* screen = nullptr;
    ItemSearchView* search = nullptr;

    void SetUp() override {
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<sale::ActiveInvoice>();
        state.update<AuthSlice>([](AuthSlice& a) {
            a.user = {{"id", "1"},
                      {"permissions", {{"invoices", {{"edit-discount", "allow"}, {"edit-items-prices", "allow"}}}}},
                      {"company", {{"id", "77"}, {"applicationVersion", "colombia"}, {"decimalPrecision", 0},
                                   {"currency", {{"symbol", "$"}}}}}};
        });
        state.update<AppSlice>([](AppSlice& a) {
            a.networkStatus = "offline";
            a.station = {{"id", 1}, {"idWarehouse", 1}, {"idPriceList", 1}};
        });
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });
        ASSERT_TRUE(db.itemsBulkPut(QStringLiteral("77"), {item("1", "Café", 1000, "7701"), item("2", "Pan", 500, "7702", 1)}));
        catalogue = std::make_unique<store::Catalogue>(ctx);
        catalogue->loadIndex();

        window.resize(1100, 800);
        toasts = new ToastOverlay(clock, &window);
        screen = new sale::SaleScreen(state, &db, clock, toasts, {}, &window);
        search = new ItemSearchView(state, *catalogue, clock, *toasts);
        screen->setCatalogue(search, search->searchBox());
        QObject::connect(search, &ItemSearchView::itemChosen, screen, &sale::SaleScreen::addItem);
        screen->resize(window.size());
        window.show();
        state.update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("barcode")); });
    }
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    const sale::ActiveInvoice& ticket() const { return state.get<sale::ActiveInvoice>(); }
    void scan(const char* code) {
        const auto before = ticket();
        QTest::keyClicks(search->searchBox(), QString::fromLatin1(code));
        QTest::keyClick(search->searchBox(), Qt::Key_Return);
        test::waitFor([&] { return !(ticket() == before) || toasts->count() > 0; }, 2000);
    }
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
    EXPECT_EQ(sellText(), QStringLiteral("Vender $1,904"));

    // A global discount on the chosen line.
    scan("7702");
    ASSERT_EQ(ticket().items.size(), 2u);
    button(screen, "globalDiscountButton")->click();
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("globalDiscountDialog"));
    ASSERT_TRUE(dialog);
    auto* apply = button(dialog, "applyDiscount");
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
    state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; s.searching = !s.searching; });
    EXPECT_EQ(ticket().itemsOutOfStock.size(), 1u);
    EXPECT_FALSE(screen->ticketPanel()->sellButton()->isEnabled());
    clock.advance(500);
    EXPECT_EQ(toasts->count(), 2) << "the out-of-stock toast follows the list after 500 ms";
}

}  // namespace
