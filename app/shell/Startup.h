#pragma once

#include "store/Context.h"

#include "core/Clock.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tendra {

class SnapshotWriter;

// Start-up of the signed-in application, the data load and the synchronizations.
//
// Loads that belong to other parts of the program (the catalogue, the clients, the payment methods,
// the queue of sale documents) are registered by them here; start-up runs them with its own loads.
class Startup : public QObject {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<void>()>;
    static constexpr std::int64_t kSyncIntervalMs = 1'800'000;
    // The error value of a start-up stopped by queued work of a station no longer usable.
    static inline const QString kOfflineData = QStringLiteral("Offline data");

    struct Hooks {
        std::vector<Load> dataLoads;   // with the data load
        std::vector<Load> everySync;   // in every synchronization
        std::vector<Load> manualSync;  // in manual synchronizations only
        // Started in the background once a manual synchronization's loads ended; nothing waits.
        std::vector<std::function<void()>> afterManualSync;
        // Sends the queued sale documents; throws store::OperationFailed with the message.
        Load sendQueue;
    };

    Startup(store::Context& ctx, QObject* parent = nullptr);
    ~Startup() override;

    Hooks& hooks() { return m_hooks; }

    // Start-up: user, company, stations, dictionary, stored station. Ends with `app.initApp`.
    QCoro::Task<void> initApp();
    // Everything the sale needs, at the same time; then the timed synchronization starts.
    QCoro::Task<void> loadData();
    bool dataLoadStarted() const { return m_dataLoadStarted; }
    // A synchronization: `autoRun` for the timed one (silent), false when the user asked (the
    // query cache is emptied first; a failure is announced through syncFailed). Returns the
    // failure message, if any.
    QCoro::Task<std::optional<QString>> syncData(bool autoRun);
    bool timerRunning() const { return m_timer.has_value(); }

Q_SIGNALS:
    // The dictionary changed: the window takes this title.
    void windowTitleChanged(const QString& title);
    // A manual synchronization failed: title and text of the error toast.
    void syncFailed(const QString& title, const QString& text);

private:
    QCoro::Task<void> runAll(std::vector<QCoro::Task<void>> tasks);
    QCoro::Task<void> shiftStatusIfEnabled();
    QCoro::Task<void> usersIfAdmin();
    QCoro::Task<void> sendQueueQuietly();
    QCoro::Task<void> updateLastSync(QString* lastSyncDatetime);
    void applyStoredStation(const nlohmann::json& stored);
    void dropLocalCaches();
    void finishInit(bool success, const QString& error);
    void timedSync();

    store::Context& m_ctx;
    Hooks m_hooks;
    bool m_dataLoadStarted = false;
    std::optional<Clock::TimerId> m_timer;
    std::int64_t m_startedAt = 0;
};

// Loading flags restored from a snapshot describe work of an earlier run: they start cleared.
void clearInFlightFlags(Store& state);

}  // namespace tendra
