#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <functional>

class QApplication;
class QCommandLineParser;
class QCoreApplication;

namespace tendra {

class DesktopHost;

// What a caller of runHost may change: the program's own main() changes nothing.
struct HostHooks {
    // Starts the new process of a restart (default: this executable, detached).
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Called once the host runs, just before the event loop starts.
    std::function<void(DesktopHost& host)> started;
};

// The program's own options, declared on `parser` (help and version included).
struct CommandLine {
    QCommandLineOption demo, demoCountry, dataDir, config;
};
CommandLine describeCommandLine(QCommandLineParser& parser);

// Whether the command line only asks for the help or the version: those are printed without a
// window system (`main` then builds a plain QCoreApplication, which needs no display).
bool answersWithoutDisplay(int argc, char** argv);
// Prints the help or the version for `arguments` and ends the process.
int answerWithoutDisplay(QCoreApplication& app, const QStringList& arguments);

// The whole desktop program on `app`: the command line, the single instance and the profile lock,
// the host with its application, the update check and the demo; returns the exit status.
int runHost(QApplication& app, const QStringList& arguments, const HostHooks& hooks = {});

}  // namespace tendra
