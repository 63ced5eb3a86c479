#pragma once

#include "ui/Dialog.h"
#include "ui/SidePanel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

namespace tendra {

// One entry of the navigation menu: a route, an action, or a group of entries.
struct MenuEntry {
    QString key;     // text key, also the objectName of its button
    QString path;    // route to go to; empty for groups and actions
    QString action;  // "shift", "keyboardShortcuts", "clientPortal", "selfInvoice", "dailyReport"; empty for routes
    bool enabled = true;
    QString hint;  // tooltip when disabled
    std::vector<MenuEntry> children;  // a group
};

// What decides the entries of the menu.
struct MenuContext {
    // The company's applicationVersion: "colombia", "mexico", "peru", "argentina", "costaRica",
    // "republicaDominicana", "panama", "spain", "usa", "other".
    QString country;
    bool shiftsEnabled = false;
    bool canIndexShifts = false;  // permission index on pos-cashier
    // The station's shift: open, closed, or not known (the status could not be read).
    std::optional<bool> shiftOpen;
    bool canOpenShift = false;   // open on pos-cashier
    bool canCloseShift = false;  // view and close on pos-cashier
    bool electronicPayrollAvailable = false;
    bool electronicPosDocumentActive = false;
    bool offline = false;         // the device is offline
    bool offlineCapable = true;   // the company may work offline (the offline hint applies only then)
    std::function<bool(const QString& path)> hasRoute;     // whether a screen exists for a path
    std::function<bool(const QString& action)> hasAction;  // whether an action can be performed now
};

// The entries of the navigation menu, in display order. An entry whose screen or action does not
// exist is left out, and so is a group left without entries.
std::vector<MenuEntry> navigationEntries(const MenuContext& context);

// The navigation side panel: a button per entry, groups as a caption over their entries, and the
// program's version at the bottom. Choosing an entry closes the panel and announces it.
class NavigationMenu : public SidePanel {
    Q_OBJECT
public:
    explicit NavigationMenu(QWidget* parent);

    void setEntries(const std::vector<MenuEntry>& entries);
    void setVersion(const QString& version);

Q_SIGNALS:
    void navigateRequested(const QString& path);
    void actionRequested(const QString& action);

private:
    void choose(const MenuEntry& entry);
    QScrollArea* m_scroll;
    QLabel* m_version;
};

// The table of keyboard shortcuts (Alt with a letter, either case).
class ShortcutsDialog : public Dialog {
    Q_OBJECT
public:
    // `availableKeys`: the letters whose function exists right now; only those are listed.
    explicit ShortcutsDialog(const QStringList& availableKeys, QWidget* parent = nullptr);
};

}  // namespace tendra
