/*
 * Picks the screen for the current state and switches the stacked widget to it. decideScreen only
 * reads the state; refresh calls it at construction and whenever the app, auth or stations slice
 * changes, and show then builds or keeps the matching page. The application frame stays in the
 * stack throughout, while start-up pages are created on demand and replaced. m_pageKey records
 * what the current page was built from, so state changes that do not affect it leave the page
 * alone. Requests from the pages are passed on as signals.
 */
#include "StartupView.h"

#include "StartupPages.h"
#include "Startup.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Station.h"
#include "core/Store.h"

namespace tendra {

using nlohmann::json;

// The order of the tests sets the priority. Loading comes first, so no station page appears while
// start-up runs. A failure leads to the error page only without a user; with one, the station
// tests decide, so a failed start with no station selected and none active gives NoStation.
StartupScreen decideScreen(const Store& state) {
    const AppSlice& app = state.get<AppSlice>();
    const AuthSlice& auth = state.get<AuthSlice>();
    const json& init = app.initApp;
    // value() throws on anything but an object, hence the test first. A missing or null initApp
    // counts as neither loading nor failed.
    if (init.is_object() && init.value("loading", false)) return StartupScreen::Loading;
    const bool failed = init.is_object() && !init.value("error", json()).is_null();
    if (failed && !hasUser(auth)) return StartupScreen::Error;
    if (app.station.is_object()) {
        return canUseStation(auth, app.station) ? StartupScreen::Application : StartupScreen::StationPermission;
    }
    const auto active = activeStations(state).size();
    if (active == 1) return StartupScreen::SelectOnly;
    if (active > 1) return StartupScreen::Picker;
    return StartupScreen::NoStation;
}

StartupView::StartupView(Store& state, QWidget* application, QWidget* parent)
    : QStackedWidget(parent), m_state(state), m_application(application) {
    setObjectName(QStringLiteral("startupView"));
    addWidget(m_application);
    connect(&m_state, &Store::sliceChanged, this, [this](const QString& name) {
        if (name == QLatin1String("app") || name == QLatin1String("auth") || name == QLatin1String("stations")) refresh();
    });
    refresh();
}

void StartupView::refresh() {
    StartupScreen next = decideScreen(m_state);
    // SelectOnly has no page: m_screen and the visible widget stay as they are until a station is
    // stored. Element 0 exists because this result means exactly one active station.
    if (next == StartupScreen::SelectOnly) {
        // Selecting changes the state, which decides again.
        Q_EMIT stationChosen(QString::fromStdString(activeStations(m_state)[0].dump()));
        return;
    }
    show(next);
}

void StartupView::show(StartupScreen screen) {
    // Read before m_screen is overwritten below, as both applicationShown signals depend on the
    // previous screen.
    const bool wasApplication = m_screen == StartupScreen::Application && currentWidget() == m_application;
    // The key identifies the page's content, so a page is rebuilt only when what it shows changes.
    QString key = QString::number(static_cast<int>(screen));
    const AppSlice& app = m_state.get<AppSlice>();
    // For a station named "Caja 1" with two active ones the key is "2Caja 11": the enum value 2,
    // the name, and 1 for several stations. A change in any of them rebuilds the page.
    if (screen == StartupScreen::StationPermission) key += textOf(app.station.value("name", json())) + QString::number(activeStations(m_state).size() > 1);
    if (screen == StartupScreen::Picker) key += QString::fromStdString(activeStations(m_state).dump());
    if (screen == StartupScreen::NoStation) key += app.initApp.value("error", json()) == Startup::kOfflineData.toStdString() ? QStringLiteral("o") : QString();
    if (screen == StartupScreen::Error) key += textOf(app.initApp.value("error", json()));
    m_screen = screen;

    if (screen == StartupScreen::Application) {
        setCurrentWidget(m_application);
        if (m_page) {
            // Deleted later rather than at once, because this call may come from a signal of that
            // very page, such as the picker's start button.
            m_page->deleteLater();
            m_page = nullptr;
            m_pageKey.clear();
        }
        // show runs again on later state changes; the test limits the signal to real transitions.
        if (!wasApplication) Q_EMIT applicationShown(true);
        return;
    }
    // Keeping the page also keeps the picker's selection and the focus. Leaving the application
    // cannot end here, since m_page is null while the frame is shown.
    if (m_page && key == m_pageKey) return;
    QWidget* page = nullptr;
    switch (screen) {
    case StartupScreen::Loading: page = makeLoadingPage(); break;
    case StartupScreen::Error: {
        auto* error = new StartupErrorPage(textOf(app.initApp.value("error", json())));
        connect(error, &StartupErrorPage::reloadRequested, this, &StartupView::reloadRequested);
        connect(error, &StartupErrorPage::openWebRequested, this, &StartupView::openWebRequested);
        page = error;
        break;
    }
    case StartupScreen::StationPermission: {
        auto* denied = new StationPermissionPage(textOf(app.station.value("name", json())), activeStations(m_state).size() > 1);
        connect(denied, &StationPermissionPage::otherStationRequested, this, &StartupView::otherStationRequested);
        page = denied;
        break;
    }
    case StartupScreen::Picker: {
        auto* picker = new StationPicker;
        picker->setStations(activeStations(m_state));
        // The record goes out as JSON text, the same form refresh uses for a single station.
        connect(picker, &StationPicker::stationChosen, this,
                [this](const json& station) { Q_EMIT stationChosen(QString::fromStdString(station.dump())); });
        page = picker;
        break;
    }
    case StartupScreen::NoStation: {
        const bool offline = app.initApp.value("error", json()) == Startup::kOfflineData.toStdString();
        auto* none = new NoStationPage(offline);
        connect(none, &NoStationPage::openWebRequested, this, &StartupView::openWebRequested);
        page = none;
        break;
    }
    // Neither value arrives here: Application returned above and SelectOnly ends in refresh. The
    // page is therefore set for the lines below.
    case StartupScreen::Application:
    case StartupScreen::SelectOnly: break;
    }
    if (m_page) m_page->deleteLater();
    m_page = page;
    m_pageKey = key;
    addWidget(page);
    setCurrentWidget(page);
    // Emitted last, so that listeners find the new page already current.
    if (wasApplication) Q_EMIT applicationShown(false);
}

}  // namespace tendra
