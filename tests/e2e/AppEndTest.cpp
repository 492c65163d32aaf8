// The app's end on SIGTERM in a busy session: a player playing a track with a cover, the visualizer taking
// the cover's colour from the sound playing, the settings window open, a setting changed at the last moment,
// and the session bus slow to answer, as it is while players flood it; and the same with another writer of
// the settings file holding its lock, so that the change is still pending, with the file half written too.
// The app ends as promptly as a bare Qt app ended at the same moment, and the change is in the settings
// file afterwards.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e/E2eSupport.h"
#include "e2e/RunningApp.h"
#include "e2e/SettingsTwin.h"
#include "e2e/TestPlayer.h"
#include "e2e/VizDesktop.h"
#include "platform/linux/XcbUtil.h"
#include "platform/linux/defaults/FileIntake.h"
#include "support/RowSearch.h"
#include "ui/settings/kit/SettingsSwitch.h"
#include "ui/settings/pages/AppearanceSettingsView.h"

namespace velaro::e2e {
namespace {

using namespace std::chrono_literals;

const QByteArray kSession = R"({"onboardingStep": 4, "vizEnabled": true, "vizStyle": "bars",
    "vizColorMode": "artwork", "progressEnabled": true})";

// What another writer of the settings file does while the app ends.
enum class OtherWriter { none, holdsTheLock, holdsTheLockWithTheFileHalfWritten };

// One session from the player's first track to the app's end: how long SIGTERM took to end it and the bare
// Qt app beside it, in ms.
SideBySide endOfABusySession(int round, OtherWriter other) {
    TestPlayer player(QStringLiteral("velaroend%1").arg(round), QStringLiteral("#00ff00"));
    EXPECT_TRUE(player.ready());
    EXPECT_TRUE(player.command(QStringLiteral("track /org/velaro/track/1 200 Song")));
    EXPECT_TRUE(player.command(QStringLiteral("play")));
    QProcess sound;
    EXPECT_TRUE(startPlayingIntoTheSink(sound));
    sound.write(noise(30));

    RunningApp app(kSession);
    // Timed without the leak scan a checked build makes on its way out (a tenth of a second of its own on a
    // busy machine, growing with what the libraries keep, and no part of the app's end); the sanitizer's
    // other checks stay, and other desktop tests scan these parts of the app for leaks.
    const QString sanitizer = qEnvironmentVariable("LSAN_OPTIONS");
    app.setEnvironment(
        QStringLiteral("LSAN_OPTIONS"),
        (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
    EXPECT_TRUE(app.start(true));
    BareApp bare;
    EXPECT_TRUE(bare) << "the bare app never wrote its state";
    EXPECT_TRUE(app.says("artwork color", 20s))
        << "the cover's colour never came: " << app.errorOutput().toStdString();
    // A second launch opens the running app's settings window.
    const auto second = run(TrayApp::executable(), {}, 20s, app.environment());
    EXPECT_EQ(second.exitCode, 0) << second.describe().toStdString();
    std::vector<QRect> windows;
    EXPECT_TRUE(waitUntil([&] { return !(windows = visibleWindows(settingsWindowSearch())).empty(); }))
        << "no settings window";
    if (windows.empty()) return {};
    const Tiles tiles = waitForTiles(windows.front());
    EXPECT_TRUE(tiles.complete()) << "the window never showed its twelve tiles";
    if (!tiles.complete()) return {};

    // The change at the last moment: blur switched on, ended as soon as the switch shows it.
    SettingsTwin twin(windows.front().size(), kSession, SettingsCategory::appearance);
    const auto* blur =
        test::rowTitled<SettingsToggleRow>(twin.page<AppearanceSettingsView>(), QStringLiteral("Enable blur"))
            ->toggle();
    const QPoint at = twin.onScreen(tiles, twin.centreOf(blur));
    const QColor off = screenshot().pixelColor(at);
    // The other writer takes the lock before the change, which then waits for it.
    int lock = -1;
    const QByteArray halfWritten = kSession.left(kSession.size() / 2);
    if (other != OtherWriter::none) {
        lock = ::open(QFile::encodeName(app.settingsPath() + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(lock, 0);
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
    }
    if (other == OtherWriter::holdsTheLockWithTheFileHalfWritten) { EXPECT_TRUE(app.writeSettings(halfWritten)); }
    click(at.x(), at.y());
    const auto switched = [&](const QImage& shot) { return !closeTo(shot.pixelColor(at), off, 24); };
    EXPECT_TRUE(switched(screenshotWhen(switched, 5s))) << "the switch never showed the change";
    const auto settingsFile = [&] {
        QFile file(app.settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (other == OtherWriter::holdsTheLock) {
        EXPECT_FALSE(settingsFile().contains("blurEnabled")) << "the change did not wait for the lock";
    }
    if (other == OtherWriter::holdsTheLockWithTheFileHalfWritten) { EXPECT_EQ(settingsFile(), halfWritten); }
    // The bus stalls while the app ends (for three seconds at most): nothing of the end may wait for it.
    const auto bus =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.DBus"));
    EXPECT_TRUE(bus.isValid());
    if (bus.isValid()) ::kill(pid_t(bus.value()), SIGSTOP);
    SideBySide took = endsSideBySide(app.pid(), bare.pid(), 3s);
    if (bus.isValid()) ::kill(pid_t(bus.value()), SIGCONT);
    // Reaped, and checked to have left cleanly.
    if (app.endTimed() < 0) took.app = -1;
    else if (took.app < 0) took.app = 3000;
    // The app's own trace of its end, step by step: what a slow one waited for.
    for (const QByteArray& line : app.errorOutput().split('\n'))
        if (line.startsWith("velaro end: ")) std::printf("session %d: %s\n", round, line.constData());
    if (!took.appThreadsLeft.isEmpty())
        std::printf("session %d: the app's threads left late in its end: %s\n", round,
                    took.appThreadsLeft.constData());
    if (lock >= 0) ::close(lock);

    if (other == OtherWriter::holdsTheLockWithTheFileHalfWritten) {
        // Nothing is lost either way the end finds the half-written file. Still changing (its size, change
        // time and inode not yet the same for half a second), it is its writer's: neither written over nor
        // moved aside, and the change lost is named. Standing still and unreadable, it is broken: kept
        // beside the settings, which hold the change.
        const QStringList aside =
            QDir(app.folder()).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
        if (settingsFile() == halfWritten) {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_TRUE(app.errorOutput().contains("left it to its writer: not saved: \"blurEnabled\""))
                << app.errorOutput().toStdString();
        } else {
            EXPECT_TRUE(
                QJsonDocument::fromJson(settingsFile()).object().value(QStringLiteral("blurEnabled")).toBool())
                << "the change made just before the end was lost";
            EXPECT_EQ(aside.size(), 1);
            QFile kept(app.folder() + QStringLiteral("/") + aside.value(0));
            EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), halfWritten);
        }
    } else {
        EXPECT_TRUE(
            QJsonDocument::fromJson(settingsFile()).object().value(QStringLiteral("blurEnabled")).toBool())
            << "the change made just before the end was lost";
    }
    sound.closeWriteChannel();
    sound.kill();
    sound.waitForFinished(3000);
    return took;
}

// How long the app's end may take against the bare app's. The app's end does work of its own the bare app's
// does not (the adapter ended, the capture's and the sound's threads joined, the settings written, and in a
// checked build the leak check over a larger process): on a fast machine a tenth to a quarter of a second
// over the bare app's, and on a busy one each part slows as the bare app's leaving does. So the limit is
// twice the bare app's end plus a fixed margin, both read off the median of three sessions, which one
// session the machine held up more than the others moves neither. An end that tears its windows down
// one by one behind other clients' requests, or waits for the bus (stalled here), takes several times the
// bare app's and is past it.
constexpr qint64 kEndMargin = 200;
qint64 endLimit(qint64 bare, qint64 waitOfItsOwn) {
    return 2 * bare + kEndMargin + waitOfItsOwn;
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Three sessions: every one ends, and their median end is held against the bare app's. `waitOfItsOwn` is
// what the end waits for by design (ms), added to the limit.
void expectThreeEndsAsPromptAsTheBareApp(OtherWriter other, qint64 waitOfItsOwn = 0) {
    std::vector<qint64> app, bare;
    for (int round = 0; round < 3; ++round) {
        const SideBySide took = endOfABusySession(round, other);
        ASSERT_GE(took.app, 0) << "the app did not end within 11 s of SIGTERM";
        ASSERT_GE(took.bare, 0) << "the bare app did not end within 3 s of SIGTERM";
        app.push_back(took.app);
        bare.push_back(took.bare);
    }
    std::printf("SIGTERM to exit (the app / the bare Qt app): %lld / %lld, %lld / %lld, %lld / %lld ms\n",
                (long long)app[0], (long long)bare[0], (long long)app[1], (long long)bare[1], (long long)app[2],
                (long long)bare[2]);
    EXPECT_LE(median(app), endLimit(median(bare), waitOfItsOwn))
        << "the app's median end took " << median(app) << " ms, the bare app's " << median(bare) << " ms";
}

TEST(AppEndTest, SigtermEndsASessionWithAPlayerTheVisualizerAndTheSettingsWindowAsPromptlyAsABareQtApp) {
    VELARO_REQUIRE_DESKTOP();
    expectThreeEndsAsPromptAsTheBareApp(OtherWriter::none);
}

TEST(AppEndTest, SigtermEndsPromptlyWhileAnotherWriterHoldsTheSettingsLock) {
    VELARO_REQUIRE_DESKTOP();
    expectThreeEndsAsPromptAsTheBareApp(OtherWriter::holdsTheLock);
}

TEST(AppEndTest, SigtermEndsPromptlyWhileAnotherWriterHoldsTheLockOfAHalfWrittenFile) {
    VELARO_REQUIRE_DESKTOP();
    // The store waits, by design, to see whether the half-written file is still being written before it
    // judges it broken and writes the settings beside it.
    expectThreeEndsAsPromptAsTheBareApp(OtherWriter::holdsTheLockWithTheFileHalfWritten,
                                        qint64(defaults::Settling::kQuietSeconds * 1000));
}

// The end while another client holds the server, as a server busy with a storm of other clients' requests
// holds every answer back: with the tray and the settings window up, the app's end makes no round trip of its
// own (and a wait of Qt's own is cut by the app's watchdog), so it is over while the server is still held. An
// end that tears its windows down waits for the holder to let go. No time is judged but the hold's length.
TEST(AppEndTest, SigtermEndsTheAppWhileAnotherClientHoldsTheServer) {
    VELARO_REQUIRE_DESKTOP();
    RunningApp app(R"({"onboardingStep": 4})");
    ASSERT_TRUE(app.start(true));
    // Asked on the bus to come forward, the app opens its settings window.
    ASSERT_TRUE(waitUntil([] { return reopenAnswer() >= 0; }, 20s)) << "the app never answered on the bus";
    ASSERT_TRUE(waitUntil([&] { return !visibleWindows(settingsWindowSearch()).empty(); })) << "no settings window";
    auto holder = x11::Connection::open();
    ASSERT_TRUE(holder);
    xcb_connection_t* h = holder->get();
    xcb_grab_server(h);
    // The grab holds once the server has answered a request sent after it.
    free(xcb_get_input_focus_reply(h, xcb_get_input_focus(h), nullptr));
    constexpr auto kHold = 20s;
    const qint64 took = app.endTimed(kHold);
    xcb_ungrab_server(h);
    xcb_flush(h);
    EXPECT_GE(took, 0) << "the app's end waited for the server: " << app.errorOutput().toStdString();
    std::printf("SIGTERM to exit with the server held: %lld ms\n", (long long)took);
    if (took < 0) {
        EXPECT_GE(app.endTimed(), 0) << "the app did not end once the server was let go";
    }
}

}  // namespace
}  // namespace velaro::e2e
