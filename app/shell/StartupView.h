#pragma once

#include <QStackedWidget>

namespace tendra {

class Store;

// What the window shows, decided again on every change of the state.
enum class StartupScreen {
    Loading,            // start-up runs
    Error,              // start-up failed and no user record is present
    StationPermission,  // the selected station does not admit this user
    Application,        // a station is selected: the routes
    SelectOnly,         // no station and exactly one active: it is selected at once
    Picker,             // no station and several active
    NoStation,          // no station and none active
};
StartupScreen decideScreen(const Store& state);

// Holds the start-up pages and the application frame and shows the one the state asks for.
class StartupView : public QStackedWidget {
    Q_OBJECT
public:
    StartupView(Store& state, QWidget* application, QWidget* parent = nullptr);

    StartupScreen screen() const { return m_screen; }
    // Decides again (the state store calls it on every change).
    void refresh();

Q_SIGNALS:
    void reloadRequested();
    void openWebRequested();
    void stationChosen(const QString& stationJson);
    void otherStationRequested();
    // The application frame became (or stopped being) the shown screen.
    void applicationShown(bool shown);

private:
    void show(StartupScreen screen);
    Store& m_state;
    QWidget* m_application;
    QWidget* m_page = nullptr;
    StartupScreen m_screen = StartupScreen::Loading;
    QString m_pageKey;
};

}  // namespace tendra
