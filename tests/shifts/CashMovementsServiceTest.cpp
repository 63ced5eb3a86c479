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
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::shifts;
using nlohmann::json;

namespace {

// A signed-in demo company at station 1 against the in-process stand-in.
struct CashMovementsFixture : test::WithStandIn<20> {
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
    std::string companyId;
    QStringList asked;  // what the station check asked for

    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    void SetUp() override { stand->reset(); }
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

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
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        ctx->openStationSettings = [this](const QStringList& items) { asked = items; };
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        stand->faults().clearCalls();
    }

    json create(CashMovementForm form) {
        auto task = createPayment(*ctx, std::move(form));
        return test::finishOn(clock, task);
    }

    static CashMovementForm movement(const char* type, const char* amount, const char* account) {
        CashMovementForm form;
        form.type = QString::fromLatin1(type);
        form.amount = Decimal::parse(amount);
        form.account = QString::fromLatin1(account);
        return form;
    }

    // The station's movements on the service, read as the screen reads them.
    std::vector<json> listed() {
        auto task = fetchPayments(*ctx);
        test::finishOn(clock, task);
        EXPECT_TRUE(state.get<PaymentsSlice>().error.is_null()) << state.get<PaymentsSlice>().error.dump();
        return paymentsList(state.get<PaymentsSlice>());
    }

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
    const json station = state.get<AppSlice>().station;
    CashMovementForm in = movement("in", "25.5", "5065");
    in.observations = QStringLiteral("Cambio para la caja");
    const json received = create(in);
    EXPECT_EQ(received.value("type", json()), "in");
    EXPECT_EQ(Decimal::fromJson(received.value("amount", json()), Decimal()), *Decimal::parse("25.5"));
    EXPECT_EQ(received.at("categories").at(0).value("id", json()), "5065");
    // A Colombian cash receipt is numbered with the station's numbering.
    ASSERT_TRUE(received.value("numberTemplate", json()).is_object());
    EXPECT_FALSE(movementNumber(received).isEmpty());

    const auto calls = stand->faults().calls();
    ASSERT_EQ(calls.size(), 1u);
    const json sent = calls[0].body.at("variables").at("payment");
    EXPECT_EQ(sent.at("numberTemplate").value("id", json()), station.value("idCashReceiptNumberTemplate", json()));
    EXPECT_FALSE(sent.value("localId", std::string()).empty());

    const json out = create(movement("out", "10", "5093"));
    const std::vector<json> rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value("id", json()), out.value("id", json()));
    EXPECT_EQ(rows[1].value("id", json()), received.value("id", json()));
    EXPECT_EQ(state.get<PaymentsSlice>().total, 2);
    EXPECT_EQ(state.get<PaymentsSlice>().loading, "idle");
}

TEST_F(CashMovementsFixture, ALostAnswerNeverRecordsAMovementTwice) {
    signIn("colombia");
    // The service commits and the connection closes: the second request under the same local id
    // is answered with the movement already made.
    sandbox::Fault drop;
    drop.target = QStringLiteral("createPayment");
    drop.kind = sandbox::Fault::Kind::Drop;
    stand->faults().add(drop);
    const json made = create(movement("out", "12", "5093"));
    EXPECT_TRUE(made.is_object());
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 2);
    ASSERT_EQ(listed().size(), 1u);

    // Both answers lost: the failure reaches the caller, and the cashier's next press (same form,
    // same local id) gets the movement the service made, not a second one.
    drop.times = 2;
    stand->faults().add(drop);
    CashMovementForm again = movement("out", "7", "5093");
    again.localId = QStringLiteral("01JCASHMOVEMENTLOSTTWICE0");
    auto failed = createPayment(*ctx, again);
    bool network = false;
    bool ended = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await failed;
        } catch (const services::ServiceFailure& failure) {
            network = failure.error.isNetwork();
        }
        ended = true;
    };
    auto runner = body();
    ASSERT_TRUE(test::drive(clock, [&] { return ended; }));
    EXPECT_TRUE(network);
    const json second = create(again);
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_TRUE(second.is_object());
}

TEST_F(CashMovementsFixture, DialogTakesTheKeysAndWaitsForTheShiftTotals) {
    signIn("colombia");
    openShift();
    json created;
    CashMovementDialog* dialog = openCashMovementDialog(*ctx, nullptr, QStringLiteral("out"), QString(),
                                                        [&created](const json& m) { created = m; });
    QPointer<CashMovementDialog> guard(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog->amountField());
    EXPECT_EQ(dialog->accountField()->currentData().toString(), QStringLiteral("5093"));

    // Saving waits for the running totals the available cash comes from, and says so.
    QTest::keyClicks(dialog->amountField(), QStringLiteral("50"));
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
    QTest::keyClicks(dialog->amountField(), QStringLiteral("100,01"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    QTest::keyClick(dialog->amountField(), Qt::Key_Return);
    EXPECT_EQ(dialog->amountError(), QStringLiteral("El valor del retiro debe ser menor al efectivo disponible en caja"));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 0);

    // All of it is accepted: Enter saves once, the dialog closes and the list is read again.
    dialog->amountField()->selectAll();
    QTest::keyClicks(dialog->amountField(), QStringLiteral("100"));
    QTest::keyClick(dialog->amountField(), Qt::Key_Return);
    ASSERT_TRUE(test::drive(clock, [&] { return created.is_object() && !guard; }));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createPayment")), 1);
    ASSERT_TRUE(test::drive(clock, [&] { return state.get<PaymentsSlice>().total == 1; }));
    EXPECT_EQ(created.value("type", json()), "out");
}
