// RandR monitors and panel struts as screens in global points.
#include "platform/linux/X11Screens.h"

#include <QByteArray>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <limits>

#include "platform/linux/XcbUtil.h"

namespace velaro {

namespace {

// What a screen without any panel reports as its status-bar thickness: a common panel height.
constexpr double kDefaultStatusBarThickness = 24;

// Monitor ranges run from `lo` up to but not including `hi`, while strut ranges end inclusively.
// For example, a strut over x 0..1919 does not meet a monitor at 1920..3840, because 1919 >= 1920
// fails.
bool rangesMeet(double start, double endInclusive, double lo, double hi) {
    return start < hi && endInclusive >= lo;
}

// Whether two struts reserve space along the same stretch of one edge, as a panel and the one it reloads into.
bool reserveTheSameStretch(const Strut& a, const Strut& b) {
    // Both ends are inclusive, so two stretches that share a single pixel count as the same
    // stretch.
    const auto overlap = [](double aStart, double aEnd, double bStart, double bEnd) {
        return aStart <= bEnd && bStart <= aEnd;
    };
    return (a.top > 0 && b.top > 0 && overlap(a.topStartX, a.topEndX, b.topStartX, b.topEndX)) ||
           (a.bottom > 0 && b.bottom > 0 && overlap(a.bottomStartX, a.bottomEndX, b.bottomStartX, b.bottomEndX)) ||
           (a.left > 0 && b.left > 0 && overlap(a.leftStartY, a.leftEndY, b.leftStartY, b.leftEndY)) ||
           (a.right > 0 && b.right > 0 && overlap(a.rightStartY, a.rightEndY, b.rightStartY, b.rightEndY));
}

}  // namespace

// Twelve values take priority over four. With four, the start coordinates stay 0 and each end is
// set to the root's size minus one, so the strut spans the whole edge. Fewer than four values
// yield no strut.
std::optional<Strut> Strut::fromValues(const std::vector<std::uint32_t>& v, double rootWidth,
                                       double rootHeight) {
    Strut s;
    if (v.size() >= 12) {
        // This relies on the member order of Strut matching the order of the 12 values: the four
        // widths, then the left, right, top and bottom ranges.
        s = Strut{double(v[0]), double(v[1]), double(v[2]), double(v[3]), double(v[4]),  double(v[5]),
                  double(v[6]), double(v[7]), double(v[8]), double(v[9]), double(v[10]), double(v[11])};
        return s;
    }
    if (v.size() >= 4) {
        s.left = v[0];
        s.right = v[1];
        s.top = v[2];
        s.bottom = v[3];
        s.leftEndY = s.rightEndY = rootHeight - 1;
        s.topEndX = s.bottomEndX = rootWidth - 1;
        return s;
    }
    return std::nullopt;
}

// Every window's two property requests go out before any reply is awaited, so the whole list costs
// about one round trip instead of one per window.
std::vector<std::vector<std::uint32_t>> strutValuesOf(x11::Connection& connection,
                                                      const std::vector<std::uint32_t>& windows) {
    auto* c = connection.get();
    const auto partialAtom = connection.atom("_NET_WM_STRUT_PARTIAL");
    const auto plainAtom = connection.atom("_NET_WM_STRUT");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asks;
    asks.reserve(windows.size());
    for (auto w : windows)
        asks.emplace_back(x11::askProperty(c, w, partialAtom, XCB_ATOM_CARDINAL, 12),
                          x11::askProperty(c, w, plainAtom, XCB_ATOM_CARDINAL, 4));
    std::vector<std::vector<std::uint32_t>> values;
    values.reserve(windows.size());
    // Replies are taken in the order the requests were asked, so values[i] belongs to windows[i].
    for (const auto& [partialAsk, plainAsk] : asks) {
        auto partial = x11::awaitReply(c, partialAsk, xcb_get_property_reply);
        auto plain = x11::awaitReply(c, plainAsk, xcb_get_property_reply);
        values.push_back(x11::strutValues(partial.get(), plain.get()));
    }
    return values;
}

std::vector<std::pair<std::uint32_t, Strut>> strutsOf(x11::Connection& connection,
                                                      const std::vector<std::uint32_t>& windows,
                                                      double rootWidth, double rootHeight) {
    // Windows whose values form no strut are dropped. The index keeps each remaining strut paired
    // with its own window.
    const auto values = strutValuesOf(connection, windows);
    std::vector<std::pair<std::uint32_t, Strut>> struts;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (auto strut = Strut::fromValues(values[i], rootWidth, rootHeight))
            struts.emplace_back(windows[i], *strut);
    return struts;
}

// Each strut's thickness is measured from the root's edge, so only the part that reaches into this
// monitor counts. Take a top strut of 24 on a 1920x2160 root: a monitor at y 0 loses 24, and a
// monitor below it at y 1080 loses nothing, since 24 > 1080 fails. Struts on the same edge do not
// add up; the largest one wins.
Rect visibleAreaOf(const Rect& m, const std::vector<Strut>& struts, double rootWidth, double rootHeight) {
    double left = 0, right = 0, top = 0, bottom = 0;
    for (const auto& s : struts) {
        if (s.top > m.minY() && rangesMeet(s.topStartX, s.topEndX, m.minX(), m.maxX()))
            top = std::max(top, s.top - m.minY());
        // Take a root 2160 high with a bottom strut of 30. The strut's edge is 2130, so a monitor
        // ending at 2160 loses 30 at its bottom.
        const double bottomEdge = rootHeight - s.bottom;
        if (s.bottom > 0 && bottomEdge < m.maxY() &&
            rangesMeet(s.bottomStartX, s.bottomEndX, m.minX(), m.maxX()))
            bottom = std::max(bottom, m.maxY() - bottomEdge);
        if (s.left > m.minX() && rangesMeet(s.leftStartY, s.leftEndY, m.minY(), m.maxY()))
            left = std::max(left, s.left - m.minX());
        const double rightEdge = rootWidth - s.right;
        if (s.right > 0 && rightEdge < m.maxX() && rangesMeet(s.rightStartY, s.rightEndY, m.minY(), m.maxY()))
            right = std::max(right, m.maxX() - rightEdge);
    }
    // Each inset is capped by what the earlier ones leave, so the width and height of the result
    // never go below zero.
    top = std::min(top, m.height());
    bottom = std::min(bottom, m.height() - top);
    left = std::min(left, m.width());
    right = std::min(right, m.width() - left);
    return {m.minX() + left, m.minY() + top, m.width() - left - right, m.height() - top - bottom};
}

std::string displayIdentifier(const std::string& outputName, const std::string& edid) {
    // A fixed namespace keeps the identifier the same across runs for the same output and monitor.
    static const QUuid ns("{6f1c5a52-2d0e-4b8e-9a4f-5e0b7c1d3a90}");
    // The NUL between the two parts keeps pairs such as ("ab", "c") and ("a", "bc") from hashing
    // to the same bytes.
    QByteArray data = QByteArray::fromStdString(outputName);
    data.append('\0');
    data.append(QByteArray::fromStdString(edid));
    // A name-based UUID is deterministic, so the same inputs always give the same string, written
    // upper case without braces.
    return QUuid::createUuidV5(ns, data).toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Struts are in root pixels, so the visible area is cut in root pixels first and only then
// converted to global points. Every screen gets the same backing scale.
std::vector<ScreenInfo> screensFrom(const x11::ScreenSnapshot& snapshot, const std::vector<Strut>& struts) {
    const auto& space = snapshot.space;
    std::vector<ScreenInfo> out;
    for (const auto& m : snapshot.monitors) {
        ScreenInfo s;
        s.id = displayIdentifier(m.name, m.edid);
        s.name = m.name;
        s.number = m.number;
        s.frame = space.globalFromRoot(m.root);
        s.visibleFrame =
            space.globalFromRoot(visibleAreaOf(m.root, struts, snapshot.rootWidth, snapshot.rootHeight));
        s.backingScale = space.pixelsPerPoint();
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<ScreenInfo> screensFrom(std::vector<RawMonitor> monitors, const std::vector<Strut>& struts,
                                    double rootWidth, double rootHeight, double pixelsPerPoint) {
    // An empty list returns early, without building a snapshot.
    if (monitors.empty()) return {};
    return screensFrom(x11::snapshotOf(std::move(monitors), rootWidth, rootHeight, pixelsPerPoint), struts);
}

X11Screens::X11Screens(X11Session& session) : session_(session) {
    auto& connection = session_.desktop();
    // The atom is interned here so that later lookups by name, in the event handler and the reads,
    // find it.
    connection.intern({"_NET_ACTIVE_WINDOW"});
    // Property changes on the root carry the notices that _NET_ACTIVE_WINDOW changed.
    rootSelection_ = session_.selectEvents(connection.root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    activeReads_ = std::make_unique<x11::ReadThread>(
        [this](const std::atomic<bool>& stop) {
            auto centre = readActiveCentre(stop);
            // A read that was stopped posts nothing, so no stale centre reaches the main thread.
            if (!stop) toMain_.post([this, centre] { setActiveCentre(centre); });
            return true;
        },
        std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    handler_ = session_.addEventHandler([this](const xcb_generic_event_t& e) {
        // The top bit only marks events sent by another client; it is masked off so those are
        // handled the same way.
        if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        if (p.atom == session_.desktop().atom("_NET_ACTIVE_WINDOW")) activeReads_->ask();
    });
    // Panels come and go with the client list, and their struts change with their own notices: the list's
    // reading, made off the main loop, tells of both.
    clientChanges_ = session_.clients().changed().sink([this](int) { reload(); });
    // A change of screens can move the active window in global points, so its centre is read again
    // as well.
    screensChanged_ = session_.screensChanged().sink([this](int) {
        reload();
        activeReads_->ask();
    });
    reload();
    // This first read is made synchronously, so mainScreen can follow the active window from the
    // start.
    setActiveCentre(readActiveCentre(x11::neverStop));
}

// The timer goes first, so its timeout cannot call reload while the object is torn down. The read
// thread is destroyed next, ahead of the members its worker posts to and locks.
X11Screens::~X11Screens() {
    leftStrutsEnd_.reset();
    activeReads_.reset();
}

void X11Screens::reload() {
    const auto snapshot = session_.screens();
    // The struts of every managed window (docks and panels set them); those windows are followed for changes.
    // While a long list is read in parts, windows still to be read again keep the struts last read, so that a
    // panel never drops out of the screens in between.
    const auto reading = session_.clients().reading();
    std::vector<Strut> struts;
    std::map<std::uint32_t, Subscription> selections;
    std::map<std::uint32_t, Strut> listed;
    for (auto window : reading->windows) {
        // A window that is listed again no longer counts as having left.
        leftStruts_.erase(window);
        const auto* facts = reading->find(window);
        const auto strut =
            facts ? Strut::fromValues(facts->strut, snapshot.rootWidth, snapshot.rootHeight) : std::nullopt;
        if (!strut) continue;
        struts.push_back(*strut);
        listed[window] = *strut;
        // A dock already followed keeps its subscription. Selections of windows that no longer
        // have a strut are dropped when the old map is replaced.
        auto kept = dockSelections_.extract(window);
        selections[window] =
            kept ? std::move(kept.mapped()) : session_.selectEvents(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    dockSelections_ = std::move(selections);
    // A window that left the list keeps its strut for a while: a reloading panel comes back in another.
    const auto now = std::chrono::steady_clock::now();
    // Take a panel that left at time t: its strut keeps counting until t + 3000 ms.
    for (const auto& [window, strut] : listedStruts_)
        if (!listed.contains(window)) leftStruts_[window] = {strut, now + kPanelReturnTime};
    // A dock new to the list along the same stretch of an edge is the panel back: its own strut holds from
    // now on, even where the panel came back at another size (its user edited its height).
    for (const auto& entry : listed)
        if (!listedStruts_.contains(entry.first))
            std::erase_if(leftStruts_, [&back = entry.second](const auto& left) {
                return reserveTheSameStretch(left.second.first, back);
            });
    listedStruts_ = std::move(listed);
    std::optional<std::chrono::steady_clock::time_point> firstEnd;
    // Expired struts are removed here. The rest join the struts in use, and firstEnd tracks the
    // earliest expiry among them.
    for (auto it = leftStruts_.begin(); it != leftStruts_.end();) {
        if (it->second.second <= now) {
            it = leftStruts_.erase(it);
            continue;
        }
        struts.push_back(it->second.first);
        firstEnd = std::min(firstEnd.value_or(it->second.second), it->second.second);
        ++it;
    }
    // This single-shot timer reloads at the earliest expiry, so a strut whose panel never came
    // back drops out even when nothing else happens.
    if (firstEnd) {
        if (!leftStrutsEnd_) {
            leftStrutsEnd_ = std::make_unique<QTimer>();
            leftStrutsEnd_->setSingleShot(true);
            QObject::connect(leftStrutsEnd_.get(), &QTimer::timeout, [this] { reload(); });
        }
        // Rounding up keeps the timer from firing before the expiry, which would leave the strut
        // still counted.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*firstEnd - now);
        leftStrutsEnd_->start(wait);
    }

    auto list = screensFrom(snapshot, struts);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = list != screens_;
        screens_ = std::move(list);
        if (changed) revision_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (!changed) return;
    changeNotice_.ring();
    changed_.send(++generation_);
}

std::optional<Point> X11Screens::readActiveCentre(const std::atomic<bool>& stop) {
    auto& connection = session_.desktop();
    auto* c = connection.get();
    auto active = x11::awaitReply<xcb_get_property_reply_t>(
        c,
        x11::askProperty(c, connection.root(), connection.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1)
            .sequence,
        stop);
    const auto ids = x11::values32(active.get());
    // A missing property or window id 0 means there is no active window.
    if (ids.empty() || ids[0] == 0) return std::nullopt;
    // Both requests are sent before either reply is awaited.
    const auto geometryAsk = xcb_get_geometry(c, ids[0]);
    const auto translateAsk = xcb_translate_coordinates(c, ids[0], connection.root(), 0, 0);
    auto g = x11::awaitReply<xcb_get_geometry_reply_t>(c, geometryAsk.sequence, stop);
    auto t = x11::awaitReply<xcb_translate_coordinates_reply_t>(c, translateAsk.sequence, stop);
    if (!g || !t) return std::nullopt;
    // Translating the window's origin gives its top-left corner in root pixels. For example, a
    // window at (100, 200) of size 800x600 has its centre at (500, 500), which is then converted
    // to global points.
    return session_.space().globalFromRoot(Point{t->dst_x + g->width / 2.0, t->dst_y + g->height / 2.0});
}

void X11Screens::setActiveCentre(std::optional<Point> centre) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged centre moves no revision and rings no notice.
        if (activeCentre_ == centre) return;
        activeCentre_ = centre;
        revision_.fetch_add(1, std::memory_order_acq_rel);
    }
    changeNotice_.ring();
}

std::vector<ScreenInfo> X11Screens::screens() const {
    std::lock_guard lock(mutex_);
    return screens_;
}

std::optional<ScreenInfo> X11Screens::mainScreen() const {
    std::lock_guard lock(mutex_);
    if (screens_.empty()) return std::nullopt;
    // The screen whose frame holds the active window's centre is chosen. Without an active window,
    // or when no frame holds the centre, the first screen is used.
    if (activeCentre_) {
        for (const auto& s : screens_)
            if (s.frame.contains(*activeCentre_)) return s;
    }
    return screens_.front();
}

double X11Screens::statusBarThickness() const {
    std::lock_guard lock(mutex_);
    double thickest = 0;
    // This takes the largest gap between a screen's frame and its visible frame at maxY, over all
    // screens. When every gap is 0, as with no struts, the default of 24 is reported.
    for (const auto& s : screens_) thickest = std::max(thickest, s.frame.maxY() - s.visibleFrame.maxY());
    return thickest > 0 ? thickest : kDefaultStatusBarThickness;
}

}  // namespace velaro
