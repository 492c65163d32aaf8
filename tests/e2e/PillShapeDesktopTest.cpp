// The real app in the pill shape on the test desktop, at one and at two pixels a point: on the panel's row
// the band is cut to a short capsule around the tray and the clock beside it (however wide), with room on
// both sides of them, not drawn across the screen nor over a task list or a clock across free space,
// wherever the panel puts its tray, held still while the panel reloads or restarts, and the whole band on a
// panel that gives up its tray. The panel keeps its size in pixels at every scale the app draws at, so at
// two pixels a point its 28 px are 14 points.
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/E2eSupport.h"
#include "e2e/TrayApp.h"
#include "platform/linux/XcbUtil.h"

namespace velaro::e2e {
namespace {

const QColor kWindow(0xc8, 0x3c, 0x28);

// Where the clock sits: right before the tray, right after it, or apart from it (across free space or a task
// list), when the capsule wraps the tray alone.
enum class ClockPlace { before, after, apart };

// The panel's items in tint2's letters (S tray, C clock, T task list, F free space) and where its clock sits.
struct Layout {
    QString items;
    ClockPlace clock;
};
// The tray at the panel's left end with the clock after it, and the tray at its right end after the clock.
// The desktop's own order puts the tray right before the clock.
const Layout kTrayFirst{QStringLiteral("SC"), ClockPlace::after};
const Layout kTrayLast{QStringLiteral("FCS"), ClockPlace::before};

// Solid style in the colour sampled below the panel, the pill shape with its default look, the tour done.
QByteArray pillSettings() {
    const QByteArray pill = QByteArray(R"({"shapeMode": "Pill"})").toBase64();
    return R"({"onboardingStep": 4, "menuBarStyle": "solid", "autoSampleColor": true, "cornerSettings": {"$data": ")" +
           pill + R"("}})";
}

bool tinted(const QImage& shot, int x, int y) {
    return closeTo(shot.pixelColor(x, y), kWindow, 40);
}

// The rows of the panel the band tints in column x.
int rowsAt(const QImage& shot, int x, int top, int panel) {
    int rows = 0;
    for (int y = top; y < top + panel; ++y) rows += tinted(shot, x, y) ? 1 : 0;
    return rows;
}

// The room a status item keeps on either side of what it shows, in points: the capsule leaves at least that
// before the first thing it wraps and after the last, unless the screen's edge comes first.
constexpr int kItemRoom = 10;
// What the capsule's antialiased, stroked ends and the glyphs' faint edges may take from that room, in
// device pixels.
constexpr int kEdgeSlack = 2;

// The runs of the panel's columns on the monitor that hold light glyphs (the clock's, a task's title) or
// light parts of an icon, leaving out the tray's icon: runs broken by fewer than `join` columns are one.
std::vector<std::pair<int, int>> lightRuns(const QImage& shot, const QRect& monitor, const QRect& icon,
                                           int panel, int join) {
    std::vector<std::pair<int, int>> runs;
    for (int x = monitor.left(); x <= monitor.right(); ++x) {
        if (x >= icon.left() && x <= icon.right()) continue;
        for (int y = monitor.top(); y < monitor.top() + panel; ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                if (!runs.empty() && x - runs.back().second < join)
                    runs.back().second = x;
                else
                    runs.emplace_back(x, x);
                break;
            }
        }
    }
    return runs;
}

// Why the panel's row shows no capsule wrapping the tray's icon and the clock where it sits beside it; empty
// when it does. The capsule is short, tints a good part of the panel's height at both ratios, holds the icon
// in its full-height middle, leaves room on both sides of what it wraps but ends within a few times that
// room (so it takes in no task list or clock across free space), ends rounded on both sides (the screen's
// edge does not cut it flat), and leaves the rest of the panel bare. Where an opaque tray window of the
// panel's covers the capsule's right end and the icon from x `coveredFrom`, the capsule runs under it from
// the clock before it, rounded at its left end.
std::string capsuleFault(const QImage& shot, const QRect& monitor, const QRect& icon, int panel, int ratio,
                         ClockPlace clock, const std::optional<QRect>& taskButton, int join,
                         std::optional<int> coveredFrom = std::nullopt) {
    const int top = monitor.top(), row = top + panel / 2;
    int first = -1, last = -1, count = 0;
    for (int x = monitor.left(); x <= monitor.right(); ++x) {
        if (tinted(shot, x, row)) {
            if (first < 0) first = x;
            last = x;
            ++count;
        }
    }
    const auto at = [](int a, int b) {
        return " (x " + std::to_string(a) + " to " + std::to_string(b) + ")";
    };
    if (first < 0) return "no band on the panel's row";
    // The clock beside the tray: the nearest light drawing on its side.
    int from = icon.left(), to = icon.right();
    const auto runs = lightRuns(shot, monitor, icon, panel, join);
    if (clock != ClockPlace::apart) {
        std::optional<std::pair<int, int>> nearest;
        for (const auto& r : runs)
            if (clock == ClockPlace::after
                    ? r.first > icon.right() && (!nearest || r.first < nearest->first)
                    : r.second < icon.left() && (!nearest || r.second > nearest->second))
                nearest = r;
        if (!nearest)
            return clock == ClockPlace::after ? "no clock after the tray" : "no clock before the tray";
        from = std::min(from, nearest->first);
        to = std::max(to, nearest->second);
    }
    if (last - first >= monitor.width() / 4) return "the band is no capsule" + at(first, last);
    const std::string wrapped = clock == ClockPlace::apart ? " the tray" : " the tray and clock";
    // The clock's glyphs may cover the panel's rows right up to the tray window: the capsule reaches it when
    // a column before it is tinted above and below them, as far apart as a good part of the panel's height.
    const auto reaches = [&](int x) {
        for (int at = x - kEdgeSlack; at <= x; ++at) {
            int high = -1, low = -1;
            for (int y = top; y < top + panel; ++y)
                if (tinted(shot, at, y)) {
                    if (high < 0) high = y;
                    low = y;
                }
            if (high >= 0 && low - high >= panel / 3) return true;
        }
        return false;
    };
    if (coveredFrom && (first > from || !reaches(*coveredFrom - 1)))
        return "the capsule" + at(first, last) + " leaves out part of the clock before the tray window" +
               at(from, *coveredFrom - 1);
    if (!coveredFrom && (first > from || last <= to))
        return "the capsule" + at(first, last) + " leaves out part of" + wrapped + at(from, to);
    // The room reaches as far as the screen's edge, or the task list's button (the panel spaces its items in
    // pixels, the room is points), which the capsule never runs onto.
    const int room = kItemRoom * ratio;
    int roomBefore = std::min(room, from - monitor.left());
    int roomAfter = std::min(room, monitor.right() - to);
    if (taskButton && taskButton->left() > to) {
        roomAfter = std::min(roomAfter, taskButton->left() - to - 1);
        if (last >= taskButton->left() + kEdgeSlack)
            return "the capsule" + at(first, last) + " runs onto the task list from x " +
                   std::to_string(taskButton->left());
    }
    if (taskButton && taskButton->right() < from) {
        roomBefore = std::min(roomBefore, from - taskButton->right() - 1);
        if (first <= taskButton->right() - kEdgeSlack)
            return "the capsule" + at(first, last) + " runs onto the task list up to x " +
                   std::to_string(taskButton->right());
    }
    if (from - first < roomBefore - kEdgeSlack || (!coveredFrom && last - to < roomAfter - kEdgeSlack))
        return "the capsule" + at(first, last) + " leaves less than " + std::to_string(room) + " px beside" +
               wrapped + at(from, to);
    // The default padding and offsets keep 22 points before what the capsule wraps and 12 after it.
    if (from - first > 5 * room / 2 || (!coveredFrom && last - to > 5 * room / 2))
        return "the capsule" + at(first, last) + " reaches past" + wrapped + at(from, to);
    if (count <= (last - first) / 3) return "the capsule is mostly bare";
    int most = 0;
    for (int x = first; x <= last; ++x) most = std::max(most, rowsAt(shot, x, top, panel));
    if (most < panel / 3) return "the capsule is too thin: " + std::to_string(most) + " rows";
    if (!coveredFrom && rowsAt(shot, icon.left() - 1, top, panel) < most - 2)
        return "the icon sits in the capsule's end";
    if (rowsAt(shot, first, top, panel) > most * 2 / 3 ||
        (!coveredFrom && rowsAt(shot, last, top, panel) > most * 2 / 3))
        return "an end of the capsule is cut flat" + at(first, last);
    const int bare = first > monitor.center().x() ? monitor.left() + monitor.width() / 3
                                                  : monitor.left() + monitor.width() * 2 / 3;
    if (tinted(shot, bare, row)) return "the rest of the panel is tinted";
    return {};
}

// The most columns the band tints in one of the panel's rows on the monitor, read from the server now; -1,
// with why in `fault`, when they cannot be read. More than half the monitor's is the band across the bar
// instead of a capsule; none is no pill at all.
int mostTintedNow(const QRect& monitor, int panel, std::string* fault) {
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x ? x->connection() : nullptr;
    if (!c) {
        *fault = "no connection to the X server";
        return -1;
    }
    const auto image = x11::own(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                      std::int16_t(monitor.x()), std::int16_t(monitor.y()), std::uint16_t(monitor.width()),
                      std::uint16_t(panel), ~0u),
        nullptr));
    const int width = monitor.width();
    // The test desktops run at depth 24, 32 bits a pixel: blue, green, red, unused.
    if (!image || xcb_get_image_data_length(image.get()) < width * panel * 4) {
        *fault = "no picture of the panel";
        return -1;
    }
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    int most = 0;
    for (int y = 0; y < panel; ++y) {
        int tinted = 0;
        for (const std::uint32_t* p = pixels + y * width; p < pixels + (y + 1) * width; ++p)
            tinted += closeTo(QColor::fromRgb(*p), kWindow, 40) ? 1 : 0;
        most = std::max(most, tinted);
    }
    return most;
}

// The longest the strip may show no pill while the panel is renewed: a moment of the pill moving, never the
// band hidden until the panel is back.
constexpr qint64 kLongestWithoutPillMs = 150;

// A clock that shows the date, wider than a clock of the time alone.
const QString kDateClock = QStringLiteral("%a %d %b %Y  %H:%M");

class PillShapeDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELARO_REQUIRE_DESKTOP();
        panel = panelHeight();
        ASSERT_GT(panel, 0);
    }
    // Every test starts on the desktop's own panel (the tests' environment brings it back); one that changed
    // it gives it back as it ends.
    void TearDown() override {
        QString why;
        if (panelChanged) {
            EXPECT_TRUE(resetPanel(&why)) << why.toStdString();
        }
    }

    // Reloads the test desktop's panel as an edit of its settings does (SIGUSR1), or ends it and starts
    // another, with its items in the order `items` (the usual order when empty); the usual panel comes back
    // when the test ends. A restart with `program` "polybar" starts polybar in tint2's place.
    bool renewPanel(const QString& how, const QString& items, QString* why, const QString& clock = {},
                    const QString& program = {}) {
        QStringList arguments{how + QStringLiteral("-panel")};
        if (!items.isEmpty()) arguments << QStringLiteral("--items") << items;
        if (!clock.isEmpty()) arguments << QStringLiteral("--clock") << clock;
        if (!program.isEmpty()) arguments << QStringLiteral("--panel") << program;
        panelChanged = true;
        const auto r = run(sourceDir() + QStringLiteral("/scripts/desktop-session"), arguments,
                           std::chrono::seconds(60));
        if (r.exitCode != 0) *why = r.describe();
        onPolybar = r.exitCode == 0 ? program == QStringLiteral("polybar") : onPolybar;
        return r.exitCode == 0;
    }

    // polybar's tray window, opaque and laid over its bar, and the app's icon among those it holds (the one
    // whose window the app's process made), as the server places them; absent while it holds none of the
    // app's. (xdotool counts the icon's offset in the tray window twice.)
    struct TrayWindow {
        QRect window, icon;
        xcb_window_t iconWindow = XCB_WINDOW_NONE;
    };
    static std::optional<TrayWindow> polybarTray(const TrayApp& app) {
        auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x ? x->connection() : nullptr;
        if (!c) return std::nullopt;
        const auto geometry = [&](xcb_window_t w) -> std::optional<QRect> {
            const auto g = x11::own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
            if (!g) return std::nullopt;
            return QRect(g->x, g->y, g->width, g->height);
        };
        const auto found = run(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), QStringLiteral("^Polybar tray window$")});
        for (const auto& id : QString::fromLatin1(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto tray = xcb_window_t(id.trimmed().toUInt());
            const auto window = geometry(tray);  // a child of the root
            const auto tree = x11::own(xcb_query_tree_reply(c, xcb_query_tree(c, tray), nullptr));
            if (!window || !tree) continue;
            const xcb_window_t* icons = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                if (cardinalProperty("_NET_WM_PID", icons[i]) != std::vector<uint32_t>{app.pid().toUInt()})
                    continue;
                if (const auto icon = geometry(icons[i]))
                    return TrayWindow{*window, icon->translated(window->topLeft()), icons[i]};
            }
        }
        return std::nullopt;
    }

    // Restarts polybar as renewPanel does and says whether it put `icon` on the root on the way: polybar's
    // save-set maps its icons there as it ends, their program destroys them at once, and the compositor
    // aborts on such a window. Another connection watches the root's children throughout.
    bool restartPolybarLeavingTheRootAlone(xcb_window_t icon, QString* why) {
        const auto watch = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>(
            xcb_connect(nullptr, nullptr), &xcb_disconnect);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch.get())).data->root;
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(watch.get(), root, XCB_CW_EVENT_MASK, &events);
        std::free(xcb_get_input_focus_reply(watch.get(), xcb_get_input_focus(watch.get()), nullptr));
        const bool restarted = renewPanel(QStringLiteral("restart"), {}, why, {}, QStringLiteral("polybar"));
        std::free(xcb_get_input_focus_reply(watch.get(), xcb_get_input_focus(watch.get()), nullptr));
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(watch.get())) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                mapped = mapped || reinterpret_cast<xcb_map_notify_event_t*>(event)->window == icon;
            std::free(event);
        }
        if (restarted && mapped) *why = QStringLiteral("polybar's end mapped the app's icon on the root");
        return restarted && !mapped;
    }

    // Renews the panel as renewPanel does while reading its rows as fast as the server answers, from the
    // moment it is asked until 1.5 s after the new panel holds its strut and tray; why a reading showed the
    // band across the bar, or readings showed no pill for longer than kLongestWithoutPillMs, and when; empty
    // when none did.
    std::string faultWhileRenewing(const QString& how, const QString& items) {
        panelChanged = true;
        QProcess script;
        script.start(sourceDir() + QStringLiteral("/scripts/desktop-session"),
                     {how + QStringLiteral("-panel"), QStringLiteral("--items"), items});
        QElapsedTimer since;
        since.start();
        std::optional<qint64> renewed, bareFrom;
        std::string fault;
        // A stretch without the pill is what the readings saw: from the first that shows none to the last
        // before one that shows it again. The time until that next reading is not counted: on a loaded machine
        // the test itself may not run for hundreds of milliseconds, and the moment of the pill moving that a
        // reading caught just before such a pause would count as the whole pause.
        qint64 bareTo = 0, longestBare = 0, longestBareFrom = 0, previous = 0, widestGap = 0;
        int readings = 0;
        for (; !renewed || since.elapsed() < *renewed + 1500; ++readings) {
            if (!renewed && script.state() == QProcess::NotRunning) renewed = since.elapsed();
            if (since.elapsed() > 60'000) return "the panel was not renewed within 60 s";
            std::string why;
            const int most = mostTintedNow(monitor, panel, &why);
            const qint64 at = since.elapsed();
            if (most > monitor.width() / 2) why = std::to_string(most) + " columns of a row tinted";
            if (fault.empty() && !why.empty()) fault = why + " at " + std::to_string(at) + " ms";
            if (most == 0) bareTo = at, bareFrom = bareFrom.value_or(at);
            if (bareFrom && (most != 0 || (renewed && at >= *renewed + 1500))) {
                if (bareTo - *bareFrom > longestBare) longestBare = bareTo - *bareFrom, longestBareFrom = *bareFrom;
                bareFrom.reset();
            }
            widestGap = std::max(widestGap, at - previous);
            previous = at;
            QCoreApplication::processEvents();
        }
        std::cout << readings << " readings of the panel's rows through a panel " << how.toStdString()
                  << " with items " << items.toStdString() << ", the longest without the pill " << longestBare
                  << " ms, the widest gap between readings " << widestGap << " ms" << '\n';
        if (fault.empty() && longestBare > kLongestWithoutPillMs)
            fault = "no pill for " + std::to_string(longestBare) + " ms from " +
                    std::to_string(longestBareFrom) + " ms";
        if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
            return "the panel script failed: " + script.readAllStandardError().toStdString();
        return fault;
    }

    // The test's window below the panel's rows, not under them: a maximised one takes them whenever the panel
    // is gone for a moment, in the band's colour.
    void placeWindowBelowPanel() {
        window->widget().showNormal();
        window->widget().setGeometry(monitor.adjusted(0, panel, 0, 0));
    }

    // The app at `ratio` pixels a point through reloads and a restart of the panel with the tray first, last
    // and between a task list and the clock, several times each: no reading of the panel's rows shows the
    // band across the bar, the pill is never gone for longer than a moment, and the capsule is back around
    // the tray after each.
    void expectThePillThroughRenewals(int ratio) {
        const QString reload = QStringLiteral("reload"), restart = QStringLiteral("restart");
        const std::pair<QString, Layout> renewals[] = {{reload, kTrayFirst},
                                                       {reload, {QStringLiteral("CS"), ClockPlace::before}},
                                                       {reload, kTrayFirst},
                                                       {reload, {QStringLiteral("CS"), ClockPlace::before}},
                                                       {reload, {QStringLiteral("STC"), ClockPlace::apart}},
                                                       {reload, {QStringLiteral("STC"), ClockPlace::apart}},
                                                       {reload, {QStringLiteral("TCS"), ClockPlace::before}},
                                                       {restart, {QStringLiteral("TCS"), ClockPlace::before}},
                                                       {reload, {QStringLiteral("TSC"), ClockPlace::after}},
                                                       {reload, {QStringLiteral("TSC"), ClockPlace::after}}};
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        placeWindowBelowPanel();
        expectCapsule(app, QStringLiteral("e2e-pill-steady-ratio%1.png").arg(ratio));
        for (const auto& [how, layout] : renewals) {
            SCOPED_TRACE(testing::Message()
                         << "a panel " << how.toStdString() << " with items " << layout.items.toStdString());
            EXPECT_EQ(faultWhileRenewing(how, layout.items), "");
            ASSERT_TRUE(waitUntil([&] { return app.iconNow().has_value(); }, std::chrono::seconds(20)))
                << "the app's icon never docked in the new panel";
            expectCapsule(app, QStringLiteral("e2e-pill-renewed-%1-ratio%2.png").arg(layout.items).arg(ratio),
                          layout.clock, layout.items.contains(QLatin1Char('T')));
        }
    }

    // The app at `ratio` pixels a point over a maximised window on the tray's monitor. One window serves
    // every launch of a test: a window swapped for another leaves the top of the screen without one for a
    // moment (the old one gone before the window manager maps the new), and the app rightly hides the band
    // until a window fills the top again, while the test reads it.
    void launch(TrayApp& app, int ratio) {
        appRatio = ratio;
        app.setEnvironment(QStringLiteral("QT_SCALE_FACTOR"), QString::number(ratio));
        QString why;
        ASSERT_TRUE(app.launch(pillSettings(), &why)) << why.toStdString();
        QScreen* trayScreen = QGuiApplication::screenAt(app.icon().center());
        ASSERT_TRUE(trayScreen) << "the tray icon lies on no monitor";
        monitor = trayScreen->geometry();
        if (!window) {
            window = std::make_unique<SolidWindow>(kWindow);
            window->widget().windowHandle()->setScreen(trayScreen);
            window->widget().setGeometry(monitor);
        }
        window->widget().showMaximized();
    }

    // Waits for the capsule around the app's icon where the panel has it now, and the clock where it sits
    // beside the icon; `shotName` keeps the last screenshot in the build directory. The reveal rises from
    // the band's bottom: the whole capsule is waited for, not only its middle.
    // With `tasks`, the panel shows a task list, where the test's window has its button. Returns the last
    // screenshot.
    QImage expectCapsule(const TrayApp& app, const QString& shotName, ClockPlace clock = ClockPlace::after,
                         bool tasks = false) {
        std::string fault = "the app's icon is in no tray";
        const QImage shot = screenshotWhen(
            [&](const QImage& s) {
                fault = capsuleFaultIn(s, app, clock, tasks);
                return fault.empty();
            },
            std::chrono::seconds(20));
        shot.save(buildDir() + QLatin1Char('/') + shotName);
        EXPECT_EQ(fault, "") << "see " << shotName.toStdString();
        return shot;
    }

    // As expectCapsule, and then the capsule stays so for `seconds`, in every screenshot taken meanwhile: no
    // capsule seen for a moment before the status area is read (the reveal, a reading of the icons alone)
    // passes for the one wrapping the clock.
    // Every screenshot's colours of the test's window right below the panel and of the capsule, in the
    // column of the room the capsule keeps before what it wraps, are kept: a failure shows whether the
    // window under the panel changed (a flash between two screenshots shows in the band that follows it)
    // and keeps its last screenshots.
    void expectCapsuleToHold(const TrayApp& app, const QString& shotName, ClockPlace clock, int seconds) {
        const QImage seen = expectCapsule(app, shotName, clock);
        const int row = monitor.top() + panel / 2;
        int probe = monitor.left();
        while (probe < monitor.right() && !tinted(seen, probe, row)) ++probe;
        probe += kItemRoom * appRatio / 2;
        const QPoint inBand(probe, row), belowPanel(probe, monitor.top() + panel + 2);
        QElapsedTimer since;
        since.start();
        std::vector<std::string> trace;
        std::vector<QImage> last;  // the latest screenshots, the newest at the back
        for (int shots = 0; since.elapsed() < seconds * 1000; ++shots) {
            const QImage shot = screenshot();
            trace.push_back(std::to_string(since.elapsed()) + " ms: window " +
                            shot.pixelColor(belowPanel).name().toStdString() + ", band " +
                            shot.pixelColor(inBand).name().toStdString());
            last.push_back(shot);
            if (last.size() > 4) last.erase(last.begin());
            if (const auto fault = capsuleFaultIn(shot, app, clock, false); !fault.empty()) {
                ADD_FAILURE() << fault << " " << since.elapsed() << " ms after the capsule was seen; see "
                              << keepHold(shotName, last, trace);
                return;
            }
            QCoreApplication::processEvents();
        }
        std::cout << "the capsule held through " << trace.size() << " screenshots" << '\n';
    }

    // Keeps a failed hold's latest screenshots (`<name>`, the one before as `<name>-1.png` and so on) and its
    // trace (`<name>.txt`) in the build directory; says where, with the trace's last lines.
    static std::string keepHold(const QString& shotName, const std::vector<QImage>& shots,
                                const std::vector<std::string>& trace) {
        const QString base = buildDir() + QLatin1Char('/') + shotName;
        for (std::size_t back = 0; back < shots.size(); ++back) {
            QString name = base;
            if (back > 0) name.replace(QStringLiteral(".png"), QStringLiteral("-%1.png").arg(back));
            shots[shots.size() - 1 - back].save(name);
        }
        QFile file(base + QStringLiteral(".txt"));
        std::string tail;
        if (file.open(QIODevice::WriteOnly))
            for (std::size_t i = 0; i < trace.size(); ++i) {
                file.write((trace[i] + '\n').c_str());
                if (i + 12 >= trace.size()) tail += "\n  " + trace[i];
            }
        return shotName.toStdString() + " (and the screenshots before it), the colours of each:" + tail;
    }

    // Why `shot` shows no capsule around the app's icon where the panel has it now and the clock where it
    // sits beside it; empty when it does.
    std::string capsuleFaultIn(const QImage& shot, const TrayApp& app, ClockPlace clock, bool tasks) {
        const auto tray = onPolybar ? polybarTray(app) : std::nullopt;
        const auto icon = onPolybar ? (tray ? std::optional(tray->icon) : std::nullopt) : app.iconNow();
        const auto covered = tray ? std::optional(tray->window.left()) : std::nullopt;
        return icon ? capsuleFault(shot, monitor, *icon, panel, appRatio, clock,
                                   tasks ? taskButton() : std::nullopt, clockJoin, covered)
                    : "the app's icon is in no tray";
    }

    // The panel renewed, the app's icon docks in it again and the capsule follows it there, with no setting
    // touched; prints how long the capsule took after the icon was back.
    void expectCapsuleAfter(const QString& how, const Layout& layout, const TrayApp& app,
                            const QString& shotName, const QString& clock = {}) {
        SCOPED_TRACE(testing::Message()
                     << "after a panel " << how.toStdString() << " with items " << layout.items.toStdString()
                     << " and clock " << clock.toStdString());
        QString why;
        ASSERT_TRUE(renewPanel(how, layout.items, &why, clock)) << why.toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.iconNow().has_value(); }, std::chrono::seconds(20)))
            << "the app's icon never docked in the new panel";
        QElapsedTimer sinceIcon;
        sinceIcon.start();
        expectCapsule(app, shotName, layout.clock, layout.items.contains(QLatin1Char('T')));
        std::cout << "the capsule was back " << sinceIcon.elapsed() << " ms after the icon, after a panel "
                  << how.toStdString() << '\n';
    }

    // The app started at one and at two pixels a point in turn, each time with its capsule; the screenshots
    // are kept as `<shotName>-ratio<n>.png`.
    void expectCapsuleAtBothRatios(const QString& shotName, ClockPlace clock = ClockPlace::after) {
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
            TrayApp app;
            ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
            expectCapsule(app, QStringLiteral("%1-ratio%2.png").arg(shotName).arg(ratio), clock);
        }
    }

    // Where the panel's task list shows the test's window: the place the panel gives the window.
    std::optional<QRect> taskButton() const {
        const auto g = cardinalProperty("_NET_WM_ICON_GEOMETRY", std::uint32_t(window->widget().winId()));
        if (g.size() < 4 || g[2] == 0) return std::nullopt;
        return QRect(int(std::int32_t(g[0])), int(std::int32_t(g[1])), int(g[2]), int(g[3]));
    }

    int panel = 0;
    // The widest break within the clock's drawing, in device pixels: the two spaces of the date clock are
    // wider than those of the time alone.
    int clockJoin = 8;
    int appRatio = 1;  // the pixels a point the app was launched at
    bool panelChanged = false;
    bool onPolybar = false;  // polybar runs in tint2's place
    QRect monitor;
    std::unique_ptr<SolidWindow> window;
};

TEST_F(PillShapeDesktopTest, AtOneAndTwoPixelsAPointTheCapsuleWrapsTheTrayAndClock) {
    expectCapsuleAtBothRatios(QStringLiteral("e2e-pill"));
}

TEST_F(PillShapeDesktopTest,
       WithTheTrayFirstOrLastOnThePanelTheCapsuleWrapsItAndTheClockAtOneAndTwoPixelsAPoint) {
    QString why;
    for (const Layout& layout : {kTrayFirst, kTrayLast}) {
        SCOPED_TRACE(testing::Message() << "panel items " << layout.items.toStdString());
        ASSERT_TRUE(renewPanel(QStringLiteral("restart"), layout.items, &why)) << why.toStdString();
        expectCapsuleAtBothRatios(QStringLiteral("e2e-pill-") + layout.items, layout.clock);
    }
}

TEST_F(PillShapeDesktopTest, ThePillFollowsThePanelThroughAReloadAndARestartAtOneAndTwoPixelsAPoint) {
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        expectCapsule(app, QStringLiteral("e2e-pill-before-reload-ratio%1.png").arg(ratio));
        // The panel is ended and started again with the tray last; then an edit of its settings puts the
        // tray first, and the panel reloads.
        expectCapsuleAfter(QStringLiteral("restart"), kTrayLast, app,
                           QStringLiteral("e2e-pill-restarted-ratio%1.png").arg(ratio));
        expectCapsuleAfter(QStringLiteral("reload"), kTrayFirst, app,
                           QStringLiteral("e2e-pill-reloaded-ratio%1.png").arg(ratio));
    }
}

// The panel edited into each layout in turn, reloading each time as an edit does: the tray first with the
// clock at the panel's far end, with a task list (the test's window has its button) between them, and with
// the clock beside the tray and the task list after it; the tray right before the clock; the clock right
// before the tray.
TEST_F(PillShapeDesktopTest,
       OnEveryPanelLayoutTheCapsuleWrapsTheTrayAndOnlyAClockBesideItAtOneAndTwoPixelsAPoint) {
    const Layout layouts[] = {{QStringLiteral("SFC"), ClockPlace::apart},
                              {QStringLiteral("STC"), ClockPlace::apart},
                              {QStringLiteral("SCT"), ClockPlace::after},
                              {QStringLiteral("SC"), ClockPlace::after},
                              {QStringLiteral("CS"), ClockPlace::before}};
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        for (const auto& layout : layouts)
            expectCapsuleAfter(QStringLiteral("reload"), layout, app,
                               QStringLiteral("e2e-pill-%1-ratio%2.png").arg(layout.items).arg(ratio));
    }
}

// As the panel reloads or restarts (an edit of its settings, a layout move), its tray is gone for a while and
// then the panel itself; the strip keeps the capsule where it was until the panel and its tray are back,
// never hides it for longer than a moment and never shows the band across the bar. The panel's rows are read
// as fast as the server answers through each renewal, with the tray first, last and between a task list and
// the clock.
TEST_F(PillShapeDesktopTest, ThroughAPanelReloadThePillHoldsStillAndNeverTurnsIntoTheBarAtOnePixelAPoint) {
    expectThePillThroughRenewals(1);
}

TEST_F(PillShapeDesktopTest, ThroughAPanelReloadThePillHoldsStillAndNeverTurnsIntoTheBarAtTwoPixelsAPoint) {
    expectThePillThroughRenewals(2);
}

// A clock that shows the date is wider than one of the time alone: the capsule wraps it beside the tray
// wherever the panel puts the tray, and still never the task list.
TEST_F(PillShapeDesktopTest,
       AClockShowingTheDateBesideTheTrayIsWrappedWhateverItsWidthAtOneAndTwoPixelsAPoint) {
    const Layout layouts[] = {kTrayFirst,
                              {QStringLiteral("CS"), ClockPlace::before},
                              {QStringLiteral("TSC"), ClockPlace::after},
                              {QStringLiteral("TCS"), ClockPlace::before}};
    clockJoin = 16;
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        for (const auto& layout : layouts)
            expectCapsuleAfter(QStringLiteral("reload"), layout, app,
                               QStringLiteral("e2e-pill-date-%1-ratio%2.png").arg(layout.items).arg(ratio),
                               kDateClock);
    }
}

// A panel that gives up its tray leaves the pill nothing to wrap: once the tray had its time to come back,
// the strip shows the whole band again, as for a panel that never had one; a tray back on it brings the
// capsule back.
TEST_F(PillShapeDesktopTest, APanelWithoutATrayShowsTheWholeBandAtOneAndTwoPixelsAPoint) {
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        placeWindowBelowPanel();
        expectCapsule(app, QStringLiteral("e2e-pill-before-trayless-ratio%1.png").arg(ratio));
        QString why;
        ASSERT_TRUE(renewPanel(QStringLiteral("reload"), QStringLiteral("FC"), &why)) << why.toStdString();
        std::string fault;
        EXPECT_TRUE(waitUntil(
            [&] {
                fault.clear();
                return mostTintedNow(monitor, panel, &fault) > monitor.width() * 9 / 10;
            },
            std::chrono::seconds(30)))
            << "the whole band never came back " << fault;
        expectCapsuleAfter(QStringLiteral("reload"), kTrayFirst, app,
                           QStringLiteral("e2e-pill-tray-back-ratio%1.png").arg(ratio));
    }
}

// polybar as a new user sets it up: a clear bar that draws its clock, and the tray after it in a window of
// its own laid over the bar, opaque, which covers the capsule's right end. The capsule wraps the whole clock
// from its first column on and runs under the tray window, at both ratios and again after polybar restarts.
TEST_F(PillShapeDesktopTest, OnPolybarTheCapsuleWrapsTheWholeClockBeforeItsTrayAtOneAndTwoPixelsAPoint) {
    QString why;
    ASSERT_TRUE(renewPanel(QStringLiteral("restart"), {}, &why, {}, QStringLiteral("polybar")))
        << why.toStdString();
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(testing::Message() << ratio << " pixels a point");
        TrayApp app;
        ASSERT_NO_FATAL_FAILURE(launch(app, ratio));
        expectCapsuleToHold(app, QStringLiteral("e2e-pill-polybar-ratio%1.png").arg(ratio),
                            ClockPlace::before, 3);
        const auto docked = polybarTray(app);
        ASSERT_TRUE(docked) << "the app's icon is in no tray";
        ASSERT_TRUE(restartPolybarLeavingTheRootAlone(docked->iconWindow, &why)) << why.toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.iconNow().has_value(); }, std::chrono::seconds(20)))
            << "the app's icon never docked in the new panel";
        expectCapsuleToHold(app, QStringLiteral("e2e-pill-polybar-restarted-ratio%1.png").arg(ratio),
                            ClockPlace::before, 3);
    }
}

TEST_F(PillShapeDesktopTest, OnTwoMonitorsTheCapsuleWrapsTheTrayOnItsMonitorAtOneAndTwoPixelsAPoint) {
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the two-monitor desktop (desktop-session start --dual)";
    expectCapsuleAtBothRatios(QStringLiteral("e2e-pill-two-monitors"));
}

}  // namespace
}  // namespace velaro::e2e
