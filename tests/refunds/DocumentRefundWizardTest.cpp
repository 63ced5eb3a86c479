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
#include "refunds/DocumentRefundWizard.h"
#include "refunds/Refund.h"
#include "refunds/RefundService.h"
#include "sandbox/DemoData.h"
#include "sandbox/Faults.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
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

// A value that is not an object, or lacks the key, gives an empty text, so an absent record can be
// read without a check first. Two missing fields therefore compare as equal, which is why the
// tests first assert that a record is there.
QString textOfJson(const json& record, const char* key) {
    return record.is_object() && record.contains(key) ? textOf(record[key]) : QString();
}

// A signed-in demo company at station 1 against the in-process stand-in.
struct DocumentRefundFixture : test::WithStandIn<20> {
    // Members are destroyed in the reverse of this order. The folder comes first so that it
    // outlives the settings and the database that keep files in it, and the context comes after
    // the state, clients, cache and database it is built from.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    services::Requester requester{network, clock, settings};
    // Left empty until signIn, because the clients are built after the session tokens are in the
    // settings.
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    std::unique_ptr<store::Context> ctx;
    std::string companyId;
    // Gathers the messages from both ways they can arrive, the hooks and the wizard's own signal,
    // in the order they came. Tests read the last one or count them.
    std::vector<ToastMessage> toasts;
    int createdCount = 0;

    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    // The reset gives each test an empty start: several tests expect exactly one stored refund and
    // would otherwise count those of earlier tests.
    void SetUp() override { stand->reset(); }
    // Runs before the members are destroyed, so that requests still under way are ended while the
    // clock, the settings and the network manager exist.
    void TearDown() override {
        requester.close();
        services::closeNetwork(network);
    }

    // Returns void because the ASSERT macros need it. A failed one leaves this function and not
    // the calling test. The order matters throughout: tokens, clients, database, slices, context,
    // and then the data that is loaded through the context.
    void signIn(const std::string& country) {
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
        state.registerSlice<shifts::ShiftsSlice>();
        state.registerSlice<store::ClientsSlice>();
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<ActiveRefund>();
        state.registerSlice<RefundsSlice>();
        // The clients are dereferenced here, so they must have been made above. The slices are
        // registered by now too, since the loading steps below write to them.
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        // The named client's open sale documents.
        sandbox::seedOpenDocuments(stand->storage(), demo);
        // The company uses shifts: a refund needs an open one, with cash enough for the refunds here.
        if (shiftsEnabled(state.get<AuthSlice>())) {
            // The opening amount of ten million leaves the drawer with more cash than a refund of
            // one item takes, so the cash tests are not stopped by a lack of money.
            auto open = shifts::openShift(*ctx, station.value("id", json()), QStringLiteral("10000000"),
                                          station.value("baseBank", json()));
            test::finishOn(clock, open);
            // The status is read back after opening, and the assertion then looks at the slice.
            // Without an open shift the refunds below could not be made.
            auto status = shifts::getShiftStatus(*ctx);
            test::finishOn(clock, status);
            ASSERT_EQ(shifts::isOpen(state.get<shifts::ShiftsSlice>()), true);
        }
        // Forgets the calls made while signing in, so that a test which counts requests sees just
        // its own.
        stand->faults().clearCalls();
    }

    // The callbacks keep a pointer to the fixture, so a wizard must not call them after the test
    // has ended. A plain toast has no title and is recorded as Info, which keeps it apart from
    // errors and warnings.
    RefundHooks hooks() {
        RefundHooks h;
        h.toast = [this](const QString& text) { toasts.push_back({QString(), text, ToastMessage::Kind::Info, 0}); };
        h.toastError = [this](const QString& title, const QString& text) {
            toasts.push_back({title, text, ToastMessage::Kind::Error, 0});
        };
        h.refundCreated = [this](const json&) { ++createdCount; };
        return h;
    }

    // What is passed in decides where the wizard opens: with a document it starts at step 2,
    // without one at the method cards or, in Spain, at step 1. Tests that let it close keep a
    // QPointer, as the window may be deleted by then.
    DocumentRefundWizard* open(json invoice = nullptr, QString method = {}) {
        DocumentRefundWizard* wizard = openDocumentRefundWizard(*ctx, hooks(), nullptr, nullptr, std::move(invoice), std::move(method));
        // The wizard is also the context object of the connection, so the connection ends when the
        // wizard is destroyed.
        QObject::connect(wizard, &DocumentRefundWizard::toastRequested, wizard,
                         [this](const ToastMessage& message) { toasts.push_back(message); });
        // Focus and key presses depend on a window that is really shown, so the tests go on only
        // once it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard));
        return wizard;
    }

    // The client's open documents as the wizard reads them.
    std::vector<json> documentsOf(const json& client, bool acceptedOnly) {
        auto task = getClientInvoices(*ctx, textOfJson(client, "id"), acceptedOnly);
        return test::finishOn(clock, task);
    }

    // The named client the demo's open documents belong to.
    json documentClient() { return stand->storage().get("contacts", companyId, "2").value_or(json()); }

    // One of the client's open documents, as the wizard reads it.
    json document(const char* id) {
        // Searches the documents whether accepted or not, because some tests need one that was
        // never stamped. An unknown id gives null, which the callers turn into a failure.
        for (const json& doc : documentsOf(documentClient(), false)) {
            if (textOfJson(doc, "id") == QLatin1String(id)) return doc;
        }
        return json();
    }

    // Takes units and lines back out until the refund fits in the document's pending balance.
    void fitToBalance(const json& invoice) {
        // Works from the last line backwards, one unit at a time. With lines of 2 and 3 units at
        // 10 each and a balance of 25, the total goes 50, 40, 30, then the last line is removed at
        // one unit and 20 fits.
        const Decimal balance = Decimal::fromJson(invoice["balance"], Decimal());
        // The total is worked out again on each pass, so taxes, discounts and the tip count as the
        // wizard counts them. The check for an empty list stops the loop when not even one unit
        // fits.
        while (total() > balance && !state.get<ActiveRefund>().items.empty()) {
            state.update<ActiveRefund>([](ActiveRefund& r) {
                sale::TicketLine& last = r.items.back();
                // A quantity of one or less is not reduced further; the line goes whole, so no
                // line is left with zero or negative units.
                if (last.quantity > Decimal(1)) last.quantity -= 1;
                else r.items.pop_back();
            });
        }
        // An empty refund would fit any balance but could not be issued, so it is reported here
        // and not as a puzzling failure later.
        ASSERT_FALSE(state.get<ActiveRefund>().items.empty());
    }

    // The refunds the stand-in stored, newest last.
    std::vector<json> storedRefunds() { return stand->storage().list("refunds", companyId); }

    Decimal total() { return refundTotals(state.get<ActiveRefund>(), refundContext(state)).total; }

    QString typed(const Decimal& amount) {
        QString out = QString::fromStdString(amount.toFixed(decimalPrecision(state.get<AuthSlice>())));
        return out.replace(QLatin1Char('.'), decimalSeparator(state.get<AuthSlice>()));
    }

    // Where a key typed now goes.
    static QWidget* keyTarget(QWidget* fallback) {
        // Sending keys to the focused widget tests the focus order as well, since a wrong focus
        // makes the key do something else. The fallback covers the moment when no widget has the
        // focus.
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus : fallback;
    }

    void waitForLines(DocumentRefundWizard* wizard) {
        // The end of loading is not enough by itself. The flag in the slice must be set and at
        // least one line present, or the totals read next could still belong to an empty refund.
        ASSERT_TRUE(test::drive(clock, [&] {
            return !wizard->linesLoading() && state.get<ActiveRefund>().isAllItemsPupaleted && !state.get<ActiveRefund>().items.empty();
        }));
    }
};

}  // namespace

// Runs on the rules alone, with no window and no service. The form is checked twice per method,
// without and with a document, so the change in the result can only come from the document.
TEST(DocumentRefundRules, EverySpanishMethodNeedsADocument) {
    Texts::instance().init(QStringLiteral("es"));
    const json document = {{"id", "7"},
                           {"numberTemplate", {{"documentType", "invoice"}, {"isElectronic", false}, {"fullNumber", "F-7"}}},
                           {"balance", 10},
                           {"total", 10}};
    // The trace below adds the method to a failure message, as the two checks look the same for
    // each of them.
    for (const char* method : {kRectificativeInSimplifiedInvoice, kRest, kErrorOrModification, kContest, kUncollectibleDebt,
                               kNoElectronicSimplifiedInvoice, kNoElectronicOrdinaryInvoice}) {
        SCOPED_TRACE(method);
        // The other details are filled in so that the form is close to a real one. Only the error
        // of the invoice field is looked at; errors on other fields would not fail this test.
        DocumentRefundForm form;
        form.country = QStringLiteral("spain");
        form.method = QString::fromLatin1(method);
        form.client = {{"id", "1"}, {"name", "Ana"}};
        form.numeration = {{"id", "3"}, {"documentType", "creditNote"}};
        form.date = QDate(2026, 12, 1);
        form.simpleCause = QStringLiteral("Devolución");
        form.operationType = QStringLiteral("REST");
        form.operationDescription = QStringLiteral("Producto defectuoso");
        EXPECT_TRUE(documentDetailsErrors(form).fields.contains(QStringLiteral("invoice")));
        form.invoice = document;
        EXPECT_FALSE(documentDetailsErrors(form).fields.contains(QStringLiteral("invoice")));
    }
}

// A Spanish refund must name the document it corrects. Enter with the other details filled in has
// to stay on the step, show the error on the document field and move the focus there, so that the
// user can choose at once.
TEST_F(DocumentRefundFixture, SpainDoesNotLeaveTheDetailsWithoutADocument) {
    signIn("spain");
    DocumentRefundWizard* wizard = open();
    QPointer<DocumentRefundWizard> guard(wizard);
    // Spain skips the method cards of step 0, where the Colombian tests begin. The method is
    // already set, and which one depends on whether the company uses TicketBAI.
    EXPECT_EQ(wizard->step(), 1);
    EXPECT_EQ(wizard->method(), ticketBaiEnabled(state.get<AuthSlice>()) ? QString::fromLatin1(kRectificativeInSimplifiedInvoice)
                                                                          : QString::fromLatin1(kNoElectronicSimplifiedInvoice));
    const json client = documentClient();
    ASSERT_TRUE(client.is_object());
    wizard->pickClient(client);
    // Picking a client starts a request for its documents. Waiting for them makes the later error
    // mean that none was chosen, and not that none had arrived.
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->documents().empty(); }));
    wizard->simpleCauseField()->setText(QStringLiteral("Cliente insatisfecho"));
    wizard->operationDescriptionField()->setText(QStringLiteral("Devolución de mercancía"));
    QTest::keyClick(wizard->operationDescriptionField(), Qt::Key_Return);
    EXPECT_EQ(wizard->step(), 1);
    EXPECT_EQ(wizard->fieldError(QStringLiteral("invoice")), QStringLiteral("Este campo es obligatorio"));
    EXPECT_EQ(QApplication::focusWidget(), wizard->documentField());

    // With the document chosen the same key goes on to the lines.
    QTest::keyClick(wizard->documentField(), Qt::Key_Down);
    // The Down key in the list is enough to choose a document and put it in the form, with no
    // click or Enter needed.
    EXPECT_FALSE(wizard->form().invoice.is_null());
    QTest::keyClick(wizard->documentField(), Qt::Key_Return);
    EXPECT_EQ(wizard->step(), 3);
    wizard->close();
    // Closing may delete the window or just hide it, and both count as closed. The guard turns
    // null on deletion, so the pointer is not used after that.
    EXPECT_FALSE(guard && guard->isVisible());
    // Leaving the wizard drops the draft, so the next refund does not start with the lines of this
    // one.
    EXPECT_TRUE(state.get<ActiveRefund>().items.empty());
}

// Follows one refund by keyboard from the method cards to the stored record. The document decides
// the numbering, the list of types and the date, and the stored refund has to agree with all
// three.
TEST_F(DocumentRefundFixture, ColombianPosDocumentTakesAnAdjustmentNoteDatedAsTheDocument) {
    signIn("colombia");
    const json client = documentClient();
    ASSERT_TRUE(client.is_object());
    const json pos = document("9003");
    // States what the demo data must provide: a POS document already accepted by the tax
    // authority. If the data changed, the later checks would fail for reasons hard to see, so the
    // record is printed here.
    ASSERT_TRUE(isPosDocument(pos) && stampAcceptedDocument(pos)) << pos.dump();

    DocumentRefundWizard* wizard = open();
    QPointer<DocumentRefundWizard> guard(wizard);
    ASSERT_EQ(wizard->step(), 0);
    // The cards move with the arrows; Enter chooses.
    EXPECT_EQ(QApplication::focusWidget(), wizard->methodCard(QString::fromLatin1(kCash)));
    QTest::keyClick(keyTarget(wizard), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), wizard->methodCard(QString::fromLatin1(kCreditToSales)));
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return);
    ASSERT_EQ(wizard->method(), QString::fromLatin1(kCreditToSales));
    EXPECT_EQ(wizard->step(), 1);
    EXPECT_EQ(QApplication::focusWidget(), wizard->clientSearchField());

    wizard->pickClient(client);
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->documents().empty(); }));
    // The position is looked up by id, because pickDocument takes a row and the order of the list
    // is not something this test relies on. It stays at -1 if the document is missing.
    int row = -1;
    for (std::size_t i = 0; i < wizard->documents().size(); ++i) {
        if (textOfJson(wizard->documents()[i], "id") == textOfJson(pos, "id")) row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    wizard->pickDocument(row);

    // The numbering list holds the income adjustment note numberings, the default one chosen.
    ASSERT_GT(wizard->numerationField()->count(), 0);
    // The choice is read from the slice and not from the list widget, since the slice is what the
    // refund is made from.
    const json chosen = state.get<ActiveRefund>().numeration;
    EXPECT_EQ(textOfJson(chosen, "documentType"), QStringLiteral("incomeAdjustmentNote"));
    // Goes through the company's numberings and checks both directions: an active adjustment note
    // numbering must be offered, and one of another type or status must not. findData gives -1 for
    // an absent entry.
    for (const json& n : store::numerationList(state.get<store::NumerationsSlice>())) {
        const int at = wizard->numerationField()->findData(textOfJson(n, "id"));
        const bool adjustment = textOfJson(n, "documentType") == QStringLiteral("incomeAdjustmentNote") &&
                                textOfJson(n, "status") == QStringLiteral("active");
        EXPECT_EQ(at >= 0, adjustment) << n.dump();
    }
    // The adjustment note types, and the document's own date, which cannot be changed.
    QStringList types;
    for (int i = 0; i < wizard->typeField()->count(); ++i) types << wizard->typeField()->itemData(i).toString();
    // The codes kept as item data are compared, not the translated labels, and their order counts:
    // the Down key below relies on the first one.
    EXPECT_EQ(types, (QStringList{"PARTIALL_DEVOLUTION", "VOID_ELECTRONIC_INVOICE", "TOTAL_REDUCTION_OR_DISCOUNT", "PRICE_ADJUSTMENT",
                                  "OTHER"}));
    // The first ten characters are the day in yyyy-MM-dd form; anything after them, such as a
    // time, is left out so that it parses as a plain date.
    const QDate documentDay = QDate::fromString(textOfJson(pos, "date").left(10), Qt::ISODate);
    ASSERT_TRUE(documentDay.isValid());
    EXPECT_EQ(wizard->dateField()->date(), documentDay);
    EXPECT_TRUE(wizard->dateLocked());
    EXPECT_FALSE(wizard->dateField()->isEnabled());
    EXPECT_EQ(wizard->step(), 2);

    // The type is asked for a stamped document; the keys choose it and go on.
    EXPECT_EQ(QApplication::focusWidget(), wizard->typeField());
    // Nothing is chosen yet, so Enter must not go on. The error is then expected on the type field
    // itself.
    QTest::keyClick(wizard->typeField(), Qt::Key_Return);
    EXPECT_EQ(wizard->step(), 2);
    EXPECT_EQ(wizard->fieldError(QStringLiteral("type")), QStringLiteral("Este campo es obligatorio"));
    // Down moves from no choice to the first entry, PARTIALL_DEVOLUTION, and this is the type the
    // stored refund must carry at the end.
    QTest::keyClick(wizard->typeField(), Qt::Key_Down);
    QTest::keyClicks(wizard->causeField(), QStringLiteral("Producto defectuoso"));
    QTest::keyClick(wizard->causeField(), Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 3);
    waitForLines(wizard);
    // Part of the document was paid: what comes back fits in what is still owed.
    fitToBalance(pos);
    ASSERT_TRUE(wizard->nextButton()->isEnabled()) << wizard->linesHint().toStdString();
    wizard->nextButton()->setFocus();
    QTest::keyClick(wizard->nextButton(), Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 4);
    EXPECT_EQ(wizard->nextButton()->text(), QStringLiteral("Emitir"));
    // Taken before saving, because the finished wizard empties the refund and the total could no
    // longer be worked out.
    const Decimal refundTotal = total();
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return);
    // The end of saving is seen from outside as the window going away, whether hidden or deleted.
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !guard->isVisible(); }));

    ASSERT_EQ(storedRefunds().size(), 1u);
    const json stored = storedRefunds().back();
    EXPECT_EQ(textOfJson(stored["numberTemplate"], "documentType"), QStringLiteral("incomeAdjustmentNote"));
    EXPECT_EQ(textOfJson(stored, "date").left(10), documentDay.toString(Qt::ISODate));
    EXPECT_EQ(textOfJson(stored, "type"), QStringLiteral("PARTIALL_DEVOLUTION"));
    EXPECT_EQ(textOfJson(stored, "cause"), QStringLiteral("Producto defectuoso"));
    // The whole refund is credited to the one document it came from, so the amount on that
    // document must equal the total noted before saving.
    ASSERT_EQ(stored["invoices"].size(), 1u);
    EXPECT_EQ(textOfJson(stored["invoices"][0], "id"), textOfJson(pos, "id"));
    EXPECT_EQ(Decimal::fromJson(stored["invoices"][0]["amount"], Decimal()), refundTotal);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().kind, ToastMessage::Kind::Success);
    EXPECT_EQ(toasts.back().title, QStringLiteral("Devolución creada 🎉"));
    EXPECT_EQ(toasts.back().text, QStringLiteral("Tu nota de ajuste se registró con éxito."));
    EXPECT_EQ(createdCount, 1);
    EXPECT_TRUE(state.get<ActiveRefund>().items.empty());
}

// The limit is the pending balance, with the balance itself still allowed. Starting from a total
// equal to it, one unit more must block the step and taking that unit back must open it again.
TEST_F(DocumentRefundFixture, ATotalAboveThePendingBalanceCannotLeaveTheLines) {
    signIn("spain");
    // An ordinary invoice nothing was paid on yet: refunding all of it is refunding its balance.
    const json invoice = document("9002");
    ASSERT_TRUE(invoice.is_object());
    const Decimal balance = Decimal::fromJson(invoice["balance"], Decimal());
    // The test only works on a document with nothing paid. With a part paid, the loaded lines
    // would already be above the balance before a unit is added.
    ASSERT_EQ(balance, Decimal::fromJson(invoice["total"], Decimal()));
    DocumentRefundWizard* wizard = open(invoice);
    // With a document but no method given, the wizard chooses the method from the country and the
    // document, by the same rule the test calls here.
    EXPECT_EQ(wizard->method(), defaultMethodForDocument(QStringLiteral("spain"), invoice));
    ASSERT_EQ(wizard->step(), 2);
    wizard->simpleCauseField()->setText(QStringLiteral("Mercancía devuelta"));
    wizard->operationDescriptionField()->setText(QStringLiteral("Devolución de la factura"));
    wizard->next();
    ASSERT_EQ(wizard->step(), 3);
    waitForLines(wizard);
    EXPECT_EQ(total(), balance);
    EXPECT_TRUE(wizard->linesHint().isEmpty());
    EXPECT_TRUE(wizard->nextButton()->isEnabled());

    // One unit more than the document had: the step says why and Ctrl+Enter stays.
    state.update<ActiveRefund>([](ActiveRefund& r) { increaseItem(r, 0); });
    EXPECT_GT(total(), balance);
    const QString exceeds = QStringLiteral("El total a devolver debe ser menor o igual al valor pendiente por cobrar.");
    EXPECT_EQ(wizard->linesHint(), exceeds);
    EXPECT_FALSE(wizard->nextButton()->isEnabled());
    EXPECT_EQ(wizard->nextButton()->toolTip(), exceeds);
    // The shortcut is pressed while the button is off, since it could reach the next step without
    // going through the button.
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(wizard->step(), 3);

    state.update<ActiveRefund>([](ActiveRefund& r) { decreaseItem(r, 0); });
    EXPECT_TRUE(wizard->nextButton()->isEnabled()) << wizard->linesHint().toStdString() << " total " << total().toString()
                                                   << " balance " << balance.toString();
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(wizard->step(), 4);
    // The refund is left unsent on the last step; closing here ends the window before the fixture
    // it points to is torn down.
    wizard->close();
}

// Money handed back has to match the refund exactly. The test refunds an item from the catalogue
// without naming a document, so what is stored must have a payment and no credited invoice.
TEST_F(DocumentRefundFixture, CashRefundAmountMustBeTheTotalToTheCent) {
    signIn("colombia");
    const json client = documentClient();
    ASSERT_TRUE(client.is_object());
    DocumentRefundWizard* wizard = open();
    QPointer<DocumentRefundWizard> guard(wizard);
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return);  // the first card: money back
    ASSERT_EQ(wizard->method(), QString::fromLatin1(kCash));
    wizard->pickClient(client);
    // Picking the client is enough to have a numbering chosen. With no stamped document behind the
    // refund it must be an ordinary credit note, not an electronic one.
    ASSERT_FALSE(state.get<ActiveRefund>().numeration.is_null());
    EXPECT_EQ(textOfJson(state.get<ActiveRefund>().numeration, "documentType"), QStringLiteral("creditNote"));
    EXPECT_NE(state.get<ActiveRefund>().numeration.value("isElectronic", false), true);
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 3);
    // Nothing to refund yet: the catalogue search has the keys.
    EXPECT_EQ(QApplication::focusWidget(), wizard->itemSearch()->searchBox());
    // Any item of the demo catalogue will do, as the expected amounts are worked out from the
    // refund's total and not written down here. The line is added to the slice directly and the
    // open wizard takes it from there.
    const json item = stand->storage().list("items", companyId).front();
    state.update<ActiveRefund>([&item](ActiveRefund& r) { addItem(r, sale::lineFromJson(item)); });
    QTest::keyClick(wizard->itemSearch()->searchBox(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(wizard->step(), 4);
    EXPECT_EQ(QApplication::focusWidget(), wizard->amountField());
    // The cash a refund takes from the drawer is checked against the shift's totals, read again.
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->totalsLoading(); }));
    EXPECT_EQ(wizard->nextButton()->text(), QStringLiteral("Continuar"));
    EXPECT_EQ(wizard->accountField()->currentData().toString(), stationCashAccount(state));

    const Decimal refundTotal = total();
    const QString separator = decimalSeparator(state.get<AuthSlice>());
    // Writes the amount as the user would type it, with the company's decimal separator in place
    // of the point. A point typed where a comma is expected could be read as another number.
    auto written = [&separator](const Decimal& amount) {
        return QString::fromStdString(amount.stripped().toString()).replace(QLatin1Char('.'), separator);
    };
    const QString mustEqual = QStringLiteral("El monto asociado a las ventas debe ser igual al monto total de la nota de crédito");
    struct Case {
        const char* name;
        Decimal amount;
        bool accepted;
    };
    // One cent on each side shows that there is no tolerance: for a total of 100, both 99.99 and
    // 100.01 are refused. The accepted amount must stay last, because the Enter after the loop
    // sends whatever the field holds then.
    const Case cases[] = {
        {"a cent short", refundTotal - *Decimal::parse("0.01"), false},
        {"a cent over", refundTotal + *Decimal::parse("0.01"), false},
        {"the total", refundTotal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting the text first makes the typing replace the amount of the previous case;
        // otherwise the digits would be added to it.
        wizard->amountField()->selectAll();
        QTest::keyClicks(wizard->amountField(), written(c.amount));
        EXPECT_EQ(wizard->nextButton()->isEnabled(), c.accepted);
        EXPECT_EQ(wizard->amountError(), c.accepted ? QString() : mustEqual);
        if (!c.accepted) {
            // Enter in the field is a second way to save, so it is tried too while the button is
            // off. The window staying open shows that nothing was sent.
            QTest::keyClick(wizard->amountField(), Qt::Key_Return);
            EXPECT_TRUE(guard && guard->isVisible());
        }
    }
    // Checked before the valid amount is sent, so a refund stored by one of the refused cases
    // cannot pass for the right one.
    EXPECT_TRUE(storedRefunds().empty());
    QTest::keyClick(wizard->amountField(), Qt::Key_Return);
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !guard->isVisible(); }));
    ASSERT_EQ(storedRefunds().size(), 1u);
    const json stored = storedRefunds().back();
    ASSERT_EQ(stored["refunds"].size(), 1u);
    EXPECT_EQ(Decimal::fromJson(stored["refunds"][0]["amount"], Decimal()), refundTotal);
    EXPECT_TRUE(stored["invoices"].empty());
    EXPECT_EQ(toasts.back().text, QStringLiteral("Tu nota de crédito se registró con éxito."));
}

// A tip is stored as an additional charge of the document. The refund has to give it back under
// the same charge id, also after the user has taken the tip out and put it in again.
TEST_F(DocumentRefundFixture, ADocumentTipGoesBackWithItsCharge) {
    signIn("colombia");
    const json invoice = document("9002");
    ASSERT_TRUE(documentTip(invoice) && documentTip(invoice)->amount == Decimal(5)) << invoice.dump();
    DocumentRefundWizard* wizard = open(invoice, QString::fromLatin1(kCreditToSales));
    QPointer<DocumentRefundWizard> guard(wizard);
    ASSERT_EQ(wizard->step(), 2);
    // The type is shown for some documents only, and where it is shown it has to be chosen before
    // the details can be left.
    if (wizard->typeField()->isVisible()) wizard->typeField()->setCurrentIndex(0);
    wizard->next();
    ASSERT_EQ(wizard->step(), 3);
    waitForLines(wizard);
    fitToBalance(invoice);
    EXPECT_TRUE(state.get<ActiveRefund>().tip.include);
    EXPECT_EQ(refundTip(state.get<ActiveRefund>(), refundContext(state)), Decimal(5));

    // "Editar propina": a tip of nothing is no tip; the document's 5 is given back again.
    auto editTip = [&](bool include, const char* amount) {
        wizard->editTip();
        QDialog* dialog = nullptr;
        // A dialog saved earlier may still be a child of the wizard under the same name when this
        // runs a second time. Taking the visible one avoids working on the old one.
        for (QDialog* open : wizard->findChildren<QDialog*>(QStringLiteral("editTip"))) {
            if (open->isVisible()) dialog = open;
        }
        ASSERT_TRUE(dialog);
        dialog->findChild<QCheckBox*>(QStringLiteral("includeTip"))->setChecked(include);
        auto* type = dialog->findChild<QComboBox*>(QStringLiteral("tipType"));
        // The entry is found by its code so that the amount is taken as a value in money, whatever
        // the order or the wording of the list.
        type->setCurrentIndex(type->findData(QStringLiteral("VALUE")));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("tipAmount"));
        EXPECT_EQ(dialog->focusWidget(), field);
        field->setText(QString::fromLatin1(amount));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("tipSave")), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
    };
    // The box stays ticked, but an amount of 0 switches the tip off in the refund. This keeps a
    // charge of nothing out of the stored record.
    editTip(true, "0");
    EXPECT_FALSE(state.get<ActiveRefund>().tip.include);
    editTip(true, "5");
    EXPECT_TRUE(state.get<ActiveRefund>().tip.include);
    EXPECT_EQ(refundTip(state.get<ActiveRefund>(), refundContext(state)), Decimal(5));
    wizard->next();
    ASSERT_EQ(wizard->step(), 4);
    // On the last step next has no further step to show, so it saves the refund.
    wizard->next();
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !guard->isVisible(); }));
    ASSERT_EQ(storedRefunds().size(), 1u);
    const json charges = storedRefunds().back()["additionalCharges"];
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(textOfJson(charges[0], "id"), documentTip(invoice)->idCharge);
    EXPECT_EQ(Decimal::fromJson(charges[0]["amount"], Decimal()), Decimal(5));
}

// Two things are tested in one run: pressing again during a slow request must not create a second
// refund, and a refusal by the tax authority must not be shown as a success or as a failure to
// create.
TEST_F(DocumentRefundFixture, ARefusedStampIsAWarningAndTheRefundIsSentOnce) {
    signIn("colombia");
    const json pos = document("9003");
    ASSERT_TRUE(pos.is_object());
    DocumentRefundWizard* wizard = open(pos);
    QPointer<DocumentRefundWizard> guard(wizard);
    ASSERT_EQ(wizard->step(), 2);
    wizard->typeField()->setCurrentIndex(wizard->typeField()->findData(QStringLiteral("OTHER")));
    wizard->next();
    ASSERT_EQ(wizard->step(), 3);
    waitForLines(wizard);
    fitToBalance(pos);
    wizard->next();
    ASSERT_EQ(wizard->step(), 4);

    // Holding the answer for 2000 ms opens a span in which the request has been sent but not
    // answered. The repeated presses below need that span.
    sandbox::Fault hold;
    hold.target = QStringLiteral("createRefund");
    hold.kind = sandbox::Fault::Kind::Hold;
    hold.delayMs = 2000;
    stand->faults().add(hold);
    // Only the stamp is refused; the refund itself is still created. The message is given here so
    // that the test can find the same words in the warning.
    sandbox::Fault rejected;
    rejected.target = QStringLiteral("stamp:creditNote");
    rejected.kind = sandbox::Fault::Kind::RejectStamp;
    rejected.message = "Regla FAD06: el CUDE no es válido";
    stand->faults().add(rejected);

    // While the request runs the button is off and another Enter sends nothing.
    wizard->nextButton()->setFocus();
    QTest::keyClick(wizard->nextButton(), Qt::Key_Return);
    ASSERT_TRUE(wizard->saving());
    EXPECT_FALSE(wizard->nextButton()->isEnabled());
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("createRefund")) == 1; }));
    QTest::keyClick(wizard, Qt::Key_Return);
    // Calling save directly goes past the disabled button, so this shows that save itself refuses
    // to run twice.
    wizard->save();
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !guard->isVisible(); }));
    // Counted after the window is gone, when a second request would have had the time to arrive.
    EXPECT_EQ(stand->faults().count(QStringLiteral("createRefund")), 1);
    ASSERT_EQ(storedRefunds().size(), 1u);

    // Created, but not accepted by the tax authority: a warning with its reason, never a success.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Warning);
    EXPECT_EQ(toasts[0].title, QStringLiteral("La devolución se envió pero no fue aceptada"));
    EXPECT_EQ(toasts[0].text, QStringLiteral("Regla FAD06: el CUDE no es válido"));
    // The refund exists in spite of the refused stamp, so the rest of the application is told
    // about it, and just once.
    EXPECT_EQ(createdCount, 1);
}

// Splits one refund between cash and a credit on a document. The two parts together may not pass
// the total, and each must be stored in its own list, refunds for the money and invoices for the
// credit.
TEST_F(DocumentRefundFixture, CombinedRefundPaysPartAndCreditsTheRestToADocument) {
    signIn("colombia");
    DocumentRefundWizard* wizard = open();
    QPointer<DocumentRefundWizard> guard(wizard);
    wizard->chooseMethod(QString::fromLatin1(kCombined));
    wizard->pickClient(documentClient());
    QTest::keyClick(keyTarget(wizard), Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 3);
    const json item = stand->storage().list("items", companyId).front();
    state.update<ActiveRefund>([&item](ActiveRefund& r) { addItem(r, sale::lineFromJson(item)); });
    wizard->next();
    ASSERT_EQ(wizard->step(), 4);
    // Two separate requests have to finish: the totals of the shift, which the cash is checked
    // against, and the documents that can take the credit.
    ASSERT_TRUE(test::drive(clock, [&] { return !wizard->totalsLoading() && !wizard->creditDocuments().empty(); }));

    // The paper invoice, with its pending balance.
    int row = -1;
    for (std::size_t i = 0; i < wizard->creditDocuments().size(); ++i) {
        if (textOfJson(wizard->creditDocuments()[i], "id") == QStringLiteral("9001")) row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    // The entries of the field follow the order of creditDocuments, so the position found in one
    // can be used in the other.
    wizard->creditDocumentField()->setCurrentIndex(row);
    const Decimal refundTotal = total();
    const QString separator = decimalSeparator(state.get<AuthSlice>());
    auto written = [&separator](const Decimal& amount) {
        return QString::fromStdString(amount.stripped().toString()).replace(QLatin1Char('.'), separator);
    };
    // Money and credit together above the total: both amounts say so.
    QTest::keyClicks(wizard->amountField(), written(refundTotal));
    // With the money already at the full total, a credit of 1 puts the sum exactly 1 above it. The
    // fault lies in the sum, so both fields are expected to show the message.
    QTest::keyClicks(wizard->creditAmountField(), QStringLiteral("1"));
    const QString combinedAbove = QStringLiteral("El monto combinado debe ser menor o igual al total de la devolución");
    EXPECT_EQ(wizard->amountError(), combinedAbove);
    EXPECT_EQ(wizard->creditError(), combinedAbove);
    EXPECT_FALSE(wizard->nextButton()->isEnabled());

    // Lowering the money by 1 makes the parts meet the total exactly: total - 1 in cash and 1 in
    // credit. Only the money field is changed, yet the check covers both.
    wizard->amountField()->selectAll();
    QTest::keyClicks(wizard->amountField(), written(refundTotal - Decimal(1)));
    EXPECT_TRUE(wizard->amountError().isEmpty());
    ASSERT_TRUE(wizard->nextButton()->isEnabled());
    EXPECT_EQ(wizard->nextButton()->text(), QStringLiteral("Guardar"));
    QTest::keyClick(wizard->amountField(), Qt::Key_Return);
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !guard->isVisible(); }));
    ASSERT_EQ(storedRefunds().size(), 1u);
    const json stored = storedRefunds().back();
    ASSERT_EQ(stored["refunds"].size(), 1u);
    EXPECT_EQ(Decimal::fromJson(stored["refunds"][0]["amount"], Decimal()), refundTotal - Decimal(1));
    // The account was never chosen in this test, so the stored one shows that the station's cash
    // account is the default.
    EXPECT_EQ(textOfJson(stored["refunds"][0]["account"], "id"), stationCashAccount(state));
    ASSERT_EQ(stored["invoices"].size(), 1u);
    EXPECT_EQ(textOfJson(stored["invoices"][0], "id"), QStringLiteral("9001"));
    // The document receives only the credited 1, not the whole refund.
    EXPECT_EQ(Decimal::fromJson(stored["invoices"][0]["amount"], Decimal()), Decimal(1));
}
