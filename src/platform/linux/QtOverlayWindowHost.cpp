// Overlay windows on X11: frameless override-redirect Qt windows that take no focus, and no input unless
// their owner asks for the mouse, painted through a backing store, ARGB while a compositor runs and cut to
// their painted shape while none does, and kept in their place in the stack by level with ConfigureWindow
// requests. The native windows are in QtOverlayWindow, what the stacking reads of the server in
// X11OverlayDesktop.
#include "platform/linux/QtOverlayWindowHost.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/Log.h"
#include "base/MainLoop.h"
#include "platform/linux/QtOverlayWindow.h"
#include "platform/linux/X11OverlayDesktop.h"
#include "platform/linux/X11OverlayStack.h"
#include "platform/linux/X11Session.h"

namespace velaro {

namespace {

constexpr const char* kTag = "OVERLAY-WINDOW";

}  // namespace

QRegion overlayShapeFromImage(const QImage& source, double devicePixelRatio) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    auto toPoints = [dpr](int v, bool up) {
        return static_cast<int>(up ? std::ceil(v / dpr - 1e-9) : std::floor(v / dpr + 1e-9));
    };
    // Rows with the same runs of painted pixels share one band of rectangles, so a plain band or a
    // rectangle becomes a single rectangle and the X server gets few of them.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previousRuns, runs;
    std::size_t bandStart = 0;
    int previousTop = -1;
    for (int y = 0; y <= image.height(); ++y) {
        runs.clear();
        if (y < image.height()) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width();) {
                while (x < image.width() && qAlpha(row[x]) == 0) ++x;
                const int start = x;
                while (x < image.width() && qAlpha(row[x]) != 0) ++x;
                if (x > start) runs.emplace_back(start, x);
            }
        }
        const int top = toPoints(y, false);
        if (runs == previousRuns && y < image.height()) continue;
        // Close the previous band at this row, in points.
        for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(toPoints(y, true) - 1);
        bandStart = rects.size();
        for (const auto& [x0, x1] : runs) {
            const int left = toPoints(x0, false), right = toPoints(x1, true);
            rects.emplace_back(left, top, right - left, 1);
        }
        previousRuns = runs;
        previousTop = top;
    }
    (void)previousTop;
    QRegion region;
    if (dpr == 1.0) {
        region.setRects(rects.data(), static_cast<int>(rects.size()));
    } else {
        // Rounded outwards, neighbouring bands may overlap by a point: let QRegion merge them.
        for (const QRect& r : rects) region += r;
    }
    return region;
}

// MARK: QtOverlayWindowHost

QtOverlayWindowHost::QtOverlayWindowHost(MainLoop& loop, X11Session* session)
    : OverlayWindowHost(loop), session_(session) {
    if (session_) {
        // Frames are global points of the session's snapshot: when it changes, every window is placed again.
        screensChanged_ = session_->screensChanged().sink([this](int) {
            for (auto* window : allWindows()) static_cast<QtOverlayWindow*>(window)->relayout();
            scheduleCheck();
        });
    }
    desktop_ = X11OverlayDesktop::open(session_);
    if (!desktop_) return;
    translucency_ = desktop_->compositorRunning();
    // Clicks pass through the windows unless the server has neither XFixes nor SHAPE input.
    if (!desktop_->hasXFixes())
        qCWarning(lcOverlay) << tagged(
            kTag, desktop_->hasShapeInput()
                      ? "XFixes is missing: clicks pass through by SHAPE input regions"
                      : "XFixes and SHAPE input are missing: overlay windows will catch clicks");
    desktop_->isOwn = [this](std::uint32_t id) { return windowWithNumber(id) != nullptr; };
    desktop_->ownWindows = [this] {
        std::vector<std::uint32_t> ids;
        for (auto* window : allWindows()) ids.push_back(static_cast<std::uint32_t>(window->windowNumber()));
        return ids;
    };
    desktop_->onStackEvent = [this] { scheduleCheck(); };
    desktop_->onCompositorChanged = [this](bool on) { setTranslucency(on); };
}

QtOverlayWindowHost::~QtOverlayWindowHost() {
    lifetime_.end();
}

std::unique_ptr<OverlayWindow> QtOverlayWindowHost::makeWindow(const OverlayWindowOptions& options) {
    return std::make_unique<QtOverlayWindow>(*this, options);
}

QRect QtOverlayWindowHost::qtGeometryFor(const Rect& frame) const {
    Rect r;
    if (session_) {
        // Root pixels from the session's conversion, then Qt's coordinates: Qt keeps each screen's origin in
        // root pixels and scales distances from it by that screen's ratio.
        const Rect root = session_->space().rootFromGlobal(frame);
        const QPointF centre(root.midX(), root.midY());
        const QScreen* screen = QGuiApplication::primaryScreen();
        for (const QScreen* candidate : QGuiApplication::screens()) {
            const QRect g = candidate->geometry();
            if (QRectF(g.topLeft(), QSizeF(g.size()) * candidate->devicePixelRatio()).contains(centre)) {
                screen = candidate;
                break;
            }
        }
        const double dpr = screen ? screen->devicePixelRatio() : 1.0;
        const QPointF origin = screen ? QPointF(screen->geometry().topLeft()) : QPointF();
        r = Rect(origin.x() + (root.x() - origin.x()) / dpr, origin.y() + (root.y() - origin.y()) / dpr,
                 root.width() / dpr, root.height() / dpr);
    } else {
        // Without a session (offscreen) Qt's primary screen is the global space.
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QRect p = primary ? primary->geometry() : QRect(0, 0, 0, 0);
        r = CoordinateSpace(Rect(p.x(), p.y(), p.width(), p.height())).rootFromGlobal(frame);
    }
    const int x0 = static_cast<int>(std::lround(r.minX())), y0 = static_cast<int>(std::lround(r.minY()));
    const int x1 = static_cast<int>(std::lround(r.maxX())), y1 = static_cast<int>(std::lround(r.maxY()));
    // X has no empty windows; an empty frame is hidden instead (see syncNativeVisibility).
    return QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
}

void QtOverlayWindowHost::stackChanged() {
    // Windows going (the app hiding its windows as it ends, say) leave the rest in order.
    auto now = ordered();
    std::size_t kept = 0;
    for (const auto& window : stacked_)
        if (kept < now.size() && now[kept] == window) ++kept;
    if (kept == now.size() && !inBatch()) {
        stacked_ = std::move(now);
        return;
    }
    restack(true);
}

std::vector<QtOverlayWindowHost::Placed> QtOverlayWindowHost::ordered() const {
    std::vector<Placed> windows;
    for (auto* window : orderedWindows())
        windows.push_back(
            {window->windowNumber(), window->level(), window->orderedBelowForeign().value_or(0)});
    return windows;
}

void QtOverlayWindowHost::batchCommitted() {
    for (auto* window : allWindows()) static_cast<QtOverlayWindow*>(window)->syncNativeVisibility(false);
    if (desktop_) desktop_->flush();
}

void QtOverlayWindowHost::reassertStack() {
    restack(false);
}

void QtOverlayWindowHost::restack(bool force) {
    if (!desktop_ || inBatch()) return;
    const auto windows = orderedWindows();
    // The frames of the other apps' windows ours were ordered below are found along with the snapshot.
    std::vector<std::uint32_t> foreign, frames;
    for (auto* window : windows)
        if (auto other = window->orderedBelowForeign()) foreign.push_back(static_cast<std::uint32_t>(*other));
    const auto env = desktop_->snapshot(foreign, frames);
    std::vector<x11::OwnWindow> ours;
    std::size_t nextFrame = 0;
    for (auto* window : windows) {
        auto* qt = static_cast<QtOverlayWindow*>(window);
        x11::OwnWindow entry;
        entry.id = static_cast<std::uint32_t>(qt->windowNumber());
        entry.level = window->level();
        entry.rect = qt->nativeRect();
        if (window->orderedBelowForeign()) entry.belowFrame = frames[nextFrame++];
        ours.push_back(entry);
    }
    const auto groups = x11::planStack(ours, env);
    stacked_ = ordered();
    if (!force && x11::stackIsIntact(groups, env)) return;
    desktop_->apply(x11::stackOperations(groups));
}

void QtOverlayWindowHost::scheduleCheck() {
    if (checkPosted_) return;
    checkPosted_ = true;
    loop().post(lifetime_.guard([this] {
        checkPosted_ = false;
        restack(false);
    }));
}

void QtOverlayWindowHost::setTranslucency(bool on) {
    if (on == translucency_) return;
    translucency_ = on;
    qCInfo(lcOverlay) << tagged(kTag, on ? "compositor appeared: windows become translucent"
                                         : "compositor left: windows are cut to shape");
    // The visual is chosen when a native window is made, so every window gets a new one.
    for (auto* window : allWindows()) static_cast<QtOverlayWindow*>(window)->rebuildSurface();
    restack(true);
}
}  // namespace velaro
