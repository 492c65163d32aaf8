// The real app's capture connection while the server refuses it: the band samples once the server takes
// clients again, and the log says so.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include "e2e/E2eSupport.h"
#include "e2e/RunningApp.h"

namespace velaro::e2e {
namespace {

using namespace std::chrono_literals;

const QColor kWindow(0xc8, 0x28, 0x28);
const QByteArray kRefused = "CAPTURE the capture connection to the X display did not open";
const QByteArray kResumed = "CAPTURE the capture connection to the X display is open; sampling resumes";

// The app's connects off its main thread fail (the capture connection's: the app's own and Qt's are made on
// the main thread) until the test lets them through, as a server at its client limit refuses new clients
// until some leave.
TEST(CaptureConnectionTest, TheBandSamplesOnceTheServerTakesTheRefusedCaptureConnection) {
    VELARO_REQUIRE_DESKTOP();
    const int panel = panelHeight();
    ASSERT_GT(panel, 0);
    const QPoint inPanel(QGuiApplication::primaryScreen()->geometry().width() / 3, panel / 2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each refusal adds a byte to it; its removal lets the connects through.
    const QString refusing = dir.filePath(QStringLiteral("refusing"));
    ASSERT_TRUE(QFile(refusing).open(QIODevice::WriteOnly));
    const auto refusals = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(refusing.toStdString(), ec);
        return ec ? std::uintmax_t{0} : size;
    };

    SolidWindow window(kWindow);
    RunningApp app(R"({"onboardingStep": 4})");
    app.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELARO_CONNECT_REFUSAL));
    app.setEnvironment(QStringLiteral("VELARO_REFUSE_CONNECT"), refusing);
    // The checked build's runtime would otherwise refuse to run behind a preloaded library.
    const QString asan = app.environment().value(QStringLiteral("ASAN_OPTIONS"));
    app.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    ASSERT_TRUE(app.start(true));
    ASSERT_TRUE(waitUntil([&] { return refusals() >= 1; }, 20s)) << "the app never connected for capture";
    // Refused again while the server refuses: a failed connect is tried anew, after a pause. (Waited for
    // without failing here: an app that never tries again shows it below, where the band stays dark.)
    waitUntil([&] { return refusals() >= 2; }, 20s);
    const auto refused = refusals();
    EXPECT_FALSE(closeTo(screenPixel(inPanel), kWindow, 24))
        << "the band took the window's colour without a capture connection: nothing was tested";

    ASSERT_TRUE(QFile::remove(refusing));
    const QImage shot =
        screenshotWhen([&](const QImage& s) { return closeTo(s.pixelColor(inPanel), kWindow, 10); }, 20s);
    EXPECT_TRUE(closeTo(shot.pixelColor(inPanel), kWindow, 10))
        << "the band never took the window's colour once the server took clients again (band "
        << shot.pixelColor(inPanel).name().toStdString() << ", " << refused << " refusals)";
    EXPECT_GE(refused, 2u) << "a refused capture connection was not tried again";

    ASSERT_TRUE(app.says(kResumed)) << app.errorOutput().toStdString();
    const QByteArray log = app.errorOutput();
    EXPECT_EQ(log.count(kRefused), 1) << log.toStdString();
    EXPECT_EQ(log.count(kResumed), 1) << log.toStdString();
    EXPECT_LT(log.indexOf(kRefused), log.indexOf(kResumed)) << log.toStdString();
}

}  // namespace
}  // namespace velaro::e2e
