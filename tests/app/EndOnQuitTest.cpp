// The app's end begins inside the request to quit: nothing else the loop's turn holds runs before it, and no
// window is closed on the way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "app/EndOnQuit.h"
#include "base/QtMainLoop.h"

namespace velaro {
namespace {

// As a termination signal comes in the app: the loop's turn finds the signal's socket readable and a posted
// block due (during a storm of other clients' windows, the overlay host's stack check, a round trip the busy
// server answers up to a second later). Qt's own way out ran that block, and closed every window, before the
// end; the end then waited for the server with no watchdog left to cut it short.
TEST(EndOnQuitTest, TheEndComesInsideTheRequestToQuitBeforeWorkDueInTheSameTurnWithEveryWindowUp) {
    QWidget window;
    window.show();
    QtMainLoop loop;
    bool dueRan = false;
    loop.post([&] { dueRan = true; });
    int signalPair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair), 0);
    ASSERT_EQ(::write(signalPair[1], "x", 1), 1);
    QSocketNotifier signal(signalPair[0], QSocketNotifier::Read);
    QObject::connect(&signal, &QSocketNotifier::activated, [&] {
        signal.setEnabled(false);
        QCoreApplication::quit();
    });

    std::optional<bool> dueRanBeforeTheEnd, windowUpAtTheEnd;
    execUntilQuit(*qApp, [&] {
        dueRanBeforeTheEnd = dueRan;
        windowUpAtTheEnd = window.isVisible();
    });
    ::close(signalPair[0]);
    ::close(signalPair[1]);

    ASSERT_TRUE(dueRanBeforeTheEnd.has_value()) << "the end never ran";
    EXPECT_FALSE(*dueRanBeforeTheEnd) << "work due in the loop's turn ran before the end";
    EXPECT_TRUE(*windowUpAtTheEnd) << "a window was closed before the end";
}

}  // namespace
}  // namespace velaro
