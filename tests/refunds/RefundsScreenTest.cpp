/*
 * Drives the refunds screen and its e-mail dialog through real key presses and clicks, with a
 * virtual clock and an in-process service behind them. A test first calls signIn(), which creates
 * the session, state, context and any shift that the other helpers rely on. createOne() then makes
 * refunds directly on the service, and a screen is opened over the same context. Its hooks record
 * prints, toasts and opened dialogs in the fixture, where the test can check them. Reads and sends
 * finish asynchronously, so a test drives the clock until a condition holds before it looks at the
 * result. The address check at the top needs none of this.
 */
#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
#include "core/MoneyFormat.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "refunds/Refund.h"
#include "refunds/RefundEmailDialog.h"
#include "refunds/RefundRules.h"
#include "refunds/RefundService.h"
#include "refunds/RefundsScreen.h"
#include "sale/SaleTypes.h"
#include "sandbox/Faults.h"
#include "sandbox/InvoiceMail.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/CashMovements.h"
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "ui/Toast.h"

#include "support/DemoCompany.h"
#include "support/SaleRequest.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;
using namespace tendra::refunds;
using nlohmann::json;

namespace {

// A signed-in demo company at station 1 against the in-process stand-in, with the screen's toasts
// kept for the checks.
struct RefundsScreenFixture : test::WithStandIn<20> {
    // Declared first and so destroyed last, after the settings and the database whose files lie in
    // it.
    test::TempDir dir;
    VirtualClock clock;
    SettingsStore settings{dir.file(QStringLiteral("settings.sqlite")),
                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    // Holds on to the network, clock and settings, so it must stay below them: members are built
    // from top to bottom and destroyed in reverse.
    services::Requester requester{network, clock, settings};
    // This and the context stay empty until signIn(), which has to store the session's tokens
    // first.
    std::unique_ptr<services::ServiceClients> clients;
    services::QueryCache cache{clock, nullptr};
    store::LocalDatabase db{clock};
    Store state;
    std::unique_ptr<store::Context> ctx;
    std::string companyId;
    std::vector<ToastMessage> toasts;
    // The refund last handed to the print hook; null while there has been none.
    json printed;
    int wizardOpened = 0;
    int companyEmailOpened = 0;

    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    // Signing in is left to each test, because the country decides which titles, actions and
    // numberings apply.
    void SetUp() override { stand->reset(); }
    void TearDown() override {
        // Closed before the network it sends through.
        requester.close();
        services::closeNetwork(network);
    }

    // Brings the fixture to the point where refunds can be made. The ASSERTs in here leave only
    // this function, so a failed sign-in shows up as a failure here while the test itself carries
    // on.
    void signIn(const std::string& country) {
        const auto& demo = test::demoCompany(country);
        companyId = demo.id;
        const auto& session = stand->createSession(demo.id, demo.admin.id);
        // The tokens are stored before the first request below, which is made in their name.
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        clients = std::make_unique<services::ServiceClients>(network, requester, settings, AppConfig(stand->clientSettings()));
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        // Each slice is registered before the calls below fill or read it.
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<shifts::ShiftsSlice>();
        state.registerSlice<RefundsSlice>();
        state.registerSlice<ActiveRefund>();
        // The members are filled by position and the empty braces leave the rest at their
        // defaults, so a change in the order of Context's members has to be followed here.
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        // Comes before the shift check further down, which reads the signed-in user's company from
        // AuthSlice.
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        // The station is put in the state before the company values are read and the shift is
        // opened.
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        // The service takes refunds only within an open shift where the company uses shifts.
        if (shiftsEnabled(state.get<AuthSlice>())) {
            auto open = shifts::openShift(*ctx, station.value("id", json()), QStringLiteral("0"), station.value("baseBank", json()));
            test::finishOn(clock, open);
        }
        // The requests of the sign-in are forgotten, so tests can compare call counts with exact
        // numbers such as 0 or 2.
        stand->faults().clearCalls();
    }

    static std::string clientIdOf(const json& document) {
        // A record may hold its client as an object or as a bare id: {"client": {"id": "2"}} and
        // {"client": "2"} both give "2".
        const json client = document.value("client", json());
        return textOf(client.is_object() ? client.value("id", json()) : client).toStdString();
    }

    json record(const char* collection, const std::string& id) {
        auto found = stand->storage().get(collection, companyId, id);
        // A missing record marks the test as failed but does not stop it; the caller gets an empty
        // object instead of an empty optional to dereference.
        EXPECT_TRUE(found.has_value()) << collection << " " << id;
        return found.value_or(json::object());
    }

    json activeClient() {
        // Takes the first active contact, so calls within one test agree on the client while the
        // contacts stay as they are.
        for (const json& contact : stand->storage().list("contacts", companyId)) {
            if (contact.value("status", json()) == "active") return contact;
        }
        ADD_FAILURE() << "no active contact";
        return json::object();
    }

    // A refund made on the service the way the wizards make it: one catalogue line of `quantity`
    // units, left to the client as a positive balance, in the refund numbering `numerationId`.
    json createOne(const char* numerationId, int quantity = 1, std::optional<DocumentCredit> credit = std::nullopt) {
        // Asks for a single item; at(0) throws if the catalogue has none.
        const json item = stand->storage().list("items", companyId, 0, 1).at(0);
        sale::TicketLine line = sale::lineFromJson(item);
        const RefundContext refundCtx = refundContext(state);
        // A credit goes to a document of the refund's client.
        const json client = credit ? record("contacts", clientIdOf(credit->invoice)) : activeClient();
        state.update<ActiveRefund>([&](ActiveRefund& refund) {
            clear(refund);
            setClient(refund, refundCtx, client);
            addItem(refund, line);
            // addItem already counts as one unit, hence the start at 1: a quantity of 3 increases
            // the line twice.
            for (int i = 1; i < quantity; ++i) increaseItem(refund, 0);
        });
        RefundValues values;
        // The way of refunding follows from the argument: with a credit it goes to that document,
        // without one it stays with the client.
        values.method = QString::fromLatin1(credit ? kInvoice : kPositiveBalance);
        // A null numerationId sends no numbering at all, as the Mexican test does.
        values.numeration = numerationId ? record("numerations", numerationId) : json();
        // Moved only here, after the client and the method have been chosen from it.
        values.credit = std::move(credit);
        // A new id for each call, so refunds with the same client and item are still separate
        // requests.
        values.localId = ids::ulid(clock.nowMs());
        auto task = createRefund(*ctx, values);
        return test::finishOn(clock, task);
    }

    // The hooks capture the fixture, which outlives the screens because tests keep those as
    // locals.
    RefundsScreenHooks hooks() {
        RefundsScreenHooks h;
        h.openWizard = [this] { ++wizardOpened; };
        h.print = [this](const json& refund) { printed = refund; };
        h.toast = [this](const ToastMessage& message) { toasts.push_back(message); };
        // Errors go to the same list as other toasts, so tests tell them apart by kind and can
        // count them together.
        h.toastError = [this](const ToastMessage& message) { toasts.push_back(message); };
        h.openCompanyEmail = [this] { ++companyEmailOpened; };
        return h;
    }

    // No selection gives an empty text, so a wait that compares ids simply stays false until the
    // refund has been read.
    static QString id(const json& refund) { return refund.is_object() ? textOf(refund.value("id", json())) : QString(); }
    static QString rowNumber(RefundsScreen& screen, int row) {
        const QTableWidgetItem* cell = screen.list()->item(row, 0);
        // A row without a cell gives an empty text, which fails a comparison instead of crashing
        // the test.
        return cell ? cell->text() : QString();
    }
};

}  // namespace

// The cases cover each part of an address separately, then its lengths. A refused text must fail
// as a whole: a list of two good addresses is as invalid as a broken one.
TEST(RefundEmailAddress, OneAddressCheckedStrictly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"ana@tienda.co", true},
        {"ana.perez+devoluciones@mail.tienda.com.co", true},
        {"o'neil@example.org", true},
        {"", false},
        {"ana", false},
        {"ana@", false},
        {"@tienda.co", false},
        {"ana@tienda", false},           // a domain of one label
        {"ana@tienda.c", false},         // a one-letter top label
        {"ana@tienda.c0m", false},       // a top label with a digit
        {"ana@@tienda.co", false},
        {"ana@b@tienda.co", false},
        {".ana@tienda.co", false},
        {"ana.@tienda.co", false},
        {"ana..perez@tienda.co", false},
        {"ana@-tienda.co", false},
        {"ana@tienda-.co", false},
        {"ana@tienda..co", false},
        {"ana perez@tienda.co", false},  // a blank
        {"ana@tienda.co,luis@tienda.co", false},  // two addresses
        {"ana@tienda.co;luis@tienda.co", false},
        {"ana@tienda.co\nBcc: x@y.co", false},   // a line break
        {"añа@tienda.co", false},        // not plain ASCII
    };
    for (const Case& c : cases) {
        // Names the address in the failure message, since all cases share one check.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidEmailAddress(QString::fromUtf8(c.text)), c.valid);
    }
    // Length limits: 64 characters before the @, 254 in all.
    EXPECT_TRUE(isValidEmailAddress(QString(64, u'a') + QStringLiteral("@tienda.co")));
    EXPECT_FALSE(isValidEmailAddress(QString(65, u'a') + QStringLiteral("@tienda.co")));
    // 63 characters is the longest label DNS allows, so the long domain breaks no rule by itself
    // and only the total length is tested.
    const QString label(63, u'b');
    const QString longDomain = label + u'.' + label + u'.' + label + QStringLiteral(".co");  // 194 characters
    // The part before the @ stays below its own limit of 64, so the total decides: 59 + 1 + 194 is
    // 254, and one letter more is 255.
    EXPECT_TRUE(isValidEmailAddress(QString(59, u'a') + u'@' + longDomain));   // 254
    EXPECT_FALSE(isValidEmailAddress(QString(60, u'a') + u'@' + longDomain));  // 255
}

TEST_F(RefundsScreenFixture, ListPagesNewestFirstAndSelectsTheRefundItWasOpenedOn) {
    signIn("colombia");
    std::vector<json> made;
    // One refund more than a page of 20 holds, so the second page has a single row. made[i] has i
    // + 1 units.
    for (int i = 1; i <= 21; ++i) made.push_back(createOne("6", i));
    RefundsScreen screen(*ctx, hooks());
    screen.resize(1100, 700);
    // Asked for before anything has been read; the screen has to keep the wish until the page with
    // that refund arrives.
    screen.openRefund(id(made[17]));
    screen.show();
    screen.activateWindow();
    // Focus and key presses are only reliable in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    ASSERT_TRUE(test::drive(clock, [&] { return screen.list()->rowCount() == 20; }));
    EXPECT_EQ(screen.listState(), QStringLiteral("list"));
    EXPECT_EQ(screen.pageCount(), 2);
    // Newest first, by number.
    EXPECT_EQ(rowNumber(screen, 0), refundNumber(made[20]));
    // Row r shows made[20 - r], so the page ends at made[1] and made[0] is left for the next one.
    EXPECT_EQ(rowNumber(screen, 19), refundNumber(made[1]));
    EXPECT_TRUE(rowNumber(screen, 0).startsWith(QStringLiteral("Número NC")));
    // The refund given when opening is selected and shown.
    EXPECT_EQ(id(screen.selectedRefund()), id(made[17]));
    EXPECT_EQ(screen.detailState(), QStringLiteral("detail"));
    EXPECT_EQ(screen.detailTitle(), QStringLiteral("Nota crédito"));
    EXPECT_EQ(screen.detailNumber(), refundNumber(made[17]));
    // By the same rule made[17] stands in row 20 - 17 = 3.
    EXPECT_EQ(screen.list()->currentRow(), 3);

    // Arrows move through the list and the detail follows; Enter takes the keys to the first
    // action, from which Ctrl+P prints.
    screen.list()->setFocus();
    QTest::keyClick(screen.list(), Qt::Key_Down);
    // One row down is row 4, the next older refund; printing below must take this one and not the
    // refund the screen was opened on.
    EXPECT_EQ(id(screen.selectedRefund()), id(made[16]));
    QTest::keyClick(screen.list(), Qt::Key_Return);
    ASSERT_NE(screen.printButton(), nullptr);
    EXPECT_TRUE(screen.printButton()->hasFocus());
    QTest::keyClick(screen.printButton(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(id(printed), id(made[16]));

    // Page Down reads the older page.
    screen.list()->setFocus();
    QTest::keyClick(screen.list(), Qt::Key_PageDown);
    // Pages count from 0, so 1 is the second. The row count is waited for as well, because the
    // page number alone does not show that its rows have arrived.
    ASSERT_TRUE(test::drive(clock, [&] { return screen.page() == 1 && screen.list()->rowCount() == 1; }));
    EXPECT_EQ(rowNumber(screen, 0), refundNumber(made[0]));

    // A failed read offers the retry of the same page; offline the screen says so.
    sandbox::Fault down;
    down.target = QStringLiteral("allRefunds");
    down.kind = sandbox::Fault::Kind::GraphqlError;
    down.errorType = "InternalError";
    down.message = "Servicio no disponible";
    // The fault is spent on the first reload, so the second one succeeds.
    stand->faults().add(down);
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("error"); }));
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("list"); }));
    // The retry stays on the page that failed and does not fall back to the first.
    EXPECT_EQ(screen.page(), 1);
    state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "offline"; });
    // Checked without driving the clock: the state change alone must switch the screen, even
    // though a list is already loaded.
    EXPECT_EQ(screen.listState(), QStringLiteral("offline"));
}

TEST_F(RefundsScreenFixture, EmptyListAndNoSelectionOfferTheWizard) {
    signIn("colombia");
    RefundsScreen screen(*ctx, hooks());
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    // Waits for the read to finish, since the list is known to be empty only once the service has
    // answered.
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("empty"); }));
    EXPECT_EQ(screen.detailState(), QStringLiteral("none"));
    QTest::mouseClick(screen.createButton(), Qt::LeftButton);
    EXPECT_EQ(wizardOpened, 1);
    screen.createButton()->setFocus();
    // The counter is not reset, so the click and the shortcut add up to 2.
    QTest::keyClick(screen.createButton(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(wizardOpened, 2);
}

TEST_F(RefundsScreenFixture, PermissionsDecideWhatTheScreenShowsAndOffers) {
    signIn("colombia");
    createOne("6");
    // Seeing the list takes both the view and the index right, while creating depends on add
    // alone. That is why a user may be kept from the list and still be offered the wizard.
    struct Case {
        const char* name;
        const char* view;
        const char* index;
        const char* add;
        const char* listState;
        bool createEnabled;
    };
    const Case cases[] = {
        {"every right", "allow", "allow", "allow", "list", true},
        {"no view", "deny", "allow", "allow", "forbidden", true},
        {"no index", "allow", "deny", "allow", "forbidden", true},
        {"list without add", "allow", "allow", "deny", "list", false},
        {"nothing", "deny", "deny", "deny", "forbidden", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed before the screen is built; each case gets a new screen and so meets its rights
        // from the start.
        state.update<AuthSlice>([&c](AuthSlice& auth) {
            json& rights = auth.user["permissions"]["credit-notes"];
            rights["view"] = c.view;
            rights["index"] = c.index;
            rights["add"] = c.add;
        });
        wizardOpened = 0;
        RefundsScreen screen(*ctx, hooks());
        screen.show();
        ASSERT_TRUE(test::drive(clock, [&] {
            // The one refund is waited for only where a list is expected, since a forbidden screen
            // shows no rows to wait for.
            return screen.listState() == QLatin1String(c.listState) && (c.listState != QLatin1String("list") || screen.list()->rowCount() == 1);
        }));
        EXPECT_EQ(screen.createButton()->isEnabled(), c.createEnabled);
        if (!c.createEnabled) {
            EXPECT_EQ(screen.createButton()->toolTip(), QStringLiteral("No tienes permisos para agregar devoluciones"));
        }
        // Calls the method directly, past the disabled button, so the method has to check the
        // right itself.
        screen.openWizard();
        EXPECT_EQ(wizardOpened, c.createEnabled ? 1 : 0);
        if (QLatin1String(c.listState) == QLatin1String("forbidden")) {
            const auto* text = screen.findChild<QLabel*>(QStringLiteral("refundsForbidden"));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), QStringLiteral("No tienes permiso para ver detalles de las devoluciones"));
        }
    }
}

// Emitting: a stamp the authority turns down is a warning with its reasons (and the refund may be
// sent again), an accepted one a success; either way the list is read again.
TEST_F(RefundsScreenFixture, EmitNeverReportsARejectedStampAsASuccess) {
    signIn("spain");
    // The electronic rectificative numbering, not stamped when it was made.
    const json plain = createOne("6");
    // The refund must start without a stamp, so the rejection below belongs to the emission and
    // not to the creation.
    ASSERT_TRUE(plain["stamp"].is_null());
    RefundsScreen screen(*ctx, hooks());
    screen.resize(1100, 700);
    screen.openRefund(id(plain));
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    ASSERT_TRUE(test::drive(clock, [&] { return id(screen.selectedRefund()) == id(plain); }));
    EXPECT_EQ(screen.detailTitle(), QStringLiteral("Factura rectificativa"));
    ASSERT_NE(screen.emitButton(), nullptr);
    ASSERT_NE(screen.sendButton(), nullptr);

    sandbox::Fault reject;
    reject.target = QStringLiteral("stamp:creditNote");
    reject.kind = sandbox::Fault::Kind::RejectStamp;
    reject.message = "Regla 90: documento repetido";
    // Added after the creation and good for one stamp: the first emission meets it and the second
    // goes through.
    stand->faults().add(reject);
    // Taken before emitting, so a higher count later proves a new read of the list.
    int reads = stand->faults().count(QStringLiteral("allRefunds"));
    QTest::keyClick(screen.list(), Qt::Key_M, Qt::ControlModifier);
    // True as soon as the key is handled, while the answer is still on its way.
    EXPECT_TRUE(screen.stamping());
    ASSERT_TRUE(test::drive(clock, [&] { return !screen.stamping(); }));
    ASSERT_EQ(toasts.size(), 1u);
    // The request itself succeeded, so only the stamp's status can tell this case from a success.
    // The authority's reason becomes the text of the toast.
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Warning);
    EXPECT_EQ(toasts[0].title, QStringLiteral("La devolución se envió pero no fue aceptada"));
    EXPECT_EQ(toasts[0].text, QStringLiteral("Regla 90: documento repetido"));
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("allRefunds")) > reads; }));
    // Rejected: it can be sent again.
    ASSERT_NE(screen.emitButton(), nullptr);
    // The button is asked for again after each step and not kept, because it comes and goes with
    // the state of the refund, as the null further down shows.
    EXPECT_TRUE(screen.emitButton()->isEnabled());

    // Emptied so that the count of one below covers the second attempt alone.
    toasts.clear();
    reads = stand->faults().count(QStringLiteral("allRefunds"));
    QTest::mouseClick(screen.emitButton(), Qt::LeftButton);
    // Waits for the toast too, so the check does not depend on which of the two comes first.
    ASSERT_TRUE(test::drive(clock, [&] { return !screen.stamping() && !toasts.empty(); }));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Success);
    EXPECT_EQ(toasts[0].title, QStringLiteral("Éxito"));
    EXPECT_EQ(toasts[0].text, QStringLiteral("La nota crédito se emitió con éxito"));
    EXPECT_EQ(toasts[0].durationMs, 3000);
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("allRefunds")) > reads; }));
    EXPECT_EQ(screen.selectedRefund()["stamp"]["legalStatus"], "STAMPED_AND_ACCEPTED");
    EXPECT_EQ(screen.emitButton(), nullptr) << "an accepted refund is never sent twice";
    // One request for the rejected attempt and one for the accepted one; creating the refund sent
    // none.
    EXPECT_EQ(stand->faults().count(QStringLiteral("POST /api/v1/credit-notes")), 2);

    // A refusal of the service is an error toast with its message.
    const json other = createOne("6");
    // Takes the record itself, so a refund made after the last read can be shown without
    // reloading.
    screen.select(other);
    ASSERT_NE(screen.emitButton(), nullptr);
    sandbox::Fault down;
    down.target = QStringLiteral("POST /api/v1/credit-notes");
    // Unlike the rejected stamp, here the request itself fails, so there is no status to read and
    // the toast is an error.
    down.status = 503;
    down.message = "Servicio de emisión no disponible";
    stand->faults().add(down);
    toasts.clear();
    screen.emitSelected();
    ASSERT_TRUE(test::drive(clock, [&] { return !screen.stamping(); }));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Error);
    EXPECT_EQ(toasts[0].title, QStringLiteral("Error"));
    EXPECT_EQ(toasts[0].text, QStringLiteral("Servicio de emisión no disponible"));
    EXPECT_EQ(toasts[0].durationMs, 3000);
    ASSERT_NE(screen.emitButton(), nullptr);
    // The failure leaves the refund without an accepted stamp, so it must remain possible to try
    // again.
    EXPECT_TRUE(screen.emitButton()->isEnabled());
}

// An income adjustment note turned down when it was made is sent again from its detail, with the
// adjustment note's words.
TEST_F(RefundsScreenFixture, AnAdjustmentNoteIsStampedWithItsOwnWords) {
    signIn("colombia");
    sandbox::Fault reject;
    reject.target = QStringLiteral("stamp:creditNote");
    reject.kind = sandbox::Fault::Kind::RejectStamp;
    reject.message = "Regla 90: CUDE repetido";
    // Added before the creation this time, because this numbering is stamped while the refund is
    // being made.
    stand->faults().add(reject);
    const json note = createOne("12");
    // The note is kept although its stamp was turned down, which is what makes it possible to send
    // it again.
    ASSERT_EQ(note["stamp"]["legalStatus"], "STAMPED_AND_REJECTED");
    RefundsScreen screen(*ctx, hooks());
    screen.openRefund(id(note));
    screen.show();
    ASSERT_TRUE(test::drive(clock, [&] { return id(screen.selectedRefund()) == id(note); }));
    EXPECT_EQ(screen.detailTitle(), QStringLiteral("Nota de ajuste"));
    ASSERT_NE(screen.emitButton(), nullptr);
    screen.emitSelected();
    // The one fault was spent at the creation, so this stamp is accepted.
    ASSERT_TRUE(test::drive(clock, [&] { return !screen.stamping() && !toasts.empty(); }));
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Success);
    EXPECT_EQ(toasts[0].text, QStringLiteral("La nota de ajuste se emitió con éxito"));

    // A paper credit note is printed, never sent nor emitted.
    const json paper = createOne("13");
    // The actions must follow the newly selected refund: the buttons that the adjustment note had
    // are gone for this one.
    screen.select(paper);
    EXPECT_NE(screen.printButton(), nullptr);
    EXPECT_EQ(screen.sendButton(), nullptr);
    EXPECT_EQ(screen.emitButton(), nullptr);
}

TEST_F(RefundsScreenFixture, EmailGoesToOneValidAddressOrSaysWhatIsMissing) {
    signIn("colombia");
    const json note = createOne("6");
    RefundsScreen screen(*ctx, hooks());
    screen.openRefund(id(note));
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    ASSERT_TRUE(test::drive(clock, [&] { return id(screen.selectedRefund()) == id(note); }));
    ASSERT_NE(screen.sendButton(), nullptr);
    const auto outbox = [this] { return stand->invoiceMail().outbox().size(); };

    // Ctrl+E opens the dialog with the keys in the address.
    screen.list()->setFocus();
    QTest::keyClick(screen.list(), Qt::Key_E, Qt::ControlModifier);
    auto* dialog = screen.findChild<RefundEmailDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Turns null if the dialog is deleted, which the raw pointer cannot tell. It is therefore
    // asked first wherever the dialog may have closed.
    QPointer<RefundEmailDialog> guard(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->title(), QStringLiteral("Enviar correo electrónico"));
    EXPECT_TRUE(dialog->emailField()->hasFocus());

    // Two addresses are not one: nothing is sent.
    dialog->emailField()->setText(QStringLiteral("ana@tienda.co, luis@tienda.co"));
    QTest::keyClick(dialog->emailField(), Qt::Key_Return);
    EXPECT_EQ(dialog->fieldError(), QStringLiteral("Correo inválido"));
    // The address is refused in the dialog, before any request is made.
    EXPECT_EQ(stand->faults().count(QStringLiteral("POST /api/v1/credit-notes")), 0);

    // The company has no e-mail to send from: the company's e-mail dialog opens and this one stays.
    const json companyRecord = *stand->storage().get("companies", "_", companyId);
    json noSender = companyRecord;
    noSender["email"] = nullptr;
    stand->storage().put("companies", "_", companyId, noSender);
    dialog->emailField()->setText(QStringLiteral("ana@tienda.co"));
    QTest::keyClick(dialog->emailField(), Qt::Key_Return);
    // The dialog is busy at once, and its button is disabled so that a second click cannot send
    // the message twice.
    EXPECT_TRUE(dialog->sending());
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    ASSERT_TRUE(test::drive(clock, [&] { return !dialog->sending(); }));
    // This failure has a remedy the user can reach, so the screen opens it through the hook while
    // the dialog keeps the address for another try.
    EXPECT_EQ(companyEmailOpened, 1);
    EXPECT_EQ(dialog->error(), QStringLiteral("Primero necesitas configurar el correo electrónico de tu negocio. Luego reintenta"));
    EXPECT_TRUE(guard && dialog->isVisible());
    EXPECT_EQ(outbox(), 0u);

    // Any other failure says the sending failed.
    stand->storage().put("companies", "_", companyId, companyRecord);
    sandbox::Fault down;
    down.target = QStringLiteral("POST /api/v1/credit-notes");
    down.status = 503;
    down.message = "Servicio no disponible";
    stand->faults().add(down);
    dialog->send();
    ASSERT_TRUE(test::drive(clock, [&] { return !dialog->sending(); }));
    // The dialog shows its own general text here and not the service's message, unlike the toast
    // after a failed emission.
    EXPECT_EQ(dialog->error(), QStringLiteral("Error al tratar de enviar la venta por correo"));
    // Still 1 from the step before: only the missing sender leads to the company's e-mail dialog.
    EXPECT_EQ(companyEmailOpened, 1);

    // Sent: a success toast, the dialog closes, the message is in the outbox.
    dialog->send();
    // Done when the dialog has been deleted or merely hidden. The guard comes first, as a deleted
    // dialog must not be asked whether it is visible.
    ASSERT_TRUE(test::drive(clock, [&] { return !guard || !dialog->isVisible(); }));
    // One message after three attempts at the service: the two failed ones left none behind.
    ASSERT_EQ(outbox(), 1u);
    EXPECT_EQ(stand->invoiceMail().outbox()[0].kind, "creditNote");
    EXPECT_EQ(stand->invoiceMail().outbox()[0].invoiceId, id(note).toStdString());
    EXPECT_EQ(stand->invoiceMail().outbox()[0].emails, std::vector<std::string>{"ana@tienda.co"});
    // The failures were told inside the dialog, so the success is the only toast of the whole
    // test.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, ToastMessage::Kind::Success);
    EXPECT_EQ(toasts[0].title, QStringLiteral("Se ha enviado con éxito"));
}

// Elsewhere the detail is the refund itself: its fields, lines, amounts and the documents credited.
TEST_F(RefundsScreenFixture, OtherCountriesShowTheLinesAndTheCreditedDocuments) {
    signIn("mexico");
    const json client = activeClient();
    // A sale of 500 with 200 paid in cash leaves 300 owed, enough to take a credit.
    json sale = test::saleBody("mx-owed", "1", 500, json::array({test::payment("cash", 200, 1)}));
    sale["client"] = client["id"];
    json created;
    auto body = [&]() -> QCoro::Task<> {
        json variables = json::object();
        variables["invoice"] = sale;
        created = co_await ctx->services.graphql.run(
            QStringLiteral("mutation($invoice: InvoiceInput!) { createInvoice(invoice: $invoice) { id } }"), variables);
    };
    auto run = body();
    // The outcome is not checked here; if the sale was refused, the check on the stored record
    // below prints the service's answer.
    test::finishOn(clock, run);
    // Read from storage because the mutation returns only the id, while the credit needs the whole
    // document.
    const json invoice = record("invoices", "mx-owed");
    ASSERT_TRUE(invoice.contains("id")) << created.dump();

    DocumentCredit credit;
    credit.invoice = invoice;
    credit.amount = Decimal(1);
    // No numbering, two units of one item, and a credit of 1 that is kept apart from the value of
    // the items.
    const json refund = createOne(nullptr, 2, credit);
    ASSERT_TRUE(refund.contains("id")) << refund.dump();
    RefundsScreen screen(*ctx, hooks());
    screen.openRefund(id(refund));
    screen.show();
    ASSERT_TRUE(test::drive(clock, [&] { return id(screen.selectedRefund()) == id(refund); }));
    EXPECT_EQ(screen.detailTitle(), QStringLiteral("Devolución"));
    EXPECT_EQ(screen.printButton(), nullptr) << "printed only in Colombia and Spain";

    const QStringList rows = screen.detailRows();
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0], QStringLiteral("Cliente: ") + shifts::clientName(client));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("Creación: "))) << rows[1].toStdString();
    // Only that something follows the label is checked, not the date itself.
    EXPECT_GT(rows[1].size(), QStringLiteral("Creación: ").size());
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("Bodega: ")));
    EXPECT_EQ(rows[5], QStringLiteral("Moneda: MXN"));
    EXPECT_EQ(rows[6], QStringLiteral("Número de turno: ") + textOf(refund["idShift"]));

    // One line of two units, priced as the service priced it.
    ASSERT_NE(screen.linesTable(), nullptr);
    ASSERT_EQ(screen.linesTable()->rowCount(), 1);
    const json& line = refund["items"][0];
    EXPECT_EQ(screen.linesTable()->item(0, 0)->text(), textOf(line["name"]));
    EXPECT_EQ(screen.linesTable()->item(0, 5)->text(), QStringLiteral("2"));
    // Uses the screen's own format, so the comparisons below are about the amounts and not about
    // separators or decimals.
    const MoneyFormat format = screenMoneyFormat(state.get<AuthSlice>());
    auto shown = [&format](const json& amount) {
        return QString::fromStdString(formatMoney(Decimal::fromJson(amount, Decimal()), format));
    };
    EXPECT_EQ(screen.linesTable()->item(0, 6)->text(), shown(line["total"]));
    const QStringList summary = screen.summaryRows();
    ASSERT_EQ(summary.size(), 3);
    EXPECT_EQ(summary[2], QStringLiteral("Total: ") + shown(refund["total"]));

    // The credited document: its total, what was paid, what is pending after the credit, the credit.
    ASSERT_NE(screen.creditsTable(), nullptr);
    ASSERT_EQ(screen.creditsTable()->rowCount(), 1);
    const json& credited = refund["invoices"][0];
    EXPECT_EQ(screen.creditsTable()->item(0, 1)->text(), QStringLiteral("01/12/2026"));
    EXPECT_EQ(screen.creditsTable()->item(0, 3)->text(), shown(500));
    EXPECT_EQ(screen.creditsTable()->item(0, 5)->text(), shown(credited["balance"]));
    EXPECT_EQ(screen.creditsTable()->item(0, 6)->text(), shown(1));
    // The service's own figure: 500 sold, less 200 paid, less the credit of 1.
    EXPECT_EQ(credited["balance"], 299);
}
