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
#include "shifts/CashMovementDialog.h"
#include "shifts/ShiftDialogs.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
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
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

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

    void SetUp() override {
        stand->reset();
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
    press(Qt::Key_A, Qt::AltModifier);
    shifts::OpenShiftDialog* open = nullptr;
    ASSERT_TRUE(drive([&] { return (open = root()->findChild<shifts::OpenShiftDialog*>()) && open->isActiveWindow(); }, 5000));
    typeKeys("100");
    press(Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()) == true; }, 60000));
    ASSERT_TRUE(drive([&] { return !root()->findChild<shifts::OpenShiftDialog*>(); }, 5000));

    // A cash sale paid with the exact amount, through the payment dialog.
    searchBox()->setFocus();
    scan(codes[0]);
    scan(codes[1]);
    const Decimal total = screen()->model().totals().total;
    press(Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(drive([&] {
        auto* dialog = root()->findChild<sale::PaymentDialog*>();
        return dialog && dialog->isActiveWindow();
    }, 5000));
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    sale::AfterSaleDialog* after = nullptr;
    ASSERT_TRUE(drive([&] { return (after = root()->findChild<sale::AfterSaleDialog*>()) && after->isActiveWindow(); }, 60000));
    press(Qt::Key_Return);  // "Nueva venta"
    ASSERT_TRUE(drive([&] { return !root()->findChild<sale::AfterSaleDialog*>() && !app->store()->get<AppSlice>().offlineStatus.invoices; }, 60000));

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
