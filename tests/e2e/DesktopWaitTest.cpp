// The wait helper the desktop start-up relies on: it returns at once when the desktop is ready, wakes on the
// X event that makes a condition true, and gives up at its timeout with a message that says what is missing.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstring>

#include "e2e/E2eSupport.h"
#include "platform/linux/XcbUtil.h"

namespace velaro::e2e {
namespace {

// Each test starts with VELARO_REQUIRE_DESKTOP, and helper() finds the wait program by its path in
// the build's bin directory.
class DesktopWaitTest : public ::testing::Test {
protected:
    void SetUp() override { VELARO_REQUIRE_DESKTOP(); }
    static QString helper() { return binDir() + QStringLiteral("/velaro-desktop-wait"); }
};

TEST_F(DesktopWaitTest, ReturnsAtOnceWhenTheDesktopIsReady) {
    // Arguments are --timeout in seconds, then condition words, each followed by one value:
    // selection takes an atom name that must have an owner, and workarea-top takes the y at which
    // the work area must start. The running desktop owns all three selections and its work area
    // starts at y=28, so the helper should return well inside its 5 s.
    const auto result = run(
        helper(), {QStringLiteral("--timeout"), QStringLiteral("5"), QStringLiteral("selection"),
                   QStringLiteral("WM_S0"), QStringLiteral("selection"),
                   QStringLiteral("_NET_SYSTEM_TRAY_S0"), QStringLiteral("selection"),
                   QStringLiteral("_NET_WM_CM_S0"), QStringLiteral("workarea-top"), QStringLiteral("28")});
    // Exit code 0 means every condition held. describe() adds the helper's stderr to the failure
    // message.
    EXPECT_EQ(result.exitCode, 0) << result.describe().toStdString();
}

TEST_F(DesktopWaitTest, GivesUpAtTheTimeoutNamingWhatIsMissing) {
    // A fractional timeout is accepted. Nobody owns this name, so the helper waits the full 0.3 s
    // and then exits 1, naming the selection.
    const auto unowned =
        run(helper(), {QStringLiteral("--timeout"), QStringLiteral("0.3"), QStringLiteral("selection"),
                       QStringLiteral("VELARO_NOBODY_OWNS_THIS")});
    EXPECT_EQ(unowned.exitCode, 1) << unowned.describe().toStdString();
    EXPECT_TRUE(unowned.err.contains("the selection VELARO_NOBODY_OWNS_THIS has no owner"))
        << unowned.err.toStdString();

    // One unmet condition among met ones is enough to wait, and it is the one reported.
    const auto wrongTop =
        run(helper(), {QStringLiteral("--timeout"), QStringLiteral("0.3"), QStringLiteral("selection"),
                       QStringLiteral("WM_S0"), QStringLiteral("workarea-top"), QStringLiteral("27")});
    // WM_S0 has an owner, but the work area starts at 28 and 27 was asked for. The message gives
    // both numbers.
    EXPECT_EQ(wrongTop.exitCode, 1) << wrongTop.describe().toStdString();
    EXPECT_TRUE(wrongTop.err.contains("starts at y=28, not 27")) << wrongTop.err.toStdString();
}

TEST_F(DesktopWaitTest, WakesWhenTheSelectionIsClaimed) {
    // The test process's pid makes the selection name differ from one run to another, so no owner
    // left by another run can already hold it.
    const QByteArray name = "VELARO_E2E_CLAIM_" + QByteArray::number(QCoreApplication::applicationPid());
    QProcess waiter;
    waiter.start(helper(), {QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("selection"),
                            QString::fromLatin1(name)});
    // The helper keeps running beside the test while the test claims the selection.
    ASSERT_TRUE(waiter.waitForStarted(5000));
    // Still waiting a moment later: nobody owns the selection yet.
    EXPECT_FALSE(
        waitUntil([&] { return waiter.state() == QProcess::NotRunning; }, std::chrono::milliseconds(300)));

    // The test opens its own X connection to act as the selection owner. Owning a selection needs
    // a window, here a 1x1 input-only window placed at -1,-1.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // With only_if_exists set to 0, the atom is created if no client has made it yet. The reply is
    // freed with std::free.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    // Without the flush, the claim could stay in the client's buffer, and the helper would wait
    // out its 30 s.
    xcb_flush(connection);

    // Well inside its 30 s timeout: the claim itself woke it.
    const bool finished =
        waitUntil([&] { return waiter.state() == QProcess::NotRunning; }, std::chrono::seconds(5));
    // Disconnecting destroys the owner window, and with it the selection's ownership. That is why
    // it comes only after the wait.
    xcb_disconnect(connection);
    if (!finished) waiter.kill();
    // The process is reaped in either case, so that exitCode() and stderr can be read.
    waiter.waitForFinished(5000);
    EXPECT_TRUE(finished) << "the helper did not notice the new selection owner";
    EXPECT_EQ(waiter.exitCode(), 0) << waiter.readAllStandardError().toStdString();
}

// The parking window a tray's end leaves its icons in goes once they have left it, and not before: while an
// icon stays the helper names it at its timeout, and it wakes on the icon's going, which it leaves alone.
TEST_F(DesktopWaitTest, DropsTheTrayParkOnceItsIconsAreGone) {
    const auto x = x11::Connection::open();
    ASSERT_TRUE(x);
    xcb_connection_t* c = x->get();
    const xcb_window_t root = x->root();
    // The park is an input-output window at -1,-1 whose WM_NAME is set just below. The icon is a
    // mapped child of the park.
    const xcb_window_t park = xcb_generate_id(c), icon = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, park, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "velaro-tray-park";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, park, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(name.size()), name.data());
    // A mapped child of the park counts as a parked icon: the first run below expects "1 icon(s)
    // still parked".
    xcb_create_window(c, XCB_COPY_FROM_PARENT, icon, park, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, icon);
    // This round trip returns only after the server has handled the requests before it, so both
    // windows exist before the helper looks.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // A window that is gone yields no geometry reply, so the owned pointer is null.
    const auto exists = [&](xcb_window_t w) {
        return x11::own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) != nullptr;
    };

    // While the icon stays, the helper must time out with exit code 1 and leave both windows in
    // place.
    const auto held =
        run(helper(), {QStringLiteral("--timeout"), QStringLiteral("0.3"), QStringLiteral("drop-tray-park")});
    EXPECT_EQ(held.exitCode, 1) << held.describe().toStdString();
    EXPECT_TRUE(held.err.contains("1 icon(s) still parked")) << held.err.toStdString();
    EXPECT_TRUE(exists(park) && exists(icon)) << "the park went with an icon in it";

    QProcess waiter;
    waiter.start(helper(),
                 {QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("drop-tray-park")});
    ASSERT_TRUE(waiter.waitForStarted(5000));
    EXPECT_FALSE(
        waitUntil([&] { return waiter.state() == QProcess::NotRunning; }, std::chrono::milliseconds(300)));
    // The icon's program takes it back, as a tray that docks it anew does.
    xcb_unmap_window(c, icon);
    // Reparenting the icon to the root leaves the park with no children. The helper should wake on
    // this and destroy only the park.
    xcb_reparent_window(c, icon, root, -1, -1);
    xcb_flush(c);
    const bool finished =
        waitUntil([&] { return waiter.state() == QProcess::NotRunning; }, std::chrono::seconds(5));
    if (!finished) waiter.kill();
    waiter.waitForFinished(5000);
    EXPECT_TRUE(finished) << "the helper did not notice the icon's going";
    EXPECT_EQ(waiter.exitCode(), 0) << waiter.readAllStandardError().toStdString();
    EXPECT_FALSE(exists(park)) << "the empty park stayed";
    EXPECT_TRUE(exists(icon)) << "the park was destroyed with the icon still in it";
    // Clean-up: the park is destroyed here only if the helper left it. The icon is always
    // destroyed.
    if (exists(park)) xcb_destroy_window(c, park);
    xcb_destroy_window(c, icon);
    xcb_flush(c);
}

TEST_F(DesktopWaitTest, RejectsBadArgumentsWithUsage) {
    // Each argument list is malformed in some way: no condition at all, a condition without its
    // value, a value with a unit, a negative timeout, and two further forms.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("selection")},
                                         QStringList{QStringLiteral("workarea-top"), QStringLiteral("28px")},
                                         QStringList{QStringLiteral("--timeout"), QStringLiteral("-1"),
                                                     QStringLiteral("selection"), QStringLiteral("WM_S0")},
                                         QStringList{QStringLiteral("root-colour"), QStringLiteral("3a6ea5")},
                                         QStringList{QStringLiteral("sleep")}}) {
        const auto result = run(helper(), arguments);
        // Exit code 2 keeps bad usage apart from an unmet condition, which gives 1.
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains("usage:")) << arguments.join(' ').toStdString();
    }
}

TEST_F(DesktopWaitTest, ReportsADisplayItCannotOpen) {
    auto environment = QProcessEnvironment::systemEnvironment();
    // The test expects no X server on :9999. A display that cannot be opened also gives exit code
    // 2, with a message naming the display.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
    const auto result = run(helper(), {QStringLiteral("selection"), QStringLiteral("WM_S0")},
                            std::chrono::seconds(10), environment);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("cannot open the display ':9999'")) << result.err.toStdString();
}

}  // namespace
}  // namespace velaro::e2e
