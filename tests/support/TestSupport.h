#pragma once

#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace tendra::test {

// Runs the Qt event loop until `done` holds or `timeoutMs` passes; returns `done()`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs the event loop until `task` ends and returns its value (or rethrows its failure). Works
// for tasks that already ended before the call, unlike waiting on a signal.
template <class T>
T finish(QCoro::Task<T>& task, int timeoutMs = 20000) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto runner = run();
    waitFor([&] { return done; }, timeoutMs);
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("task did not finish");
    return std::move(*result);
}

// A private temporary directory, removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

}  // namespace tendra::test
