// The test desktop itself: windows show where they are put and get clicks, the panel reserves its strip and
// hosts a tray, and sound played to the default sink can be recorded back from its monitor.
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "e2e/E2eSupport.h"

namespace velaro::e2e {
namespace {

constexpr int kPanelHeight = 28;
const QColor kDesktopColour(0x3a, 0x6e, 0xa5);

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { VELARO_REQUIRE_DESKTOP(); }
};

// A borderless window of one colour that remembers where it was clicked.
class ClickTarget : public QWidget {
public:
    explicit ClickTarget(QColor colour) : colour_(colour) {
        // Frameless, so the window manager adds no decoration and the painted area is exactly
        // `place`. Kept on top, so nothing covers it in the screenshot or takes the click.
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }
    // Each press is recorded in the widget's own coordinates, so a click at `place.topLeft() +
    // offset` should be stored as `offset`.
    std::vector<std::pair<QPoint, Qt::MouseButton>> presses;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }
    void mousePressEvent(QMouseEvent* event) override {
        presses.emplace_back(event->position().toPoint(), event->button());
    }

private:
    QColor colour_;
    // Declared after `colour_`, and members are initialised in declaration order, so `colour_`
    // already holds its value when this member is built from it.
    ServerBackground background_{*this, colour_};
};

TEST_F(DesktopTest, WindowShowsAtItsPlaceInAScreenshotAndReceivesClicks) {
    const QColor colour(0xd0, 0x3c, 0x8c);
    const QRect place(400, 300, 240, 160);
    ClickTarget target(colour);
    target.setGeometry(place);
    target.show();

    // The predicate waits for the centre pixel to show the colour; the corner checks below run
    // only on the shot that passed it.
    const QImage shot = screenshotWhen(
        [&](const QImage& image) { return closeTo(image.pixelColor(place.center()), colour); });
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(target.geometry(), place) << "the window manager moved the window";
    // Its four inner corners carry the colour, the pixels just outside do not.
    for (const QPoint inside : {place.topLeft() + QPoint(1, 1), place.topRight() + QPoint(-1, 1),
                                place.bottomLeft() + QPoint(1, -1), place.bottomRight() + QPoint(-1, -1)}) {
        EXPECT_TRUE(closeTo(shot.pixelColor(inside), colour))
            << "inside at " << inside.x() << "," << inside.y();
    }
    // These points lie 2 px beyond an edge and 10 px along it. QRect's right() and bottom() are
    // inclusive: for (400, 300, 240, 160), right() is 639, so topRight() + (2, 10) is (641, 310),
    // and bottomLeft() + (10, 2) is (410, 461).
    for (const QPoint outside : {place.topLeft() + QPoint(-2, 10), place.topRight() + QPoint(2, 10),
                                 place.topLeft() + QPoint(10, -2), place.bottomLeft() + QPoint(10, 2)}) {
        EXPECT_FALSE(closeTo(shot.pixelColor(outside), colour))
            << "outside at " << outside.x() << "," << outside.y();
    }

    // The click lands at (437, 321) on screen; the window should see it at (37, 21).
    const QPoint offset(37, 21);
    const auto clicked = click(place.x() + offset.x(), place.y() + offset.y());
    ASSERT_EQ(clicked.exitCode, 0) << clicked.describe().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !target.presses.empty(); })) << "the click never reached the window";
    EXPECT_EQ(target.presses.front().first, offset);
    EXPECT_EQ(target.presses.front().second, Qt::LeftButton);
}

TEST_F(DesktopTest, BackgroundShowsTheDesktopColourThroughTheCompositor) {
    // The compositor paints the background from the published root pixmap, not from the root's own colour.
    const QPoint bottomLeft(5, 1075);
    const QImage shot = screenshotWhen(
        [&](const QImage& image) { return closeTo(image.pixelColor(bottomLeft), kDesktopColour); },
        std::chrono::seconds(3));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(closeTo(shot.pixelColor(bottomLeft), kDesktopColour))
        << shot.pixelColor(bottomLeft).name().toStdString();
}

TEST_F(DesktopTest, PanelReservesItsHeightAtTheTop) {
    const auto desktop = cardinalProperty("_NET_CURRENT_DESKTOP");
    // A window manager that does not publish `_NET_CURRENT_DESKTOP` is treated as being on desktop
    // 0.
    const size_t current = desktop.empty() ? 0 : desktop[0];
    const auto workarea = cardinalProperty("_NET_WORKAREA");
    // `_NET_WORKAREA` holds four cardinals (x, y, width, height) per desktop. For desktop 1,
    // entries 4 to 7 are its area, and entry 5 is its top.
    ASSERT_GE(workarea.size(), (current + 1) * 4);
    EXPECT_EQ(workarea[current * 4 + 1], static_cast<uint32_t>(kPanelHeight));

    // The strut comes from a dock window among the clients, where the app looks for it.
    uint32_t topStrut = 0;
    for (const uint32_t window : clientWindows()) {
        const auto strut = cardinalProperty("_NET_WM_STRUT_PARTIAL", window);
        // `_NET_WM_STRUT_PARTIAL` has 12 cardinals, and index 2 is the top strut. Shorter
        // properties are ignored, and the largest top strut among the clients wins.
        if (strut.size() >= 12) topStrut = std::max(topStrut, strut[2]);
    }
    EXPECT_EQ(topStrut, static_cast<uint32_t>(kPanelHeight));
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().top(), kPanelHeight);
}

TEST_F(DesktopTest, TrayIconDocksInThePanel) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    QPixmap pixmap(22, 22);
    const QColor colour(0xff, 0x20, 0x20);
    pixmap.fill(colour);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    // Until the tray embeds it, the icon reports the geometry of its undocked window at the origin.
    const auto docked = [&] {
        // A geometry that is empty or still at (0, 0) counts as undocked. Once embedded, the icon
        // reports its place inside the panel.
        return !icon.geometry().isEmpty() && icon.geometry().topLeft() != QPoint(0, 0);
    };
    ASSERT_TRUE(waitUntil(docked)) << "the icon never docked";
    const QRect geometry = icon.geometry();
    EXPECT_GE(geometry.top(), 0);
    EXPECT_LE(geometry.bottom(), kPanelHeight - 1) << "the icon lies outside the panel";
    // Half of a 1920 px wide screen, so the icon must be in the right half.
    EXPECT_GT(geometry.left(), 1920 / 2) << "the tray sits at the panel's right end";
    const QImage shot = screenshotWhen(
        [&](const QImage& image) { return closeTo(image.pixelColor(geometry.center()), colour, 8); });
    EXPECT_TRUE(closeTo(shot.pixelColor(geometry.center()), colour, 8))
        << "the icon is not drawn in the panel";
}

TEST_F(DesktopTest, WindowManagerLeavesKeyCombinationsFreeForGlobalShortcuts) {
    // A passive grab on the root fails with BadAccess when another client (a window manager binding) holds
    // it.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    const struct {
        const char* name;
        uint16_t modifiers;
        xcb_keysym_t key;
    } combinations[] = {
        {"Ctrl+Alt+Right", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, XK_Right},
        {"Ctrl+Alt+Left", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, XK_Left},
        {"Alt+Tab", XCB_MOD_MASK_1, XK_Tab},
        {"Alt+F4", XCB_MOD_MASK_1, XK_F4},
        {"Super+D", XCB_MOD_MASK_4, XK_d},
        {"Super+E", XCB_MOD_MASK_4, XK_e},
    };
    for (const auto& combination : combinations) {
        // The returned array may list several keycodes; only the first is tried. The array is
        // released with std::free at the end of the loop.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, combination.key);
        ASSERT_NE(codes, nullptr) << combination.name;
        // The checked grab together with xcb_request_check waits for the server's answer, so a
        // BadAccess error shows up here as a non-null error.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 0, root, combination.modifiers, codes[0],
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        EXPECT_EQ(error, nullptr) << combination.name << " is taken by another client";
        std::free(error);
        // The grab is released each time so that this test leaves no binding behind.
        xcb_ungrab_key(connection, codes[0], root, combination.modifiers);
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
}

// Reads signed 16-bit mono samples.
std::vector<double> samples(const QByteArray& raw) {
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    std::vector<double> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto low = static_cast<uint8_t>(raw[2 * i]);
        const auto high = static_cast<uint8_t>(raw[2 * i + 1]);
        // Little-endian bytes joined and reinterpreted as signed. Bytes 0x40, 0xE0 form 0xE040,
        // which is -8128.
        out[i] = static_cast<int16_t>(low | (high << 8));
    }
    return out;
}

// Power of one frequency in a block (Goertzel).
double powerAt(const double* block, size_t count, double frequency, double rate) {
    // Goertzel recurrence coefficient. For 440 Hz at 48000 Hz, 2·cos(2π·440/48000) ≈ 2·cos(0.0576)
    // ≈ 1.9967.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (size_t i = 0; i < count; ++i) {
        const double current = block[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the frequency's bin, computed from the last two states of the
    // recurrence.
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

struct ToneFound {
    double rms = 0;
    double toneToOther = 0;  // power at 440 Hz over power at 1 kHz
};

// The loudest 100 ms block of a recording, and how much of it is the tone.
ToneFound loudestBlock(const std::vector<double>& recording, double rate) {
    // At 48000 Hz a block is 4800 samples. Blocks start every 2400 samples, so each block overlaps
    // the next by half.
    const size_t block = static_cast<size_t>(rate / 10);
    ToneFound best;
    // A recording shorter than one block is never scanned, and the result stays at rms 0.
    for (size_t start = 0; start + block <= recording.size(); start += block / 2) {
        double sum = 0;
        for (size_t i = start; i < start + block; ++i) sum += recording[i] * recording[i];
        const double rms = std::sqrt(sum / block);
        // Only a strictly louder block replaces the best one, so among equally loud blocks the
        // earliest is kept.
        if (rms <= best.rms) continue;
        best.rms = rms;
        best.toneToOther = powerAt(&recording[start], block, 440, rate) /
                           std::max(1.0, powerAt(&recording[start], block, 1000, rate));
    }
    return best;
}

TEST_F(DesktopTest, ToneReachesTheDefaultSinkMonitor) {
    constexpr int kRate = 48000;
    const auto info = run(QStringLiteral("pactl"), {QStringLiteral("info")});
    ASSERT_EQ(info.exitCode, 0) << info.describe().toStdString();
    EXPECT_TRUE(info.out.contains("Default Sink: velaro_null")) << info.out.toStdString();

    // Half a second of 440 Hz at a quarter of full scale.
    QByteArray tone;
    for (int i = 0; i < kRate / 2; ++i) {
        // 8000 of the int16 range of 32767 is about a quarter of full scale.
        const auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
        // Low byte first, matching the `s16le` format given to pacat and parec.
        tone.append(static_cast<char>(value & 0xff)).append(static_cast<char>((value >> 8) & 0xff));
    }
    const QStringList format{QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                             QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1")};

    QProcess recorder;
    QByteArray recorded;
    // `recorded` grows only when this signal is delivered, so it fills while the event loop runs.
    QObject::connect(&recorder, &QProcess::readyReadStandardOutput,
                     [&] { recorded += recorder.readAllStandardOutput(); });
    recorder.start(QStringLiteral("parec"), QStringList{QStringLiteral("--device=@DEFAULT_MONITOR@"),
                                                        QStringLiteral("--latency-msec=20")} +
                                                format);
    ASSERT_TRUE(recorder.waitForStarted(5000)) << recorder.errorString().toStdString();

    // The recorder may connect after the first playback has ended, so play until the tone is heard.
    ToneFound found;
    // Each attempt first analyses everything recorded so far. If that is not loud enough, it plays
    // the whole tone once, waiting up to 10 s for pacat, and reports failure so the attempt
    // repeats. Attempts continue for up to 20 s.
    const bool heard = waitUntil(
        [&] {
            found = loudestBlock(samples(recorded), kRate);
            // A pure sine of amplitude 8000 has an RMS of about 8000/√2 ≈ 5657, so 1000 leaves
            // room for attenuation while staying well above silence.
            if (found.rms > 1000) return true;
            const auto played = run(
                QStringLiteral("pacat"),
                QStringList{QStringLiteral("--playback"), QStringLiteral("--device=@DEFAULT_SINK@")} + format,
                std::chrono::seconds(10), QProcessEnvironment::systemEnvironment(), tone);
            EXPECT_EQ(played.exitCode, 0) << played.describe().toStdString();
            return false;
        },
        std::chrono::seconds(20));
    // The recorder is ended only after the loop, so any samples still arriving during the loop
    // were already taken into account.
    recorder.terminate();
    recorder.waitForFinished(5000);

    EXPECT_TRUE(heard) << "loudest block RMS " << found.rms << " of " << recorded.size() / 2 << " samples";
    // The 440 Hz bin must carry more than 50 times the power of the 1 kHz bin, so loud noise alone
    // does not pass.
    EXPECT_GT(found.toneToOther, 50) << "the recording is loud but not the tone that was played";
}

}  // namespace
}  // namespace velaro::e2e
