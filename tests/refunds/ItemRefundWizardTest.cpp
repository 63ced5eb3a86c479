#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/QueryCache.h"
#include "core/services/ReferenceLists.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "refunds/ItemRefundWizard.h"
#include "refunds/Refund.h"
#include "refunds/RefundRules.h"
#include "refunds/RefundService.h"
#include "sandbox/Faults.h"
#include "sandbox/Invoices.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/Shifts.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "ui/Dialog.h"

#include "support/DemoCompany.h"
#include "support/SaleRequest.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::refunds;
using nlohmann::json;

namespace {

// Expected both from validateAmounts called directly and from the open wizard, so the two have to
// give the same text.
const QString kNoCash = QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja");

// A signed-in demo company at station 1 against the in-process stand-in, with its catalogue and
// clients downloaded, as the wizard finds them.
struct ItemRefundWizardFixture : test::WithStandIn<20> {
    // Members are destroyed in reverse order, so the directory outlives the settings and the
    // database kept in it, and the catalogue and client cache go before the context they were
    // built from.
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
    std::unique_ptr<store::ClientCache> clientCache;
    std::string companyId;
    QStringList toasts;
    // Counts the calls of the refundCreated hook: one per refund made, none for a refused attempt.
    int listReads = 0;
    QStringList asked;  // what the station check asked for

    // A static SetUpTestSuite in the fixture hides the one of the base, so it has to be called by
    // hand. The language is fixed to Spanish because the tests compare whole messages.
    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    void SetUp() override { stand->reset(); }
    // Runs while the members are still alive, so requests and connections are closed before the
    // objects they may refer to are destroyed.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // Has to return void because of the ASSERT macros, which leave only the function they stand
    // in: when one fails here the test is marked as failed but its body goes on. Call it once,
    // before anything that uses ctx, catalogue or clientCache.
    void signIn(const std::string& country) {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // The slices are registered before the fetches further down, which read and fill them.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<shifts::ShiftsSlice>();
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::ClientsSlice>();
        state.registerSlice<ActiveRefund>();
        state.registerSlice<RefundsSlice>();
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        // Stands in for opening the station's settings: it notes what was asked for. The tests
        // that save expect the list to stay empty, which shows that the station check found
        // nothing lacking.
        ctx->openStationSettings = [this](const QStringList& items) { asked = items; };
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        catalogue = std::make_unique<store::Catalogue>(*ctx);
        auto items = catalogue->fetchItems(QString());
        test::finishOn(clock, items);
        clientCache = std::make_unique<store::ClientCache>(*ctx);
        auto contacts = clientCache->fetchClients();
        test::finishOn(clock, contacts);
        // Forgets the downloads above, so the counts in the tests cover only what is sent after
        // signing in.
        stand->faults().clearCalls();
    }

    // Needs signIn first, since the catalogue is empty before it. The hooks hold a plain pointer
    // to the catalogue and capture the fixture, so the widgets given them must be gone before the
    // fixture is.
    RefundHooks hooks() {
        RefundHooks h;
        h.catalogue = catalogue.get();
        h.toast = [this](const QString& message) { toasts << message; };
        h.refundCreated = [this](const json&) { ++listReads; };
        return h;
    }

    // Opens a shift with the given cash base, then reads the status, which makes the shift count
    // as open in the state, and then the payments, which give the totals the cash limit works
    // from. Needs signIn, for the station.
    void openShift(const char* base) {
        const json station = state.get<AppSlice>().station;
        auto open = shifts::openShift(*ctx, station.value("id", json()), QString::fromLatin1(base), station.value("baseBank", json()));
        test::finishOn(clock, open);
        auto status = shifts::getShiftStatus(*ctx);
        test::finishOn(clock, status);
        ASSERT_EQ(shifts::isOpen(state.get<shifts::ShiftsSlice>()), true);
        auto totals = shifts::getShiftPayments(*ctx);
        ASSERT_TRUE(test::finishOn(clock, totals));
        // The wizard reads getShiftPayments again as it opens. Without this clearing, a test
        // waiting for that count to pass 0 would be satisfied by the call made just above.
        stand->faults().clearCalls();
    }

    // Tells whether a text can be typed one key per byte. The bytes of an accented letter in UTF-8
    // are negative where char is signed and above 127 where it is not, so both bounds are needed:
    // "é" fails either way. An empty text passes.
    static bool plainAscii(const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 127; });
    }

    // An active item of the catalogue whose price is at least `least` and whose name is typed as it
    // is written.
    json itemPricedFrom(const Decimal& least) {
        // Looks through up to 200 items and takes the first that fits. Kits are left out, and an
        // item without a type counts as a product.
        store::Catalogue::Filter filter;
        filter.limit = 200;
        for (const json& item : catalogue->searchLocal(filter)) {
            if (sale::lineFromJson(item).price >= least && item.value("type", std::string("product")) != "kit" &&
                plainAscii(item.value("name", std::string())))
                return item;
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // a null item goes back to the caller.
        ADD_FAILURE() << "no item priced from " << least.toString();
        return json();
    }

    // A client of the cache with a name long enough to search by.
    json someClient() {
        // The walk-in client is skipped because the wizard starts with it: choosing it would not
        // show that the search changed anything. The length is counted in bytes, which for plain
        // ASCII are the letters.
        for (const json& contact : clientCache->searchLocal(QString(), 500)) {
            const std::string name = contact.value("name", std::string());
            if (name.size() > 10 && plainAscii(name) && !store::isWalkInClient(country(state.get<AuthSlice>()), contact))
                return contact;
        }
        ADD_FAILURE() << "no client";
        return json();
    }

    // Worked out from the state at each call, so a loop that adds lines sees the total grow.
    Decimal refundTotal() const { return refundTotals(state.get<ActiveRefund>(), refundContext(state)).total; }

    // Types into the widget that holds the keys.
    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // Sends the key to whichever widget has the focus, so some widget must have it. The tests
    // assert the expected focus first; otherwise a lost focus would show up only as a confusing
    // failure later on.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    }

    // Gives the first custom field whose key is "barcode", or an empty text. The fields can be
    // present but null, in which case the default of value() is not used; the is_array check
    // covers that.
    static QString barcodeOf(const json& item) {
        const json fields = item.value("customFields", json::array());
        for (const json& field : fields.is_array() ? fields : json::array())
            if (field.value("key", json()) == "barcode") return textOf(field.value("value", json()));
        return {};
    }

    // Writes the right into the signed-in user in the state, creating the levels that are not
    // there yet. The change is local, and it also reaches a wizard that is already open.
    void allow(const char* resource, const char* action, bool allowed) {
        state.update<AuthSlice>([&](AuthSlice& auth) { auth.user["permissions"][resource][action] = allowed ? "allow" : "deny"; });
    }

    // Gives the refund carried by the createRefund request number `call`, counted from 0 in the
    // order received. A request lists its operations, so the name is searched among them. When
    // there are fewer requests the result is null, which an is_object check catches.
    json sentRefund(int call = 0) const {
        std::vector<json> sent;
        for (const auto& c : stand->faults().calls()) {
            if (std::find(c.operations.begin(), c.operations.end(), "createRefund") != c.operations.end())
                sent.push_back(c.body.at("variables").at("refund"));
        }
        return call < static_cast<int>(sent.size()) ? sent[static_cast<std::size_t>(call)] : json();
    }
};

}  // namespace

// Goes through the three steps with keys alone. Each step asserts where the focus landed before
// typing, since that is what lets a cashier work without the mouse.
TEST_F(ItemRefundWizardFixture, APeruvianCashRefundIsMadeFromTheKeyboardOnce) {
    signIn("peru");
    ItemRefundWizard* wizard = openItemRefundWizard(*ctx, hooks(), clientCache.get(), nullptr);
    // Turns null when the wizard is destroyed, which is how the tests learn that a refund was
    // saved and the dialog is gone.
    QPointer<ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    EXPECT_EQ(wizard->objectName(), QStringLiteral("refunds"));
    EXPECT_EQ(wizard->title(), QStringLiteral("Nueva devolución"));
    EXPECT_EQ(wizard->stepMessage(), QStringLiteral("Debes elegir un método de devolución"));
    // The country's code lists are read as the wizard opens.
    ASSERT_TRUE(test::drive(clock, [&] { return wizard->codeListsRead(); }));

    // Step 0: "1" takes the cash refund; the company invoices electronically, so the credit note
    // type and the reason are asked before going on.
    ASSERT_EQ(QApplication::focusWidget(), wizard->methodButton(QStringLiteral("cash")));
    key(Qt::Key_1);
    EXPECT_EQ(wizard->method(), QStringLiteral("cash"));
    EXPECT_EQ(wizard->step(), 0);
    ASSERT_EQ(QApplication::focusWidget(), wizard->countryField(QStringLiteral("creditNoteType")));
    key(Qt::Key_Return);  // nothing typed, nothing chosen: the step stays, saying why
    EXPECT_EQ(wizard->step(), 0);
    // Down brings up an option to take, so the same Enter that was refused a moment ago now
    // accepts the type and passes the focus to the reason.
    key(Qt::Key_Down);
    ASSERT_GT(wizard->countryOptions(QStringLiteral("creditNoteType"))->count(), 0);
    key(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), wizard->countryField(QStringLiteral("cause")));
    type(QStringLiteral("Producto defectuoso"));
    key(Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 1);

    // Step 1: the search has the keys; the walk-in client stands in; Ctrl+Enter goes on once a
    // line is there.
    ASSERT_EQ(QApplication::focusWidget(), wizard->itemSearch()->searchBox());
    EXPECT_TRUE(state.get<ActiveRefund>().client.is_object());
    EXPECT_FALSE(wizard->nextButton()->isEnabled());
    const json item = itemPricedFrom(Decimal(1));
    type(QString::fromStdString(item.value("name", std::string())));
    // One millisecond short of the search's pause of 500, so the timer cannot have run the search
    // yet and the line that appears is due to Enter alone.
    clock.advance(499);
    key(Qt::Key_Return);  // the search still waiting for its pause runs first
    ASSERT_EQ(state.get<ActiveRefund>().items.size(), 1u);
    EXPECT_EQ(state.get<ActiveRefund>().items[0].id, textOf(item.value("id", json())).toStdString());
    key(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(wizard->step(), 2);

    // Step 2: the amount has the keys, the station's cash account is chosen, Enter saves.
    ASSERT_EQ(QApplication::focusWidget(), wizard->cashAmountField());
    EXPECT_EQ(wizard->accountField()->currentData().toString(), stationCashAccount(state));
    // Read before saving, because the refund is cleared once it is made. It is typed with two
    // decimals and later compared exactly with the amount sent, so it must have no more than two.
    const Decimal total = refundTotal();
    type(QString::fromStdString(total.toFixed(2)));
    key(Qt::Key_Return);
    // Enter starts the save at once here. No shift was opened in this test, so there are no shift
    // totals to wait for, unlike in the test with the slow getShiftPayments.
    EXPECT_TRUE(wizard->saving());
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    ASSERT_TRUE(test::drive(clock, [&] { return !guard; }));

    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 1);
    const json sent = sentRefund();
    ASSERT_TRUE(sent.is_object());
    // The type was picked with Down from a downloaded list, so only its presence is checked, while
    // the reason was typed and is compared word for word.
    EXPECT_FALSE(sent.value("type", json()).is_null());
    EXPECT_EQ(sent.value("cause", json()), "Producto defectuoso");
    ASSERT_EQ(sent.at("items").size(), 1u);
    ASSERT_EQ(sent.at("refunds").size(), 1u);
    EXPECT_EQ(Decimal::fromJson(sent["refunds"][0].value("amount", json()), Decimal()), total);
    EXPECT_EQ(textOf(sent["refunds"][0].value("account", json())), stationCashAccount(state));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Devolución creada con éxito")});
    EXPECT_EQ(listReads, 1);
    EXPECT_TRUE(state.get<ActiveRefund>().items.empty());
}

// Checks the limit twice: first the rule on its own, over a table of cases, then the wizard that
// applies it while an amount is typed.
TEST_F(ItemRefundWizardFixture, CashFromTheDrawerIsLimitedByTheOpenShift) {
    signIn("republicaDominicana");
    openShift("50");
    const CashLimit limit = cashLimit(state);
    ASSERT_TRUE(limit.limited);
    ASSERT_EQ(limit.available, Decimal(50));
    const QString cashAccount = stationCashAccount(state);
    ASSERT_FALSE(cashAccount.isEmpty());
    // Any active bank record other than the station's cash account will do. There is no break, so
    // the last one found is kept.
    QString bank;
    for (const json& record : activeRecords(state.get<BanksSlice>().data))
        if (textOf(record.value("id", json())) != cashAccount) bank = textOf(record.value("id", json()));
    ASSERT_FALSE(bank.isEmpty());
    // A pending balance of 100 leaves room for the credit of 10 in the combined cases, so the
    // credit cannot be what is refused.
    const json invoice = {{"id", "9"}, {"balance", 100}, {"totalPaid", 0}, {"total", 100}};

    // An empty cashError means the amount is accepted.
    struct Case {
        const char* name;
        const char* method;
        int cash;
        QString account;
        int credit;
        QString cashError;
    };
    // With 50 in the drawer, 60 is refused and exactly 50 passes. For a plain cash refund the
    // limit holds only when the money leaves from the drawer's account; for a combined one it
    // holds whatever account is chosen, so 60 from the bank is refused there too.
    const Case cases[] = {
        {"60 from the drawer", kCash, 60, cashAccount, 0, kNoCash},
        {"all 50 of the drawer", kCash, 50, cashAccount, 0, {}},
        {"60 from a bank account", kCash, 60, bank, 0, {}},
        {"combined from the drawer", kCombined, 60, cashAccount, 10, kNoCash},
        {"combined from a bank account", kCombined, 60, bank, 10, kNoCash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmountsForm form;
        form.method = QString::fromLatin1(c.method);
        form.cashAmount = Decimal(c.cash);
        form.account = c.account;
        if (c.credit) {
            form.creditAmount = Decimal(c.credit);
            form.invoice = invoice;
        }
        // The refund's total of 100 is above the largest sum tried, 60 + 10 = 70, so the drawer is
        // the only limit that can be passed.
        const AmountsErrors errors = validateAmounts(form, Decimal(100), limit, cashAccount);
        EXPECT_EQ(errors.cashAmount, c.cashError);
        EXPECT_TRUE(errors.account.isEmpty());
    }

    // The dialog reads the running totals again as it opens and holds the drawer's limit.
    ItemRefundWizard* wizard = openItemRefundWizard(*ctx, hooks(), clientCache.get(), nullptr);
    QPointer<ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    // Shows only that the request arrived; the answer may still be on its way. The later wait for
    // an empty step message is what makes sure the totals are in.
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("getShiftPayments")) > 0; }));
    wizard->chooseMethod(QString::fromLatin1(kCash));
    wizard->next();
    ASSERT_EQ(wizard->step(), 1);
    // The same item is added until the refund is worth at least 100. Its price is 1 or more, so
    // the loop ends, and the 60 typed below stays under the total, leaving the drawer as the only
    // reason to refuse it.
    const sale::TicketLine line = sale::lineFromJson(itemPricedFrom(Decimal(1)));
    while (refundTotal() < Decimal(100)) state.update<ActiveRefund>([&line](ActiveRefund& r) { addItem(r, line); });
    wizard->next();
    ASSERT_EQ(wizard->step(), 2);
    ASSERT_TRUE(test::drive(clock, [&] { return wizard->stepMessage().isEmpty(); }));
    QTest::keyClicks(wizard->cashAmountField(), QStringLiteral("60"));
    EXPECT_EQ(wizard->amountErrors().cashAmount, kNoCash);
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    // Enter saves without going through the button, so a disabled button is not enough: the key
    // has to be refused too.
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Return);
    EXPECT_FALSE(wizard->saving());
    // From another account it is accepted, with the warning that it does not leave the drawer.
    wizard->accountField()->setCurrentIndex(wizard->accountField()->findData(bank));
    // Changing the account is enough to check the amount again; the 60 is not typed a second time.
    EXPECT_TRUE(wizard->amountErrors().cashAmount.isEmpty());
    EXPECT_TRUE(wizard->saveButton()->isEnabled());
    EXPECT_FALSE(wizard->accountWarning().isEmpty());
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 0);
    wizard->close();
}

// Tries the pending balance of 50 from both sides: 50.01 is refused and 50 is accepted.
TEST_F(ItemRefundWizardFixture, ACreditAboveTheDocumentsPendingBalanceIsRefused) {
    signIn("republicaDominicana");
    const json client = someClient();
    const QString clientId = textOf(client.value("id", json()));
    // The client's document: 80, of which 30 paid: 50 pending.
    json body = test::saleBody("doc-1", "1", 80, json::array({test::payment("cash", 30, 1)}));
    // The document must belong to the client chosen later in the wizard, or it would not be among
    // the invoices offered.
    body["client"] = clientId.toStdString();
    body["costCenter"] = state.get<AppSlice>().station.value("idCostCenter", json());
    const json document = stand->invoices().create(companyId, body);
    // The amounts typed at the end are chosen around this balance, so it is checked before the
    // wizard is opened.
    ASSERT_EQ(Decimal::fromJson(document.value("balance", json()), Decimal()), Decimal(50));

    ItemRefundWizard* wizard = openItemRefundWizard(*ctx, hooks(), clientCache.get(), nullptr);
    QPointer<ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    wizard->chooseMethod(QString::fromLatin1(kInvoice));
    wizard->next();
    ASSERT_EQ(wizard->step(), 1);

    // The client by name: Alt+C reaches the box over the walk-in client, the search runs after the
    // pause, Enter takes it and gives the keys back to the item search.
    ASSERT_EQ(QApplication::focusWidget(), wizard->itemSearch()->searchBox());
    key(Qt::Key_C, Qt::AltModifier);
    ASSERT_EQ(QApplication::focusWidget(), wizard->clientField());
    type(textOf(client.value("name", json())));
    // The client search waits 350 milliseconds, less than the 500 of the item search. At 349
    // nothing may show yet, and one more brings the results.
    clock.advance(349);
    EXPECT_FALSE(wizard->clientResults()->isVisible());
    clock.advance(1);
    ASSERT_GT(wizard->clientResults()->count(), 0);
    key(Qt::Key_Return);
    // Compared by id, which shows that Enter took this client and not merely one with a similar
    // name.
    EXPECT_EQ(textOf(state.get<ActiveRefund>().client.value("id", json())), clientId);
    EXPECT_EQ(QApplication::focusWidget(), wizard->itemSearch()->searchBox());

    // A total of at least 100 keeps 50.01 below the refund's worth, so only the document's balance
    // can refuse it.
    const sale::TicketLine line = sale::lineFromJson(itemPricedFrom(Decimal(1)));
    while (refundTotal() < Decimal(100)) state.update<ActiveRefund>([&line](ActiveRefund& r) { addItem(r, line); });
    wizard->next();
    ASSERT_EQ(wizard->step(), 2);
    // The client's documents are requested for this step, and the list can be counted only once
    // they are in.
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->invoicesLoading(); }));
    ASSERT_EQ(wizard->clientInvoices().size(), 1u);
    wizard->invoiceField()->setCurrentIndex(0);

    QTest::keyClicks(wizard->creditAmountField(), QStringLiteral("50.01"));
    EXPECT_FALSE(wizard->amountErrors().creditAmount.isEmpty());
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    QTest::keyClick(wizard->creditAmountField(), Qt::Key_Return);
    EXPECT_FALSE(wizard->saving());
    // Selecting the text makes the new keys replace it; without this "50" would be added to the
    // "50.01" already there.
    wizard->creditAmountField()->selectAll();
    QTest::keyClicks(wizard->creditAmountField(), QStringLiteral("50"));
    EXPECT_TRUE(wizard->amountErrors().creditAmount.isEmpty());
    EXPECT_TRUE(wizard->saveButton()->isEnabled());
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 0);
    wizard->close();
}

// Follows a save through three waits: for the shift's totals, for an answer that refuses it and
// for an answer that is late in coming.
TEST_F(ItemRefundWizardFixture, TheSaveButtonWaitsForTheAnswerAndARefusalKeepsTheStep) {
    signIn("republicaDominicana");
    // A large base, so that the price of one item fits in the drawer and the limit does not
    // interfere.
    openShift("100000");
    // The shift's totals, read again as the wizard opens, take a while to come.
    sandbox::Fault slow;
    // Added after openShift, whose own reading of the totals would otherwise be slowed down as
    // well. It lasts for ten calls, so reading them more than once stays slow.
    slow.target = QStringLiteral("getShiftPayments");
    slow.kind = sandbox::Fault::Kind::Delay;
    slow.delayMs = 300;
    slow.times = 10;
    stand->faults().add(slow);
    ItemRefundWizard* wizard = openItemRefundWizard(*ctx, hooks(), clientCache.get(), nullptr);
    QPointer<ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    wizard->chooseMethod(QString::fromLatin1(kCash));
    wizard->next();
    state.update<ActiveRefund>([this](ActiveRefund& r) { addItem(r, sale::lineFromJson(itemPricedFrom(Decimal(1)))); });
    wizard->next();
    ASSERT_EQ(wizard->step(), 2);
    QTest::keyClicks(wizard->cashAmountField(), QString::fromStdString(refundTotal().toFixed(2)));

    // Saving from the drawer waits for those totals; Enter pressed meanwhile is kept, and the
    // service refuses: the wizard stays at the amounts with the message.
    sandbox::Fault refusal;
    // Meant for one request only: the second createRefund of this test has to get through. It is
    // in place before Enter is pressed, as the save starts by itself when the totals arrive.
    refusal.target = QStringLiteral("createRefund");
    refusal.kind = sandbox::Fault::Kind::GraphqlError;
    refusal.errorType = "InvalidInput";
    refusal.message = "La cuenta bancaria está inactiva";
    stand->faults().add(refusal);
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    EXPECT_EQ(wizard->stepMessage(), QStringLiteral("Cargando los valores del turno…"));
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Return);
    // The key is remembered but nothing is being saved yet, so saving() stays false until the
    // totals are in.
    EXPECT_FALSE(wizard->saving());
    // One wait covers the whole chain: the totals arrive, the remembered Enter sends the refund,
    // and the refusal comes back as the wizard's error.
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->error().isEmpty(); }));
    ASSERT_TRUE(guard);
    EXPECT_FALSE(wizard->saving());
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(wizard->step(), 2);
    EXPECT_EQ(wizard->error(), QStringLiteral("La cuenta bancaria está inactiva"));
    // The id has to survive the refusal, so that a second attempt is recognisably the same refund
    // and not a new one. The ids of the two requests are compared at the end.
    const QString firstKey = wizard->localId();

    // Pressed again: the service takes it and holds its answer. Meanwhile the button is disabled,
    // Enter and Escape do nothing, and nothing is sent twice.
    sandbox::Fault hold;
    hold.target = QStringLiteral("createRefund");
    hold.kind = sandbox::Fault::Kind::Hold;
    hold.delayMs = 300;
    stand->faults().add(hold);
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Return);
    EXPECT_EQ(wizard->localId(), firstKey);
    // The second condition ends the wait if the wizard closes too early. The assertion after it
    // then reports that, before the wizard is touched again.
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("createRefund")) == 2 || !guard; }));
    ASSERT_TRUE(guard);
    EXPECT_TRUE(wizard->saving());
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Return);
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Escape);
    // The guard is tested first, so a wizard that Escape had destroyed would fail the check
    // instead of being called.
    EXPECT_TRUE(guard && wizard->isVisible());
    ASSERT_TRUE(test::drive(clock, [&] { return !guard; }));
    // One request was refused and one accepted. A third would mean that the Enter pressed during
    // the hold was sent as well.
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 2);
    EXPECT_EQ(sentRefund(0).value("localId", json()), sentRefund(1).value("localId", json()));
    // The refused attempt must not have called the hook.
    EXPECT_EQ(listReads, 1);
}

// Covers the currency, rate and price list settings of the item step, and then how the amounts
// step behaves without the right to add refunds.
TEST_F(ItemRefundWizardFixture, TheSettingsRefuseARateOfZeroAndFollowThePermissions) {
    signIn("republicaDominicana");
    state.update<AuthSlice>([](AuthSlice& auth) { auth.user["company"]["multicurrency"] = true; });
    // The company is made multicurrency only after signing in, so the currencies are loaded here
    // and put into their slice before the wizard opens.
    auto read = services::loadReferenceList(services::ReferenceList::Currencies, *clients, cache, clock);
    const json currencies = test::finishOn(clock, read);
    state.update<CurrenciesSlice>([&currencies](CurrenciesSlice& slice) { slice.data = currencies; });
    allow("price-lists", "view", false);
    ItemRefundWizard* wizard = openItemRefundWizard(*ctx, hooks(), clientCache.get(), nullptr);
    QPointer<ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
    wizard->chooseMethod(QString::fromLatin1(kCash));
    wizard->next();
    ASSERT_EQ(wizard->step(), 1);
    const sale::TicketLine line = sale::lineFromJson(itemPricedFrom(Decimal(1)));
    state.update<ActiveRefund>([&line](ActiveRefund& r) { addItem(r, line); });

    // No price list is offered without the right to see them, and the panel says why.
    EXPECT_FALSE(wizard->priceListField()->isEnabled());
    EXPECT_EQ(wizard->priceListNote(), QStringLiteral("No tienes permisos para ver la información de las listas de precio"));

    // In dollars the line is worth its price over the rate.
    const Decimal inPesos = state.get<ActiveRefund>().items[0].price;
    const int usd = wizard->currencyField()->findText(QStringLiteral("USD"));
    // findText gives -1 when the text is absent. Being above 0 also makes sure that choosing it
    // moves away from the first entry.
    ASSERT_GT(usd, 0);
    wizard->currencyField()->setCurrentIndex(usd);
    // The rate of the dollar is 60.5 and prices are kept to four decimals: an item of 1000 pesos
    // would become 1000 / 60.5 = 16.5289.
    const Decimal inDollars = inPesos.divide(*Decimal::parse("60.5"), 4);
    ASSERT_EQ(state.get<ActiveRefund>().items[0].price, inDollars);
    ASSERT_TRUE(wizard->exchangeRateField()->isVisible());
    EXPECT_EQ(wizard->exchangeRateField()->text(), QStringLiteral("60.5"));

    // A rate of 0 would divide by nothing: it is refused, the step cannot go on and the last good
    // rate stays.
    wizard->exchangeRateField()->selectAll();
    QTest::keyClicks(wizard->exchangeRateField(), QStringLiteral("0"));
    EXPECT_EQ(wizard->exchangeRateError(), QStringLiteral("La tasa de cambio debe ser mayor a 0"));
    EXPECT_FALSE(wizard->nextButton()->isEnabled());
    // The refused rate leaves the line at the price it had with 60.5.
    EXPECT_EQ(state.get<ActiveRefund>().items[0].price, inDollars);
    // Typed after the 0 without selecting it, so the field passes through "05" and ends at "050",
    // which reads as 50. The new price is expected from the pesos: 1000 would give 20.
    QTest::keyClicks(wizard->exchangeRateField(), QStringLiteral("50"));  // "050"
    EXPECT_TRUE(wizard->exchangeRateError().isEmpty());
    EXPECT_EQ(state.get<ActiveRefund>().items[0].price, inPesos.divide(Decimal(50), 4));
    EXPECT_TRUE(wizard->nextButton()->isEnabled());

    // Without the right to add refunds the amounts can be typed but never saved.
    allow("credit-notes", "add", false);
    wizard->next();
    ASSERT_EQ(wizard->step(), 2);
    QTest::keyClicks(wizard->cashAmountField(), QStringLiteral("1"));
    EXPECT_FALSE(wizard->saveButton()->isEnabled());
    EXPECT_EQ(wizard->stepMessage(), QStringLiteral("No tienes permisos para agregar devoluciones"));
    QTest::keyClick(wizard->cashAmountField(), Qt::Key_Return);
    EXPECT_FALSE(wizard->saving());
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 0);
    // Closing clears the refund.
    wizard->close();
    EXPECT_TRUE(state.get<ActiveRefund>().items.empty());
    EXPECT_TRUE(state.get<ActiveRefund>().currency.is_null());
}

// Uses the search widget by itself, with no wizard around it. The hooks give it the catalogue, and
// the added lines are read from the state.
TEST_F(ItemRefundWizardFixture, TheSearchAddsByTextAfterThePauseAndByScannedCode) {
    signIn("republicaDominicana");
    RefundItemSearch search(*ctx, hooks());
    search.resize(500, 600);
    search.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&search));
    // The catalogue's first rows, at most 30.
    const int browsed = search.results()->count();
    // More than one row is needed, or a search that narrows the list could not be told from one
    // that does nothing.
    ASSERT_GT(browsed, 1);
    ASSERT_LE(browsed, 30);

    const json item = itemPricedFrom(Decimal(1));
    const QString name = QString::fromStdString(item.value("name", std::string()));
    QTest::keyClicks(search.searchBox(), name);
    // The two sides of the pause: after 499 milliseconds the first rows are still there, and the
    // next one replaces them with the matches.
    clock.advance(499);
    EXPECT_EQ(search.results()->count(), browsed);
    clock.advance(1);
    ASSERT_GE(search.results()->count(), 1);
    ASSERT_LT(search.results()->count(), browsed);
    EXPECT_TRUE(search.results()->item(0)->text().startsWith(name));
    QTest::keyClick(search.searchBox(), Qt::Key_Return);
    ASSERT_EQ(state.get<ActiveRefund>().items.size(), 1u);

    // Scanning: Tab, Space and Enter each look the code up and add its item; an unknown code says
    // that nothing matches and adds nothing.
    json scanned;
    for (const json& candidate : catalogue->searchLocal(store::Catalogue::Filter{}))
        if (!barcodeOf(candidate).isEmpty() && candidate.value("id", json()) != item.value("id", json())) scanned = candidate;
    const QString code = barcodeOf(scanned);
    ASSERT_FALSE(code.isEmpty());
    QTest::keyClick(search.searchBox(), Qt::Key_N, Qt::AltModifier);
    ASSERT_TRUE(search.barcodeMode());
    EXPECT_TRUE(search.searchBox()->text().isEmpty());
    for (Qt::Key end : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClicks(search.searchBox(), code);
        QTest::keyClick(search.searchBox(), end);
        // The box empties when the code has been dealt with. Typing the next one earlier could
        // join two codes into one.
        ASSERT_TRUE(test::drive(clock, [&] { return search.searchBox()->text().isEmpty(); }));
    }
    const ActiveRefund& refund = state.get<ActiveRefund>();
    ASSERT_EQ(refund.items.size(), 2u);
    EXPECT_EQ(refund.items[1].id, textOf(scanned.value("id", json())).toStdString());
    // The three scans, one for each closing key, add up on a single line instead of making three.
    EXPECT_EQ(refund.items[1].quantity, Decimal(3));
    QTest::keyClicks(search.searchBox(), QStringLiteral("0000000000017"));
    QTest::keyClick(search.searchBox(), Qt::Key_Return);
    // An unknown code adds no line to wait for, so the message is the sign that the lookup has
    // ended.
    ASSERT_TRUE(test::drive(clock, [&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("No hay productos que satisfacen la búsqueda")});
    EXPECT_EQ(state.get<ActiveRefund>().items.size(), 2u);
}

// Puts two views with different options over the same refund, and changes it through the buttons,
// the keys and the editor.
TEST_F(ItemRefundWizardFixture, TheLinesKeepTheirRulesAndTheEditorRefusesWhatDoesNotRead) {
    signIn("argentina");  // a company that writes "," for decimals
    const sale::TicketLine line = sale::lineFromJson(itemPricedFrom(Decimal(1)));
    state.update<ActiveRefund>([&line](ActiveRefund& r) { addItem(r, line); });
    RefundLinesView lines(*ctx, RefundLinesView::Options{});
    // Shares the state with the view above and differs in its options: its − stays enabled at one
    // unit. It is never shown on screen.
    RefundLinesView removing(*ctx, RefundLinesView::Options{true, false});
    lines.resize(500, 400);
    lines.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lines));
    // The rows on show (those of an earlier paint are hidden and deleted later).
    auto button = [](RefundLinesView& view, const char* name) -> QPushButton* {
        for (QPushButton* found : view.list()->findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (!found->isHidden() && !found->parentWidget()->isHidden()) return found;
        return nullptr;
    };

    // − stays off at one unit; + and the key + add one, the key − takes it off again.
    ASSERT_NE(button(lines, "decrease"), nullptr);
    EXPECT_FALSE(button(lines, "decrease")->isEnabled());
    EXPECT_TRUE(button(removing, "decrease")->isEnabled());
    QTest::mouseClick(button(lines, "increase"), Qt::LeftButton);
    EXPECT_EQ(state.get<ActiveRefund>().items[0].quantity, Decimal(2));
    // The keys are handled by the list, which is given the focus after the click on the button.
    lines.list()->setFocus();
    QTest::keyClick(lines.list(), Qt::Key_Minus);
    EXPECT_EQ(state.get<ActiveRefund>().items[0].quantity, Decimal(1));
    // At one unit the key does nothing, like the disabled button: the line is neither emptied nor
    // removed.
    QTest::keyClick(lines.list(), Qt::Key_Minus);
    EXPECT_EQ(state.get<ActiveRefund>().items.size(), 1u);

    // The editor: a mistyped price is refused (read as 0 it would give the line back for nothing),
    // so is a discount above the user's limit; a price written with the company's mark is taken,
    // and no quantity is one unit.
    state.update<AuthSlice>([](AuthSlice& auth) { auth.user["permissions"]["invoices"]["max-discount-allow"] = 15; });
    QTest::keyClick(lines.list(), Qt::Key_Return);
    auto* editor = lines.findChild<Dialog*>(QStringLiteral("refundLineEditor"));
    ASSERT_NE(editor, nullptr);
    auto field = [editor](const char* name) { return editor->findChild<QLineEdit*>(QString::fromLatin1(name)); };
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("editSave"));
    auto* error = editor->findChild<QLabel*>(QStringLiteral("editError"));
    // This company writes decimals with a comma, so a point is taken as a mistake and not as
    // twelve and a half.
    field("editPrice")->setText(QStringLiteral("12.5"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(error->text(), QStringLiteral("Escribe el precio con números, por ejemplo 1500 o 1500,50"));
    // A refusal leaves the editor open and the line as it was.
    EXPECT_EQ(state.get<ActiveRefund>().items[0].price, line.price);
    field("editPrice")->setText(QStringLiteral("1500,5"));
    field("editDiscount")->setText(QStringLiteral("20"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(error->text(), QStringLiteral("el porcentaje máximo de descuento permitido para tu usuario es 15"));
    field("editDiscount")->setText(QStringLiteral("15"));
    field("editQuantity")->setText(QString());
    QTest::mouseClick(save, Qt::LeftButton);
    // A copy of the line, so the checks do not depend on later changes to the state. "1500,5" has
    // become 1500.5 and the empty quantity 1.
    const sale::TicketLine edited = state.get<ActiveRefund>().items[0];
    EXPECT_EQ(edited.price, *Decimal::parse("1500.5"));
    EXPECT_EQ(edited.discount, Decimal(15));
    EXPECT_EQ(edited.quantity, Decimal(1));
    EXPECT_TRUE(edited.priceModified);
    EXPECT_TRUE(edited.modified);

    // A line whose item was deactivated says so and cannot be changed or edited.
    state.update<ActiveRefund>([&line](ActiveRefund& r) { setItemInactive(r, line.id, true); });
    const auto notes = lines.list()->findChildren<QLabel*>(QStringLiteral("lineInactive"));
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_TRUE(notes.front()->text().endsWith(QStringLiteral("desactivado, actívalo de nuevo para poder devolverlo.")));
    EXPECT_FALSE(button(lines, "increase")->isEnabled());
    QTest::keyClick(lines.list(), Qt::Key_Plus);
    EXPECT_EQ(state.get<ActiveRefund>().items[0].quantity, Decimal(1));
    QTest::keyClick(lines.list(), Qt::Key_Return);
    // The editor closed earlier may still be waiting to be deleted, so finding one is accepted as
    // long as the last is not visible.
    EXPECT_TRUE(lines.findChildren<Dialog*>(QStringLiteral("refundLineEditor")).isEmpty() ||
                !lines.findChildren<Dialog*>(QStringLiteral("refundLineEditor")).back()->isVisible());

    // With − removing (the document-driven wizard), − at one unit takes the line away.
    state.update<ActiveRefund>([&line](ActiveRefund& r) { setItemInactive(r, line.id, false); });
    // The line is at one unit and active again, the same state in which the − of the first view
    // was disabled.
    QTest::mouseClick(button(removing, "decrease"), Qt::LeftButton);
    EXPECT_TRUE(state.get<ActiveRefund>().items.empty());
}
