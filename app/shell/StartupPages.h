#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

#include <vector>

class QComboBox;
class QPushButton;

namespace tendra {

// Full-window pages shown instead of the application while it starts, or when it cannot start
// on any station. They hold no state of the application: data comes in, choices go out as signals.

// A centred busy indicator.
QWidget* makeLoadingPage(QWidget* parent = nullptr);

// The application could not load: what the user can try.
class StartupErrorPage : public QWidget {
    Q_OBJECT
public:
    // `message` (the failure, plain text) is shown small under the heading; empty hides it.
    explicit StartupErrorPage(const QString& message = {}, QWidget* parent = nullptr);

Q_SIGNALS:
    void reloadRequested();
    void openWebRequested();
};

// The user has no station to work on. `offlineData`: data of another station is still waiting
// to be synchronised, which the text warns about.
class NoStationPage : public QWidget {
    Q_OBJECT
public:
    explicit NoStationPage(bool offlineData, QWidget* parent = nullptr);

Q_SIGNALS:
    void openWebRequested();
};

// The user may not work on the station chosen. With `severalStations` another one can be chosen.
class StationPermissionPage : public QWidget {
    Q_OBJECT
public:
    StationPermissionPage(const QString& stationName, bool severalStations, QWidget* parent = nullptr);

Q_SIGNALS:
    void otherStationRequested();
};

// Choosing the station to work on among the active ones.
class StationPicker : public QWidget {
    Q_OBJECT
public:
    explicit StationPicker(QWidget* parent = nullptr);

    // A JSON array of station records; elements that are not objects are left out, a missing or
    // non-text `name` shows as an empty name. Clears the current choice.
    void setStations(const nlohmann::json& activeStations);

Q_SIGNALS:
    void stationChosen(const nlohmann::json& station);

private:
    void choose();
    QComboBox* m_choice;
    QPushButton* m_start;
    std::vector<nlohmann::json> m_stations;
};

}  // namespace tendra
