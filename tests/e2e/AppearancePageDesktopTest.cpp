// The Appearance page of the real settings window in the test desktop: a click on "Fade" stores the fade
// style in the settings file; with "Solid", switching Multicolor on seeds five colours, which the page's bar
// miniature shows and the band over a maximised window paints, left to right.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "e2e/E2eSupport.h"
#include "e2e/SettingsTwin.h"
#include "e2e/TrayApp.h"
#include "settings/OverlaySettings.h"
#include "support/RowSearch.h"
#include "ui/settings/kit/MenuBarPreview.h"
#include "ui/settings/kit/SettingsSwitch.h"
#include "ui/settings/kit/StylePicker.h"
#include "ui/settings/pages/AppearanceSettingsView.h"
#include "ui/settings/pages/BackgroundBlurSection.h"
#include "ui/settings/pages/ColorSection.h"
#include "ui/settings/pages/OverlayStyleSection.h"

namespace velaro::e2e {
namespace {

// A finished tour, the solid style in its manual colour.
const QByteArray kSolid = R"({"onboardingStep": 4, "menuBarStyle": "solid", "autoSampleColor": false})";
// The palette the first switch-on seeds, left to right, blended.
const std::vector<QColor> kSeeded{QColor(0xFF, 0x00, 0x27), QColor(0xFF, 0x66, 0x18),
                                  QColor(0x90, 0x4C, 0xFF), QColor(0x00, 0xBA, 0xFF),
                                  QColor(0x00, 0xD2, 0x69)};

class AppearancePageDesktopTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        openOver(kSolid);
        if (IsSkipped() || HasFatalFailure()) return;
        twin = std::make_unique<SettingsTwin>(window.size(), kSolid, SettingsCategory::appearance);
        page = twin->page<AppearanceSettingsView>();
        ASSERT_NE(page, nullptr);
    }

    // The stored colour zones, decoded from their data value.
    QJsonObject storedZones() const {
        return QJsonDocument::fromJson(storedData(QStringLiteral("overlayColorZones"))).object();
    }
    void clickOnScreen(const QWidget* control) {
        const QPoint at = twin->onScreen(tiles, twin->centreOf(control));
        click(at.x(), at.y());
    }

    std::unique_ptr<SettingsTwin> twin;
    AppearanceSettingsView* page = nullptr;
};

TEST_F(AppearancePageDesktopTest, ClickingFadeStoresTheFadeStyle) {
    const QWidget* fade = test::findWidget<StylePicker>(page)->button(MenuBarStyle::gradient);
    clickOnScreen(fade);
    const bool stored = waitUntil([&] {
        return storedSettings().value(QStringLiteral("menuBarStyle")).toString() ==
               QStringLiteral("gradient");
    });
    // It failed once in a hundred runs on a busy machine, and never again while watched: the picture tells
    // where the click went.
    if (!stored) screenshot().save(buildDir() + QStringLiteral("/e2e-appearance-fade.png"));
    const QPoint at = twin->onScreen(tiles, twin->centreOf(fade));
    EXPECT_TRUE(stored) << "the settings file never held the fade style after a click at " << at.x() << ","
                        << at.y() << "; see e2e-appearance-fade.png";
}

TEST_F(AppearancePageDesktopTest, MulticolorSeedsFiveColoursThatThePreviewAndTheBandShow) {
    ColorSection* zones = test::findWidget<ColorSection>(page);
    clickOnScreen(test::rowTitled<SettingsToggleRow>(zones, QStringLiteral("Multicolor"))->toggle());
    ASSERT_TRUE(waitUntil([&] {
        return storedZones().value(QStringLiteral("stops")).toArray().size() == 5 &&
               storedZones().value(QStringLiteral("multicolorEnabled")).toBool();
    })) << "Multicolor stored no five colours";
    EXPECT_EQ(storedZones().value(QStringLiteral("stops")).toArray().first().toString(),
              QStringLiteral("#FF0027"));

    // The twin follows, so it says where the miniature and the section headers now lie.
    twin->settings().setMulticolorEnabled(true);
    twin->settle();
    ASSERT_TRUE(test::findWidget<MenuBarPreview>(zones)->isVisible());
    const QRect preview = twin->rectOf(test::findWidget<MenuBarPreview>(zones));
    // Fully blended, the colours lie evenly from edge to edge: the inner three, pure, at a quarter, half and
    // three quarters of the width. Probed a little under the upper edge, above the items' text (the tiles'
    // rounded corners make the calibration a point or two uncertain).
    const auto probe = [&](std::size_t zone) {
        return twin->onScreen(tiles,
                              QPoint(preview.left() + int(zone * preview.width() / 4), preview.top() + 4));
    };
    const auto previewShows = [&](const QImage& s) {
        for (std::size_t i = 1; i < 4; ++i)
            if (!closeTo(s.pixelColor(probe(i)), kSeeded[i], 16)) return false;
        return true;
    };
    const QImage shot = screenshotWhen(previewShows);
    shot.copy(window).save(buildDir() + QStringLiteral("/e2e-appearance-page.png"));
    QStringList seen;
    for (std::size_t i = 1; i < 4; ++i) seen << shot.pixelColor(probe(i)).name();
    EXPECT_TRUE(previewShows(shot)) << "the miniature shows " << seen.join(' ').toStdString()
                                    << "; see e2e-appearance-page.png";
    // The section's header is text on the window's plain background (28 points below the section's top),
    // and its card a shade apart from that background.
    const QPoint header = twin->onScreen(
        tiles, twin->rectOf(test::findWidget<OverlayStyleSection>(page)).topLeft() + QPoint(0, 28));
    int ink = 0;
    for (int y = header.y(); y < header.y() + 18; ++y)
        for (int x = header.x(); x < header.x() + 120; ++x) ink += shot.pixelColor(x, y).lightness() < 110;
    EXPECT_GT(ink, 40) << "no header text at " << header.x() << "," << header.y();
    EXPECT_FALSE(closeTo(shot.pixelColor(header + QPoint(4, 60)), shot.pixelColor(header + QPoint(4, 10)), 4))
        << "no card under the header";

    // Another program's window filling the screen: the band over it paints the five colours.
    SolidWindow filler(QColor(0x70, 0x70, 0x70));
    const auto fillerShows = [&](const QImage& s) {
        return closeTo(s.pixelColor(100, 600), QColor(0x70, 0x70, 0x70), 6);
    };
    ASSERT_TRUE(fillerShows(screenshotWhen(fillerShows))) << "the maximised window never showed";
    const auto bandShows = [&](const QImage& s) {
        for (std::size_t i = 1; i < 4; ++i)
            if (!closeTo(s.pixelColor(int(i * 1920 / 4), 4), kSeeded[i], 16)) return false;
        return true;
    };
    const QImage band = screenshotWhen(bandShows, std::chrono::seconds(10));
    band.save(buildDir() + QStringLiteral("/e2e-appearance-band.png"));
    EXPECT_TRUE(bandShows(band)) << "the band does not show the zones; see e2e-appearance-band.png";
}

}  // namespace
}  // namespace velaro::e2e
