// The real app through screen changes: after each change of the primary monitor's mode on the two-monitor
// desktop, every band lies at the top of its own monitor again, at once.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QRect>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/E2eSupport.h"
#include "e2e/RunningApp.h"

namespace velaro::e2e {
namespace {

struct Monitor {
    QString output;
    QRect place;  // root pixels
    bool primary = false;
};

// The connected outputs as xrandr lists them.
std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S+) connected( primary)? (\d+)x(\d+)\+(\d+)\+(\d+))"),
        QRegularExpression::MultilineOption);
    const auto listing =
        QString::fromLocal8Bit(run(QStringLiteral("xrandr"), {QStringLiteral("--current")}).out);
    for (auto it = line.globalMatch(listing); it.hasNext();) {
        const auto m = it.next();
        out.push_back({m.captured(1),
                       QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(),
                             m.captured(4).toInt()),
                       !m.captured(2).isEmpty()});
    }
    return out;
}

// Where the app's bands are on the screen now: its mapped band windows, by their titles.
std::vector<QRect> bands() {
    std::vector<QRect> out;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, &screenNumber),
                                                                   &xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return out;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    const auto free = [](void* p) { std::free(p); };
    std::unique_ptr<xcb_query_tree_reply_t, decltype(free)> tree(
        xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), screens.data->root), nullptr), free);
    if (!tree) return out;
    const auto* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(free)> attributes(
            xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), children[i]),
                                            nullptr),
            free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(free)> name(
            xcb_get_property_reply(
                c.get(), xcb_get_property(c.get(), 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64),
                nullptr),
            free);
        if (!name) continue;
        const QByteArray title(static_cast<const char*>(xcb_get_property_value(name.get())),
                               xcb_get_property_value_length(name.get()));
        if (title != "overlay-unified" && title != "overlay-band") continue;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(free)> g(
            xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), children[i]), nullptr), free);
        if (g) out.emplace_back(g->x, g->y, g->width, g->height);
    }
    return out;
}

// Every monitor has one band across its top, at most its panel's height plus the ears tall, and no band
// lies anywhere else.
bool everyBandUnderItsPanel(const std::vector<Monitor>& screens, const std::vector<QRect>& found) {
    if (found.size() != screens.size()) return false;
    for (const auto& monitor : screens) {
        const bool placed = std::any_of(found.begin(), found.end(), [&](const QRect& band) {
            return band.topLeft() == monitor.place.topLeft() && band.width() == monitor.place.width() &&
                   band.height() > 0 && band.height() < monitor.place.height() / 4;
        });
        if (!placed) return false;
    }
    return true;
}

bool setMode(const QString& output, QSize size) {
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    return run(QStringLiteral("xrandr"), {QStringLiteral("--output"), output, QStringLiteral("--mode"), mode})
               .exitCode == 0;
}

// Puts a monitor's mode back when the test ends, however it ends.
struct ModeBack {
    Monitor monitor;
    ~ModeBack() { setMode(monitor.output, monitor.place.size()); }
};

TEST(ScreenChangeTest, OnTwoMonitorsEveryBandFollowsEachModeChangeOfThePrimaryAtOnce) {
    VELARO_REQUIRE_DESKTOP();
    const auto before = monitors();
    if (before.size() < 2) GTEST_SKIP() << "needs the two-monitor desktop (desktop-session start --dual)";
    const auto primary =
        std::find_if(before.begin(), before.end(), [](const Monitor& m) { return m.primary; });
    ASSERT_NE(primary, before.end());
    const ModeBack restore{*primary};

    RunningApp app(R"({"onboardingStep": 4, "keepOverlayAlwaysOn": true})");
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(waitUntil([&] { return everyBandUnderItsPanel(before, bands()); }, std::chrono::seconds(15)))
        << "the bands never showed at the top of both monitors";

    // Taller and shorter in turn: each change moves the bottom edge that global points count from.
    const QSize sizes[] = {{1280, 720}, {1600, 900}, {1024, 768}, {1680, 1050}, {1920, 1080}, {1280, 1024}};
    // How long each change took to be followed, as seen from here (our own reads of the layout included).
    std::vector<qint64> took;
    for (int i = 0; i < 24; ++i) {
        const QSize size = sizes[i % std::size(sizes)];
        SCOPED_TRACE("change " + std::to_string(i + 1) + " to " + std::to_string(size.width()) + "x" +
                     std::to_string(size.height()));
        ASSERT_TRUE(setMode(primary->output, size));
        QElapsedTimer sinceChange;
        sinceChange.start();
        const auto now = monitors();
        EXPECT_TRUE(waitUntil([&] { return everyBandUnderItsPanel(now, bands()); }, std::chrono::seconds(10)))
            << "a band is not at the top of its monitor";
        took.push_back(sinceChange.elapsed());
    }
    // Followed on the change's own notice, not on a later poll or re-read. Judged on the median, since a busy
    // machine can hold any single reaction back for a moment: 0.16 s in the checked build quiet, 0.37 s on
    // four cores each shared with a busy loop; the limit is five times that, and a band that waited for a
    // periodic re-read of seconds, or never followed, still misses it.
    std::nth_element(took.begin(), took.begin() + std::ssize(took) / 2, took.end());
    std::printf("half the changes were followed within %lld ms\n", (long long)took[took.size() / 2]);
    EXPECT_LT(took[took.size() / 2], 2000);
    EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace velaro::e2e
