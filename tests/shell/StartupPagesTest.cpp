/*
 * Checks the navigation menu and the pages shown around start-up. For the menu, a MenuContext goes
 * through navigationEntries(), and describe() turns the resulting tree into one line of text that
 * is compared with the expected one. The widgets are built without an application: a test finds
 * their parts by object name, clicks them and reads the emitted signals. Expected wording is
 * mostly taken from tx(), the same source the pages use, so these tests hold when a translation
 * changes but depend on the object names.
 */
#include "core/Texts.h"
#include "shell/NavigationMenu.h"
#include "shell/StartupPages.h"
#include "shell/StationSummary.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <optional>

using namespace tendra;
using nlohmann::json;

namespace {

// The list is captured by value because callers pass a temporary, which is gone by the time the
// menu code calls the predicate.
std::function<bool(const QString&)> only(const QStringList& names) {
    return [names](const QString& name) { return names.contains(name); };
}
const std::function<bool(const QString&)> everything = [](const QString&) { return true; };

// A context in which every screen and action exists, so what is missing from the menu is due to
// the country or to a flag and not to an absent route. The remaining fields keep their defaults.
MenuContext in(const char* country) {
    MenuContext context;
    context.country = QString::fromLatin1(country);
    context.hasRoute = everything;
    context.hasAction = everything;
    return context;
}

// The entries as text: keys in order, groups as key[children], "!" before a disabled entry;
// top-level keys in `skip` are left out.
QString describe(const std::vector<MenuEntry>& entries, const QSet<QString>& skip = {}) {
    QStringList parts;
    for (const MenuEntry& entry : entries) {
        if (skip.contains(entry.key)) continue;
        // The mark belongs to one entry only. A disabled group with a disabled child reads
        // !shifts[!shiftHistory], so a child left enabled under a disabled group would be seen.
        QString part = (entry.enabled ? QString() : QStringLiteral("!")) + entry.key;
        // The skip set is not passed down, so a skipped key would still be printed inside a group.
        if (!entry.children.empty()) part += QLatin1Char('[') + describe(entry.children) + QLatin1Char(']');
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

// Returns null both when the name is unknown and when the widget is of another type. Some tests
// rely on that null to show that a part was not created.
template <class T = QLabel>
T* child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

TEST(NavigationEntries, FollowTheCountryRules) {
    EXPECT_EQ(describe(navigationEntries(in("colombia"))),
              QStringLiteral("checkIn electronicDocuments incomes[salesHistory dailyReport] cashManagment refunds contacts "
                             "inventory[itemsAndServices inventoryAdjustments warehouses priceLists categories attributes] "
                             "shopping settings keyboardShortcuts clientPortal"));

    // Below, the entries every company has are left out of the comparison.
    const QSet<QString> always = {QStringLiteral("checkIn"),   QStringLiteral("cashManagment"), QStringLiteral("refunds"),
                                  QStringLiteral("contacts"),  QStringLiteral("inventory"),     QStringLiteral("settings"),
                                  QStringLiteral("keyboardShortcuts")};
    // The columns are the flags that the country rules look at; expected leaves out the keys in
    // `always`.
    struct Case {
        const char* country;
        bool payroll;
        bool posDocument;
        bool shifts;
        bool canIndexShifts;
        const char* expected;
    };
    // In Colombia electronicDocuments goes only when payroll and posDocument are both true; with
    // just one of them it stays. In Mexico, payroll decides whether incomes is a group or a plain
    // entry, while Spain keeps the plain entry even with both flags set. The shifts group needs
    // both shift flags, but the shift action appears with shiftsEnabled alone.
    const Case cases[] = {
        {"colombia", true, true, false, false, "incomes[salesHistory dailyReport] shopping clientPortal"},
        {"colombia", true, false, false, false, "electronicDocuments incomes[salesHistory dailyReport] shopping clientPortal"},
        {"colombia", false, true, false, false, "electronicDocuments incomes[salesHistory dailyReport] shopping clientPortal"},
        {"mexico", true, false, false, false, "incomes[salesHistory globalInvoices] shopping selfInvoice"},
        {"mexico", false, false, false, false, "incomes shopping selfInvoice"},
        {"peru", true, true, false, false, "incomes[salesHistory] clientPortal"},
        {"republicaDominicana", false, false, false, false, "incomes clientPortal"},
        {"argentina", true, false, false, false, "incomes[salesHistory] shopping clientPortal"},
        {"spain", true, true, false, false, "incomes shopping clientPortal"},
        {"other", false, false, true, true, "openShift incomes shifts[shiftHistory shiftStatistics] shopping clientPortal"},
        {"other", false, false, true, false, "!openShift incomes shopping clientPortal"},
        {"other", false, false, false, true, "incomes shopping clientPortal"},
    };
    for (const Case& c : cases) {
        MenuContext context = in(c.country);
        context.electronicPayrollAvailable = c.payroll;
        context.electronicPosDocumentActive = c.posDocument;
        context.shiftsEnabled = c.shifts;
        context.canIndexShifts = c.canIndexShifts;
        // Set explicitly, because an unset value means an unknown status, and the shift action
        // would then be disabled whatever the permissions are.
        context.shiftOpen = false;
        // One column drives both permissions. With shifts on and this flag off, the row expects
        // !openShift and no shifts group.
        context.canOpenShift = c.canIndexShifts;
        SCOPED_TRACE(std::string(c.country) + " payroll " + std::to_string(c.payroll) + " pos document " +
                     std::to_string(c.posDocument) + " shifts " + std::to_string(c.shifts) + "/" + std::to_string(c.canIndexShifts));
        const auto entries = navigationEntries(context);
        EXPECT_EQ(describe(entries, always), QString::fromLatin1(c.expected));
        for (const MenuEntry& entry : entries) {
            if (entry.children.empty()) {
                // An equality of two conditions checks both directions: a plain incomes entry must
                // lead to /invoices, and no other top-level entry without children may do so.
                // Where incomes is a group it is passed over.
                EXPECT_EQ(entry.key == QLatin1String("incomes"), entry.path == QLatin1String("/invoices"));
            }
        }
    }
}

TEST(NavigationEntries, OnlyExistingScreensAndBlockedWhileOffline) {
    struct Case {
        const char* name;
        MenuContext context;
        const char* expected;
    };
    MenuContext partial = in("colombia");
    // Each route keeps one entry alive: "/" gives checkIn, /invoices gives salesHistory within
    // incomes, and /inventory/items gives itemsAndServices within inventory.
    partial.hasRoute = only({QStringLiteral("/"), QStringLiteral("/invoices"), QStringLiteral("/inventory/items")});
    partial.hasAction = only({QStringLiteral("keyboardShortcuts")});
    MenuContext actionOnlyGroup = in("colombia");
    actionOnlyGroup.hasRoute = only({QStringLiteral("/")});
    // dailyReport is an action and not a route, so it alone keeps the incomes group although none
    // of the group's screens exists. The inventory group has nothing left and disappears.
    actionOnlyGroup.hasAction = only({QStringLiteral("dailyReport")});
    // Neither predicate is set here, and the result must be an empty menu rather than a full one.
    MenuContext unknown;
    unknown.country = QStringLiteral("colombia");
    MenuContext offline = in("other");
    offline.hasRoute = only({QStringLiteral("/"), QStringLiteral("/invoices"), QStringLiteral("/shifts")});
    offline.shiftsEnabled = offline.canIndexShifts = true;
    offline.offline = true;
    // Copied after the flags above are set, so the two offline cases differ in offlineCapable
    // alone. With it false the entries stay enabled while offline, except openShift.
    MenuContext offlineNotCapable = offline;
    offlineNotCapable.offlineCapable = false;

    const Case cases[] = {
        {"groups keep the entries that exist", partial, "checkIn incomes[salesHistory] inventory[itemsAndServices] keyboardShortcuts"},
        {"a group of one action stays, an emptied group goes", actionOnlyGroup, "checkIn incomes[dailyReport]"},
        {"nothing is known to exist", unknown, ""},
        {"offline", offline, "checkIn !openShift !incomes !shifts[!shiftHistory] keyboardShortcuts !clientPortal"},
        // Opening or closing a shift needs the service whatever the company may do offline.
        {"offline, company not offline-capable", offlineNotCapable,
         "checkIn !openShift incomes shifts[shiftHistory] keyboardShortcuts clientPortal"},
    };
    const QString menuHint = tx(QStringLiteral("offline_menu_blocked"));
    const QString shiftHint = tx(QStringLiteral("offline_shift_blocked"));
    // With an empty text, a disabled entry that lacks its hint would pass the comparison below.
    ASSERT_FALSE(menuHint.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = navigationEntries(c.context);
        EXPECT_EQ(describe(entries), QString::fromLatin1(c.expected));
        // A std::function held by name and captured by reference, because a plain lambda cannot
        // call itself by name. The recursion reaches group children, which must carry a hint of
        // their own.
        std::function<void(const std::vector<MenuEntry>&)> checkHints = [&](const std::vector<MenuEntry>& list) {
            for (const MenuEntry& entry : list) {
                // The shift entry is recognised by its action, which is the same for opening and
                // closing, and it has its own explanation; other disabled entries share the menu
                // hint.
                const QString hint = entry.action == QLatin1String("shift") ? shiftHint : menuHint;
                EXPECT_EQ(entry.hint, entry.enabled ? QString() : hint) << entry.key.toStdString();
                checkHints(entry.children);
            }
        };
        checkHints(entries);
    }
}

// Covers the order of events in a click: the signal is emitted, a receiver may replace the entries
// during it, and the menu must still close. The second half works on the replaced, offline
// entries.
TEST(NavigationMenu, ChoosingAnEntryAnnouncesItAndCloses) {
    QWidget host;
    host.resize(1000, 700);
    host.show();
    NavigationMenu menu(&host);
    MenuContext context = in("other");
    context.shiftsEnabled = context.canIndexShifts = true;
    const auto online = navigationEntries(context);
    context.offline = true;
    const auto offline = navigationEntries(context);
    menu.setEntries(online);
    QSignalSpy navigate(&menu, &NavigationMenu::navigateRequested);
    QSignalSpy action(&menu, &NavigationMenu::actionRequested);
    // A receiver that rebuilds the menu while the click is being handled, as the application does
    // when the connection state changes on navigation.
    QObject::connect(&menu, &NavigationMenu::navigateRequested, &menu, [&] { menu.setEntries(offline); });

    menu.open();
    QTest::mouseClick(child<QPushButton>(menu, "shiftHistory"), Qt::LeftButton);
    // No event loop runs in this test, so widgets passed to deleteLater() would linger as children
    // of the menu. Deleting them now brings out any later use of the clicked button and keeps
    // child() from finding an old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(navigate.count(), 1);
    EXPECT_EQ(navigate.at(0).at(0).toString(), QStringLiteral("/shifts"));
    EXPECT_FALSE(menu.isOpen());

    menu.open();
    // Looked up after the rebuild: this is the button from the offline list, which is why it is
    // disabled and carries the hint.
    auto* refunds = child<QPushButton>(menu, "refunds");
    ASSERT_NE(refunds, nullptr);
    EXPECT_FALSE(refunds->isEnabled());
    EXPECT_EQ(refunds->toolTip(), tx(QStringLiteral("offline_menu_blocked")));
    // A disabled button swallows the click, so the menu neither announces anything nor closes.
    QTest::mouseClick(refunds, Qt::LeftButton);
    EXPECT_TRUE(menu.isOpen());

    auto* shortcuts = child<QPushButton>(menu, "keyboardShortcuts");
    ASSERT_NE(shortcuts, nullptr);
    // The keyboard has to work like the mouse: Return on the focused button runs the action and
    // closes the menu.
    shortcuts->setFocus();
    QTest::keyClick(shortcuts, Qt::Key_Return);
    ASSERT_EQ(action.count(), 1);
    EXPECT_EQ(action.at(0).at(0).toString(), QStringLiteral("keyboardShortcuts"));
    EXPECT_FALSE(menu.isOpen());
    // Still the one from shiftHistory: neither the disabled refunds nor the shortcuts action was
    // announced as navigation.
    EXPECT_EQ(navigate.count(), 1);
}

// Object names use the lower-case letter, so "M" is found as shortcut.m. The letters p and c were
// not passed in, and their rows are not created at all.
TEST(ShortcutsDialog, ListsOnlyTheAvailableLettersInEitherCase) {
    ShortcutsDialog dialog({QStringLiteral("M"), QStringLiteral("s"), QStringLiteral("x")});
    EXPECT_NE(child(dialog, "shortcut.m"), nullptr);
    EXPECT_NE(child(dialog, "shortcut.s"), nullptr);
    EXPECT_EQ(child(dialog, "shortcut.p"), nullptr);
    EXPECT_EQ(child(dialog, "shortcut.c"), nullptr);
}

TEST(StartupPages, LinksAnnounceTheirRequests) {
    StartupErrorPage failed(QStringLiteral("<b>timeout</b>"));
    failed.show();
    QSignalSpy reload(&failed, &StartupErrorPage::reloadRequested);
    QSignalSpy web(&failed, &StartupErrorPage::openWebRequested);
    QTest::mouseClick(child<QPushButton>(failed, "reloadButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(failed, "goToTendraButton"), Qt::LeftButton);
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(web.count(), 1);
    EXPECT_TRUE(child(failed, "startupDetail")->isVisible());
    // The detail may hold any error text, so it is shown literally: with Qt's automatic format
    // <b>timeout</b> would be rendered as bold.
    EXPECT_EQ(child(failed, "startupDetail")->textFormat(), Qt::PlainText);

    StartupErrorPage silent;
    // The page must be shown first, since isVisible() is false for every child of a hidden page
    // and the check would pass by itself. The label exists even without a detail; it is only
    // hidden.
    silent.show();
    EXPECT_FALSE(child(silent, "startupDetail")->isVisible());
}

// The flag changes the explanation only; the heading and the link to the web are the same in both
// cases.
TEST(NoStationPage, WarnsAboutUnsyncedDataOfAnotherStation) {
    for (const bool offlineData : {false, true}) {
        SCOPED_TRACE(offlineData);
        NoStationPage page(offlineData);
        EXPECT_EQ(child(page, "startupHeading")->text(), capitalize(tx(QStringLiteral("noEligibleStation"))));
        EXPECT_EQ(child(page, "startupText")->text(),
                  tx(offlineData ? QStringLiteral("initAppOfflineDataErrorMessage") : QStringLiteral("initAppErrorMessage")));
        QSignalSpy web(&page, &NoStationPage::openWebRequested);
        QTest::mouseClick(child<QPushButton>(page, "goToTendraButton"), Qt::LeftButton);
        EXPECT_EQ(web.count(), 1);
    }
}

TEST(StationPermissionPage, NamesTheStationAndOffersAnotherOnlyWhenThereIsOne) {
    const QString heading = tx(QStringLiteral("noStationPermissionWithNameError"));
    // If the text had no placeholder, both expected headings would equal the bare text and the
    // cases could not tell whether the name is inserted.
    ASSERT_TRUE(heading.contains(QStringLiteral("{}")));
    struct Case {
        QString name;
        bool several;
        QString expected;
    };
    // The name goes in with a blank before it, and without a name the placeholder is removed with
    // no blank left over. The first name contains {} and markup itself, so a second round of
    // replacement or rich text would change the result.
    const Case cases[] = {
        {QStringLiteral("Caja <b>1</b> {}"), true, QString(heading).replace(QStringLiteral("{}"), QStringLiteral(" Caja <b>1</b> {}"))},
        {QString(), false, QString(heading).remove(QStringLiteral("{}"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        StationPermissionPage page(c.name, c.several);
        QLabel* title = child(page, "startupHeading");
        EXPECT_EQ(title->text(), c.expected);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(child(page, "startupText")->text(),
                  tx(c.several ? QStringLiteral("noStationPermissionErrorMessage") : QStringLiteral("noUniqueStationPermissionErrorMessage")));
        auto* other = child<QPushButton>(page, "otherStationButton");
        // Compares existence and not visibility: with a single station the button is not created.
        ASSERT_EQ(other != nullptr, c.several);
        if (!other) continue;
        QSignalSpy spy(&page, &StationPermissionPage::otherStationRequested);
        QTest::mouseClick(other, Qt::LeftButton);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST(StationPicker, StartsOnlyWithAChosenStationAndToleratesMalformedLists) {
    StationPicker picker;
    picker.show();
    std::vector<json> chosen;
    QObject::connect(&picker, &StationPicker::stationChosen, [&](const json& station) { chosen.push_back(station); });
    auto* choice = child<QComboBox>(picker, "stationChoice");
    auto* start = child<QPushButton>(picker, "startButton");
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(start, nullptr);

    // Of the seven elements only the three objects are kept; the number, the string, null and the
    // empty array are dropped. A missing name or one that is not text gives an empty label, and
    // the station can still be chosen.
    picker.setStations(json::parse(R"([{"id": 1, "name": "Caja 1"}, 5, "Caja", null, [], {"id": 2}, {"id": 3, "name": 7}])"));
    ASSERT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("Caja 1"));
    EXPECT_EQ(choice->itemText(1), QString());
    EXPECT_EQ(choice->itemText(2), QString());
    // A QComboBox selects its first item when it is filled from empty, so the picker has to clear
    // the choice itself. Otherwise the user could start at a station never picked.
    EXPECT_EQ(choice->currentIndex(), -1);
    EXPECT_FALSE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(chosen.empty());

    // Index 2 counts the kept stations: it is the seventh element of the list, so positions in the
    // box and in the received list must not be mixed up.
    choice->setCurrentIndex(2);
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1u);
    // The station is handed on as it was received, with its numeric name, not rebuilt from the
    // label.
    EXPECT_EQ(chosen[0], json::parse(R"({"id": 3, "name": 7})"));

    // A new list starts without a choice again; what is not a list is an empty one.
    for (const json& stations : {json::parse(R"([{"id": 4, "name": "Barra"}])"), json(), json::object({{"name", "x"}})}) {
        picker.setStations(stations);
        EXPECT_EQ(choice->currentIndex(), -1);
        EXPECT_FALSE(start->isEnabled());
    }
    // The last value passed was an object, which counts as no list, and the station from the first
    // round is gone too.
    EXPECT_EQ(choice->count(), 0);
}

// Covers two rounds of setData() on one summary: the second has to remove what no longer applies
// and add what has become available.
TEST(StationSummary, ShowsNamesAsGivenAndOffersSettingsOnlyWhenTheyExist) {
    StationSummary summary;
    QSignalSpy settings(&summary, &StationSummary::settingsRequested);
    StationSummaryData data;
    data.stationName = QStringLiteral("Caja & <b>Bar</b>");
    data.shiftOpen = false;
    data.debitBank = QStringLiteral("Banco <i>Uno</i>");
    summary.setData(data);

    QToolButton* button = summary.button();
    EXPECT_EQ(button->objectName(), QStringLiteral("stationSummary"));
    // Button texts treat a single ampersand as a shortcut mark, so it is doubled. The markup needs
    // no change here.
    EXPECT_EQ(button->text(), QStringLiteral("Caja && <b>Bar</b>")) << "the ampersand is shown, not taken as a mnemonic";
    // This reference is used again after the second setData(), so the summary must refill its menu
    // and not replace it.
    QMenu& menu = *summary.menu();
    EXPECT_EQ(menu.findChild<QLabel*>(QStringLiteral("stationSummaryShift"))->text(), tx(QStringLiteral("shiftClosed")));
    QLabel* debit = menu.findChild<QLabel*>(QStringLiteral("debitBankValue"));
    EXPECT_EQ(debit->text(), data.debitBank);
    EXPECT_EQ(debit->textFormat(), Qt::PlainText);
    EXPECT_EQ(menu.findChild<QLabel*>(QStringLiteral("costCenterValue"))->text(), tx(QStringLiteral("notSelected")));
    EXPECT_EQ(menu.findChild<QAction*>(QStringLiteral("stationSettings")), nullptr);

    // An unset shift status removes the line altogether, while false shows it as closed.
    data.shiftOpen.reset();
    data.canOpenSettings = true;
    summary.setData(data);
    // Old labels waiting in deleteLater() would still be children of the menu, and the search
    // below would find them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(menu.findChild<QLabel*>(QStringLiteral("stationSummaryShift")), nullptr);
    QAction* open = menu.findChild<QAction*>(QStringLiteral("stationSettings"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_EQ(settings.count(), 1);
}

// The shift status picks which action is offered, and the permission for that action decides
// whether it is enabled. An open shift without canClose gives !closeShift even though canOpen is
// true.
TEST(NavigationEntries, TheShiftActionFollowsTheStationsShift) {
    struct Case {
        const char* name;
        std::optional<bool> open;
        bool canOpen, canClose;
        const char* expected;
        const char* hintKey;  // the disabled entry's hint
    };
    const Case cases[] = {
        {"closed: open one", false, true, false, "openShift", nullptr},
        {"open: close it", true, false, true, "closeShift", nullptr},
        {"open without the close permission", true, true, false, "!closeShift", "shiftDisabled"},
        // A status that could not be read is not a closed shift: no second shift is offered.
        {"unknown", std::nullopt, true, true, "!openShift", "shiftStatusUnknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuContext context = in("spain");
        // With "/" as the only route, and the three keys skipped below, the shift action is all
        // that remains to compare.
        context.hasRoute = only({QStringLiteral("/")});
        context.shiftsEnabled = true;
        context.shiftOpen = c.open;
        context.canOpenShift = c.canOpen;
        context.canCloseShift = c.canClose;
        const auto entries = navigationEntries(context);
        EXPECT_EQ(describe(entries, {QStringLiteral("checkIn"), QStringLiteral("keyboardShortcuts"), QStringLiteral("clientPortal")}),
                  QString::fromLatin1(c.expected));
        for (const MenuEntry& entry : entries) {
            if (entry.action != QLatin1String("shift")) continue;
            // A null hintKey means that the entry is enabled and must have an empty hint, so no
            // old reason is left on it.
            EXPECT_EQ(entry.hint, c.hintKey ? tx(QString::fromLatin1(c.hintKey)) : QString());
        }
    }
}
