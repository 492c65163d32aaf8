// Top panels as the capability probe sees them, at pixel ratios 1 and 2: docks of the test's own making on the
// test desktop (one that paints its own background is named once in the log and by the capability, whatever
// its window's depth; a clear one of 32 bits is not; a panel that turns clear or opaque again is looked at
// anew), polybar with an opaque background and with its usual clear one, and a display of the test's own
// without a compositor or a top panel (no top panel is named as such; no panel is named without a compositor,
// though one is named as soon as a compositor runs).
#include <xcb/xcb.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/QtMainLoop.h"
#include "e2e/E2eSupport.h"
#include "e2e/TestSession.h"
#include "platform/linux/X11ListedClients.h"
#include "platform/linux/X11Permissions.h"
#include "platform/linux/XcbUtil.h"
#include "support/LogCapture.h"

namespace velaro::e2e {
namespace {

constexpr int kPanelHeight = 28;
// polybar's example colours paint its bar in this: a pixel of 32 bits, and the same colour in 24.
constexpr std::uint32_t kOpaqueBackground = 0xff282a2e;
constexpr std::uint32_t kOpaqueBackground24 = 0x282a2e;

// The first visual of the depth the screen offers; 0 when it offers none.
xcb_visualid_t visualOfDepth(const xcb_screen_t& screen, std::uint8_t depth) {
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
        if (d.data->depth == depth && xcb_depth_visuals_length(d.data) > 0)
            return xcb_depth_visuals(d.data)->visual_id;
    return 0;
}

// A panel on a connection of its own: a dock 400 × 28 px at the screen's top (or bottom), reserving those rows
// with a strut, of 24 bits (it paints its own background) or of 32 (the compositor blends it over what lies
// beneath, clear where its background's alpha is 0), named by its class.
class TestPanel {
public:
    enum class Edge { top, bottom };

    TestPanel(x11::Connection& x, std::uint8_t depth, const std::string& name, std::uint32_t background = 0,
              Edge edge = Edge::top)
        : c_(x.get()) {
        const xcb_screen_t& s = x.screen();
        const xcb_visualid_t visual = depth == 24 ? s.root_visual : visualOfDepth(s, depth);
        if (visual == 0) return;
        const bool top = edge == Edge::top;
        const auto y = std::int16_t(top ? 0 : s.height_in_pixels - kPanelHeight);
        // A window of another depth than its parent's needs a colour map and a border of its own.
        const xcb_colormap_t colours = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colours, x.root(), visual);
        const std::uint32_t values[] = {background, 0, colours};
        xcb_create_window(c_, depth, window_, x.root(), 600, y, 400, kPanelHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
        const xcb_atom_t dock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &dock);
        std::uint32_t strut[12] = {};
        if (top) {
            strut[2] = kPanelHeight;
            strut[8] = 600, strut[9] = 999;
        } else {
            strut[3] = kPanelHeight;
            strut[10] = 600, strut[11] = 999;
        }
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, x.atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        const std::string wmClass = name + '\0' + name + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(wmClass.size()), wmClass.data());
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        made_ = true;
    }
    ~TestPanel() {
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }
    explicit operator bool() const { return made_; }
    xcb_window_t window() const { return window_; }

    // Paints the whole panel in another background, as a panel reloaded with new settings does.
    void repaint(std::uint32_t background) {
        xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &background);
        xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = xcb_generate_id(c_);
    bool made_ = false;
};

// The probe of one session, and what it answers.
struct Probe {
    TestSession& session;
    X11Permissions permissions;

    Probe(TestSession& s, MainLoop& loop) : session(s), permissions(s.session.get(), loop) {}
    std::optional<bool> clearPanel() {
        std::optional<bool> found;
        permissions.check(Capability::clearPanel, [&](bool present) { found = present; });
        return found;
    }
    bool names(const std::vector<std::string>& panels) {
        return clearPanel() == panels.empty() && !permissions.noTopPanel() &&
               permissions.panelsHidingTheBand() == panels;
    }
    // Whether the session's reading of the client list has the panel with its strut, as the probe reads it.
    bool lists(xcb_window_t window) {
        const auto* facts = session->clients().reading()->find(window);
        return facts && facts->strut.size() > 3 && (facts->strut[2] == kPanelHeight || facts->strut[3] == kPanelHeight);
    }
};

// Checks again and again while Qt's events (the panels' drawing among them) are handled for `forMs`: whether
// every answer kept to `held`.
bool holds(Probe& probe, const std::function<bool(Probe&)>& held, int forMs = 400) {
    return !waitUntil([&] { return !held(probe); }, std::chrono::milliseconds(forMs));
}

class ClearPanelDesktopTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        VELARO_REQUIRE_DESKTOP();
        const double ratio = GetParam();
        session = std::make_unique<TestSession>([ratio] { return ratio; });
        ASSERT_TRUE(*session);
        ASSERT_EQ((*session)->pixelsPerPoint(), ratio);
        x = x11::Connection::open();
        ASSERT_TRUE(x);
        probe = std::make_unique<Probe>(*session, loop);
    }
    void TearDown() override {
        probe.reset();
        if (!polybarRan) return;
        // tint2 comes back in polybar's place.
        const auto r = run(sourceDir() + QStringLiteral("/scripts/desktop-session"), {QStringLiteral("restart-panel")},
                           std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, 0) << r.describe().toStdString();
    }

    // Ends the desktop's panel and starts polybar in its place, its bar's background `background`.
    bool startPolybar(const QString& background, QString* why) {
        polybarRan = true;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELARO_POLYBAR_BACKGROUND"), background);
        const auto r = run(sourceDir() + QStringLiteral("/scripts/desktop-session"),
                           {QStringLiteral("restart-panel"), QStringLiteral("--panel"), QStringLiteral("polybar")},
                           std::chrono::seconds(60), environment);
        if (r.exitCode != 0) *why = r.describe();
        return r.exitCode == 0;
    }

    QtMainLoop loop;
    test::LogCapture log;
    std::unique_ptr<TestSession> session;
    std::unique_ptr<x11::Connection> x;
    std::unique_ptr<Probe> probe;
    bool polybarRan = false;
};

TEST_P(ClearPanelDesktopTest, APanelPaintingItsOwnBackgroundIsNamedOnceWhateverItsDepthAndAClearOneIsNot) {
    // The desktop's own panel is clear: tint2 over picom, in a window of 32 bits.
    EXPECT_TRUE(probe->names({}));
    {
        TestPanel opaque(*x, 24, "opaque-test-panel");
        ASSERT_TRUE(waitUntil([&] { return probe->lists(opaque.window()); })) << "the opaque panel was never listed";
        EXPECT_TRUE(probe->names({"opaque-test-panel"}));
        // Asked again (the tour asks every second): still named once.
        EXPECT_TRUE(probe->names({"opaque-test-panel"}));
        EXPECT_EQ(log.count("opaque-test-panel"), 1);

        // A window of 32 bits painting an opaque background hides the band as much.
        TestPanel opaqueArgb(*x, 32, "opaque-argb-test-panel", kOpaqueBackground);
        ASSERT_TRUE(opaqueArgb) << "the server offers no visual of 32 bits";
        ASSERT_TRUE(waitUntil([&] { return probe->names({"opaque-test-panel", "opaque-argb-test-panel"}); }))
            << "the opaque panel of 32 bits was never named";
        EXPECT_TRUE(holds(*probe, [](Probe& p) { return p.names({"opaque-test-panel", "opaque-argb-test-panel"}); }));
        EXPECT_EQ(log.count("opaque-argb-test-panel"), 1);
        EXPECT_EQ(log.count("32 bits"), 1);

        // Beside them, a clear panel of 32 bits is not named.
        TestPanel clear(*x, 32, "clear-test-panel");
        ASSERT_TRUE(waitUntil([&] { return probe->lists(clear.window()); })) << "the clear panel was never listed";
        EXPECT_TRUE(holds(*probe, [](Probe& p) { return p.names({"opaque-test-panel", "opaque-argb-test-panel"}); }));

        // A panel that turns clear is looked at again as it draws, and named again once it turns opaque.
        opaqueArgb.repaint(0);
        EXPECT_TRUE(waitUntil([&] { return probe->names({"opaque-test-panel"}); }))
            << "the panel turned clear and is still named";
        opaqueArgb.repaint(kOpaqueBackground);
        EXPECT_TRUE(waitUntil([&] { return probe->names({"opaque-test-panel", "opaque-argb-test-panel"}); }))
            << "the panel turned opaque again and is not named";
        EXPECT_EQ(log.count("opaque-argb-test-panel"), 2);
    }
    EXPECT_TRUE(waitUntil([&] { return probe->names({}); })) << "the opaque panels went and are still named";
    EXPECT_EQ(log.count("PERMISSIONS"), 3) << "each panel once, and the one named again once more";
    EXPECT_EQ(log.count("no top panel"), 0);
}

// polybar with the colours of its example configuration paints its bar opaque in a window of 32 bits; with the
// test desktop's clear background it is not named.
TEST_P(ClearPanelDesktopTest, PolybarWithAnOpaqueBackgroundIsNamedAndWithAClearOneIsNot) {
    QString why;
    ASSERT_TRUE(startPolybar(QStringLiteral("#282A2E"), &why)) << why.toStdString();
    EXPECT_TRUE(waitUntil([&] { return probe->names({"polybar"}); }))
        << "polybar's opaque bar was never named";
    EXPECT_TRUE(holds(*probe, [](Probe& p) { return p.names({"polybar"}); }));
    EXPECT_EQ(log.count("polybar"), 1);

    ASSERT_TRUE(startPolybar(QStringLiteral("#00000000"), &why)) << why.toStdString();
    EXPECT_TRUE(waitUntil([&] { return probe->names({}); })) << "polybar's clear bar is named";
    EXPECT_TRUE(holds(*probe, [](Probe& p) { return p.names({}); }));
    EXPECT_EQ(log.count("paints its own background"), 1);
}

// A display of the test's own: Xvfb with neither a window manager nor a compositor; the test lists its docks
// in the root's client list as a window manager does.
class OwnDisplay {
public:
    OwnDisplay() {
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!server_.waitForStarted()) return;
        QByteArray number;
        if (!waitUntil([&] {
                number += server_.readAllStandardOutput();
                return number.contains('\n');
            }))
            return;
        name_ = ":" + number.trimmed().toStdString();
        x_ = x11::Connection::open(name_.c_str());
    }
    ~OwnDisplay() {
        stopCompositor();
        x_.reset();
        server_.kill();
        server_.waitForFinished();
    }
    explicit operator bool() const { return x_ != nullptr; }
    const std::string& name() const { return name_; }
    x11::Connection& x() { return *x_; }

    void list(const std::vector<xcb_window_t>& windows) {
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, x_->root(), x_->atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, std::uint32_t(windows.size()), windows.data());
        xcb_flush(x_->get());
    }
    // Starts a compositor on the display, as the test desktop runs it; true once it owns its selection.
    bool startCompositor() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(name_));
        compositor_.setProcessEnvironment(environment);
        compositor_.setStandardOutputFile(QProcess::nullDevice());
        compositor_.setStandardErrorFile(QProcess::nullDevice());
        compositor_.start(QStringLiteral("picom"),
                          {QStringLiteral("--backend"), QStringLiteral("xrender"), QStringLiteral("--config"),
                           QStringLiteral("/dev/null")});
        const xcb_atom_t selection = x11::compositorSelection(*x_);
        return compositor_.waitForStarted() &&
               waitUntil([&] { return x11::compositorRunning(x_->get(), selection); });
    }
    void stopCompositor() {
        if (compositor_.state() == QProcess::NotRunning) return;
        compositor_.kill();
        compositor_.waitForFinished();
    }

private:
    QProcess server_;
    QProcess compositor_;
    std::string name_;
    std::unique_ptr<x11::Connection> x_;
};

TEST_P(ClearPanelDesktopTest, NoTopPanelIsNamedAndWithoutACompositorNoPanelIs) {
    OwnDisplay display;
    if (!display) GTEST_SKIP() << "no Xvfb of the test's own";
    TestSession own(display.name());
    ASSERT_TRUE(own);
    Probe bare(own, loop);

    // No panel at all, and then one at the bottom only: no screen gets a band, which is said once.
    EXPECT_EQ(bare.clearPanel(), false);
    EXPECT_TRUE(bare.permissions.noTopPanel());
    EXPECT_TRUE(bare.permissions.panelsHidingTheBand().empty());
    TestPanel bottom(display.x(), 24, "bottom-test-panel", 0, TestPanel::Edge::bottom);
    display.list({bottom.window()});
    ASSERT_TRUE(waitUntil([&] { return bare.lists(bottom.window()); })) << "the bottom panel was never listed";
    EXPECT_EQ(bare.clearPanel(), false);
    EXPECT_TRUE(bare.permissions.noTopPanel());
    EXPECT_EQ(log.count("no top panel"), 1);

    // A top panel of 24 bits without a compositor: every panel is opaque then, and only the compositor is
    // missing.
    TestPanel top(display.x(), 24, "opaque-test-panel", kOpaqueBackground24);
    display.list({bottom.window(), top.window()});
    ASSERT_TRUE(waitUntil([&] { return bare.lists(top.window()); })) << "the top panel was never listed";
    EXPECT_TRUE(bare.names({}));
    EXPECT_TRUE(holds(bare, [](Probe& p) { return p.names({}); }));

    // A compositor starts: the panel hides the band it could show, and is named, once.
    ASSERT_TRUE(display.startCompositor()) << "picom did not start on the test's display";
    EXPECT_TRUE(waitUntil([&] { return bare.names({"opaque-test-panel"}); }));
    EXPECT_TRUE(bare.names({"opaque-test-panel"}));
    display.stopCompositor();
    EXPECT_TRUE(waitUntil([&] { return bare.names({}); })) << "a panel is named without a compositor";
    EXPECT_EQ(log.count("opaque-test-panel"), 1);

    // The top panel goes: said again.
    display.list({bottom.window()});
    EXPECT_TRUE(waitUntil([&] { return bare.clearPanel() == false && bare.permissions.noTopPanel(); }));
    EXPECT_EQ(log.count("no top panel"), 2);
}

INSTANTIATE_TEST_SUITE_P(Ratio, ClearPanelDesktopTest, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "One" : "Two"; });

}  // namespace
}  // namespace velaro::e2e
