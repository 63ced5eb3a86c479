#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/Ids.h"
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
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "ui/Toast.h"

#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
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
    std::vector<ToastMessage> toasts;
    json printed;
    int wizardOpened = 0;
    int companyEmailOpened = 0;

    static void SetUpTestSuite() {
        test::WithStandIn<20>::SetUpTestSuite();
        Texts::instance().init(QStringLiteral("es"));
    }
    void SetUp() override { stand->reset(); }
    void TearDown() override {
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
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        state.registerSlice<AppSlice>();
        registerCompanySlices(state);
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<shifts::ShiftsSlice>();
        state.registerSlice<RefundsSlice>();
        state.registerSlice<ActiveRefund>();
        ctx = std::make_unique<store::Context>(store::Context{state, settings, clock, *clients, cache, db, {}, {}, {}, {}, {}, {}});
        auto user = store::fetchUser(*ctx);
        ASSERT_TRUE(test::finishOn(clock, user).ok);
        const json station = *stand->storage().get("stations", companyId, "1");
        state.update<AppSlice>([&station](AppSlice& app) { app.station = station; });
        auto values = store::getCompanyValues(*ctx);
        test::finishOn(clock, values);
        stand->faults().clearCalls();
    }

    json record(const char* collection, const char* id) {
        auto found = stand->storage().get(collection, companyId, id);
        EXPECT_TRUE(found.has_value()) << collection << " " << id;
        return found.value_or(json::object());
    }

    json activeClient() {
        for (const json& contact : stand->storage().list("contacts", companyId)) {
            if (contact.value("status", json()) == "active") return contact;
        }
        ADD_FAILURE() << "no active contact";
        return json::object();
    }

    // A refund made on the service the way the wizards make it: one catalogue line of `quantity`
    // units, left to the client as a positive balance, in the refund numbering `numerationId`.
    json createOne(const char* numerationId, int quantity = 1) {
        const json item = stand->storage().list("items", companyId, 0, 1).at(0);
        sale::TicketLine line = sale::lineFromJson(item);
        const RefundContext refundCtx = refundContext(state);
        const json client = activeClient();
        state.update<ActiveRefund>([&](ActiveRefund& refund) {
            clear(refund);
            setClient(refund, refundCtx, client);
            addItem(refund, line);
            for (int i = 1; i < quantity; ++i) increaseItem(refund, 0);
        });
        RefundValues values;
        values.method = QString::fromLatin1(kPositiveBalance);
        values.numeration = record("numerations", numerationId);
        values.localId = ids::ulid(clock.nowMs());
        auto task = createRefund(*ctx, values);
        return test::finishOn(clock, task);
    }

    RefundsScreenHooks hooks() {
        RefundsScreenHooks h;
        h.openWizard = [this] { ++wizardOpened; };
        h.print = [this](const json& refund) { printed = refund; };
        h.toast = [this](const ToastMessage& message) { toasts.push_back(message); };
        h.toastError = [this](const ToastMessage& message) { toasts.push_back(message); };
        h.openCompanyEmail = [this] { ++companyEmailOpened; };
        return h;
    }

    static QString id(const json& refund) { return textOf(refund.value("id", json())); }
    static QString rowNumber(RefundsScreen& screen, int row) {
        const QTableWidgetItem* cell = screen.list()->item(row, 0);
        return cell ? cell->text() : QString();
    }
};

}  // namespace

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
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidEmailAddress(QString::fromUtf8(c.text)), c.valid);
    }
    // Length limits: 64 characters before the @, 254 in all.
    EXPECT_TRUE(isValidEmailAddress(QString(64, u'a') + QStringLiteral("@tienda.co")));
    EXPECT_FALSE(isValidEmailAddress(QString(65, u'a') + QStringLiteral("@tienda.co")));
    const QString label(63, u'b');
    const QString longDomain = label + u'.' + label + u'.' + label + QStringLiteral(".co");  // 194 characters
    EXPECT_TRUE(isValidEmailAddress(QString(59, u'a') + u'@' + longDomain));   // 254
    EXPECT_FALSE(isValidEmailAddress(QString(60, u'a') + u'@' + longDomain));  // 255
}

TEST_F(RefundsScreenFixture, ListPagesNewestFirstAndSelectsTheRefundItWasOpenedOn) {
    signIn("colombia");
    std::vector<json> made;
    for (int i = 1; i <= 21; ++i) made.push_back(createOne("6", i));
    RefundsScreen screen(*ctx, hooks());
    screen.resize(1100, 700);
    screen.openRefund(id(made[17]));
    screen.show();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.list()->rowCount() == 20; }));
    EXPECT_EQ(screen.listState(), QStringLiteral("list"));
    EXPECT_EQ(screen.pageCount(), 2);
    // Newest first, by number.
    EXPECT_EQ(rowNumber(screen, 0), refundNumber(made[20]));
    EXPECT_EQ(rowNumber(screen, 19), refundNumber(made[1]));
    EXPECT_TRUE(rowNumber(screen, 0).startsWith(QStringLiteral("Número NC")));
    // The refund given when opening is selected and shown.
    EXPECT_EQ(id(screen.selectedRefund()), id(made[17]));
    EXPECT_EQ(screen.detailState(), QStringLiteral("detail"));
    EXPECT_EQ(screen.detailTitle(), QStringLiteral("Nota crédito"));
    EXPECT_EQ(screen.detailNumber(), refundNumber(made[17]));
    EXPECT_EQ(screen.list()->currentRow(), 3);

    // Arrows move through the list and the detail follows; Enter takes the keys to the first
    // action, from which Ctrl+P prints.
    screen.list()->setFocus();
    QTest::keyClick(screen.list(), Qt::Key_Down);
    EXPECT_EQ(id(screen.selectedRefund()), id(made[16]));
    QTest::keyClick(screen.list(), Qt::Key_Return);
    ASSERT_NE(screen.printButton(), nullptr);
    EXPECT_TRUE(screen.printButton()->hasFocus());
    QTest::keyClick(screen.printButton(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(id(printed), id(made[16]));

    // Page Down reads the older page.
    screen.list()->setFocus();
    QTest::keyClick(screen.list(), Qt::Key_PageDown);
    ASSERT_TRUE(test::drive(clock, [&] { return screen.page() == 1 && screen.list()->rowCount() == 1; }));
    EXPECT_EQ(rowNumber(screen, 0), refundNumber(made[0]));

    // A failed read offers the retry of the same page; offline the screen says so.
    sandbox::Fault down;
    down.target = QStringLiteral("allRefunds");
    down.kind = sandbox::Fault::Kind::GraphqlError;
    down.errorType = "InternalError";
    down.message = "Servicio no disponible";
    stand->faults().add(down);
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("error"); }));
    screen.reload();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("list"); }));
    EXPECT_EQ(screen.page(), 1);
    state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "offline"; });
    EXPECT_EQ(screen.listState(), QStringLiteral("offline"));
}

TEST_F(RefundsScreenFixture, EmptyListAndNoSelectionOfferTheWizard) {
    signIn("colombia");
    RefundsScreen screen(*ctx, hooks());
    screen.show();
    ASSERT_TRUE(test::drive(clock, [&] { return screen.listState() == QStringLiteral("empty"); }));
    EXPECT_EQ(screen.detailState(), QStringLiteral("none"));
    QTest::mouseClick(screen.createButton(), Qt::LeftButton);
    EXPECT_EQ(wizardOpened, 1);
    QTest::keyClick(screen.list(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(wizardOpened, 2);
}

TEST_F(RefundsScreenFixture, PermissionsDecideWhatTheScreenShowsAndOffers) {
    signIn("colombia");
    createOne("6");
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
            return screen.listState() == QLatin1String(c.listState) && (c.listState != QLatin1String("list") || screen.list()->rowCount() == 1);
        }));
        EXPECT_EQ(screen.createButton()->isEnabled(), c.createEnabled);
        if (!c.createEnabled) {
            EXPECT_EQ(screen.createButton()->toolTip(), QStringLiteral("No tienes permisos para agregar devoluciones"));
        }
        screen.openWizard();
        EXPECT_EQ(wizardOpened, c.createEnabled ? 1 : 0);
        if (QLatin1String(c.listState) == QLatin1String("forbidden")) {
            const auto* text = screen.findChild<QLabel*>(QStringLiteral("refundsForbidden"));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), QStringLiteral("No tienes permiso para ver detalles de las devoluciones"));
        }
    }
}
