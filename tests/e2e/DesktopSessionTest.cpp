// scripts/desktop-session as the test runner uses it: a second, private desktop beside the one these tests
// run in, started twice (the second start harmless), described by `env`, and stopped without leftovers.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "e2e/E2eSupport.h"
#include "platform/linux/XcbUtil.h"

namespace velaro::e2e {
namespace {

class DesktopSessionTest : public ::testing::Test {
protected:
    inline static const QStringList kSessionVariables{QStringLiteral("DISPLAY"),
                                                      QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                                      QStringLiteral("XDG_RUNTIME_DIR"),
                                                      QStringLiteral("PULSE_SERVER"),
                                                      QStringLiteral("VELARO_DESKTOP_DIR"),
                                                      QStringLiteral("XDG_CONFIG_HOME"),
                                                      QStringLiteral("XDG_DATA_HOME"),
                                                      QStringLiteral("XDG_CACHE_HOME"),
                                                      QStringLiteral("XDG_STATE_HOME")};

    void SetUp() override {
        VELARO_REQUIRE_DESKTOP();
        ASSERT_TRUE(scratch_.isValid());
        // The script resolves its state dir to a canonical path, and so must the marker we look for.
        stateDir_ = QFileInfo(scratch_.path()).canonicalFilePath() + QStringLiteral("/desktop");
        environment_.insert(QStringLiteral("VELARO_DESKTOP_DIR"), stateDir_);
        environment_.insert(QStringLiteral("VELARO_BUILD_DIR"), buildDir());
    }
    void TearDown() override {
        if (!stateDir_.isEmpty()) session({QStringLiteral("stop")});
    }

    CommandResult session(const QStringList& arguments) const {
        return run(sourceDir() + QStringLiteral("/scripts/desktop-session"), arguments,
                   std::chrono::seconds(90), environment_);
    }

    // The variables a shell gains from `eval "$(scripts/desktop-session env)"`, the way scripts/test uses it.
    // The shell starts without any of them (the state dir reaches only the script), so all it ends up with
    // came from the eval.
    QMap<QString, QString> exported() const {
        QMap<QString, QString> variables;
        auto environment = environment_;
        for (const QString& name : kSessionVariables) environment.remove(name);
        environment.insert(QStringLiteral("STATE_DIR"), stateDir_);
        const auto result =
            run(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral(
                     "eval \"$(VELARO_DESKTOP_DIR=$STATE_DIR \"$0\" env)\" && unset STATE_DIR && env -0"),
                 sourceDir() + QStringLiteral("/scripts/desktop-session")},
                std::chrono::seconds(30), environment);
        if (result.exitCode != 0) return variables;
        for (const QByteArray& entry : result.out.split('\0')) {
            const int equals = entry.indexOf('=');
            const QString name = QString::fromLocal8Bit(entry.left(equals));
            if (equals > 0 && kSessionVariables.contains(name))
                variables.insert(name, QString::fromLocal8Bit(entry.mid(equals + 1)));
        }
        return variables;
    }

    // (pid, start time) of every process the session recorded.
    std::vector<std::pair<int, QByteArray>> recordedProcesses() const {
        std::vector<std::pair<int, QByteArray>> processes;
        QFile file(stateDir_ + QStringLiteral("/pids"));
        if (!file.open(QIODevice::ReadOnly)) return processes;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto fields = line.split(' ');
            if (fields.size() == 3) processes.emplace_back(fields[1].toInt(), fields[2]);
        }
        return processes;
    }

    static bool alive(int pid, const QByteArray& startTime) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = stat.readAll();
        const auto fields = text.mid(text.lastIndexOf(") ") + 2).split(' ');
        return fields.size() > 19 && fields[0] != "Z" && fields[19] == startTime;
    }

    // Processes whose environment carries the session's marker: anything it started, or their children.
    QList<int> markedProcesses() const {
        QList<int> marked;
        const QByteArray marker = "VELARO_DESKTOP_SESSION=" + stateDir_.toLocal8Bit();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid) continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
                marked << pid;
        }
        return marked;
    }

    // Runs the wait helper against the private desktop.
    CommandResult waitOnPrivateDesktop(const QString& display, const QStringList& conditions) const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        return run(binDir() + QStringLiteral("/velaro-desktop-wait"),
                   QStringList{QStringLiteral("--timeout"), QStringLiteral("5")} + conditions,
                   std::chrono::seconds(10), environment);
    }

    QTemporaryDir scratch_;
    QString stateDir_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

// An icon of this test process in the tray of another display, docked as a program docks its tray icon
// (XEmbed): it docks again in every tray that announces itself, and tells whether the root ever showed it
// (a tray's end that maps its icons on the root takes the compositor down).
class DockedIcon {
public:
    explicit DockedIcon(const QString& display) {
        c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        tray_ = atom("_NET_SYSTEM_TRAY_S0");
        icon_ = xcb_generate_id(c_);
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, icon_, root_, 0, 0, 16, 16, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const xcb_atom_t xembedInfo = atom("_XEMBED_INFO");
        const uint32_t info[] = {0, 1};  // version 0, mapped
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, icon_, xembedInfo, xembedInfo, 32, 2, info);
        // A tray's announcement comes to the root's structure listeners; the root's children show maps.
        const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &rootEvents);
        dock();
    }
    ~DockedIcon() { xcb_disconnect(c_); }
    DockedIcon(const DockedIcon&) = delete;
    DockedIcon& operator=(const DockedIcon&) = delete;

    // Takes what the server reported: docks anew where a tray announced itself.
    void poll() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            const auto type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == atom("MANAGER") && message->data.data32[1] == tray_) dock();
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                mappedOnRoot_ = mappedOnRoot_ || (map->event == root_ && map->window == icon_);
            }
            std::free(event);
        }
    }
    // The window the icon lies in now: the root until a tray docked it.
    xcb_window_t parent() {
        const auto tree = x11::own(xcb_query_tree_reply(c_, xcb_query_tree(c_, icon_), nullptr));
        return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    }
    xcb_window_t root() const { return root_; }
    bool mappedOnRoot() const { return mappedOnRoot_; }
    // A window's name (WM_NAME).
    std::string nameOf(xcb_window_t window) {
        const auto reply = x11::own(xcb_get_property_reply(
            c_, x11::askProperty(c_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING), nullptr));
        return reply ? x11::bytes8(reply.get()) : std::string();
    }
    // The root's children named `name`.
    int windowsNamed(const std::string& name) {
        const auto tree = x11::own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        int count = 0;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i)
            count += nameOf(xcb_query_tree_children(tree.get())[i]) == name;
        return count;
    }

private:
    xcb_atom_t atom(const char* name) {
        const auto reply =
            x11::own(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Asks the tray's owner to dock the icon (the system tray protocol's request-dock opcode).
    void dock() {
        const auto owner =
            x11::own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, tray_), nullptr));
        if (!owner || owner->owner == XCB_WINDOW_NONE) return;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = owner->owner;
        message.type = atom("_NET_SYSTEM_TRAY_OPCODE");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 0;  // request dock
        message.data.data32[2] = icon_;
        xcb_send_event(c_, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE, icon_ = XCB_WINDOW_NONE;
    xcb_atom_t tray_ = XCB_ATOM_NONE;
    bool mappedOnRoot_ = false;
};

TEST_F(DesktopSessionTest, StartsOnceDescribesItselfAndStopsWithoutLeftovers) {
    const auto started = session({QStringLiteral("start")});
    ASSERT_EQ(started.exitCode, 0) << started.describe().toStdString();

    const auto variables = exported();
    for (const QString& name : kSessionVariables)
        EXPECT_TRUE(variables.contains(name)) << name.toStdString() << " is not exported";
    const QString display = variables.value(QStringLiteral("DISPLAY"));
    EXPECT_NE(display, qEnvironmentVariable("DISPLAY"))
        << "the private desktop took over the running display";
    // Nothing the tests write may land in the real home.
    for (const QString& name : kSessionVariables) {
        if (!name.startsWith(QStringLiteral("XDG_")) && name != QStringLiteral("VELARO_DESKTOP_DIR"))
            continue;
        EXPECT_TRUE(variables.value(name).startsWith(stateDir_))
            << name.toStdString() << "=" << variables.value(name).toStdString();
    }
    // The bus address works as it came out of the eval (its quoting survived).
    auto onPrivateBus = QProcessEnvironment::systemEnvironment();
    onPrivateBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                        variables.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    const auto busId =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.GetId")},
            std::chrono::seconds(10), onPrivateBus);
    EXPECT_EQ(busId.exitCode, 0) << busId.describe().toStdString();

    const auto ready =
        waitOnPrivateDesktop(display, {QStringLiteral("selection"), QStringLiteral("WM_S0"),
                                       QStringLiteral("selection"), QStringLiteral("_NET_WM_CM_S0"),
                                       QStringLiteral("selection"), QStringLiteral("_NET_SYSTEM_TRAY_S0"),
                                       QStringLiteral("workarea-top"), QStringLiteral("28")});
    EXPECT_EQ(ready.exitCode, 0) << ready.describe().toStdString();

    const auto processes = recordedProcesses();
    ASSERT_GE(processes.size(), 6u) << "X server, bus, window manager, compositor, panel and sound server";

    // A second start finds the desktop running and changes nothing.
    const auto again = session({QStringLiteral("start")});
    EXPECT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_EQ(exported().value(QStringLiteral("DISPLAY")), display);
    EXPECT_EQ(recordedProcesses(), processes);
    for (const auto& [pid, startTime] : processes) EXPECT_TRUE(alive(pid, startTime)) << pid;

    // Something a desktop process started (a bus-activated service, say) goes with the desktop.
    QProcess child;
    auto childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("VELARO_DESKTOP_SESSION"), stateDir_);
    child.setProcessEnvironment(childEnvironment);
    child.setProgram(QStringLiteral("sleep"));
    child.setArguments({QStringLiteral("600")});
    qint64 childPid = 0;
    ASSERT_TRUE(child.startDetached(&childPid));
    ASSERT_TRUE(waitUntil([&] { return markedProcesses().contains(static_cast<int>(childPid)); }));

    const auto stopped = session({QStringLiteral("stop")});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.describe().toStdString();
    for (const auto& [pid, startTime] : processes)
        EXPECT_FALSE(alive(pid, startTime)) << pid << " survived stop";
    EXPECT_TRUE(markedProcesses().isEmpty()) << "a process the desktop started outlived stop";
    EXPECT_NE(session({QStringLiteral("env")}).exitCode, 0) << "env still describes a stopped desktop";
    // Stopping again is harmless.
    EXPECT_EQ(session({QStringLiteral("stop")}).exitCode, 0);
}

// Whatever panel runs, reset-panel brings back the desktop's own, at once when it already runs: after
// polybar (restarted once with an icon in its tray), and after a change cut short that left a polybar nobody
// recorded. polybar's ends put no icon on the root and leave no window behind.
TEST_F(DesktopSessionTest, ResetPanelBringsBackTheUsualPanelWhateverRuns) {
    const auto started = session({QStringLiteral("start")});
    ASSERT_EQ(started.exitCode, 0) << started.describe().toStdString();
    const QString display = exported().value(QStringLiteral("DISPLAY"));
    const auto panel = [&]() -> std::pair<QByteArray, int> {
        QFile file(stateDir_ + QStringLiteral("/pids"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("tint2 ") || line.startsWith("polybar "))
                return {line.split(' ')[0], line.split(' ')[1].toInt()};
        return {};
    };
    const auto panelsOfTheDesktop = [&] {
        QStringList names;
        for (const int pid : markedProcesses()) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (comm.open(QIODevice::ReadOnly)) names << QString::fromLatin1(comm.readAll().trimmed());
        }
        return names.filter(QRegularExpression(QStringLiteral("^(tint2|polybar)$")));
    };
    // A panel script run while the icon keeps docking wherever a tray announces itself.
    DockedIcon icon(display);
    const auto sessionDocking = [&](const QStringList& arguments) {
        QProcess script;
        script.setProcessEnvironment(environment_);
        script.start(sourceDir() + QStringLiteral("/scripts/desktop-session"), arguments);
        waitUntil(
            [&] {
                icon.poll();
                return script.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(90));
        EXPECT_EQ(script.exitCode(), 0)
            << arguments.join(' ').toStdString() << ": " << script.readAllStandardError().toStdString();
    };
    // Docked in a tray: in a window of a panel's, neither the root nor the window icons wait in while a
    // polybar ends.
    const auto docked = [&] {
        return waitUntil([&] {
            icon.poll();
            const xcb_window_t parent = icon.parent();
            return parent != icon.root() && icon.nameOf(parent) != "velaro-tray-park";
        });
    };
    const auto inPolybar = [&] { return icon.nameOf(icon.parent()) == "Polybar tray window"; };

    const auto usual = panel();
    ASSERT_EQ(usual.first, "tint2");
    EXPECT_TRUE(usualPanelRuns(stateDir_));
    const auto atOnce = session({QStringLiteral("reset-panel")});
    EXPECT_EQ(atOnce.exitCode, 0) << atOnce.describe().toStdString();
    EXPECT_EQ(panel(), usual) << "the usual panel was started anew";

    const auto polybar =
        session({QStringLiteral("restart-panel"), QStringLiteral("--panel"), QStringLiteral("polybar")});
    ASSERT_EQ(polybar.exitCode, 0) << polybar.describe().toStdString();
    EXPECT_FALSE(usualPanelRuns(stateDir_));
    ASSERT_TRUE(docked() && inPolybar()) << "the icon never docked in polybar's tray";
    // The old polybar's windows are gone with it (a new one may be given the same numbers).
    sessionDocking({QStringLiteral("restart-panel"), QStringLiteral("--panel"), QStringLiteral("polybar")});
    EXPECT_TRUE(docked() && inPolybar()) << "the icon is not in the new polybar's tray";
    sessionDocking({QStringLiteral("reset-panel")});
    EXPECT_EQ(panel().first, "tint2");
    EXPECT_EQ(panelsOfTheDesktop(), QStringList{QStringLiteral("tint2")});
    EXPECT_TRUE(usualPanelRuns(stateDir_));
    EXPECT_TRUE(docked()) << "the icon is in no tray after the reset";

    // A change cut short: the script had started a polybar and was ended before it recorded it.
    QFile::remove(stateDir_ + QStringLiteral("/panel"));
    QProcess stray;
    auto strayEnvironment = environment_;
    strayEnvironment.insert(QStringLiteral("DISPLAY"), display);
    strayEnvironment.insert(QStringLiteral("VELARO_DESKTOP_SESSION"), stateDir_);
    stray.setProcessEnvironment(strayEnvironment);
    stray.setProgram(QStringLiteral("polybar"));
    stray.setArguments(
        {QStringLiteral("--config=") + sourceDir() + QStringLiteral("/assets/desktop/polybar.ini"),
         QStringLiteral("top")});
    stray.setStandardOutputFile(QProcess::nullDevice());
    stray.setStandardErrorFile(QProcess::nullDevice());
    qint64 strayPid = 0;
    ASSERT_TRUE(stray.startDetached(&strayPid));
    EXPECT_FALSE(usualPanelRuns(stateDir_));
    sessionDocking({QStringLiteral("reset-panel")});
    EXPECT_EQ(panelsOfTheDesktop(), QStringList{QStringLiteral("tint2")});
    EXPECT_TRUE(usualPanelRuns(stateDir_));
    EXPECT_TRUE(docked()) << "the icon is in no tray after the reset";

    icon.poll();
    EXPECT_FALSE(icon.mappedOnRoot()) << "an end of polybar showed the icon on the root";
    EXPECT_EQ(icon.windowsNamed("velaro-tray-park"), 0) << "an end of polybar left its parking window";
}

TEST_F(DesktopSessionTest, RestartsADesktopThatDied) {
    const auto started = session({QStringLiteral("start")});
    ASSERT_EQ(started.exitCode, 0) << started.describe().toStdString();
    const auto before = recordedProcesses();
    ASSERT_FALSE(before.empty());
    // The X server goes away behind the script's back; the next start must bring up a working desktop.
    ASSERT_EQ(::kill(before.front().first, SIGKILL), 0);
    const auto restarted = session({QStringLiteral("start")});
    ASSERT_EQ(restarted.exitCode, 0) << restarted.describe().toStdString();
    for (const auto& [pid, startTime] : before)
        EXPECT_FALSE(alive(pid, startTime)) << pid << " of the old desktop";
    const auto ready =
        waitOnPrivateDesktop(exported().value(QStringLiteral("DISPLAY")),
                             {QStringLiteral("selection"), QStringLiteral("_NET_SYSTEM_TRAY_S0")});
    EXPECT_EQ(ready.exitCode, 0) << ready.describe().toStdString();
}

TEST_F(DesktopSessionTest, RefusesToStartWithoutTheWaitHelper) {
    environment_.insert(QStringLiteral("VELARO_BUILD_DIR"), scratch_.filePath(QStringLiteral("no-build")));
    const auto result = session({QStringLiteral("start")});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains("velaro-desktop-wait is not built")) << result.err.toStdString();
    EXPECT_TRUE(recordedProcesses().empty());
    EXPECT_TRUE(markedProcesses().isEmpty());
}

TEST_F(DesktopSessionTest, DualStartGivesTwoMonitorsSideBySide) {
    if (::geteuid() != 0) GTEST_SKIP() << "the dummy-driver X server needs root";
    const auto started = session({QStringLiteral("start"), QStringLiteral("--dual")});
    ASSERT_EQ(started.exitCode, 0) << started.describe().toStdString();
    const QString display = exported().value(QStringLiteral("DISPLAY"));

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    const auto monitors = run(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")},
                              std::chrono::seconds(10), environment);
    ASSERT_EQ(monitors.exitCode, 0) << monitors.describe().toStdString();
    EXPECT_TRUE(monitors.out.contains("Monitors: 2")) << monitors.out.toStdString();
    EXPECT_TRUE(monitors.out.contains("1920/") && monitors.out.contains("x1080/"))
        << monitors.out.toStdString();
    EXPECT_TRUE(monitors.out.contains("+0+0")) << monitors.out.toStdString();
    EXPECT_TRUE(monitors.out.contains("+1920+0")) << monitors.out.toStdString();
    const auto panel =
        waitOnPrivateDesktop(display, {QStringLiteral("workarea-top"), QStringLiteral("28"),
                                       QStringLiteral("selection"), QStringLiteral("_NET_SYSTEM_TRAY_S0")});
    EXPECT_EQ(panel.exitCode, 0) << panel.describe().toStdString();

    // A single-monitor start over a running dual desktop says so instead of pretending.
    const auto mismatched = session({QStringLiteral("start")});
    EXPECT_NE(mismatched.exitCode, 0);
    EXPECT_TRUE(mismatched.err.contains("stop it before")) << mismatched.err.toStdString();
}

}  // namespace
}  // namespace velaro::e2e
