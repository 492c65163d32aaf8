// The process entry: one instance per session, the real services, the application delegate, and the Qt
// event loop until "Quit" (or a termination signal) ends it.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELARO_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELARO_LEAK_CHECK 1
#endif
#ifdef VELARO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/EndOnQuit.h"
#include "app/SingleInstance.h"
#include "base/AppId.h"
#include "base/Log.h"

namespace {

int signalPipe[2] = {-1, -1};
int watchdogPipe[2] = {-1, -1};

// How long the loop has to take up a termination signal before Qt's own X connection is cut from under it.
constexpr auto kLoopGrace = std::chrono::milliseconds(500);

// The end's state, shared with the signal handler and the watchdog thread.
std::atomic<bool> endBegun{false};       // the orderly end began (a signal the loop took up, or "Quit")
std::atomic<int> toolkitSocket{-1};
std::atomic<velaro::AppServices*> servicesToCut{nullptr};
std::atomic<long long> signalAtNs{0};  // CLOCK_MONOTONIC when the last termination signal came

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Each step of the end with the time since the signal, under velaro.app's debug messages: what a slow end
// waits for shows between two of them. Written straight to stderr, as Qt's logging may be gone by then.
void traceEnd(const char* step) {
    if (!velaro::lcApp().isDebugEnabled()) return;
    const long long since = signalAtNs.load();
    std::fprintf(stderr, "velaro end: %s, %lld ms after the signal\n", step,
                 since ? (monotonicNs() - since) / 1000000 : -1LL);
}
// What the end does before the process leaves (settings saved, lock released, threads joined); run once.
std::function<void()> orderlyEnd;

void onTerminationSignal(int) {
    signalAtNs.store(monotonicNs());
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const auto told = ::write(watchdogPipe[1], &byte, 1);
}

// The process leaves without tearing its windows down: the tray icon, the overlays, the settings window and
// the popover would each go through Qt's connection, with round trips to a server that may be busy with
// other clients for seconds, or gone; the server drops a client's windows itself once its connection
// closes. Everything the end owes the user is done first. Main thread.
[[noreturn]] void leave() {
    static bool leaving = false;
    if (!leaving) {
        leaving = true;
        endBegun.store(true);
        traceEnd("the orderly end begins");
        if (orderlyEnd) orderlyEnd();
        traceEnd("the orderly end is done");
    }
    std::fflush(nullptr);
#ifdef VELARO_LEAK_CHECK
    // The destructors skipped here are no leak (what they would free is still reachable from main's
    // objects); anything unreachable still is, and fails the run as the exit's own check would.
    __lsan_do_leak_check();
    traceEnd("the leak check is done");
#endif
    ::_exit(0);
}

// Qt's xcb plugin waits for the server inside some of its own calls (the sync that opening a window makes):
// a signal that comes then is not taken up until the server answers, which in a storm of other clients'
// changes may be seconds. The loop begins the end where it takes the signal up (see execUntilQuit), so the
// watchdog watches the whole stretch up to it: if the end has not begun a while after the signal, it cuts
// our connections and Qt's, which ends that wait at once; Qt then finds its connection broken and calls
// exit(1) from its event processing, which the handler registered at the cut turns into the orderly end and
// status 0.
void watchTheEnd() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watchdogPipe) != 0) return;
    std::thread([] {
        char byte;
        while (::read(watchdogPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const auto deadline = std::chrono::steady_clock::now() + kLoopGrace;
        while (!endBegun.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int socket = toolkitSocket.load();
        if (endBegun.load() || socket < 0) return;
        // Registered now, after every handler Qt and the libraries registered while the app ran, so that
        // exit() runs it first: a handler registered before it would run before it, and some wait (the
        // global thread pool for its tasks, the bus's connection manager for its thread).
        std::atexit([] {
            traceEnd("Qt's exit on the cut connection");
            leave();
        });
        // The loop may as well be held in a round trip of ours (the stack check's on Qt's connection, the taskbar
        // policy's on the desktop connection): our connections are cut first, as the loop would have cut them.
        if (auto* services = servicesToCut.load()) services->stopReading();
        ::shutdown(socket, SHUT_RDWR);
        traceEnd("the watchdog cut Qt's connection");
    }).detach();
}

// SIGTERM and SIGINT end the app like "Quit", so the session is left clean.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    watchTheEnd();
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        traceEnd("the loop took up the signal");
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A write to a pipe or socket whose reader is gone (a helper that ended, a peer that left while the app
    // ends) fails with EPIPE where it is made, instead of killing the app on its way out; children get the
    // default back before they run (LinuxChildProcess).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Our diagnostic lines keep their plain form on stderr; QT_LOGGING_RULES chooses which show.
    velaro::installLogHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velaro"));
    QApplication::setDesktopFileName(QString::fromLatin1(velaro::velaroAppId));
    // Closing the settings or the tour never ends the process.
    QApplication::setQuitOnLastWindowClosed(
        velaro::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    std::optional<velaro::SingleInstance> instance(std::in_place);
    switch (instance->claim()) {
        case velaro::SingleInstance::Role::secondary:
            return 0;  // the running instance came forward
        case velaro::SingleInstance::Role::unreachable:
            return 1;  // one runs but could not be reached; the reason is on stderr
        case velaro::SingleInstance::Role::primary:
        case velaro::SingleInstance::Role::standalone:  // the reason it runs without the name is on stderr
            break;
    }

    std::string error;
    auto services = velaro::AppServices::create(&error);
    if (!services) {
        qCWarning(velaro::lcApp) << velaro::tagged("APP", error);
        return 1;
    }
    toolkitSocket.store(services->toolkitSocket());
    servicesToCut.store(services.get());
    quitOnTerminationSignals(app);

    // What the launch changes in the settings is written after its first band, not before it.
    services->holdSettingsWrites();
    velaro::AppDelegate delegate(services->delegateServices());
    instance->onReopen = [&delegate] { delegate.applicationShouldHandleReopen(); };
    // Where the app is asked to quit, or from Qt's exit on a connection the watchdog cut: the X connections
    // stop reading first, so that nothing after waits for a server busy with other clients (the capture
    // worker stops in the middle of its grab); then the delegate's end, the threads joined and the adapter
    // told to end, the settings saved, and the instance's lock and name released.
    orderlyEnd = [&services, &delegate, &instance] {
        services->stopReading();
        delegate.applicationWillTerminate();
        traceEnd("the delegate ended");
        services->endWithoutWindows();
        traceEnd("the services ended");
        instance.reset();
    };
    // Launching finishes once the loop runs, as the windows and the tray expect.
    QMetaObject::invokeMethod(
        &app,
        [&delegate, &services] {
            delegate.applicationDidFinishLaunching();
            services->releaseSettingsWritesOnceShown();
        },
        Qt::QueuedConnection);
    velaro::execUntilQuit(app, [] { leave(); });
    leave();
}
