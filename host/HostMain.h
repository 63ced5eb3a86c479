#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QApplication;

namespace tendra {

class DesktopHost;

// What a caller of runHost may change: the program's own main() changes nothing.
struct HostHooks {
    // Starts the new process of a restart (default: this executable, detached).
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Called once the host runs, just before the event loop starts.
    std::function<void(DesktopHost& host)> started;
};

// The whole desktop program on `app`: the command line, the single instance and the profile lock,
// the host with its application, the update check and the demo; returns the exit status.
int runHost(QApplication& app, const QStringList& arguments, const HostHooks& hooks = {});

}  // namespace tendra
