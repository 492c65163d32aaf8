// The session's capabilities probed: X server round trips, a bus call that is not waited for, a connection
// to the sound server made on a worker; and the help page that says how to get what is missing.
#include "platform/linux/X11Permissions.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/damage.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/AppId.h"
#include "base/Log.h"
#include "base/MainLoop.h"
#include "platform/linux/PulseAudioCapture.h"
#include "platform/linux/X11ListedClients.h"
#include "platform/linux/X11Session.h"

namespace velaro {

namespace {

constexpr const char* kPermissionsTag = "PERMISSIONS";
constexpr const char* kDefaultPulsePort = "4713";

// A file descriptor closed when it goes.
struct ProbeSocket {
    int fd;
    explicit ProbeSocket(int f) : fd(f) {}
    ~ProbeSocket() {
        if (fd >= 0) ::close(fd);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
};

bool localSocketListens(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const ProbeSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    // A listener takes a local connection at once; a full backlog still means someone listens. A socket
    // file left by a server that died refuses.
    return ::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
           errno == EAGAIN || errno == EINPROGRESS;
}

// Host and port of a network address as libpulse writes it: "tcp:host", "tcp6:[::1]:4713", "host:port".
std::optional<std::pair<std::string, std::string>> networkEndpointOf(std::string_view address) {
    for (const std::string_view scheme : {"tcp:", "tcp4:", "tcp6:"})
        if (address.starts_with(scheme)) {
            address.remove_prefix(scheme.size());
            break;
        }
    if (address.empty() || address.find(':') == 0) return std::nullopt;
    std::string host, port = kDefaultPulsePort;
    if (address.starts_with('[')) {
        const std::size_t end = address.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        host = std::string(address.substr(1, end - 1));
        if (address.size() > end + 2 && address[end + 1] == ':') port = std::string(address.substr(end + 2));
    } else if (const std::size_t colon = address.find(':'); colon != std::string_view::npos) {
        host = std::string(address.substr(0, colon));
        port = std::string(address.substr(colon + 1));
    } else {
        host = std::string(address);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    return std::pair{host, port};
}

bool networkServerListens(const std::string& host, const std::string& port,
                          std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool listens = false;
    for (const addrinfo* a = found; a && !listens; a = a->ai_next) {
        const ProbeSocket s(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (s.fd < 0) continue;
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) == 0) {
            listens = true;
            break;
        }
        if (errno != EINPROGRESS) continue;
        pollfd wait{s.fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) continue;
        int error = 0;
        socklen_t size = sizeof error;
        listens = ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::freeaddrinfo(found);
    return listens;
}

}  // namespace

X11Permissions::X11Permissions(X11Session* session, MainLoop& loop, Environment environment, OpenUrl openUrl)
    : session_(session),
      loop_(loop),
      environment_(std::move(environment)),
      openUrl_(std::move(openUrl)),
      calls_(std::make_unique<QObject>()) {
    if (!openUrl_) openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!environment_) {
        environment_ = [](const char* name) -> std::optional<std::string> {
            if (const char* v = std::getenv(name)) return std::string(v);
            return std::nullopt;
        };
    }
    dataDirectories_ = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    dataDirectories_.append(QCoreApplication::applicationDirPath() + QStringLiteral("/../share"));
    if (!session_ || session_->desktop().broken()) return;
    // A panel's drawing (its clock, a reload's new background) changes its picture without any window
    // moving: its damage tells.
    xcb_connection_t* c = session_->desktop().get();
    if (const auto* damage = x11::extension(c, &xcb_damage_id); damage && damage->present) {
        hasDamage_ = x11::awaitReply(c, xcb_damage_query_version(c, 1, 1), xcb_damage_query_version_reply) !=
                     nullptr;
        damageEventBase_ = damage->first_event;
    }
    panelEvents_ = session_->addEventHandler([this](const xcb_generic_event_t& e) { panelEvent(e); });
}

// The worker ends (and is waited for) before the loop it posts to could go.
X11Permissions::~X11Permissions() {
    panelEvents_.cancel();
    if (!session_ || session_->desktop().broken()) return;
    for (const auto& [window, look] : looks_)
        if (look.damage != 0) xcb_damage_destroy(session_->desktop().get(), look.damage);
    xcb_flush(session_->desktop().get());
}

void X11Permissions::check(Capability capability, Answer answer) {
    switch (capability) {
        case Capability::x11Session:
            return answer(x11Session());
        case Capability::compositor:
            return answer(compositor());
        case Capability::windowManager:
            return answer(windowManager());
        case Capability::clearPanel:
            return answer(clearPanel());
        case Capability::mediaPlayer:
            return checkMediaPlayer(std::move(answer));
        case Capability::soundServer:
            return checkSoundServer(std::move(answer));
    }
}

bool X11Permissions::waylandSession() const {
    const auto type = environment_("XDG_SESSION_TYPE").value_or("");
    if (!type.empty()) return type == "wayland";
    return !environment_("WAYLAND_DISPLAY").value_or("").empty();
}

bool X11Permissions::x11Session() const {
    // Under a Wayland compositor the X server sees only its own clients: reads succeed but show none of the
    // desktop, so the colours would be wrong without any error.
    if (waylandSession()) return false;
    if (!session_ || session_->desktop().broken()) return false;
    auto* conn = &session_->desktop();
    auto* c = conn->get();
    auto reply = x11::awaitReply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(), 0, 0, 1, 1, ~0u), xcb_get_image_reply);
    return reply != nullptr;
}

bool X11Permissions::compositor() const {
    if (!session_ || session_->desktop().broken()) return false;
    return x11::compositorRunning(session_->desktop().get(), x11::compositorSelection(session_->desktop()));
}

bool X11Permissions::windowManager() const {
    if (!session_ || session_->desktop().broken()) return false;
    auto* conn = &session_->desktop();
    auto* c = conn->get();
    const xcb_atom_t check = conn->atom("_NET_SUPPORTING_WM_CHECK");
    auto onRoot =
        x11::awaitReply(c, x11::askProperty(c, conn->root(), check, XCB_ATOM_WINDOW), xcb_get_property_reply);
    const auto window = x11::values32(onRoot.get());
    if (window.empty() || window[0] == 0) return false;
    // A window manager that died leaves the root's property behind; a live one's check window names itself.
    auto onChild =
        x11::awaitReply(c, x11::askProperty(c, window[0], check, XCB_ATOM_WINDOW), xcb_get_property_reply);
    const auto self = x11::values32(onChild.get());
    return !self.empty() && self[0] == window[0];
}

namespace {

// A panel by the name its user starts it by: the class of its window names the program (lxpanel's instance
// is only "panel"), the instance spells it as typed where the two are one word ("tint2", not "Tint2").
std::string panelName(const x11::ClientFacts& facts) {
    const auto& instance = facts.instanceName;
    const auto& name = facts.windowClass;
    if (!instance.empty() && (name.empty() || QString::fromStdString(instance).compare(QString::fromStdString(name),
                                                                                         Qt::CaseInsensitive) == 0))
        return instance;
    return !name.empty() ? name : !facts.appName.empty() ? facts.appName : "A top panel";
}

}  // namespace

bool X11Permissions::paintsOpaque(std::span<const std::uint8_t> pixels, std::size_t alphaByte) {
    const std::size_t count = pixels.size() / 4;
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < count; ++i) opaque += pixels[i * 4 + alphaByte] >= opaqueAlpha;
    return count > 0 && opaque * 2 > count;
}

X11Permissions::PanelLook& X11Permissions::lookAt(xcb_window_t window) {
    if (auto it = looks_.find(window); it != looks_.end()) return it->second;
    PanelLook look;
    look.events = session_->selectEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    if (hasDamage_) {
        look.damage = xcb_generate_id(session_->desktop().get());
        xcb_damage_create(session_->desktop().get(), look.damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    return looks_.emplace(window, std::move(look)).first->second;
}

void X11Permissions::forgetLook(xcb_window_t window, bool windowGone) {
    auto it = looks_.find(window);
    if (it == looks_.end()) return;
    // The server forgets a window's damage with the window.
    if (it->second.damage != 0 && !windowGone) xcb_damage_destroy(session_->desktop().get(), it->second.damage);
    looks_.erase(it);
}

void X11Permissions::panelEvent(const xcb_generic_event_t& e) {
    if (looks_.empty()) return;
    const int type = e.response_type & 0x7f;
    if (hasDamage_ && type == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
        // Told once until the next look takes the damage away.
        const auto& d = reinterpret_cast<const xcb_damage_notify_event_t&>(e);
        if (auto it = looks_.find(d.drawable); it != looks_.end() && it->second.damage == d.damage)
            it->second.stale = true;
        return;
    }
    // The window an event is about, and the one it was selected on (the panel itself, its parent or the
    // root): a panel's children (its tray's icons) draw into its picture too.
    const auto windowsOf = [](const auto& event) { return std::array<xcb_window_t, 2>{event.window, event.event}; };
    std::array<xcb_window_t, 2> about{};
    switch (type) {
        case XCB_MAP_NOTIFY:
            about = windowsOf(reinterpret_cast<const xcb_map_notify_event_t&>(e));
            break;
        case XCB_UNMAP_NOTIFY:
            about = windowsOf(reinterpret_cast<const xcb_unmap_notify_event_t&>(e));
            break;
        case XCB_CONFIGURE_NOTIFY:
            about = windowsOf(reinterpret_cast<const xcb_configure_notify_event_t&>(e));
            break;
        case XCB_REPARENT_NOTIFY:
            about = windowsOf(reinterpret_cast<const xcb_reparent_notify_event_t&>(e));
            break;
        case XCB_DESTROY_NOTIFY: {
            const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
            // The server may hand the id to the window that replaces it: that one is looked at afresh.
            if (looks_.contains(d.window)) return forgetLook(d.window, true);
            about = windowsOf(d);
            break;
        }
        default:
            return;
    }
    for (const xcb_window_t window : about)
        if (auto it = looks_.find(window); it != looks_.end()) it->second.stale = true;
}

bool X11Permissions::clearPanel() {
    panelsHidingTheBand_.clear();
    noTopPanel_ = false;
    // Without an X server there is no panel; the session's own check says what is missing.
    if (!session_ || session_->desktop().broken()) return true;
    auto* conn = &session_->desktop();
    auto* c = conn->get();
    const xcb_atom_t dock = conn->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const auto& clients = *session_->clients().reading();
    std::vector<std::pair<xcb_window_t, const x11::ClientFacts*>> panels;
    for (const xcb_window_t window : clients.windows) {
        const auto* facts = clients.find(window);
        // A top panel reserves rows at the screen's top: the third value of either strut.
        if (facts && std::find(facts->types.begin(), facts->types.end(), dock) != facts->types.end() &&
            facts->strut.size() > 2 && facts->strut[2] > 0)
            panels.emplace_back(window, facts);
    }
    // One top panel anywhere gives its monitor a band, and one monitor's band is what the app is for; a list
    // still being read in parts may yet hold one.
    noTopPanel_ = panels.empty() && clients.complete;
    if (!noTopPanel_)
        toldNoTopPanel_ = false;
    else if (!std::exchange(toldNoTopPanel_, true))
        qCWarning(lcDesktop) << tagged(kPermissionsTag,
                                       "no top panel: no dock holds rows at the top of any monitor, so no screen "
                                       "gets a band; Velaro needs a top panel with a clear background");
    if (!compositor()) {
        // Every panel paints itself opaque without one, and a clear background would not help: the
        // compositor is what is missing, and its own check says so.
        while (!looks_.empty()) forgetLook(looks_.begin()->first, false);
        toldPanels_.clear();
        return !noTopPanel_;
    }
    std::vector<xcb_get_geometry_cookie_t> asks;
    for (const auto& panel : panels) asks.push_back(xcb_get_geometry(c, panel.first));
    std::vector<x11::Owned<xcb_get_geometry_reply_t>> geometries;
    for (const auto ask : asks) geometries.push_back(x11::awaitReply(c, ask, xcb_get_geometry_reply));
    // The panels of 32 bits drawn since their last look are looked at again, all at once: the alpha of their
    // pictures tells a clear background from an opaque one.
    const bool alphaFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    std::vector<std::pair<xcb_window_t, xcb_get_image_cookie_t>> images;
    std::set<xcb_window_t> looked;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const auto& geometry = geometries[i];
        if (!geometry || geometry->depth != 32) continue;
        const xcb_window_t window = panels[i].first;
        looked.insert(window);
        PanelLook& look = lookAt(window);
        if (!look.stale && look.damage != 0) continue;
        // What it draws from here on tells again.
        if (look.damage != 0) xcb_damage_subtract(c, look.damage, XCB_NONE, XCB_NONE);
        images.emplace_back(window, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                                  geometry->height, ~0u));
    }
    for (const auto& [window, ask] : images) {
        const auto image = x11::awaitReply(c, ask, xcb_get_image_reply);
        PanelLook& look = looks_.at(window);
        // An unmapped panel has no picture: it is looked at again once it maps.
        look.stale = !image || image->depth != 32;
        look.opaque = !look.stale && paintsOpaque({xcb_get_image_data(image.get()),
                                                   std::size_t(xcb_get_image_data_length(image.get()))},
                                                  alphaFirst ? 0 : 3);
    }
    std::vector<xcb_window_t> unlooked;
    for (const auto& [window, look] : looks_)
        if (!looked.contains(window)) unlooked.push_back(window);
    for (const xcb_window_t window : unlooked) forgetLook(window, false);
    xcb_flush(c);

    std::set<std::uint32_t> hiding;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const auto& geometry = geometries[i];
        const auto& [window, facts] = panels[i];
        // Gone meanwhile, or blended by the compositor over what lies beneath with a clear background.
        if (!geometry || (geometry->depth == 32 && !looks_.at(window).opaque)) continue;
        hiding.insert(window);
        const std::string name = panelName(*facts);
        if (std::find(panelsHidingTheBand_.begin(), panelsHidingTheBand_.end(), name) ==
            panelsHidingTheBand_.end())
            panelsHidingTheBand_.push_back(name);
        const std::string how = geometry->depth == 32 ? "an opaque one, in a window of 32 bits"
                                                      : "a window of " + std::to_string(int(geometry->depth)) +
                                                            " bits";
        if (toldPanels_.insert(window).second)
            qCWarning(lcDesktop) << tagged(kPermissionsTag, "the top panel " + name +
                                                                " paints its own background (" + how +
                                                                ") over the overlay, which lies under it: give "
                                                                "the panel a clear background");
    }
    // A panel that went, or turned clear, is said again should it hide the band once more.
    std::erase_if(toldPanels_, [&](std::uint32_t window) { return !hiding.contains(window); });
    return !noTopPanel_ && panelsHidingTheBand_.empty();
}

bool X11Permissions::namesMediaPlayer(const QStringList& busNames) {
    for (const QString& name : busNames)
        if (name.startsWith(QLatin1String("org.mpris.MediaPlayer2."))) return true;
    return false;
}

void X11Permissions::checkMediaPlayer(Answer answer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer(false);
        return;
    }
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(ask, busTimeoutMs), calls_.get());
    QObject::connect(call, &QDBusPendingCallWatcher::finished, calls_.get(),
                     [answer = std::move(answer)](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *done;
                         answer(!reply.isError() && namesMediaPlayer(reply.value()));
                     });
}

std::vector<std::string> X11Permissions::soundServerAddresses() const {
    std::string named = environment_("PULSE_SERVER").value_or("");
    if (named.empty() && session_ && !session_->desktop().broken()) {
        // A server that publishes itself on the display (as a desktop session's sound server may) names
        // itself on the root window.
        auto* conn = &session_->desktop();
        auto* c = conn->get();
        auto reply =
            x11::awaitReply(c, x11::askProperty(c, conn->root(), conn->atom("PULSE_SERVER"), XCB_ATOM_STRING),
                            xcb_get_property_reply);
        if (reply) named = x11::bytes8(reply.get());
    }
    std::vector<std::string> addresses;
    if (!named.empty()) {
        // Several addresses, tried in order, separated by spaces.
        for (std::size_t at = 0; at < named.size();) {
            const std::size_t end = std::min(named.find(' ', at), named.size());
            if (end > at) addresses.push_back(named.substr(at, end - at));
            at = end + 1;
        }
        return addresses;
    }
    if (const auto runtime = environment_("PULSE_RUNTIME_PATH"); runtime && !runtime->empty())
        addresses.push_back(*runtime + "/native");
    if (const auto runtime = environment_("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        addresses.push_back(*runtime + "/pulse/native");
    addresses.push_back("/run/pulse/native");
    return addresses;
}

bool X11Permissions::soundServerListens(std::string_view address, std::chrono::milliseconds timeout) {
    if (const std::string local = PulseAudioCapture::localSocketOf(address); !local.empty())
        return localSocketListens(local);
    // A local address that did not parse (a "{machine}" prefix without its end) is no network one either.
    if (address.starts_with('{') || address.starts_with("unix:")) return false;
    const auto endpoint = networkEndpointOf(address);
    return endpoint && networkServerListens(endpoint->first, endpoint->second, timeout);
}

void X11Permissions::checkSoundServer(Answer answer) {
    if (!soundProbe_) soundProbe_ = loop_.makeSerialQueue(std::string(velaroAppId) + ".permissions.sound");
    soundProbe_->async(
        [addresses = soundServerAddresses(), &loop = loop_, answer = std::move(answer)]() mutable {
            bool listens = false;
            for (const std::string& address : addresses)
                if ((listens = soundServerListens(address, soundServerTimeout))) break;
            loop.post([answer = std::move(answer), listens] { answer(listens); });
        });
}

QString X11Permissions::helpSection(Capability capability) {
    switch (capability) {
        case Capability::x11Session:
            return QStringLiteral("x11-session");
        case Capability::compositor:
            return QStringLiteral("compositor");
        case Capability::mediaPlayer:
            return QStringLiteral("media-player");
        case Capability::soundServer:
            return QStringLiteral("sound-server");
        case Capability::windowManager:
            return QStringLiteral("window-manager");
        case Capability::clearPanel:
            return QStringLiteral("clear-panel");
    }
    return {};
}

QUrl X11Permissions::helpPage(Capability capability) const {
    for (const QString& dir : dataDirectories_) {
        const QFileInfo page(dir + QStringLiteral("/velaro/help/") + QLatin1String(helpPageName));
        if (!page.isFile()) continue;
        QUrl url = QUrl::fromLocalFile(page.canonicalFilePath());
        url.setFragment(helpSection(capability));
        return url;
    }
    return {};
}

bool X11Permissions::openHelp(Capability capability) {
    const QUrl page = helpPage(capability);
    if (page.isEmpty()) {
        qCWarning(lcDesktop) << tagged(kPermissionsTag, "no help page installed");
        return false;
    }
    if (!openUrl_(page)) {
        qCWarning(lcDesktop) << tagged(kPermissionsTag, "could not open " + page.toString().toStdString());
        return false;
    }
    return true;
}

}  // namespace velaro
