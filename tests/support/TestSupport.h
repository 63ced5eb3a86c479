#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tendra::test {

// Runs the Qt event loop until `done` holds or `timeoutMs` passes; returns `done()`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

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
