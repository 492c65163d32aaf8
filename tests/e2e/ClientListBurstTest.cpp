// A burst of changes of the root's client list, as any client can make it (a session restore, a busy window
// manager, a program setting _NET_CLIENT_LIST itself): a few hundred rewrites in a few milliseconds of a list
// of a few thousand windows. The app keeps following the screen through it and ends within half a second of
// SIGTERM right after it; the workspace follows the list to its last state without holding the loop; the
// screens keep their panel while the struts of a long list are read again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/QtMainLoop.h"
#include "e2e/E2eSupport.h"
#include "e2e/ForeignWindow.h"
#include "e2e/RunningApp.h"
#include "e2e/TestSession.h"
#include "platform/linux/X11Screens.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XcbUtil.h"
#include "platform/linux/XdgAppCatalog.h"

namespace velaro::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kWindows = 3000;
constexpr int kChanges = 200;
// An end after a burst against the end without one, in the checked build: 0.2 s without and up to 0.35 s
// after a burst quiet, 0.55 s and up to 1.1 s on four cores each shared with a busy loop. Four times the
// plain end and a second more: 1.7 s quiet, 3.2 s loaded, each several times the end after a burst.
constexpr qint64 kEndAfterBurstTimes = 4;
constexpr qint64 kEndAfterBurstSlackMs = 1000;

// A few thousand unmapped windows of a client of their own (gone with this object), and the burst that lists
// them: the root's _NET_CLIENT_LIST rewritten `changes` times in a row, one more window listed each time, as
// the list grows while a session comes back. The window manager's windows come first in each; the manager's
// list is put back when the object goes (it rewrites the list itself only when its windows change).
class ListedWindowBurst {
public:
    // With `ownPrograms`, each window states a process (one no process has) and a class of its own, as the
    // windows of as many programs do.
    explicit ListedWindowBurst(int windows, bool ownPrograms = false) : x_(x11::Connection::open()) {
        if (!x_) return;
        auto* c = x_->get();
        for (int i = 0; i < windows; ++i) {
            const xcb_window_t w = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x_->root(), 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            if (ownPrograms) {
                const std::uint32_t pid = kFirstProgram + static_cast<std::uint32_t>(i);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                                    32, 1, &pid);
                const std::string wmClass =
                    "burst" + std::string(1, '\0') + "Burst" + std::to_string(i) + '\0';
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                    std::uint32_t(wmClass.size()), wmClass.data());
            }
            windows_.push_back(w);
        }
        settle();
    }
    static constexpr std::uint32_t kFirstProgram = 7000000;
    ~ListedWindowBurst() {
        if (x_) unlist();
    }
    explicit operator bool() const { return x_ && !x_->broken(); }

    // The rewrites, each listing the manager's windows and then all but the last `changes - 1 - k` of ours;
    // returns once the server has taken every one.
    void burst(int changes) {
        const auto managed = managedWindows();
        for (int k = 0; k < changes; ++k) {
            std::vector<std::uint32_t> all = managed;
            all.insert(all.end(), windows_.begin(), windows_.end() - (changes - 1 - k));
            list(all);
        }
        settle();
    }
    // Lists only the manager's windows again.
    void unlist() {
        list(managedWindows());
        settle();
    }
    // Lists ours and then the manager's windows, as a panel started after a session's windows is listed.
    void listAhead() {
        auto all = windows_;
        const auto managed = managedWindows();
        all.insert(all.end(), managed.begin(), managed.end());
        list(all);
        settle();
    }
    // Has the last of ours reserve `pixels` along the root's bottom edge, and rewrites the work area as the
    // window manager does when it follows a strut.
    void reserveBottom(std::uint32_t pixels) {
        auto* c = x_->get();
        // Left, right, top, bottom, then each edge's range: the bottom one spans the root.
        std::uint32_t strut[12] = {0, 0, 0, pixels};
        strut[11] = x_->screen().width_in_pixels - 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, windows_.back(), x_->atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        const auto area = cardinalProperty("_NET_WORKAREA");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x_->root(), x_->atom("_NET_WORKAREA"),
                            XCB_ATOM_CARDINAL, 32, std::uint32_t(area.size()), area.data());
        settle();
    }

private:
    // The listed windows that are not ours.
    std::vector<std::uint32_t> managedWindows() const {
        auto listed = clientWindows();
        std::erase_if(listed, [&](std::uint32_t w) {
            return std::find(windows_.begin(), windows_.end(), w) != windows_.end();
        });
        return listed;
    }
    void list(const std::vector<std::uint32_t>& windows) {
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, x_->root(), x_->atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, std::uint32_t(windows.size()), windows.data());
    }
    // A round trip: every request before it has been carried out.
    void settle() {
        auto* c = x_->get();
        x11::own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<x11::Connection> x_;
    std::vector<std::uint32_t> windows_;
};

class ClientListBurstTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELARO_REQUIRE_DESKTOP();
        const int panel = panelHeight();
        ASSERT_GT(panel, 0);
        inPanel = QPoint(QGuiApplication::primaryScreen()->geometry().width() / 3, panel / 2);
    }
    // Waits for the band at the probe point to show `colour`.
    bool bandShows(std::uint32_t rgb, std::chrono::milliseconds within) {
        const QColor colour = QColor::fromRgb(rgb);
        const QImage shot = screenshotWhen(
            [&](const QImage& s) { return closeTo(s.pixelColor(inPanel), colour, 10); }, within);
        return closeTo(shot.pixelColor(inPanel), colour, 10);
    }

    static constexpr std::uint32_t kFirst = 0xc83c28, kSecond = 0x2850c8;
    QPoint inPanel;
};

// SIGTERM as the burst ends, while the app would wait for the burst to settle, and while it reads the new
// windows: every end is judged against the same app's end with no burst, in the same run, so that a busy
// machine's slower ends move the yardstick with them. An end that waited for the burst to settle stood
// seconds past it.
TEST_F(ClientListBurstTest, SigtermAfterABurstEndsTheAppAsPromptlyAsWithoutOne) {
    ListedWindowBurst windows(kWindows);
    ASSERT_TRUE(windows);
    // The end with no burst first (no wait after it stands for none at all), then the ends after one.
    constexpr auto kNoBurst = -1ms;
    qint64 alone = -1;
    for (const auto after : {kNoBurst, 0ms, 40ms, 120ms}) {
        RunningApp app(R"({"onboardingStep": 4})");
        // Timed without the leak scan a checked build makes on its way out, as the app's other SIGTERM test
        // is: no part of the app's end. The other test here runs the app with it.
        const QString sanitizer = qEnvironmentVariable("LSAN_OPTIONS");
        app.setEnvironment(
            QStringLiteral("LSAN_OPTIONS"),
            (sanitizer.isEmpty() ? QString() : sanitizer + ':') + QStringLiteral("detect_leaks=0"));
        ASSERT_TRUE(app.start());
        // The front window is another program's: the listed windows are of a program in the background.
        ForeignWindow window({.rgb = kFirst, .maximised = true});
        ASSERT_NE(window.window(), 0u);
        ASSERT_TRUE(bandShows(kFirst, 15s)) << "the band never took the window's colour";

        if (after != kNoBurst) windows.burst(kChanges);
        if (after > 0ms) waitUntil([] { return false; }, after);
        const qint64 took = app.endTimed(20s);
        if (after == kNoBurst) {
            std::printf("SIGTERM without a burst: %lld ms to the end\n", (long long)took);
            ASSERT_GE(took, 0) << "the app did not end within 20 s of SIGTERM without a burst";
            alone = took;
            continue;
        }
        std::printf("SIGTERM %lld ms after the burst: %lld ms to the end\n", (long long)after.count(),
                    (long long)took);
        EXPECT_GE(took, 0) << "the app did not end within 20 s of SIGTERM, " << after.count()
                           << " ms after the burst";
        EXPECT_LT(took, kEndAfterBurstTimes * alone + kEndAfterBurstSlackMs)
            << "SIGTERM " << after.count() << " ms after the burst took " << took << " ms, without one "
            << alone << " ms";
        windows.unlist();
    }
}

TEST_F(ClientListBurstTest, TheBandFollowsTheScreenThroughABurst) {
    ListedWindowBurst windows(kWindows);
    ASSERT_TRUE(windows);
    RunningApp app(R"({"onboardingStep": 4})");
    ASSERT_TRUE(app.start());
    // The front window is another program's: the listed windows are of a program in the background.
    ForeignWindow window({.rgb = kFirst, .maximised = true});
    ASSERT_NE(window.window(), 0u);
    ASSERT_TRUE(bandShows(kFirst, 15s)) << "the band never took the window's colour";

    QElapsedTimer since;
    since.start();
    windows.burst(kChanges);
    window.paint(kSecond);
    // The band takes a colour a frame or two after it shows: a few hundred milliseconds quiet, up to 1.7 s on
    // four cores each shared with a busy loop, in the checked build. Ten seconds leaves five times that; a
    // band held until the burst is read (a quarter of a minute, once) or for good still misses it.
    const bool followed = bandShows(kSecond, 10s);
    std::printf("the band followed %lld ms after the burst began\n", (long long)since.elapsed());
    EXPECT_TRUE(followed) << "the band did not follow the window within 10 s of the burst";
    // Another burst, of the windows known by now, and the list emptied of them.
    windows.burst(kChanges);
    windows.unlist();
    window.paint(kFirst);
    EXPECT_TRUE(bandShows(kFirst, 10s)) << "the band did not follow the window after the list shrank";
}

// The workspace service itself: it names the listed windows' program once the burst has been read, keeps the
// loop turning meanwhile, and lets the program go when its windows leave the list.
TEST_F(ClientListBurstTest, TheWorkspaceFollowsABurstToItsLastListWithoutHoldingTheLoop) {
    TestSession session;
    ASSERT_TRUE(session);
    ListedWindowBurst windows(kWindows);
    ASSERT_TRUE(windows);
    QtMainLoop loop;
    X11Workspace workspace(loop, *session);
    const std::int32_t self = static_cast<std::int32_t>(::getpid());
    ASSERT_FALSE(workspace.runningApplication(self)) << "this test's windows are listed before the burst";
    int launched = 0, terminated = 0;
    auto events = workspace.events().sink([&](const WorkspaceEvent& e) {
        if (!e.app || e.app->pid != self) return;
        if (e.kind == WorkspaceEvent::Kind::didLaunchApplication) ++launched;
        if (e.kind == WorkspaceEvent::Kind::didTerminateApplication) ++terminated;
    });
    LoopStandWatch stands;

    // A shorter burst: read a window at a time, as it once was, it held the loop for a quarter of a minute.
    windows.burst(kChanges / 4);
    EXPECT_TRUE(waitUntil([&] { return workspace.runningApplication(self).has_value(); }, 10s))
        << "the program of the listed windows never ran";
    // The burst has been read to its end: a later turn finds nothing more to change.
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(terminated, 0);
    windows.unlist();
    EXPECT_TRUE(waitUntil([&] { return !workspace.runningApplication(self).has_value(); }, 10s))
        << "the program still ran after its windows left the list";
    EXPECT_EQ(terminated, 1);
    // Listed again, the windows are looked up again.
    windows.burst(1);
    EXPECT_TRUE(waitUntil([&] { return workspace.runningApplication(self).has_value(); }, 10s));
    EXPECT_EQ(launched, 2);
    windows.unlist();
    waitUntil([&] { return !workspace.runningApplication(self).has_value(); }, 10s);
    std::printf("the loop stood at most %lld ms\n", (long long)stands.longest());
    // A few hundred milliseconds at most on four cores each shared with a busy loop (0.36 s), against the
    // quarter of a minute a window-at-a-time read stood.
    EXPECT_LT(stands.longest(), 2000) << "the loop stood " << stands.longest()
                                     << " ms while the burst was read";
}

// The longest stand of the loop while a workspace reads the burst of `kWindows` windows of this one process
// and lets them go again: the read of the list alone, with no program to name but this one.
qint64 plainBurstStand(QtMainLoop& loop, X11Session& session) {
    ListedWindowBurst windows(kWindows);
    if (!windows) return 0;
    X11Workspace workspace(loop, session);
    const auto self = static_cast<std::int32_t>(::getpid());
    LoopStandWatch stands;
    windows.burst(kChanges);
    waitUntil([&] { return workspace.runningApplication(self).has_value(); }, 60s);
    windows.unlist();
    waitUntil([&] { return !workspace.runningApplication(self).has_value(); }, 60s);
    return stands.longest();
}
constexpr qint64 kNamingStandTimes = 10;

// A burst listing thousands of programs, each window of a process of its own: the workspace names every one
// of them (their files and the catalog are looked at for that) off the main loop, which keeps turning; the
// names were once worked out on the main loop, which then stood for seconds and kept the app's end waiting.
TEST_F(ClientListBurstTest, TheWorkspaceNamesThousandsOfProgramsWithoutHoldingTheLoop) {
    // As many installed apps as a desktop has, none of them the burst's programs.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    std::filesystem::create_directories(data.path().toStdString() + "/applications");
    for (int i = 0; i < 600; ++i)
        std::ofstream(data.path().toStdString() + "/applications/org.example.App" + std::to_string(i) +
                      ".desktop")
            << "[Desktop Entry]\nType=Application\nName=App " << i << "\nExec=app-" << i
            << " %U\nStartupWMClass=AppWindow" << i << "\n";
    XdgAppCatalog catalog({data.path().toStdString()});
    auto session = X11Session::open({}, X11Session::qtPixelRatio(), catalog);
    ASSERT_TRUE(session);
    QtMainLoop loop;
    const qint64 bare = plainBurstStand(loop, *session);
    ListedWindowBurst windows(kWindows, true);
    ASSERT_TRUE(windows);
    X11Workspace workspace(loop, *session);
    LoopStandWatch stands;
    windows.burst(kChanges);
    const auto last = static_cast<std::int32_t>(ListedWindowBurst::kFirstProgram + kWindows - 1);
    EXPECT_TRUE(waitUntil([&] { return workspace.runningApplication(last).has_value(); }, 60s))
        << "the last program listed never ran";
    const auto app = workspace.runningApplication(last);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->appId, "Burst" + std::to_string(kWindows - 1));
    EXPECT_EQ(app->name, "Burst" + std::to_string(kWindows - 1));
    windows.unlist();
    EXPECT_TRUE(waitUntil([&] { return !workspace.runningApplication(last).has_value(); }, 60s));
    std::printf("the loop stood at most %lld ms while %d programs were named, %lld ms for one program's\n",
                (long long)stands.longest(), kWindows, (long long)bare);
    // Named off the main loop, the loop stands up to three and a half times as long as for the same burst of
    // one program's windows (72-128 ms against 36 quiet, 122-132 against 80 on four busy cores); ten times
    // that leaves room, where names worked out on the main loop stood for seconds.
    EXPECT_LT(stands.longest(), kNamingStandTimes * bare) << "the loop stood " << stands.longest()
                                                          << " ms while the programs were named, against "
                                                          << bare << " ms for one program's windows";
}

// A work-area change with a few hundred windows listed ahead of the panel: every strut is read again, a few
// hundred windows a reading, and every set of screens published meanwhile keeps the panel, at ratios 1 and 2.
TEST_F(ClientListBurstTest, TheScreensKeepTheirPanelWhileTheStrutsOfALongListAreReadAgain) {
    const double panel = panelHeight();
    constexpr std::uint32_t kReserved = 30;
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        TestSession session([ratio] { return ratio; });
        ASSERT_TRUE(session);
        ListedWindowBurst windows(x11::ListedClients::kLookUpsPerReading + 144);
        ASSERT_TRUE(windows);
        windows.listAhead();
        QtMainLoop loop;
        X11Screens screens(*session);
        const auto insets = [&] {
            const auto list = screens.screens();
            const auto& s = list.at(0);
            return std::pair{s.frame.maxY() - s.visibleFrame.maxY(), s.visibleFrame.minY() - s.frame.minY()};
        };
        ASSERT_NEAR(insets().first, panel / ratio, 0.01);
        std::vector<double> panels;
        auto published = screens.parametersChanged().sink([&](int) { panels.push_back(insets().first); });

        windows.reserveBottom(kReserved);
        EXPECT_TRUE(waitUntil([&] { return std::abs(insets().second - kReserved / ratio) < 0.01; }))
            << "the screens never took the new strut";
        ASSERT_FALSE(panels.empty());
        for (std::size_t i = 0; i < panels.size(); ++i)
            EXPECT_NEAR(panels[i], panel / ratio, 0.01) << "publication " << i << " of " << panels.size();
        windows.unlist();
    }
}

}  // namespace
}  // namespace velaro::e2e
