/*
 * Turns a path into a route and the route into a visible screen. The router compares paths with
 * patterns segment by segment, stores the result and then signals; the view answers by reading
 * pattern and parameters back from the router. Screens are cached by pattern, so one pattern has
 * at most one screen at a time.
 */
#include "Router.h"

namespace tendra {
namespace {

// Drops the query and empty parts: "/invoices/7/?tab=1" gives "invoices" and "7", and "/" gives an
// empty list.
QStringList segmentsOf(const QString& path) {
    QString clean = path;
    const qsizetype query = clean.indexOf(QLatin1Char('?'));
    if (query >= 0) clean.truncate(query);
    return clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

void Router::addRoute(const QString& pattern, Factory factory) {
    m_routes.push_back(Route{pattern, segmentsOf(pattern), std::move(factory)});
}

QStringList Router::patterns() const {
    QStringList out;
    for (const auto& route : m_routes) out.append(route.pattern);
    return out;
}

// The first route added that fits wins, so a literal route must be added before a ":name" route of
// the same shape. The outputs may be null and are written only on success.
bool Router::match(const QString& path, QString* pattern, RouteParams* params) const {
    const QStringList segments = segmentsOf(path);
    for (const auto& route : m_routes) {
        if (route.segments.size() != segments.size()) continue;
        RouteParams found;
        bool ok = true;
        for (qsizetype i = 0; i < segments.size() && ok; ++i) {
            const QString& expected = route.segments[i];
            if (expected.startsWith(QLatin1Char(':'))) {
                found.insert(expected.mid(1), segments[i]);
            } else {
                ok = expected == segments[i];
            }
        }
        if (!ok) continue;
        if (pattern) *pattern = route.pattern;
        if (params) *params = found;
        return true;
    }
    return false;
}

bool Router::hasRoute(const QString& path) const { return match(path, nullptr, nullptr); }

QString Router::navigate(const QString& path) {
    QString pattern;
    RouteParams params;
    QString target = path.isEmpty() ? QStringLiteral("/") : path;
    if (!match(target, &pattern, &params)) {
        target = QStringLiteral("/");
        // With no route for "/" either, the router stays where it was and signals nothing.
        if (!match(target, &pattern, &params)) return m_current;
    }
    // Compares the whole text, query included, so a changed query signals again even though the
    // screen is the same.
    if (target == m_current) return m_current;
    m_current = target;
    m_currentPattern = pattern;
    m_params = params;
    // Emitted last, because RouterView::show ignores the path it is given and reads the fields set
    // above.
    Q_EMIT routeChanged(m_current);
    return m_current;
}

RouterView::RouterView(Router& router, QWidget* parent) : QStackedWidget(parent), m_router(router) {
    setObjectName(QStringLiteral("routerView"));
    connect(&router, &Router::routeChanged, this, &RouterView::show);
    // Catches up with a navigation made before this view existed.
    if (!router.currentPath().isEmpty()) show(router.currentPath());
}

void RouterView::show(const QString&) {
    const QString pattern = m_router.currentPattern();
    const RouteParams params = m_router.currentParams();
    QWidget* screen = m_screens.value(pattern);
    if (screen && m_screenParams.value(pattern) != params) {
        removeWidget(screen);
        // Deleted later, since the old screen may be the one whose handler started this
        // navigation; removeWidget alone does not delete it.
        screen->deleteLater();
        screen = nullptr;
    }
    if (!screen) {
        for (const auto& route : m_router.m_routes) {
            if (route.pattern != pattern) continue;
            screen = route.factory(params);
            break;
        }
        if (!screen) return;
        m_screens.insert(pattern, screen);
        m_screenParams.insert(pattern, params);
        addWidget(screen);
    }
    setCurrentWidget(screen);
}

}  // namespace tendra
