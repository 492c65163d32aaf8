// The overlay windows' view of the X server: the stack, the docks, the active window and the compositor.
#include "platform/linux/X11OverlayDesktop.h"

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include "platform/linux/X11Session.h"

namespace velaro {

std::unique_ptr<X11OverlayDesktop> X11OverlayDesktop::open(X11Session* session) {
    // Without a session, or with a session that has no toolkit connection, there is nothing to
    // read the stack through, so no desktop is made.
    if (!session || !session->toolkit()) return nullptr;
    return std::unique_ptr<X11OverlayDesktop>(new X11OverlayDesktop(*session));
}

x11::StackEnvironment X11OverlayDesktop::snapshot(const std::vector<std::uint32_t>& foreign,
                                                  std::vector<std::uint32_t>& foreignTops) {
    x11::StackEnvironment env;
    // Each foreign window gets a slot, and a climb that finds no top-level ancestor leaves its
    // slot at 0.
    foreignTops.assign(foreign.size(), 0);
    // Every question of this first round goes out before any reply is read, so the tree, the
    // window states, the anchors and each climb's first level all share one round trip.
    const auto treeAsk = xcb_query_tree(conn_, root_);
    // Our own windows are mapped and unmapped by requests on this connection, ahead of their notices (and
    // their notices start no check): asked every time, together with the children whose notices said
    // they changed. Children no notice told of are asked once the tree names them.
    std::vector<xcb_window_t> guessed = ownWindows ? ownWindows() : std::vector<std::uint32_t>{};
    guessed.insert(guessed.end(), changed_.begin(), changed_.end());
    changed_.clear();
    const auto guessedAsk = askStates(guessed);
    std::optional<AnchorAsk> anchors;
    // Anchors (docks, desktop windows, the active window) are only asked again after a notice
    // marked them dirty.
    if (anchorsDirty_) anchors = askAnchors();
    std::vector<Climb> climbs(foreign.size());
    for (std::size_t i = 0; i < foreign.size(); ++i) {
        climbs[i].at = foreign[i];
        ask(climbs[i]);
    }

    // Reading the tree after the other questions went out keeps the requests pipelined. A failed
    // tree query still reads the pending replies above before the early return, so none of them is
    // left waiting on the connection.
    auto tree = x11::own(xcb_query_tree_reply(conn_, treeAsk, nullptr));
    const auto guessedStates = readStates(guessedAsk);
    if (anchors) readFirst(*anchors);
    for (auto& climb : climbs) read(climb);
    if (!tree) return env;
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> children(first, first + xcb_query_tree_children_length(tree.get()));
    std::unordered_map<xcb_window_t, ChildState> told;
    for (std::size_t i = 0; i < guessed.size(); ++i) told[guessed[i]] = guessedStates[i];
    std::vector<xcb_window_t> unknown;
    // A child whose state a notice or our own request just changed takes the fresh answer. Our own
    // windows and children never seen before are asked now, and every other child keeps its cached
    // state.
    for (auto child : children) {
        if (const auto it = told.find(child); it != told.end())
            childStates_[child] = it->second;
        else if ((isOwn && isOwn(child)) || !childStates_.contains(child))
            unknown.push_back(child);
    }
    // The active window, when another one than last time, is asked with the children left unknown.
    const auto unknownAsk = askStates(unknown);
    // askActive only sends a new climb when the property just read names another window than the
    // one guessed in askAnchors.
    if (anchors) askActive(*anchors);
    const auto states = readStates(unknownAsk);
    if (anchors) read(anchors->activeClimb);
    for (std::size_t i = 0; i < unknown.size(); ++i) childStates_[unknown[i]] = states[i];
    // After the loop above every present child has an entry, so a map larger than the child list
    // must hold windows no longer under the root. Pruning is skipped otherwise.
    if (childStates_.size() > children.size()) {
        const std::unordered_set<xcb_window_t> present(children.begin(), children.end());
        std::erase_if(childStates_, [&](const auto& entry) { return !present.contains(entry.first); });
    }
    // The tree lists the root's children bottom to top, and the stack keeps that order.
    for (auto child : children) {
        const auto it = childStates_.find(child);
        const auto* state = it == childStates_.end() ? nullptr : &it->second;
        if (!state || !state->known) continue;  // gone meanwhile
        env.stack.push_back({child, state->viewable, state->overrideRedirect});
    }
    // children_ is the set that advance stops each climb at, so it must be rebuilt before the
    // climbs go on.
    children_.clear();
    for (const auto& child : env.stack) children_.insert(child.id);

    // The rest of each climb, a level a round trip for all of them together.
    std::vector<Climb*> all;
    for (auto& climb : climbs) all.push_back(&climb);
    if (anchors) {
        for (auto& climb : anchors->climbs) all.push_back(&climb);
        all.push_back(&anchors->activeClimb);
    }
    // Each round advances every climb by one level from its last answer, sends all new questions
    // together, then reads them. For example, three climbs two levels deep take two rounds, not
    // six. The loop ends once a round sends nothing.
    for (;;) {
        bool asked = false;
        for (auto* climb : all) {
            advance(*climb);
            asked = ask(*climb) || asked;
        }
        if (anchors) asked = askFrameGeometries(*anchors) || asked;
        if (!asked) break;
        for (auto* climb : all) read(*climb);
        if (anchors) readFrameGeometries(*anchors);
    }
    // Each foreign window maps to its ancestor among the root's children, or 0 when the climb
    // broke off.
    for (std::size_t i = 0; i < climbs.size(); ++i) foreignTops[i] = climbs[i].at;
    if (anchors) takeAnchors(*anchors);
    env.monitors = monitors_;
    env.docks = docks_;
    env.activeFrame = activeFrame_;
    env.desktopFrame = desktopFrame_;
    return env;
}

void X11OverlayDesktop::apply(const std::vector<x11::StackOperation>& operations) {
    for (const auto& op : operations) {
        // Each operation restacks its window against its sibling when one is named, or against the
        // whole stack when none is.
        const std::uint32_t mode =
            op.above ? std::uint32_t{XCB_STACK_MODE_ABOVE} : std::uint32_t{XCB_STACK_MODE_BELOW};
        if (op.sibling) {
            const std::uint32_t values[] = {op.sibling, mode};
            xcb_configure_window(conn_, op.window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                 values);
        } else {
            const std::uint32_t values[] = {mode};
            xcb_configure_window(conn_, op.window, XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
    }
    // One flush after all operations sends the whole restack in a single batch.
    xcb_flush(conn_);
}

void X11OverlayDesktop::clearInputShape(std::uint32_t window) {
    // This path runs only without XFixes and with SHAPE 1.1 or newer, the version that added input
    // shapes.
    if (xfixes_ || !shapeInput_) return;
    // An input shape set to zero rectangles makes the window take no pointer input, so clicks pass
    // through to whatever lies below it.
    xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                         0, 0, nullptr);
}

void X11OverlayDesktop::restoreInputShape(std::uint32_t window) {
    if (xfixes_ || !shapeInput_) return;
    // Setting the input mask to None drops the input shape, so the window takes input over its
    // whole area again.
    xcb_shape_mask(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_flush(conn_);
}

X11OverlayDesktop::X11OverlayDesktop(X11Session& session) : session_(session), conn_(session.toolkit()) {
    auto& desktop = session_.desktop();
    root_ = desktop.root();
    // The atoms are interned together before any is looked up, one batch rather than a round trip
    // per name.
    desktop.intern({"_NET_ACTIVE_WINDOW", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK",
                    "_NET_WM_WINDOW_TYPE_DESKTOP"});
    activeAtom_ = desktop.atom("_NET_ACTIVE_WINDOW");
    dockAtom_ = desktop.atom("_NET_WM_WINDOW_TYPE_DOCK");
    desktopAtom_ = desktop.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    cmAtom_ = x11::compositorSelection(desktop);

    // XFixes is the server's, the same on Qt's connection as on the session's, which looked it up.
    xfixes_ = session.xfixesEventBase() != 0;
    const auto* shape = xcb_get_extension_data(conn_, &xcb_shape_id);
    if (shape && shape->present) {
        auto version =
            x11::own(xcb_shape_query_version_reply(conn_, xcb_shape_query_version(conn_), nullptr));
        // Input shapes need SHAPE 1.1: version 1.0 fails the test, and versions 1.1 and 2.0 pass
        // it.
        shapeInput_ = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 1));
    }
    // The compositor state is read once here, and later only when XFixes reports a change of the
    // selection owner.
    compositor_ = x11::compositorRunning(conn_, cmAtom_);
    startWatching();
}

void X11OverlayDesktop::startWatching() {
    auto* watch = session_.desktop().get();
    // Substructure notices on the root report its children being created, configured, mapped,
    // unmapped, reparented and destroyed. Property notices report _NET_ACTIVE_WINDOW changing.
    rootSelection_ =
        session_.selectEvents(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    // The session agreed XFixes's version as it opened: nothing here waits on its connection.
    if (session_.xfixesEventBase() && cmAtom_ != XCB_ATOM_NONE) {
        fixesEventBase_ = session_.xfixesEventBase();
        // The compositor selection is followed for a new owner, a destroyed owner window and a
        // closed owner client, since any of them can start or end compositing.
        xcb_xfixes_select_selection_input(watch, root_, cmAtom_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(watch);
    }
    handler_ = session_.addEventHandler([this](const xcb_generic_event_t& event) {
        // handle only sets the two flags, and the compositor is queried again only when an XFixes
        // notice came in.
        bool stack = false, compositor = false;
        handle(event, &stack, &compositor);
        if (compositor) {
            const bool now = x11::compositorRunning(conn_, cmAtom_);
            // Listeners hear of the compositor only when its running state actually flips.
            if (now != compositor_) {
                compositor_ = now;
                if (onCompositorChanged) onCompositorChanged(now);
            }
        }
        if (stack && onStackEvent) onStackEvent();
    });
    // New screens may move the docks and the monitors, so the anchors are read again at the next
    // snapshot.
    screensChanged_ = session_.screensChanged().sink([this](int) {
        anchorsDirty_ = true;
        if (onStackEvent) onStackEvent();
    });
    anchorClients_ = anchorClients();
    clientChanges_ = session_.clients().changed().sink([this](int) {
        auto anchors = anchorClients();
        // The client list is rewritten often, so the anchors are marked dirty only when the docks
        // and desktop windows it names, in their order, actually differ.
        if (anchors == anchorClients_) return;
        anchorClients_ = std::move(anchors);
        anchorsDirty_ = true;
        if (onStackEvent) onStackEvent();
    });
}

void X11OverlayDesktop::handle(const xcb_generic_event_t& event, bool* stack, bool* compositor) {
    // Masking off the top bit treats events sent by other clients like those from the server.
    const std::uint8_t type = event.response_type & 0x7f;
    // Without an isOwn test every window counts as foreign.
    auto foreign = [this](xcb_window_t w) { return !isOwn || !isOwn(w); };
    switch (type) {
        case XCB_CREATE_NOTIFY: {
            // Not in the stack until it is mapped, and its state is told here: a client making thousands
            // of windows costs no round trip and no check.
            const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            // A new window starts unmapped, and the notice carries everything the stack needs, so
            // its state is cached with no query.
            if (e.parent == root_) childStates_[e.window] = {true, false, e.override_redirect != 0};
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            // Only the root's children move in the stack; other windows' notices come for other services.
            if (e.event != root_) return;
            // The cached state is dropped so the next snapshot reads it again. Our own windows
            // stop here because snapshot asks for them every time.
            childStates_.erase(e.window);
            if (!foreign(e.window)) return;
            changed_.insert(e.window);
            // A dock frame that moved or resized changes the dock rectangles, so the anchors need
            // reading again.
            for (const auto& dock : docks_)
                if (dock.frame == e.window) anchorsDirty_ = true;
            *stack = true;
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            // A window that was mapped told of its unmapping first: one going unmapped leaves the stack
            // as it was.
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (e.event != root_) return;
            childStates_.erase(e.window);
            // A destroyed window must not be asked about in the next snapshot.
            changed_.erase(e.window);
            return;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY: {
            // All three carry the event window, then the window.
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            if (e.event != root_) return;
            childStates_.erase(e.window);
            if (!foreign(e.window)) return;
            changed_.insert(e.window);
            // Mapping or reparenting can change which frame holds a dock or the active window, so
            // the anchors are climbed again.
            anchorsDirty_ = true;
            *stack = true;
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (e.window != root_) return;
            // Only a change of the active window matters among the root's properties.
            if (e.atom == activeAtom_) {
                anchorsDirty_ = true;
                *stack = true;
            }
            return;
        }
        default:
            break;
    }
    // Only events the switch did not handle reach this point, and an XFixes selection notice here
    // concerns the compositor selection selected above.
    if (fixesEventBase_ && type == fixesEventBase_ + XCB_XFIXES_SELECTION_NOTIFY) *compositor = true;
}

std::vector<xcb_get_window_attributes_cookie_t> X11OverlayDesktop::askStates(
    const std::vector<xcb_window_t>& children) {
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(children.size());
    // All requests are sent before any reply is read, so the states of many windows take one round
    // trip.
    for (auto child : children) cookies.push_back(xcb_get_window_attributes(conn_, child));
    return cookies;
}

std::vector<X11OverlayDesktop::ChildState> X11OverlayDesktop::readStates(
    const std::vector<xcb_get_window_attributes_cookie_t>& cookies) {
    std::vector<ChildState> states(cookies.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        auto attributes = x11::own(xcb_get_window_attributes_reply(conn_, cookies[i], nullptr));
        // A window whose attributes cannot be had, usually because it is gone, keeps the default
        // state, and snapshot skips it.
        if (attributes)
            states[i] = {true, attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                         attributes->override_redirect != 0};
    }
    return states;
}

bool X11OverlayDesktop::ask(Climb& climb) {
    // A climb asks only when advance moved it to a new window, so this returns whether a request
    // went out.
    if (climb.step != Climb::Step::toAsk) return false;
    climb.cookie = xcb_query_tree(conn_, climb.at);
    climb.step = Climb::Step::asked;
    return true;
}

void X11OverlayDesktop::read(Climb& climb) {
    if (climb.step != Climb::Step::asked) return;
    auto tree = x11::own(xcb_query_tree_reply(conn_, climb.cookie, nullptr));
    // A failed query, such as a window destroyed mid-climb, leaves no parent, and advance then
    // ends the climb at 0.
    climb.parent = tree ? std::optional<xcb_window_t>(tree->parent) : std::nullopt;
    climb.step = Climb::Step::answered;
}

void X11OverlayDesktop::advance(Climb& climb) const {
    // The depth cap bounds the rounds a climb can take.
    constexpr int kDeepest = 16;
    while (climb.step != Climb::Step::done) {
        if (climb.at == 0 || climb.levels == kDeepest || children_.count(climb.at)) {
            // A climb that hit the depth cap reports no ancestor rather than a window partway up.
            if (climb.at != 0 && climb.levels == kDeepest) climb.at = 0;
            // A pending reply of a climb ending here is discarded so the connection does not keep
            // it.
            if (climb.step == Climb::Step::asked) xcb_discard_reply(conn_, climb.cookie.sequence);
            climb.step = Climb::Step::done;
            return;
        }
        if (climb.step != Climb::Step::answered) return;
        // With no parent known the climb fails. When the parent is the root, the current window is
        // the top ancestor even if it is not in children_.
        if (!climb.parent) {
            climb.at = 0;
        } else if (*climb.parent != root_) {
            // The parent is checked against children_ on the next pass, so a climb reaching a
            // known child stops without sending a query.
            climb.at = *climb.parent;
            ++climb.levels;
            climb.step = Climb::Step::toAsk;
            continue;
        }
        climb.step = Climb::Step::done;
    }
}

// The first dock or desktop type in a client's type list decides its kind, and a client without
// facts is other.
X11OverlayDesktop::ClientKind X11OverlayDesktop::kindOf(const x11::ClientFacts* facts) const {
    if (facts)
        for (const auto type : facts->types)
            if (type == dockAtom_ || type == desktopAtom_)
                return type == dockAtom_ ? ClientKind::dock : ClientKind::desktop;
    return ClientKind::other;
}

std::vector<std::pair<xcb_window_t, X11OverlayDesktop::ClientKind>> X11OverlayDesktop::anchorClients() const {
    std::vector<std::pair<xcb_window_t, ClientKind>> anchors;
    const auto reading = session_.clients().reading();
    // Anchors keep the client list's order, which anchorClients_ comparisons and the desktop
    // choice in takeAnchors depend on.
    for (auto client : reading->windows)
        if (const auto kind = kindOf(reading->find(client)); kind != ClientKind::other)
            anchors.emplace_back(client, kind);
    return anchors;
}

X11OverlayDesktop::AnchorAsk X11OverlayDesktop::askAnchors() {
    AnchorAsk a;
    a.clients = anchorClients_;
    a.activeAsk = x11::askProperty(conn_, root_, activeAtom_, XCB_ATOM_WINDOW, 4096);
    a.climbs.resize(a.clients.size());
    a.geometries.resize(a.clients.size());
    for (std::size_t i = 0; i < a.clients.size(); ++i) {
        a.climbs[i].at = a.clients[i].first;
        ask(a.climbs[i]);
        const auto frame = dockFrames_.find(a.clients[i].first);
        // A dock's last known frame is asked for its geometry at once. When the climb ends at the
        // same frame, askFrameGeometries asks nothing more, which saves a round.
        if (a.clients[i].second == ClientKind::dock && frame != dockFrames_.end())
            askGeometry(a.geometries[i], frame->second);
    }
    // The climb of the last active window starts before the property is read, on the guess that it
    // is unchanged.
    a.guessedActive = active_;
    a.activeClimb.at = active_;
    if (active_) ask(a.activeClimb);
    return a;
}

void X11OverlayDesktop::askGeometry(AnchorAsk::Geometry& geometry, xcb_window_t frame) {
    geometry.of = frame;
    geometry.asked = true;
    geometry.cookie = xcb_get_geometry(conn_, frame);
}

void X11OverlayDesktop::readFirst(AnchorAsk& a) {
    auto reply = x11::own(xcb_get_property_reply(conn_, a.activeAsk, nullptr));
    const auto active = x11::values32(reply.get());
    a.active = active.empty() ? 0 : active.front();
    for (auto& climb : a.climbs) read(climb);
    read(a.activeClimb);
    readFrameGeometries(a);
}

void X11OverlayDesktop::askActive(AnchorAsk& a) {
    // Only when the guess was wrong is the climb restarted from the window now active.
    if (a.active == a.guessedActive) return;
    a.activeClimb = Climb{};
    a.activeClimb.at = a.active;
    if (a.active) ask(a.activeClimb);
}

bool X11OverlayDesktop::askFrameGeometries(AnchorAsk& a) {
    bool asked = false;
    for (std::size_t i = 0; i < a.clients.size(); ++i) {
        const auto& climb = a.climbs[i];
        // Geometry is asked only for a dock whose climb finished on a frame other than the one
        // already asked.
        if (a.clients[i].second != ClientKind::dock || climb.step != Climb::Step::done || climb.at == 0 ||
            a.geometries[i].of == climb.at)
            continue;
        askGeometry(a.geometries[i], climb.at);
        asked = true;
    }
    return asked;
}

void X11OverlayDesktop::readFrameGeometries(AnchorAsk& a) {
    for (auto& geometry : a.geometries) {
        // Only geometries asked since the last read have replies waiting.
        if (!geometry.asked) continue;
        geometry.asked = false;
        geometry.reply = x11::own(xcb_get_geometry_reply(conn_, geometry.cookie, nullptr));
    }
}

void X11OverlayDesktop::takeAnchors(AnchorAsk& a) {
    anchorsDirty_ = false;
    monitors_.clear();
    for (const auto& monitor : session_.screens().monitors) monitors_.push_back(monitor.root);

    docks_.clear();
    dockFrames_.clear();
    desktopFrame_ = 0;
    for (std::size_t i = 0; i < a.clients.size(); ++i) {
        const auto frame = a.climbs[i].at;
        if (a.clients[i].second == ClientKind::dock) {
            const auto& geometry = a.geometries[i].reply;
            // A dock counts only when its geometry belongs to the frame the climb ended on. Since
            // the frame is a child of the root, its position is already in root pixels.
            if (frame && geometry && a.geometries[i].of == frame) {
                docks_.push_back({frame, Rect(geometry->x, geometry->y, geometry->width, geometry->height)});
                dockFrames_[a.clients[i].first] = frame;
            }
        } else if (!desktopFrame_) {
            desktopFrame_ = frame;
        }
    }
    active_ = a.active;
    // Without an active window the active frame is 0, and otherwise it is the top ancestor that
    // the climb found.
    activeFrame_ = a.active ? a.activeClimb.at : 0;
}

}  // namespace velaro
