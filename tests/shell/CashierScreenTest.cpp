// The sale screen as a cashier meets it: the whole application against the in-process stand-in,
// in windows of common screen sizes, sold by keyboard through the real payment path.

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "sale/AfterSaleDialog.h"
#include "sale/PaymentDialog.h"
#include "sale/SaleScreen.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/Application.h"
#include "shell/ItemSearchView.h"
#include "shell/Startup.h"
#include "shell/StartupView.h"
#include "refunds/DocumentRefundWizard.h"
#include "refunds/ItemRefundWizard.h"
#include "refunds/Refund.h"
#include "refunds/RefundRules.h"
#include "shifts/CashMovementDialog.h"
#include "shifts/ShiftDialogs.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/LocalDatabase.h"

#include "support/DemoCompany.h"
#include "support/FakeHost.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace tendra;
using nlohmann::json;

namespace {

std::string barcodeOf(const json& item) {
    const json fields = item.value("customFields", json());
    if (!fields.is_array()) return {};
    for (const json& field : fields)
        if (field.is_object() && field.value("key", json()) == "barcode" && field.value("value", json()).is_string())
            return field["value"].get<std::string>();
    return {};
}

// A product with a barcode and units to spare in the main warehouse.
bool sellable(const json& item) {
    if (barcodeOf(item).empty() || item.value("type", json()) != "product") return false;
    const json inventory = item.value("inventory", json());
    if (!inventory.is_object() || !inventory.value("warehouses", json()).is_array()) return false;
    for (const json& w : inventory["warehouses"])
        if (w.value("id", json()) == "1" && w.value("availableQuantity", 0) >= 5) return true;
    return false;
}

// A Colombian cashier at the station of a demo company: the application started on virtual time,
// the catalogue downloaded, the sale screen shown in a window of the size under test.
struct CashierScreen : test::WithStandIn<30> {
    test::TempDir dir;
    test::FakeHost host;
    VirtualClock clock;
    std::unique_ptr<Application> app;
    sandbox::DemoCompany company = test::demoCompany("colombia");
    std::vector<std::string> codes;  // barcodes of items that sell
    std::map<std::string, std::string> idOfCode;

    // Changes to the stand-in's data before the application starts.
    virtual void prepare() {}

    void SetUp() override {
        stand->reset();
        prepare();
        clock.setTimeZone(QTimeZone::utc());
        const auto& session = stand->createSession(company.id, company.admin.id);
        SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        json station = *stand->storage().get("stations", company.id, "1");
        station["pendingInvoicesEnabled"] = false;
        settings.setValue(SettingsStore::kStation, QString::fromStdString(station.dump()));
        app = std::make_unique<Application>(host, clock, AppConfig(stand->clientSettings()), dir.path());
        ASSERT_TRUE(drive([this] {
            return app->startupView()->screen() == StartupScreen::Application && app->startup()->dataLoadStarted() &&
                   app->store()->get<store::ItemsSlice>().loadingPercent == 100;
        }, 30 * 60 * 1000));
        for (const json& item : app->database()->itemsGetAll(QString::fromStdString(company.id)))
            if (sellable(item)) {
                codes.push_back(barcodeOf(item));
                idOfCode[codes.back()] = textOf(item.value("id", json())).toStdString();
            }
        ASSERT_GE(codes.size(), 14u);
        app->store()->update<AppSlice>([](AppSlice& a) { setSearchProductType(a, QStringLiteral("barcode")); });
    }
    void TearDown() override { app.reset(); }

    bool drive(const std::function<bool()>& done, std::int64_t virtualMs = 120000) { return test::drive(clock, done, virtualMs); }
    QWidget* root() const { return app->widget(); }
    sale::SaleScreen* screen() const { return root()->findChild<sale::SaleScreen*>(); }
    QLineEdit* searchBox() const { return root()->findChild<ItemSearchView*>()->searchBox(); }
    const sale::ActiveInvoice& ticket() const { return app->store()->get<sale::ActiveInvoice>(); }

    void showAt(const QSize& size) {
        root()->resize(size);
        root()->show();
        root()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root()));
    }
    // Each key goes where the focus is when it is pressed, as a keyboard's and a scanner's do.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        test::waitFor([] { return QApplication::focusWidget() != nullptr; }, 1000);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
    }
    static void typeKeys(const std::string& text) {
        for (char c : text) {
            // A window that was just given back the keys may take a moment to be active again.
            test::waitFor([] { return QApplication::focusWidget() != nullptr; }, 1000);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c);
        }
    }
    void scan(const std::string& code) {
        const std::size_t lines = ticket().items.size();
        typeKeys(code);
        press(Qt::Key_Return);
        drive([&] { return ticket().items.size() != lines; }, 10000);
    }
    // Alt+A, the base and Enter: the shift is open.
    void openShiftByKeys(const char* base) {
        press(Qt::Key_A, Qt::AltModifier);
        shifts::OpenShiftDialog* open = nullptr;
        ASSERT_TRUE(drive([&] { return (open = root()->findChild<shifts::OpenShiftDialog*>()) && open->isActiveWindow(); }, 5000));
        typeKeys(base);
        press(Qt::Key_Return);
        ASSERT_TRUE(drive([&] { return shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()) == true; }, 60000));
        ASSERT_TRUE(drive([&] { return !root()->findChild<shifts::OpenShiftDialog*>(); }, 5000));
    }
    // The ticket paid in cash through the payment dialog: `cash` typed, or the exact total when
    // empty; "Nueva venta" closes the after-sale dialog once the document is sent.
    void payInCash(const std::string& cash) {
        press(Qt::Key_V, Qt::AltModifier);
        ASSERT_TRUE(drive([&] {
            auto* dialog = root()->findChild<sale::PaymentDialog*>();
            return dialog && dialog->isActiveWindow();
        }, 5000));
        press(Qt::Key_Return);
        typeKeys(cash);
        // A named client's balance is read before a sale may leave part owing (with nothing typed,
        // Enter takes the exact total).
        if (!cash.empty()) ASSERT_TRUE(drive([&] { return root()->findChild<sale::PaymentDialog*>()->submitEnabled(); }, 60000));
        press(Qt::Key_Return);
        sale::AfterSaleDialog* after = nullptr;
        ASSERT_TRUE(drive([&] { return (after = root()->findChild<sale::AfterSaleDialog*>()) && after->isActiveWindow(); }, 60000));
        press(Qt::Key_Return);
        ASSERT_TRUE(drive([&] { return !root()->findChild<sale::AfterSaleDialog*>() && !app->store()->get<AppSlice>().offlineStatus.invoices; }, 60000));
    }
    // The drawer's expected cash as the open shift's running totals give it now.
    Decimal expectedCash() {
        auto read = shifts::getShiftPayments(*app->context());
        bool done = false;
        auto wait = [&]() -> QCoro::Task<> {
            co_await read;
            done = true;
        };
        auto run = wait();
        EXPECT_TRUE(drive([&] { return done; }, 60000));
        return shifts::figuresOfOpenShift(app->store()->get<shifts::ShiftsSlice>()).expectedCash();
    }
    std::vector<json> storedRefunds() const { return stand->storage().list("refunds", company.id); }
    // Answers the print dialog the way a cashier without a printer does: cancels it. The dialog
    // runs its own loop, so a timer of its loop closes it.
    void cancelPrintDialogs() {
        auto* closer = new QTimer(root());
        QObject::connect(closer, &QTimer::timeout, closer, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QPrintDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
        });
        closer->start(50);
    }

    QRect rectInRoot(const QWidget* w) const { return QRect(w->mapTo(root(), QPoint(0, 0)), w->size()); }
};

bool insideAScrollArea(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

}  // namespace

TEST_F(CashierScreen, EveryControlOfTheSaleScreenIsInsideSmallScreens) {
    for (const QSize size : {QSize(1366, 768), QSize(1024, 768)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        showAt(size);
        searchBox()->setFocus();
        // A long ticket: more lines than fit, each with its taxes in the summary.
        for (std::size_t i = ticket().items.size(); i < 14; ++i) scan(codes[i]);
        ASSERT_EQ(ticket().items.size(), 14u);
        QApplication::processEvents();

        EXPECT_EQ(root()->size(), size) << "the screen asks for no more room than the window has";
        const QRect window = root()->rect();
        sale::TicketPanel* panel = screen()->ticketPanel();
        QPushButton* sell = panel->sellButton();
        ASSERT_TRUE(sell->isVisible());
        EXPECT_TRUE(window.contains(rectInRoot(sell))) << "sell button";
        ASSERT_TRUE(panel->summary()->isVisible());
        EXPECT_TRUE(window.contains(rectInRoot(panel->summary()))) << "totals";
        for (const QLabel* row : panel->summary()->findChildren<QLabel*>())
            if (row->isVisible()) EXPECT_TRUE(window.contains(rectInRoot(row))) << row->text().toStdString();
        // The lines scroll inside their panel.
        auto* lines = qobject_cast<QScrollArea*>(panel->linesArea());
        ASSERT_NE(lines, nullptr);
        EXPECT_TRUE(lines->verticalScrollBar()->isVisible());
        EXPECT_GT(lines->verticalScrollBar()->maximum(), 0);

        // Every control outside a scrolling panel is on screen at a usable size.
        for (QWidget* control : screen()->findChildren<QWidget*>()) {
            const bool isControl = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                                   qobject_cast<QComboBox*>(control);
            // Parts of a field (a line edit's clear button) go with their field.
            const bool partOfAField = qobject_cast<QLineEdit*>(control->parentWidget()) != nullptr;
            if (!isControl || !control->isVisible() || insideAScrollArea(control) || partOfAField) continue;
            const QRect r = rectInRoot(control);
            EXPECT_TRUE(window.contains(r)) << control->objectName().toStdString() << " at " << r.x() << "," << r.y() << " "
                                            << r.width() << "x" << r.height();
            const std::string name = std::string(control->metaObject()->className()) + " " + control->objectName().toStdString() +
                                     " in " + (control->parentWidget() ? control->parentWidget()->objectName().toStdString() : "");
            EXPECT_GE(r.height(), 20) << name;
            EXPECT_GE(r.width(), 20) << name;
        }
    }
}

TEST_F(CashierScreen, ThreeKeysSellAnExactCashSaleAndTheNextScanStartsTheNextTicket) {
    // The day's shift is open, as the cashier leaves it after the first sale of the day.
    auto opened = shifts::openShift(*app->context(), json("1"), QStringLiteral("0"), json("1"));
    ASSERT_TRUE(test::finishOn(clock, opened).is_object());
    auto status = shifts::getShiftStatus(*app->context());
    test::finishOn(clock, status);
    showAt(QSize(1366, 768));
    searchBox()->setFocus();
    scan(codes[0]);
    scan(codes[1]);
    ASSERT_EQ(ticket().items.size(), 2u);
    std::set<std::string> before;
    for (const json& invoice : stand->storage().list("invoices", company.id)) before.insert(textOf(invoice["id"]).toStdString());

    // A search left in the box is replaced by the next scan, not added to.
    searchBox()->setText(QStringLiteral("jugo"));
    press(Qt::Key_V, Qt::AltModifier);
    sale::PaymentDialog* dialog = nullptr;
    ASSERT_TRUE(drive([&] { return (dialog = root()->findChild<sale::PaymentDialog*>()) && dialog->isActiveWindow(); }, 5000));
    const Decimal total = screen()->model().totals().total;
    press(Qt::Key_Return);  // cash, the first method
    press(Qt::Key_Return);  // nothing typed: the exact total
    sale::AfterSaleDialog* after = nullptr;
    ASSERT_TRUE(drive([&] { return (after = root()->findChild<sale::AfterSaleDialog*>()) && after->isActiveWindow(); }, 60000));
    EXPECT_TRUE(ticket().items.empty()) << "the sold ticket is cleared";
    EXPECT_EQ(after->changeLabel()->text(), QStringLiteral("cambio: $0"));

    // The sale reached the stand-in, paid in cash to the peso.
    json sold;
    ASSERT_TRUE(drive([&] {
        for (const json& invoice : stand->storage().list("invoices", company.id))
            if (!before.count(textOf(invoice["id"]).toStdString())) sold = invoice;
        return sold.is_object();
    }, 60000));
    ASSERT_TRUE(sold.value("payments", json()).is_array());
    EXPECT_EQ(sold.value("balance", json()), 0) << "nothing left owing";
    ASSERT_EQ(sold["payments"].size(), 1u);
    EXPECT_EQ(sold["payments"][0].value("paymentMethod", json()), "cash");
    EXPECT_EQ(Decimal::fromJson(sold["payments"][0]["amount"]), total);

    // The next scan goes to the next ticket, with the dialog still up when it starts.
    scan(codes[2]);
    EXPECT_TRUE(drive([&] { return !root()->findChild<sale::AfterSaleDialog*>(); }, 2000)) << "the dialog gave way";
    ASSERT_EQ(ticket().items.size(), 1u);
    EXPECT_EQ(ticket().items[0].id, idOfCode[codes[2]]);
    EXPECT_EQ(QApplication::focusWidget(), searchBox());
}

TEST_F(CashierScreen, AShiftsDayFromTheKeyboardOpensSellsMovesCashAndCloses) {
    showAt(QSize(1366, 768));
    searchBox()->setFocus();
    const auto shiftsOfStation = [this] { return stand->storage().list("shifts", company.id); };
    const std::size_t before = shiftsOfStation().size();

    // Alt+A: the open dialog takes the base; Enter opens the shift.
    openShiftByKeys("100");

    // A cash sale paid with the exact amount, through the payment dialog.
    searchBox()->setFocus();
    scan(codes[0]);
    scan(codes[1]);
    const Decimal total = screen()->model().totals().total;
    payInCash("");

    // Alt+E puts cash in, Alt+O takes cash out: the amount takes the keys, Enter saves.
    const auto moveCash = [&](Qt::Key key, const char* amount) {
        const std::size_t movements = stand->storage().list("cashMovements", company.id).size();
        press(key, Qt::AltModifier);
        shifts::CashMovementDialog* dialog = nullptr;
        ASSERT_TRUE(drive([&] { return (dialog = root()->findChild<shifts::CashMovementDialog*>()) && dialog->isActiveWindow(); }, 5000));
        ASSERT_TRUE(drive([&] { return dialog->canSave(); }, 60000)) << "the running totals are read as it opens";
        typeKeys(amount);
        press(Qt::Key_Return);
        ASSERT_TRUE(drive([&] { return stand->storage().list("cashMovements", company.id).size() == movements + 1; }, 60000));
        ASSERT_TRUE(drive([&] { return !root()->findChild<shifts::CashMovementDialog*>(); }, 5000));
    };
    moveCash(Qt::Key_E, "20");
    moveCash(Qt::Key_O, "30");

    // Alt+T: the close dialog shows the expected cash; the counted amount and Enter close.
    press(Qt::Key_T, Qt::AltModifier);
    shifts::CloseShiftDialog* close = nullptr;
    ASSERT_TRUE(drive([&] { return (close = root()->findChild<shifts::CloseShiftDialog*>()) && close->isActiveWindow(); }, 5000));
    ASSERT_TRUE(drive([&] { return close->blockedReason().isEmpty(); }, 60000)) << close->blockedReason().toStdString();
    const Decimal expected = Decimal(100) + total + Decimal(20) - Decimal(30);
    typeKeys(expected.toString());
    press(Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()) == false; }, 60000));

    // The stand-in closed the shift with its own figures: the report's expected cash is
    // base + cash sales + cash in − cash out.
    json closed;
    for (const json& shift : shiftsOfStation())
        if (shift.value("status", json()) == "closed" && textOf(shift.value("idStation", json())) == QLatin1String("1")) closed = shift;
    ASSERT_EQ(shiftsOfStation().size(), before + 1);
    ASSERT_TRUE(closed.is_object());
    const shifts::ShiftFigures figures = shifts::figuresOfShift(closed);
    EXPECT_EQ(figures.cash + figures.tipsCash, total) << "the sale's cash, its tip counted apart";
    EXPECT_EQ(figures.inPayment, Decimal(20));
    EXPECT_EQ(figures.outPayment, Decimal(30));
    EXPECT_EQ(figures.expectedCash(), expected);
}

// A credit sale in Colombia, part of it given back with a credit note made from its document.
TEST_F(CashierScreen, APartOfACreditSaleComesBackAsACreditNoteOnItsDocument) {
    showAt(QSize(1366, 768));
    searchBox()->setFocus();
    openShiftByKeys("100");

    // A named client who leaves most of the sale owing (the client picker is not on this screen
    // yet: the client is put on the ticket directly).
    json client;
    for (const json& contact : stand->storage().list("contacts", company.id)) {
        if (!store::isWalkInClient(QStringLiteral("colombia"), contact) && contact.value("status", json()) == "active") {
            client = contact;
            break;
        }
    }
    ASSERT_TRUE(client.is_object());
    const sale::TicketContext context = sale::ticketContext(*app->store());
    app->store()->update<sale::ActiveInvoice>([&](sale::ActiveInvoice& t) { sale::setClient(t, context, client); });
    searchBox()->setFocus();
    scan(codes[0]);
    scan(codes[1]);
    const Decimal total = screen()->model().totals().total;
    payInCash("1");
    json sold;
    for (const json& invoice : stand->storage().list("invoices", company.id))
        if (textOf(invoice.value("client", json()).value("id", json())) == textOf(client.value("id", json()))) sold = invoice;
    ASSERT_TRUE(sold.is_object());
    ASSERT_EQ(Decimal::fromJson(sold["balance"], Decimal()), total - Decimal(1));

    // Alt+D: the document-driven wizard; the arrows and Enter choose the credit to the sale. Its
    // receipt is offered for printing once it is created.
    cancelPrintDialogs();
    searchBox()->setFocus();
    press(Qt::Key_D, Qt::AltModifier);
    refunds::DocumentRefundWizard* wizard = nullptr;
    ASSERT_TRUE(drive([&] { return (wizard = root()->findChild<refunds::DocumentRefundWizard*>()) && wizard->isActiveWindow(); }, 5000));
    QPointer<refunds::DocumentRefundWizard> guard(wizard);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(wizard->method(), QString::fromLatin1(refunds::kCreditToSales));
    wizard->pickClient(client);
    ASSERT_TRUE(drive([&] { return !wizard->documents().empty(); }));
    int row = -1;
    for (std::size_t i = 0; i < wizard->documents().size(); ++i)
        if (textOf(wizard->documents()[i].value("id", json())) == textOf(sold["id"])) row = static_cast<int>(i);
    ASSERT_GE(row, 0) << "the sale is among the client's documents";
    wizard->pickDocument(row);
    ASSERT_EQ(wizard->step(), 2);
    if (refunds::isElectronicDocument(sold)) {
        QTest::keyClick(wizard->typeField(), Qt::Key_Down);
        QTest::keyClicks(wizard->causeField(), QStringLiteral("Producto defectuoso"));
        QTest::keyClick(wizard->causeField(), Qt::Key_Return);
    } else {
        wizard->next();
    }
    ASSERT_EQ(wizard->step(), 3);
    ASSERT_TRUE(drive([&] {
        const auto& refund = app->store()->get<refunds::ActiveRefund>();
        return refund.isAllItemsPupaleted && refund.items.size() == 2;
    }));
    // Only the second item comes back.
    app->store()->update<refunds::ActiveRefund>([](refunds::ActiveRefund& r) { refunds::removeItem(r, 0); });
    const Decimal credited = refunds::refundTotals(app->store()->get<refunds::ActiveRefund>(),
                                                   refunds::refundContext(*app->store())).total;
    ASSERT_TRUE(drive([&] { return wizard->nextButton()->isEnabled(); }, 5000)) << wizard->linesHint().toStdString();
    wizard->nextButton()->setFocus();
    press(Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 4);
    press(Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return !guard || !guard->isVisible(); }, 60000));

    ASSERT_EQ(storedRefunds().size(), 1u);
    const json refund = storedRefunds().back();
    ASSERT_EQ(refund["invoices"].size(), 1u);
    EXPECT_EQ(textOf(refund["invoices"][0]["id"]), textOf(sold["id"]));
    EXPECT_EQ(Decimal::fromJson(refund["invoices"][0]["amount"], Decimal()), credited);
    const json after = *stand->storage().get("invoices", company.id, textOf(sold["id"]).toStdString());
    EXPECT_EQ(Decimal::fromJson(after["balance"], Decimal()), total - Decimal(1) - credited);
}

// A Peruvian shop with shifts: a cash sale, then part of it paid back in cash from the drawer.
struct PeruCashier : CashierScreen {
    PeruCashier() { company = test::demoCompany("peru"); }
    void prepare() override {
        json record = *stand->storage().get("companies", "_", company.id);
        record["localSettings"]["shiftsEnabled"] = true;
        record["localSettings"]["shiftsConfigured"] = true;
        stand->storage().put("companies", "_", company.id, record);
    }
};

TEST_F(PeruCashier, CashPaidBackFromTheDrawerLowersTheShiftsExpectedCash) {
    showAt(QSize(1366, 768));
    searchBox()->setFocus();
    openShiftByKeys("100");
    searchBox()->setFocus();
    // An item whose name the keys can type (plain letters), and another.
    std::string code;
    for (const std::string& c : codes) {
        const std::string name = app->database()->itemsGet(QString::fromStdString(idOfCode[c]))->value("name", std::string());
        if (std::all_of(name.begin(), name.end(), [](char ch) { return ch > 0 && ch < 127; })) code = c;
    }
    ASSERT_FALSE(code.empty());
    scan(code);
    scan(code == codes[0] ? codes[1] : codes[0]);
    payInCash("");
    const Decimal before = expectedCash();

    // Alt+D: the item-driven wizard. "1" is the cash refund; the electronic company's credit note
    // type and reason follow.
    searchBox()->setFocus();
    press(Qt::Key_D, Qt::AltModifier);
    refunds::ItemRefundWizard* wizard = nullptr;
    ASSERT_TRUE(drive([&] { return (wizard = root()->findChild<refunds::ItemRefundWizard*>()) && wizard->isActiveWindow(); }, 5000));
    QPointer<refunds::ItemRefundWizard> guard(wizard);
    ASSERT_TRUE(drive([&] { return wizard->codeListsRead(); }));
    press(Qt::Key_1);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    typeKeys("Producto defectuoso");
    press(Qt::Key_Return);
    ASSERT_EQ(wizard->step(), 1);

    // One unit of that item comes back: its name typed, Enter adds it, Ctrl+Enter goes on.
    const json item = *app->database()->itemsGet(QString::fromStdString(idOfCode[code]));
    typeKeys(item.value("name", std::string()));
    clock.advance(499);
    press(Qt::Key_Return);
    ASSERT_EQ(app->store()->get<refunds::ActiveRefund>().items.size(), 1u);
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(wizard->step(), 2);
    const Decimal refunded = refunds::refundTotals(app->store()->get<refunds::ActiveRefund>(),
                                                   refunds::refundContext(*app->store())).total;
    typeKeys(refunded.toFixed(2));
    press(Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return !guard; }, 60000));

    ASSERT_EQ(storedRefunds().size(), 1u);
    EXPECT_EQ(Decimal::fromJson(storedRefunds().back()["refunds"][0]["amount"], Decimal()), refunded);
    EXPECT_EQ(expectedCash(), before - refunded);
}
