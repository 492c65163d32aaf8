// Launching the app for a desktop test, finding its windows, and stopping it.
#include "e2e/TrayApp.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSaveFile>

#include "e2e/E2eSupport.h"

namespace velaro::e2e {

std::optional<QRect> windowGeometry(const QString& id) {
    const auto r =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    // Absent when xdotool did not finish or failed, as for a window that went away between the
    // search and this query.
    if (!r.finished || r.exitCode != 0) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    for (const auto& line : QString::fromLatin1(r.out).split(QLatin1Char('\n'))) {
        const auto kv = line.split(QLatin1Char('='));
        // Keeps only KEY=VALUE lines, so the trailing empty line and any odd line are skipped;
        // keys that never appear leave their field at 0. For example, "X=1880", "Y=2", "WIDTH=24"
        // and "HEIGHT=24" give QRect(1880, 2, 24, 24).
        if (kv.size() != 2) continue;
        const int v = kv[1].toInt();
        if (kv[0] == QLatin1String("X")) x = v;
        if (kv[0] == QLatin1String("Y")) y = v;
        if (kv[0] == QLatin1String("WIDTH")) w = v;
        if (kv[0] == QLatin1String("HEIGHT")) h = v;
    }
    return QRect(x, y, w, h);
}

// Each id the search prints is looked up on its own, and an id whose geometry cannot be read is
// dropped. The result can therefore be shorter than the id list, and a failed search gives an
// empty vector.
std::vector<QRect> visibleWindows(const QStringList& search) {
    std::vector<QRect> out;
    QStringList args{QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    args += search;
    const auto r = run(QStringLiteral("xdotool"), args);
    for (const auto& id : QString::fromLatin1(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (auto g = windowGeometry(id.trimmed())) out.push_back(*g);
    return out;
}

void pressKeys(const QStringList& keys) {
    run(QStringLiteral("xdotool"),
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + keys);
}

void movePointer(QPoint to) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

QString TrayApp::executable() {
    return binDir() + QStringLiteral("/velaro");
}

// Asks the app to end with terminate() first and allows it 5 s. Only then does it kill it and wait
// another 5 s, so an app that is already stopped is left alone.
TrayApp::~TrayApp() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString TrayApp::settingsPath() const {
    return config_.filePath(QStringLiteral("Velaro/defaults.json"));
}

QJsonObject TrayApp::storedSettings() const {
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Reads the file as it stands and overwrites `key` in it. If the file cannot be read, the save
// starts from an empty object and every other key is lost. QSaveFile replaces the file only on
// commit(), so a failed write leaves the old file in place.
bool TrayApp::storeSetting(const QString& key, const QJsonValue& value) const {
    QJsonObject settings = storedSettings();
    settings.insert(key, value);
    QSaveFile file(settingsPath());
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) >= 0 && file.commit();
}

bool TrayApp::launch(const QByteArray& json, QString* why) {
    QDir(config_.path()).mkpath(QStringLiteral("Velaro"));
    QFile file(settingsPath());
    // A short write counts as a failure, like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) {
        *why = QStringLiteral("cannot write ") + settingsPath();
        return false;
    }
    file.close();

    auto environment = QProcessEnvironment::systemEnvironment();
    // The order of inserts matters: the test's own variables override the system's, and
    // XDG_CONFIG_HOME and the platform set below override both. This way the app reads the very
    // file that settingsPath() names.
    environment.insert(environment_);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program_, {});
    if (!process_.waitForStarted(10000)) {
        *why = QStringLiteral("the app did not start: ") + process_.errorString();
        return false;
    }
    // A pointer resting on the panel holds sampling (the hover pause is on by default), and an earlier
    // click on the icon leaves it there: start each case with it away from the panel.
    movePointer(awayFromPanel);
    // iconNow() and popupUnderPanel() search by this pid, so they find nothing before a launch
    // succeeds.
    pid_ = QString::number(process_.processId());
    if (!waitUntil([&] { return findIcon(); }, std::chrono::seconds(20))) {
        *why = QStringLiteral("the app put no icon in the tray (is the status item made at launch?)");
        return false;
    }
    return true;
}

// The app's small window inside the panel is its tray icon.
bool TrayApp::findIcon() {
    const auto icon = iconNow();
    // icon_ keeps its last place when no icon is found now.
    if (icon) icon_ = *icon;
    return icon.has_value();
}

std::optional<QRect> TrayApp::iconNow() const {
    for (const QRect& g : visibleWindows({QStringLiteral("--pid"), pid_}))
        if (g.top() >= 0 && g.bottom() < panelHeight && g.width() <= panelHeight) return g;
    return std::nullopt;
}

std::optional<QRect> TrayApp::popupUnderPanel() const {
    for (const QRect& g : visibleWindows({QStringLiteral("--pid"), pid_}))
        if (g.top() >= panelHeight - 2 && g.top() <= panelHeight + 8 && g.width() > panelHeight) return g;
    return std::nullopt;
}

bool TrayApp::openMenu(QString* why, std::chrono::milliseconds timeout) const {
    // A click on the icon reaches the app however long it takes to answer: clicking again before the menu
    // shows would close it as it opens. Only a click on a place the icon has left is clicked again.
    std::optional<QRect> clicked;
    QStringList places;
    const bool shown = waitUntil(
        [&] {
            // This check comes first, so once the menu shows no further click is sent.
            if (popupUnderPanel()) return true;
            const auto icon = iconNow();
            // `clicked` starts empty, so the first found place is always clicked. After that, the
            // icon is clicked again only when its place has changed.
            if (icon && icon != clicked) {
                clicked = icon;
                places << QStringLiteral("%1,%2").arg(icon->center().x()).arg(icon->center().y());
                click(icon->center().x(), icon->center().y(), 3);
            }
            return false;
        },
        timeout);
    if (!shown && why) {
        // What the app shows instead, and where its main thread waits.
        QStringList windows;
        for (const QRect& g : visibleWindows({QStringLiteral("--pid"), pid_}))
            windows << QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y());
        // The kernel's wait channel of the app's main process; `waits` stays empty when the file
        // cannot be read.
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid_));
        const QString waits =
            wchan.open(QIODevice::ReadOnly) ? QString::fromLatin1(wchan.readAll()) : QString();
        *why =
            QStringLiteral(
                "no menu appeared after right clicks at %1 (the icon was found at %2,%3); the "
                "app shows %4, its main thread waits in '%5'")
                .arg(places.isEmpty() ? QStringLiteral("no place: the icon is in no tray") : places.join(' '))
                .arg(icon_.center().x())
                .arg(icon_.center().y())
                .arg(windows.join(' '), waits);
    }
    return shown;
}

}  // namespace velaro::e2e
