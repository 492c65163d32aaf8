// The JSON defaults store: its load, the changes made here and when they go out, the waits of a write that
// must be done before it returns, and what is said of writes that fail. The write itself and its swaps
// (JsonDefaultsStoreWrite.cpp), the outside edits taken in (JsonDefaultsStoreOutsideEdits.cpp) and the
// file's format, path, lock, swap, set-aside copies and merge (defaults/) are rooms of their own.
#include "platform/linux/JsonDefaultsStore.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileRead.h"
#include "platform/linux/defaults/DefaultsLog.h"
#include "platform/linux/JsonDefaultsStoreParts.h"

namespace velaro {

using namespace defaults;
using namespace store_parts;

namespace {

// A write holds the lock for a millisecond or so; a writer that holds it longer is waited for this long
// when the caller needs the write done now, and otherwise retried on later turns of the loop.
constexpr double kLockWaitSeconds = 1.0;
constexpr double kLockRetrySeconds = 0.02;
// A write that failed (a full disk, a folder that cannot be written) is tried again this long after, the wait
// doubling up to the longest, so what is pending lands once the cause is gone, without a change of the
// user's to carry it.
constexpr double kFirstRetrySeconds = 1.0;
constexpr double kLongestRetrySeconds = 30.0;
// A folder or file closed to the user is given back by a command they type; the changes they made meanwhile
// are to be on disk moments after it, so that wait stays short. Each try is a few system calls.
constexpr double kLongestClosedRetrySeconds = 2.0;
// The store's end waits this long at most, for the lock and for a file being saved together (each takes
// milliseconds when all is well; past it the change is written anyway, and nothing is lost): the app is to
// end within half a second of being asked to, and the rest of its way out takes a quarter of a second, now
// and then more, in a checked build on a busy machine.
constexpr double kEndSeconds = 0.1;

class RealTimeWaits final : public JsonDefaultsStore::BlockingWaits {
public:
    void pause(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    int lock(const std::string& lockFile, double seconds) override { return waitForLock(lockFile, seconds); }
};

RealTimeWaits realTime;

// A user's login name, if they have one.
std::optional<std::string> loginName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !*found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

// `text` as one word of a shell command, for a command the user may copy.
std::string shellWord(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A user's login name, or their number.
std::string userName(uid_t uid) {
    return loginName(uid).value_or("user " + std::to_string(uid));
}

// Whose the closed folder or file is, and the command that opens it to the user again: run as root once, an
// app leaves root's folders among the user's, which only root can give back. The settings folder is given
// back whole, with all the store keeps there (`settingsFolder`); a folder above it alone.
std::string whoseAndHowToOpen(const Closed& closed, const std::string& settingsFolder) {
    const uid_t me = ::geteuid();
    const std::string what = (closed.isFolder ? "the folder " : "the file ") + closed.path;
    const std::string denied = " (" + std::string(std::strerror(EACCES)) + ")";
    if (closed.owner == me)
        return what + " is closed to its owner" + denied + "; to open it again: chmod " +
               (closed.isFolder ? "u+rwx " : "u+rw ") + shellWord(closed.path);
    const bool whole = !closed.isFolder || closed.path == settingsFolder;
    return what + " belongs to " + userName(closed.owner) + denied +
           "; to give it back: sudo chown " + (whole ? "-R " : "") +
           loginName(me).value_or(std::to_string(me)) + ": " +
           shellWord(whole ? settingsFolder : closed.path);
}

// How many looks a blocking wait of `seconds` makes at most: counted as well as timed, so that a wait ends
// also on a loop whose time does not move while it pauses (a test's).
int mostLooks(double seconds) {
    return static_cast<int>(std::ceil(seconds / Settling::kLookSeconds - 1e-9));
}

}  // namespace

JsonDefaultsStore::JsonDefaultsStore(MainLoop& loop, std::string path, BlockingWaits* waits)
    : loop_(loop),
      path_(std::move(path)),
      waits_(waits ? waits : &realTime),
      lock_(lockPath(path_)),
      setAsideCopies_(path_) {
    load();
}

void JsonDefaultsStore::setBlockingWaits(BlockingWaits* waits) {
    waits_ = waits ? waits : &realTime;
}

JsonDefaultsStore::~JsonDefaultsStore() {
    lifetime_.end();
    watcher_.reset();
    lockRetry_.cancel();
    failedRetry_.cancel();
    // The last chance to keep our changes: neither a writer stuck with the lock nor a file being saved costs
    // them, nor holds up the app's end.
    const bool saved = flushWaitingForTheFile(true);
    if (swappedOut_)
        leaveSwappedOut();
    else if (!saved && !unsavedSaid_)
        sayUnsavedAtEnd();
}

std::string JsonDefaultsStore::standardPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return (base + QStringLiteral("/Velaro/defaults.json")).toStdString();
}

// Only regular files are opened, and without blocking: a FIFO or a device at the path would otherwise hang
// the main thread in open() or read().
FileLook JsonDefaultsStore::lookAtFile(const std::optional<std::string>& known) {
    FileRead read;
    // The file itself is no link: one put there since it was looked at is looked at again, and never read
    // through unless followed.
    for (int tries = 0; tries < 2; ++tries) {
        if (!place_.refusal.empty()) return refusedLook(place_.refusal);
        if (place_.closed) return closedLook();
        if (!place_.fileFolder) return {};
        // A read of ours of a file we placed and watch is not another program's.
        read = swaps_.readUnseen([&] {
            return readBoundedFileAt(place_.fileFolder->fd, place_.name,
                                     {.maxBytes = kMaxDefaultsFileBytes, .noFollow = true});
        });
        struct stat st {};
        if (read.outcome != FileRead::Outcome::refused ||
            ::fstatat(place_.fileFolder->fd, place_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            break;
        place_ = findGuarded(path_, false);
    }
    if (read.outcome == FileRead::Outcome::refused && place_.refusal.empty() && place_.fileFolder) {
        place_.closed = closedAt(*place_.fileFolder, place_.name, path_);
        if (place_.closed) return closedLook();
    }
    const bool changing = read.changedWhileRead;
    FileLook look = lookAt(std::move(read), known, path_);
    if (look.found != FileLook::Found::missing && !changing && place_.fileFolder)
        look.stamp = stampAt(place_.fileFolder->fd, place_.name);
    return look;
}

// Read through the descriptor, also while an editor still writes to it.
FileLook JsonDefaultsStore::lookAtOut(const OutFile& out, const std::optional<std::string>& known) {
    FileRead read = readBoundedDescriptor(out.fd, kMaxDefaultsFileBytes);
    // What came out of a swap is told half written by its text alone; a change under the read only tells
    // that it does not stand still.
    const bool changing = std::exchange(read.changedWhileRead, false);
    FileLook look = lookAt(std::move(read), known, path_);
    if (!changing) look.stamp = stampOf(out.fd);
    return look;
}

// An editor that saves in place empties the file and writes it anew; a start in the middle of that finds it
// empty, cut short, or changing under the read, and on a busy machine finds it so for a while; a slow writer
// takes seconds. It is read again until it reads whole, and set aside only once it stands still not reading
// whole: the user's settings must not go for someone else's save. One still changing after half a second is
// left to its writer: the store starts from its defaults and takes it in on the loop once it settles.
void JsonDefaultsStore::load() {
    place_ = findGuarded(path_, false);
    if (!place_.refusal.empty()) {
        refuseTarget(place_.refusal, !place_.notGiven);
        return;
    }
    // Without the lock another writer may be between creating its temporary and renaming it: the clean-up
    // then waits for our first write.
    if (const auto taken = place_.folder ? lock(0) : WritersLock::Taken::busy;
        taken == WritersLock::Taken::held || taken == WritersLock::Taken::unavailable) {
        leftoversRemoved_ = true;
        if (place_.fileFolder) removeOwnLeftovers(*place_.fileFolder, place_.name);
        unlock();
    }
    const double deadline = loop_.uptime() + kFileWaitSeconds;
    for (int looks = 1;; ++looks) {
        FileLook look = lookAtFile(std::nullopt);
        switch (look.found) {
            case FileLook::Found::missing:
            case FileLook::Found::known:
                return;
            case FileLook::Found::refused:
                refuseTarget(look.why);
                return;
            case FileLook::Found::closed:
                // The user's settings, which only the folder's or file's owner can open to them again: never
                // set aside nor written over, and taken in as the load would have once they can be read.
                fileUnread_ = true;
                closedAtLoad_ = true;
                failureSaid_ = place_.closed->path;
                warn(path_ + " cannot be read; " + kStartingFresh +
                     " and keeping the settings in memory, the file left as it is: " +
                     whoseAndHowToOpen(*place_.closed, splitPath(path_).first));
                return;
            case FileLook::Found::unreadable:
                setAside("cannot be read (" + look.why + ")", kStartingFresh);
                return;
            case FileLook::Found::whole:
                fileSettling_.reset();
                lastDisk_ = {std::move(look.bytes), look.values, look.dropped};
                domain_.replaceStored(std::move(look.values));
                return;
            case FileLook::Found::halfWritten:
                break;
        }
        const double now = loop_.uptime();
        fileSettling_.seen(look.stamp, now);
        if (fileSettling_.standsStill(now)) {
            fileSettling_.reset();
            setAside("is not a defaults file (" + look.why + ")", kStartingFresh);
            return;
        }
        if (now >= deadline - 1e-9 || looks > mostLooks(kFileWaitSeconds)) {
            fileUnread_ = true;
            stillBeingWritten(FlushResult::FileSettling, true);
            lookAgain_ = loop_.postAfter(fileSettling_.nextLookIn(now),
                                         lifetime_.guard([this] { takeInOutsideEdits(); }));
            return;
        }
        waits_->pause(Settling::kLookSeconds);
    }
}

// The settings path is a link we do not follow, or, run as root, a place where what we leave could not be the
// user's: nothing is read or written there, said once.
void JsonDefaultsStore::refuseTarget(const std::string& refusal, bool throughLink) {
    if (std::exchange(targetRefused_, true)) return;
    warn(path_ + " " + refusal + (throughLink ? "; leaving it and what it points to alone" : "") +
         ": the settings are kept in memory and not saved");
}

void JsonDefaultsStore::set(const std::string& key, PlistValue value) {
    if (!hasFileForm(value)) {
        warn("refusing to store \"" + key + "\": a number that is not finite has no stored form");
        return;
    }
    rememberBase(key);
    if (domain_.set(key, std::move(value))) markChanged(key);
}

void JsonDefaultsStore::remove(const std::string& key) {
    rememberBase(key);
    if (domain_.remove(key)) markChanged(key);
}

void JsonDefaultsStore::rememberBase(const std::string& key) {
    if (fileUnread_ && launchWriteBacks_ == 0 && !bases_.contains(key))
        bases_.emplace(key, domain_.object(key));
}

std::set<std::string> JsonDefaultsStore::usersChanges() const {
    if (!fileUnread_) return changedKeys_;
    std::set<std::string> users;
    std::set_difference(changedKeys_.begin(), changedKeys_.end(), launchKeys_.begin(), launchKeys_.end(),
                        std::inserter(users, users.end()));
    return users;
}

void JsonDefaultsStore::markChanged(const std::string& key) {
    changedKeys_.insert(key);
    // Told apart by the launch's own mark, not by when they come: the user may change a setting while the
    // launch still holds the writes.
    if (fileUnread_ && launchWriteBacks_ > 0) {
        launchKeys_.insert(key);
        bases_.erase(key);
    } else if (fileUnread_) {
        launchKeys_.erase(key);
    }
    // Every change of this turn of the loop goes out in one write.
    if (!flushPosted_ && !writesHeld_) postFlush(0);
}

void JsonDefaultsStore::holdWrites() {
    writesHeld_ = true;
}

void JsonDefaultsStore::releaseWrites() {
    writesHeld_ = false;
    if (!changedKeys_.empty() && !flushPosted_) postFlush(0);
}

void JsonDefaultsStore::postFlush(double delay) {
    flushPosted_ = true;
    std::function<void()> write = lifetime_.guard([this] {
        flushPosted_ = false;
        // The main thread never waits, neither for another writer nor for a file being saved: it tries
        // again a little later.
        Locking locking;
        const FlushResult result = flushLocked(locking);
        switch (result) {
            case FlushResult::Contended:
            case FlushResult::Reread:  // (never comes out of a flush)
            case FlushResult::LockBusy:
                // The write went out; only what came out of it waits. Or another writer holds the lock.
                postFlush(kLockRetrySeconds);
                break;
            case FlushResult::FileSettling:
            case FlushResult::EditSettling:
                postFlush(stillBeingWritten(result));
                break;
            case FlushResult::Written:
            case FlushResult::Failed:
            case FlushResult::Refused:
            case FlushResult::TooLarge:
                afterWrite(result);
                break;
        }
    });
    if (delay <= 0)
        loop_.post(std::move(write));
    else
        lockRetry_ = loop_.postAfter(delay, std::move(write));
}

// After a write that failed, one more try is made later, each later than the last; a write that goes out ends
// them, and the spell of a file being written that was said.
void JsonDefaultsStore::afterWrite(FlushResult result) {
    if (result == FlushResult::Written) {
        retryDelay_ = 0;
        failedRetry_.cancel();
        tooLargeLogged_ = false;
        if (std::exchange(beingWrittenSaid_, false))
            warn(path_ + " is written again: the changes kept while it was being written went out");
    }
    if (result != FlushResult::Failed || lifetime_.ended()) return;
    retryDelay_ = std::min(retryDelay_ == 0 ? kFirstRetrySeconds : 2 * retryDelay_,
                           failedClosed_ ? kLongestClosedRetrySeconds : kLongestRetrySeconds);
    failedRetry_ = loop_.postAfter(retryDelay_, lifetime_.guard([this] {
        if (!flushPosted_ && !writesHeld_) postFlush(0);
    }));
}

double JsonDefaultsStore::stillBeingWritten(FlushResult settling, bool sayNow) {
    const double now = loop_.uptime();
    const bool edit = settling == FlushResult::EditSettling && swappedOut_;
    Settling& spell = edit ? swappedOut_->settling : fileSettling_;
    // Once until the changes go out, however many spells a program rewriting the file without pause makes
    // between the moments it reads whole.
    if (spell.sayOnce(now, sayNow) && !std::exchange(beingWrittenSaid_, true)) {
        const std::string found = "found half written " + std::to_string(spell.changes()) + " times in " +
                                  std::to_string(static_cast<int>(std::lround(spell.lasted(now) * 1000))) +
                                  " ms";
        if (edit)
            warn("an edit of " + path_ + " that landed during a write keeps being written: " + found +
                 "; it is taken in once it reads whole or stands still");
        else if (fileUnread_)
            warn(path_ + " is being written by another program: " + found +
                 "; starting from defaults, and taking it in once it reads whole or stands still");
        else
            warn(path_ + " keeps being rewritten: " + found +
                 "; keeping the settings in use, and the changes made here, until it reads whole or stands "
                 "still");
    }
    return spell.nextLookIn(now);
}

bool JsonDefaultsStore::flush() {
    return flushWaitingForTheFile(false);
}

// Waits for a file caught mid-save, or changing under every swap, holding up the calling thread: the caller
// needs the write done before it returns. A file still being saved is waited for half a second at most
// (0.1 s at the end), and never written over: its writer's save is no less the user's than ours.
bool JsonDefaultsStore::flushWaitingForTheFile(bool ending) {
    const double start = loop_.uptime();
    const double wait = ending ? kEndSeconds : kFileWaitSeconds;
    const double deadline = start + wait;
    Locking locking{.wait = kLockWaitSeconds, .writeAnyway = ending};
    for (int looks = 1;; ++looks) {
        const double now = loop_.uptime();
        const bool last = now >= deadline - 1e-9 || looks > mostLooks(wait);
        if (ending) locking.wait = std::max(0.0, deadline - now);
        const FlushResult result = flushLocked(locking);
        if (result == FlushResult::Contended) {
            if (last || loop_.uptime() - start >= kFileWaitSeconds) {
                note(path_ + " kept changing while we wrote; what it changed last is kept for the next try");
                return false;
            }
        } else if (result == FlushResult::FileSettling || result == FlushResult::EditSettling) {
            if (last) {
                if (ending) {
                    // An edit that came out is the destructor's; the file in place is its writer's.
                    if (result == FlushResult::FileSettling && !changedKeys_.empty() &&
                        !std::exchange(unsavedSaid_, true))
                        warn(path_ + " was still being written when the app ended; left it to its writer: " +
                             unsavedKeys(changedKeys_));
                    return false;
                }
                // The loop goes on following the file; the changes go out once it settles.
                const double next = stillBeingWritten(result, true);
                if (!flushPosted_) postFlush(next);
                return false;
            }
        } else {
            if (!ending) afterWrite(result);
            return result == FlushResult::Written;
        }
        waits_->pause(std::clamp(deadline - loop_.uptime(), 0.0, Settling::kLookSeconds));
    }
}

std::string JsonDefaultsStore::unsavedKeys(const std::set<std::string>& keys) const {
    std::string said = "not saved: ";
    for (const auto& key : keys) said += (said.ends_with(": ") ? "\"" : ", \"") + key + "\"";
    return said;
}

// The changes the user made here that are lost with the app: said once, with where to look (a folder closed
// to the user says whose it is and how to give it back; a full disk or a folder that cannot be written
// says whose the folder is).
void JsonDefaultsStore::sayUnsavedAtEnd() {
    // The launch's write-back from the defaults, over a file never read, loses nothing of the user's.
    const std::set<std::string> unsaved = usersChanges();
    if (unsaved.empty()) return;
    unsavedSaid_ = true;
    const std::string folder = splitPath(path_).first;
    std::string where;
    struct stat st {};
    if (place_.closed)
        where = whoseAndHowToOpen(*place_.closed, folder);
    else if (::stat(folder.c_str(), &st) == 0)
        where = "the folder " + folder + " belongs to " + userName(st.st_uid);
    else
        where = "the folder " + folder + " cannot be found (" + std::strerror(errno) + ")";
    warn("the app ended with changes it could not save to " + path_ + "; " + unsavedKeys(unsaved) +
         "; " + where);
}

// One spell of writes that fail said once: a reason that was said is a debug line on each later try, until a
// write lands (which says that saving resumed) or the reason changes.
void JsonDefaultsStore::cannotWrite(const std::string& reason, const std::string& line) {
    failedClosed_ = false;
    if (std::exchange(failureSaid_, reason) == reason)
        trace("still " + line);
    else
        warn(line);
}

// A folder or file closed to the user stays closed until its owner gives it back: what to do is said with it.
void JsonDefaultsStore::cannotWriteClosed(const Closed& closed) {
    cannotWrite(closed.path, "cannot write " + path_ +
                                 "; the changes are kept in memory and tried again later: " +
                                 whoseAndHowToOpen(closed, splitPath(path_).first));
    failedClosed_ = true;
}

}  // namespace velaro
