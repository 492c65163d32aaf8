// The real app in a process of its own, with its own settings folder, ended (and waited for) when the test
// ends; what it writes on stderr can be kept for the test to read. Beside it, the bare Qt app its end is
// timed against.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>

#include "app/SingleInstance.h"
#include "e2e/E2eSupport.h"

namespace velaro::e2e {

class RunningApp {
public:
    // `defaultsJson` becomes the settings file; none is written when it is null.
    explicit RunningApp(const QByteArray& defaultsJson) {
        QDir(dir_.path()).mkpath(QStringLiteral("Velaro"));
        if (!defaultsJson.isNull()) writeSettings(defaultsJson);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path());
    }
    // Ends the app as the session does (SIGTERM); it must leave cleanly: exit status 0, which also means
    // that the sanitizer build found no leak and no error on the way out.
    ~RunningApp() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(8000)) {
            ADD_FAILURE() << "the app did not end within 8 s of SIGTERM";
            process_.kill();
            process_.waitForFinished(2000);
            return;
        }
        // Ended by the signal itself: it came before the app set up its handling, early in its start.
        if (process_.exitStatus() == QProcess::CrashExit && process_.exitCode() == SIGTERM) return;
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "the app crashed on its way out";
        EXPECT_EQ(process_.exitCode(), 0) << "the app left with a failure (a leak report exits with 23)";
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    // `keepErrors`: stderr is kept for errorOutput() instead of passing through to the test's own, with the
    // app's debug lines among it.
    bool start(bool keepErrors = false) {
        if (keepErrors && !environment_.contains(QStringLiteral("QT_LOGGING_RULES")))
            environment_.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velaro.*.debug=true"));
        process_.setProcessEnvironment(environment_);
        process_.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels
                                                  : QProcess::ForwardedErrorChannel);
        process_.start(binDir() + QStringLiteral("/velaro"), {});
        return process_.waitForStarted(5000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // Sends SIGTERM and waits up to `limit` for the app to end: the milliseconds it took, or -1 when it did
    // not end within the limit. How it ended is checked as the destructor checks it.
    qint64 endTimed(std::chrono::milliseconds limit = std::chrono::seconds(8)) {
        QElapsedTimer took;
        took.start();
        process_.terminate();
        if (!process_.waitForFinished(int(limit.count()))) return -1;
        const qint64 ms = took.elapsed();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "the app crashed on its way out";
        EXPECT_EQ(process_.exitCode(), 0) << "the app left with a failure (a leak report exits with 23)";
        return ms;
    }
    qint64 pid() const { return process_.processId(); }
    const QProcessEnvironment& environment() const { return environment_; }
    // Changes what the app is started with (before start()).
    void setEnvironment(const QString& name, const QString& value) { environment_.insert(name, value); }
    void unsetEnvironment(const QString& name) { environment_.remove(name); }
    // What the app wrote on stderr so far (with start(true)), everything already in the pipe included:
    // QProcess takes the pipe's bytes only when its loop turns or a wait of its own runs, and a test that
    // waited for something else (the tray, a file) may not have turned it since the app wrote.
    QByteArray errorOutput() {
        // A wait of no time reads what the pipe holds; again while there is more (bounded: an app writing
        // without a pause would keep it going).
        process_.setReadChannel(QProcess::StandardError);
        for (int round = 0; round < 64; ++round)
            if (!process_.waitForReadyRead(0)) break;
        errors_ += process_.readAllStandardError();
        return errors_;
    }
    // Waits until what the app wrote on stderr holds `text`; whether it came within `timeout`.
    bool says(const QByteArray& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntil([&] { return errorOutput().contains(text); }, timeout);
    }

    // The settings folder, and a file in it.
    QString folder() const { return dir_.filePath(QStringLiteral("Velaro")); }
    QString settingsPath() const { return folder() + QStringLiteral("/defaults.json"); }
    bool writeSettings(const QByteArray& json) const {
        QFile file(settingsPath());
        return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
    }

private:
    QTemporaryDir dir_;
    QProcessEnvironment environment_;
    QProcess process_;
    QByteArray errors_;
};

// Milliseconds the app took to answer "reopen" on the session bus, or -1 without an answer within 2 s.
inline qint64 reopenAnswer() {
    QElapsedTimer took;
    took.start();
    const auto call = QDBusMessage::createMethodCall(QString::fromLatin1(SingleInstance::serviceName),
                                                     SingleInstance::objectPath(),
                                                     QString::fromLatin1(SingleInstance::serviceName),
                                                     QStringLiteral("reopen"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 2000));
    if (!waitUntil([&] { return watcher.isFinished(); }, std::chrono::seconds(3)) || watcher.isError()) return -1;
    return took.elapsed();
}

// The bare Qt app (velaro-bare-strip) beside the app, grabbing Ctrl+Alt+N: a strip window, a shortcut that
// writes its state file, "reopen" on the bus, and SIGTERM through its loop, with nothing of the app's own.
// What it takes to end in the same session at the same moment is what the server and the machine cost any
// Qt app's end.
class BareApp {
public:
    BareApp() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));  // not the tests' own
        process_.setProcessEnvironment(environment);
        process_.start(binDir() + QStringLiteral("/velaro-bare-strip"), {state(), QStringLiteral("n")});
        // Written whole once the strip shows.
        up_ = process_.waitForStarted(5000) && waitUntil([&] { return QFile::exists(state()); }, std::chrono::seconds(20));
    }
    ~BareApp() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(3000);
    }
    BareApp(const BareApp&) = delete;
    BareApp& operator=(const BareApp&) = delete;
    explicit operator bool() const { return up_; }
    QString state() const { return dir_.filePath(QStringLiteral("state.json")); }
    qint64 pid() const { return process_.processId(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool up_ = false;
};

struct SideBySide {
    qint64 app = -1, bare = -1;
    // For a slow end (endsSideBySide): the app's threads still there last time they were looked at, from a
    // fifth of a second after the signal. The one that goes last tears the process down, at its own priority.
    QByteArray appThreadsLeft;
};

// The names of the threads of process `pid` that have not gone yet but its first (which stays, ended, until
// the last has gone), separated by spaces.
inline QByteArray threadsOf(qint64 pid) {
    QByteArray names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task.toLongLong() == pid) continue;
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        if (!name.isEmpty()) names += (names.isEmpty() ? "" : " ") + name;  // empty: gone meanwhile
    }
    return names;
}

// SIGTERM to both at one moment (the bare app's first): the milliseconds each took to end, -1 past `limit`.
// Neither is reaped here.
inline SideBySide endsSideBySide(qint64 appPid, qint64 barePid,
                                 std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    // A process's descriptor is readable once it ended, whoever reaps it.
    const auto descriptor = [](qint64 pid) { return int(::syscall(SYS_pidfd_open, pid_t(pid), 0)); };
    const int ends[2] = {descriptor(appPid), descriptor(barePid)};
    SideBySide took;
    if (ends[0] >= 0 && ends[1] >= 0) {
        QElapsedTimer since;
        since.start();
        ::kill(pid_t(barePid), SIGTERM);
        ::kill(pid_t(appPid), SIGTERM);
        while (since.elapsed() < limit.count() && (took.app < 0 || took.bare < 0)) {
            pollfd gone[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
            ::poll(gone, 2, 5);
            if (took.app < 0 && (gone[0].revents & POLLIN)) took.app = since.elapsed();
            if (took.app < 0 && since.elapsed() >= 200)
                if (const QByteArray left = threadsOf(appPid); !left.isEmpty()) took.appThreadsLeft = left;
            if (took.bare < 0 && (gone[1].revents & POLLIN)) took.bare = since.elapsed();
        }
    }
    for (const int end : ends)
        if (end >= 0) ::close(end);
    return took;
}

}  // namespace velaro::e2e
