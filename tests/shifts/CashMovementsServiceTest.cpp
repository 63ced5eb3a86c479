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
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/CashMovementDialog.h"
#include "shifts/CashMovements.h"
#include "shifts/CashMovementsScreen.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::shifts;
using nlohmann::json;

namespace {

// A signed-in demo company at station 1 against the in-process stand-in.
struct CashMovementsFixture : test::WithStandIn<20> {
    // Members are destroyed in reverse order, so the folder declared first outlives the settings
    // and the database whose files lie in it.
    test::TempDir dir;
    VirtualClock clock;
    // Built from the clock and network around it in declaration order: the requester below takes
    // references to members that must already exist.
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    // Declared after the store, cache and database it is built from, so it goes away before them.
    std::unique_ptr<store::Context> ctx;
    std::string companyId;
    QStringList asked;  // what the station check asked for

    // This hides the base fixture's static function of the same name, so the base one has to be
    // called by hand. Spanish is loaded because the tests compare whole messages.
    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    void SetUp() override { stand->reset(); }
    // The requester is closed before the network under it, while both members are still alive.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // The order matters: the session tokens go into the settings before the first request, the
    // slices are registered before the context is used, and the user is fetched before the
    // company's values. It returns void because the ASSERT macros need that.
    void signIn(const std::string& country = "colombia") {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<ShiftsSlice>();
        state.registerSlice<PaymentsSlice>();
        state.registerSlice<store::ClientsSlice>();
        // Dereferences clients, so they must have been made above. The callbacks stay empty except
        // for the station settings one, set on the next line.
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        ctx->openStationSettings = [this](const QStringList& items) { asked = items; };
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        // Forgets the requests made while signing in, so that a count of zero in a test means the
        // test itself sent nothing.
        stand->faults().clearCalls();
    }

    // Runs the whole creation, retries included, to its end on the virtual clock and hands back
    // the movement as the service answered it.
    json create(CashMovementForm form) {
        auto task = createPayment(*ctx, std::move(form));
        return test::finishOn(clock, task);
    }

    // Amounts are passed as text and parsed to Decimal, so 25.5 or 100.01 never goes through a
    // binary float. The local id is left at its default here.
    static CashMovementForm movement(const char* type, const char* amount, const char* account) {
        CashMovementForm form;
        form.type = QString::fromLatin1(type);
        form.amount = Decimal::parse(amount);
        form.account = QString::fromLatin1(account);
        return form;
    }

    // The station's movements on the service, read as the screen reads them.
    std::vector<json> listed() {
        // A failed read ends up in the slice's error, so that is what gets checked. It is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        auto task = fetchPayments(*ctx);
        test::finishOn(clock, task);
        EXPECT_TRUE(state.get<PaymentsSlice>().error.is_null()) << state.get<PaymentsSlice>().error.dump();
        return paymentsList(state.get<PaymentsSlice>());
    }

    // Opens with a base of 100, the cash the dialog test later withdraws. The status is read back
    // from the service afterwards, because isOpen looks at ShiftsSlice.
    void openShift() {
        const json station = state.get<AppSlice>().station;
        auto open = shifts::openShift(*ctx, station.value("id", json()), QStringLiteral("100"), station.value("baseBank", json()));
        test::finishOn(clock, open);
        auto status = getShiftStatus(*ctx);
        test::finishOn(clock, status);
        ASSERT_EQ(isOpen(state.get<ShiftsSlice>()), true);
    }
};

}  // namespace

TEST_F(CashMovementsFixture, CreatedMovementsAreListedNewestFirst) {
    signIn("colombia");
    openShift();
    // Opening the shift made requests of its own. Clearing them lets the test demand exactly one
    // call for the first movement.
    stand->faults().clearCalls();
    const json station = state.get<AppSlice>().station;
    CashMovementForm in = movement("in", "25.5", "5065");
    in.observations = QStringLiteral("Cambio para la caja");
    const json received = create(in);
    EXPECT_EQ(received.value("type", json()), "in");
    // Compared as Decimal, so the check does not depend on how the service writes the number.
    EXPECT_EQ(Decimal::fromJson(received.value("amount", json()), Decimal()), *Decimal::parse("25.5"));
    EXPECT_EQ(received.at("categories").at(0).value("id", json()), "5065");
    // A Colombian cash receipt is numbered with the station's numbering.
    ASSERT_TRUE(received.value("numberTemplate", json()).is_object());
    EXPECT_FALSE(movementNumber(received).isEmpty());

    const auto calls = stand->faults().calls();
    // One call also shows that createPayment does not read the list again by itself.
    ASSERT_EQ(calls.size(), 1u);
    const json sent = calls[0].body.at("variables").at("payment");
    EXPECT_EQ(sent.at("numberTemplate").value("id", json()), station.value("idCashReceiptNumberTemplate", json()));
    // The form had no local id set by the test, yet one is sent: creation supplies it, and the
    // service needs it to recognise a repeat.
    EXPECT_FALSE(sent.value("localId", std::string()).empty());

    const json out = create(movement("out", "10", "5093"));
    const std::vector<json> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    // The withdrawal was made last, so it comes first.
    EXPECT_EQ(rows[0].value("id", json()), out.value("id", json()));
    EXPECT_EQ(rows[1].value("id", json()), received.value("id", json()));
    EXPECT_EQ(state.get<PaymentsSlice>().total, 2);
    EXPECT_EQ(state.get<PaymentsSlice>().loading, "idle");
}

TEST_F(CashMovementsFixture, ALostAnswerNeverRecordsAMovementTwice) {
    signIn("colombia");
    openShift();
    // The service commits and the connection closes: the second request under the same local id
    // is answered with the movement already made.
    sandbox::Fault drop;
    // The fault's times is left at its default here, so a later attempt gets through. The retry
    // happens inside createPayment, as create is called only once.
    drop.target = QStringLiteral("createPayment");
    drop.kind = sandbox::Fault::Kind::Drop;
    stand->faults().add(drop);
    const json made = create(movement("out", "12", "5093"));
    EXPECT_TRUE(made.is_object());
    // At least two requests but a single row: the lower bound leaves the number of retries open,
    // while the list proves that they were merged.
    EXPECT_GE(stand->faults().count(QStringLiteral("createPayment")), 2);
    ASSERT_EQ(listed().size(), 1u);

    // Every answer lost: the failure reaches the caller, and the cashier's next press (same form,
    // same local id) gets the movement the service made, not a second one.
    drop.times = 20;
    stand->faults().add(drop);
    CashMovementForm again = movement("out", "7", "5093");
    // Set by the test rather than generated, so that the failed call and the later one carry the
    // same id.
    again.localId = QStringLiteral("01JCASHMOVEMENTLOSTTWICE0");
    auto failed = createPayment(*ctx, again);
    bool network = false;
    bool ended = false;
    // Awaited in a small coroutine so that the exception can be caught and looked at. It captures
    // locals by reference, which is fine because the test stays in this scope until it has ended.
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await failed;
        } catch (const services::ServiceFailure& failure) {
            network = failure.error.isNetwork();
        }
        // Reached after success as well as after a ServiceFailure, so drive stops either way and
        // the network flag tells which it was.
        ended = true;
    };
    auto runner = body();
    ASSERT_TRUE(test::drive(clock, [&] { return ended; }));
    EXPECT_TRUE(network);
    // Removes the drops still left over, or the second press could be lost too.
    stand->faults().clear();
    const json second = create(again);
    // One row from the withdrawal of 12 and one from that of 7, though the 7 was sent in two
    // separate calls.
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_TRUE(second.is_object());
}

TEST_F(CashMovementsFixture, DialogTakesTheKeysAndWaitsForTheShiftTotals) {
    signIn("colombia");
    openShift();
    json created;
    CashMovementDialog* dialog = openCashMovementDialog(*ctx, nullptr, QStringLiteral("out"), QString(),
                                                        [&created](const json& m) { created = m; });
    // Becomes null once the dialog is deleted, which is how the test later tells a closed dialog
    // from one still open.
    QPointer<CashMovementDialog> guard(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog->amountField());
    EXPECT_EQ(dialog->accountField()->currentData().toString(), QStringLiteral("5093"));

    // Saving waits for the running totals the available cash comes from, and says so.
    QTest::keyClicks(dialog->amountField(), QStringLiteral("50"));
    // The clock has not been driven since the dialog opened, so the totals cannot have arrived
    // yet.
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->notice().isEmpty());
    ASSERT_TRUE(test::drive(clock, [&] { return dialog->saveButton()->isEnabled(); }));
    EXPECT_TRUE(dialog->notice().isEmpty());

    // Picking another account, then switching to cash in, books to the default income account.
    dialog->accountField()->setCurrentIndex(dialog->accountField()->findData(QStringLiteral("5094")));
    QTest::mouseClick(dialog->typeButton(QStringLiteral("in")), Qt::LeftButton);
    EXPECT_EQ(dialog->accountField()->currentData().toString(), QStringLiteral("5065"));
    QTest::mouseClick(dialog->typeButton(QStringLiteral("out")), Qt::LeftButton);
    EXPECT_EQ(dialog->accountField()->currentData().toString(), QStringLiteral("5093"));

    // Above the available cash (the base of 100) Enter sends nothing.
    dialog->amountField()->setFocus();
    dialog->amountField()->selectAll();
    // Typed with a comma, the decimal mark here, so this is one hundredth above the 100 in the
    // drawer.
    QTest::keyClicks(dialog->amountField(), QStringLiteral("100,01"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    QTest::keyClick(dialog->amountField(), Qt::Key_Return);
    EXPECT_EQ(dialog->amountError(), QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja"));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 0);

    // All of it is accepted. The service refuses the first press: the dialog stays open with the
    // message, and the next press of the same movement goes under the same local id.
    sandbox::Fault refusal;
    refusal.target = QStringLiteral("createPayment");
    refusal.kind = sandbox::Fault::Kind::GraphqlError;
    refusal.errorType = "InvalidInput";
    refusal.message = "La caja está ocupada";
    stand->faults().add(refusal);
    // Selecting everything first makes the new digits replace the old text instead of being added
    // to it.
    dialog->amountField()->selectAll();
    QTest::keyClicks(dialog->amountField(), QStringLiteral("100"));
    QTest::keyClick(dialog->amountField(), Qt::Key_Return);
    // Waits for both signs, so that the next Enter is not pressed while the refused request is
    // still running.
    ASSERT_TRUE(test::drive(clock, [&] { return !dialog->saving() && !dialog->error().isEmpty(); }));
    EXPECT_EQ(dialog->error(), QStringLiteral("La caja está ocupada"));
    ASSERT_TRUE(guard);
    const QString firstKey = dialog->localId();
    EXPECT_FALSE(firstKey.isEmpty());

    // Enter saves once, the dialog closes and the list is read again.
    QTest::keyClick(dialog->amountField(), Qt::Key_Return);
    EXPECT_EQ(dialog->localId(), firstKey);
    ASSERT_TRUE(test::drive(clock, [&] { return created.is_object() && !guard; }));
    // The refused request and the accepted one; the withdrawal above the limit added none.
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 2);
    // The test never fetches the list itself, so a total of 1 shows that saving started the read.
    ASSERT_TRUE(test::drive(clock, [&] { return state.get<PaymentsSlice>().total == 1; }));
    EXPECT_EQ(created.value("type", json()), "out");
}

TEST_F(CashMovementsFixture, ScreenPagesTheListAndShowsTheSelectedMovement) {
    signIn("colombia");
    openShift();
    // One more than a page of 20. Each amount equals its place in the order of creation, so the
    // text in a row tells which movement it is.
    for (int i = 1; i <= 21; ++i) create(movement("in", std::to_string(i).c_str(), "5065"));
    json printed;
    CashMovementsScreenHooks hooks;
    hooks.print = [&printed](const json& m) { printed = m; };
    CashMovementsScreen screen(*ctx, hooks);
    screen.resize(1000, 700);
    screen.show();
    // The first page is loaded without any call from the test beyond showing the screen.
    ASSERT_TRUE(test::drive(clock, [&] { return screen.list()->rowCount() == 20; }));
    EXPECT_EQ(screen.listState(), QStringLiteral("list"));
    EXPECT_EQ(screen.detailState(), QStringLiteral("none"));
    EXPECT_EQ(screen.pageCount(), 2);
    // Newest first: the movement of 21.
    EXPECT_EQ(screen.list()->item(0, 3)->text(), QStringLiteral("$21"));

    screen.list()->setCurrentCell(0, 1);
    EXPECT_EQ(screen.detailState(), QStringLiteral("detail"));
    const QStringList rows = screen.detailRows();
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(rows[0], QStringLiteral("Tipo: Ingreso"));
    EXPECT_EQ(rows[1], QStringLiteral("Valor ingresado: $21"));
    EXPECT_TRUE(rows.contains(QStringLiteral("Concepto: Otros ingresos")));
    QTest::mouseClick(screen.printButton(), Qt::LeftButton);
    // The print hook gets the movement that is selected, compared by id.
    EXPECT_EQ(printed.value("id", json()), screen.selectedMovement().value("id", json()));

    // Pages count from zero, so 1 is the second page. It holds the single row left over from 21,
    // the oldest movement.
    screen.showPage(1);
    ASSERT_TRUE(test::drive(clock, [&] { return screen.page() == 1 && screen.list()->rowCount() == 1; }));
    EXPECT_EQ(screen.list()->item(0, 3)->text(), QStringLiteral("$1"));

    // A failed read offers the retry of the same page; offline the screen says so.
    sandbox::Fault down;
    down.target = QStringLiteral("allPayments");
    down.kind = sandbox::Fault::Kind::GraphqlError;
    down.errorType = "InternalError";
    down.message = "Servicio no disponible";
    // The first reload meets the refusal and the second gets an answer, both while staying on page
    // 1.
    stand->faults().add(down);
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("error"); }));
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("list"); }));
    EXPECT_EQ(screen.page(), 1);
    // Nothing is driven before the next check: the state follows the network status at once, even
    // with rows already loaded.
    state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "offline"; });
    EXPECT_EQ(screen.listState(), QStringLiteral("offline"));
}

TEST_F(CashMovementsFixture, ClientSearchWaitsForThePauseAndEnterPicksInsteadOfSaving) {
    signIn("colombia");
    store::ClientCache clientCache(*ctx);
    auto load = clientCache.fetchClients();
    test::finishOn(clock, load);
    json known;
    // Takes the first active contact with a name longer than 8 characters. The unsent client below
    // is named after it, so the text typed later matches both.
    for (const json& contact : stand->storage().list("contacts", companyId)) {
        if (contact.value("status", json()) == "active" && clientName(contact).size() > 8) {
            known = contact;
            break;
        }
    }
    ASSERT_TRUE(known.is_object());
    // A client made here that the service refused for now: its id means nothing to the service.
    sandbox::Fault refused;
    refused.target = QStringLiteral("POST /api/v1/contacts");
    refused.status = 503;
    // Enough refusals to outlast any retry in this test, so the new client stays unsent.
    refused.times = 100;
    stand->faults().add(refused);
    clientCache.saveClient({{"name", (clientName(known) + QStringLiteral(" Segundo")).toStdString()}, {"identification", "4455"}});
    ASSERT_TRUE(test::drive(clock, [&] { return !clientCache.sending(); }));

    CashMovementDialog* dialog =
        openCashMovementDialog(*ctx, nullptr, QStringLiteral("in"), QString(), {}, &clientCache);
    QPointer<CashMovementDialog> guard(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClicks(dialog->amountField(), QStringLiteral("5"));
    dialog->clientSearchField()->setFocus();
    QTest::keyClicks(dialog->clientSearchField(), clientName(known));
    // Typing takes no virtual time, so the pause starts at the last key. At 349 ms nothing has
    // been searched; one more millisecond completes the 350.
    clock.advance(349);
    EXPECT_EQ(dialog->clientResults()->count(), 0);
    clock.advance(1);
    // One result although two names match: the client the service has not accepted is left out, as
    // a movement could not refer to it.
    ASSERT_EQ(dialog->clientResults()->count(), 1);
    EXPECT_EQ(dialog->clientResults()->item(0)->text(), clientOptionText(known));

    // The form already has an amount of 5 and could be saved, so this shows that Enter in the
    // search field goes to the result and no payment is sent.
    QTest::keyClick(dialog->clientSearchField(), Qt::Key_Return);
    ASSERT_TRUE(guard);
    EXPECT_EQ(dialog->form().client.value("id", json()), known.value("id", json()));
    EXPECT_EQ(dialog->clientSearchField()->text(), clientOptionText(known));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 0);
    // Nothing was saved, so the dialog is closed by hand while the client cache it was given is
    // still in scope.
    dialog->close();
}
