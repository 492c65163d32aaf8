// The X side of the overlay windows: what their stacking needs of the server, read and watched.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Cancellable.h"
#include "base/Geometry.h"
#include "platform/linux/X11ListedClients.h"
#include "platform/linux/X11OverlayStack.h"
#include "platform/linux/XcbUtil.h"

namespace velaro {

class X11Session;

// Reads what the stacking needs from the X server and watches it change: the root's children, the
// monitors, the docks, the active and the desktop window, and the compositor's selection. Requests go
// over Qt's own connection (the session's toolkit role) so they stay in order with Qt's map and configure
// requests; events arrive through the session's desktop connection, so selecting them never disturbs what
// Qt selected on the root.
class X11OverlayDesktop {
public:
    static std::unique_ptr<X11OverlayDesktop> open(X11Session* session);

    std::function<void()> onStackEvent;
    std::function<void(bool)> onCompositorChanged;
    std::function<bool(std::uint32_t)> isOwn;
    std::function<std::vector<std::uint32_t>()> ownWindows;

    bool hasXFixes() const { return xfixes_; }
    bool hasShapeInput() const { return shapeInput_; }
    bool compositorRunning() const { return compositor_; }

    // The desktop as the stacking needs it, and in `foreignTops` the root's child holding each window of
    // `foreign` (0 where none). Every question goes out before any answer is read, so that a check costs
    // one round trip while nothing unforeseen changed since the last one (the docks in the frames they had,
    // the same window active), and a few more when something did: children no notice told of, a dock's new
    // frame, another active window, a frame inside a frame.
    x11::StackEnvironment snapshot(const std::vector<std::uint32_t>& foreign,
                                   std::vector<std::uint32_t>& foreignTops);

    void apply(const std::vector<x11::StackOperation>& operations);

    // Qt gives the windows an empty XFixes input region; where XFixes is missing, SHAPE's input kind does it.
    void clearInputShape(std::uint32_t window);
    // The whole window takes input again (the SHAPE side of a window that takes the mouse).
    void restoreInputShape(std::uint32_t window);

    void flush() { xcb_flush(conn_); }

private:
    explicit X11OverlayDesktop(X11Session& session);

    void startWatching();

    void handle(const xcb_generic_event_t& event, bool* stack, bool* compositor);

    // What the stacking needs of a root child.
    struct ChildState {
        bool known = false;  // false: gone before it was asked
        bool viewable = false;
        bool overrideRedirect = false;
    };
    std::vector<xcb_get_window_attributes_cookie_t> askStates(const std::vector<xcb_window_t>& children);
    std::vector<ChildState> readStates(const std::vector<xcb_get_window_attributes_cookie_t>& cookies);

    // The way up from a window to the root's child that holds it (its window-manager frame, or the window
    // itself): a tree query a level, asked along with the other questions of the same round trip.
    struct Climb {
        enum class Step : std::uint8_t { toAsk, asked, answered, done };
        xcb_window_t at = 0;  // the window whose parent is asked; once done, the root's child (0: none)
        Step step = Step::toAsk;
        int levels = 0;  // parents gone up to
        xcb_query_tree_cookie_t cookie{};
        std::optional<xcb_window_t> parent;  // the answer; absent when the window was gone
    };
    // Asks for the parent where the climb waits for one; whether it did.
    bool ask(Climb& climb);
    void read(Climb& climb);
    // Goes up as far as the answers read so far and the root's children (as the snapshot found them) take
    // the climb.
    void advance(Climb& climb) const;

    // What the stacking takes a client for: its first type of the two that matter, as the client list's
    // reading found it (read off the main loop, when the window was first listed).
    enum class ClientKind : std::uint8_t { other, dock, desktop };
    ClientKind kindOf(const x11::ClientFacts* facts) const;
    // The docks and the desktop window among the listed clients: a new reading of the list moves the
    // anchors only when these changed, not whenever any client rewrote the list.
    std::vector<std::pair<xcb_window_t, ClientKind>> anchorClients() const;

    // The anchors' questions: the active window, the way up from each dock and desktop window, and the
    // geometry of each dock's frame. Asked on the guess that the docks still have the frames they had and
    // the active window is the same, which holds but after a panel restarts or the focus moves.
    struct AnchorAsk {
        std::vector<std::pair<xcb_window_t, ClientKind>> clients;
        std::vector<Climb> climbs;  // one per client
        struct Geometry {
            xcb_window_t of = 0;  // the window asked about, 0 before any
            bool asked = false;
            xcb_get_geometry_cookie_t cookie{};
            x11::Owned<xcb_get_geometry_reply_t> reply{nullptr, &std::free};
        };
        std::vector<Geometry> geometries;  // one per client, docks only
        xcb_get_property_cookie_t activeAsk{};
        xcb_window_t active = 0, guessedActive = 0;
        Climb activeClimb;
    };
    AnchorAsk askAnchors();
    void askGeometry(AnchorAsk::Geometry& geometry, xcb_window_t frame);
    void readFirst(AnchorAsk& a);
    // Another window than last time is active: its way up starts now.
    void askActive(AnchorAsk& a);
    // Each dock's frame that is found, and was not the one guessed; whether any was asked.
    bool askFrameGeometries(AnchorAsk& a);
    void readFrameGeometries(AnchorAsk& a);
    void takeAnchors(AnchorAsk& a);

    X11Session& session_;
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_atom_t activeAtom_ = 0, dockAtom_ = 0, desktopAtom_ = 0, cmAtom_ = 0;
    bool xfixes_ = false, shapeInput_ = false, compositor_ = false;
    std::uint8_t fixesEventBase_ = 0;
    Subscription rootSelection_;
    Subscription handler_;
    Subscription screensChanged_;
    std::set<std::uint32_t> children_;
    bool anchorsDirty_ = true;
    Subscription clientChanges_;
    std::vector<std::pair<xcb_window_t, ClientKind>> anchorClients_;
    // Each root child's state, told by its creation or read when the child is first seen, and read again
    // after a notice of its own says it changed: with thousands of root children (unmapped windows of a busy
    // session) every check would otherwise ask for each of them.
    std::unordered_map<xcb_window_t, ChildState> childStates_;
    // Children whose notices said they changed since the last snapshot: asked right away by the next.
    std::unordered_set<xcb_window_t> changed_;
    std::vector<Rect> monitors_;
    std::vector<x11::Dock> docks_;
    std::uint32_t activeFrame_ = 0, desktopFrame_ = 0;
    // What the anchors' last reading found, the guess for the next: each dock's frame, the active window.
    std::unordered_map<xcb_window_t, xcb_window_t> dockFrames_;
    xcb_window_t active_ = 0;
};

}  // namespace velaro
