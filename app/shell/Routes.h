#pragma once

#include <functional>

class QWidget;

namespace tendra {

class Router;

// What the screens need from the signed-in application.
struct RouteScreens {
    // The catalogue search of the sale screen; null builds the sale screen without it.
    std::function<QWidget*()> itemSearch;
    // The whole sale screen (catalogue and ticket); when set it replaces the screen built here.
    std::function<QWidget*()> sale;
    // The print template screen (/settings/print); unset: no such route.
    std::function<QWidget*()> printSettings;
    // The shifts screen (/shifts) and the shift statistics (/statistics); unset: no such routes.
    std::function<QWidget*()> shifts;
    std::function<QWidget*()> statistics;
    // The cash movements screen (/payments); unset: no such route.
    std::function<QWidget*()> payments;
    // The refunds screen (/refunds); unset: no such route.
    std::function<QWidget*()> refunds;
};

// Registers the screens of every route that has one.
void registerRoutes(Router& router, RouteScreens screens = {});

}  // namespace tendra
