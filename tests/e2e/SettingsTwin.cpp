// The settings window's tray opening, tile finding and layout twin.
#include "e2e/SettingsTwin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "e2e/E2eSupport.h"
#include "platform/linux/AppcastUpdater.h"
#include "sampling/ExcludedAppsModel.h"
#include "support/RowSearch.h"
#include "ui/settings/SettingsRootView.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/pages/AboutSection.h"

namespace velaro::e2e {
namespace {

// Accepts only a strong red with a middling green and little blue; findTiles uses it to tell the
// tiles' colour from the rest of the window.
bool isAccent(QColor c) {
    return c.red() > 200 && c.green() > 50 && c.green() < 140 && c.blue() < 60;
}

// A parse that fails, or that yields anything but an object, falls back to an empty object, so the
// twin always starts from a usable settings store.
PlistValue storedJson(const QByteArray& json) {
    PlistValue stored = PlistValue::parse(json.toStdString(), nullptr, false);
    return stored.is_object() ? stored : PlistValue::object();
}

}  // namespace

QStringList settingsWindowSearch() {
    return {QStringLiteral("--name"), QStringLiteral("^Velaro Settings$")};
}

// Two Down presses and Return from the menu's opening state must land on the settings entry. A
// failure is only an EXPECT, so the caller gets an empty QRect when no window appeared and must
// check it, as openOver does with isEmpty.
QRect openSettingsFromTrayMenu(TrayApp& app) {
    QString why;
    EXPECT_TRUE(app.openMenu(&why)) << why.toStdString();
    pressKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});  // "Settings…"
    std::vector<QRect> windows;
    EXPECT_TRUE(waitUntil([&] {
        windows = visibleWindows(settingsWindowSearch());
        return !windows.empty();
    })) << "no window titled \"Velaro Settings\"";
    return windows.empty() ? QRect() : windows.front();
}

// Searches the window, widened by 2 pixels each way and clipped to the shot. If no accent pixel
// lies in its first 80 columns, found.left stays negative and no runs are collected.
Tiles findTiles(const QImage& shot, const QRect& window) {
    Tiles found;
    const QRect area = window.adjusted(-2, -2, 2, 2).intersected(shot.rect());
    // The leftmost accent pixel of the window's left part is a tile's left edge.
    for (int x = area.left(); x < area.left() + 80 && found.left < 0; ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (isAccent(shot.pixelColor(x, y))) {
                // The break ends only the row loop; the column loop stops because found.left is
                // now set.
                found.left = x;
                break;
            }
    if (found.left < 0) return found;
    // Sampling 3 pixels inside the left edge keeps the column within each tile rather than on its
    // anti-aliased border.
    const int column = found.left + 3;
    int start = -1;
    // The walk goes one row past the bottom, so a run that reaches the area's bottom is still
    // closed and kept.
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        const bool inTile = y <= area.bottom() && isAccent(shot.pixelColor(column, y));
        if (inTile && start < 0) start = y;
        if (!inTile && start >= 0) {
            // Runs shorter than 10 rows are dropped as stray pixels. Accent from y=100 to 129 is
            // kept as the zero-width line x=column, 100..129, 30 rows tall.
            if (y - start >= 10) found.runs.emplace_back(column, start, column, y - 1);
            start = -1;
        }
    }
    return found;
}

Tiles waitForTiles(const QRect& window, QImage* shot) {
    // The same tiles on two screenshots in a row: the sidebar's gaps follow the window's height, so the first
    // frames of a window still settling its size may show them elsewhere.
    Tiles tiles, before;
    // std::exchange hands the previous screenshot's tiles to before, so each frame is compared
    // with the one just ahead of it.
    const QImage last = screenshotWhen([&](const QImage& s) {
        before = std::exchange(tiles, findTiles(s, window));
        return tiles.complete() && tiles.left == before.left && tiles.runs == before.runs;
    });
    // If the wait gave up, the last, possibly incomplete, tiles are returned; callers check
    // complete().
    if (shot) *shot = last;
    return tiles;
}

void SettingsWindowTest::openOver(const QByteArray& json) {
    VELARO_REQUIRE_DESKTOP();
    if (!QFile::exists(TrayApp::executable()))
        GTEST_SKIP() << "the app is not built yet: " << TrayApp::executable().toStdString();
    QString why;
    ASSERT_TRUE(app.launch(json, &why)) << why.toStdString();
    window = openSettingsFromTrayMenu(app);
    ASSERT_FALSE(window.isEmpty());
    // The tiles found here are what selectPage and scrollPageToEnd click by, so they must be found
    // before either is called.
    tiles = waitForTiles(window);
    ASSERT_TRUE(tiles.complete()) << "the window never showed its twelve tiles";
}

void SettingsWindowTest::selectPage(SettingsCategory category) {
    const auto index =
        std::size_t(std::find(allSettingsCategories.begin(), allSettingsCategories.end(), category) -
                    allSettingsCategories.begin());
    // x offset 80 clicks inside the row, clear of the tile drawn at its left.
    const QPoint row = tiles.row(index, 80);
    click(row.x(), row.y());
    // The row shows selected once the page is up: far right in the row, away from its title.
    const QPoint probe = tiles.row(index, 170);
    const QPoint other = tiles.row(index == 0 ? 1 : 0, 170);
    // Row 0 is compared with row 1, and any other row with row 0, so the probe never compares a
    // row with itself.
    screenshotWhen([&](const QImage& s) { return !closeTo(s.pixelColor(probe), s.pixelColor(other), 6); });
    // A predicate that never holds makes this a fixed 300 ms pause.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
}

// Each round sends five clicks of button 5 at the pane's centre. Scrolling ends once a window
// screenshot no longer changes, or after 40 rounds (200 clicks).
void SettingsWindowTest::scrollPageToEnd(const SettingsTwin& twin) {
    const QPoint pane = twin.onScreen(tiles, twin.detailPane().center());
    movePointer(pane);
    QImage before = screenshot().copy(window);
    for (int turns = 0; turns < 40; ++turns) {
        for (int i = 0; i < 5; ++i) click(pane.x(), pane.y(), 5);
        waitUntil([] { return false; }, std::chrono::milliseconds(150));
        const QImage after = screenshot().copy(window);
        if (after == before) return;
        before = after;
    }
}

QJsonObject SettingsWindowTest::storedSettings() const {
    return app.storedSettings();
}

// A missing key or a missing "$data" field yields an empty string, and so an empty array.
QByteArray SettingsWindowTest::storedData(const QString& key) const {
    const QString base64 = storedSettings().value(key).toObject().value(QStringLiteral("$data")).toString();
    return QByteArray::fromBase64(base64.toLatin1());
}

// The parent of the folder holding the settings file.
QString SettingsWindowTest::configHome() const {
    QDir dir = QFileInfo(app.settingsPath()).dir();
    dir.cdUp();
    return dir.path();
}

// Both area edges are inclusive, and the area must lie inside shot.
int SettingsWindowTest::inkIn(const QImage& shot, const QRect& area) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ink += shot.pixelColor(x, y).lightness() < 110;
    return ink;
}

SettingsTwin::SettingsTwin(QSize size, const QByteArray& json, SettingsCategory page)
    : defaults_(storedJson(json)), settings_(defaults_, loop_), profiles_(defaults_), updateCheck_(updater_) {
    // The About page lays out as the app's does: a build without an update feed says so under its button.
    updater_.hasFeed = !configuredAppcastURL().empty();
    // Without a feed, no check can be offered either.
    updater_.canCheck = updater_.hasFeed;
    root_ = new SettingsRootView({
        .showWelcomeTour = [] {},
        .updateCheck = [this]() -> UpdateCheckModel& { return updateCheck_; },
        .settings = settings_,
        .loginItem = {loginEnabled_, [](bool) {}},
        .profileManager = profiles_,
        .navigation = navigation_,
        .loop = loop_,
        .makeExcludedAppsModel =
            [this] { return std::make_unique<ExcludedAppsModel>(defaults_, catalog_, workspace_, loop_); },
        .about = AboutServices{{}, {}, AppIdentity::current(), defaults_, nullptr, {}, {}},
    });
    window_ = std::make_unique<SettingsWindow>(settings_, profiles_, loop_, root_, [] {});
    // The window is laid out and shown as usual but never appears on the real screen, so its
    // geometry can be read without disturbing the desktop.
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    window_->resize(size);
    window_->show();
    // The page is chosen after show(); the wait below ends once a scroll area named by the page's
    // title exists.
    navigation_.selection = page;
    const QString title = velaro::title(page);
    // The pane is announced by the page's title once the page is shown.
    waitUntil([&] { return test::findAccessible<QScrollArea>(root_, title) != nullptr; });
    settle();
}

void SettingsTwin::settle() {
    // Deferred writes, page refreshes, slides and layout requests each take turns of the loop.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
}

SettingsTwin::~SettingsTwin() = default;

// Only direct children are searched. Returns null when no pane besides the sidebar exists, and
// scrollToEnd and detailPane dereference the result unchecked.
QScrollArea* SettingsTwin::detailScroll() const {
    // The root view's two scrolling columns: the sidebar and the detail pane.
    for (QScrollArea* pane : root_->findChildren<QScrollArea*>(Qt::FindDirectChildrenOnly))
        if (pane != test::findWidget<SettingsSidebar>(root_)) return pane;
    return nullptr;
}

void SettingsTwin::scrollToEnd() {
    QScrollBar* bar = detailScroll()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
}

QRect SettingsTwin::detailPane() const {
    return rectOf(detailScroll()->viewport());
}

QPoint SettingsTwin::tile(SettingsCategory category) const {
    SidebarRow* row = test::findWidget<SettingsSidebar>(root_)->row(category);
    // The point sits 13 pixels into the row, at the tile's top. For a row 40 tall with tileSize
    // 28, y is (40-28)/2 = 6.
    return row->mapTo(window_.get(), QPoint(13, (row->height() - SidebarRow::tileSize) / 2));
}

QPoint SettingsTwin::centreOf(const QWidget* widget) const {
    return rectOf(widget).center();
}

QRect SettingsTwin::rectOf(const QWidget* widget) const {
    return QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
}

QPoint SettingsTwin::onScreen(const Tiles& tiles, QPoint inWindow) const {
    // Takes the first run to be the appearance tile and needs at least one run. With the twin's
    // tile at (13,60) and the screen's at (413,260), the origin is (400,200), so a point (300,250)
    // in the window maps to (700,450).
    const QPoint origin = QPoint(tiles.left, tiles.runs[0].y1()) - tile(SettingsCategory::appearance);
    return origin + inWindow;
}

QWidget* SettingsTwin::currentPage() const {
    return test::shownPage(*root_);
}

}  // namespace velaro::e2e
