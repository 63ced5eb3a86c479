#pragma once

namespace tendra {

class Router;

// Registers the screens of every route that has one.
void registerRoutes(Router& router);

}  // namespace tendra
