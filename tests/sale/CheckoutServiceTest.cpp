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
#include "sale/PaymentMethods.h"
#include "sale/ProviderPayment.h"
#include "sale/Sharing.h"
#include "sandbox/Faults.h"
#include "sandbox/InvoiceMail.h"
#include "sandbox/ProviderPayments.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::sale;
using nlohmann::json;

namespace {

// A signed-in demo company against the in-process stand-in, with a real local database file.
struct CheckoutFixture : test::WithStandIn<20> {

    // Declared before the other members and so destroyed after them: the settings, secrets and
    // database files lie in this directory.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    // The order matters from here to ctx. Members are destroyed in reverse, so the context goes
    // before the store, database and clients it is built from.
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    std::unique_ptr<store::LocalDatabase> db;
    std::unique_ptr<Store> state;
    std::unique_ptr<store::Context> ctx;
    std::string companyId;

    void SetUp() override { stand->reset(); }
    void TearDown() override {
        // TearDown runs before the fixture's destructor, so all members still exist here. The
        // requester is closed before the network manager it was built on.
        requester.close();
        services::closeNetwork(network);
    }

    void signIn(const std::string& country) {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        start();
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        // Forgets the requests made while signing in, so that the counts in a test cover its own
        // calls.
        stand->faults().clearCalls();
    }

    // Builds a new store, database object and context over the same database file. A second call
    // therefore acts as a restart: the slices begin anew while the stored rows remain.
    void start() {
        // The old context was built on the store and database that are replaced below, so it is
        // dropped first.
        ctx.reset();
        state = std::make_unique<Store>();
        db = std::make_unique<store::LocalDatabase>(clock);
        ASSERT_TRUE(db->startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state->registerSlice<AppSlice>();
        registerCompanySlices(*state);
        state->registerSlice<PaymentMethodsSlice>();
        ctx = std::make_unique<store::Context>(
            store::Context{*state, settings, clock, *clients, cache, *db, {}, {}, {}, {}, {}, {}});
    }

    // Drives the load to its end and drops its result, so a failing load can go through here too.
    // Tests then look at the slice and the database.
    void fetchMethods() {
        auto load = fetchPaymentMethods(*ctx);
        test::finishOn(clock, load);
    }

    // Keeps the input's order. An entry without a name gives an empty string, so the list never
    // gets shorter.
    static std::vector<std::string> names(const std::vector<json>& methods) {
        std::vector<std::string> out;
        for (const json& m : methods) out.push_back(m.value("name", std::string()));
        return out;
    }
    std::vector<std::string> sliceNames() const {
        const json& data = state->get<PaymentMethodsSlice>().data;
        return names(std::vector<json>(data.begin(), data.end()));
    }
};

}  // namespace

TEST_F(CheckoutFixture, PaymentMethodsAreTranslatedStoredAndFollowTheService) {
    signIn("colombia");
    fetchMethods();
    EXPECT_EQ(stand->faults().count(QStringLiteral("allPaymentMethodss")), 1);
    // The five built-in methods appear under their translated keys, while the two custom ones at
    // the end keep the names the service gave them.
    const std::vector<std::string> all = {"cash", "debit", "credit", "transfer", "combined", "Daviplata", "Bono de regalo"};
    EXPECT_EQ(sliceNames(), all);
    // This reference points into the current store, which start() replaces further down. The
    // checks after that fetch the slice again.
    const PaymentMethodsSlice& slice = state->get<PaymentMethodsSlice>();
    EXPECT_EQ(slice.data[5]["id"], 6) << "the id is the service's idLocal";
    EXPECT_EQ(names(mainMethods(slice)), (std::vector<std::string>{"cash", "credit", "transfer"}));
    EXPECT_EQ(names(otherMethods(slice)), (std::vector<std::string>{"debit", "combined", "Daviplata"}))
        << "custom methods are offered, inactive ones are not";

    // Another station removed the custom method: the next synchronization deletes it here too.
    ASSERT_TRUE(stand->storage().remove("paymentMethods", companyId, "6"));
    fetchMethods();
    // Seven methods less the removed one leaves six. The inactive one stays stored, although
    // neither the main nor the other list offers it.
    EXPECT_EQ(names(db->paymentMethodsGetAll()),
              (std::vector<std::string>{"cash", "debit", "credit", "transfer", "combined", "Bono de regalo"}));

    // A failed load keeps what is stored and says why.
    sandbox::Fault fault;
    // Faults are matched by operation name, the same one that was counted above.
    fault.target = QStringLiteral("allPaymentMethodss");
    fault.kind = sandbox::Fault::Kind::GraphqlError;
    fault.message = "Service unavailable";
    fault.errorType = "ServiceUnavailable";
    stand->faults().add(fault);
    fetchMethods();
    EXPECT_EQ(sliceNames().size(), 6u);
    EXPECT_TRUE(state->get<PaymentMethodsSlice>().error.is_string());
    EXPECT_FALSE(state->get<PaymentMethodsSlice>().loading);

    // After a restart the stored methods serve before (or without) the service.
    start();
    // No fetch precedes this, so the six methods in the new store can only come from the database
    // file.
    loadPaymentMethods(*state, *db);
    EXPECT_EQ(sliceNames().size(), 6u);

    // Entry 0 is cash, as the stored order above shows. Once inactive it leaves the main methods,
    // and credit and transfer remain.
    json disabled = db->paymentMethodsGetAll()[0];
    disabled["status"] = "inactive";
    updatePaymentMethodLocally(*state, *db, disabled);
    EXPECT_EQ(names(mainMethods(state->get<PaymentMethodsSlice>())), (std::vector<std::string>{"credit", "transfer"}));
}

namespace {
struct ProviderCase {
    const char* name;
    const char* outcome;
    int afterReads;
    ProviderPayment::State expected;
};
}  // namespace

TEST_F(CheckoutFixture, ProviderPaymentsEndAsTheProviderSaysInVirtualTime) {
    signIn("colombia");
    json company = *stand->storage().get("companies", "_", companyId);
    // The value is JSON text inside a string, not a nested object. The demo company has no active
    // provider of its own, so without this the payment would be refused.
    company["providers"] = R"({"nequi":{"state":"active"}})";
    stand->storage().put("companies", "_", companyId, company);

    const ProviderCase cases[] = {
        {"approved on the third read", "APPROVED", 3, ProviderPayment::State::Approved},
        {"declined", "DECLINED", 1, ProviderPayment::State::Declined},
        {"failed", "ERROR", 2, ProviderPayment::State::Failed},
    };
    for (const ProviderCase& c : cases) {
        stand->providerPayments().setOutcome({c.outcome, c.afterReads});
        ProviderPayment payment(clients->graphql, clock);
        QString code;
        // The lambda's c is the emitted code and hides the loop's c, the current case.
        QObject::connect(&payment, &ProviderPayment::codeReady, [&code](const QString& c) { code = c; });
        const std::int64_t started = clock.nowMs();
        payment.start({"nequiPush", Decimal::fromText("12300.5"), QStringLiteral("1"), QStringLiteral("ana@example.test"), {}});
        // The condition never holds, so this simply lets 1800 ms pass, just short of the first
        // read at 2000 ms.
        test::drive(clock, [] { return false; }, 1800);
        EXPECT_EQ(payment.reads(), 0) << c.name << ": the first read waits 2 s";
        ASSERT_TRUE(test::drive(clock, [&] {
            return payment.state() != ProviderPayment::State::Creating && payment.state() != ProviderPayment::State::Waiting;
        }, 60'000)) << c.name;
        EXPECT_EQ(payment.state(), c.expected) << c.name;
        EXPECT_EQ(payment.reads(), c.afterReads) << c.name;
        // With three reads the lower bound is 2000 + 2000 * 2 = 6000 ms.
        EXPECT_GE(clock.nowMs() - started, 2000 + 2000 * (c.afterReads - 1)) << c.name << ": one read every 2 s";
        EXPECT_FALSE(code.isEmpty()) << c.name;
        // Payments are numbered in the order they are created, so the count gives the id of the
        // latest one: pp-1 in the first case, pp-3 in the last.
        const std::string id = "pp-" + std::to_string(stand->providerPayments().created());
        // 12300.5 in currency units is sent as 1230050.
        EXPECT_EQ(stand->providerPayments().payment(id)["amount"], 1230050) << "hundredths";
        // An approved id exists for the approved case alone; declined and failed payments leave it
        // empty.
        EXPECT_EQ(payment.approvedId().isEmpty(), c.expected != ProviderPayment::State::Approved) << c.name;
    }
}

TEST_F(CheckoutFixture, ALateApprovalNeverReachesTheNextSale) {
    signIn("colombia");
    json company = *stand->storage().get("companies", "_", companyId);
    company["providers"] = R"({"nequi":{"state":"active"}})";
    stand->storage().put("companies", "_", companyId, company);

    stand->providerPayments().setOutcome({"APPROVED", 1000});  // the customer does not pay yet
    ProviderPayment payment(clients->graphql, clock);
    // Counts across all three payments made with this one object: 0 after closing, 1 after the
    // decline, 2 after the approval.
    int finishedCount = 0;
    QObject::connect(&payment, &ProviderPayment::finished, [&](ProviderPayment::State) { ++finishedCount; });
    payment.start({"bancolombiaQR", Decimal(5000), QStringLiteral("1"), {}, {}});
    // Waiting means the payment has been created, so closing now leaves a real pp-1 behind that
    // can still be approved.
    ASSERT_TRUE(test::drive(clock, [&] { return payment.state() == ProviderPayment::State::Waiting; }, 10'000));

    // The dialog closes; the customer pays afterwards.
    payment.stop();
    const int readsAtClose = stand->faults().count(QStringLiteral("getProviderPayment"));
    stand->providerPayments().settle("pp-1", "APPROVED");
    // At one read every 2 s, about five reads would fit into this span if polling went on.
    test::drive(clock, [] { return false; }, 10'000);
    EXPECT_EQ(stand->faults().count(QStringLiteral("getProviderPayment")), readsAtClose) << "no read after closing";
    EXPECT_EQ(finishedCount, 0);
    EXPECT_TRUE(payment.approvedId().isEmpty());

    // The next sale opens its own payment, which the provider declines.
    stand->providerPayments().setOutcome({"DECLINED", 1});
    payment.start({"bancolombiaQR", Decimal(7000), QStringLiteral("1"), {}, {}});
    ASSERT_TRUE(test::drive(clock, [&] { return finishedCount == 1; }, 10'000));
    EXPECT_EQ(payment.state(), ProviderPayment::State::Declined);
    EXPECT_TRUE(payment.approvedId().isEmpty());

    // A retry opens a new payment; only its own end counts.
    stand->providerPayments().setOutcome({"APPROVED", 1});
    payment.start({"bancolombiaQR", Decimal(7000), QStringLiteral("1"), {}, {}});
    ASSERT_TRUE(test::drive(clock, [&] { return finishedCount == 2; }, 10'000));
    // pp-1 was abandoned and pp-2 declined, so the approved id has to be that of the third
    // payment.
    EXPECT_EQ(payment.approvedId(), QStringLiteral("pp-3"));
}

TEST_F(CheckoutFixture, ProviderPollingStopsAtItsTimeLimit) {
    signIn("colombia");
    json company = *stand->storage().get("companies", "_", companyId);
    company["providers"] = R"({"nequi":{"state":"active"}})";
    stand->storage().put("companies", "_", companyId, company);
    // 1000 reads are far more than fit into the limit set below, so the payment stays open until
    // time runs out.
    stand->providerPayments().setOutcome({"APPROVED", 1000});

    ProviderPayment payment(clients->graphql, clock);
    payment.setTimeLimitMs(20'000);
    payment.start({"nequi", Decimal(100), QStringLiteral("1"), {}, {}});
    ASSERT_TRUE(test::drive(clock, [&] { return payment.state() == ProviderPayment::State::TimedOut; }, 60'000));
    const int reads = stand->faults().count(QStringLiteral("getProviderPayment"));
    // At one read every 2 s, ten fit into 20 s; the bound leaves room for one more at the edge.
    EXPECT_LE(reads, 11);
    test::drive(clock, [] { return false; }, 10'000);
    EXPECT_EQ(stand->faults().count(QStringLiteral("getProviderPayment")), reads) << "no read after the limit";
}

TEST_F(CheckoutFixture, TheStandInRefusesProviderPaymentsItCannotTake) {
    signIn("colombia");
    ProviderPayment payment(clients->graphql, clock);
    // The company record is left as it is here, without the provider entry the other payment tests
    // add.
    payment.start({"nequiPush", Decimal(100), QStringLiteral("1"), {}, {}});
    ASSERT_TRUE(test::drive(clock, [&] { return payment.state() == ProviderPayment::State::Failed; }, 10'000));
    EXPECT_FALSE(payment.error().isEmpty()) << "no provider is active for the demo company";
    EXPECT_EQ(stand->providerPayments().created(), 0);
}

TEST_F(CheckoutFixture, SharingByEmailThroughTheService) {
    signIn("colombia");
    stand->storage().put("invoices", companyId, "inv-1", {{"id", "inv-1"}, {"total", 1290}});
    auto send = [&](const char* id, QStringList emails) {
        // The task is kept in a local variable so that it lives while the clock is driven to its
        // end.
        auto task = sendInvoice(*ctx, QString::fromLatin1(id), std::move(emails));
        return test::finishOn(clock, task);
    };
    EXPECT_EQ(send("inv-1", {"ana@example.test"}).kind, SendResult::Kind::Sent);
    ASSERT_EQ(stand->invoiceMail().outbox().size(), 1u);
    EXPECT_EQ(stand->invoiceMail().outbox()[0].emails, std::vector<std::string>{"ana@example.test"});

    // inv-9 was never stored, so the service cannot find it; the failure has to carry a message
    // for the user.
    const SendResult unknown = send("inv-9", {"ana@example.test"});
    EXPECT_EQ(unknown.kind, SendResult::Kind::Failed);
    EXPECT_FALSE(unknown.message.isEmpty());
    EXPECT_EQ(send("inv-1", {"no es correo"}).kind, SendResult::Kind::Failed);

    json company = *stand->storage().get("companies", "_", companyId);
    // A blank sender address on the company has its own result kind, apart from Failed, so the
    // caller can tell the user what to configure.
    company["email"] = "";
    stand->storage().put("companies", "_", companyId, company);
    const SendResult noEmail = send("inv-1", {"ana@example.test"});
    EXPECT_EQ(noEmail.kind, SendResult::Kind::CompanyEmailRequired);
    EXPECT_EQ(noEmail.message, QStringLiteral("Primero necesitas configurar el correo electrónico de tu negocio. Luego reintenta"));
    EXPECT_EQ(stand->invoiceMail().outbox().size(), 1u) << "nothing else was sent";
}
