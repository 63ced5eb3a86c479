// Refunds against the in-process stand-in: created exactly once, credits within the pending
// balance, the client's documents read by id, the page of refunds, and stamping.

#include "core/Auth.h"
#include "core/Texts.h"
#include "refunds/Refund.h"
#include "refunds/RefundRules.h"
#include "refunds/RefundService.h"
#include "sandbox/DemoData.h"
#include "sandbox/Faults.h"

#include "support/SignedInDevice.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <set>

using namespace tendra;
using namespace tendra::refunds;
using nlohmann::json;

namespace {

struct RefundService : test::WithStandIn<20> {
    VirtualClock clock;
    sandbox::DemoCompany company = test::demoCompany("colombia");
    std::unique_ptr<test::SignedInDevice> device;

    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }

    void SetUp() override {
        // The order matters: the reset comes before the seeding, and the device is built on the
        // result.
        stand->reset();
        sandbox::seedOpenDocuments(stand->storage(), company);
        clock.setTimeZone(QTimeZone::utc());
        device = std::make_unique<test::SignedInDevice>(clock, *stand, company);
        // Both slices are registered before the helpers update or read them in the state.
        device->state.registerSlice<ActiveRefund>();
        device->state.registerSlice<RefundsSlice>();
        auto values = store::getCompanyValues(*device->ctx);
        test::finishOn(clock, values);
        auto opened = shifts::openShift(*device->ctx, json("1"), QStringLiteral("0"), json("1"));
        ASSERT_FALSE(test::failsOn(clock, opened));
        device->readStatus();
    }
    void TearDown() override { device.reset(); }

    store::Context& ctx() { return *device->ctx; }

    json document(const char* id) { return *stand->storage().get("invoices", company.id, id); }

    std::vector<json> clientDocuments(bool acceptedOnly) {
        auto read = getClientInvoices(ctx(), QStringLiteral("2"), acceptedOnly);
        std::vector<json> out;
        // The closure is a named local because its coroutine reaches the captures through it. A
        // temporary lambda would be gone before failsOn runs the body. The same holds for the
        // other bodies here.
        auto body = [&]() -> QCoro::Task<> { out = co_await read; };
        auto run = body();
        EXPECT_FALSE(test::failsOn(clock, run));
        return out;
    }

    // The refund holding the first line of a document, credited to it by `amount`.
    RefundValues creditTo(const json& invoice, const Decimal& amount) {
        // The document needs at least one line, as front() is taken below.
        const auto lines = documentLines(ctx(), invoice);
        ctx().state.update<ActiveRefund>([&](ActiveRefund& refund) {
            clear(refund);
            refund.client = {{"id", "2"}};
            populateItem(refund, lines.front());
        });
        // The credit amount is independent of the line put in the refund, which lets tests ask for
        // any amount, even one above the balance.
        RefundValues values;
        values.method = QString::fromLatin1(kCreditToSales);
        values.credit = DocumentCredit{invoice, amount};
        values.numeration = store::getNumerationById(ctx().state, json("13"));
        return values;
    }

    // A failed creation comes back as an empty optional, so a test checks a refusal with
    // has_value() and needs no exception handling.
    std::optional<json> create(RefundValues values) {
        auto task = createRefund(ctx(), std::move(values));
        std::optional<json> created;
        auto body = [&]() -> QCoro::Task<> { created = co_await task; };
        auto run = body();
        if (test::failsOn(clock, run)) return std::nullopt;
        return created;
    }

    std::size_t refundsStored() { return stand->storage().list("refunds", company.id).size(); }
};

}  // namespace

TEST_F(RefundService, AClientsDocumentsAreReadByIdAndFilteredByTheirStamp) {
    const auto all = clientDocuments(false);
    std::set<std::string> ids;
    // A set, because neither the order nor further documents of the client matter here.
    for (const json& invoice : all) ids.insert(textOf(invoice["id"]).toStdString());
    EXPECT_TRUE(ids.count("9001") && ids.count("9002") && ids.count("9003"));
    for (const json& invoice : all) EXPECT_EQ(textOf(invoice["client"]["id"]), QStringLiteral("2"));
    // Accepted electronic documents stay; a stamp that was not accepted leaves the list.
    json rejected = document("9002");
    rejected["stamp"]["legalStatus"] = "STAMPED_AND_REJECTED";
    // Written over the same id, so the second read must pick up the changed stamp.
    stand->storage().put("invoices", company.id, "9002", rejected);
    ids.clear();
    for (const json& invoice : clientDocuments(true)) ids.insert(textOf(invoice["id"]).toStdString());
    EXPECT_TRUE(ids.count("9001") && ids.count("9003"));
    EXPECT_FALSE(ids.count("9002"));
}

TEST_F(RefundService, ALostAnswerCreatesOneRefundAndCreditsTheDocumentOnce) {
    const json invoice = clientDocuments(false).back();
    // Read from storage before the refund, as the base for the exact difference checked below.
    const Decimal before = Decimal::fromJson(document(textOf(invoice["id"]).toUtf8().constData())["balance"], Decimal());
    sandbox::Fault drop;
    drop.target = QStringLiteral("createRefund");
    drop.kind = sandbox::Fault::Kind::Drop;
    drop.times = 2;  // the network layer re-sends a dropped request once by itself
    stand->faults().add(drop);
    const std::size_t stored = refundsStored();

    const auto created = create(creditTo(invoice, Decimal(1000)));
    ASSERT_TRUE(created.has_value());
    // The two drops use up the first send and the automatic re-send, so the request that gets an
    // answer is at least the third.
    EXPECT_GE(stand->faults().count(QStringLiteral("createRefund")), 3);
    EXPECT_EQ(refundsStored(), stored + 1);
    const json after = document(textOf(invoice["id"]).toUtf8().constData());
    // Exactly 1000 less: a credit applied on two of the sends would show as 2000 less.
    EXPECT_EQ(Decimal::fromJson(after["balance"], Decimal()), before - Decimal(1000));
    EXPECT_EQ(textOf((*created)["invoices"][0]["id"]), textOf(invoice["id"]));
}

TEST_F(RefundService, ACreditAboveThePendingBalanceIsRefusedAndChangesNothing) {
    const json invoice = document("9001");
    const Decimal balance = Decimal::fromJson(invoice["balance"], Decimal());
    const std::size_t stored = refundsStored();
    // One unit above the balance is enough to be refused. The count and the balance are then read
    // again to show that no part of the refund was kept.
    EXPECT_FALSE(create(creditTo(invoice, balance + Decimal(1))).has_value());
    EXPECT_EQ(refundsStored(), stored);
    EXPECT_EQ(Decimal::fromJson(document("9001")["balance"], Decimal()), balance);
}

TEST_F(RefundService, AnExchangeRateOfZeroIsRefusedBeforeAnythingIsSent) {
    RefundValues values = creditTo(document("9001"), Decimal(10));
    // Must follow creditTo, which clears the active refund and would undo a currency set earlier.
    ctx().state.update<ActiveRefund>([](ActiveRefund& refund) { refund.currency = {{"code", "USD"}, {"exchangeRate", 0}}; });
    // Starts the count afresh, so the zero below speaks of this attempt alone and shows that the
    // refusal came before the service was called.
    stand->faults().clearCalls();
    auto task = createRefund(ctx(), values);
    EXPECT_TRUE(test::failsOn(clock, task));
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 0);
}

TEST_F(RefundService, TheShiftCountsOnlyCashPaidFromTheDrawer) {
    const QString cash = stationCashAccount(ctx().state);
    ASSERT_FALSE(cash.isEmpty());
    QString bank;
    // With no break, the last active account other than the drawer's is the one kept.
    for (const json& account : ctx().state.get<BanksSlice>().data) {
        if (textOf(account["id"]) != cash && account.value("status", json()) == "active") bank = textOf(account["id"]);
    }
    ASSERT_FALSE(bank.isEmpty());
    // Both refunds use the cash method, so the account alone separates the drawer from the bank.
    // The ASSERT inside leaves only this lambda, not the test.
    const auto refundFrom = [&](const QString& account, const Decimal& amount) {
        RefundValues values;
        values.method = QString::fromLatin1(kCash);
        values.money = MoneyRefund{amount, account, QString()};
        values.numeration = store::getNumerationById(ctx().state, json("13"));
        const auto lines = documentLines(ctx(), document("9001"));
        ctx().state.update<ActiveRefund>([&](ActiveRefund& refund) {
            clear(refund);
            refund.client = {{"id", "2"}};
            populateItem(refund, lines.front());
        });
        ASSERT_TRUE(create(values).has_value());
    };
    // Different amounts make the total telling: 3 means the drawer alone, 2 the bank alone and 5
    // both.
    refundFrom(cash, Decimal(3));
    refundFrom(bank, Decimal(2));
    ASSERT_TRUE(device->readTotals());
    EXPECT_EQ(device->figures().refunds, Decimal(3));

    // The page of refunds holds both, newest first.
    auto page = fetchRefunds(ctx());
    test::finishOn(clock, page);
    const auto rows = refundsList(ctx().state.get<RefundsSlice>());
    ASSERT_EQ(rows.size(), 2u);
    // The bank refund of 2 was made last, so it leads the list.
    EXPECT_EQ(Decimal::fromJson(rows[0]["refunds"][0]["amount"], Decimal()), Decimal(2));
}

TEST_F(RefundService, StampingTellsAnAcceptedStampFromARejectedOne) {
    RefundValues values = creditTo(document("9002"), Decimal(10));
    values.numeration = store::getNumerationById(ctx().state, json("6"));  // electronic credit notes
    sandbox::Fault reject;
    reject.target = QStringLiteral("stamp:creditNote");
    reject.kind = sandbox::Fault::Kind::RejectStamp;
    reject.message = "Rechazada por la DIAN";
    // Added before the creation, which stamps by itself under this numbering. The fault is spent
    // there, so the later request gets through.
    stand->faults().add(reject);
    const auto created = create(values);
    // A rejected stamp does not make the creation fail. The refund exists, and its stamp has to be
    // checked separately.
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(stampAccepted(*created));
    // A rejected stamp may be asked for again; this time it is accepted.
    auto stamp = stampRefund(ctx(), textOf((*created)["id"]));
    json stamped;
    auto body = [&]() -> QCoro::Task<> { stamped = co_await stamp; };
    auto run = body();
    ASSERT_FALSE(test::failsOn(clock, run));
    EXPECT_TRUE(stampAccepted(stamped));
}
