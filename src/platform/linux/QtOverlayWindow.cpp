// The overlay windows' native window: painting through a backing store or shared memory of its own, and
// flushes paced to the display's refreshes.
#include "platform/linux/QtOverlayWindow.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/MainLoop.h"

namespace velaro {

namespace {

// How long before its display refresh begins a window's picture may go out, as a share of the refresh.
constexpr double kFlushSlack = 0.25;
// How many flushes in a row may wait before the flushes step back in line with the pictures, and the
// shortest wait that counts: one the loop sleeps through (its timers count whole milliseconds), a wake-up
// of its own for every picture.
constexpr int kLateFlushesBeforeStep = 3;
constexpr double kLateWait = 0.0005;
// How soon a paint that found both of a window's buffers still read by the server tries again, in seconds.
constexpr double kBufferRetry = 0.002;

}  // namespace

QtOverlaySurface::QtOverlaySurface(QtOverlayWindow& owner, const std::string& name, bool translucent,
                                   QtOverlayGLSurface* gl)
    : owner_(owner), gl_(gl), translucent_(translucent) {
    setSurfaceType(gl ? QSurface::OpenGLSurface : QSurface::RasterSurface);
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    if (gl) {
        setFormat(QtOverlayGLSurface::surfaceFormat());
    } else if (translucent) {
        QSurfaceFormat format;
        format.setAlphaBufferSize(8);
        setFormat(format);
    }
    setTitle(QString::fromStdString(name));
    if (!gl) store_ = std::make_unique<QBackingStore>(this);
}

void QtOverlaySurface::flushNow() {
    flushWaits_ = false;
    flushTimer_.cancel();
    if (paintWaits_ && isExposed() && openOwnStore()) {
        if (!paintOwnStore()) {
            // The server still reads both buffers (it lags by more than a frame): try again shortly.
            flushWaits_ = true;
            flushDue_ = owner_.loop().uptime() + kBufferRetry;
            flushTimer_ = owner_.loop().postAfter(kBufferRetry, [this] { flushNow(); });
            return;
        }
        paintWaits_ = false;
        countFlush();
        return;
    }
    if (shm_) return;  // not shown: painted whole at its expose
    QRegion shown(QRect(QPoint(), size()));
    if (std::exchange(paintWaits_, false) && isExposed()) shown = paintStore();
    countFlush();
    // Only what was painted goes to the server: each flush uploads and copies its area, and the
    // compositor repaints it.
    if (isExposed()) store_->flush(shown);
}

double QtOverlaySurface::refreshInterval() const {
    const double hz =
        screen() && screen()->refreshRate() >= 30 ? std::min(screen()->refreshRate(), 240.0) : 60.0;
    return 1 / hz;
}

void QtOverlaySurface::countFlush() {
    const double now = owner_.loop().uptime(), refresh = refreshInterval();
    lateFlushes_ = now - firstAsked_ > kLateWait ? lateFlushes_ + 1 : 0;
    flushSlot_ = flushSlot_ < 0 ? now : std::max(flushSlot_ + refresh, now);
}

void QtOverlaySurface::flushPaced() {
    MainLoop& loop = owner_.loop();
    // A window's first picture goes out at once: at launch the rest of the start-up is queued behind it.
    if (flushSlot_ < 0 && !flushWaits_) {
        firstAsked_ = loop.uptime();
        flushNow();
        return;
    }
    // One flush a refresh, but a picture that comes a little before its refresh begins goes at once and
    // counts against that refresh: frames paced at the display's rate arrive a little early or late, and
    // holding an early one back would cost a wake-up of its own every frame (and let the flushes fall
    // behind the frames for good).
    const double now = loop.uptime(), refresh = refreshInterval();
    double due = std::max(now, flushSlot_ + refresh * (1 - kFlushSlack));
    if (flushWaits_) {
        // The flush already waiting takes this paint along, unless this one may go sooner.
        if (flushDue_ <= due) return;
    } else {
        firstAsked_ = now;
        // Pictures that come once a refresh but always before it begins (the flushes fell out of step
        // with them) would each wait, and wake the loop once more. After a few such waits one goes
        // a refresh later still: the next picture, due by then, takes its place at once and the
        // refreshes are counted from it, in step with the pictures again. Pictures coming faster than
        // the refreshes are not held back by this: the next one brings the flush back to its refresh.
        if (lateFlushes_ >= kLateFlushesBeforeStep && due > now) {
            due += refresh;
            lateFlushes_ = 0;
        }
    }
    // A picture whose refresh has come goes out now: the views paint once their changes are all in (a
    // refresh takes in every change of a turn), and waiting for another turn would cost one more wake of
    // the loop for every picture.
    if (due <= now) {
        flushNow();
        return;
    }
    flushWaits_ = true;
    flushDue_ = due;
    flushTimer_ = loop.postAfter(due - now, [this] { flushNow(); });
}

void QtOverlaySurface::deliver(const QMouseEvent& event) {
    if (const auto converted = overlayMouseEvent(event, clickCount_)) owner_.mouse(*converted);
}

void QtOverlaySurface::wheelEvent(QWheelEvent* event) {
    owner_.wheel(*event);
}

void QtOverlaySurface::renderNow() {
    if (gl_) {
        gl_->clearIfUndrawn();
        return;
    }
    if (!isExposed() && translucent_) return;  // painted on its first expose
    const QSize logical = size();
    if (logical.isEmpty()) return;
    const QRect rect(QPoint(), logical);
    if (translucent_) {
        // Painted once, just before the flush: whatever else changes before it (one frame's results reach
        // the views as several updates in a row) goes into the same paint.
        paintWaits_ = true;
        flushPaced();
        return;
    }
    // Without a compositor the window is cut to what was painted, which needs the painted pixels first.
    const double dpr = devicePixelRatio();
    QImage image((QSizeF(logical) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    paintOverlayContent(image, owner_, logical, QRegion(rect));
    {
        // Without a compositor alpha means nothing: cut the window to what was painted. An empty region
        // would remove the mask altogether, so a region wholly outside the window stands for "nothing".
        QRegion shape = overlayShapeFromImage(image, dpr);
        if (!painted_ || shape != shape_) {
            shape_ = shape;
            setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
        }
        painted_ = true;
    }
    if (!isExposed()) return;
    store_->beginPaint(rect);
    {
        QPainter painter(store_->paintDevice());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(rect, image);
    }
    store_->endPaint();
    flushPaced();
}

QRegion QtOverlaySurface::paintStore() {
    // Straight into the backing store: the damaged area is cleared and painted anew. Qt's backing stores
    // clear the painted area of an image with alpha themselves, in beginPaint.
    const QRegion region = painter_.nextRegion(owner_, size());
    store_->beginPaint(region);
    QPaintDevice* device = store_->paintDevice();
    const auto* image = dynamic_cast<const QImage*>(device);
    if (!image || !image->hasAlphaChannel()) {
        QPainter painter(device);
        painter.setClipRegion(region);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    }
    paintOverlayContent(*device, owner_, size(), region);
    store_->endPaint();
    return region;
}

bool QtOverlaySurface::openOwnStore() {
    if (ownStoreTried_) return shm_ != nullptr;
    ownStoreTried_ = true;
    if (!translucent_ || !owner_.ownUploadAllowed()) return false;
    shm_ = QtOverlayShmStore::open(*this);
    if (shm_ && !shm_->resize(devicePixels(), devicePixelRatio())) shm_.reset();
    if (shm_) store_.reset();  // Qt's store would keep a segment of its own for nothing
    return shm_ != nullptr;
}

void QtOverlaySurface::leaveOwnStore() {
    shm_.reset();
    store_ = std::make_unique<QBackingStore>(this);
    store_->resize(size());
    painter_.paintWholeNext();
}

QSize QtOverlaySurface::devicePixels() const {
    return (QSizeF(size()) * devicePixelRatio()).toSize();
}

bool QtOverlaySurface::paintOwnStore() {
    return painter_.paint(*shm_, owner_, size(), devicePixelRatio());
}

}  // namespace velaro
