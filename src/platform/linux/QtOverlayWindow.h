// The overlay windows' Qt side: the native window that paints the owner's content, and the overlay window
// that places, shows and stacks it through the host.
#pragma once

#include <QBackingStore>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <memory>
#include <string>

#include "base/Cancellable.h"
#include "platform/OverlayWindowHost.h"
#include "platform/linux/QtOverlayGLSurface.h"
#include "platform/linux/QtOverlayInput.h"
#include "platform/linux/QtOverlayShmStore.h"
#include "platform/linux/QtOverlayStorePainter.h"
#include "platform/linux/QtOverlayWindowHost.h"
#include "platform/linux/X11OverlayDesktop.h"

namespace velaro {

class QtOverlayWindow;

// The native window: paints the owner's content through a backing store, whole, on every update; or, for a
// GL-surface window, leaves the drawing to the owner's OpenGL context.
class QtOverlaySurface final : public QWindow {
public:
    QtOverlaySurface(QtOverlayWindow& owner, const std::string& name, bool translucent,
                     QtOverlayGLSurface* gl);
    void renderNow();
    const QRegion& shape() const { return shape_; }
    bool hasPaintedShape() const { return painted_; }

protected:
    void exposeEvent(QExposeEvent*) override {
        painter_.paintWholeNext();
        if (isExposed()) renderNow();
    }
    // Mouse events arrive only while the owner takes the mouse; a double click's second press comes as a
    // press followed by a double-click event, so its release ends a double click.
    void mousePressEvent(QMouseEvent* event) override {
        clickCount_ = 1;
        deliver(*event);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { clickCount_ = 2; }
    void mouseMoveEvent(QMouseEvent* event) override { deliver(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override { deliver(*event); }
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override {
        painter_.paintWholeNext();
        if (shm_ && !shm_->resize(devicePixels(), devicePixelRatio())) leaveOwnStore();
        if (store_) store_->resize(event->size());
        if (isExposed()) renderNow();
    }

private:
    void deliver(const QMouseEvent& event);
    // Shows what the backing store holds: once the updates queued now have run, or, when the window was
    // shown less than a display refresh ago, at that refresh's end, with whatever was asked for in between.
    // Each flush is an upload to the server and a repaint of the compositor, so more than one a refresh is
    // work nobody sees.
    void flushPaced();
    void flushNow();
    double refreshInterval() const;
    // Notes a flush against the refresh it belongs to.
    void countFlush();
    // Paints the owner's content into the backing store (translucent windows): the parts it can paint in,
    // and what it could paint in last time; the window's whole after an expose or a resize. Returns what
    // it painted.
    QRegion paintStore();
    // Translucent windows on X11 paint into shared memory of their own (see QtOverlayShmStore), opened at
    // the first paint; where that cannot work they stay with Qt's backing store.
    bool openOwnStore();
    void leaveOwnStore();
    // Paints into the own store and puts the result; false when no buffer is free yet.
    bool paintOwnStore();
    QSize devicePixels() const;

    QtOverlayWindow& owner_;
    std::unique_ptr<QBackingStore> store_;
    std::unique_ptr<QtOverlayShmStore> shm_;
    bool ownStoreTried_ = false;
    QtOverlayGLSurface* gl_;
    bool translucent_;
    int clickCount_ = 1;
    bool painted_ = false;
    QRegion shape_;
    // The display refresh the last flush counted against, as the uptime it began at; < 0 before the first.
    double flushSlot_ = -1;
    double firstAsked_ = 0;  // uptime of the first paint request the waiting flush takes along
    int lateFlushes_ = 0;    // flushes in a row whose first request waited
    bool flushWaits_ = false;
    double flushDue_ = 0;      // uptime the waiting flush goes out at
    Cancellable flushTimer_;   // last: a waiting flush never runs on a half-destroyed window
    bool paintWaits_ = false;  // a paint was asked for: done once, just before the flush
    QtOverlayStorePainter painter_;
};

class QtOverlayWindow final : public OverlayWindow {
public:
    QtOverlayWindow(QtOverlayWindowHost& host, const OverlayWindowOptions& options)
        : OverlayWindow(host, options), qtHost_(host) {
        if (options.surface == OverlaySurfaceKind::gl) gl_ = std::make_unique<QtOverlayGLSurface>();
        buildSurface();
    }
    ~QtOverlayWindow() override {
        detachFromHost();
        if (gl_) gl_->attach(nullptr);
        surface_.reset();
    }

    WindowNumber windowNumber() const override { return static_cast<WindowNumber>(surface_->winId()); }
    OverlayGLSurface* glSurface() override { return gl_.get(); }
    bool ownUploadAllowed() const { return qtHost_.ownUpload_; }

    // Root pixels, y down: Qt keeps a screen's origin and scales distances from it.
    Rect nativeRect() const {
        const QRect g = surface_->geometry();
        const QScreen* screen = QGuiApplication::screenAt(g.center());
        if (!screen) screen = surface_->screen();
        const double dpr = screen ? screen->devicePixelRatio() : 1.0;
        const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
        return Rect(origin.x() + (g.x() - origin.x()) * dpr, origin.y() + (g.y() - origin.y()) * dpr,
                    g.width() * dpr, g.height() * dpr);
    }

    void rebuildSurface() {
        surface_->hide();
        nativeShown_ = false;
        buildSurface();
        setNeedsDisplay();
        syncNativeVisibility(true);
    }

    void syncNativeVisibility(bool restackFirst) {
        if (qtHost_.inBatch()) return;  // the commit brings every window in line at once
        const bool translucent = qtHost_.supportsTranslucency();
        bool want = isVisible() && !frame().isEmpty() && (translucent || alphaValue() > 0);
        if (gl_) {
            // Without a compositor an ARGB GL surface is an opaque black band: it stays off screen.
            want = want && translucent;
        } else {
            // Cut to shape before the first map, or the whole rectangle would flash opaque.
            if (want && !translucent && !surface_->hasPaintedShape()) surface_->renderNow();
            want = want && (translucent || !surface_->shape().isEmpty());
        }
        if (want == nativeShown_) return;
        nativeShown_ = want;
        if (want) {
            // Placed in the stack before it is mapped, so it never flashes over the panel.
            if (restackFirst) qtHost_.restack(true);
            surface_->show();
            if (qtHost_.desktop_ && !takesMouse()) qtHost_.desktop_->clearInputShape(surface_->winId());
        } else {
            surface_->hide();
        }
    }

    // Lays the native window out again after the screens changed under an unchanged frame.
    void relayout() { surface_->setGeometry(qtHost_.qtGeometryFor(frame())); }

    MainLoop& loop() const { return qtHost_.loop(); }

    void mouse(const OverlayMouseEvent& event) { deliverMouse(event); }
    void wheel(const QWheelEvent& event) {
        if (!wheelGestures_)
            wheelGestures_ = std::make_unique<WheelGestures>(
                qtHost_.loop(), QGuiApplication::platformName() == QLatin1String("xcb"),
                [this](const OverlayMouseEvent& e) { deliverMouse(e); });
        wheelGestures_->wheel(event);
    }

protected:
    void applyFrame(const Rect& frame) override {
        surface_->setGeometry(qtHost_.qtGeometryFor(frame));
        syncNativeVisibility(true);
        if (isVisible()) qtHost_.scheduleCheck();  // it may have moved to another monitor's panel
        flushToolkit();
    }
    void applyAlpha(double alpha) override {
        if (qtHost_.supportsTranslucency()) surface_->setOpacity(alpha);
        syncNativeVisibility(true);
        flushToolkit();
    }
    void applyVisible(bool) override { syncNativeVisibility(false); }
    void paint() override {
        surface_->renderNow();
        syncNativeVisibility(true);  // without a compositor an empty shape hides the window
    }
    void applyTakesMouse(bool takes) override {
        // Qt switches the XFixes input region and the window's event mask together.
        surface_->setFlag(Qt::WindowTransparentForInput, !takes);
        if (qtHost_.desktop_) {
            if (takes)
                qtHost_.desktop_->restoreInputShape(surface_->winId());
            else if (surface_->isVisible())
                qtHost_.desktop_->clearInputShape(surface_->winId());
        }
    }

private:
    // Qt writes a window's geometry and opacity to its connection without flushing it, counting on its
    // loop to flush when it next handles X events. A change made from one of our timers (the last step of
    // a fade or a slide) could then wait in the buffer until something else reached the server.
    void flushToolkit() {
        if (qtHost_.desktop_) qtHost_.desktop_->flush();
    }

    void buildSurface() {
        auto old = std::move(surface_);
        surface_ =
            std::make_unique<QtOverlaySurface>(*this, name(), qtHost_.supportsTranslucency(), gl_.get());
        if (takesMouse()) surface_->setFlag(Qt::WindowTransparentForInput, false);
        surface_->setGeometry(qtHost_.qtGeometryFor(frame()));
        if (qtHost_.supportsTranslucency()) surface_->setOpacity(alphaValue());
        surface_->create();
        // A new native window has a new visual, so the GL side starts over with a new context.
        if (gl_) gl_->attach(surface_.get());
    }

    QtOverlayWindowHost& qtHost_;
    std::unique_ptr<QtOverlayGLSurface> gl_;
    std::unique_ptr<QtOverlaySurface> surface_;
    std::unique_ptr<WheelGestures> wheelGestures_;
    bool nativeShown_ = false;
};

}  // namespace velaro
