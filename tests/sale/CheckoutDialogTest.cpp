/*
 * Drives the checkout from a sale screen to the after-sale dialog with simulated keys, against an
 * in-process service and a virtual clock, and checks what is handed over for submission. The
 * fixture builds the whole chain: scanned items go into the ticket in the shared state, the sell
 * key runs the flow, the flow opens the payment dialog, and a recording coroutine stands where the
 * real submission would be. Two kinds of waiting alternate: waits for window events, and drives
 * that let virtual time pass for answers and polling. Derived fixtures swap the country to reach
 * the Spanish and Mexican rules. The tests at the end without a fixture check the message template
 * and the payment dialog on its own.
 */
#include "sale/AfterSaleDialog.h"
#include "sale/CheckoutFlow.h"
#include "sale/CheckoutNotices.h"
#include "sale/PaymentMethods.h"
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
#include "sandbox/Faults.h"
#include "sandbox/InvoiceMail.h"
#include "sandbox/ProviderPayments.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/ItemSearchView.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "store/TotalToCollect.h"
#include "ui/QrCode.h"
#include "ui/Toast.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::sale;
using nlohmann::json;

namespace {

// Builds an item record with exactly one price, one tax and one custom field, each wrapped in an
// array, which is why callers can reach the price as record["price"][0]. The percentage is a
// string and the tax is fixed at 19.00, so a test for another country has to replace it. The
// barcode is stored as a custom field, not at the top level.
json item(const char* id, const char* name, int price, const char* barcode) {
    return {{"id", id},
            {"name", name},
            {"status", "active"},
            {"type", "product"},
            {"price", {{{"idPriceList", "1"}, {"name", "General"}, {"price", price}}}},
            {"tax", {{{"id", 1}, {"name", "IVA"}, {"percentage", "19.00"}, {"type", "IVA"}, {"status", "active"}}}},
            {"customFields", {{{"id", 1}, {"key", "barcode"}, {"value", barcode}}}}};
}

// What the submission received, and how it answers: the hand-over is recorded, the answer comes
// after a second of virtual time.
struct Submissions {
    // Null until SetUp points it at the fixture's clock; recordSubmission dereferences it, so no
    // submission may start before that.
    VirtualClock* clock = nullptr;
    // Grows over the whole test and is not emptied between sales, so the second sale of a test is
    // found at index 1.
    std::vector<HandOver> received;
    // Succeeds with document doc-1 unless a test replaces it. Tests that need a refusal, a
    // provisional ticket or another document set this before the submission is answered.
    SubmitOutcome answer{true, {}, false, json{{"id", "doc-1"}}};
};
// The hand-over is taken by value so that the coroutine keeps its own copy while it is suspended.
QCoro::Task<SubmitOutcome> recordSubmission(Submissions* submissions, HandOver handOver) {
    // Recorded before the sleep, so a test sees a submission as soon as it starts, even while its
    // answer is still pending.
    submissions->received.push_back(handOver);
    co_await submissions->clock->sleep(1000);
    // Read after the sleep: the answer that counts is the one set when the second is over, not the
    // one set when the submission began.
    SubmitOutcome answer = submissions->answer;
    co_return answer;
}

// A Colombian demo company signed in to the in-process stand-in, with its payment methods
// loaded, two items stored locally and the sale screen with its search box in a shown window;
// checkout is wired as the application wires it, the submission recorded.
struct CheckoutDialogFixture : test::WithStandIn<20> {

    // Members are destroyed in reverse order, so the directory outlives the settings and the
    // database whose files lie in it, and the clock outlives everything built on it. Keep this
    // order when adding members.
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
    QWidget window;
    ToastOverlay* toasts = nullptr;
    SaleScreen* screen = nullptr;
    ItemSearchView* search = nullptr;
    std::unique_ptr<CheckoutFlow> flow;
    Submissions submissions;
    std::vector<QUrl> opened;  // what the browser was asked to open
    std::vector<json> provisionalPrints;  // documents printed as provisional tickets
    int stationChecks = 0;                 // station checks run before a submission
    bool stationAllows = true;             // false: the check stops the sale (a shift to open)

    // Read in SetUp, which the test framework calls after the constructors have finished; that is
    // what lets a derived fixture choose its country in its constructor.
    const char* countryName = "colombia";

    void SetUp() override {
        stand->reset();
        const auto& demo = test::demoCompany(countryName);
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        // The session's tokens go into the settings first, because the fetches further down are
        // made as this signed-in user.
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // The slices have to be registered before the fetches and updates below, which write into
        // them.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<store::TotalToCollectSlice>();
        state.registerSlice<PaymentMethodsSlice>();
        state.registerSlice<ActiveInvoice>();
        ctx = std::make_unique<store::Context>(
            store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        json station = *stand->storage().get("stations", demo.id, "1");
        station["pendingInvoicesEnabled"] = false;  // a paid ticket is cleared, not parked
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto methods = fetchPaymentMethods(*ctx);
        test::finishOn(clock, methods);
        auto numerations = store::fetchNumerations(*ctx);
        test::finishOn(clock, numerations);
        // Marks the item load as complete, since the items are written straight into the local
        // database on the next line and no download runs.
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });
        // Both items cost 1000 before tax and differ in name and barcode. They have to be stored
        // before the index is loaded below, or a scan would find nothing.
        ASSERT_TRUE(db.itemsBulkPut(QString::fromStdString(demo.id), {item("1", "Café", 1000, "7701"), item("2", "Pan", 1000, "7702")}));
        catalogue = std::make_unique<store::Catalogue>(*ctx);
        catalogue->loadIndex();

        window.resize(1100, 800);
        // The overlay and the screen are children of the window, which deletes them; the raw
        // pointers kept in the fixture own nothing.
        toasts = new ToastOverlay(clock, &window);
        screen = new SaleScreen(state, &db, clock, toasts, {}, &window);
        search = new ItemSearchView(state, *catalogue, clock, *toasts);
        screen->setCatalogue(search, search->searchBox());
        QObject::connect(search, &ItemSearchView::itemChosen, screen, &SaleScreen::addItem);
        screen->resize(window.size());

        submissions.clock = &clock;
        CheckoutHooks hooks;
        Submissions* record = &submissions;
        // The lambda only starts the coroutine and passes it a plain pointer and the moved
        // hand-over, so the suspended coroutine does not depend on the lambda's captures. The
        // second argument is ignored.
        hooks.payInvoice = [record](HandOver handOver, bool) { return recordSubmission(record, std::move(handOver)); };
        QWidget* box = search->searchBox();
        hooks.focusSearch = [box] { box->setFocus(); };
        hooks.searchBox = [box] { return box; };
        hooks.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        hooks.printProvisional = [this](const json& document) { provisionalPrints.push_back(document); };
        // This lambda is itself a coroutine and reads the fixture through its closure. It has no
        // co_await, so it finishes before the call returns; that also lets a test compare
        // stationChecks right after a key press. With a suspension added, the closure would have
        // to outlive it.
        hooks.stationCheck = [this]() -> QCoro::Task<bool> {
            ++stationChecks;
            co_return stationAllows;
        };
        hooks.portalUrl = QUrl(stand->clientSettings().value(QStringLiteral("TENDRA_PORTAL")));
        flow = std::make_unique<CheckoutFlow>(*ctx, screen->sale(), screen->model(), hooks, &window);
        QObject::connect(screen, &SaleScreen::sellRequested, flow.get(), &CheckoutFlow::sell);
        CheckoutFlow* checkout = flow.get();
        // An empty list means that selling is allowed. When the sale is blocked without a tooltip
        // the list still holds one empty string, so it is the length of the list, not its text,
        // that says whether there is a blocker.
        screen->setSellBlockers([checkout] {
            const SellBlock block = sellBlock(checkout->sellInput());
            if (!block.disabled) return QStringList();
            return QStringList{block.tooltip ? block.tooltip->text : QString()};
        });
        window.show();
        // The tests send keys to whichever widget has the focus, and focus needs a window that is
        // really on the screen, so nothing goes on until it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        state.update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("barcode")); });
    }
    void TearDown() override {
        // The flow goes first, while the objects its hooks point to still exist. The submissions
        // and the recording vectors are declared after it, so leaving it to the destructor would
        // destroy them before the flow. The requester and the network are closed after it.
        flow.reset();
        requester.close();
        services::closeNetwork(network);
    }

    const ActiveInvoice& ticket() const { return state.get<ActiveInvoice>(); }
    // Types the code followed by Enter, as a barcode reader does, and then gives the ticket time
    // to take the item. The outcome of the wait is not reported, so a test that depends on the
    // item checks the ticket or the totals itself.
    void scan(const char* code) {
        search->searchBox()->setFocus();
        const auto before = ticket().items.size();
        QTest::keyClicks(search->searchBox(), QString::fromLatin1(code));
        QTest::keyClick(search->searchBox(), Qt::Key_Return);
        test::waitFor([&] { return ticket().items.size() != before || ticket().items.back().quantity > 1; }, 2000);
    }
    // A key to whatever has the focus, as the cashier's keyboard does.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focus is looked up anew for each press because the previous key may have moved it; a
        // key that lands in the wrong place therefore shows up in the checks that follow. A failed
        // assertion returns from this helper only, and the test goes on.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, k, modifiers);
    }
    // Inserts at the cursor and does not replace what a field holds, so tests clear a field before
    // typing a second amount into it. Something must have the focus.
    static void type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(text)); }
    // The company takes Nequi payments (an active provider), as the service reports it.
    void activateNequi() {
        // Tied to the Colombian demo company whatever countryName says, so it is of use only in
        // tests on the base fixture.
        json company = *stand->storage().get("companies", "_", test::demoCompany("colombia").id);
        // The providers are stored as a string that contains JSON, not as a nested object.
        company["providers"] = R"({"nequi":{"state":"active"}})";
        stand->storage().put("companies", "_", test::demoCompany("colombia").id, company);
        // SetUp has already loaded the company into the state, so the changed record has to be
        // fetched again before a dialog is opened.
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
    }
    // A method of the dialog's "other methods" menu.
    static QAction* otherMethod(PaymentDialog* dialog, const char* name) {
        // Actions are found by object name, "other_" followed by the method's name. The result is
        // null when the menu does not offer the method, which a test can assert on.
        return dialog->findChild<QToolButton*>(QStringLiteral("otherMethods"))
            ->menu()
            ->findChild<QAction*>(QStringLiteral("other_") + QString::fromLatin1(name));
    }
    // Scans an item and pays it in cash with the first quick option (the exact total).
    void payExactCash(const char* code) {
        // Enter takes the cash method that has the focus, Alt+1 fills in the exact total and the
        // last Enter submits. It returns with the answer still pending, so the caller drives the
        // clock. Callers wrap it in ASSERT_NO_FATAL_FAILURE, because an assertion in here does not
        // stop them.
        scan(code);
        ASSERT_NE(openDialog(), nullptr);
        key(Qt::Key_Return);
        key(Qt::Key_1, Qt::AltModifier);
        key(Qt::Key_Return);
    }
    PaymentDialog* openDialog() {
        // The shortcut is sent from the search box, as after a scan. The result is null if no
        // payment dialog came up, which callers assert on before using it.
        search->searchBox()->setFocus();
        key(Qt::Key_V, Qt::AltModifier);
        test::waitFor([&] { return flow->paymentDialog() && flow->paymentDialog()->isVisible(); }, 2000);
        // Visible is not enough: until the dialog is the active window, the next key would still
        // go to the widget behind it. EXPECT is used because the ASSERT macros cannot return from
        // a function with a result.
        if (flow->paymentDialog())
            EXPECT_TRUE(test::waitFor([&] { return flow->paymentDialog()->isActiveWindow(); }, 2000));
        return flow->paymentDialog();
    }
    bool waitForAfterSale() {
        // The submission is answered after 1000 of virtual time, so this has to drive the clock;
        // waitFor is not given the clock and could not bring the answer about.
        return test::drive(clock, [&] { return flow->afterSaleDialog() && flow->afterSaleDialog()->isActiveWindow(); }, 5000);
    }
};

}  // namespace

TEST_F(CheckoutDialogFixture, ACashSaleWithChangeTakesOnlyKeys) {
    scan("7701");
    ASSERT_EQ(ticket().items.size(), 1u);
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Pagar documento POS"));
    ASSERT_EQ(QApplication::focusWidget(), dialog->methodButton("cash")) << "the first method waits for Enter";
    EXPECT_FALSE(dialog->submitEnabled()) << "no method picked yet";

    key(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), dialog->amountField("cash"));
    EXPECT_EQ(ticket().paymentMethodSelected, "cash");
    EXPECT_TRUE(ticket().isPaymentMethodSelected);
    EXPECT_FALSE(dialog->submitEnabled()) << "cash with nothing typed";
    // The first option is the exact total of 1290, the second a round amount above it.
    EXPECT_EQ(dialog->quickOption(0)->text(), QStringLiteral("$1.290"));
    EXPECT_EQ(dialog->quickOption(1)->text(), QStringLiteral("$2.000"));

    // 2000 received less the total of 1290 leaves 710 to give back.
    type("2000");
    EXPECT_EQ(dialog->differenceLabel()->text(), QStringLiteral("cambio: $710"));
    // Virtual time stands still between these two presses, so the first submission is certain to
    // be unanswered when the second Enter arrives. The size check below would find 2 if that press
    // were sent as well.
    key(Qt::Key_Return);
    key(Qt::Key_Return);  // a second press while the first is on its way sends nothing
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    const HandOver& h = submissions.received[0];
    // The hand-over carries the money received, 2000, and not the 1290 that was due; the change is
    // not taken off.
    EXPECT_EQ(h.payments.cash, Decimal(2000));
    EXPECT_TRUE(h.payments.transfer.isZero());
    EXPECT_EQ(h.externalPayment.provider, "cash");
    EXPECT_EQ(h.idPaymentMethodLocal, json(1));
    EXPECT_EQ(h.anotation, "Gracias por su compra.");
    EXPECT_TRUE(ticket().items.empty()) << "the ticket is cleared";

    AfterSaleDialog* after = flow->afterSaleDialog();
    // The ticket is already empty at this point, so the total and the change shown have to come
    // from the finished sale and not from the ticket.
    EXPECT_EQ(after->totalLabel()->text(), QStringLiteral("Total: $1.290"));
    EXPECT_EQ(after->changeLabel()->text(), QStringLiteral("cambio: $710"));
    EXPECT_EQ(after->document()["id"], "doc-1");
    EXPECT_EQ(QApplication::focusWidget(), after->newSaleButton());
    key(Qt::Key_Return);
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000))
        << "ready for the next scan";
}

// Enter on an empty cash amount is one submission: a station check that stops the sale (a shift
// to open) runs once, not once for the field and again for the dialog's default button, which
// opened the shift dialog twice.
TEST_F(CheckoutDialogFixture, EnterOnAnEmptyCashAmountSubmitsOnce) {
    scan("7701");
    ASSERT_NE(openDialog(), nullptr);
    stationAllows = false;
    key(Qt::Key_Return);  // cash
    key(Qt::Key_Return);  // the exact total
    // Compared with no waiting in between, which works because the fixture's station check
    // completes within the key press. Nothing may be recorded, since the check comes before the
    // submission.
    EXPECT_EQ(stationChecks, 1);
    EXPECT_TRUE(submissions.received.empty());
    stationAllows = true;
    key(Qt::Key_Return);  // the amount is there now: the dialog's default button sends it
    ASSERT_TRUE(waitForAfterSale());
    // One check for each Enter that tried to submit: the refused one and this one.
    EXPECT_EQ(stationChecks, 2);
    EXPECT_EQ(submissions.received.size(), 1u);
}

TEST_F(CheckoutDialogFixture, ExactCashWithTheQuickOption) {
    scan("7701");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Each page gets the height it needs: no scroll bar in a window with room.
    auto* pages = dialog->findChild<QScrollArea*>(QStringLiteral("paymentPages"));
    ASSERT_NE(pages, nullptr);
    EXPECT_FALSE(pages->verticalScrollBar()->isVisible()) << "methods page";
    // Measured on the methods page, before Enter changes the page, to be compared with the height
    // of the cash page.
    const int methodsHeight = dialog->height();
    key(Qt::Key_Return);
    // Lets the pending layout and resize events run, so that the scroll bar and the height are
    // those of the new page.
    QApplication::processEvents();
    EXPECT_FALSE(pages->verticalScrollBar()->isVisible()) << "cash page";
    EXPECT_GT(dialog->height(), methodsHeight) << "the payment page is the taller one";
    key(Qt::Key_1, Qt::AltModifier);
    // The field holds the bare number 1290, while the button of the same option shows it formatted
    // as $1.290.
    EXPECT_EQ(dialog->amountField("cash")->text(), QStringLiteral("1290"));
    EXPECT_EQ(dialog->differenceLabel()->text(), QStringLiteral("por cobrar: $0"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].payments.cash, Decimal(1290));
    EXPECT_EQ(flow->afterSaleDialog()->changeLabel()->text(), QStringLiteral("cambio: $0"));
}

// Mend: "Imprimir" in the provisional-ticket dialog prints the document as a provisional ticket
// (without fiscal value, with the portal's QR code), not as the sale's receipt.
TEST_F(CheckoutDialogFixture, TheProvisionalTicketDialogPrintsTheProvisionalTicket) {
    const json document = {{"id", "doc-9"}, {"provisionalTicket", {{"id", "pt-9"}, {"number", "CONT-4"}}}};
    // A failure with the third field set and a document attached brings up the provisional-ticket
    // dialog. The plain failure in AFailedSubmitStaysOpenAndClosingResetsTheMethod leaves that
    // field false, and the error then stays in the payment dialog.
    submissions.answer = SubmitOutcome{false, QStringLiteral("Sin conexión con la DIAN"), true, document};
    ASSERT_NO_FATAL_FAILURE(payExactCash("7701"));
    QPushButton* print = nullptr;
    ASSERT_TRUE(test::drive(clock, [&] {
        // Looked up again on each pass, because the button does not exist until the submission has
        // been answered. The last value found is the one clicked below.
        print = window.findChild<QPushButton*>(QStringLiteral("provisionalTicketPrint"));
        return print && print->isVisible();
    }, 5000));
    print->click();
    ASSERT_EQ(provisionalPrints.size(), 1u);
    EXPECT_EQ(provisionalPrints[0]["provisionalTicket"]["number"], "CONT-4");
}

TEST_F(CheckoutDialogFixture, APaidTicketIsClearedWhileParkedTicketsDoNotTakeIt) {
    // The station parks tickets, but nothing takes the paid one: it must not stay to be sold twice.
    state.update<AppSlice>([](AppSlice& app) { app.station["pendingInvoicesEnabled"] = true; });
    ASSERT_NO_FATAL_FAILURE(payExactCash("7701"));
    ASSERT_TRUE(waitForAfterSale());
    EXPECT_TRUE(ticket().items.empty());
}

TEST_F(CheckoutDialogFixture, ACombinedSaleAndACustomMethod) {
    scan("7701");
    scan("7702");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* other = dialog->findChild<QToolButton*>(QStringLiteral("otherMethods"));
    ASSERT_NE(other, nullptr);
    QStringList offered;
    for (QAction* action : other->menu()->actions()) offered << action->objectName();
    // Compares order as well as content. The Nequi methods are missing because this company has no
    // active provider; activateNequi adds one for the tests that need them.
    EXPECT_EQ(offered, (QStringList{"other_debit", "other_combined", "other_Daviplata"}))
        << "custom methods are offered, inactive ones are not";
    other->menu()->findChild<QAction*>(QStringLiteral("other_combined"))->trigger();
    EXPECT_EQ(QApplication::focusWidget(), dialog->amountField("cash"));
    type("1000");
    dialog->amountField("transfer")->setFocus();
    // Two items make 2580, so 1000 in cash and 2600 by transfer give 1020 too much. The change is
    // displayed, yet the sale must be refused, because the transfer alone is above the total.
    type("2600");
    EXPECT_EQ(dialog->differenceLabel()->text(), QStringLiteral("cambio: $1.020"));
    key(Qt::Key_Return);
    // The condition is never true, so this simply lets 1500 of virtual time pass, longer than a
    // submission takes, before checking that none was made.
    test::drive(clock, [] { return false; }, 1500);
    EXPECT_TRUE(submissions.received.empty());
    EXPECT_EQ(dialog->error(), QStringLiteral("el total de los pagos electrónicos debe ser menor o igual al total de la factura"));

    dialog->amountField("transfer")->clear();
    dialog->amountField("transfer")->setFocus();
    // 1000 and 1580 add up to exactly 2580, and the transfer is now below the total.
    type("1580");
    EXPECT_EQ(dialog->differenceLabel()->text(), QStringLiteral("por cobrar: $0"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].payments.cash, Decimal(1000));
    EXPECT_EQ(submissions.received[0].payments.transfer, Decimal(1580));
    EXPECT_EQ(submissions.received[0].externalPayment.provider, "combined");
    key(Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));

    // A custom method: the whole total as a transfer, with the method's own record.
    scan("7701");
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QToolButton*>(QStringLiteral("otherMethods"))
        ->menu()
        ->findChild<QAction*>(QStringLiteral("other_Daviplata"))
        ->trigger();
    // With a method that takes the whole total there is no amount to type, so the focus goes
    // directly to the submit button and one Enter finishes the sale.
    EXPECT_EQ(QApplication::focusWidget(), dialog->submitButton());
    EXPECT_EQ(dialog->amountField("transfer")->text(), QStringLiteral("1290"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 2u);
    EXPECT_EQ(submissions.received[1].payments.transfer, Decimal(1290));
    // A custom method is handed over under the same provider name, "transfer", whatever it is
    // called; the local id 6 is what identifies it as Daviplata.
    EXPECT_EQ(submissions.received[1].externalPayment.provider, "transfer");
    EXPECT_EQ(submissions.received[1].idPaymentMethodLocal, json(6));
}

TEST_F(CheckoutDialogFixture, AFailedSubmitStaysOpenAndClosingResetsTheMethod) {
    scan("7701");
    // A failure without a message, so the dialog has to supply its own error text.
    submissions.answer = SubmitOutcome{false, {}, false, {}};
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);  // transfer, by its number
    EXPECT_EQ(ticket().paymentMethodSelected, "transfer");
    EXPECT_EQ(QApplication::focusWidget(), dialog->submitButton());
    key(Qt::Key_Return);
    // Waits for both conditions, the submission over and an error shown, since the dialog is still
    // submitting while the answer is pending. The result is left to the checks that follow.
    test::drive(clock, [&] { return !dialog->submitting() && !dialog->error().isEmpty(); }, 5000);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->error(), QStringLiteral("hubo un error en la creación de la factura"));
    EXPECT_EQ(ticket().items.size(), 1u) << "the ticket stays as it was";

    // Closing unpaid has to undo the choice of method on the ticket, because the dialog wrote it
    // there when the method was picked.
    key(Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));
    EXPECT_FALSE(ticket().paymentMethodSelected.has_value());
    EXPECT_FALSE(ticket().isPaymentMethodSelected);
}

TEST_F(CheckoutDialogFixture, ACreditLimitFromTheBalancesReport) {
    const std::string company = test::demoCompany("colombia").id;
    json client = *stand->storage().get("contacts", company, "2");
    // With a limit of 0 any amount left owing exceeds it, so the notice depends only on whether
    // the payment covers the total.
    client["creditLimit"] = 0;
    screen->sale().apply([&client](ActiveInvoice& t, const TicketContext& c) { setClient(t, c, client); });
    scan("7701");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The balance is not there yet when the dialog opens. The rest of the test waits until the
    // slice has received it, so that the notice is judged with the client's balance known.
    test::drive(clock, [&] { return !state.get<store::TotalToCollectSlice>().entities.empty(); }, 5000);
    EXPECT_FALSE(store::storedTotalToCollect(state, client["id"]).is_null()) << "the balance is stored";

    key(Qt::Key_2);  // credit card: the whole total is received
    EXPECT_FALSE(dialog->creditNotice()->isVisible());
    EXPECT_TRUE(dialog->submitEnabled());
    dialog->changeMethod();
    key(Qt::Key_Return);  // cash, less than the total: the rest would be owed
    // 100 of 1290 leaves 1190 owing, above the limit of 0, so submitting is blocked. Once 1290 is
    // typed nothing is owed, and both the notice and the block go away.
    type("100");
    EXPECT_TRUE(dialog->creditNotice()->isVisible());
    EXPECT_TRUE(dialog->creditNotice()->text().startsWith(QStringLiteral("Límite de crédito excedido 🚫\nCon esta venta el cliente supera el límite")));
    EXPECT_FALSE(dialog->submitEnabled());
    dialog->amountField("cash")->clear();
    type("1290");
    EXPECT_FALSE(dialog->creditNotice()->isVisible());
    EXPECT_TRUE(dialog->submitEnabled());
}

TEST_F(CheckoutDialogFixture, AQrPaymentApprovedInTheDialogAndOneLeftBehindWhenClosed) {
    ASSERT_NO_FATAL_FAILURE(activateNequi());

    // The customer never pays; the cashier closes the dialog.
    stand->providerPayments().setOutcome({"APPROVED", 1000});
    scan("7701");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QAction* push = otherMethod(dialog, "nequiPush");
    ASSERT_NE(push, nullptr) << "provider methods are offered with an active provider";
    push->trigger();
    ASSERT_TRUE(test::drive(clock, [&] { return !dialog->qrView()->image().isNull(); }, 10'000));
    EXPECT_EQ(dialog->submitButton()->text(), QStringLiteral("Guardar pago"));
    EXPECT_FALSE(dialog->submitEnabled()) << "nothing received yet";
    key(Qt::Key_Escape);
    // The count is taken after closing and before the payment is approved on the provider's side.
    // Ten further seconds of virtual time must add nothing to it, which shows that the polling
    // ended with the dialog.
    const int reads = stand->faults().count(QStringLiteral("getProviderPayment"));
    stand->providerPayments().settle("pp-1", "APPROVED");
    test::drive(clock, [] { return false; }, 10'000);
    EXPECT_EQ(stand->faults().count(QStringLiteral("getProviderPayment")), reads) << "no read after closing";

    // The next attempt is approved on its second read and hands over its own payment.
    stand->providerPayments().setOutcome({"APPROVED", 2});
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    otherMethod(dialog, "nequiPush")->trigger();
    ASSERT_TRUE(test::drive(clock, [&] { return dialog->submitEnabled(); }, 20'000));
    EXPECT_EQ(dialog->amountField("transfer")->text(), QStringLiteral("1290"));
    EXPECT_EQ(QApplication::focusWidget(), dialog->submitButton());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    // The abandoned payment pp-1 has been approved in the meantime, so taking over the wrong one
    // would show here.
    EXPECT_EQ(submissions.received[0].externalPayment.id, "pp-2");
    EXPECT_EQ(submissions.received[0].externalPayment.provider, "nequiPush");
    EXPECT_EQ(submissions.received[0].payments.transfer, Decimal(1290));
    // The provider receives the amount in hundredths: 1290 becomes 129000.
    EXPECT_EQ(stand->providerPayments().payment("pp-2")["amount"], 129000);
}

TEST_F(CheckoutDialogFixture, AnApprovedProviderPaymentIsNeverDroppedNorChargedAgain) {
    ASSERT_NO_FATAL_FAILURE(activateNequi());
    // Approved on the first read, so the dialog holds a real payment before the cashier does
    // anything else.
    stand->providerPayments().setOutcome({"APPROVED", 1});
    scan("7701");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    otherMethod(dialog, "nequiPush")->trigger();
    ASSERT_TRUE(test::drive(clock, [&] { return dialog->submitEnabled(); }, 20'000)) << "the client has paid";
    ASSERT_EQ(stand->providerPayments().created(), 1);

    // Another method would charge the client a second time: the dialog keeps the payment and says why.
    dialog->changeMethod();
    EXPECT_EQ(dialog->amountField("transfer")->text(), QStringLiteral("1290"));
    EXPECT_TRUE(dialog->submitEnabled());
    EXPECT_EQ(dialog->error(), QStringLiteral("El cliente ya pagó $1.290 con Nequi push: guarda ese pago para registrar la venta."));
    dialog->pickMethod("cash");
    EXPECT_TRUE(dialog->amountField("cash")->text().isEmpty()) << "cash is not taken on top of it";

    // Closed by mistake: the next press of sell opens on the same payment, and nothing new is charged.
    key(Qt::Key_Escape);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->amountField("transfer")->text(), QStringLiteral("1290"));
    EXPECT_EQ(QApplication::focusWidget(), dialog->submitButton());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    // Still one payment created, after a change of method, a pick of cash, a close and a
    // reopening.
    EXPECT_EQ(stand->providerPayments().created(), 1) << "the client was charged once";
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].externalPayment.id, "pp-1");
    EXPECT_EQ(submissions.received[0].payments.transfer, Decimal(1290));

    // The approval belonged to that sale: the next one is charged afresh.
    key(Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));
    scan("7702");
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Had the approval been kept, the dialog would open with the focus on the submit button, as it
    // did when it was reopened above.
    EXPECT_EQ(QApplication::focusWidget(), dialog->methodButton("cash")) << "the dialog opens on the methods";
}

TEST_F(CheckoutDialogFixture, ATicketChangedWhilePayingIsNotSubmittedWithTheOldTotal) {
    scan("7701");
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);  // transfer of the whole 1290
    // Meanwhile the ticket changes (another window of the application, a stock update).
    screen->sale().apply([](ActiveInvoice& t, const TicketContext& c) { return increaseItem(t, c, 0); });
    ASSERT_EQ(screen->model().totals().total, Decimal(2580));
    key(Qt::Key_Return);
    test::drive(clock, [&] { return !dialog->error().isEmpty(); }, 5000);
    EXPECT_TRUE(submissions.received.empty()) << "the document would not add up with its payments";
    EXPECT_EQ(dialog->error(), QStringLiteral("El total de la venta cambió a $2.580 mientras cobrabas. Cierra el pago y vuelve a cobrar."));
    EXPECT_FALSE(dialog->submitting());

    key(Qt::Key_Escape);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));
    // Closing and opening again takes up the new total, as the dialog's message asks for; the
    // transfer is then filled in with 2580.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);
    EXPECT_EQ(dialog->amountField("transfer")->text(), QStringLiteral("2580"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].payments.transfer, Decimal(2580));
}

TEST_F(CheckoutDialogFixture, TheAfterSaleDialogGivesWayToTheNextSale) {
    // Escape: the search box takes the keys.
    scan("7701");
    ASSERT_NE(openDialog(), nullptr);
    key(Qt::Key_Return);
    key(Qt::Key_Return);  // nothing typed: the exact total
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].payments.cash, Decimal(1290));
    AfterSaleDialog* after = flow->afterSaleDialog();
    // isHidden is true for a button that was itself hidden, whereas isVisible would also be false
    // if merely a parent were not shown.
    EXPECT_TRUE(after->salesHistoryButton()->isHidden()) << "no sales history screen to go to yet";
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));

    // A search typed while the dialog shows: the dialog gives way and the text is searched.
    state.update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("text")); });
    scan("7702");
    ASSERT_NE(openDialog(), nullptr);
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    // The key goes to the after-sale dialog, not to the search box. The final "Caf" proves that
    // this first letter was passed on and not lost when the dialog closed, since only "af" is
    // typed into the box itself.
    QTest::keyClick(QApplication::focusWidget(), 'C');  // the dialog has the focus
    EXPECT_TRUE(test::waitFor([&] { return !flow->afterSaleDialog(); }, 2000)) << "the dialog gave way";
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));
    type("af");
    EXPECT_EQ(search->searchBox()->text(), QStringLiteral("Caf"));
}

TEST_F(CheckoutDialogFixture, SharingIsOfferedOnceTheServiceHoldsTheDocument) {
    const std::string company = test::demoCompany("colombia").id;
    // Submissions are merely recorded here and do not reach the service, so the invoice is put
    // into its storage by hand for the mail request to find.
    stand->storage().put("invoices", company, "doc-1", {{"id", "doc-1"}});
    scan("7701");
    submissions.answer.document = {{"id", "doc-1"}, {"status", "open"}};
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    AfterSaleDialog* after = flow->afterSaleDialog();
    ASSERT_FALSE(after->shareRow()->isHidden());
    // Two addresses with a semicolon and a space between them; they must arrive as two separate
    // recipients with the space removed.
    after->emailField()->setText(QStringLiteral("ana@example.test; luis@example.test"));
    after->emailButton()->click();
    ASSERT_TRUE(test::drive(clock, [&] { return after->shareStatus()->isVisible(); }, 5000));
    EXPECT_EQ(after->shareStatus()->text(), QStringLiteral("Se ha enviado con éxito"));
    ASSERT_EQ(stand->invoiceMail().outbox().size(), 1u);
    EXPECT_EQ(stand->invoiceMail().outbox()[0].emails, (std::vector<std::string>{"ana@example.test", "luis@example.test"}));
    key(Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == search->searchBox(); }, 2000));

    // A queued document has no id on the service yet: nothing to share.
    scan("7701");
    // The status decides: this document does have an id, but while it is pending the share row
    // stays hidden.
    submissions.answer.document = {{"id", "doc-2"}, {"status", "pending"}};
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    EXPECT_TRUE(flow->afterSaleDialog()->shareRow()->isHidden());
}

TEST_F(CheckoutDialogFixture, SharingByWhatsappLinksTheDocumentOnThePortal) {
    const std::string company = test::demoCompany("colombia").id;
    stand->storage().put("invoices", company, "101", {{"id", "101"}, {"client", {{"id", "7"}}}});
    scan("7701");
    submissions.answer.document = {{"id", "101"}, {"status", "open"}, {"client", {{"id", "7"}}}};
    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    key(Qt::Key_3);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    AfterSaleDialog* after = flow->afterSaleDialog();
    ASSERT_FALSE(after->whatsappRow()->isHidden());
    EXPECT_EQ(after->whatsappPrefixField()->text(), QStringLiteral("+57"));
    // The prefix +57 and this number become 573005550101 in the link, without the plus sign and
    // the spaces.
    after->whatsappPhoneField()->setText(QStringLiteral("300 555 0101"));
    after->whatsappButton()->click();
    ASSERT_TRUE(test::drive(clock, [&] { return !opened.empty(); }, 5000));
    const QUrl url = opened.back();
    EXPECT_EQ(url.host(), QStringLiteral("api.whatsapp.com"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("phone")), QStringLiteral("573005550101"));
    // Fully decoded, so that the address and the currency sign inside the message can be compared
    // as plain text.
    const QString message = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
    const QString hash = QString::fromStdString(stand->storage().get("invoiceHashes", company, "101")->at("hash").get<std::string>());
    EXPECT_TRUE(message.contains(stand->clientSettings().value(QStringLiteral("TENDRA_PORTAL")) + QStringLiteral("invoice/") + hash))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("$1.290"))) << message.toStdString();

    // Sharing again gives the same address; a document the service does not hold gives none.
    after->whatsappButton()->click();
    ASSERT_TRUE(test::drive(clock, [&] { return opened.size() == 2; }, 5000));
    EXPECT_EQ(opened[1], opened[0]);
    // Both the invoice and its hash are removed, so that neither can still supply a link. The
    // failure must show a message and open nothing, hence the unchanged count of 2.
    stand->storage().remove("invoices", company, "101");
    stand->storage().remove("invoiceHashes", company, "101");
    after->whatsappButton()->click();
    ASSERT_TRUE(test::drive(clock, [&] { return after->shareStatus()->isVisible(); }, 5000));
    EXPECT_EQ(after->shareStatus()->text(), QStringLiteral("No pudimos crear el enlace de la venta. Intenta de nuevo."));
    EXPECT_EQ(opened.size(), 2u);
}

TEST(WhatsappMessage, FillsTheTemplateOnce) {
    // The company name contains a holder on purpose. Replacing the holders one after another over
    // the whole text would put the link inside the name; the expected text keeps it as it is,
    // while a holder with no value, {{otro}}, stays too.
    WhatsappValues values{QStringLiteral("Ana"), QStringLiteral("Tienda {{link}}"), QStringLiteral("factura"),
                          QStringLiteral("$1.290"), QStringLiteral("https://portal.test/invoice/abc")};
    EXPECT_EQ(whatsappInvoiceMessage(QStringLiteral("{{company}}: {{document}} {{total}} {{link}} {{otro}}"), values),
              QStringLiteral("Tienda {{link}}: factura $1.290 https://portal.test/invoice/abc {{otro}}"))
        << "a value is never filled again, unknown holders stay";
    // Without a template the built-in Spanish wording is filled in, under the same rule for the
    // company name.
    EXPECT_EQ(whatsappInvoiceMessage(QString(), values),
              QStringLiteral("Hola Ana, Tienda {{link}} te comparte tu factura por $1.290. Puedes verla aquí: https://portal.test/invoice/abc"));
}

namespace {
// The constructor runs before SetUp, so the base fixture signs in to the Spanish demo company with
// no further change.
struct SpainCheckoutFixture : CheckoutDialogFixture {
    SpainCheckoutFixture() { countryName = "spain"; }
};
}  // namespace

TEST_F(SpainCheckoutFixture, ASaleOf400OrMoreProposesTheOrdinaryNumeration) {
    // 1000 plus 19% is 1190, well above the threshold of 400.
    scan("7701");  // 1190 with its tax
    // openDialog is not used here, because it waits for the payment dialog, and the proposal has
    // to be answered first.
    search->searchBox()->setFocus();
    key(Qt::Key_V, Qt::AltModifier);
    OrdinaryNumerationDialog* proposal = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (proposal = window.findChild<OrdinaryNumerationDialog*>()) && proposal->isVisible(); }, 2000));
    EXPECT_EQ(proposal->title(), QStringLiteral("La venta supera €400."));
    EXPECT_EQ(flow->paymentDialog(), nullptr);

    // Going on keeps the numeration and opens the payment dialog.
    proposal->continueButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return flow->paymentDialog() && flow->paymentDialog()->isVisible(); }, 2000));
    EXPECT_TRUE(ticket().numeration.is_null());
    // Closes the payment dialog unpaid. The wait lets the flow let go of it, so that the later
    // null check speaks of the second press alone.
    flow->paymentDialog()->reject();
    test::waitFor([&] { return !flow->paymentDialog(); }, 2000);

    // The next press asks again; changing puts the ordinary numeration on the ticket, and with the
    // walk-in client the dialog closes so that a client can be chosen.
    key(Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(test::waitFor([&] {
        // The first proposal may still be a child of the window after it has closed, so the
        // visible one is picked and not the first one found.
        for (auto* d : window.findChildren<OrdinaryNumerationDialog*>())
            if (d->isVisible()) return (proposal = d), true;
        return false;
    }, 2000));
    ASSERT_NE(proposal->changeButton(), nullptr);
    proposal->changeButton()->click();
    EXPECT_EQ(ticket().numeration.value("documentType", json()), "invoice");
    EXPECT_EQ(ticket().numeration.value("isDefault", json()), true);
    // Gives a payment dialog the chance to appear before checking that there is none; without the
    // pause the check could pass too early.
    QTest::qWait(50);
    EXPECT_EQ(flow->paymentDialog(), nullptr) << "the walk-in client cannot take an ordinary invoice";
}

namespace {
struct MexicoCheckoutFixture : CheckoutDialogFixture {
    MexicoCheckoutFixture() { countryName = "mexico"; }
};
}  // namespace

TEST_F(MexicoCheckoutFixture, WithoutDecimalsTheCentsOfTheTotalArePaidByEveryMethod) {
    // The company shows amounts without decimals; a Mexican total is still made of cents.
    const std::string id = test::demoCompany("mexico").id;
    json company = *stand->storage().get("companies", "_", id);
    company["decimalPrecision"] = 0;
    stand->storage().put("companies", "_", id, company);
    // SetUp loaded the company with its former precision, so it is fetched again before the item
    // is added.
    auto user = store::fetchUser(*ctx);
    ASSERT_TRUE(test::finishOn(clock, user).ok);
    json record = item("9", "Queso", 0, "7709");
    // The helper takes whole prices only, so the price with cents is put in afterwards, as a
    // string.
    record["price"][0]["price"] = "99.99";
    // Replaces the helper's 19% by 16%: 99.99 times 0.16 is 15.9984, rounded to 16.00, which gives
    // the total of 115.99.
    record["tax"] = json::array({{{"id", 1}, {"name", "IVA"}, {"percentage", "16.00"}, {"type", "IVA"}, {"status", "active"}}});
    screen->addItem(record);
    ASSERT_EQ(screen->model().totals().total, Decimal::parse("115.99").value());  // 99.99 + 16.00
    EXPECT_EQ(screen->ticketPanel()->sellButton()->text(), QStringLiteral("Vender $115.99"));

    PaymentDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The use is chosen if the dialog has the field; on an invoice it is required, as the rules
    // test below shows.
    if (auto* use = dialog->findChild<QComboBox*>(QStringLiteral("cfdiUse")))
        use->setCurrentIndex(use->findText(QStringLiteral("G03 - Gastos en general")));
    key(Qt::Key_Return);  // cash
    key(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(dialog->amountField("cash")->text(), QStringLiteral("115.99"));
    EXPECT_TRUE(dialog->submitEnabled()) << "the quick option is the total to the cent";
    // Goes back to the methods with cash already filled in, so the transfer must take the whole
    // total afresh and not what the cash left over.
    dialog->changeMethod();
    key(Qt::Key_3);  // transfer: the whole total
    EXPECT_TRUE(dialog->submitEnabled());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitForAfterSale());
    ASSERT_EQ(submissions.received.size(), 1u);
    EXPECT_EQ(submissions.received[0].payments.transfer, Decimal::parse("115.99").value());
    EXPECT_EQ(flow->afterSaleDialog()->totalLabel()->text(), QStringLiteral("Total: $115.99"));
}

namespace {
struct Captured {
    std::optional<HandOver> handOver;
};
// Answers at once, without a clock, for dialogs that are tested without the fixture.
QCoro::Task<SubmitOutcome> capture(Captured* captured, HandOver handOver) {
    captured->handOver = std::move(handOver);
    co_return SubmitOutcome{true, {}, false, {}};
}
}  // namespace

TEST(PaymentDialogRules, MexicanCfdiUseAndTheDominicanAnotationLimit) {
    Captured captured;
    // Sets up a dialog by itself, with no flow, state or service: a total of 100, two decimals and
    // cash as the one main method. Country and numeration are what the tests vary.
    auto setupFor = [&captured](const char* country, json numeration) {
        CheckoutSetup s;
        s.country = country;
        s.total = Decimal(100);
        s.decimal = 2;
        s.numeration = std::move(numeration);
        s.mainMethods = {{{"id", 1}, {"name", "cash"}, {"status", "active"}}};
        s.cfdiUses = cfdiUses();
        // A copy of the pointer goes into the hook, so it does not depend on this lambda. The
        // object it points to is declared before the dialogs and therefore outlives them.
        Captured* out = &captured;
        s.payInvoice = [out](HandOver h, bool) { return capture(out, std::move(h)); };
        return s;
    };

    PaymentDialog mexico(setupFor("mexico", {{"documentType", "invoice"}}));
    mexico.pickMethod("cash");
    mexico.amountField("cash")->setText(QStringLiteral("100"));
    // setText does not emit textEdited, which Qt keeps for edits by the user, so the signal is
    // sent by hand for the dialog to react as it would to typing.
    mexico.amountField("cash")->textEdited(QStringLiteral("100"));
    EXPECT_EQ(mexico.submitButton()->text(), QStringLiteral("Timbrar"));
    EXPECT_FALSE(mexico.submitEnabled()) << "the CFDI use is required";
    auto* use = mexico.findChild<QComboBox*>(QStringLiteral("cfdiUse"));
    ASSERT_NE(use, nullptr);
    use->setCurrentIndex(use->findText(QStringLiteral("G03 - Gastos en general")));
    EXPECT_TRUE(mexico.submitEnabled());
    mexico.submit();
    ASSERT_TRUE(test::waitFor([&] { return captured.handOver.has_value(); }, 2000));
    // The list shows the code with its description, but only the code G03 is handed over.
    EXPECT_EQ(captured.handOver->cfdiUse, "G03");

    PaymentDialog dominican(setupFor("republicaDominicana", {{"documentType", "invoice"}, {"isElectronic", true}, {"prefix", "E32"}}));
    dominican.pickMethod("cash");
    dominican.amountField("cash")->setText(QStringLiteral("100"));
    // 300 characters are refused and 250 accepted on this electronic numeration; the exact limit
    // between them is not checked here.
    dominican.anotationField()->setText(QString(300, QLatin1Char('a')));
    dominican.anotationField()->textEdited(dominican.anotationField()->text());
    EXPECT_FALSE(dominican.submitEnabled()) << "300 characters on an electronic document";
    dominican.anotationField()->setText(QString(250, QLatin1Char('a')));
    dominican.anotationField()->textEdited(dominican.anotationField()->text());
    EXPECT_TRUE(dominican.submitEnabled());
    // Three decimals against the two allowed by the setup, so an amount that covers the total of
    // 100 is refused all the same.
    dominican.amountField("cash")->setText(QStringLiteral("100.555"));
    dominican.amountField("cash")->textEdited(QStringLiteral("100.555"));
    EXPECT_FALSE(dominican.submitEnabled()) << "more decimals than the company's";
}
