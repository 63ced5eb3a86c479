/*
 * Decides what the navigation menu offers and turns it into buttons. navigationEntries builds the
 * list for a MenuContext, drops what has no screen or action, and last of all disables what needs
 * a connection; NavigationMenu::setEntries draws the result as it comes. A click goes through
 * choose, which closes the panel and emits the path or the action, so the navigating is left to
 * whoever listens. The shortcuts dialog stands apart and lists those of its fixed letters that its
 * caller reports as available.
 */
#include "NavigationMenu.h"

#include "core/Texts.h"

#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tendra {
namespace {

// The Spanish texts of the menu, used when a dictionary lacks a key.
QString menuText(const QString& key) {
    // Built once, on the first call. A key found neither in the dictionary nor here is shown as
    // the key itself, so an entry never ends up without a label.
    static const QHash<QString, QString> fallbacks = {
        {QStringLiteral("checkIn"), QStringLiteral("facturar")},
        {QStringLiteral("electronicDocuments"), QStringLiteral("Documentos electrónicos")},
        {QStringLiteral("incomes"), QStringLiteral("Ingresos")},
        {QStringLiteral("salesHistory"), QStringLiteral("Historial de ventas")},
        {QStringLiteral("dailyReport"), QStringLiteral("Comprobante de informe diario")},
        {QStringLiteral("globalInvoices"), QStringLiteral("Facturas globales")},
        {QStringLiteral("shifts"), QStringLiteral("turnos")},
        {QStringLiteral("shiftHistory"), QStringLiteral("Historial de turnos")},
        {QStringLiteral("shiftStatistics"), QStringLiteral("Reportes de turnos")},
        {QStringLiteral("cashManagment"), QStringLiteral("gestión de efectivo")},
        {QStringLiteral("refunds"), QStringLiteral("devoluciones")},
        {QStringLiteral("contacts"), QStringLiteral("Contactos")},
        {QStringLiteral("inventory"), QStringLiteral("Inventario")},
        {QStringLiteral("itemsAndServices"), QStringLiteral("Productos y servicios")},
        {QStringLiteral("inventoryAdjustments"), QStringLiteral("Ajustes de inventario")},
        {QStringLiteral("warehouses"), QStringLiteral("Bodegas")},
        {QStringLiteral("priceLists"), QStringLiteral("Lista de precios")},
        {QStringLiteral("categories"), QStringLiteral("Categorias")},
        {QStringLiteral("attributes"), QStringLiteral("Atributos")},
        {QStringLiteral("shopping"), QStringLiteral("Compras")},
        {QStringLiteral("settings"), QStringLiteral("configuraciones")},
        {QStringLiteral("keyboardShortcuts"), QStringLiteral("atajos del teclado")},
        {QStringLiteral("clientPortal"), QStringLiteral("Portal de clientes")},
        {QStringLiteral("selfInvoice"), QStringLiteral("Autofacturación de tickets")},
    };
    return capitalize(tx(key, fallbacks.value(key, key)));
}

// An entry's kind is told by which field is filled: existing() and choose() look at children, path
// and action. A route therefore leaves action and children empty.
MenuEntry route(const char* key, const char* path) {
    MenuEntry entry;
    entry.key = QString::fromLatin1(key);
    entry.path = QString::fromLatin1(path);
    return entry;
}

// The text key doubles as the action's name; the shift entry replaces that name afterwards.
MenuEntry action(const char* key) {
    MenuEntry entry;
    entry.key = QString::fromLatin1(key);
    entry.action = entry.key;
    return entry;
}

// Path and action stay empty, so a group stands or falls with its children.
MenuEntry group(const char* key, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.key = QString::fromLatin1(key);
    entry.children = std::move(children);
    return entry;
}

// Keeps the entries whose screen or action exists; a group keeps the children that remain and
// goes when none does.
std::vector<MenuEntry> existing(std::vector<MenuEntry> entries, const MenuContext& context) {
    // Order is kept, because the order of the vector is the order on screen.
    std::vector<MenuEntry> kept;
    for (MenuEntry& entry : entries) {
        bool exists = false;
        if (!entry.children.empty()) {
            // Groups filter themselves through the same function. For Colombia's "incomes", if
            // "/invoices" has no route but "dailyReport" can be performed, the group survives with
            // that one child; if neither exists the group goes too.
            entry.children = existing(std::move(entry.children), context);
            exists = !entry.children.empty();
        } else if (!entry.path.isEmpty()) {
            // An unset hasRoute counts as no route at all. The test is also needed because calling
            // an empty std::function throws.
            exists = context.hasRoute && context.hasRoute(entry.path);
        } else if (!entry.action.isEmpty()) {
            exists = context.hasAction && context.hasAction(entry.action);
        }
        // The entry is moved from here, so it must not be read after this line.
        if (exists) kept.push_back(std::move(entry));
    }
    return kept;
}

// Reaches the children as well, since setEntries gives every child button its own enabled state
// and tooltip. A hint set earlier is overwritten.
void disable(MenuEntry& entry, const QString& hint) {
    entry.enabled = false;
    entry.hint = hint;
    for (MenuEntry& child : entry.children) disable(child, hint);
}

// The comparison is exact and case sensitive: "costarica" does not match "costaRica".
bool is(const MenuContext& context, const char* country) { return context.country == QLatin1String(country); }

}  // namespace

std::vector<MenuEntry> navigationEntries(const MenuContext& context) {
    const bool colombia = is(context, "colombia");
    const bool mexico = is(context, "mexico");
    std::vector<MenuEntry> entries;
    entries.push_back(route("checkIn", "/"));
    // The shift action: opens or closes the station's shift.
    if (context.shiftsEnabled) {
        // An empty optional is not equal to true, so a closed shift and an unknown one both start
        // as "openShift"; the unknown case is disabled further down.
        MenuEntry shift = action(context.shiftOpen == true ? "closeShift" : "openShift");
        // Label and objectName follow the key and change with the shift's state, while hasAction
        // and actionRequested see the one name "shift" in both states.
        shift.action = QStringLiteral("shift");
        const bool allowed = context.shiftOpen == true ? context.canCloseShift : context.canOpenShift;
        // The first reason that applies gives the hint: offline, then unknown status, then missing
        // permission. The second test asks whether the optional holds a value, not whether the
        // shift is closed, so a shift known to be closed goes on to the permission check with
        // canOpenShift.
        if (context.offline) {
            shift.enabled = false;
            shift.hint = tx(QStringLiteral("offline_shift_blocked"), QStringLiteral("Podrás cerrar turno cuando tengas conexión"));
        } else if (!context.shiftOpen) {
            // Not known: offering to open could open a second shift.
            shift.enabled = false;
            shift.hint = tx(QStringLiteral("shiftStatusUnknown"),
                            QStringLiteral("No pudimos saber si hay un turno abierto en esta terminal. Revisa tu conexión e inténtalo de nuevo."));
        } else if (!allowed) {
            shift.enabled = false;
            shift.hint = tx(QStringLiteral("shiftDisabled"), QStringLiteral("Turno desactivado"));
        }
        entries.push_back(shift);
    }
    // Colombia gets this entry unless both flags are set: with payroll available but the
    // electronic POS document inactive it is shown, with both true it is left out.
    if (colombia && !(context.electronicPosDocumentActive && context.electronicPayrollAvailable)) {
        entries.push_back(route("electronicDocuments", "/electronic-documents"));
    }

    const bool incomesGroup = is(context, "peru") || is(context, "argentina") || is(context, "costaRica")
                              || is(context, "republicaDominicana") || is(context, "panama") || mexico;
    // Three shapes for the same screen. Colombia has a group whatever the payroll flag says; the
    // countries of incomesGroup have one only with payroll available; everyone else gets a plain
    // entry. Mexico with the flag sees "salesHistory" and "globalInvoices" under a caption, and
    // without it a single "incomes" button leading to "/invoices".
    if (colombia) {
        entries.push_back(group("incomes", {route("salesHistory", "/invoices"), action("dailyReport")}));
    } else if (incomesGroup && context.electronicPayrollAvailable) {
        std::vector<MenuEntry> incomes{route("salesHistory", "/invoices")};
        if (mexico) incomes.push_back(route("globalInvoices", "/global-invoices"));
        entries.push_back(group("incomes", std::move(incomes)));
    } else {
        entries.push_back(route("incomes", "/invoices"));
    }

    // Both conditions are needed: a cashier without the index permission keeps the shift action
    // above but gets no history or statistics.
    if (context.shiftsEnabled && context.canIndexShifts) {
        entries.push_back(group("shifts", {route("shiftHistory", "/shifts"), route("shiftStatistics", "/statistics")}));
    }
    entries.push_back(route("cashManagment", "/payments"));
    entries.push_back(route("refunds", "/refunds"));
    entries.push_back(route("contacts", "/contacts"));
    entries.push_back(group("inventory", {
                                             route("itemsAndServices", "/inventory/items"),
                                             route("inventoryAdjustments", "/inventory/inventory-adjustments"),
                                             route("warehouses", "/inventory/warehouses"),
                                             route("priceLists", "/inventory/price-lists"),
                                             route("categories", "/inventory/categories"),
                                             route("attributes", "/inventory/attributes"),
                                         }));
    if (!is(context, "peru") && !is(context, "republicaDominicana")) entries.push_back(route("shopping", "/bills"));
    entries.push_back(route("settings", "/settings"));
    // Until the settings screen lists it, the print template has an entry of its own.
    if (!(context.hasRoute && context.hasRoute(QStringLiteral("/settings")))) entries.push_back(route("printTemplate", "/settings/print"));
    entries.push_back(action("keyboardShortcuts"));
    // One of the two closes the list; like the other actions, it stays only if hasAction accepts
    // it.
    entries.push_back(action(mexico ? "selfInvoice" : "clientPortal"));

    // Up to here entries are added without asking whether they lead anywhere, so this filter has
    // to run on the complete list.
    entries = existing(std::move(entries), context);

    // Offline, only the sale screen and the shortcuts table work without the service.
    if (context.offline && context.offlineCapable) {
        const QString hint = tx(QStringLiteral("offline_menu_blocked"), QStringLiteral("Podrás acceder cuando tengas conexión"));
        for (MenuEntry& entry : entries) {
            // The shift entry is recognised by its action, because its key varies between
            // "openShift" and "closeShift". It is passed over since it already carries its own
            // offline state and hint, which disable() would overwrite.
            if (entry.key != QLatin1String("checkIn") && entry.key != QLatin1String("keyboardShortcuts") &&
                entry.action != QLatin1String("shift")) {
                disable(entry, hint);
            }
        }
    }
    return entries;
}

NavigationMenu::NavigationMenu(QWidget* parent) : SidePanel(tx(QStringLiteral("menu"), QStringLiteral("Menú")), parent, 340) {
    setObjectName(QStringLiteral("navigationMenu"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("navigationEntries"));
    // Lets the list take the width of the viewport and at least its height, which the stretch at
    // the end of setEntries relies on.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The stretch factor gives the spare height to the list and so keeps the version label at the
    // bottom.
    body()->addWidget(m_scroll, 1);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("menuVersion"));
    m_version->setTextFormat(Qt::PlainText);
    // Hidden until setVersion receives a text that is not empty.
    m_version->hide();
    body()->addWidget(m_version);
}

// Builds a complete new list and then swaps it for the old one, so it can be called again whenever
// the context changes.
void NavigationMenu::setEntries(const std::vector<MenuEntry>& entries) {
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("navigationList"));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // The buttons are children of the container, so a list's buttons are destroyed together with
    // it; `into` only decides where a button is placed.
    const auto addButton = [this, container](const MenuEntry& entry, QBoxLayout* into) {
        auto* button = new QPushButton(menuText(entry.key), container);
        button->setObjectName(entry.key);
        button->setProperty("variant", QStringLiteral("menuEntry"));
        button->setMinimumHeight(44);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(true);  // Enter chooses the focused entry, as Space does
        button->setEnabled(entry.enabled);
        if (!entry.enabled) button->setToolTip(entry.hint);
        // The entry is captured by copy: the caller's vector may be gone by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, entry] { choose(entry); });
        into->addWidget(button);
    };

    for (const MenuEntry& entry : entries) {
        // Having children is what makes a group, drawn as a caption that cannot be clicked.
        if (entry.children.empty()) {
            addButton(entry, layout);
            continue;
        }
        auto* caption = new QLabel(menuText(entry.key), container);
        caption->setObjectName(entry.key);
        caption->setProperty("role", QStringLiteral("menuGroup"));
        caption->setTextFormat(Qt::PlainText);
        caption->setEnabled(entry.enabled);
        if (!entry.enabled) caption->setToolTip(entry.hint);
        layout->addWidget(caption);
        auto* children = new QVBoxLayout;
        children->setContentsMargins(16, 0, 0, 0);
        children->setSpacing(2);
        // Two levels are drawn: a child becomes a button even if it had children of its own.
        for (const MenuEntry& child : entry.children) addButton(child, children);
        layout->addLayout(children);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    layout->addStretch(1);
    // The previous list may hold the button whose click is being handled right now (a receiver of
    // navigateRequested can rebuild the menu), so it goes once control is back in the event loop.
    if (QWidget* previous = m_scroll->takeWidget()) {
        // takeWidget has handed over the old list without deleting it. Left in place, it would be
        // deleted at once by the setWidget call below.
        previous->hide();
        previous->deleteLater();
    }
    m_scroll->setWidget(container);
    // Must come after setWidget, which turns the automatic background on.
    container->setAutoFillBackground(false);  // the panel's surface shows through
    // A widget put into a scroll area that is already visible stays hidden until it is shown
    // explicitly.
    container->show();
}

void NavigationMenu::setVersion(const QString& version) {
    m_version->setText(tx(QStringLiteral("versionLabel"), QStringLiteral("Versión: ")) + version);
    // With an empty version the label would hold just its prefix, so it is hidden instead.
    m_version->setVisible(!version.isEmpty());
}

void NavigationMenu::choose(const MenuEntry& entry) {
    // Closed first, so that what the choice opens (a dialog, a screen) is not under the panel.
    const QString path = entry.path;
    // Both strings are copied because the entry lives in the clicked button's connection, while
    // close() and the signals hand control to other code.
    const QString action = entry.action;
    close();
    // At most one signal is emitted, and a path wins over an action.
    if (!path.isEmpty()) Q_EMIT navigateRequested(path);
    else if (!action.isEmpty()) Q_EMIT actionRequested(action);
}

ShortcutsDialog::ShortcutsDialog(const QStringList& availableKeys, QWidget* parent)
    : Dialog(capitalize(tx(QStringLiteral("keyboardShortcuts"), QStringLiteral("atajos del teclado"))), parent) {
    setObjectName(QStringLiteral("shortcutsDialog"));
    struct Shortcut {
        char letter;
        const char* fallback;
    };
    // The order here is the order of the rows. Letters are lower case because they also form the
    // text keys, such as "shortcut.m".
    static const Shortcut table[] = {
        {'m', "Ir a la pantalla de facturación"},
        {'p', "Ir a gestión de efectivo"},
        {'s', "Ir a turnos"},
        {'r', "Ir a devoluciones"},
        {'h', "Ver los atajos del teclado"},
        {'a', "Abrir turno"},
        {'t', "Cerrar turno"},
        {'e', "Registrar un ingreso de efectivo"},
        {'o', "Registrar un retiro de efectivo"},
        {'d', "Crear una devolución"},
        {'i', "Crear un producto nuevo"},
        {'c', "Crear un contacto nuevo"},
        {'v', "Cobrar la venta"},
        {'b', "Buscar productos por nombre"},
        {'n', "Buscar productos por código de barras"},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    // Advances only for shortcuts that are listed, so those left out leave no gap: with "M" and
    // "h" available, "Alt + M" lands in row 0 and "Alt + H" in row 1.
    int row = 0;
    for (const Shortcut& shortcut : table) {
        const QString letter = QString(QLatin1Char(shortcut.letter));
        // Either case is accepted from the caller.
        if (!availableKeys.contains(letter, Qt::CaseInsensitive)) continue;
        auto* keys = new QLabel(QStringLiteral("Alt + ") + letter.toUpper(), this);
        keys->setProperty("role", QStringLiteral("keycap"));
        keys->setTextFormat(Qt::PlainText);
        keys->setAlignment(Qt::AlignCenter);
        const QString key = QStringLiteral("shortcut.") + letter;
        // The fallbacks are plain char literals with accented letters, hence the decoding from
        // UTF-8.
        auto* description = new QLabel(tx(key, QString::fromUtf8(shortcut.fallback)), this);
        description->setObjectName(key);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        grid->addWidget(keys, row, 0);
        grid->addWidget(description, row, 1);
        ++row;
    }
    body()->addLayout(grid);
}

}  // namespace tendra
