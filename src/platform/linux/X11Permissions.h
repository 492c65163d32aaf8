// What the app relies on, as an X11 session has it: the session itself (not Wayland's), a compositing
// manager, a media player on the session bus, a sound server, a window manager and top panels that let the
// band show. The X server answers for the session, the compositor, the window manager and the panels at once;
// the bus and the sound server are asked without waiting for them.
// The help page is ours, installed with the app: one page, a section for each.
#pragma once

#include <xcb/xcb.h>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Cancellable.h"
#include "platform/Permissions.h"

class QObject;

namespace velaro {

class MainLoop;
class SerialQueue;
class X11Session;

class X11Permissions final : public Permissions {
public:
    // Reads a variable of the session's environment; absent when unset.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    // Hands a page to the desktop to show; false when it could not.
    using OpenUrl = std::function<bool(const QUrl&)>;

    // A sound server that does not take a connection this long is taken for missing.
    static constexpr std::chrono::milliseconds soundServerTimeout{500};
    // A session bus that does not list its names this long is taken for having no player.
    static constexpr int busTimeoutMs = 2000;

    // Probes through the session's desktop connection (null: there is no X server, and none of what the X
    // server tells is there). Answers that wait on another process reach the main thread through `loop`.
    // `environment` defaults to the process's own, `openUrl` to the desktop's default handler.
    X11Permissions(X11Session* session, MainLoop& loop, Environment environment = {}, OpenUrl openUrl = {});
    ~X11Permissions() override;

    void check(Capability capability, Answer answer) override;
    bool openHelp(Capability capability) override;
    std::vector<std::string> panelsHidingTheBand() const override { return panelsHidingTheBand_; }
    bool noTopPanel() const override { return noTopPanel_; }

    // A panel's pixel hides what lies beneath it from this alpha on: a tenth of the band or less shows
    // through, which reads as the panel's own colour.
    static constexpr std::uint8_t opaqueAlpha = 230;
    // Whether a picture of 32 bits per pixel, as the server sends a panel's window (the alpha in byte
    // `alphaByte` of every four), paints most of its pixels opaque: a clear panel draws only its text and
    // icons.
    static bool paintsOpaque(std::span<const std::uint8_t> pixels, std::size_t alphaByte);

    // The help page at the capability's section: velaro/help/<helpPageName> in the first data directory that
    // has it; empty when none does. The directories are the installed data directories, then the prefix
    // beside the executable.
    QUrl helpPage(Capability capability) const;
    void setDataDirectories(QStringList directories) { dataDirectories_ = std::move(directories); }
    static constexpr const char* helpPageName = "what-it-needs.html";
    // The id of the page's section on `capability`.
    static QString helpSection(Capability capability);

    // The sound server addresses a client tries, in order: PULSE_SERVER of the environment, else of the root
    // window, else the local sockets where servers of the user and of the system put them.
    std::vector<std::string> soundServerAddresses() const;
    // Whether a server takes connections at one address as libpulse writes it ("/path", "unix:/path",
    // "tcp:host:port", "host", …): a local socket is connected to without waiting, a network one for at most
    // `timeout`. Blocks while it waits: for a worker.
    static bool soundServerListens(std::string_view address, std::chrono::milliseconds timeout);
    // Whether one of a bus's names is a media player's (MPRIS: org.mpris.MediaPlayer2.*).
    static bool namesMediaPlayer(const QStringList& busNames);

private:
    bool waylandSession() const;
    bool x11Session() const;
    bool compositor() const;
    bool windowManager() const;
    // Whether there is a top panel (a dock holding a top strut) and every one lets the band beneath it show:
    // a window of 24 bits paints its own background over the band, and so does one of 32 bits whose picture
    // is opaque. Without a compositor every panel is opaque, and none is named.
    bool clearPanel();
    // What the last look at a top panel's window of 32 bits found, kept until the window draws, maps,
    // unmaps, moves or goes: a panel redraws its clock now and then, while a check may come every second.
    struct PanelLook {
        Subscription events;
        std::uint32_t damage = 0;  // 0 without the extension: every check looks again
        bool stale = true;
        bool opaque = false;
    };
    // The look kept for `window`, followed from now on.
    PanelLook& lookAt(xcb_window_t window);
    void forgetLook(xcb_window_t window, bool windowGone);
    void panelEvent(const xcb_generic_event_t& event);
    void checkMediaPlayer(Answer answer);
    void checkSoundServer(Answer answer);

    X11Session* session_;
    MainLoop& loop_;
    Environment environment_;
    OpenUrl openUrl_;
    QStringList dataDirectories_;
    std::vector<std::string> panelsHidingTheBand_;
    // The panel windows already said to hide the band: each is said once, not at every check.
    std::set<std::uint32_t> toldPanels_;
    bool noTopPanel_ = false;
    bool toldNoTopPanel_ = false;
    std::map<xcb_window_t, PanelLook> looks_;
    std::uint8_t damageEventBase_ = 0;
    bool hasDamage_ = false;
    Subscription panelEvents_;
    // Owns the bus calls still out: their answers go with it.
    std::unique_ptr<QObject> calls_;
    // Tries the sound server's addresses; made when first needed.
    std::unique_ptr<SerialQueue> soundProbe_;
};

}  // namespace velaro
