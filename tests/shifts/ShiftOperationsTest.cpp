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
#include "sandbox/Invoices.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/ShiftDialogs.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/DemoCompany.h"
#include "support/SaleRequest.h"
#include "support/SignedInDevice.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>

#include <set>
#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

using test::failsOn;
using Device = test::SignedInDevice;

struct ShiftOperations : test::WithStandIn<20> {
    VirtualClock clock;
    sandbox::DemoCompany company = test::demoCompany("colombia");
    std::unique_ptr<Device> device;
    std::string clientId;
    std::set<std::string> history;  // the shifts the demo company comes with
    int sold = 0;

    void SetUp() override {
        // Error messages are compared in Spanish, so the language is fixed before anything is
        // built.
        Texts::instance().init(QStringLiteral("es"));
        // The reset comes before the device signs in and before history is read, so nothing left
        // by an earlier test is taken for demo data.
        stand->reset();
        clock.setTimeZone(QTimeZone::utc());
        device = std::make_unique<Device>(clock, *stand, company);
        // Any contact will do as the buyer, but the demo company must have at least one, since
        // front() on an empty list is undefined.
        clientId = textOf(stand->storage().list("contacts", company.id).front().value("id", json())).toStdString();
        // Taken before a test opens a shift; whatever is stored later and is not in this set
        // counts as the test's own.
        for (const json& shift : stand->storage().list("shifts", company.id)) history.insert(textOf(shift.value("id", json())).toStdString());
    }
    void TearDown() override { device.reset(); }

    void openShift(const char* base) {
        auto opened = shifts::openShift(*device->ctx, json("1"), QString::fromLatin1(base), json("1"));
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on and is
        // still reported as failed.
        ASSERT_TRUE(test::finishOn(clock, opened).is_object());
        device->readStatus();
        // isOpen has three answers: open, closed or not known. Comparing with true rejects both of
        // the others.
        ASSERT_EQ(shifts::isOpen(device->state.get<shifts::ShiftsSlice>()), true);
    }

    // A sale of station 1 as the client sends it, paid with `payments`.
    void sell(const Decimal& total, const json& payments) {
        // The counter gives each sale its own id, sale-1, sale-2 and so on, so repeated calls add
        // documents instead of repeating one.
        json input = test::saleBody("sale-" + std::to_string(++sold), "1", total.toJson(), payments);
        input["client"] = clientId;
        // Bypasses the device, as a sale made elsewhere would, so the figures it holds stay as
        // they were until readTotals() or a close reads them.
        stand->invoices().create(company.id, input);
    }
    void sellCash(const char* amount) { sell(dec(amount), json::array({test::payment("cash", dec(amount).toJson(), nullptr)})); }
    void moveCash(const char* type, int amount) {
        json variables = json::object();
        // Any type other than "in" takes the second code, so a mistyped type would not be caught
        // here.
        variables["payment"] = test::movementBody("1", type, amount, std::string(type) == "in" ? "5065" : "5093");
        auto move = device->ctx->services.graphql.run(
            QStringLiteral("mutation($payment: PaymentInput!) { createPayment(payment: $payment) { id amount type } }"), variables);
        ASSERT_TRUE(test::finishOn(clock, move).is_object());
    }
    // A fault is used up after `times` matching requests, so by default the next attempt goes
    // through. The target is either an operation's name or a method with its path, and errorType
    // is left empty for faults that are not GraphQL errors.
    void fault(const char* target, sandbox::Fault::Kind kind, const char* errorType = "", int times = 1, int status = 500) {
        sandbox::Fault f;
        f.target = QString::fromLatin1(target);
        f.kind = kind;
        f.times = times;
        f.status = status;
        f.errorType = errorType;
        f.message = "falla simulada";
        stand->faults().add(f);
    }
    // Runs a whole close and returns its outcome; a refusal comes back as ok == false with a text.
    // A null closeBank means that no bank was chosen in the dialog, and an empty localId that the
    // caller supplies none.
    shifts::CloseOutcome close(const Decimal& counted, json closeBank = json(), const char* localId = "") {
        shifts::CloseRequest request;
        request.counted = counted;
        request.closeBank = std::move(closeBank);
        request.localId = QString::fromLatin1(localId);
        auto run = shifts::closeShift(*device->ctx, request);
        return test::finishOn(clock, run);
    }
    // The shifts of the station this test opened (the demo company comes with a closed history).
    std::vector<json> ownShifts() {
        std::vector<json> out;
        // Ids go through textOf so that both sides are compared as text, whatever JSON type they
        // were stored with.
        for (const json& shift : stand->storage().list("shifts", company.id))
            if (!history.count(textOf(shift.value("id", json())).toStdString())) out.push_back(shift);
        return out;
    }
    std::vector<json> closedShifts() {
        std::vector<json> out;
        // Starting from ownShifts() matters: the demo history already holds closed shifts, which
        // would spoil the counts.
        for (const json& shift : ownShifts())
            if (shift.value("status", json()) == "closed") out.push_back(shift);
        return out;
    }
};

}  // namespace

TEST_F(ShiftOperations, RunningTotalsAddEveryPageOnceAndSurviveAnEarlyExit) {
    openShift("100");
    // More than a page of 500 sale documents, with a custom method and a foreign currency.
    for (int i = 0; i < 503; ++i) sellCash("10");
    // The 6 names a custom method, so the 35 must land in customMethods and not among the card or
    // cash sales.
    sell(dec("35"), json::array({test::payment("transfer", 35, 6)}));
    sell(dec("12"), json::array({test::payment("debit-card", 12, nullptr)}));
    moveCash("in", 20);
    moveCash("out", 30);
    for (int i = 0; i < 31; ++i) moveCash("in", 1);  // two pages of movements

    // The first read of the documents exits early: it starts over and counts each page once.
    fault("getShiftPayments", sandbox::Fault::Kind::GraphqlError, "Runtime.ExitError");
    ASSERT_TRUE(device->readTotals());
    const shifts::ShiftFigures f = device->figures();
    // 503 sales of 10. A single page of 500 documents could hold at most 5000 in cash, so this
    // total needs the second page as well, and a page added twice would overshoot it.
    EXPECT_EQ(f.cash, dec("5030"));
    EXPECT_EQ(f.debit, dec("12"));
    ASSERT_EQ(f.customMethods.size(), 1u);
    EXPECT_EQ(f.customMethods[0].totalSales, dec("35"));
    // 20 plus 31 movements of 1, which is only reached when both pages of movements are added.
    EXPECT_EQ(f.inPayment, dec("51"));
    EXPECT_EQ(f.outPayment, dec("30"));
    EXPECT_EQ(f.expectedCash(), dec("100") + dec("5030") + dec("51") - dec("30"));

    // Any other failure keeps the totals read and says why.
    fault("getShiftPayments", sandbox::Fault::Kind::GraphqlError, "ServiceUnavailable", 3);
    EXPECT_FALSE(device->readTotals());
    const json& payments = device->state.get<shifts::ShiftsSlice>().currentShiftPayments;
    EXPECT_TRUE(payments.value("error", json()).is_string());
    // The default is true, so a missing flag fails the check just as one left on would.
    EXPECT_FALSE(payments.value("loading", true));
    EXPECT_EQ(device->figures().cash, dec("5030"));
}

TEST_F(ShiftOperations, TheCloseCountsASaleMadeWhileTheDialogWasOpen) {
    openShift("100");
    sellCash("250");
    moveCash("in", 20);
    moveCash("out", 30);
    ASSERT_TRUE(device->readTotals());
    // 100 + 250 + 20 − 30 = 340, the amount the cashier would count against.
    ASSERT_EQ(device->figures().expectedCash(), dec("340"));

    // Meanwhile a sale on another device of the station: the count read before it is short.
    sellCash("15");
    // The close reads the totals again before comparing, so 340 now falls 15 short of 355 and is
    // refused although it matched the figures on screen.
    shifts::CloseOutcome outcome = close(dec("340"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.indexOf(QStringLiteral("debe coincidir")), -1) << outcome.error.toStdString();
    EXPECT_EQ(device->figures().expectedCash(), dec("355")) << "the figures shown are the ones just read";
    EXPECT_TRUE(closedShifts().empty());

    outcome = close(dec("355.00"));
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    ASSERT_EQ(closedShifts().size(), 1u);
    // Works the figures out again from the stored shift, which shows that the late sale of 15 went
    // into the closed record and not just into the device's state.
    const shifts::ShiftFigures report = shifts::figuresOfShift(closedShifts()[0]);
    EXPECT_EQ(report.expectedCash(), dec("355")) << "base + cash sales + cash in − cash out";
    EXPECT_EQ(shifts::isOpen(device->state.get<shifts::ShiftsSlice>()), false) << "the status is read again";
}

TEST_F(ShiftOperations, ALostCloseAnswerClosesTheShiftOnce) {
    openShift("0");
    sellCash("50");
    // Committed, then the connection closes without an answer, twice: the network layer's own
    // resend meets the same fault, so only the close's retry with the same local id gets through.
    fault("closeShift", sandbox::Fault::Kind::Drop, "", 2);
    // The local id stays the same across attempts, which lets the service recognise a close it has
    // already committed instead of making another.
    const shifts::CloseOutcome outcome = close(dec("50"), json(), "01JCLOSELOCALID");
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    // Two dropped requests and the one that was answered.
    EXPECT_EQ(stand->faults().count(QStringLiteral("closeShift")), 3) << "asked again with the same local id";
    EXPECT_EQ(closedShifts().size(), 1u);
    EXPECT_EQ(textOf(outcome.shift.value("status", json())), QStringLiteral("closed"));
}

TEST_F(ShiftOperations, TheCloseBankIsMissingWhenDeletedOrInactive) {
    // Copies a real bank and changes only its id and status, so being inactive is the one thing
    // that can make it missing.
    json inactive = stand->storage().list("banks", company.id).front();
    inactive["id"] = "77";
    inactive["status"] = "inactive";
    stand->storage().put("banks", company.id, "77", inactive);
    struct Case {
        const char* name;
        json closeBank;
        bool failure;
        shifts::CloseBank expected;
    };
    // The last case is the one to keep in mind: a failed read says nothing about the bank, so it
    // counts as present and the cashier is not asked to replace a bank that may be fine.
    const Case cases[] = {
        {"active", "1", false, shifts::CloseBank::Present},
        {"deleted", "999", false, shifts::CloseBank::Missing},
        {"inactive", "77", false, shifts::CloseBank::Missing},
        {"none set", nullptr, false, shifts::CloseBank::Missing},
        {"the read fails otherwise", "1", true, shifts::CloseBank::Present},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the station in the device's state only; the stored station keeps its own bank.
        device->state.update<AppSlice>([&c](AppSlice& a) { a.station["closeBank"] = c.closeBank; });
        if (c.failure) fault("GET /api/v1/bank-accounts", sandbox::Fault::Kind::Status, "", 1, 503);
        auto read = shifts::readCloseBank(*device->ctx);
        EXPECT_EQ(test::finishOn(clock, read), c.expected);
    }
}

TEST_F(ShiftOperations, AChosenCloseBankIsSavedOnTheStationAndItsFailureStopsTheClose) {
    openShift("10");
    // Lasts for one request, so the second close below can save the bank.
    fault("updateStation", sandbox::Fault::Kind::GraphqlError, "ServiceUnavailable");
    shifts::CloseOutcome outcome = close(dec("10"), json("2"));
    EXPECT_FALSE(outcome.ok);
    // The bank is saved before the shift is closed. In the opposite order this failure would leave
    // a closed shift with no bank chosen for it.
    EXPECT_TRUE(closedShifts().empty()) << "no shift closed into no bank";

    outcome = close(dec("10"), json("2"));
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    // The choice must reach both the stored station and the device's copy, or the next check on
    // this device would still use the old bank.
    EXPECT_EQ(textOf(stand->storage().get("stations", company.id, "1")->value("closeBank", json())), QStringLiteral("2"));
    EXPECT_EQ(textOf(device->state.get<AppSlice>().station.value("closeBank", json())), QStringLiteral("2"));
}

TEST_F(ShiftOperations, TwoDevicesOnOneStationSeeEachOthersShift) {
    openShift("5");
    // Shares the clock, the service and the company but has a state of its own, so it sees a
    // change only after reading the status.
    Device other(clock, *stand, company);
    other.readStatus();
    ASSERT_EQ(shifts::isOpen(other.state.get<shifts::ShiftsSlice>()), true);
    // A second open from the other device is refused by the service.
    auto again = shifts::openShift(*other.ctx, json("1"), QStringLiteral("5"), json("1"));
    // The refusal has to come from the service, since this device's own slice is the only thing it
    // could check beforehand.
    EXPECT_TRUE(failsOn(clock, again));

    ASSERT_TRUE(close(dec("5")).ok);
    other.readStatus();
    EXPECT_EQ(shifts::isOpen(other.state.get<shifts::ShiftsSlice>()), false) << "the other device shows the closed state";
}

TEST_F(ShiftOperations, AnUnknownStatusNeverOffersToOpenAShift) {
    // Shifts on, the status never read and the service unreachable for it.
    ASSERT_FALSE(shifts::isOpen(device->state.get<shifts::ShiftsSlice>()).has_value());
    fault("getShiftStatus", sandbox::Fault::Kind::Status, "", 1, 503);
    auto check = shifts::checkStationValues(*device->ctx, QStringLiteral("invoice"));
    // The check ends in an error instead of treating an unread status as a closed shift.
    EXPECT_TRUE(failsOn(clock, check));
    EXPECT_TRUE(device->asked.isEmpty()) << "no open-shift step was offered";

    // Once the status reads, a closed shift asks to open one.
    auto retry = shifts::checkStationValues(*device->ctx, QStringLiteral("invoice"));
    // The status reads now that the fault is spent, and the result is false because a step is
    // still to be done.
    EXPECT_FALSE(test::finishOn(clock, retry));
    // value(0) gives an empty string for an empty list, so a step that was not offered fails the
    // comparison instead of crashing.
    EXPECT_EQ(device->asked.value(0), QStringLiteral("openShift"));
}

TEST_F(ShiftOperations, TheOpenDialogTakesABaseOfZeroAndRefusesNone) {
    shifts::OpenShiftDialog dialog(*device->ctx, {});
    dialog.show();
    auto* base = dialog.findChild<QLineEdit*>(QStringLiteral("base"));
    ASSERT_NE(base, nullptr);
    // An empty field is refused on the spot and nothing reaches the service, unlike the typed 0
    // further down.
    dialog.save();
    EXPECT_EQ(dialog.fieldError(QStringLiteral("base")), QStringLiteral("Este campo es obligatorio"));
    EXPECT_TRUE(ownShifts().empty());

    // Colombia writes decimals with ",": a "." is refused and the message says which mark to use.
    base->setText(QStringLiteral("100.50"));
    dialog.save();
    EXPECT_NE(dialog.fieldError(QStringLiteral("base")).indexOf(QStringLiteral("«,»")), -1);
    EXPECT_TRUE(ownShifts().empty());

    base->setText(QStringLiteral("0"));
    bool opened = false;
    QObject::connect(&dialog, &shifts::OpenShiftDialog::opened, [&opened] { opened = true; });
    dialog.save();
    // save() only starts the request; the signal arrives while the clock is driven, for up to
    // 60000 of its milliseconds.
    ASSERT_TRUE(test::drive(clock, [&] { return opened; }, 60000));
    EXPECT_EQ(shifts::isOpen(device->state.get<shifts::ShiftsSlice>()), true);
    ASSERT_EQ(ownShifts().size(), 1u);
    // The fallback of 9 keeps a missing or unreadable amount from passing for the 0 that was
    // typed.
    EXPECT_EQ(Decimal::fromJson(ownShifts().front().value("startingAmount", json()), Decimal(9)), Decimal(0));
}

TEST_F(ShiftOperations, TheCloseDialogTakesTheCountedCashAndEnterCloses) {
    openShift("100");
    sellCash("250");
    // The station's close bank was deleted: the dialog asks for one among the other active banks.
    device->state.update<AppSlice>([](AppSlice& a) { a.station["closeBank"] = "999"; });
    // Lives on the heap because closing deletes it through WA_DeleteOnClose; on the stack it would
    // be destroyed twice.
    auto* dialog = new shifts::CloseShiftDialog(*device->ctx, {});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // Keyboard focus is only given in an active window, so the focus check below has to wait for
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* counted = dialog->findChild<QLineEdit*>(QStringLiteral("expectedCash"));
    EXPECT_EQ(QApplication::focusWidget(), counted) << "the counted cash takes the keys at once";
    // The close stays blocked until the dialog has finished its reads; typing Enter earlier would
    // not close anything.
    ASSERT_TRUE(test::drive(clock, [&] { return dialog->blockedReason().isEmpty(); }, 60000)) << dialog->blockedReason().toStdString();
    ASSERT_TRUE(dialog->closeBankAsked());
    auto* bank = dialog->findChild<QComboBox*>(QStringLiteral("closeBank"));
    for (int i = 0; i < bank->count(); ++i) EXPECT_NE(bank->itemData(i).toString(), QStringLiteral("999"));

    // Turns null when the dialog is deleted, which is how the test knows that it closed.
    QPointer<shifts::CloseShiftDialog> alive(dialog);
    // One short of the expected 100 + 250 = 350.
    QTest::keyClicks(counted, QStringLiteral("349"));
    QTest::keyClick(counted, Qt::Key_Return);
    // The condition is never met, so this simply lets 2000 milliseconds pass for the refusal to
    // arrive.
    test::drive(clock, [] { return false; }, 2000);
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("expectedCashError"))->text().indexOf(QStringLiteral("coincidir")), -1);
    EXPECT_TRUE(closedShifts().empty());

    counted->clear();
    QTest::keyClicks(counted, QStringLiteral("350"));
    bank->setCurrentIndex(0);
    // Read now because the combo box is deleted with the dialog, and the pointers to its children
    // must not be used after that.
    const QString chosen = bank->currentData().toString();
    counted->setFocus();
    QTest::keyClick(counted, Qt::Key_Return);
    ASSERT_TRUE(test::drive(clock, [&] { return !alive; }, 60000)) << "Enter closes the shift and the dialog";
    EXPECT_EQ(closedShifts().size(), 1u);
    EXPECT_EQ(textOf(stand->storage().get("stations", company.id, "1")->value("closeBank", json())), chosen);
}
