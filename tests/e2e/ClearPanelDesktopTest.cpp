// Top panels of the test's own making on the test desktop, as the capability probe sees them: one of 24 bits,
// which paints its own background over the band, is named (once, however often it is asked about); one of 32
// bits, blended by the compositor like the desktop's own clear panel, is not; and the capability is back once
// the opaque panel goes.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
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

namespace velaro::e2e {
namespace {

// The first visual of the depth the screen offers; 0 when it offers none.
xcb_visualid_t visualOfDepth(const xcb_screen_t& screen, std::uint8_t depth) {
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
        if (d.data->depth == depth && xcb_depth_visuals_length(d.data) > 0)
            return xcb_depth_visuals(d.data)->visual_id;
    return 0;
}

// A top panel on a connection of its own: a dock 400 × 28 px at the screen's top, reserving those rows with
// a strut, of 24 bits (it paints its own background) or of 32 (the compositor blends it), named by its class.
class TestPanel {
public:
    TestPanel(x11::Connection& x, std::uint8_t depth, const std::string& name) : c_(x.get()) {
        const xcb_screen_t& s = x.screen();
        const xcb_visualid_t visual = depth == 24 ? s.root_visual : visualOfDepth(s, depth);
        if (visual == 0) return;
        // A window of another depth than its parent's needs a colour map and a border of its own.
        const xcb_colormap_t colours = xcb_generate_id(c_);
        xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colours, x.root(), visual);
        const std::uint32_t values[] = {0, 0, colours};
        xcb_create_window(c_, depth, window_, x.root(), 600, 0, 400, 28, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
        const xcb_atom_t dock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &dock);
        const std::uint32_t strut[12] = {0, 0, 28, 0, 0, 0, 0, 0, 600, 999, 0, 0};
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

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = xcb_generate_id(c_);
    bool made_ = false;
};

class ClearPanelDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELARO_REQUIRE_DESKTOP();
        session = std::make_unique<TestSession>();
        ASSERT_TRUE(*session);
        x = x11::Connection::open();
        ASSERT_TRUE(x);
        permissions = std::make_unique<X11Permissions>(session->session.get(), loop);
    }

    std::optional<bool> clearPanel() {
        std::optional<bool> found;
        permissions->check(Capability::clearPanel, [&](bool present) { found = present; });
        return found;
    }
    // Whether the session's reading of the client list has the panel with its strut, as the probe reads it.
    bool listed(const TestPanel& panel) {
        const auto* facts = (*session)->clients().reading()->find(panel.window());
        return facts && facts->strut.size() > 2 && facts->strut[2] == 28;
    }

    QtMainLoop loop;
    std::unique_ptr<TestSession> session;
    std::unique_ptr<x11::Connection> x;
    std::unique_ptr<X11Permissions> permissions;
};

TEST_F(ClearPanelDesktopTest, AnOpaqueTopPanelIsNamedOnceAndAClearOneIsNot) {
    // The desktop's own panel is clear: tint2 over picom, in a window of 32 bits.
    EXPECT_EQ(clearPanel(), true);
    EXPECT_TRUE(permissions->panelsHidingTheBand().empty());
    {
        TestPanel opaque(*x, 24, "opaque-test-panel");
        ASSERT_TRUE(waitUntil([&] { return listed(opaque); })) << "the opaque panel was never listed";
        EXPECT_EQ(clearPanel(), false);
        // Asked again (the tour asks every second): still named once.
        EXPECT_EQ(clearPanel(), false);
        EXPECT_EQ(permissions->panelsHidingTheBand(), std::vector<std::string>{"opaque-test-panel"});
        // Beside it, a clear panel of 32 bits is not named.
        TestPanel clear(*x, 32, "clear-test-panel");
        ASSERT_TRUE(clear) << "the server offers no visual of 32 bits";
        ASSERT_TRUE(waitUntil([&] { return listed(clear); })) << "the clear panel was never listed";
        EXPECT_EQ(clearPanel(), false);
        EXPECT_EQ(permissions->panelsHidingTheBand(), std::vector<std::string>{"opaque-test-panel"});
    }
    EXPECT_TRUE(waitUntil([&] { return clearPanel() == true; })) << "the opaque panel went and is still named";
    EXPECT_TRUE(permissions->panelsHidingTheBand().empty());
}

}  // namespace
}  // namespace velaro::e2e
