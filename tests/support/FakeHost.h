/*
 * Replaces the host's actions with counters and lists, so a test can check what was asked without
 * a real reload, window, browser or restart.
 */
#pragma once

#include "core/HostBridge.h"

#include <QStringList>
#include <QUrl>

namespace tendra::test {

// A host that records what the application asked of it.
class FakeHost : public HostBridge {
public:
    int reloads = 0;
    int focuses = 0;
    int restarts = 0;
    QList<QUrl> opened;
    QStringList windows;

    void reload() override { ++reloads; }
    void focusMainWindow() override { ++focuses; }
    QString version() const override { return QStringLiteral("0.4.5"); }
    void openWindow(const QString& label, const QString&, const QString&, const QSize&) override { windows.append(label); }
    void restartProcess() override { ++restarts; }
    using HostBridge::relaunch;
    using HostBridge::schemeRequestReceived;

protected:
    // Reports success for each URL, so a caller never takes its failure path with this host.
    bool openInBrowser(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

}  // namespace tendra::test
