#pragma once

#include <QHash>
#include <QObject>
#include <QStackedWidget>
#include <QString>

#include <functional>
#include <vector>

namespace tendra {

// Parameters taken from a path by a pattern such as "/invoices/:id".
using RouteParams = QHash<QString, QString>;

// Navigation by path. Patterns are exact paths or carry ":name" segments. A path that matches no
// route goes to "/".
class Router : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(const RouteParams&)>;

    explicit Router(QObject* parent = nullptr) : QObject(parent) {}

    void addRoute(const QString& pattern, Factory factory);
    bool hasRoute(const QString& path) const;
    QStringList patterns() const;

    // Goes to `path` (or "/" when nothing matches) and returns where it went.
    QString navigate(const QString& path);
    QString currentPath() const { return m_current; }
    QString currentPattern() const { return m_currentPattern; }
    RouteParams currentParams() const { return m_params; }

    // Finds the route for `path`: its pattern and parameters.
    bool match(const QString& path, QString* pattern, RouteParams* params) const;

Q_SIGNALS:
    void routeChanged(const QString& path);

private:
    friend class RouterView;
    struct Route {
        QString pattern;
        QStringList segments;
        Factory factory;
    };
    std::vector<Route> m_routes;
    QString m_current;
    QString m_currentPattern;
    RouteParams m_params;
};

// Shows the screen of the router's current route. A screen is built on first visit and kept
// (its state survives navigation); a route with parameters is rebuilt when they change.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    RouterView(Router& router, QWidget* parent = nullptr);
    QWidget* currentScreen() const { return currentWidget(); }

private:
    void show(const QString& path);
    Router& m_router;
    QHash<QString, QWidget*> m_screens;  // by pattern
    QHash<QString, RouteParams> m_screenParams;
};

}  // namespace tendra
